' Rule: arguments go by reference by default; parentheses, properties and constants pass copies. Oracle: the language reference.
' Arguments go by reference by default: variables and array elements are
' the caller's own; parentheses, properties and constants are copies.
Sub Inc(x)
  x = x + 1
End Sub
Sub IncVal(ByVal x)
  x = x + 1
End Sub
Function Twice(ByRef v)
  v = v * 2
  Twice = v
End Function
Class Box
  Public Value
End Class
Dim a, arr(2), o, dyn()
a = 1
Inc a
Echo "variable", a
IncVal a
Echo "byval", a
Inc (a)
Echo "parens", a
Call Inc(a)
Echo "call", a
arr(1) = 10
Inc arr(1)
Echo "element", arr(1)
Bump a
Echo "bump", a
host.Bump arr(1)
Echo "bump element", arr(1)
Bump (a)
Echo "bump parens", a
Const K = 5
Inc K
Echo "const", K
Set o = New Box
o.Value = 1
Inc o.Value
Echo "property", o.Value
Echo "function", Twice(a), a
ReDim dyn(3)
Sub Grow(e)
  ReDim dyn(10)
End Sub
On Error Resume Next
Grow dyn(1)
Echo "locked", Err.Number, Err.Description
Err.Clear
Grow a
Echo "unlocked", Err.Number
Sub Two(p, q)
End Sub
Two 1
Echo "count", Err.Number, Err.Description
