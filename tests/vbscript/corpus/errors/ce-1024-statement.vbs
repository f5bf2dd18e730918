' Rule: a word that starts no statement (1024). Oracle: the language reference's table of compile errors.
Then
