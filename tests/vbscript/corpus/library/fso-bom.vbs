' Rule: OpenTextFile with format 0 (ASCII) reads the file's bytes. Oracle: ruling: a UTF-16LE byte-order mark at the start wins over format 0 and -2 (deviations.json).
Set fso = CreateObject("Scripting.FileSystemObject")
Set t = fso.CreateTextFile("u.txt", True, True)
t.Write "h" & ChrW(233)
t.Close
Set t = fso.OpenTextFile("u.txt", 1, False, 0)
s = t.ReadAll
t.Close
Echo Len(s) & " " & AscW(Mid(s, 2, 1))
