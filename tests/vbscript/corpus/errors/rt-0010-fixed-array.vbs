' Rule: ReDim of a fixed-size array is refused (10). Oracle: the language reference's table of run-time errors.
Dim a(2)
ReDim a(5)
