/*
 * Tests the base that COM objects are built on: interface lookup, reference counts, class
 * factories, and the module-wide counts of objects and locks that decide whether the library may
 * be unloaded. The class Both, with two separate interface branches, is the object that most tests
 * create. ModuleCount is shared by the whole process, so tests that use it record its values first
 * and compare against them. The remaining tests cover threads the library starts itself and the
 * values and text of HRESULT codes.
 */
#include "platform/com/ComPtr.h"
#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

// Each test interface carries its own iid and an alias for its direct parent. The alias has to
// agree with the real base class.
struct IAlpha : IUnknown {
    static constexpr IID iid = guidLiteral("{11111111-0000-0000-0000-000000000001}");
    using Base = IUnknown;
    virtual int alpha() = 0;
};
// A second level of inheritance, so that lookup has to answer for a parent the object class does
// not list itself.
struct IAlphaPlus : IAlpha {
    static constexpr IID iid = guidLiteral("{11111111-0000-0000-0000-000000000002}");
    using Base = IAlpha;
    virtual int alphaPlus() = 0;
};
struct IBeta : IUnknown {
    static constexpr IID iid = guidLiteral("{11111111-0000-0000-0000-000000000003}");
    using Base = IUnknown;
    virtual int beta() = 0;
};
// No class here implements this one; it serves as the request that must fail.
struct IGamma : IUnknown {
    static constexpr IID iid = guidLiteral("{11111111-0000-0000-0000-000000000004}");
    using Base = IUnknown;
    virtual int gamma() = 0;
};

// The two bases give the object two separate IUnknown subobjects, which makes the identity test
// below meaningful. The three methods return different numbers, so an answer shows which method a
// pointer really reached.
class Both : public ComObject<IAlphaPlus, IBeta> {
public:
    int alpha() override { return 1; }
    int alphaPlus() override { return 2; }
    int beta() override { return 3; }
};

TEST(QueryInterface, AnswersTheInterfacesTheirParentsAndNothingElse)
{
    ComPtr<IBeta> obj;
    ASSERT_EQ(createInstance<Both>(IBeta::iid, obj.putVoid()), S_OK);

    struct Row {
        const char* name;
        IID iid;
        HRESULT hr;
        int answer; // what the interface's own method returns, 0 for none
    };
    const Row rows[] = {
        {"IUnknown", IUnknown::iid, S_OK, 0},
        {"IAlpha (parent of IAlphaPlus)", IAlpha::iid, S_OK, 1},
        {"IAlphaPlus", IAlphaPlus::iid, S_OK, 2},
        {"IBeta", IBeta::iid, S_OK, 3},
        {"IGamma", IGamma::iid, E_NOINTERFACE, 0},
        {"IClassFactory", IClassFactory::iid, E_NOINTERFACE, 0},
        {"GUID_NULL", GUID_NULL, E_NOINTERFACE, 0},
    };
    for (const Row& r : rows) {
        // Starts as a non-null dummy, so a null afterwards proves that the failing call cleared
        // it.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(obj->QueryInterface(r.iid, &p), r.hr) << r.name;
        if (FAILED(r.hr)) {
            EXPECT_EQ(p, nullptr) << r.name << ": out must be null on failure";
            continue;
        }
        ASSERT_NE(p, nullptr) << r.name;
        // A void pointer has to be cast straight to the interface that was asked for, because the
        // branches lie at different addresses within the object. Calling the method then shows
        // that the right subobject came back.
        if (r.iid == IAlpha::iid) {
            EXPECT_EQ(static_cast<IAlpha*>(p)->alpha(), r.answer);
        } else if (r.iid == IAlphaPlus::iid) {
            EXPECT_EQ(static_cast<IAlphaPlus*>(p)->alphaPlus(), r.answer);
        } else if (r.iid == IBeta::iid) {
            EXPECT_EQ(static_cast<IBeta*>(p)->beta(), r.answer);
        }
        // Each successful lookup adds a reference, which has to be given back here or the object
        // would never be destroyed.
        static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(obj->QueryInterface(IBeta::iid, nullptr), E_POINTER);
}

// COM compares objects by their IUnknown pointer, so a lookup for IUnknown must give the same
// address from whichever interface it starts.
TEST(QueryInterface, IUnknownIsOneIdentityFromEveryInterface)
{
    ComPtr<IAlphaPlus> a;
    ASSERT_EQ(createInstance<Both>(IAlphaPlus::iid, a.putVoid()), S_OK);
    ComPtr<IBeta> b = a.as<IBeta>();
    ASSERT_TRUE(b);
    // Different subobjects...
    EXPECT_NE(static_cast<void*>(a.get()), static_cast<void*>(b.get()));
    // ...one identity.
    ComPtr<IUnknown> ua = a.as<IUnknown>(), ub = b.as<IUnknown>();
    ASSERT_TRUE(ua && ub);
    EXPECT_EQ(ua.get(), ub.get());
    // Round trip through another interface comes back to the same pointer.
    EXPECT_EQ(b.as<IAlphaPlus>().get(), a.get());
    // The parent interface is reached from the other branch and must match the plain upcast.
    EXPECT_EQ(b.as<IAlpha>().get(), static_cast<IAlpha*>(a.get()));
}

TEST(ReferenceCount, LivesUntilTheLastReleaseAndCountsInTheModule)
{
    const long before = ModuleCount::liveObjects();
    // A raw pointer is used so that the test controls every count itself. Creation leaves one
    // reference, so AddRef gives 2 and the two releases give 1 and 0; raw must not be used after
    // the last one.
    IBeta* raw = nullptr;
    ASSERT_EQ(createInstance<Both>(IBeta::iid, reinterpret_cast<void**>(&raw)), S_OK);
    EXPECT_EQ(ModuleCount::liveObjects(), before + 1);
    EXPECT_FALSE(ModuleCount::canUnload());
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(ModuleCount::liveObjects(), before + 1);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(ModuleCount::liveObjects(), before);

    // The object is built before the lookup fails, so the failure path has to destroy it. The live
    // count would stay one too high otherwise.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(createInstance<Both>(IGamma::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ModuleCount::liveObjects(), before) << "an object no one could take is gone";
}

// Four threads each run 20000 balanced pairs on one object. The reference held by obj keeps it
// alive throughout.
TEST(ReferenceCount, ConcurrentAddRefReleaseKeepsTheCount)
{
    ComPtr<IBeta> obj;
    ASSERT_EQ(createInstance<Both>(IBeta::iid, obj.putVoid()), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                obj->AddRef();
                obj->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    // One reference from obj and one from this call make 2. An update lost between the threads
    // would leave another number.
    EXPECT_EQ(obj->AddRef(), 2u);
    EXPECT_EQ(obj->Release(), 1u);
}

// Follows the module's counts while a factory and an object come and go, then checks that a server
// lock alone keeps the library loaded.
TEST(ClassFactory, MakesObjectsRefusesAggregationAndLocksTheModule)
{
    const long objects = ModuleCount::liveObjects();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(createInstance<ClassFactory<Both>>(IClassFactory::iid, factory.putVoid()), S_OK);
    EXPECT_EQ(ModuleCount::liveObjects(), objects + 1) << "a held factory keeps the library loaded";

    ComPtr<IAlpha> a;
    ASSERT_EQ(factory->CreateInstance(nullptr, IAlpha::iid, a.putVoid()), S_OK);
    EXPECT_EQ(a->alpha(), 1);

    void* p = reinterpret_cast<void*>(0x1);
    // A non-null outer object asks for aggregation, which this factory refuses, clearing the out
    // pointer as other failures do.
    EXPECT_EQ(factory->CreateInstance(a.get(), IUnknown::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IGamma::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    const long locks = ModuleCount::locks();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleCount::locks(), locks + 1);
    factory.reset();
    a.reset();
    EXPECT_EQ(ModuleCount::liveObjects(), objects);
    EXPECT_FALSE(ModuleCount::canUnload()) << "a server lock outlives the factory";
    // The factory is already released, so the lock taken through LockServer is given back directly
    // on the module.
    ModuleCount::unlock();
    EXPECT_EQ(ModuleCount::locks(), locks);
    // The check after this extra call can hold only if the count recorded at the start was zero;
    // from a higher one the call would take a real lock away.
    ModuleCount::unlock(); // unbalanced: must not go below zero
    EXPECT_EQ(ModuleCount::locks(), locks);
}

// A thread of the library's own holds it until the thread has ended, not
// merely until its work has returned: the thread's own end (here a slow
// thread-local destructor) still runs the library's code.
TEST(ModuleThreads, HoldTheLibraryUntilJoined)
{
    using namespace std::chrono_literals;
    // Its destructor runs when the thread itself ends, after the work has returned or thrown. The
    // sleep widens that gap, so a lock released too early would be noticed.
    struct AtThreadEnd {
        std::atomic<bool>* ended;
        ~AtThreadEnd()
        {
            std::this_thread::sleep_for(100ms);
            ended->store(true);
        }
    };
    const long locks = ModuleCount::locks();
    // Work that throws must release its hold just as work that returns does, and the exception
    // must not end the process.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "work that throws" : "work that returns");
        std::atomic<bool> ended{false};
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        // The flag is captured by reference and lives only for this pass of the loop, so the
        // thread must have ended before the pass does. The future is copied, so the thread has its
        // own.
        ModuleCount::startThread([&ended, started, throws] {
            thread_local AtThreadEnd atEnd{&ended};
            // Keeps the thread running until go is set, so that the lock count can be checked
            // while it surely has not ended.
            started.wait();
            if (throws)
                throw std::runtime_error("work failed");
        });
        EXPECT_EQ(ModuleCount::locks(), locks + 1);
        ModuleCount::reapEndedThreads();
        EXPECT_EQ(ModuleCount::locks(), locks + 1) << "a running thread is not reaped";
        go.set_value();
        // As a host does: ask (and so reap) until the library says it may go.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The deadline turns a thread that is never reaped into a failed check below instead of an
        // endless loop.
        while (ModuleCount::locks() != locks && std::chrono::steady_clock::now() < deadline) {
            ModuleCount::reapEndedThreads();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(ModuleCount::locks(), locks);
        EXPECT_TRUE(ended.load()) << "the library was free to go while its thread still ran";
    }
    // Joining all waits for work still running.
    std::atomic<bool> ended{false};
    ModuleCount::startThread([&ended] {
        thread_local AtThreadEnd atEnd{&ended};
        std::this_thread::sleep_for(50ms);
    });
    // At this point the thread still has its 50 ms of work and the 100 ms destructor ahead of it,
    // so returning early would leave the flag unset.
    ModuleCount::joinThreads();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(ModuleCount::locks(), locks);
}

TEST(HResult, ValuesAndText)
{
    // Pairs each code with its exact bits and its text, which is 0x and eight upper-case digits. A
    // Win32 error is put under 0x80070000, so error 2 becomes 0x80070002, while 0 stays plain
    // success.
    struct Row {
        HRESULT hr;
        std::uint32_t bits;
        const char* text;
    } rows[] = {
        {S_OK, 0, "0x00000000"},
        {S_FALSE, 1, "0x00000001"},
        {E_NOTIMPL, 0x80004001u, "0x80004001"},
        {E_NOINTERFACE, 0x80004002u, "0x80004002"},
        {E_FAIL, 0x80004005u, "0x80004005"},
        {E_UNEXPECTED, 0x8000FFFFu, "0x8000FFFF"},
        {E_INVALIDARG, 0x80070057u, "0x80070057"},
        {REGDB_E_CLASSNOTREG, 0x80040154u, "0x80040154"},
        {TYPE_E_ELEMENTNOTFOUND, 0x8002802Bu, "0x8002802B"},
        {DISP_E_TYPEMISMATCH, 0x80020005u, "0x80020005"},
        {DISP_E_OVERFLOW, 0x8002000Au, "0x8002000A"},
        {STRSAFE_E_INSUFFICIENT_BUFFER, 0x8007007Au, "0x8007007A"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002u, "0x80070002"},
        {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0x8007007Au, "0x8007007A"},
        {HRESULT_FROM_WIN32(0), 0, "0x00000000"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<std::uint32_t>(r.hr), r.bits) << r.text;
        EXPECT_EQ(hresultText(r.hr).toStdString(), r.text);
        // Success depends on the top bit alone, so S_FALSE with the value 1 still counts as
        // success.
        EXPECT_EQ(SUCCEEDED(r.hr), (r.bits & 0x80000000u) == 0) << r.text;
        EXPECT_EQ(FAILED(r.hr), !SUCCEEDED(r.hr));
    }
}

} // namespace
