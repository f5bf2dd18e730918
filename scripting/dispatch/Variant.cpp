/*
 * Implements the tagged values that scripts and native code exchange, and the arrays that hold
 * them. A Variant has a type tag and separate slots for integer, double, string, interface, array
 * and reference; copying, moving and clearing keep the interface's reference count in step.
 * Conversions to text and numbers first follow a reference to its target and then choose by type,
 * and both integer conversions share one range check. Dates are day counts in local wall time,
 * which the functions at the end convert to and from UTC milliseconds.
 */
#include "scripting/dispatch/Variant.h"

#include "scripting/dispatch/Dispatch.h"

#include <QDateTime>
#include <cmath>

namespace tessivo::scripting {

// ---- SafeArray

SafeArray::SafeArray(std::vector<SafeArrayBound> bounds) : m_bounds(std::move(bounds))
{
    // The element count is the product of the dimensions: counts of 3 and 4 give 12, and a count
    // of 0 gives none. Starting from 0 when there are no dimensions avoids a stray single element.
    std::size_t total = m_bounds.empty() ? 0 : 1;
    for (const SafeArrayBound& b : m_bounds)
        total *= b.count;
    m_items.resize(total);
}

std::shared_ptr<SafeArray> SafeArray::fromValues(std::vector<Variant> values, LONG lowerBound)
{
    // The bound takes its count from values before the vector is moved from below, so bound and
    // items agree.
    auto array = std::make_shared<SafeArray>(
        std::vector<SafeArrayBound>{{lowerBound, static_cast<ULONG>(values.size())}});
    array->m_items = std::move(values);
    return array;
}

// Dimensions are numbered from 1, so 0 is refused as well as a number past the last. On failure
// out is left alone.
HRESULT SafeArray::lowerBound(UINT dim, LONG* out) const
{
    if (dim < 1 || dim > m_bounds.size())
        return DISP_E_BADINDEX;
    *out = m_bounds[dim - 1].lowerBound;
    return S_OK;
}

HRESULT SafeArray::upperBound(UINT dim, LONG* out) const
{
    if (dim < 1 || dim > m_bounds.size())
        return DISP_E_BADINDEX;
    // The sum is done in 64 bits because the count is unsigned. A lower bound of 1 and a count of
    // 3 give 3; an empty dimension gives one less than its lower bound, such as -1 for 0.
    const SafeArrayBound& b = m_bounds[dim - 1];
    *out = static_cast<LONG>(static_cast<std::int64_t>(b.lowerBound) + b.count - 1);
    return S_OK;
}

HRESULT SafeArray::offsetOf(const std::vector<LONG>& indices, std::size_t* out) const
{
    if (indices.size() != m_bounds.size())
        return DISP_E_BADPARAMCOUNT;
    // An array of no dimensions has no elements.
    if (m_items.empty())
        return DISP_E_BADINDEX;
    // The first index varies fastest. With counts 3 and 4 and lower bounds of 0, indices (2, 1)
    // give 2 * 1 + 1 * 3 = 5.
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < m_bounds.size(); ++d) {
        // Widened to 64 bits so that an index far from its lower bound cannot overflow the
        // subtraction.
        const std::int64_t rel = static_cast<std::int64_t>(indices[d]) - m_bounds[d].lowerBound;
        if (rel < 0 || rel >= static_cast<std::int64_t>(m_bounds[d].count))
            return DISP_E_BADINDEX;
        offset += static_cast<std::size_t>(rel) * stride;
        stride *= m_bounds[d].count;
    }
    *out = offset;
    return S_OK;
}

HRESULT SafeArray::getElement(const std::vector<LONG>& indices, Variant* out) const
{
    std::size_t at = 0;
    const HRESULT hr = offsetOf(indices, &at);
    if (FAILED(hr))
        return hr;
    *out = m_items[at];
    return S_OK;
}

HRESULT SafeArray::putElement(const std::vector<LONG>& indices, const Variant& value)
{
    std::size_t at = 0;
    const HRESULT hr = offsetOf(indices, &at);
    if (FAILED(hr))
        return hr;
    // Stores the value behind a reference, so the array does not keep a pointer to a variable that
    // may be gone before it.
    m_items[at] = value.deref();
    return S_OK;
}

// Gives a pointer into the array's own storage for changing an element in place. It is valid only
// while the array exists and its items are not replaced.
HRESULT SafeArray::elementAt(const std::vector<LONG>& indices, Variant** out)
{
    std::size_t at = 0;
    const HRESULT hr = offsetOf(indices, &at);
    if (FAILED(hr))
        return hr;
    *out = &m_items[at];
    return S_OK;
}

// ---- Variant

bool isWholeNumberType(VarType t)
{
    switch (t) {
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::I8:
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8:
    case VarType::Int:
    case VarType::UInt:
        return true;
    // Bool, Currency and Error also use the integer slot but are not whole numbers here;
    // isIntegerType below adds Bool for the integer conversions.
    default:
        return false;
    }
}

static QDateTime wallTimeOf(double oaDate);

// The copy takes its own reference on the interface, while a by-reference Variant copies only the
// pointer, so both then refer to the same target.
Variant::Variant(const Variant& other)
    : m_type(other.m_type), m_int(other.m_int), m_double(other.m_double), m_string(other.m_string),
      m_unknown(other.m_unknown), m_ref(other.m_ref)
{
    if (m_unknown)
        m_unknown->AddRef();
    // Arrays have value semantics: the elements are copied, so changing one through the copy
    // leaves the original as it was.
    if (other.m_array)
        m_array = std::make_shared<SafeArray>(*other.m_array);
}

Variant::Variant(Variant&& other) noexcept
    : m_type(other.m_type), m_int(other.m_int), m_double(other.m_double),
      m_string(std::move(other.m_string)), m_unknown(std::exchange(other.m_unknown, nullptr)),
      m_array(std::move(other.m_array)), m_ref(std::exchange(other.m_ref, nullptr))
{
    // The pointers have been taken out of the source, so marking it Empty leaves a valid value
    // whose destructor releases nothing.
    other.m_type = VarType::Empty;
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other) {
        // The copy is complete before the old value is let go, so a Variant can be assigned an
        // element of the array it holds.
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other) {
        // Releases the interface held so far; overwriting the pointer without this would leak its
        // reference.
        clear();
        m_type = std::exchange(other.m_type, VarType::Empty);
        m_int = other.m_int;
        m_double = other.m_double;
        m_string = std::move(other.m_string);
        m_unknown = std::exchange(other.m_unknown, nullptr);
        m_array = std::move(other.m_array);
        m_ref = std::exchange(other.m_ref, nullptr);
    }
    return *this;
}

Variant::~Variant() { clear(); }

void Variant::clear()
{
    // The pointer is taken out before Release, because releasing may run code that comes back to
    // this Variant; it then finds null and cannot release twice.
    if (IUnknown* u = std::exchange(m_unknown, nullptr))
        u->Release();
    m_type = VarType::Empty;
    m_int = 0;
    m_double = 0;
    m_string.clear();
    m_array.reset();
    m_ref = nullptr;
}

Variant Variant::null()
{
    Variant v;
    v.m_type = VarType::Null;
    return v;
}

// Sets both number slots; callers pass 0 for the one their type does not use.
Variant Variant::scalar(VarType type, std::int64_t i, double d)
{
    Variant v;
    v.m_type = type;
    v.m_int = i;
    v.m_double = d;
    return v;
}

Variant Variant::fromInt(std::int32_t i) { return scalar(VarType::I4, i, 0); }

Variant Variant::fromInt64(std::int64_t i) { return scalar(VarType::I8, i, 0); }

Variant Variant::fromDouble(double d) { return scalar(VarType::R8, 0, d); }

Variant Variant::fromI2(std::int16_t i) { return scalar(VarType::I2, i, 0); }

Variant Variant::fromUI1(std::uint8_t i) { return scalar(VarType::UI1, i, 0); }

Variant Variant::fromR4(float f) { return scalar(VarType::R4, 0, f); }

// Held as a whole number of ten-thousandths, so 12.5 is stored as 125000 and stays exact.
Variant Variant::fromCurrency(std::int64_t tenThousandths) { return scalar(VarType::Currency, tenThousandths, 0); }

// True is -1, the automation convention, and numeric conversions therefore give -1 rather than 1.
Variant Variant::fromBool(bool b) { return scalar(VarType::Bool, b ? -1 : 0, 0); }

Variant Variant::fromString(const QString& s)
{
    Variant v;
    v.m_type = VarType::String;
    v.m_string = s;
    return v;
}

Variant Variant::fromDate(double oaDate) { return scalar(VarType::Date, 0, oaDate); }

// Takes its own reference and leaves the caller's alone. A null pointer still gives type Dispatch,
// an object value that refers to nothing.
Variant Variant::fromDispatch(IDispatch* d)
{
    Variant v;
    v.m_type = VarType::Dispatch;
    v.m_unknown = d;
    if (d)
        d->AddRef();
    return v;
}

// The type stays Unknown even if the object also has IDispatch, so dispatchValue answers null for
// it.
Variant Variant::fromUnknown(IUnknown* u)
{
    Variant v;
    v.m_type = VarType::Unknown;
    v.m_unknown = u;
    if (u)
        u->AddRef();
    return v;
}

Variant Variant::fromError(HRESULT code) { return scalar(VarType::Error, code, 0); }

// Shares the given array instead of copying it, so changes through the caller's pointer show here
// until the Variant is copied. The tag names the element type; vt() adds the array flag.
Variant Variant::fromArray(std::shared_ptr<SafeArray> array)
{
    Variant v;
    v.m_type = VarType::Variant;
    v.m_array = std::move(array);
    return v;
}

// The target is not owned and must outlive this Variant and its copies.
Variant Variant::byRef(Variant* target)
{
    Variant v;
    v.m_ref = target;
    if (target)
        v.m_type = target->deref().m_type;
    return v;
}

std::uint16_t Variant::vt() const
{
    // Asks the target afresh, so a change of its type shows up here; a reference to an array
    // carries both flags.
    if (m_ref)
        return static_cast<std::uint16_t>(m_ref->deref().vt() | VT_BYREF_FLAG);
    if (m_array)
        return static_cast<std::uint16_t>(VarType::Variant) | VT_ARRAY_FLAG;
    return static_cast<std::uint16_t>(m_type);
}

IDispatch* Variant::dispatchValue() const
{
    // The downcast is valid only because fromDispatch stored an IDispatch under this tag. The
    // pointer is borrowed: a caller that keeps it must add a reference.
    return m_type == VarType::Dispatch ? static_cast<IDispatch*>(m_unknown) : nullptr;
}

QString Variant::toText() const
{
    const Variant& v = deref();
    // Must come before the switch: an array's tag would reach the default case and print the
    // unused integer slot.
    if (v.m_array)
        return QString();
    switch (v.m_type) {
    case VarType::Empty:
    case VarType::Null:
        return QString();
    case VarType::Bool:
        return v.m_int ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Currency: {
        // Exact: the whole part, then up to four decimals without trailing zeros.
        const std::uint64_t magnitude = v.m_int < 0 ? 0 - static_cast<std::uint64_t>(v.m_int)
                                                    : static_cast<std::uint64_t>(v.m_int);
        // For -12.05, stored as -120500, the magnitude is 120500: the whole part is 12, the
        // remainder 500 is padded to 0500 and trimmed to 05, and the sign goes back on at the end.
        // Without the padding it would read 12.5.
        QString text = QString::number(magnitude / 10000);
        if (const std::uint64_t fraction = magnitude % 10000) {
            QString digits = QString::number(fraction).rightJustified(4, QLatin1Char('0'));
            while (digits.endsWith(QLatin1Char('0')))
                digits.chop(1);
            text += QLatin1Char('.') + digits;
        }
        return v.m_int < 0 ? QLatin1Char('-') + text : text;
    }
    case VarType::R4:
    case VarType::R8: {
        const double d = v.m_double;
        // Whole values are printed as integers to avoid exponent form: a single of 16777216 would
        // otherwise come out as 1.677722e+07. The bound keeps the cast within 64 bits.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        // A single carries 7 significant digits, a double 15.
        return QString::number(d, 'g', v.m_type == VarType::R4 ? 7 : 15);
    }
    case VarType::Date: {
        return wallTimeOf(v.m_double).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    }
    case VarType::String:
        return v.m_string;
    case VarType::Error:
        return platform::hresultText(static_cast<HRESULT>(v.m_int));
    case VarType::Dispatch:
    case VarType::Unknown:
        return QString();
    default:
        return QString::number(v.m_int);
    }
}

HRESULT Variant::toDouble(double* out) const
{
    const Variant& v = deref();
    switch (v.m_type) {
    case VarType::R4:
    case VarType::R8:
    case VarType::Currency:
    case VarType::Date:
        *out = v.doubleValue();
        return S_OK;
    // Empty converts to 0, whereas Null has no numeric value and fails below.
    case VarType::Empty:
        *out = 0;
        return S_OK;
    case VarType::String: {
        // Surrounding blanks are allowed, and the decimal sign is a point whatever the user's
        // locale: "12.5" converts, "12,5" does not. A failed conversion may still overwrite out.
        bool ok = false;
        *out = v.m_string.trimmed().toDouble(&ok);
        return ok ? S_OK : DISP_E_TYPEMISMATCH;
    }
    case VarType::Null:
    case VarType::Dispatch:
    case VarType::Unknown:
    case VarType::Error:
        return DISP_E_TYPEMISMATCH;
    default:
        // An array also arrives here because its tag is not listed above; its integer slot means
        // nothing, so it is refused.
        if (v.m_array)
            return DISP_E_TYPEMISMATCH;
        *out = static_cast<double>(v.m_int);
        return S_OK;
    }
}

namespace {

bool isIntegerType(VarType t) { return t == VarType::Bool || isWholeNumberType(t); }

// A whole number of a signed type of the given bits.
HRESULT wholeNumber(const Variant& v, int bits, std::int64_t* out)
{
    const Variant& value = v.deref();
    // The 64-bit case is separate because the shift would leave the type's range. For 32 bits the
    // limits are 2147483647 and -2147483648.
    const std::int64_t high = bits == 64 ? INT64_MAX : (std::int64_t(1) << (bits - 1)) - 1;
    const std::int64_t low = -high - 1;
    // Integers are compared directly and not through a double, which cannot hold every whole
    // number beyond 2^53.
    if (isIntegerType(value.type()) && !value.isArray()) {
        const std::int64_t i = value.intValue();
        if (i < low || i > high)
            return DISP_E_OVERFLOW;
        *out = i;
        return S_OK;
    }
    double d = 0;
    if (const HRESULT hr = value.toDouble(&d); FAILED(hr))
        return hr;
    if (std::isnan(d))
        return DISP_E_TYPEMISMATCH;
    // The range as doubles is [-2^(bits-1), 2^(bits-1)): both ends exact.
    const double limit = std::ldexp(1.0, bits - 1);
    // Must precede the cast at the end, since converting an out-of-range double to an integer is
    // undefined. For 32 bits, 2147483648.0 is refused as an overflow.
    if (!(d >= -limit && d < limit))
        return DISP_E_OVERFLOW;
    // Fractions are refused, not rounded: 3.0 gives 3, while 2.5 is a type mismatch.
    if (d != std::trunc(d))
        return DISP_E_TYPEMISMATCH;
    *out = static_cast<std::int64_t>(d);
    return S_OK;
}

} // namespace

HRESULT Variant::toInt32(std::int32_t* out) const
{
    std::int64_t v = 0;
    const HRESULT hr = wholeNumber(*this, 32, &v);
    // On failure the caller's variable keeps its earlier value.
    if (SUCCEEDED(hr))
        *out = static_cast<std::int32_t>(v);
    return hr;
}

HRESULT Variant::toInt64(std::int64_t* out) const
{
    return wholeNumber(*this, 64, out);
}

// Automation dates carry the wall time without a zone; here that wall time is
// kept as if it were UTC, and the local offset is applied at the edges.
constexpr double kOaEpochDays = 25569.0; // 1899-12-30 to 1970-01-01
constexpr double kMSecsPerDay = 86400000.0;

double oaDateFromMSecs(std::int64_t msecs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    // The offset is the one in force at that instant, so a summer date gets summer time whatever
    // the season now.
    const std::int64_t wall = msecs + static_cast<std::int64_t>(local.offsetFromUtc()) * 1000;
    // Rounding down keeps the fraction from 0 up to 1 for times before 1970 as well. For
    // 1899-12-29 06:00 days is -25570 and the fraction 0.25, so the serial is -1 and the result
    // -1.25.
    const double days = std::floor(static_cast<double>(wall) / kMSecsPerDay);
    const double fraction = (static_cast<double>(wall) - days * kMSecsPerDay) / kMSecsPerDay;
    const double serial = days + kOaEpochDays;
    // Before 1899-12-30 the day counts down but the time of day still counts up.
    return serial >= 0 ? serial + fraction : serial - fraction;
}

static QDateTime wallTimeOf(double oaDate)
{
    // Undoes the form used for negative dates: -1.25 splits into day -1 and fraction 0.25, which
    // is 1899-12-29 06:00.
    const double whole = std::trunc(oaDate);
    const double fraction = std::fabs(oaDate - whole);
    const double wallMs = (whole - kOaEpochDays) * kMSecsPerDay + fraction * kMSecsPerDay;
    // Rounds to the nearest millisecond, because most times of day have no exact binary fraction
    // and cutting off could lose one. UTC is only a label here that keeps Qt from shifting the
    // wall time.
    return QDateTime::fromMSecsSinceEpoch(static_cast<std::int64_t>(std::llround(wallMs)), Qt::UTC);
}

std::int64_t msecsFromOaDate(double oaDate)
{
    // The wall time read as UTC, then moved to the instant of that local time.
    const QDateTime asUtc = wallTimeOf(oaDate);
    // Reads the same date and time as local, so Qt applies the offset of that day. Two hours ahead
    // of UTC, 25569.5 is noon on 1970-01-01, which is 10:00 UTC or 36000000 milliseconds.
    QDateTime local(asUtc.date(), asUtc.time());
    return local.toMSecsSinceEpoch();
}

} // namespace tessivo::scripting
