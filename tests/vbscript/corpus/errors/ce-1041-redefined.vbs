' Rule: a name declared twice (1041). Oracle: the language reference's table of compile errors.
Dim a
Dim a
