// Fuzz entry of the XML reader: the bytes are loaded through the codec (as
// files and PDF metadata streams are) in UTF-8 and in ANSI mode, read raw (as
// strings are), and whatever reads is written back in both forms and read again.

#include "core/xml/Xml.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::xml;

namespace {

void writeAndReread(TXML& doc)
{
    doc.XmlFormat = 0;
    const std::string text = doc.WriteToString(false);
    doc.WriteToString(true);
    TMemoryStream saved;
    doc.SaveToStream(saved);
    TXML again;
    try {
        again.ReadFromString(text);
    } catch (const EXmlException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (bool utf8 : {true, false}) {
        TXML doc;
        doc.Utf8Encoded = utf8;
        try {
            TMemoryStream stream(bytes);
            doc.LoadFromStream(stream);
            writeAndReread(doc);
        } catch (const EXmlException&) {
        }
    }
    TXML raw;
    try {
        raw.ReadFromString(bytes.toStdString());
        FindXmlChildNode(raw.Root, "rdf:li");
        DeleteEmptyXmlNodes(raw.Root);
        writeAndReread(raw);
    } catch (const EXmlException&) {
    }
    return 0;
}
