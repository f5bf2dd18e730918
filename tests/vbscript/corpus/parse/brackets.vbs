[my var] = 1
x = [my var] + [end]
