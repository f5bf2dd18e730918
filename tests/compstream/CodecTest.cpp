// Values, property lists and component records of the component-stream codec:
// each type both ways, the writer's choices and damaged streams.

#include "core/streaming/ComponentValues.h"
#include "core/streaming/ZStreams.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QtEndian>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>

using namespace tessivo;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Decodes the first value in bytes from an in-memory buffer. If consumed is given, it receives the
// reader's offset just after that value, so a caller can tell whether trailing bytes were left
// alone. An EReadError passes straight through.
TStreamValue readOne(const QByteArray& bytes, qint64* consumed = nullptr)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TValueReader r(b);
    TStreamValue v = r.ReadValue();
    if (consumed)
        *consumed = r.Offset();
    return v;
}

// The way back for readOne: the value is written under the type it already carries, so a value
// read from bytes can be compared with those same bytes.
QByteArray writeOne(const TStreamValue& v)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    TValueWriter w(b);
    w.WriteValue(v);
    return b.data();
}

// Runs f on a writer over an empty buffer and returns what reached the buffer. If f throws, the
// exception leaves this function and the bytes are lost, so a test that wants to look at the
// output after a refusal has to catch inside f. The buffer is read while the writer still exists,
// so f's output must have reached the device by the time it returns.
template <typename F> QByteArray written(F f)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    TValueWriter w(b);
    f(w);
    return b.data();
}

// A sequential device over bytes, as a zlib stream is.
class Sequential : public QIODevice {
public:
    explicit Sequential(QByteArray d) : data(std::move(d)) { open(ReadOnly); }
    // Being sequential takes away seeking and a total size, so the reader cannot compare a
    // declared length with the bytes that remain as it can with a QBuffer.
    bool isSequential() const override { return true; }
protected:
    // Hands out at most what is left: with 5 bytes remaining and max 16 it copies 5, and at the
    // end it returns 0 rather than an error.
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, data.size() - pos);
        std::memcpy(out, data.constData() + pos, size_t(n));
        pos += n;
        return n;
    }
    // QIODevice requires this override; -1 reports failure, as the device is for reading.
    qint64 writeData(const char*, qint64) override { return -1; }
private:
    QByteArray data;
    // The index of the next byte to hand out from data, separate from QIODevice's own pos().
    // QIODevice may buffer ahead, so this can be further on than what the caller has taken.
    qint64 pos = 0;
};

} // namespace

// Takes each row through three steps: read the bytes and check type and content, write the value
// back and expect the same bytes, then read them again from a Sequential device and expect an
// equal value.
TEST(CodecValues, EachTypeReadsAndWritesBack)
{
    struct Case {
        const char* bytes;
        TValueType type;
        // Left null for the types whose type byte is the whole value; there is no content to check
        // beyond the type itself.
        std::function<void(const TStreamValue&)> check;
    };
    // The first byte of a row is the type, and numbers after it are little-endian: 03ff7f is type
    // 3 with 0x7fff, or 32767. Spaces just group the digits and are removed before decoding.
    // Currency is checked as its raw integer, in ten-thousandths, so 50000 stands for 5.
    const Case cases[] = {
        {"0280", TValueType::vaInt8, [](const TStreamValue& v) { EXPECT_EQ(v.Int, -128); }},
        {"03ff7f", TValueType::vaInt16, [](const TStreamValue& v) { EXPECT_EQ(v.Int, 32767); }},
        {"0400000080", TValueType::vaInt32, [](const TStreamValue& v) { EXPECT_EQ(v.Int, INT32_MIN); }},
        {"13ffffffffffffff7f", TValueType::vaInt64, [](const TStreamValue& v) { EXPECT_EQ(v.Int, INT64_MAX); }},
        // 1.5 as 80-bit extended: mantissa c000..., exponent 3fff
        {"0500000000000000c0ff3f", TValueType::vaExtended,
         [](const TStreamValue& v) { EXPECT_EQ(ExtendedToDouble(v.Ext), 1.5); }},
        {"0f0000c03f", TValueType::vaSingle, [](const TStreamValue& v) { EXPECT_EQ(v.Real, 1.5); }},
        {"15000000000000f83f", TValueType::vaDouble, [](const TStreamValue& v) { EXPECT_EQ(v.Real, 1.5); }},
        {"10 50c3000000000000", TValueType::vaCurrency, [](const TStreamValue& v) { EXPECT_EQ(v.Int, 50000); }},
        {"11 0000000000c0e240", TValueType::vaDate, [](const TStreamValue& v) { EXPECT_EQ(v.Real, 38400.0); }},
        {"0603616263", TValueType::vaString, [](const TStreamValue& v) { EXPECT_EQ(v.Bytes, "abc"); }},
        {"0c03000000e9e8e7", TValueType::vaLString, [](const TStreamValue& v) { EXPECT_EQ(v.Bytes, hex("e9e8e7")); }},
        {"1403000000c3a978", TValueType::vaUTF8String,
         [](const TStreamValue& v) { EXPECT_EQ(QString::fromUtf8(v.Bytes), QString::fromUtf16(u"\u00e9x")); }},
        // A lone surrogate survives.
        {"12020000003d0000d8", TValueType::vaWString,
         [](const TStreamValue& v) { EXPECT_EQ(v.Wide, std::u16string(u"=\xD800")); }},
        {"0705636c526564", TValueType::vaIdent, [](const TStreamValue& v) { EXPECT_EQ(v.Bytes, "clRed"); }},
        {"08", TValueType::vaFalse, nullptr},
        {"09", TValueType::vaTrue, nullptr},
        {"0d", TValueType::vaNil, nullptr},
        {"00", TValueType::vaNull, nullptr},
        {"0a0300000000ff01", TValueType::vaBinary, [](const TStreamValue& v) { EXPECT_EQ(v.Bytes, hex("00ff01")); }},
        {"0b02665a0166 00", TValueType::vaSet,
         [](const TStreamValue& v) { ASSERT_EQ(v.Set.size(), 2u); EXPECT_EQ(v.Set[0], "fZ"); EXPECT_EQ(v.Set[1], "f"); }},
        {"01 0201 0603616263 01 09 00 00", TValueType::vaList,
         [](const TStreamValue& v) {
             // The items are int8 1 (0201), the string "abc" (0603616263) and an inner list
             // holding true (01 09 00); the last 00 ends the outer list. A failing ASSERT leaves
             // just this lambda, which is enough to keep the indexing below it in range.
             ASSERT_EQ(v.List.size(), 3u);
             EXPECT_EQ(v.List[2].Type, TValueType::vaList);
             ASSERT_EQ(v.List[2].List.size(), 1u);
         }},
        // Two items: the first with an index, the second without.
        {"0e 0205 01 0141 0207 00 01 00 00", TValueType::vaCollection,
         [](const TStreamValue& v) {
             // After type 0e, 0205 is the index 5, 01 opens the item's properties, 0141 0207 is A
             // = 7 and 00 closes them. The second item is 01 00, with no index and no properties,
             // and the last 00 ends the collection.
             ASSERT_EQ(v.Collection.size(), 2u);
             EXPECT_TRUE(v.Collection[0].HasIndex);
             EXPECT_EQ(v.Collection[0].Index.Int, 5);
             ASSERT_EQ(v.Collection[0].Props.size(), 1u);
             EXPECT_EQ(v.Collection[0].Props[0].Name, "A");
             EXPECT_FALSE(v.Collection[1].HasIndex);
             EXPECT_TRUE(v.Collection[1].Props.empty());
         }},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(c.bytes).replace(" ", ""));
        SCOPED_TRACE(c.bytes);
        qint64 used = 0;
        // Two stray bytes follow the value so that reading too far shows up as a wrong offset
        // instead of being hidden by the end of the data.
        const TStreamValue v = readOne(bytes + QByteArray("\xAA\xBB", 2), &used);
        EXPECT_EQ(v.Type, c.type);
        EXPECT_EQ(used, bytes.size()); // nothing beyond the value is taken
        if (c.check)
            c.check(v);
        // Writing keeps the type that was read rather than choosing one by content, so a UTF-8
        // string stays type 14 here.
        EXPECT_EQ(writeOne(v).toHex(), bytes.toHex());
        // A sequential device reads the same.
        Sequential s(bytes);
        TValueReader r(s);
        EXPECT_EQ(r.ReadValue(), v);
    }
}

// Checks the values on both sides of each size limit: 127 fits int8 (027f) while 128 needs int16
// (038000), and likewise at 16 and 32 bits.
TEST(CodecWriter, IntegersTakeTheSmallestType)
{
    // Negative numbers are two's complement, little-endian: -129 is 0xff7f and so gives 037fff.
    // The values just outside 32 bits are widened to int64_t before the addition or subtraction,
    // since doing it in int would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0200"}, {-128, "0280"}, {127, "027f"}, {-129, "037fff"}, {128, "038000"},
        {-32768, "030080"}, {32767, "03ff7f"}, {-32769, "04ff7fffff"}, {32768, "0400800000"},
        {INT32_MIN, "0400000080"}, {INT32_MAX, "04ffffff7f"},
        {int64_t(INT32_MAX) + 1, "130000008000000000"}, {int64_t(INT32_MIN) - 1, "13ffffff7fffffffff"},
        {INT64_MIN, "130000000000000080"},
    };
    for (const auto& c : cases) {
        const int64_t v = c.first;
        EXPECT_EQ(written([&](TValueWriter& w) { w.WriteInteger(v); }).toHex(), QByteArray(c.second)) << v;
    }
}

// What the stream's form cannot hold is refused before anything of it is
// written: an integer beyond its type, an empty set member (read back as the
// set's end), an empty property name (read back as the list's end).
TEST(CodecWriter, ValuesTheFormCannotHoldAreRefused)
{
    // Sets type and number independently of each other, which allows pairs that do not fit
    // together, such as vaInt8 with 128.
    const auto fixed = [](TValueType t, int64_t v) {
        TStreamValue x;
        x.Type = t;
        x.Int = v;
        return x;
    };
    // The empty member stands in the middle: written as a zero length it would end the set there,
    // and the bytes of "fsItalic" would be taken for whatever follows the set.
    TStreamValue emptyMember;
    emptyMember.Type = TValueType::vaSet;
    emptyMember.Set = {"fsBold", "", "fsItalic"};
    // A valid item comes before the bad one, so the refusal has to come up out of a nested value.
    TStreamValue inList;
    inList.Type = TValueType::vaList;
    inList.List = {fixed(TValueType::vaInt8, 1), emptyMember};
    const std::pair<const char*, TStreamValue> refused[] = {
        {"int8 128", fixed(TValueType::vaInt8, 128)},
        {"int8 -129", fixed(TValueType::vaInt8, -129)},
        {"int16 32768", fixed(TValueType::vaInt16, 32768)},
        {"int32 2^31", fixed(TValueType::vaInt32, int64_t(1) << 31)},
        {"int32 -2^31 - 1", fixed(TValueType::vaInt32, -(int64_t(1) << 31) - 1)},
        {"empty set member", emptyMember},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        // The throw is caught inside the callback so that written still returns its buffer; the
        // check below then shows that not even the type byte went out.
        QByteArray out = written([&](TValueWriter& w) { EXPECT_THROW(w.WriteValue(c.second), std::invalid_argument); });
        EXPECT_TRUE(out.isEmpty()) << out.toHex().constData();
    }
    // For the list the refusal alone is checked: the exception passes through written and takes
    // the buffer with it.
    EXPECT_THROW(written([&](TValueWriter& w) { w.WriteValue(inList); }), std::invalid_argument);
    EXPECT_THROW(written([](TValueWriter& w) { w.WriteSet({"a", ""}); }), std::invalid_argument);
    EXPECT_TRUE(written([](TValueWriter& w) {
                    EXPECT_THROW(w.WriteProperty({"", IntegerValue(1)}), std::invalid_argument);
                }).isEmpty());

    // The ends of each range, an empty set and a one-letter name are written.
    EXPECT_EQ(written([&](TValueWriter& w) {
                  // In the expected bytes 0b00 is the set type followed directly by its end, and
                  // 01410200 is the name "A" with its length, then int8 0.
                  w.WriteValue(fixed(TValueType::vaInt8, -128));
                  w.WriteValue(fixed(TValueType::vaInt16, 32767));
                  w.WriteValue(fixed(TValueType::vaInt32, INT32_MIN));
                  w.WriteSet({});
                  w.WriteProperty({"A", IntegerValue(0)});
              }).toHex(),
              QByteArray("0280" "03ff7f" "0400000080" "0b00" "01410200"));
}

// An 8-bit text in plain ASCII takes a one-byte length up to 255 characters and a four-byte length
// from 256; other 8-bit texts become UTF-8. A wide text in ASCII follows the same split. Any other
// wide text becomes UTF-8 if that takes fewer bytes than two per UTF-16 unit, and is otherwise
// stored as UTF-16.
TEST(CodecWriter, TextsTakeTheClassLibrarysTypes)
{
    // 8-bit texts in the ANSI code page.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteAnsiString(QByteArray(255, 'a')); }),
              QByteArray("\x06\xff", 2) + QByteArray(255, 'a'));
    // 256 is 0x100, so the length bytes are 00 01 00 00. The expected prefix is given with its
    // size because the literal contains zero bytes.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteAnsiString(QByteArray(256, 'a')); }),
              QByteArray("\x0c\x00\x01\x00\x00", 5) + QByteArray(256, 'a'));
    // An empty text is still a value: the type and a zero length.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteAnsiString(""); }).toHex(), "0600");
    // Windows-1252 "é€" becomes UTF-8.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteAnsiString(hex("e980")); }).toHex(), "1405000000c3a9e282ac");

    // Wide texts.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString(255, 'b')); }).left(2).toHex(), "06ff");
    // Just the type and length are compared: the text is stored one byte per character, but its
    // length no longer fits one byte.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString(256, 'b')); }).left(5).toHex(), "0c00010000");
    // Latin: "aé" is 3 UTF-8 bytes for 2 characters, under twice the count.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString::fromUtf16(u"a\u00e9")); }).toHex(),
              "140300000061c3a9");
    // "é" alone: 2 bytes for 1 character, not under twice the count.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString::fromUtf16(u"\u00e9")); }).toHex(),
              "1201000000e900");
    // CJK: 3 bytes each.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString::fromUtf16(u"\u4e00\u4e8c")); }).toHex(),
              "1202000000004e8c4e");
    // Mostly ASCII with one CJK character: 4 + 3 bytes for 5 characters.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString::fromUtf16(u"abcd\u4e00")); }).toHex(),
              "140700000061626364e4b880");
    // A character outside the BMP: 4 UTF-8 bytes for 2 UTF-16 units.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteWideString(QString::fromUtf16(u"\U0001F600")); }).left(1).toHex(),
              "12");
}

TEST(CodecWriter, IdentifiersAndFixedValues)
{
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteIdent("recPCenter"); }).toHex(), "070a7265635043656e746572");
    // The words for true, false, nil and null are turned into their one-byte types instead of
    // being stored as identifiers, and case does not matter: "True" and "false" are both
    // recognised.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteIdent("True"); }).toHex(), "09");
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteIdent("false"); }).toHex(), "08");
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteIdent("nil"); }).toHex(), "0d");
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteIdent("Null"); }).toHex(), "00");
    // Each member carries its own length byte (06 for "fsBold", 08 for "fsItalic"), and a zero
    // length ends the set.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteSet({"fsBold", "fsItalic"}); }).toHex(),
              "0b06667342" "6f6c64" "0866734974616c6963" "00");
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteSet({}); }).toHex(), "0b00");
    // The length is a single byte, so 255 is the longest short string; 256 must be refused rather
    // than wrap to 0.
    EXPECT_THROW(written([](TValueWriter& w) { w.WriteShortString(QByteArray(256, 'x')); }), std::invalid_argument);

    QByteArray ident;
    int32_t c = 0;
    EXPECT_TRUE(ColorToIdent(0x1FFFFFFF, ident));
    EXPECT_EQ(ident, "clNone");
    EXPECT_TRUE(ColorToIdent(0xFFFFFF, ident));
    EXPECT_EQ(ident, "clWhite");
    // System colours have the top bit set, so the literal is converted to the signed type the
    // function takes and becomes negative.
    EXPECT_TRUE(ColorToIdent(int32_t(0xFF00000F), ident));
    EXPECT_EQ(ident, "clBtnFace");
    // A colour with no name gives false, which leaves it to the caller to store the plain number.
    EXPECT_FALSE(ColorToIdent(0x123456, ident));
    // The lookup ignores case, and clRed is 0x0000FF because red sits in the lowest byte. The name
    // must match as a whole: "clRedish" is not accepted for its beginning.
    EXPECT_TRUE(IdentToColor("clred", c));
    EXPECT_EQ(c, 0x0000FF);
    EXPECT_FALSE(IdentToColor("clRedish", c));
}

// The 80-bit format has more mantissa bits and a wider exponent than a double, so any double fits
// exactly, subnormals included: 2^-1074 gets the exponent field 16383 - 1074 = 15309, or 0x3bcd.
TEST(CodecWriter, FloatsAreExactExtendedValues)
{
    // The values sit at the edges of the double format: both zeros, the smallest subnormal in both
    // signs, the largest subnormal (2.2250738585072009e-308), the largest finite number and the
    // infinities.
    const double cases[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e308, -1e-308,
                            std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                            2.2250738585072009e-308, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double d : cases) {
        const QByteArray b = written([&](TValueWriter& w) { w.WriteFloat(d); });
        // One type byte and ten value bytes. This stops the test before b[0] is looked at if
        // nothing was written.
        ASSERT_EQ(b.size(), 11);
        EXPECT_EQ(b[0], 5);
        const TStreamValue v = readOne(b);
        const double back = ExtendedToDouble(v.Ext);
        // The bits are compared because == would take -0.0 for 0.0 and miss a lost sign.
        EXPECT_EQ(std::memcmp(&back, &d, 8), 0) << d;
    }
    // -0.0 keeps its sign bit and nothing else.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteFloat(-0.0); }).toHex(), "0500000000000000000080");
    // The smallest subnormal is a normal extended value: 2^-1074.
    EXPECT_EQ(written([](TValueWriter& w) { w.WriteFloat(std::numeric_limits<double>::denorm_min()); }).toHex(),
              "050000000000000080cd3b");
    // NaN is unequal to itself, so it is tested by kind and kept out of the table above.
    EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
}

TEST(CodecReader, ExtendedValuesRoundToNearestEven)
{
    // Builds an extended value from its parts, lowest byte first. The mantissa's leading 1 is
    // stored, so 0x8000000000000000 with exponent 0x3FFF is 1.0. A double keeps 53 of the 64
    // mantissa bits; the low 11 are rounded away, which makes 0x400 exactly half a step.
    auto ext = [](uint64_t mantissa, uint16_t signExp) {
        std::array<uint8_t, 10> b{};
        for (int i = 0; i < 8; ++i)
            b[size_t(i)] = uint8_t(mantissa >> (8 * i));
        b[8] = uint8_t(signExp);
        b[9] = uint8_t(signExp >> 8);
        return b;
    };
    // 1 + 2^-53 is halfway between 1 and the next double: ties to 1 (even).
    EXPECT_EQ(ExtendedToDouble(ext(0x8000000000000400ULL, 0x3FFF)), 1.0);
    // Just above halfway rounds up.
    EXPECT_EQ(ExtendedToDouble(ext(0x8000000000000401ULL, 0x3FFF)), 1.0 + std::ldexp(1.0, -52));
    // 1 + 2^-52 + 2^-53: halfway above an odd mantissa rounds up to even.
    EXPECT_EQ(ExtendedToDouble(ext(0x8000000000000C00ULL, 0x3FFF)), 1.0 + std::ldexp(1.0, -51));
    // Beyond the double range: infinity; far below: zero with its sign.
    EXPECT_EQ(ExtendedToDouble(ext(0x8000000000000000ULL, 0x3FFF + 1024)), std::numeric_limits<double>::infinity());
    // The value is -2^-1100, far below half of the smallest subnormal, 2^-1074, so nothing but the
    // sign is left.
    const double tiny = ExtendedToDouble(ext(0x8000000000000000ULL, 0x8000 | (0x3FFF - 1100)));
    EXPECT_EQ(tiny, 0.0);
    // Needed beside the comparison above, since -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(tiny));
    // 2^-1075 * 1.5 rounds to the smallest subnormal.
    EXPECT_EQ(ExtendedToDouble(ext(0xC000000000000000ULL, 0x3FFF - 1075)), std::numeric_limits<double>::denorm_min());
}

namespace {

// A small record used by the component, damage and zlib tests. It mixes a wide string, an integer,
// an identifier and a binary value, and has one child with flags and a position. The root's name
// stays empty.
TStreamComponent sampleComponent()
{
    TStreamComponent c;
    c.ClassName = "TSignTemplate";
    TStreamProperty p;
    p.Name = "SignersName";
    p.Value = WideStringValue(QString::fromUtf16(u"J\u00fcrgen"));
    c.Props.push_back(p);
    p.Name = "AppearanceType";
    p.Value = IntegerValue(1000);
    c.Props.push_back(p);
    p.Name = "Units";
    p.Value.Type = TValueType::vaIdent;
    p.Value.Bytes = "uMM";
    c.Props.push_back(p);
    p.Name = "SelectedCertData";
    // p is reused for one property after another and push_back copies it; a fresh value drops the
    // identifier's content before the binary one is filled in.
    p.Value = TStreamValue();
    p.Value.Type = TValueType::vaBinary;
    p.Value.Bytes = hex("3082");
    c.Props.push_back(p);
    TStreamComponent child;
    // The two flags are the low bits of the child's prefix byte, F3 in the stream, and ffChildPos
    // goes with the position written after that byte.
    child.Flags = ffInherited | ffChildPos;
    child.Position = 3;
    child.ClassName = "TChild";
    child.Name = "Child1";
    c.Children.push_back(child);
    return c;
}

QByteArray rootBytes(const TStreamComponent& c)
{
    return written([&](TValueWriter& w) { w.WriteRootComponent(c); });
}

// Reads one root component and lets EReadError through, which the damage tests rely on.
TStreamComponent readRoot(const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TValueReader r(b);
    return r.ReadRootComponent();
}

} // namespace

TEST(CodecComponents, RecordsReadBackWithFlagsAndChildren)
{
    const TStreamComponent c = sampleComponent();
    const QByteArray bytes = rootBytes(c);
    EXPECT_TRUE(bytes.startsWith("TPF0"));
    // 0x0d is the length of "TSignTemplate", 00 the empty root name and 0x0b the length of the
    // first property name, "SignersName".
    EXPECT_EQ(bytes.mid(4, 16), QByteArray("\x0dTSignTemplate\x00\x0b", 16));
    // The child: flags F3, position 3 as int8, class, name, no properties, no children.
    EXPECT_TRUE(bytes.endsWith(QByteArray("\x00\xF3\x02\x03\x06TChild\x06" "Child1\x00\x00\x00", 21)));
    TStreamComponent back = readRoot(bytes);
    // The sample leaves PositionValue at its default, so it is reset before whole records are
    // compared; the number in Position is still part of the comparison.
    back.Children[0].PositionValue = TStreamValue();
    EXPECT_EQ(back, c);
}

// The record's last byte is the end marker of the root's child list, so each shorter prefix, the
// empty one included, lacks something the reader needs.
TEST(CodecDamage, EveryCutFailsWithAnOffset)
{
    const QByteArray bytes = rootBytes(sampleComponent());
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        try {
            readRoot(bytes.left(n));
            ADD_FAILURE() << "a cut stream read";
        } catch (const EReadError& e) {
            // The reported offset has to lie within the bytes that were there, at most at the cut
            // itself.
            EXPECT_LE(e.Offset, n);
            EXPECT_GE(e.Offset, 0);
        }
        // The same cut without a known size: here the shortage can show up just by running out of
        // bytes.
        Sequential s(bytes.left(n));
        TValueReader r(s);
        EXPECT_THROW(r.ReadRootComponent(), EReadError);
    }
    // The uncut stream reads, so the failures above come from the cuts and not from the sample.
    EXPECT_NO_THROW(readRoot(bytes));
}

TEST(CodecDamage, LengthsTypesAndNestingAreChecked)
{
    struct Case {
        const char* bytes;
        const char* property;
        qint64 offset;
    };
    // In the first row 01 50 is the name "P", the type is at offset 2, its length at 3 to 6 and
    // the data at 7. A length that runs past the data is reported at 7, a wide length of ffffffff
    // at 3, and an unknown type at 2. In the last row a collection item has its index (02 05), but
    // 06 stands at offset 5 where 01 should open its properties.
    const Case cases[] = {
        // name "P" then a long string of 0x7fffffff bytes
        {"01 50 0c ffffff7f 41", "P", 7},
        {"01 50 14 ffffff7f 41", "P", 7},
        {"01 50 0a ffffff7f 41", "P", 7},
        {"01 50 12 ffffff7f 4100", "P", 7},
        {"01 50 12 ffffffff", "P", 3},
        {"01 50 0c feffffff", "P", 7},
        {"01 50 16", "P", 2},
        {"01 50 ff", "P", 2},
        {"01 50 0e 02 05 06", "P", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        QBuffer b;
        b.setData(QByteArray::fromHex(QByteArray(c.bytes).replace(" ", "")));
        b.open(QIODevice::ReadOnly);
        TValueReader r(b);
        try {
            // This call starts directly at the first property name; there is no list marker in
            // front.
            r.ReadPropertyList();
            ADD_FAILURE() << "damage read";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Property, QByteArray(c.property));
            EXPECT_EQ(e.Offset, c.offset);
        }
        // Also from a device that cannot tell its size.
        Sequential s(QByteArray::fromHex(QByteArray(c.bytes).replace(" ", "")));
        // Without a size the reader has to find the damage in another way, so the failure is
        // required here but not its offset.
        TValueReader rs(s);
        EXPECT_THROW(rs.ReadPropertyList(), EReadError);
    }

    // Lists nested 64 deep read; 65 fail.
    auto nested = [](int depth) {
        // The property "P" holds depth opening markers and as many end markers; the one extra zero
        // ends the property list itself.
        return QByteArray("\x01P", 2) + QByteArray(depth, '\x01') + QByteArray(depth, '\x00') + QByteArray(1, '\0');
    };
    {
        QBuffer b;
        // One below the constant is the deepest nesting of lists that still reads inside a
        // property; the next block adds one more level.
        b.setData(nested(kMaxStreamNesting - 1));
        b.open(QIODevice::ReadOnly);
        TValueReader r(b);
        EXPECT_NO_THROW(r.ReadPropertyList());
    }
    {
        QBuffer b;
        b.setData(nested(kMaxStreamNesting));
        b.open(QIODevice::ReadOnly);
        TValueReader r(b);
        EXPECT_THROW(r.ReadPropertyList(), EReadError);
    }
    // Components nested too deep.
    QByteArray deep = "TPF0";
    // Each round is a class "C", an empty name and an empty property list, so the next component
    // is a child of the one before. The literal is split after \x01 because C is a hex digit and
    // would be taken into the escape.
    for (int i = 0; i < 100; ++i)
        deep += QByteArray("\x01" "C\x00\x00", 4);
    EXPECT_THROW(readRoot(deep), EReadError);
    // A wrong signature.
    EXPECT_THROW(readRoot("TPF1\x01" "C\x00\x00\x00"), EReadError);
}

TEST(CodecZlib, TheReaderLeavesWhatFollowsTheComponent)
{
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    {
        TZCompressionStream z(file);
        TValueWriter w(z);
        w.WriteRootComponent(sampleComponent());
        // The component marks its own end, so plain bytes can follow it in the same compressed
        // stream; the reader must not take them while reading ahead.
        z.write("after the component");
        ASSERT_TRUE(z.finish());
    }
    QBuffer in;
    in.setData(file.data());
    in.open(QIODevice::ReadOnly);
    TZDecompressionStream z(in);
    TValueReader r(z);
    TStreamComponent c = r.ReadRootComponent();
    EXPECT_EQ(c.ClassName, "TSignTemplate");
    EXPECT_EQ(z.readAll(), "after the component");
    EXPECT_FALSE(z.damaged());

    // A damaged zlib stream is told apart.
    QByteArray bad = file.data();
    // Flips bits in the middle and removes the last four bytes, where zlib keeps its checksum.
    bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 0x55);
    bad.chop(4);
    QBuffer badIn;
    badIn.setData(bad);
    badIn.open(QIODevice::ReadOnly);
    TZDecompressionStream zb(badIn);
    // The stream is read through first, because damage comes to light while inflating.
    zb.readAll();
    EXPECT_TRUE(zb.damaged());
}

namespace {

QByteArray deflated(const QByteArray& plain)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZCompressionStream z(out, 9);
    // EXPECT is used because ASSERT does not work in a function that returns a value.
    EXPECT_EQ(z.write(plain), plain.size());
    EXPECT_TRUE(z.finish());
    return out.data();
}

} // namespace

// What a zlib stream inflates to is capped as it inflates: the cap's worth is
// read, one byte more makes the stream too large (and damaged), and nothing
// past the cap is ever handed out.
TEST(CodecZlib, InflatingStopsAtTheCap)
{
    const QByteArray plain(100000, 'z');
    const QByteArray data = deflated(plain);
    struct Case {
        qint64 cap;
        bool tooLarge;
    } cases[] = {{100000, false}, {100001, false}, {99999, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        QBuffer in;
        in.setData(data);
        in.open(QIODevice::ReadOnly);
        TZDecompressionStream z(in, c.cap);
        // Before the first read nothing has been used up, so the whole cap remains.
        EXPECT_EQ(z.maxRemaining(), c.cap);
        const QByteArray read = z.readAll();
        // With a cap of 99999 the first 99999 bytes are handed out and the stream is then flagged;
        // with 100001 all 100000 come through and no flag is set.
        EXPECT_EQ(read, plain.left(qsizetype(std::min<qint64>(c.cap, plain.size()))));
        EXPECT_EQ(z.tooLarge(), c.tooLarge);
        EXPECT_EQ(z.damaged(), c.tooLarge);
        // Stopping at the cap counts as the end, so a loop that reads until atEnd() finishes.
        EXPECT_TRUE(z.atEnd());
    }
    // The project's cap by default.
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    EXPECT_EQ(TZDecompressionStream(in).maxOutput(), MaxDecodedStreamBytes);
}

// A binary value whose length is beyond what the stream may still inflate to
// fails at once, naming the property, before any of its data is taken: the
// shape of a 600 KB template whose value declares 2 GiB over 600 MiB of zeros.
TEST(CodecZlib, ALengthBeyondTheCapFailsBeforeReading)
{
    // The 22 bytes are the signature, class "TThing", name "Root", the property name "Blob" and
    // the binary type. With the four length bytes added below, the value's data starts at offset
    // 26.
    const QByteArray head = QByteArray("TPF0\x06TThing\x04Root\x04" "Blob\x0a", 22);
    struct Case {
        quint32 length;
        qint64 zeros;
        // Null marks the row whose value can be read whole. A length of 2^20 - 26 ends exactly at
        // the 1 MiB cap: 26 + 1048550 = 1048576.
        const char* failure;
    } cases[] = {
        {0x7FFFFFF0, 8 << 20, "beyond what the stream may inflate to (1048576 bytes)"},
        {(1 << 20) - 26, 8 << 20, nullptr}, // fits the cap; the stream is too large after it
        {(1 << 20) - 26, 0, "beyond the end of the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        char le[4];
        qToLittleEndian<quint32>(c.length, le);
        const QByteArray data = deflated(head + QByteArray(le, 4) + QByteArray(qsizetype(c.zeros), '\0'));
        QBuffer in;
        in.setData(data);
        in.open(QIODevice::ReadOnly);
        TZDecompressionStream z(in, 1 << 20);
        TValueReader r(z);
        std::string failure;
        QByteArray property;
        // Records the largest single allocation while reading. The exception is caught inside the
        // callback, so its reason and property are kept for the checks below.
        const std::int64_t largest = tessivo::test::largestAllocationDuring([&] {
            try {
                r.ReadRootComponent();
            } catch (const EReadError& e) {
                failure = e.Reason;
                property = e.Property;
            }
        });
        if (c.failure) {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_EQ(property, "Blob");
        } else {
            // The value is read whole, then the list end is missing: the
            // stream stops at the cap.
            EXPECT_TRUE(z.tooLarge());
        }
        if (largest >= 0) {
            // 2 MiB leaves room for the value that fits the cap but not for a buffer sized by the
            // declared 0x7FFFFFF0 bytes.
            EXPECT_LE(largest, 2 << 20);
        }
    }
}
