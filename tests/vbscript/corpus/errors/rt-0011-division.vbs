' Rule: division by zero (11). Oracle: the language reference's table of run-time errors.
x = 1 / 0
