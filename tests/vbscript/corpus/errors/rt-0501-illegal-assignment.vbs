' Rule: assigning to a constant (501). Oracle: the language reference's table of run-time errors.
Const C = 1
C = 2
