' Rule: block If with ElseIf and Else. Oracle: the language reference's statement grammar.
If a Then
  b = 1
ElseIf c Then
  b = 2
Else
  b = 3
End If
