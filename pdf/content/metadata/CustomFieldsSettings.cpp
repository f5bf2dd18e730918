/*
 * Loads and stores the custom metadata fields and the property-name map through TRegistry.
 * LoadMetadataFieldsFromSettings is the full path: it fills the process-wide list, sets the count
 * that InfoFieldCount reads and then prepares the XMP mappings, in that order because the last two
 * depend on the fields loaded. Registry exceptions are caught here, so a loader's caller sees
 * missing data rather than an error, and a save reports no result.
 */
#include "pdf/content/metadata/CustomFieldsSettings.h"

#include "core/base/Registry.h"
#include "core/config/ConfigurationMan.h"

#include <algorithm>

namespace tessivo {

namespace {

const char* kCustomFieldsKey = "Options\\CustomFields";
const char* kColumnHandlerKey = "Options\\ColumnHandler";
const char* kPropertiesMapKey = "Options\\PropertiesMap";

// Reads put SettingsKeyInfix() between the root and the subkey; writes use the plain path from
// writerKey.
QString readerKey(const char* sub) { return QLatin1String(RegistryRoot) + SettingsKeyInfix() + sub; }
QString writerKey(const QString& sub) { return QLatin1String(RegistryRoot) + sub; }

// One root: true when it held the current or the older definitions.
bool readRoot(TPDFMetadataFieldsList& list, RootKey root)
{
    const int before = list.Count();
    try {
        TRegistry reg(false);
        reg.SetRootKey(root);
        if (reg.OpenKeyReadOnly(readerKey(kCustomFieldsKey))) {
            list.LoadDefinitions(reg.ReadBinaryData("FieldsDef"));
            return true;
        }
        if (reg.OpenKeyReadOnly(readerKey(kColumnHandlerKey))) {
            list.LoadDefinitions(reg.ReadString("InfoFields").toUtf8());
            const QByteArray types = reg.ReadBinaryData("InfoFieldsDT");
            // Byte k describes field before + k, and the shorter list ends the loop: three names
            // with two type bytes leave the third field as mvtText.
            for (int i = before; i < list.Count() && i - before < types.size(); ++i) {
                const uint8_t t = uint8_t(types[i - before]);
                TPDFMetadataField* f = list.GetField(i);
                // A type outside the known ones keeps the text default.
                if (t <= mvtBoolean)
                    f->ValueType = t;
                f->SetDefaultPropertyTypes();
            }
            return true;
        }
    } catch (const ERegistryException&) {
        // Drops what this root added before it failed, so the other root starts from the same
        // list.
        list.Truncate(before);
    }
    return false;
}

} // namespace

bool LoadCustomFieldsDef(TPDFMetadataFieldsList& list, bool clear, bool machineOnly)
{
    if (clear)
        list.Clear();
    else
        list.ClearCustomFields();
    // An opened key settles the matter even when it holds no lines; the two roots are not merged.
    if (readRoot(list, RootKey::LocalMachine))
        return true;
    return !machineOnly && readRoot(list, RootKey::CurrentUser);
}

void SaveCustomFieldsDef(const TPDFMetadataFieldsList& list, bool temporary)
{
    QByteArray text;
    for (int i = list.StandardFieldCount(); i < list.Count(); ++i)
        text += list.GetField(i)->GetDefinition(false) + "\r\n";
    // Takes off the last line end. With no custom fields the text is empty and is still written,
    // which clears the stored definitions.
    while (!text.isEmpty() && (text.endsWith(' ') || text.endsWith('\r') || text.endsWith('\n')))
        text.chop(1);
    try {
        TRegistry reg(true);
        reg.SetRootKey(RootKey::LocalMachine);
        if (reg.OpenKey(writerKey(kCustomFieldsKey), true))
            reg.WriteBinaryData(temporary ? "FieldsDefTmp" : "FieldsDef", text);
    } catch (const ERegistryException&) {
    }
}

void SavePropertiesMap(const QStringList& map, bool temporary)
{
    const QString key = writerKey(QLatin1String(kPropertiesMapKey) + (temporary ? "Tmp" : ""));
    try {
        TRegistry reg(true);
        reg.SetRootKey(RootKey::LocalMachine);
        // Deleting the key first removes stored names that the new map no longer has.
        reg.DeleteKey(key);
        if (!reg.OpenKey(key, true))
            return;
        for (const QString& line : map) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // Skips lines without "=" or with nothing before it; a later "=" belongs to the value.
            if (eq <= 0)
                continue;
            reg.WriteString(line.left(eq), line.mid(eq + 1));
        }
    } catch (const ERegistryException&) {
    }
}

void LoadPropertiesMap(QStringList& map, const TPDFMetadataFieldsList& fields, int firstCustomIndex,
                       bool machineOnly)
{
    map.clear();
    for (const TPropsRec& r : StandardPropertyMap) {
        const QString name = QString::fromUtf16(r.CanonicalName);
        map << name + "=" + name;
    }
    for (int i = std::max(firstCustomIndex, 0); i < fields.Count(); ++i) {
        const QString name = "PDFTessivo.PDF." + QString::fromUtf8(fields.GetField(i)->GetPropertyName());
        map << name + "=" + name;
    }
    auto applyFrom = [&](RootKey root) {
        TRegistry reg(false);
        reg.SetRootKey(root);
        if (!reg.OpenKeyReadOnly(readerKey(kPropertiesMapKey)))
            return false;
        // Overrides apply only to names already in the map, so a stored name for a removed field
        // is ignored.
        for (QString& line : map) {
            const QString name = line.left(line.indexOf(QLatin1Char('=')));
            if (reg.GetDataType(name) == RegType::String || reg.GetDataType(name) == RegType::ExpandString)
                line = name + "=" + reg.ReadString(name);
        }
        return true;
    };
    try {
        if (!applyFrom(RootKey::LocalMachine) && !machineOnly)
            applyFrom(RootKey::CurrentUser);
    } catch (const ERegistryException&) {
    }
}

bool LoadMetadataFieldsFromSettings(bool machineOnly)
{
    TPDFMetadataFieldsList& list = MetadataFields();
    const bool loaded = LoadCustomFieldsDef(list, false, machineOnly);
    CustomMetadataFieldsCount() = list.CustomFieldCount();
    list.PrepareXMPMappings();
    return loaded;
}

} // namespace tessivo
