' Rule: End closes With with With (1029). Oracle: the language reference's table of compile errors.
With x
End Sub
