' Rule: Me inside a class. Oracle: the language reference's statement grammar.
Class C
  Function F
    Set F = Me
  End Function
End Class
