' Rule: Let and Set assignments, with and without the keyword. Oracle: the language reference's statement grammar.
x = 1
Set o = New Thing
Set o.Child = Nothing
x(1, 2) = y
