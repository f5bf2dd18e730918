' Rule: Next without For (1055). Oracle: the language reference's table of compile errors.
Next
