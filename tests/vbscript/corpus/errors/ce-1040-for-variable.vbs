' Rule: For needs a plain variable (1040). Oracle: the language reference's table of compile errors.
For a(1) = 1 To 2
Next
