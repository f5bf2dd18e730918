' Rule: an index past UBound is out of range (9). Oracle: the language reference's table of run-time errors.
Dim a(2)
a(3) = 1
