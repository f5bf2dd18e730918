' Rule: CInt past 32767 overflows (6). Oracle: the language reference's table of run-time errors.
x = CInt(40000)
