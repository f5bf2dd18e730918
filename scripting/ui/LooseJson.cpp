/*
 * A recursive-descent reader moves one cursor, pos, over the text. The method value looks at the
 * first character and hands over to object, array, quoted or word, while object and array call
 * value again one level deeper. A false from one of them ends the whole read; nothing backs up to
 * try another reading. While the top-level object is read, the range of the wanted member's value
 * is noted, so that ReadLooseJsonObject can cut its source out of the input.
 */
#include "scripting/ui/LooseJson.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tessivo::scripting {

namespace {

// Bounds the recursion and so the stack it uses. The outermost value has depth 0, so a value at
// depth 64 is still read and one at depth 65 fails the read.
constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(const QString& text) : s(text) {}

    // A reference, not a copy: the text must outlive the reader.
    const QString& s;
    int pos = 0;
    // The top-level member asked for and where its value lies.
    QString wanted;
    // A start of -1 means the member was not met; the end is one past its last character.
    int wantedStart = -1, wantedEnd = -1;

    void blanks()
    {
        while (pos < s.size() && s.at(pos).isSpace())
            ++pos;
    }
    bool at(QChar c) const { return pos < s.size() && s.at(pos) == c; }

    static bool endsWord(QChar c) { return c.isSpace() || c == ',' || c == ':' || c == '}' || c == ']' || c == '{' || c == '['; }

    // Expects pos on the opening quote. Only the same quote closes the string, so 'a"b' gives a"b.
    // Text that ends before the closing quote fails.
    bool quoted(QString& out)
    {
        const QChar quote = s.at(pos++);
        out.clear();
        while (pos < s.size()) {
            const QChar c = s.at(pos++);
            if (c == quote)
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= s.size())
                return false;
            const QChar e = s.at(pos++);
            switch (e.unicode()) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            // Four hex digits give one UTF-16 unit, so a character beyond 0xFFFF takes two
            // escapes, whose units join up in the string.
            case 'u': {
                if (pos + 4 > s.size())
                    return false;
                bool ok = false;
                const uint code = s.mid(pos, 4).toUInt(&ok, 16);
                if (!ok)
                    return false;
                out += QChar(char16_t(code));
                pos += 4;
                break;
            }
            // Covers the escaped quote, backslash and slash; another unknown escape gives its
            // character without the backslash.
            default: out += e; break;
            }
        }
        return false;
    }

    // Fails when no character was taken, which is what refuses a missing value or name, as in [1,]
    // or {a:}.
    bool word(QString& out)
    {
        const int start = pos;
        while (pos < s.size() && !endsWord(s.at(pos)) && s.at(pos) != '"' && s.at(pos) != '\'')
            ++pos;
        out = s.mid(start, pos - start);
        return pos > start;
    }

    bool value(QJsonValue& v, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        blanks();
        if (pos >= s.size())
            return false;
        const QChar c = s.at(pos);
        if (c == '{')
            return object(v, depth);
        if (c == '[')
            return array(v, depth);
        if (c == '"' || c == '\'') {
            QString text;
            if (!quoted(text))
                return false;
            v = text;
            return true;
        }
        QString w;
        if (!word(w))
            return false;
        if (w == QLatin1String("true"))
            v = true;
        else if (w == QLatin1String("false"))
            v = false;
        else if (w == QLatin1String("null"))
            v = QJsonValue::Null;
        else {
            // Quoted text never gets here, so 12 becomes a number while "12" stays a string. A
            // word that is no number, such as DialogBox, becomes a string itself.
            bool isNumber = false;
            const double d = w.toDouble(&isNumber);
            if (isNumber)
                v = d;
            else
                v = w;
        }
        return true;
    }

    bool object(QJsonValue& v, int depth)
    {
        ++pos; // '{'
        QJsonObject o;
        blanks();
        if (at('}')) {
            ++pos;
            v = o;
            return true;
        }
        for (;;) {
            blanks();
            if (pos >= s.size())
                return false;
            QString key;
            if (s.at(pos) == '"' || s.at(pos) == '\'') {
                if (!quoted(key))
                    return false;
            } else if (!word(key)) {
                return false;
            }
            blanks();
            if (!at(':'))
                return false;
            ++pos;
            blanks();
            // Taken after the blanks, so the range starts on the value itself: for {a: 1} and the
            // name a it is 4 to 5.
            const int start = pos;
            QJsonValue member;
            if (!value(member, depth + 1))
                return false;
            // Depth 0 keeps members of the same name in nested objects out. If the name occurs
            // twice at the top, the later range replaces the earlier one, just as insert replaces
            // the value, so the two agree.
            if (depth == 0 && key == wanted) {
                wantedStart = start;
                wantedEnd = pos;
            }
            o.insert(key, member);
            blanks();
            if (at(',')) {
                ++pos;
                continue;
            }
            if (at('}')) {
                ++pos;
                v = o;
                return true;
            }
            return false;
        }
    }

    bool array(QJsonValue& v, int depth)
    {
        ++pos; // '['
        QJsonArray a;
        blanks();
        if (at(']')) {
            ++pos;
            v = a;
            return true;
        }
        for (;;) {
            QJsonValue item;
            if (!value(item, depth + 1))
                return false;
            a.append(item);
            blanks();
            if (at(',')) {
                ++pos;
                continue;
            }
            if (at(']')) {
                ++pos;
                v = a;
                return true;
            }
            return false;
        }
    }

    bool whole(QJsonValue& v)
    {
        if (!value(v, 0))
            return false;
        blanks();
        return pos == s.size();
    }
};

} // namespace

// The value counts only when the result is true: for the text 1 2 it has already been set to 1
// when the remaining 2 fails the read.
bool ReadLooseJson(const QString& text, QJsonValue& value)
{
    Reader r(text);
    return r.whole(value);
}

bool ReadLooseJsonObject(const QString& text, const QString& memberName, QJsonObject& object,
                         TLooseJsonMember& member)
{
    Reader r(text);
    r.wanted = memberName;
    QJsonValue v;
    if (!r.whole(v) || !v.isObject())
        return false;
    // The outputs are written only from here on, so a failed read leaves the caller's object and
    // member as they were.
    object = v.toObject();
    member = {};
    if (r.wantedStart >= 0) {
        member.value = object.value(memberName);
        member.source = text.mid(r.wantedStart, r.wantedEnd - r.wantedStart).trimmed();
    }
    return true;
}

} // namespace tessivo::scripting
