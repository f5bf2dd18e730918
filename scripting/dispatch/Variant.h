#pragma once
// The automation value: the types scripts exchange with native objects, a
// reference to another Variant (by-reference arguments) and safe-arrays of
// Variants with a lower bound per dimension. Copies are deep for arrays and
// take a reference on interfaces, as VariantCopy does.

#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct IDispatch;

namespace tessivo::scripting {

// The automation type numbers (VARENUM) of the values a Variant holds.
enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    Currency = 6,
    Date = 7,
    String = 8,
    Dispatch = 9,
    Error = 10,
    Bool = 11,
    Variant = 12,
    Unknown = 13,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
};

constexpr std::uint16_t VT_ARRAY_FLAG = 0x2000;
constexpr std::uint16_t VT_BYREF_FLAG = 0x4000;

class Variant;

// The signed and unsigned integer types of every width (Bool not among them).
bool isWholeNumberType(VarType t);

struct SafeArrayBound {
    LONG lowerBound = 0;
    ULONG count = 0;
};

// A safe-array of Variants. Elements are stored with the first dimension
// varying fastest, as automation lays them out.
class SafeArray {
public:
    explicit SafeArray(std::vector<SafeArrayBound> bounds);
    // A one-dimensional array over the values, from lowerBound.
    static std::shared_ptr<SafeArray> fromValues(std::vector<Variant> values, LONG lowerBound = 0);

    UINT dimensions() const { return static_cast<UINT>(m_bounds.size()); }
    // Dimensions count from 1; E_INVALIDARG for another.
    HRESULT lowerBound(UINT dim, LONG* out) const;
    HRESULT upperBound(UINT dim, LONG* out) const;
    // One index per dimension, first dimension first; DISP_E_BADINDEX outside the bounds.
    HRESULT getElement(const std::vector<LONG>& indices, Variant* out) const;
    HRESULT putElement(const std::vector<LONG>& indices, const Variant& value);
    // The element itself, for a by-reference argument; valid while the
    // array keeps its bounds.
    HRESULT elementAt(const std::vector<LONG>& indices, Variant** out);
    const std::vector<Variant>& elements() const { return m_items; }
    const std::vector<SafeArrayBound>& bounds() const { return m_bounds; }

private:
    HRESULT offsetOf(const std::vector<LONG>& indices, std::size_t* out) const;

    std::vector<SafeArrayBound> m_bounds;
    std::vector<Variant> m_items;
};

class Variant {
public:
    Variant() = default;
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    static Variant null();
    static Variant fromInt(std::int32_t v);
    static Variant fromInt64(std::int64_t v);
    static Variant fromDouble(double v);
    // The narrower types a script language makes: a 16-bit integer, a byte,
    // a single-precision number (stored rounded to float).
    static Variant fromI2(std::int16_t v);
    static Variant fromUI1(std::uint8_t v);
    static Variant fromR4(float v);
    // Currency: an exact count of ten-thousandths.
    static Variant fromCurrency(std::int64_t tenThousandths);
    static Variant fromBool(bool v);
    static Variant fromString(const QString& v);
    // Days since 1899-12-30, the fraction the time of day (local wall time).
    static Variant fromDate(double oaDate);
    // Takes a new reference; a null dispatch makes a Dispatch Variant holding nothing.
    static Variant fromDispatch(IDispatch* v);
    static Variant fromUnknown(IUnknown* v);
    static Variant fromError(HRESULT code);
    static Variant fromArray(std::shared_ptr<SafeArray> array);
    // A by-reference Variant: reads and writes go to target, which must outlive it.
    static Variant byRef(Variant* target);

    VarType type() const { return m_type; }
    // The type number with the array and by-reference flags, as VARIANT.vt.
    std::uint16_t vt() const;
    bool isEmpty() const { return m_type == VarType::Empty && !m_array && !m_ref; }
    bool isByRef() const { return m_ref != nullptr; }
    bool isArray() const { return m_array != nullptr; }
    // The Variant a by-reference one points to (itself otherwise).
    const Variant& deref() const { return m_ref ? m_ref->deref() : *this; }
    Variant& deref() { return m_ref ? m_ref->deref() : *this; }

    std::int64_t intValue() const { return m_int; }
    // The number of a floating type, Date or Currency (as a double).
    double doubleValue() const { return m_type == VarType::Currency ? double(m_int) / 10000.0 : m_double; }
    // Currency's exact count of ten-thousandths.
    std::int64_t currencyValue() const { return m_int; }
    bool boolValue() const { return m_int != 0; }
    const QString& stringValue() const { return m_string; }
    IDispatch* dispatchValue() const; // borrowed
    IUnknown* unknownValue() const { return m_unknown; } // borrowed
    const std::shared_ptr<SafeArray>& arrayValue() const { return m_array; }
    HRESULT errorValue() const { return static_cast<HRESULT>(m_int); }

    void clear();

    // Text as automation converts it (numbers in the C locale, booleans
    // "True"/"False", dates ISO 8601); E_* types give their HRESULT text.
    QString toText() const;
    // A number, or DISP_E_TYPEMISMATCH for text that is not one.
    HRESULT toDouble(double* out) const;
    // A whole number of the target type's range, checked before any cast:
    // a value that is no number, NaN or has a fraction is
    // DISP_E_TYPEMISMATCH, one beyond the range (an infinity too)
    // DISP_E_OVERFLOW; *out is then left as it was.
    HRESULT toInt32(std::int32_t* out) const;
    HRESULT toInt64(std::int64_t* out) const;

private:
    static Variant scalar(VarType type, std::int64_t i, double d);

    VarType m_type = VarType::Empty;
    std::int64_t m_int = 0;
    double m_double = 0;
    QString m_string;
    IUnknown* m_unknown = nullptr; // Dispatch and Unknown; owned reference
    std::shared_ptr<SafeArray> m_array;
    Variant* m_ref = nullptr;
};

// Day number of automation dates and milliseconds since 1970 in local time.
double oaDateFromMSecs(std::int64_t msecsSinceEpoch);
std::int64_t msecsFromOaDate(double oaDate);

} // namespace tessivo::scripting
