' Rule: Class_Initialize takes no arguments. Oracle: the language reference's compile error table.
Class C
  Private Sub Class_Initialize(a)
  End Sub
End Class
