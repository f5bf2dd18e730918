' Rule: Me outside a class (1037). Oracle: the language reference's table of compile errors.
x = Me
