// Fuzz entry of the attachment readers: the input is a whole file, opened as
// an engine document (empty password, no prompt). Its package settings,
// folders, embedded-files tree and the files of its FileAttachment
// annotations are read, its /Filespec dictionaries and collection resources
// scanned, every entry's key, folder path and disk name taken, the length
// of the first entries' data counted, and the first entries extracted into
// a private folder, where nothing may land outside it.

#include "pdf/engine/attachments/PdfAttachments.h"
#include "tests/support/FuzzEngineDocument.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fuzz-attachments-XXXXXX"));
    TPDFDocument doc;
    if (!tessivo::test::fuzz::openEngineDocument(doc, data, size))
        return 0;

    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFAttachments attachments(params);
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    attachments.ReadPortfolio(&doc, tree, settings, true);
    for (const TPDFAttachment* e : tree.FlatFiles) {
        (void)StoredEntryKey(*e, false);
        (void)GetAttachmentTreeName(*e);
        (void)ExtractedLeafName(e->Name);
        if (e->Folder)
            (void)e->Folder->Path();
    }
    tree.RebuildFreeFolderIDs();
    (void)tree.GetFreeFolderIDsText();

    // Up to a few entries written out, then the folder emptied again.
    if (folder.isValid()) {
        attachments.OnOverwrite = [](const QString&) { return true; };
        int extracted = 0;
        for (const TPDFAttachment* e : tree.FlatFiles)
            if (!e->IsFolder() && extracted++ < 4) {
                attachments.ExtractItem(*e, folder.path());
                (void)attachments.GetDataLength(*e);
            }
        for (const auto& e : tree.AnnotationFiles)
            if (extracted++ < 6) {
                (void)ExtractedLeafName(e->Name);
                attachments.ExtractItem(*e, folder.path());
                (void)attachments.GetDataLength(*e);
            }
        QDirIterator it(folder.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (!QFileInfo(it.next()).canonicalFilePath().startsWith(folder.path()))
                std::abort(); // a name from the document escaped the folder
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
    }

    TAttachmentsTree scanned;
    attachments.ScanFileSpecs(&doc, scanned, true);
    for (const auto& e : scanned.ScannedFiles)
        (void)ExtractedLeafName(e->Name);
    attachments.CloseDocument();
    return 0;
}
