Dim x: x = "a ""quoted"" word" + 12.5e3 ' note
REM all of this
If x Then MsgBox("unterminated
End If
