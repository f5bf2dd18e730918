' Rule: the operators' precedence and the call, index and member forms of an expression. Oracle: the language reference's operator precedence table.
-2 ^ 2 - -3 * Not x Is Nothing