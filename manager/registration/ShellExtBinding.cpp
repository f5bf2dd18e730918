/*
 * Forwards registration calls to functions looked up by name in a shared library that is opened at
 * run time, so the program can run without it. All wrappers share one process-wide binding that
 * holds the library's path and handle. A wrapper turns Qt strings into plain C text, and its
 * static slot supplies the function's address, either cached or freshly resolved through the
 * binding, which loads the library if needed. A caller's own path must be set before anything asks
 * for the path or tries to load, because both settle on the default.
 */
#include "manager/registration/ShellExtBinding.h"

#include "platform/system/SystemPaths.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <atomic>
#include <type_traits>
#include <mutex>

namespace tessivo::ShellExt {

namespace {

// The mutex guards both the path and the handle. Once set, the handle stays unchanged until the
// destructor, so a caller may rely on it after load() has returned true.
class TBinding {
public:
    ~TBinding()
    {
        if (handle_)
            ::dlclose(handle_);
    }

    QString path()
    {
        std::lock_guard lock(mutex_);
        return pathLocked();
    }

    void setPath(const QString& path)
    {
        std::lock_guard lock(mutex_);
        // The first path wins: path_ is also non-empty once pathLocked() has filled in the
        // default. Passing an empty path leaves the default in force.
        if (!handle_ && path_.isEmpty())
            path_ = path;
    }

    bool load()
    {
        std::lock_guard lock(mutex_);
        if (!handle_) {
            // A failed dlopen leaves the handle null, so the next call tries the same path again.
            // RTLD_NOW makes an unresolved symbol fail here instead of in a later call, and
            // RTLD_LOCAL keeps export names as short as "a" or "b" from satisfying symbols of
            // other libraries.
            const QByteArray file = QFile::encodeName(pathLocked());
            // A full path: the loader never searches for it.
            if (file.startsWith('/'))
                handle_ = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        }
        return handle_ != nullptr;
    }

    bool loaded()
    {
        std::lock_guard lock(mutex_);
        return handle_ != nullptr;
    }

    void* resolve(const char* name)
    {
        // load() takes the same non-recursive mutex, so it must have finished before the lock
        // below is taken; the other order would deadlock.
        if (!load())
            return nullptr;
        std::lock_guard lock(mutex_);
        return ::dlsym(handle_, name);
    }

private:
    // The caller must hold mutex_. The default is stored on first use, so merely asking for the
    // path fixes it for the rest of the process.
    QString pathLocked()
    {
        if (path_.isEmpty())
            path_ = QFileInfo(platform::executablePath()).absolutePath() + QLatin1Char('/') + QLatin1String(LibraryFileName);
        return path_;
    }

    std::mutex mutex_;
    QString path_;
    void* handle_ = nullptr;
};

TBinding& binding()
{
    static TBinding b;
    return b;
}

// One slot per export: empty until the export was found.
template <typename F>
class TSlot {
public:
    explicit TSlot(const char* name) : name_(name) {}
    F get()
    {
        if (F f = fn_.load())
            return f;
        // Two threads may both get here on a first call; they find the same address, so storing it
        // twice does no harm. A null result is not stored, which is what makes a later call look
        // again.
        F f = reinterpret_cast<F>(binding().resolve(name_));
        if (f)
            fn_.store(f);
        return f;
    }

private:
    const char* name_;
    std::atomic<F> fn_{nullptr};
};

// Calls the slot's function, or converts the fallback to that function's return type when there is
// none. The arguments are often pointers into the wrapper's local buffers, which outlive this
// call.
template <typename F, typename Default, typename... Args>
auto call(TSlot<F>& slot, Default fallback, Args... args)
{
    if (F f = slot.get())
        return f(args...);
    return std::invoke_result_t<F, Args...>(fallback);
}

// Reads up to the first zero byte. The wrappers pass zero-filled buffers, so an export that writes
// nothing gives an empty text.
QString shortText(const char* buffer) { return QString::fromUtf8(buffer); }

// Null for no text.
struct TWide {
    // Owns the converted text, so the pointer from get() is good only while this object lives. An
    // empty but present string gives a pointer to a terminator, not null, which keeps "empty"
    // distinct from "none".
    std::optional<std::u16string> text;
    explicit TWide(const std::optional<QString>& s)
    {
        if (s)
            text = s->toStdU16String();
    }
    const char16_t* get() const { return text ? text->c_str() : nullptr; }
};

struct TNarrow {
    std::optional<QByteArray> text;
    explicit TNarrow(const std::optional<QString>& s)
    {
        if (s)
            text = s->toUtf8();
    }
    const char* get() const { return text ? text->constData() : nullptr; }
};

} // namespace

QString ShellExtensionLibraryPath() { return binding().path(); }
void SetShellExtensionLibraryPath(const QString& path) { binding().setPath(path); }
bool LoadShellExtensionLibrary() { return binding().load(); }
bool IsShellExtensionLibraryLoaded() { return binding().loaded(); }

int a()
{
    static TSlot<int (*)()> slot("a");
    return call(slot, 0);
}

// On false, both output arguments keep the values the caller gave them.
bool b(int index, QString& description, bool& registered)
{
    static TSlot<int (*)(int, char*, int, int*)> slot("b");
    char text[ShortTextSize] = {};
    int state = 0;
    if (!call(slot, 0, index, text, int(sizeof text), &state))
        return false;
    description = shortText(text);
    registered = state != 0;
    return true;
}

int c(int index, const QString& libraryPath, const std::optional<QString>& fileClass)
{
    static TSlot<int (*)(int, const char*, const char16_t*)> slot("c");
    // Leaves room for the terminator: 255 bytes plus the zero make 256, so a 300-byte path is
    // passed as its first 255 bytes.
    const QByteArray path = libraryPath.toUtf8().left(ShortTextSize - 1);
    const TWide cls(fileClass);
    return call(slot, 0, index, path.constData(), cls.get());
}

int d(int index, const std::optional<QString>& fileClass)
{
    static TSlot<int (*)(int, const char16_t*)> slot("d");
    const TWide cls(fileClass);
    return call(slot, 0, index, cls.get());
}

int l(const QString& fileClass)
{
    static TSlot<int (*)(const char16_t*)> slot("l");
    const TWide cls{std::optional<QString>(fileClass)};
    return call(slot, 0, cls.get());
}

void e()
{
    static TSlot<void (*)()> slot("e");
    // A void export has no result to replace, so call() and its fallback are not used here.
    if (auto fn = slot.get())
        fn();
}

void f()
{
    static TSlot<void (*)()> slot("f");
    if (auto fn = slot.get())
        fn();
}

void g(bool flag, QString& version)
{
    static TSlot<int (*)(int, char*, int)> slot("g");
    version.clear();
    char text[ShortTextSize] = {};
    if (call(slot, 0, flag ? 1 : 0, text, int(sizeof text)))
        version = shortText(text);
}

int h(const QString& extension, const QString& valueName, const std::optional<QString>& value)
{
    static TSlot<int (*)(const char*, const char*, const char*)> slot("h");
    const QByteArray ext = extension.toUtf8(), name = valueName.toUtf8();
    const TNarrow v(value);
    return call(slot, 0, ext.constData(), name.constData(), v.get());
}

void i(const QString& extension, QString& progId)
{
    static TSlot<int (*)(const char*, char*, int)> slot("i");
    progId.clear();
    // A short text passed by value: at most 255 bytes of it.
    const QByteArray ext = extension.toUtf8().left(ShortTextSize - 1);
    char text[ShortTextSize] = {};
    if (call(slot, 0, ext.constData(), text, int(sizeof text)))
        progId = shortText(text);
}

bool DeleteRegKey(const QString& keyPath, std::uintptr_t root)
{
    static TSlot<int (*)(const char*, std::uintptr_t, int)> slot("DeleteRegKey");
    const QByteArray path = keyPath.toUtf8();
    // The manager never asks for another view.
    return call(slot, 0, path.constData(), root, 0) != 0;
}

bool ExistsKey(const QString& keyPath, std::uintptr_t root)
{
    static TSlot<int (*)(const char*, std::uintptr_t)> slot("ExistsKey");
    const QByteArray path = keyPath.toUtf8();
    return call(slot, 0, path.constData(), root) != 0;
}

int k(const QString& extension, std::uintptr_t root, const QString& valueName, const std::optional<QString>& value)
{
    static TSlot<int (*)(const char*, std::uintptr_t, const char*, const char*)> slot("k");
    const QByteArray ext = extension.toUtf8(), name = valueName.toUtf8();
    const TNarrow v(value);
    return call(slot, 0, ext.constData(), root, name.constData(), v.get());
}

int InstallPropertySchema()
{
    static TSlot<int (*)(void*, void*, const char*, int)> slot("InstallPropertySchema");
    // As an int this fallback is -2147467259, so a missing library reads as a failure and not as
    // the 0 most other wrappers fall back to.
    return call(slot, E_FAIL, nullptr, nullptr, "", 0);
}

int UninstallPropertySchema()
{
    static TSlot<int (*)(void*, void*, const char*, int)> slot("UninstallPropertySchema");
    return call(slot, E_FAIL, nullptr, nullptr, "", 0);
}

std::optional<int> RunTool(std::uint64_t window, const QString& commandLine)
{
    static TSlot<int (*)(void*, void*, const char*, int)> slot("RunTool");
    // The slot is asked directly because any int may be the tool's own answer; absence is reported
    // as nullopt instead of a reserved number.
    auto fn = slot.get();
    if (!fn)
        return std::nullopt;
    const QByteArray text = commandLine.toUtf8();
    return fn(reinterpret_cast<void*>(std::uintptr_t(window)), nullptr, text.constData(), 0);
}

} // namespace tessivo::ShellExt
