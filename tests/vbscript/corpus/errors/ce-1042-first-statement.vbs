' Rule: Option Explicit must come first (1042). Oracle: the language reference's table of compile errors.
x = 1
Option Explicit
