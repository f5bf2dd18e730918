Dim arr()
ReDim arr(5)
ReDim Preserve arr(n + 1, 2)
Erase arr
