#pragma once
// Fonts of a page's resources as text extraction needs them: per character
// code the text shown and the advance width. Simple fonts (Type 1, Type 1C,
// Type 3, TrueType) are read into 256-entry tables; a composite (Type 0)
// font keeps a CID font that reads its codes through a CMap.

#include "pdf/content/textextract/CMaps.h"
#include "pdf/engine/objects/PdfObject.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::textextract {

enum TPDFFontType : uint8_t {
    ftType1 = 0,
    ftType1C = 1,
    ftType3 = 2,
    ftTrueType = 3,
    ftType0 = 4,
    ftOther = 8,
};

// A font whose codes take more than one byte.
class TPDFFont {
public:
    virtual ~TPDFFont() = default;
    // Reads the code at position (1-based) and moves past it; out receives
    // the code's text, advances are in text-space units of a 1-unit font.
    // wordSpace: the code is the single byte 32, which word spacing widens.
    virtual void GetNextChar(const QByteArray& text, int32_t& position, double& advanceY, double& advanceX,
                             QString& out, bool& wordSpace) const = 0;
};

class TPDFCIDFont : public TPDFFont {
public:
    // type0: the Type 0 font's dictionary.
    TPDFCIDFont(const engine::TPDFObject& type0, TCMapStore& cmaps);
    void GetNextChar(const QByteArray& text, int32_t& position, double& advanceY, double& advanceX, QString& out,
                     bool& wordSpace) const override;
    bool Vertical() const { return CMap && CMap->WMode == 1; }
    // Horizontal width and vertical advance (negative: downwards) of a CID.
    double Width(uint32_t cid) const;
    double VerticalAdvance(uint32_t cid) const;

    struct TWidthRange {
        uint32_t First = 0;
        uint32_t Last = 0;
        double Width = 0;
    };
    uint8_t FontType = 0; // 5 CIDFontType0, 7 CIDFontType2
    TCmapRef CMap;
    TCodeToUnicodeRef ToUnicode;    // the font's own map, by code
    TCodeToUnicodeRef CIDToUnicode; // the collection's, by CID
    // Per CID, the code point the embedded program's own tables give its
    // glyph (a TrueType cmap or 'post' name, a CFF glyph name); 0: none.
    std::vector<uint32_t> ProgramUnicodes;
    QByteArray Collection;
    double DW = 1.0;
    double DW2 = -1.0;
    // Sorted by First, without overlaps (a later /W entry wins).
    std::vector<TWidthRange> W;
    std::vector<TWidthRange> W2; // vertical advances

private:
    void readProgram(const engine::TPDFObject& descendant, TCMapStore& cmaps);
};

struct TPDFFontStruct {
    // The composite font's code reader; shared, so that a record held by a
    // run outlives the cache that made it.
    std::shared_ptr<const TPDFCIDFont> CIDFont;
    // A simple font's ToUnicode map, whose destinations may be longer than
    // the one character of Unicodes.
    TCodeToUnicodeRef ToUnicode;
    uint8_t FontType = ftOther;
    QByteArray ResName;
    QByteArray BaseFont; // as written
    int32_t ObjectKey = 0;
    std::array<double, 256> Widths{}; // text-space units
    std::array<double, 6> FontMatrix{1, 0, 0, 1, 0, 0};
    uint8_t EncodingIndex = 0;
    std::array<uint8_t, 256> AnsiCodes{};
    std::array<uint16_t, 256> Unicodes{};
    // Read from a font dictionary (false for the empty record of a name the
    // resources do not hold).
    bool Loaded = false;
};
// Runs and the text state share one record per font, never a copy each.
using TPDFFontRef = std::shared_ptr<const TPDFFontStruct>;

class TPDFFontsManager {
public:
    explicit TPDFFontsManager(std::shared_ptr<TCMapStore> cmaps = nullptr);

    // Loads or reuses the font of fontObject (its dictionary; key: its
    // object number, or a negative key unique in the document for a font
    // given directly), and lists it among the current resources' fonts
    // under resName.
    void LoadFont(const QByteArray& resName, const engine::TPDFObject& fontObject, int32_t key);
    // The font the current resources list under resName; null when none.
    TPDFFontRef FindFont(const QByteArray& resName) const;
    void ResetUsed() { used_.clear(); }
    // The fonts the current resources list, to be put back after a form
    // that lists its own.
    using TUsedList = std::vector<std::pair<QByteArray, std::shared_ptr<TPDFFontStruct>>>;
    const TUsedList& Used() const { return used_; }
    void SetUsed(TUsedList used) { used_ = std::move(used); }
    TCMapStore& CMaps() { return *cmaps_; }
    void Clear();
    int32_t Count() const { return int32_t(items_.size()); }
    // A unique key for a font given directly in the resources.
    int32_t NextDirectKey() { return --directKey_; }

    // The resources whose fonts are listed (an object number, 0 for none).
    int32_t ResourcesKey = 0;

private:
    std::vector<std::shared_ptr<TPDFFontStruct>> items_;
    TUsedList used_;
    std::shared_ptr<TCMapStore> cmaps_;
    int32_t directKey_ = 0;
};

// The record of one font dictionary (exposed for the tests); a composite
// font's CMaps come from cmaps (none: Identity only).
std::shared_ptr<TPDFFontStruct> ReadSimpleFont(const engine::TPDFObject& fontObject, TCMapStore* cmaps = nullptr);

// The glyph names of codes 0..255 in an embedded font program's own
// encoding (a Type 1 or CFF program's built-in one, a symbolic TrueType
// program's cmap with its glyph names); false when the program gives none.
bool ReadProgramEncoding(const QByteArray& program, std::array<QByteArray, 256>& names, int64_t maxBytes);

} // namespace tessivo::pdf::textextract
