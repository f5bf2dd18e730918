// Fuzz entry of the in-place changes: the input is a whole file. Its Info
// and every metadata stream are removed and its linearization dictionary
// disabled on a copy in memory; then a copy on disk (in a private folder of
// the process) has its pages turned by a right angle, and every second
// page by a rest angle with the content fitted in.

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The process's private folder (the copy on disk and, unless one is given,
// the settings root where remembered passwords are looked for), removed at
// exit.
QString& privateFolder()
{
    static QString dir;
    return dir;
}

void removePrivateFolder()
{
    if (!privateFolder().isEmpty())
        QDir(privateFolder()).removeRecursively();
}

const QString& folder()
{
    static const QString dir = [] {
        privateFolder() = QDir::tempPath() + "/fuzz_inplace-" + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(privateFolder() + "/config");
        std::atexit(removePrivateFolder);
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT"))
            qputenv("TESSIVO_CONFIG_ROOT", (privateFolder() + "/config").toLocal8Bit());
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        return privateFolder();
    }();
    return dir;
}

tessivo::pdf::TPDFLimits limits()
{
    tessivo::pdf::TPDFLimits l;
    l.MaxXrefSize = 1 << 20;
    l.MaxDecodedLength = 16 << 20;
    l.MaxPages = 5000;
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    security::InstallStandardSecurityHandler();
    {
        QBuffer copy;
        copy.setData(bytes);
        copy.open(QIODevice::ReadWrite);
        TPDFStruct doc;
        doc.Stream = &copy;
        doc.Limits = limits();
        if (ReadPDFHeader(doc) && FindStartXref(doc)) {
            RemoveInfoAndXMPInPlace(doc, true, true, true);
            RemoveLinearizationDict(&copy, doc.HeaderOffset);
        }
    }
    const QString path = folder() + "/input.pdf";
    QFile::remove(path);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 0;
    }
    tessivo::TPDFInfo info;
    info.promptForPassword = false;
    info.Limits = limits();
    info.RotatePages(path, {}, false, 90);
    info.RotatePages(path, {1, 0, 3}, true, -30.5f);
    QFile::remove(path);
    return 0;
}
