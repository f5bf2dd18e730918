' Rule: the function library, locales: the table of identifiers, one engine's own. Oracle: the language reference's function pages (hand-written table).
On Error Resume Next
Dim r
Err.Clear: r = Empty: r = SetLocale(99999)
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
Err.Clear: r = Empty: r = SetLocale("xx-yy")
If Err.Number <> 0 Then Echo "!error " & Err.Number Else Echo TypeName(r) & "|" & r
