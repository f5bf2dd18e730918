/*
 * Turns a rule text into page indexes in three passes over the shared rules_. Parse lower-cases
 * the text and lets ParseNextRule consume one rule at a time with a small state machine, keeping
 * page numbers as written. ResolveRules rewrites those numbers in place as zero-based indexes for
 * one document and drops what names no page there. GetRulePages then expands a resolved rule into
 * pages; on an unresolved one it would take page numbers for indexes. Orientation and bookmark
 * rules need the document's contents, so their pages are found only in that last pass.
 */
#include "pdf/engine/rules/SplitRules.h"

#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/outline/PdfOutline.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessivo::pdf::engine {

namespace {

bool isLastValue(int32_t v) { return v == kRuleLast || v == kRuleLastStart; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What ParseNextRule knows while it reads one rule.
struct RuleState {
    // 0 start, 1 after '-' (range end expected), 2 a number has been read,
    // 3 after 'x', 4 an item is complete, 5 after 's', 6 the rule's element
    // is complete (a keyword or a size unit): only ';' or the end may follow.
    int State = 0;
    // Tells a written 0 from no number at all, which Number alone cannot do.
    bool HaveNumber = false;
    bool NumberIsLast = false;
    // Kept at or below kRuleNumberCap while digits are read, so the cast in value() loses nothing
    // and a typed number cannot equal one of the two "last" markers.
    int64_t Number = 0;
    bool Mark = false; // '_' before the number being read
    int32_t RangeStart = 0;
    bool RangeStartMark = false;
    bool AmountSet = false;

    int32_t value() const { return NumberIsLast ? kRuleLast : int32_t(Number); }
    void clearNumber()
    {
        HaveNumber = NumberIsLast = Mark = false;
        Number = 0;
    }
};

// Gives the rule's item list and turns a rule without a kind into a list on its first item. The
// kind and the variant change together, because std::get would throw if Target still held a start
// page.
TSplitRuleItems& listOf(TSplitRule& rule)
{
    if (rule.Kind != srList) {
        rule.Kind = srList;
        rule.Target = TSplitRuleItems{};
    }
    return std::get<TSplitRuleItems>(rule.Target);
}

// Completes the current item (or a step or size rule's amount); false when
// there is nothing to complete.
bool storeItem(TSplitRule& rule, RuleState& s)
{
    if (!s.HaveNumber) {
        // An open range ("5-"); a '_' that marks nothing ("3-_") is refused.
        if (s.State != 1 || s.Mark)
            return false;
        // "5-" is stored as if "5-last" had been written.
        s.NumberIsLast = true;
    }
    const int32_t v = s.value();
    // State stays 1 while the digits of a range end are read, so this test still recognises a
    // range once its second number is complete: "5-7" becomes First 5, Last 7.
    if (s.State == 1) {
        listOf(rule).push_back(TSplitRuleItem{1, s.RangeStart, v, uint8_t(s.RangeStartMark), uint8_t(s.Mark)});
    } else if (rule.Kind == srStep || rule.Kind == srSize) {
        // One amount per rule; a step of 0 would never advance.
        if (s.AmountSet || (rule.Kind == srStep && v == 0))
            return false;
        // For "x3" the kind was set at the 'x', so the 3 arrives here as the step and not as a
        // page.
        rule.Amount = v;
        s.AmountSet = true;
    } else if (rule.Kind == srNone || rule.Kind == srList) {
        listOf(rule).push_back(TSplitRuleItem{0, v, 0, uint8_t(s.Mark), 0});
    } else {
        return false;
    }
    // The next item must start without this one's number and marks; state 4 then lets the rule end
    // here, so a trailing comma as in "1,3," is accepted.
    s.clearNumber();
    s.RangeStartMark = false;
    s.State = 4;
    return true;
}

// Sets a kind that stands for the whole rule, with a number read before as
// its start. Only a rule that has no kind yet takes one: list items before a
// step ("1,3x2") would otherwise be lost.
bool setKind(TSplitRule& rule, RuleState& s, TSplitRuleKind kind)
{
    if (rule.Kind != srNone || (s.State != 0 && s.State != 2))
        return false;
    rule.Kind = kind;
    // "10s100k" stores 10 here and the digits after the 's' become the amount. Without a number
    // the start is 0, which ResolveRules later reads as the first page.
    rule.Target = s.HaveNumber ? s.value() : int32_t(0);
    if (kind == srOdd || kind == srEven || kind == srPortrait || kind == srLandscape)
        rule.FromEnd = s.Mark ? 1 : 0;
    s.clearNumber();
    return true;
}

} // namespace

// Works in 64 bits and does no range check, so the result can be negative or past the end; callers
// test it with onAPage or clamp it.
int64_t RulePageIndex(int32_t number, bool fromEnd, int32_t pageCount)
{
    if (isLastValue(number))
        return fromEnd ? 0 : std::max(0, pageCount - 1);
    // On ten pages "3" gives index 2 and "_3" gives 7, the third page from the end; "_10" gives 0.
    return fromEnd ? int64_t(pageCount) - number : int64_t(number) - 1;
}

namespace {

bool onAPage(int64_t index, int32_t pageCount) { return index >= 0 && index < pageCount; }

// The start of an odd, even, portrait or landscape rule: page 1 when none
// was written, else the page it names; -1 when it names none.
int32_t ruleStart(const TSplitRule& rule, int32_t pageCount)
{
    // The caller must pass a rule whose Target is a page number: for a list Start() is empty and
    // must not be dereferenced.
    const int32_t start = *rule.Start();
    // A lone '_' before the keyword leaves start 0 with FromEnd set. That does not count as "none
    // written" and goes on to name no page.
    if (start == 0 && !rule.FromEnd)
        return 0;
    const int64_t index = RulePageIndex(start, rule.FromEnd, pageCount);
    return onAPage(index, pageCount) ? int32_t(index) : -1;
}

} // namespace

bool TSplitRuleParser::Parse(const QByteArray& text)
{
    // Earlier results go first, so after a failed call the parser holds no rules from the text
    // before.
    ErrorPos = 0;
    RuleUnfinished = 0;
    rules_.clear();
    if (text.isEmpty())
        return false;
    text_ = text;
    // Only ASCII letters change and the length stays the same, so cursor_ is also a valid offset
    // into the caller's text. Writing through text_ detaches it from the shared buffer and leaves
    // the caller's bytes alone.
    for (char& c : text_)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    cursor_ = 0;
    for (;;) {
        TSplitRule rule;
        if (!ParseNextRule(rule))
            break;
        rules_.push_back(std::move(rule));
    }
    text_.clear();
    // ParseNextRule returns false both at the end of the text and on an error; this flag tells
    // them apart. One bad rule discards the good ones before it.
    if (RuleUnfinished) {
        ErrorPos = cursor_;
        rules_.clear();
        return false;
    }
    return true;
}

// Reads from cursor_ to the next ';' or the end and moves past the separator. An early return
// leaves cursor_ at the offending character and RuleUnfinished at 1, from which Parse builds its
// error. A rule with nothing in it, as between the separators of "1;;2", is refused by the final
// storeItem.
bool TSplitRuleParser::ParseNextRule(TSplitRule& rule)
{
    const int32_t length = int32_t(text_.size());
    RuleUnfinished = 0;
    if (cursor_ >= length)
        return false;
    RuleUnfinished = 1;
    RuleState s;
    while (cursor_ < length) {
        const char c = text_[cursor_];
        if (c == ';')
            break;
        if (isBlank(c)) {
            ++cursor_;
            continue;
        }
        // After a keyword or a size unit nothing but the rule's end.
        if (s.State == 6)
            return false;
        if (c >= '0' && c <= '9') {
            if (s.NumberIsLast)
                return false;
            // Capping at each digit keeps the product small, so a digit string of any length
            // cannot overflow.
            s.Number = std::min<int64_t>(s.Number * 10 + (c - '0'), kRuleNumberCap);
            s.HaveNumber = true;
            // After '-' the state must stay 1, or storeItem would take the range end for a single
            // page.
            if (s.State != 1)
                s.State = 2;
            ++cursor_;
            continue;
        }
        switch (c) {
        case '_':
            // The mark stands before the number it marks.
            if ((s.State != 0 && s.State != 1) || s.HaveNumber)
                return false;
            s.Mark = true;
            ++cursor_;
            continue;
        case '-':
            // State 2 means a number stands before the '-', so "-5" is refused, and so is "1-2-3",
            // where the state is still 1 at the second '-'.
            if (s.State != 2 || rule.Kind == srStep || rule.Kind == srSize)
                return false;
            // A "last" that starts a range gets its own marker, while one that ends an item gets
            // kRuleLast through value().
            s.RangeStart = s.NumberIsLast ? kRuleLastStart : int32_t(s.Number);
            s.RangeStartMark = s.Mark;
            s.clearNumber();
            s.State = 1;
            ++cursor_;
            continue;
        case ',':
        case '*':
        case '.':
            if (s.State != 1 && s.State != 2)
                return false;
            if (!storeItem(rule, s))
                return false;
            // Both characters separate items just as ',' does; the repeat mode they set belongs to
            // the whole rule.
            if (c == '*')
                rule.RepeatMode = 1;
            else if (c == '.')
                rule.RepeatMode = 2;
            ++cursor_;
            continue;
        case 'x':
        case 's':
            if (!setKind(rule, s, c == 'x' ? srStep : srSize))
                return false;
            s.State = c == 'x' ? 3 : 5;
            ++cursor_;
            continue;
        case 'k':
        case 'm':
        case 'g':
            if (s.State != 2 || rule.Kind != srSize || s.AmountSet)
                return false;
            // Shifts by 10, 20 or 30 bits: 100k becomes 102400 bytes. The number is below 2^31, so
            // even 'g' stays below 2^61 and fits the 64-bit amount.
            rule.Amount = s.Number << (c == 'k' ? 10 : c == 'm' ? 20 : 30);
            s.AmountSet = true;
            s.clearNumber();
            s.State = 6;
            ++cursor_;
            continue;
        default: break;
        }
        struct Keyword {
            char First;
            const char* Word;
            TSplitRuleKind Kind;
        };
        static const Keyword keywords[] = {
            {'b', "bookmarks", srBookmarks}, {'o', "odd", srOdd}, {'e', "even", srEven}, {'p', "portrait", srPortrait}};
        bool matched = false;
        // The first letters differ, so at most one entry can match, and a wrong word after a
        // matching letter ends the parse at once.
        for (const Keyword& k : keywords) {
            if (c != k.First)
                continue;
            const QByteArray word(k.Word);
            if (text_.mid(cursor_, word.size()) != word || !setKind(rule, s, k.Kind))
                return false;
            s.State = 6;
            cursor_ += int32_t(word.size());
            matched = true;
        }
        if (matched)
            continue;
        if (c != 'l')
            return false;
        // Takes the whole run of letters before comparing, because "last" and "landscape" share
        // their first two letters and "lasts" must not pass as "last".
        int32_t end = cursor_ + 1;
        while (end < length && text_[end] >= 'a' && text_[end] <= 'z')
            ++end;
        const QByteArray word = text_.mid(cursor_, end - cursor_);
        if (word == "landscape") {
            if (!setKind(rule, s, srLandscape))
                return false;
            s.State = 6;
            cursor_ = end;
            continue;
        }
        if (word != "last" || s.HaveNumber || (s.State != 0 && s.State != 1 && s.State != 4))
            return false;
        // "last" is followed (blanks aside) by the rule's or the item's end,
        // or by '-' when it starts a range.
        int32_t next = end;
        while (next < length && isBlank(text_[next]))
            ++next;
        if (next < length && !QByteArray("*,-.;").contains(text_[next])) {
            cursor_ = next;
            return false;
        }
        // As the end of a range it is complete: what may follow it completes
        // the item as after any number.
        s.HaveNumber = true;
        s.NumberIsLast = true;
        if (s.State != 1)
            s.State = 2;
        cursor_ = end;
    }
    // The rule ends at ';' or at the end of the text.
    if (s.State != 4 && s.State != 6 && !storeItem(rule, s))
        return false;
    // After a final ';' this reaches the end of the text, where the next call reports no further
    // rule, so "1,3;" holds one rule.
    if (cursor_ < length)
        ++cursor_; // past the ';'
    RuleUnfinished = 0;
    return true;
}

void TSplitRuleParser::GetRule(int32_t index, TSplitRule& rule) const
{
    if (index < 0 || index >= RuleCount())
        throw std::out_of_range("");
    rule = rules_[size_t(index)];
}

// Runs once for each Parse: page numbers become indexes in place, and a second run would read
// those indexes as page numbers again.
void TSplitRuleParser::ResolveRules(int32_t pageCount)
{
    const int32_t n = pageCount;
    if (n <= 0) {
        rules_.clear();
        return;
    }
    auto keep = [n](TSplitRule& rule) {
        int64_t count = 0;
        switch (rule.Kind) {
        case srNone: return false;
        case srList: {
            TSplitRuleItems& items = std::get<TSplitRuleItems>(rule.Target);
            TSplitRuleItems kept;
            kept.reserve(items.size());
            // Works on a copy of the item, so a dropped item leaves nothing half converted in the
            // rule.
            for (TSplitRuleItem item : items) {
                // A page, or the start of a range, must be a page of the
                // document; the end of a range beyond it goes to the first or
                // the last page.
                const int64_t first = RulePageIndex(item.First, item.FirstFromEnd, n);
                if (!onAPage(first, n))
                    continue;
                item.First = int32_t(first);
                if (item.ItemType == 0) {
                    ++count;
                } else {
                    const int64_t last = RulePageIndex(item.Last, item.LastFromEnd, n);
                    // On ten pages "3-50" becomes indexes 2 to 9, and "5-0", whose end resolves to
                    // -1, becomes 4 down to 0.
                    item.Last = int32_t(std::clamp<int64_t>(last, 0, n - 1));
                    // Both ends count and either direction works: "8-3" is indexes 7 to 2, and 5 +
                    // 1 gives 6 pages.
                    count += std::abs(int64_t(item.Last) - item.First) + 1;
                }
                kept.push_back(item);
            }
            if (kept.empty())
                return false;
            items = std::move(kept);
            break;
        }
        case srStep:
        case srSize: {
            const int32_t start = *rule.Start();
            // Start 0 and start 1 both give index 0; "4x3" starts at index 3.
            const int32_t index = isLastValue(start) ? n - 1 : std::max(0, start - 1);
            if (index > n - 1)
                return false;
            rule.Target = index;
            // Counts the pages from the start to the end of the document. For a step rule this is
            // an upper bound until GetRulePages stores the number it produced.
            count = n - index;
            break;
        }
        case srOdd:
        case srEven: {
            int32_t index = ruleStart(rule, n);
            if (index < 0)
                return false;
            // Odd page numbers have even indexes.
            if ((index % 2 == 1) == (rule.Kind == srOdd))
                ++index;
            // The step to the right parity can leave the document: "even" on a single page moves
            // from index 0 to 1 and selects nothing.
            if (index > n - 1)
                return false;
            rule.Target = index;
            // Rounds up so that the start itself counts. "4odd" on ten pages moves from index 3 to
            // 4, and (10 - 4 + 1) / 2 gives 3 pages: 5, 7 and 9.
            count = (int64_t(n) - index + 1) / 2;
            break;
        }
        case srPortrait:
        case srLandscape: {
            const int32_t index = ruleStart(rule, n);
            if (index < 0)
                return false;
            // The count stays 0 here because page orientation is not known before GetRulePages
            // opens the file.
            rule.Target = index;
            break;
        }
        case srBookmarks: break;
        }
        // Repeated ranges can add up past 32 bits, so the sum is kept in 64 and capped here.
        rule.PageCount = int32_t(std::min<int64_t>(count, INT32_MAX));
        return true;
    };
    std::vector<TSplitRule> kept;
    kept.reserve(rules_.size());
    for (TSplitRule& rule : rules_) {
        rule.PageCount = 0;
        if (keep(rule))
            kept.push_back(std::move(rule));
    }
    rules_ = std::move(kept);
}

bool IsPortraitPage(const TPDFPagesTree& tree, int32_t index)
{
    TPDFRectRec box;
    if (!tree.GetPageCropBox(index, box))
        return false;
    // The corners of a box may come in either order, so the sizes are taken without sign.
    double w = std::abs(box.Right - box.Left);
    double h = std::abs(box.Top - box.Bottom);
    int32_t rotate = 0;
    // Adding 360 brings a negative angle into range: -90 becomes 270, and 270 % 180 is 90. A page
    // 842 wide and 595 high turned by 90 therefore counts as portrait.
    if (GetPagesTreePageRotate(tree, index, rotate) && ((rotate % 360) + 360) % 180 == 90)
        std::swap(w, h);
    return h > w;
}

namespace {

bool openForRule(TPDFDocument& document, const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    TDocOpenParams params;
    params.NoPrompt = 1;
    return document.OpenFile(fileName, params, nullptr);
}

} // namespace

void TSplitRuleParser::GetRulePages(int32_t ruleIndex, int32_t pageCount, bool invert, std::vector<int32_t>& pages,
                                    const QString& fileName)
{
    // An index outside the rules leaves the list empty, which with invert means all pages of the
    // document.
    pages.clear();
    if (ruleIndex >= 0 && ruleIndex < RuleCount()) {
        TSplitRule& rule = rules_[size_t(ruleIndex)];
        // Reserving is a hint and is bounded at about a million entries; a longer list still grows
        // as needed.
        pages.reserve(size_t(std::clamp(rule.PageCount, 0, 1 << 20)));
        switch (rule.Kind) {
        case srList:
            for (const TSplitRuleItem& item : std::get<TSplitRuleItems>(rule.Target)) {
                if (item.ItemType == 0) {
                    pages.push_back(item.First);
                } else if (item.First <= item.Last) {
                    // Range ends are inclusive, and the 64-bit counter cannot wrap at the upper
                    // end of int32_t.
                    for (int64_t p = item.First; p <= item.Last; ++p)
                        pages.push_back(int32_t(p));
                } else {
                    for (int64_t p = item.First; p >= item.Last; --p)
                        pages.push_back(int32_t(p));
                }
            }
            break;
        case srStep: {
            const int64_t step = int64_t(uint32_t(rule.Amount));
            // A step of 0 would never leave the loop. "2x3" on ten pages yields indexes 1, 4 and
            // 7.
            if (step > 0)
                for (int64_t p = *rule.Start(); p < pageCount; p += step)
                    pages.push_back(int32_t(p));
            break;
        }
        case srOdd:
        case srEven:
            for (int64_t p = *rule.Start(); p < pageCount; p += 2)
                pages.push_back(int32_t(p));
            break;
        case srPortrait:
        case srLandscape: {
            TPDFDocument document;
            if (!openForRule(document, fileName))
                break;
            const int32_t count = document.GetPageCount();
            // The bound is the opened document's own page count, not the pageCount argument.
            // Comparing with the kind gives the landscape rule every page that is not portrait,
            // square and unreadable ones included.
            for (int32_t p = std::max(0, *rule.Start()); p < count; ++p)
                if (IsPortraitPage(document.PagesTree, p) == (rule.Kind == srPortrait))
                    pages.push_back(p);
            break;
        }
        case srBookmarks: {
            TPDFDocument document;
            if (!openForRule(document, fileName))
                break;
            TPDFBookmarks* top = GetDocumentOutlineRoot(document)->GetChildren();
            // Walks the top level of the outline only. An entry without a page of its own takes
            // that of its first child. Two entries on one page yield it twice, and the indexes are
            // not compared with pageCount.
            for (int32_t i = 0; i < top->Count(); ++i) {
                TPDFBookmark* item = top->GetItem(i);
                int32_t page = item->GetPageIndex();
                if (page < 0 && item->HasChildren)
                    page = item->GetChildren()->GetItem(0)->GetPageIndex();
                if (page >= 0)
                    pages.push_back(page);
            }
            break;
        }
        case srSize:
        case srNone: break;
        }
        // Stored before the inversion below, so it counts the pages the rule itself selects.
        rule.PageCount = int32_t(std::min<size_t>(pages.size(), INT32_MAX));
    }
    if (!invert)
        return;
    // A flag for each page makes the inverted list ascending and free of duplicates, whatever
    // order or repeats the rule produced.
    std::vector<bool> selected(size_t(std::max(0, pageCount)), false);
    for (const int32_t p : pages)
        if (p >= 0 && p < pageCount)
            selected[size_t(p)] = true;
    pages.clear();
    for (int32_t p = 0; p < pageCount; ++p)
        if (!selected[size_t(p)])
            pages.push_back(p);
}

} // namespace tessivo::pdf::engine
