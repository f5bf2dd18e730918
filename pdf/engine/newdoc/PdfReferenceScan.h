#pragma once
// The indirect references of an object's text, found by one scanner over the
// lexer's tokens: a reference is an unsigned integer, an unsigned integer and
// the keyword R, three tokens in a row. Strings (literal or hexadecimal),
// names and comments are passed over as wholes, so digits or an "R" inside
// them never make a reference, and "RG" or "Re" are other keywords. Comments
// count as white space between the three tokens.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tessivo::pdf::engine {

struct TPDFReferenceSpan {
    int32_t Start = 0;  // 0-based position of the number's first digit
    int32_t Length = 0; // up to and including the "R"
    TPDFObjectRef Ref;
};

// Every reference of text, in text order. Numbers that do not fit an int32
// make no reference.
std::vector<TPDFReferenceSpan> FindPDFReferences(const QByteArray& text);

// text with each span replaced by the text the function gives for it, from
// the last span to the first.
template <typename Replacement>
QByteArray ReplacePDFReferences(QByteArray text, const std::vector<TPDFReferenceSpan>& spans, Replacement replacement)
{
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        text.replace(it->Start, it->Length, replacement(*it));
    return text;
}

} // namespace tessivo::pdf::engine
