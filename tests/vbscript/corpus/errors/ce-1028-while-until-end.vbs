' Rule: Loop takes While, Until or nothing (1028). Oracle: the language reference's table of compile errors.
Do
Loop 5
