' Rule: CreateObject of an unknown class (429). Oracle: the language reference's table of run-time errors.
Set o = CreateObject("No.Such")
