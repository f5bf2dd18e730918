// Fuzz target of the XMP packet model: a packet from a PDF file is read,
// every standard field and a nested one are looked up and changed, the tree
// views are built and the packet is written again. The same bytes are read
// as custom-field definitions (settings another program may have written)
// and the packet's root as a property description.

#include "core/xml/Xml.h"
#include "pdf/content/metadata/XMP2.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo;
    static std::unique_ptr<TPDFMetadataField> nested = [] {
        auto f = TPDFMetadataField::CreateFromDefinition(
            "N=<pn>outer inner</pn><nsp>o i</nsp><ns>http://e.com/o/ http://e.com/i/</ns><vf>1</vf>", mvtText, false);
        f->PrepareXMPMapping();
        return f;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        TPDFMetadataFieldsList definitions;
        definitions.LoadDefinitions(bytes);
        definitions.PrepareXMPMappings();
        for (int i = 0; i < definitions.Count(); ++i) {
            TPDFMetadataField* f = definitions.GetField(i);
            TPDFMetadataField::CreateFromDefinition(f->GetDefinition(true), mvtText, true);
            DecodePDFName(f->PropertyName, false);
            f->GetXMLName();
        }
    }
    TXMP2 xmp;
    if (!xmp.LoadFromString(bytes))
        return 0;
    {
        TPDFMetadataField description;
        description.ReadPropertyDescription(xmp.Document()->Root);
    }
    TPDFMetadataFieldsList& fields = MetadataFields();
    QString value;
    for (int i = 0; i < fields.Count(); ++i)
        xmp.GetFieldValue(*fields.GetField(i), value);
    xmp.GetFieldValue(*nested, value);
    xmp.GetSubject();
    xmp.FillTreeView(true);
    xmp.FillTreeView(false);
    try {
        xmp.SetFieldValue(*fields.GetField(0), QStringLiteral("t; u"));
        xmp.SetFieldValue(*fields.GetField(5), QStringLiteral("p"));
        xmp.SetFieldValue(*fields.GetField(5), QString());
        xmp.SetFieldValue(*fields.GetField(6), QStringLiteral("D:20240101000000Z"));
        xmp.SetFieldValue(*nested, QStringLiteral("a;b"));
        xmp.SetSubject(QStringLiteral("s"));
    } catch (const std::exception&) {
        // The XML unit's own errors while storing reach the caller by design.
    }
    xmp.SaveToString(true, false);
    return 0;
}
