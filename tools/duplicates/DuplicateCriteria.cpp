/*
 * Groups files that agree on a list of criteria, then keeps together those whose bytes are equal.
 * FindDuplicateGroups builds one text per criterion for a file and groups by that list of texts;
 * RefineGroupsByCRC splits such groups by checksum and contents. Negative ids stand for script
 * functions: TScriptCriterionCaller computes their values, which must be in ScriptValues before
 * GetCriterionKey or GetCriterionText can return them. Document properties come through
 * TFileItem::Info, which creates the information object at first need.
 */
#include "tools/duplicates/DuplicateCriteria.h"

#include "core/base/Messages.h"
#include "core/base/SplitLists.h"
#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/processors/ScriptProcessor.h"
#include "tools/duplicates/StreamCRC.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tessivo {

TPDFInfoObj& TFileItem::Info()
{
    // The object stays in the entry, so further criteria on the same file reuse it instead of
    // building it again.
    if (!Entry.InfoObj)
        Entry.InfoObj = std::make_shared<TPDFInfoObj>(Entry.FileName, true);
    return *Entry.InfoObj;
}

// Custom fields follow the standard keys in the metadata list; a list shorter than the standard
// part counts as having none.
int CustomCriteriaCount() { return std::max(0, MetadataFields().Count() - StandardInfoKeyCount); }

// With two custom fields the upper bound is 17 + 2 = 19, so ids 18 and 19 pass. Script ids are
// negative and fail.
bool IsValidFieldCriterion(int32_t id) { return id >= ciFilename && id <= ciSecurity + CustomCriteriaCount(); }

namespace {

// The order must follow TCriterionId from 1 to 17, since a caption is looked up at id - 1.
const char* const kCaptions[] = {"Filename", "File Path", "Disk label", "Disk serial", "Size", "Date",
                                 "Title", "Subject", "Author", "Keywords", "Creator", "Producer",
                                 "Creation Date", "Modification Date", "Pages", "Version", "Security"};

// Stored PDF text-string bytes, one character per byte: compared as stored.
QString storedBytes(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

// The last write (DOS date-time, UTC fields) as local date and time; empty
// when it cannot be converted.
QString dosDateText(int32_t dos)
{
    if (dos == -1 || dos == 0)
        return {};
    // Unsigned, because years from 2044 on set the top bit (2044 - 1980 = 64) and a signed shift
    // would spread it into the year. For example 0x5A8F6B2D gives 45 + 1980 = 2025, month 4, day
    // 15, 13:25 and 13 * 2 = 26 seconds.
    const uint32_t v = uint32_t(dos);
    SYSTEMTIME st;
    st.wYear = uint16_t((v >> 25) + 1980);
    st.wMonth = uint16_t(v >> 21 & 15);
    st.wDay = uint16_t(v >> 16 & 31);
    st.wHour = uint16_t(v >> 11 & 31);
    st.wMinute = uint16_t(v >> 5 & 63);
    st.wSecond = uint16_t((v & 31) * 2);
    FILETIME ft = 0;
    // The packed bits can hold impossible values such as month 15 or day 0, so they are checked
    // before the conversion.
    if (!IsValidSystemTime(st) || !SystemTimeToFileTime(st, ft))
        return {};
    return FileTimeToDisplayString(ft, false, true);
}

// Id 18 is custom field 0. An id outside the present custom fields gives -1, which the callers
// turn into empty text.
int customNumber(int32_t id)
{
    const int n = id - ciFirstCustom;
    return n >= 0 && n < CustomCriteriaCount() ? n : -1;
}

QString scriptValue(const TFileItem& item, int criterionIndex)
{
    // An item that has not been through a search with this many criteria has nothing at the index
    // and answers empty.
    return criterionIndex >= 0 && criterionIndex < item.ScriptValues.size() ? item.ScriptValues[criterionIndex]
                                                                            : QString();
}

} // namespace

QString GetCriterionCaption(int32_t id)
{
    if (id >= ciFilename && id <= ciSecurity)
        return TranslateText(QLatin1String(kCaptions[id - 1]));
    const int n = customNumber(id);
    if (n < 0)
        return {};
    return QString::fromUtf8(MetadataFields().GetField(StandardInfoKeyCount + n)->Caption);
}

// Script values are read by position, so criterionIndex must be the entry's place in the criteria
// list of the last search. A date that cannot be converted or an unknown id gives empty text, and
// files that share it agree on that criterion.
QString GetCriterionKey(TFileItem& item, int criterionIndex, const TCriteriaEntry& entry)
{
    const int32_t id = entry.Id;
    if (id < 0)
        return scriptValue(item, criterionIndex);
    switch (id) {
    case ciFilename: return ExtractFileNameW(item.Entry.FileName);
    case ciFilePath: return ExtractFilePathW(item.Entry.FileName);
    case ciDiskLabel: return item.VolumeLabel;
    case ciDiskSerial: return QString::number(item.VolumeSerial);
    case ciSize: return QString::number(item.Info().GetFileSize());
    case ciDate: return dosDateText(item.Info().GetFileDate());
    case ciCreationDate: return QString::number(item.Info().GetCreationDate());
    case ciModificationDate: return QString::number(item.Info().GetModDate());
    case ciPages: return QString::number(item.Info().GetPageCount());
    case ciVersion: return QString::number(item.Info().GetPDFVersion());
    // Bits above the low seven are masked off, so 0x83 and 0x03 both give "3" and compare equal.
    case ciSecurity: return QString::number(item.Info().GetEncryptLevel() & 0x7F);
    default:
        break;
    }
    // Ids 7 to 12 become standard keys 1 to 6. The bytes are not decoded, so the same title stored
    // in PDFDocEncoding in one file and in UTF-16 in another does not match.
    if (id >= ciTitle && id <= ciProducer)
        return storedBytes(item.Info().GetStandardField(id - ciTitle + 1));
    const int n = customNumber(id);
    return n < 0 ? QString() : storedBytes(item.Info().GetCustomField(n));
}

// Departs from the key where the raw value reads badly: dates and versions are formatted and PDF
// strings decoded. Two items can therefore show the same text and still have different keys.
QString GetCriterionText(TFileItem& item, int32_t id, int criterionIndex)
{
    if (id < 0)
        return scriptValue(item, criterionIndex);
    switch (id) {
    case ciDate: {
        const QString text = dosDateText(item.Info().GetFileDate());
        return text.isEmpty() ? QStringLiteral("0") : text;
    }
    case ciCreationDate: return FileTimeToDisplayString(item.Info().GetCreationDate(), false, true);
    case ciModificationDate: return FileTimeToDisplayString(item.Info().GetModDate(), false, true);
    case ciVersion: return FormatPDFVersion(item.Info().GetPDFVersion());
    default:
        break;
    }
    if (id >= ciTitle && id <= ciProducer)
        return PDFTextStringToWide(item.Info().GetStandardField(id - ciTitle + 1));
    if (id >= ciFirstCustom) {
        const int n = customNumber(id);
        return n < 0 ? QString() : PDFTextStringToWide(item.Info().GetCustomField(n));
    }
    // Element can stay empty here, because GetCriterionKey looks only at the entry's id.
    return GetCriterionKey(item, criterionIndex, TCriteriaEntry{id, QString()});
}

QString ScriptNameOfCriterion(const QString& element)
{
    const qsizetype colon = element.indexOf(QLatin1Char(':'));
    return colon < 0 ? element : element.left(colon);
}

// ---- Criteria text ------------------------------------------------------------------

QString CriteriaToText(const std::vector<TCriteriaEntry>& criteria)
{
    QStringList parts;
    for (const TCriteriaEntry& c : criteria) {
        if (c.Id < 0) {
            QString element = c.Element;
            element.replace(QLatin1Char('\''), QLatin1String("''"));
            parts << QLatin1Char('\'') + element + QLatin1Char('\'');
        } else {
            parts << QString::number(c.Id);
        }
    }
    return parts.join(QLatin1Char(','));
}

// Script ids are worked out afresh from the names. Without custom fields and with Trim at index 3,
// 5,99,'Trim:a' gives id 5 and id -5 with its element; 99 is dropped silently, as an unknown
// script name would be.
std::vector<TCriteriaEntry> CriteriaFromText(const QString& text, const TActiveScriptsListsEx* scriptLists)
{
    std::vector<TCriteriaEntry> out;
    for (const QByteArray& item : SplitDelimitedText(text.toUtf8(), ',', '\'')) {
        const QString element = QString::fromUtf8(item);
        bool isNumber = false;
        const int id = element.toInt(&isNumber, 10);
        // An item that parses as a number is taken for a field id and is not tried as a script
        // name, even when it is out of range.
        if (isNumber) {
            if (IsValidFieldCriterion(id))
                out.push_back({id, QString()});
            continue;
        }
        const QString name = ScriptNameOfCriterion(element);
        const int k = scriptLists && !name.isEmpty() ? scriptLists->IndexOfName(name) : -1;
        if (k >= 0)
            out.push_back({ScriptCriterionId(k), element});
    }
    return out;
}

// ---- Grouping -------------------------------------------------------------------------

namespace {

// Texts compared criterion by criterion, without regard to case: no two
// different lists of texts can meet, as joined texts would ("12" + "3" and
// "1" + "23").
struct KeyLess {
    bool operator()(const QStringList& a, const QStringList& b) const
    {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i) {
            const int c = a[i].compare(b[i], Qt::CaseInsensitive);
            if (c != 0)
                return c < 0;
        }
        // Keys of one search have equal length, so reaching this line there means the keys are
        // equal. Numbers are ordered as text: "100" comes before "99".
        return a.size() < b.size();
    }
};

// A name that stands for something else than a file (a folder, FIFO, socket
// or device) has no contents to compare: its empty document information
// would otherwise agree with every other such name's. A name that is gone
// keeps the information read before.
bool namesNoFile(const QString& name)
{
    struct stat st;
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

} // namespace

// With no criteria each key is an empty list, so all items that pass the file check fall into one
// group.
std::vector<TFileGroup> FindDuplicateGroups(const std::vector<TFileItem*>& items,
                                            const std::vector<TCriteriaEntry>& criteria,
                                            const TScriptCriterionValue& scriptValue)
{
    std::map<QStringList, TFileGroup, KeyLess> keyed;
    for (TFileItem* item : items) {
        if (namesNoFile(item->Entry.FileName))
            continue;
        item->ScriptValues = QStringList();
        // One empty slot per criterion is made first, so values of an earlier search are gone and
        // a script result can be stored at its criterion's index.
        for (size_t i = 0; i < criteria.size(); ++i)
            item->ScriptValues << QString();
        QStringList key;
        for (size_t i = 0; i < criteria.size(); ++i) {
            const TCriteriaEntry& c = criteria[i];
            // This has to happen before GetCriterionKey, which reads the script value back from
            // ScriptValues.
            if (c.Id < 0 && scriptValue)
                item->ScriptValues[qsizetype(i)] = scriptValue(*item, c.Id, c.Element);
            key << GetCriterionKey(*item, int(i), c);
        }
        keyed[key].push_back(item);
    }
    std::vector<TFileGroup> groups;
    for (auto& [key, group] : keyed)
        if (group.size() >= 2)
            groups.push_back(std::move(group));
    return groups;
}

// cancel is asked again after a read it may have stopped, so once it has answered true it must
// keep doing so; otherwise the result of an interrupted read would be used.
bool RefineGroupsByCRC(std::vector<TFileGroup>& groups, const std::function<bool()>& cancel)
{
    auto cancelled = [&] { return cancel && cancel(); };
    const TCRCProgress progress = [&](void*, bool& stop, int64_t) { stop = cancelled(); };
    std::vector<TFileGroup> refined;
    for (size_t g = 0; g < groups.size(); ++g) {
        // Per CRC the files of equal bytes, each class led by its first file.
        std::map<QString, std::vector<TFileGroup>> byCRC;
        bool stopped = false;
        for (TFileItem* item : groups[g]) {
            if (cancelled()) {
                stopped = true;
                break;
            }
            const QString& name = item->Entry.FileName;
            if (!FileExistsW(name))
                continue;
            const QString crc = GetFileCRCText(name, nullptr, progress);
            // A stopped checksum run may leave no complete result, so cancellation is checked
            // before crc is looked at.
            if (cancelled()) {
                stopped = true;
                break;
            }
            if (crc.isEmpty())
                continue;
            // Equal CRCs are cheap to make: only equal bytes group files that
            // the finder may then delete.
            std::vector<TFileGroup>& classes = byCRC[crc];
            // Comparing with the first file of a class is enough, since its members all have the
            // same bytes. The pointer into classes is used only when nothing is appended, so
            // growth of the vector cannot invalidate it.
            TFileGroup* same = nullptr;
            for (TFileGroup& c : classes)
                if (SameFileContents(c.front()->Entry.FileName, name, nullptr, progress)) {
                    same = &c;
                    break;
                }
            // An interrupted comparison would look like a difference and wrongly start a new
            // class.
            if (cancelled()) {
                stopped = true;
                break;
            }
            if (same)
                same->push_back(item);
            else
                classes.push_back({item});
        }
        // The loop copied only pointers out of groups[g], so that group is still whole. When
        // stopped at index 2 of 5, the result is the refined groups of 0 and 1 followed by groups
        // 2, 3 and 4 unchanged.
        if (stopped) {
            for (size_t rest = g; rest < groups.size(); ++rest)
                refined.push_back(std::move(groups[rest]));
            groups = std::move(refined);
            return false;
        }
        // Files A, B and C with one CRC, where only A and B have equal bytes, make the classes {A,
        // B} and {C}; the single file is dropped.
        for (auto& [crc, classes] : byCRC)
            for (TFileGroup& c : classes)
                if (c.size() >= 2)
                    refined.push_back(std::move(c));
    }
    groups = std::move(refined);
    return true;
}

// ---- Script criteria

QString VariantToCriterionText(const scripting::Variant& value)
{
    const scripting::Variant& v = value.deref();
    if (v.isArray()) {
        const auto& array = v.arrayValue();
        QStringList parts;
        for (const scripting::Variant& element : array->elements())
            parts.append(VariantToCriterionText(element));
        return parts.join(QLatin1Char(';'));
    }
    QString text;
    if (!scripting::ScriptResultToText(v, text))
        return QString();
    return text;
}

struct TScriptCriterionCaller::FileObject {
    platform::com::ComPtr<scripting::TVeskAutomationFileSelectable> object;
};

TScriptCriterionCaller::TScriptCriterionCaller(const TActiveScriptsListsEx* lists) : m_lists(lists) {}

TScriptCriterionCaller::~TScriptCriterionCaller()
{
    // The helper and its site go first: they hold the named objects.
    m_helper.reset();
    // m_file is null when Value never got as far as creating the helper.
    if (m_file && m_file->object)
        m_file->object->Close();
}

QString TScriptCriterionCaller::Value(TFileItem& item, int32_t id, const QString& element)
{
    if (!m_lists)
        return QString();
    // Helper, field values and file object are created together on the first call, so testing
    // m_helper covers all three. Later calls reuse them and only swap the file and the field
    // value.
    if (!m_helper) {
        m_helper = std::make_unique<scripting::TScriptExecuteHelper>(m_lists, false,
                                                                     scripting::DefaultScriptCallTimeOut);
        m_field = std::make_shared<scripting::TCurrentFieldValues>();
        m_file = std::make_unique<FileObject>();
        m_file->object = platform::com::ComPtr<scripting::TVeskAutomationFileSelectable>::adopt(
            new scripting::TVeskAutomationFileSelectable(item.Entry, false));
        m_helper->AddNamedObject(QStringLiteral("BatchFile"), m_file->object.get());
        m_helper->AddNamedObject(QStringLiteral("CurrentField"),
                                 scripting::CreateCurrentFieldAutomation(m_field).get());
    }
    m_file->object->SetBatchFile(item.Entry);
    // Only the first colon separates, as in ScriptNameOfCriterion: "Check:a:b" passes "a:b", and
    // an element without a colon passes empty text.
    const qsizetype colon = element.indexOf(QLatin1Char(':'));
    m_field->SetValue(colon < 0 ? QString() : element.mid(colon + 1));
    // Undoes ScriptCriterionId: id -2 calls the function at index 0, id -5 the one at index 3.
    const scripting::Variant result = m_helper->GetFunctionResult(ScriptIndexOfCriterion(id), {});
    return VariantToCriterionText(result);
}

// The callback holds a plain pointer to this object and must not be called after it is destroyed.
TScriptCriterionValue TScriptCriterionCaller::Callback()
{
    return [this](TFileItem& item, int32_t id, const QString& element) { return Value(item, id, element); };
}

} // namespace tessivo
