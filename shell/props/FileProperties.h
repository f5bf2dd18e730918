#pragma once
// The document properties of any OLE2 compound file (summary, document
// summary and user-defined property sets) and the size and dates of any
// file, as the infotip shows them.

#include <QString>

#include <cstdint>

namespace tessivo {

class TOleStorage;

// Texts empty and numbers 0 when absent.
struct TExtendedFileInformationRec {
    QString Title;          // summary information, property 2
    QString Subject;        // 3
    QString Category;       // document summary information, property 2
    QString Keywords;       // summary information, property 5
    QString Comments;       // 6
    QString Source;         // property 4 of {6444048F-4C8B-11D1-8B70-080036B11A03} when it is a text
    QString Author;         // summary information, property 4
    QString RevisionNumber; // 9
    QString Size;           // the file's size in KB, rounded half up, and " KB"
    QString Created;        // the file's dates, local time, the user's short format
    QString Modified;
    QString Accessed;
    int32_t ByteCount = 0;      // document summary information, property 4
    int32_t LineCount = 0;      // 5
    int32_t ParagraphCount = 0; // 6
    int32_t NoteCount = 0;      // 8
    QString Manager;            // 14
    QString Company;            // 15
    QString UserProperties;     // "name:value" CR LF per user-defined property; no value for non-texts
    QString Template;           // summary information, property 7
    QString LastAuthor;         // 8
    int64_t EditTime = 0;       // 10: a duration in 100-ns units
    uint64_t LastPrinted = 0;   // 11, FILETIME (UTC)
    uint64_t CreationTime = 0;  // 12
    uint64_t LastSaveTime = 0;  // 13
    int32_t PageCount = 0;      // 14
    int32_t WordCount = 0;      // 15
    int32_t CharacterCount = 0; // 16
    QString ApplicationName;    // 18
    int32_t Security = 0;       // 19
};

// False when the file does not exist. Otherwise true, with the record filled
// as far as the file allows: the property sets of a compound file, and for
// any file its size and dates. hasSummary tells whether the summary
// information set was there.
bool GetExtendedFileInformation(const QString& fileName, TExtendedFileInformationRec& rec, bool& hasSummary);
// The property-set part alone, from an open compound file.
void ReadExtendedFileProperties(const TOleStorage& storage, TExtendedFileInformationRec& rec, bool& hasSummary);

// The size and dates alone; false when the file is not found. A date the
// file system does not keep (the creation date on some) stays empty.
bool GetFileSizeAndDates(const QString& fileName, QString& size, QString& created, QString& modified,
                         QString& accessed);
// "N KB": bytes / 1024 rounded half up.
QString FileSizeText(int64_t bytes);

} // namespace tessivo
