' Rule: With blocks and For Each over arrays and collections. Oracle: the language reference.
Dim arr(2), v, s
arr(0) = "a": arr(1) = "b": arr(2) = "c"
For Each v In arr
  arr(2) = "changed"
  s = s & v
Next
Echo s, arr(2)
s = ""
For Each v In host.Items
  s = s & v & ";"
Next
Echo s
With host.Items
  Echo .Count, .Item(0)
End With
Class Source
  Public Calls
  Public Value
  Public Property Get Obj
    Calls = Calls + 1
    Set Obj = Me
  End Property
End Class
Dim src
Set src = New Source
With src.Obj
  .Value = "set"
  .Value = .Value & " twice"
  Echo "with", src.Calls, src.Value
End With
On Error Resume Next
For Each v In host
  Echo "never"
Next
Echo "not a collection", Err.Number, Err.Description
Err.Clear
For Each v In src
  Echo "never"
Next
Echo "class instance", Err.Number
