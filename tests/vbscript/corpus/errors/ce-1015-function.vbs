' Rule: End Function closes a Function (1015). Oracle: the language reference's table of compile errors.
Function F
End Sub
