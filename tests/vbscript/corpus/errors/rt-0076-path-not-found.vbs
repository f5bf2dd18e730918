' Rule: GetFolder of a missing folder (76). Oracle: the language reference's table of run-time errors.
Set f = CreateObject("Scripting.FileSystemObject")
Set x = f.GetFolder("no/such/folder")
