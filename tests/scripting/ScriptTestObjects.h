/*
 * Builds a scriptable native object out of a table of lambdas and wires it to a script site, so
 * that a test can run script text and then read what happened. A script call reaches a member's
 * lambda, which writes to the shared Recorder; script errors arrive through the site's OnError
 * handler and pile up in the fixture's list. The lambdas keep a bare pointer to the Recorder, so
 * it must outlive the object, and its site pointer must be set before a script calls Sleep.
 */
#pragma once
// A native object for the site tests: Echo records its arguments, members
// of each kind (property, method, default member, collection, safe-array,
// dates) and ones that fail or spin until the run is stopped.

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QStringList>
#include <memory>
#include <thread>

#include <atomic>

namespace tessivo::scripting::test {

struct Recorder {
    QStringList echoed;
    Variant stored = Variant::fromString("initial");
    Variant lastDate;
    // Sleep uses this pointer without a check. SiteFixture fills it in; code that calls
    // makeTestObject directly has to do so itself.
    TvrtActiveScriptSite* site = nullptr;
    bool spunUntilStopped = false;
    // Atomic so that another thread can watch it while the script runs. The plain bool above is
    // for reading after the run has ended.
    std::atomic<bool> spinning{false}; // Spin has started polling
};

inline platform::com::ComPtr<IDispatch> makeCollection(QStringList items)
{
    // The member lambdas share ownership of the list, so it lives as long as the collection does,
    // after this function has returned.
    auto shared = std::make_shared<QStringList>(std::move(items));
    std::vector<DispatchMember> m;
    m.push_back({"Count", [shared](MemberCall& c) {
                     *c.result = Variant::fromInt(static_cast<int>(shared->size()));
                     return S_OK;
                 }});
    DispatchMember item{"Item", [shared](MemberCall& c) {
                            double i = -1;
                            // With three items, 0 to 2 pass while -1 and 3 raise an error. The
                            // cast further down drops a fraction, so 1.7 reads element 1.
                            if (FAILED(c.arg(0).toDouble(&i)) || i < 0 || i >= shared->size())
                                return c.raise("Index out of range");
                            *c.result = Variant::fromString(shared->at(static_cast<int>(i)));
                            return S_OK;
                        }};
    item.isDefault = true;
    item.getParams = 1;
    m.push_back(item);
    // The values are copied at the time of the call, so each enumerator walks its own list with
    // its own position.
    DispatchMember e{"_NewEnum", [shared](MemberCall& c) {
                         std::vector<Variant> values;
                         for (const QString& s : *shared)
                             values.push_back(Variant::fromString(s));
                         *c.result = VariantEnumerator::create(std::move(values));
                         return S_OK;
                     }};
    e.isNewEnum = true;
    m.push_back(e);
    return DispatchObject::create("Collection", std::move(m));
}

// Table entries are filled in the order name, getter, setter, method. An empty {} leaves that kind
// out, which is why Echo has two before its lambda.
inline platform::com::ComPtr<IDispatch> makeTestObject(Recorder* r)
{
    std::vector<DispatchMember> m;
    m.push_back({"Echo", {}, {}, [r](MemberCall& c) {
                     QStringList parts;
                     for (std::size_t i = 0; i < c.argCount(); ++i)
                         parts.append(c.arg(i).toText());
                     // One entry per call, however many arguments: Echo(1, 'a') adds "1 a", and
                     // Echo() adds an empty string.
                     r->echoed.append(parts.join(' '));
                     return S_OK;
                 }});
    m.push_back({"Value",
                 [r](MemberCall& c) {
                     *c.result = r->stored;
                     return S_OK;
                 },
                 [r](MemberCall& c) {
                     r->stored = c.value;
                     return S_OK;
                 }});
    // Day 44259 counted from 1899-12-30 is 2021-03-04, and the time of day is the fraction 18367 /
    // 86400.
    m.push_back({"When",
                 [](MemberCall& c) {
                     // 2021-03-04 05:06:07 local time
                     *c.result = Variant::fromDate(44259.0 + (5 * 3600 + 6 * 60 + 7) / 86400.0);
                     return S_OK;
                 },
                 [r](MemberCall& c) {
                     r->lastDate = c.value;
                     return S_OK;
                 }});
    m.push_back({"Add", {}, {}, [](MemberCall& c) {
                     double a = 0, b = 0;
                     if (FAILED(c.arg(0).toDouble(&a)) || FAILED(c.arg(1).toDouble(&b)))
                         return c.raise("Add needs numbers");
                     *c.result = Variant::fromDouble(a + b);
                     return S_OK;
                 }});
    // The temporary ComPtr lets go at the end of the statement; the collection survives because
    // the Variant holds a reference of its own.
    m.push_back({"Items", [](MemberCall& c) {
                     *c.result = Variant::fromDispatch(makeCollection({"a", "b", "c"}).get());
                     return S_OK;
                 }});
    m.push_back({"Grid", [](MemberCall& c) {
                     // 2 x 3, bounds 1..2 and 0..2, element (i, j) = 10 * i + j
                     auto a = std::make_shared<SafeArray>(std::vector<SafeArrayBound>{{1, 2}, {0, 3}});
                     // A bound is a lower bound and a count, so {1, 2} runs from 1 to 2 and {0, 3}
                     // from 0 to 2.
                     for (LONG i = 1; i <= 2; ++i)
                         for (LONG j = 0; j <= 2; ++j)
                             a->putElement({i, j}, Variant::fromInt(10 * i + j));
                     *c.result = Variant::fromArray(a);
                     return S_OK;
                 }});
    m.push_back({"ArrayInfo", {}, {}, [](MemberCall& c) {
                     const Variant& v = c.arg(0);
                     // Must come first, since the array pointer is dereferenced right after.
                     if (!v.isArray())
                         return c.raise("not an array");
                     const auto& a = *v.arrayValue();
                     // The number of dimensions leads, then the elements in storage order, first
                     // dimension fastest. The array made by Grid gives "2,10,20,11,21,12,22".
                     QStringList parts{QString::number(a.dimensions())};
                     for (const Variant& e : a.elements())
                         parts.append(e.toText());
                     *c.result = Variant::fromString(parts.join(','));
                     return S_OK;
                 }});
    m.push_back({"Call", {}, {}, [](MemberCall& c) {
                     IDispatch* f = c.arg(0).dispatchValue();
                     if (!f)
                         return c.raise("Call needs a function");
                     QString error;
                     const HRESULT hr = invokeDispatch(f, DISPID_VALUE, DISPATCH_METHOD, {c.arg(1)}, c.result, &error);
                     // A stop is handed back as E_ABORT. Raising it here would turn it into an
                     // ordinary script error.
                     if (FAILED(hr) && hr != E_ABORT)
                         return c.raise("callback failed: " + error);
                     return hr;
                 }});
    m.push_back({"Fail", {}, {}, [](MemberCall& c) { return c.raise("native failure text"); }});
    m.push_back({"Sleep", {}, {}, [r](MemberCall& c) {
                     double ms = 0;
                     // The result is ignored on purpose of the default: an argument that is no
                     // number leaves ms at 0.
                     c.arg(0).toDouble(&ms);
                     r->site->PauseScripts(static_cast<int>(ms));
                     // Asked after the pause, because the stop may have been requested while it
                     // lasted.
                     return scriptAbortRequested() ? E_ABORT : S_OK;
                 }});
    m.push_back({"Spin", {}, {}, [r](MemberCall&) {
                     // Native work that polls the stop flag.
                     r->spinning = true;
                     while (!scriptAbortRequested())
                         std::this_thread::yield();
                     r->spunUntilStopped = true;
                     return E_ABORT;
                 }});
    return DispatchObject::create("TestObject", std::move(m));
}

// A site with the test object as "host" (global members) and errors collected.
struct SiteFixture {
    struct Error {
        int line;
        int pos;
        QString source;
        QString description;
        DWORD cookie;
    };
    // Members are destroyed in reverse order: the object and the site go first, while the recorder
    // and the error list they write to still exist.
    Recorder recorder;
    std::vector<Error> errors;
    std::unique_ptr<TvrtActiveScriptSite> site = std::make_unique<TvrtActiveScriptSite>();
    platform::com::ComPtr<IDispatch> object = makeTestObject(&recorder);

    explicit SiteFixture(bool visibleOnly = false)
    {
        recorder.site = site.get();
        site->OnError = [this](TvrtActiveScriptSite*, int line, int pos, const QString& src, const QString& desc,
                               DWORD cookie) { errors.push_back({line, pos, src, desc, cookie}); };
        // With visibleOnly false a script can write Echo(...) directly; with true it has to write
        // host.Echo(...).
        site->AddNamedObject("host", object.get(), visibleOnly);
    }
};

} // namespace tessivo::scripting::test
