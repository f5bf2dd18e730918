' Rule: Dim bounds are whole-number literals (1026). Oracle: the language reference's table of compile errors.
Dim a(x)
