#pragma once
// The class library's binary component streams: tagged values, property lists
// and "TPF0" component records. TValueReader and TValueWriter work on any
// QIODevice, byte by byte, so that a reader never takes more from the device
// than the record it reads: data a caller appends after a component stays in
// the device for the caller.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessivo {

enum class TValueType : uint8_t {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5,
    vaString = 6, vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11,
    vaLString = 12, vaNil = 13, vaCollection = 14, vaSingle = 15, vaCurrency = 16,
    vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21
};
inline constexpr uint8_t kLastValueType = 21;

// Filer flags of a component record.
inline constexpr int ffInherited = 1;
inline constexpr int ffChildPos = 2;
inline constexpr int ffInline = 4;

// Nested lists, collections and components deeper than this are refused.
inline constexpr int kMaxStreamNesting = 64;

// A damaged stream: where reading stopped, why, and the property being read
// (empty outside a property).
class EReadError : public std::runtime_error {
public:
    EReadError(qint64 offset, const std::string& reason, const QByteArray& property);
    qint64 Offset;
    std::string Reason;
    QByteArray Property;
};

struct TStreamProperty;
struct TCollectionItem;

// One value exactly as it stands in a stream.
struct TStreamValue {
    TValueType Type = TValueType::vaNull;
    int64_t Int = 0;                 // integer types; currency in units of 1/10000
    double Real = 0;                 // single, double, date
    std::array<uint8_t, 10> Ext{};   // extended: the 10 bytes as stored
    QByteArray Bytes;                // string, lstring, ident, binary; utf8 as its raw bytes
    std::u16string Wide;             // wstring, as stored (lone surrogates kept)
    std::vector<QByteArray> Set;     // set members
    std::vector<TStreamValue> List;  // list items
    std::vector<TCollectionItem> Collection;

    bool operator==(const TStreamValue&) const;
};

struct TStreamProperty {
    QByteArray Name;
    TStreamValue Value;
    bool operator==(const TStreamProperty&) const = default;
};

struct TCollectionItem {
    bool HasIndex = false;
    TStreamValue Index;              // an integer value
    std::vector<TStreamProperty> Props;
    bool operator==(const TCollectionItem&) const = default;
};

struct TStreamComponent {
    int Flags = -1;                  // -1: no flags byte
    int64_t Position = 0;            // child position (ffChildPos)
    TStreamValue PositionValue;      // how the position was stored
    QByteArray ClassName;
    QByteArray Name;
    std::vector<TStreamProperty> Props;
    std::vector<TStreamComponent> Children;
    bool operator==(const TStreamComponent&) const = default;
};

// Exact 80-bit extended conversions (x87 layout, little-endian).
std::array<uint8_t, 10> DoubleToExtended(double value);
// Correctly rounded to the nearest double (ties to even).
double ExtendedToDouble(const std::array<uint8_t, 10>& bytes);

// Identifiers of the class library's colour table.
bool ColorToIdent(int32_t color, QByteArray& ident);
bool IdentToColor(const QByteArray& ident, int32_t& color);

// 8-bit text in the ANSI code page: plain ASCII (every byte below 0x80).
bool IsAsciiText(const QByteArray& text);
bool IsAsciiText(const QString& text);

class TValueReader {
public:
    explicit TValueReader(QIODevice& device);

    // Bytes taken from the device so far.
    qint64 Offset() const { return FOffset; }
    // The property whose value is being read; named in errors.
    void SetProperty(const QByteArray& name) { FProperty = name; }
    const QByteArray& Property() const { return FProperty; }

    [[noreturn]] void Fail(const std::string& reason) const;

    uint8_t ReadByte();
    // The next byte without taking it.
    uint8_t PeekByte();
    void ReadExact(char* data, qint64 count);
    // Grows only with data that really arrives, after checking the count
    // against what a random-access device still holds.
    QByteArray ReadBytes(int64_t count);
    QByteArray ReadShortString();
    void ReadSignature();          // "TPF0"

    TValueType ReadValueType();
    // The value after its type byte.
    TStreamValue ReadValueOfType(TValueType type);
    TStreamValue ReadValue();
    // True (and the 0 taken) at the end of a list.
    bool EndOfList();
    void ReadListEnd();

    std::vector<TStreamProperty> ReadPropertyList();  // until and with the 0
    TStreamProperty ReadProperty();
    // Flags, class, name, properties and children of one component.
    TStreamComponent ReadComponent();
    // Signature and root component.
    TStreamComponent ReadRootComponent();

    // Nesting guard for lists, collections and components.
    class TDepth {
    public:
        explicit TDepth(TValueReader& r);
        ~TDepth() { --FReader.FDepth; }
    private:
        TValueReader& FReader;
    };

private:
    QIODevice& FDevice;
    qint64 FOffset = 0;
    int FDepth = 0;
    QByteArray FProperty;
};

class TValueWriter {
public:
    explicit TValueWriter(QIODevice& device);

    bool Failed() const { return FFailed; }

    void WriteByte(uint8_t b);
    void WriteRaw(const QByteArray& bytes);
    void WriteValueType(TValueType t) { WriteByte(uint8_t(t)); }
    // Up to 255 bytes; a longer text is refused (std::invalid_argument).
    void WriteShortString(const QByteArray& text);
    void WriteSignature();
    void WriteListBegin() { WriteValueType(TValueType::vaList); }
    void WriteListEnd() { WriteValueType(TValueType::vaNull); }

    // A value exactly as given (its type byte kept). What the form cannot
    // hold is refused (std::invalid_argument) before its type byte: an
    // integer beyond the range of its type, an empty set member.
    void WriteValue(const TStreamValue& v);
    // An empty name is refused (std::invalid_argument).
    void WriteProperty(const TStreamProperty& p);
    void WritePropertyList(const std::vector<TStreamProperty>& props);
    void WriteComponent(const TStreamComponent& c);
    void WriteRootComponent(const TStreamComponent& c);

    // The type byte the class library chooses.
    void WriteInteger(int64_t v);
    void WriteAnsiString(const QByteArray& text);  // text in the ANSI code page
    void WriteWideString(const QString& text);
    void WriteFloat(double v);                     // extended
    void WriteSingle(float v);
    void WriteDouble(double v);
    void WriteCurrency(int64_t units);             // 1/10000
    void WriteDate(double v);
    void WriteBoolean(bool v);
    // "False", "True", "nil" and "Null" become their own value types.
    void WriteIdent(const QByteArray& ident);
    void WriteBinary(const QByteArray& data);
    void WriteSet(const std::vector<QByteArray>& members);

private:
    QIODevice& FDevice;
    bool FFailed = false;
};

// What the writer chooses for a text.
TStreamValue AnsiStringValue(const QByteArray& text);
TStreamValue WideStringValue(const QString& text);
TStreamValue IntegerValue(int64_t v);

// A value read as text, whatever its text type (ANSI bytes decoded as
// Windows-1252); false for non-text values.
bool StreamValueToWide(const TStreamValue& v, QString& text);
// A value read as an integer (2, 3, 4 and 19).
bool StreamValueToInteger(const TStreamValue& v, int64_t& out);

} // namespace tessivo
