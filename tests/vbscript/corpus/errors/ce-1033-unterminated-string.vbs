' Rule: a string must close on its line (1033). Oracle: the language reference's table of compile errors.
x = "abc
