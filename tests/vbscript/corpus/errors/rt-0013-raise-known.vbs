' Rule: Err.Raise of a known number takes its text (13). Oracle: the language reference's table of run-time errors.
Err.Raise 13
