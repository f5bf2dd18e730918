// Fuzz entry of the document-information writer: the input is a whole file,
// written to a private folder, given new values (standard, pdfx and foreign
// custom fields, append mode) twice, then stripped of its metadata.

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/reader/text/PdfDates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>

namespace {

// The process id in the name keeps parallel fuzz processes from overwriting each other's input.
// The environment is set on the first call, which the entry point makes before it creates a
// writer; a settings root that is already set is kept.
const QString& folder()
{
    static const QString dir = [] {
        const QString d =
            QDir::tempPath() + "/fuzz_docinfo_write-" + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(d);
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT"))
            qputenv("TESSIVO_CONFIG_ROOT", (d + "/config").toLocal8Bit());
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        return d;
    }();
    return dir;
}

// Built once and kept for the whole process. The three definitions become fields 10, 11 and 12,
// the numbers the entry point fills in.
const tessivo::TPDFMetadataFieldsList& fields()
{
    static tessivo::TPDFMetadataFieldsList* list = [] {
        auto* l = new tessivo::TPDFMetadataFieldsList;
        l->AddStandardFields();
        l->LoadDefinitions("Due=<pn>Due</pn><dt>2</dt>\r\nProject=<pn>Project</pn><nsp>my</nsp>"
                           "<ns>http://example.com/my/</ns>\r\nMy Key=<pn>My#20Key</pn>");
        l->PrepareXMPMappings();
        return l;
    }();
    return *list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The block closes the file, and so flushes it, before the writer opens the same path.
    const QString path = folder() + "/input.pdf";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // The second round works on the output of the first and is the one in append mode, so the
    // writer also meets a file it has written itself.
    for (int round = 0; round < 2; ++round) {
        tessivo::TPDFInfo writer;
        writer.Limits.MaxXrefSize = 1 << 20;
        writer.Limits.MaxDecodedLength = 16 << 20;
        tessivo::TInfoDic info;
        const auto put = [&](int entry, const QString& value) {
            info.Data[size_t(entry - 1)] = tessivo::PdfTextBytes(tessivo::WideToPDFTextString(value, true));
            info.Present[size_t(entry - 1)] = 1;
        };
        // First a title with parentheses, the delimiters of a PDF literal string, then a character
        // that Latin-1 cannot hold.
        put(1, round == 0 ? QStringLiteral("Title (1)") : QString::fromUtf8("\xE5\xB0\x8F"));
        put(4, QStringLiteral("a;b"));
        put(10, QStringLiteral("D:20240102030405Z"));
        put(11, QStringLiteral("project"));
        put(12, QStringLiteral("key"));
        // The 3 is the number of custom fields. The outcome is ignored, as most inputs are
        // expected to be no valid PDF.
        writer.SetInfoEx(path, info, fields(), 3, false, round == 1, QStringLiteral("; "));
    }
    tessivo::TPDFInfo remover;
    remover.promptForPassword = false;
    remover.RemoveMetadata(path, true, true, true);
    QFile::remove(path);
    return 0;
}
