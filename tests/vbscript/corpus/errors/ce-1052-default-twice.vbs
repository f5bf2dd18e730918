' Rule: one Default member a class (1052). Oracle: the language reference's table of compile errors.
Class C
Public Default Function F
End Function
Public Default Function G
End Function
End Class
