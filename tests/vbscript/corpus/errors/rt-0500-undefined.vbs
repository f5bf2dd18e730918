' Rule: under Option Explicit an undeclared name (500). Oracle: the language reference's table of run-time errors.
Option Explicit
Dim a
a = b
