' Rule: End Sub closes a Sub (1016). Oracle: the language reference's table of compile errors.
Sub S
End Function
