' Rule: a bracketed name may hold any character but ]. Oracle: the language reference's statement grammar.
[my var] = 1
x = [my var] + [end]
