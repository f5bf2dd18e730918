' Rule: two statements on a line need a colon (1025). Oracle: the language reference's table of compile errors.
x = 1 y = 2
