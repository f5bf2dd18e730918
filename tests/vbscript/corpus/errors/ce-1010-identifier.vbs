' Rule: Dim needs a name (1010). Oracle: the language reference's table of compile errors.
Dim 5
