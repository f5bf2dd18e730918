' Rule: the function library, InStr and InStrRev: start, binary and text compare. Oracle: the language reference's function pages (hand-written table).
On Error Resume Next
Dim r
Err.Clear: r = Empty: r = InStr("abcabc", "c")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(4, "abcabc", "c")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr("abc", "")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(5, "abc", "")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(0, "abc", "a")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr("ABC", "b")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(1, "ABC", "b", 1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(1, "ÄBC", "ä", vbTextCompare)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(1, "abc", "b", 2)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStr(Null, "a")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStrB("abc", "b")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStrRev("abcabc", "b")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStrRev("abcabc", "b", 4)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStrRev("abcabc", "B", -1, 1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = InStrRev("abc", "b", 0)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
