' Rule: a member of Nothing (91). Oracle: the language reference's table of run-time errors.
Dim o
Set o = Nothing
x = o.Name
