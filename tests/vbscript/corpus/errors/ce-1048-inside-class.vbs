' Rule: Property outside a class (1048). Oracle: the language reference's table of compile errors.
Property Get P
End Property
