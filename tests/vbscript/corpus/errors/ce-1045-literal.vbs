' Rule: Const takes a literal (1045). Oracle: the language reference's table of compile errors.
Const A = x
