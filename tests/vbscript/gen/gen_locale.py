"""Numbers in the user's locale: FormatNumber, FormatPercent, CStr and the
decimal separator under en_US, de_DE and fr_FR, from the locale data of
babel (CLDR): separators, grouping and the percent sign's place. The
Format functions round half away from zero (Round alone rounds half to
even)."""

from decimal import Decimal, ROUND_HALF_UP

from common import script, vbs_string

LOCALES = ["en_US", "de_DE", "fr_FR"]
VALUES = [0, 1, -1, 0.5, 1234.5, -1234.5, 1234567.891, 0.125, 1e6, 12.3456]


def generate():
    from babel import numbers, Locale

    def rounded(v, digits):
        return Decimal(repr(float(v))).quantize(Decimal(1).scaleb(-digits), rounding=ROUND_HALF_UP)
    for loc in LOCALES:
        lines, out = [], []
        for v in VALUES:
            for digits in (0, 2, 3):
                pattern = "#,##0" + ("." + "0" * digits if digits else "")
                lines.append("Echo FormatNumber(%r, %d)" % (v, digits))
                out.append(numbers.format_decimal(rounded(v, digits), format=pattern, locale=loc))
            lines.append("Echo FormatNumber(%r, 2, , , False)" % v)
            out.append(numbers.format_decimal(rounded(v, 2), format="0.00", locale=loc))
            lines.append("Echo FormatPercent(%r, 1)" % v)
            pct = numbers.format_decimal(rounded(v * 100, 1), format="#,##0.0", locale=loc)
            # The sign's place and the space before it as the locale's
            # percent pattern has them.
            pattern = Locale.parse(loc).percent_formats[None].pattern
            out.append(pct + pattern[pattern.rindex("0") + 1:])
        for v in (0.5, -2.25, 1234.5, 0.001):
            lines.append("Echo CStr(%r)" % v)
            out.append(repr(v).replace(".", numbers.get_decimal_symbol(loc)))
        yield ("locale/numbers-%s.vbs" % loc,
               script("FormatNumber, FormatPercent and CStr in the user's locale (%s)" % loc,
                      "babel (CLDR) " + loc, "\n".join(lines) + "\n", run="locale=%s" % loc))
        yield ("locale/numbers-%s.out" % loc, ("\n".join(out) + "\n").encode("utf-8"))
