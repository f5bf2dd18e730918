' Rule: the four forms of Do ... Loop. Oracle: the language reference's statement grammar.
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
