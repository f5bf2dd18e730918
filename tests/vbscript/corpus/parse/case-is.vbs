Select Case x
Case Is > 5
End Select
