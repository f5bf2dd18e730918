#pragma once
// The custom-field definitions and the property-name map in the settings
// store. They live beside the field types because the configuration code
// below cannot see them.

#include "pdf/content/metadata/PDFMetadataField.h"

#include <QStringList>

namespace tessivo {

// Reads HKLM, then (unless machineOnly) HKCU when HKLM has neither the
// current nor the older key. With clear the list is emptied first; else
// its custom fields are replaced, so a second load never doubles them.
// False when no root held definitions.
bool LoadCustomFieldsDef(TPDFMetadataFieldsList& list, bool clear, bool machineOnly);
// Writes the list's custom fields (those after its standard ones) to HKLM,
// as "FieldsDef" or, when temporary, "FieldsDefTmp".
void SaveCustomFieldsDef(const TPDFMetadataFieldsList& list, bool temporary);
// map: "name=value" lines; replaces HKLM's PropertiesMap (or PropertiesMapTmp).
void SavePropertiesMap(const QStringList& map, bool temporary);
// The canonical names mapped to themselves, one "PDFTessivo.PDF.<name>" line
// per field from firstCustomIndex on, then the stored overrides.
void LoadPropertiesMap(QStringList& map, const TPDFMetadataFieldsList& fields, int firstCustomIndex,
                       bool machineOnly);

// Makes MetadataFields() current: the nine standard fields and the custom
// fields the settings hold, mapped for XMP, CustomMetadataFieldsCount() set.
// For the program's start, InfoEdit and the windows that edit fields.
bool LoadMetadataFieldsFromSettings(bool machineOnly = false);

} // namespace tessivo
