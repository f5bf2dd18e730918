' Rule: Me outside a class is invalid. Oracle: the language reference's compile error table.
Set x = Me
