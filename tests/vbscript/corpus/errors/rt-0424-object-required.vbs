' Rule: Set of a value that is no object (424). Oracle: the language reference's table of run-time errors.
Set x = 5
