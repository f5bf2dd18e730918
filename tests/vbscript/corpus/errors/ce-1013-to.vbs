' Rule: For needs To (1013). Oracle: the language reference's table of compile errors.
For i = 1 5
Next
