' Rule: On Error Resume Next and On Error GoTo 0. Oracle: the language reference's statement grammar.
On Error Resume Next
x = 1 / 0
On Error GoTo 0
