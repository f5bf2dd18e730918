' Rule: an array in arithmetic (13). Oracle: the language reference's table of run-time errors.
Dim a(1)
x = a + 1
