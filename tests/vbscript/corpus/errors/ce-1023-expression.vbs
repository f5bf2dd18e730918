' Rule: an operator needs an operand (1023). Oracle: the language reference's table of compile errors.
x = 1 +
