// tessivo-probe xml IN OUT: reads IN with the program's XML reader and writes
// the tree to OUT with its writer, in the input's byte encoding, with line
// feeds between nodes; an XMP packet (an "xpacket begin" instruction at the
// top level) is written in xpacket form.

#include "Probe.h"

#include "core/xml/Xml.h"

#include <QSaveFile>
#include <memory>

using namespace tessivo::xml;

namespace {

bool hasXPacketBegin(const TXML& doc)
{
    for (TXmlNode* node : doc.ProcessingNodes)
        if (node->Kind() == xnProcessing && node->RawValue().find("xpacket begin=") != std::string::npos)
            return true;
    return false;
}

// The xpacket form through the same codec that a save uses.
void saveXPacket(TXML& doc, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EStreamError("cannot create " + fileName.toStdString());
    TIODeviceStream target(&file);
    {
        TBufferedWriteStream buffered(&target, false);
        std::unique_ptr<TCodecStream> codec;
        if (doc.Utf8Encoded)
            codec = std::make_unique<TUtf8Stream>(&buffered);
        else
            codec = std::make_unique<TAnsiStream>(&buffered);
        codec->SetEncoding(doc.ExternalEncoding);
        doc.WriteXPacketToStream(*codec);
        buffered.Flush();
    }
    if (!file.commit())
        throw EStreamError("cannot write " + fileName.toStdString());
}

int runXml(const tessivo::probe::Args& args)
{
    const QString in = args.positional[0];
    const QString out = args.positional[1];
    TXML doc;
    try {
        doc.LoadFromFile(in);
    } catch (const EXmlException& e) {
        return tessivo::probe::fail(QStringLiteral("cannot read %1: %2").arg(in, QString::fromStdString(e.what())),
                                    tessivo::probe::CannotOpen);
    }
    doc.XmlFormat = 2;
    try {
        if (hasXPacketBegin(doc))
            saveXPacket(doc, out);
        else
            doc.SaveToFile(out);
    } catch (const EXmlException& e) {
        return tessivo::probe::fail(QStringLiteral("cannot write %1: %2").arg(out, QString::fromStdString(e.what())));
    }
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"xml", "xml IN OUT", runXml, 2, 2});
