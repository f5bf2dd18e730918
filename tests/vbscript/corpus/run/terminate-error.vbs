' Rule: an error in Class_Terminate is reported where it happened and the releasing statement goes on. Oracle: the language reference.
' An error in Class_Terminate is reported where it happened; the statement
' that let go of the object goes on, and Terminate runs once.
Class T
  Private Sub Class_Terminate
    Echo "terminating"
    x = 1 / 0
  End Sub
End Class
Dim a, b
Set a = New T
Set b = a
Set a = Nothing
Echo "still referenced"
Set b = Nothing
Echo "after"
