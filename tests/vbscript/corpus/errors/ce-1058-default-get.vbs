' Rule: Default only on Property Get (1058). Oracle: the language reference's table of compile errors.
Class C
Public Default Property Set P(v)
End Property
End Class
