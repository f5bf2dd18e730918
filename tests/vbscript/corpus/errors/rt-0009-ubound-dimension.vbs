' Rule: UBound of a dimension the array lacks (9). Oracle: the language reference's table of run-time errors.
Dim a(2)
x = UBound(a, 2)
