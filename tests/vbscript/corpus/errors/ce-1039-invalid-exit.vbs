' Rule: Exit For outside a For (1039). Oracle: the language reference's table of compile errors.
Exit For
