' Rule: comments (' and Rem) and the line continuation _. Oracle: the language reference's statement grammar.
x = 1 ' note
Rem whole line
y = 2 : Rem after colon
z = a + _
    b
s = "a _"
