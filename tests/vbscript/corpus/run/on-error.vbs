' Rule: On Error Resume Next goes on after a failing statement; Err holds number, source and description. Oracle: the language reference.
Sub Fails
  Dim x
  x = 1 / 0
  Echo "not reached"
End Sub
Sub Guarded
  On Error Resume Next
  Fails
  Echo "guarded", Err.Number, Err.Description, Err.Source
End Sub
Guarded
On Error Resume Next
x = host.Items(7)
Echo "native", Err.Number, Err.Description, Err.Source
Err.Raise 1000
Echo "raised", Err.Number, Err.Description, Err.Source
Err.Raise 1001, "MySource", "my text"
Echo Err.Number, Err.Source, Err.Description
Err.Clear
Echo "cleared", Err.Number, "[" & Err.Description & "]"
Err.Number = 5
Echo "set " & Err
On Error GoTo 0
Echo "unhandled next"
x = 1 / 0
Echo "never"
