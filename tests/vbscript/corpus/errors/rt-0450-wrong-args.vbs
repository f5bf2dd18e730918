' Rule: a call with too many arguments (450). Oracle: the language reference's table of run-time errors.
Sub S(a)
End Sub
S 1, 2
