' Rule: If needs Then (1017). Oracle: the language reference's table of compile errors.
If x y = 1
