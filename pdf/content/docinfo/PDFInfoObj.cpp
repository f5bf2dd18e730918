/*
 * Keeps one file's document information, reads it on first demand and builds the batch arrays that
 * share such objects. Every getter runs load(), which fills Info through a short-lived TPDFInfo
 * and turns its outcome into ReadFailure; the getter then answers from Info. Setters change Info
 * without reading, so a value meant to survive must be set after the first read, which starts from
 * an empty record. The read happens once, and its outcome stands for the object's life.
 */
#include "pdf/content/docinfo/PDFInfoObj.h"

#include "pdf/content/docinfo/PDFInfo.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tessivo {

namespace {
// Entries count from 1 while Info.Data counts from 0, hence the "- 1" at each access. With the
// nine standard entries, custom field 0 is entry 10 and lies in Data[9].
constexpr int kFirstCustomEntry = StandardInfoKeyCount + 1; // entry of custom field 0
bool standardIndex(int index) { return index >= 1 && index <= StandardInfoKeyCount; }
bool customIndex(int n) { return n >= 0 && n < MaxCustomMetadataFields; }
} // namespace

// Runs after GetInfo has filled Info. The order matters: the errno of a failed open says more than
// the general message, and the encryption level and missing password are looked at only when the
// read itself succeeded, since a protected file can count as read.
QString TPDFInfoObj::readFailure(const TPDFInfo& reader) const
{
    if (!ReadOK && reader.LastError != 0) {
        // A pipe or a device is refused before it is opened (its open would
        // wait), which the system's text for EINVAL does not tell.
        struct stat st {};
        if (reader.LastError == EINVAL && ::stat(FullName.toUtf8().constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return QStringLiteral("it is not a regular file");
        return QString::fromLocal8Bit(std::strerror(reader.LastError));
    }
    if (!ReadOK)
        return QStringLiteral("it is not a PDF document or it is damaged");
    // The values sit behind an encryption that could not be undone.
    switch (Info.EncryptLevel) {
    case elDamaged: return QStringLiteral("its encryption dictionary is damaged");
    case elUnsupported: return QStringLiteral("it is encrypted by a security handler this program does not support");
    default: break;
    }
    if (reader.PasswordMissing)
        return QStringLiteral("it needs a password");
    return {};
}

TPDFInfoObj::TPDFInfoObj(const QString& fullName, bool loadNow) : FullName(fullName)
{
    // Without a "/" lastIndexOf gives -1, so mid(0) takes the whole name.
    NameUTF8 = fullName.mid(fullName.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    if (loadNow)
        load();
}

void TPDFInfoObj::load()
{
    // Pairs with the release store at the end: a thread that sees true here also sees the finished
    // Info, without taking the lock.
    if (ready_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::recursive_mutex> lock(loadLock_);
    // Another thread waits at the lock until the read is over; only a nested call on the reading
    // thread gets here during it, and its getter then answers from the partly filled Info.
    if (Loaded.load())
        return;
    Loaded.store(true);
    try {
        // What setters stored before is replaced, also when the file cannot be read.
        Info = TInfoDic{};
        TPDFInfo reader;
        ReadOK = reader.GetInfo(FullName, Info, false);
        ReadFailure = readFailure(reader);
    } catch (...) {
        // ReadOK stays as it was; the getters give what Info holds.
        if (!ReadOK)
            ReadFailure = QStringLiteral("it cannot be read");
    }
    // Reached after a failure too, so later getters take the short way out.
    ready_.store(true, std::memory_order_release);
}

QByteArray TPDFInfoObj::GetStandardField(int index)
{
    if (!standardIndex(index))
        return {};
    load();
    return Info.Data[size_t(index - 1)].bytes;
}

QByteArray TPDFInfoObj::GetCustomField(int n)
{
    if (!customIndex(n))
        return {};
    load();
    return Info.Data[size_t(kFirstCustomEntry + n - 1)].bytes;
}

FILETIME TPDFInfoObj::GetCreationDate()
{
    load();
    return Info.CreationDate;
}

FILETIME TPDFInfoObj::GetModDate()
{
    load();
    return Info.ModDate;
}

uint8_t TPDFInfoObj::GetEncryptLevel()
{
    load();
    return Info.EncryptLevel;
}

int32_t TPDFInfoObj::GetFileDate()
{
    load();
    return Info.FileDate;
}

int64_t TPDFInfoObj::GetFileSize()
{
    load();
    return Info.FileSize;
}

int32_t TPDFInfoObj::GetPageCount()
{
    load();
    return Info.PageCount;
}

int32_t TPDFInfoObj::GetPDFVersion()
{
    load();
    return Info.PDFVersion;
}

void TPDFInfoObj::SetStandardField(int index, const QByteArray& text)
{
    if (standardIndex(index))
        Info.Data[size_t(index - 1)] = PdfTextBytes(text);
}

void TPDFInfoObj::SetCustomField(int n, const QByteArray& text)
{
    if (customIndex(n))
        Info.Data[size_t(kFirstCustomEntry + n - 1)] = PdfTextBytes(text);
}

void TPDFInfoObj::SetCreationDate(FILETIME value) { Info.CreationDate = value; }
void TPDFInfoObj::SetModDate(FILETIME value) { Info.ModDate = value; }
void TPDFInfoObj::SetEncryptLevel(uint8_t value) { Info.EncryptLevel = value; }
void TPDFInfoObj::SetPageCount(int32_t value) { Info.PageCount = value; }
void TPDFInfoObj::SetPDFVersion(int32_t value) { Info.PDFVersion = value; }

void FileListToBatchFiles(const QStringList& names, bool loadNow, TBatchFileArray& batchFiles)
{
    batchFiles.clear();
    batchFiles.reserve(size_t(names.size()));
    // With loadNow each file is read here, one after another, before the function returns.
    for (const QString& name : names)
        batchFiles.push_back(TBatchFile{name, std::make_shared<TPDFInfoObj>(name, loadNow)});
}

QString BatchFilesToText(const TBatchFileArray& batchFiles)
{
    QStringList names;
    for (const TBatchFile& f : batchFiles)
        names << f.FileName;
    return names.join(QStringLiteral("\r\n"));
}

void FreeBatchFiles(TBatchFileArray& batchFiles)
{
    // Drops only this array's share; an object still held elsewhere lives on.
    for (TBatchFile& f : batchFiles)
        f.InfoObj.reset();
    batchFiles.clear();
}

void AttachInfoObjects(TBatchFileArray& batchFiles)
{
    for (TBatchFile& f : batchFiles)
        if (!f.InfoObj)
            f.InfoObj = std::make_shared<TPDFInfoObj>(f.FileName, false);
}

} // namespace tessivo
