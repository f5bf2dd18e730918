' Rule: a character no token starts with (1032). Oracle: the language reference's table of compile errors.
x = 1 $ 2
