' Rule: CreateTextFile without overwrite over an existing file (58). Oracle: the language reference's table of run-time errors.
Set f = CreateObject("Scripting.FileSystemObject")
f.CreateTextFile("a.txt").Close
f.CreateTextFile "a.txt", False
