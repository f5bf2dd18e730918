Class C
  Property Let P
  End Property
End Class
