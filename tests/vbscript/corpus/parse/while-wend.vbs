' Rule: While ... Wend. Oracle: the language reference's statement grammar.
While a < 10
  a = a + 1
Wend
