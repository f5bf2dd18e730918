#pragma once
// An owning interface pointer for callers: releases what it holds, AddRefs on
// copy, and hands out its slot for the out-parameters of Windows-shaped calls.

#include "platform/com/Unknown.h"

#include <utility>

namespace tessivo::platform::com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }
    ComPtr(const ComPtr& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        if (this != &o) {
            ComPtr copy(o);
            swap(copy);
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_p = std::exchange(o.m_p, nullptr);
        }
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* p)
    {
        ComPtr r;
        r.m_p = p;
        return r;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // Releases what is held and gives the slot for an out-parameter.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // Gives up ownership without releasing.
    T* detach() { return std::exchange(m_p, nullptr); }
    void swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    // QueryInterface for U; empty on failure (hr tells why when asked).
    template <class U>
    ComPtr<U> as(HRESULT* hr = nullptr) const
    {
        ComPtr<U> r;
        const HRESULT h = m_p ? m_p->QueryInterface(U::iid, r.putVoid()) : E_POINTER;
        if (hr)
            *hr = h;
        return r;
    }

private:
    T* m_p = nullptr;
};

} // namespace tessivo::platform::com
