#pragma once
// The catalogue behind the property-system functions: our table of the
// properties the program names (published keys), and the descriptions of the
// property-schema files recorded in the settings store, read afresh so that a
// schema one process records is seen by every other.

#include "platform/propsys/PropSys.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace tessivo::platform::propsys {

struct PropertyInfo {
    QString name;
    PROPERTYKEY key;
    VARTYPE type = VT_EMPTY; // VT_EMPTY: any type ("Any" in a schema)
    QString displayName;     // empty: the description has none
    QString editInvitation;  // empty: none
    DWORD typeFlags = PDTF_DEFAULT;
    DWORD viewFlags = PDVF_DEFAULT;
    UINT columnWidth = 20;
    PROPDESC_DISPLAYTYPE displayType = PDDT_STRING;
    PROPDESC_GROUPING_RANGE groupingRange = PDGR_DISCRETE;
    PROPDESC_RELATIVEDESCRIPTION_TYPE relativeType = PDRDT_GENERAL;
    bool isColumn = false;
};

// The fixed part of the catalogue, in table order.
const std::vector<PropertyInfo>& builtinProperties();

// Every description the catalogue has now: the fixed table (a registered
// schema may restate one of its entries with new labels), then the entries of
// the registered schema files in the order they were recorded. A file that is
// gone or no longer reads adds nothing; an entry that clashes with one seen
// before is left out.
std::vector<PropertyInfo> allProperties();
std::optional<PropertyInfo> findByName(QStringView canonicalName);
std::optional<PropertyInfo> findByKey(const PROPERTYKEY& key);

// Reads a schema file (the property-description format the manager writes).
struct SchemaFile {
    HRESULT result = S_OK; // S_OK, or why it cannot be used
    QString error;         // a short reason for people
    std::vector<PropertyInfo> properties;
};
SchemaFile readSchemaFile(const QString& path);
SchemaFile parseSchema(const QByteArray& xml);

// Schema files recorded in the settings store, in the order recorded.
QStringList registeredSchemaFiles();
HRESULT registerSchemaFile(const QString& path);
HRESULT unregisterSchemaFile(const QString& path);

// The store key (under HKEY_LOCAL_MACHINE) that lists the recorded files.
QString schemaRegistrationKey();

} // namespace tessivo::platform::propsys
