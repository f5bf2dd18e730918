// Fuzz entry of the page-selection rules: the first four bytes give the
// page count (little-endian, taken modulo 2001; bit 31 the invert flag), the
// rest is the rule text. Every rule is parsed, resolved and walked; no file
// is named, so orientation and bookmark rules open nothing.

#include "pdf/engine/rules/SplitRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    if (size < 4)
        return 0;
    const uint32_t head = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
    const int32_t count = int32_t((head & 0x7FFFFFFF) % 2001);
    const bool invert = (head & 0x80000000u) != 0;
    TSplitRuleParser parser;
    const QByteArray text(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    if (!parser.Parse(text)) {
        if (parser.ErrorPos < 0 || parser.ErrorPos > text.size() || parser.RuleCount() != 0)
            std::abort();
        return 0;
    }
    parser.ResolveRules(count);
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < parser.RuleCount(); ++i) {
        TSplitRule rule;
        parser.GetRule(i, rule);
        parser.GetRulePages(i, count, invert, pages, QString());
        // Every page handed out lies in the document.
        for (const int32_t p : pages)
            if (p < 0 || p >= count)
                std::abort();
    }
    return 0;
}
