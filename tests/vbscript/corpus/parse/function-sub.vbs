Public Function F(ByVal a, ByRef b, c())
  F = a
  Exit Function
End Function
Private Sub S
End Sub
