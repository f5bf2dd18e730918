Foo(a, b)
