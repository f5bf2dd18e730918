' Rule: a RegExp pattern of a form the dialect lacks is a syntax error (5017). Oracle: the language reference's table of run-time errors.
Set r = New RegExp
r.Pattern = "(?<=a)b"
x = r.Test("ab")
