/*
 * Reads colour spaces from the text of a PDF and converts colours and image samples to RGB.
 * CreateColorSpace cuts out one value and gives it to fromValue, which follows references and is
 * called again for a base or alternate space inside; a TParse carries the depth and the objects
 * being read through that recursion. A space that holds another one works out a colour for it and
 * leaves the conversion to it. TImageColorMap takes over a space, builds tables for the possible
 * sample values in its constructor and answers from them. Failure shows as a null space or as Ok
 * left false.
 */
#include "pdf/content/colorspace/PdfColorSpace.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <algorithm>
#include <cmath>

namespace tessivo::pdf {

namespace {

// Written so that a NaN fails the first test and becomes 0; 1.7 becomes 1.
float clip01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

void toBytes(const float rgb[3], uint8_t bgr[3])
{
    bgr[0] = ColorByte(rgb[2]);
    bgr[1] = ColorByte(rgb[1]);
    bgr[2] = ColorByte(rgb[0]);
}

// Spaces inside spaces, and references followed, at most this deep.
constexpr int kMaxDepth = 8;

struct TParse {
    TPDFStruct& Pdf;
    int Depth = 0;
    std::vector<int32_t> Visiting; // objects being read: a reference back is a cycle
};

// The value text of a single value, its references followed: the text of
// the value itself (type and position just inside it as GetNextValueType
// leaves them) and the object that holds it. False for a reference cycle,
// a missing object or nesting too deep.
struct TValue {
    QByteArray Text;
    int32_t Pos = 1;
    uint8_t Type = vtNone;
    TPDFObjectRef Holder;
    TPDFObjectRef Ref; // the last reference followed; 0 when the value was direct
};

// Follows reference after reference until a value turns up. Visiting catches a way back into an
// object that fromValue is still reading; a chain that only points round in circles is ended by
// the limit of kMaxDepth hops, so eight are followed and a ninth fails. Holder moves along with
// each hop, because strings found inside must be decrypted with the number of the object they
// stand in.
bool resolve(TParse& p, const QByteArray& text, TPDFObjectRef holder, TValue& v)
{
    v.Text = text;
    v.Pos = 1;
    v.Holder = holder;
    v.Type = GetNextValueType(v.Text, v.Pos);
    for (int hops = 0; v.Type == vtReference; ++hops) {
        TPDFObjectRef ref;
        ReadReference(v.Text, v.Pos, ref);
        if (hops >= kMaxDepth || ref.Number <= 0 ||
            std::find(p.Visiting.begin(), p.Visiting.end(), ref.Number) != p.Visiting.end())
            return false;
        QByteArray object;
        if (!GetObjectText(p.Pdf, ref.Number, object))
            return false;
        v.Text = object;
        v.Pos = 1;
        v.Holder = ref;
        v.Ref = ref;
        v.Type = GetNextValueType(v.Text, v.Pos);
    }
    return v.Type != vtNone;
}

// Whether the strings of an object are stored encrypted one by one: a
// plain object of an encrypted file (an object inside an object stream is
// encrypted with its stream).
bool stringsEncrypted(const TPDFStruct& pdf, TPDFObjectRef holder)
{
    return pdf.Security && holder.Number > 0 && size_t(holder.Number) < pdf.Xref.size() &&
           pdf.Xref[size_t(holder.Number)].Second == -1;
}

QByteArray decryptedString(const TPDFStruct& pdf, const QByteArray& bytes, TPDFObjectRef holder)
{
    if (!stringsEncrypted(pdf, holder) || bytes.isEmpty())
        return bytes;
    bool ok = false;
    const QByteArray clear = pdf.Security->DecryptString(bytes, dkString, holder.Number, holder.Generation, false, &ok);
    // Failed decryption gives no bytes rather than the encrypted ones; a colour table read from it
    // then stays at zero.
    return ok ? clear : QByteArray();
}

bool readNumber(const QByteArray& item, double& value)
{
    int32_t pos = 1;
    const uint8_t t = GetNextValueType(item, pos);
    if (!IsNumberType(t))
        return false;
    value = ReadNumberValue(t, item, pos);
    return std::isfinite(value);
}

// The items of the array value (references to the array followed).
bool arrayItems(TParse& p, const QByteArray& text, TPDFObjectRef holder, std::vector<QByteArray>& items,
                TPDFObjectRef* arrayHolder = nullptr)
{
    TValue v;
    if (!resolve(p, text, holder, v) || v.Type != vtArray)
        return false;
    items.clear();
    ReadArrayItems(v.Text, v.Pos, items);
    if (arrayHolder)
        *arrayHolder = v.Holder;
    return true;
}

// Up to count numbers of a dictionary's array entry into out; a value that
// is no number leaves its field.
void readNumbers(TParse& p, const QByteArray& dict, const QByteArray& key, float* const* out, int count,
                 TPDFObjectRef holder)
{
    int32_t pos = 1;
    QByteArray text = dict;
    if (FindTopLevelKeyResolved(p.Pdf, text, key, pos) != vtArray)
        return;
    std::vector<QByteArray> items;
    ReadArrayItems(text, pos, items);
    // Extra items are ignored and a short array fills only the first fields: with two numbers in
    // /WhitePoint, the third keeps the value it had.
    for (int i = 0; i < count && size_t(i) < items.size(); ++i) {
        double v = 0;
        if (readNumber(items[size_t(i)], v))
            *out[i] = float(v);
    }
}

std::unique_ptr<TColorSpace> fromValue(TParse& p, const QByteArray& text, TPDFObjectRef holder);

// The device space for a number of components. Two, or anything else but 1, 3 and 4, has none, and
// an ICCBased space with such an /N is then refused.
std::unique_ptr<TColorSpace> defaultForComponents(int64_t n)
{
    switch (n) {
    case 1:
        return std::make_unique<TDeviceGrayColorSpace>();
    case 3:
        return std::make_unique<TDeviceRGBColorSpace>();
    case 4:
        return std::make_unique<TDeviceCMYKColorSpace>();
    default:
        return nullptr;
    }
}

std::unique_ptr<TColorSpace> fromName(const QByteArray& name)
{
    // The calibrated names give plain device spaces. An array that begins with /CalRGB ends up
    // here too, through the last branch of fromValue, and its dictionary is not read.
    if (name == "DeviceGray" || name == "CalGray" || name == "G")
        return std::make_unique<TDeviceGrayColorSpace>();
    if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB")
        return std::make_unique<TDeviceRGBColorSpace>();
    if (name == "DeviceCMYK" || name == "CMYK")
        return std::make_unique<TDeviceCMYKColorSpace>();
    if (name == "Pattern") {
        // A pattern has no colour of its own here, so an RGB space stands in and carries the mark;
        // parseIndexed and tintParts refuse a space with that mark as their inner space.
        auto space = std::make_unique<TDeviceRGBColorSpace>();
        space->FromPattern = true;
        return space;
    }
    return nullptr;
}

std::unique_ptr<TColorSpace> parseLab(TParse& p, const std::vector<QByteArray>& items, TPDFObjectRef holder)
{
    TValue dict;
    if (items.size() < 2 || !resolve(p, items[1], holder, dict) || dict.Type != vtDictionary)
        return nullptr;
    auto lab = std::make_unique<TLabColorSpace>();
    float* white[] = {&lab->WhiteX, &lab->WhiteY, &lab->WhiteZ};
    float* black[] = {&lab->BlackX, &lab->BlackY, &lab->BlackZ};
    float* range[] = {&lab->AMin, &lab->AMax, &lab->BMin, &lab->BMax};
    readNumbers(p, dict.Text, "/WhitePoint", white, 3, dict.Holder);
    readNumbers(p, dict.Text, "/BlackPoint", black, 3, dict.Holder);
    readNumbers(p, dict.Text, "/Range", range, 4, dict.Holder);
    // Must follow the reading of /WhitePoint, from which the scale factors are worked out.
    lab->ComputeScale();
    return lab;
}

std::unique_ptr<TColorSpace> parseICCBased(TParse& p, const std::vector<QByteArray>& items, TPDFObjectRef holder)
{
    TValue stream;
    // The stream's dictionary is enough: the profile is not decoded, its reference is kept in
    // Profile and the alternate converts the colours.
    if (items.size() < 2 || !resolve(p, items[1], holder, stream) || stream.Type != vtDictionary)
        return nullptr;
    QByteArray dict = stream.Text;
    int32_t pos = 1;
    if (FindTopLevelKeyResolved(p.Pdf, dict, "/N", pos) != vtInteger)
        return nullptr;
    const int64_t n = ReadPDFInteger(dict, pos);
    std::unique_ptr<TColorSpace> alternate;
    // Both are set back because the search for /N left pos at its value, and /Alternate may stand
    // before it. Only an alternate given as a name is used; for any other form the default of /N
    // steps in.
    dict = stream.Text;
    pos = 1;
    if (FindTopLevelKeyResolved(p.Pdf, dict, "/Alternate", pos) == vtName) {
        QByteArray name;
        ReadPDFName(dict, pos, name);
        alternate = fromName(name);
    }
    // An alternate of another component count would read the samples
    // wrongly: the default space of /N stands in.
    if (!alternate || alternate->GetNComps() != n)
        alternate = defaultForComponents(n);
    if (!alternate)
        return nullptr;
    auto space = std::make_unique<TICCBasedColorSpace>(int32_t(n), std::move(alternate));
    space->Profile = stream.Ref;
    float* ranges[8];
    for (int i = 0; i < 4; ++i) {
        // The /Range numbers come in pairs, so the pointers alternate between minimum and maximum:
        // for /N 3 six numbers go to min 0, max 0, min 1, max 1, min 2, max 2.
        ranges[2 * i] = &space->RangeMin[size_t(i)];
        ranges[2 * i + 1] = &space->RangeMax[size_t(i)];
    }
    readNumbers(p, stream.Text, "/Range", ranges, int(std::min<int64_t>(n, 4)) * 2, stream.Holder);
    return space;
}

std::unique_ptr<TColorSpace> parseIndexed(TParse& p, const std::vector<QByteArray>& items, TPDFObjectRef holder)
{
    if (items.size() < 4)
        return nullptr;
    std::unique_ptr<TColorSpace> base = fromValue(p, items[1], holder);
    // An Indexed base would make entries refer to entries, and a pattern has no components to look
    // up; both are refused.
    if (!base || base->Kind == cskIndexed || base->FromPattern)
        return nullptr;
    TValue hival;
    if (!resolve(p, items[2], holder, hival) || hival.Type != vtInteger)
        return nullptr;
    const int64_t hi = ReadPDFInteger(hival.Text, hival.Pos);
    if (hi < 0 || hi > 255)
        return nullptr;
    auto space = std::make_unique<TIndexedColorSpace>(std::move(base), int32_t(hi));

    TValue lookup;
    if (!resolve(p, items[3], holder, lookup))
        return nullptr;
    QByteArray bytes;
    if (lookup.Type == vtLiteralString || lookup.Type == vtHexString) {
        int32_t pos = 1;
        const uint8_t t = GetNextValueType(lookup.Text, pos);
        ReadStringValue(t, lookup.Text, pos, bytes);
        bytes = decryptedString(p.Pdf, bytes, lookup.Holder);
    } else if (lookup.Type == vtDictionary && lookup.Ref.Number > 0) {
        TBigByteArray data;
        if (!ReadStreamData(p.Pdf, lookup.Ref.Number, data))
            return nullptr;
        bytes = data.left(space->Lookup.size());
    } else {
        return nullptr;
    }
    // The constructor has filled Lookup with zeros for hival + 1 entries. A shorter table leaves
    // the last ones at zero and a longer one is cut: hival 3 over RGB needs 12 bytes, so 9 bytes
    // leave entry 3 at zero.
    std::copy_n(bytes.constData(), std::min(bytes.size(), space->Lookup.size()), space->Lookup.data());
    return space;
}

// A tint transform and its alternate; null when either cannot be made.
bool tintParts(TParse& p, const QByteArray& alternateText, const QByteArray& functionText, TPDFObjectRef holder,
               std::unique_ptr<TColorSpace>& alternate, std::unique_ptr<TPDFFunction>& func)
{
    alternate = fromValue(p, alternateText, holder);
    if (!alternate || alternate->Kind == cskIndexed || alternate->FromPattern)
        return false;
    int32_t position = 1;
    func = CreatePDFFunction(functionText, p.Pdf, position);
    return func != nullptr;
}

std::unique_ptr<TColorSpace> parseSeparation(TParse& p, const std::vector<QByteArray>& items, TPDFObjectRef holder)
{
    TValue name;
    if (items.size() < 4 || !resolve(p, items[1], holder, name) || name.Type != vtName)
        return nullptr;
    QByteArray colorant;
    ReadPDFName(name.Text, name.Pos, colorant);
    std::unique_ptr<TColorSpace> alternate;
    std::unique_ptr<TPDFFunction> func;
    if (!tintParts(p, items[2], items[3], holder, alternate, func))
        return nullptr;
    return std::make_unique<TSeparationColorSpace>(colorant, std::move(alternate), std::move(func));
}

std::unique_ptr<TColorSpace> parseDeviceN(TParse& p, const std::vector<QByteArray>& items, TPDFObjectRef holder)
{
    std::vector<QByteArray> nameItems;
    if (items.size() < 4 || !arrayItems(p, items[1], holder, nameItems) || nameItems.empty() ||
        nameItems.size() > size_t(kMaxColorComponents))
        return nullptr;
    std::vector<QByteArray> names;
    for (const QByteArray& item : nameItems) {
        int32_t pos = 1;
        if (GetNextValueType(item, pos) != vtName)
            return nullptr;
        QByteArray name;
        ReadPDFName(item, pos, name);
        names.push_back(name);
    }
    std::unique_ptr<TColorSpace> alternate;
    std::unique_ptr<TPDFFunction> func;
    if (!tintParts(p, items[2], items[3], holder, alternate, func))
        return nullptr;
    return std::make_unique<TDeviceNColorSpace>(std::move(names), std::move(alternate), std::move(func));
}

std::unique_ptr<TColorSpace> fromValue(TParse& p, const QByteArray& text, TPDFObjectRef holder)
{
    // Depth goes back down on every return. An exception skips that, but it ends in
    // CreateColorSpace, where the whole TParse is dropped.
    if (++p.Depth > kMaxDepth) {
        --p.Depth;
        return nullptr;
    }
    std::unique_ptr<TColorSpace> space;
    TValue v;
    if (resolve(p, text, holder, v)) {
        // The object stays on the stack while its contents are read: if object 7 is an Indexed
        // space with base 7 0 R, resolve finds 7 in Visiting and the space is refused instead of
        // recursing.
        if (v.Ref.Number > 0)
            p.Visiting.push_back(v.Ref.Number);
        if (v.Type == vtName) {
            QByteArray name;
            ReadPDFName(v.Text, v.Pos, name);
            space = fromName(name);
        } else if (v.Type == vtArray) {
            std::vector<QByteArray> items;
            ReadArrayItems(v.Text, v.Pos, items);
            TValue first;
            QByteArray family;
            if (!items.empty() && resolve(p, items[0], v.Holder, first) && first.Type == vtName)
                ReadPDFName(first.Text, first.Pos, family);
            if (family == "Lab")
                space = parseLab(p, items, v.Holder);
            else if (family == "ICCBased")
                space = parseICCBased(p, items, v.Holder);
            else if (family == "Indexed" || family == "I")
                space = parseIndexed(p, items, v.Holder);
            else if (family == "Separation")
                space = parseSeparation(p, items, v.Holder);
            else if (family == "DeviceN")
                space = parseDeviceN(p, items, v.Holder);
            else if (!family.isEmpty())
                space = fromName(family);
        }
        if (v.Ref.Number > 0)
            p.Visiting.pop_back();
    }
    --p.Depth;
    return space;
}

} // namespace

// ---- The spaces --------------------------------------------------------------------

void TColorSpace::GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const
{
    float rgb[3];
    GetRGB(color, rgb);
    toBytes(rgb, bgr);
}

void TColorSpace::GetDefaultRanges(float* low, float* range, int32_t) const
{
    // range is the width from low, not the upper end; the Decode arithmetic multiplies by it.
    for (int32_t i = 0; i < GetNComps() && i < kMaxColorComponents; ++i) {
        low[i] = 0;
        range[i] = 1;
    }
}

void TDeviceGrayColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    rgb[0] = rgb[1] = rgb[2] = clip01(color[0]);
}

void TDeviceGrayColorSpace::GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const
{
    bgr[0] = bgr[1] = bgr[2] = ColorByte(color[0]);
}

void TDeviceRGBColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    for (int i = 0; i < 3; ++i)
        rgb[i] = clip01(color[size_t(i)]);
}

void TDeviceRGBColorSpace::GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const
{
    bgr[0] = ColorByte(color[2]);
    bgr[1] = ColorByte(color[1]);
    bgr[2] = ColorByte(color[0]);
}

void TDeviceCMYKColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    const float k = color[3];
    // Black is added to each ink and the sum clipped, so K 1 gives full ink in all three and
    // therefore black.
    const float c = clip01(color[0] + k), m = clip01(color[1] + k), y = clip01(color[2] + k);
    // Weights for the corners of the ink cube: aw is bare paper, ac, am and ay one ink, ar, ag and
    // ab two. All three inks together have no term because they add no light. With C 1 alone, ac
    // is 1 and the result is 0, 0.6196, 0.7804.
    const float aw = (1 - c) * (1 - m) * (1 - y), ac = c * (1 - m) * (1 - y), am = (1 - c) * m * (1 - y),
                ay = (1 - c) * (1 - m) * y, ar = (1 - c) * m * y, ag = c * (1 - m) * y, ab = c * m * (1 - y);
    rgb[0] = clip01(aw + 0.9137f * am + 0.9961f * ay + 0.9882f * ar);
    rgb[1] = clip01(aw + 0.6196f * ac + ay + 0.5176f * ag);
    rgb[2] = clip01(aw + 0.7804f * ac + 0.5412f * am + 0.0667f * ar + 0.2118f * ag + 0.4863f * ab);
}

namespace {
constexpr double kXYZToRGB[3][3] = {
    {3.240449, -1.537136, -0.498531}, {-0.969265, 1.876011, 0.041556}, {0.055643, -0.204026, 1.057229}};

// Inverse of the CIE Lab curve: a cube from 6/29 upwards and a straight line below, which meet
// there at about 0.00886.
double labF(double t) { return t >= 6.0 / 29.0 ? t * t * t : (108.0 / 841.0) * (t - 4.0 / 29.0); }
} // namespace

void TLabColorSpace::ComputeScale()
{
    float* k[] = {&KR, &KG, &KB};
    for (int i = 0; i < 3; ++i) {
        // One over the linear RGB of the white point, so that white comes out as 1, 1, 1. A sum of
        // zero, or one that is not finite, gives the factor 1.
        const double d = kXYZToRGB[i][0] * WhiteX + kXYZToRGB[i][1] * WhiteY + kXYZToRGB[i][2] * WhiteZ;
        *k[i] = d != 0 && std::isfinite(d) ? float(1 / d) : 1.0f;
    }
}

void TLabColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    // L 100 with a and b 0 makes all three arguments 1, so xyz is the white point and the scale
    // factors bring it to 1, 1, 1. L 50 gives t1 0.569, a cube of 0.184 and, after the square root
    // that serves as gamma, about 0.43 in each channel.
    const double t1 = (color[0] + 16.0) / 116.0;
    const double tx = t1 + color[1] / 500.0, tz = t1 - color[2] / 200.0;
    const double xyz[3] = {WhiteX * labF(tx), WhiteY * labF(t1), WhiteZ * labF(tz)};
    const float k[3] = {KR, KG, KB};
    for (int i = 0; i < 3; ++i) {
        const double v = k[i] * (kXYZToRGB[i][0] * xyz[0] + kXYZToRGB[i][1] * xyz[1] + kXYZToRGB[i][2] * xyz[2]);
        rgb[i] = float(std::sqrt(double(clip01(float(v)))));
    }
}

void TLabColorSpace::GetDefaultRanges(float* low, float* range, int32_t) const
{
    // The second value is again a width: a /Range for a of -100 to 100 gives low -100 and range
    // 200.
    low[0] = 0;
    range[0] = 100;
    low[1] = AMin;
    range[1] = AMax - AMin;
    low[2] = BMin;
    range[2] = BMax - BMin;
}

TICCBasedColorSpace::TICCBasedColorSpace(int32_t nComps, std::unique_ptr<TColorSpace> alternate)
    : NComps(nComps), Alternate(std::move(alternate))
{
    Kind = Alternate ? Alternate->Kind : uint8_t(cskNone);
}

void TICCBasedColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const { Alternate->GetRGB(color, rgb); }

void TICCBasedColorSpace::GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const
{
    Alternate->GetRGBBytes(color, bgr);
}

void TICCBasedColorSpace::GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const
{
    Alternate->GetDefaultRanges(low, range, maxImgPixel);
}

TIndexedColorSpace::TIndexedColorSpace(std::unique_ptr<TColorSpace> base, int32_t hiVal)
    : Base(std::move(base)), HiVal(hiVal)
{
    Kind = cskIndexed;
    // The parameter base has been moved from by now, so the size must come from Base. With hiVal 3
    // and an RGB base this is 4 * 3 = 12 bytes.
    Lookup = QByteArray(qsizetype(hiVal + 1) * Base->GetNComps(), '\0');
}

void TIndexedColorSpace::EntryColor(int32_t index, TColorComponents& color) const
{
    // Indexes out of range use the nearest entry: with HiVal 3, index 9 reads entry 3.
    const int32_t i = std::clamp(index, 0, HiVal);
    const int32_t n = Base->GetNComps();
    std::array<float, kMaxColorComponents> low{}, range{};
    // A table byte covers the base's whole default range, not 0 to 1: for a Lab component from
    // -100 to 100, byte 0 is -100 and byte 255 is 100. The cast to uint8_t is needed because char
    // may be signed.
    Base->GetDefaultRanges(low.data(), range.data(), HiVal);
    color.fill(0);
    for (int32_t j = 0; j < n && j < kMaxColorComponents; ++j)
        color[size_t(j)] = low[size_t(j)] + uint8_t(Lookup[qsizetype(i) * n + j]) / 255.0f * range[size_t(j)];
}

void TIndexedColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    TColorComponents entry;
    EntryColor(int32_t(std::floor(color[0] + 0.5f)), entry);
    Base->GetRGB(entry, rgb);
}

void TIndexedColorSpace::GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const
{
    low[0] = 0;
    // The width equals the largest sample, so a sample decodes to itself as an index: at 4 bits, 9
    // gives 9 * 15 / 15 = 9.
    range[0] = float(maxImgPixel);
}

namespace {
// The alternate's colour of one tint (or DeviceN's tints): the function's
// outputs, missing ones 0.
void applyTint(const TPDFFunction& func, const TColorComponents& in, TColorComponents& out)
{
    out.fill(0);
    func.Transform(in.data(), out.data());
}
} // namespace

TTintedColorSpace::TTintedColorSpace(std::unique_ptr<TColorSpace> alternate, std::unique_ptr<TPDFFunction> func)
    : Alternate(std::move(alternate)), Func(std::move(func))
{
    Kind = cskSeparation;
}

void TTintedColorSpace::TintColor(const TColorComponents& color, TColorComponents& alternate) const
{
    applyTint(*Func, color, alternate);
}

void TTintedColorSpace::GetRGB(const TColorComponents& color, float rgb[3]) const
{
    TColorComponents alt;
    TintColor(color, alt);
    Alternate->GetRGB(alt, rgb);
}

std::unique_ptr<TColorSpace> CreateColorSpace(const QByteArray& text, TPDFStruct& pdf, int32_t& position,
                                              TPDFObjectRef holder)
{
    // The value at the position, alone, and the position past it.
    int32_t pos = position;
    // Run on a copy of the position: it moves just inside the value, while the text handed on has
    // to start at the value's first character, which is searched for below.
    const uint8_t type = GetNextValueType(text, pos);
    if (type == vtNone)
        return nullptr;
    // The value's first character: past white space and comments.
    int32_t start = std::max(position, 1);
    while (start <= text.size()) {
        const uint8_t c = uint8_t(text[start - 1]);
        if (c == '%') {
            while (start <= text.size() && text[start - 1] != '\n' && text[start - 1] != '\r')
                ++start;
        } else if (IsPDFWhite(c)) {
            ++start;
        } else {
            break;
        }
    }
    int32_t end = pos;
    SkipValue(type, text, end);
    // The caller's position moves past the value even if no space comes of it; it stays where it
    // was only when no value was found.
    position = end;
    TParse p{pdf, 0, {}};
    try {
        return fromValue(p, text.mid(start - 1, end - start), holder);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---- The image colour map ----------------------------------------------------------

TImageColorMap::TImageColorMap(int32_t bits, std::unique_ptr<TColorSpace> colorSpace, const QByteArray& decode)
    : ColorSpace(std::move(colorSpace)), Bits(bits)
{
    // Each return from here on leaves Ok false, which GetPalette, ConvertBitmap and ConvertSamples
    // test; Ok turns true in the last line.
    if (!ColorSpace || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return;
    NComps = ColorSpace->GetNComps();
    if (NComps < 1 || NComps > kMaxColorComponents)
        return;
    const int32_t maxPixel = (1 << bits) - 1;
    if (!decode.trimmed().isEmpty()) {
        int32_t pos = 1;
        if (GetNextValueType(decode, pos) != vtArray)
            return;
        std::vector<QByteArray> items;
        ReadArrayItems(decode, pos, items);
        if (items.size() < size_t(2 * NComps))
            return;
        for (int32_t i = 0; i < NComps; ++i) {
            double a = 0, b = 0;
            if (!readNumber(items[size_t(2 * i)], a) || !readNumber(items[size_t(2 * i + 1)], b))
                return;
            // A falling pair gives a negative width and inverts the image: [1 0] gives low 1 and
            // range -1, so at 1 bit sample 0 becomes 1 and sample 1 becomes 0.
            DecodeLow[size_t(i)] = float(a);
            DecodeRange[size_t(i)] = float(b - a);
        }
    } else {
        ColorSpace->GetDefaultRanges(DecodeLow.data(), DecodeRange.data(), maxPixel);
    }
    // The tables have one row for each possible sample value, from 2 rows at 1 bit to 65536 at 16
    // bits.
    const size_t entries = size_t(1) << bits;
    if (const auto* indexed = dynamic_cast<const TIndexedColorSpace*>(ColorSpace.get())) {
        // The rows hold colours of the base, not indexes, and a set LookupSpace tells the reading
        // methods so. It points into ColorSpace and is valid as long as that lives.
        LookupSpace = indexed->Base.get();
        LookupNComps = LookupSpace->GetNComps();
        Lookup.assign(entries * size_t(LookupNComps), 0);
        TColorComponents color;
        for (size_t i = 0; i < entries; ++i) {
            const double x = std::floor(double(i) * DecodeRange[0] / maxPixel + DecodeLow[0] + 0.5);
            indexed->EntryColor(int32_t(std::clamp(x, 0.0, double(indexed->HiVal))), color);
            std::copy_n(color.begin(), LookupNComps, Lookup.begin() + ptrdiff_t(i * size_t(LookupNComps)));
        }
    } else if (const auto* separation = dynamic_cast<const TSeparationColorSpace*>(ColorSpace.get())) {
        // The tint function runs once for each sample value here instead of once a pixel; the rows
        // hold colours of the alternate.
        LookupSpace = separation->Alternate.get();
        LookupNComps = LookupSpace->GetNComps();
        Lookup.assign(entries * size_t(LookupNComps), 0);
        TColorComponents tint{}, color;
        for (size_t i = 0; i < entries; ++i) {
            tint[0] = float(double(i) * DecodeRange[0] / maxPixel + DecodeLow[0]);
            separation->TintColor(tint, color);
            std::copy_n(color.begin(), LookupNComps, Lookup.begin() + ptrdiff_t(i * size_t(LookupNComps)));
        }
    } else {
        // The columns are the components, each with its own Decode pair. The space itself converts
        // later, pixel by pixel, so a DeviceN function runs then.
        Lookup.assign(entries * size_t(NComps), 0);
        for (size_t i = 0; i < entries; ++i)
            for (int32_t j = 0; j < NComps; ++j)
                Lookup[i * size_t(NComps) + size_t(j)] =
                    float(double(i) * DecodeRange[size_t(j)] / maxPixel + DecodeLow[size_t(j)]);
    }
    // One component a pixel: every sample value's pixel, made once.
    if (NComps == 1) {
        rgbOfSample_.resize(entries * 3);
        for (size_t i = 0; i < entries; ++i) {
            const uint16_t s = uint16_t(i);
            float rgb[3];
            // Works although Ok is still false: GetPixelRGB asks only whether Lookup has been
            // filled, so the tables above must come first.
            GetPixelRGB(&s, rgb);
            for (int c = 0; c < 3; ++c)
                rgbOfSample_[i * 3 + size_t(c)] = ColorByte(rgb[c]);
        }
    }
    // A plain copy of the row is right only if each of the 256 values comes back unchanged in all
    // three channels. With Decode [1 0 1 0 1 0] sample 0 becomes 1.0 instead of 0, and the flag is
    // cleared.
    if (NComps == 3 && bits == 8 && !LookupSpace && dynamic_cast<const TDeviceRGBColorSpace*>(ColorSpace.get())) {
        copiesRGB_ = true;
        for (size_t i = 0; i < entries && copiesRGB_; ++i)
            for (size_t c = 0; c < 3; ++c)
                copiesRGB_ = copiesRGB_ && ColorByte(Lookup[i * 3 + c]) == i;
    }
    Ok = true;
}

void TImageColorMap::entryColor(uint32_t sample, TColorComponents& color) const
{
    const int32_t n = LookupSpace ? LookupNComps : NComps;
    const size_t at = size_t(std::min<uint32_t>(sample, (1u << Bits) - 1)) * size_t(n);
    color.fill(0);
    std::copy_n(Lookup.begin() + ptrdiff_t(at), n, color.begin());
}

void TImageColorMap::pixelColor(const uint32_t* samples, TColorComponents& color, const TColorSpace*& space) const
{
    // With LookupSpace the first sample alone picks the row, which is already a colour of that
    // space. Otherwise component j is read from column j of its own sample's row. space tells the
    // caller which of the two must convert the colour.
    if (LookupSpace) {
        entryColor(samples[0], color);
        space = LookupSpace;
        return;
    }
    space = ColorSpace.get();
    color.fill(0);
    const uint32_t top = (1u << Bits) - 1;
    for (int32_t j = 0; j < NComps; ++j)
        color[size_t(j)] = Lookup[size_t(std::min(samples[j], top)) * size_t(NComps) + size_t(j)];
}

void TImageColorMap::GetPalette(uint8_t* palette) const
{
    // Writes red, green and blue for 2^Bits entries, so palette needs room for 768 bytes at 8
    // bits; for a space that is not Indexed it is left as it was.
    if (!Ok || ColorSpace->Kind != cskIndexed || !LookupSpace)
        return;
    const size_t entries = size_t(1) << Bits;
    TColorComponents color;
    for (size_t i = 0; i < entries; ++i) {
        entryColor(uint32_t(i), color);
        float rgb[3];
        LookupSpace->GetRGB(color, rgb);
        for (int c = 0; c < 3; ++c)
            palette[i * 3 + size_t(c)] = ColorByte(rgb[c]);
    }
}

void TImageColorMap::GetPixelRGB(const uint16_t* samples, float rgb[3]) const
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (Lookup.empty())
        return;
    uint32_t values[kMaxColorComponents];
    for (int32_t j = 0; j < NComps; ++j)
        values[j] = samples[j];
    TColorComponents color;
    const TColorSpace* space = nullptr;
    pixelColor(values, color, space);
    space->GetRGB(color, rgb);
}

void TImageColorMap::GetPixelRGB(const uint8_t* samples, float rgb[3]) const
{
    uint16_t values[kMaxColorComponents];
    for (int32_t j = 0; j < NComps; ++j)
        values[j] = samples[j];
    GetPixelRGB(values, rgb);
}

bool TImageColorMap::ConvertBitmap(QImage& bitmap) const
{
    if (!Ok || NComps > 3 || Bits > 8 || bitmap.format() != QImage::Format_RGB888)
        return false;
    const bool grey = dynamic_cast<const TSeparationColorSpace*>(ColorSpace.get()) != nullptr;
    TColorComponents color;
    for (int y = 0; y < bitmap.height(); ++y) {
        uint8_t* p = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            // The three bytes are taken as raw samples, not scaled ones, and are copied out before
            // the same bytes are overwritten with the result.
            const uint32_t samples[3] = {p[0], p[1], p[2]};
            const TColorSpace* space = nullptr;
            pixelColor(samples, color, space);
            uint8_t bgr[3];
            space->GetRGBBytes(color, bgr);
            p[0] = bgr[2];
            p[1] = bgr[1];
            p[2] = bgr[0];
            // The weights add up to 108, so white stays 255, and 255, 0, 0 gives 32 * 255 / 108 =
            // 75.
            if (grey)
                p[0] = p[1] = p[2] = uint8_t((32 * p[0] + 64 * p[1] + 12 * p[2]) / 108);
        }
    }
    return true;
}

void TImageColorMap::ConvertSamples(const uint8_t* samples, int32_t width, uint8_t* rgb) const
{
    // samples must hold width * NComps samples of Bits bits, and rgb needs width * 3 bytes: 10
    // pixels of one 4-bit component read 5 bytes and write 30.
    if (!Ok || width <= 0)
        return;
    const uint32_t mask = (1u << Bits) - 1;
    size_t bit = 0;
    // Samples are packed with the high bits first: at 4 bits, byte 0xA7 gives 10 and then 7. Two
    // bytes make a 16-bit sample, high byte first: 0x12 0x34 gives 4660. The count starts at 0 for
    // each call, so a row must begin on a whole byte.
    const auto next = [&]() -> uint32_t {
        uint32_t v = 0;
        if (Bits == 8) {
            v = samples[bit >> 3];
        } else if (Bits == 16) {
            v = (uint32_t(samples[bit >> 3]) << 8) | samples[(bit >> 3) + 1];
        } else {
            const uint32_t byte = samples[bit >> 3];
            v = (byte >> (8 - Bits - (bit & 7))) & mask;
        }
        bit += size_t(Bits);
        return v;
    };
    if (copiesRGB_) {
        std::copy_n(samples, size_t(width) * 3, rgb);
        return;
    }
    if (!rgbOfSample_.empty()) {
        for (int32_t x = 0; x < width; ++x)
            std::copy_n(rgbOfSample_.begin() + ptrdiff_t(next()) * 3, 3, rgb + size_t(x) * 3);
        return;
    }
    uint32_t values[kMaxColorComponents], last[kMaxColorComponents];
    uint8_t lastRGB[3] = {0, 0, 0};
    // last holds nothing before the first pixel, so the comparison waits for this flag.
    bool haveLast = false;
    TColorComponents color;
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t j = 0; j < NComps; ++j)
            values[j] = next();
        uint8_t* out = rgb + size_t(x) * 3;
        // Runs of one colour are common: the last pixel's answer is kept.
        if (haveLast && std::equal(values, values + NComps, last)) {
            std::copy_n(lastRGB, 3, out);
            continue;
        }
        const TColorSpace* space = nullptr;
        pixelColor(values, color, space);
        float f[3];
        space->GetRGB(color, f);
        for (int c = 0; c < 3; ++c)
            out[c] = lastRGB[c] = ColorByte(f[c]);
        std::copy_n(values, NComps, last);
        haveLast = true;
    }
}

} // namespace tessivo::pdf
