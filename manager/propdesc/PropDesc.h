#pragma once
// The property schema "PDFTessivo.propdesc": the five PDF properties and one
// description per custom metadata field, which the property catalogue serves
// once the settings worker has installed it. The manager writes it beside the
// program ("-Manager /propdesc") or into its private temporary folder during
// Apply, and reads the installed one back so that each custom field gets the
// settings the file holds. What a field writes into its node is the field's
// own business (TPDFMetadataField::WritePropertyDescription).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <unordered_set>
#include <vector>

namespace tessivo {
class TPDFMetadataField;
}
namespace tessivo::xml {
class TXmlNode;
}

namespace tessivo::manager {

inline constexpr const char* PropertyDescriptionFileName = "PDFTessivo.propdesc";
inline constexpr const char* PropertyFormatId = "{E09F9154-B6DC-4880-933B-C965A848B489}";
inline constexpr const char* CanonicalPrefix = "PDFTessivo.PDF.";
inline constexpr int FirstStandardPropID = 100;
inline constexpr int FirstCustomPropID = 105;
inline constexpr int StandardPropertyCount = 5;

// The schema type of a custom field's type code: 0 "String", 1 "Int32",
// 2 "DateTime", 3 "Double", 4 "Boolean", any other "Boolean".
const char* CustomFieldTypeName(int typeCode);

// The name ("Creator") and the English caption ("PDF Creator") of standard
// property index (0 to 4).
const char* StandardPropertyName(int index);
const char* StandardPropertyCaption(int index);

// What the writer works from.
struct TPropDescContext {
    // The folder of the installed file and of a program-folder target.
    QString ProgramFolder;
    // A private folder (0700) for temporary targets; the file gets 0600.
    QString TemporaryFolder;
    // The custom fields in order: field i gets propID 105 + i.
    std::vector<TPDFMetadataField*> Fields;
    // "canonical name=shown as" lines: a property shown as another one is
    // left out of the schema.
    QStringList PropertiesMap;
    // Called with each temporary target, to be deleted when Apply ends.
    std::function<void(const QString&)> AddTemporaryFile;
    // The program-folder target (default: the program folder's file) and
    // where the installed file is read from (default: that target).
    QString ProgramFile;
    QString InstalledFile;

    QString programPath() const;
    QString installedPath() const;
};

// A template's description of one property, six lines each ended by CR LF.
QByteArray PropertyDescriptionText(const QByteArray& name, int propID, const QByteArray& label,
                                   bool indexed, const char* type, const QByteArray& invitation);
// The template with the table's rows in place of its data element; empty
// with why set when the template resource is missing or has no data element.
QByteArray PropertyDescriptionTemplateText(const TPropDescContext& context, QString* why = nullptr);

// Writes a new file from the template: the program folder's file (0644,
// the folder's group) or a new unique ".tmp" file in the temporary folder
// (0600). False with an empty path and why set on failure.
bool WritePropertyDescriptionTemplate(const TPropDescContext& context, bool toProgramFolder, QString& path,
                                      QString* why = nullptr);
// The file the system is to use, made from the installed one when it reads
// as a schema (a damaged one counts as absent), else from the template.
// False with an empty path and why set when anything failed; nothing is
// left half-written.
bool WritePropertyDescriptionFile(const TPropDescContext& context, bool toProgramFolder, QString& path,
                                  QString* why = nullptr);
// Lets each field read its description from the file at path. A missing
// file, or one that does not load or is no schema, leaves the fields as they were.
void ReadPropertyDescriptions(const std::vector<TPDFMetadataField*>& fields, const QString& path);

// Steps of the two above, on the propertyDescriptionList node. handled
// collects the nodes a step kept.
using THandledNodes = std::unordered_set<const xml::TXmlNode*>;
bool ReadFieldPropertyDescription(xml::TXmlNode* list, TPDFMetadataField& field);
void UpdateStandardPropertyDescription(xml::TXmlNode* list, int index, const QByteArray& invitation,
                                       const QStringList& propertiesMap, THandledNodes& handled);
void UpdateCustomPropertyDescription(xml::TXmlNode* list, int index, TPDFMetadataField& field,
                                     const QStringList& propertiesMap, THandledNodes& handled);

// Whether the map shows canonical name as another property.
bool IsMappedElsewhere(const QStringList& propertiesMap, const QString& canonicalName);

} // namespace tessivo::manager
