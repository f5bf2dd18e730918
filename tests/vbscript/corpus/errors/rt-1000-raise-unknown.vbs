' Rule: Err.Raise of a number without a text (1000). Oracle: the language reference's table of run-time errors.
Err.Raise 1000
