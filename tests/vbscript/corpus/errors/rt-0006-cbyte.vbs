' Rule: CByte of 256 overflows (6). Oracle: the language reference's table of run-time errors.
x = CByte(256)
