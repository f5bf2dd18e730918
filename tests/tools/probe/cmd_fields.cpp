// tessivo-probe fields [--defs FILE] [--save] [--reload] [--map]
// Makes the process's metadata field list current from the settings, appends
// the definitions of FILE, saves the custom fields to the settings, loads
// them again, and prints one "caption<TAB>definition" line per field; with
// --map the property-name map instead, one "name=value" line each.

#include "Probe.h"

#include "pdf/content/metadata/CustomFieldsSettings.h"

#include <QFile>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runFields(const Args& args)
{
    LoadMetadataFieldsFromSettings();
    TPDFMetadataFieldsList& list = MetadataFields();
    if (auto defs = args.value("defs")) {
        QFile f(*defs);
        if (!f.open(QIODevice::ReadOnly))
            return cannotOpen(*defs);
        list.LoadDefinitions(f.readAll());
        CustomMetadataFieldsCount() = list.CustomFieldCount();
        list.PrepareXMPMappings();
    }
    if (args.has("save"))
        SaveCustomFieldsDef(list, false);
    if (args.has("reload"))
        LoadMetadataFieldsFromSettings();
    QByteArray out;
    if (args.has("map")) {
        QStringList map;
        LoadPropertiesMap(map, list, list.StandardFieldCount(), false);
        for (const QString& line : map)
            out += line.toUtf8() + "\n";
    } else {
        for (int i = 0; i < list.Count(); ++i)
            out += list.GetField(i)->Caption + "\t" + list.GetField(i)->GetDefinition(false) + "\n";
    }
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"fields", "fields [--defs FILE] [--save] [--reload] [--map]", runFields, 0, 0, {"defs"}});
