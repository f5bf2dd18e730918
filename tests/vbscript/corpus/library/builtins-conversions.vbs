' Rule: the function library, conversions: banker's rounding, overflow 6, Null 94. Oracle: the language reference's function pages (hand-written table).
On Error Resume Next
Dim r
Err.Clear: r = Empty: r = CInt(2.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt(3.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt(-2.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt(32767.4)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt(32767.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt("12")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CInt("abc")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CLng(2147483647.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CByte(255)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CByte(-1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CBool("true")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CBool(0)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CBool("x")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CDbl("1E3")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CSng(1E39)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CStr(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CStr(True)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = CCur(1.23456)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(255)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(-1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(-32769)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(65536)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(2147483648)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Hex(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Oct(8)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Oct(-1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Oct(-65536)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Int(-2.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Fix(-2.5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Int(7)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Int(Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatNumber(1, 300)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatNumber(1, 2, 3)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = FormatNumber("x")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
