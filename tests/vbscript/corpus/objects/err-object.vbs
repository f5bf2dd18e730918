' Rule: Err holds the number, source and description of the last error under On Error Resume Next: after a native error, after an error in a called procedure (the call ends there), after Err.Raise with its own source and text; Err.Clear and On Error GoTo 0 clear it. Oracle: the language reference (Err object, On Error); ruling: Err.Source texts name no maker (deviations.json).
On Error Resume Next
x = 1 / 0
Echo Err.Number & "|" & Err.Source & "|" & Err.Description
Err.Clear
Echo Err.Number & "|" & Err.Source & "|" & Err.Description
Sub Inner
  Echo "inner start"
  y = CInt("x")
  Echo "inner not reached"
End Sub
Inner
Echo Err.Number & "|" & Err.Description
Err.Raise 1234, "MySource", "my text"
Echo Err.Number & "|" & Err.Source & "|" & Err.Description
Err.Raise 9
Echo Err.Number & "|" & Err.Description
On Error GoTo 0
Echo Err.Number
