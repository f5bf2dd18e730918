' Rule: Property Let needs at least one argument. Oracle: the language reference's compile error table.
Class C
  Property Let P
  End Property
End Class
