' Rule: While needs Wend (1018). Oracle: the language reference's table of compile errors.
While x
y = 1
