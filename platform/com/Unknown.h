#pragma once
// The binary interface every handler speaks: abstract classes whose vtables
// are the contract between a host and a library built apart from it. Each
// interface names its identifier as `iid` and its parent as `Base`, so that
// the implementing template answers QueryInterface for the whole chain.
//
// Interfaces have no virtual destructor (it would shift the vtable); objects
// end through Release only.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <functional>
#include <tuple>
#include <new>
#include <type_traits>
#include <utility>

struct IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// __uuidof for our interfaces.
template <class I>
constexpr const IID& iidOf()
{
    return I::iid;
}

namespace tessivo::platform::com {

// The live objects and server locks of the library (or program) this code is
// linked into. Extension libraries keep their copy private (hidden symbols),
// so two libraries, or two copies of one, count apart; DllCanUnloadNow answers
// from them.
class ModuleCount {
public:
    static void objectCreated() noexcept;
    static void objectDestroyed() noexcept;
    static void lock() noexcept;
    static void unlock() noexcept;
    static long liveObjects() noexcept;
    static long locks() noexcept;
    // No object alive and no lock held.
    static bool canUnload() noexcept;

    // Runs work on a thread of the library's own. The thread holds a lock
    // until it has been joined, not merely until work returns: the thread
    // still runs the library's code after that (its own end, thread-local
    // destructors), and the library must not be unmapped under it.
    // Throws std::system_error when no thread can be started.
    static void startThread(std::function<void()> work);
    // Joins the threads whose work has returned and drops their locks;
    // DllCanUnloadNow calls it before it answers.
    static void reapEndedThreads() noexcept;
    // Waits for every thread started so far to end and joins it.
    static void joinThreads() noexcept;
};

namespace detail {

template <class I>
constexpr bool interfaceChainHas(REFIID riid)
{
    if (riid == I::iid)
        return true;
    if constexpr (std::is_same_v<I, IUnknown>)
        return false;
    else
        return interfaceChainHas<typename I::Base>(riid);
}

} // namespace detail

// Implements IUnknown for a class that derives from it through each of the
// listed interfaces: an atomic reference count, QueryInterface over the
// interfaces and their parents (IUnknown answers with the first interface, so
// identity holds), and one live object in the module count while it exists.
// Objects are born with one reference that the creator owns.
template <class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = identity();
        } else if (!findInterface<Interfaces...>(riid, object)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return ++m_refs; }

    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // The count as it stands (for tests and diagnostics).
    ULONG referenceCount() const { return m_refs.load(); }

protected:
    ComObject() { ModuleCount::objectCreated(); }
    virtual ~ComObject() { ModuleCount::objectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    IUnknown* identity() { return static_cast<First*>(this); }

    template <class I, class... Rest>
    bool findInterface(REFIID riid, void** object)
    {
        if (detail::interfaceChainHas<I>(riid)) {
            // The pointer must be the one of the asked interface's own
            // subobject; every parent in its chain shares that address.
            *object = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(Rest) > 0)
            return findInterface<Rest...>(riid, object);
        else
            return false;
    }

    std::atomic<ULONG> m_refs{1};
};

// Makes an object (born with one reference), asks it for riid and drops the
// birth reference: the caller ends up with the interface or with nothing.
template <class T, class... Args>
HRESULT createInstance(REFIID riid, void** object, Args&&... args)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    T* p = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!p)
        return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, object);
    p->Release();
    return hr;
}

// A class factory for a class constructible without arguments. Aggregation is
// not offered. The factory counts as a live object itself, so a library never
// unloads under a factory that a host still holds.
template <class T>
class ClassFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object)
            *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return createInstance<T>(riid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ModuleCount::lock();
        else
            ModuleCount::unlock();
        return S_OK;
    }
};

} // namespace tessivo::platform::com

