/*
 * Exercises CreateComObject and the unloading of idle libraries against the sample library. A
 * typical test points a class at a library in the settings store, creates objects through it,
 * releases them and then checks whether the library is still mapped. Classes served by a local
 * service go to proxy makers instead, which the tests replace with callbacks that record what they
 * were asked. Loaded libraries and registered makers belong to the whole process, so a test that
 * adds either takes it away again before it ends.
 */
#include "ComTestSupport.h"
#include "../tools/host/sample/SampleClasses.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "platform/shell/ShellInterfaces.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::sample;
using namespace tessivo::test;

namespace {

using LiveFn = long (*)();

long liveObjects(const QString& library)
{
    // The export is looked up by library path, so each copy of the sample is asked for its own
    // counter. The result -1 means the export was not found, which a real count of 0 must not be
    // confused with.
    auto fn = reinterpret_cast<LiveFn>(libraryExport(library, "SampleLiveObjects"));
    return fn ? fn() : -1;
}

void pointClassAt(const CLSID& clsid, const QString& library)
{
    // Registering the same class again replaces its library; the test with two copies relies on
    // that to switch between them.
    ASSERT_EQ(registerInprocServer(clsid, "test", library), S_OK);
}

TEST(CreateComObject, UnregisteredAndUnusableRegistrations)
{
    const CLSID c = guidLiteral("{DDDDDDDD-0000-0000-0000-000000000004}");
    struct Row {
        const char* what;
        std::function<void()> setUp;
        DWORD context;
        HRESULT expected;
    };
    const QString missing = testTempDir() + "/no-such-library.so";
    // The rows share one class id, so each carries its set-up as a function that runs just before
    // its own call. Running them all up front would leave just the last registration in place. The
    // lambdas hold c and the missing path by reference and must not outlive this test.
    const Row rows[] = {
        {"nothing registered", [] {}, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"no context asked", [&] { pointClassAt(c, sampleLibraryPath()); }, 0, E_INVALIDARG},
        {"in-process class asked out of process", [&] { pointClassAt(c, sampleLibraryPath()); }, CLSCTX_LOCAL_SERVER,
         REGDB_E_CLASSNOTREG},
        {"library file missing", [&] { pointClassAt(c, missing); }, CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"a library without entry points", [&] { pointClassAt(c, "libz.so.1"); }, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"the library lacks the class", [&] { pointClassAt(c, sampleLibraryPath()); }, CLSCTX_INPROC_SERVER,
         CLASS_E_CLASSNOTAVAILABLE},
        {"local server without a service name",
         [&] {
             unregisterClass(c);
             // Writes the server's command but no service name, so there is a registration to find
             // but nothing to address a proxy to.
             auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(c) + "\\LocalServer32", true);
             k->writeString({}, "/usr/bin/true");
         },
         CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"service without a proxy maker for the interface",
         [&] { registerLocalServer(c, "svc", "/usr/bin/true", "org.pdftessivo.Nothing"); }, CLSCTX_LOCAL_SERVER,
         E_NOINTERFACE},
    };
    for (const Row& r : rows) {
        // Clears what the previous row registered, so a row cannot pass on its neighbour's set-up.
        unregisterClass(c);
        r.setUp();
        // Starts from a non-null value so the check below proves that a failed call sets the
        // pointer to null; callers may then release or test it without looking at the result
        // first.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CreateComObject(c, r.context, IUnknown::iid, &out), r.expected) << r.what;
        EXPECT_EQ(out, nullptr) << r.what;
    }
    EXPECT_EQ(CreateComObject(c, CLSCTX_ALL, IUnknown::iid, nullptr), E_POINTER);
    // Some rows load a library and then fail, which may leave it mapped without an object; this
    // lets it go before the next test.
    CoFreeUnusedLibrariesEx(0, 0);
}

TEST(CreateComObject, ServiceClassesGoThroughTheRegisteredProxyMaker)
{
    const CLSID c = guidLiteral("{EEEEEEEE-0000-0000-0000-000000000005}");
    ASSERT_EQ(registerLocalServer(c, "svc", "/usr/bin/PDF-Tessivo", "org.pdftessivo.ThumbnailProvider"), S_OK);
    QString seenName;
    CLSID seenClass{};
    // The callback stands in for a real service and captures locals by reference, so it has to be
    // unregistered before the test returns. Its distinctive error must come back unchanged, which
    // shows that the loader passes on the maker's own result.
    registerProxyMaker(IThumbnailProvider::iid, [&](const QString& name, REFCLSID clsid, REFIID, void** out) {
        seenName = name;
        seenClass = clsid;
        *out = nullptr;
        return RPC_E_DISCONNECTED; // what a maker says when the service is not there
    });
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateComObject(c, CLSCTX_LOCAL_SERVER, IThumbnailProvider::iid, &out), RPC_E_DISCONNECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(seenName, QStringLiteral("org.pdftessivo.ThumbnailProvider"));
    EXPECT_EQ(seenClass, c);
    // The same class with another interface finds no maker, although the class itself is
    // registered: this lookup goes by interface.
    EXPECT_EQ(CreateComObject(c, CLSCTX_LOCAL_SERVER, IPreviewHandler::iid, &out), E_NOINTERFACE);
    unregisterProxyMaker(IThumbnailProvider::iid);
    EXPECT_EQ(CreateComObject(c, CLSCTX_LOCAL_SERVER, IThumbnailProvider::iid, &out), E_NOINTERFACE);
}

TEST(CreateComObject, AClassMakerTakesEveryInterfaceOfItsClassBeforeTheMakersByInterface)
{
    const CLSID c = guidLiteral("{EEEEEEEE-0000-0000-0000-000000000006}");
    const CLSID other = guidLiteral("{EEEEEEEE-0000-0000-0000-000000000007}");
    ASSERT_EQ(registerLocalServer(c, "svc", "/usr/bin/PDF-Tessivo", "org.pdftessivo.ThumbnailProvider"), S_OK);
    ASSERT_EQ(registerLocalServer(other, "svc", "/usr/bin/PDF-Tessivo", "org.pdftessivo.PreviewHandler"), S_OK);
    QList<IID> byClass, byInterface;
    // Records the interfaces asked of this class, and the maker below those that reach the lookup
    // by interface. Both capture locals and are removed before the test ends.
    registerClassProxyMaker(c, [&](const QString&, REFCLSID, REFIID riid, void** out) {
        byClass << riid;
        *out = nullptr;
        return RPC_E_DISCONNECTED;
    });
    registerProxyMaker(IThumbnailProvider::iid, [&](const QString&, REFCLSID, REFIID riid, void** out) {
        byInterface << riid;
        *out = nullptr;
        return RPC_E_DISCONNECTED;
    });
    void* out = nullptr;
    // IThumbnailProvider is the telling case: it has a maker of its own as well, yet the one for
    // the class must take the call.
    for (const IID& iid : {IUnknown::iid, IThumbnailProvider::iid, IInitializeWithStream::iid})
        EXPECT_EQ(CreateComObject(c, CLSCTX_LOCAL_SERVER, iid, &out), RPC_E_DISCONNECTED);
    EXPECT_EQ(byClass, (QList<IID>{IUnknown::iid, IThumbnailProvider::iid, IInitializeWithStream::iid}));
    // Another class still goes by interface, and has no maker for IUnknown.
    EXPECT_EQ(CreateComObject(other, CLSCTX_LOCAL_SERVER, IThumbnailProvider::iid, &out), RPC_E_DISCONNECTED);
    EXPECT_EQ(CreateComObject(other, CLSCTX_LOCAL_SERVER, IUnknown::iid, &out), E_NOINTERFACE);
    // One entry only, from the other class; the three creations on the first class left no trace
    // here.
    EXPECT_EQ(byInterface, QList<IID>{IThumbnailProvider::iid});
    unregisterClassProxyMaker(c);
    // With the class maker gone, the class falls back to the lookup by interface, which has
    // nothing for IUnknown.
    EXPECT_EQ(CreateComObject(c, CLSCTX_LOCAL_SERVER, IUnknown::iid, &out), E_NOINTERFACE);
    unregisterProxyMaker(IThumbnailProvider::iid);
}

TEST(CreateComObject, TwoCopiesOfALibraryCountApartAndUnloadApart)
{
    const QString original = sampleLibraryPath();
    const QString copy = testTempDir() + "/libtessivo-shell-sample-copy.so";
    // A real copy is needed, not a link: the dynamic loader recognises a file it has already
    // mapped and would return the same mapping, with one shared counter.
    ASSERT_TRUE(QFile::copy(original, copy));

    pointClassAt(CLSID_SampleInfoTip, original);
    ComPtr<IPersistFile> first;
    ASSERT_EQ(CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, first.putVoid()), S_OK);
    // Moves the class to the copy while the first object is alive. That object stays with the
    // library it came from, so the counts become 1 for the original and 2 for the copy.
    pointClassAt(CLSID_SampleInfoTip, copy);
    ComPtr<IPersistFile> second, third;
    ASSERT_EQ(CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, second.putVoid()), S_OK);
    ASSERT_EQ(CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, third.putVoid()), S_OK);

    EXPECT_TRUE(isLibraryMapped(original));
    EXPECT_TRUE(isLibraryMapped(copy));
    EXPECT_EQ(liveObjects(original), 1);
    EXPECT_EQ(liveObjects(copy), 2);
    EXPECT_EQ(loadedLibraries(), (QStringList{original, copy}));

    // Each copy answers DllCanUnloadNow from its own count.
    first.reset();
    EXPECT_EQ(liveObjects(original), 0);
    EXPECT_EQ(liveObjects(copy), 2);
    // A delay of 0 skips the waiting time but not the question of use: the original has 0 objects
    // and goes, the copy has 2 and stays.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(original)) << "an idle library really unloads";
    EXPECT_TRUE(isLibraryMapped(copy));
    EXPECT_EQ(loadedLibraries(), QStringList{copy});

    second.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(isLibraryMapped(copy)) << "one object is still alive";
    third.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(copy));
    EXPECT_TRUE(loadedLibraries().isEmpty());
}

TEST(CreateComObject, AServerLockKeepsTheLibrary)
{
    pointClassAt(CLSID_SampleColumn, sampleLibraryPath());
    // Calls the library's entry point directly, so the test holds the factory itself and can lock
    // the server with no object of the class created.
    auto get = reinterpret_cast<DllGetClassObjectFn>(libraryExport(sampleLibraryPath(), "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(CLSID_SampleColumn, IClassFactory::iid, factory.putVoid()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(get(CLSID_SampleColumn, IPersistFile::iid, &p), E_NOINTERFACE) << "a factory is all it serves";
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(get(guidLiteral("{00000000-0000-0000-0000-0000000000AA}"), IClassFactory::iid, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(get(CLSID_SampleColumn, IClassFactory::iid, nullptr), E_POINTER);
    // The factory is gone after this, so the lock is the one thing left that can keep the library
    // mapped.
    factory.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(isLibraryMapped(sampleLibraryPath()));
    ComPtr<IClassFactory> again;
    // The function pointer is still valid only because the library stayed mapped; after the final
    // unload it must not be called.
    ASSERT_EQ(get(CLSID_SampleColumn, IClassFactory::iid, again.putVoid()), S_OK);
    // Undoes the lock through a different factory than the one that took it, so the lock count
    // belongs to the library and not to the factory object.
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    again.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(sampleLibraryPath()));
}

TEST(CreateComObject, UnloadingOnAnotherThreadNeverPullsALibraryFromUnderACreation)
{
    pointClassAt(CLSID_SampleInfoTip, sampleLibraryPath());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Keeps asking for idle libraries in a tight loop, so that unloading can fall at any point of
    // a creation on the other threads.
    std::thread unloader([&] {
        while (!stop)
            CoFreeUnusedLibrariesEx(200, 0);
    });
    // Rounds of creations on two threads; between rounds the library goes
    // idle, the unloader takes it away, and the next round loads it again.
    constexpr int kRounds = 3;
    std::atomic<int> done{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < 2; ++t)
        makers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < 100; ++i) {
                    // Declared inside the loop, so the object is released at the end of each pass
                    // and the live count keeps dropping towards zero while the other thread
                    // creates.
                    ComPtr<IPersistFile> p;
                    if (CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, p.putVoid()) !=
                        S_OK) {
                        ++failures;
                        continue;
                    }
                    CLSID c{};
                    // Calls into the object as well, since a library unmapped too early would show
                    // up when its code runs, not just in the result of the creation.
                    if (p->GetClassID(&c) != S_OK || c != CLSID_SampleInfoTip)
                        ++failures;
                }
                ++done;
                // Waits for both threads to finish the round: the counter has to reach 2, then 4,
                // then 6. Without this, one thread could go on creating objects while the other
                // waits for the library to go idle.
                while (done < 2 * (round + 1))
                    std::this_thread::yield();
                // Both threads are idle: wait (bounded) for the unloader.
                for (int w = 0; w < 1000 && isLibraryMapped(sampleLibraryPath()); ++w)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    // The makers are joined before the unloader is stopped, because they wait for it to unmap the
    // library at the end of their rounds. That wait is at most 1000 steps of 10 ms, about 10
    // seconds, so a library that stays mapped gives a failure and not a hang.
    for (auto& m : makers)
        m.join();
    stop = true;
    unloader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(isLibraryMapped(sampleLibraryPath())) << "the idle library went after the delay";
}

// An idle library goes only when it was already idle a delay ago and nothing
// was created through it since; a delay of 0 unloads at once.
TEST(CreateComObject, IdleLibrariesGoAfterTheUnloadDelay)
{
    pointClassAt(CLSID_SampleInfoTip, sampleLibraryPath());
    // The pointer goes out of scope when the lambda returns, so the library is left mapped but
    // without objects.
    auto createAndRelease = [] {
        ComPtr<IPersistFile> p;
        ASSERT_EQ(CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, p.putVoid()), S_OK);
    };
    createAndRelease();
    CoFreeUnusedLibrariesEx(150, 0);
    EXPECT_TRUE(isLibraryMapped(sampleLibraryPath())) << "first found idle now";
    // 200 ms is longer than the 150 ms delay, so without the creation that follows, the next call
    // would unload the library.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    createAndRelease(); // used again: idle only from the next call
    CoFreeUnusedLibrariesEx(150, 0);
    EXPECT_TRUE(isLibraryMapped(sampleLibraryPath()));
    {
        ComPtr<IPersistFile> alive;
        ASSERT_EQ(CreateComObject(CLSID_SampleInfoTip, CLSCTX_INPROC_SERVER, IPersistFile::iid, alive.putVoid()),
                  S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Enough time has passed here too, but the live object rules out unloading and the library
        // does not count as idle yet.
        CoFreeUnusedLibrariesEx(150, 0);
        EXPECT_TRUE(isLibraryMapped(sampleLibraryPath())) << "an object is alive";
    }
    // The object was released at the closing brace, so this is the first call to find the library
    // idle, and the delay starts here.
    CoFreeUnusedLibrariesEx(150, 0);
    EXPECT_TRUE(isLibraryMapped(sampleLibraryPath())) << "idle only since this call";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLibraryMapped(sampleLibraryPath())) << "the default delay is longer";
    // Succeeds without another sleep: the 200 ms already waited count from the earlier call that
    // found the library idle, and the call with the default delay in between did not restart them.
    CoFreeUnusedLibrariesEx(150, 0);
    EXPECT_FALSE(isLibraryMapped(sampleLibraryPath())) << "idle since a call the delay ago";

    createAndRelease();
    // No earlier call has marked the library idle this time, which shows that a delay of 0 does
    // not need the two-step wait.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(sampleLibraryPath())) << "no delay: at once";
}

} // namespace

namespace {

// The sample preview keeps the file manager's order: DoPreview before the
// file and the window is a host fault, answered E_UNEXPECTED.
TEST(SamplePreview, DoPreviewNeedsTheFileAndTheWindowFirst)
{
    const QString dir = testTempDir();
    ASSERT_TRUE(writeFileBytes(dir + "/p.pdf", "%PDF-1.4\n"));
    // Kept in a named variable because Initialize takes a bare pointer into it; a temporary would
    // be gone after its own statement.
    const std::u16string file = (dir + "/p.pdf").toStdU16String();
    const RECT rect{0, 0, 40, 30};
    pointClassAt(CLSID_SamplePreview, sampleLibraryPath());
    {
        // Window without a file.
        ComPtr<IPreviewHandler> preview;
        ASSERT_EQ(CreateComObject(CLSID_SamplePreview, CLSCTX_INPROC_SERVER, IPreviewHandler::iid, preview.putVoid()),
                  S_OK);
        // Asked first with nothing set and then with the window alone, so the second refusal can
        // only come from the missing file.
        EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED);
        ASSERT_EQ(preview->SetWindow(7, &rect), S_OK);
        EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED);
    }
    {
        // File without a window, then both; Unload takes the file away again.
        ComPtr<IPreviewHandler> preview;
        ASSERT_EQ(CreateComObject(CLSID_SamplePreview, CLSCTX_INPROC_SERVER, IPreviewHandler::iid, preview.putVoid()),
                  S_OK);
        ComPtr<IInitializeWithFile> init;
        // The file is given through a second interface of the same object, so what Initialize
        // stores must be visible to DoPreview.
        ASSERT_EQ(preview->QueryInterface(IInitializeWithFile::iid, init.putVoid()), S_OK);
        ASSERT_EQ(init->Initialize(reinterpret_cast<LPCWSTR>(file.c_str()), 0), S_OK);
        EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED);
        ASSERT_EQ(preview->SetWindow(7, &rect), S_OK);
        EXPECT_EQ(preview->DoPreview(), S_OK);
        ASSERT_EQ(preview->Unload(), S_OK);
        // The window was set and drawing had worked, so this refusal shows that Unload really
        // dropped the file and that a new one is needed before the next preview.
        EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED);
    }
    // Both blocks have released their pointers, including the extra reference from QueryInterface;
    // a reference left over would keep the library mapped and fail the check below.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(sampleLibraryPath()));
}

} // namespace
