' Rule: GetSpecialFolder gives the Windows folder (0), the system folder (1) and the temporary folder (2). Oracle: ruling: only the temporary folder exists here; 0 and 1 are error 5 (deviations.json).
Set fso = CreateObject("Scripting.FileSystemObject")
On Error Resume Next
Set f = fso.GetSpecialFolder(2)
Echo Err.Number & " " & fso.FolderExists(f.Path)
Set f = fso.GetSpecialFolder(0)
Echo Err.Number
Err.Clear
Set f = fso.GetSpecialFolder(1)
Echo Err.Number
