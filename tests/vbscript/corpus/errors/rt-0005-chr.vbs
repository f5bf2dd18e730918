' Rule: Chr past 255 (5). Oracle: the language reference's table of run-time errors.
x = Chr(256)
