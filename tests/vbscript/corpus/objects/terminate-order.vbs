' Rule: Class_Terminate runs when the last reference goes: at Set x = Nothing, when a procedure's local goes out of scope, when a variable is given another object; objects still held run theirs at the end of the run, here the latest first (the reference is silent on that order: ours). Oracle: the language reference (Class_Terminate event), ours where noted.
Class T
  Public Name
  Private Sub Class_Terminate
    Echo "terminate " & Name
  End Sub
End Class
Function Make(n)
  Set Make = New T
  Make.Name = n
End Function
Sub Local
  Dim x
  Set x = Make("local")
  Echo "in sub"
End Sub
Dim a, b, c
Set a = Make("a")
Set b = Make("b")
Set c = b
Set b = Nothing
Echo "b still held by c"
Set c = Nothing
Local
Echo "after sub"
Set a = Make("a2")
Echo "replaced"
Set g1 = Make("end1")
Set g2 = Make("end2")
Echo "end of script"
