Foo (a)
Foo (a), b
Call Foo(a, b)
Foo a, , b
Foo
Foo()
x.y
