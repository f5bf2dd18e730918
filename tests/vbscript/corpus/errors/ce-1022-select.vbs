' Rule: End closes Select with Select (1022). Oracle: the language reference's table of compile errors.
Select Case x
Case 1
End If
