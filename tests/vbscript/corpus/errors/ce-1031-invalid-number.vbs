' Rule: an exponent needs digits (1031). Oracle: the language reference's table of compile errors.
x = 1E
