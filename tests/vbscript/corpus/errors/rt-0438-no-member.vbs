' Rule: a member the object lacks (438). Oracle: the language reference's table of run-time errors.
Set d = CreateObject("Scripting.Dictionary")
d.NoSuch
