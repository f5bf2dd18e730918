/*
 * Answers automation calls from a table of members. A name is resolved to an identifier, the
 * identifier to a table row, and Invoke hands that row's handler a MemberCall whose arguments are
 * back in script order. The native helpers take the same path from the calling side, reversing the
 * arguments before they reach Invoke. A registry shared by all threads and kept under a mutex maps
 * ProgIDs to factories. Each thread also has an abort flag and a heap limit, which
 * ScriptAbortScope sets for a run and puts back afterwards.
 */
#include "scripting/dispatch/DispatchObject.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace tessivo::scripting {

// Follows a reference first, so an omitted argument that is passed on by reference still counts as
// missing.
bool isMissingArgument(const Variant& value)
{
    const Variant& v = value.deref();
    return v.type() == VarType::Error && !v.isArray() && v.errorValue() == DISP_E_PARAMNOTFOUND;
}

// Absent and left-out arguments share one static empty Variant, so a handler may read any index
// without testing it. A given argument is returned by reference and lives only as long as the
// caller's Variant.
const Variant& MemberCall::arg(std::size_t i) const
{
    static const Variant empty;
    return has(i) ? args[i]->deref() : empty;
}

bool MemberCall::has(std::size_t i) const
{
    return i < args.size() && args[i] && !isMissingArgument(*args[i]);
}

HRESULT MemberCall::raiseNumber(int number, const QString& description)
{
    if (excep) {
        excep->bstrSource = className;
        excep->bstrDescription = description;
        // Only the low 16 bits of the number are kept, so it cannot disturb the upper half of the
        // code: 53 (0x35) becomes 0x800A0035.
        excep->scode = hresultFromBits(0x800A0000u | static_cast<std::uint32_t>(number & 0xFFFF));
    }
    return DISP_E_EXCEPTION;
}

// The member supplies only text, so the code is the general E_FAIL. A caller that passed no
// EXCEPINFO still learns of the failure from the return value.
HRESULT MemberCall::raise(const QString& description)
{
    if (excep) {
        excep->bstrSource = className;
        excep->bstrDescription = description;
        excep->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
}

// ---- DispatchObject

DispatchObject::DispatchObject(QString className, std::vector<DispatchMember> members)
    : m_className(std::move(className)), m_members(std::move(members))
{
}

platform::com::ComPtr<IDispatch> DispatchObject::create(QString className, std::vector<DispatchMember> members)
{
    // adopt takes over the reference the new object starts with; taking a further one here would
    // keep the object alive for good.
    return platform::com::ComPtr<IDispatch>::adopt(new DispatchObject(std::move(className), std::move(members)));
}

HRESULT DispatchObject::GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    HRESULT hr = S_OK;
    // One unknown name fails the whole call, yet the loop runs on so that each slot of ids is
    // filled.
    for (UINT n = 0; n < count; ++n) {
        ids[n] = DISPID_UNKNOWN;
        // Only the member name is looked up; named arguments are not offered.
        if (n > 0) {
            hr = DISP_E_UNKNOWNNAME;
            continue;
        }
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            if (m_members[i].name.compare(names[n], Qt::CaseInsensitive) == 0) {
                // A row without an identifier of its own answers its position, so the third row
                // gives 3; memberOf undoes this with id - 1. Of two rows with the same name the
                // first wins.
                ids[n] = m_members[i].dispId != DISPID_UNKNOWN ? m_members[i].dispId : static_cast<DISPID>(i + 1);
                break;
            }
        }
        if (ids[n] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

const DispatchMember* DispatchObject::memberOf(DISPID id) const
{
    // Explicit identifiers are tried before flags and positions, so a row whose dispId is 0
    // answers DISPID_VALUE even if another row has isDefault set.
    for (const DispatchMember& m : m_members)
        if (m.dispId != DISPID_UNKNOWN && m.dispId == id)
            return &m;
    if (id == DISPID_VALUE || id == DISPID_NEWENUM) {
        for (const DispatchMember& m : m_members)
            if ((id == DISPID_VALUE && m.isDefault) || (id == DISPID_NEWENUM && m.isNewEnum))
                return &m;
        return nullptr;
    }
    if (id < 1 || static_cast<std::size_t>(id) > m_members.size())
        return nullptr;
    const DispatchMember& byPosition = m_members[static_cast<std::size_t>(id) - 1];
    // A row with its own identifier is not reachable by position as well: if the second row has
    // dispId 10, looking up 2 by position finds nothing.
    return byPosition.dispId == DISPID_UNKNOWN ? &byPosition : nullptr;
}

bool DispatchObject::isPlainProperty(DISPID id) const
{
    const DispatchMember* member = memberOf(id);
    return member && member->get && !member->method && member->getParams == 0;
}

HRESULT DispatchObject::Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result,
                               EXCEPINFO* excep, UINT* argErr)
{
    const DispatchMember* member = memberOf(id);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    if (!params)
        params = &none;
    if (params->cArgs && !params->rgvarg)
        return E_POINTER;

    MemberCall call;
    call.excep = excep;
    call.className = m_className;
    // Handlers write through call.result without testing it, so a caller that wants no result gets
    // a throw-away Variant. A handler that sets nothing leaves it Empty.
    Variant scratch;
    call.result = result ? result : &scratch;
    call.result->clear();

    const bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    UINT named = params->cNamedArgs;
    if (isPut) {
        if (named != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT
            || params->cArgs < 1)
            return DISP_E_PARAMNOTOPTIONAL;
        // Copies the value behind a reference, so the handler holds the value itself and not a
        // pointer to the caller's variable.
        call.value = params->rgvarg[0].deref();
    } else if (named) {
        return DISP_E_NONAMEDARGS;
    }
    // rgvarg holds the last argument first; the value of a put comes first of all.
    const UINT first = isPut ? 1 : 0;
    // Walks backwards to restore script order. For x.P(a, b) = v, rgvarg is {v, b, a}: i takes 3
    // and 2, giving args {a, b}, and stops before the value. For x.M(a, b) it is {b, a}, and i
    // takes 2 and 1.
    for (UINT i = params->cArgs; i > first; --i)
        call.args.push_back(&params->rgvarg[i - 1]);

    if (isPut) {
        if (!member->put)
            return DISP_E_MEMBERNOTFOUND;
        return member->put(call);
    }
    // A caller may set the method and property-get flags together. The method handler wins;
    // without one, even a pure method call falls through to the property read.
    if ((flags & DISPATCH_METHOD) && member->method)
        return member->method(call);
    if ((flags & DISPATCH_PROPERTYGET) || (flags & DISPATCH_METHOD)) {
        if (!member->get)
            return DISP_E_MEMBERNOTFOUND;
        // Left-out arguments count here too, so a get handler can rely on getParams entries in
        // args but must still ask has() whether each was given.
        if (call.args.size() < member->getParams) {
            if (argErr)
                *argErr = 0;
            return DISP_E_PARAMNOTOPTIONAL;
        }
        return member->get(call);
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT DispatchObject::GetMemberNames(QStringList* names)
{
    if (!names)
        return E_POINTER;
    names->clear();
    // Rows without a name are skipped, as they have nothing to offer as a global.
    for (const DispatchMember& m : m_members)
        if (!m.name.isEmpty())
            names->append(m.name);
    return S_OK;
}

// ---- VariantEnumerator

VariantEnumerator::VariantEnumerator(std::shared_ptr<const std::vector<Variant>> items, std::size_t position)
    : m_items(std::move(items)), m_position(position)
{
}

Variant VariantEnumerator::create(std::vector<Variant> items)
{
    auto* e = new VariantEnumerator(std::make_shared<const std::vector<Variant>>(std::move(items)));
    Variant v = Variant::fromUnknown(static_cast<IEnumVARIANT*>(e));
    // The Variant took its own reference in fromUnknown, so the starting one is dropped here and
    // the Variant remains the only owner.
    e->Release();
    return v;
}

HRESULT VariantEnumerator::Next(ULONG count, Variant* items, ULONG* fetched)
{
    if (!items && count)
        return E_POINTER;
    ULONG n = 0;
    while (n < count && m_position < m_items->size())
        items[n++] = (*m_items)[m_position++];
    if (fetched)
        *fetched = n;
    // With three items left and a count of 5, three are copied, fetched is 3 and the answer is
    // S_FALSE. A count of 0 gives S_OK even at the end.
    return n == count ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Skip(ULONG count)
{
    const std::size_t left = m_items->size() - m_position;
    // Moving by no more than what is left keeps m_position within the list, which the unsigned
    // subtraction above depends on.
    m_position += std::min<std::size_t>(left, count);
    return left >= count ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Reset()
{
    m_position = 0;
    return S_OK;
}

// The copy shares the constant list and starts at the current position; after that the two advance
// independently. The caller owns the reference it receives.
HRESULT VariantEnumerator::Clone(IEnumVARIANT** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = new VariantEnumerator(m_items, m_position);
    return S_OK;
}

// ---- Invoking from native code

DISPID dispIdOf(IDispatch* object, const QString& name)
{
    DISPID id = DISPID_UNKNOWN;
    if (!object || FAILED(object->GetIDsOfNames(&name, 1, LOCALE_SYSTEM_DEFAULT, &id)))
        return DISPID_UNKNOWN;
    return id;
}

HRESULT invokeDispatch(IDispatch* object, DISPID id, WORD flags, const std::vector<Variant>& args,
                       Variant* result, QString* error)
{
    if (!object)
        return E_POINTER;
    // For a put, the value must come last in args so that it lands in rgvarg[0]: {index, value}
    // becomes {value, index}. A copied by-reference Variant keeps its target, so writes by the
    // member still reach the caller's variable.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep;
    UINT argErr = 0;
    const HRESULT hr = object->Invoke(id, LOCALE_SYSTEM_DEFAULT, flags, &params, result, &excep, &argErr);
    if (FAILED(hr) && error) {
        *error = hr == DISP_E_EXCEPTION && !excep.bstrDescription.isEmpty() ? excep.bstrDescription
                                                                             : platform::hresultText(hr);
    }
    return hr;
}

// ---- Class registry

namespace {

struct Registry {
    QMutex mutex;
    QHash<QString, ScriptClassFactory> classes; // key: lower-case ProgID
};

// Built on first use, so classes can be registered from static initialisers of other files
// whatever order those run in.
Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void registerScriptClass(const QString& progId, ScriptClassFactory factory)
{
    QMutexLocker lock(&registry().mutex);
    registry().classes.insert(progId.toLower(), std::move(factory));
}

void unregisterScriptClass(const QString& progId)
{
    QMutexLocker lock(&registry().mutex);
    registry().classes.remove(progId.toLower());
}

HRESULT createScriptObject(const QString& progId, platform::com::ComPtr<IDispatch>* out, QString* error)
{
    if (!out)
        return E_POINTER;
    out->reset();
    ScriptClassFactory factory;
    {
        // The factory is copied under the lock and run after it is released. QMutex is not
        // recursive, so a factory that itself used the registry would otherwise block forever.
        QMutexLocker lock(&registry().mutex);
        factory = registry().classes.value(progId.toLower());
    }
    if (factory)
        *out = factory();
    // A factory that returns null is reported in the same way as an unregistered ProgID.
    if (!*out) {
        if (error)
            *error = QStringLiteral("Cannot create object '%1': no such class").arg(progId);
        return REGDB_E_CLASSNOTREG;
    }
    return S_OK;
}

// ---- Stopping native work

namespace {
// Borrowed, not owned: the flag must outlive the scope that installed it. Each thread has its own
// pointer, so stopping one run does not touch runs on other threads.
thread_local const std::atomic<int>* t_abortFlag = nullptr;
thread_local std::size_t t_heapLimit = std::size_t(512) << 20;
}

bool scriptAbortRequested()
{
    return t_abortFlag && t_abortFlag->load() != 0;
}

std::size_t scriptHeapLimit() { return t_heapLimit; }

// Saves the values in force so that scopes can nest. A null flag hides an outer run's abort
// request until this scope ends.
ScriptAbortScope::ScriptAbortScope(const std::atomic<int>* flag, std::size_t heapLimit)
    : m_previous(t_abortFlag), m_previousLimit(t_heapLimit)
{
    t_abortFlag = flag;
    if (heapLimit)
        t_heapLimit = heapLimit;
}

// Puts back what the constructor saved, so nested scopes must end in reverse order and on the
// thread that opened them.
ScriptAbortScope::~ScriptAbortScope()
{
    t_abortFlag = m_previous;
    t_heapLimit = m_previousLimit;
}

} // namespace tessivo::scripting
