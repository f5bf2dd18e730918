' Rule: Dictionary.Remove of a key it lacks (32811). Oracle: the language reference's table of run-time errors.
Set d = CreateObject("Scripting.Dictionary")
d.Remove "a"
