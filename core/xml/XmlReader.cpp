// The lenient, non-validating reader: markup to the node tree.

#include "core/xml/Xml.h"

#include <QFile>
#include <memory>

namespace tessivo::xml {

namespace {

// Ties an opening token to the token that ends that kind of markup and to the kind the node gets.
struct TTagType {
    const char* start;
    const char* close;
    uint8_t kind;
};

// MatchXmlStartToken returns an index into this table and readAt looks up the closing token and
// kind with it. The longest match wins there, so "<!" and "<!--" can stand side by side. The plain
// "<" has to stay at index 12, which the matcher uses as its starting answer, and the 13 is
// repeated there as well.
const TTagType kTagTypes[13] = {
    {"<![CDATA[", "]]>", xnCData},
    {"<!DOCTYPE", ">", xnDocType},
    {"<!ELEMENT", ">", xnElementDecl},
    {"<!ATTLIST", ">", xnAttListDecl},
    {"<!ENTITY", ">", xnEntityDecl},
    {"<!NOTATION", ">", xnNotationDecl},
    {"<?xml-stylesheet", "?>", xnStyleSheet},
    {"<?xml", "?>", xnDeclaration},
    {"<!--", "-->", xnComment},
    {"<!", ">", xnSpecial},
    {"<?", "?>", xnProcessing},
    {"</", ">", xnEndTag},
    {"<", ">", xnElement},
};

inline bool isBlank(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
inline bool isQuote(unsigned char c) { return c == '"' || c == '\''; }

// False means no byte was delivered. A codec stream also reports a zero byte that way, so a NUL in
// a file read through a codec ends the input for the functions below.
inline bool readByte(TStream& stream, unsigned char& c) { return stream.Read(&c, 1) == 1; }

inline bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Names of byte encodings that the ANSI code page reads as written.
bool isAnsiEncodingName(const std::string& name)
{
    for (const char* n : {"windows-1252", "cp1252", "x-cp1252", "ISO-8859-1", "ISO_8859-1", "latin1",
                          "l1", "US-ASCII", "ASCII"})
        if (SameXmlName(name, n))
            return true;
    return false;
}

} // namespace

// ---- helpers ----

int MatchXmlStartToken(TStream& stream)
{
    // Longest match over kTagTypes. The caller has already taken the "<", so the count starts at 1
    // and the next byte is compared with the second character of each token. For "<!-- a" the "!"
    // makes "<!" the best so far, the second "-" makes "<!--" the best, and the blank ends the
    // search.
    bool alive[13];
    for (bool& a : alive)
        a = true;
    int best = 12; // the plain "<"
    int bestLength = 1;
    int consumed = 1;
    while (true) {
        unsigned char c;
        if (!readByte(stream, c))
            break;
        ++consumed;
        const int i = consumed;
        bool any = false;
        for (int k = 0; k < 13; ++k) {
            if (!alive[k])
                continue;
            // A token shorter than the bytes read so far was either recorded as best when it
            // completed or is just the "<"; it can't match further.
            const std::string_view token = kTagTypes[k].start;
            if (int(token.size()) < i) {
                alive[k] = false;
                continue;
            }
            if (static_cast<unsigned char>(token[size_t(i) - 1]) == c) {
                any = true;
                if (int(token.size()) == i) {
                    best = k;
                    bestLength = i;
                }
            } else {
                alive[k] = false;
            }
        }
        if (!any)
            break;
    }
    // Returns the bytes read past the winning token, so the caller goes on directly behind it. In
    // "<!-- a" five bytes were consumed and four matched, so the blank is given back. When input
    // ends early nothing was counted for the failed read, and the sum still holds.
    const int giveBack = consumed - bestLength;
    if (giveBack > 0)
        stream.Seek(-giveBack, TSeekOrigin::soCurrent);
    return best;
}

bool ReadUntilToken(TStream& stream, const std::string& token, std::string& text)
{
    // Tests the tail after each byte, so a partial match that overlaps the real one is no problem:
    // with "-->" as token, "--->" yields "-". The token is consumed but not kept. If input ends
    // first, the result is false and text holds all that was read.
    text.clear();
    unsigned char c;
    while (readByte(stream, c)) {
        text += char(c);
        if (endsWith(text, token)) {
            text.resize(text.size() - token.size());
            return true;
        }
    }
    return false;
}

bool ReadUntilCharOutsideQuotes(TStream& stream, char token, std::string& text)
{
    // Quotes are kept in text and only the same quote character closes a quoted stretch, so an
    // apostrophe inside double quotes changes nothing. Input `a "x>y" b>` with ">" as token gives
    // `a "x>y" b`.
    text.clear();
    unsigned char quote = 0;
    unsigned char c;
    while (readByte(stream, c)) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (isQuote(c)) {
            quote = c;
        } else if (c == static_cast<unsigned char>(token)) {
            return true;
        }
        text += char(c);
    }
    return false;
}

bool ReadUntilTokenOutsideQuotes(TStream& stream, const std::string& token, std::string& text)
{
    // Same quote rule as above, for closing tokens of more than one character such as "?>". The
    // tail is tested only when the newest byte lies outside quotes and is no quote itself.
    text.clear();
    unsigned char quote = 0;
    unsigned char c;
    while (readByte(stream, c)) {
        text += char(c);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (isQuote(c)) {
            quote = c;
        } else if (endsWith(text, token)) {
            text.resize(text.size() - token.size());
            return true;
        }
    }
    return false;
}

bool TrimXmlRange(const std::string& text, int& from, int& to)
{
    // Ranges here are 1-based and half-open: from is the first character and to is one past the
    // last, so the whole text is 1 to size + 1. Both are narrowed in place. For " ab " the range 1
    // to 5 becomes 2 to 4, and substr(from - 1, to - from) gives "ab". False means that nothing
    // but blanks was there.
    if (from < 1)
        from = 1;
    if (to > int(text.size()) + 1)
        to = int(text.size()) + 1;
    while (from < to && isBlank(static_cast<unsigned char>(text[size_t(from) - 1])))
        ++from;
    while (from < to && isBlank(static_cast<unsigned char>(text[size_t(to) - 2])))
        --to;
    return from < to;
}

void SplitXmlTagItems(const std::string& text, int from, int to, std::vector<std::string>& items)
{
    // With a blank range the function leaves before the clear, so items keeps its old content; the
    // callers here pass a fresh vector.
    if (!TrimXmlRange(text, from, to))
        return;
    items.clear();
    std::string item;
    unsigned char quote = 0;
    for (int p = from; p < to; ++p) {
        const auto c = static_cast<unsigned char>(text[size_t(p) - 1]);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (isQuote(c)) {
            // Blanks inside quotes don't split, so an attribute value with spaces stays one item,
            // quotes included.
            quote = c;
        } else if (isBlank(c)) {
            if (!item.empty())
                items.push_back(item);
            item.clear();
            continue;
        }
        item += char(c);
    }
    if (!item.empty())
        items.push_back(item);
    // Puts attributes written with blanks around "=" back together. `a = "1"` splits into three
    // items; this pass makes `a=` and `"1"`, and the next one makes `a="1"`. Going backwards keeps
    // the indexes still to be visited valid after an erase, and index 0 is left out because it has
    // no left neighbour.
    for (size_t i = items.size(); i-- > 1;) {
        if (!items[i].empty() && items[i][0] == '=') {
            items[i - 1] += items[i];
            items.erase(items.begin() + long(i));
        }
    }
    // The left neighbour must contain "=", otherwise the quoted literal in `note SYSTEM "a.dtd"`
    // would be glued to SYSTEM.
    for (size_t i = items.size(); i-- > 1;) {
        if (!items[i].empty() && isQuote(static_cast<unsigned char>(items[i][0])) &&
            items[i - 1].find('=') != std::string::npos) {
            items[i - 1] += items[i];
            items.erase(items.begin() + long(i));
        }
    }
}

// ---- TXmlNode ----

void TXmlNode::ParseTag(const std::string& text, int from, int to)
{
    // The tokens for the declaration and the stylesheet already include the name, so all items of
    // those two are attributes. For an element the first item is the name and the rest are
    // attributes.
    std::vector<std::string> items;
    SplitXmlTagItems(text, from, to, items);
    if (fKind == xnDeclaration) {
        fName = "xml";
    } else if (fKind == xnStyleSheet) {
        fName = "xml-stylesheet";
        int f = from, t = to;
        // The trimmed text is kept whole besides the split attributes, because ReadFromStream
        // hands it on as one string.
        fValue = TrimXmlRange(text, f, t) ? text.substr(size_t(f) - 1, size_t(t - f)) : std::string();
    } else {
        if (items.empty())
            throw EFilerError("start tag without a name");
        fName = items.front();
        items.erase(items.begin());
    }
    if (!items.empty())
        fAttributes = std::move(items);
}

void TXmlNode::ReadStream(TStream& stream) { readAt(stream, 0); }

void TXmlNode::readAt(TStream& stream, int depth)
{
    // readAt, readContent and parseDtdAt call each other with a growing depth, so this test bounds
    // the recursion on the call stack. A depth equal to XmlMaxDepth is still accepted.
    if (depth > XmlMaxDepth)
        throw EFilerError("elements nested deeper than " + std::to_string(XmlMaxDepth) + " levels");
    unsigned char c;
    // If input ends or the first non-blank byte isn't "<", the node stays as it was created.
    // ReadFromStream recognises that by the empty name and drops it. The stray byte stays
    // consumed, which is how the top level gets past text between nodes.
    do {
        if (!readByte(stream, c))
            return;
    } while (isBlank(c));
    if (c != '<')
        return;
    const TTagType& type = kTagTypes[MatchXmlStartToken(stream)];
    fKind = type.kind;

    // Runs after success and after an exception alike, so DoNodeLoaded is also called for a node
    // whose reading failed.
    auto finished = [&]() {
        if (fDocument) {
            fDocument->DoNodeLoaded(this);
            if (fDocument->OnProgress)
                fDocument->DoProgress(stream.Position());
        }
    };
    try {
        switch (fKind) {
        case xnElement:
        case xnDeclaration:
        case xnStyleSheet: {
            // A ">" inside a quoted attribute value does not end the tag.
            std::string text;
            ReadUntilTokenOutsideQuotes(stream, type.close, text);
            // "<a/>" arrives as "a/": the slash is cut off, the kind changes, and readContent is
            // skipped. In `<a b="/">` the last character is the quote, so the element stays open.
            if (fKind == xnElement && !text.empty() && text.back() == '/') {
                fKind = xnEmptyElement;
                text.pop_back();
            }
            ParseTag(text, 1, int(text.size()) + 1);
            // Called between the tag and its content: the name and attributes are set, but no
            // child has been read yet.
            if (fDocument)
                fDocument->DoNodeNew(this);
            if (fKind == xnElement)
                readContent(stream, depth);
            break;
        }
        case xnDocType:
            // A default name, which parseDtdAt replaces when the DOCTYPE header has any items.
            SetName("DTD");
            if (fDocument) {
                fDocument->DoNodeNew(this);
                fDocument->parseDtdAt(this, stream, depth);
            }
            break;
        case xnElementDecl:
        case xnAttListDecl:
        case xnEntityDecl:
        case xnNotationDecl: {
            // The first item becomes the name and the others go into the value, each followed by a
            // line break: `<!ENTITY a "b">` gives the name a and the value `"b"` plus CR LF.
            std::string text;
            ReadUntilCharOutsideQuotes(stream, '>', text);
            std::vector<std::string> items;
            SplitXmlTagItems(text, 1, int(text.size()) + 1, items);
            if (!items.empty()) {
                SetName(items.front());
                items.erase(items.begin());
            }
            fValue.clear();
            for (const std::string& item : items)
                fValue += item + "\r\n";
            if (fDocument)
                fDocument->DoNodeNew(this);
            break;
        }
        default: {
            // These kinds keep the raw text up to the closing token, with no regard to quotes, so
            // an apostrophe in a comment is harmless. A processing instruction keeps its target as
            // the start of the value. DoNodeNew runs before the text is read, so its handler
            // doesn't see the value.
            SetName(fKind == xnEndTag ? "Unknown" : fKind == xnComment ? "Comment"
                                                : fKind == xnCData     ? "CData"
                                                                       : "Special");
            if (fDocument)
                fDocument->DoNodeNew(this);
            std::string text;
            ReadUntilToken(stream, type.close, text);
            fValue = text;
            break;
        }
        }
    } catch (...) {
        finished();
        throw;
    }
    finished();
}

void TXmlNode::readContent(TStream& stream, int depth)
{
    // Collects character data until the next "<", then either reads a child or leaves the loop at
    // the end tag. Text in front of the first child ends up as the value of this node, and later
    // pieces stay as xnCharData children: `<a>x<b/>y</a>` has the value x and the children b and
    // y.
    std::string text;
    text.reserve(80);
    bool hasChildElements = false;
    bool lineBreakSeen = false;
    // With blankTest set, a piece made up only of bytes up to 32 is thrown away, which removes
    // indentation between children.
    auto flush = [&](bool blankTest) {
        if (text.empty())
            return;
        bool keep = true;
        if (blankTest) {
            keep = false;
            for (char ch : text)
                if (static_cast<unsigned char>(ch) > 32) {
                    keep = true;
                    break;
                }
        }
        if (keep) {
            TXmlNode* data = CreateKind(fDocument, xnCharData);
            data->fValue = text;
            NodeAdd(data);
        }
        text.clear();
    };

    unsigned char c;
    while (true) {
        if (!readByte(stream, c))
            throw EFilerError("end of input inside element <" + fName + ">");
        if (c == '<') {
            unsigned char next;
            do {
                if (!readByte(stream, next))
                    throw EFilerError("end of input inside element <" + fName + ">");
            } while (isBlank(next));
            if (next == '/')
                break;
            // Must come before the child is added, so that text and children keep their order in
            // the source.
            flush(true);
            hasChildElements = true;
            // Reset at each child, so at the end the flag tells only of the text between the last
            // child and the end tag.
            lineBreakSeen = false;
            // For "<b" this puts the "<" back in front, as readAt wants to read it itself. Two
            // characters is the most a codec stream can give back.
            stream.Seek(-2, TSeekOrigin::soCurrent);
            // The child joins the tree before it is read, so the handlers called during the read
            // already find it there.
            auto* child = new TXmlNode(fDocument);
            NodeAdd(child);
            child->readAt(stream, depth + 1);
            // The comment has been read in full and reported to the handlers before it goes. It
            // still counts for hasChildElements, so blank text next to it is dropped.
            if (fDocument && fDocument->DropComments && child->fKind == xnComment)
                NodeRemove(child);
        } else {
            if (c == '\r' || c == '\n')
                lineBreakSeen = true;
            text += char(c);
        }
    }

    std::string endName;
    if (!ReadUntilToken(stream, ">", endName))
        throw EFilerError("end tag of <" + fName + "> without its \">\"");
    // Trimming accepts "</a >" as the end of a.
    int from = 1, to = int(endName.size()) + 1;
    endName = TrimXmlRange(endName, from, to) ? endName.substr(size_t(from) - 1, size_t(to - from))
                                              : std::string();
    if (!SameXmlName(endName, fName))
        throw EFilerError("end tag </" + endName + "> does not match <" + fName + ">");

    // Blanks survive only in an element without child nodes: `<a>  </a>` has two spaces as its
    // value, while `<a> <b/> </a>` has none.
    flush(hasChildElements);
    // A line break before the end tag is taken as a sign of indented markup, so trailing blanks
    // and line ends come off every text child. In `<a>x <b/>` followed by a new line and `</a>`,
    // "x " becomes "x"; without the line break the space stays.
    if (hasChildElements && lineBreakSeen) {
        for (TXmlNode* child : fChildren) {
            if (child->fKind != xnCharData)
                continue;
            std::string& v = child->fValue;
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
                v.pop_back();
        }
    }
    // Has to follow the trimming, since the value is copied from the first text child before that
    // child is deleted.
    if (!fChildren.empty() && fChildren.front()->fKind == xnCharData) {
        fValue = fChildren.front()->fValue;
        NodeDelete(0);
    }
}

// ---- TXML ----

void TXML::ParseDTD(TXmlNode* node, TStream& stream) { parseDtdAt(node, stream, 0); }

void TXML::parseDtdAt(TXmlNode* node, TStream& stream, int depth)
{
    // The header runs to ">" or to the "[" that opens the internal subset. `note SYSTEM "a.dtd"`
    // gives the name note and the value `SYSTEM "a.dtd"` with a space after each item. If input
    // ends before either character, the node is left unchanged.
    std::string text;
    unsigned char c;
    unsigned char stop = 0;
    while (readByte(stream, c)) {
        if (c == '>' || c == '[') {
            stop = c;
            break;
        }
        text += char(c);
    }
    if (!stop)
        return;
    std::vector<std::string> items;
    SplitXmlTagItems(text, 1, int(text.size()) + 1, items);
    if (!items.empty()) {
        node->SetName(items.front());
        items.erase(items.begin());
        std::string value;
        for (const std::string& item : items)
            value += item + " ";
        node->SetRawValue(value);
    }
    if (stop != '[')
        return;
    // The internal subset; an empty one ("[ ]") is taken as well, so the
    // closing bracket is looked for before each declaration.
    while (true) {
        do {
            if (!readByte(stream, c))
                return;
        } while (isBlank(c));
        if (c == ']')
            break;
        // The byte belongs to the next declaration, so it goes back for readAt to start on. Each
        // round uses up at least that byte, so the loop comes to an end.
        stream.Seek(-1, TSeekOrigin::soCurrent);
        TXmlNode* child = node->NodeNew(std::string());
        child->readAt(stream, depth + 1);
    }
    // Discards everything between the "]" and the closing ">".
    while (readByte(stream, c) && c != '>') {
    }
}

void TXML::takeDeclaration(TXmlNode* node)
{
    // An attribute that is absent leaves the earlier string in place.
    if (node->HasAttribute("version"))
        VersionString = node->GetAttribute("version");
    if (node->HasAttribute("encoding"))
        EncodingString = node->GetAttribute("encoding");
}

void TXML::ReadFromStream(TStream& stream)
{
    // Works in two steps: all top-level nodes are read into a temporary container, then the one
    // root element is picked out and the others are sorted into StyleSheet, Comments and
    // ProcessingNodes. The old root is already emptied before the first byte is read.
    if (!Root)
        Root = new TXmlNode(this);
    Root->Clear();
    ClearProcessingNodes();
    fParseContainer = new TXmlNode(this);
    std::unique_ptr<TXmlNode> container(fParseContainer);
    try {
        DoProgress(0);
        int64_t last = -1;
        int64_t position = 0;
        do {
            TXmlNode* node = container->NodeNew(std::string());
            node->ReadStream(stream);
            // Handled at once, not in the sorting step below, because the codec must switch before
            // it decodes the next character.
            if (node->Kind() == xnDeclaration) {
                takeDeclaration(node);
                if (fCodec) {
                    if (EncodingString == "UTF-8") {
                        // The switch to ANSI is made only if the codec had settled on UTF-8
                        // without a byte order mark; a mark outranks the declared name.
                        fCodec->SetEncoding(encUtf8);
                    } else if (fCodec->Encoding() == encUtf8 && !fCodec->Mark() &&
                               isAnsiEncodingName(EncodingString)) {
                        // A declared single-byte encoding: the bytes are ANSI text,
                        // not UTF-8.
                        fCodec->SetEncoding(encAnsi);
                    }
                }
                container->NodeRemove(node);
            } else if (node->Name().empty()) {
                container->NodeRemove(node);
            }
            position = stream.Position();
            // Ends the loop if a round did not move the stream, even when the reported size was
            // not reached. The -1 lets the first round through.
            if (position == last)
                break;
            last = position;
        } while (position < stream.Size());
        if (OnProgress)
            DoProgress(stream.Size());

        int rootIndex = -1;
        for (int i = 0; i < container->NodeCount(); ++i) {
            TXmlNode* node = container->GetNode(i);
            // The nodes are about to leave the container, so they must not keep pointing to it.
            node->fParent = nullptr;
            if (node->Kind() == xnElement || node->Kind() == xnEmptyElement) {
                if (rootIndex >= 0)
                    throw EFilerError("more than one root element");
                rootIndex = i;
            }
        }
        if (rootIndex < 0)
            throw EFilerError("no root element");
        for (int i = rootIndex + 1; i < container->NodeCount(); ++i)
            container->GetNode(i)->SetStandsAfterRoot(true);
        TXmlNode* candidate = container->GetNode(rootIndex);
        // Taken out of the list directly, not through NodeDelete, because the node lives on as
        // Root after the container is gone.
        container->fChildren.erase(container->fChildren.begin() + rootIndex);
        delete Root;
        Root = candidate;

        // Every case either removes the front node or throws, so looking at index 0 again visits
        // the nodes in document order.
        while (container->NodeCount() > 0) {
            TXmlNode* node = container->GetNode(0);
            switch (node->Kind()) {
            case xnDeclaration:
                takeDeclaration(node);
                container->NodeDelete(0);
                break;
            case xnStyleSheet:
                if (!StyleSheet.empty())
                    throw EFilerError("second stylesheet declaration");
                StyleSheet = node->GetValue();
                container->NodeDelete(0);
                break;
            case xnComment:
                Comments.push_back(node->GetValue());
                container->NodeDelete(0);
                break;
            case xnCData: throw EFilerError("CDATA section outside the root element");
            default:
                container->fChildren.erase(container->fChildren.begin());
                ProcessingNodes.push_back(node);
                break;
            }
        }
    } catch (...) {
        fParseContainer = nullptr;
        // A failed read leaves no root behind, also when the failure came
        // after the root element was taken.
        Root->Clear();
        ClearProcessingNodes();
        throw;
    }
    fParseContainer = nullptr;
}

void TXML::ReadFromString(const std::string& text)
{
    // No codec is set up on this path, so the bytes go into the tree unconverted and a declared
    // encoding is only recorded. The explicit length keeps zero bytes in the text.
    TMemoryStream stream(QByteArray(text.data(), qsizetype(text.size())));
    ReadFromStream(stream);
}

void TXML::LoadFromStream(TStream& stream)
{
    // Stacks a block buffer on the source and a codec on the buffer. Utf8Encoded picks the codec
    // and so the form of the text in the tree, whatever the encoding of the input. The caller
    // keeps ownership of the stream.
    TBufferedReadStream buffered(&stream, false);
    std::unique_ptr<TCodecStream> codec;
    if (Utf8Encoded)
        codec = std::make_unique<TUtf8Stream>(&buffered);
    else
        codec = std::make_unique<TAnsiStream>(&buffered);
    codec->OnUnicodeLoss = [this] { DoUnicodeLoss(); };
    // Points to a local object, so it is reset on both ways out. ReadFromStream uses it to change
    // the encoding in mid-read.
    fCodec = codec.get();
    try {
        ReadFromStream(*codec);
    } catch (...) {
        fCodec = nullptr;
        throw;
    }
    fCodec = nullptr;
    // Taken after the read, as the declaration may have changed what the first bytes suggested.
    // TAnsiStream passes UTF-8 bytes through unchanged, so the tree then holds UTF-8 and the flag
    // has to say so.
    ExternalEncoding = codec->Encoding();
    if (ExternalEncoding == encUtf8 || EncodingString == "UTF-8")
        Utf8Encoded = true;
}

void TXML::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EStreamError("cannot open " + fileName.toStdString() + ": " + file.errorString().toStdString());
    TIODeviceStream stream(&file);
    LoadFromStream(stream);
}

} // namespace tessivo::xml
