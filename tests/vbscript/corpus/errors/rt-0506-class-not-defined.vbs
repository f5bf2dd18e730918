' Rule: New of a class never defined (506). Oracle: the language reference's table of run-time errors.
Set o = New Missing
