/*
 * Turns a catalog's /PageLabels number tree into a linked chain of page ranges and formats the
 * label of a page from it. The TPDFPagesLabels constructor makes the first entry, then a
 * TLabelReader walks the tree and appends further ranges at the tail. GetLabel finds the page's
 * range through RangeOf, works out the number and has FormatPageLabelNumber write it in the
 * range's style.
 */
#include "pdf/engine/objects/PdfPageLabels.h"

#include "core/text/Encodings.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <limits>
#include <unordered_set>
#include <vector>

namespace tessivo::pdf::engine {

namespace {

// A letter label grows by one character every 26 numbers, so the cap keeps a huge /St from asking
// for a huge string; 2600 is the last number formatted.
constexpr int64_t kMaxLetters = 100;

// Joins one table entry per decimal digit: 1994 gives M, CM, XC and IV. The range test also keeps
// the index into thousands within its four entries.
QString roman(int64_t n, bool upper)
{
    if (n < 1 || n > 3999)
        return {};
    static const char* const ones[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static const char* const tens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
    static const char* const hundreds[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
    static const char* const thousands[] = {"", "M", "MM", "MMM"};
    QString s = QLatin1String(thousands[n / 1000]) + QLatin1String(hundreds[n / 100 % 10]) +
                QLatin1String(tens[n / 10 % 10]) + QLatin1String(ones[n % 10]);
    return upper ? s : s.toLower();
}

// Repeats a single letter instead of counting in base 26: 26 gives Z, 27 AA and 28 BB.
QString letters(int64_t n, bool upper)
{
    if (n < 1)
        return {};
    const int64_t count = (n - 1) / 26 + 1;
    if (count > kMaxLetters)
        return {};
    const QChar c(char16_t((upper ? u'A' : u'a') + (n - 1) % 26));
    return QString(qsizetype(count), c);
}

// Needs labels.First to exist before construction: last_ starts there, and add writes through it
// without a null test.
class TLabelReader {
public:
    TLabelReader(TPDFPagesLabels& labels, int32_t lastPage)
        : labels_(labels), lastPage_(lastPage), last_(labels.First.get())
    {
    }

    TPageLabelEntry* Last() const { return last_; }

    void Read(std::unique_ptr<TPDFObject> root, int32_t maxDepth)
    {
        struct Pending {
            std::unique_ptr<TPDFObject> Node;
            int32_t Depth;
        };
        // The kids of a node are read after its /Nums, in order, each whole
        // before the next: a stack of the kids still to read.
        std::vector<Pending> stack;
        stack.push_back(Pending{std::move(root), 1});
        while (!stack.empty()) {
            Pending p = std::move(stack.back());
            stack.pop_back();
            // A return in this loop ends the whole walk, not just this branch; ranges already
            // added stay.
            if (!p.Node || p.Node->Kind != vtDictionary)
                return;
            if (p.Node->Number > 0 && !seen_.insert(p.Node->Number).second)
                return; // a /Kids cycle ends the reading
            if (!readNums(*p.Node))
                return;
            const auto kids = p.Node->GetKeyObject("/Kids");
            if (!kids || kids->Kind != vtArray)
                continue;
            const int32_t n = kids->ItemCount();
            // With a limit of 3, a node at depth 3 still has its /Nums read, but a nonempty /Kids
            // there ends the reading.
            if (n > 0 && p.Depth >= maxDepth)
                return;
            // Pushed in reverse, because the stack hands out the last kid first.
            for (int32_t i = n - 1; i >= 0; --i)
                stack.push_back(Pending{kids->GetItem(i), p.Depth + 1});
        }
    }

private:
    // False at the first pair that is not a key with a dictionary.
    bool readNums(TPDFObject& node)
    {
        const auto nums = node.GetKeyObject("/Nums");
        if (!nums)
            return true;
        if (nums->Kind != vtArray)
            return false;
        const int32_t n = nums->ItemCount();
        for (int32_t i = 0; i < n; i += 2) {
            if (i + 1 >= n)
                return false;
            const auto key = nums->GetItem(i);
            if (!key || key->Kind != vtInteger)
                return false;
            const int64_t k = key->AsInteger();
            if (k < 0 || k > std::numeric_limits<int32_t>::max())
                return false;
            const uint8_t valueType = pdf::GetValueType(nums->Items->Items[size_t(i + 1)]);
            if (valueType != vtReference && valueType != vtDictionary)
                return false;
            const auto value = nums->GetItem(i + 1);
            if (!value || value->Kind != vtDictionary)
                return false;
            add(int32_t(k), *value);
        }
        return true;
    }

    // Starts a range at key. With 10 pages, keys 0 and 4 give 0-3 and 4-9: key 0 fills the first
    // entry, key 4 cuts it off at 3 and links a new one up to lastPage_. A second key 4 would cut
    // the earlier range to 4-3, which matches no page, so the later pair wins.
    void add(int32_t key, TPDFObject& value)
    {
        TPageLabelEntry* entry = labels_.First.get();
        if (key != 0) {
            last_->LastPage = key - 1;
            last_->Next = std::make_unique<TPageLabelEntry>();
            entry = last_->Next.get();
            entry->LastPage = lastPage_;
            last_ = entry;
        }
        entry->FirstPage = key;
        QByteArray style;
        value.GetResolvedName("/S", style);
        entry->Style = style == "D"   ? plsDecimal
                       : style == "R" ? plsUpperRoman
                       : style == "r" ? plsLowerRoman
                       : style == "A" ? plsUpperLetters
                       : style == "a" ? plsLowerLetters
                                      : plsNone;
        QByteArray prefix;
        entry->Prefix = value.TryGetString("/P", prefix, true) ? PDFTextStringToWide(prefix) : QString();
        int64_t start = 0;
        entry->Start = value.TryGetInteger("/St", start) && start > 0 ? start : 1;
    }

    TPDFPagesLabels& labels_;
    int32_t lastPage_;
    TPageLabelEntry* last_ = nullptr;
    std::unordered_set<int32_t> seen_;
};

} // namespace

QString FormatPageLabelNumber(uint8_t style, int64_t n)
{
    switch (style) {
    case plsDecimal: return QString::number(qlonglong(n));
    case plsUpperRoman: return roman(n, true);
    case plsLowerRoman: return roman(n, false);
    case plsUpperLetters: return letters(n, true);
    case plsLowerLetters: return letters(n, false);
    default: return {};
    }
}

TPDFPagesLabels::TPDFPagesLabels(TPDFPagesTree* tree) : Tree(tree)
{
    if (!tree || !tree->Catalog || tree->Catalog->Kind != vtDictionary)
        return;
    auto root = tree->Catalog->GetKeyObject("/PageLabels");
    if (!root)
        return;
    // Made before the reading, as the reader needs a tail to extend. Pages before the first key
    // stay in this entry, with an empty label.
    First = std::make_unique<TPageLabelEntry>();
    First->LastPage = std::max(0, tree->Count - 1);
    TLabelReader reader(*this, First->LastPage);
    const int32_t maxDepth = tree->Catalog->State ? tree->Catalog->State->Doc.Limits.MaxNesting
                                                  : DefaultPDFLimits().MaxNesting;
    try {
        reader.Read(std::move(root), maxDepth);
    } catch (const std::exception&) {
        // What was read so far stands.
    }
    // add shortens the old tail before it allocates the successor; if that allocation throws, the
    // tail gets its full reach back here.
    reader.Last()->LastPage = tree->Count > 0 ? tree->Count - 1 : 0;
}

TPDFPagesLabels::~TPDFPagesLabels()
{
    // The chain is freed link by link: a long chain must not recurse.
    std::unique_ptr<TPageLabelEntry> next = std::move(First);
    // The assignment empties next->Next before it deletes the old entry, so each entry is
    // destroyed with no successor attached.
    while (next)
        next = std::move(next->Next);
}

const TPageLabelEntry* TPDFPagesLabels::RangeOf(int32_t index) const
{
    for (const TPageLabelEntry* e = First.get(); e; e = e->Next.get())
        if (index >= e->FirstPage && index <= e->LastPage)
            return e;
    return nullptr;
}

QString TPDFPagesLabels::GetLabel(int32_t index) const
{
    const TPageLabelEntry* e = RangeOf(index);
    if (!e)
        return QString::number(qlonglong(index) + 1);
    if (e->Style == plsNone)
        return e->Prefix;
    // In a range from index 4 with Start 5, index 6 gives 6 + 5 - 4 = 7.
    const int64_t n = int64_t(index) + e->Start - e->FirstPage;
    return e->Prefix + FormatPageLabelNumber(e->Style, n);
}

} // namespace tessivo::pdf::engine
