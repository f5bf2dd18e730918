' Rule: a string must close on its line. Oracle: the language reference's compile error table.
x = 1
  y = "abc
