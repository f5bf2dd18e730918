/*
 * Keeps passwords by file name in an RC4-coded text file that several processes may share. Loading
 * decodes the file into a list; setting a password changes that list and also a separate list of
 * changes. Saving takes a file lock, reads the store again, lays the changes over it and replaces
 * the file. One lazily made instance serves the process; it is saved at exit or on an explicit
 * flush, and a mutex guards its creation and deletion.
 */
#include "pdf/reader/passwords/PasswordStore.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "pdf/reader/crypto/Rc4.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf {

using Entries = std::vector<std::pair<QString, QString>>;

QByteArray DefaultPasswordStoreKey() { return QByteArray::fromHex("9C41B75D08F3"); }

// A missing value, another data type, an empty value or a registry exception all lead to the
// default key. A store decodes properly only under the key it was encoded with.
QByteArray PasswordStoreKey()
{
    TRegistry reg(false);
    try {
        if (reg.OpenKeyReadOnly(QLatin1String(PasswordStoreKeyPath)) &&
            reg.GetDataType(QLatin1String(PasswordStoreKeyValue)) == RegType::Binary) {
            const QByteArray key = reg.ReadBinaryData(QLatin1String(PasswordStoreKeyValue));
            if (!key.isEmpty())
                return key;
        }
    } catch (const std::exception&) {
    }
    return DefaultPasswordStoreKey();
}

namespace {
// One message per process for a store that cannot be used.
void sayOnce(const QString& text, const QString& file)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        MessageRequest m;
        m.caption = TranslateText(QStringLiteral("Error"));
        // The text is translated with its "%s" still in place, since the file name is not part of
        // the message to look up.
        m.text = TranslateText(text).replace(QLatin1String("%s"), file);
        m.type = MsgDlgType::Error;
        ShowMessage(m);
    });
}

// Names match without regard to case, and a match keeps its place and spelling: ("A.pdf", "x")
// changed by ("a.PDF", "y") becomes ("A.pdf", "y"). Unmatched names go to the end.
void mergeInto(Entries& target, const Entries& changes)
{
    for (const auto& change : changes) {
        auto it = std::find_if(target.begin(), target.end(), [&](const auto& e) {
            return e.first.compare(change.first, Qt::CaseInsensitive) == 0;
        });
        if (it != target.end())
            it->second = change.second;
        else
            target.push_back(change);
    }
}

// An exclusive lock on "<store>.lock" for the life of the object.
class StoreLock {
public:
    explicit StoreLock(const QString& store)
    {
        // The lock needs a file of its own: writeStore renames a new file over the store, and a
        // lock on the store would stay with the replaced one.
        fd_ = ::open(QFile::encodeName(store + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes the whole file next to the store and renames it over the store, so
// a reader sees the old or the new store, never a part.
bool writeStore(const QString& store, const QByteArray& bytes)
{
    // The temporary file lies in the store's folder because rename works only within one file
    // system.
    QByteArray pattern = QFile::encodeName(store + ".XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done; an interrupted
        // call is repeated, and a result of 0 counts as failure.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The data is flushed before the rename, so that a crash does not leave the store's name on
    // unwritten contents.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the condition so that it also runs after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(pattern.constData(), QFile::encodeName(store).constData()) == 0;
    if (!ok)
        ::unlink(pattern.constData());
    return ok;
}
} // namespace

QByteArray TPDFPasswordManager::Encode(const Entries& entries, const QByteArray& key)
{
    QByteArray text;
    for (const auto& e : entries)
        text += e.first.toUtf8() + '=' + e.second.toUtf8() + "\r\n";
    if (!text.isEmpty())
        crypto::RC4Bytes(text, key);
    return text;
}

// RC4 is its own inverse, so the same call decodes. Each line splits at its first '=', so a
// password may contain one: "doc=x=y" gives "doc" and "x=y". A line without '=' is a name with an
// empty password.
Entries TPDFPasswordManager::Decode(const QByteArray& bytes, const QByteArray& key)
{
    QByteArray text = bytes;
    if (!text.isEmpty())
        crypto::RC4Bytes(text, key);
    Entries out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArray line = text.mid(start, end - start);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            out.emplace_back(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        else if (!line.isEmpty())
            out.emplace_back(QString::fromUtf8(line), QString());
        // CR LF is one line end.
        start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
    }
    // A trailing empty line of a file that ends with a bare line end reads as nothing.
    return out;
}

// A store that does not exist yet reads as success with no entries; false means that it exists but
// could not be read or decoded.
bool TPDFPasswordManager::readFile(Entries& entries, bool& exists) const
{
    entries.clear();
    exists = QFileInfo::exists(StoreFileName);
    if (!exists)
        return true;
    QFile f(StoreFileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    try {
        entries = Decode(bytes, PasswordStoreKey());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

TPDFPasswordManager::TPDFPasswordManager(const QString& storeFileName)
{
    StoreFileName = storeFileName;
    if (StoreFileName.isEmpty()) {
        const QString folder = GetUserDataFolder();
        if (!folder.isEmpty())
            StoreFileName = folder + "PStore.dat";
    }
    bool exists = false;
    // Without a store name there is nothing to load, which is no error here; Save fails in that
    // case.
    loaded_ = StoreFileName.isEmpty() || readFile(entries_, exists);
    if (!loaded_)
        sayOnce(QStringLiteral("The password store %s cannot be read"), StoreFileName);
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return (a.first + '=' + a.second).compare(b.first + '=' + b.second, Qt::CaseInsensitive) < 0;
    });
}

TPDFPasswordManager::~TPDFPasswordManager()
{
    if (Modified)
        Save();
}

// An empty result means either no entry or an entry with an empty password.
QString TPDFPasswordManager::GetPassword(const QString& fileName) const
{
    for (const auto& e : entries_)
        if (e.first.compare(fileName, Qt::CaseInsensitive) == 0)
            return e.second;
    return {};
}

void TPDFPasswordManager::SetPassword(const QString& fileName, const QString& password)
{
    mergeInto(entries_, {{fileName, password}});
    // Save merges this list, not entries_, so that entries merely loaded here do not overwrite
    // newer ones from other processes.
    mergeInto(changes_, {{fileName, password}});
    Modified = true;
}

bool TPDFPasswordManager::Save()
{
    const auto fail = [this] {
        sayOnce(QStringLiteral("The password store %s cannot be written"), StoreFileName);
        return false;
    };
    if (StoreFileName.isEmpty())
        return fail();
    // Held from the read to the rename. Otherwise two processes could start from the same
    // contents, and the later rename would drop the earlier one's changes.
    StoreLock lock(StoreFileName);
    if (!lock.held())
        return fail();
    // What other processes saved since this one loaded stays; this process's
    // own changes are the newest for their names.
    Entries merged;
    bool exists = false;
    // An unreadable store ends the save, so its contents are not replaced by this process's
    // changes alone.
    if (!readFile(merged, exists))
        return fail();
    mergeInto(merged, changes_);
    QByteArray bytes;
    try {
        bytes = Encode(merged, PasswordStoreKey());
    } catch (const std::exception&) {
        return fail();
    }
    if (!writeStore(StoreFileName, bytes))
        return fail();
    // Reached only once the file is replaced; after a failure the changes and Modified stay, so a
    // later Save can try again.
    entries_ = std::move(merged);
    changes_.clear();
    Modified = false;
    return true;
}

// ---- The process's store ----------------------------------------------------------

namespace {
std::mutex g_mutex;
TPDFPasswordManager* g_store = nullptr;

void saveAtExit()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_store; // saves when modified
    g_store = nullptr;
}
} // namespace

// The reference is valid until ResetPasswordManager or the exit handler deletes the object.
TPDFPasswordManager& PasswordManager()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_store) {
        // Stays set after a reset, so a store made again does not register the exit handler twice.
        static bool registered = false;
        if (!registered) {
            std::atexit(saveAtExit);
            registered = true;
        }
        g_store = new TPDFPasswordManager();
    }
    return *g_store;
}

// True also when no store was made or nothing changed.
bool FlushPasswordStore()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_store || !g_store->Modified || g_store->Save();
}

void ResetPasswordManager()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared so that the destructor does not save: a reset drops unsaved changes, and the next
    // PasswordManager call loads the file again.
    if (g_store)
        g_store->Modified = false;
    delete g_store;
    g_store = nullptr;
}

// The password is kept under the empty name, which Encode writes as "=secret" and Decode reads
// back, since '=' at position 0 still counts.
void AddPasswordToStore(const QString& password)
{
    if (!password.isEmpty())
        PasswordManager().SetPassword(QString(), password);
}

} // namespace tessivo::pdf
