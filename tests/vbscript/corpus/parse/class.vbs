' Rule: Class blocks: fields, Dim, procedures and properties. Oracle: the language reference's statement grammar.
Class Point
  Private mX
  Public Y, Z(2)
  Dim W
  Private Sub Class_Initialize
    mX = 0
  End Sub
  Sub Class_Terminate()
  End Sub
  Public Default Property Get X
    X = mX
  End Property
  Public Property Let X(v)
    mX = v
  End Property
  Property Set Obj(o)
    Set Me.Inner = o
    Exit Property
  End Property
  Public Function Twice()
    Twice = Me.X * 2
  End Function
End Class
