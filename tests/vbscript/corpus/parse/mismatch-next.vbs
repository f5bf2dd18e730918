' Rule: a block closed by the wrong word is a compile error. Oracle: the language reference's compile error table.
Do
  x = 1
Next
