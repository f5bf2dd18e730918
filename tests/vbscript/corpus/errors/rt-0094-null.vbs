' Rule: CLng of Null is an invalid use of Null (94). Oracle: the language reference's table of run-time errors.
x = CLng(Null)
