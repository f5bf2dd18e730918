/*
 * Rewrites strings and names in the raw text of PDF objects. Strings are decrypted and encrypted
 * again in place for the object they move to, and name bytes are escaped.
 */
#include "pdf/engine/newdoc/NewDocText.h"

#include "pdf/reader/parser/PdfLexer.h"

namespace tessivo::pdf::engine::newdoc {

bool rekeyStrings(QByteArray& text, TPasswordPDFSecurity* handler, TPDFObjectRef from, TPDFObjectRef to)
{
    if (!handler || !handler->HasStringHandler() ||
        (from.Number == to.Number && from.Generation == to.Generation))
        return true;
    int32_t pos = 0, end = 0;
    QByteArray s;
    while (FindNextPDFString(text, pos, end, s)) {
        if (s.isEmpty()) {
            pos = end;
            continue;
        }
        bool ok = true;
        // A number of 0 on either side skips that half, so clear strings are just encrypted or
        // encrypted ones just decrypted.
        if (from.Number > 0)
            s = handler->DecryptString(s, dkString, from.Number, from.Generation, false, &ok);
        if (ok && to.Number > 0)
            s = handler->EncryptString(s, dkString, to.Number, to.Generation, false, &ok);
        if (!ok)
            return false;
        const QByteArray literal = "(" + EscapePDFString(s) + ")";
        // Both positions count from 1 and sit on the delimiters: "(ab)" at 3 to 6 replaces four
        // bytes from offset 2. The scan resumes at the last byte of the new literal.
        text.replace(pos - 1, end - pos + 1, literal);
        pos = pos + int32_t(literal.size()) - 1;
    }
    return true;
}

QByteArray nameToken(const QByteArray& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out("/");
    out.reserve(bytes.size() + 1);
    for (char ch : bytes) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x21 || c > 0x7E || c == '#' || IsPDFDelimiter(c)) {
            out.append('#');
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        } else {
            out.append(ch);
        }
    }
    return out;
}

} // namespace tessivo::pdf::engine::newdoc
