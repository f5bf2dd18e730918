// Fuzz entry of the document-information reader: the input is a whole file,
// read from memory as the shell handlers read a stream, with a custom text
// field and a custom date field besides the standard ones.

#include "pdf/content/docinfo/PDFInfo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The remembered passwords are looked for under a private settings root,
// never the user's.
const tessivo::TPDFMetadataFieldsList& fields()
{
    static tessivo::TPDFMetadataFieldsList* list = [] {
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT")) {
            const QString root = QDir::tempPath() + "/fuzz_docinfo-" + QString::number(QCoreApplication::applicationPid());
            QDir().mkpath(root);
            qputenv("TESSIVO_CONFIG_ROOT", root.toLocal8Bit());
        }
        qputenv("TESSIVO_NONINTERACTIVE", "1");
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
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    tessivo::TPDFInfo reader;
    reader.promptForPassword = false;
    reader.Limits.MaxXrefSize = 1 << 20;
    reader.Limits.MaxDecodedLength = 16 << 20;
    reader.Reader.Stream = &buffer;
    tessivo::TInfoDic info;
    reader.ReadInfo({}, info, fields(), fields().Count(), false, true);
    return 0;
}
