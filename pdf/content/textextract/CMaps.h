#pragma once
// Character maps of text extraction: the CMaps that turn a composite font's
// codes into CIDs (predefined ones read from the installed CMap folder, or
// embedded in the document), and the maps from codes or CIDs to Unicode
// (a font's ToUnicode stream, or a character collection's "-UCS2" file).

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessivo::pdf::textextract {

// Most codes one ToUnicode map holds; a range past them is cut.
constexpr int32_t kMaxToUnicodeCodes = 65536;

// Ranges of codes (or CIDs) as a map from each range's first to its last
// and its value, without overlaps: [first, last] goes in over what was
// there, the parts of older ranges outside it kept. shift(value, n) gives
// the value n codes further on (a CID rises with its code, a width stays).
template <typename V, typename Shift>
void InsertRange(std::map<uint32_t, std::pair<uint32_t, V>>& ranges, uint32_t first, uint32_t last, V value,
                 Shift shift)
{
    if (last < first)
        return;
    std::vector<std::pair<uint32_t, std::pair<uint32_t, V>>> tails;
    auto it = ranges.upper_bound(first);
    if (it != ranges.begin()) {
        auto prev = std::prev(it);
        const uint32_t oldFirst = prev->first;
        const auto [oldLast, oldValue] = prev->second;
        if (oldLast >= first) {
            if (oldLast > last)
                tails.push_back({last + 1, {oldLast, shift(oldValue, last + 1 - oldFirst)}});
            if (oldFirst < first)
                prev->second.first = first - 1;
            else
                ranges.erase(prev);
        }
    }
    it = ranges.lower_bound(first);
    while (it != ranges.end() && it->first <= last) {
        if (it->second.first > last)
            tails.push_back({last + 1, {it->second.first, shift(it->second.second, last + 1 - it->first)}});
        it = ranges.erase(it);
    }
    ranges[first] = {last, value};
    for (const auto& tail : tails)
        ranges[tail.first] = tail.second;
}

// The range holding code, or null.
template <typename V>
const std::pair<const uint32_t, std::pair<uint32_t, V>>*
FindRange(const std::map<uint32_t, std::pair<uint32_t, V>>& ranges, uint32_t code)
{
    auto it = ranges.upper_bound(code);
    if (it == ranges.begin())
        return nullptr;
    --it;
    return it->second.first >= code ? &*it : nullptr;
}

struct TCmapEntry {
    uint32_t Start = 0;
    uint32_t End = 0;
    uint32_t CID = 0;
};

// One code space range: codes of Bytes bytes whose every byte lies within
// the range's bytes at that place.
struct TCodeSpace {
    uint8_t Bytes = 0;
    std::array<uint8_t, 4> Low{};
    std::array<uint8_t, 4> High{};
};

class TCmap {
public:
    // The CID of the code at data[0..remaining); consumed: its bytes (at
    // least one). code (when given) receives the code itself.
    uint32_t GetCID(const char* data, int32_t remaining, int32_t& consumed, uint32_t* code = nullptr) const;
    // Adds a range of codes of `bytes` bytes; a later range wins over an
    // earlier one where they overlap.
    void AddRange(int32_t bytes, uint32_t start, uint32_t end, uint32_t cid);
    // Ranges, code spaces and WMode of other (a CMap it uses) under its own.
    void Include(const TCmap& other);
    bool HasRanges() const;
    int32_t RangeCount() const;

    int32_t WMode = 0;
    QByteArray Collection; // Registry-Ordering
    QByteArray Name;
    std::vector<TCodeSpace> CodeSpaces;

private:
    // Per code length (one to four bytes): first code -> last code, CID.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges_[4];
    int32_t count_ = 0;
};
using TCmapRef = std::shared_ptr<const TCmap>;

// Codes (or CIDs) to Unicode. A destination keeps all its characters (a
// ligature's letters, a surrogate pair).
class TCodeToUnicode {
public:
    // Reads the bfchar and bfrange blocks of a CMap text. maxCode: the
    // highest code kept (255 for a simple font's codes). False when the text
    // held no mapping.
    bool Parse(const QByteArray& text, uint32_t maxCode = 0xFFFFFFFFu);
    // Appends the text of code to out; false when the map has none.
    bool Lookup(uint32_t code, QString& out) const;
    // The one UTF-16 unit of code, 0 when it has none or more than one.
    char16_t Single(uint32_t code) const;
    int32_t Count() const { return count_; }
    // Sets the text of code (within the map's bound of codes).
    void Add(uint32_t code, const QString& text)
    {
        if (count_ < kMaxToUnicodeCodes)
            set(code, text);
    }

private:
    void set(uint32_t code, const QString& text);

    // Per code: a code point, or kMulti | index into multi_.
    std::vector<uint32_t> dense_; // codes below 65536
    std::unordered_map<uint32_t, uint32_t> sparse_;
    std::vector<QString> multi_;
    int32_t count_ = 0;
};
using TCodeToUnicodeRef = std::shared_ptr<const TCodeToUnicode>;

// A CMap or collection name taken from a document is used as a file name
// only when it is a plain leaf: not empty, no separator, no "..", no NUL
// or other control character.
bool IsSafeCMapName(const QByteArray& name);

// The folder of the installed predefined CMaps (one folder per character
// collection, "Registry-Ordering"): TESSIVO_CMAP_DIR when set, else the
// system's CMap data; empty when there is none.
QString FindCMapFolder();

// Predefined CMaps and UCS2 maps of one folder, each file read once; the
// limits bound the files' sizes and the depth of "usecmap" chains.
class TCMapStore {
public:
    explicit TCMapStore(QString folder = FindCMapFolder(), const TPDFLimits& limits = DefaultPDFLimits());

    // The predefined CMap name of collection (Registry-Ordering). Identity-H
    // and Identity-V need no file. Null when the name is unsafe or the file
    // is missing; missing data is then recorded.
    TCmapRef LoadCMap(const QByteArray& collection, const QByteArray& name);
    // The collection's CID to Unicode map ("Registry-Ordering-UCS2"), or null.
    TCodeToUnicodeRef LoadPredefinedToUnicode(const QByteArray& collection);
    // A CMap given as text (an embedded stream), using predefined ones of
    // collection by name; depth: CMaps already on the chain.
    TCmapRef ParseCMap(const QByteArray& text, const QByteArray& collection, int32_t depth = 0);

    const QString& CMapFolder() const { return folder_; }
    // A predefined CMap or UCS2 map was asked for and the folder lacks it.
    bool MissingData() const { return missing_; }
    const TPDFLimits& Limits() const { return limits_; }

private:
    TCmapRef load(const QByteArray& collection, const QByteArray& name, int32_t depth);
    bool readFile(const QByteArray& collection, const QByteArray& name, QByteArray& text);
    void parseInto(TCmap& cmap, const QByteArray& text, const QByteArray& collection, int32_t depth);

    QString folder_;
    TPDFLimits limits_;
    std::map<QByteArray, TCmapRef> cmaps_;
    std::map<QByteArray, TCodeToUnicodeRef> unicodes_;
    std::vector<QByteArray> loading_; // the usecmap chain being read
    bool missing_ = false;
};

} // namespace tessivo::pdf::textextract
