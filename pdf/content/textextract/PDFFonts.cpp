#include "pdf/content/textextract/PDFFonts.h"

#include "pdf/content/textextract/FontTables.h"

#include <cmath>

namespace tessivo::pdf::textextract {

using engine::TPDFObject;

namespace {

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

QByteArray nameOf(const QByteArray& slashName)
{
    return slashName.startsWith('/') ? slashName.mid(1) : slashName;
}

// The numbers of an array object's items, stopping at the first item that
// is none.
std::vector<double> numbersOf(TPDFObject* array, int32_t limit)
{
    std::vector<double> out;
    if (!array || array->Kind != vtArray)
        return out;
    const int32_t count = std::min(array->ItemCount(), limit);
    for (int32_t i = 0; i < count; ++i) {
        const QByteArray& item = array->Items->Items[size_t(i)];
        int32_t pos = 1;
        const uint8_t type = GetNextValueType(item, pos);
        double v = 0;
        if (type == vtInteger || type == vtReal) {
            v = ReadNumberValue(type, item, pos);
        } else if (type == vtReference) {
            auto resolved = array->GetItem(i);
            int32_t p = 1;
            const uint8_t t = resolved ? GetNextValueType(resolved->Text, p) : uint8_t(vtNone);
            if (t != vtInteger && t != vtReal)
                break;
            v = ReadNumberValue(t, resolved->Text, p);
        } else {
            break;
        }
        if (!std::isfinite(v))
            break;
        out.push_back(v);
    }
    return out;
}

// /Differences: an integer sets the next code (its low eight bits), each
// name takes the current code, which then rises and stops at 255.
void applyDifferences(TPDFObject* differences, std::array<QByteArray, 256>& names)
{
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
            code = int(ReadPDFInteger(item, pos) & 0xFF);
            full = false;
        } else if (type == vtName) {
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

std::shared_ptr<TPDFFontStruct> ReadSimpleFont(const TPDFObject& font)
{
    auto record = std::make_shared<TPDFFontStruct>();
    record->Loaded = true;
    record->BaseFont = DecodeNameEscapes(nameOf(font.GetNameValue("/BaseFont")));
    const bool hasSubtype = font.GetValueType("/Subtype") != vtNone;
    record->FontType = hasSubtype ? fontTypeOf(DecodeNameEscapes(nameOf(font.GetNameValue("/Subtype")))) : uint8_t(ftOther);
    if (record->FontType == ftType0)
        return record;

    QByteArray standardName = record->BaseFont;
    int32_t standard = 0;
    if (!FindStandardFont(standardName, standard))
        standard = 0;

    // The base encoding and the differences.
    QByteArray baseName;
    std::array<QByteArray, 256> names;
    std::unique_ptr<TPDFObject> differences;
    if (auto encoding = font.GetKeyObject("/Encoding")) {
        if (encoding->Kind == vtDictionary) {
            baseName = DecodeNameEscapes(nameOf(encoding->GetNameValue("/BaseEncoding")));
            differences = encoding->GetKeyObject("/Differences");
        } else if (encoding->Kind == vtName) {
            baseName = DecodeNameEscapes(nameOf(encoding->AsName()));
        }
    }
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
    record->EncodingIndex = uint8_t(base < 0 ? 0 : base);
    if (base >= 0) {
        for (int c = 0; c < 256; ++c)
            names[size_t(c)] = EncodingGlyphName(base, uint8_t(c));
    }
    applyDifferences(differences.get(), names);

    for (int c = 0; c < 256; ++c) {
        const uint16_t u = GlyphNameToUnicode(names[size_t(c)]);
        record->Unicodes[size_t(c)] = u == 0 ? 32 : u;
        uint8_t ansi = 32;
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

    double missing = 0;
    if (auto descriptor = font.GetKeyObject("/FontDescriptor")) {
        if (descriptor->Kind == vtDictionary)
            missing = descriptor->GetNumber("/MissingWidth", 0);
    }
    if (!std::isfinite(missing))
        missing = 0;
    record->Widths.fill(missing * 0.001);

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
    const int firstCode = int(first & 0xFF);
    const int lastCode = int(last & 0xFF);
    if (font.GetValueType("/Widths") != vtNone) {
        auto widthsObject = font.GetKeyObject("/Widths");
        const double scale = record->FontType == ftType3 ? record->FontMatrix[0] : 0.001;
        const std::vector<double> widths = numbersOf(widthsObject.get(), 256);
        for (int c = firstCode, i = 0; c <= lastCode && size_t(i) < widths.size(); ++c, ++i)
            record->Widths[size_t(c)] = widths[size_t(i)] * scale;
    } else if (standard != 0) {
        for (int c = 0; c < 256; ++c)
            record->Widths[size_t(c)] = GetBuiltinWidth(names[size_t(c)], standard) * 0.001;
    }
    return record;
}

void TPDFFontsManager::LoadFont(const QByteArray& resName, const TPDFObject& fontObject, int32_t key)
{
    for (const auto& item : items_) {
        if (item->ObjectKey == key) {
            used_.emplace_back(resName, item);
            return;
        }
    }
    std::shared_ptr<TPDFFontStruct> record = ReadSimpleFont(fontObject);
    record->ObjectKey = key;
    record->ResName = resName;
    items_.push_back(record);
    used_.emplace_back(resName, record);
}

TPDFFontRef TPDFFontsManager::FindFont(const QByteArray& resName) const
{
    for (const auto& [name, font] : used_) {
        if (name == resName)
            return font;
    }
    return nullptr;
}

void TPDFFontsManager::Clear()
{
    items_.clear();
    used_.clear();
    ResourcesKey = 0;
}

} // namespace tessivo::pdf::textextract
