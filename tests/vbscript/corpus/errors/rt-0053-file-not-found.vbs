' Rule: GetFile of a missing file (53). Oracle: the language reference's table of run-time errors.
Set f = CreateObject("Scripting.FileSystemObject")
Set x = f.GetFile("missing-file.txt")
