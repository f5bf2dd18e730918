' Rule: a Sub call of several arguments without Call takes no parentheses (1044). Oracle: the language reference's table of compile errors.
S(1, 2)
