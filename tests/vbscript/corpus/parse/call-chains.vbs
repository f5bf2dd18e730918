' Rule: calls and indexes chain left to right. Oracle: the language reference's statement grammar.
x = f(a)(b)
a.b(c).d = e
x = a.b(c)(d).e
