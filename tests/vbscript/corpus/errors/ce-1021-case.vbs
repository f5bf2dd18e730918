' Rule: Select needs Case (1021). Oracle: the language reference's table of compile errors.
Select x
End Select
