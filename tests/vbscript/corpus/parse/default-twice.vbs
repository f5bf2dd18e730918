' Rule: a class has one Default member. Oracle: the language reference's compile error table.
Class C
  Public Default Function F
  End Function
  Public Default Property Get P
  End Property
End Class
