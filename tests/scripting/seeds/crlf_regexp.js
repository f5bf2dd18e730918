var s = "\u00e9\r\n";
while (false) { s += /re+/g.source; }
