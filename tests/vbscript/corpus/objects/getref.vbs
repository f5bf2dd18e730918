' Rule: GetRef returns a reference to a procedure that is called through the variable holding it, with arguments; an unknown name is error 5. Oracle: the language reference (GetRef function).
Function Twice(x)
  Twice = x * 2
End Function
Sub Say(t)
  Echo "say " & t
End Sub
Set f = GetRef("Twice")
Echo f(21)
Set s = GetRef("say")
s "hello"
Echo TypeName(f)
On Error Resume Next
Set g = GetRef("Nope")
Echo Err.Number
