' Rule: Eval, Execute and ExecuteGlobal scopes; GetRef; CreateObject; Rnd(-1) then Randomize repeats. Oracle: the language reference.
' Eval, Execute and ExecuteGlobal scopes; GetRef callbacks; CreateObject;
' the constants; Randomize after Rnd(-1) repeats.
Dim g
g = "global"
Sub Scope
  Dim g
  g = "local"
  Echo "eval in a procedure", Eval("g")
  Execute "g = g & ""+execute"""
  Echo "execute in a procedure", g
  ExecuteGlobal "g = g & ""+global"""
  Echo "the local after ExecuteGlobal", g
  Execute "Dim madeHere : madeHere = 5"
  Echo "made here", Eval("madeHere")
End Sub
Scope
Echo "outside", g
Echo "not made outside", IsEmpty(madeHere)
ExecuteGlobal "Function Twice(x) : Twice = x * 2 : End Function"
Echo "defined globally", Twice(21)
Execute "Sub Hello(n) : Echo ""hello"", n : End Sub"
Hello 3
Echo "= compares", Eval("1 = 2"), Eval("g = ""global+global""")
Execute "g = 1 = 1"
Echo "= assigns in Execute", g
On Error Resume Next
Eval "1 +"
Echo "eval syntax", Err.Number, Err.Description
Err.Clear
Execute "If Then"
Echo "execute syntax", Err.Number
Err.Clear
Execute "q = 1 / 0"
Echo "execute run time", Err.Number, Err.Description
Err.Clear
Set o = CreateObject("X.Y")
Echo "create", Err.Number, Err.Description
Err.Clear
Set o = CreateObject("Scripting.Spreadsheet")
Echo "create", Err.Number, Err.Description
Err.Clear
Set o = GetObject("winmgmts:")
Echo "get", Err.Number, Err.Description
Err.Clear
vbCrLf = "x"
Echo "constant", Err.Number, Err.Description
Err.Clear
Set p = CreateObject("Tessivo.ProbeObject")
Echo "made", TypeName(p), Err.Number
p.Echo "through the made object"
x = GetRef("Nowhere")
Echo "no procedure", Err.Number
On Error Goto 0
Function Square(n)
  Square = n * n
End Function
Set f = GetRef("Square")
Echo "getref", host.Call(f, 7), f(5), TypeName(f)
Rnd -1
Randomize 7
a = Rnd
b = Rnd
Rnd -1
Randomize 7
Echo "repeats", a = Rnd, b = Rnd, a <> b
Rnd -1
Randomize 8
Echo "another seed", a <> Rnd
Echo "library", ScriptEngine, TypeName(Now), TypeName(Timer)
