' Rule: For Each needs In (1046). Oracle: the language reference's table of compile errors.
For Each x y
Next
