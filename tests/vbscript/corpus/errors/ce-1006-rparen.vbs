' Rule: an open parenthesis must close (1006). Oracle: the language reference's table of compile errors.
x = (1 + 2
