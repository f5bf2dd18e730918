Class C
  Private Sub Class_Initialize(a)
  End Sub
End Class
