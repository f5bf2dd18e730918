Sub S
  If a Then Exit Sub
End Sub
