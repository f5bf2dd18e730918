' Rule: Dictionary.Add of a key it holds (457). Oracle: the language reference's table of run-time errors.
Set d = CreateObject("Scripting.Dictionary")
d.Add "a", 1
d.Add "a", 2
