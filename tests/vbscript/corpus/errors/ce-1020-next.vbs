' Rule: For needs Next (1020). Oracle: the language reference's table of compile errors.
For i = 1 To 2
y = 1
