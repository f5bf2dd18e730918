/*
 * Keeps a registry-like tree of keys and typed values in SQLite files named registry.db, one in
 * the per-user folder and one in the machine folder. RegKey::open normalizes the path, physical()
 * turns root, path and view into one or two places, and the places where the key exists become its
 * layers. Reads take the first layer that has the value; setValue and deleteValue touch the front
 * layer. databaseFor shares one connection per file across the process, so work on it runs with
 * that Database's mutex held, taken before a WriteTransaction starts.
 */
#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace tessivo::platform {

namespace {

QString withSlash(QString p)
{
    if (!p.endsWith('/'))
        p += '/';
    return p;
}

// Accepts both separators and drops empty parts, so "/Software//Foo/" becomes "Software\Foo". The
// parent links made by createKeyIn and the prefix range in removeIn count on paths without
// leading, trailing or doubled backslashes.
QString normalizePath(const QString& path)
{
    QString p = path;
    p.replace('/', '\\');
    const QStringList parts = p.split('\\', Qt::SkipEmptyParts);
    return parts.join('\\');
}

// Gives the form held in the path_lc, parent_lc, key_lc and name_lc columns. Writing and looking
// up must fold alike: with another folding here, rows already stored could no longer be found.
QString foldName(const QString& s) { return s.toLower(); }


// One connection per database file and process; SQLite's own locking and the
// busy time-out order writers of different processes, the mutex those of
// different threads.
class Database {
public:
    // Tries a read-write connection with its tables set up, then a read-only one if the file is
    // there. When neither works db_ stays null, which databaseFor treats as a failure.
    explicit Database(const QString& file, bool userRoot)
    {
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder))
            return;
        // Mode 0700 lets only the owner into the per-user folder; the machine folder keeps the
        // mode it has.
        if (userRoot)
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        const QByteArray name = QFile::encodeName(file);
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(name.constData(), &h,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) == SQLITE_OK
            && setup(h)) {
            db_ = h;
            writable_ = true;
            return;
        }
        // sqlite3_open_v2 can hand back a handle even when it fails, and setup may have failed on
        // an open one, so it is closed before the second try. Closing a null handle does nothing.
        sqlite3_close_v2(h);
        h = nullptr;
        if (QFileInfo::exists(file)
            && sqlite3_open_v2(name.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                               nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(h, 10000);
            db_ = h;
            return;
        }
        sqlite3_close_v2(h);
    }
    ~Database() { sqlite3_close_v2(db_); }

    sqlite3* handle() const { return db_; }
    bool writable() const { return writable_; }
    std::recursive_mutex& mutex() { return mutex_; }

private:
    // The statements can be run again on a finished database, so the whole batch is repeated while
    // another connection blocks it, up to 50 times with a 100 ms pause on top of the busy
    // time-out. Other errors end it at once.
    static bool setup(sqlite3* h)
    {
        sqlite3_busy_timeout(h, 10000);
        // The index on parent_lc finds direct children without a scan of all paths. The UNIQUE
        // pair in vals is what the ON CONFLICT clause in setValue needs, and the implicit rowid
        // gives valueNames its order.
        const char* sql =
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS keys(path_lc TEXT PRIMARY KEY, path TEXT NOT NULL,"
            " parent_lc TEXT NOT NULL);"
            "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent_lc);"
            "CREATE TABLE IF NOT EXISTS vals(key_lc TEXT NOT NULL, name_lc TEXT NOT NULL,"
            " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB,"
            " UNIQUE(key_lc, name_lc));";
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                return true;
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                return false;
            sqlite3_sleep(100);
        }
        return false;
    }

    sqlite3* db_ = nullptr;
    // Set only after both the read-write open and setup succeeded; the calls that change data
    // check it first.
    bool writable_ = false;
    std::recursive_mutex mutex_;
};

std::mutex g_cacheMutex;
// Callers hold g_cacheMutex for as long as they use the returned reference.
std::map<QString, std::shared_ptr<Database>>& cache()
{
    static std::map<QString, std::shared_ptr<Database>> c;
    return c;
}

// Opening happens under the cache lock, so two threads that ask for the same file get the same
// connection. The map is keyed by full path: if the configuration folder changes while the process
// runs, the next call opens the database there.
std::shared_ptr<Database> databaseFor(RootKey root)
{
    const bool user = root != RootKey::LocalMachine;
    const QString file = (user ? userConfigFolder() : machineConfigFolder()) + "registry.db";
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto& c = cache();
    auto it = c.find(file);
    if (it != c.end())
        return it->second;
    auto db = std::make_shared<Database>(file, user);
    if (!db->handle())
        return nullptr; // try again next time: the folder may become available
    c[file] = db;
    return db;
}

class Stmt {
public:
    // A statement that fails to prepare makes step() answer SQLITE_ERROR, so callers that compare
    // with SQLITE_ROW or SQLITE_DONE see the failure without asking ok().
    Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    ~Stmt() { sqlite3_finalize(s_); }
    bool ok() const { return ok_; }
    // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite copy the text,
    // which is needed because u is gone when bind returns.
    Stmt& bind(int i, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        sqlite3_bind_text(s_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, qint64 v)
    {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(s_, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, col)),
                                 sqlite3_column_bytes(s_, col));
    }
    qint64 integer(int col) const { return sqlite3_column_int64(s_, col); }
    QByteArray blob(int col) const
    {
        // The pointer belongs to SQLite and lasts only until the statement moves on or is
        // finalized, hence the copy. The size is asked for after the blob call, since that call
        // may convert the value.
        const void* p = sqlite3_column_blob(s_, col);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s_, col));
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool ok_ = false;
};

// BEGIN IMMEDIATE with retries: the busy time-out covers most waits, this the rest.
class WriteTransaction {
public:
    // IMMEDIATE takes the write lock at the start, so what a caller checks inside the transaction,
    // such as keyExistsIn, still holds when it writes. Callers must test active(): it is false if
    // the lock never came or another error occurred.
    explicit WriteTransaction(sqlite3* db) : db_(db)
    {
        for (int attempt = 0; attempt < 100 && !active_; ++attempt) {
            const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                active_ = true;
            else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                sqlite3_sleep(50);
            else
                break;
        }
    }
    // An early return before a successful commit undoes the work done so far. Callers lock the
    // database mutex before they create the transaction, so it is destroyed first and the rollback
    // still runs under the lock.
    ~WriteTransaction()
    {
        if (active_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return active_; }
    // A busy COMMIT leaves the transaction open, so it can be tried again. After the last try or
    // another error active_ stays true, and the destructor rolls back.
    bool commit()
    {
        if (!active_)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                active_ = false;
                return true;
            }
            if (rc != SQLITE_BUSY)
                return false;
            sqlite3_sleep(50);
        }
        return false;
    }

private:
    sqlite3* db_;
    bool active_ = false;
};

// The empty path is the root itself, which has no row in keys and counts as present.
bool keyExistsIn(sqlite3* db, const QString& pathLc)
{
    if (pathLc.isEmpty())
        return true;
    Stmt s(db, "SELECT 1 FROM keys WHERE path_lc=?1");
    s.bind(1, pathLc);
    return s.step() == SQLITE_ROW;
}

// Adds a row for each level, so no key is left without its ancestors: "A\B\C" gives A (parent
// empty), A\B (parent a) and A\B\C (parent a\b). OR IGNORE leaves levels already there with the
// spelling they were first given. Run it inside a transaction, or a failure part way keeps the
// upper levels.
bool createKeyIn(sqlite3* db, const QString& path)
{
    const QStringList parts = path.split('\\', Qt::SkipEmptyParts);
    QString sofar;
    for (const QString& part : parts) {
        const QString parentLc = foldName(sofar);
        sofar = sofar.isEmpty() ? part : sofar + '\\' + part;
        Stmt s(db, "INSERT OR IGNORE INTO keys(path_lc, path, parent_lc) VALUES(?1, ?2, ?3)");
        s.bind(1, foldName(sofar)).bind(2, sofar).bind(3, parentLc);
        if (s.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

QByteArray encode(const RegValue& v)
{
    switch (v.type) {
    case RegType::String:
    case RegType::ExpandString:
        return v.text.toUtf8();
    // Each line is ended by a zero byte, not merely separated, so empty lines survive: "a", "",
    // "b" is stored as a, 0, 0, b, 0.
    case RegType::MultiString: {
        QByteArray out;
        for (const QString& l : v.lines) {
            out += l.toUtf8();
            out += '\0';
        }
        return out;
    }
    case RegType::Binary:
        return v.bytes;
    // DWord and QWord end here too, but setValue binds those as integers and does not call encode
    // for them.
    default:
        return {};
    }
}

// data and number are two readings of the same column; the type decides which one counts. A QWord
// above the signed range is stored as a negative integer, and the cast back to quint64 restores
// it.
RegValue decode(RegType type, const QByteArray& data, qint64 number)
{
    RegValue v;
    v.type = type;
    switch (type) {
    case RegType::String:
    case RegType::ExpandString:
        v.text = QString::fromUtf8(data);
        break;
    case RegType::MultiString: {
        // For the bytes a, 0, 0, b, 0 start moves through 0, 2, 3 and 5, which gives "a", "" and
        // "b". Data without a final zero still yields its last line.
        int start = 0;
        while (start < data.size()) {
            const int end = data.indexOf('\0', start);
            const int stop = end < 0 ? int(data.size()) : end;
            v.lines << QString::fromUtf8(data.mid(start, stop - start));
            start = stop + 1;
        }
        break;
    }
    case RegType::DWord:
        v.number = quint32(number);
        break;
    case RegType::QWord:
        v.number = quint64(number);
        break;
    default:
        v.bytes = data;
        break;
    }
    return v;
}

} // namespace

// Counts bytes as UTF-16 text with terminators, not as the UTF-8 that encode stores. "abc" gives
// (3 + 1) * 2 = 8; the lines "a" and "bc" give 2 + 4 + 6 = 12, the first 2 being the terminator of
// the list.
qint64 RegValue::dataSize() const
{
    switch (type) {
    case RegType::String:
    case RegType::ExpandString:
        return (qint64(text.size()) + 1) * 2;
    case RegType::MultiString: {
        qint64 n = 2;
        for (const QString& l : lines)
            n += (qint64(l.size()) + 1) * 2;
        return n;
    }
    case RegType::DWord:
        return 4;
    case RegType::QWord:
        return 8;
    case RegType::Binary:
        return bytes.size();
    default:
        return 0;
    }
}

bool RegValue::operator==(const RegValue& o) const
{
    if (type != o.type)
        return false;
    switch (type) {
    case RegType::String:
    case RegType::ExpandString:
        return text == o.text;
    case RegType::MultiString:
        return lines == o.lines;
    case RegType::DWord:
        // Only the low 32 bits count, as these are all that setValue stores for a DWord.
        return quint32(number) == quint32(o.number);
    case RegType::QWord:
        return number == o.number;
    default:
        return bytes == o.bytes;
    }
}

// TESSIVO_CONFIG_ROOT comes first and moves both folders together: with /tmp/t the user part is
// /tmp/t/user/ and the machine part /tmp/t/machine/. The result ends with a slash, which
// databaseFor needs when it appends the file name.
QString userConfigFolder()
{
    const QByteArray root = qgetenv("TESSIVO_CONFIG_ROOT");
    if (!root.isEmpty())
        return withSlash(QFile::decodeName(root)) + "user/";
    QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString base = xdg.isEmpty() ? QDir::homePath() + "/.config" : QFile::decodeName(xdg);
    return withSlash(base) + "PDFTessivo/";
}

QString machineConfigFolder()
{
    const QByteArray root = qgetenv("TESSIVO_CONFIG_ROOT");
    if (!root.isEmpty())
        return withSlash(QFile::decodeName(root)) + "machine/";
    return QStringLiteral("/etc/PDFTessivo/");
}

// Open RegKeys keep their old connection through the shared pointers in their layers; it closes
// when the last of them goes. Later opens connect anew.
void resetSettingsStoreConnections()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    cache().clear();
}

struct Layer {
    std::shared_ptr<Database> db;
    QString path; // case kept
    QString pathLc;
};

// path is the normalized path the caller asked for, while the layers hold the physical ones, which
// can differ in the classes and 32-bit views. After a successful open there is at least one layer.
struct RegKey::Impl {
    RootKey root;
    QString path;
    RegistryView view = RegistryView::View64;
    std::vector<Layer> layers; // read in order; writes go to the first
};

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

namespace {

std::atomic<RegistryView> g_defaultView{RegistryView::View64};

bool sameName(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// A physical path as the 32-bit view places it.
QString redirected32(RootKey physRoot, const QString& path)
{
    QStringList parts = path.split('\\', Qt::SkipEmptyParts);
    // This rule holds under both roots: "Software\Classes\CLSID\X" becomes
    // "Software\Classes\WOW6432Node\CLSID\X".
    if (parts.size() >= 3 && sameName(parts[0], "Software") && sameName(parts[1], "Classes")
        && sameName(parts[2], "CLSID")) {
        parts.insert(2, QStringLiteral("WOW6432Node"));
        return parts.join('\\');
    }
    // Machine-wide only: "Software\Foo" becomes "Software\WOW6432Node\Foo". The exclusions keep
    // the rest of Classes and the PDFTessivo key common to both views, and leave a path that
    // already names the node alone, so redirecting twice changes nothing more.
    if (physRoot == RootKey::LocalMachine && parts.size() >= 2 && sameName(parts[0], "Software")
        && !sameName(parts[1], "Classes") && !sameName(parts[1], "WOW6432Node") && !sameName(parts[1], "PDFTessivo")) {
        parts.insert(1, QStringLiteral("WOW6432Node"));
        return parts.join('\\');
    }
    return path;
}

// The physical places behind a root and path: one for the plain roots, two
// (per-user first) for the classes view.
std::vector<std::pair<RootKey, QString>> physical(RootKey root, const QString& path, RegistryView view)
{
    std::vector<std::pair<RootKey, QString>> places;
    if (root != RootKey::ClassesRoot) {
        places = {{root, path}};
    } else {
        const QString sub = path.isEmpty() ? QStringLiteral("Software\\Classes")
                                           : QStringLiteral("Software\\Classes\\") + path;
        places = {{RootKey::CurrentUser, sub}, {RootKey::LocalMachine, sub}};
    }
    // Redirected place by place, because the rule depends on the physical root and not on
    // ClassesRoot.
    if (view == RegistryView::View32)
        for (auto& [physRoot, physPath] : places)
            physPath = redirected32(physRoot, physPath);
    return places;
}

bool removeIn(const std::shared_ptr<Database>& db, const QString& path, bool recursive)
{
    // An empty path is refused, so the root of a database cannot be deleted as a whole.
    if (!db || !db->writable() || path.isEmpty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    sqlite3* h = db->handle();
    const QString lc = foldName(path);
    WriteTransaction tx(h);
    if (!tx.active() || !keyExistsIn(h, lc))
        return false;
    const QString prefix = lc + '\\';
    {
        // The check runs inside the write transaction, so no other process can add a subkey
        // between it and the deletes. The block finalizes the SELECT before they start.
        Stmt kids(h, "SELECT 1 FROM keys WHERE parent_lc=?1 LIMIT 1");
        kids.bind(1, lc);
        if (!recursive && kids.step() == SQLITE_ROW)
            return false;
    }
    // Every key below this one sorts between its path followed by a backslash
    // and its path followed by ']', the character after the backslash.
    const QString upper = lc + ']';
    // For "a\b" the range runs from "a\b\" up to "a\b]": it takes in "a\b\c" but not the sibling
    // "a\bc". Values and keys go in one transaction, so no values are left behind without their
    // key.
    Stmt dv(h, "DELETE FROM vals WHERE key_lc=?1 OR (key_lc>=?2 AND key_lc<?3)");
    dv.bind(1, lc).bind(2, prefix).bind(3, upper);
    Stmt dk(h, "DELETE FROM keys WHERE path_lc=?1 OR (path_lc>=?2 AND path_lc<?3)");
    dk.bind(1, lc).bind(2, prefix).bind(3, upper);
    if (dv.step() != SQLITE_DONE || dk.step() != SQLITE_DONE)
        return false;
    return tx.commit();
}

} // namespace

// With create, the key is made in the first place only, which for ClassesRoot is the per-user one;
// a machine-wide key joins as a second layer if it exists. Without create, a place that lacks the
// key is passed over, so the front layer may be the machine's. Gives nothing when no place has the
// key.
std::optional<RegKey> RegKey::open(RootKey root, const QString& path, bool create, bool writable,
                                   RegistryView view)
{
    const QString p = normalizePath(path);
    auto impl = std::make_unique<Impl>();
    impl->root = root;
    impl->path = p;
    impl->view = view;
    const auto places = physical(root, p, view);
    bool first = true;
    for (const auto& [physRoot, physPath] : places) {
        auto db = databaseFor(physRoot);
        Layer layer{db, physPath, foldName(physPath)};
        if (first && create) {
            if (!db || !db->writable())
                return std::nullopt;
            // Declared before the transaction so that it is released after it, with any rollback
            // done.
            std::lock_guard<std::recursive_mutex> lock(db->mutex());
            WriteTransaction tx(db->handle());
            if (!tx.active() || !createKeyIn(db->handle(), physPath) || !tx.commit())
                return std::nullopt;
            impl->layers.push_back(layer);
        } else if (db) {
            std::lock_guard<std::recursive_mutex> lock(db->mutex());
            if (keyExistsIn(db->handle(), layer.pathLc))
                impl->layers.push_back(layer);
        }
        first = false;
    }
    if (impl->layers.empty())
        return std::nullopt;
    // A key opened for writing must be writable in its first place; for the
    // classes view a key seen only machine-wide opens for reading.
    if (writable && create && !impl->layers.front().db->writable())
        return std::nullopt;
    RegKey key;
    key.d = std::move(impl);
    return key;
}

bool RegKey::exists(RootKey root, const QString& path, RegistryView view)
{
    const QString p = normalizePath(path);
    for (const auto& [physRoot, physPath] : physical(root, p, view)) {
        auto db = databaseFor(physRoot);
        if (!db)
            continue;
        std::lock_guard<std::recursive_mutex> lock(db->mutex());
        if (keyExistsIn(db->handle(), foldName(physPath)))
            return true;
    }
    return false;
}

bool RegKey::remove(RootKey root, const QString& path, bool recursive, RegistryView view)
{
    const QString p = normalizePath(path);
    bool any = false;
    // removeIn stands left of || so that it runs for both places even after the first succeeded.
    // The result is true if at least one place lost the key.
    for (const auto& [physRoot, physPath] : physical(root, p, view))
        any = removeIn(databaseFor(physRoot), physPath, recursive) || any;
    return any;
}

// A RegKey that was default-constructed or moved from has no Impl; these three then answer with
// fixed defaults.
RootKey RegKey::root() const { return d ? d->root : RootKey::CurrentUser; }
QString RegKey::path() const { return d ? d->path : QString(); }
RegistryView RegKey::view() const { return d ? d->view : RegistryView::View64; }

RegistryView defaultRegistryView() { return g_defaultView.load(); }
void setDefaultRegistryView(RegistryView view) { g_defaultView.store(view); }

QString registryViewPath(RootKey root, const QString& path, RegistryView view)
{
    const QString p = normalizePath(path);
    if (view == RegistryView::View64)
        return p;
    if (root != RootKey::ClassesRoot)
        return redirected32(root, p);
    // The classes view lies under Software\Classes of both roots alike.
    const QString prefix = QStringLiteral("Software\\Classes\\");
    // The prefix lets redirected32 recognise the path and is then cut off again: "CLSID\X" gives
    // "WOW6432Node\CLSID\X". An empty path stays empty.
    return redirected32(RootKey::CurrentUser, prefix + p).mid(prefix.size());
}

// For the classes view a per-user value hides a machine-wide one of the same name, whatever their
// types.
std::optional<RegValue> RegKey::value(const QString& name) const
{
    if (!d)
        return std::nullopt;
    for (const Layer& l : d->layers) {
        std::lock_guard<std::recursive_mutex> lock(l.db->mutex());
        Stmt s(l.db->handle(), "SELECT type, data FROM vals WHERE key_lc=?1 AND name_lc=?2");
        s.bind(1, l.pathLc).bind(2, foldName(name));
        if (s.step() == SQLITE_ROW) {
            const auto type = RegType(s.integer(0));
            return decode(type, s.blob(1), s.integer(1));
        }
    }
    return std::nullopt;
}

bool RegKey::valueExists(const QString& name) const { return value(name).has_value(); }

// None is also the answer for a missing value; valueExists tells whether there is one.
RegType RegKey::valueType(const QString& name) const
{
    auto v = value(name);
    return v ? v->type : RegType::None;
}

bool RegKey::setValue(const QString& name, const RegValue& v)
{
    if (!d || d->layers.empty())
        return false;
    const Layer& l = d->layers.front();
    if (!l.db->writable())
        return false;
    std::lock_guard<std::recursive_mutex> lock(l.db->mutex());
    sqlite3* h = l.db->handle();
    WriteTransaction tx(h);
    // A key deleted by someone else while open takes no more values.
    if (!tx.active() || !keyExistsIn(h, l.pathLc))
        return false;
    // An update leaves name and rowid as they were, so a value keeps its first spelling and its
    // position in valueNames when it is set again.
    Stmt s(h, "INSERT INTO vals(key_lc, name_lc, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
              " ON CONFLICT(key_lc, name_lc) DO UPDATE SET type=excluded.type, data=excluded.data");
    s.bind(1, l.pathLc).bind(2, foldName(name)).bind(3, name).bind(4, qint64(v.type));
    // Integers are stored as such and not as blobs, since decode takes them from the integer
    // reading of the column.
    if (v.type == RegType::DWord)
        s.bind(5, qint64(quint32(v.number)));
    else if (v.type == RegType::QWord)
        s.bind(5, qint64(v.number));
    else
        s.bindBlob(5, encode(v));
    if (s.step() != SQLITE_DONE)
        return false;
    return tx.commit();
}

// Removes the value from the front layer only, so in the classes view a machine-wide value of the
// same name may show through afterwards.
bool RegKey::deleteValue(const QString& name)
{
    if (!d || d->layers.empty())
        return false;
    const Layer& l = d->layers.front();
    if (!l.db->writable())
        return false;
    std::lock_guard<std::recursive_mutex> lock(l.db->mutex());
    Stmt s(l.db->handle(), "DELETE FROM vals WHERE key_lc=?1 AND name_lc=?2");
    s.bind(1, l.pathLc).bind(2, foldName(name));
    // A single DELETE is its own transaction. The change count belongs to the shared connection,
    // so the mutex must be held until it is read; zero means there was no such value.
    return s.step() == SQLITE_DONE && sqlite3_changes(l.db->handle()) > 0;
}

namespace {
// Names over every layer of a key, the first layer's spelling winning; row
// gives a result row's folded name and its display name.
template <class Row>
QStringList mergedNames(const std::vector<Layer>& layers, const char* sql, Row row)
{
    QStringList names;
    QSet<QString> seen;
    for (const Layer& l : layers) {
        // Locked one layer at a time, so the merged list is not a snapshot of both databases at
        // one moment.
        std::lock_guard<std::recursive_mutex> lock(l.db->mutex());
        Stmt s(l.db->handle(), sql);
        s.bind(1, l.pathLc);
        while (s.step() == SQLITE_ROW) {
            const auto [folded, shown] = row(s);
            if (!seen.contains(folded)) {
                seen.insert(folded);
                names << shown;
            }
        }
    }
    return names;
}

// For a top-level key lastIndexOf gives -1, so mid(0) returns the whole path.
QString leaf(const QString& path) { return path.mid(path.lastIndexOf('\\') + 1); }
} // namespace

QStringList RegKey::valueNames() const
{
    if (!d)
        return {};
    // Rowid order is the order in which the values were first stored; names found only in the
    // second layer follow those of the first.
    return mergedNames(d->layers, "SELECT name, name_lc FROM vals WHERE key_lc=?1 ORDER BY rowid",
                       [](const Stmt& s) { return std::pair(s.text(1), s.text(0)); });
}

QStringList RegKey::subKeyNames() const
{
    if (!d)
        return {};
    QStringList names = mergedNames(d->layers, "SELECT path, path_lc FROM keys WHERE parent_lc=?1",
                                    [](const Stmt& s) { return std::pair(leaf(s.text(1)), leaf(s.text(0))); });
    // Sorted after merging, because the layers are read one after the other and the query sets no
    // order.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

bool RegKey::hasSubKeys() const { return !subKeyNames().isEmpty(); }

namespace {
// A value's field when it has one of the given types.
template <class Field, class Get>
std::optional<Field> typedField(const std::optional<RegValue>& v, std::initializer_list<RegType> types, Get get)
{
    // There is no conversion between types: a DWord asked for as a string, or as a QWord, counts
    // as absent, just like a missing value.
    if (!v)
        return std::nullopt;
    for (RegType t : types)
        if (v->type == t)
            return get(*v);
    return std::nullopt;
}
} // namespace

// The text of an ExpandString comes back as stored, with its variables not expanded.
std::optional<QString> RegKey::readString(const QString& name) const
{
    return typedField<QString>(value(name), {RegType::String, RegType::ExpandString},
                               [](const RegValue& v) { return v.text; });
}

std::optional<quint32> RegKey::readDWord(const QString& name) const
{
    return typedField<quint32>(value(name), {RegType::DWord}, [](const RegValue& v) { return quint32(v.number); });
}

std::optional<quint64> RegKey::readQWord(const QString& name) const
{
    return typedField<quint64>(value(name), {RegType::QWord}, [](const RegValue& v) { return v.number; });
}

std::optional<QByteArray> RegKey::readBinary(const QString& name) const
{
    return typedField<QByteArray>(value(name), {RegType::Binary}, [](const RegValue& v) { return v.bytes; });
}

std::optional<QStringList> RegKey::readMultiString(const QString& name) const
{
    return typedField<QStringList>(value(name), {RegType::MultiString}, [](const RegValue& v) { return v.lines; });
}

} // namespace tessivo::platform
