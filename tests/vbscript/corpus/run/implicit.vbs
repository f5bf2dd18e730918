' Rule: without Option Explicit a name comes into being when assigned. Oracle: the language reference.
' Without Option Explicit names come into being when assigned: at the top
' level as globals, inside a procedure as its locals.
x = 5
Sub SetLocal
  y = 3
  x = x + 1
End Sub
SetLocal
Echo "x=" & x, "y=" & y
On Error Resume Next
Nope 1
Echo Err.Number, Err.Description
