Dim a
Sub a
End Sub
