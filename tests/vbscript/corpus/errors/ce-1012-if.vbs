' Rule: End closes If with If (1012). Oracle: the language reference's table of compile errors.
If x Then
y = 1
End Sub
