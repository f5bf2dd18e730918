' Rule: Select Case with lists, Is and To. Oracle: the language reference's statement grammar.
Select Case x
Case 1, 2
  y = 1
Case "a"
Case Else
  y = 3
End Select
