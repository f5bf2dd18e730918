// JScript on Duktape. Native objects appear in scripts as proxies over a
// callable target (read = property get or a bound method, write = put, call
// = DISPID_VALUE), JS values reach native code as dispatch objects, dates as
// VT_DATE and safe-arrays as VBArray.
//
// Duktape is a C library that unwinds with longjmp: every native function
// here does its C++ work in a helper whose objects are gone before an error
// is thrown, and every call into script from C++ is protected.

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/duktape/DukAbort.h"
#include "scripting/host/ScriptEngine.h"

#include <duktape.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tessivo::scripting {

using platform::com::ComPtr;
using platform::com::ComObject;

namespace {

// The leading 0xFF byte makes each of these a hidden symbol in Duktape. Script cannot list or
// spell such a key, so the raw pointers stored under them stay out of its reach.
constexpr const char* kHiddenDispatch = "\xFF" "tvDisp";
// Holds two different things: on a bound method it is the numeric identifier that boundMethod
// reads, on a global accessor it is the member's name as text, which globalAccessImpl looks up
// again at each access.
constexpr const char* kHiddenMember = "\xFF" "tvMember";
constexpr const char* kHiddenItem = "\xFF" "tvItem";
constexpr const char* kHiddenEnum = "\xFF" "tvEnum";
constexpr const char* kHiddenArrayDims = "\xFF" "tvDims";
constexpr const char* kHiddenArrayItems = "\xFF" "tvItems";
constexpr const char* kStashEngine = "\xFF" "tvEngine";
// Table in the heap stash that keeps JS values reachable while native code holds them by number;
// see holdRef, pushRef and dropRef.
constexpr const char* kStashRefs = "\xFF" "tvRefs";
// The prototype is kept here as well as on the global constructor, so pushVariant can still give
// new arrays their methods when a script has replaced the global VBArray.
constexpr const char* kStashVBArray = "\xFF" "tvVBArrayProto";
// Compiled blocks that wait for start(). The stash keeps these functions from being collected
// between parsing and running.
constexpr const char* kStashBlocks = "\xFF" "tvBlocks";

// The JScript compatibility layer written in script: Enumerator over the
// native enumeration helpers.
constexpr const char* kPrelude = R"JS((function (h) {
    function Enumerator(c) {
        if (!(this instanceof Enumerator)) return new Enumerator(c);
        this._c = c;
        this.moveFirst();
    }
    Enumerator.prototype._fetch = function () {
        if (this._a) {
            this._end = this._i >= this._a.length;
            this._item = this._end ? undefined : this._a[this._i];
        } else {
            var r = h.next(this._e);
            this._end = r.length === 0;
            this._item = r[0];
        }
    };
    Enumerator.prototype.moveFirst = function () {
        if (Array.isArray(this._c)) { this._a = this._c; this._i = 0; }
        else this._e = h.newEnum(this._c);
        this._fetch();
    };
    Enumerator.prototype.atEnd = function () { return this._end; };
    Enumerator.prototype.moveNext = function () {
        if (this._end) return;
        if (this._a) this._i++;
        this._fetch();
    };
    Enumerator.prototype.item = function () { return this._item; };
    return Enumerator;
}))JS";

// Shared by the engine and the dispatch objects it hands out. Native code may keep those objects
// longer than the engine lives, and their raw engine pointer may be used only while alive is true;
// close() turns it off.
struct EngineLife {
    bool alive = true;
};

class DukEngine;

DukEngine* engineOf(duk_context* ctx);

// Text of the value at idx without running script code that could throw.
QString safeText(duk_context* ctx, duk_idx_t idx)
{
    // duk_safe_to_string replaces the value in its slot, so a copy is converted. placeOfTop
    // depends on this: it takes the text of an error first and then still reads lineNumber and
    // fileName from the same slot.
    duk_dup(ctx, idx);
    const char* s = duk_safe_to_string(ctx, -1);
    QString text = QString::fromUtf8(s ? s : "");
    duk_pop(ctx);
    return text;
}

// ---- A JS value as a dispatch object

class JsObjectDispatch : public ComObject<IDispatch, IDispatchMembers> {
public:
    // ref must come from holdRef and belongs to this object from here on: the destructor drops it,
    // so one number must not be given to two objects.
    JsObjectDispatch(DukEngine* engine, std::shared_ptr<EngineLife> life, int ref)
        : m_engine(engine), m_life(std::move(life)), m_ref(ref)
    {
    }
    ~JsObjectDispatch() override;

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    HRESULT GetMemberNames(QStringList* names) override;

    // Null once the engine has closed. pushVariant also compares the result with itself to tell
    // its own values from those of another engine.
    DukEngine* engine() const { return m_life->alive ? m_engine : nullptr; }
    int ref() const { return m_ref; }

private:
    DukEngine* m_engine;
    std::shared_ptr<EngineLife> m_life;
    int m_ref;
    // Grows by one for each new name asked for and never shrinks, so an identifier stays valid as
    // long as the object. Numbering starts at 1 because 0 is DISPID_VALUE.
    QStringList m_names; // identifier n + 1
};

// ---- The engine's own names

class ScriptDispatch : public ComObject<IDispatch, IDispatchMembers> {
public:
    // Holds the engine by plain pointer, with the shared life flag beside it. The engine itself
    // owns a reference to this object, so a counted reference back would keep both alive for ever.
    ScriptDispatch(DukEngine* engine, std::shared_ptr<EngineLife> life) : m_engine(engine), m_life(std::move(life)) {}

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    HRESULT GetMemberNames(QStringList* names) override;

private:
    DukEngine* m_engine;
    std::shared_ptr<EngineLife> m_life;
    QStringList m_names; // identifier n + 1
};

// Source of one parsed block, kept after compiling so that an error raised much later can still be
// shown with its cookie and source line.
struct BlockInfo {
    DWORD cookie = 0;
    QStringList lines;
};

// One Duktape heap and what is needed to run blocks in it. The usual order is setSite,
// addNamedItem, parseScriptText, start, close. Blocks parsed before start are only compiled and
// queued; after it they run at once, while expressions run at once in either case. Values cross
// through pushVariant and toVariant, calls out of script through invokeFromScript and calls into
// it through callProtected.
class DukEngine final : public ScriptEngine {
public:
    explicit DukEngine(int version) : m_version(version) {}
    ~DukEngine() override { close(); }

    HRESULT setSite(ScriptEngineSite* site) override;
    HRESULT addNamedItem(const QString& name, DWORD flags) override;
    HRESULT parseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result) override;
    HRESULT start() override;
    ComPtr<IDispatch> scriptDispatch() override;
    // Only sets a flag and leaves the heap alone, which is why it does not disturb a script that
    // is running. The calls into and out of script look at it through stopped().
    void interrupt() override { m_data.abort.store(1); }
    void close() override;
    std::shared_ptr<ScriptDebugSession> debugSession() override;
    // The session once made, for marking calls from native code.
    ScriptDebugSession* debugSessionIfMade() const { return m_debug.get(); }
    bool lastCallFailure(ScriptErrorInfo* out) const override
    {
        // False until a call made through a dispatch object has failed for a reason other than a
        // stop; out is left untouched then.
        if (!m_lastCallFailure)
            return false;
        *out = *m_lastCallFailure;
        return true;
    }
    // Keeps the place of the error value at the top as the last failed call's.
    void noteCallFailure() { m_lastCallFailure = placeOfTop(-1); }

    // ---- used by the natives and the dispatch objects
    duk_context* ctx() const { return m_ctx; }
    // True when either this engine was interrupted or the site as a whole was stopped. Every entry
    // into script tests it first, and a failed call tests it again to tell a stop from a script
    // error.
    bool stopped() const
    {
        return m_data.abort.load() != 0 || (m_siteFlag && m_siteFlag->load() != 0);
    }
    void pushVariant(const Variant& v);
    Variant toVariant(duk_idx_t idx);
    void pushDispatchProxy(IDispatch* d);
    // Calls the function at the top with this (below it) and the Variants as
    // arguments, protected; the stack keeps the result or the error value.
    duk_int_t callProtected(duk_idx_t nargs);
    // Error text of the value at the top (an Error's "Name: message").
    QString errorText(duk_idx_t idx) { return safeText(ctx(), idx); }
    int holdRef(duk_idx_t idx);
    void pushRef(int ref);
    void dropRef(int ref);
    bool ownsName(const QString& name);
    void refreshGlobalMembers();
    ComPtr<IDispatch> itemObject(int index);
    // Invoke on behalf of script; on failure the message is in pendingError.
    bool invokeFromScript(IDispatch* d, DISPID id, WORD flags, duk_idx_t firstArg, duk_idx_t nargs,
                          bool pushMethodOnMissing, const QString& nameForMethod);

    // Message a helper leaves before it returns false; throwPending turns it into the script
    // error. It lives in the engine rather than in the native function because the throw jumps
    // over destructors, and a local byte array would leak.
    QByteArray pendingError;
    std::unordered_map<void*, IDispatch*> proxies; // proxy heap pointer -> dispatch (target keeps the reference)
    std::unordered_map<void*, void*> proxyTargets; // proxy heap pointer -> its target's heap pointer
    // Created with the engine and copied into each dispatch object, so the flag itself can still
    // be read after the engine has been freed.
    std::shared_ptr<EngineLife> life = std::make_shared<EngineLife>();

private:
    bool ensureHeap();
    HRESULT runCompiled(int blockIndex, Variant* result); // the function at the top
    HRESULT reportTop(int fallbackBlock);
    ScriptErrorInfo placeOfTop(int fallbackBlock);

    int m_version;
    duk_context* m_ctx = nullptr;
    // Passed to Duktape as the heap's user data, so it is what the allocators and engineOf
    // receive. It has to stay at one address for as long as the heap exists.
    TessivoDukHeapData m_data;
    ScriptEngineSite* m_site = nullptr;
    const std::atomic<int>* m_siteFlag = nullptr;
    // A named object of the site. Global accessors refer to it by its position in m_items, so
    // entries may be appended but not removed or reordered while the heap lives.
    struct Item {
        QString name;
        DWORD flags;
        ComPtr<IDispatch> object;
        // Names of this item's members for which refreshGlobalMembers has put accessors on the
        // global object. ownsName uses them to tell a host member from something the script
        // defined.
        QSet<QString> accessors;
    };
    std::vector<Item> m_items;
    // Indexed by block number. Entries are only appended, because error names, the queue and the
    // stash table all refer to blocks by that number.
    std::vector<BlockInfo> m_blocks;
    std::vector<int> m_queued; // block indices compiled but not run
    std::shared_ptr<ScriptDebugSession> m_debug;
    // Becomes true at the first block run with a debug session, from which point runCompiled lets
    // the debugger act before each block.
    bool m_debugStarted = false;
    bool m_started = false;
    // Next number for holdRef. Numbers are not reused, so a dropped one can never come to mean
    // another value.
    int m_nextRef = 1;
    // Global names that were there before the script, plus the named items added since. ownsName
    // answers false for them, even when the script has assigned to one.
    QSet<QString> m_baseline;
    ComPtr<ScriptDispatch> m_dispatch;
    std::optional<ScriptErrorInfo> m_lastCallFailure;

    friend DukEngine* engineOf(duk_context* ctx);
};

DukEngine* engineOf(duk_context* ctx)
{
    // The heap's user data leads back to the engine, so the C callbacks need no global variable
    // and several engines can exist side by side. ensureHeap sets owner before it creates the
    // heap, which makes this valid from the first callback.
    duk_memory_functions funcs;
    duk_get_memory_functions(ctx, &funcs);
    return static_cast<DukEngine*>(static_cast<TessivoDukHeapData*>(funcs.udata)->owner);
}

// ---- Natives. Each returns through one exit that throws pendingError when
// its helper failed, after the helper's C++ objects are gone.

duk_ret_t throwPending(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    // The message goes in as an argument of "%s" and not as the format itself, since texts from
    // native objects may contain percent signs.
    duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", e->pendingError.constData());
    return duk_throw(ctx);
}

IDispatch* dispatchOfTarget(duk_context* ctx, duk_idx_t idx)
{
    // The pointer is borrowed: the function object at idx owns the reference, so the result is
    // good only while that object lives. Null means that the key is missing or that the finalizer
    // has already removed it.
    duk_get_prop_string(ctx, idx, kHiddenDispatch);
    void* p = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    return static_cast<IDispatch*>(p);
}

// Finalizer of proxy targets and of bound methods alike, as both own one reference under
// kHiddenDispatch. A bound method has no entry in proxyTargets, so for it the loop finds nothing
// and only the release takes place.
duk_ret_t releaseFinalizer(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    duk_get_prop_string(ctx, 0, kHiddenDispatch);
    if (auto* d = static_cast<IDispatch*>(duk_get_pointer(ctx, -1))) {
        // Only this target's proxy goes: other proxies of the same object
        // may still live.
        void* target = duk_get_heapptr(ctx, 0);
        for (auto it = e->proxyTargets.begin(); it != e->proxyTargets.end();) {
            if (it->second == target) {
                e->proxies.erase(it->first);
                it = e->proxyTargets.erase(it);
            } else {
                ++it;
            }
        }
        d->Release();
    }
    duk_pop(ctx);
    // Duktape can finalize an object more than once, for example when it was rescued in between.
    // With the key gone a second run finds no pointer and does not release the reference twice.
    duk_del_prop_string(ctx, 0, kHiddenDispatch);
    return 0;
}

bool proxyGetImpl(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    IDispatch* d = dispatchOfTarget(ctx, 0);
    // Duktape reports symbols as strings too, so they need a test of their own. A symbol key reads
    // as undefined, which makes a conversion that looks for a well-known symbol go on to valueOf
    // and toString.
    if (!d || duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1)) {
        duk_push_undefined(ctx);
        return true;
    }
    const QString name = QString::fromUtf8(duk_get_string(ctx, 1));
    const DISPID id = dispIdOf(d, name);
    if (id == DISPID_UNKNOWN) {
        // Conversions of the object itself read its default value: a
        // function that returns the text of that value as read now.
        if (name == QLatin1String("toString") || name == QLatin1String("valueOf")) {
            // The value is read when the method is fetched, not when it is called. Both names give
            // text: with a default value whose text is 5, obj + 1 calls valueOf, gets the string
            // "5" and results in "51".
            Variant value;
            const bool hasDefault = SUCCEEDED(invokeDispatch(d, DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &value));
            const QByteArray text = hasDefault ? value.toText().toUtf8() : QByteArray("[object]");
            // The lambda captures nothing, as a Duktape C function must, so the text travels as a
            // hidden property of the function object and is read back from there.
            duk_push_c_function(ctx, [](duk_context* c) -> duk_ret_t {
                duk_push_current_function(c);
                duk_get_prop_string(c, -1, "\xFF" "tvText");
                return 1;
            }, 0);
            duk_push_lstring(ctx, text.constData(), static_cast<duk_size_t>(text.size()));
            duk_put_prop_string(ctx, -2, "\xFF" "tvText");
            return true;
        }
        duk_push_undefined(ctx);
        return true;
    }
    // No arguments are passed, and a missing property is allowed to become a bound method. That is
    // how obj.Write("x") works: the read yields a function, and the call then reaches boundMethod.
    return e->invokeFromScript(d, id, DISPATCH_PROPERTYGET, 0, 0, true, name);
}

duk_ret_t proxyGet(duk_context* ctx)
{
    if (!proxyGetImpl(ctx))
        return throwPending(ctx);
    return 1;
}

bool proxySetImpl(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    IDispatch* d = dispatchOfTarget(ctx, 0);
    if (!d || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
        // Unlike a read, a write that cannot be carried out raises an error. Answering undefined
        // here would let an assignment vanish without notice, and the proxy has no storage of its
        // own for extra properties.
        e->pendingError = "Object doesn't support this property";
        return false;
    }
    const QString name = QString::fromUtf8(duk_get_string(ctx, 1));
    const DISPID id = dispIdOf(d, name);
    if (id == DISPID_UNKNOWN) {
        e->pendingError = QStringLiteral("Object doesn't support this property or method: '%1'").arg(name).toUtf8();
        return false;
    }
    // The trap's arguments are target, key, value and receiver, so the single argument passed on
    // is the one at index 2.
    return e->invokeFromScript(d, id, DISPATCH_PROPERTYPUT, 2, 1, false, name);
}

duk_ret_t proxySet(duk_context* ctx)
{
    if (!proxySetImpl(ctx))
        return throwPending(ctx);
    // A set trap has to answer true for the assignment to count as done; a false result becomes a
    // TypeError in strict code.
    duk_push_true(ctx);
    return 1;
}

duk_ret_t proxyHas(duk_context* ctx)
{
    // Serves the "in" operator. It only asks whether the object knows the name and reads no value,
    // so testing for a member does not run its getter.
    IDispatch* d = dispatchOfTarget(ctx, 0);
    bool known = false;
    if (d && duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1)) {
        const QString name = QString::fromUtf8(duk_get_string(ctx, 1));
        known = dispIdOf(d, name) != DISPID_UNKNOWN;
    }
    duk_push_boolean(ctx, known);
    return 1;
}

duk_ret_t proxyApply(duk_context* ctx)
{
    // (target, thisArg, argArray): spread the arguments on the stack.
    DukEngine* e = engineOf(ctx);
    IDispatch* d = dispatchOfTarget(ctx, 0);
    // The spread arguments begin above the three values of the trap. For obj(7, 8) base is 3, and
    // 7 and 8 land at indices 3 and 4, the range that invokeFromScript is given.
    const duk_idx_t base = duk_get_top(ctx);
    const duk_size_t n = duk_is_array(ctx, 2) ? duk_get_length(ctx, 2) : 0;
    for (duk_size_t i = 0; i < n; ++i)
        duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
    // Both flags are passed because a default member may be a method or a property with arguments,
    // as in items(1). The script's this value is not used.
    if (!e->invokeFromScript(d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, base,
                             static_cast<duk_idx_t>(n), false, QString()))
        return throwPending(ctx);
    return 1;
}

// A member read that turned out to be a method.
duk_ret_t boundMethod(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    // The count must be taken before anything else is pushed; afterwards the top would include the
    // function and its identifier as well.
    const duk_idx_t nargs = duk_get_top(ctx);
    duk_push_current_function(ctx);
    // The object comes from the function itself and not from this, so a method stored in a
    // variable still works: var f = obj.Write; f("x") reaches obj.
    IDispatch* d = dispatchOfTarget(ctx, -1);
    duk_get_prop_string(ctx, -1, kHiddenMember);
    const DISPID id = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
    if (!d || !e->invokeFromScript(d, id, DISPATCH_METHOD, 0, nargs, false, QString()))
        return d ? throwPending(ctx) : DUK_RET_TYPE_ERROR;
    return 1;
}

// Accessors of the global members of a named item.
bool globalAccessImpl(duk_context* ctx, bool write)
{
    // The function carries the index of its item and the name of its member, so one getter and one
    // setter serve all global members. Object and identifier are looked up at every access, and
    // nothing about the member is remembered from the time the accessor was made.
    DukEngine* e = engineOf(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kHiddenItem);
    const int item = duk_get_int(ctx, -1);
    duk_get_prop_string(ctx, -2, kHiddenMember);
    const QString name = QString::fromUtf8(duk_get_string(ctx, -1));
    // Function, index and name are removed before the call, which leaves the setter's value at
    // index 0 where the put below expects it.
    duk_pop_3(ctx);
    ComPtr<IDispatch> d = e->itemObject(item);
    const DISPID id = dispIdOf(d.get(), name);
    if (id == DISPID_UNKNOWN) {
        // The member may have gone since its accessor was made. Reading it then gives undefined,
        // while writing it is an error.
        if (write) {
            e->pendingError = QStringLiteral("'%1' cannot be assigned").arg(name).toUtf8();
            return false;
        }
        duk_push_undefined(ctx);
        return true;
    }
    if (write)
        return e->invokeFromScript(d.get(), id, DISPATCH_PROPERTYPUT, 0, 1, false, name);
    return e->invokeFromScript(d.get(), id, DISPATCH_PROPERTYGET, 0, 0, true, name);
}

duk_ret_t globalGetter(duk_context* ctx)
{
    if (!globalAccessImpl(ctx, false))
        return throwPending(ctx);
    return 1;
}

duk_ret_t globalSetter(duk_context* ctx)
{
    if (!globalAccessImpl(ctx, true))
        return throwPending(ctx);
    return 0;
}

// ActiveXObject(progid): only the classes of our registry.
bool activeXImpl(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    const QString progId = safeText(ctx, 0);
    ComPtr<IDispatch> object;
    QString error;
    if (FAILED(createScriptObject(progId, &object, &error))) {
        e->pendingError = error.toUtf8();
        return false;
    }
    // The proxy takes a reference of its own, so the local pointer may let go on return. Since the
    // native function returns an object, new ActiveXObject(x) yields this proxy in place of the
    // fresh this object.
    e->pushDispatchProxy(object.get());
    return true;
}

duk_ret_t activeXObject(duk_context* ctx)
{
    if (!activeXImpl(ctx))
        return throwPending(ctx);
    return 1;
}

// ---- Enumerator helpers

duk_ret_t enumFinalizer(duk_context* ctx)
{
    // Gives back the reference that newEnumImpl obtained through QueryInterface, and removes the
    // key so that a repeated finalizer run has nothing left to release.
    duk_get_prop_string(ctx, 0, kHiddenEnum);
    if (auto* en = static_cast<IEnumVARIANT*>(duk_get_pointer(ctx, -1)))
        en->Release();
    duk_pop(ctx);
    duk_del_prop_string(ctx, 0, kHiddenEnum);
    return 0;
}

bool newEnumImpl(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    // Accepts whatever converts to a dispatch object. A number, a string, null or undefined has
    // none and ends in the error below; plain JS arrays do not come here, as the prelude walks
    // them itself.
    Variant collection = e->toVariant(0);
    IDispatch* d = collection.deref().dispatchValue();
    if (!d) {
        e->pendingError = "Enumerator: the object is not a collection";
        return false;
    }
    Variant enumVar;
    QString error;
    HRESULT hr = invokeDispatch(d, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enumVar, &error);
    // A raw pointer on purpose: the reference from QueryInterface is handed over to the script
    // object built at the end, whose finalizer releases it. No path between the successful query
    // and that hand-over returns early.
    IEnumVARIANT* en = nullptr;
    if (SUCCEEDED(hr)) {
        IUnknown* u = enumVar.deref().unknownValue();
        if (!u || FAILED(u->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(&en)))) {
            hr = E_NOINTERFACE;
            error = QStringLiteral("Enumerator: the collection gave no enumerator");
        }
    }
    if (FAILED(hr)) {
        e->pendingError = ("Enumerator: " + error).toUtf8();
        return false;
    }
    duk_push_object(ctx);
    duk_push_pointer(ctx, en);
    duk_put_prop_string(ctx, -2, kHiddenEnum);
    duk_push_c_function(ctx, enumFinalizer, 1);
    duk_set_finalizer(ctx, -2);
    return true;
}

duk_ret_t newEnum(duk_context* ctx)
{
    if (!newEnumImpl(ctx))
        return throwPending(ctx);
    return 1;
}

bool enumNextImpl(duk_context* ctx)
{
    DukEngine* e = engineOf(ctx);
    duk_get_prop_string(ctx, 0, kHiddenEnum);
    auto* en = static_cast<IEnumVARIANT*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    // The answer is an array so that the end can be told from an empty item: [] means that there
    // are no more, while [undefined] is an item without a value. The prelude tests length === 0
    // for this.
    duk_push_array(ctx);
    if (!en)
        return true;
    Variant item;
    ULONG fetched = 0;
    if (en->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        e->pushVariant(item);
        duk_put_prop_index(ctx, -2, 0);
    }
    return true;
}

duk_ret_t enumNext(duk_context* ctx)
{
    enumNextImpl(ctx);
    return 1;
}

// ---- VBArray over a safe-array snapshot

bool vbArrayData(duk_context* ctx, duk_idx_t obj)
{
    // Pushes dims and items of the VBArray at obj; false when it is none.
    obj = duk_normalize_index(ctx, obj);
    if (!duk_is_object(ctx, obj))
        return false;
    duk_get_prop_string(ctx, obj, kHiddenArrayDims);
    duk_get_prop_string(ctx, obj, kHiddenArrayItems);
    // Both keys are checked, as a missing one reads as undefined. On success two values stay on
    // the stack, items at the top and dims below it, and the caller has to pop them or reset the
    // stack; on failure the stack is as before.
    if (!duk_is_array(ctx, -1) || !duk_is_array(ctx, -2)) {
        duk_pop_2(ctx);
        return false;
    }
    return true;
}

duk_ret_t vbArrayConstruct(duk_context* ctx)
{
    // new VBArray(safeArray): the argument must be a VBArray already.
    if (!duk_is_constructor_call(ctx) || !vbArrayData(ctx, 0))
        return duk_type_error(ctx, "VBArray expected");
    // The stack is now argument, dims, items, this. The new object shares the two inner arrays
    // with the argument instead of copying them.
    duk_push_this(ctx);
    duk_dup(ctx, -3);
    duk_put_prop_string(ctx, -2, kHiddenArrayDims);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kHiddenArrayItems);
    return 0;
}

duk_ret_t vbArrayMethod(duk_context* ctx)
{
    // One native function serves all the VBArray methods. The magic number set in ensureHeap
    // selects the case, so the numbers there and the case labels here must change together.
    const int which = duk_get_current_magic(ctx);
    const duk_idx_t nargs = duk_get_top(ctx);
    duk_push_this(ctx);
    if (!vbArrayData(ctx, -1))
        return duk_type_error(ctx, "VBArray expected");
    const duk_idx_t dims = duk_get_top(ctx) - 2;
    const duk_idx_t items = dims + 1;
    const duk_uarridx_t ndims = static_cast<duk_uarridx_t>(duk_get_length(ctx, dims));
    switch (which) {
    // Copies into a new array, so a script that changes the result leaves the VBArray as it was.
    case 0: { // toArray: the elements, first dimension fastest
        duk_push_array(ctx);
        const duk_size_t n = duk_get_length(ctx, items);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, items, static_cast<duk_uarridx_t>(i));
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        return 1;
    }
    case 1: // dimensions
        duk_push_uint(ctx, ndims);
        return 1;
    case 2: // lbound(d)
    case 3: { // ubound(d)
        // Dimensions count from 1, and a missing or undefined argument means the first.
        const duk_int_t d = nargs > 0 && !duk_is_undefined(ctx, 0) ? duk_to_int(ctx, 0) : 1;
        if (d < 1 || static_cast<duk_uarridx_t>(d) > ndims)
            return duk_range_error(ctx, "Subscript out of range");
        duk_get_prop_index(ctx, dims, static_cast<duk_uarridx_t>(d - 1));
        duk_get_prop_index(ctx, -1, 0);
        duk_get_prop_index(ctx, -2, 1);
        const double lb = duk_get_number(ctx, -2);
        const double count = duk_get_number(ctx, -1);
        // Each entry of dims is a pair of lower bound and element count. Lower bound 0 with count
        // 5 gives an upper bound of 4; an empty dimension gives one less than its lower bound.
        duk_push_number(ctx, which == 2 ? lb : lb + count - 1);
        return 1;
    }
    default: { // getItem(i, j, ...)
        if (static_cast<duk_uarridx_t>(nargs) != ndims)
            return duk_range_error(ctx, "Subscript out of range");
        // Turns the subscripts into a position with the first dimension fastest. For bounds 1 to 2
        // and 1 to 3, getItem(2, 3) has distances 1 and 2 and strides 1 and 2, so the offset is 1
        // * 1 + 2 * 2 = 5, the last of six elements.
        double offset = 0;
        double stride = 1;
        for (duk_uarridx_t d = 0; d < ndims; ++d) {
            duk_get_prop_index(ctx, dims, d);
            duk_get_prop_index(ctx, -1, 0);
            duk_get_prop_index(ctx, -2, 1);
            const double lb = duk_get_number(ctx, -2);
            const double count = duk_get_number(ctx, -1);
            duk_pop_3(ctx);
            const double rel = duk_to_number(ctx, static_cast<duk_idx_t>(d)) - lb;
            // Written as a negated range test so that NaN, from a subscript that is not a number,
            // fails it too. Fractions such as 1.5 are refused and not rounded.
            if (!(rel >= 0 && rel < count) || rel != std::floor(rel))
                return duk_range_error(ctx, "Subscript out of range");
            offset += rel * stride;
            stride *= count;
        }
        duk_get_prop_index(ctx, items, static_cast<duk_uarridx_t>(offset));
        return 1;
    }
    }
}

// ---- JsObjectDispatch and ScriptDispatch

struct InvokeJs {
    DukEngine* engine;
    DISPID id;
    WORD flags;
    DISPPARAMS* params;
    Variant* result;
    EXCEPINFO* excep;
};

// Runs with the target object at the top of the stack, which it consumes:
// get, put or call.
HRESULT invokeOnObject(DukEngine* e, const QString& name, WORD flags, DISPPARAMS* params, Variant* result,
                       EXCEPINFO* excep, bool isGlobal)
{
    // Callers record the stack top beforehand and reset it afterwards, since the early return for
    // a put without a value leaves the object on the stack. Failures come back as HRESULTs, with
    // the script's message in excep when the caller gave one.
    duk_context* ctx = e->ctx();
    const duk_idx_t obj = duk_get_top(ctx) - 1;
    DISPPARAMS none;
    if (!params)
        params = &none;
    const bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    const QByteArray key = name.toUtf8();
    if (isPut) {
        if (params->cArgs < 1)
            return DISP_E_PARAMNOTOPTIONAL;
        duk_push_lstring(ctx, key.constData(), static_cast<duk_size_t>(key.size()));
        e->pushVariant(params->rgvarg[0].deref());
        // A property write can run a setter or a proxy trap that throws, so it goes through
        // duk_safe_call. Object, key and value are its three arguments, and in their place it
        // leaves one slot: undefined, or the error.
        duk_int_t rc = duk_safe_call(ctx, [](duk_context* c, void*) -> duk_ret_t {
            duk_put_prop(c, -3);
            return 0;
        }, nullptr, 3, 1);
        (void)obj;
        if (rc != DUK_EXEC_SUCCESS) {
            if (excep)
                excep->bstrDescription = e->errorText(-1);
            duk_pop(ctx);
            return DISP_E_EXCEPTION;
        }
        duk_pop(ctx);
        return S_OK;
    }
    // Call or read: the callee and its this.
    if (name.isEmpty()) {
        // An empty name means the object itself, so it is its own callee and gets undefined as
        // this.
        duk_dup(ctx, -1);
        duk_push_undefined(ctx);
    } else {
        duk_dup(ctx, -1);
        duk_push_lstring(ctx, key.constData(), static_cast<duk_size_t>(key.size()));
        duk_int_t rc = duk_safe_call(ctx, [](duk_context* c, void*) -> duk_ret_t {
            duk_get_prop(c, -2);
            return 1;
        }, nullptr, 2, 1);
        if (rc != DUK_EXEC_SUCCESS) {
            if (excep)
                excep->bstrDescription = e->errorText(-1);
            duk_pop_2(ctx);
            return DISP_E_EXCEPTION;
        }
        // [obj callee] -> [obj callee this]
        duk_dup(ctx, -2);
        // A function of the global object is called as a plain f() would be, with this undefined.
        // A member of an ordinary object gets that object.
        if (isGlobal) {
            duk_pop(ctx);
            duk_push_undefined(ctx);
        }
    }
    const bool callable = duk_is_callable(ctx, -2);
    // With both flags set and no arguments the request is ambiguous, and a named member is then
    // read: the caller receives the function as a value. The call is made when there are
    // arguments, when only DISPATCH_METHOD is set, or when the object itself is being called.
    const bool call = (flags & DISPATCH_METHOD) && callable && (params->cArgs > 0 || !(flags & DISPATCH_PROPERTYGET) || name.isEmpty());
    if (!call) {
        if (flags & DISPATCH_PROPERTYGET) {
            if (result)
                *result = e->toVariant(-2);
            duk_pop_3(ctx);
            return S_OK;
        }
        duk_pop_3(ctx);
        return DISP_E_MEMBERNOTFOUND;
    }
    // DISPPARAMS holds arguments last first. Going from cArgs - 1 down to 0 pushes them in script
    // order: for f(1, 2) rgvarg is {2, 1}, and 1 is pushed before 2.
    for (UINT i = params->cArgs; i > 0; --i)
        e->pushVariant(params->rgvarg[i - 1].deref());
    const duk_int_t rc = e->callProtected(static_cast<duk_idx_t>(params->cArgs));
    if (rc != DUK_EXEC_SUCCESS) {
        // A stop surfaces as an error value like any other, so stopped() decides. When stopped,
        // the caller gets E_ABORT without a description, and the failure is not recorded as the
        // last one.
        HRESULT hr = DISP_E_EXCEPTION;
        if (e->stopped())
            hr = E_ABORT;
        else
            e->noteCallFailure();
        if (hr != E_ABORT && excep)
            excep->bstrDescription = e->errorText(-1);
        if (excep)
            excep->scode = hr == E_ABORT ? E_ABORT : E_FAIL;
        duk_pop_2(ctx);
        return hr;
    }
    if (result)
        *result = e->toVariant(-1);
    duk_pop_2(ctx);
    return S_OK;
}

JsObjectDispatch::~JsObjectDispatch()
{
    // After close() the heap and its reference table are gone, so only a living engine is asked to
    // drop the entry.
    if (DukEngine* e = engine())
        e->dropRef(m_ref);
}

HRESULT JsObjectDispatch::GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    // All results are set to unknown first, so that the early returns below leave defined output.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (count == 0)
        return S_OK;
    if (count > 1)
        return DISP_E_UNKNOWNNAME;
    // Every name is accepted, even one the object lacks at the moment, because a script may add
    // the property later. Whether it exists shows only in Invoke. The comparison respects case, as
    // JavaScript does.
    int at = m_names.indexOf(names[0]);
    if (at < 0) {
        m_names.append(names[0]);
        at = static_cast<int>(m_names.size()) - 1;
    }
    ids[0] = at + 1;
    return S_OK;
}

HRESULT JsObjectDispatch::Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result,
                                 EXCEPINFO* excep, UINT*)
{
    DukEngine* e = engine();
    // Checked before anything else: after close() there is neither a stack nor a reference to
    // push.
    if (!e)
        return E_UNEXPECTED;
    if (e->stopped())
        return E_ABORT;
    if (result)
        result->clear();
    QString name;
    if (id != DISPID_VALUE) {
        if (id < 1 || id > m_names.size())
            return DISP_E_MEMBERNOTFOUND;
        name = m_names[id - 1];
    }
    duk_context* ctx = e->ctx();
    const ScriptDebugEntry entry(e->debugSessionIfMade());
    const duk_idx_t top = duk_get_top(ctx);
    e->pushRef(m_ref);
    HRESULT hr;
    // Reading the default value of a JS object returns the object itself; calling its toString is
    // left to the other side. With DISPATCH_METHOD set the object is called instead, through the
    // empty name below.
    if (id == DISPID_VALUE && !(flags & DISPATCH_METHOD)) {
        if (flags & DISPATCH_PROPERTYGET) {
            if (result)
                *result = e->toVariant(-1);
            hr = S_OK;
        } else {
            hr = DISP_E_MEMBERNOTFOUND;
        }
        duk_pop(ctx);
    } else {
        // Consumes the object.
        hr = invokeOnObject(e, name, flags, params, result, excep, false);
    }
    // Restores the height found on entry whatever path was taken. This can run nested inside a
    // script's own native call, whose stack indices would otherwise shift.
    duk_set_top(ctx, top);
    return hr;
}

HRESULT JsObjectDispatch::GetMemberNames(QStringList* names)
{
    if (!names)
        return E_POINTER;
    names->clear();
    DukEngine* e = engine();
    if (!e)
        return E_UNEXPECTED;
    duk_context* ctx = e->ctx();
    e->pushRef(m_ref);
    // Lists the object's own enumerable properties. Each name that duk_next pushes is popped in
    // the loop; enumerator and object go at the end.
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 0)) {
        names->append(QString::fromUtf8(duk_get_string(ctx, -1)));
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return S_OK;
}

HRESULT ScriptDispatch::GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (!m_life->alive)
        return E_UNEXPECTED;
    // Unlike a single JS object, the script as a whole refuses names it does not define. That
    // allows a caller holding several engines to ask each in turn and find the one that has a
    // function.
    if (count != 1 || !m_engine->ownsName(names[0]))
        return DISP_E_UNKNOWNNAME;
    int at = m_names.indexOf(names[0]);
    if (at < 0) {
        m_names.append(names[0]);
        at = static_cast<int>(m_names.size()) - 1;
    }
    ids[0] = at + 1;
    return S_OK;
}

HRESULT ScriptDispatch::Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                               UINT*)
{
    if (!m_life->alive)
        return E_UNEXPECTED;
    if (m_engine->stopped())
        return E_ABORT;
    if (result)
        result->clear();
    // There is no default value here, so 0 is refused together with identifiers that were never
    // handed out.
    if (id < 1 || id > m_names.size())
        return DISP_E_MEMBERNOTFOUND;
    duk_context* ctx = m_engine->ctx();
    const ScriptDebugEntry entry(m_engine->debugSessionIfMade());
    const duk_idx_t top = duk_get_top(ctx);
    duk_push_global_object(ctx);
    const HRESULT hr = invokeOnObject(m_engine, m_names[id - 1], flags, params, result, excep, true);
    duk_set_top(ctx, top);
    return hr;
}

HRESULT ScriptDispatch::GetMemberNames(QStringList* names)
{
    if (!names)
        return E_POINTER;
    names->clear();
    if (!m_life->alive)
        return E_UNEXPECTED;
    duk_context* ctx = m_engine->ctx();
    duk_push_global_object(ctx);
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    // Names are gathered first and tested once the enumeration is off the stack, because ownsName
    // pushes values and makes protected calls of its own.
    QStringList all;
    while (duk_next(ctx, -1, 0)) {
        if (!duk_is_symbol(ctx, -1))
            all.append(QString::fromUtf8(duk_get_string(ctx, -1)));
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    for (const QString& n : all)
        if (m_engine->ownsName(n))
            names->append(n);
    return S_OK;
}

// ---- DukEngine

// Each block carries its size in front, so that frees and reallocations
// keep the heap's count of bytes right.
constexpr std::size_t kAllocHeader = 16;

// Refuses a block that would take the heap over its limit; a limit of 0 means none. The size is
// compared on its own first so that the subtraction cannot wrap. With limit 100 and 60 in use, 40
// more is granted (60 > 60 is false) and 50 is refused (60 > 50). The headers are not counted.
void* capAlloc(void* udata, duk_size_t size)
{
    auto* data = static_cast<TessivoDukHeapData*>(udata);
    if (data->heapLimit && (size > data->heapLimit || data->heapUsed > data->heapLimit - size))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    data->heapUsed += size;
    // Duktape sees only the part behind the header. The 16 bytes are more than the size needs, but
    // they keep the alignment that malloc gave.
    return block + kAllocHeader;
}

void capFree(void* udata, void* ptr)
{
    if (!ptr)
        return;
    auto* data = static_cast<TessivoDukHeapData*>(udata);
    unsigned char* block = static_cast<unsigned char*>(ptr) - kAllocHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    // Subtracts the size recorded in the header, since Duktape passes only the pointer when it
    // frees a block.
    data->heapUsed -= size;
    std::free(block);
}

void* capRealloc(void* udata, void* ptr, duk_size_t size)
{
    if (!ptr)
        return size ? capAlloc(udata, size) : nullptr;
    if (size == 0) {
        capFree(udata, ptr);
        return nullptr;
    }
    auto* data = static_cast<TessivoDukHeapData*>(udata);
    unsigned char* block = static_cast<unsigned char*>(ptr) - kAllocHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    // Only growth is measured against the limit, so shrinking is possible even when the heap is
    // full. On refusal, as when realloc fails, the old block and the count stay unchanged, which
    // is what Duktape expects of a failed reallocation.
    if (size > old && data->heapLimit
        && (size - old > data->heapLimit || data->heapUsed > data->heapLimit - (size - old)))
        return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kAllocHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    data->heapUsed = data->heapUsed - old + size;
    return grown + kAllocHeader;
}

void fatalHandler(void*, const char* msg)
{
    // Duktape does not allow its fatal handler to return, and qFatal ends the process.
    qFatal("JavaScript engine: fatal error: %s", msg ? msg : "");
}

bool DukEngine::ensureHeap()
{
    // Called at the start of every operation that needs the heap, so repeated calls cost nothing
    // and an engine without a site still gets a heap, with the default limit.
    if (m_ctx)
        return true;
    m_data.owner = this;
    // Read once, when the heap is made. A limit changed on the site afterwards does not affect
    // this engine.
    m_data.heapLimit = m_site ? m_site->heapLimit() : DefaultScriptHeapLimit;
    m_data.heapUsed = 0;
    m_ctx = duk_create_heap(capAlloc, capRealloc, capFree, &m_data, fatalHandler);
    if (!m_ctx)
        return false;
    // The prelude below runs outside any protected call: a stop asked for by
    // the site meanwhile must not reach it (an uncaught error there ends the
    // process). The site's flag is linked again once the heap is ready.
    const auto linked = m_data.linked;
    m_data.linked = nullptr;
    duk_context* ctx = m_ctx;
    duk_push_heap_stash(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, kStashRefs);
    duk_pop(ctx);

    duk_push_global_object(ctx);
    // ActiveXObject
    duk_push_c_function(ctx, activeXObject, 1);
    duk_put_prop_string(ctx, -2, "ActiveXObject");
    // VBArray
    duk_push_c_function(ctx, vbArrayConstruct, 1);
    duk_push_object(ctx);
    // The magic numbers select the case in vbArrayMethod. getItem takes any number of arguments
    // because it compares their count with the number of dimensions; the others receive exactly
    // the count given here.
    static const struct {
        const char* name;
        int magic;
        int nargs;
    } methods[] = {{"toArray", 0, 0}, {"dimensions", 1, 0}, {"lbound", 2, 1}, {"ubound", 3, 1}, {"getItem", 4, DUK_VARARGS}};
    for (const auto& m : methods) {
        duk_push_c_function(ctx, vbArrayMethod, m.nargs);
        duk_set_magic(ctx, -1, m.magic);
        duk_put_prop_string(ctx, -2, m.name);
    }
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kStashVBArray);
    duk_pop(ctx);
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_prop_string(ctx, -2, "VBArray");
    // Enumerator
    duk_push_string(ctx, kPrelude);
    duk_push_string(ctx, "prelude");
    // Compiled as eval code so that the first call returns the value of the prelude's expression,
    // a function. The second call passes it the two native helpers as h and returns the Enumerator
    // constructor, which leaves the helpers out of the global scope.
    duk_compile(ctx, DUK_COMPILE_EVAL);
    duk_call(ctx, 0);
    duk_push_object(ctx);
    duk_push_c_function(ctx, newEnum, 1);
    duk_put_prop_string(ctx, -2, "newEnum");
    duk_push_c_function(ctx, enumNext, 1);
    duk_put_prop_string(ctx, -2, "next");
    duk_call(ctx, 1);
    duk_put_prop_string(ctx, -2, "Enumerator");

    // What exists before the first block is not the script's own.
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
        if (!duk_is_symbol(ctx, -1))
            m_baseline.insert(QString::fromUtf8(duk_get_string(ctx, -1)));
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    m_data.linked = linked;
    m_dispatch = ComPtr<ScriptDispatch>::adopt(new ScriptDispatch(this, life));
    return true;
}

HRESULT DukEngine::setSite(ScriptEngineSite* site)
{
    m_site = site;
    // The flag is linked before the heap is made, because ensureHeap saves the link, clears it for
    // the prelude and puts it back. The heap limit also comes from the site, so m_site has to be
    // set first as well.
    m_siteFlag = site ? site->stopFlag() : nullptr;
    m_data.linked = m_siteFlag;
    return ensureHeap() ? S_OK : E_OUTOFMEMORY;
}

ComPtr<IDispatch> DukEngine::itemObject(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
        return {};
    Item& item = m_items[static_cast<std::size_t>(index)];
    // The site is asked on first use and its answer is kept. An empty answer is not kept, so an
    // object that appears later is found at the next access.
    if (!item.object && m_site)
        item.object = m_site->itemObject(item.name);
    return item.object;
}

HRESULT DukEngine::addNamedItem(const QString& name, DWORD flags)
{
    if (!ensureHeap())
        return E_OUTOFMEMORY;
    m_items.push_back({name, flags, {}, {}});
    const int index = static_cast<int>(m_items.size()) - 1;
    ComPtr<IDispatch> object = itemObject(index);
    duk_context* ctx = m_ctx;
    duk_push_global_object(ctx);
    const QByteArray key = name.toUtf8();
    duk_push_lstring(ctx, key.constData(), static_cast<duk_size_t>(key.size()));
    if (object)
        pushDispatchProxy(object.get());
    else
        duk_push_null(ctx);
    // Not writable, so a script cannot replace the object by plain assignment. An item the site
    // could not supply is defined as null, and the name exists all the same.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_WRITABLE);
    duk_pop(ctx);
    // Counted among the host's names, otherwise ownsName would offer the item as something the
    // script defined. The refresh that follows can then add the members of an item flagged for
    // global access.
    m_baseline.insert(name);
    refreshGlobalMembers();
    return S_OK;
}

bool DukEngine::ownsName(const QString& name)
{
    if (!m_ctx || m_baseline.contains(name))
        return false;
    // A global made by refreshGlobalMembers belongs to the host until the script redefines it. The
    // property's descriptor tells: one with a "get" entry is still an accessor, one without is the
    // script's own value.
    for (const Item& item : m_items)
        if (item.accessors.contains(name)) {
            // Still our accessor unless the script replaced it with its own value.
            duk_push_global_object(m_ctx);
            duk_get_prop_string(m_ctx, -1, "Object");
            duk_get_prop_string(m_ctx, -1, "getOwnPropertyDescriptor");
            duk_push_global_object(m_ctx);
            const QByteArray k = name.toUtf8();
            duk_push_lstring(m_ctx, k.constData(), static_cast<duk_size_t>(k.size()));
            bool own = false;
            if (duk_pcall(m_ctx, 2) == DUK_EXEC_SUCCESS && duk_is_object(m_ctx, -1))
                own = !duk_has_prop_string(m_ctx, -1, "get");
            duk_pop_3(m_ctx);
            return own;
        }
    // A first look along the prototype chain disposes of unknown names without a protected call.
    // It also finds inherited ones such as hasOwnProperty, which is why the own-property test
    // follows.
    duk_push_global_object(m_ctx);
    const QByteArray k = name.toUtf8();
    const bool has = duk_has_prop_lstring(m_ctx, -1, k.constData(), static_cast<duk_size_t>(k.size()));
    duk_pop(m_ctx);
    if (!has)
        return false;
    // Inherited names (Object.prototype's) are not the script's.
    duk_push_global_object(m_ctx);
    duk_get_prop_string(m_ctx, -1, "Object");
    duk_get_prop_string(m_ctx, -1, "prototype");
    duk_get_prop_string(m_ctx, -1, "hasOwnProperty");
    duk_push_global_object(m_ctx);
    duk_push_lstring(m_ctx, k.constData(), static_cast<duk_size_t>(k.size()));
    bool own = false;
    if (duk_pcall_method(m_ctx, 1) == DUK_EXEC_SUCCESS)
        own = duk_to_boolean(m_ctx, -1);
    // Object of the lookup, Object, its prototype, and the result or error that replaced function,
    // this and argument: four values in either outcome of the call.
    duk_pop_n(m_ctx, 4);
    return own;
}

// Gives members of flagged items a global name, so a script can write Echo(x) for host.Echo(x). It
// runs when an item is added and again before each block, which picks up members that have
// appeared since. Existing globals win, so of two items with the same member the earlier one keeps
// the name.
void DukEngine::refreshGlobalMembers()
{
    duk_context* ctx = m_ctx;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!(m_items[i].flags & SCRIPTITEM_GLOBALMEMBERS))
            continue;
        ComPtr<IDispatch> object = itemObject(static_cast<int>(i));
        if (!object)
            continue;
        ComPtr<IDispatchMembers> members;
        if (FAILED(object->QueryInterface(IDispatchMembers::iid, reinterpret_cast<void**>(members.put()))))
            continue;
        QStringList names;
        if (FAILED(members->GetMemberNames(&names)))
            continue;
        duk_push_global_object(ctx);
        for (const QString& name : names) {
            const QByteArray key = name.toUtf8();
            if (m_items[i].accessors.contains(name)
                || duk_has_prop_lstring(ctx, -1, key.constData(), static_cast<duk_size_t>(key.size())))
                continue;
            duk_push_lstring(ctx, key.constData(), static_cast<duk_size_t>(key.size()));
            for (int write = 0; write < 2; ++write) {
                duk_push_c_function(ctx, write ? globalSetter : globalGetter, write ? 1 : 0);
                duk_push_int(ctx, static_cast<duk_int_t>(i));
                duk_put_prop_string(ctx, -2, kHiddenItem);
                duk_push_lstring(ctx, key.constData(), static_cast<duk_size_t>(key.size()));
                duk_put_prop_string(ctx, -2, kHiddenMember);
            }
            // The stack is global, key, getter, setter. The accessor is configurable so that a
            // script may redefine the name as its own, the case ownsName checks for.
            duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
            m_items[i].accessors.insert(name);
        }
        duk_pop(ctx);
    }
}

void DukEngine::pushDispatchProxy(IDispatch* d)
{
    duk_context* ctx = m_ctx;
    if (!d) {
        duk_push_null(ctx);
        return;
    }
    // A callable target, so that calling the object reaches DISPID_VALUE.
    duk_push_c_function(ctx, [](duk_context*) -> duk_ret_t { return 0; }, 0);
    // This reference belongs to the target function and is given back by releaseFinalizer. Each
    // call builds a new target and proxy with a reference of their own, even for an object already
    // known.
    d->AddRef();
    duk_push_pointer(ctx, d);
    duk_put_prop_string(ctx, -2, kHiddenDispatch);
    duk_push_c_function(ctx, releaseFinalizer, 1);
    duk_set_finalizer(ctx, -2);
    duk_push_object(ctx);
    duk_push_c_function(ctx, proxyGet, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, proxySet, 4);
    duk_put_prop_string(ctx, -2, "set");
    duk_push_c_function(ctx, proxyHas, 2);
    duk_put_prop_string(ctx, -2, "has");
    duk_push_c_function(ctx, proxyApply, 3);
    duk_put_prop_string(ctx, -2, "apply");
    // Taken before duk_push_proxy, which replaces target and handler on the stack by the proxy.
    // The finalizer sees only the target, so this pair is how it finds the proxy's entry to erase.
    void* target = duk_get_heapptr(ctx, -2);
    duk_push_proxy(ctx, 0);
    // Lets toVariant recognise the proxy and pass the original object back to native code, instead
    // of wrapping the proxy in another dispatch object.
    proxies[duk_get_heapptr(ctx, -1)] = d;
    proxyTargets[duk_get_heapptr(ctx, -1)] = target;
}

int DukEngine::holdRef(duk_idx_t idx)
{
    // A relative index such as -1 would mean another value once the stash is pushed, so it is made
    // absolute first.
    idx = duk_normalize_index(m_ctx, idx);
    const int ref = m_nextRef++;
    duk_push_heap_stash(m_ctx);
    duk_get_prop_string(m_ctx, -1, kStashRefs);
    duk_dup(m_ctx, idx);
    duk_put_prop_index(m_ctx, -2, static_cast<duk_uarridx_t>(ref));
    duk_pop_2(m_ctx);
    return ref;
}

void DukEngine::pushRef(int ref)
{
    duk_push_heap_stash(m_ctx);
    duk_get_prop_string(m_ctx, -1, kStashRefs);
    duk_get_prop_index(m_ctx, -1, static_cast<duk_uarridx_t>(ref));
    // The value stays on top while the table and then the stash are removed from beneath it, so
    // the net effect is one value pushed.
    duk_remove(m_ctx, -2);
    duk_remove(m_ctx, -2);
}

void DukEngine::dropRef(int ref)
{
    if (!m_ctx)
        return;
    duk_push_heap_stash(m_ctx);
    duk_get_prop_string(m_ctx, -1, kStashRefs);
    duk_del_prop_index(m_ctx, -1, static_cast<duk_uarridx_t>(ref));
    duk_pop_2(m_ctx);
}

void DukEngine::pushVariant(const Variant& value)
{
    duk_context* ctx = m_ctx;
    const Variant& v = value.deref();
    if (v.isArray()) {
        const auto& array = *v.arrayValue();
        duk_push_object(ctx);
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, kStashVBArray);
        // Pops the prototype and sets it on the new object. That makes this object a VBArray with
        // its methods although the constructor never ran.
        duk_set_prototype(ctx, -3);
        duk_pop(ctx);
        // Bounds and elements are copied, so the script works on a snapshot: later changes to the
        // native array do not show in it. Elements are converted recursively, so nested arrays
        // become VBArrays too.
        duk_push_array(ctx);
        for (std::size_t d = 0; d < array.bounds().size(); ++d) {
            duk_push_array(ctx);
            duk_push_int(ctx, array.bounds()[d].lowerBound);
            duk_put_prop_index(ctx, -2, 0);
            duk_push_uint(ctx, array.bounds()[d].count);
            duk_put_prop_index(ctx, -2, 1);
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(d));
        }
        duk_put_prop_string(ctx, -2, kHiddenArrayDims);
        duk_push_array(ctx);
        for (std::size_t i = 0; i < array.elements().size(); ++i) {
            pushVariant(array.elements()[i]);
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        duk_put_prop_string(ctx, -2, kHiddenArrayItems);
        return;
    }
    switch (v.type()) {
    case VarType::Empty:
    // An error value, which automation uses among other things for an omitted argument, appears to
    // script as undefined, just like an empty one.
    case VarType::Error:
        duk_push_undefined(ctx);
        return;
    case VarType::Null:
        duk_push_null(ctx);
        return;
    case VarType::Bool:
        duk_push_boolean(ctx, v.boolValue());
        return;
    case VarType::R4:
    case VarType::R8:
    case VarType::Currency:
        duk_push_number(ctx, v.doubleValue());
        return;
    case VarType::Date:
        duk_get_global_string(ctx, "Date");
        duk_push_number(ctx, static_cast<double>(msecsFromOaDate(v.doubleValue())));
        duk_new(ctx, 1);
        return;
    case VarType::String: {
        const QByteArray s = v.stringValue().toUtf8();
        duk_push_lstring(ctx, s.constData(), static_cast<duk_size_t>(s.size()));
        return;
    }
    case VarType::Dispatch:
    case VarType::Unknown: {
        IDispatch* d = v.dispatchValue();
        ComPtr<IDispatch> queried;
        if (!d && v.unknownValue()
            && SUCCEEDED(v.unknownValue()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(queried.put()))))
            d = queried.get();
        // A value of this engine comes back as itself.
        if (d) {
            // Unwrapping keeps identity: an object that script passed to native code and gets back
            // is the same one, with === true. An object of another engine fails the test and is
            // wrapped in a proxy, since its reference number means nothing in this heap.
            auto* js = dynamic_cast<JsObjectDispatch*>(d);
            if (js && js->engine() == this) {
                pushRef(js->ref());
                return;
            }
        }
        pushDispatchProxy(d);
        return;
    }
    default:
        duk_push_number(ctx, static_cast<double>(v.intValue()));
        return;
    }
}

Variant DukEngine::toVariant(duk_idx_t idx)
{
    duk_context* ctx = m_ctx;
    idx = duk_normalize_index(ctx, idx);
    switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
        return Variant();
    case DUK_TYPE_NULL:
        return Variant::null();
    case DUK_TYPE_BOOLEAN:
        return Variant::fromBool(duk_get_boolean(ctx, idx));
    case DUK_TYPE_NUMBER: {
        const double d = duk_get_number(ctx, idx);
        // Whole numbers that fit 32 bits go out as integers, the rest as doubles: 3 becomes an
        // integer, 0.5 and 3000000000 stay doubles. NaN fails the first comparison and infinity
        // the range. Negative zero stays a double because an integer would lose its sign.
        if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d)))
            return Variant::fromInt(static_cast<std::int32_t>(d));
        return Variant::fromDouble(d);
    }
    case DUK_TYPE_STRING:
        return Variant::fromString(QString::fromUtf8(duk_get_string(ctx, idx)));
    case DUK_TYPE_OBJECT: {
        // Must come before the tests below, which read properties: on a proxy those reads would go
        // to the native object.
        auto it = proxies.find(duk_get_heapptr(ctx, idx));
        if (it != proxies.end())
            return Variant::fromDispatch(it->second);
        duk_get_global_string(ctx, "Date");
        const bool isDate = duk_instanceof(ctx, idx, -1);
        duk_pop(ctx);
        if (isDate) {
            duk_get_prop_string(ctx, idx, "getTime");
            duk_dup(ctx, idx);
            double ms = 0;
            if (duk_pcall_method(ctx, 0) == DUK_EXEC_SUCCESS)
                ms = duk_get_number(ctx, -1);
            duk_pop(ctx);
            // An invalid date has NaN as its time, which cannot be converted to an integer, so it
            // becomes null.
            if (std::isfinite(ms))
                return Variant::fromDate(oaDateFromMSecs(static_cast<std::int64_t>(ms)));
            return Variant::null();
        }
        if (vbArrayData(ctx, idx)) {
            const duk_idx_t dims = duk_get_top(ctx) - 2;
            std::vector<SafeArrayBound> bounds;
            const duk_size_t nd = duk_get_length(ctx, dims);
            for (duk_size_t d = 0; d < nd; ++d) {
                duk_get_prop_index(ctx, dims, static_cast<duk_uarridx_t>(d));
                duk_get_prop_index(ctx, -1, 0);
                duk_get_prop_index(ctx, -2, 1);
                bounds.push_back({duk_get_int(ctx, -2), static_cast<ULONG>(duk_get_uint(ctx, -1))});
                duk_pop_3(ctx);
            }
            auto array = std::make_shared<SafeArray>(bounds);
            std::vector<Variant> values;
            const duk_size_t n = duk_get_length(ctx, dims + 1);
            for (duk_size_t i = 0; i < n; ++i) {
                duk_get_prop_index(ctx, dims + 1, static_cast<duk_uarridx_t>(i));
                values.push_back(toVariant(-1));
                duk_pop(ctx);
            }
            duk_pop_2(ctx);
            // Elements are filled in only when their number matches the bounds; otherwise the
            // array is returned with its bounds but without the values.
            if (values.size() == array->elements().size()) {
                *array = SafeArray(bounds);
                // Elements in storage order: first dimension fastest.
                auto result = std::make_shared<SafeArray>(bounds);
                std::vector<LONG> index(bounds.size());
                for (std::size_t i = 0; i < values.size(); ++i) {
                    // Reverses the layout by dividing position i through the dimensions. For two
                    // dimensions of 2 and 3 elements with lower bounds 0, i = 3 gives 3 % 2 = 1
                    // with rest 1, then 1 % 3 = 1, so the element goes to (1, 1).
                    std::size_t rest = i;
                    for (std::size_t d = 0; d < bounds.size(); ++d) {
                        index[d] = bounds[d].lowerBound + static_cast<LONG>(rest % bounds[d].count);
                        rest /= bounds[d].count;
                    }
                    result->putElement(index, values[i]);
                }
                return Variant::fromArray(result);
            }
            return Variant::fromArray(array);
        }
        // Any other object, functions included, is wrapped. holdRef keeps it from being collected
        // until the wrapper is destroyed. The reference from creation is given up below, which
        // leaves the Variant to keep the wrapper alive.
        auto* js = new JsObjectDispatch(this, life, holdRef(idx));
        Variant v = Variant::fromDispatch(js);
        js->Release();
        return v;
    }
    default:
        return Variant();
    }
}

duk_int_t DukEngine::callProtected(duk_idx_t nargs)
{
    ScriptAbortScope scope(m_siteFlag, m_data.heapLimit);
    return duk_pcall_method(m_ctx, nargs);
}

bool DukEngine::invokeFromScript(IDispatch* d, DISPID id, WORD flags, duk_idx_t firstArg, duk_idx_t nargs,
                                 bool pushMethodOnMissing, const QString& name)
{
    // A script that has been stopped must not start more native work, so the call is refused
    // before its arguments are converted.
    if (stopped()) {
        pendingError = "Script stopped";
        return false;
    }
    std::vector<Variant> args;
    // Arguments are addressed upwards from firstArg, which callers give as an absolute index.
    // Conversion may use the stack above them but leaves it at the same height.
    for (duk_idx_t i = 0; i < nargs; ++i)
        args.push_back(toVariant(firstArg + i));
    Variant result;
    QString error;
    HRESULT hr;
    {
        ScriptAbortScope scope(m_siteFlag, m_data.heapLimit);
        hr = invokeDispatch(d, id, flags, args, &result, &error);
    }
    // These three results to a plain read mean that the member is a method or needs arguments. The
    // read then succeeds with a function that remembers object and identifier, and makes the call
    // when it is invoked.
    if (pushMethodOnMissing
        && (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_BADPARAMCOUNT)) {
        duk_push_c_function(m_ctx, boundMethod, DUK_VARARGS);
        // The function may outlive the proxy it was read from, so it owns a reference of its own,
        // which the same finalizer releases.
        d->AddRef();
        duk_push_pointer(m_ctx, d);
        duk_put_prop_string(m_ctx, -2, kHiddenDispatch);
        duk_push_int(m_ctx, id);
        duk_put_prop_string(m_ctx, -2, kHiddenMember);
        duk_push_c_function(m_ctx, releaseFinalizer, 1);
        duk_set_finalizer(m_ctx, -2);
        return true;
    }
    if (FAILED(hr)) {
        // A stop can arrive while the native call is running and show up as any failure, so the
        // flag is tested along with the code before a message is chosen.
        if (hr == E_ABORT || stopped())
            pendingError = "Script stopped";
        else if (!name.isEmpty() && hr == DISP_E_MEMBERNOTFOUND)
            pendingError = QStringLiteral("Object doesn't support this property or method: '%1'").arg(name).toUtf8();
        else
            pendingError = error.toUtf8();
        return false;
    }
    pushVariant(result);
    return true;
}

HRESULT DukEngine::parseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result)
{
    if (result)
        result->clear();
    if (!ensureHeap())
        return E_OUTOFMEMORY;
    if (stopped())
        return E_ABORT;
    const int blockIndex = static_cast<int>(m_blocks.size());
    QString normalised = code;
    // Line ends are unified only for the stored lines, which would otherwise end in a carriage
    // return when shown in an error. The code is compiled as given.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Stored before compiling, because a syntax error is reported through placeOfTop, which
    // already needs the block's lines and cookie.
    m_blocks.push_back({cookie, normalised.split(QLatin1Char('\n'))});
    // A block of code is named by its cookie, which the debugger's
    // breakpoints and frames go by; an expression's name carries its index
    // too. Errors anywhere in the run are reported against their own block.
    const bool expression = flags & SCRIPTTEXT_ISEXPRESSION;
    // placeOfTop takes these names apart again: "cookie 7" has two words, "block 3 cookie 7" four.
    // The format here and the parsing there have to agree.
    const QByteArray name = (expression ? QStringLiteral("block %1 cookie %2").arg(blockIndex).arg(cookie)
                                        : QStringLiteral("cookie %1").arg(cookie))
                                .toUtf8();
    if (m_debug && !expression)
        m_debug->setStatementLines(cookie, JScriptStatementLines(m_blocks.back().lines));
    const QByteArray source = code.toUtf8();
    duk_context* ctx = m_ctx;
    duk_push_lstring(ctx, name.constData(), static_cast<duk_size_t>(name.size()));
    if (duk_pcompile_lstring_filename(ctx, expression ? DUK_COMPILE_EVAL : 0, source.constData(),
                                      static_cast<duk_size_t>(source.size()))
        != 0) {
        reportTop(blockIndex);
        duk_pop(ctx);
        return OLESCRIPT_E_SYNTAX;
    }
    // Before start() the compiled function is stored under its block number and only queued. An
    // expression never waits, because its caller expects the value on return.
    if (!expression && !m_started) {
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, kStashBlocks);
        if (!duk_is_array(ctx, -1)) {
            duk_pop(ctx);
            duk_push_array(ctx);
            duk_dup(ctx, -1);
            duk_put_prop_string(ctx, -3, kStashBlocks);
        }
        duk_dup(ctx, -3);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(blockIndex));
        duk_pop_3(ctx);
        m_queued.push_back(blockIndex);
        return S_OK;
    }
    return runCompiled(blockIndex, expression ? result : nullptr);
}

HRESULT DukEngine::runCompiled(int blockIndex, Variant* result)
{
    duk_context* ctx = m_ctx;
    // Objects may have gained members since the last block, and names the block uses freely must
    // resolve when it runs.
    refreshGlobalMembers();
    // Breakpoints and a pause asked for meanwhile take effect before the
    // block. Not before the first: the heap, paused since attached, stops at
    // its first statement and reads them there.
    if (m_debug && std::exchange(m_debugStarted, true))
        duk_debugger_cooperate(ctx);
    duk_push_global_object(ctx); // this of global code
    const duk_int_t rc = callProtected(0);
    if (rc != DUK_EXEC_SUCCESS) {
        // A stop is not reported to the site as an error; the caller learns of it from E_ABORT
        // alone.
        const HRESULT hr = stopped() ? E_ABORT : reportTop(blockIndex);
        duk_pop(ctx);
        return hr;
    }
    if (result)
        *result = toVariant(-1);
    duk_pop(ctx);
    return S_OK;
}

HRESULT DukEngine::start()
{
    if (!ensureHeap())
        return E_OUTOFMEMORY;
    // Set before the queue runs, so that code which a block causes to be parsed runs at once
    // rather than landing in a queue that has already been taken.
    m_started = true;
    HRESULT hr = S_OK;
    const std::vector<int> queued = std::exchange(m_queued, {});
    // Blocks run in the order parsed. A failing one does not hold back those after it, and the
    // result is that of the last failure; a stop ends the loop and the remaining blocks are not
    // run.
    for (int block : queued) {
        if (stopped())
            return E_ABORT;
        duk_push_heap_stash(m_ctx);
        duk_get_prop_string(m_ctx, -1, kStashBlocks);
        duk_get_prop_index(m_ctx, -1, static_cast<duk_uarridx_t>(block));
        // The table lets go of the function as it is taken out, so once it has run its code can be
        // collected unless the script still uses it.
        duk_del_prop_index(m_ctx, -2, static_cast<duk_uarridx_t>(block));
        duk_remove(m_ctx, -2);
        duk_remove(m_ctx, -2);
        const HRESULT blockHr = runCompiled(block, nullptr);
        if (blockHr == E_ABORT)
            return E_ABORT;
        if (FAILED(blockHr))
            hr = blockHr;
    }
    return hr;
}

// Reports the error value at the top of the stack.
HRESULT DukEngine::reportTop(int fallbackBlock)
{
    const ScriptErrorInfo info = placeOfTop(fallbackBlock);
    // Errors that arise while a run is being stopped stay silent. The return value says "reported"
    // in either case, so callers that must tell a stop apart test for it themselves.
    if (m_site && !stopped())
        m_site->scriptError(info);
    return SCRIPT_E_REPORTED;
}

// The error value at the top of the stack and its place: the block it names,
// else fallbackBlock, gives the cookie and the source line.
ScriptErrorInfo DukEngine::placeOfTop(int fallbackBlock)
{
    duk_context* ctx = m_ctx;
    ScriptErrorInfo info;
    info.description = errorText(-1);
    int block = fallbackBlock;
    int line = 0;
    if (duk_is_error(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        if (duk_is_number(ctx, -1))
            line = duk_get_int(ctx, -1) - 1;
        duk_pop(ctx);
        duk_get_prop_string(ctx, -1, "fileName");
        if (duk_is_string(ctx, -1)) {
            const QStringList parts = QString::fromUtf8(duk_get_string(ctx, -1)).split(QLatin1Char(' '));
            if (parts.size() == 4 && parts[0] == QLatin1String("block")) {
                bool ok = false;
                const int named = parts[1].toInt(&ok);
                if (ok && named >= 0 && static_cast<std::size_t>(named) < m_blocks.size())
                    block = named;
            } else if (parts.size() == 2 && parts[0] == QLatin1String("cookie")) {
                // The latest block of that cookie.
                bool ok = false;
                const DWORD named = parts[1].toUInt(&ok);
                // A cookie may be used for several blocks, so the search runs from the newest
                // backwards. The test of ok in the loop condition skips it when the number could
                // not be read.
                for (std::size_t i = m_blocks.size(); ok && i-- > 0;)
                    if (m_blocks[i].cookie == named) {
                        block = static_cast<int>(i);
                        break;
                    }
            }
        }
        duk_pop(ctx);
    }
    // False for the fallback of -1 when the error names no known block; cookie and line then keep
    // their defaults and only the description is filled in.
    if (block >= 0 && static_cast<std::size_t>(block) < m_blocks.size()) {
        const BlockInfo& b = m_blocks[static_cast<std::size_t>(block)];
        info.cookie = b.cookie;
        if (line < 0 || line >= b.lines.size())
            line = std::max(0, std::min(line, static_cast<int>(b.lines.size()) - 1));
        info.line = line;
        info.sourceLine = b.lines.value(line);
    }
    info.position = 0;
    return info;
}

ComPtr<IDispatch> DukEngine::scriptDispatch()
{
    if (!m_dispatch)
        return {};
    return ComPtr<IDispatch>(m_dispatch.get());
}

std::shared_ptr<ScriptDebugSession> DukEngine::debugSession()
{
    if (!m_debug && ensureHeap()) {
        m_debug = CreateDuktapeDebugSession(m_ctx, m_siteFlag);
        // The session is made on demand, possibly after blocks were parsed, so those are
        // registered now. Later blocks are registered by parseScriptText.
        for (const BlockInfo& b : m_blocks)
            m_debug->setStatementLines(b.cookie, JScriptStatementLines(b.lines));
    }
    return m_debug;
}

void DukEngine::close()
{
    // Makes a second call harmless, which the destructor relies on after an explicit close.
    if (!m_ctx)
        return;
    if (m_debug) {
        // The session works on this heap and has to let go before the heap is destroyed.
        m_debug->detach();
        m_debug.reset();
    }
    m_dispatch.reset();
    // Finalizers release the native objects the heap still holds.
    duk_destroy_heap(m_ctx);
    m_ctx = nullptr;
    life->alive = false;
    // Emptied only after the heap is gone, because releaseFinalizer still looks up and erases
    // entries while the heap is being destroyed.
    proxies.clear();
    proxyTargets.clear();
    for (Item& item : m_items)
        item.object.reset();
    m_items.clear();
    m_site = nullptr;
}

} // namespace

// Returns the 0-based numbers of the lines on which a breakpoint makes sense. It works on the text
// line by line without parsing: for "function f() {", "x = 1;", "}" the result is just 1.
std::vector<int> JScriptStatementLines(const QStringList& lines)
{
    std::vector<int> out;
    bool inComment = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString text = lines[i].trimmed();
        if (inComment) {
            const int end = text.indexOf(QLatin1String("*/"));
            if (end < 0)
                continue;
            inComment = false;
            // Code may follow the end of a comment on the same line, so the rest is examined
            // further instead of being skipped.
            text = text.mid(end + 2).trimmed();
        }
        while (text.startsWith(QLatin1String("/*"))) {
            const int end = text.indexOf(QLatin1String("*/"), 2);
            if (end < 0) {
                inComment = true;
                text.clear();
                break;
            }
            text = text.mid(end + 2).trimmed();
        }
        if (text.startsWith(QLatin1String("//")))
            continue;
        // A function's head runs nothing; its body does.
        if (text.startsWith(QLatin1String("function ")) && text.endsWith(QLatin1Char('{')))
            continue;
        // Braces and semicolons are removed so that a line made of nothing else, such as "};",
        // ends up empty and is not counted.
        text.remove(QLatin1Char('{'));
        text.remove(QLatin1Char('}'));
        text.remove(QLatin1Char(';'));
        if (!text.trimmed().isEmpty())
            out.push_back(i);
    }
    return out;
}

std::unique_ptr<ScriptEngine> createDuktapeEngine(int languageVersion)
{
    return std::make_unique<DukEngine>(languageVersion);
}

} // namespace tessivo::scripting
