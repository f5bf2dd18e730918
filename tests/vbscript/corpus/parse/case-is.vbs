' Rule: Case Is needs a comparison operator. Oracle: the language reference's compile error table.
Select Case x
Case Is > 5
End Select
