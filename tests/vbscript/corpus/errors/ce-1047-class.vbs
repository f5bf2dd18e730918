' Rule: End closes Class with Class (1047). Oracle: the language reference's table of compile errors.
Class C
End Sub
