/*
 * Turns PDF font dictionaries into records that give the text and advance of every character code.
 * A simple font becomes 256-entry tables: glyph names are layered from several sources, then
 * turned into code points, while widths start from a default that the font's own list overrides. A
 * composite font instead gets a reader that maps code to CID through a CMap, then looks up the
 * CID's text and advance in maps and sorted ranges filled once in its constructor. The manager
 * caches finished records by object key and keeps a separate list of the resource names now in
 * force, so LoadFont must run before FindFont can return a font.
 */
#include "pdf/content/textextract/PDFFonts.h"

#include "pdf/content/textextract/FontProgramTables.h"
#include "pdf/content/textextract/FontTables.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tessivo::pdf::textextract {

using engine::TPDFObject;

namespace {

// Expects the name without its slash and with escapes decoded, since it compares plain text. A
// multiple master font counts as Type 1, and an unlisted subtype becomes ftOther.
uint8_t fontTypeOf(const QByteArray& subtype)
{
    if (subtype == "Type1" || subtype == "MMType1")
        return ftType1;
    if (subtype == "Type1C")
        return ftType1C;
    if (subtype == "Type3")
        return ftType3;
    if (subtype == "TrueType")
        return ftTrueType;
    if (subtype == "Type0")
        return ftType0;
    return ftOther;
}

// Strips one leading slash at most and leaves a bare name as it is. Callers strip before they
// decode escapes, so a slash written as an escape stays part of the name.
QByteArray nameOf(const QByteArray& slashName)
{
    return slashName.startsWith('/') ? slashName.mid(1) : slashName;
}

// The number at an array's index (resolved through a reference).
bool numberAt(TPDFObject& array, int32_t i, double& v)
{
    // The index is not checked here, so the caller must keep i within the array. Scan positions
    // are 1-based, hence the start at 1.
    const QByteArray& item = array.Items->Items[size_t(i)];
    int32_t pos = 1;
    const uint8_t type = GetNextValueType(item, pos);
    if (type == vtInteger || type == vtReal) {
        v = ReadNumberValue(type, item, pos);
    } else if (type == vtReference) {
        auto resolved = array.GetItem(i);
        int32_t p = 1;
        const uint8_t t = resolved ? GetNextValueType(resolved->Text, p) : uint8_t(vtNone);
        if (t != vtInteger && t != vtReal)
            return false;
        v = ReadNumberValue(t, resolved->Text, p);
    } else {
        return false;
    }
    // v may already hold the rejected value when this returns false, so callers must use v only
    // after true.
    return std::isfinite(v);
}

// The numbers of an array object's items, stopping at the first item that
// is none.
std::vector<double> numbersOf(TPDFObject* array, int32_t limit)
{
    std::vector<double> out;
    if (!array || array->Kind != vtArray)
        return out;
    // The limit also protects callers that copy into fixed-size storage, such as the six
    // FontMatrix entries.
    const int32_t count = std::min(array->ItemCount(), limit);
    for (int32_t i = 0; i < count; ++i) {
        double v = 0;
        // Stopping rather than skipping keeps each result at its array index: [500 /x 600] gives
        // just 500, not 600 in the second place.
        if (!numberAt(*array, i, v))
            break;
        out.push_back(v);
    }
    return out;
}

// Callers take 0 to mean that the name gives no code point.
uint32_t glyphUnicode(const QByteArray& name)
{
    return GlyphNameToCodePoint(name);
}

// /Differences: an integer sets the next code (its low eight bits), each
// name takes the current code, which then rises and stops at 255.
void applyDifferences(TPDFObject* differences, std::array<QByteArray, 256>& names)
{
    // Null is a normal argument: a font without /Differences passes it and keeps its names
    // unchanged.
    if (!differences || differences->Kind != vtArray)
        return;
    int code = 0;
    bool full = false;
    const int32_t count = differences->ItemCount();
    for (int32_t i = 0; i < count; ++i) {
        const QByteArray& item = differences->Items->Items[size_t(i)];
        int32_t pos = 1;
        const uint8_t type = GetNextValueType(item, pos);
        if (type == vtInteger) {
            // The mask keeps the index inside the 256-entry table, so 300 becomes 44. A new
            // integer also lifts the stop set at code 255.
            code = int(ReadPDFInteger(item, pos) & 0xFF);
            full = false;
        } else if (type == vtName) {
            // With [254 /a /b /c], a lands on 254 and b on 255, and c is dropped rather than
            // overwriting 255. Later names count again once an integer restarts the numbering.
            if (full)
                continue;
            QByteArray name;
            ReadPDFName(item, pos, name);
            names[size_t(code)] = DecodeNameEscapes(nameOf(name));
            if (code == 255)
                full = true;
            else
                ++code;
        }
    }
}

} // namespace

namespace {

// The decoded font program of a descriptor and whether it is a TrueType
// program flagged symbolic; empty when the font embeds none.
QByteArray embeddedProgram(const TPDFObject& font, bool& symbolicTrueType)
{
    symbolicTrueType = false;
    auto descriptor = font.GetKeyObject("/FontDescriptor");
    if (!descriptor || descriptor->Kind != vtDictionary)
        return {};
    // The first key present decides: when its stream cannot be read the result is empty, and the
    // later keys are not tried.
    for (const char* key : {"/FontFile", "/FontFile3", "/FontFile2"}) {
        if (descriptor->GetValueType(key) == vtNone)
            continue;
        auto stream = descriptor->GetKeyObject(key);
        QByteArray data;
        if (!stream || stream->StreamOffset <= 0 || !stream->ReadStreamBytes(data, dkStream))
            return {};
        if (QByteArray(key) == "/FontFile2") {
            // Flags stay 0 when the entry is absent, so the program then counts as non-symbolic
            // and is not returned. Flags of 36 (32 + 4) pass the test below, 32 alone does not.
            int64_t flags = 0;
            descriptor->TryGetInteger("/Flags", flags);
            // Only a symbolic TrueType program's cmap names its codes; a
            // non-symbolic one is read through the standard encodings.
            symbolicTrueType = (flags & 4) != 0;
            if (!symbolicTrueType)
                return {};
        }
        return data;
    }
    return {};
}

} // namespace

// The steps depend on their order. Glyph names are layered as base encoding, program encoding,
// then /Differences, and must be final before the code points and the built-in widths are derived
// from them. /FontMatrix must be read before /Widths, because a Type 3 font scales its widths by
// it.
std::shared_ptr<TPDFFontStruct> ReadSimpleFont(const TPDFObject& font, TCMapStore* cmaps)
{
    auto record = std::make_shared<TPDFFontStruct>();
    record->Loaded = true;
    record->BaseFont = DecodeNameEscapes(nameOf(font.GetNameValue("/BaseFont")));
    const bool hasSubtype = font.GetValueType("/Subtype") != vtNone;
    record->FontType = hasSubtype ? fontTypeOf(DecodeNameEscapes(nameOf(font.GetNameValue("/Subtype")))) : uint8_t(ftOther);
    // A composite font leaves early: its 256-entry tables keep their zero defaults, and text and
    // widths come from CIDFont instead.
    if (record->FontType == ftType0) {
        if (cmaps) {
            record->CIDFont = std::make_shared<TPDFCIDFont>(font, *cmaps);
        } else {
            // This store can be a local because the constructor uses it while it runs and the CID
            // font has no member that refers to it.
            TCMapStore identityOnly{QString()};
            record->CIDFont = std::make_shared<TPDFCIDFont>(font, identityOnly);
        }
        return record;
    }

    // The lookup gets a copy, so BaseFont stays as written whatever happens to the argument. From
    // here on, standard == 0 means the font is not a standard one.
    QByteArray standardName = record->BaseFont;
    int32_t standard = 0;
    if (!FindStandardFont(standardName, standard))
        standard = 0;

    // The base encoding and the differences.
    QByteArray baseName;
    std::array<QByteArray, 256> names;
    std::unique_ptr<TPDFObject> differences;
    bool encodingNamed = false;
    // A dictionary that holds just /Differences leaves encodingNamed false, so the embedded
    // program may still supply the whole base table.
    if (auto encoding = font.GetKeyObject("/Encoding")) {
        if (encoding->Kind == vtDictionary) {
            baseName = DecodeNameEscapes(nameOf(encoding->GetNameValue("/BaseEncoding")));
            differences = encoding->GetKeyObject("/Differences");
            encodingNamed = !baseName.isEmpty();
        } else if (encoding->Kind == vtName) {
            baseName = DecodeNameEscapes(nameOf(encoding->AsName()));
            encodingNamed = true;
        }
    }
    // -1 remains for a named encoding that is not recognised. The name table then starts empty,
    // and for fonts other than TrueType and Type 3 the embedded program can fill all of it as
    // gaps.
    int base = -1;
    if (baseName == "MacRomanEncoding")
        base = eiMacRoman;
    else if (baseName == "MacExpertEncoding")
        base = eiMacExpert;
    else if (baseName == "WinAnsiEncoding")
        base = eiWinAnsi;
    else if (baseName == "StandardEncoding")
        base = eiStandard;
    else if (baseName.isEmpty()) {
        // The standard font tests come before the TrueType test, so a TrueType font found among
        // the standard fonts does not get WinAnsi here.
        if (standard == kSymbolFont)
            base = eiSymbol;
        else if (standard == kZapfDingbatsFont)
            base = eiZapfDingbats;
        else if (standard != 0)
            base = eiStandard;
        else if (record->FontType == ftTrueType)
            base = eiWinAnsi;
        else
            base = eiStandard;
    }
    // The field is unsigned and cannot hold -1, so an unrecognised encoding is stored as 0.
    record->EncodingIndex = uint8_t(base < 0 ? 0 : base);
    if (base >= 0) {
        for (int c = 0; c < 256; ++c)
            names[size_t(c)] = EncodingGlyphName(base, uint8_t(c));
    }
    // Without a named encoding, an embedded program's own encoding names
    // the codes, as it does when the page is drawn. With one, a Type 1 or
    // CFF program's own encoding still names the codes the base encoding
    // leaves without a glyph (a program with a built-in encoding under
    // /StandardEncoding), as viewers draw them.
    const bool programNamesGaps = encodingNamed && record->FontType != ftTrueType;
    // Three cases follow: with no named encoding the program's names replace the base table, with
    // a named one they fill its gaps, and a TrueType font with a named encoding does not consult
    // its program. Type 3 fonts skip this step altogether.
    if ((!encodingNamed || programNamesGaps) && record->FontType != ftType3) {
        bool symbolicTrueType = false;
        const QByteArray program = embeddedProgram(font, symbolicTrueType);
        std::array<QByteArray, 256> own;
        const int64_t cap = cmaps ? cmaps->Limits().MaxDecodedLength : DefaultPDFLimits().MaxDecodedLength;
        if (!program.isEmpty() && ReadProgramEncoding(program, own, cap)) {
            // When a program that is not symbolic TrueType replaces the table, its empty names are
            // copied too, so a code it does not name loses its base encoding name.
            for (int c = 0; c < 256; ++c) {
                if (programNamesGaps) {
                    if (names[size_t(c)].isEmpty())
                        names[size_t(c)] = own[size_t(c)];
                } else if (!symbolicTrueType || glyphUnicode(own[size_t(c)]) != 0) {
                    // A symbolic TrueType program names only some codes; the
                    // others keep the base table's.
                    names[size_t(c)] = own[size_t(c)];
                }
            }
        }
    }
    // Applied last so that the font dictionary's explicit names win over both the base encoding
    // and the program.
    applyDifferences(differences.get(), names);

    TCodeToUnicodeRef toUnicode;
    if (font.GetValueType("/ToUnicode") != vtNone) {
        auto stream = font.GetKeyObject("/ToUnicode");
        QByteArray text;
        // An unreadable or unparsable map leaves toUnicode null, and the glyph names alone then
        // decide the text.
        if (stream && stream->StreamOffset > 0 && stream->ReadStreamBytes(text, dkStream)) {
            auto map = std::make_shared<TCodeToUnicode>();
            if (map->Parse(text, 255))
                toUnicode = map;
        }
    }
    record->ToUnicode = toUnicode;

    // The table holds 16-bit values: a name past them (u1F600) goes into
    // the font's own map, which the text reads first.
    std::shared_ptr<TCodeToUnicode> wide;
    // For each code the font's own map outranks the glyph name, and a code with neither is stored
    // as a space (32).
    for (int c = 0; c < 256; ++c) {
        uint32_t u = glyphUnicode(names[size_t(c)]);
        if (u > 0xFFFF) {
            QString mapped;
            // The wide map gets a code only when the font's own map has no text for it. The map is
            // copied on first need, so the parsed original stays unchanged while this loop goes on
            // reading it.
            if (!(toUnicode && toUnicode->Lookup(uint32_t(c), mapped))) {
                if (!wide)
                    wide = toUnicode ? std::make_shared<TCodeToUnicode>(*toUnicode) : std::make_shared<TCodeToUnicode>();
                const char32_t cp = u;
                wide->Add(uint32_t(c), QString::fromUcs4(&cp, 1));
            }
            u = 0;
        }
        // A zero from Single keeps the code point found through the glyph name.
        if (toUnicode) {
            if (const char16_t mapped = toUnicode->Single(uint32_t(c)))
                u = mapped;
        }
        record->Unicodes[size_t(c)] = u == 0 ? 32 : uint16_t(u);
        uint8_t ansi = 32;
        // A reverse search of the WinAnsi table, where the lowest matching code wins. A character
        // outside the table keeps 32.
        if (u != 0) {
            for (int a = 0; a < 256; ++a) {
                if (tables::kWinAnsiToUnicode[a] == u) {
                    ansi = uint8_t(a);
                    break;
                }
            }
        }
        record->AnsiCodes[size_t(c)] = ansi;
    }

    if (wide)
        record->ToUnicode = wide;

    double missing = 0;
    if (auto descriptor = font.GetKeyObject("/FontDescriptor")) {
        if (descriptor->Kind == vtDictionary)
            missing = descriptor->GetNumber("/MissingWidth", 0);
    }
    // A non-finite default would otherwise spread into all 256 widths and from there into text
    // positions.
    if (!std::isfinite(missing))
        missing = 0;
    // Filled first so that codes outside /FirstChar to /LastChar, or past the end of a short
    // /Widths, still have a width: a /MissingWidth of 250 gives 0.25.
    record->Widths.fill(missing * 0.001);

    // An array that breaks off early replaces just its leading entries, and the rest keep the
    // identity defaults.
    if (auto matrix = font.GetKeyObject("/FontMatrix")) {
        const std::vector<double> m = numbersOf(matrix.get(), 6);
        for (size_t i = 0; i < m.size(); ++i)
            record->FontMatrix[i] = m[i];
    }

    int64_t first = 0;
    int64_t last = 255;
    if (int64_t v = 0; font.TryGetInteger("/FirstChar", v))
        first = v;
    if (int64_t v = 0; font.TryGetInteger("/LastChar", v))
        last = v;
    // The masks keep both ends inside the table. If the last code ends up below the first, the
    // loop over /Widths does not run.
    const int firstCode = int(first & 0xFF);
    const int lastCode = int(last & 0xFF);
    if (font.GetValueType("/Widths") != vtNone) {
        auto widthsObject = font.GetKeyObject("/Widths");
        // Type 3 widths are in the font's own glyph space: with a matrix starting 0.01, a width of
        // 50 becomes 0.5. The other types use thousandths.
        const double scale = record->FontType == ftType3 ? record->FontMatrix[0] : 0.001;
        const std::vector<double> widths = numbersOf(widthsObject.get(), 256);
        // With /FirstChar 32, /LastChar 34 and widths [278 355], code 32 gets 0.278, 33 gets 0.355
        // and 34 keeps the default.
        for (int c = firstCode, i = 0; c <= lastCode && size_t(i) < widths.size(); ++c, ++i)
            record->Widths[size_t(c)] = widths[size_t(i)] * scale;
    } else if (standard != 0) {
        // Reached when /Widths is absent, not when it is present but unreadable. The widths go by
        // the final glyph names, so a code renamed by /Differences gets the width of its new
        // glyph.
        for (int c = 0; c < 256; ++c)
            record->Widths[size_t(c)] = GetBuiltinWidth(names[size_t(c)], standard) * 0.001;
    }
    return record;
}

// ---- Composite fonts --------------------------------------------------------------

namespace {

// Adds [first, last] with width w; where it overlaps earlier ranges, it wins.
void addRange(std::map<uint32_t, std::pair<uint32_t, double>>& ranges, uint32_t first, uint32_t last, double w)
{
    // One width holds for a whole range, so the callback returns it whatever its second argument
    // is.
    InsertRange(ranges, first, last, w, [](double width, uint32_t) { return width; });
}

// Reads /W (values: 1) or /W2 (values: 3, the first kept: the vertical
// advance) into sorted ranges.
std::vector<TPDFCIDFont::TWidthRange> readWidths(TPDFObject* array, int32_t values)
{
    // Entries come in two forms. In /W, 10 [500 600] gives CID 10 a width of 0.5 and CID 11 one of
    // 0.6, while 20 29 700 gives CIDs 20 to 29 a width of 0.7. A malformed entry ends the reading,
    // and the ranges gathered so far are kept.
    std::vector<TPDFCIDFont::TWidthRange> out;
    if (!array || array->Kind != vtArray)
        return out;
    std::map<uint32_t, std::pair<uint32_t, double>> ranges;
    const int32_t count = array->ItemCount();
    // The range check comes before the cast because converting a double outside uint32_t is
    // undefined. A fraction is cut off.
    auto cidAt = [&](int32_t i, uint32_t& cid) {
        double v = 0;
        if (i >= count || !numberAt(*array, i, v) || v < 0 || v > 4294967295.0)
            return false;
        cid = uint32_t(v);
        return true;
    };
    for (int32_t i = 0; i < count;) {
        uint32_t first = 0;
        if (!cidAt(i, first))
            break;
        if (i + 1 >= count)
            break;
        const QByteArray& next = array->Items->Items[size_t(i + 1)];
        int32_t pos = 1;
        const uint8_t type = GetNextValueType(next, pos);
        // A reference may lead to an array or to a plain number, so it must be resolved to tell
        // the forms apart. If it is no array, control falls through to the range form below.
        if (type == vtArray || type == vtReference) {
            auto inner = array->GetItem(i + 1);
            if (inner && inner->Kind == vtArray) {
                const std::vector<double> w = numbersOf(inner.get(), inner->ItemCount());
                // An incomplete group at the end is dropped: four numbers in a /W2 array make one
                // entry, not two.
                for (size_t k = 0; k + size_t(values) <= w.size(); k += size_t(values)) {
                    // The sum is taken in 64 bits so that a first CID near the top of the range
                    // ends the loop instead of wrapping round to low CIDs.
                    const uint64_t cid = uint64_t(first) + k / size_t(values);
                    if (cid > 0xFFFFFFFFu)
                        break;
                    addRange(ranges, uint32_t(cid), uint32_t(cid), w[k] * 0.001);
                }
                i += 2;
                continue;
            }
        }
        uint32_t last = 0;
        double w = 0;
        if (!cidAt(i + 1, last) || i + 2 >= count || !numberAt(*array, i + 2, w))
            break;
        addRange(ranges, first, last, w * 0.001);
        // Steps over first, last and the values: three items for /W, five for /W2.
        i += 2 + values;
    }
    out.reserve(ranges.size());
    // The map iterates by ascending first CID, which gives the order that the binary search in
    // findRange needs.
    for (const auto& [first, value] : ranges)
        out.push_back({first, value.first, value.second});
    return out;
}

const TPDFCIDFont::TWidthRange* findRange(const std::vector<TPDFCIDFont::TWidthRange>& ranges, uint32_t cid)
{
    // Finds the first range that starts after cid and steps back one. With ranges 10-19 and 30-39,
    // CID 25 steps back to 10-19, whose end lies before it, so the result is null. This works
    // because the ranges are sorted and do not overlap.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cid,
                               [](uint32_t c, const TPDFCIDFont::TWidthRange& r) { return c < r.First; });
    if (it == ranges.begin())
        return nullptr;
    --it;
    return it->Last >= cid ? &*it : nullptr;
}

QByteArray stringValue(const TPDFObject& dict, const QByteArray& key)
{
    QByteArray text;
    dict.TryGetString(key, text, true);
    return text;
}

} // namespace

// Order matters here too: Collection must be known before a CMap is loaded with it, and
// readProgram comes last because it depends on FontType, ToUnicode and CIDToUnicode.
TPDFCIDFont::TPDFCIDFont(const TPDFObject& type0, TCMapStore& cmaps)
{
    std::unique_ptr<TPDFObject> descendant;
    // Both an array, of which the first element is used, and a bare dictionary are accepted.
    // Without a usable descendant the default widths stay in force and the encoding is still read.
    if (auto descendants = type0.GetKeyObject("/DescendantFonts")) {
        if (descendants->Kind == vtArray && descendants->ItemCount() > 0)
            descendant = descendants->GetItem(0);
        else if (descendants->Kind == vtDictionary)
            descendant = std::move(descendants);
    }
    if (descendant && descendant->Kind == vtDictionary) {
        QByteArray subtype;
        descendant->GetResolvedName("/Subtype", subtype);
        subtype = DecodeNameEscapes(nameOf(subtype));
        FontType = subtype == "CIDFontType0" ? 5 : subtype == "CIDFontType2" ? 7 : 0;
        if (auto info = descendant->GetKeyObject("/CIDSystemInfo"); info && info->Kind == vtDictionary) {
            const QByteArray registry = stringValue(*info, "/Registry");
            const QByteArray ordering = stringValue(*info, "/Ordering");
            // Both parts are needed, as in Adobe-Japan1. If either is empty, Collection stays
            // empty and no collection map is loaded for it below.
            if (!registry.isEmpty() && !ordering.isEmpty())
                Collection = registry + '-' + ordering;
        }
        // An integer is tried first, then any number, with 1000 (a width of 1.0) when the entry is
        // absent.
        if (int64_t dw = 0; descendant->TryGetInteger("/DW", dw))
            DW = double(dw) * 0.001;
        else if (const double d = descendant->GetNumber("/DW", 1000); std::isfinite(d))
            DW = d * 0.001;
        // The second number is the advance: [880 -1000] gives -1.0. A shorter array leaves the
        // default.
        if (auto dw2 = descendant->GetKeyObject("/DW2")) {
            const std::vector<double> v = numbersOf(dw2.get(), 2);
            if (v.size() == 2)
                DW2 = v[1] * 0.001;
        }
        if (descendant->GetValueType("/W") != vtNone)
            W = readWidths(descendant->GetKeyObject("/W").get(), 1);
        if (descendant->GetValueType("/W2") != vtNone)
            W2 = readWidths(descendant->GetKeyObject("/W2").get(), 3);
    }

    // The CMap: a predefined one by name, or an embedded stream, which may
    // use a predefined one.
    if (auto encoding = type0.GetKeyObject("/Encoding")) {
        if (encoding->Kind == vtName) {
            CMap = cmaps.LoadCMap(Collection, DecodeNameEscapes(nameOf(encoding->AsName())));
        } else if (encoding->StreamOffset > 0) {
            QByteArray text;
            if (encoding->ReadStreamBytes(text, dkStream)) {
                QByteArray prefix;
                // /UseCMap names the predefined CMap the stream builds on.
                QByteArray used;
                // The dictionary's entries are put before the stream's text as CMap operators, so
                // the parser meets them first and the stream's own definitions come after them.
                if (encoding->GetResolvedName("/UseCMap", used))
                    prefix = "/" + DecodeNameEscapes(nameOf(used)) + " usecmap\n";
                if (int64_t mode = 0; encoding->TryGetInteger("/WMode", mode))
                    prefix += "/WMode " + QByteArray::number(mode) + " def\n";
                CMap = cmaps.ParseCMap(prefix + text, Collection);
                if (!CMap->HasRanges() && CMap->CodeSpaces.empty())
                    CMap.reset(); // nothing read: two bytes a code, as without a CMap
            }
        }
    }

    if (type0.GetValueType("/ToUnicode") != vtNone) {
        auto stream = type0.GetKeyObject("/ToUnicode");
        QByteArray text;
        if (stream && stream->StreamOffset > 0 && stream->ReadStreamBytes(text, dkStream)) {
            auto map = std::make_shared<TCodeToUnicode>();
            if (map->Parse(text))
                ToUnicode = map;
        }
    }
    // These two collections are left without a CID map, so the text comes from the font's own map,
    // the program or the CID itself.
    if (!Collection.isEmpty() && Collection != "Adobe-Identity" && Collection != "Adobe-UCS")
        CIDToUnicode = cmaps.LoadPredefinedToUnicode(Collection);
    // Without a map of its own, the font program names its glyphs.
    if (!ToUnicode && descendant && descendant->Kind == vtDictionary)
        readProgram(*descendant, cmaps);
}

// Fills ProgramUnicodes, indexed by CID, by joining two tables: glyph to code point (byGlyph) and
// CID to glyph (glyphOf). It can also supply CIDToUnicode from the program's own collection.
void TPDFCIDFont::readProgram(const TPDFObject& descendant, TCMapStore& cmaps)
{
    auto descriptor = descendant.GetKeyObject("/FontDescriptor");
    if (!descriptor || descriptor->Kind != vtDictionary)
        return;
    QByteArray program;
    for (const char* key : {"/FontFile2", "/FontFile3", "/FontFile"}) {
        if (descriptor->GetValueType(key) == vtNone)
            continue;
        auto stream = descriptor->GetKeyObject(key);
        // Clearing drops partial data from a failed read. The loop ends at the first key present
        // either way.
        if (!stream || stream->StreamOffset <= 0 || !stream->ReadStreamBytes(program, dkStream))
            program.clear();
        break;
    }
    if (program.isEmpty() || program.size() > cmaps.Limits().MaxDecodedLength)
        return;

    // Per glyph id its code point: the Unicode cmap first, then the glyph
    // names ('post', or a name-keyed CFF's charset).
    std::vector<uint32_t> byGlyph;
    // Names fill just the entries that are still 0, so a source applied earlier outranks a later
    // one. Glyph 0 is skipped because it is the missing glyph.
    auto fromNames = [&byGlyph](const std::vector<QByteArray>& names) {
        if (byGlyph.size() < names.size())
            byGlyph.resize(names.size(), 0);
        for (size_t g = 1; g < names.size(); ++g) {
            if (byGlyph[g] == 0)
                byGlyph[g] = glyphUnicode(names[g]);
        }
    };
    TSfntGlyphs sfnt;
    TCffGlyphs cff;
    bool haveCff = false;
    // The program is tried as an sfnt font first, whose CFF table is then read as well, and
    // otherwise as bare CFF data.
    if (ReadSfntGlyphs(program, sfnt)) {
        byGlyph = std::move(sfnt.Unicodes);
        fromNames(sfnt.Names);
        haveCff = !sfnt.Cff.isEmpty() && ReadCffGlyphs(sfnt.Cff, cff);
    } else {
        haveCff = ReadCffGlyphs(program, cff);
    }
    if (haveCff && !cff.CIDKeyed)
        fromNames(cff.Names);

    // The glyph of each CID.
    std::vector<uint32_t> glyphOf; // empty: the CID is the glyph id
    const bool cidKeyed = haveCff && cff.CIDKeyed;
    if (cidKeyed) {
        // A CID-keyed CFF program's charset gives each glyph its CID.
        for (size_t g = 0; g < cff.CIDs.size(); ++g) {
            const uint32_t cid = cff.CIDs[g];
            // The cap bounds how far one large CID can make the table grow.
            if (cid >= uint32_t(kMaxProgramGlyphs))
                continue;
            if (glyphOf.size() <= cid)
                glyphOf.resize(size_t(cid) + 1, 0);
            // The first glyph that claims a CID keeps it.
            if (glyphOf[cid] == 0)
                glyphOf[cid] = uint32_t(g);
        }
        // Its CIDs are of its own collection, whose UCS2 map names them
        // when the font's dictionary names none.
        if (!CIDToUnicode && !cff.Collection.isEmpty() && cff.Collection != "Adobe-Identity")
            CIDToUnicode = cmaps.LoadPredefinedToUnicode(cff.Collection);
    } else if (FontType == 7 && descendant.GetValueType("/CIDToGIDMap") != vtNone) {
        auto map = descendant.GetKeyObject("/CIDToGIDMap");
        QByteArray bytes;
        // A stream: two bytes a CID; a name (Identity) keeps the CID.
        if (map && map->StreamOffset > 0 && map->ReadStreamBytes(bytes, dkStream)) {
            // Each pair of bytes is a big-endian glyph id, so 01 05 means glyph 261. An odd last
            // byte is ignored.
            const qsizetype cids = std::min<qsizetype>(bytes.size() / 2, kMaxProgramGlyphs);
            glyphOf.resize(size_t(cids));
            for (qsizetype c = 0; c < cids; ++c)
                glyphOf[size_t(c)] = uint32_t(uint8_t(bytes[2 * c])) << 8 | uint8_t(bytes[2 * c + 1]);
        }
    }
    // This exit must stay below the CID-keyed branch: such a program may give no code points at
    // all and still name the collection whose map was loaded there.
    if (byGlyph.empty())
        return;
    if (glyphOf.empty()) {
        ProgramUnicodes = std::move(byGlyph);
    } else {
        ProgramUnicodes.assign(glyphOf.size(), 0);
        for (size_t cid = 0; cid < glyphOf.size(); ++cid) {
            const uint32_t g = glyphOf[cid];
            // CIDs that lead to the missing glyph, or past the known glyphs, keep 0, which
            // GetNextChar reads as no mapping.
            if (g != 0 && g < byGlyph.size())
                ProgramUnicodes[cid] = byGlyph[g];
        }
    }
}

// A CID outside all /W ranges takes the default width.
double TPDFCIDFont::Width(uint32_t cid) const
{
    const TWidthRange* r = findRange(W, cid);
    return r ? r->Width : DW;
}

double TPDFCIDFont::VerticalAdvance(uint32_t cid) const
{
    const TWidthRange* r = findRange(W2, cid);
    return r ? r->Width : DW2;
}

// position must lie within text on entry, as the first byte is read without a check. The code
// selects the ToUnicode text, while the CID selects the advance and all other text.
void TPDFCIDFont::GetNextChar(const QByteArray& text, int32_t& position, double& advanceY, double& advanceX,
                              QString& out, bool& wordSpace) const
{
    const int32_t index = position - 1;
    const int32_t remaining = int32_t(text.size()) - index;
    int32_t consumed = 2;
    uint32_t code = 0;
    uint32_t cid = 0;
    if (CMap) {
        cid = CMap->GetCID(text.constData() + index, remaining, consumed, &code);
    } else {
        // Without a CMap, codes are two bytes, high byte first. A lone last byte becomes the high
        // byte and position still moves by two, so it can end up beyond size + 1, and a caller's
        // loop must allow for that.
        code = uint32_t(uint8_t(text[index])) << 8;
        if (remaining > 1)
            code |= uint8_t(text[index + 1]);
        cid = code;
    }
    // Moves at least one byte, so a CMap that reports nothing consumed cannot hold the caller's
    // loop in place.
    position += std::max(1, consumed);
    wordSpace = consumed == 1 && code == 32;
    // A code the CMap leaves unmapped (CID 0, the missing glyph) shows
    // nothing unless the font's own map names it.
    const bool unmapped = cid == 0 && CMap && CMap->HasRanges();
    // The chain depends on side effects: a successful Lookup has already delivered the text, so
    // its branch is empty. The sources are tried from most to least specific: the font's map, the
    // collection's, the program's, then the CID.
    if (ToUnicode && ToUnicode->Lookup(code, out)) {
    } else if (unmapped) {
    } else if (CIDToUnicode && CIDToUnicode->Lookup(cid, out)) {
    } else if (cid < ProgramUnicodes.size() && ProgramUnicodes[cid] != 0) {
        const char32_t cp = ProgramUnicodes[cid];
        out += QString::fromUcs4(&cp, 1);
    } else {
        // Without a map the CID itself stands for the character.
        const bool shown = cid >= 0x20 && cid <= 0xFFFF && !(cid >= 0xD800 && cid <= 0xDFFF);
        // CID 0x41 shows as A and CID 5 as a space. Surrogate values also become spaces, since
        // half a pair is no character.
        out += QChar(char16_t(shown ? cid : 0x20));
    }
    // Advances are set even for a code that shows no text, so the characters after it keep their
    // place.
    if (Vertical()) {
        advanceX = 0;
        advanceY = VerticalAdvance(cid);
    } else {
        advanceY = 0;
        advanceX = Width(cid);
    }
}

// ---- The manager ---------------------------------------------------------------------

TPDFFontsManager::TPDFFontsManager(std::shared_ptr<TCMapStore> cmaps)
    : cmaps_(cmaps ? std::move(cmaps) : std::make_shared<TCMapStore>())
{
}

// A font already cached under this key is listed again without being read. Its ResName stays the
// one it was first loaded under, so lookups must go by the name in used_.
void TPDFFontsManager::LoadFont(const QByteArray& resName, const TPDFObject& fontObject, int32_t key)
{
    for (const auto& item : items_) {
        if (item->ObjectKey == key) {
            used_.emplace_back(resName, item);
            return;
        }
    }
    // The constructor makes sure that cmaps_ is set, so composite fonts loaded here use the shared
    // store.
    std::shared_ptr<TPDFFontStruct> record = ReadSimpleFont(fontObject, cmaps_.get());
    record->ObjectKey = key;
    record->ResName = resName;
    items_.push_back(record);
    used_.emplace_back(resName, record);
}

TPDFFontRef TPDFFontsManager::FindFont(const QByteArray& resName) const
{
    // The first match wins, which lets a form's fonts, listed ahead of its caller's, hide those of
    // the same name.
    for (const auto& [name, font] : used_) {
        if (name == resName)
            return font;
    }
    return nullptr;
}

void TPDFFontsManager::Clear()
{
    // Records still held elsewhere live on through their shared pointers. directKey_ is not reset,
    // so keys handed out for direct fonts are not given out again after a clear.
    items_.clear();
    used_.clear();
    ResourcesKey = 0;
}

} // namespace tessivo::pdf::textextract
