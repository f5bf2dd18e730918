' Rule: a text that is no number in arithmetic is a type mismatch (13). Oracle: the language reference's table of run-time errors.
x = "abc" * 2
