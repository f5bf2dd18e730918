' Rule: Function and Sub headers with ByVal, ByRef and array parameters. Oracle: the language reference's statement grammar.
Public Function F(ByVal a, ByRef b, c())
  F = a
  Exit Function
End Function
Private Sub S
End Sub
