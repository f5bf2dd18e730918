Option Explicit
Dim a, b(3), c()
