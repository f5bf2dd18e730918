/*
 * Walks an archive header by header through libarchive and streams one entry's data at a time,
 * checking limits on the bytes that come out. Open builds a handle that knows one family of
 * formats. Next then moves to a header and keeps a copy in m_current, which ReadData judges before
 * it streams, once per header. ReadDataToFile is ReadData with an output file as its sink.
 * Failures are stored by fail(), and a stored error makes Next refuse until Open clears it.
 */
#include "core/archive/ArchiveReader.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <locale.h>
#include <vector>

namespace tessivo {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// libarchive converts names to and from the current locale's character set.
// Inside the reader that is always UTF-8, whatever the user's locale, so a
// name reads the same in every session and can be matched again later.
class TUtf8Locale {
public:
    // uselocale changes the calling thread only, so a guard must be destroyed on the thread that
    // made it. The locale object is built once and shared by all guards; plain "C" stands in where
    // "C.UTF-8" does not exist.
    TUtf8Locale()
    {
        static const locale_t utf8 = [] {
            locale_t l = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
            return l ? l : ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        }();
        m_previous = utf8 ? ::uselocale(utf8) : locale_t(0);
    }
    ~TUtf8Locale()
    {
        // Zero means that no locale could be made and nothing was switched, so there is nothing to
        // restore.
        if (m_previous)
            ::uselocale(m_previous);
    }

private:
    locale_t m_previous = locale_t(0);
};

// Uses a unit only when it divides evenly, so a limit is never shown rounded: 268435456 is below 1
// GiB but a multiple of 1 MiB and gives "256 MiB", while 1572864 stays "1572864 bytes".
QString sizeText(int64_t bytes)
{
    if (bytes >= (int64_t(1) << 30) && bytes % (int64_t(1) << 30) == 0)
        return QString::number(bytes >> 30) + QStringLiteral(" GiB");
    if (bytes >= (int64_t(1) << 20) && bytes % (int64_t(1) << 20) == 0)
        return QString::number(bytes >> 20) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// Decompression filters are enabled for the tar family alone. The other formats compress inside
// their own container, so for them m_compressed stays false and checkExpansion never fails.
void enableFormats(struct archive* a, TArchiveFormats formats)
{
    switch (formats) {
    case TArchiveFormats::Zip:
        archive_read_support_format_zip(a);
        // Names without the UTF-8 flag are in the DOS code page, as ZIP says.
        archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
        break;
    case TArchiveFormats::Rar:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    case TArchiveFormats::SevenZip:
        archive_read_support_format_7zip(a);
        break;
    case TArchiveFormats::TarFamily:
        archive_read_support_format_tar(a);
        archive_read_support_format_cpio(a);
        archive_read_support_format_ar(a);
        // Bids lowest: only what no other format claims, a lone compressed file.
        archive_read_support_format_raw(a);
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_compress(a);
        archive_read_support_filter_rpm(a);
        // rpm payloads of current distributions
        archive_read_support_filter_zstd(a);
        break;
    }
}

} // namespace

bool TArchiveBudget::Take(int64_t n)
{
    // Adds before comparing: reaching the limit exactly still passes, and after going past it each
    // further call fails too, for every reader sharing the budget, unless the limits are raised.
    m_produced += n;
    return m_produced <= m_limits.MaxTotalBytes;
}

QString ArchiveErrorText(TArchiveError error, const TArchiveLimits& limits)
{
    switch (error) {
    case TArchiveError::None: return {};
    case TArchiveError::CannotOpen: return QStringLiteral("Cannot open the archive");
    case TArchiveError::Damaged: return QStringLiteral("The archive is damaged");
    case TArchiveError::NotFound: return QStringLiteral("No such file in the archive");
    case TArchiveError::NotAFile: return QStringLiteral("The entry is a folder, link or device, not a file");
    case TArchiveError::Encrypted: return QStringLiteral("The entry is encrypted");
    case TArchiveError::EntryTooLarge:
        return QStringLiteral("An entry is larger than %1").arg(sizeText(limits.MaxEntryBytes));
    case TArchiveError::TotalTooLarge:
        return QStringLiteral("More than %1 of archive data").arg(sizeText(limits.MaxTotalBytes));
    case TArchiveError::TooManyEntries:
        return QStringLiteral("The archive holds more than %1 entries").arg(limits.MaxEntries);
    case TArchiveError::TooDeep:
        return QStringLiteral("Archives are nested more than %1 deep").arg(limits.MaxDepth);
    case TArchiveError::NameTooLong:
        return QStringLiteral("An entry name is longer than %1 bytes").arg(limits.MaxNameBytes);
    case TArchiveError::WriteFailed: return QStringLiteral("Cannot write the extracted file");
    case TArchiveError::Unsupported: return QStringLiteral("ACE archives are not supported");
    case TArchiveError::Cancelled: return QStringLiteral("Cancelled");
    }
    return {};
}

TArchiveReader::TArchiveReader(TArchiveFormats formats, std::shared_ptr<TArchiveBudget> budget)
    : m_formats(formats), m_budget(budget ? std::move(budget) : std::make_shared<TArchiveBudget>())
{
}

TArchiveReader::~TArchiveReader() { Close(); }

void TArchiveReader::Close()
{
    // Works with nothing open, as the destructor and Open rely on. The error and its detail are
    // left alone, so ErrorString still explains a failure after closing.
    if (m_archive) {
        TUtf8Locale utf8;
        archive_read_free(m_archive);
        m_archive = nullptr;
    }
    m_haveEntry = m_dataRead = m_compressed = false;
    m_entries = 0;
}

bool TArchiveReader::fail(TArchiveError error, const QString& detail)
{
    // Always returns false so that callers can write "return fail(...)". The archive stays open.
    m_error = error;
    m_detail = detail;
    return false;
}

QString TArchiveReader::ErrorString() const
{
    const QString text = ArchiveErrorText(m_error, Limits());
    return m_detail.isEmpty() ? text : text + QStringLiteral(": ") + m_detail;
}

bool TArchiveReader::Open(const QString& fileName, const QStringList& moreVolumes)
{
    Close();
    m_error = TArchiveError::None;
    m_detail.clear();
    m_fileName = fileName;
    const QString leaf = ExtractFileNameW(fileName);
    const QString ext = ExtractFileExtW(leaf);
    // Only used when libarchive reports the raw format, where the stream carries no entry name:
    // the leaf without its extension then names the single entry.
    m_rawName = leaf.left(leaf.size() - ext.size());
    if (fileName.isEmpty() || !FileExistsW(fileName))
        return fail(TArchiveError::CannotOpen, fileName);

    TUtf8Locale utf8;
    m_archive = archive_read_new();
    if (!m_archive)
        return fail(TArchiveError::CannotOpen, fileName);
    enableFormats(m_archive, m_formats);
    // The pointer list below refers to the bytes held here, so this vector must live until the
    // open call is done.
    std::vector<QByteArray> names;
    names.push_back(QFile::encodeName(fileName));
    for (const QString& v : moreVolumes)
        names.push_back(QFile::encodeName(v));
    std::vector<const char*> list;
    for (const QByteArray& n : names)
        list.push_back(n.constData());
    // libarchive reads the list up to a null pointer.
    list.push_back(nullptr);
    if (archive_read_open_filenames(m_archive, list.data(), kBlockSize) != ARCHIVE_OK) {
        // The message belongs to the handle, so it is copied before the handle is freed.
        const QString why = QString::fromUtf8(archive_error_string(m_archive));
        archive_read_free(m_archive);
        m_archive = nullptr;
        return fail(TArchiveError::CannotOpen, why);
    }
    return true;
}

// A compressed stream is bounded by what it expands to, since skipping an
// entry in it means inflating the entry.
bool TArchiveReader::checkExpansion()
{
    // Filter 0 is the last one in the chain, so this counts bytes after decompression, skipped
    // entries and headers included. The count is this stream's own and separate from the budget's
    // total.
    if (m_compressed && archive_filter_bytes(m_archive, 0) > Limits().MaxTotalBytes)
        return fail(TArchiveError::TotalTooLarge, QStringLiteral("the compressed stream expands further"));
    return true;
}

bool TArchiveReader::Next(TArchiveEntry& entry)
{
    // An error already stored is kept, so the first cause is the one reported.
    if (!m_archive)
        return m_error == TArchiveError::None ? fail(TArchiveError::CannotOpen) : false;
    // Errors from ReadData count here as well: asking for a folder's data stores NotAFile and ends
    // the walk. Callers that want to go on must check IsFile and IsEncrypted first.
    if (m_error != TArchiveError::None)
        return false;
    TUtf8Locale utf8;
    if (m_haveEntry && !m_dataRead && m_compressed) {
        // Inflate the skipped data here, in blocks, so a bomb stops at the limit.
        std::vector<char> buf(kBlockSize);
        for (;;) {
            const la_ssize_t n = archive_read_data(m_archive, buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0)
                break; // the header read below reports the state
            if (!checkExpansion())
                return false;
        }
    }
    // Cleared before the header is read, so that after the end or a failure ReadData answers
    // NotFound instead of using the old entry.
    m_haveEntry = m_dataRead = false;
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(m_archive, &e);
    // The end leaves the error at None, which is how callers tell it from a failure.
    if (r == ARCHIVE_EOF)
        return false;
    // Warnings are accepted and the entry is used; only worse codes fail. A fatal error on the
    // first header with no format recognised means the file is not one of ours, hence CannotOpen
    // rather than Damaged.
    if (r < ARCHIVE_WARN)
        return fail(m_entries == 0 && r == ARCHIVE_FATAL && archive_format(m_archive) == 0
                        ? TArchiveError::CannotOpen
                        : TArchiveError::Damaged,
                    QString::fromUtf8(archive_error_string(m_archive)));
    if (m_entries == 0) {
        // Known only once the first header has been read. libarchive counts plain file reading as
        // one filter, so a bare tar gives 1 and a gzipped tar gives 2.
        m_compressed = archive_filter_count(m_archive) > 1;
        // The raw format accepts any bytes at all. Without a compression filter around them, any
        // ordinary file would pass as an archive with one entry.
        if (archive_format(m_archive) == ARCHIVE_FORMAT_RAW && !m_compressed)
            return fail(TArchiveError::CannotOpen, QStringLiteral("not an archive"));
    }
    // The count includes the header just read: with the default of 65536, header 65537 fails.
    if (++m_entries > Limits().MaxEntries)
        return fail(TArchiveError::TooManyEntries);
    if (!checkExpansion())
        return false;

    entry = TArchiveEntry();
    QByteArray name;
    if (archive_format(m_archive) == ARCHIVE_FORMAT_RAW) {
        name = m_rawName.toUtf8();
    } else {
        const char* n = archive_entry_pathname(e);
        // The first call can give null when the name does not convert; if this one does too, the
        // entry gets an empty name.
        if (!n)
            n = archive_entry_pathname_utf8(e);
        name = n ? QByteArray(n) : QByteArray();
    }
    if (name.size() > Limits().MaxNameBytes)
        return fail(TArchiveError::NameTooLong);
    entry.Name = QString::fromUtf8(name);
    entry.Size = archive_entry_size_is_set(e) ? int64_t(archive_entry_size(e)) : -1;
    const mode_t type = archive_entry_filetype(e);
    // A trailing slash marks a folder even when the stored type says otherwise.
    entry.IsFolder = type == AE_IFDIR || name.endsWith('/');
    // A hard link can carry the regular file type, so its link target has to be checked too.
    entry.IsFile = type == AE_IFREG && !entry.IsFolder && archive_entry_hardlink(e) == nullptr;
    entry.IsEncrypted = archive_entry_is_encrypted(e) != 0;
    // ReadData checks this copy, so changes the caller makes to its own entry have no effect.
    m_current = entry;
    m_haveEntry = true;
    return true;
}

bool TArchiveReader::ReadData(const TArchiveSink& sink)
{
    // A second read of the same entry fails here, and the stored error then stops Next.
    if (!m_archive || !m_haveEntry || m_dataRead)
        return fail(TArchiveError::NotFound);
    if (!m_current.IsFile)
        return fail(TArchiveError::NotAFile, m_current.Name);
    if (m_current.IsEncrypted)
        return fail(TArchiveError::Encrypted, m_current.Name);
    TUtf8Locale utf8;
    // Set before the first block, so an entry read only in part counts as used.
    m_dataRead = true;
    std::vector<char> buf(kBlockSize);
    int64_t produced = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(m_archive, buf.data(), buf.size());
        if (n == 0)
            return true;
        if (n < 0)
            return fail(TArchiveError::Damaged, QString::fromUtf8(archive_error_string(m_archive)));
        // The limits are checked before the sink is called, so the block that passes one is not
        // delivered and the sink gets at most MaxEntryBytes. An empty entry succeeds without any
        // call to the sink.
        produced += n;
        if (produced > Limits().MaxEntryBytes)
            return fail(TArchiveError::EntryTooLarge, m_current.Name);
        if (!m_budget->Take(n))
            return fail(TArchiveError::TotalTooLarge);
        if (!checkExpansion())
            return false;
        if (!sink(buf.data(), n))
            return fail(TArchiveError::WriteFailed);
    }
}

bool TArchiveReader::ReadDataToFile(const QString& target)
{
    TSafeOutputOptions options;
    options.replaceLink = true;
    TSafeOutputFile out(target, options);
    if (!out.Open())
        return fail(TArchiveError::WriteFailed, out.ErrorString());
    // ReadData has stored the error by then. Returning before Commit leaves the target as it was.
    if (!ReadData([&](const char* data, int64_t size) { return out.Write(data, size); }))
        return false;
    if (!out.Commit())
        return fail(TArchiveError::WriteFailed, out.ErrorString());
    return true;
}

} // namespace tessivo
