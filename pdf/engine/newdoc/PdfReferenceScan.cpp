/*
 * Walks an object's text once from left to right and keeps a window of the last two unsigned
 * integers, which a following lone R turns into a span. Delimiters and other words empty the
 * window, while white space and comments leave it alone. The spans come out ascending and
 * disjoint, which lets ReplacePDFReferences edit from the back without shifting positions still to
 * be used.
 */
#include "pdf/engine/newdoc/PdfReferenceScan.h"

#include "pdf/reader/parser/PdfLexer.h"

#include <limits>

namespace tessivo::pdf::engine {

namespace {

struct Token {
    int32_t start = 0;
    int32_t value = -1; // an unsigned integer that fits, else -1
};

// The unsigned integer a run of regular bytes spells, or -1.
int32_t unsignedValue(const char* p, int32_t n)
{
    // Ten digits hold the largest int32, so the sum cannot overflow int64; 2147483647 passes,
    // 2147483648 gives -1, and so do eleven digits even with leading zeros.
    if (n <= 0 || n > 10)
        return -1;
    int64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v <= std::numeric_limits<int32_t>::max() ? int32_t(v) : -1;
}

} // namespace

std::vector<TPDFReferenceSpan> FindPDFReferences(const QByteArray& text)
{
    std::vector<TPDFReferenceSpan> spans;
    const char* data = text.constData();
    const int32_t size = int32_t(text.size());
    // The two tokens before the current one, when they were regular tokens
    // with nothing but white space or comments between them.
    Token first, second;
    int held = 0;
    int32_t i = 0;
    while (i < size) {
        const uint8_t c = uint8_t(data[i]);
        const uint8_t cls = PDFCharClass(c);
        if (cls == 1) {
            ++i;
            continue;
        }
        if (c == '%') {
            while (i < size && data[i] != '\r' && data[i] != '\n')
                ++i;
            continue;
        }
        if (cls == 2) {
            held = 0;
            ++i;
            if (c == '(') {
                TLiteralStringEnd end;
                while (i < size && !end.Feed(uint8_t(data[i])))
                    ++i;
                // Steps over the closing parenthesis; in an unterminated string i ends at size +
                // 1, which the outer loop's test still stops.
                ++i;
            } else if (c == '<' && i < size && data[i] == '<') {
                // Taking both characters keeps the second from opening a hexadecimal string, which
                // would hide the references up to the next '>'.
                ++i;
            } else if (c == '<') {
                while (i < size && data[i] != '>')
                    ++i;
                ++i;
            } else if (c == '/') {
                while (i < size && PDFCharClass(uint8_t(data[i])) == 0)
                    ++i;
            }
            continue;
        }
        const int32_t start = i;
        while (i < size && PDFCharClass(uint8_t(data[i])) == 0)
            ++i;
        const int32_t length = i - start;
        if (length == 1 && c == 'R' && held == 2 && first.value >= 0 && second.value >= 0) {
            spans.push_back(TPDFReferenceSpan{first.start, i - first.start, MakeObjectRef(first.value, second.value)});
            held = 0;
            continue;
        }
        const Token t{start, unsignedValue(data + start, length)};
        if (t.value < 0) {
            held = 0;
            continue;
        }
        if (held == 2) {
            // The window slides: in "1 2 3 0 R" it ends as 3 and 0, so the span starts at the 3.
            first = second;
            second = t;
        } else if (held == 1) {
            second = t;
            held = 2;
        } else {
            first = t;
            held = 1;
        }
    }
    return spans;
}

} // namespace tessivo::pdf::engine
