/*
 * Lists and extracts archive entries through one reader class, choosing the formats to try from
 * the file name. ListArchive and ExtractEntry reset the error and limit flags, then hand over to
 * listArchive and extractEntry, which call themselves for nested archives. A nested archive is
 * first written to a temporary file and then opened like an outer one. extractOne keeps its reader
 * open between calls, while a listing opens its own. The temporary file list owns the extracted
 * files and m_extracted only remembers them, so a cached name counts only while the list still
 * holds it.
 */
#include "imaging/archive/QuorZipUnZip.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeLeafName.h"
#include "core/text/StrUtils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo::imaging {

namespace {

QString lastPart(const QString& name)
{
    const qsizetype i = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(i + 1);
}

// The extension of a name's last part, from its last '.'; empty when none.
QString extensionOf(const QString& name)
{
    const QString leaf = lastPart(name);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : leaf.mid(dot);
}

bool inListIgnoringCase(const QString& ext, const QString& list)
{
    return ExtInList(ext.toLower(), list.toLower());
}

const QRegularExpression& volumePattern()
{
    // Splits "Book.part01.rar" into "Book.part", "01" and ".rar".
    static const QRegularExpression re(QStringLiteral("^(.*\\.part)([0-9]+)(\\.rar)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The further volumes of a first volume "name.partN.rar" (N one, any
// leading zeros), numbered with as many digits, while they exist.
QStringList moreVolumesOf(const QString& archive)
{
    QStringList volumes;
    const QRegularExpressionMatch m = volumePattern().match(archive);
    if (!m.hasMatch())
        return volumes;
    // The first volume's digit count sets the padding: "a.part01.rar" leads to "a.part02.rar", but
    // "a.part1.rar" to "a.part2.rar" and later "a.part10.rar", as the width is only a minimum. The
    // first gap ends the set.
    const int width = int(m.captured(2).size());
    for (int k = 2; k < 10000; ++k) {
        const QString next = m.captured(1) + QStringLiteral("%1").arg(k, width, 10, QLatin1Char('0')) + m.captured(3);
        if (!FileExistsW(next))
            break;
        volumes << next;
    }
    return volumes;
}

bool formatsOf(int kind, TArchiveFormats& formats)
{
    switch (kind) {
    case akZip: formats = TArchiveFormats::Zip; return true;
    case akRar: formats = TArchiveFormats::Rar; return true;
    case akSevenZip: formats = TArchiveFormats::SevenZip; return true;
    case akTar: formats = TArchiveFormats::TarFamily; return true;
    default: return false;
    }
}

// Errors that end a whole listing rather than skipping one nested archive.
bool isLimit(TArchiveError e)
{
    return e == TArchiveError::EntryTooLarge || e == TArchiveError::TotalTooLarge ||
           e == TArchiveError::TooManyEntries || e == TArchiveError::TooDeep ||
           e == TArchiveError::NameTooLong;
}

// A file just made (exclusively, mode 0600) in the helper's own folder: no
// one else can have put a link there, and a temporary file needs no flush
// to disk, so it is written in place.
bool readToPrivateFile(TArchiveReader& reader, const QString& target)
{
    // There is no O_CREAT, so the target must already exist; extractEntry gets it from
    // GetUniqueTempFileName.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = reader.ReadData([fd](const char* data, int64_t size) {
        while (size > 0) {
            const ssize_t w = ::write(fd, data, size_t(size));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            data += w;
            size -= w;
        }
        return true;
    });
    // close() stands first so that the descriptor is released even when reading failed.
    return ::close(fd) == 0 && ok;
}

} // namespace

// The given list decides whether a name is accepted at all; the fixed groups below then decide its
// kind. Only the part from the last '.' counts, so "a.tar.gz" is judged as ".gz" and becomes
// akTar.
int ArchiveKindOf(const QString& fileName, const QString& extensions)
{
    const QString e = extensionOf(fileName);
    if (e.isEmpty() || !inListIgnoringCase(e, extensions))
        return akNone;
    if (inListIgnoringCase(e, QStringLiteral(".zip.cbz.epub.xps.oxps.docx.pptx.xlsx")))
        return akZip;
    const QString lower = e.toLower();
    if (lower == QLatin1String(".rar")) {
        // Of a set of volumes only the first is an archive of its own.
        const QRegularExpressionMatch m = volumePattern().match(lastPart(fileName));
        // "1" and "001" pass, "02" and "10" do not. moreVolumesOf relies on this, as it counts on
        // from volume two.
        if (m.hasMatch() && !QRegularExpression(QStringLiteral("^0*1$")).match(m.captured(2)).hasMatch())
            return akNone;
        return akRar;
    }
    if (lower == QLatin1String(".cbr"))
        return akRar;
    // ACE gets a kind although no reader handles it, so that the caller hears of an unsupported
    // format and not of a file that is no archive.
    if (lower == QLatin1String(".ace") || lower == QLatin1String(".cba"))
        return akAce;
    if (lower == QLatin1String(".7z") || lower == QLatin1String(".cb7") || lower == QLatin1String(".pdz"))
        return akSevenZip;
    if (inListIgnoringCase(e, QStringLiteral(".gz.gzip.Z.bz2.tar.cpio.rpm.deb.tar.gz.tar.bz2.tar.Z.cbt")))
        return akTar;
    return akNone;
}

// The one budget goes to each reader made here, so nested archives count against the same object
// as the outer one. MaxDepth is clamped to its limit: with a limit of 3, asking for 10 gives 3 and
// -1 gives 0.
TQuorZipUnZip::TQuorZipUnZip(bool uniqueNames, int maxDepth)
    : m_extensions(QString::fromLatin1(DefaultArchiveExtensions)),
      m_budget(std::make_shared<TArchiveBudget>())
{
    UniqueNames = uniqueNames;
    MaxDepth = std::clamp(maxDepth, 0, m_budget->Limits().MaxDepth);
}

TQuorZipUnZip::~TQuorZipUnZip()
{
    // The reader goes first because it may still hold a temporary file open, namely a nested
    // archive.
    m_reader.reset();
    m_temporaryFiles.Clear();
    // The test matters: QDir takes an empty path as the current directory, which would then be
    // removed with its contents.
    if (!m_tempFolder.isEmpty())
        QDir(m_tempFolder).removeRecursively();
}

void TQuorZipUnZip::SetSupportedExtensions(const QString& list) { m_extensions = list; }

int TQuorZipUnZip::GetArchiveKind(const QString& fileName) const { return ArchiveKindOf(fileName, m_extensions); }

// Nested archives are followed when they are of the default or the comic
// lists, whatever the helper accepts at the top.
int TQuorZipUnZip::nestedKind(const QString& name) const
{
    return ArchiveKindOf(name, m_extensions + QLatin1String(DefaultArchiveExtensions) +
                                   QLatin1String(ComicBookArchiveExtensions));
}

void TQuorZipUnZip::SetLimits(const TArchiveLimits& limits)
{
    m_budget->SetLimits(limits);
    // The depth is only lowered here: a limit of 1 brings a MaxDepth of 3 down to 1, and a later
    // limit of 3 leaves it at 1.
    MaxDepth = std::min(MaxDepth, limits.MaxDepth);
}

QString TQuorZipUnZip::TempFolder()
{
    // The flag is set before trying, so a failure is remembered and later calls return the empty
    // name at once.
    if (!m_tempFolderTried) {
        m_tempFolderTried = true;
        const QString base = GetTempFolder();
        if (!base.isEmpty()) {
            QByteArray templ = QFile::encodeName(base + QStringLiteral("archive-XXXXXX"));
            // mkdtemp makes the folder with mode 0700.
            if (::mkdtemp(templ.data()))
                m_tempFolder = QFile::decodeName(templ) + QLatin1Char('/');
        }
    }
    return m_tempFolder;
}

bool TQuorZipUnZip::failWith(const QString& message)
{
    m_lastError = message;
    return false;
}

int TQuorZipUnZip::ListArchive(const QString& archive, QStringList& list, const QString& prefix, qintptr tag,
                               const QString& wanted, int depth, QList<qintptr>* tags)
{
    // The reset belongs here and not in listArchive, whose recursion must keep a limit hit deeper
    // down. LastError() can be set although names were listed, because a skipped nested archive
    // leaves its message behind.
    m_lastError.clear();
    m_limitHit = false;
    const int kind = GetArchiveKind(archive);
    if (kind == akNone) {
        failWith(QStringLiteral("Not a supported archive: ") + archive);
        return 0;
    }
    return listArchive(archive, kind, list, prefix, tag, wanted, depth, tags);
}

int TQuorZipUnZip::listArchive(const QString& archive, int kind, QStringList& list, const QString& prefix,
                               qintptr tag, const QString& wanted, int depth, QList<qintptr>* tags)
{
    // list may already hold names, so a failure cuts it back to this size instead of clearing it.
    // tags is cut to the same size, which needs both lists to run in step at the start.
    const qsizetype start = list.size();
    auto rollBack = [&] {
        list.resize(start);
        if (tags)
            tags->resize(std::min(tags->size(), start));
        return 0;
    };
    if (kind == akAce) {
        failWith(ArchiveErrorText(TArchiveError::Unsupported));
        return 0;
    }
    if (depth > Limits().MaxDepth) {
        m_limitHit = true;
        failWith(ArchiveErrorText(TArchiveError::TooDeep, Limits()));
        return 0;
    }
    TArchiveFormats formats;
    if (!formatsOf(kind, formats)) {
        failWith(QStringLiteral("Not a supported archive: ") + archive);
        return 0;
    }
    TArchiveReader reader(formats, m_budget);
    if (!reader.Open(archive, moreVolumesOf(archive))) {
        failWith(reader.ErrorString());
        return 0;
    }
    QStringList nested;
    int count = 0;
    bool cancelled = false;
    TArchiveEntry entry;
    while (reader.Next(entry)) {
        // Nothing can extract these; a '|' in a name would split its chain.
        if (entry.IsFile && !entry.IsEncrypted && !entry.Name.contains(QLatin1Char('|'))) {
            if (nestedKind(entry.Name) > akNone) {
                // A page source, never a page itself.
                if (depth < MaxDepth)
                    nested << entry.Name;
            } else if (const QString ext = extensionOf(entry.Name).toLower();
                       // A dotted list ending in "." holds an empty item, which a
                       // name without extension would match: such a name is no picture.
                       !ext.isEmpty() && ExtInList(ext, wanted)) {
                list << prefix + entry.Name;
                if (tags)
                    tags->append(tag);
                ++count;
            }
        }
        // Cancelling is no failure: the names found so far stay in the list and are counted.
        if (m_cancel && m_cancel()) {
            cancelled = true;
            break;
        }
    }
    // Next() returns false at the end as well as on an error, so the error must be asked for. It
    // drops the names this archive gave; m_limitHit then tells the level above whether to give up
    // too or just skip this one.
    if (!cancelled && reader.Error() != TArchiveError::None) {
        m_limitHit = isLimit(reader.Error());
        failWith(reader.ErrorString());
        return rollBack();
    }
    reader.Close();
    for (const QString& name : nested) {
        if (m_cancel && m_cancel())
            break;
        QString extracted;
        // The file made here is cached under the key that ExtractEntry later uses for the first
        // part of a chain, so it can be reused while it exists.
        if (!extractEntry(archive, kind, name, extracted, QString(), depth)) {
            if (m_limitHit)
                return rollBack();
            continue; // a damaged nested archive has no pages
        }
        // Builds the chain name: an empty prefix and "a.zip" give "a.zip|", so a page within is
        // listed as "a.zip|01.jpg". The kind comes from the entry's name, since the temporary file
        // has a name of its own.
        const int n = listArchive(extracted, nestedKind(name), list, prefix + name + QLatin1Char('|'), tag,
                                  wanted, depth + 1, tags);
        if (n == 0 && m_limitHit)
            return rollBack();
        count += n;
    }
    return count;
}

bool TQuorZipUnZip::ExtractEntry(const QString& archive, const QString& entry, QString& extractedName,
                                 const QString& folder)
{
    m_lastError.clear();
    m_limitHit = false;
    const int kind = GetArchiveKind(archive);
    if (kind == akNone)
        return failWith(QStringLiteral("Not a supported archive: ") + archive);
    return extractEntry(archive, kind, entry, extractedName, folder, 0);
}

bool TQuorZipUnZip::extractEntry(const QString& archive, int kind, const QString& entry, QString& extractedName,
                                 const QString& folder, int depth)
{
    const QStringList parts = entry.split(QLatin1Char('|'));
    // Each step inward adds one to depth and takes one part off the chain, so the sum stays the
    // same and the first call already refuses a chain that is too deep. "a.zip|b.cbz|01.jpg" at
    // depth 0 gives 2.
    if (depth + parts.size() - 1 > Limits().MaxDepth) {
        m_limitHit = true;
        return failWith(ArchiveErrorText(TArchiveError::TooDeep, Limits()));
    }
    if (kind == akAce)
        return failWith(ArchiveErrorText(TArchiveError::Unsupported));
    if (parts.size() > 1) {
        QString inner;
        // The inner archive goes to the helper's own folder, whatever folder the caller gave; that
        // one receives only the last part.
        if (!extractEntry(archive, kind, parts[0], inner, QString(), depth))
            return false;
        const int innerKind = nestedKind(parts[0]);
        if (innerKind == akNone)
            return failWith(QStringLiteral("Not a supported archive: ") + parts[0]);
        return extractEntry(inner, innerKind, parts.mid(1).join(QLatin1Char('|')), extractedName, folder,
                            depth + 1);
    }
    const QString leaf = SafeLeafName(entry);
    if (leaf.isEmpty())
        return failWith(QStringLiteral("The entry has no usable file name: ") + entry);
    const QString ext = extensionOf(leaf);

    if (folder.isEmpty()) {
        const auto key = std::make_pair(archive, entry);
        const auto it = m_extracted.find(key);
        // If the list has let go of the file or it is no longer on disk, the entry is extracted
        // anew and the cached name overwritten.
        if (it != m_extracted.end() && m_temporaryFiles.IndexOf(it->second) >= 0 && FileExistsW(it->second)) {
            extractedName = LastUniqueName = it->second;
            return true;
        }
        const QString own = TempFolder();
        if (own.isEmpty())
            return failWith(QStringLiteral("No private temporary folder"));
        QString target;
        try {
            target = GetUniqueTempFileName(own, ext);
        } catch (const ETempFileNameError& e) {
            return failWith(QString::fromUtf8(e.what()));
        }
        // Listed before it is written, so that the file has an owner from the start. A failure
        // deletes it through the list, and m_extracted is filled only on success.
        m_temporaryFiles.Add(target);
        if (!extractOne(archive, kind, entry, target, true)) {
            const int at = m_temporaryFiles.IndexOf(target);
            if (at >= 0)
                m_temporaryFiles.DeleteEntry(at);
            return false;
        }
        m_extracted[key] = target;
        extractedName = LastUniqueName = target;
        return true;
    }

    const QString dir = IncludeTrailingBackslashW(folder);
    QString target = dir + leaf;
    if (UniqueNames) {
        try {
            target = GetUniqueTempFileName(dir, ext);
        } catch (const ETempFileNameError& e) {
            return failWith(QString::fromUtf8(e.what()));
        }
    }
    if (!extractOne(archive, kind, entry, target)) {
        // A unique target was made for this call and goes on failure. A plain leaf name may belong
        // to a file the caller had before, so it is not deleted here.
        if (UniqueNames)
            DeleteFileWide(target);
        return false;
    }
    // A file put into the caller's folder is the caller's.
    const int at = m_temporaryFiles.IndexOf(target);
    if (at >= 0)
        m_temporaryFiles.RemoveEntry(at);
    extractedName = target;
    if (UniqueNames)
        LastUniqueName = target;
    return true;
}

bool TQuorZipUnZip::ExtractTo(const QString& archive, const QString& entry, const QString& folder)
{
    QString extracted;
    const bool unique = UniqueNames;
    // Switched off for the call so that the entry keeps its leaf name. With no folder the file
    // lands in TempFolder() but not on the temporary list, so ClearTemporaryFiles leaves it and it
    // goes with the folder.
    UniqueNames = false;
    const bool ok = ExtractEntry(archive, entry, extracted, folder.isEmpty() ? TempFolder() : folder);
    UniqueNames = unique;
    return ok;
}

bool TQuorZipUnZip::extractOne(const QString& archive, int kind, const QString& entry, const QString& target,
                               bool privateTarget)
{
    TArchiveFormats formats;
    if (!formatsOf(kind, formats))
        return failWith(QStringLiteral("Not a supported archive: ") + archive);
    bool fresh = false;
    auto reopen = [&] {
        m_reader = std::make_unique<TArchiveReader>(formats, m_budget);
        m_readerKind = kind;
        fresh = true;
        return m_reader->Open(archive, moreVolumesOf(archive));
    };
    if (!m_reader || !m_reader->IsOpen() || m_reader->FileName() != archive || m_readerKind != kind ||
        m_reader->Error() != TArchiveError::None) {
        if (!reopen()) {
            failWith(m_reader->ErrorString());
            m_reader.reset();
            return false;
        }
    }
    // The reason to report if no readable file turns up. A directory or encrypted entry of the
    // wanted name does not end the search, as a plain file of that name may follow.
    TArchiveError seen = TArchiveError::NotFound;
    for (;;) {
        TArchiveEntry e;
        while (m_reader->Next(e)) {
            if (e.Name != entry)
                continue;
            if (!e.IsFile) {
                seen = TArchiveError::NotAFile;
                continue;
            }
            if (e.IsEncrypted) {
                seen = TArchiveError::Encrypted;
                continue;
            }
            if (privateTarget ? readToPrivateFile(*m_reader, target) : m_reader->ReadDataToFile(target))
                return true;
            m_limitHit = isLimit(m_reader->Error());
            // When the reader has no error of its own, the failure lay in writing the target. The
            // reader is dropped either way and the next call opens a new one.
            failWith(m_reader->Error() == TArchiveError::None ? ArchiveErrorText(TArchiveError::WriteFailed)
                                                              : m_reader->ErrorString());
            m_reader.reset();
            return false;
        }
        if (m_reader->Error() != TArchiveError::None) {
            m_limitHit = isLimit(m_reader->Error());
            failWith(m_reader->ErrorString());
            m_reader.reset();
            return false;
        }
        // At most two passes: with entries A, B, C and C read last, asking for A runs to the end,
        // reopens and finds it. A pass that began at the start has seen the whole archive.
        if (fresh)
            break;
        // Asked for an entry behind the one read last: from the start.
        if (!reopen()) {
            failWith(m_reader->ErrorString());
            m_reader.reset();
            return false;
        }
    }
    return failWith(ArchiveErrorText(seen) + QStringLiteral(": ") + entry);
}

void TQuorZipUnZip::ClearTemporaryFiles()
{
    m_temporaryFiles.Clear();
    // Drops the cached names whose file is no longer on the list.
    for (auto it = m_extracted.begin(); it != m_extracted.end();)
        it = m_temporaryFiles.IndexOf(it->second) < 0 ? m_extracted.erase(it) : std::next(it);
}

void TQuorZipUnZip::DeleteTemporaryFile(const QString& name)
{
    // Names not on the list are ignored, so a file handed over to the caller is not deleted this
    // way.
    const int at = m_temporaryFiles.IndexOf(name);
    if (at < 0)
        return;
    m_temporaryFiles.DeleteEntry(at);
    for (auto it = m_extracted.begin(); it != m_extracted.end();)
        it = it->second == name ? m_extracted.erase(it) : std::next(it);
}

} // namespace tessivo::imaging
