Class C
  Public Default Function F
  End Function
  Public Default Property Get P
  End Property
End Class
