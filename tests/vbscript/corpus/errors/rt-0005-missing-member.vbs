' Rule: a FileSystemObject member outside the subset is not available (5). Oracle: the language reference's table of run-time errors.
Set f = CreateObject("Scripting.FileSystemObject")
x = f.Drives
