For i = 1 To 10 Step 2
  Exit For
Next
For Each x In xs
Next
