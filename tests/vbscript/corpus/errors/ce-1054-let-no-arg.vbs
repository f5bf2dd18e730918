' Rule: Property Let needs an argument (1054). Oracle: the language reference's table of compile errors.
Class C
Property Let P
End Property
End Class
