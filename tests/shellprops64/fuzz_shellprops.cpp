// Fuzz entry of the shell libraries' property store: the input is a whole
// file handed over as the file manager hands it, through a stream; every
// offered and every known key is read (GetValue must answer S_OK whatever
// the file holds) and values are set as the details pane sets them.

#include "shell/props/MetadataPropertyStore.h"
#include "platform/propsys/PropSys.h"
#include "platform/shell/ShellData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tessivo;

char gRoot[4096];

void removeRoot() { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); }

QString workFolder()
{
    static const QString folder = [] {
        const QString root =
            QDir::tempPath() + "/fuzz_shellprops-" + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(root + "/config");
        qstrncpy(gRoot, QFile::encodeName(root).constData(), sizeof gRoot);
        std::atexit(removeRoot);
        // Settings and the recorded schema live in a private root, never the user's.
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT"))
            qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root + "/config"));
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        const QByteArray schema =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><schema "
            "xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">"
            "<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">"
            "<propertyDescription name=\"PDFTessivo.PDF.Due\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" "
            "propID=\"121\"><typeInfo type=\"DateTime\"/></propertyDescription>"
            "<propertyDescription name=\"PDFTessivo.PDF.Approved\" "
            "formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" propID=\"122\"><typeInfo type=\"Boolean\"/>"
            "</propertyDescription></propertyDescriptionList></schema>";
        QFile f(root + "/PDFTessivo.propdesc");
        if (f.open(QIODevice::WriteOnly) && f.write(schema) == schema.size()) {
            f.close();
            PSRegisterPropertySchema(f.fileName().toStdU16String().c_str());
        }
        return root;
    }();
    return folder;
}

std::unique_ptr<TPDFMetadataFieldsList> fields()
{
    auto l = std::make_unique<TPDFMetadataFieldsList>();
    l->AddStandardFields();
    l->LoadDefinitions("Due=<pn>Due</pn><dt>2</dt>\r\nApproved=<pn>Approved</pn><dt>4</dt>\r\n"
                       "Project=<pn>Project</pn><nsp>my</nsp><ns>http://example.com/my/</ns>");
    l->PrepareXMPMappings();
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = workFolder() + "/input.pdf";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    platform::com::ComPtr<IStream> stream;
    if (FAILED(platform::shell::createFileStream(path, STGM_READ, stream.put())))
        return 0;
    TPropertyHandlerOpt settings;
    TMetadataPropertyStore store(fields(), (1u << FeatureCount) - 1, settings, true);
    if (store.InitializeWithStream(stream.get(), STGM_READ, false) != S_OK)
        return 0;
    DWORD count = 0;
    if (store.GetCount(&count) != S_OK)
        std::abort();
    std::vector<PROPERTYKEY> keys;
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY k{};
        if (store.GetAt(i, &k) != S_OK)
            std::abort();
        keys.push_back(k);
    }
    for (int i = 0; i < store.KeyCount(); ++i)
        keys.push_back(store.KeyAt(i));
    for (const PROPERTYKEY& k : keys) {
        PROPVARIANT v;
        PropVariantInit(&v);
        if (store.GetValue(k, &v) != S_OK)
            std::abort();
        // What is read can be set again.
        store.SetValue(k, v);
        PropVariantClear(&v);
    }
    return 0;
}
