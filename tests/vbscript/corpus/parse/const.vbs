' Rule: Const lists of literal values. Oracle: the language reference's statement grammar.
Const A = 1, B = "two", C = -3.5
Public Const D = #1/1/2000#
Private Const E = True
