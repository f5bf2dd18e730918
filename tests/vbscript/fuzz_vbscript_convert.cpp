// Fuzz entry of the VBScript conversions: any text read as a number, a
// Boolean and a date, in the C locale and a decimal-comma one, ends in a
// value or one of the language's errors (13, 6), and a value read back from
// its own text is the same value.

#include "scripting/vbscript/VbsValue.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;
using namespace tessivo::scripting::vbs;

namespace {

void check(const QString& text, const VbsLocale& locale)
{
    const Variant value = Variant::fromString(text);
    double number = 0;
    if (const VbsError e = VbsToNumber(value, locale, &number)) {
        if (e.number != vbsTypeMismatch && e.number != vbsOverflow)
            std::abort();
    } else {
        if (!std::isfinite(number))
            std::abort();
        QString shown;
        if (VbsToString(Variant::fromDouble(number), locale, &shown))
            std::abort();
        double again = 0;
        // 15 digits read back within their own rounding.
        if (VbsTextToNumber(shown, locale, &again) ||
            std::fabs(again - number) > std::fabs(number) * 1e-14 + 1e-300)
            std::abort();
    }
    bool truth = false;
    if (const VbsError e = VbsToBoolean(value, locale, &truth))
        if (e.number != vbsTypeMismatch && e.number != vbsOverflow)
            std::abort();
    double serial = 0;
    if (const VbsError e = VbsToDate(value, locale, &serial)) {
        if (e.number != vbsTypeMismatch && e.number != vbsOverflow)
            std::abort();
    } else {
        if (!VbsDateInRange(serial))
            std::abort();
        // A date shown as text reads back as the same date, to the second.
        const QString shown = VbsDateText(serial, locale);
        double again = 0;
        if (VbsParseDate(shown, locale, &again) ||
            std::fabs(VbsDateToTime(again) - VbsDateToTime(serial)) > 1.0 / 86400)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const VbsLocale c;
    static const VbsLocale comma(QStringLiteral("de_DE.UTF-8"));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    check(text, c);
    check(text, comma);
    return 0;
}
