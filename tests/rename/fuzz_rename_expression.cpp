// Fuzz entry of rename expressions: the input (UTF-8) is parsed with custom
// fields, named values and one script function, then evaluated for a fixed
// batch of a PDF with values and a missing file, running and indexed
// counters, values plain and made file-name safe, and turned into targets.

#include "core/params/ToolConfigs.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/ActiveScripts.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace tessivo;

namespace {

// A one-page file with an Info dictionary of hostile and UTF-16 values.
QByteArray pdfBytes()
{
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Title <FEFF00DC0020002F002E002E> /Author (a/b) /Subject (..) /CreationDate (D:20210513143000Z)"
        " /Project (Apollo) >>"};
    QByteArray out = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 5\n0000000000 65535 f \n";
    for (int i = 0; i < 4; ++i) {
        // The offset is taken before the object is appended, so it points at the object's "N 0
        // obj" line. Each entry must be exactly 20 bytes, hence the padding to ten digits and the
        // blank before the line end.
        xref += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const QByteArray at = QByteArray::number(out.size());
    return out + xref + "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + at + "\n%%EOF\n";
}

// State shared by all inputs. The processor holds pointers to batch, scripts and named, so it is
// declared last and destroyed first.
struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<TActiveScriptsListsEx> scripts;
    TBatchFileArray batch;
    QStringList named = {"BatesStart=0007", "Path=a/../b"};
    std::unique_ptr<TReplaceWithMetadata> processor;

    Setup()
    {
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        // A folder already given by the environment is kept; otherwise the configuration goes to
        // the temporary folder.
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT"))
            qputenv("TESSIVO_CONFIG_ROOT", (dir.path() + "/config").toLocal8Bit());
        TPDFMetadataFieldsList& fields = MetadataFields();
        fields.ClearCustomFields();
        fields.LoadDefinitions("Project\r\nDue Date=Due");
        fields.PrepareXMPMappings();
        CustomMetadataFieldsCount() = fields.CustomFieldCount();

        TActiveScriptsList list(ScriptsAllFolders);
        list.AddScript("Fn", "JScript", "function Fn() { return 1; }");
        // The file has to be saved before the lists are built from the same path on the next line.
        list.SaveToFile(dir.path() + "/FunctScripts.dat");
        scripts = std::make_unique<TActiveScriptsListsEx>(dir.path() + "/FunctScripts.dat", QString(), QString(),
                                                          QString(), QString());

        const QString pdf = dir.path() + "/in/doc.pdf";
        QDir().mkpath(dir.path() + "/in");
        QFile f(pdf);
        if (f.open(QIODevice::WriteOnly))
            f.write(pdfBytes());
        f.close();
        // missing.pdf is never written, so batch entry 1 takes the evaluation through the path of
        // a file that cannot be opened.
        FileListToBatchFiles({pdf, dir.path() + "/in/missing.pdf"}, true, batch);
        // One processor for every input: script tags call Fn in its one site.
        processor = std::make_unique<TReplaceWithMetadata>(&batch, scripts.get());
        processor->NamedValues = &named;
    }
};

// Built on the first input and kept until the process ends, so later inputs do not pay for the
// files and lists again.
Setup& setup()
{
    static Setup s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& s = setup();
    // The input has no terminating NUL, so the size must be passed. Malformed UTF-8 turns into
    // replacement characters instead of failing.
    const QString expression = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TRenameExpElements elements;
    bool needsMetadata = false;
    ParseRenameExpression(expression, s.scripts.get(), elements, needsMetadata, MetadataFields(), &s.named);

    TReplaceWithMetadata& processor = *s.processor;
    // Each expression is parsed once and evaluated eight times: two value modes, two files and two
    // counters. The mode is set anew here because the processor outlives the input.
    for (const bool safe : {false, true}) {
        processor.FileNameValues = safe;
        for (int file = 0; file < int(s.batch.size()); ++file)
            for (const int64_t counter : {int64_t(-1), int64_t(3)}) {
                QString result;
                // A target is made only from a result that was evaluated successfully.
                if (processor.EvaluateExpression(file, elements, result, "Name", s.batch[size_t(file)].FileName,
                                                 counter))
                    MakeValidTargetFileName(s.batch[size_t(file)].FileName, result, false, expression);
            }
    }
    StoreRenameExpression(expression);
    // The reader gets the raw input rather than the stored form, so it also meets broken tags and
    // entities.
    ReadStoredRenameExpression(expression);
    return 0;
}
