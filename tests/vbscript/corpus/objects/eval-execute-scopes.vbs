' Rule: Execute runs in the caller's scope (a name it assigns inside a procedure is local there), ExecuteGlobal in the global scope, Eval reads the caller's names and returns the value; = in Eval compares. Oracle: the language reference (Execute, ExecuteGlobal, Eval).
Dim g
g = 1
Sub S
  Dim l
  l = 5
  Execute "l = l + 1: n = 10"
  Echo "local " & l & " " & n
  ExecuteGlobal "g = g + 100: h = 7"
  Echo "eval " & Eval("l * 2") & " " & Eval("l = 6")
End Sub
S
Echo "global " & g & " " & h & " [" & n & "]"
ExecuteGlobal "Function Late(x): Late = x + 1: End Function"
Echo Late(1)
Execute "Dim q: q = 3"
Echo q
