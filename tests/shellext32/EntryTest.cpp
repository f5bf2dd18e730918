// The library's entry points: class objects for the handler list as a table
// (class ids x interfaces x a null out pointer), the factories, the counts
// behind DllCanUnloadNow, server locks, unloading, first use from 16 threads
// and the data module's `e` and `f`. The library is loaded into this test
// process, which has no Qt application object, as a foreign host would.

#include "ShellExtTestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/HandlerList.h"
#include "shellext32/LibraryEntry.h"
#include "shellext32/ShellHandlers.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <clocale>
#include <cstdio>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

using EntryFn = void (*)();

// Holds the four exports of one library, resolved by name from its path. It has no destructor of
// its own, so leaving scope unloads nothing; a test that wants the library gone calls
// CoFreeUnusedLibrariesEx, after which these pointers must not be called.
struct Library {
    QString path;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    EntryFn e = nullptr;
    EntryFn f = nullptr;

    explicit Library(const QString& p) : path(p)
    {
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(libraryExport(path, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(libraryExport(path, "DllCanUnloadNow"));
        e = reinterpret_cast<EntryFn>(libraryExport(path, "e"));
        f = reinterpret_cast<EntryFn>(libraryExport(path, "f"));
    }
    // One missing export is enough to fail. Tests assert this before they call through the
    // pointers, since a call through a null one would crash the whole test process.
    bool loaded() const { return getClassObject && canUnloadNow && e && f; }
};

constexpr CLSID kUnknownClass = guidLiteral("{0BADC0DE-0000-4000-8000-000000000035}");

TEST(Entry, ClassObjectsAsATable)
{
    // States the precondition of a foreign host: if anything in this process had made an
    // application object, the results below would say nothing about running without one.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    Library lib(shellLibraryPath());
    ASSERT_TRUE(lib.loaded()) << shellLibraryPath().toStdString();
    struct Id {
        const char* name;
        CLSID clsid;
        bool served;
    };
    // The ids come from the handler list itself, so a slot added there is covered at once. Only
    // slots whose server is the library are expected to give a class object.
    std::vector<Id> ids;
    for (const THandlerSlot& s : HandlerSlots())
        ids.push_back({s.Kind, s.Clsid, s.Server == THandlerServer::Library});
    ids.push_back({"an id of no handler", kUnknownClass, false});
    struct Iface {
        const char* name;
        IID iid;
    };
    const Iface ifaces[] = {{"IClassFactory", IID_IClassFactory}, {"IUnknown", IID_IUnknown},
                            {"IShellExtInit", IShellExtInit::iid}};
    for (const Id& id : ids) {
        for (const Iface& iface : ifaces) {
            SCOPED_TRACE(std::string(id.name) + " / " + iface.name);
            // The same answer is expected for served and unknown ids alike, so the null check has
            // to come before the class lookup.
            EXPECT_EQ(lib.getClassObject(id.clsid, iface.iid, nullptr), E_POINTER);
            // A non-null start value shows whether a refusal clears the pointer. If the library
            // left it alone, the comparison with null below would fail.
            void* out = reinterpret_cast<void*>(0x1);
            const HRESULT hr = lib.getClassObject(id.clsid, iface.iid, &out);
            // IUnknown is refused here even for a served class, and with CLASS_E_CLASSNOTAVAILABLE
            // rather than E_NOINTERFACE, although a factory once obtained does answer to IUnknown.
            const bool expectFactory = id.served && iface.iid == IID_IClassFactory;
            EXPECT_EQ(hr, expectFactory ? S_OK : CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(out != nullptr, expectFactory);
            if (out)
                static_cast<IClassFactory*>(out)->Release();
        }
    }
    // Every factory handed out was released in the loop, and refused requests must leave no count
    // behind.
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

// The static copy: a null out pointer is refused before anything is done.
TEST(Entry, ANullOutPointerInitialisesNothing)
{
    // Needs the static copy untouched by earlier tests in this process, which is why tests that
    // initialise it end with FinalizeLibrary.
    ASSERT_FALSE(LibraryInitialized());
    EXPECT_EQ(GetShellExtClassObject(CLSID_PDFTessivoContextMenu, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_FALSE(LibraryInitialized());
    EXPECT_EQ(ShellExtDataModule(), nullptr);
    void* out = nullptr;
    // A refusal with a valid out pointer does initialise: the request fails, yet the data module
    // exists afterwards. Only the null pointer is turned away earlier.
    EXPECT_EQ(GetShellExtClassObject(CLSID_PDFTessivoContextMenu, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_TRUE(LibraryInitialized());
    EXPECT_NE(ShellExtDataModule(), nullptr);
    FinalizeLibrary();
}

TEST(Entry, FactoriesRefuseAggregationAndMakeNoHandlerOfAnEmptySlot)
{
    Library lib(shellLibraryPath());
    ASSERT_TRUE(lib.loaded());
    for (const THandlerSlot& s : HandlerSlots()) {
        // Slots with another server get no factory from this library, so asking for one would fail
        // the assertion below.
        if (s.Server != THandlerServer::Library)
            continue;
        SCOPED_TRACE(s.Kind);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(lib.getClassObject(s.Clsid, IID_IClassFactory, factory.putVoid()), S_OK);
        // Its interfaces: IClassFactory and IUnknown, nothing else.
        ComPtr<IUnknown> unknown = factory.as<IUnknown>();
        // This pointer also serves as the outer object in the aggregation check.
        EXPECT_TRUE(unknown);
        HRESULT hr = S_OK;
        EXPECT_FALSE(factory.as<IShellExtInit>(&hr));
        EXPECT_EQ(hr, E_NOINTERFACE);

        void* out = reinterpret_cast<void*>(0x1);
        // Aggregation is refused whether or not the slot has a Create function, so this check
        // comes before the two cases part.
        EXPECT_EQ(factory->CreateInstance(unknown.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        out = reinterpret_cast<void*>(0x1);
        // Each slot is filled by its handler; until then it makes nothing.
        if (s.Create) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
            ASSERT_NE(out, nullptr);
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
        // Holds for empty slots too: the null out pointer is reported ahead of the missing
        // handler.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST(Entry, FactoriesAndLocksKeepTheLibraryUntilItUnloads)
{
    // A copy of its own, so that nothing else in this process holds it.
    const QString copy = testTempDir() + "/libPDFTessivo.so";
    ASSERT_TRUE(QFile::copy(shellLibraryPath(), copy));
    Library lib(copy);
    ASSERT_TRUE(lib.loaded());
    EXPECT_TRUE(isLibraryMapped(copy));
    EXPECT_EQ(lib.canUnloadNow(), S_OK);

    // Two factories of different classes let the count be seen at two, one and none.
    ComPtr<IClassFactory> a, b;
    ASSERT_EQ(lib.getClassObject(CLSID_PDFTessivoInfoTip, IID_IClassFactory, a.putVoid()), S_OK);
    ASSERT_EQ(lib.getClassObject(CLSID_PDFTessivoFilter, IID_IClassFactory, b.putVoid()), S_OK);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    a.reset();
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "the second factory is alive";
    // Both locks are taken through b, which is then released: a lock belongs to the library and
    // outlives the factory it was taken through.
    EXPECT_EQ(b->LockServer(TRUE), S_OK);
    EXPECT_EQ(b->LockServer(TRUE), S_OK);
    b.reset();
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "two locks are held";
    // The first 0 asks for no unload delay, so the library stays mapped because of its locks and
    // not because of a waiting time.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(isLibraryMapped(copy));

    ASSERT_EQ(lib.getClassObject(CLSID_PDFTessivoDrop, IID_IClassFactory, a.putVoid()), S_OK);
    // The locks were taken through the Filter factory and are given back through Drop ones. The
    // lock count is shared by the library's factories: 2, then 1, then 0.
    EXPECT_EQ(a->LockServer(FALSE), S_OK);
    a.reset();
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "one lock is left";
    ASSERT_EQ(lib.getClassObject(CLSID_PDFTessivoDrop, IID_IClassFactory, a.putVoid()), S_OK);
    EXPECT_EQ(a->LockServer(FALSE), S_OK);
    // An unlock too many is no credit for a later lock.
    EXPECT_EQ(a->LockServer(FALSE), S_OK);
    a.reset();
    EXPECT_EQ(lib.canUnloadNow(), S_OK);

    // The data module `e` made stays with the library and goes with it.
    lib.e();
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    // From here the pointers in lib refer to unmapped code, so the exports have to be looked up
    // again.
    EXPECT_FALSE(isLibraryMapped(copy));
    EXPECT_FALSE(loadedLibraries().contains(copy));

    // Loaded again it starts afresh.
    Library again(copy);
    ASSERT_TRUE(again.loaded());
    ComPtr<IClassFactory> c;
    EXPECT_EQ(again.getClassObject(CLSID_PDFTessivoContextMenu, IID_IClassFactory, c.putVoid()), S_OK);
    // Released before the library is freed; a live factory would keep it mapped.
    c.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(isLibraryMapped(copy));
}

TEST(Entry, SixteenThreadsAtFirstUseMakeOneDataModule)
{
    // The count runs on through the process, so tests compare differences and not absolute
    // numbers.
    const int before = TShellExtDataModule::CreatedCount();
    ASSERT_FALSE(LibraryInitialized());
    constexpr int kThreads = 16;
    // The barrier lets all 16 threads go together, so that their calls meet in the first
    // initialisation.
    std::barrier start(kThreads);
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. E_FAIL marks a thread that stored no result.
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<void*> factories(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Odd threads ask for hiDrop and even ones for hiInfoTip, so two classes compete for
            // one initialisation.
            results[size_t(i)] = GetShellExtClassObject(HandlerSlots()[size_t(i) % 2 ? hiDrop : hiInfoTip].Clsid,
                                                         IID_IClassFactory, &factories[size_t(i)]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[size_t(i)], S_OK) << i;
        if (factories[size_t(i)])
            static_cast<IClassFactory*>(factories[size_t(i)])->Release();
    }
    EXPECT_EQ(TShellExtDataModule::CreatedCount(), before + 1);
    EXPECT_TRUE(LibraryInitialized());
    FinalizeLibrary();

    // The same through the extension library's entry.
    Library lib(shellLibraryPath());
    ASSERT_TRUE(lib.loaded());
    std::barrier again(kThreads);
    std::atomic<int> served{0};
    threads.clear();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            again.arrive_and_wait();
            // Released when the thread's function ends, so after the joins no factory is left and
            // the library may unload.
            ComPtr<IClassFactory> factory;
            if (lib.getClassObject(CLSID_PDFTessivoPropertySheet, IID_IClassFactory, factory.putVoid()) == S_OK && factory)
                ++served;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(served.load(), kThreads);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

// Loaded into a host with a decimal comma, the library leaves the host's
// number formats as they were.
TEST(Entry, TheHostsLocaleStaysAsItWas)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    // With a null locale setlocale only queries. The name is copied into a string because a later
    // call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const QChar point = QLocale().decimalPoint().at(0);
    Library lib(shellLibraryPath());
    ASSERT_TRUE(lib.loaded());
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(lib.getClassObject(CLSID_PDFTessivoContextMenu, IID_IClassFactory, factory.putVoid()), S_OK);
    lib.e();
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    EXPECT_EQ(QLocale().decimalPoint().at(0), point);
    char buf[16];
    // printf formatting follows the C locale's decimal sign, so 1.5 has to come out as "1,5". This
    // checks real output as well as the locale's name.
    std::snprintf(buf, sizeof buf, "%g", 1.5);
    EXPECT_STREQ(buf, "1,5");
}

TEST(Entry, DataModuleByEAndF)
{
    const int before = TShellExtDataModule::CreatedCount();
    // e e f e f
    CreateShellExtDataModule();
    const auto first = ShellExtDataModule();
    ASSERT_NE(first, nullptr);
    CreateShellExtDataModule();
    EXPECT_EQ(ShellExtDataModule(), first) << "a second e makes no second module";
    EXPECT_EQ(TShellExtDataModule::CreatedCount(), before + 1);
    FreeShellExtDataModule();
    EXPECT_EQ(ShellExtDataModule(), nullptr);
    CreateShellExtDataModule();
    ASSERT_NE(ShellExtDataModule(), nullptr);
    // The count proves a new module where the address could not, since a new object may get the
    // freed one's address.
    EXPECT_EQ(TShellExtDataModule::CreatedCount(), before + 2) << "e after f makes a new module";
    FreeShellExtDataModule();
    EXPECT_EQ(ShellExtDataModule(), nullptr);
    // A free without a module does nothing.
    FreeShellExtDataModule();

    // The exports, in the same order, under the sanitizers.
    Library lib(shellLibraryPath());
    ASSERT_TRUE(lib.loaded());
    // Here f follows f, so the last call finds no module, as in the direct calls above.
    lib.e();
    lib.e();
    lib.f();
    lib.e();
    lib.f();
    lib.f();
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

} // namespace
