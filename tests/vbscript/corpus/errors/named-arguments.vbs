' Rule: a call's arguments are a list of expressions. Oracle: ruling: the name:=value form of other dialects is not read (deviations.json).
x = 1
MsgBox Prompt:="hi"
