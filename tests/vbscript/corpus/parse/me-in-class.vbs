Class C
  Function F
    Set F = Me
  End Function
End Class
