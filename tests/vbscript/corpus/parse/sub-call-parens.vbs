' Rule: a Sub call of several arguments cannot take parentheses without Call. Oracle: the language reference's compile error table.
Foo(a, b)
