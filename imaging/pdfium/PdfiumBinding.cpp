#include "imaging/pdfium/PdfiumBinding.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <dlfcn.h>

namespace tessivo::imaging {

PdfiumEntryTable Pdfium;

namespace {

void* g_module = nullptr;
QString g_modulePath;
// FPDF_InitLibrary called and FPDF_DestroyLibrary not since (lock held).
bool g_engineStarted = false;
std::atomic<bool> g_initialised{false};

// The record lives for the life of the process, as the engine keeps it.
UNSUPPORT_INFO g_unsupportedRecord{1, &PdfiumUnsupportedFeatureHandler};

QString folderOfRunningProgram()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

QString folderOfThisModule()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&folderOfThisModule), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return {};
}

// Candidate paths in search order; the last, a plain name, goes to the
// dynamic loader's own search.
QStringList candidatePaths(const QString& folder)
{
    const QString name = QString::fromLatin1(PdfiumLibraryName);
    if (!folder.isEmpty())
        return {QDir(folder).filePath(name)};
    const QByteArray overridePath = qgetenv("TESSIVO_PDFENGINE");
    if (!overridePath.isEmpty())
        return {QFile::decodeName(overridePath)};
    QStringList list;
    for (const QString& dir : {folderOfRunningProgram(), folderOfThisModule()
#ifdef TESSIVO_PDFENGINE_BUILD_DIR
                                   ,
                               QStringLiteral(TESSIVO_PDFENGINE_BUILD_DIR)
#endif
         }) {
        if (dir.isEmpty())
            continue;
        const QString path = QDir(dir).filePath(name);
        if (!list.contains(path) && QFileInfo::exists(path))
            list << path;
    }
    list << name;
    return list;
}

void clearTable() { Pdfium = PdfiumEntryTable{}; }

} // namespace

PdfiumError::PdfiumError(const QString& message) : std::runtime_error(message.toStdString()) {}

PdfiumLockType& PdfiumLock()
{
    // Deliberately never destroyed: threads still running at process end
    // may hold or wait for it.
    static PdfiumLockType* lock = new PdfiumLockType;
    return *lock;
}

void InitPdfiumLock() { (void)PdfiumLock(); }

namespace {
// The lock exists before any code of the program can use the engine.
struct LockStartUp {
    LockStartUp() { InitPdfiumLock(); }
} g_lockStartUp;

// Process end: the engine is destroyed only when it was ever loaded, and
// only when no caller is still inside it. The module stays mapped: objects
// destroyed after this one may still hold handles of it.
struct EngineFinalizer {
    ~EngineFinalizer() { ShutdownPdfium(std::chrono::milliseconds(2000), false); }
} g_finalizer;
} // namespace

void LoadPdfiumLibrary(const QString& folder)
{
    if (g_module)
        return;
    const QStringList candidates = candidatePaths(folder);
    QString error;
    for (const QString& path : candidates) {
        dlerror();
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* text = dlerror();
            error = text ? QString::fromLocal8Bit(text) : path + ": cannot be loaded";
            // A file that exists but cannot be loaded is reported as it is,
            // not hidden by a copy further down the list.
            if (path.contains('/') && QFileInfo::exists(path))
                break;
            continue;
        }
        PdfiumEntryTable table;
        const char* missing = nullptr;
#define TESSIVO_PDFIUM_RESOLVE(name)                                                           \
    if (!missing) {                                                                            \
        table.name = reinterpret_cast<decltype(table.name)>(dlsym(module, #name));             \
        if (!table.name)                                                                       \
            missing = #name;                                                                   \
    }
        TESSIVO_PDFIUM_ENTRIES(TESSIVO_PDFIUM_RESOLVE)
#undef TESSIVO_PDFIUM_RESOLVE
        if (missing) {
            dlclose(module);
            clearTable();
            throw PdfiumError(QStringLiteral("Symbol \"%1\" was not found in %2")
                                  .arg(QLatin1String(missing), QLatin1String(PdfiumLibraryName)));
        }
        Pdfium = table;
        g_module = module;
        g_modulePath = path;
        Pdfium.FPDF_InitLibrary();
        g_engineStarted = true;
        return;
    }
    throw PdfiumError(error);
}

void InitPdfium(const QString& folder)
{
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    if (g_initialised.load(std::memory_order_relaxed))
        return;
    LoadPdfiumLibrary(folder);
    // A library kept mapped after a shutdown is loaded but destroyed.
    if (!g_engineStarted) {
        Pdfium.FPDF_InitLibrary();
        g_engineStarted = true;
    }
    Pdfium.FSDK_SetUnSpObjProcessHandler(&g_unsupportedRecord);
    g_initialised.store(true, std::memory_order_release);
}

bool TryInitPdfium(const QString& folder, QString& errorText)
{
    try {
        InitPdfium(folder);
        errorText.clear();
        return true;
    } catch (const std::exception& e) {
        errorText = QString::fromUtf8(e.what());
        return false;
    }
}

bool EnsurePdfiumLoaded(bool silent)
{
    if (g_initialised.load(std::memory_order_acquire))
        return true;
    if (silent) {
        QString ignored;
        return TryInitPdfium(QString(), ignored);
    }
    InitPdfium(QString());
    return true;
}

bool ShutdownPdfium(std::chrono::milliseconds timeout, bool unload)
{
    PdfiumLockType& lock = PdfiumLock();
    if (!lock.try_lock_for(timeout))
        return false;
    if (g_initialised.load(std::memory_order_relaxed)) {
        Pdfium.FPDF_DestroyLibrary();
        g_engineStarted = false;
        // Not loaded from here on, also when the module stays mapped: a
        // destroyed engine must be started again before it is used.
        g_initialised.store(false, std::memory_order_release);
        if (unload) {
            clearTable();
            dlclose(g_module);
            g_module = nullptr;
            g_modulePath.clear();
        }
    }
    lock.unlock();
    return true;
}

bool PdfiumLoaded() { return g_initialised.load(std::memory_order_acquire); }

QString PdfiumLibraryPath()
{
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    return g_modulePath;
}

void PdfiumUnsupportedFeatureHandler(UNSUPPORT_INFO* /*record*/, int /*featureCode*/) {}

} // namespace tessivo::imaging
