#pragma once
// Page-selection rules: the short texts ("1,3,5-7", "2-last", "_3-_1",
// "odd", "x3", "10s100k", "bookmarks", "portrait", ...) through which every
// tool that works on some pages takes them. TSplitRuleParser turns a text
// into rules (';' separates them), resolves them against the page count of
// one document and hands out the zero-based page indexes each selects.
//
// Calling order: Parse, ResolveRules with the page count, then RuleCount and
// GetRulePages (or GetRule) per rule. Any text is safe: an invalid one is
// refused with the offset where parsing stopped, and no rule makes the page
// walk loop.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessivo::pdf::engine {

enum TSplitRuleKind : uint8_t {
    srNone = 0,      // nothing parsed
    srList = 1,      // pages and ranges
    srStep = 2,      // "x": every n-th page
    srOdd = 3,
    srEven = 4,
    srSize = 5,      // "s": split by output size
    srBookmarks = 6,
    srPortrait = 7,
    srLandscape = 8,
};

// "last" where it ends an item or stands alone, and where it starts a range;
// both resolve to the last page.
inline constexpr int32_t kRuleLast = 0x7FFFFFFF;
inline constexpr int32_t kRuleLastStart = 0x7FFFFFFE;
// A number written larger than this counts as this (past every document).
inline constexpr int32_t kRuleNumberCap = 2147483645;

struct TSplitRuleItem {
    uint8_t ItemType = 0; // 0 single page, 1 range
    int32_t First = 0;    // the page number as written; a zero-based index once resolved
    int32_t Last = 0;     // ranges only
    uint8_t FirstFromEnd = 0;
    uint8_t LastFromEnd = 0; // ranges only
};
using TSplitRuleItems = std::vector<TSplitRuleItem>;

struct TSplitRule {
    // Pages the rule selects: set by ResolveRules, then by GetRulePages to
    // the number it produced.
    int32_t PageCount = 0;
    // 0 none, 1 the text held '*', 2 it held '.' (the last one wins).
    uint8_t RepeatMode = 0;
    // The start of an odd, even, portrait or landscape rule was marked with
    // '_' (counted from the end).
    uint8_t FromEnd = 0;
    TSplitRuleKind Kind = srNone;
    // A list rule holds its items, every other kind its start page (as
    // written, 1-based and 0 when none was written; a zero-based index once
    // resolved).
    std::variant<int32_t, TSplitRuleItems> Target{int32_t(0)};
    // srStep: the step. srSize: the size limit in bytes.
    int64_t Amount = 0;

    // Null unless the rule is a list.
    const TSplitRuleItems* Items() const { return std::get_if<TSplitRuleItems>(&Target); }
    // The start; nothing for a list.
    std::optional<int32_t> Start() const
    {
        const int32_t* start = std::get_if<int32_t>(&Target);
        return start ? std::optional<int32_t>(*start) : std::nullopt;
    }
};

// The zero-based page index of a number of a rule for a document of
// pageCount pages: with the '_' mark pageCount - number ("last": the first
// page), without it number - 1 ("last": the last page). An index below 0 or
// from pageCount on names no page: "0", "_0", "_11" and "11" on ten pages.
int64_t RulePageIndex(int32_t number, bool fromEnd, int32_t pageCount);

class TPDFPagesTree;
// Height greater than width after the page's rotation is applied to its
// visible box; a square page, or one whose size cannot be read, is not.
bool IsPortraitPage(const TPDFPagesTree& tree, int32_t index);

class TSplitRuleParser {
public:
    // False for an empty or invalid text; ErrorPos then holds the offset
    // (zero-based, in characters) where parsing stopped, and no rule is kept.
    bool Parse(const QByteArray& text);
    // 0 before the first Parse.
    int32_t RuleCount() const { return int32_t(rules_.size()); }
    // Throws std::out_of_range (with an empty message) for a bad index.
    void GetRule(int32_t index, TSplitRule& rule) const;
    // Resolves every rule against a document of pageCount pages and removes
    // the rules and items that select nothing there (every rule for 0 pages):
    // a page, or the start of a range or of an odd, even, step, size,
    // portrait or landscape rule, that names no page of the document selects
    // nothing, while the end of a range beyond the document goes to its last
    // page (or, for a descending range, to its first).
    void ResolveRules(int32_t pageCount);
    // The zero-based pages of rule ruleIndex, in the rule's order; with
    // invert, every page 0..pageCount-1 it does not select, ascending.
    // fileName names the document, opened (without password prompts) only
    // for orientation and bookmark rules.
    void GetRulePages(int32_t ruleIndex, int32_t pageCount, bool invert, std::vector<int32_t>& pages,
                      const QString& fileName);
    void Clear() { rules_.clear(); }

    int32_t ErrorPos = 0;
    // Set while a rule is being read; still set when ParseNextRule gave up
    // inside a rule.
    int32_t RuleUnfinished = 0;

private:
    bool ParseNextRule(TSplitRule& rule);

    std::vector<TSplitRule> rules_;
    QByteArray text_;  // the text being parsed, lower case
    int32_t cursor_ = 0;
};

} // namespace tessivo::pdf::engine
