' Rule: literals: hex, octal, floats, strings with doubled quotes, dates, constants. Oracle: the language reference's statement grammar.
x = &H7FFF& + &o17 + 1.5E+10 + .5 + "say ""hi""" + #12/31/1999# + True + False + Empty + Null
Set y = Nothing
