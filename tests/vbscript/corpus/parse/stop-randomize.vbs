' Rule: Stop and Randomize statements. Oracle: the language reference's statement grammar.
Stop
Randomize
Randomize 42
