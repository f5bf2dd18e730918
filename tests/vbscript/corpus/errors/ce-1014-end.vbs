' Rule: a block must end (1014). Oracle: the language reference's table of compile errors.
Sub S
x = 1
