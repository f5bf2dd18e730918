' Rule: the function library, Left, Right, Mid: negative lengths and starts below 1 are 5. Oracle: the language reference's function pages (hand-written table).
On Error Resume Next
Dim r
Err.Clear: r = Empty: r = Left("abcdef", 3)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Left("abc", 10)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Left("abc", -1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Left(Null, 2)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Left("abc", Null)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Right("abcdef", 2)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Right("abc", 2^40)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Mid("abcdef", 2, 3)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Mid("abcdef", 4)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Mid("abc", 5)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Mid("abcdef", 0)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = Mid("abcdef", 2, -1)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = LeftB("abcd", 4)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = MidB("abcd", 3, 2)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
