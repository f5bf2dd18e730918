// The engine binding: loading by name, entry resolution, failures that leave
// nothing loaded, one initialisation under racing threads, and shutdown
// against callers still inside the engine.

#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QFile>
#include <atomic>
#include <dlfcn.h>
#include <latch>
#include <thread>
#include <vector>

using namespace tessivo::imaging;

namespace {

// Each test case runs in its own process, so the library state starts empty
// and the override set here is the one the binding sees.
void useEngineFile(const char* path) { setenv("TESSIVO_PDFENGINE", path, 1); }

bool mapped(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

int stubCount(const char* symbol)
{
    void* handle = dlopen(STUB_ENGINE_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, symbol));
    const int n = fn ? fn() : -1;
    dlclose(handle);
    return n;
}

} // namespace

TEST(PdfiumBinding, RealEngineLoadsAndEveryEntryResolves)
{
    unsetenv("TESSIVO_PDFENGINE");
    ASSERT_NO_THROW(EnsurePdfiumLoaded(false));
    EXPECT_TRUE(PdfiumLoaded());
    EXPECT_TRUE(PdfiumLibraryPath().endsWith("/libtessivo_pdfengine.so")) << PdfiumLibraryPath().toStdString();
#define CHECK_SLOT(name) EXPECT_NE(Pdfium.name, nullptr) << #name;
    TESSIVO_PDFIUM_ENTRIES(CHECK_SLOT)
#undef CHECK_SLOT
    // A second call finds it loaded.
    EXPECT_TRUE(EnsurePdfiumLoaded(true));
}

TEST(PdfiumBinding, LibraryLackingAnEntryIsRefusedAndNotKept)
{
    useEngineFile(STUB_ENGINE_MISSING);
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString error;
        EXPECT_FALSE(TryInitPdfium(QString(), error));
        EXPECT_EQ(error.toStdString(),
                  "Symbol \"FSDK_SetUnSpObjProcessHandler\" was not found in libtessivo_pdfengine.so");
        EXPECT_FALSE(PdfiumLoaded());
        EXPECT_FALSE(mapped(STUB_ENGINE_MISSING)) << "the refused library stayed loaded";
        EXPECT_EQ(Pdfium.FPDF_InitLibrary, nullptr);
    }
    EXPECT_FALSE(EnsurePdfiumLoaded(true));
    EXPECT_THROW(EnsurePdfiumLoaded(false), PdfiumError);
}

TEST(PdfiumBinding, MissingLibraryMakesEnsureFalseEveryTime)
{
    const QByteArray missing = QFile::encodeName(tessivo::test::testTempDir() + "/none/libtessivo_pdfengine.so");
    useEngineFile(missing.constData());
    EXPECT_FALSE(EnsurePdfiumLoaded(true));
    EXPECT_FALSE(EnsurePdfiumLoaded(true));
    try {
        EnsurePdfiumLoaded(false);
        ADD_FAILURE() << "no error raised";
    } catch (const PdfiumError& e) {
        // The system's own message names the file.
        EXPECT_TRUE(e.message().contains("libtessivo_pdfengine.so")) << e.what();
    }
    // Every object that needs the engine fails to be made.
    EXPECT_THROW(TpdfiumPageRender(), PdfiumError);
    // Once the library is there, the next attempt loads it.
    useEngineFile(STUB_ENGINE_COMPLETE);
    EXPECT_TRUE(EnsurePdfiumLoaded(true));
}

TEST(PdfiumBinding, SixteenThreadsRacingTheFirstLoadInitialiseOnce)
{
    useEngineFile(STUB_ENGINE_COMPLETE);
    std::latch start(16);
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (EnsurePdfiumLoaded(true))
                ++loaded;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(loaded.load(), 16);
    EXPECT_EQ(stubCount("tessivo_stub_init_count"), 1);
}

TEST(PdfiumBinding, ShutdownWaitsForCallersInsideTheEngine)
{
    useEngineFile(STUB_ENGINE_COMPLETE);
    ASSERT_TRUE(EnsurePdfiumLoaded(true));
    std::latch holding(1), release(1);
    std::thread caller([&] {
        std::lock_guard<PdfiumLockType> guard(PdfiumLock());
        holding.count_down();
        release.wait();
    });
    holding.wait();
    // A caller is inside: shutdown refuses rather than pull the engine away.
    EXPECT_FALSE(ShutdownPdfium(std::chrono::milliseconds(50)));
    EXPECT_TRUE(PdfiumLoaded());
    EXPECT_EQ(stubCount("tessivo_stub_destroy_count"), 0);
    // Once the caller leaves, shutdown waits for it and completes.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.count_down();
    });
    EXPECT_TRUE(ShutdownPdfium(std::chrono::seconds(30), false));
    caller.join();
    late.join();
    EXPECT_EQ(stubCount("tessivo_stub_destroy_count"), 1);
    // The lock is still there for everyone.
    EXPECT_TRUE(PdfiumLock().try_lock());
    PdfiumLock().unlock();
}

TEST(PdfiumBinding, ProcessThatNeverUsedTheEngineDoesNotLoadIt)
{
    useEngineFile(STUB_ENGINE_COMPLETE);
    EXPECT_FALSE(PdfiumLoaded());
    EXPECT_TRUE(ShutdownPdfium());
    EXPECT_FALSE(mapped(STUB_ENGINE_COMPLETE));
}
