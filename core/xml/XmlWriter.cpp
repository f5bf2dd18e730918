// The writer: the node tree back to markup.

#include "core/xml/Xml.h"

#include <QSaveFile>
#include <memory>

namespace tessivo::xml {

namespace {

// For the kinds that end in "?>". Each entry gets a space before it and goes out as stored, with
// no escaping here.
std::string attributeTextNoSlash(const TXmlNode& node)
{
    std::string s;
    for (const std::string& a : node.Attributes())
        s += " " + a;
    return s;
}

// Matching only the start, without regard to case, lets "utf-16le" and "UTF-16BE" both count as
// names of UTF-16.
bool startsWithName(const std::string& name, const char* prefix)
{
    const std::string p = prefix;
    return name.size() >= p.size() && SameXmlName(name.substr(0, p.size()), p);
}

bool isUtf8Name(const std::string& n) { return SameXmlName(n, "UTF-8") || SameXmlName(n, "UTF8"); }
bool isUtf16Name(const std::string& n)
{
    return startsWithName(n, "UTF-16") || startsWithName(n, "UTF16") || startsWithName(n, "UCS-2");
}
// These names are left in the declaration when ANSI bytes are written; any other name, the empty
// one included, is replaced there.
bool isAnsiName(const std::string& n)
{
    for (const char* a : {"windows-1252", "cp1252", "x-cp1252", "ISO-8859-1", "ISO_8859-1", "latin1",
                          "l1", "US-ASCII", "ASCII"})
        if (SameXmlName(n, a))
            return true;
    return false;
}

// The markup of a processing node in the document header; empty for kinds
// that the header does not carry.
std::string processingNodeText(const TXmlNode& node)
{
    switch (node.Kind()) {
    case xnDocType: return "<!DOCTYPE " + node.Name() + " " + node.RawValue() + ">";
    case xnSpecial: return "<!" + node.RawValue() + ">";
    case xnProcessing: return "<?" + node.RawValue() + "?>";
    case xnRaw: return "<" + node.RawValue() + ">";
    default: return {};
    }
}

} // namespace

// writeAt calls back here for each child, so progress is reported after every finished node,
// children before their parent.
void TXmlNode::WriteStream(TStream& stream)
{
    writeAt(stream, 0);
    if (fDocument && fDocument->OnProgress)
        fDocument->DoProgress(stream.Position());
}

void TXmlNode::writeAt(TStream& stream, int depth)
{
    const std::string indent = GetIndent();
    const std::string lineFeed = GetLineFeed();
    switch (fKind) {
    case xnComment:
        // "--" cannot stand inside a comment.
        WriteStringToStream(stream, indent + "<!--" + EscapeXmlComment(fValue) + "-->");
        return;
    case xnCData:
        WriteStringToStream(stream, indent + "<![CDATA[" + EscapeXmlCData(fValue) + "]]>");
        return;
    case xnDeclaration:
        WriteStringToStream(stream, indent + "<?xml" + attributeTextNoSlash(*this) + "?>");
        return;
    case xnStyleSheet:
        WriteStringToStream(stream, indent + "<?xml-stylesheet" + attributeTextNoSlash(*this) + "?>");
        return;
    case xnSpecial: WriteStringToStream(stream, indent + "<!" + fValue + ">"); return;
    case xnProcessing: WriteStringToStream(stream, indent + "<?" + fValue + "?>"); return;
    case xnCharData: WriteStringToStream(stream, indent + fValue); return;
    case xnRaw: WriteStringToStream(stream, indent + "<" + fValue + ">"); return;
    default: break;
    }
    // fValue goes out as stored, unlike comment and CDATA text, so it must already be escaped. The
    // tag always ends in a plain ">", so the slash of a self-closing element has to come from
    // AttributeText.
    std::string s = indent + "<" + fName + AttributeText() + ">" + fValue;
    if (!fChildren.empty())
        s += lineFeed;
    WriteStringToStream(stream, s);
    for (TXmlNode* child : fChildren) {
        child->WriteStream(stream);
        WriteStringToStream(stream, lineFeed);
    }
    // The end tag is indented only after children, where it starts a line of its own. A node with
    // just text closes on the same line, since an indent there would become part of its value.
    if (!IsSelfClosing())
        WriteStringToStream(stream, (fChildren.empty() ? std::string() : indent) + "</" + fName + ">");
}

std::string TXML::declarationEncodingName() const
{
    // Through a codec the declaration names the encoding of the bytes written,
    // whatever the document was read with.
    const std::string& name = EncodingString;
    // fCodec is set only while SaveToStream runs; other ways of writing declare EncodingString as
    // it stands.
    if (!fCodec)
        return name;
    switch (fCodec->Encoding()) {
    case encUtf8: return name.empty() || isUtf8Name(name) ? name : "UTF-8";
    case encUtf16Be:
    case encUtf16Le:
    case encUtf16BeNoMark:
    case encUtf16LeNoMark: return name.empty() || isUtf16Name(name) ? name : "UTF-16";
    // An empty name is filled in here but left empty for UTF-8 and UTF-16. XML readers assume
    // UTF-8 when nothing is declared and can recognise UTF-16 from its first bytes, but ANSI bytes
    // have to be named.
    case encAnsi: return isAnsiName(name) ? name : "windows-1252";
    default: return name;
    }
}

void TXML::WriteToStream(TStream& stream)
{
    TXmlNode* root = GetRootNode();
    if (!root)
        throw EFilerError("document without a root element");
    DoProgress(0);
    // The header is collected in the order it must appear and written in one go. The declaration
    // comes first because XML allows it only at the very start.
    std::string header;
    const std::string encoding = declarationEncodingName();
    if (!VersionString.empty() || !encoding.empty()) {
        // A declaration without its version is not XML.
        header += "<?xml version=" + QuoteXmlValue(EscapeXmlAttribute(VersionString.empty() ? "1.0" : VersionString));
        // Escaping has already turned quotes into references, so QuoteXmlValue finds none to
        // double and uses double quotes.
        if (!encoding.empty())
            header += " encoding=" + QuoteXmlValue(EscapeXmlAttribute(encoding));
        header += "?>" + LineBreak();
    }
    if (!StyleSheet.empty())
        header += "<?xml-stylesheet " + StyleSheet + "?>" + LineBreak();
    for (const std::string& comment : Comments)
        if (!comment.empty())
            header += "<!--" + EscapeXmlComment(comment) + "-->" + LineBreak();
    for (TXmlNode* node : ProcessingNodes) {
        // Nodes that belong after the root are left for the second loop; each node is handled by
        // just one of the two.
        if (node->StandsAfterRoot())
            continue;
        const std::string text = processingNodeText(*node);
        if (!text.empty())
            header += text + LineBreak();
    }
    WriteStringToStream(stream, header);
    root->WriteStream(stream);
    // Instructions that followed the root (an xpacket end) stay after it.
    for (TXmlNode* node : ProcessingNodes) {
        if (!node->StandsAfterRoot())
            continue;
        const std::string text = processingNodeText(*node);
        // The line break goes before the text because the root is written without one after it.
        if (!text.empty())
            WriteStringToStream(stream, LineBreak() + text);
    }
    if (OnProgress)
        DoProgress(stream.Size());
}

void TXML::WriteXPacketToStream(TStream& stream)
{
    TXmlNode* root = GetRootNode();
    if (!root)
        throw EFilerError("document without a root element");
    // Gives the first processing instruction whose text contains what, or null when there is none.
    auto find = [&](const char* what) -> TXmlNode* {
        for (TXmlNode* node : ProcessingNodes)
            if (node->Kind() == xnProcessing && node->RawValue().find(what) != std::string::npos)
                return node;
        return nullptr;
    };
    if (TXmlNode* begin = find("xpacket begin="))
        WriteStringToStream(stream, "<?" + begin->RawValue() + "?>" + LineBreak());
    root->WriteStream(stream);
    // The document's own end instruction is kept if it has one; otherwise a default one closes the
    // packet. A missing begin instruction is simply left out.
    if (TXmlNode* end = find("xpacket end="))
        WriteStringToStream(stream, "<?" + end->RawValue() + "?>");
    else
        WriteStringToStream(stream, "<?xpacket end=\"w\"?>");
}

std::string TXML::WriteToString(bool xpacket)
{
    // No codec stands in between, so the string holds the node texts in their own 8-bit encoding.
    TMemoryStream stream;
    if (xpacket)
        WriteXPacketToStream(stream);
    else
        WriteToStream(stream);
    return stream.Data().toStdString();
}

void TXML::SaveToStream(TStream& stream)
{
    // Bytes pass from WriteToStream through the codec into this buffer and on to stream, which
    // stays the caller's. The buffer is declared before the codec so that it outlives the codec
    // that points to it.
    TBufferedWriteStream buffered(&stream, false);
    std::unique_ptr<TCodecStream> codec;
    if (Utf8Encoded)
        codec = std::make_unique<TUtf8Stream>(&buffered);
    else
        codec = std::make_unique<TAnsiStream>(&buffered);
    // Utf8Encoded tells how the node texts are held in memory, ExternalEncoding how the bytes are
    // to be written. The latter must be set before the first write, and before
    // declarationEncodingName asks the codec for it.
    codec->SetEncoding(ExternalEncoding);
    fCodec = codec.get();
    try {
        WriteToStream(*codec);
        // Flushed here rather than by the destructor, so a short write is reported.
        buffered.Flush();
    } catch (...) {
        // The codec dies with this call, so the pointer is cleared on the way out by exception as
        // well; otherwise it would dangle, and later writes would consult it.
        fCodec = nullptr;
        throw;
    }
    fCodec = nullptr;
}

void TXML::SaveToFile(const QString& fileName)
{
    // QSaveFile writes to a temporary file and puts it in place only on commit. If SaveToStream
    // throws, commit is never reached and an existing file of that name keeps its content.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EStreamError("cannot create " + fileName.toStdString() + ": " + file.errorString().toStdString());
    TIODeviceStream stream(&file);
    SaveToStream(stream);
    if (!file.commit())
        throw EStreamError("cannot write " + fileName.toStdString() + ": " + file.errorString().toStdString());
}

} // namespace tessivo::xml
