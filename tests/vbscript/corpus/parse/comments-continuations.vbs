x = 1 ' note
Rem whole line
y = 2 : Rem after colon
z = a + _
    b
s = "a _"
