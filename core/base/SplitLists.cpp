/*
 * Cuts byte strings and wide strings into lists, and holds small integer lists and helpers for
 * null-terminated wide text. The splitters differ in what they keep: the line and delimited splits
 * can return empty parts, while the exact split and the wide lists drop them. Wide parts are also
 * trimmed and, on request, kept free of duplicates. A Split call builds a new list and assigns it
 * to out at the end, so a list handed out earlier is not changed. The pair list holds keys and
 * values in two vectors that must stay in step.
 */
#include "core/base/SplitLists.h"

#include <cstring>
#include <string>

namespace tessivo {

EListError::EListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
{
}

// CR LF, a lone CR and a lone LF each end a line. Empty lines are kept, but a break at the very
// end adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<QByteArray> SplitLines(const QByteArray& text)
{
    std::vector<QByteArray> out;
    const int n = int(text.size());
    int start = 0;
    int i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(text.mid(start, i - start));
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        out.push_back(text.mid(start));
    return out;
}

// Blanks (codes 1 to 32) separate items just as the delimiter does, so with ',' the text "a b,c"
// gives three items. Two delimiters in a row give an empty item between them. An item that starts
// with the quote may contain both blanks and delimiters.
std::vector<QByteArray> SplitDelimitedText(const QByteArray& text, char delimiter, char quote)
{
    // A NUL ends the text, as in the class library.
    const QByteArray value = text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    const auto* p = reinterpret_cast<const unsigned char*>(value.constData());
    const auto* end = p + value.size();
    auto isBlank = [](unsigned char c) { return c >= 1 && c <= ' '; };
    std::vector<QByteArray> out;

    while (p < end && isBlank(*p))
        ++p;
    while (p < end) {
        QByteArray item;
        if (*p == static_cast<unsigned char>(quote)) {
            ++p;
            while (p < end) {
                if (*p == static_cast<unsigned char>(quote)) {
                    // A doubled quote inside a quoted item stands for one quote character; a
                    // single one closes the item. Without a closing quote the item runs to the end
                    // of the text.
                    if (p + 1 < end && p[1] == static_cast<unsigned char>(quote)) {
                        item += char(quote);
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += char(*p++);
            }
        } else {
            const auto* start = p;
            // Stops at a blank or the delimiter, both of which are stepped over below, so the
            // outer loop moves on even when the item is empty. This relies on the cut at NUL
            // above: a NUL is neither, and the loop would stay on it.
            while (p < end && *p > ' ' && *p != static_cast<unsigned char>(delimiter))
                ++p;
            item = QByteArray(reinterpret_cast<const char*>(start), int(p - start));
        }
        out.push_back(item);
        while (p < end && isBlank(*p))
            ++p;
        if (p < end && *p == static_cast<unsigned char>(delimiter)) {
            // A delimiter as the last character still has an empty item after it: "a," gives "a"
            // and "".
            if (p + 1 == end)
                out.emplace_back();
            do
                ++p;
            while (p < end && isBlank(*p));
        }
    }
    return out;
}

// The delimiter's length picks the method: two or more bytes split exactly and drop empty parts,
// none gives the whole text as one item, even if empty, and one byte splits by lines or as
// delimited text.
void TSplitList::Split(const QByteArray& text, const QByteArray& delimiter, ISplitListPtr& out,
                       bool lineMode)
{
    auto list = std::make_shared<TSplitList>();
    if (delimiter.size() >= 2) {
        for (const QByteArray& part : SplitToStringArray(text, delimiter))
            list->items_.push_back(part);
    } else if (delimiter.isEmpty()) {
        list->items_.push_back(text);
    } else if (lineMode) {
        QByteArray t = text;
        // Turning the delimiter into line breaks lets SplitLines do the work, so "a;;b" keeps its
        // empty middle part and blanks do not split. Line breaks already in the text split it too.
        t.replace(delimiter[0], QByteArray("\r\n"));
        list->items_ = SplitLines(t);
    } else {
        list->items_ = SplitDelimitedText(text, delimiter[0]);
    }
    out = list;
}

void TSplitList::Put(int index, const QByteArray& text)
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    items_[size_t(index)] = text;
}

QByteArray TSplitList::Get(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return items_[size_t(index)];
}

namespace {
// Strips codes up to 32 only. QString::trimmed would also take wider Unicode spaces such as the
// no-break space, and would leave some control characters.
QString trimControl(const QString& s)
{
    int b = 0;
    int e = int(s.size());
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}
} // namespace

// Parts arrive here already trimmed, so one made only of blanks is dropped. Duplicates are
// compared with case, and the first one keeps its place.
void TWideSplitList::offer(const QString& part)
{
    if (part.isEmpty())
        return;
    if (!allowDuplicates_)
        for (const QString& p : parts_)
            if (p == part)
                return;
    parts_.push_back(part);
}

// With "," and no duplicates allowed, "a, b,,a" gives "a" and "b".
void TWideSplitList::Split(const QString& text, const QString& delimiter, IWideSplitListPtr& out,
                           bool allowDuplicates)
{
    std::shared_ptr<TWideSplitList> list(new TWideSplitList(allowDuplicates));
    if (delimiter.isEmpty()) {
        list->offer(trimControl(text));
    } else {
        qsizetype pos = 0;
        while (pos < text.size()) {
            const qsizetype hit = text.indexOf(delimiter, pos);
            if (hit < 0) {
                list->offer(trimControl(text.mid(pos)));
                break;
            }
            list->offer(trimControl(text.mid(pos, hit - pos)));
            pos = hit + delimiter.size();
        }
    }
    out = list;
}

void TWideSplitList::SplitByChars(const QString& text, const std::vector<QChar>& chars,
                                  IWideSplitListPtr& out, bool allowDuplicates)
{
    std::shared_ptr<TWideSplitList> list(new TWideSplitList(allowDuplicates));
    QString current;
    for (const QChar c : text) {
        bool isSep = false;
        for (const QChar s : chars)
            isSep = isSep || s == c;
        if (isSep) {
            list->offer(trimControl(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no separator after it, so it is added here.
    list->offer(trimControl(current));
    out = list;
}

// Stores the text as given, without the trimming and duplicate check of offer. A bad index raises
// std::out_of_range, whereas Get returns an empty string for one.
void TWideSplitList::Put(int index, const QString& text) { parts_.at(size_t(index)) = text; }

QString TWideSplitList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return parts_[size_t(index)];
}

QString TWideSplitList::Join(const QString& separator) const
{
    QString out;
    for (const QString& p : parts_)
        out += p + separator;
    // The loop puts a separator after each part; the last one is cut off again.
    out.chop(parts_.empty() ? 0 : separator.size());
    return out;
}

namespace {
// Exact split of any Qt string type; empty parts are left out.
template <class Str, class Out>
Out splitExact(const Str& text, const Str& delimiter)
{
    Out out;
    if (delimiter.isEmpty()) {
        if (!text.isEmpty())
            out.push_back(text);
        return out;
    }
    qsizetype pos = 0;
    for (;;) {
        // The search goes on behind the whole delimiter, so matches do not overlap: "a---b" split
        // by "--" gives "a" and "-b". Parts are not trimmed.
        const qsizetype hit = text.indexOf(delimiter, pos);
        if (hit < 0)
            break;
        if (hit > pos)
            out.push_back(text.mid(pos, hit - pos));
        pos = hit + delimiter.size();
    }
    if (pos < text.size())
        out.push_back(text.mid(pos));
    return out;
}
} // namespace

QStringList SplitToStringArray(const QString& text, const QString& delimiter)
{
    return splitExact<QString, QStringList>(text, delimiter);
}

std::vector<QByteArray> SplitToStringArray(const QByteArray& text, const QByteArray& delimiter)
{
    return splitExact<QByteArray, std::vector<QByteArray>>(text, delimiter);
}

// ---- TSimpleIntegerList ---------------------------------------------------

void TSimpleIntegerList::Add(int32_t value)
{
    // Unique is looked at only while adding; setting it later does not remove duplicates already
    // in the list.
    if (Unique && IndexOf(value) != -1)
        return;
    items_.push_back(value);
}

int32_t TSimpleIntegerList::Get(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return items_[size_t(index)];
}

int TSimpleIntegerList::IndexOf(int32_t value) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == value)
            return int(i);
    return -1;
}

void TSimpleIntegerList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    items_.erase(items_.begin() + index);
}

// ---- TIntegerPairsList ----------------------------------------------------

void TIntegerPairsList::check(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
}

// Duplicate keys are accepted; IndexOf then finds the first of them.
int TIntegerPairsList::Add(int32_t key, Value value)
{
    keys_.push_back(key);
    values_.push_back(value);
    return Count() - 1;
}

void TIntegerPairsList::Delete(int index)
{
    check(index);
    keys_.erase(keys_.begin() + index);
    values_.erase(values_.begin() + index);
}

void TIntegerPairsList::Clear()
{
    keys_.clear();
    values_.clear();
}

void TIntegerPairsList::Exchange(int i, int j)
{
    // Both indexes are checked before the first swap, so a bad one leaves the list unchanged.
    check(i);
    check(j);
    std::swap(keys_[size_t(i)], keys_[size_t(j)]);
    std::swap(values_[size_t(i)], values_[size_t(j)]);
}

int32_t TIntegerPairsList::GetKey(int index) const
{
    check(index);
    return keys_[size_t(index)];
}

TIntegerPairsList::Value TIntegerPairsList::GetValue(int index) const
{
    check(index);
    return values_[size_t(index)];
}

void TIntegerPairsList::SetKey(int index, int32_t key)
{
    check(index);
    keys_[size_t(index)] = key;
}

void TIntegerPairsList::SetValue(int index, Value value)
{
    check(index);
    values_[size_t(index)] = value;
}

int TIntegerPairsList::IndexOf(int32_t key) const
{
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key)
            return int(i);
    return -1;
}

// Sorts l to r in place, recursing into the left part and looping on the right one. It is not
// stable: two pairs with equal keys trade places. The range must not be empty, since keys are read
// before the bounds are compared.
void TIntegerPairsList::quickSort(int l, int r)
{
    int i;
    do {
        i = l;
        int j = r;
        int p = (l + r) / 2;
        do {
            while (keys_[size_t(i)] < keys_[size_t(p)])
                ++i;
            while (keys_[size_t(j)] > keys_[size_t(p)])
                --j;
            if (i <= j) {
                Exchange(i, j);
                // The pivot is known by its index, so p must follow when the exchange moves it.
                // For keys 3, 1, 2 the pivot is the 1 at index 1; swapping indexes 0 and 1 puts it
                // at 0, and p becomes 0.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            quickSort(l, j);
        l = i;
    } while (i < r);
}

void TIntegerPairsList::SortByKey()
{
    if (Count() >= 2)
        quickSort(0, Count() - 1);
}

// ---- Wide null-terminated strings -----------------------------------------

const char16_t* WideStrEnd(const char16_t* str)
{
    while (*str)
        ++str;
    return str;
}

// A null or empty string on either side gives nullptr, so an empty sub is not found at the start.
const char16_t* WideStrPos(const char16_t* str, const char16_t* sub)
{
    if (!str || !sub || !*str || !*sub)
        return nullptr;
    const size_t n = size_t(WideStrEnd(str) - str);
    const size_t m = size_t(WideStrEnd(sub) - sub);
    if (m > n)
        return nullptr;
    for (size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(str + i, sub, m * sizeof(char16_t)) == 0)
            return str + i;
    return nullptr;
}

// count is in char16_t units, not bytes, and must include the terminator if that is to be copied.
// The two ranges may overlap.
void WideStrMove(char16_t* dest, const char16_t* source, size_t count)
{
    std::memmove(dest, source, count * sizeof(char16_t));
}

} // namespace tessivo
