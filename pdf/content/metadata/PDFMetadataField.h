#pragma once
// One metadata field definition: the Info key, the XMP property that mirrors
// it, the kind of value and the options under which it is published as a
// property description. MetadataFields() is the process's list: the nine
// standard fields, then up to 100 custom ones; a field's position is the
// index of its value in TInfoData.
//
// 8-bit texts of a field (caption, prefix, names, namespace URIs, options)
// are UTF-8, the encoding of the XMP packets and property schemas they end up
// in. Property names are in PDF-name form (#xx escapes).

#include "pdf/content/metadata/GetSetInfoTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::xml {
class TXmlNode;
}

namespace tessivo {

inline constexpr const char* DublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* PdfNamespace = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* XmpBasicNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* PdfxNamespace = "http://ns.adobe.com/pdfx/1.3/";
inline constexpr const char* RdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

enum MetadataValueType : uint8_t { mvtText = 0, mvtInteger = 1, mvtDate = 2, mvtReal = 3, mvtBoolean = 4 };
// 0 simple, 1 Bag, 2 Seq, 3 Alt, 4 Alt whose items carry xml:lang.
enum MetadataContainerKind : uint8_t { mckSimple = 0, mckBag = 1, mckSeq = 2, mckAlt = 3, mckLangAlt = 4 };

// Option name tables; an option holds an index into its table.
using NameTable = std::vector<const char*>;
extern const NameTable AlignmentNames;
extern const NameTable RelativeDescriptionTypeNames;
extern const NameTable SortDirectionNames;
extern const NameTable DisplayTypeNames;
extern const NameTable StringFormatNames;
extern const NameTable NumberFormatNames;
extern const NameTable FormatDurationAsNames;
extern const NameTable BooleanFormatNames;
extern const NameTable DateTimeFormatNames;
extern const NameTable FormatTimeAsNames;
extern const NameTable FormatDateAsNames;
extern const NameTable DrawControlNames;
extern const NameTable EditControlNames;
extern const NameTable ColumnIndexTypeNames;
extern const NameTable GroupingRangeNames;
extern const NameTable PropertyTypeNames;
// "" for simple, then "Bag", "Seq", "Alt", "Alt".
extern const std::array<const char*, 5> ContainerNames;

// Windows 7 and later: the only platform whose defaults are kept.
inline constexpr int32_t DefaultMaxSize = 512;
inline constexpr uint8_t DefaultColumnIndexType = 4; // OnDemand

class TPDFMetadataField {
public:
    TPDFMetadataField();
    static std::unique_ptr<TPDFMetadataField> CreateCopy(const TPDFMetadataField& source);
    static std::unique_ptr<TPDFMetadataField> CreateFromDefinition(const QByteArray& definition,
                                                                   uint8_t defaultValueType, bool escapeBlanks);
    // attributeText: for an attribute, "qualified name=value" of an attribute of node.
    static std::unique_ptr<TPDFMetadataField> CreateFromXMPNode(xml::TXmlNode* node, const QByteArray& attributeText,
                                                                bool isAttribute);
    TPDFMetadataField(const TPDFMetadataField&) = delete;
    TPDFMetadataField& operator=(const TPDFMetadataField&) = delete;

    void Assign(const TPDFMetadataField& source);
    QByteArray GetDefinition(bool withDisplayOptions) const;
    void SetDefaultPropertyTypes();
    void SetNamespace(const QByteArray& uri);
    QByteArray GetPropertyName() const;
    // The field's key in the Info dictionary with its #xx escapes decoded
    // ("Project Code"): writers escape it again, readers compare keys read
    // from a file (decoded by the lexer) with it.
    QByteArray InfoKey() const;
    // Whether an Info key, #xx escapes decoded, names this field: its
    // InfoKey(), or the key that GetPropertyName() gives once escaped, as
    // files of earlier writers hold it (a blank as "_").
    bool NamesInfoKey(const QByteArray& decodedKey) const;
    QByteArray GetXMLName() const;
    QByteArray GetCompactName() const;
    void PrepareXMPMapping();
    TPDFMetadataField* GetSubField(int index);
    int SubFieldCount() const { return SubFields ? int(SubFields->size()) : 1; }
    void WritePropertyDescription(xml::TXmlNode* node) const;
    void ReadPropertyDescription(xml::TXmlNode* node);
    void ResetLookup();

    QByteArray NamespaceURI;
    std::unique_ptr<std::vector<std::unique_ptr<TPDFMetadataField>>> SubFields;
    QByteArray Caption;
    QByteArray Prefix;
    QByteArray PropertyName;
    uint8_t ValueType = mvtText;
    uint8_t ContainerKind = mckSimple;
    bool IsPdfNamespace = false;
    bool IsPdfxNamespace = false;

    // Lookup state of the XMP packet model: not copied, not persisted.
    xml::TXmlNode* NamespaceNode = nullptr;
    xml::TXmlNode* PropertyNode = nullptr;
    QByteArray QualifiedName;

    int32_t DefaultColumnWidth = 20;
    uint8_t Alignment = 0;
    uint8_t DefaultSortDirection = 0;
    uint8_t RelativeDescriptionType = 0;
    uint8_t DisplayType = 0;
    uint8_t StringFormat = 0;
    uint8_t NumberFormat = 0;
    uint8_t FormatDurationAs = 1;
    uint8_t BooleanFormat = 0;
    uint8_t DateTimeFormat = 0;
    uint8_t FormatTimeAs = 0;
    uint8_t FormatDateAs = 0;
    QByteArray EnumList;      // "value=text" lines, CR LF between
    QByteArray EnumRangeList; // "minimum=text" lines, CR LF between
    QByteArray DefaultText;
    uint8_t GroupingRange = 0;
    bool UseValueForDefault = false;
    uint8_t DrawControl = 0;
    bool IsInnate = false;
    bool MultipleValues = false;
    uint8_t PropertyType = 0;
    uint8_t EditControl = 0;
    QByteArray InvitationText;
    bool InInvertedIndex = true;
    bool IsColumn = true;
    bool IsColumnSparse = true;
    int32_t MaxSize = DefaultMaxSize;
    uint8_t ColumnIndexType = DefaultColumnIndexType;
    QByteArray Mnemonics;
};

class TPDFMetadataFieldsList {
public:
    TPDFMetadataFieldsList() = default;
    TPDFMetadataFieldsList(const TPDFMetadataFieldsList&) = delete;
    TPDFMetadataFieldsList& operator=(const TPDFMetadataFieldsList&) = delete;

    int Count() const { return int(fItems.size()); }
    TPDFMetadataField* GetField(int index) const;
    void Add(std::unique_ptr<TPDFMetadataField> field);
    void Clear();
    // Drops the custom fields, keeping the standard ones.
    void ClearCustomFields() { Truncate(fStandardCount); }
    // Keeps the first count fields.
    void Truncate(int count);
    // The number of leading standard fields (9 after AddStandardFields).
    int StandardFieldCount() const { return fStandardCount; }
    int CustomFieldCount() const { return Count() - fStandardCount; }

    void AddStandardFields();
    void PrepareXMPMappings();
    int IndexOfPropertyName(const QByteArray& name) const;
    QByteArray GetDefinitions() const;
    // Appends one field per line; the list never takes more than
    // MaxCustomMetadataFields custom fields (the rest are dropped with one
    // message). Returns the number of fields appended.
    int LoadDefinitions(const QByteArray& text);

private:
    std::vector<std::unique_ptr<TPDFMetadataField>> fItems;
    int fStandardCount = 0;
};

// The process's field list, created with the nine standard fields on first use.
TPDFMetadataFieldsList& MetadataFields();
// Number of custom fields of MetadataFields(); kept by whoever loads them.
int& CustomMetadataFieldsCount();

QByteArray DecodePDFName(const QByteArray& text, bool keepEscapedBlank);
QByteArray EncodePDFName(const QByteArray& text);
// The five bytes E2 86 82 30 30 of a local XML name back to "#".
QByteArray XMLNameToPDFName(const QByteArray& name);

// Index of name in the table, case-insensitive; -1 when absent.
int IndexOfOptionName(const NameTable& table, const QByteArray& name);

} // namespace tessivo
