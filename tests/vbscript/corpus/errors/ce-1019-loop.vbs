' Rule: Do needs Loop (1019). Oracle: the language reference's table of compile errors.
Do
y = 1
