' Rule: an array declared with () has no elements until ReDim. Oracle: the language reference.
Dim dyn()
Sub S(x)
End Sub
On Error Resume Next
S dyn()
Echo Err.Number
