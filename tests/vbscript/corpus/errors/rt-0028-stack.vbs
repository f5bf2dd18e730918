' Rule: endless recursion runs out of stack space (28). Oracle: the language reference's table of run-time errors.
Function F(n)
  F = F(n + 1)
End Function
x = F(1)
