' Rule: Exit Sub outside a Sub is a compile error. Oracle: the language reference's compile error table.
Sub S
End Sub
Exit Sub
