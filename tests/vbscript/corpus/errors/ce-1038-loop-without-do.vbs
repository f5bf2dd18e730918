' Rule: Loop without Do (1038). Oracle: the language reference's table of compile errors.
Loop
