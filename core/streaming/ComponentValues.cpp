/*
 * Turns a byte stream into a tree of components, properties and typed values, and such a tree back
 * into bytes. Reading descends recursively: a root component checks the signature, then reads its
 * names, its property list and its children, with the values inside the properties read by type.
 * Two pieces of state accompany the descent, the current offset and the property being read, and
 * they go into the error when the data turns out bad. The writer produces the same layout, so a
 * change to one side's format needs the matching change on the other. Free helpers choose a
 * compact value type for integers and text, and translate colour names.
 */
#include "core/streaming/ComponentValues.h"

#include "core/streaming/ZStreams.h"
#include "core/text/Encodings.h"

#include <QtEndian>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessivo {

// The two conversions below copy the first ten bytes of a long double as they lie in memory. Where
// long double has another format those bytes would mean something else, so such a platform must
// fail to build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the extended conversions rely on the x87 80-bit long double");

// The full text reads like "offset 12: stream ends early (property Left)". The parts are also kept
// apart, so that a caller can word its own message around the property, as the template loader
// does.
EReadError::EReadError(qint64 offset, const std::string& reason, const QByteArray& property)
    : std::runtime_error("offset " + std::to_string(offset) + ": " + reason
                         + (property.isEmpty() ? std::string() : " (property " + property.toStdString() + ")")),
      Offset(offset), Reason(reason), Property(property)
{
}

// Compares the type first and then only the field that this type uses. The number 5 as vaInt8 and
// as vaInt16 is therefore unequal: the two take different bytes in a stream.
bool TStreamValue::operator==(const TStreamValue& o) const
{
    if (Type != o.Type)
        return false;
    switch (Type) {
    case TValueType::vaInt8: case TValueType::vaInt16: case TValueType::vaInt32:
    case TValueType::vaInt64: case TValueType::vaCurrency:
        return Int == o.Int;
    case TValueType::vaSingle: case TValueType::vaDouble: case TValueType::vaDate:
        // Compared by bits, not by value: a NaN equals an identical NaN, and 0.0 differs from
        // -0.0.
        return std::memcmp(&Real, &o.Real, sizeof Real) == 0;
    case TValueType::vaExtended:
        return Ext == o.Ext;
    case TValueType::vaString: case TValueType::vaLString: case TValueType::vaIdent:
    case TValueType::vaBinary: case TValueType::vaUTF8String:
        return Bytes == o.Bytes;
    case TValueType::vaWString:
        return Wide == o.Wide;
    case TValueType::vaSet:
        return Set == o.Set;
    case TValueType::vaList:
        return List == o.List;
    case TValueType::vaCollection:
        return Collection == o.Collection;
    // What remains are the types without data, where an equal type is already an equal value.
    default:
        return true;
    }
}

// ---- Extended ---------------------------------------------------------------------

std::array<uint8_t, 10> DoubleToExtended(double value)
{
    // Every double is exactly an 80-bit extended value.
    const long double x = value;
    // A long double takes more than ten bytes in memory, the rest being padding that must not
    // reach the stream. 1.0 gives 00 00 00 00 00 00 00 80 FF 3F.
    std::array<uint8_t, 10> out{};
    std::memcpy(out.data(), &x, 10);
    return out;
}

double ExtendedToDouble(const std::array<uint8_t, 10>& bytes)
{
    // Set to zero first because the copy fills ten bytes and leaves the padding as it was.
    long double x = 0;
    std::memcpy(&x, bytes.data(), 10);
    // One rounding in the default round-to-nearest-even mode.
    return double(x);
}

// ---- Colours ----------------------------------------------------------------------

namespace {

struct ColorName {
    int32_t value;
    const char* name;
};

// The cast makes this a negative number, so kSys | 15 (clBtnFace) is -16777201. Compare such
// colours as signed 32-bit integers, as the table does.
constexpr int32_t kSys = int32_t(0xFF000000);

// Plain colours keep red in the lowest byte: clRed is 0x0000FF and clBlue 0xFF0000. Values and
// names each occur once, so a colour turned into its name and back is unchanged; a duplicate value
// would make the first entry win.
const ColorName kColors[] = {
    {0x000000, "clBlack"}, {0x000080, "clMaroon"}, {0x008000, "clGreen"}, {0x008080, "clOlive"},
    {0x800000, "clNavy"}, {0x800080, "clPurple"}, {0x808000, "clTeal"}, {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"}, {0x0000FF, "clRed"}, {0x00FF00, "clLime"}, {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"}, {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"}, {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"}, {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {kSys | 10, "clActiveBorder"}, {kSys | 2, "clActiveCaption"}, {kSys | 12, "clAppWorkSpace"},
    {kSys | 1, "clBackground"}, {kSys | 15, "clBtnFace"}, {kSys | 20, "clBtnHighlight"},
    {kSys | 16, "clBtnShadow"}, {kSys | 18, "clBtnText"}, {kSys | 9, "clCaptionText"},
    {0x20000000, "clDefault"}, {kSys | 27, "clGradientActiveCaption"},
    {kSys | 28, "clGradientInactiveCaption"}, {kSys | 17, "clGrayText"}, {kSys | 13, "clHighlight"},
    {kSys | 14, "clHighlightText"}, {kSys | 26, "clHotLight"}, {kSys | 11, "clInactiveBorder"},
    {kSys | 3, "clInactiveCaption"}, {kSys | 19, "clInactiveCaptionText"}, {kSys | 24, "clInfoBk"},
    {kSys | 23, "clInfoText"}, {kSys | 4, "clMenu"}, {kSys | 30, "clMenuBar"},
    {kSys | 29, "clMenuHighlight"}, {kSys | 7, "clMenuText"}, {0x1FFFFFFF, "clNone"},
    {kSys | 0, "clScrollBar"}, {kSys | 21, "cl3DDkShadow"}, {kSys | 22, "cl3DLight"},
    {kSys | 5, "clWindow"}, {kSys | 6, "clWindowFrame"}, {kSys | 8, "clWindowText"},
};

} // namespace

// On false ident is left as it was, and the caller has to write the colour some other way, such as
// a number.
bool ColorToIdent(int32_t color, QByteArray& ident)
{
    for (const ColorName& c : kColors)
        if (c.value == color) {
            ident = c.name;
            return true;
        }
    return false;
}

// Letter case is ignored, so "CLRED" is found too. On false color is left untouched.
bool IdentToColor(const QByteArray& ident, int32_t& color)
{
    for (const ColorName& c : kColors)
        if (ident.compare(c.name, Qt::CaseInsensitive) == 0) {
            color = c.value;
            return true;
        }
    return false;
}

bool IsAsciiText(const QByteArray& text)
{
    // The cast matters where char is signed: byte 0xE9 would be negative there and pass as ASCII.
    // Empty text counts as ASCII.
    for (char c : text)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

bool IsAsciiText(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// ---- Reader -----------------------------------------------------------------------

TValueReader::TValueReader(QIODevice& device) : FDevice(device) {}

// Taken on entry to a list, a collection, a property list and a component, which covers the
// reader's recursion. A stream nested too deeply thus ends in EReadError before it can exhaust the
// call stack. Exactly kMaxStreamNesting levels are still accepted.
TValueReader::TDepth::TDepth(TValueReader& r) : FReader(r)
{
    if (++FReader.FDepth > kMaxStreamNesting)
        FReader.Fail("nesting deeper than " + std::to_string(kMaxStreamNesting));
}

// Does not return. The error carries FOffset as it stands, so callers that have already consumed
// the bad item step FOffset back first; the device itself is not rewound.
void TValueReader::Fail(const std::string& reason) const
{
    throw EReadError(FOffset, reason, FProperty);
}

uint8_t TValueReader::ReadByte()
{
    char c = 0;
    if (!FDevice.getChar(&c))
        Fail("stream ends early");
    // Counted only after the byte has arrived, so a failure names the offset of the missing byte.
    ++FOffset;
    return uint8_t(c);
}

// Consumes nothing: neither the device nor FOffset moves, and the next read gets the same byte.
uint8_t TValueReader::PeekByte()
{
    char c = 0;
    if (FDevice.peek(&c, 1) != 1)
        Fail("stream ends early");
    return uint8_t(c);
}

// A device may hand over fewer bytes than asked for, hence the loop. On failure the offset is
// where the data ran out: with 4 bytes wanted at offset 100 and 2 delivered, the error says 102.
void TValueReader::ReadExact(char* data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 n = FDevice.read(data + done, count - done);
        if (n <= 0) {
            FOffset += done;
            Fail("stream ends early");
        }
        done += n;
    }
    FOffset += count;
}

QByteArray TValueReader::ReadBytes(int64_t count)
{
    // The count comes from the stream and may be any number, so it is checked against what the
    // device can still give before memory is taken for it.
    if (count < 0)
        Fail("negative length " + std::to_string(count));
    if (!FDevice.isSequential() && count > FDevice.bytesAvailable())
        Fail("length " + std::to_string(count) + " beyond the end of the stream");
    // An inflating stream knows the most it may still give.
    if (const auto* z = dynamic_cast<const TZDecompressionStream*>(&FDevice); z && count > z->maxRemaining())
        Fail("length " + std::to_string(count) + " beyond what the stream may inflate to (" +
             std::to_string(z->maxOutput()) + " bytes)");
    // A sequential device cannot say what remains: take the data in pieces so
    // that memory grows only with bytes that really arrive.
    constexpr int64_t kPiece = 1 << 16;
    QByteArray out;
    while (int64_t(out.size()) < count) {
        // A count of 150000 is read in requests of 65536, 65536 and 18928 bytes when the device
        // fills each one.
        const int64_t want = std::min<int64_t>(kPiece, count - out.size());
        const qsizetype at = out.size();
        out.resize(at + want);
        const qint64 n = FDevice.read(out.data() + at, want);
        if (n <= 0) {
            FOffset += at;
            Fail("length " + std::to_string(count) + " beyond the end of the stream");
        }
        // Cut back to what really arrived. The loop takes out.size() as the number of bytes
        // received, so without this a short read would leave a gap of junk in the result.
        out.resize(at + n);
    }
    FOffset += count;
    return out;
}

// The length is a single byte, so the result has at most 255 bytes and may be empty; callers use
// the empty string as an end mark in sets.
QByteArray TValueReader::ReadShortString()
{
    const uint8_t n = ReadByte();
    return ReadBytes(n);
}

void TValueReader::ReadSignature()
{
    char sig[4];
    ReadExact(sig, 4);
    if (std::memcmp(sig, "TPF0", 4) != 0) {
        // The four bytes are already counted; the error should point at where the signature was
        // expected.
        FOffset -= 4;
        Fail("no component signature");
    }
}

TValueType TValueReader::ReadValueType()
{
    const uint8_t t = ReadByte();
    // Checked before the cast, so that no number beyond the enumeration reaches the switches on
    // the type.
    if (t > kLastValueType) {
        --FOffset;
        Fail("unknown value type " + std::to_string(t));
    }
    return TValueType(t);
}

namespace {

// The stream is little-endian whatever the host is. The source needs no alignment, so the callers
// can pass any place in a char buffer.
template <typename T> T fromLE(const char* b) { return qFromLittleEndian<T>(b); }

} // namespace

// Reads the data that follows a type byte already consumed. It is separate from ReadValue because
// a collection item must look at the type byte before it knows whether an index or the property
// list follows.
TStreamValue TValueReader::ReadValueOfType(TValueType type)
{
    TStreamValue v;
    v.Type = type;
    char b[10];
    switch (type) {
    case TValueType::vaNull: case TValueType::vaFalse: case TValueType::vaTrue:
    case TValueType::vaNil:
        break;
    // Through qint8 so that the sign is kept: byte 0xFF becomes -1, not 255.
    case TValueType::vaInt8: ReadExact(b, 1); v.Int = qint8(b[0]); break;
    case TValueType::vaInt16: ReadExact(b, 2); v.Int = fromLE<qint16>(b); break;
    case TValueType::vaInt32: ReadExact(b, 4); v.Int = fromLE<qint32>(b); break;
    // vaCurrency stays the raw 64-bit integer; no scaling is applied, so nothing is lost to
    // rounding when it is written back.
    case TValueType::vaInt64: case TValueType::vaCurrency:
        ReadExact(b, 8);
        v.Int = fromLE<qint64>(b);
        break;
    case TValueType::vaExtended:
        ReadExact(b, 10);
        std::memcpy(v.Ext.data(), b, 10);
        break;
    case TValueType::vaSingle: {
        ReadExact(b, 4);
        // The bytes are put in host order as an integer and only then copied into the float.
        // Widening to double is exact, so the writer's narrowing gives the same number back.
        const quint32 bits = fromLE<quint32>(b);
        float f;
        std::memcpy(&f, &bits, 4);
        v.Real = f;
        break;
    }
    case TValueType::vaDouble: case TValueType::vaDate: {
        ReadExact(b, 8);
        const quint64 bits = fromLE<quint64>(b);
        std::memcpy(&v.Real, &bits, 8);
        break;
    }
    case TValueType::vaString: case TValueType::vaIdent:
        v.Bytes = ReadShortString();
        break;
    case TValueType::vaLString: case TValueType::vaUTF8String: case TValueType::vaBinary: {
        ReadExact(b, 4);
        v.Bytes = ReadBytes(fromLE<qint32>(b));
        break;
    }
    case TValueType::vaWString: {
        ReadExact(b, 4);
        const qint32 n = fromLE<qint32>(b);
        // The length counts 16-bit units, not bytes: "abc" is stored as 3 followed by 6 bytes. It
        // is tested before the doubling so that the message shows the stored number, and doubled
        // in 64 bits because a large count times two would overflow 32.
        if (n < 0) {
            FOffset -= 4;
            Fail("negative length " + std::to_string(n));
        }
        const QByteArray raw = ReadBytes(int64_t(n) * 2);
        v.Wide.resize(size_t(n));
        for (qint32 i = 0; i < n; ++i)
            v.Wide[size_t(i)] = fromLE<quint16>(raw.constData() + 2 * i);
        break;
    }
    case TValueType::vaSet:
        // A set has no count: its members are short strings, and an empty one closes it.
        while (true) {
            QByteArray m = ReadShortString();
            if (m.isEmpty())
                break;
            v.Set.push_back(std::move(m));
        }
        break;
    case TValueType::vaList: {
        TDepth d(*this);
        while (!EndOfList())
            v.List.push_back(ReadValue());
        break;
    }
    case TValueType::vaCollection: {
        TDepth d(*this);
        // An item is an optional integer value (its index), then a vaList byte, then its
        // properties up to their own zero. A further zero in place of an item ends the collection.
        while (!EndOfList()) {
            TCollectionItem item;
            TValueType t = ReadValueType();
            if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32) {
                item.HasIndex = true;
                item.Index = ReadValueOfType(t);
                t = ReadValueType();
            }
            if (t != TValueType::vaList) {
                // Points the error back at the type byte that should have been vaList.
                --FOffset;
                Fail("collection item without its property list");
            }
            item.Props = ReadPropertyList();
            v.Collection.push_back(std::move(item));
        }
        break;
    }
    }
    return v;
}

TStreamValue TValueReader::ReadValue()
{
    return ReadValueOfType(ReadValueType());
}

// Has a side effect: when the next byte is the end mark it is consumed, otherwise nothing is.
// After true the list must not be asked again, or a zero belonging to the enclosing list would be
// taken.
bool TValueReader::EndOfList()
{
    if (PeekByte() != 0)
        return false;
    ReadByte();
    return true;
}

// For places where the list must end here; any other byte is an error at that byte's offset.
void TValueReader::ReadListEnd()
{
    if (ReadByte() != 0) {
        --FOffset;
        Fail("list end expected");
    }
}

TStreamProperty TValueReader::ReadProperty()
{
    // Properties nest through collections. While Width inside Columns is read, an error names
    // Width; once it is done, Columns is restored for whatever follows. An exception skips the
    // restoring, but the error already holds its copy of the name.
    const QByteArray outer = FProperty;
    TStreamProperty p;
    p.Name = ReadShortString();
    FProperty = p.Name;
    p.Value = ReadValue();
    FProperty = outer;
    return p;
}

// Starts directly at the first property name: in a collection the vaList byte has been consumed by
// the caller, and a component's list has none. The closing zero is consumed here.
std::vector<TStreamProperty> TValueReader::ReadPropertyList()
{
    TDepth d(*this);
    std::vector<TStreamProperty> props;
    while (!EndOfList())
        props.push_back(ReadProperty());
    return props;
}

TStreamComponent TValueReader::ReadComponent()
{
    TDepth d(*this);
    TStreamComponent c;
    const uint8_t first = PeekByte();
    // A first byte from 0xF0 to 0xFF is a prefix whose low half holds the flags, so 0xF2 gives
    // flags 2. Any other byte is the length of the class name and must stay unread for
    // ReadShortString, hence the peek.
    if ((first & 0xF0) == 0xF0) {
        ReadByte();
        c.Flags = first & 0x0F;
        if (c.Flags & ffChildPos) {
            // Remembered before the value is read, because a wrong type shows only once its bytes
            // are consumed.
            const qint64 at = FOffset;
            c.PositionValue = ReadValue();
            if (!StreamValueToInteger(c.PositionValue, c.Position)) {
                FOffset = at;
                Fail("child position is not an integer");
            }
        }
    }
    c.ClassName = ReadShortString();
    c.Name = ReadShortString();
    c.Props = ReadPropertyList();
    // Children do not belong to a property, so an error in a child's header must not name one.
    FProperty.clear();
    while (!EndOfList())
        c.Children.push_back(ReadComponent());
    return c;
}

// Only the root carries a signature; children begin directly with their flags or class name.
TStreamComponent TValueReader::ReadRootComponent()
{
    ReadSignature();
    return ReadComponent();
}

// ---- Writer -----------------------------------------------------------------------

TValueWriter::TValueWriter(QIODevice& device) : FDevice(device) {}

// A device failure is only noted in FFailed and writing goes on, so the caller must ask Failed()
// at the end, as the template saver does. Content that the format cannot hold throws
// std::invalid_argument instead.
void TValueWriter::WriteByte(uint8_t b)
{
    if (!FDevice.putChar(char(b)))
        FFailed = true;
}

void TValueWriter::WriteRaw(const QByteArray& bytes)
{
    if (!bytes.isEmpty() && FDevice.write(bytes) != bytes.size())
        FFailed = true;
}

void TValueWriter::WriteShortString(const QByteArray& text)
{
    // The length goes out as one byte: 256 would be written as 0 and read as an empty string, with
    // the text taken for whatever comes next.
    if (text.size() > 255)
        throw std::invalid_argument("short string longer than 255 bytes");
    WriteByte(uint8_t(text.size()));
    WriteRaw(text);
}

void TValueWriter::WriteSignature()
{
    WriteRaw(QByteArray("TPF0", 4));
}

namespace {

template <typename T> QByteArray le(T v)
{
    QByteArray b(int(sizeof(T)), Qt::Uninitialized);
    qToLittleEndian<T>(v, b.data());
    return b;
}

} // namespace

namespace {

// What the stream's form cannot hold is refused before its type byte is
// written, never written as something else: an integer beyond its type's
// range, and an empty set member (a reader takes it for the set's end).
void checkWritable(const TStreamValue& v)
{
    // The casts in WriteValue would silently drop the high bits: 300 as vaInt8 would be stored as
    // 44.
    const auto range = [&v](int64_t low, int64_t high) {
        if (v.Int < low || v.Int > high)
            throw std::invalid_argument("integer " + std::to_string(v.Int) + " out of range of its type");
    };
    switch (v.Type) {
    case TValueType::vaInt8: range(INT8_MIN, INT8_MAX); break;
    case TValueType::vaInt16: range(INT16_MIN, INT16_MAX); break;
    case TValueType::vaInt32: range(INT32_MIN, INT32_MAX); break;
    case TValueType::vaSet:
        for (const QByteArray& m : v.Set)
            if (m.isEmpty())
                throw std::invalid_argument("empty set member");
        break;
    default:
        break;
    }
}

} // namespace

// The type byte, then the data in the layout that ReadValueOfType expects for that type. Lists and
// collections recurse, so an inner value is checked only when its turn comes; a throw can leave
// the outer part already written.
void TValueWriter::WriteValue(const TStreamValue& v)
{
    checkWritable(v);
    WriteValueType(v.Type);
    switch (v.Type) {
    case TValueType::vaNull: case TValueType::vaFalse: case TValueType::vaTrue:
    case TValueType::vaNil:
        break;
    case TValueType::vaInt8: WriteRaw(le<qint8>(qint8(v.Int))); break;
    case TValueType::vaInt16: WriteRaw(le<qint16>(qint16(v.Int))); break;
    case TValueType::vaInt32: WriteRaw(le<qint32>(qint32(v.Int))); break;
    case TValueType::vaInt64: case TValueType::vaCurrency: WriteRaw(le<qint64>(v.Int)); break;
    case TValueType::vaExtended:
        WriteRaw(QByteArray(reinterpret_cast<const char*>(v.Ext.data()), 10));
        break;
    case TValueType::vaSingle: {
        const float f = float(v.Real);
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        WriteRaw(le<quint32>(bits));
        break;
    }
    case TValueType::vaDouble: case TValueType::vaDate: {
        quint64 bits;
        std::memcpy(&bits, &v.Real, 8);
        WriteRaw(le<quint64>(bits));
        break;
    }
    case TValueType::vaString: case TValueType::vaIdent:
        WriteShortString(v.Bytes);
        break;
    case TValueType::vaLString: case TValueType::vaUTF8String: case TValueType::vaBinary:
        WriteRaw(le<qint32>(qint32(v.Bytes.size())));
        WriteRaw(v.Bytes);
        break;
    case TValueType::vaWString: {
        // The count is in 16-bit units, while the data after it takes two bytes for each.
        WriteRaw(le<qint32>(qint32(v.Wide.size())));
        QByteArray raw(qsizetype(v.Wide.size() * 2), Qt::Uninitialized);
        for (size_t i = 0; i < v.Wide.size(); ++i)
            qToLittleEndian<quint16>(v.Wide[i], raw.data() + 2 * i);
        WriteRaw(raw);
        break;
    }
    case TValueType::vaSet:
        for (const QByteArray& m : v.Set)
            WriteShortString(m);
        // The empty string closes the set, also when it has no members.
        WriteShortString({});
        break;
    case TValueType::vaList:
        for (const TStreamValue& item : v.List)
            WriteValue(item);
        WriteListEnd();
        break;
    case TValueType::vaCollection:
        for (const TCollectionItem& item : v.Collection) {
            // The index is written with its own type, so an item that was read with a wide integer
            // for a small number keeps its form.
            if (item.HasIndex)
                WriteValue(item.Index);
            WriteListBegin();
            WritePropertyList(item.Props);
        }
        // Closes the collection itself; the property list of the last item has already written its
        // own end.
        WriteListEnd();
        break;
    }
}

void TValueWriter::WriteProperty(const TStreamProperty& p)
{
    // An empty name would read as the end of the list.
    if (p.Name.isEmpty())
        throw std::invalid_argument("empty property name");
    // Name first, then value, with nothing between them; the list's end is the caller's matter.
    WriteShortString(p.Name);
    WriteValue(p.Value);
}

void TValueWriter::WritePropertyList(const std::vector<TStreamProperty>& props)
{
    for (const TStreamProperty& p : props)
        WriteProperty(p);
    WriteListEnd();
}

void TValueWriter::WriteComponent(const TStreamComponent& c)
{
    // Negative flags mean no prefix at all. Flags of 0 still write 0xF0, so a component read with
    // an empty prefix keeps it.
    if (c.Flags >= 0) {
        WriteByte(uint8_t(0xF0 | (c.Flags & 0x0F)));
        if (c.Flags & ffChildPos) {
            // A position that was read keeps its original integer type, so the bytes come out the
            // same. A component without such a value, as vaNull shows, gets Position in the
            // smallest type that holds it.
            if (c.PositionValue.Type == TValueType::vaNull)
                WriteInteger(c.Position);
            else
                WriteValue(c.PositionValue);
        }
    }
    WriteShortString(c.ClassName);
    WriteShortString(c.Name);
    WritePropertyList(c.Props);
    for (const TStreamComponent& child : c.Children)
        WriteComponent(child);
    // Ends the list of children, after the zero that ended the properties. A component with
    // neither ends in two zeros.
    WriteListEnd();
}

void TValueWriter::WriteRootComponent(const TStreamComponent& c)
{
    WriteSignature();
    WriteComponent(c);
}

// Picks the narrowest type that holds the number: 127 is vaInt8, 128 is vaInt16, 40000 is vaInt32
// and 2147483648 is vaInt64.
TStreamValue IntegerValue(int64_t v)
{
    TStreamValue out;
    out.Int = v;
    if (v >= -128 && v <= 127)
        out.Type = TValueType::vaInt8;
    else if (v >= -32768 && v <= 32767)
        out.Type = TValueType::vaInt16;
    else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        out.Type = TValueType::vaInt32;
    else
        out.Type = TValueType::vaInt64;
    return out;
}

namespace {

TStreamValue asciiValue(const QByteArray& text)
{
    TStreamValue v;
    // 255 bytes still fit a one-byte length; from 256 on the form with a four-byte length is
    // needed.
    v.Type = text.size() < 256 ? TValueType::vaString : TValueType::vaLString;
    v.Bytes = text;
    return v;
}

} // namespace

TStreamValue AnsiStringValue(const QByteArray& text)
{
    if (IsAsciiText(text))
        return asciiValue(text);
    TStreamValue v;
    v.Type = TValueType::vaUTF8String;
    // Converted to UTF-8 so that the stored text can be read without knowing the code page. ASCII
    // text needs no conversion and took the shorter path above.
    v.Bytes = CodePageToWideStr(text, kAnsiCodePage).toUtf8();
    return v;
}

TStreamValue WideStringValue(const QString& text)
{
    if (IsAsciiText(text))
        return asciiValue(text.toLatin1());
    const QByteArray utf8 = text.toUtf8();
    TStreamValue v;
    // Compares sizes in bytes and takes UTF-8 only if it is strictly smaller. One "é" needs 2
    // bytes either way and goes out as vaWString; "né" needs 3 against 4 and goes out as
    // vaUTF8String.
    if (utf8.size() < 2 * text.size()) {
        v.Type = TValueType::vaUTF8String;
        v.Bytes = utf8;
    } else {
        v.Type = TValueType::vaWString;
        v.Wide.assign(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    }
    return v;
}

void TValueWriter::WriteInteger(int64_t v) { WriteValue(IntegerValue(v)); }
void TValueWriter::WriteAnsiString(const QByteArray& text) { WriteValue(AnsiStringValue(text)); }
void TValueWriter::WriteWideString(const QString& text) { WriteValue(WideStringValue(text)); }

// Stored as an 80-bit extended, which holds a double exactly; WriteDouble and WriteSingle keep the
// narrower forms.
void TValueWriter::WriteFloat(double v)
{
    TStreamValue x;
    x.Type = TValueType::vaExtended;
    x.Ext = DoubleToExtended(v);
    WriteValue(x);
}

void TValueWriter::WriteSingle(float v)
{
    TStreamValue x;
    x.Type = TValueType::vaSingle;
    x.Real = v;
    WriteValue(x);
}

void TValueWriter::WriteDouble(double v)
{
    TStreamValue x;
    x.Type = TValueType::vaDouble;
    x.Real = v;
    WriteValue(x);
}

// Takes the integer exactly as it is to be stored; any scaling is done by the caller.
void TValueWriter::WriteCurrency(int64_t units)
{
    TStreamValue x;
    x.Type = TValueType::vaCurrency;
    x.Int = units;
    WriteValue(x);
}

void TValueWriter::WriteDate(double v)
{
    TStreamValue x;
    x.Type = TValueType::vaDate;
    x.Real = v;
    WriteValue(x);
}

// The type byte is the whole value, with no data after it.
void TValueWriter::WriteBoolean(bool v)
{
    WriteValueType(v ? TValueType::vaTrue : TValueType::vaFalse);
}

// These four words, in any letter case, have value types of their own and are written as the bare
// type byte. Reading them back gives vaTrue and the like, not vaIdent, and the original spelling
// is not kept.
void TValueWriter::WriteIdent(const QByteArray& ident)
{
    if (ident.compare("False", Qt::CaseInsensitive) == 0)
        WriteValueType(TValueType::vaFalse);
    else if (ident.compare("True", Qt::CaseInsensitive) == 0)
        WriteValueType(TValueType::vaTrue);
    else if (ident.compare("Null", Qt::CaseInsensitive) == 0)
        WriteValueType(TValueType::vaNull);
    else if (ident.compare("nil", Qt::CaseInsensitive) == 0)
        WriteValueType(TValueType::vaNil);
    else {
        WriteValueType(TValueType::vaIdent);
        WriteShortString(ident);
    }
}

void TValueWriter::WriteBinary(const QByteArray& data)
{
    TStreamValue x;
    x.Type = TValueType::vaBinary;
    x.Bytes = data;
    WriteValue(x);
}

void TValueWriter::WriteSet(const std::vector<QByteArray>& members)
{
    TStreamValue x;
    x.Type = TValueType::vaSet;
    x.Set = members;
    WriteValue(x);
}

// Plain strings are decoded with the ANSI code page, since a stream may hold non-ASCII bytes in
// them even though the helpers above write only ASCII there. Other types, vaIdent included, give
// false and leave text alone.
bool StreamValueToWide(const TStreamValue& v, QString& text)
{
    switch (v.Type) {
    case TValueType::vaString: case TValueType::vaLString:
        text = CodePageToWideStr(v.Bytes, kAnsiCodePage);
        return true;
    case TValueType::vaUTF8String:
        text = QString::fromUtf8(v.Bytes);
        return true;
    case TValueType::vaWString:
        text = QString::fromUtf16(v.Wide.data(), qsizetype(v.Wide.size()));
        return true;
    default:
        return false;
    }
}

// Accepts the plain integer types only. vaCurrency is refused although it also keeps its data in
// Int; out is unchanged on false. ReadComponent uses this to check a child's position.
bool StreamValueToInteger(const TStreamValue& v, int64_t& out)
{
    switch (v.Type) {
    case TValueType::vaInt8: case TValueType::vaInt16: case TValueType::vaInt32:
    case TValueType::vaInt64:
        out = v.Int;
        return true;
    default:
        return false;
    }
}

} // namespace tessivo
