// tessivo-probe xmp get FILE FIELD [--def DEF]...
// tessivo-probe xmp set IN OUT FIELD=VALUE... [--def DEF]... [--crlf] [--remove-empty]
// Reads and changes metadata fields of an XMP packet through TXMP2. FIELD is
// a caption of the process's field list (the standard fields and the custom
// ones each --def adds by its definition string), or @subject or
// @metadatadate. get prints the value and a line end, and exits 3 with
// nothing on standard output when the field is absent; both exit 2 when the
// packet cannot be read. Date fields take PDF dates.

#include "InfoJson.h"

#include "pdf/content/metadata/XMP2.h"

#include <QFile>
#include <QSaveFile>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

enum { FieldAbsent = 3 };

TPDFMetadataField* findField(TXMP2& xmp, const QString& name)
{
    if (name == "@subject")
        return &xmp.SubjectField();
    if (name == "@metadatadate")
        return &xmp.MetadataDateField();
    const QByteArray caption = name.toUtf8();
    TPDFMetadataFieldsList& list = MetadataFields();
    for (int i = 0; i < list.Count(); ++i)
        if (list.GetField(i)->Caption == caption)
            return list.GetField(i);
    return nullptr;
}

bool loadPacket(TXMP2& xmp, const QString& file, int& rc)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        rc = cannotOpen(file);
        return false;
    }
    if (!xmp.LoadFromString(f.readAll())) {
        rc = cannotOpen(file, QStringLiteral("not an XMP packet"));
        return false;
    }
    return true;
}

int runGet(const Args& args)
{
    if (args.positional.size() != 3)
        return fail("usage: tessivo-probe xmp get FILE FIELD [--def DEF]...");
    addInfoDefinitions(args);
    TXMP2 xmp;
    int rc = Ok;
    if (!loadPacket(xmp, args.positional[1], rc))
        return rc;
    TPDFMetadataField* field = findField(xmp, args.positional[2]);
    if (!field)
        return fail("unknown field " + args.positional[2]);
    QString value;
    if (!xmp.GetFieldValue(*field, value))
        return FieldAbsent;
    writeOut(value.toUtf8() + "\n");
    return Ok;
}

int runSet(const Args& args)
{
    if (args.positional.size() < 4)
        return fail("usage: tessivo-probe xmp set IN OUT FIELD=VALUE... [--def DEF]... [--crlf] [--remove-empty]");
    addInfoDefinitions(args);
    TXMP2 xmp;
    int rc = Ok;
    if (!loadPacket(xmp, args.positional[1], rc))
        return rc;
    for (qsizetype i = 3; i < args.positional.size(); ++i) {
        const QString& pair = args.positional[i];
        // A caption may hold "=": the first split whose left part names a field wins.
        TPDFMetadataField* field = nullptr;
        QString value;
        for (qsizetype eq = pair.indexOf('='); eq >= 0 && !field; eq = pair.indexOf('=', eq + 1)) {
            field = findField(xmp, pair.left(eq));
            value = pair.mid(eq + 1);
        }
        if (!field)
            return fail("no field named in " + pair);
        try {
            xmp.SetFieldValue(*field, value);
        } catch (const std::exception& e) {
            return fail(QStringLiteral("cannot set %1: %2").arg(pair, QString::fromUtf8(e.what())));
        }
    }
    QSaveFile out(args.positional[2]);
    if (!out.open(QIODevice::WriteOnly))
        return fail("cannot create " + args.positional[2]);
    out.write(xmp.SaveToString(args.has("remove-empty"), args.has("crlf")));
    if (!out.commit())
        return fail("cannot write " + args.positional[2]);
    return Ok;
}

int runXmp(const Args& args)
{
    const QString sub = args.positional[0];
    if (sub == "get")
        return runGet(args);
    if (sub == "set")
        return runSet(args);
    return fail("unknown xmp subcommand " + sub);
}

} // namespace

TESSIVO_PROBE_COMMAND({"xmp",
                       "xmp get FILE FIELD [--def DEF]... | xmp set IN OUT FIELD=VALUE... [--def DEF]... [--crlf] "
                       "[--remove-empty]",
                       runXmp, 3, -1, {"def"}});
