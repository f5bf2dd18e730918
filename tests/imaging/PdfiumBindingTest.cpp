// The engine binding: loading by name, entry resolution, failures that leave
// nothing loaded, one initialisation under racing threads, and shutdown
// against callers still inside the engine.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QBuffer>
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

TEST(PdfiumBinding, ShutdownWithoutUnloadingStartsTheEngineAgainOnNextUse)
{
    useEngineFile(STUB_ENGINE_COMPLETE);
    ASSERT_TRUE(EnsurePdfiumLoaded(true));
    ASSERT_TRUE(ShutdownPdfium(std::chrono::seconds(30), false));
    EXPECT_EQ(stubCount("tessivo_stub_destroy_count"), 1);
    // Destroyed but still mapped: not loaded, as far as callers can tell.
    EXPECT_TRUE(mapped(STUB_ENGINE_COMPLETE));
    EXPECT_FALSE(PdfiumLoaded());
    ASSERT_TRUE(EnsurePdfiumLoaded(true));
    EXPECT_EQ(stubCount("tessivo_stub_init_count"), 2);
    EXPECT_TRUE(PdfiumLoaded());
    EXPECT_TRUE(EnsurePdfiumLoaded(true));
    EXPECT_EQ(stubCount("tessivo_stub_init_count"), 2);
}

TEST(PdfiumBinding, RealEngineRendersAgainAfterAShutdownWithoutUnloading)
{
    unsetenv("TESSIVO_PDFENGINE");
    const QByteArray pdf = tessivo::test::pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R >>",
         "<< /Length 22 >>\nstream\n1 0 0 rg 0 0 10 10 re f\nendstream"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            TpdfiumPageRender render; // starts the engine when it is not running
            auto buffer = std::make_shared<QBuffer>();
            buffer->setData(pdf);
            ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
            ASSERT_TRUE(render.LoadFromIStream(buffer, QString()));
            std::uint32_t pixels[20 * 10] = {};
            ASSERT_TRUE(render.RenderPageToBuffer(pixels, 20, 10, 0, 0xFFFFFFFFu, 0));
            EXPECT_EQ(pixels[5 * 20 + 5], 0xFFFF0000u);
            EXPECT_EQ(pixels[5 * 20 + 15], 0xFFFFFFFFu);
        }
        ASSERT_TRUE(ShutdownPdfium(std::chrono::seconds(30), false));
        EXPECT_FALSE(PdfiumLoaded());
    }
}

// A release of the lock by a thread that does not hold it is a caller's bug:
// debug and test builds stop the program on it.
TEST(PdfiumLockDeathTest, ReleaseByAThreadThatDoesNotHoldItStopsTheProgram)
{
#ifdef NDEBUG
    GTEST_SKIP() << "release builds leave a stray release alone";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* message = "PdfiumLock released by a thread that does not hold it";
    EXPECT_DEATH(PdfiumLock().unlock(), message);
    EXPECT_DEATH(
        {
            std::thread holder([] { PdfiumLock().lock(); });
            holder.join();
            PdfiumLock().unlock();
        },
        message);
    EXPECT_DEATH(
        {
            PdfiumLock().lock();
            PdfiumLock().unlock();
            PdfiumLock().unlock();
        },
        message);
    // Balanced use, nested included, goes on as before.
    PdfiumLock().lock();
    PdfiumLock().lock();
    PdfiumLock().unlock();
    PdfiumLock().unlock();
    EXPECT_TRUE(PdfiumLock().try_lock());
    PdfiumLock().unlock();
#endif
}

TEST(PdfiumBinding, ProcessThatNeverUsedTheEngineDoesNotLoadIt)
{
    useEngineFile(STUB_ENGINE_COMPLETE);
    EXPECT_FALSE(PdfiumLoaded());
    EXPECT_TRUE(ShutdownPdfium());
    EXPECT_FALSE(mapped(STUB_ENGINE_COMPLETE));
}
