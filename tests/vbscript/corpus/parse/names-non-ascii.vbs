' Rule: names may hold letters outside ASCII. Oracle: the language reference's statement grammar.
señal = 1
Ärger = señal
