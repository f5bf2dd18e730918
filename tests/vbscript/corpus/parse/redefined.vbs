' Rule: a name declared twice in one scope is a compile error. Oracle: the language reference's compile error table.
Dim a
Sub a
End Sub
