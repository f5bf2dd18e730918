' Rule: classes: Initialize, Terminate, Default Property Get, Property Let/Set, Private members. Oracle: the language reference.
Class Counter
  Private mCount
  Private mItems(3)
  Private mOwner
  Public Name
  Private Sub Class_Initialize
    mCount = 0
    Echo "init"
  End Sub
  Private Sub Class_Terminate
    Echo "terminate " & Name
  End Sub
  Public Default Property Get Count
    Count = mCount
  End Property
  Public Property Let Count(v)
    mCount = v
  End Property
  Public Property Get Item(i)
    Item = mItems(i)
  End Property
  Public Property Let Item(i, v)
    mItems(i) = v
  End Property
  Public Property Set Owner(o)
    Set mOwner = o
  End Property
  Public Property Get OwnerCount
    OwnerCount = mOwner.Count
  End Property
  Public Function Add(n)
    mCount = mCount + n
    Add = Me.Count
  End Function
  Private Function Secret
    Secret = 42
  End Function
  Public Function Reveal
    Reveal = Secret + Me.Secret
  End Function
End Class
Dim c, x
Set c = New Counter
c.Name = "first"
c.Count = 5
Echo c.Add(2), c + 0
c.Item(1) = "one"
Echo c.Item(1), "[" & c.Item(0) & "]"
Set c.Owner = host.Items
Echo "owner", c.OwnerCount
Echo "reveal", c.Reveal
On Error Resume Next
x = c.Secret
Echo "private", Err.Number
Err.Clear
Set x = New Missing
Echo "unknown class", Err.Number, Err.Description
On Error GoTo 0
Set c = Nothing
Echo "after nothing"
Sub Scoped
  Dim local
  Set local = New Counter
  local.Name = "scoped"
End Sub
Scoped
Echo "after scoped"
Dim a, b
Set a = New Counter
a.Name = "shared"
Set b = a
Set a = Nothing
Echo "one reference left"
Set b = Nothing
Dim last
Set last = New Counter
last.Name = "last"
Echo "end"
