' Rule: Option Explicit; Dim at the top level and in procedures; Private and Public. Oracle: the language reference.
Option Explicit
Dim g
g = "global"
Sub Shadow
  Dim g
  g = "local"
  Echo "inside", g
End Sub
Shadow
Echo "outside", g
Sub UsesGlobal
  g = "changed"
End Sub
UsesGlobal
Echo "after", g
On Error Resume Next
undefinedName = 1
Echo Err.Number, Err.Description
Err.Clear
Echo "read " & alsoUndefined
Echo Err.Number, Err.Description
Const Fixed = 1
Err.Clear
Fixed = 2
Echo "const", Err.Number, Fixed
Err.Clear
late = "before its Dim"
hidden = 2
Echo "declared ahead", Err.Number, late, hidden
If False Then
  Dim late
End If
Private hidden
