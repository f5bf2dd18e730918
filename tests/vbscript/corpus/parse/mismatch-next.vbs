Do
  x = 1
Next
