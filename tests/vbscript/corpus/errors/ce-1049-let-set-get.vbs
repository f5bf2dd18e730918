' Rule: Property needs Let, Set or Get (1049). Oracle: the language reference's table of compile errors.
Class C
Property X
End Property
End Class
