// propdesc write OUT [--installed FILE] [--defs FILE] [--map FILE]: writes the
// property schema as "-Manager /propdesc" does, OUT standing for the program
// folder's file and read as the installed one unless --installed names
// another; --defs holds custom field definitions (one a line), --map
// "canonical=shown as" lines. Prints {"path","properties":[{"name","propID",
// "type"}]}.
// propdesc read FILE [--defs FILE]: the fields' definitions with their
// options after they read FILE.

#include "Probe.h"
#include "manager/propdesc/PropDesc.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QXmlStreamReader>

using tessivo::TPDFMetadataField;
using tessivo::TPDFMetadataFieldsList;
using namespace tessivo::probe;
namespace manager = tessivo::manager;

namespace {

// Two verbs work on a list of metadata fields whose custom part comes from the --defs file. Both
// begin in loadFields, which fills the list and collects raw pointers to its custom fields. From
// there write hands those pointers to the schema writer and reads the finished XML back for its
// report, while read lets the schema reader update the fields and prints their definitions. The
// list must outlive the pointers, so each verb keeps it as a local declared ahead of them.
bool readText(const QString& path, QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bytes = f.readAll();
    return true;
}

// Fails only when --defs was given and could not be opened, which is why callers may dereference
// a.value("defs") in their error path.
bool loadFields(const Args& a, TPDFMetadataFieldsList& list, std::vector<TPDFMetadataField*>& fields)
{
    if (const auto defs = a.value("defs")) {
        QByteArray text;
        if (!readText(*defs, text))
            return false;
        list.LoadDefinitions(text);
    }
    // Custom fields follow the standard ones: with 10 standard fields and two definitions, indexes
    // 10 and 11 are taken.
    for (int i = list.StandardFieldCount(); i < list.Count(); ++i)
        fields.push_back(list.GetField(i));
    return true;
}

QJsonArray describedProperties(const QString& path)
{
    QJsonArray out;
    QByteArray bytes;
    if (!readText(path, bytes))
        return out;
    // After malformed XML atEnd() turns true, so the descriptions closed before the error are
    // still returned.
    QXmlStreamReader xml(bytes);
    QJsonObject current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"propertyDescription") {
            // Starting a fresh object keeps the previous property's type from leaking into one
            // without typeInfo. A missing propID reads as 0.
            current = QJsonObject{{"name", xml.attributes().value("name").toString()},
                                  {"propID", xml.attributes().value("propID").toInt()}};
        } else if (xml.isStartElement() && xml.name() == u"typeInfo") {
            current["type"] = xml.attributes().value("type").toString();
        } else if (xml.isEndElement() && xml.name() == u"propertyDescription") {
            // Appended at the end tag because typeInfo is nested inside the description.
            out.append(current);
        }
    }
    return out;
}

int write(const Args& a)
{
    TPDFMetadataFieldsList list;
    manager::TPropDescContext context;
    if (!loadFields(a, list, context.Fields))
        return cannotOpen(*a.value("defs"));
    if (const auto map = a.value("map")) {
        QByteArray text;
        if (!readText(*map, text))
            return cannotOpen(*map);
        // Trimming also drops the carriage return of CRLF files.
        for (const QByteArray& line : text.split('\n'))
            if (!line.trimmed().isEmpty())
                context.PropertiesMap << QString::fromUtf8(line.trimmed());
    }
    const QString out = QFileInfo(a.positional[1]).absoluteFilePath();
    // For OUT "x/a.propdesc" run in /tmp, the folder is /tmp/x and the file /tmp/x/a.propdesc.
    context.ProgramFolder = QFileInfo(out).absolutePath();
    context.ProgramFile = out;
    context.InstalledFile = a.value("installed").value_or(out);
    QString path, why;
    if (!manager::WritePropertyDescriptionFile(context, true, path, &why))
        return fail(why.isEmpty() ? QStringLiteral("the schema was not written") : why);
    printJson(QJsonObject{{"path", path}, {"properties", describedProperties(path)}});
    return Ok;
}

int read(const Args& a)
{
    TPDFMetadataFieldsList list;
    std::vector<TPDFMetadataField*> fields;
    if (!loadFields(a, list, fields))
        return cannotOpen(*a.value("defs"));
    // Checked beforehand because the call below gives no result that is looked at here.
    if (!QFileInfo(a.positional[1]).isFile())
        return cannotOpen(a.positional[1]);
    manager::ReadPropertyDescriptions(fields, a.positional[1]);
    QJsonArray out;
    for (TPDFMetadataField* f : fields)
        out.append(QJsonObject{{"name", QString::fromUtf8(f->GetPropertyName())},
                               {"definition", QString::fromUtf8(f->GetDefinition(true))}});
    printJson(QJsonObject{{"fields", out}});
    return Ok;
}

int runPropdesc(const Args& a)
{
    if (a.positional[0] == u"write")
        return write(a);
    if (a.positional[0] == u"read")
        return read(a);
    return fail(QStringLiteral("usage: propdesc write OUT [--installed FILE] [--defs FILE] [--map FILE] | read FILE [--defs FILE]"));
}

} // namespace

// Both verbs index positional[1] unchecked, relying on the two positionals demanded here.
TESSIVO_PROBE_COMMAND({"propdesc", "propdesc write OUT [--installed FILE] [--defs FILE] [--map FILE] | read FILE [--defs FILE]",
                       runPropdesc, 2, 2, {"installed", "defs", "map"}});
