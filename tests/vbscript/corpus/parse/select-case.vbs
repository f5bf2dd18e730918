Select Case x
Case 1, 2
  y = 1
Case "a"
Case Else
  y = 3
End Select
