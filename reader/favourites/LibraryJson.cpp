/*
 * Parses JSON text into a tree of shared nodes and writes such a tree back. The parser goes down
 * recursively with one read position, and a failure is recorded with its offset while null travels
 * up through the callers. Numbers stay as text and object members stay in order, so both survive a
 * round trip; string escapes are resolved on reading and made anew on writing. The two writers
 * share one recursive function and differ in the white space they ask for.
 */
#include "reader/favourites/LibraryJson.h"

#include <QStringDecoder>

namespace tessivo::reader {

TJsonRef TJsonNode::NewObject()
{
    auto n = std::make_shared<TJsonNode>();
    n->Type = TJsonType::Object;
    return n;
}

TJsonRef TJsonNode::NewArray()
{
    auto n = std::make_shared<TJsonNode>();
    n->Type = TJsonType::Array;
    return n;
}

TJsonRef TJsonNode::NewString(const QString& text)
{
    auto n = std::make_shared<TJsonNode>();
    n->Type = TJsonType::String;
    n->String = text;
    return n;
}

// Stored as decimal digits, the form the parser uses too, so a large value such as
// 9007199254740993 is not rounded through a double.
TJsonRef TJsonNode::NewNumber(qint64 value)
{
    auto n = std::make_shared<TJsonNode>();
    n->Type = TJsonType::Number;
    n->Number = QByteArray::number(value);
    return n;
}

// Searches in order, so for {"a":1,"a":2} the key a gives 1. Null is returned for a missing key
// and for a node that is not an object, while a null in parsed text comes back as a node.
TJsonRef TJsonNode::Get(const QString& key) const
{
    if (Type != TJsonType::Object)
        return nullptr;
    for (const auto& [name, value] : Members)
        if (name == key)
            return value;
    return nullptr;
}

// Replaces the first member of that name where it stands, or adds a new one at the end, so the
// written order stays stable. Call it on an Object node, as Type is left alone, and with a value
// that is not null, as write() dereferences it.
void TJsonNode::Set(const QString& key, TJsonRef value)
{
    for (auto& [name, old] : Members)
        if (name == key) {
            old = std::move(value);
            return;
        }
    Members.emplace_back(key, std::move(value));
}

namespace {

// Bounds the recursion of value(), and so the stack used for deeply nested input. The outermost
// value has depth 0, so 513 nested arrays are read and the 514th fails.
constexpr int MaxDepth = 512;

// Works on raw pointers into the caller's bytes, which must stay alive and unchanged while it
// runs. The position moves forward through the text, so one parser serves one Run().
class TParser {
public:
    explicit TParser(const QByteArray& text) : p_(text.constData()), end_(text.constData() + text.size()), begin_(p_) {}

    // Accepts one value with blanks around it. For {"a":1} x the object ends at offset 7, the
    // blank is skipped, and x is reported as extra data at offset 8. On success *error is left
    // untouched.
    TJsonRef Run(QString* error)
    {
        TJsonRef v = value(0);
        if (v) {
            blanks();
            if (p_ != end_) {
                v.reset();
                fail("data after the value");
            }
        }
        if (!v && error)
            *error = QStringLiteral("%1 at offset %2").arg(error_).arg(qint64(errorAt_ - begin_));
        return v;
    }

private:
    // Keeps the first message and its position. It returns null so that node routines can pass it
    // straight on; the bool routines return false themselves.
    TJsonRef fail(const char* what)
    {
        if (error_.isEmpty()) {
            error_ = QString::fromLatin1(what);
            errorAt_ = p_;
        }
        return nullptr;
    }

    void blanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // Moves the position only on a full match, so value() can try the next word from the same
    // place. It does not look at what follows: in truex the x is left for the caller to refuse.
    bool literal(const char* word)
    {
        const char* q = p_;
        for (; *word; ++word, ++q)
            if (q >= end_ || *q != *word)
                return false;
        p_ = q;
        return true;
    }

    // Reads one value and leaves the position just behind it. Blanks before it are skipped here,
    // those after it by the caller.
    TJsonRef value(int depth)
    {
        if (depth > MaxDepth)
            return fail("nesting too deep");
        blanks();
        if (p_ >= end_)
            return fail("unexpected end");
        auto node = std::make_shared<TJsonNode>();
        const char c = *p_;
        if (c == '{') {
            ++p_;
            node->Type = TJsonType::Object;
            blanks();
            // The empty object is settled before the loop, so after a comma a key is required and
            // {"a":1,} fails with "string expected". Arrays work the same way: [1,] fails with
            // "value expected".
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return node;
            }
            for (;;) {
                blanks();
                QString key;
                if (!string(key))
                    return nullptr;
                blanks();
                if (p_ >= end_ || *p_ != ':')
                    return fail("':' expected");
                ++p_;
                TJsonRef member = value(depth + 1);
                if (!member)
                    return nullptr;
                // Repeated keys are all kept in the order they were read.
                node->Members.emplace_back(std::move(key), std::move(member));
                blanks();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    return node;
                }
                return fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            ++p_;
            node->Type = TJsonType::Array;
            blanks();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return node;
            }
            for (;;) {
                TJsonRef item = value(depth + 1);
                if (!item)
                    return nullptr;
                node->Array.push_back(std::move(item));
                blanks();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    return node;
                }
                return fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            node->Type = TJsonType::String;
            return string(node->String) ? node : nullptr;
        }
        if (literal("true")) {
            node->Type = TJsonType::Bool;
            node->Bool = true;
            return node;
        }
        if (literal("false")) {
            node->Type = TJsonType::Bool;
            return node;
        }
        // The node goes back as it was made, so this relies on Null being the type of a new node.
        if (literal("null"))
            return node;
        if (c == '-' || (c >= '0' && c <= '9'))
            return number(node);
        return fail("value expected");
    }

    // Expects the position on a minus sign or digit, which value() has checked. It checks the form
    // and copies the text without converting it, so no number is out of range: -1.5e+3 passes as
    // sign, 1, .5 and e+3 and is stored just so, while 1. fails for want of a digit.
    TJsonRef number(TJsonRef node)
    {
        const char* start = p_;
        auto digits = [this] {
            const char* s = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ > s;
        };
        if (*p_ == '-')
            ++p_;
        if (!digits())
            return fail("digit expected");
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits())
                return fail("digit expected");
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits())
                return fail("digit expected");
        }
        node->Type = TJsonType::Number;
        node->Number = QByteArray(start, p_ - start);
        return node;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(char16_t& unit)
    {
        if (end_ - p_ < 4) {
            fail("short \\u escape");
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) {
                fail("bad \\u escape");
                return false;
            }
            unit = char16_t(unit * 16 + h);
        }
        p_ += 4;
        return true;
    }

    // Collects the content as UTF-8 bytes and decodes it once at the closing quote, so characters
    // of several bytes can be copied byte by byte. On failure out is not to be used.
    bool string(QString& out)
    {
        if (p_ >= end_ || *p_ != '"') {
            fail("string expected");
            return false;
        }
        ++p_;
        QByteArray raw; // UTF-8 of the string, escapes resolved
        for (;;) {
            if (p_ >= end_) {
                fail("unterminated string");
                return false;
            }
            const char c = *p_;
            if (c == '"') {
                ++p_;
                break;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
                return false;
            }
            if (c != '\\') {
                raw += c;
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= end_) {
                fail("unterminated escape");
                return false;
            }
            const char e = *p_++;
            switch (e) {
            case '"': raw += '"'; break;
            case '\\': raw += '\\'; break;
            case '/': raw += '/'; break;
            case 'b': raw += '\b'; break;
            case 'f': raw += '\f'; break;
            case 'n': raw += '\n'; break;
            case 'r': raw += '\r'; break;
            case 't': raw += '\t'; break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                char32_t code = unit;
                // Characters beyond 0xFFFF are written as two escapes: D83D followed by DE00 joins
                // to 0x1F600. Without a second escape low stays 0, which is no low surrogate, and
                // the replacement below is used.
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    const char* back = p_;
                    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        p_ += 2;
                        if (!hex4(low))
                            return false;
                    }
                    if (QChar::isLowSurrogate(low))
                        code = QChar::surrogateToUcs4(unit, low);
                    else {
                        p_ = back;
                        code = 0xFFFD;
                    }
                } else if (QChar::isLowSurrogate(unit)) {
                    code = 0xFFFD;
                }
                raw += QString::fromUcs4(&code, 1).toUtf8();
                break;
            }
            default:
                fail("bad escape");
                return false;
            }
        }
        // Stateless, so a sequence cut off at the end counts as an error and is not held over for
        // another call. The decoding takes place in the assignment to out, so hasError() must be
        // asked after it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.decode(raw);
        if (decoder.hasError()) {
            fail("bad UTF-8 in string");
            return false;
        }
        return true;
    }

    // Declared before begin_, which is initialised from it; members are initialised in the order
    // of their declaration.
    const char* p_;
    const char* end_;
    const char* begin_;
    QString error_;
    // Set by fail() alone. Run() reads it only when there is no value, and each such path has gone
    // through fail().
    const char* errorAt_ = nullptr;
};

void writeString(QByteArray& out, const QString& text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[u >> 4];
                out += digits[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Appends one node and all below it. Child references must not be null, and a node must not
// contain itself, as the recursion would not end.
void write(QByteArray& out, const TJsonNode& node, int indent, bool pretty)
{
    auto newline = [&](int level) {
        if (pretty) {
            out += '\n';
            out += QByteArray(level * 2, ' ');
        }
    };
    switch (node.Type) {
    case TJsonType::Null: out += "null"; break;
    case TJsonType::Bool: out += node.Bool ? "true" : "false"; break;
    // A number node without text is written as 0, since nothing at all would not be valid JSON.
    case TJsonType::Number: out += node.Number.isEmpty() ? QByteArray("0") : node.Number; break;
    case TJsonType::String: writeString(out, node.String); break;
    case TJsonType::Array:
        out += '[';
        for (size_t i = 0; i < node.Array.size(); ++i) {
            if (i)
                out += ',';
            newline(indent + 1);
            write(out, *node.Array[i], indent + 1, pretty);
        }
        // The closing bracket gets its own line only after elements, so an empty array stays [] in
        // indented output too.
        if (!node.Array.empty())
            newline(indent);
        out += ']';
        break;
    case TJsonType::Object:
        out += '{';
        for (size_t i = 0; i < node.Members.size(); ++i) {
            if (i)
                out += ',';
            newline(indent + 1);
            writeString(out, node.Members[i].first);
            out += pretty ? ": " : ":";
            write(out, *node.Members[i].second, indent + 1, pretty);
        }
        if (!node.Members.empty())
            newline(indent);
        out += '}';
        break;
    }
}

} // namespace

// Returns null on failure, with the reason in *error if a string was given. The nodes hold copies,
// so the text may be discarded afterwards.
TJsonRef ParseJson(const QByteArray& text, QString* error)
{
    return TParser(text).Run(error);
}

QByteArray WriteJsonIndented(const TJsonNode& node)
{
    QByteArray out;
    write(out, node, 0, true);
    out += '\n';
    return out;
}

// Adds no line break at the end, unlike the indented form, and those inside strings are escaped.
QByteArray WriteJsonCompact(const TJsonNode& node)
{
    QByteArray out;
    write(out, node, 0, false);
    return out;
}

} // namespace tessivo::reader
