for (var e = new Enumerator(Items); !e.atEnd(); e.moveNext()) Echo(e.item());
