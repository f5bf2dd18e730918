#pragma once
// The tables of embedded font programs that name their glyphs, read from
// the program's bytes: an sfnt program's (TrueType, OpenType) Unicode cmap
// and 'post' glyph names, a CFF program's charset (glyph ids to CIDs or
// names) and built-in encoding, a Type 1 program's /Encoding in its clear
// text. Every offset and count is checked against the program's own bytes;
// nothing is sized from a number in the program alone.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

namespace tessivo::pdf::textextract {

// Glyph ids run from 0 to 65535 in every program kind read here.
constexpr int32_t kMaxProgramGlyphs = 65536;

struct TSfntGlyphs {
    int32_t GlyphCount = 0;         // maxp's, else the cmap's highest glyph + 1
    std::vector<uint32_t> Unicodes; // per glyph id, the lowest code point the Unicode cmap gives it; 0: none
    std::vector<QByteArray> Names;  // per glyph id, its 'post' name; empty: none
    QByteArray Cff;                 // the 'CFF ' table of an OpenType program
};

// False when program is no sfnt (or a collection whose first font is none).
bool ReadSfntGlyphs(const QByteArray& program, TSfntGlyphs& out);

struct TCffGlyphs {
    bool CIDKeyed = false;
    QByteArray Collection; // a CID-keyed font's Registry-Ordering
    int32_t GlyphCount = 0;
    // Per glyph id: its CID (CID-keyed) or its name (name-keyed).
    std::vector<uint32_t> CIDs;
    std::vector<QByteArray> Names;
    // A name-keyed font's built-in encoding: per code its glyph name.
    std::array<QByteArray, 256> Encoding;
    bool HasEncoding = false;
};

// The first font of a bare CFF program; false when it is none.
bool ReadCffGlyphs(const QByteArray& program, TCffGlyphs& out);

// The glyph names a Type 1 program's clear-text /Encoding (an array, or
// StandardEncoding) gives codes 0..255; false when it has none.
bool ReadType1Encoding(const QByteArray& program, std::array<QByteArray, 256>& names);

namespace tables {
constexpr int32_t kCffStandardStringCount = 391;
constexpr int32_t kMacGlyphNameCount = 258;
extern const char* const kCffStandardStrings[kCffStandardStringCount];
extern const char* const kMacGlyphNames[kMacGlyphNameCount];
} // namespace tables

} // namespace tessivo::pdf::textextract
