' Rule: Dim, ReDim and ReDim Preserve of arrays; UBound and LBound; arrays are copied on assignment. Oracle: the language reference.
Dim a()
ReDim a(2)
a(0) = "x": a(2) = "z"
ReDim Preserve a(4)
Echo a(0), "[" & a(3) & "]", a(2)
ReDim a(1)
Echo "[" & a(0) & "]"
Dim m(1, 2)
m(1, 2) = "corner"
Echo m(1, 2)
Dim f(2)
f(1) = 5
Erase f
Echo "[" & f(1) & "]"
On Error Resume Next
ReDim f(4)
Echo "fixed", Err.Number
Err.Clear
x = a(7)
Echo "out of range", Err.Number
Err.Clear
Erase a
x = a(0)
Echo "erased", Err.Number
