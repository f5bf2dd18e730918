' Rule: an open group (5020). Oracle: the language reference's table of run-time errors.
Set r = New RegExp
r.Pattern = "(a"
x = r.Test("a")
