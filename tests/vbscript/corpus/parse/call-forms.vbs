' Rule: a Sub call without Call takes no parentheses around its list; (a) passes a copy. Oracle: the language reference's statement grammar.
Foo (a)
Foo (a), b
Call Foo(a, b)
Foo a, , b
Foo
Foo()
x.y
