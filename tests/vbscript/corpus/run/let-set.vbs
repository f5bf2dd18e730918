' Rule: Let takes an object's default value; Set takes the reference. Oracle: the language reference.
Class Thing
  Public Default Property Get Text
    Text = "default text"
  End Property
End Class
Class Plain
  Public V
End Class
Dim t, p, s
Set t = New Thing
s = t
Echo s
Echo "in expression: " & t
On Error Resume Next
Set s = 5
Echo "set number", Err.Number, Err.Description
Err.Clear
Set p = New Plain
s = p
Echo "no default", Err.Number
Err.Clear
Set p = Nothing
Echo "nothing", p Is Nothing, t Is Nothing
Echo host.Items(1), host.Items.Count, host.Items.Item(2)
host.Missing
Echo "missing", Err.Number, Err.Description
