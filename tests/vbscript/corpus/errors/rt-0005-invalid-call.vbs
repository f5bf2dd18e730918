' Rule: Left with a negative length is an invalid procedure call (5). Oracle: the language reference's table of run-time errors.
x = Left("abc", -1)
