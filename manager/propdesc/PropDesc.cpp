/*
 * Builds and reads the XML schema that describes the PDF properties to the property catalogue.
 * WritePropertyDescriptionFile starts from the installed schema, or from the built-in template
 * when that one is not usable, brings the standard and custom entries up to date, deletes the
 * entries nobody claimed, sorts by propID and writes the result. The update functions report the
 * nodes they claim through the shared handled set, so an entry left out of it is removed. A propID
 * is a base number plus the position in the standard table or in the context's fields, which makes
 * both orders part of the output. ReadPropertyDescriptions goes the other way and fills fields
 * from a schema.
 */
#include "manager/propdesc/PropDesc.h"

#include "core/base/Messages.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/xml/Xml.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/propsys/PropertyCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::manager {

namespace {

using xml::TXML;
using xml::TXmlNode;

// One fixed property: its name without the prefix, the caption before translation, whether it is
// indexed, and its schema type.
struct StandardRow {
    const char* name;
    const char* caption;
    bool indexed;
    const char* type;
};

// The position of a row is added to FirstStandardPropID to give the propID in the template, so
// moving or inserting a row changes the ids of those after it.
constexpr StandardRow kStandard[StandardPropertyCount] = {
    {"Creator", "PDF Creator", true, "String"},
    {"Producer", "PDF Producer", true, "String"},
    {"CreationDate", "PDF Creation Date", true, "DateTime"},
    {"ModDate", "PDF Modification Date", true, "DateTime"},
    {"Security", "PDF Security", false, "Byte"},
};

// Attribute values and element text in the template are escaped the way
// the XML reader expects them back.
QByteArray escaped(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    // Each input character is looked at once and the output is never read again, so the ampersand
    // of an inserted entity is not escaped a second time. Apostrophes pass unchanged, as the
    // attributes written here are in double quotes.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray invitationText() { return TranslateText(QStringLiteral("Add new data")).toUtf8(); }

QByteArray standardLabel(int index) { return TranslateText(QString::fromLatin1(kStandard[index].caption)).toUtf8(); }

QString canonicalOf(const TPDFMetadataField& field)
{
    return QLatin1String(CanonicalPrefix) + QString::fromUtf8(field.GetPropertyName());
}

// Names are compared without regard to case, as in IsMappedElsewhere, so a schema that differs
// only in case still matches.
bool sameName(TXmlNode* node, const QString& canonical)
{
    return node->NodeStrToWide(node->GetAttribute("name")).compare(canonical, Qt::CaseInsensitive) == 0;
}

// The kind is tested as well as the name, so that a comment node is not taken for an entry.
bool isDescription(const TXmlNode* node) { return node->Kind() != xml::xnComment && xml::SameXmlName(node->Name(), "propertyDescription"); }

// Null when the document has no root, the root is not a schema, or it lacks the list; callers
// treat these cases alike.
TXmlNode* descriptionList(TXML& doc)
{
    TXmlNode* root = doc.GetRootNode();
    if (!root || !xml::SameXmlName(root->Name(), "schema"))
        return nullptr;
    return root->NodeByName("propertyDescriptionList");
}

// The file as the catalogue would take it: a file it refuses (markup
// errors, no property list, clashing entries, more entries than a schema may
// hold) is damaged, and nothing of it is trusted.
bool readsAsSchema(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return platform::propsys::parseSchema(file.readAll()).result == S_OK;
}

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// A file whose bytes reach the target whole or not at all. A program-folder
// file is readable by all (0644) and takes the folder's group; a temporary one
// stays the user's alone (0600).
bool writeWhole(const QString& target, const QByteArray& bytes, bool shared, QString* why)
{
    TSafeOutputOptions options;
    TFileAttributes attributes;
    attributes.mode = shared ? 0644 : 0600;
    attributes.owner = ::geteuid();
    struct stat folder {};
    // The group is that of the folder the target lies in; if the folder cannot be examined, the
    // process's effective group is used instead.
    attributes.group = ::stat(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &folder) == 0
                           ? folder.st_gid
                           : ::getegid();
    options.attributes = attributes;
    TSafeOutputFile out(target, options);
    // The steps run in order and the first failure ends the chain, so Commit is reached only after
    // all bytes were written.
    if (!out.Open() || !out.Write(bytes) || !out.Commit()) {
        setWhy(why, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), out.ErrorString()));
        return false;
    }
    return true;
}

// A new temporary target in the private folder.
QString newTemporaryTarget(const TPropDescContext& context, QString* why)
{
    if (context.TemporaryFolder.isEmpty()) {
        setWhy(why, QStringLiteral("no private temporary folder"));
        return {};
    }
    try {
        // The "x" path only gives the function a folder and a base to form the unique name from.
        // An empty result means failure, with the reason in why.
        return GetUniqueTempFileName(QDir(context.TemporaryFolder).filePath(QStringLiteral("x")), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError& e) {
        setWhy(why, QString::fromUtf8(e.what()));
        return {};
    }
}

int propIdOf(TXmlNode* node)
{
    // A missing, non-numeric or too large propID counts as 0, so when sorted ascending such
    // entries come before those with positive ids.
    bool ok = false;
    const int id = QString::fromStdString(node->GetAttribute("propID")).toInt(&ok);
    return ok ? id : 0;
}

} // namespace

const char* CustomFieldTypeName(int typeCode)
{
    // Codes 0 to 3 have their own names; every other value, negative ones included, gives Boolean.
    switch (typeCode) {
    case 0: return "String";
    case 1: return "Int32";
    case 2: return "DateTime";
    case 3: return "Double";
    default: return "Boolean";
    }
}

const char* StandardPropertyName(int index)
{
    // An index out of range gives an empty string and not null, so the result can be used without
    // a check.
    return index >= 0 && index < StandardPropertyCount ? kStandard[index].name : "";
}

const char* StandardPropertyCaption(int index)
{
    return index >= 0 && index < StandardPropertyCount ? kStandard[index].caption : "";
}

QString TPropDescContext::programPath() const
{
    // An explicit file wins over the folder. Since installedPath falls back on this one, a context
    // with neither file named reads the schema from the very place it would write it to.
    return !ProgramFile.isEmpty() ? ProgramFile : QDir(ProgramFolder).filePath(QLatin1String(PropertyDescriptionFileName));
}

QString TPropDescContext::installedPath() const { return !InstalledFile.isEmpty() ? InstalledFile : programPath(); }

bool IsMappedElsewhere(const QStringList& propertiesMap, const QString& canonicalName)
{
    // Lines have the form canonical=shown. The first line with this name decides, even if later
    // ones repeat it. A property mapped to another name gives true; one mapped to itself in
    // whatever case, or to nothing, gives false, as does a name without a line.
    for (const QString& line : propertiesMap) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || QStringView(line).left(eq).compare(canonicalName, Qt::CaseInsensitive) != 0)
            continue;
        const QStringView shownAs = QStringView(line).mid(eq + 1);
        return !shownAs.isEmpty() && shownAs.compare(canonicalName, Qt::CaseInsensitive) != 0;
    }
    return false;
}

QByteArray PropertyDescriptionText(const QByteArray& name, int propID, const QByteArray& label, bool indexed,
                                   const char* type, const QByteArray& invitation)
{
    // One flag drives four attributes: the inverted index, the column, the column index type and
    // whether the property can be queried. For a property that is not indexed, such as Security,
    // they read false, false, NotIndexed and false, while isViewable stays true.
    const QByteArray yes = indexed ? "true" : "false";
    QByteArray d;
    d += "<propertyDescription name=\"" + escaped(QByteArray(CanonicalPrefix) + name) + "\" formatID=\""
         + PropertyFormatId + "\" propID=\"" + QByteArray::number(propID) + "\">\r\n";
    d += "<description>" + escaped("PDF-Tessivo " + label) + "</description>\r\n";
    d += "<searchInfo inInvertedIndex=\"" + yes + "\" isColumn=\"" + yes + "\" columnIndexType=\""
         + (indexed ? "OnDisk" : "NotIndexed") + "\"/>\r\n";
    // The type goes in without escaping, so it has to be a plain schema type name like those from
    // the standard table and CustomFieldTypeName.
    d += QByteArray("<typeInfo type=\"") + type + "\" isViewable=\"true\" isQueryable=\"" + yes + "\"/>\r\n";
    d += "<labelInfo label=\"" + escaped(label) + "\" invitationText=\"" + escaped(invitation) + "\"/>\r\n";
    d += "</propertyDescription>\r\n";
    return d;
}

QByteArray PropertyDescriptionTemplateText(const TPropDescContext& context, QString* why)
{
    QFile resource(QStringLiteral(":/manager/propdesc/PROPDESC"));
    if (!resource.open(QIODevice::ReadOnly)) {
        setWhy(why, QStringLiteral("the schema template is missing"));
        return {};
    }
    QByteArray text = resource.readAll();
    // The search runs on a lower-case copy so that the tags match in any case. The conversion
    // keeps the length, so positions found in the copy hold for the original text.
    const QByteArray lower = text.toLower();
    const qsizetype from = lower.indexOf("<data>");
    const qsizetype endTag = from < 0 ? -1 : lower.indexOf("</data>", from);
    if (endTag < 0) {
        setWhy(why, QStringLiteral("the schema template has no data element"));
        return {};
    }
    const QByteArray invitation = invitationText();
    QByteArray rows;
    for (int i = 0; i < StandardPropertyCount; ++i)
        rows += PropertyDescriptionText(kStandard[i].name, FirstStandardPropID + i, standardLabel(i),
                                        kStandard[i].indexed, kStandard[i].type, invitation);
    // Custom ids follow the order of the fields, the first one getting FirstCustomPropID itself.
    // The pointers are used without a check, so the context must hold no null field.
    for (size_t i = 0; i < context.Fields.size(); ++i) {
        const TPDFMetadataField& f = *context.Fields[i];
        rows += PropertyDescriptionText(f.GetPropertyName(), FirstCustomPropID + int(i), f.Caption, true,
                                        CustomFieldTypeName(f.ValueType), invitation);
    }
    // Replaces the whole data element, tags included. With the opening tag at 100 and the closing
    // one at 120 the length is 120 + 7 - 100 = 27 bytes: 6 for the opening tag, 14 of content and
    // 7 for the closing tag.
    text.replace(from, endTag + qsizetype(strlen("</data>")) - from, rows);
    return text;
}

bool WritePropertyDescriptionTemplate(const TPropDescContext& context, bool toProgramFolder, QString& path,
                                      QString* why)
{
    // Emptied first and set only after a successful write, so a path that is not empty names a
    // finished file.
    path.clear();
    const QByteArray text = PropertyDescriptionTemplateText(context, why);
    if (text.isEmpty())
        return false;
    const QString target = toProgramFolder ? context.programPath() : newTemporaryTarget(context, why);
    if (target.isEmpty() || !writeWhole(target, text, toProgramFolder, why)) {
        // Only a temporary target is removed after a failure. The program folder's file may be an
        // earlier one that is still good, so it is left in place.
        if (!toProgramFolder && !target.isEmpty())
            QFile::remove(target);
        return false;
    }
    path = target;
    return true;
}

// Matches by name alone and takes the first hit, whatever its propID, so a field is still found
// after its position among the fields has changed. Without a hit the field is left as it was and
// the result is false.
bool ReadFieldPropertyDescription(TXmlNode* list, TPDFMetadataField& field)
{
    if (!list)
        return false;
    const QString canonical = canonicalOf(field);
    for (int i = 0; i < list->NodeCount(); ++i) {
        TXmlNode* node = list->GetNode(i);
        if (isDescription(node) && sameName(node, canonical)) {
            field.ReadPropertyDescription(node);
            return true;
        }
    }
    return false;
}

void UpdateStandardPropertyDescription(TXmlNode* list, int index, const QByteArray& invitation,
                                       const QStringList& propertiesMap, THandledNodes& handled)
{
    if (!list || index < 0 || index >= StandardPropertyCount)
        return;
    const QString canonical = QLatin1String(CanonicalPrefix) + QLatin1String(kStandard[index].name);
    // Returning without a claim is what removes the entry: the caller deletes the nodes not in
    // handled. The same goes for a second entry of this name, as the loop stops at the first.
    if (IsMappedElsewhere(propertiesMap, canonical))
        return;
    for (int i = 0; i < list->NodeCount(); ++i) {
        TXmlNode* node = list->GetNode(i);
        if (!isDescription(node) || !sameName(node, canonical))
            continue;
        handled.insert(node);
        const QString label = QString::fromUtf8(standardLabel(index));
        // Only the texts that depend on the language are renewed; type, index settings and propID
        // stay as the schema has them. A standard entry that is absent is not added here.
        TXmlNode* labelInfo = node->NodeFindOrCreate("labelInfo");
        labelInfo->SetAttribute("label", labelInfo->WideToNodeStr(label));
        labelInfo->SetAttribute("invitationText", labelInfo->WideToNodeStr(QString::fromUtf8(invitation)));
        TXmlNode* description = node->NodeFindOrCreate("description");
        description->SetValueW(QStringLiteral("PDF-Tessivo ") + label);
        return;
    }
}

void UpdateCustomPropertyDescription(TXmlNode* list, int index, TPDFMetadataField& field,
                                     const QStringList& propertiesMap, THandledNodes& handled)
{
    if (!list || index < 0)
        return;
    const QString canonical = canonicalOf(field);
    if (IsMappedElsewhere(propertiesMap, canonical))
        return;
    const std::string propID = std::to_string(FirstCustomPropID + index);
    for (int i = 0; i < list->NodeCount(); ++i) {
        TXmlNode* node = list->GetNode(i);
        // Name and propID must both match. If a field moved from position 2 to 1, its former entry
        // carries the old id, so it stays unclaimed and is deleted later, and a new one is made
        // below with the id of the new position.
        if (isDescription(node) && sameName(node, canonical) && node->GetAttribute("propID") == propID) {
            handled.insert(node);
            field.WritePropertyDescription(node);
            return;
        }
    }
    TXmlNode* node = list->NodeNew("propertyDescription");
    node->SetAttribute("name", node->WideToNodeStr(canonical));
    node->SetAttribute("formatID", PropertyFormatId);
    node->SetAttribute("propID", propID);
    // The new node is claimed too, so that it counts as wanted in the sweep that follows.
    handled.insert(node);
    field.WritePropertyDescription(node);
}

bool WritePropertyDescriptionFile(const TPropDescContext& context, bool toProgramFolder, QString& path, QString* why)
{
    path.clear();
    TXML doc;
    bool isNew = true;
    // The installed file, when it reads as a schema; a damaged one is never
    // trusted in part: the template takes its place.
    const QString installed = context.installedPath();
    if (QFileInfo(installed).isFile() && readsAsSchema(installed)) {
        try {
            doc.LoadFromFile(installed);
            // A schema that loads but has no property list is treated like a missing one, since
            // there would be nothing to update.
            isNew = descriptionList(doc) == nullptr;
        } catch (const std::exception&) {
            isNew = true;
        }
    }
    if (isNew) {
        // A load that failed midway may have left nodes behind, so the document is emptied before
        // the template is read into it.
        doc.Clear();
        const QByteArray text = PropertyDescriptionTemplateText(context, why);
        if (text.isEmpty())
            return false;
        try {
            doc.ReadFromString(text.toStdString());
        } catch (const std::exception& e) {
            setWhy(why, QStringLiteral("the schema template does not read: %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
    TXmlNode* list = descriptionList(doc);
    if (!list) {
        setWhy(why, QStringLiteral("the schema has no property list"));
        return false;
    }

    // Counted before the updates, because UpdateCustomPropertyDescription can add nodes to the
    // list; the sweep below covers this many positions.
    const int present = list->NodeCount();
    THandledNodes handled;
    const QByteArray invitation = invitationText();
    for (int i = 0; i < StandardPropertyCount; ++i)
        UpdateStandardPropertyDescription(list, i, invitation, context.PropertiesMap, handled);
    for (size_t i = 0; i < context.Fields.size(); ++i)
        UpdateCustomPropertyDescription(list, int(i), *context.Fields[i], context.PropertiesMap, handled);
    // Runs from the end so that a deletion does not shift the positions still to be visited.
    // Whatever was not claimed goes: entries of fields no longer in the context, properties mapped
    // elsewhere, duplicates, and comments within the list.
    for (int i = present - 1; i >= 0; --i)
        if (!handled.count(list->GetNode(i)))
            list->NodeDelete(i);
    // By propID as a number (0 when it is none), ascending; equal ones keep
    // their order.
    std::vector<TXmlNode*> children;
    for (int i = 0; i < list->NodeCount(); ++i)
        children.push_back(list->GetNode(i));
    // Sorts a separate vector of pointers to get the wanted order; the list itself is rearranged
    // in the next loop.
    std::stable_sort(children.begin(), children.end(),
                     [](TXmlNode* a, TXmlNode* b) { return propIdOf(a) < propIdOf(b); });
    // Puts the right node at each position in turn. For ids 30, 10, 20 the first step swaps 30 and
    // 10, giving 10, 30, 20, and the second swaps 30 and 20, giving 10, 20, 30. The position is
    // looked up anew each time because earlier swaps move nodes, and positions before i are
    // already final.
    for (int i = 0; i < int(children.size()); ++i) {
        const int at = list->IndexOfNode(children[size_t(i)]);
        if (at != i)
            list->NodeExchange(i, at);
    }

    xml::DeleteEmptyXmlNodes(doc.GetRootNode());
    std::string text;
    try {
        text = doc.WriteToString(false);
    } catch (const std::exception& e) {
        setWhy(why, QStringLiteral("the schema could not be written: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    const QString target = toProgramFolder ? context.programPath() : newTemporaryTarget(context, why);
    if (target.isEmpty())
        return false;
    // The caller learns of the temporary file before it is written, so the name is on record for
    // its clean-up even if the write fails.
    if (!toProgramFolder && context.AddTemporaryFile)
        context.AddTemporaryFile(target);
    if (!writeWhole(target, QByteArray::fromStdString(text), toProgramFolder, why)) {
        if (!toProgramFolder)
            QFile::remove(target);
        return false;
    }
    path = target;
    return true;
}

void ReadPropertyDescriptions(const std::vector<TPDFMetadataField*>& fields, const QString& path)
{
    // The schema is checked in full before a field is touched. With no fields, no file or a
    // refused one, the fields simply keep their values, and no error is reported.
    if (fields.empty() || path.isEmpty() || !QFileInfo(path).isFile() || !readsAsSchema(path))
        return;
    TXML doc;
    try {
        doc.LoadFromFile(path);
    } catch (const std::exception&) {
        return;
    }
    TXmlNode* list = descriptionList(doc);
    if (!list)
        return;
    // Unlike the functions that write, this one accepts null entries among the fields and skips
    // them.
    for (TPDFMetadataField* field : fields)
        if (field)
            ReadFieldPropertyDescription(list, *field);
}

} // namespace tessivo::manager
