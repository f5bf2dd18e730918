Sub S
End Sub
Exit Sub
