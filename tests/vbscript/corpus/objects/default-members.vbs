' Rule: a Public Default Property Get answers where the object stands as a value; Let of a value into an object variable takes it; the Dictionary's default member is Item. Oracle: the language reference (Default keyword, Dictionary Item).
Class Box
  Private m
  Public Default Property Get Value
    Value = m
  End Property
  Public Property Let Value(v)
    m = v
  End Property
End Class
Set b = New Box
b.Value = 41
Echo b + 1
x = b
Echo TypeName(x) & " " & x
Echo "[" & b & "]"
Set d = CreateObject("Scripting.Dictionary")
d("k") = "v"
Echo d("k") & " " & d.Item("k") & " " & d.Count
Echo TypeName(d("missing")) & " " & d.Count
