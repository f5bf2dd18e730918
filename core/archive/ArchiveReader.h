#pragma once
// One reader for every archive the program opens (ZIP and the packages built
// on it, RAR 4 and 5, 7z, the tar family with gzip, bzip2, xz and compress,
// cpio, rpm, ar/deb, and a lone compressed file), over libarchive.
//
// Each kind of archive is opened with its own formats only, so the file's
// name decides what it is read as: a RAR that happens to end in a stored ZIP
// stays a RAR. Entries are read in archive order and their data streamed to
// a sink; nothing is held in memory whole.
//
// Every limit is counted on bytes really produced, never on what a header
// claims; past one, the call fails and ErrorString() says which.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

struct archive;

namespace tessivo {

// The formats a reader accepts.
enum class TArchiveFormats {
    Zip,       // ZIP and the ZIP-packaged documents (comic books, e-books, office files)
    Rar,       // RAR 4 and RAR 5, several volumes opened together
    SevenZip,
    TarFamily, // tar (plain, gzip, bzip2, xz, compress), cpio, rpm, ar/deb, a lone .gz/.bz2/.Z file
};

struct TArchiveLimits {
    int64_t MaxEntryBytes = int64_t(256) << 20; // one entry's data
    int64_t MaxTotalBytes = int64_t(1) << 30;   // all data one owner extracts; also what one
                                                // compressed stream may expand to while read
    int MaxEntries = 65536;                      // headers read from one archive
    int MaxDepth = 3;                            // archives nested below the outer one
    int MaxNameBytes = 4096;                     // one entry's name as stored
};

enum class TArchiveError {
    None,
    CannotOpen,     // missing or unreadable file, or not of the reader's formats
    Damaged,        // libarchive reported a fatal error while reading
    NotFound,       // no file entry of that name
    NotAFile,       // a folder, link, hard link or device entry
    Encrypted,
    EntryTooLarge,
    TotalTooLarge,
    TooManyEntries,
    TooDeep,
    NameTooLong,
    WriteFailed,
    Unsupported,    // ACE
    Cancelled,
};

// The bytes one owner (an archive helper, one call of the ZIP routines) has
// had extracted, against its limits. Shared by every reader it opens.
class TArchiveBudget {
public:
    explicit TArchiveBudget(const TArchiveLimits& limits = {}) : m_limits(limits) {}
    const TArchiveLimits& Limits() const { return m_limits; }
    void SetLimits(const TArchiveLimits& limits) { m_limits = limits; }
    int64_t Produced() const { return m_produced; }
    // Counts n more bytes; false once the total passes the limit.
    bool Take(int64_t n);

private:
    TArchiveLimits m_limits;
    int64_t m_produced = 0;
};

struct TArchiveEntry {
    QString Name;          // as stored: ZIP names UTF-8 when flagged, else CP437
    int64_t Size = -1;     // what the header says; -1 when it says nothing
    bool IsFolder = false;
    bool IsFile = false;   // a regular file that is no hard link: the only kind ever extracted
    bool IsEncrypted = false;
};

// Receives an entry's data in order; false stops the read (WriteFailed).
using TArchiveSink = std::function<bool(const char* data, int64_t size)>;

// The error text for a code under limits (the limit's figure included).
QString ArchiveErrorText(TArchiveError error, const TArchiveLimits& limits = {});

class TArchiveReader {
public:
    // Without a budget the reader counts against one of its own with
    // default limits.
    explicit TArchiveReader(TArchiveFormats formats, std::shared_ptr<TArchiveBudget> budget = {});
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // Opens fileName, followed by moreVolumes as its further volumes.
    bool Open(const QString& fileName, const QStringList& moreVolumes = {});
    void Close();
    bool IsOpen() const { return m_archive != nullptr; }
    QString FileName() const { return m_fileName; }

    // The next header. False at the end (Error() None) or on failure; a
    // failure closes nothing, but every later call fails too.
    bool Next(TArchiveEntry& entry);
    // Streams the current entry's data to sink. Fails for an entry that is no
    // plain file, an encrypted one, and past the limits; the sink may have
    // received part of the data then.
    bool ReadData(const TArchiveSink& sink);
    // Writes the current entry's data to target through a temporary file in
    // its folder that replaces target (a link at target is replaced, not
    // followed) only when complete.
    bool ReadDataToFile(const QString& target);

    // Headers read since Open.
    int EntriesRead() const { return m_entries; }
    TArchiveError Error() const { return m_error; }
    QString ErrorString() const;
    const TArchiveLimits& Limits() const { return m_budget->Limits(); }

private:
    bool fail(TArchiveError error, const QString& detail = {});
    bool checkExpansion();

    TArchiveFormats m_formats;
    std::shared_ptr<TArchiveBudget> m_budget;
    struct archive* m_archive = nullptr;
    QString m_fileName;
    QString m_rawName;      // the one entry's name of a lone compressed file
    TArchiveEntry m_current;
    bool m_haveEntry = false;
    bool m_dataRead = false;
    bool m_compressed = false;
    int m_entries = 0;
    TArchiveError m_error = TArchiveError::None;
    QString m_detail;
};

} // namespace tessivo
