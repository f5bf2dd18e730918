' Rule: Const needs = (1011). Oracle: the language reference's table of compile errors.
Const A 5
