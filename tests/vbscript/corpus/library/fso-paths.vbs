' Rule: the path functions split and join paths. Oracle: ruling: paths use "/" as their separator here (deviations.json).
Set fso = CreateObject("Scripting.FileSystemObject")
Echo fso.BuildPath("a/b", "c.txt")
Echo fso.BuildPath("a/b/", "c.txt")
Echo fso.GetFileName("/x/y/report.final.pdf")
Echo fso.GetBaseName("/x/y/report.final.pdf")
Echo fso.GetExtensionName("/x/y/report.final.pdf")
Echo fso.GetParentFolderName("/x/y/report.pdf")
Echo "[" & fso.GetExtensionName("/x/y/noext") & "]"
fso.CreateFolder "sub"
Echo fso.FolderExists("sub") & " " & fso.FileExists("sub")
Set t = fso.CreateTextFile("sub/f.txt")
t.WriteLine "line"
t.Close
Echo fso.FileExists("sub/f.txt") & " " & fso.GetFile("sub/f.txt").Size
fso.CopyFile "sub/f.txt", "sub/g.txt"
fso.DeleteFile "sub/f.txt"
Echo fso.FileExists("sub/f.txt") & " " & fso.FileExists("sub/g.txt")
