' Rule: single-line If inside a procedure. Oracle: the language reference's statement grammar.
Sub S
  If a Then Exit Sub
End Sub
