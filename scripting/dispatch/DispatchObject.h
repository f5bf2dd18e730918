#pragma once
// Automation classes built from a table of members, an enumerator over a list
// of Variants, and the class registry behind CreateObject and ActiveXObject:
// only the classes registered here can be made by a script.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/Dispatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::scripting {

// One call of a member. Arguments are in the order the script wrote them
// (by-reference ones point at the caller's Variant); a put has its value apart.
struct MemberCall {
    std::vector<Variant*> args;
    Variant value;       // the assigned value of a put
    Variant* result = nullptr; // never null inside a handler
    EXCEPINFO* excep = nullptr;
    QString className;

    // The argument's value (Empty when absent or left out by the caller).
    const Variant& arg(std::size_t i) const;
    // Whether the caller gave argument i (a left-out one is absent too).
    bool has(std::size_t i) const;
    std::size_t argCount() const { return args.size(); }
    // Records an error raised by the member; the handler returns what this returns.
    HRESULT raise(const QString& description);
    // An error of the script languages' own numbering (5, 53, 457...).
    HRESULT raiseNumber(int number, const QString& description);
};

using MemberHandler = std::function<HRESULT(MemberCall&)>;

struct DispatchMember {
    QString name;
    MemberHandler get;    // property read (indexed when it takes arguments)
    MemberHandler put;    // property write
    MemberHandler method; // call
    bool isDefault = false; // answers DISPID_VALUE
    bool isNewEnum = false; // answers DISPID_NEWENUM
    UINT getParams = 0;     // index arguments a read needs
    // The identifier a type library gives the member; DISPID_UNKNOWN: its
    // position in the table (from 1).
    DISPID dispId = DISPID_UNKNOWN;
};

class DispatchObject : public platform::com::ComObject<IDispatch, IDispatchMembers> {
public:
    DispatchObject(QString className, std::vector<DispatchMember> members);

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO* excep, UINT* argErr) override;
    HRESULT GetMemberNames(QStringList* names) override;

    const QString& className() const { return m_className; }
    // A property read that takes no arguments and is no method: arguments
    // written after it index the value it gives (a collection's default).
    bool isPlainProperty(DISPID id) const;

    // Makes an object with one reference owned by the caller.
    static platform::com::ComPtr<IDispatch> create(QString className, std::vector<DispatchMember> members);

private:
    const DispatchMember* memberOf(DISPID id) const;

    QString m_className;
    std::vector<DispatchMember> m_members;
};

// IEnumVARIANT over a snapshot of values.
class VariantEnumerator : public platform::com::ComObject<IEnumVARIANT> {
public:
    explicit VariantEnumerator(std::shared_ptr<const std::vector<Variant>> items, std::size_t position = 0);

    HRESULT Next(ULONG count, Variant* items, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** copy) override;

    static Variant create(std::vector<Variant> items);

private:
    std::shared_ptr<const std::vector<Variant>> m_items;
    std::size_t m_position;
};

// An argument the caller left out (x.M(a, , c)): VT_ERROR holding
// DISP_E_PARAMNOTFOUND.
bool isMissingArgument(const Variant& value);

// ---- Invoking from native code

// Identifier of a name, DISPID_UNKNOWN when the object does not know it.
DISPID dispIdOf(IDispatch* object, const QString& name);
// Invoke with the arguments in script order; the error text of a raised
// exception goes to error (its description, else the HRESULT's text).
HRESULT invokeDispatch(IDispatch* object, DISPID id, WORD flags, const std::vector<Variant>& args,
                       Variant* result, QString* error = nullptr);

// ---- Class registry

using ScriptClassFactory = std::function<platform::com::ComPtr<IDispatch>()>;

// ProgIDs compare without regard to case; a second registration replaces the first.
void registerScriptClass(const QString& progId, ScriptClassFactory factory);
void unregisterScriptClass(const QString& progId);
// The object of a registered class; anything else fails with
// REGDB_E_CLASSNOTREG and a message naming the ProgID.
HRESULT createScriptObject(const QString& progId, platform::com::ComPtr<IDispatch>* out, QString* error);

// ---- Stopping native work

// Set by the script site while it runs code on this thread: long native
// members poll it and give up with E_ABORT once the run was stopped.
bool scriptAbortRequested();

// The most one value a native member makes for the running script may
// take (bytes): a text read past it raises "Out of memory" rather than
// failing an allocation. Set with the abort flag; 512 MB outside a run.
std::size_t scriptHeapLimit();

class ScriptAbortScope {
public:
    // heapLimit 0 keeps the limit in force.
    explicit ScriptAbortScope(const std::atomic<int>* flag, std::size_t heapLimit = 0);
    ~ScriptAbortScope();
    ScriptAbortScope(const ScriptAbortScope&) = delete;
    ScriptAbortScope& operator=(const ScriptAbortScope&) = delete;

private:
    const std::atomic<int>* m_previous;
    std::size_t m_previousLimit;
};

} // namespace tessivo::scripting
