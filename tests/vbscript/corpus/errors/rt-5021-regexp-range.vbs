' Rule: a character range backwards (5021). Oracle: the language reference's table of run-time errors.
Set r = New RegExp
r.Pattern = "[b-a]"
x = r.Test("a")
