' Rule: the function library, dates: carries, month ends, leap days, years 100-9999. Oracle: the language reference's function pages (hand-written table).
On Error Resume Next
Dim r
Err.Clear: r = Empty: r = DateSerial(10000, 1, 1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateSerial(9999, 12, 32)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateAdd("yyyy", 1, #12/31/9999#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateAdd("d", -1, #1/1/100#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateAdd("x", 1, #1/1/2000#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateAdd("d", 1, Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("d", #1/31/2024#, #3/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("m", #1/31/2024#, #2/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("yyyy", #12/31/2024#, #1/1/2025#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("h", #1/1/2024 23:59#, #1/2/2024 0:01#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("n", #1/1/2024 10:00#, #1/1/2024 9:00#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("w", #1/1/2024#, #1/14/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("ww", #1/6/2024#, #1/7/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("ww", #1/6/2024#, #1/7/2024#, vbMonday)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("q", #3/31/2024#, #4/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DateDiff("d", Null, #1/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("ww", #12/31/2024#, vbMonday, vbFirstFourDays)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("ww", #1/1/2021#, vbMonday, vbFirstFourDays)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("ww", #1/1/2022#, vbSunday, vbFirstFullWeek)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("y", #12/31/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("q", #5/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("w", #1/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("w", #1/1/2024#, vbMonday)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = DatePart("ww", #1/1/2024#, 9)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Weekday(#1/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Weekday(#1/1/2024#, 8)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Year(#3/1/2024#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Month(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Day("2024-03-05")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hour(#1/1/2024 13:45:10#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Minute(#1/1/2024 13:45:10#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Second(#1/1/2024 13:45:10#)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = IsDate("2024-03-05")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = IsDate("hello")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = IsDate(45000)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = MonthName(13)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = WeekdayName(0)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatDateTime(#3/5/2024 13:45:10#, vbShortTime)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatDateTime(#3/5/2024#, 5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatDateTime(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
