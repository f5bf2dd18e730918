' Rule: Select Case, For, For Each, Do and While with Exit. Oracle: the language reference.
Function Kind(x)
  Select Case x
  Case 1, 2
    Kind = "small"
  Case "a"
    Kind = "letter"
  Case Else
    Kind = "other"
  End Select
End Function
Echo Kind(2), Kind("a"), Kind(99)
Dim i, j, hits, n, s2, k
For i = 1 To 3
  For j = 1 To 3
    Do
      If j = 2 Then Exit Do
      hits = hits & i & j & " "
      Exit Do
    Loop
    If i = 2 Then Exit For
  Next
Next
Echo hits & "|"
n = 3
For i = 1 To n
  n = 10
Next
Echo "for", i
For i = 10 To 1 Step -3: s2 = s2 & i & ",": Next
Echo s2
Do While k < 3: k = k + 1: Loop
Echo "do", k
Do: k = k - 1: Loop Until k = 0
While k < 2: k = k + 1: Wend
Echo "while", k
Function Find()
  For i = 1 To 5
    Do While True
      If i = 3 Then Find = i: Exit Function
      Exit Do
    Loop
  Next
End Function
Echo "found", Find()
