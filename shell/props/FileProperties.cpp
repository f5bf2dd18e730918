/*
 * Gathers a file's size and dates and, when it opens as OLE storage, the document properties kept
 * in it. GetExtendedFileInformation clears the record, asks the file system first, then lets
 * ReadExtendedFileProperties fill the rest from three property-set streams. Each stream is read on
 * its own, so a missing one leaves its fields at their defaults. The small helpers treat a
 * property of the wrong type like an absent one.
 */
#include "shell/props/FileProperties.h"

#include "shell/props/OleStorage.h"
#include "shell/props/PropertySets.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace tessivo {

namespace {

// The set the record's "Source" is read from (property 4, texts only).
constexpr FMTID FMTID_SourceProperties = platform::guidLiteral("{6444048F-4C8B-11D1-8B70-080036B11A03}");

QString textOf(const TOlePropertySection& s, uint32_t id)
{
    const TOleProperty* p = s.Find(id);
    return p && p->IsText ? p->Text : QString();
}

int32_t numberOf(const TOlePropertySection& s, uint32_t id)
{
    const TOleProperty* p = s.Find(id);
    return p && p->IsInteger ? int32_t(p->Integer) : 0;
}

uint64_t fileTimeOf(const TOlePropertySection& s, uint32_t id)
{
    const TOleProperty* p = s.Find(id);
    return p && p->IsFileTime ? p->FileTime : 0;
}

// False both when the storage lacks the stream and when its bytes can't be read as a property set.
bool readSet(const TOleStorage& storage, REFFMTID fmtid, TOlePropertySetStream& set)
{
    const std::optional<QByteArray> bytes = storage.ReadStream(PropertySetStreamName(fmtid));
    return bytes && ReadPropertySetStream(*bytes, set);
}

QString dateText(const QDateTime& t)
{
    if (!t.isValid())
        return {};
    return QLocale::system().toString(t.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

// Adding 512 rounds to the nearest KB: 1535 bytes give 1 KB, 1536 give 2 KB, and fewer than 512
// give 0 KB. Negative sizes count as 0.
QString FileSizeText(int64_t bytes)
{
    return QString::number((std::max<int64_t>(bytes, 0) + 512) / 1024) + QStringLiteral(" KB");
}

// Leaves the four texts untouched when the file does not exist. A date that is not available
// becomes an empty text.
bool GetFileSizeAndDates(const QString& fileName, QString& size, QString& created, QString& modified,
                         QString& accessed)
{
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return false;
    size = FileSizeText(fi.size());
    created = dateText(fi.birthTime());
    modified = dateText(fi.lastModified());
    accessed = dateText(fi.lastRead());
    return true;
}

// Expects a fresh record and hasSummary already false: user properties are appended, and the flag
// is only ever raised. Ids count within their own set, so 4 is the byte count, the source or the
// author depending on the section.
void ReadExtendedFileProperties(const TOleStorage& storage, TExtendedFileInformationRec& rec, bool& hasSummary)
{
    TOlePropertySetStream docSummary;
    if (readSet(storage, FMTID_DocSummaryInformation, docSummary)) {
        if (const TOlePropertySection* s = docSummary.Find(FMTID_DocSummaryInformation)) {
            rec.Category = textOf(*s, 2);
            rec.ByteCount = numberOf(*s, 4);
            rec.LineCount = numberOf(*s, 5);
            rec.ParagraphCount = numberOf(*s, 6);
            rec.NoteCount = numberOf(*s, 8);
            rec.Manager = textOf(*s, 14);
            rec.Company = textOf(*s, 15);
        }
        // The user-defined properties are the stream's second set: one line
        // per named property, its value only when it is a text.
        if (const TOlePropertySection* s = docSummary.Find(FMTID_UserDefinedProperties)) {
            for (const TOleProperty& p : s->Properties) {
                const QString name = s->NameOf(p.Id);
                if (name.isEmpty())
                    continue;
                // A text property Project with the value Alpha adds "Project:Alpha"; a numeric one
                // adds just its name and the colon.
                rec.UserProperties += name + QLatin1Char(':') + (p.IsText ? p.Text : QString()) + QStringLiteral("\r\n");
            }
        }
    }
    TOlePropertySetStream source;
    if (readSet(storage, FMTID_SourceProperties, source))
        if (const TOlePropertySection* s = source.Find(FMTID_SourceProperties))
            rec.Source = textOf(*s, 4);
    TOlePropertySetStream summary;
    if (readSet(storage, FMTID_SummaryInformation, summary)) {
        if (const TOlePropertySection* s = summary.Find(FMTID_SummaryInformation)) {
            hasSummary = true;
            rec.Title = textOf(*s, 2);
            rec.Subject = textOf(*s, 3);
            rec.Author = textOf(*s, 4);
            rec.Keywords = textOf(*s, 5);
            rec.Comments = textOf(*s, 6);
            rec.Template = textOf(*s, 7);
            rec.LastAuthor = textOf(*s, 8);
            rec.RevisionNumber = textOf(*s, 9);
            // The format keeps this duration in a file-time value, so it is read like a date but
            // is no point in time.
            rec.EditTime = int64_t(fileTimeOf(*s, 10));
            rec.LastPrinted = fileTimeOf(*s, 11);
            rec.CreationTime = fileTimeOf(*s, 12);
            rec.LastSaveTime = fileTimeOf(*s, 13);
            rec.PageCount = numberOf(*s, 14);
            rec.WordCount = numberOf(*s, 15);
            rec.CharacterCount = numberOf(*s, 16);
            rec.ApplicationName = textOf(*s, 18);
            rec.Security = numberOf(*s, 19);
        }
    }
}

bool GetExtendedFileInformation(const QString& fileName, TExtendedFileInformationRec& rec, bool& hasSummary)
{
    // Reset first, so a false return also leaves an empty record.
    rec = TExtendedFileInformationRec();
    hasSummary = false;
    // The name itself, whatever characters it holds.
    if (!QFileInfo::exists(fileName))
        return false;
    // The dates first: reading the properties may touch the access time.
    GetFileSizeAndDates(fileName, rec.Size, rec.Created, rec.Modified, rec.Accessed);
    // A file that doesn't open as storage is no failure: size and dates stand, and hasSummary
    // stays false.
    if (const auto storage = TOleStorage::OpenFile(fileName))
        ReadExtendedFileProperties(*storage, rec, hasSummary);
    return true;
}

} // namespace tessivo
