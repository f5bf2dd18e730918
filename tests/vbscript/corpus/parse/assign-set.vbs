x = 1
Set o = New Thing
Set o.Child = Nothing
x(1, 2) = y
