' Rule: single-line If with Else and statement lists. Oracle: the language reference's statement grammar.
If a Then b Else c: d
If a Then b: c Else d
Do
  If a Then Exit Do Else x = 1
Loop
