Do While a
Loop
Do Until a
  Exit Do
Loop
Do
Loop While a
Do
Loop Until a
Do
Loop
