' Rule: Case a To b needs a value after To. Oracle: the language reference's compile error table.
Select Case x
Case 1 To 5
End Select
