' Rule: End closes Property with Property (1050). Oracle: the language reference's table of compile errors.
Class C
Property Get P
End Sub
End Class
