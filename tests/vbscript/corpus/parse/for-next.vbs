' Rule: For ... To ... Step ... Next and For Each. Oracle: the language reference's statement grammar.
For i = 1 To 10 Step 2
  Exit For
Next
For Each x In xs
Next
