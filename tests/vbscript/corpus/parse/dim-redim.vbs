' Rule: Dim and ReDim [Preserve] of arrays. Oracle: the language reference's statement grammar.
Dim arr()
ReDim arr(5)
ReDim Preserve arr(n + 1, 2)
Erase arr
