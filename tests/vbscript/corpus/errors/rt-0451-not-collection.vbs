' Rule: For Each over an object that is no collection (451). Oracle: the language reference's table of run-time errors.
Set r = New RegExp
For Each x In r
Next
