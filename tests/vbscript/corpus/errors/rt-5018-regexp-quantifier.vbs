' Rule: a quantifier after a quantifier (5018). Oracle: the language reference's table of run-time errors.
Set r = New RegExp
r.Pattern = "a**"
x = r.Test("a")
