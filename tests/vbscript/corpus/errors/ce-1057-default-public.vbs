' Rule: Default needs Public (1057). Oracle: the language reference's table of compile errors.
Class C
Private Default Function F
End Function
End Class
