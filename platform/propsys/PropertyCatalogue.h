#pragma once
// The catalogue behind the property-system functions: our table of the
// properties the program names (published keys), and the descriptions of the
// property-schema files recorded in the settings store, read afresh so that a
// schema one process records is seen by every other.

#include "platform/propsys/PropSys.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessivo::platform::propsys {

// Search information of a schema's description (PROPDESC_SEARCHINFO_FLAGS
// and PROPDESC_COLUMNINDEX_TYPE values).
enum : DWORD {
    PDSIF_DEFAULT = 0x0,
    PDSIF_ININVERTEDINDEX = 0x1,
    PDSIF_ISCOLUMN = 0x2,
    PDSIF_ISCOLUMNSPARSE = 0x4,
    PDSIF_ALWAYSINCLUDE = 0x8,
    PDSIF_USEFORTYPEAHEAD = 0x10,
};
enum PROPDESC_COLUMNINDEX_TYPE : DWORD {
    PDCIT_NONE = 0,
    PDCIT_ONDISK = 1,
    PDCIT_INMEMORY = 2,
    PDCIT_ONDEMAND = 3,
    PDCIT_ONDISKALL = 4,
    PDCIT_ONDISKVECTOR = 5,
};
// Kinds of an enumeration entry (PROPENUMTYPE).
enum PROPENUMTYPE : DWORD {
    PET_DISCRETEVALUE = 0,
    PET_RANGEDVALUE = 1,
    PET_DEFAULTVALUE = 2,
    PET_ENDRANGE = 3,
};

struct PropertyEnumEntry {
    PROPENUMTYPE kind = PET_DISCRETEVALUE;
    QString value;    // discrete value; a range's minimum
    QString setValue; // a range's value set when picked
    QString text;     // display text
};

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
    // Only schema descriptions declare these.
    bool hasSearchInfo = false;
    DWORD searchInfoFlags = PDSIF_DEFAULT;
    PROPDESC_COLUMNINDEX_TYPE columnIndexType = PDCIT_NONE;
    UINT maxSize = 512;
    QString projection;
    bool hasEnumList = false;
    std::vector<PropertyEnumEntry> enumList;
};

// The fixed part of the catalogue, in table order.
const std::vector<PropertyInfo>& builtinProperties();

// Descriptions with their names (without case) and keys indexed; each name
// and each key is held once. Schema entries are merged one by one: an entry
// that restates a built-in one (same name and key) gives it the schema's
// labels, one that restates an earlier schema entry or shares only its name
// or only its key with an entry held is left out.
class PropertyIndex {
public:
    PropertyIndex();  // the built-in table
    // False when the entry is left out.
    bool merge(const PropertyInfo& p);
    // True when the entry is taken as it is or as labels of a built-in one.
    bool accepts(const PropertyInfo& p) const;
    const std::vector<PropertyInfo>& all() const { return m_all; }
    const PropertyInfo* byName(QStringView name) const;
    const PropertyInfo* byKey(const PROPERTYKEY& key) const;

private:
    std::optional<size_t> nameAt(const QString& name) const;
    std::optional<size_t> keyAt(const PROPERTYKEY& key) const;

    std::vector<PropertyInfo> m_all;
    size_t m_builtinCount = 0;
    QHash<QString, size_t> m_names;                          // case-folded
    std::map<std::pair<GUID, DWORD>, size_t> m_keys;
};

// The catalogue as it stands: built once for each state of the recorded
// files (the list in the settings store, and each file's size and time), so
// that a change any process makes is seen at the next look-up, and shared
// until the next change.
std::shared_ptr<const PropertyIndex> currentCatalogue();
// Times this process has built the catalogue.
int catalogueBuilds();

// Every description the catalogue has now: the fixed table (a registered
// schema may restate one of its entries with new labels), then the entries of
// the registered schema files in the order they were recorded. A file that is
// gone or no longer reads adds nothing; an entry that clashes with one seen
// before is left out.
std::vector<PropertyInfo> allProperties();
std::optional<PropertyInfo> findByName(QStringView canonicalName);
std::optional<PropertyInfo> findByKey(const PROPERTYKEY& key);

// Property descriptions one schema file may hold. Every description of every
// recorded file is held by each process that looks a property up; a schema
// is a few dozen of them.
inline constexpr size_t kMaxSchemaEntries = 4096;

// Reads a schema file (the property-description format the manager writes).
// More than kMaxSchemaEntries descriptions make it invalid (ERROR_INVALID_DATA).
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
