/*
 * Appends documents, single pages and blank pages to one output for a script, then puts the
 * finished file under the name the script gives. The constructor ties each script member to a
 * lambda; the first merge call opens the output through start(), later ones add to the same
 * assembler, and EndAndSaveTo closes it. m_tempFile doubles as the sign that a merge is in
 * progress. Each return of EndAndSaveTo comes after drop(), so a failed save also discards the
 * pages and the script has to merge them again.
 */
#include "scripting/model/ScriptMerger.h"

#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "scripting/model/MemberArgs.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/model/ScriptPages.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::scripting {

using platform::com::ComPtr;
using namespace memberargs;
namespace engine = tessivo::pdf::engine;

// Built on the first call and shared afterwards. The constructor makes one member under each name
// listed here, so keep the two in step.
const TTypeInterface& DocumentMergerInterface()
{
    static const TTypeInterface t{
        "IDocumentMerger", mytypes::IID_IDocumentMerger, "Builds a new document from documents and pages.",
        {
            {"MergeDocument", TMemberKind::Method, 201, "Filename (text); PagesRange (text, optional)", "boolean",
             "Merge a document, specifying its file name and, optionally, the pages to include."},
            {"KeepLayers", TMemberKind::GetPut, 202, "value (boolean)", "boolean",
             "Sets or identifies if the document layers are kept"},
            {"GroupLayersByDocument", TMemberKind::GetPut, 203, "value (boolean)", "boolean",
             "If layers are kept, sets or identifies if layers are grouped by merged document."},
            {"KeepBookmarks", TMemberKind::GetPut, 204, "value (boolean)", "boolean",
             "Sets or identifies if the document bookmarks are kept."},
            {"GroupBookmarksByDocument", TMemberKind::GetPut, 205, "value (boolean)", "boolean",
             "If bookmarks are kept, sets or identifies if bookmarks are grouped by merged document."},
            {"BookmarkAll1stPages", TMemberKind::GetPut, 206, "value (boolean)", "boolean",
             "Sets or identifies if a bookmark, for the document first page, should always be added, even for "
             "documents without bookmarks defined."},
            {"MergePage", TMemberKind::Method, 207, "Page (IPDFPage)", "boolean",
             "Merge a document page, specifying its IPDFPage object."},
            {"EndAndSaveTo", TMemberKind::Method, 208, "Filename (text)", "boolean",
             "Ends the merge operation, and save the result document to the specified file name. When done, the "
             "object is ready to start another merge operation."},
            {"LastError", TMemberKind::Get, 209, "", "text",
             "If one of the merge function returns false, this property contains the related error message."},
            {"MergeBlankPage", TMemberKind::Method, 210, "Width (32-bit, default 210); Height (32-bit, default 297)",
             "boolean", "Merge a blank page, specifying its width and height in millimeters"},
        }};
    return t;
}

QString ScriptPrivateFolder()
{
    // The base is joined without a separator, so it has to end in one. drop() builds the same name
    // and must change with this one.
    const QString base = GetTempFolder();
    if (base.isEmpty())
        return {};
    const QString folder = base + QStringLiteral("scripts-%1").arg(::getpid());
    const QByteArray n = folder.toUtf8();
    if (::mkdir(n.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // lstat looks at the name itself, so a symbolic link fails S_ISDIR even when it points to a
    // directory. No group or other bits may be set: 0700 & 077 is 0 and passes, 0750 & 077 is 050
    // and gives an empty result.
    struct stat st {};
    if (::lstat(n.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return {};
    return folder + QLatin1Char('/');
}

TDocumentMerger::TDocumentMerger()
{
    std::vector<DispatchMember> m;
    // Each failure of a merge call is false with LastError, never a script error.
    auto guarded = [this](std::function<bool(MemberCall&)> body) {
        return [this, body](MemberCall& c) {
            // Tested before the body runs, so an aborted script starts no further merge work and
            // c.result stays untouched.
            if (scriptAbortRequested())
                return E_ABORT;
            bool ok = false;
            try {
                ok = body(c);
            } catch (const std::exception& e) {
                ok = failed(QString::fromUtf8(e.what()));
            }
            *c.result = Variant::fromBool(ok);
            return S_OK;
        };
    };
    m.push_back(method("MergeDocument", guarded([this](MemberCall& c) {
        const QString fileName = textArg(c, 0);
        if (fileName.isEmpty())
            return failed(QStringLiteral("No file name was given"));
        if (!QFileInfo(fileName).isFile())
            return failed(QStringLiteral("%1: the file does not exist").arg(fileName));
        if (!start())
            return false;
        QString range = textArg(c, 1).trimmed();
        // An omitted or blank range becomes "1-", from page 1 with an open end.
        if (range.isEmpty())
            range = QStringLiteral("1-");
        // The difference in the page total gives the number of pages really added, whatever the
        // range said: 3 before and 8 after adds 5. A missing Writer counts as 0 pages.
        const int before = m_assembler->Writer ? int(m_assembler->Writer->PageCount) : 0;
        if (!m_assembler->AppendFile(fileName, QFileInfo(fileName).completeBaseName(), 1, nullptr, range.toLatin1(),
                                     QByteArray()))
            return failed(m_assembler->LastError.isEmpty() ? fileName + QStringLiteral(": the pages cannot be merged")
                                                           : m_assembler->LastError);
        m_pagesMerged += (m_assembler->Writer ? int(m_assembler->Writer->PageCount) : 0) - before;
        return true;
    })));
    // Makes a readable and writable boolean member for the option the member pointer selects. The
    // options carry over to the next merge, since drop() does not reset them.
    auto option = [this](const char* name, std::uint8_t TMixToolsOptions::*field) {
        return getter(
            name,
            [this, field](MemberCall& c) {
                *c.result = Variant::fromBool(m_options.*field != 0);
                return S_OK;
            },
            [this, field](MemberCall& c) {
                // boolArg reads from an argument list, so the assigned value is wrapped as the
                // only argument of a temporary call; the field then stores 1 or 0.
                MemberCall one;
                one.args.push_back(&c.value);
                m_options.*field = boolArg(one, 0) ? 1 : 0;
                return S_OK;
            });
    };
    m.push_back(option("KeepLayers", &TMixToolsOptions::IncludeLayers));
    m.push_back(option("GroupLayersByDocument", &TMixToolsOptions::GroupLayers));
    m.push_back(option("KeepBookmarks", &TMixToolsOptions::IncludeBookmarks));
    m.push_back(option("GroupBookmarksByDocument", &TMixToolsOptions::GroupBookmarks));
    m.push_back(option("BookmarkAll1stPages", &TMixToolsOptions::BookmarkAll));
    m.push_back(method("MergePage", guarded([this](MemberCall& c) {
        TPDFPage* page = AsScriptPage(c.arg(0));
        if (!page)
            return failed(QStringLiteral("Not a page object"));
        if (!start())
            return false;
        engine::TPDFPageCfg cfg;
        cfg.PageRotate = page->NewRotation();
        for (int slot = 0; slot < 6; ++slot)
            if (const auto& box = page->NewBoxes()[std::size_t(slot)])
                cfg.Boxes[std::size_t(slot)] = engine::TPDFRectRec{box->Left, box->Bottom, box->Right, box->Top};
        const QString fileName = page->File()->Entry().FileName;
        // The page is named by its file and index, so rotation and boxes set on the script's page
        // object reach the output only through cfg, which goes along when page->Changed() holds.
        if (!m_assembler->AppendPage(fileName, QByteArray(), page->Changed() ? &cfg : nullptr, page->PageIndex()))
            return failed(m_assembler->LastError.isEmpty() ? fileName + QStringLiteral(": the page cannot be merged")
                                                           : m_assembler->LastError);
        ++m_pagesMerged;
        return true;
    })));
    m.push_back(method("EndAndSaveTo", guarded([this](MemberCall& c) {
        const QString target = textArg(c, 0);
        if (!Merging() || m_pagesMerged == 0) {
            drop();
            return failed(QStringLiteral("Nothing was merged"));
        }
        if (target.isEmpty()) {
            drop();
            return failed(QStringLiteral("No file name was given"));
        }
        const bool ended = m_assembler->EndOutput();
        // Copied now because drop() destroys the assembler that holds the text.
        const QString why = m_assembler->LastError;
        if (!ended) {
            drop();
            return failed(why.isEmpty() ? QStringLiteral("The document cannot be finished") : why);
        }
        int error = 0;
        TSafeOutputOptions options;
        if (!CommitFileSafely(m_tempFile, target, options, &error)) {
            drop();
            return failed(QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(error))));
        }
        // Cleared before drop(), which would otherwise try to delete a file under this name; after
        // the commit the output is no longer drop()'s to remove.
        m_tempFile.clear();
        drop();
        return true;
    })));
    m.push_back(getter("LastError", [this](MemberCall& c) {
        *c.result = Variant::fromString(m_lastError);
        return S_OK;
    }));
    m.push_back(method("MergeBlankPage", guarded([this](MemberCall& c) {
        // Both limits are inclusive, so 1 and 5080 pass while 0 and 5081 are refused. Comparing in
        // 64 bits first makes the later narrowing to 32 bits lossless.
        std::int64_t w = 210, h = 297;
        if (FAILED(intArg(c, 0, 210, &w)) || FAILED(intArg(c, 1, 297, &h)) || w < MinBlankPageMM
            || w > MaxBlankPageMM || h < MinBlankPageMM || h > MaxBlankPageMM)
            return failed(QStringLiteral("A blank page is %1 to %2 mm wide and high").arg(MinBlankPageMM).arg(MaxBlankPageMM));
        if (!start())
            return false;
        if (!m_assembler->AddBlankPage(std::int32_t(w), std::int32_t(h)))
            return failed(m_assembler->LastError.isEmpty() ? QStringLiteral("The blank page cannot be added")
                                                           : m_assembler->LastError);
        ++m_pagesMerged;
        return true;
    })));
    SetMembers(DocumentMergerInterface(), std::move(m));
}

TDocumentMerger::~TDocumentMerger() { drop(); }

// Returns false so that callers can store the message and fail in one statement. A later success
// does not clear the text.
bool TDocumentMerger::failed(const QString& message)
{
    m_lastError = message;
    return false;
}

bool TDocumentMerger::start()
{
    if (Merging())
        return true;
    const QString folder = ScriptPrivateFolder();
    if (folder.isEmpty())
        return failed(QStringLiteral("No private temporary folder can be made"));
    // Setting m_tempFile makes Merging() true before the output is open, so a failed BeginOutput
    // has to go through drop() to let the next call start afresh.
    m_tempFile = GetUniqueTempFileName(folder, QStringLiteral(".pdf"));
    engine::TDocOpenParams params;
    params.NoPrompt = 1;
    m_assembler = std::make_unique<engine::TSplitMergeAppend>(params);
    m_pagesMerged = 0;
    if (!m_assembler->BeginOutput(m_tempFile, 16, &m_options)) {
        const QString why = m_assembler->LastError;
        drop();
        return failed(why.isEmpty() ? QStringLiteral("The output cannot be begun") : why);
    }
    return true;
}

// Can be called with nothing in progress, as the destructor may do. The assembler goes before the
// temporary file it was writing to.
void TDocumentMerger::drop()
{
    if (m_assembler) {
        // Cancelled: the assembler finishes nothing when it goes.
        m_assembler->Answer = 1;
        m_assembler.reset();
    }
    if (!m_tempFile.isEmpty()) {
        QFile::remove(m_tempFile);
        m_tempFile.clear();
    }
    m_pagesMerged = 0;
    // The name is built here rather than taken from ScriptPrivateFolder(), which would create the
    // folder. rmdir removes only an empty directory, so the folder stays while another merger of
    // this process has a file in it.
    const QString folder = GetTempFolder();
    if (!folder.isEmpty())
        ::rmdir((folder + QStringLiteral("scripts-%1").arg(::getpid())).toUtf8().constData());
}

} // namespace tessivo::scripting
