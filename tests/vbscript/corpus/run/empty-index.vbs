Dim dyn()
Sub S(x)
End Sub
On Error Resume Next
S dyn()
Echo Err.Number
