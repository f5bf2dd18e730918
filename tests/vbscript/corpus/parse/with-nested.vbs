' Rule: nested With blocks. Oracle: the language reference's statement grammar.
With a
  .b = 1
  With .c
    .d .e, 2
  End With
  x = .f(1).g
End With
