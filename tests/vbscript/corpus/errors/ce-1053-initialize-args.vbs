' Rule: Class_Initialize takes no arguments (1053). Oracle: the language reference's table of compile errors.
Class C
Sub Class_Initialize(a)
End Sub
End Class
