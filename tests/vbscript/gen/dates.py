"""Dates as wall times: DateSerial, DateAdd, DateDiff, Weekday, DatePart
and the parts of a date, from Python's datetime (proleptic Gregorian), the
same in every time zone: the script runs under UTC and under a zone with
daylight saving time (America/New_York) with one expectation."""

import calendar
import datetime as dt

from common import script

DATES = [dt.datetime(2024, 1, 31, 10, 30, 0), dt.datetime(2024, 2, 29, 0, 0, 0), dt.datetime(1999, 12, 31, 23, 59, 59),
         dt.datetime(2024, 3, 10, 1, 30, 0), dt.datetime(2024, 11, 3, 1, 30, 0), dt.datetime(1900, 1, 1, 0, 0, 0),
         dt.datetime(2000, 2, 28, 12, 0, 0), dt.datetime(9999, 12, 31, 0, 0, 0), dt.datetime(100, 1, 1, 0, 0, 0)]


def text(d):
    return "%04d-%02d-%02d %02d:%02d:%02d" % (d.year, d.month, d.day, d.hour, d.minute, d.second)


def literal(d):
    return "DateSerial(%d, %d, %d) + TimeSerial(%d, %d, %d)" % (d.year, d.month, d.day, d.hour, d.minute, d.second)


def add_months(d, n):
    m = d.month - 1 + n
    y = d.year + m // 12
    m = m % 12 + 1
    day = min(d.day, calendar.monthrange(y, m)[1])
    return d.replace(year=y, month=m, day=day)


def vb_weekday(d):
    return (d.isoweekday() % 7) + 1  # Sunday 1


PROLOGUE = """Function T(d)
  T = Year(d) & "-" & Right("0" & Month(d), 2) & "-" & Right("0" & Day(d), 2) & " " & _
      Right("0" & Hour(d), 2) & ":" & Right("0" & Minute(d), 2) & ":" & Right("0" & Second(d), 2)
End Function
Function Y4(d)
  Y4 = Right("000" & Year(d), 4) & Mid(T(d), Len(CStr(Year(d))) + 1)
End Function
"""


def generate():
    lines, out = [], []
    for d in DATES:
        lines.append("Echo Y4(%s)" % literal(d))
        out.append(text(d))
        lines.append("Echo Weekday(%s) & \" \" & DatePart(\"y\", %s)" % (literal(d), literal(d)))
        out.append("%d %d" % (vb_weekday(d), d.timetuple().tm_yday))
        for n in (1, -1, 13):
            try:
                r = add_months(d, n)
            except ValueError:
                continue
            if not 100 <= r.year <= 9999:
                continue
            lines.append("Echo Y4(DateAdd(\"m\", %d, %s))" % (n, literal(d)))
            out.append(text(r))
        for unit, delta in (("d", dt.timedelta(days=1)), ("h", dt.timedelta(hours=1)), ("n", dt.timedelta(minutes=90)),
                            ("s", dt.timedelta(seconds=3601)), ("ww", dt.timedelta(weeks=2))):
            count = {"d": 1, "h": 1, "n": 90, "s": 3601, "ww": 2}[unit]
            if d.year == 9999:
                continue
            r = d + delta
            lines.append("Echo Y4(DateAdd(\"%s\", %d, %s))" % (unit, count, literal(d)))
            out.append(text(r))
    base = dt.datetime(2024, 3, 10, 1, 30, 0)
    for d in DATES:
        days = (d.date() - base.date()).days
        lines.append("Echo DateDiff(\"d\", %s, %s) & \" \" & DateDiff(\"m\", %s, %s) & \" \" & DateDiff(\"yyyy\", %s, %s)"
                     % (literal(base), literal(d), literal(base), literal(d), literal(base), literal(d)))
        months = (d.year - base.year) * 12 + d.month - base.month
        out.append("%d %d %d" % (days, months, d.year - base.year))
        secs = int((d - base).total_seconds())
        # DateDiff answers a Long: seconds past its range are error 6.
        if not -2**31 <= secs < 2**31:
            continue
        lines.append("Echo DateDiff(\"s\", %s, %s) & \" \" & DateDiff(\"w\", %s, %s)"
                     % (literal(base), literal(d), literal(base), literal(d)))
        out.append("%d %d" % (secs, int(days / 7)))
    body = PROLOGUE + "\n".join(lines) + "\n"
    expected = ("\n".join(out) + "\n").encode()
    for name, tz in (("utc", "UTC"), ("new-york", "America/New_York")):
        yield ("library/dates-%s.vbs" % name,
               script("dates are wall times: DateSerial, DateAdd, DateDiff, Weekday and DatePart do not depend on the time zone (%s)" % tz,
                      "Python datetime", body, run="tz=%s" % tz))
        yield ("library/dates-%s.out" % name, expected)
