' Rule: Option Explicit comes first. Oracle: the language reference's statement grammar.
Option Explicit
Dim a, b(3), c()
