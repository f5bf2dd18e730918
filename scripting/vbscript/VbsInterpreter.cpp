/*
 * Runs parsed VBScript by walking its syntax tree. A program's procedures and classes are recorded
 * and its plain variables declared first; then its statements run on a stack of frames, where
 * statements answer with a Flow and expressions with a bool, and the details of a failure wait in
 * shared members. Names are folded to lower case and looked up from the frame's scope outwards to
 * procedures, the library and the host's items. Script objects and globals are offered as
 * IDispatch, so native code can call back in through nativeCall, which sets the interrupted run's
 * error aside. Trees must outlive the procedures and classes that point into them.
 */
#include "scripting/vbscript/VbsInterpreter.h"

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/vbscript/VbsArray.h"
#include "scripting/vbscript/VbsBuiltins.h"
#include "scripting/vbscript/VbsParser.h"
#include "scripting/vbscript/VbsSyntaxError.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tessivo::scripting::vbs {

using platform::com::ComPtr;

namespace {

// These numbers reach the script as Err.Number and native callers as the low word of an HRESULT,
// so changing one changes what both of them test for.
constexpr int kIllegalAssignment = 501;
constexpr int kNoMember = 438;
constexpr int kWrongArgs = 450;
constexpr int kNotCollection = 451;
constexpr int kArrayLocked = 10;
constexpr int kUnknownRuntime = 0x7FFF;

// The source of an error that names none itself: fail() puts it in for an empty source, and
// Err.Raise starts from it.
const QString kRuntimeSource = QStringLiteral("VBScript runtime error");

QString keyOf(const QString& name) { return name.toLower(); }

// Folds a name once and keeps the result in the node, so a name inside a loop is not lowered again
// at each turn. The reference returned is good for as long as the node lives.
const QString& keyOf(const VbsNode& node)
{
    if (node.folded.isNull())
        node.folded = node.text.toLower();
    return node.folded;
}

// The language's text of a run-time error number.
QString runtimeText(int number)
{
    // A number with no case here gets the general text, so Err.Raise 1000 without a description
    // reads "Unknown runtime error".
    switch (number) {
    case kIllegalAssignment: return QStringLiteral("Illegal assignment");
    case kNoMember: return QStringLiteral("Object doesn't support this property or method");
    case kWrongArgs: return QStringLiteral("Wrong number of arguments or invalid property assignment");
    case kNotCollection: return QStringLiteral("Object not a collection");
    case 91: return QStringLiteral("Object variable not set");
    case 5: case 6: case 7: case 9: case 10: case 11: case 13: case 14: case 28: case 94: case 424: case 500:
    case 506:
        return VbsErrorText(number);
    default: return QStringLiteral("Unknown runtime error");
    }
}

VbsError rtError(int number) { return VbsError{number, runtimeText(number)}; }
// Puts the name in quotes after the text: number 438 about Foo reads "Object doesn't support this
// property or method: 'Foo'".
VbsError rtAbout(int number, const QString& name)
{
    return VbsError{number, runtimeText(number) + QStringLiteral(": '") + name + QLatin1Char('\'')};
}

// A variable of some scope. The value may itself be a ByRef variant that points to the caller's
// variable, which is why reads and writes go through deref(); assigning to value directly would
// cut that link and the caller would miss the change.
struct Var {
    Variant value;
    bool isConst = false;
    bool isPublic = true;
    bool fixed = false;  // Dim a(n): ReDim refuses it
    bool isResult = false; // a function's own name inside it
};
using VarMap = std::unordered_map<QString, Var>;

enum class ProcKind : uint8_t { Function, Sub, Get, Let, Set };

// A procedure as the calls need it, worked out once from its node. The node, body and dims
// pointers lead into the syntax tree and own nothing, so the tree has to be kept for as long as
// the procedure can be called.
struct Proc {
    const VbsNode* node = nullptr;
    QString name;
    QString key;
    ProcKind kind = ProcKind::Sub;
    bool isPublic = true;
    bool isDefault = false;
    std::vector<std::pair<QString, bool>> params; // key, ByVal
    const VbsNode* body = nullptr;
    bool explicitNames = false;
    unsigned block = 0;
    std::vector<const VbsNode*> dims; // Var nodes declared on entry
};

// A class of the script. One name can stand in gets, lets and sets at once, since a property may
// have a procedure for each; methods holds its Functions and Subs.
struct ClassDef {
    QString name;
    std::vector<std::pair<const VbsNode*, bool>> fields; // Var node, public
    std::unordered_map<QString, Proc*> methods, gets, lets, sets;
    Proc* defaultProc = nullptr;
    Proc* init = nullptr;
    Proc* term = nullptr;
    // Owns the procedures that the maps and the three pointers above refer to.
    std::vector<std::unique_ptr<Proc>> procs;
    // Holds folded names. A caller may keep an identifier it was given, so an entry must not move
    // once the class is in use.
    std::vector<QString> publicNames; // dispatch identifiers: index + 1
};

// Arguments of a call: a value, or the caller's variable for ByRef.
struct Arg {
    // When ref is set it wins over value. It points straight into a variable or an array element,
    // so that storage must stay in place until the call is over.
    Variant value;
    Variant* ref = nullptr;
    const Variant& get() const { return ref ? ref->deref() : value.deref(); }
};

// What a statement tells the block around it. Next goes on with the following statement, and the
// Exit values pass outwards through execBlock until a loop of their kind or the procedure call
// takes them. With Fail the reason is in m_error, or m_aborted is set.
enum class Flow : uint8_t { Next, ExitDo, ExitFor, ExitProc, Fail };

Flow ok(bool done) { return done ? Flow::Next : Flow::Fail; }

// Collects the Dim'd names of a body (not nested procedures).
void collectDims(const VbsNode& node, std::vector<const VbsNode*>& out)
{
    // Goes down just into the statements that hold blocks. A Dim inside an If therefore counts for
    // the whole procedure, while the variables of nested procedures and classes stay out.
    for (const auto& c : node.children) {
        if (c->kind == VbsNodeKind::Dim) {
            for (const auto& v : c->children)
                out.push_back(v.get());
        } else if (c->kind == VbsNodeKind::Block || c->kind == VbsNodeKind::If || c->kind == VbsNodeKind::ElseIf ||
                   c->kind == VbsNodeKind::Else || c->kind == VbsNodeKind::Select || c->kind == VbsNodeKind::Case ||
                   c->kind == VbsNodeKind::CaseElse || c->kind == VbsNodeKind::DoLoop ||
                   c->kind == VbsNodeKind::WhileWend || c->kind == VbsNodeKind::For ||
                   c->kind == VbsNodeKind::ForEach || c->kind == VbsNodeKind::With) {
            collectDims(*c, out);
        }
    }
}

bool isProcNode(VbsNodeKind k)
{
    return k == VbsNodeKind::Function || k == VbsNodeKind::Sub || k == VbsNodeKind::PropertyGet ||
           k == VbsNodeKind::PropertyLet || k == VbsNodeKind::PropertySet;
}

// The number a failed call's HRESULT gives: the low word when the code is
// the language's own facility, else the whole code.
int numberOfHresult(HRESULT hr)
{
    // For example 0x800A01B6 has facility 0xA and gives 0x1B6, that is 438, while 0x80070005 has
    // facility 7 and stays whole as -2147024891.
    const std::uint32_t bits = static_cast<std::uint32_t>(hr);
    if (((bits >> 16) & 0x1FFF) == 0xA)
        return static_cast<int>(bits & 0xFFFF);
    return static_cast<int>(bits);
}

} // namespace

bool VbsIsLibraryFunction(const QString& name)
{
    Variant constant;
    return VbsFindLibraryFunction(name) != nullptr || VbsLibraryConstant(name, &constant);
}

class VbsInstance;
class VbsScriptGlobals;

class VbsInterpreter::Impl {
public:
    explicit Impl(Host host) : m_host(std::move(host))
    {
        // The host's locale is copied, so a script that changes its locale does not change the
        // host's. Operators and library functions are given the same copy, which makes such a
        // change visible to both.
        if (m_host.locale)
            m_ownLocale = *m_host.locale;
        m_context.locale = &m_ownLocale;
        // The heap limit counts bytes and a QString character takes two of them, so half the limit
        // is the longest string in characters. The lower bound of 1 keeps the length from being 0
        // when the limit is 0 or 1.
        m_context.maxStringLength = std::max<std::size_t>(1, m_host.heapLimit / 2);
        m_libraryHost.in = this;
        m_library.locale = &m_ownLocale;
        m_library.maxStringLength = m_context.maxStringLength;
        m_library.random = &m_random;
        m_library.host = &m_libraryHost;
        makeErrObject();
    }
    ~Impl();

    // What the library's code and host functions reach.
    class LibraryHost : public VbsLibraryHost {
    public:
        Impl* in = nullptr;
        VbsError evalText(const QString& text, Variant* out) override;
        VbsError executeText(const QString& text, bool global) override;
        VbsError procedureReference(const QString& name, Variant* out) override;
        VbsError createObject(const QString& progId, Variant* out) override;
        int messageBox(const QString& text, const QString& caption, std::uint32_t flags) override;
        bool inputBox(const QString& prompt, const QString& title, const QString& defaultText,
                      QString* out) override;
    };
    LibraryHost m_libraryHost;
    VbsLibraryContext m_library;
    VbsRandom m_random;
    // Cleared when the interpreter goes: references handed out see it.
    std::shared_ptr<Impl*> m_self = std::make_shared<Impl*>(this);
    bool callLibrary(const VbsLibraryFunction& function, std::vector<Arg>* args, Variant* out);
    bool randomize(const VbsNode& st);

    // ---- state
    Host m_host;
    VbsLocale m_ownLocale;
    VbsOpContext m_context;
    // Trees are added and not taken out again, because procedures, classes and their dims hold
    // pointers into them.
    std::vector<std::unique_ptr<VbsNode>> m_programs;
    VarMap m_globals;
    std::unordered_map<QString, std::unique_ptr<Proc>> m_procs;
    std::unordered_map<QString, std::unique_ptr<ClassDef>> m_classes;
    std::vector<std::pair<QString, bool>> m_items; // name, global members
    // Filled by item() when a name is first needed, and emptied by close() so that the host's
    // objects are let go.
    std::vector<ComPtr<IDispatch>> m_itemCache;
    ComPtr<IDispatch> m_errObject;
    // Holds no references. An instance enters and leaves the set by itself; the set lets the
    // destructor reach the objects that outlive the interpreter, and lets the debugger recognise
    // one.
    std::unordered_set<VbsInstance*> m_instances;
    VbsScriptGlobals* m_scriptGlobals = nullptr;
    // How many elements of an array are lent out by reference at the moment. While an array has an
    // entry, Erase, ReDim and assigning over its variable fail with error 10, since they could
    // free the storage the reference points to.
    std::unordered_map<const SafeArray*, int> m_locks;
    VbsStatementHook m_hook;
    VbsStatementHook m_stopHook;
    VbsErrorHook m_errorHook;
    // Atomic because interrupt() may be called from a thread other than the one that runs the
    // script.
    std::atomic<int> m_interrupt{0};
    // Once set, runTerminate does nothing, so objects released late run no more script code.
    bool m_closing = false;

    // The Err object's fields.
    struct ErrState {
        int number = 0;
        QString description, source, helpFile;
        int helpContext = 0;
    } m_errState;

    // The error in flight.
    VbsError m_error;
    QString m_errorSource;
    // Set when the run is being stopped rather than failing. execBlock tests it before resumeNext,
    // so On Error Resume Next cannot carry on past a stop.
    bool m_aborted = false;
    // Set by the first execBlock that sees the failure, which is the innermost one. Blocks further
    // out then leave the recorded place alone.
    bool m_placed = false;
    // The same idea for expressions: the place of the innermost node that failed, which evaluate()
    // reports because it has no statement to name.
    bool m_nodePlaced = false;
    int m_nodeLine = 0, m_nodeColumn = 0;
    // These three hold good just while m_placed is set; otherwise they may be left from an earlier
    // failure.
    unsigned m_failBlock = 0;
    int m_failLine = 0, m_failColumn = 0;
    // The last call from outside that failed, with its place.
    std::optional<VbsRunFailure> m_lastCallFailure;

    // One level of running code. Frames are local variables of the functions that push them and
    // m_frames holds bare pointers, so a push needs its pop before that function returns. A null
    // proc means global code, whose variables live in m_globals and not in locals.
    struct Frame {
        Proc* proc = nullptr;
        VbsInstance* me = nullptr;
        VarMap locals;
        bool resumeNext = false;
        bool explicitNames = false;
        unsigned block = 0;
        // Objects of the With blocks being run, the innermost last; a member written with a
        // leading dot takes the last one.
        std::vector<Variant> with;
        int line = 0, column = 0; // the statement running, for the debugger
        bool native = false;      // stands for the native caller: no frame of the script's
        bool evalCode = false;    // ExecuteGlobal's
    };
    std::vector<Frame*> m_frames;
    // Execute and Eval text running in the scope of the frame below it:
    // the number of frames when it began and its statement running.
    struct EvalMark {
        // The text is the code now running just while this equals the size of m_frames. Once it
        // calls a procedure the stack is longer, and the procedure's own statements are recorded
        // in its frame instead.
        std::size_t frames = 0;
        int line = 0, column = 0;
    };
    std::vector<EvalMark> m_evals;
    // A debugger's frame: the frame of m_frames whose scope it shows, and
    // the eval text it stands for (-1: the frame itself).
    struct DebugSlot {
        std::size_t frame = 0;
        int eval = -1;
    };
    std::vector<DebugSlot> debugSlots() const
    {
        std::vector<DebugSlot> out;
        int e = static_cast<int>(m_evals.size()) - 1;
        for (std::size_t i = m_frames.size(); i-- > 0;) {
            for (; e >= 0 && m_evals[static_cast<std::size_t>(e)].frames > i; --e)
                if (m_evals[static_cast<std::size_t>(e)].frames == i + 1)
                    out.push_back({i, e});
            if (!m_frames[i]->native)
                out.push_back({i, -1});
        }
        return out;
    }
    // The statement hook for a statement of the running code.
    void statementHook(int line, int column)
    {
        // Text run by Eval or Execute records its position in its mark and leaves the frame's line
        // alone, so the frame still shows the statement that started the text. A frame made for
        // ExecuteGlobal is not updated either, for the same reason.
        Frame& f = frame();
        if (!m_evals.empty() && m_evals.back().frames == m_frames.size()) {
            m_evals.back().line = line;
            m_evals.back().column = column;
            m_hook(kVbsEvalBlock, line, column, m_depth);
            return;
        }
        if (f.evalCode) {
            m_hook(kVbsEvalBlock, line, column, m_depth);
            return;
        }
        f.line = line;
        f.column = column;
        m_hook(f.block, line, column, m_depth);
    }
    unsigned hookBlock()
    {
        // Must make the same choice as statementHook, so that stop and error events name the same
        // block as the statement events do.
        return frame().evalCode || (!m_evals.empty() && m_evals.back().frames == m_frames.size()) ? kVbsEvalBlock
                                                                                                    : frame().block;
    }
    VbsEntryHook m_entryHook;
    int m_depth = 0;

    // Needs at least one frame. Calls that may arrive with an empty stack, as in nativeCall and
    // runTerminate, push a base frame first.
    Frame& frame() { return *m_frames.back(); }

    // Whether the native stack is nearly used up: deep recursion ends as
    // the language's error, never as an overflow, whatever the thread.
    std::uintptr_t m_stackFloor = 0;
    std::thread::id m_stackThread;
    bool stackExhausted()
    {
        // The stack grows downwards, so the address of this function's own frame is compared with
        // a floor kept above the stack's low end.
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        // The floor belongs to one thread's stack and is worked out again when another thread runs
        // the script. If the limits cannot be read it stays 0, and this test then reports nothing.
        if (m_stackThread != std::this_thread::get_id()) {
            m_stackThread = std::this_thread::get_id();
            m_stackFloor = 0;
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                void* low = nullptr;
                std::size_t size = 0;
                if (pthread_attr_getstack(&attr, &low, &size) == 0)
                    m_stackFloor = reinterpret_cast<std::uintptr_t>(low) + std::min<std::size_t>(size / 4, 1u << 20);
                pthread_attr_destroy(&attr);
            }
        }
        return m_stackFloor != 0 && here < m_stackFloor;
    }

    // Two switches end a run: the interpreter's own, set by interrupt(), and the flag the host may
    // share with it. Either one is enough.
    bool stopped() const { return m_interrupt.load() != 0 || (m_host.stopFlag && m_host.stopFlag->load() != 0); }

    // Records the error and returns false, so that callers can write "return fail(...)". The place
    // is not set here: eval and execBlock add it while the failure passes through them.
    bool fail(VbsError e, const QString& source = QString())
    {
        m_error = std::move(e);
        m_errorSource = source.isEmpty() ? kRuntimeSource : source;
        return false;
    }
    // Leaves m_error empty on purpose. Callers have to look at m_aborted to tell a stop from an
    // error with a number.
    bool abort()
    {
        m_aborted = true;
        m_error = VbsError{};
        return false;
    }

    // Forgets the failure in flight. The Err object's own fields are a separate matter and are not
    // touched.
    void clearFailure()
    {
        m_error = VbsError{};
        m_aborted = false;
        m_placed = false;
        m_nodePlaced = false;
    }

    // ---- definitions
    void makeErrObject();
    std::unique_ptr<Proc> makeProc(const VbsNode& node, bool explicitNames, unsigned block);
    void define(const VbsNode& program, unsigned block);
    bool declareVar(VarMap& map, const VbsNode& var, bool isPublic, bool redeclareKeeps);

    // ---- running
    bool runProgram(const VbsNode& program, unsigned block, VbsRunFailure* failure);
    Flow execBlock(const VbsNode& block);
    Flow exec(const VbsNode& st);
    // The handlers from here on are kept out of line so that their local variables do not enlarge
    // the stack frame of exec, which is live once for each level of nested statements and calls.
    [[gnu::noinline]] Flow execEraseStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execExpressionStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execConstStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execReDimStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execAssignStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execSetStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execCallStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execIfStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execSelectStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execDoLoopStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execWhileWendStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execWithStatement(const VbsNode& st);
    [[gnu::noinline]] Flow execFor(const VbsNode& st);
    [[gnu::noinline]] Flow execForEach(const VbsNode& st);
    [[gnu::noinline]] Flow execDimStatement(const VbsNode& st);
    bool loopBody(const VbsNode& body, Flow& flow, Flow exitKind);
    bool checkStop(const VbsNode& st);
    bool condition(const VbsNode& node, bool* out);

    // ---- values
    bool eval(const VbsNode& node, Variant& out);
    bool evalNode(const VbsNode& node, Variant& out);
    [[gnu::noinline]] bool evalUnary(const VbsNode& node, Variant& out);
    [[gnu::noinline]] bool evalBinary(const VbsNode& node, Variant& out);
    [[gnu::noinline]] bool evalMember(const VbsNode& node, Variant& out);
    [[gnu::noinline]] bool evalIndex(const VbsNode& node, Variant& out);
    bool evalScalar(const VbsNode& node, Variant& out);
    bool scalarOf(Variant& value);
    bool evalArgs(const VbsNode& node, std::size_t first, std::vector<Arg>& args, std::vector<const SafeArray*>& locks);
    void unlock(std::vector<const SafeArray*>& locks);
    bool evalIndices(const std::vector<Arg>& args, std::vector<LONG>& indices);
    bool withObject(Variant& out);

    Var* findVar(const QString& key);
    Proc* findProc(const QString& key, VbsInstance** me);
    ComPtr<IDispatch> item(std::size_t index);
    bool globalMember(const QString& name, IDispatch** object, DISPID* id);

    // Name or call: args null for a plain name.
    bool callName(const VbsNode& nameNode, std::vector<Arg>* args, bool wantValue, Variant* out);
    // The language's names, the named items and their global members.
    [[gnu::noinline]] bool callOtherName(const QString& name, const QString& key, std::vector<Arg>* args,
                                         Variant* out);
    bool callOn(const Variant& target, const QString& member, std::vector<Arg>& args, WORD flags, Variant* out,
                const QString* key = nullptr);
    bool indexValue(const Variant& value, std::vector<Arg>& args, const QString& name, Variant* out);
    // explicitCall: written as a call (obj.M() or a call statement), so a
    // member without arguments is called rather than read.
    bool callExpression(const VbsNode& callee, std::vector<Arg>& args, bool wantValue, Variant* out,
                        bool explicitCall = false);

    bool assign(const VbsNode& target, Variant value, bool isSet);
    bool writeVar(Var& var, const QString& name, Variant value);
    bool putMember(const Variant& object, const QString& member, std::vector<Arg>& args, Variant value, bool isSet,
                   const QString* key = nullptr);

    bool invokeNative(IDispatch* object, const QString& name, DISPID id, WORD flags, std::vector<Arg>& args,
                      Variant* out);
    bool callNative(IDispatch* object, const QString& name, DISPID id, WORD flags, std::vector<Arg>& args,
                    Variant* out);
    bool callProc(Proc* proc, VbsInstance* me, std::vector<Arg>& args, Variant* out);
    bool instanceCall(VbsInstance* inst, const QString& key, const QString& name, WORD flags,
                      std::vector<Arg>& args, Variant* out);
    bool newInstance(const QString& className, Variant& out);
    void runTerminate(VbsInstance* inst);
    // The test goes by the array itself and not by the variable, so two variants that share one
    // array are both seen as locked.
    bool lockedArray(const Variant& v) const
    {
        const Variant& d = v.deref();
        return d.isArray() && m_locks.count(d.arrayValue().get()) != 0;
    }
    // With boundsOut given, the checked bounds are handed back and no array is made. ReDim needs
    // this to keep the old elements.
    bool newArray(const VbsNode& var, Variant& out, std::vector<SafeArrayBound>* boundsOut = nullptr);

    // Calls from native code into the script (its dispatch and instances).
    HRESULT nativeCall(const std::function<bool(std::vector<Arg>&, Variant*)>& body, DISPPARAMS* params,
                       Variant* result, EXCEPINFO* excep, bool put);
};

// ---- class instances as automation objects

class VbsInstance : public platform::com::ComObject<IDispatch, IDispatchMembers> {
public:
    // The pointers to the interpreter and the class are plain ones. When the interpreter goes it
    // sets impl to null, and cls must not be used after that, so the methods test impl before they
    // touch the class.
    VbsInstance(VbsInterpreter::Impl* impl, ClassDef* cls) : impl(impl), cls(cls) { impl->m_instances.insert(this); }
    ~VbsInstance() override
    {
        if (impl)
            impl->m_instances.erase(this);
    }

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids) override
    {
        if (!impl)
            return E_UNEXPECTED;
        // One unknown name does not end the search: it gets DISPID_UNKNOWN, the others still get
        // their identifiers, and the result as a whole says that a name was unknown.
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            const QString key = keyOf(names[i]);
            for (std::size_t n = 0; n < cls->publicNames.size(); ++n)
                if (cls->publicNames[n] == key)
                    ids[i] = static_cast<DISPID>(n + 1);
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT*) override;

    HRESULT GetMemberNames(QStringList* names) override
    {
        names->clear();
        if (!impl)
            return S_OK;
        for (const QString& n : cls->publicNames)
            names->append(n);
        return S_OK;
    }

    ULONG Release() override
    {
        // The last reference: Class_Terminate runs once, with the object
        // still alive for it.
        if (referenceCount() == 1 && !terminated) {
            // Set before the call and not cleared. If Class_Terminate stores Me somewhere, the
            // object survives this Release, and the flag keeps a later last Release from running
            // the procedure again.
            terminated = true;
            if (impl && cls->term)
                impl->runTerminate(this);
        }
        return ComObject::Release();
    }

    VbsInterpreter::Impl* impl;
    ClassDef* cls;
    VarMap fields;
    bool terminated = false;
};

// The script's public globals for the site, host calls and other engines.
class VbsScriptGlobals : public platform::com::ComObject<IDispatch, IDispatchMembers> {
public:
    explicit VbsScriptGlobals(VbsInterpreter::Impl* impl) : impl(impl) {}

    // The first table that has the name decides. A private procedure therefore hides a public
    // variable of the same name, instead of letting the search go on.
    bool known(const QString& key) const
    {
        if (!impl)
            return false;
        if (auto p = impl->m_procs.find(key); p != impl->m_procs.end())
            return p->second->isPublic;
        if (auto v = impl->m_globals.find(key); v != impl->m_globals.end())
            return v->second.isPublic;
        return false;
    }

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const QString key = keyOf(names[i]);
            ids[i] = DISPID_UNKNOWN;
            if (!known(key)) {
                hr = DISP_E_UNKNOWNNAME;
                continue;
            }
            // Identifiers are positions in this list plus one and are handed out on first request.
            // Names are added at the end and not removed, so an identifier keeps its meaning for a
            // caller that stored it.
            auto at = std::find(exported.begin(), exported.end(), key);
            if (at == exported.end())
                at = exported.insert(exported.end(), key);
            ids[i] = static_cast<DISPID>(at - exported.begin() + 1);
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT*) override
    {
        if (!impl || id < 1 || static_cast<std::size_t>(id) > exported.size())
            return DISP_E_MEMBERNOTFOUND;
        const QString key = exported[static_cast<std::size_t>(id - 1)];
        VbsInterpreter::Impl* in = impl;
        // The procedure is looked up by name at each call, so one defined again later is reached
        // through the same identifier.
        if (auto p = in->m_procs.find(key); p != in->m_procs.end()) {
            Proc* proc = p->second.get();
            // A procedure is a method: a read of it alone is no call (the
            // caller then makes a method of it), and a count that does not
            // fit is said before anything runs.
            if (!(flags & DISPATCH_METHOD))
                return DISP_E_MEMBERNOTFOUND;
            if ((params ? params->cArgs : 0) != proc->params.size())
                return DISP_E_BADPARAMCOUNT;
            return in->nativeCall([in, proc](std::vector<Arg>& args, Variant* out) {
                return in->callProc(proc, nullptr, args, out);
            }, params, result, excep, false);
        }
        auto v = in->m_globals.find(key);
        if (v == in->m_globals.end())
            return DISP_E_MEMBERNOTFOUND;
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (!params || params->cArgs < 1)
                return DISP_E_PARAMNOTOPTIONAL;
            if (v->second.isConst)
                return DISP_E_MEMBERNOTFOUND;
            v->second.value.deref() = params->rgvarg[0].deref();
            return S_OK;
        }
        // A variable takes no arguments from outside; an array is handed over whole and the caller
        // indexes it.
        if (params && params->cArgs)
            return DISP_E_BADPARAMCOUNT;
        if (result)
            *result = v->second.value.deref();
        return S_OK;
    }

    HRESULT GetMemberNames(QStringList* names) override
    {
        names->clear();
        if (!impl)
            return S_OK;
        for (const auto& p : impl->m_procs)
            if (p.second->isPublic)
                names->append(p.second->name);
        for (const auto& v : impl->m_globals)
            if (v.second.isPublic)
                names->append(v.first);
        return S_OK;
    }

    VbsInterpreter::Impl* impl;
    std::vector<QString> exported;
};

VbsInterpreter::Impl::~Impl()
{
    *m_self = nullptr;
    // Instances held from outside live on, and their Invoke then answers E_UNEXPECTED. The members
    // of this class are destroyed after this body, so objects released by them find impl null and
    // keep away from the set, which may be gone already.
    for (VbsInstance* i : m_instances)
        i->impl = nullptr;
}

HRESULT VbsInstance::Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                            UINT*)
{
    if (!impl)
        return E_UNEXPECTED;
    QString key;
    // The default member has an identifier of its own, outside the numbering of the public names,
    // and exists just when a procedure of the class was marked Default.
    if (id == DISPID_VALUE) {
        if (!cls->defaultProc)
            return DISP_E_MEMBERNOTFOUND;
        key = cls->defaultProc->key;
    } else if (id >= 1 && static_cast<std::size_t>(id) <= cls->publicNames.size()) {
        key = cls->publicNames[static_cast<std::size_t>(id - 1)];
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    VbsInterpreter::Impl* in = impl;
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // A Function or Sub is a method: a read of it alone is no call (the
    // caller then makes a method of it).
    if (!put && !(flags & DISPATCH_METHOD) && cls->methods.count(key) && !cls->gets.count(key) &&
        !fields.count(key))
        return DISP_E_MEMBERNOTFOUND;
    // The script may drop the last reference to this object while its own method runs; this one
    // keeps it alive until the call is over.
    ComPtr<IDispatch> keep(this);
    return in->nativeCall([in, this, key, flags](std::vector<Arg>& args, Variant* out) {
        return in->instanceCall(this, key, key, flags, args, out);
    }, params, result, excep, put);
}

// ---- definitions

void VbsInterpreter::Impl::makeErrObject()
{
    std::vector<DispatchMember> members;
    auto field = [](const char* name, auto getter, auto setter) {
        DispatchMember m;
        m.name = QString::fromLatin1(name);
        m.get = getter;
        m.put = setter;
        return m;
    };
    DispatchMember number = field(
        "Number",
        [this](MemberCall& c) { *c.result = Variant::fromInt(m_errState.number); return S_OK; },
        [this](MemberCall& c) {
            std::int32_t n = 0;
            if (const HRESULT hr = c.value.toInt32(&n); FAILED(hr))
                return hr;
            m_errState.number = n;
            return S_OK;
        });
    // Makes the plain word Err give the number, so "If Err Then" works: scalarOf asks an object
    // for its default member.
    number.isDefault = true;
    members.push_back(number);
    auto textField = [&](const char* name, QString ErrState::*member) {
        members.push_back(field(
            name, [this, member](MemberCall& c) { *c.result = Variant::fromString(m_errState.*member); return S_OK; },
            [this, member](MemberCall& c) {
                // The conversion goes to a local first, so a value that has no text leaves the old
                // field as it was.
                QString text;
                if (VbsToString(c.value, *m_context.locale, &text))
                    return DISP_E_TYPEMISMATCH;
                m_errState.*member = text;
                return S_OK;
            }));
    };
    textField("Description", &ErrState::description);
    textField("Source", &ErrState::source);
    textField("HelpFile", &ErrState::helpFile);
    members.push_back(field(
        "HelpContext", [this](MemberCall& c) { *c.result = Variant::fromInt(m_errState.helpContext); return S_OK; },
        [this](MemberCall& c) {
            std::int32_t n = 0;
            if (const HRESULT hr = c.value.toInt32(&n); FAILED(hr))
                return hr;
            m_errState.helpContext = n;
            return S_OK;
        }));
    members.push_back({"Clear", {}, {}, [this](MemberCall&) {
                           m_errState = ErrState{};
                           return S_OK;
                       }});
    members.push_back({"Raise", {}, {}, [this](MemberCall& c) {
                           // An argument left out in the middle of a call arrives as an Error
                           // variant, so it counts as missing just like one left off at the end.
                           if (c.argCount() < 1 || c.arg(0).type() == VarType::Error)
                               return DISP_E_PARAMNOTOPTIONAL;
                           double n = 0;
                           if (VbsToNumber(c.arg(0), *m_context.locale, &n) || n < std::numeric_limits<int>::min() ||
                               n > std::numeric_limits<int>::max())
                               return DISP_E_TYPEMISMATCH;
                           const int number = static_cast<int>(n);
                           // Overwrites the default just for an argument that was given: Err.Raise
                           // 13, , "x" keeps the standard source and changes the description
                           // alone.
                           auto text = [&](std::size_t i, QString* out) {
                               if (c.argCount() > i && c.arg(i).type() != VarType::Error)
                                   VbsToString(c.arg(i), *m_context.locale, out);
                           };
                           QString source = kRuntimeSource, description = runtimeText(number);
                           text(1, &source);
                           text(2, &description);
                           c.excep->bstrSource = source;
                           c.excep->bstrDescription = description;
                           // Packs a number from 1 to 65535 into the language's facility, which
                           // invokeNative undoes with numberOfHresult: 1000 becomes 0x800A03E8 and
                           // comes back as 1000. Other numbers, negative HRESULTs among them, go
                           // through unchanged.
                           c.excep->scode = number > 0 && number <= 0xFFFF
                                                ? hresultFromBits(0x800A0000u | std::uint32_t(number))
                                                : static_cast<HRESULT>(number);
                           return DISP_E_EXCEPTION;
                       }});
    m_errObject = DispatchObject::create(QStringLiteral("ErrObject"), std::move(members));
}

// Gathers from a procedure's node what a call needs. The Proc keeps pointers into the node, whose
// tree must therefore stay.
std::unique_ptr<Proc> VbsInterpreter::Impl::makeProc(const VbsNode& node, bool explicitNames, unsigned block)
{
    auto p = std::make_unique<Proc>();
    p->node = &node;
    p->name = node.text;
    p->key = keyOf(node.text);
    switch (node.kind) {
    case VbsNodeKind::Function: p->kind = ProcKind::Function; break;
    case VbsNodeKind::PropertyGet: p->kind = ProcKind::Get; break;
    case VbsNodeKind::PropertyLet: p->kind = ProcKind::Let; break;
    case VbsNodeKind::PropertySet: p->kind = ProcKind::Set; break;
    default: p->kind = ProcKind::Sub; break;
    }
    // Public unless marked Private, so a procedure with neither word is public.
    p->isPublic = !(node.flags & vfPrivate);
    p->isDefault = node.flags & vfDefault;
    for (const auto& c : node.children) {
        if (c->kind == VbsNodeKind::Params) {
            for (const auto& param : c->children)
                p->params.emplace_back(keyOf(param->text), (param->flags & vfByVal) != 0);
        } else if (c->kind == VbsNodeKind::Block) {
            p->body = c.get();
        }
    }
    // Collected once here, so that a call can declare its variables without walking the body
    // again.
    if (p->body)
        collectDims(*p->body, p->dims);
    p->explicitNames = explicitNames;
    p->block = block;
    return p;
}

void VbsInterpreter::Impl::define(const VbsNode& program, unsigned block)
{
    bool explicitNames = false;
    // Looked for before the procedures are made, because each of them takes a copy of the setting.
    for (const auto& st : program.children)
        if (st->kind == VbsNodeKind::OptionExplicit)
            explicitNames = true;
    for (const auto& st : program.children) {
        if (isProcNode(st->kind)) {
            auto p = makeProc(*st, explicitNames, block);
            const QString key = p->key;
            // A later definition of the same name takes the place of the earlier one, within a
            // program as well as across programs.
            m_procs[key] = std::move(p);
        } else if (st->kind == VbsNodeKind::Class) {
            auto cls = std::make_unique<ClassDef>();
            cls->name = st->text;
            // Keeps one entry for each name, so the Get, Let and Set of a property share a single
            // identifier.
            auto addName = [&](const QString& key) {
                if (std::find(cls->publicNames.begin(), cls->publicNames.end(), key) == cls->publicNames.end())
                    cls->publicNames.push_back(key);
            };
            for (const auto& m : st->children) {
                if (m->kind == VbsNodeKind::Field || m->kind == VbsNodeKind::Dim) {
                    const bool isPublic = !(m->flags & vfPrivate);
                    for (const auto& v : m->children) {
                        cls->fields.emplace_back(v.get(), isPublic);
                        if (isPublic)
                            addName(keyOf(v->text));
                    }
                } else if (isProcNode(m->kind)) {
                    auto p = makeProc(*m, explicitNames, block);
                    Proc* raw = p.get();
                    switch (raw->kind) {
                    case ProcKind::Get: cls->gets[raw->key] = raw; break;
                    case ProcKind::Let: cls->lets[raw->key] = raw; break;
                    case ProcKind::Set: cls->sets[raw->key] = raw; break;
                    default: cls->methods[raw->key] = raw; break;
                    }
                    if (raw->isDefault)
                        cls->defaultProc = raw;
                    // These two are found by name whether public or private. newInstance and
                    // runTerminate call them directly, without the visibility test of
                    // instanceCall, so a Private Sub Class_Initialize still runs.
                    if (raw->key == QLatin1String("class_initialize"))
                        cls->init = raw;
                    else if (raw->key == QLatin1String("class_terminate"))
                        cls->term = raw;
                    if (raw->isPublic)
                        addName(raw->key);
                    cls->procs.push_back(std::move(p));
                }
            }
            m_classes[keyOf(cls->name)] = std::move(cls);
        }
    }
}

bool VbsInterpreter::Impl::newArray(const VbsNode& var, Variant& out, std::vector<SafeArrayBound>* boundsOut)
{
    std::vector<SafeArrayBound> bounds;
    // A double, so that the product of large dimensions cannot wrap around before it is compared
    // with the heap limit: a(99999, 99999) counts as 1e10 elements.
    double total = 1;
    for (const auto& b : var.children) {
        Variant v;
        if (!evalScalar(*b, v))
            return false;
        double n = 0;
        if (VbsError e = VbsToNumber(v, *m_context.locale, &n))
            return fail(std::move(e));
        n = VbsRoundEven(n);
        // A bound of -1 is let through and gives a dimension without elements. The upper test
        // comes before the cast below, which must not get a number out of range.
        if (n < -1 || n > double(std::numeric_limits<LONG>::max()))
            return fail(rtError(vbsSubscriptOutOfRange));
        // Bounds are written as the highest index and stored as a lower bound and a count: a(3)
        // becomes 0 and 4, for the indices 0 to 3.
        bounds.push_back({0, static_cast<ULONG>(n + 1)});
        total *= n + 1;
    }
    // Arrays count against the heap: one that cannot fit fails before it is made.
    if (total * double(sizeof(Variant)) > double(m_host.heapLimit))
        return fail(rtError(vbsOutOfMemory));
    if (boundsOut) {
        *boundsOut = std::move(bounds);
        return true;
    }
    out = VbsNewArray(bounds);
    return true;
}

bool VbsInterpreter::Impl::declareVar(VarMap& map, const VbsNode& var, bool isPublic, bool)
{
    const QString key = keyOf(var.text);
    auto it = map.find(key);
    // A variable that exists keeps its value. Plain variables are declared before the code runs,
    // so the Dim statement reached later finds its name here and must not empty it; the same goes
    // for a Dim inside a loop.
    if (it != map.end())
        return true;
    Var v;
    v.isPublic = isPublic;
    if (!var.children.empty()) {
        if (!newArray(var, v.value))
            return false;
        v.fixed = true;
    } else if (var.flags & vfArray) {
        // Dim a() gives an array without dimensions and leaves fixed unset, so that ReDim may size
        // it.
        v.value = Variant::fromArray(std::make_shared<SafeArray>(std::vector<SafeArrayBound>{}));
    }
    map.emplace(key, std::move(v));
    return true;
}

// ---- running

bool VbsInterpreter::Impl::runProgram(const VbsNode& program, unsigned block, VbsRunFailure* failure)
{
    // Comes before the first statement runs, so code may call a procedure or create a class that
    // is written further down.
    define(program, block);
    Frame top;
    top.block = block;
    for (const auto& st : program.children)
        if (st->kind == VbsNodeKind::OptionExplicit)
            top.explicitNames = true;
    // A block's variables exist from its start, wherever their declaration
    // stands, as a procedure's do; arrays are made by their statement,
    // which gives their size.
    std::vector<const VbsNode*> dims;
    collectDims(program, dims);
    for (const VbsNode* var : dims)
        if (var->children.empty() && !(var->flags & vfArray))
            declareVar(m_globals, *var, true, true);
    // collectDims gathers Dim statements alone, so variables declared with Public or Private are
    // handled here, where their visibility is known too.
    for (const auto& st : program.children)
        if (st->kind == VbsNodeKind::Field)
            for (const auto& var : st->children)
                if (var->children.empty() && !(var->flags & vfArray))
                    declareVar(m_globals, *var, !(st->flags & vfPrivate), true);
    clearFailure();
    m_frames.push_back(&top);
    const Flow flow = execBlock(program);
    m_frames.pop_back();
    // A stray Exit that reaches this level ends the program without counting as a failure.
    if (flow != Flow::Fail)
        return true;
    if (failure) {
        failure->aborted = m_aborted;
        failure->error = m_error;
        failure->block = m_failBlock;
        failure->line = m_failLine;
        failure->column = m_failColumn;
    }
    return false;
}

bool VbsInterpreter::Impl::checkStop(const VbsNode& st)
{
    // The flag is tested on both sides of the hook: a debugger may hold the script inside the hook
    // for a long time, and a stop that arrives meanwhile must keep the statement from running.
    if (stopped())
        return abort();
    if (m_hook)
        statementHook(st.line, st.column);
    return !stopped() || abort();
}

Flow VbsInterpreter::Impl::execBlock(const VbsNode& block)
{
    for (const auto& st : block.children) {
        Flow f = checkStop(*st) ? exec(*st) : Flow::Fail;
        if (f == Flow::Next)
            continue;
        // An Exit ends this block at once and goes on to the caller, which decides whether it is
        // the one meant.
        if (f != Flow::Fail)
            return f;
        // Comes before the error handling below, so a stop is neither stored in Err nor skipped
        // over.
        if (m_aborted)
            return Flow::Fail;
        if (!m_placed) {
            // An error that comes up out of a called procedure has its place already, so the
            // report names the statement inside the procedure and not the call.
            m_placed = true;
            m_failBlock = frame().block;
            m_failLine = st->line;
            m_failColumn = st->column;
            // The hook hears just of errors that no frame on the stack will take up. A single
            // caller with Resume Next is enough to keep it quiet, even if the failing procedure
            // has no handler itself.
            if (m_errorHook
                && std::none_of(m_frames.begin(), m_frames.end(), [](const Frame* f) { return f->resumeNext; }))
                m_errorHook(hookBlock(), m_failLine, m_failColumn, m_depth, m_error);
        }
        // The setting belongs to the frame. If P without a handler fails, P ends at that
        // statement; a caller with Resume Next sees its call statement fail and goes on with the
        // one after it.
        if (!frame().resumeNext)
            return Flow::Fail;
        // This is where an error becomes visible to the script. The failure is then cleared, so
        // that a later one gets a place of its own.
        m_errState.number = m_error.number;
        m_errState.description = m_error.description;
        m_errState.source = m_errorSource;
        m_errState.helpFile.clear();
        m_errState.helpContext = 0;
        clearFailure();
    }
    return Flow::Next;
}

bool VbsInterpreter::Impl::condition(const VbsNode& node, bool* out)
{
    Variant v;
    if (!evalScalar(node, v))
        return false;
    // Null counts as false instead of failing in the conversion, so "If Null Then" takes the Else
    // branch.
    if (v.deref().type() == VarType::Null) {
        *out = false;
        return true;
    }
    if (VbsError e = VbsToBoolean(v, *m_context.locale, out))
        return fail(std::move(e));
    return true;
}

// Runs a loop's body once: false when the loop ends (flow then says how).
bool VbsInterpreter::Impl::loopBody(const VbsNode& body, Flow& flow, Flow exitKind)
{
    // execBlock looks for a stop before each statement, and an empty body has none. Without this
    // test, a loop such as "Do: Loop" could not be interrupted.
    if (stopped()) {
        abort();
        flow = Flow::Fail;
        return false;
    }
    // An empty body's turn is the loop statement's own stepping point.
    if (m_hook && body.children.empty()) {
        // There is no statement to take a position from, so the loop statement's own is repeated:
        // from the eval mark when the loop is part of such text, else from the frame.
        const bool inEval = !m_evals.empty() && m_evals.back().frames == m_frames.size();
        statementHook(inEval ? m_evals.back().line : frame().line, inEval ? m_evals.back().column : frame().column);
        if (stopped()) {
            abort();
            flow = Flow::Fail;
            return false;
        }
    }
    flow = execBlock(body);
    if (flow == Flow::Next)
        return true;
    // Exit Do inside a Do loop is used up here and becomes Next, so the code after the loop goes
    // on. An Exit Sub stays as it is and leaves the loop's caller as well.
    if (flow == exitKind)
        flow = Flow::Next;
    return false;
}

Flow VbsInterpreter::Impl::exec(const VbsNode& st)
{
    switch (st.kind) {
    // These were dealt with by define() or by the scan for Option Explicit before the run, so
    // nothing is left to do when control passes them.
    case VbsNodeKind::OptionExplicit:
    case VbsNodeKind::Function:
    case VbsNodeKind::Sub:
    case VbsNodeKind::PropertyGet:
    case VbsNodeKind::PropertyLet:
    case VbsNodeKind::PropertySet:
    case VbsNodeKind::Class:
        return Flow::Next;
    case VbsNodeKind::Randomize: return ok(randomize(st));
    case VbsNodeKind::Stop: // the debugger's; nothing without it
        if (m_stopHook)
            m_stopHook(hookBlock(), st.line, st.column, m_depth);
        // The hook may have returned because the run was stopped, which has to end the script
        // here.
        return ok(!stopped() || abort());
    case VbsNodeKind::Dim:
    case VbsNodeKind::Field: return execDimStatement(st);
    case VbsNodeKind::Const: return execConstStatement(st);
    case VbsNodeKind::ReDim: return execReDimStatement(st);
    case VbsNodeKind::Erase: return execEraseStatement(st);
    case VbsNodeKind::Assign: return execAssignStatement(st);
    case VbsNodeKind::Set: return execSetStatement(st);
    case VbsNodeKind::Call: return execCallStatement(st);
    case VbsNodeKind::If: return execIfStatement(st);
    case VbsNodeKind::Select: return execSelectStatement(st);
    case VbsNodeKind::DoLoop: return execDoLoopStatement(st);
    case VbsNodeKind::WhileWend: return execWhileWendStatement(st);
    case VbsNodeKind::For: return execFor(st);
    case VbsNodeKind::ForEach: return execForEach(st);
    case VbsNodeKind::Exit:
        if (st.text == QLatin1String("do"))
            return Flow::ExitDo;
        if (st.text == QLatin1String("for"))
            return Flow::ExitFor;
        // Exit Function, Exit Sub and Exit Property all mean the same: leave the running
        // procedure.
        return Flow::ExitProc;
    case VbsNodeKind::With: return execWithStatement(st);
    case VbsNodeKind::OnErrorResumeNext:
        // Applies to the running frame and no other; a procedure called from here starts with it
        // off. Err is emptied so that an older error is not taken for a new one.
        frame().resumeNext = true;
        m_errState = ErrState{};
        return Flow::Next;
    case VbsNodeKind::OnErrorGoto0:
        frame().resumeNext = false;
        m_errState = ErrState{};
        return Flow::Next;
    default: return execExpressionStatement(st);
    }
}

Flow VbsInterpreter::Impl::execDimStatement(const VbsNode& st)
{
    const bool isPublic = !(st.flags & vfPrivate);
    // A frame without a procedure is global code, so its names go to the globals. Text run by
    // Execute inside a procedure shares that procedure's frame and declares local variables.
    VarMap& map = frame().proc ? frame().locals : m_globals;
    for (const auto& v : st.children)
        if (!declareVar(map, *v, isPublic, true))
            return Flow::Fail;
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execEraseStatement(const VbsNode& st)
{
    for (const auto& n : st.children) {
        Var* var = findVar(keyOf(n->text));
        if (!var)
            return ok(fail(rtError(vbsTypeMismatch)));
        // An element of this array may be lent to a call that is still running, and erasing would
        // leave its reference without storage.
        if (lockedArray(var->value))
            return ok(fail(rtError(kArrayLocked)));
        if (VbsError e = VbsErase(var->value.deref(), var->fixed))
            return ok(fail(std::move(e)));
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execExpressionStatement(const VbsNode& st)
{
    Variant unused;
    return eval(st, unused) ? Flow::Next : Flow::Fail;
}

Flow VbsInterpreter::Impl::execConstStatement(const VbsNode& st)
{
    VarMap& map = frame().proc ? frame().locals : m_globals;
    for (const auto& item : st.children) {
        Variant v;
        if (!evalScalar(*item->children[0], v))
            return Flow::Fail;
        Var var;
        var.value = std::move(v);
        var.isConst = true;
        var.isPublic = !(st.flags & vfPrivate);
        map[keyOf(item->text)] = std::move(var);
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execReDimStatement(const VbsNode& st)
{
    const bool preserve = st.text == QLatin1String("preserve");
    for (const auto& v : st.children) {
        std::vector<SafeArrayBound> bounds;
        Variant unused;
        // The bounds are evaluated before the variable is looked up, since that evaluation can run
        // script code which changes the variables.
        if (!newArray(*v, unused, &bounds))
            return Flow::Fail;
        const QString key = keyOf(v->text);
        Var* var = findVar(key);
        // ReDim also declares: an unknown name becomes a new variable of the current scope.
        if (!var) {
            VarMap& map = frame().proc ? frame().locals : m_globals;
            var = &map[key];
        }
        if (var->fixed || lockedArray(var->value))
            return ok(fail(rtError(kArrayLocked)));
        Variant& target = var->value.deref();
        // Preserve has nothing to keep when the variable holds no array yet, and then works like a
        // plain ReDim.
        if (preserve && target.isArray()) {
            if (VbsError e = VbsReDim(target, bounds, true))
                return ok(fail(std::move(e)));
        } else {
            target = VbsNewArray(bounds);
        }
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execAssignStatement(const VbsNode& st)
{
    Variant v;
    // The value is worked out before the target. Without Set, an object on the right stands for
    // its default member's value, which evalScalar fetches.
    if (!evalScalar(*st.children[1], v))
        return Flow::Fail;
    return ok(assign(*st.children[0], std::move(v), false));
}

Flow VbsInterpreter::Impl::execSetStatement(const VbsNode& st)
{
    Variant v;
    // Uses eval and not evalScalar, since here the object itself is wanted. Nothing passes the
    // test below too: it is a Dispatch value with a null pointer.
    if (!eval(*st.children[1], v))
        return Flow::Fail;
    const Variant& d = v.deref();
    if (d.type() != VarType::Dispatch && d.type() != VarType::Unknown)
        return ok(fail(rtError(vbsObjectRequired)));
    return ok(assign(*st.children[0], std::move(v), true));
}

Flow VbsInterpreter::Impl::execCallStatement(const VbsNode& st)
{
    std::vector<Arg> args;
    std::vector<const SafeArray*> locks;
    // Some arguments may have locked their arrays before a later one failed, so the locks are
    // undone on this path as well.
    if (!evalArgs(st, 1, args, locks)) {
        unlock(locks);
        return Flow::Fail;
    }
    const bool done = callExpression(*st.children[0], args, false, nullptr, true);
    unlock(locks);
    return ok(done);
}

Flow VbsInterpreter::Impl::execIfStatement(const VbsNode& st)
{
    // The children are the condition, the block, and then the ElseIf and Else branches in order.
    // When a condition fails the whole If fails, so Resume Next goes on after End If and does not
    // enter the block.
    bool c = false;
    if (!condition(*st.children[0], &c))
        return Flow::Fail;
    if (c)
        return execBlock(*st.children[1]);
    for (std::size_t i = 2; i < st.children.size(); ++i) {
        const VbsNode& branch = *st.children[i];
        if (branch.kind == VbsNodeKind::Else)
            return execBlock(*branch.children[0]);
        if (!condition(*branch.children[0], &c))
            return Flow::Fail;
        if (c)
            return execBlock(*branch.children[1]);
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execSelectStatement(const VbsNode& st)
{
    // Evaluated once, before the cases, so a function call as the subject runs a single time
    // however many cases follow.
    Variant subject;
    if (!evalScalar(*st.children[0], subject))
        return Flow::Fail;
    for (std::size_t i = 1; i < st.children.size(); ++i) {
        const VbsNode& c = *st.children[i];
        if (c.kind == VbsNodeKind::CaseElse)
            return execBlock(*c.children[0]);
        // The last child of a Case is its block and the ones before it are its values. They are
        // evaluated one by one until one matches, so those after a match do not run.
        for (std::size_t k = 0; k + 1 < c.children.size(); ++k) {
            Variant value, equal;
            if (!evalScalar(*c.children[k], value))
                return Flow::Fail;
            if (VbsError e = VbsBinary(VbsOperator::Equal, subject, value, m_context, &equal))
                return ok(fail(std::move(e)));
            // A comparison with Null need not give a Bool; such a result counts as no match.
            if (equal.type() == VarType::Bool && equal.boolValue())
                return execBlock(*c.children.back());
        }
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execDoLoopStatement(const VbsNode& st)
{
    // A loop with a condition has two children, the condition and the body; one without has the
    // body alone.
    const bool hasCondition = st.children.size() == 2;
    const bool post = st.flags & vfPostCondition;
    const bool until = st.text == QLatin1String("until");
    const VbsNode& body = *st.children.back();
    Flow flow = Flow::Next;
    for (;;) {
        if (hasCondition && !post) {
            bool c = false;
            if (!condition(*st.children[0], &c))
                return Flow::Fail;
            // One test serves both words: While leaves when the condition is false, with until
            // false as well, and Until leaves when both are true.
            if (c == until)
                break;
        }
        if (!loopBody(body, flow, Flow::ExitDo))
            return flow;
        if (hasCondition && post) {
            bool c = false;
            if (!condition(*st.children[0], &c))
                return Flow::Fail;
            if (c == until)
                break;
        }
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execWhileWendStatement(const VbsNode& st)
{
    Flow flow = Flow::Next;
    for (;;) {
        bool c = false;
        if (!condition(*st.children[0], &c))
            return Flow::Fail;
        if (!c)
            break;
        if (!loopBody(*st.children[1], flow, Flow::Fail))
            return flow;
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execWithStatement(const VbsNode& st)
{
    Variant object;
    if (!eval(*st.children[0], object))
        return Flow::Fail;
    // The object is evaluated once and kept for the block, so changing the variable inside the
    // With does not change what the leading dot refers to. It is taken off again whichever Flow
    // the block ends with.
    frame().with.push_back(object.deref());
    const Flow flow = execBlock(*st.children[1]);
    frame().with.pop_back();
    return flow;
}

Flow VbsInterpreter::Impl::execFor(const VbsNode& st)
{
    const VbsNode& counter = *st.children[0];
    // Five children are the counter, the start, the end, the step and the body; without a step
    // there are four, and the step is 1.
    const bool hasStep = st.children.size() == 5;
    const VbsNode& body = *st.children.back();
    // The bounds and the step are evaluated once, before the first turn.
    Variant from, to, step = Variant::fromI2(1);
    if (!evalScalar(*st.children[1], from) || !evalScalar(*st.children[2], to) ||
        (hasStep && !evalScalar(*st.children[3], step)))
        return Flow::Fail;
    double stepValue = 0;
    if (VbsError e = VbsToNumber(step, *m_context.locale, &stepValue))
        return fail(std::move(e)), Flow::Fail;
    Variant current = from.deref();
    if (!assign(counter, current, false))
        return Flow::Fail;
    Flow flow = Flow::Next;
    // The direction is fixed by the step's sign before the first turn. A step of 0 counts as
    // upwards, so the loop runs on until the body moves the counter past the end.
    const VbsOperator test = stepValue >= 0 ? VbsOperator::Greater : VbsOperator::Less;
    // A plain variable as the counter is found once; its storage stays put
    // while the loop's scope lives.
    Var* direct = counter.kind == VbsNodeKind::Name ? findVar(keyOf(counter)) : nullptr;
    if (direct && direct->isConst)
        direct = nullptr;
    // Whole-number bounds and step count in a machine integer, as long as
    // the counter keeps the value the loop gave it.
    const Variant& toValue = to.deref();
    const bool wholeBounds = (toValue.type() == VarType::I2 || toValue.type() == VarType::I4) &&
                             (step.deref().type() == VarType::I2 || step.deref().type() == VarType::I4);
    for (;;) {
        Variant value, beyond;
        // The path is chosen anew at each turn, because the body may have given the counter a
        // value of another type.
        if (direct) {
            const Variant& c = direct->value.deref();
            if (wholeBounds && (c.type() == VarType::I2 || c.type() == VarType::I4) && !c.isArray()) {
                const std::int64_t n = c.intValue(), limit = toValue.intValue();
                if (stepValue >= 0 ? n > limit : n < limit)
                    break;
                if (!loopBody(body, flow, Flow::ExitFor))
                    return flow;
                const Variant& after = direct->value.deref();
                if ((after.type() == VarType::I2 || after.type() == VarType::I4) && !after.isArray()) {
                    // Added in 64 bits, so the sum cannot wrap before its range is tested.
                    const std::int64_t next = after.intValue() + step.deref().intValue();
                    // Keeps the type the language's addition would give: two 16-bit values stay
                    // 16-bit while the sum fits. After 32767 the next value, 32768, is stored as a
                    // 32-bit number. A sum beyond 32 bits matches neither test and goes to the
                    // general addition below.
                    const bool both16 = after.type() == VarType::I2 && step.deref().type() == VarType::I2;
                    if (both16 && next >= INT16_MIN && next <= INT16_MAX) {
                        direct->value.deref() = Variant::fromI2(static_cast<std::int16_t>(next));
                        continue;
                    }
                    if (next >= INT32_MIN && next <= INT32_MAX) {
                        direct->value.deref() = Variant::fromInt(static_cast<std::int32_t>(next));
                        continue;
                    }
                }
                value = direct->value.deref();
            } else {
                value = c;
                if (VbsError e = VbsBinary(test, value, to, m_context, &beyond))
                    return fail(std::move(e)), Flow::Fail;
                if (beyond.type() == VarType::Bool && beyond.boolValue())
                    break;
                if (!loopBody(body, flow, Flow::ExitFor))
                    return flow;
                value = direct->value.deref();
            }
        } else {
            // A counter that is no plain variable, such as a global member of a host item, is read
            // back through evaluation, since the body or the host may have changed it.
            if (!eval(counter, value))
                return Flow::Fail;
            if (VbsError e = VbsBinary(test, value, to, m_context, &beyond))
                return fail(std::move(e)), Flow::Fail;
            if (beyond.type() == VarType::Bool && beyond.boolValue())
                break;
            if (!loopBody(body, flow, Flow::ExitFor))
                return flow;
            if (!eval(counter, value))
                return Flow::Fail;
        }
        Variant next;
        // The addition comes after the body and the test at the top of the next turn, so the
        // counter ends one step beyond: after For i = 1 To 3 it holds 4.
        if (VbsError e = VbsBinary(VbsOperator::Add, value, step, m_context, &next))
            return fail(std::move(e)), Flow::Fail;
        if (!assign(counter, std::move(next), false))
            return Flow::Fail;
    }
    return Flow::Next;
}

Flow VbsInterpreter::Impl::execForEach(const VbsNode& st)
{
    const VbsNode& counter = *st.children[0];
    const VbsNode& body = *st.children.back();
    Variant collection;
    if (!eval(*st.children[1], collection))
        return Flow::Fail;
    const Variant& c = collection.deref();
    Flow flow = Flow::Next;
    auto turn = [&](Variant item) {
        // Objects have to be assigned as Set does it, or a counter that is a property would get
        // its Let procedure instead.
        const bool isObject = item.type() == VarType::Dispatch;
        if (!assign(counter, std::move(item), isObject)) {
            flow = Flow::Fail;
            return false;
        }
        return loopBody(body, flow, Flow::ExitFor);
    };
    if (c.isArray()) {
        // A copy taken at the start: the body may change the array.
        const std::vector<Variant> items = c.arrayValue()->elements();
        for (const Variant& item : items)
            if (!turn(item))
                return flow;
        return Flow::Next;
    }
    // Nothing and values that are no objects both end in "object required".
    IDispatch* object = c.type() == VarType::Dispatch ? c.dispatchValue() : nullptr;
    if (!object)
        return fail(rtError(vbsObjectRequired)), Flow::Fail;
    // A class of the script has no way to offer an enumerator, so it is refused before anything is
    // called.
    if (dynamic_cast<VbsInstance*>(object))
        return fail(rtError(kNotCollection)), Flow::Fail;
    Variant enumValue;
    DISPPARAMS none;
    EXCEPINFO excep;
    const HRESULT hr =
        object->Invoke(DISPID_NEWENUM, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                       &enumValue, &excep, nullptr);
    // Tested before the result is looked at: a stop during the call must end the run and not
    // appear as "not a collection".
    if (hr == E_ABORT || stopped())
        return abort(), Flow::Fail;
    // The enumerator may come back as either kind of object; both are asked for IEnumVARIANT.
    IUnknown* unknown = enumValue.type() == VarType::Dispatch ? static_cast<IUnknown*>(enumValue.dispatchValue())
                        : enumValue.type() == VarType::Unknown ? enumValue.unknownValue()
                                                                : nullptr;
    ComPtr<IEnumVARIANT> enumerator;
    if (FAILED(hr) || !unknown ||
        FAILED(unknown->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(enumerator.put()))))
        return fail(rtError(kNotCollection)), Flow::Fail;
    for (;;) {
        Variant item;
        ULONG fetched = 0;
        const HRESULT next = enumerator->Next(1, &item, &fetched);
        if (stopped())
            return abort(), Flow::Fail;
        // A failing Next ends the loop in the same way as the end of the collection.
        if (FAILED(next) || fetched == 0)
            break;
        if (!turn(std::move(item)))
            return flow;
    }
    return Flow::Next;
}

// ---- values

bool VbsInterpreter::Impl::scalarOf(Variant& value)
{
    // Replaces an object by the value of its default member, in place; other values pass
    // unchanged. Statements and operators that need a plain value come through here.
    Variant& d = value.deref();
    if (d.type() != VarType::Dispatch)
        return true;
    IDispatch* object = d.dispatchValue();
    if (!object)
        return fail(rtError(91));
    // A default member may return an object that has a default member in turn, perhaps the same
    // object. The call at the end repeats the step, and this test turns an endless chain into an
    // error.
    if (stackExhausted())
        return fail(rtError(vbsOutOfStackSpace));
    std::vector<Arg> none;
    Variant out;
    // An instance of another interpreter takes the Invoke path instead, because its code must run
    // with that interpreter's frames and globals.
    if (VbsInstance* inst = dynamic_cast<VbsInstance*>(object); inst && inst->impl == this) {
        if (!inst->cls->defaultProc)
            return fail(rtError(kNoMember));
        ComPtr<IDispatch> keep(object);
        if (!instanceCall(inst, inst->cls->defaultProc->key, inst->cls->defaultProc->name,
                          DISPATCH_PROPERTYGET | DISPATCH_METHOD, none, &out))
            return false;
    } else {
        ComPtr<IDispatch> keep(object);
        if (!invokeNative(object, QString(), DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, none, &out))
            return false;
    }
    value = std::move(out.deref());
    return scalarOf(value);
}

bool VbsInterpreter::Impl::evalScalar(const VbsNode& node, Variant& out)
{
    return eval(node, out) && scalarOf(out);
}

bool VbsInterpreter::Impl::withObject(Variant& out)
{
    if (frame().with.empty())
        return fail(rtError(vbsObjectRequired));
    out = frame().with.back();
    return true;
}

bool VbsInterpreter::Impl::eval(const VbsNode& node, Variant& out)
{
    if (evalNode(node, out))
        return true;
    // The innermost part that failed, for an expression evaluated alone.
    if (!m_nodePlaced) {
        // A call is placed at its name, not at its parenthesis.
        const VbsNode& at = node.kind == VbsNodeKind::Index && node.children[0]->kind == VbsNodeKind::Name
                                ? *node.children[0]
                                : node;
        // Stays set while the failure passes outwards, so the nodes around this one do not replace
        // the place.
        m_nodePlaced = true;
        m_nodeLine = at.line;
        m_nodeColumn = at.column;
    }
    return false;
}

bool VbsInterpreter::Impl::evalNode(const VbsNode& node, Variant& out)
{
    switch (node.kind) {
    case VbsNodeKind::Program:
    case VbsNodeKind::Paren:
        if (node.children.empty())
            return fail(rtError(vbsTypeMismatch));
        return eval(*node.children[0], out);
    case VbsNodeKind::Literal:
        if (!VbsLiteralValue(node.flags, node.text, &out))
            return fail(rtError(vbsOverflow));
        return true;
    case VbsNodeKind::Empty: out = Variant(); return true;
    case VbsNodeKind::Null: out = Variant::null(); return true;
    case VbsNodeKind::Nothing: out = Variant::fromDispatch(nullptr); return true;
    // The standard mark for an argument left out. Native members receive it as it is, while
    // callProc refuses it.
    case VbsNodeKind::Missing: out = Variant::fromError(DISP_E_PARAMNOTFOUND); return true;
    case VbsNodeKind::Me:
        // Me has a meaning just in a frame that runs for an instance.
        if (!frame().me)
            return fail(rtError(vbsObjectRequired));
        out = Variant::fromDispatch(frame().me);
        return true;
    case VbsNodeKind::New: return newInstance(node.text, out);
    case VbsNodeKind::Unary: return evalUnary(node, out);
    case VbsNodeKind::Binary: return evalBinary(node, out);
    case VbsNodeKind::Name: return callName(node, nullptr, true, &out);
    case VbsNodeKind::Member: return evalMember(node, out);
    case VbsNodeKind::Index: return evalIndex(node, out);
    default: return fail(rtError(vbsTypeMismatch));
    }
}

bool VbsInterpreter::Impl::evalUnary(const VbsNode& node, Variant& out)
{
    VbsOperator op;
    if (!VbsOperatorOf(node.text, true, &op))
        return fail(rtError(vbsTypeMismatch));
    Variant operand;
    if (!evalScalar(*node.children[0], operand))
        return false;
    if (VbsError e = VbsUnary(op, operand.deref(), m_context, &out))
        return fail(std::move(e));
    return true;
}

bool VbsInterpreter::Impl::evalBinary(const VbsNode& node, Variant& out)
{
    VbsOperator op;
    if (!VbsOperatorOf(node.text, false, &op))
        return fail(rtError(vbsTypeMismatch));
    Variant left, right;
    // Is compares the objects themselves, so its sides must not be replaced by their default
    // members.
    if (op == VbsOperator::Is) {
        if (!eval(*node.children[0], left) || !eval(*node.children[1], right))
            return false;
    } else if (!evalScalar(*node.children[0], left) || !evalScalar(*node.children[1], right)) {
        return false;
    }
    if (op == VbsOperator::Concat) {
        // The length is tested before the strings are joined, so a result that is too long is
        // refused without being built. Operands that are not strings count as 0 here.
        const std::size_t l = left.deref().type() == VarType::String ? left.deref().stringValue().size() : 0;
        const std::size_t r = right.deref().type() == VarType::String ? right.deref().stringValue().size() : 0;
        if (l + r > m_context.maxStringLength)
            return fail(rtError(vbsOutOfStringSpace));
    }
    auto literal = [](const VbsNode& n) {
        return n.kind == VbsNodeKind::Literal && (n.flags == vlInteger || n.flags == vlFloat);
    };
    const unsigned literals = (literal(*node.children[0]) ? vbsLiteralLeft : 0u) |
                              (literal(*node.children[1]) ? vbsLiteralRight : 0u);
    if (VbsError e = VbsBinary(op, left.deref(), right.deref(), m_context, &out, literals))
        return fail(std::move(e));
    return true;
}

bool VbsInterpreter::Impl::evalMember(const VbsNode& node, Variant& out)
{
    std::vector<Arg> none;
    return callExpression(node, none, true, &out);
}

bool VbsInterpreter::Impl::evalIndex(const VbsNode& node, Variant& out)
{
    std::vector<Arg> args;
    std::vector<const SafeArray*> locks;
    // The parentheses make this an explicit call, so obj.M() calls M even without arguments. The
    // locks last until the call has returned, and are undone when it fails too.
    bool done = evalArgs(node, 1, args, locks) && callExpression(*node.children[0], args, true, &out, true);
    unlock(locks);
    return done;
}

bool VbsInterpreter::Impl::evalArgs(const VbsNode& node, std::size_t first, std::vector<Arg>& args,
                                    std::vector<const SafeArray*>& locks)
{
    // The inner minimum keeps the unsigned subtraction from wrapping when the node has fewer
    // children than first.
    args.reserve(node.children.size() - std::min(first, node.children.size()));
    for (std::size_t i = first; i < node.children.size(); ++i) {
        const VbsNode& a = *node.children[i];
        Arg arg;
        // Variables and array elements go by reference; anything else
        // (parentheses, properties, constants) as a copy.
        if (a.kind == VbsNodeKind::Name) {
            // The pointer leads into an entry of an unordered_map, whose elements do not move when
            // the map grows. It stays good when the called code adds variables to the same scope.
            if (Var* var = findVar(keyOf(a)); var && !var->isConst) {
                arg.ref = &var->value.deref();
                args.push_back(std::move(arg));
                continue;
            }
        } else if (a.kind == VbsNodeKind::Index && a.children.size() > 1 &&
                   a.children[0]->kind == VbsNodeKind::Name) {
            Var* var = findVar(keyOf(*a.children[0]));
            // Inside a function f, f(1) is a call to itself and not an element of its result, so
            // the function's own name is left to the evaluation below.
            if (var && !var->isResult && var->value.deref().isArray()) {
                std::vector<Arg> indexArgs;
                if (!evalArgs(a, 1, indexArgs, locks))
                    return false;
                std::vector<LONG> indices;
                if (!evalIndices(indexArgs, indices))
                    return false;
                Variant& array = var->value.deref();
                Variant* element = nullptr;
                if (FAILED(array.arrayValue()->elementAt(indices, &element)))
                    return fail(rtError(vbsSubscriptOutOfRange));
                // The array keeps its bounds while the element is lent out.
                const SafeArray* sa = array.arrayValue().get();
                ++m_locks[sa];
                locks.push_back(sa);
                arg.ref = element;
                args.push_back(std::move(arg));
                continue;
            }
        }
        if (!eval(a, arg.value))
            return false;
        // Takes a copy of what the value refers to, so a later change of that variable cannot
        // reach an argument meant as a copy.
        if (arg.value.isByRef())
            arg.value = Variant(arg.value.deref());
        args.push_back(std::move(arg));
    }
    return true;
}

void VbsInterpreter::Impl::unlock(std::vector<const SafeArray*>& locks)
{
    // The same array can be lent more than once: f a(0), a(1) raises its count to 2, and the entry
    // goes just when both are given back.
    for (const SafeArray* sa : locks) {
        auto it = m_locks.find(sa);
        if (it != m_locks.end() && --it->second == 0)
            m_locks.erase(it);
    }
    locks.clear();
}

bool VbsInterpreter::Impl::evalIndices(const std::vector<Arg>& args, std::vector<LONG>& indices)
{
    indices.clear();
    for (const Arg& a : args) {
        // A copy, because scalarOf replaces an object by its default value, and the caller's
        // variable must keep the object.
        Variant v = a.get();
        if (!scalarOf(v))
            return false;
        double n = 0;
        if (VbsError e = VbsToNumber(v, *m_context.locale, &n))
            return fail(std::move(e));
        n = VbsRoundEven(n);
        // Tested before the cast: turning a double outside the range into an integer is undefined
        // in C++.
        if (n < double(std::numeric_limits<LONG>::min()) || n > double(std::numeric_limits<LONG>::max()))
            return fail(rtError(vbsSubscriptOutOfRange));
        indices.push_back(static_cast<LONG>(n));
    }
    return true;
}

Var* VbsInterpreter::Impl::findVar(const QString& key)
{
    // Looks from the inside out: the procedure's variables, the fields of its instance, then the
    // globals. Null does not mean that the name is unknown, as procedures, library names and host
    // items are tried by the callers.
    Frame& f = frame();
    if (f.proc) {
        if (auto it = f.locals.find(key); it != f.locals.end())
            return &it->second;
    }
    if (f.me) {
        if (auto it = f.me->fields.find(key); it != f.me->fields.end())
            return &it->second;
    }
    if (auto it = m_globals.find(key); it != m_globals.end())
        return &it->second;
    return nullptr;
}

Proc* VbsInterpreter::Impl::findProc(const QString& key, VbsInstance** me)
{
    *me = nullptr;
    // Inside a class its own methods and then its Property Gets come before the script's
    // procedures, and me is set just for those. Let and Set procedures are not looked for here;
    // assign handles them.
    if (VbsInstance* inst = frame().me) {
        auto m = inst->cls->methods.find(key);
        if (m != inst->cls->methods.end()) {
            *me = inst;
            return m->second;
        }
        auto g = inst->cls->gets.find(key);
        if (g != inst->cls->gets.end()) {
            *me = inst;
            return g->second;
        }
    }
    auto p = m_procs.find(key);
    return p == m_procs.end() ? nullptr : p->second.get();
}

ComPtr<IDispatch> VbsInterpreter::Impl::item(std::size_t index)
{
    // Items can be added after the first lookup, so the cache is brought up to the length of the
    // list each time.
    if (m_itemCache.size() < m_items.size())
        m_itemCache.resize(m_items.size());
    // An answer of null is not remembered, so the host is asked again at the next use of the name.
    if (!m_itemCache[index] && m_host.itemObject)
        m_itemCache[index] = m_host.itemObject(m_items[index].first);
    return m_itemCache[index];
}

bool VbsInterpreter::Impl::globalMember(const QString& name, IDispatch** object, DISPID* id)
{
    // Goes through the items in the order they were added, and the first one that knows the name
    // wins. The object returned is held by the cache and not by the caller, who takes a reference
    // before calling it.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i].second)
            continue;
        ComPtr<IDispatch> o = item(i);
        if (!o)
            continue;
        const DISPID d = dispIdOf(o.get(), name);
        if (d != DISPID_UNKNOWN) {
            *object = o.get();
            *id = d;
            return true;
        }
    }
    return false;
}

bool VbsInterpreter::Impl::callName(const VbsNode& nameNode, std::vector<Arg>* args, bool wantValue, Variant* out)
{
    const QString& name = nameNode.text;
    const QString& key = keyOf(nameNode);
    Variant scratch;
    if (!out)
        out = &scratch;
    // Variables come before procedures. The exception is a function's own name with arguments:
    // inside f, "f" reads the result so far, while "f(n - 1)" calls it again.
    if (Var* var = findVar(key); var && !(var->isResult && args)) {
        if (!args) {
            *out = var->value.deref();
            return true;
        }
        return indexValue(var->value.deref(), *args, name, out);
    }
    VbsInstance* me = nullptr;
    if (Proc* proc = findProc(key, &me)) {
        std::vector<Arg> none;
        // Keeps the instance alive while its method runs, in case the method drops the last
        // reference to it.
        ComPtr<IDispatch> keep(me);
        return callProc(proc, me, args ? *args : none, out);
    }
    return callOtherName(name, key, args, out);
}

bool VbsInterpreter::Impl::callOtherName(const QString& name, const QString& key, std::vector<Arg>* args, Variant* out)
{
    if (key == QLatin1String("err")) {
        *out = Variant::fromDispatch(m_errObject.get());
        return !args || args->empty() || indexValue(*out, *args, name, out);
    }
    // The library comes before the host's items, so an item cannot take over the name of a
    // language function. A variable or procedure of the script can, since callName has tried those
    // already.
    if (const VbsLibraryFunction* function = VbsFindLibraryFunction(name))
        return callLibrary(*function, args, out);
    if (VbsLibraryConstant(name, out))
        return !args || args->empty() || indexValue(Variant(*out), *args, name, out);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        ComPtr<IDispatch> o = item(i);
        if (!o)
            break;
        *out = Variant::fromDispatch(o.get());
        return !args || args->empty() || indexValue(Variant(*out), *args, name, out);
    }
    IDispatch* object = nullptr;
    DISPID id = DISPID_UNKNOWN;
    if (globalMember(name, &object, &id)) {
        ComPtr<IDispatch> keep(object);
        std::vector<Arg> none;
        return callNative(object, name, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args ? *args : none, out);
    }
    // An unknown name with arguments cannot be a new variable, so it fails in either mode. Without
    // Option Explicit, a plain read gives Empty and creates nothing.
    if (args)
        return fail(rtAbout(vbsTypeMismatch, name));
    if (frame().explicitNames)
        return fail(rtAbout(vbsVariableUndefined, name));
    *out = Variant();
    return true;
}

// A value with arguments: an array's element or an object's default member.
bool VbsInterpreter::Impl::indexValue(const Variant& value, std::vector<Arg>& args, const QString& name, Variant* out)
{
    const Variant& v = value.deref();
    if (v.isArray()) {
        std::vector<LONG> indices;
        if (!evalIndices(args, indices))
            return false;
        Variant element;
        if (VbsError e = VbsArrayElement(v, indices, &element))
            return fail(std::move(e));
        *out = std::move(element);
        return true;
    }
    if (v.type() == VarType::Dispatch) {
        // Empty parentheses after an object give the object itself and do not call its default
        // member.
        if (args.empty()) {
            *out = v;
            return true;
        }
        return callOn(v, QString(), args, DISPATCH_METHOD | DISPATCH_PROPERTYGET, out);
    }
    return fail(rtAbout(vbsTypeMismatch, name));
}

bool VbsInterpreter::Impl::callExpression(const VbsNode& callee, std::vector<Arg>& args, bool wantValue, Variant* out,
                                          bool explicitCall)
{
    switch (callee.kind) {
    case VbsNodeKind::Name: return callName(callee, &args, wantValue, out);
    case VbsNodeKind::Member: {
        Variant object;
        if (callee.children.empty() ? !withObject(object) : !eval(*callee.children[0], object))
            return false;
        // obj.M() and the statement obj.M call M: a script engine's function
        // would otherwise be read as a value.
        const WORD flags = explicitCall && args.empty() ? WORD(DISPATCH_METHOD)
                                                        : WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        return callOn(object, callee.text, args, flags, out, &keyOf(callee));
    }
    default: {
        Variant value;
        if (!eval(callee, value))
            return false;
        // Reached by callees such as f(1)(2): the inner call gives a value, which the outer
        // arguments then index.
        if (args.empty()) {
            if (out)
                *out = std::move(value);
            return true;
        }
        Variant scratch;
        return indexValue(value, args, callee.text, out ? out : &scratch);
    }
    }
}

// A member of an object (the default member for an empty name).
bool VbsInterpreter::Impl::callOn(const Variant& target, const QString& member, std::vector<Arg>& args, WORD flags,
                                  Variant* out, const QString* key)
{
    const Variant& t = target.deref();
    if (t.type() != VarType::Dispatch)
        return fail(member.isEmpty() ? rtError(vbsTypeMismatch) : rtAbout(vbsObjectRequired, member));
    IDispatch* object = t.dispatchValue();
    if (!object)
        return fail(rtError(91));
    // The member may run code that clears the variable holding this object; the extra reference
    // lasts until it returns.
    ComPtr<IDispatch> keep(object);
    Variant scratch;
    if (!out)
        out = &scratch;
    // Instances of this interpreter are called directly, which keeps errors in m_error and avoids
    // the trip through DISPPARAMS. Others go by identifier like native objects.
    if (VbsInstance* inst = dynamic_cast<VbsInstance*>(object); inst && inst->impl == this) {
        if (member.isEmpty()) {
            if (!inst->cls->defaultProc)
                return fail(rtError(kNoMember));
            return instanceCall(inst, inst->cls->defaultProc->key, inst->cls->defaultProc->name, flags, args, out);
        }
        return instanceCall(inst, key ? *key : keyOf(member), member, flags, args, out);
    }
    const DISPID id = member.isEmpty() ? DISPID_VALUE : dispIdOf(object, member);
    if (id == DISPID_UNKNOWN)
        return fail(rtAbout(kNoMember, member));
    return callNative(object, member, id, flags, args, out);
}

bool VbsInterpreter::Impl::callNative(IDispatch* object, const QString& name, DISPID id, WORD flags,
                                      std::vector<Arg>& args, Variant* out)
{
    if (!args.empty() && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
        // items(i) where Items takes no index: the collection's own default.
        if (auto* plain = dynamic_cast<DispatchObject*>(object); plain && plain->isPlainProperty(id)) {
            // The property is read without arguments first, and its result is then indexed with
            // the ones given.
            std::vector<Arg> none;
            Variant value;
            if (!invokeNative(object, name, id, DISPATCH_PROPERTYGET, none, &value))
                return false;
            Variant scratch;
            return indexValue(value, args, name, out ? out : &scratch);
        }
    }
    return invokeNative(object, name, id, flags, args, out);
}

bool VbsInterpreter::Impl::invokeNative(IDispatch* object, const QString& name, DISPID id, WORD flags,
                                        std::vector<Arg>& args, Variant* out)
{
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // COM's order: the last argument first; a put's value before all.
    std::vector<Variant> reversed;
    reversed.reserve(args.size());
    // For obj.M 1, 2 the array holds 2 and then 1. References are passed on as such, so the member
    // can write to the script's variables. A put has its value as the last argument, which this
    // order brings to the front where COM wants it.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->ref ? Variant::byRef(it->ref) : it->value);
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    if (put) {
        // A put must name its value argument with this identifier; without it, a receiver could
        // take the value for an index.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep;
    UINT argErr = 0;
    Variant result;
    HRESULT hr;
    {
        ScriptAbortScope scope(m_host.stopFlag, m_host.heapLimit);
        hr = object->Invoke(id, LOCALE_SYSTEM_DEFAULT, flags, &params, &result, &excep, &argErr);
    }
    // A stop can come back as a result code, inside the exception record, or as the flag alone.
    // All three end the run and do not become errors that the script could handle.
    if (hr == E_ABORT || stopped() || (hr == DISP_E_EXCEPTION && excep.scode == E_ABORT))
        return abort();
    if (SUCCEEDED(hr)) {
        if (out)
            *out = std::move(result.deref());
        return true;
    }
    switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME:
        return fail(name.isEmpty() ? rtError(kNoMember) : rtAbout(kNoMember, name));
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_PARAMNOTOPTIONAL: return fail(rtError(kWrongArgs));
    case DISP_E_TYPEMISMATCH: return fail(rtError(vbsTypeMismatch));
    case DISP_E_OVERFLOW: return fail(rtError(vbsOverflow));
    case DISP_E_BADINDEX: return fail(rtError(vbsSubscriptOutOfRange));
    case DISP_E_EXCEPTION: {
        // The full code wins over the short one, and E_FAIL stands in when the object gave
        // neither. A wCode of 1000 is packed to 0x800A03E8, which the next step turns back into
        // 1000.
        const HRESULT code = excep.scode != S_OK ? excep.scode
                             : excep.wCode ? hresultFromBits(0x800A0000u | excep.wCode)
                                           : E_FAIL;
        const int number = numberOfHresult(code);
        const QString description =
            excep.bstrDescription.isEmpty() ? runtimeText(number) : excep.bstrDescription;
        return fail(VbsError{number, description}, excep.bstrSource);
    }
    default: return fail(VbsError{numberOfHresult(hr), platform::hresultText(hr)});
    }
}

bool VbsInterpreter::Impl::callProc(Proc* proc, VbsInstance* me, std::vector<Arg>& args, Variant* out)
{
    if (args.size() != proc->params.size())
        return fail(rtError(kWrongArgs));
    // An argument left out in the middle, as in f(1, , 2), passes the count test above and is
    // caught here.
    for (const Arg& a : args)
        if (!a.ref && isMissingArgument(a.value))
            return fail(rtError(kWrongArgs)); // script procedures have no optional parameters
    // Two limits guard recursion: the fixed number of levels, and the room left on this thread's
    // stack, which may run out first on a small one.
    if (m_depth >= kVbsMaxCallDepth || stackExhausted())
        return fail(rtError(vbsOutOfStackSpace));
    Frame f;
    f.proc = proc;
    f.me = me;
    f.explicitNames = proc->explicitNames;
    f.block = proc->block;
    for (std::size_t i = 0; i < args.size(); ++i) {
        Var v;
        const Arg& a = args[i];
        // A ByRef parameter becomes a link to the caller's variable, so writing to it changes that
        // variable. A ByVal one, or one whose argument is an expression, gets a value of its own.
        if (a.ref && !proc->params[i].second)
            v.value = Variant::byRef(a.ref);
        else
            v.value = a.get();
        f.locals.emplace(proc->params[i].first, std::move(v));
    }
    const bool hasResult = proc->kind == ProcKind::Function || proc->kind == ProcKind::Get;
    if (hasResult) {
        // The result is a local variable under the function's own name, Empty at first, so a
        // function that assigns nothing returns Empty.
        Var result;
        result.isResult = true;
        f.locals.emplace(proc->key, std::move(result));
    }
    // Pushed before the variables are declared, because the sizes of arrays are evaluated in the
    // procedure's own scope.
    m_frames.push_back(&f);
    ++m_depth;
    bool done = true;
    for (const VbsNode* dim : proc->dims)
        if (!declareVar(f.locals, *dim, true, true)) {
            done = false;
            break;
        }
    // Exit Sub and Exit Function arrive as a Flow other than Fail, and so end the call normally.
    if (done && proc->body)
        done = execBlock(*proc->body) != Flow::Fail;
    --m_depth;
    m_frames.pop_back();
    if (!done)
        return false;
    // The frame is off the stack but f still exists here, so the result can be copied out of its
    // variables.
    if (out)
        *out = hasResult ? Variant(f.locals[proc->key].value.deref()) : Variant();
    return true;
}

bool VbsInterpreter::Impl::instanceCall(VbsInstance* inst, const QString& key, const QString& name, WORD flags,
                                        std::vector<Arg>& args, Variant* out)
{
    ClassDef* cls = inst->cls;
    // Private members can be reached just while the code running belongs to this same object;
    // another object of the same class does not count.
    const bool inside = !m_frames.empty() && frame().me == inst;
    auto visible = [&](bool isPublic) { return isPublic || inside; };
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    ComPtr<IDispatch> keep(inst);
    if (auto f = inst->fields.find(key); f != inst->fields.end() && visible(f->second.isPublic)) {
        if (put) {
            // The value to store is the last argument, as putMember adds it. What is left are the
            // indices: for obj.a(2) = 5 the arguments are 2 and 5, and after the pop just 2.
            Variant value = args.back().get();
            args.pop_back();
            if (args.empty())
                return writeVar(f->second, name, std::move(value));
            std::vector<LONG> indices;
            if (!evalIndices(args, indices))
                return false;
            if (!f->second.value.deref().isArray())
                return fail(rtAbout(vbsTypeMismatch, name));
            if (VbsError e = VbsArrayStore(f->second.value.deref(), indices, value))
                return fail(std::move(e));
            return true;
        }
        if (args.empty()) {
            if (out)
                *out = f->second.value.deref();
            return true;
        }
        Variant scratch;
        return indexValue(f->second.value.deref(), args, name, out ? out : &scratch);
    }
    if (put) {
        auto& table = (flags & DISPATCH_PROPERTYPUTREF) ? cls->sets : cls->lets;
        auto p = table.find(key);
        if (p == table.end() && (flags & DISPATCH_PROPERTYPUTREF) == 0) {
            // A Let of an object to a property that only has Set.
            p = cls->sets.find(key);
            if (p == cls->sets.end())
                p = table.end();
        }
        if (p == table.end() || !visible(p->second->isPublic)) {
            auto other = (flags & DISPATCH_PROPERTYPUTREF) ? cls->lets.find(key) : cls->sets.find(key);
            auto& otherTable = (flags & DISPATCH_PROPERTYPUTREF) ? cls->lets : cls->sets;
            if (other != otherTable.end() && visible(other->second->isPublic))
                return callProc(other->second, inst, args, nullptr);
            return fail(rtAbout(kNoMember, name));
        }
        return callProc(p->second, inst, args, nullptr);
    }
    auto g = cls->gets.find(key);
    if (g != cls->gets.end() && visible(g->second->isPublic))
        return callProc(g->second, inst, args, out);
    auto m = cls->methods.find(key);
    if (m != cls->methods.end() && visible(m->second->isPublic))
        return callProc(m->second, inst, args, out);
    return fail(rtAbout(kNoMember, name));
}

bool VbsInterpreter::Impl::newInstance(const QString& className, Variant& out)
{
    auto it = m_classes.find(keyOf(className));
    // Classes of the script are tried first, so one named RegExp hides the built-in class.
    if (it == m_classes.end()) {
        // The language's one built-in class.
        if (className.compare(QLatin1String("RegExp"), Qt::CaseInsensitive) == 0 && m_host.createObject) {
            if (ComPtr<IDispatch> re = m_host.createObject(QStringLiteral("VBScript.RegExp"))) {
                out = Variant::fromDispatch(re.get());
                return true;
            }
        }
        return fail(rtAbout(vbsClassNotDefined, className));
    }
    ClassDef* cls = it->second.get();
    ComPtr<VbsInstance> inst(new VbsInstance(this, cls));
    // The new object starts with a reference of its own. Dropping it leaves the ComPtr as the
    // single owner, so the object goes by itself on the failing paths below.
    inst->Release(); // ComPtr took its own reference
    for (const auto& [var, isPublic] : cls->fields) {
        // Field bounds are constants: evaluated where the class is used.
        if (!declareVar(inst->fields, *var, isPublic, true))
            return false;
    }
    if (cls->init) {
        std::vector<Arg> none;
        if (!callProc(cls->init, inst.get(), none, nullptr)) {
            inst->terminated = true; // never initialised: no Terminate
            return false;
        }
    }
    out = Variant::fromDispatch(inst.get());
    return true;
}

void VbsInterpreter::Impl::runTerminate(VbsInstance* inst)
{
    // After a stop, or once the globals are cleared, objects are freed without running their
    // script code.
    if (stopped() || m_closing)
        return;
    // The error in flight (if any) belongs to the code that released the object.
    const VbsError error = m_error;
    const QString source = m_errorSource;
    const bool aborted = m_aborted, placed = m_placed;
    const unsigned block = m_failBlock;
    const int line = m_failLine, column = m_failColumn;
    Frame base;
    base.native = true;
    // An object can be released by the host while no script runs, and the called code needs a
    // frame below it.
    const bool needBase = m_frames.empty();
    if (needBase)
        m_frames.push_back(&base);
    clearFailure();
    std::vector<Arg> none;
    // An error in Class_Terminate has no statement of the script to go to, so the host is told and
    // the releasing code goes on. Where no statement was recorded, the procedure's own place is
    // given.
    if (!callProc(inst->cls->term, inst, none, nullptr) && !m_aborted && m_host.reportError) {
        VbsRunFailure f;
        f.error = m_error;
        f.block = m_placed ? m_failBlock : inst->cls->term->block;
        f.line = m_placed ? m_failLine : inst->cls->term->node->line;
        f.column = m_placed ? m_failColumn : inst->cls->term->node->column;
        m_host.reportError(f);
    }
    if (needBase)
        m_frames.pop_back();
    m_error = error;
    m_errorSource = source;
    // The saved error comes back, but a stop that happened inside the procedure is kept, since it
    // has to end the outer run as well.
    m_aborted = aborted || m_aborted;
    m_placed = placed;
    m_failBlock = block;
    m_failLine = line;
    m_failColumn = column;
}

// ---- assignment

bool VbsInterpreter::Impl::writeVar(Var& var, const QString& name, Variant value)
{
    if (var.isConst)
        return fail(rtAbout(kIllegalAssignment, name));
    // Storing over the variable would let go of an array that a running call still holds an
    // element of.
    if (lockedArray(var.value))
        return fail(rtError(kArrayLocked));
    // A reference is replaced by the value it leads to, so the variable does not become a second
    // name for another one.
    if (value.isByRef())
        value = Variant(value.deref());
    if (value.isArray() && value.arrayValue()->elements().size() * sizeof(Variant) > m_host.heapLimit)
        return fail(rtError(vbsOutOfMemory));
    // Goes through deref(), so assigning to a ByRef parameter changes the caller's variable.
    var.value.deref() = std::move(value);
    return true;
}

bool VbsInterpreter::Impl::putMember(const Variant& object, const QString& member, std::vector<Arg>& args,
                                     Variant value, bool isSet, const QString* key)
{
    // The value goes last, after the indices. instanceCall takes it from there, and invokeNative's
    // reversed order brings it to the front.
    Arg v;
    v.value = std::move(value);
    args.push_back(std::move(v));
    return callOn(object, member, args, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, nullptr, key);
}

bool VbsInterpreter::Impl::assign(const VbsNode& target, Variant value, bool isSet)
{
    switch (target.kind) {
    case VbsNodeKind::Name: {
        const QString& key = keyOf(target);
        if (Var* var = findVar(key))
            return writeVar(*var, target.text, std::move(value));
        // Inside a class, "x = 5" calls the class's own Property Let x when no variable has that
        // name.
        if (VbsInstance* inst = frame().me) {
            auto& table = isSet ? inst->cls->sets : inst->cls->lets;
            if (table.count(key)) {
                std::vector<Arg> args;
                Arg a;
                a.value = std::move(value);
                args.push_back(std::move(a));
                return instanceCall(inst, key, target.text,
                                    isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, args, nullptr);
            }
        }
        VbsInstance* me = nullptr;
        // Names of procedures, of Err and of the library cannot be assigned. A function setting
        // its result does not get this far, because its own name was found among the local
        // variables above.
        if (findProc(key, &me) || key == QLatin1String("err") || VbsIsLibraryFunction(target.text))
            return fail(rtAbout(kIllegalAssignment, target.text));
        IDispatch* object = nullptr;
        DISPID id = DISPID_UNKNOWN;
        // Comes before the creation of a variable, so assigning to a global member of a host item
        // sets the item's property.
        if (globalMember(target.text, &object, &id)) {
            ComPtr<IDispatch> keep(object);
            std::vector<Arg> args;
            Arg a;
            a.value = std::move(value);
            args.push_back(std::move(a));
            return invokeNative(object, target.text, id, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                                args, nullptr);
        }
        if (frame().explicitNames)
            return fail(rtAbout(vbsVariableUndefined, target.text));
        // Without Option Explicit the first assignment creates the variable, local in a procedure
        // and global outside one.
        VarMap& map = frame().proc ? frame().locals : m_globals;
        return writeVar(map[key], target.text, std::move(value));
    }
    case VbsNodeKind::Member: {
        Variant object;
        if (target.children.empty() ? !withObject(object) : !eval(*target.children[0], object))
            return false;
        std::vector<Arg> none;
        return putMember(object, target.text, none, std::move(value), isSet, &keyOf(target));
    }
    case VbsNodeKind::Index: {
        std::vector<Arg> args;
        std::vector<const SafeArray*> locks;
        const VbsNode& callee = *target.children[0];
        bool done = evalArgs(target, 1, args, locks);
        if (done && callee.kind == VbsNodeKind::Name) {
            const QString& key = keyOf(callee);
            Var* var = findVar(key);
            if (var && var->value.deref().isArray()) {
                std::vector<LONG> indices;
                done = evalIndices(args, indices);
                if (done) {
                    if (VbsError e = VbsArrayStore(var->value.deref(), indices, value))
                        done = fail(std::move(e));
                }
            } else if (var && var->value.deref().type() == VarType::Dispatch) {
                // With an empty member name the put goes to the default member: d("k") = 1 calls
                // it with "k" and 1.
                done = putMember(var->value.deref(), QString(), args, std::move(value), isSet);
            } else if (!var && frame().me &&
                       (isSet ? frame().me->cls->sets : frame().me->cls->lets).count(key)) {
                Arg a;
                a.value = std::move(value);
                args.push_back(std::move(a));
                done = instanceCall(frame().me, key, callee.text,
                                    isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, args, nullptr);
            } else {
                done = fail(var ? rtAbout(vbsTypeMismatch, callee.text)
                                : frame().explicitNames ? rtAbout(vbsVariableUndefined, callee.text)
                                                        : rtAbout(vbsTypeMismatch, callee.text));
            }
        } else if (done && callee.kind == VbsNodeKind::Member) {
            Variant object;
            done = callee.children.empty() ? withObject(object) : eval(*callee.children[0], object);
            if (done)
                done = putMember(object, callee.text, args, std::move(value), isSet);
        } else if (done) {
            // The callee is an expression of its own, as in f(1)(2) = 3: its value must be an
            // object, whose default member takes the put.
            Variant object;
            done = eval(callee, object) && putMember(object, QString(), args, std::move(value), isSet);
        }
        // Reached on success and failure alike, as the branches above set done and do not return.
        unlock(locks);
        return done;
    }
    default: return fail(rtError(kIllegalAssignment));
    }
}

// ---- calls from native code

HRESULT VbsInterpreter::Impl::nativeCall(const std::function<bool(std::vector<Arg>&, Variant*)>& body,
                                         DISPPARAMS* params, Variant* result, EXCEPINFO* excep, bool put)
{
    if (stopped())
        return E_ABORT;
    std::vector<Arg> args;
    const UINT count = params ? params->cArgs : 0;
    // rgvarg holds the last argument first; a put's value comes first of all
    // and goes last in script order.
    const UINT first = put ? 1 : 0;
    // For a put with the index list (a, b) and the value v, rgvarg is v, b, a. The loop reads from
    // the end down to 1 and gives a, b; v is added after it, so the script side sees a, b, v.
    for (UINT i = count; i > first; --i) {
        Arg a;
        Variant& v = params->rgvarg[i - 1];
        // A reference from the caller stays one, so a ByRef parameter of the script can write back
        // to the caller's variable.
        if (v.isByRef())
            a.ref = &v.deref();
        else
            a.value = v;
        args.push_back(std::move(a));
    }
    if (put && count) {
        Arg a;
        a.value = params->rgvarg[0].deref();
        args.push_back(std::move(a));
    }
    // Saves the state of a run this call interrupts (a member calling back).
    const VbsError error = m_error;
    const bool placed = m_placed;
    // Stands for the native caller when no script is running; it is marked native so that the
    // debugger's list leaves it out.
    Frame base;
    base.native = true;
    const bool needBase = m_frames.empty();
    if (needBase)
        m_frames.push_back(&base);
    clearFailure();
    Variant out;
    if (m_entryHook)
        m_entryHook(true);
    const bool done = body(args, &out);
    // The two entry hook calls enclose the body, and the second is made after a failure too, so
    // they stay in pairs.
    if (m_entryHook)
        m_entryHook(false);
    if (needBase)
        m_frames.pop_back();
    HRESULT hr = S_OK;
    if (!done) {
        // A stop goes out as E_ABORT, which invokeNative recognises when the caller is another
        // script.
        if (m_aborted || stopped()) {
            hr = E_ABORT;
            if (excep)
                excep->scode = E_ABORT;
        } else {
            hr = DISP_E_EXCEPTION;
            VbsRunFailure failure;
            failure.error = m_error;
            // A failure before the first statement, such as a wrong argument count, has no place
            // and is given as zeros.
            failure.block = m_placed ? m_failBlock : 0;
            failure.line = m_placed ? m_failLine : 0;
            failure.column = m_placed ? m_failColumn : 0;
            m_lastCallFailure = failure;
            if (excep) {
                excep->bstrSource = m_errorSource;
                excep->bstrDescription = m_error.description;
                excep->scode = m_error.number > 0 && m_error.number <= 0xFFFF
                                   ? hresultFromBits(0x800A0000u | std::uint32_t(m_error.number))
                                   : static_cast<HRESULT>(m_error.number);
            }
        }
    } else if (result) {
        *result = std::move(out);
    }
    // Unlike the error, a stop is handed on to the interrupted run, which must end too.
    const bool aborted = m_aborted;
    clearFailure();
    m_error = error;
    m_placed = placed;
    m_aborted = aborted;
    return hr;
}

// ---- the public face

VbsInterpreter::VbsInterpreter(Host host) : m_impl(std::make_unique<Impl>(std::move(host))) {}

VbsInterpreter::~VbsInterpreter()
{
    // Runs while the interpreter is still whole, because clearing the globals may run
    // Class_Terminate.
    close();
    // Our reference keeps the script's globals alive until they are told
    // that the interpreter is gone.
    if (m_impl->m_scriptGlobals)
        m_impl->m_scriptGlobals->impl = nullptr;
    m_impl->m_scriptGlobals = nullptr;
    m_scriptGlobalsRef.reset();
}


// ---- the function library

namespace {

// The object GetRef gives: its default member calls the procedure.
class VbsProcedureReference : public platform::com::ComObject<IDispatch, IDispatchMembers> {
public:
    // Holds a shared pointer to the interpreter's address rather than the address itself. The
    // interpreter clears it when it goes, so a reference kept longer can tell and answers
    // E_UNEXPECTED.
    VbsProcedureReference(std::shared_ptr<VbsInterpreter::Impl*> impl, QString key)
        : m_impl(std::move(impl)), m_key(std::move(key))
    {
    }

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID, DISPID* ids) override
    {
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        Q_UNUSED(names);
        // The reference has no named members; it is called through DISPID_VALUE alone.
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT*) override;

    HRESULT GetMemberNames(QStringList* names) override
    {
        names->clear();
        return S_OK;
    }

private:
    std::shared_ptr<VbsInterpreter::Impl*> m_impl;
    QString m_key;
};

} // namespace

HRESULT VbsProcedureReference::Invoke(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result,
                                      EXCEPINFO* excep, UINT*)
{
    VbsInterpreter::Impl* in = *m_impl;
    if (!in)
        return E_UNEXPECTED;
    if (id != DISPID_VALUE || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_MEMBERNOTFOUND;
    // Looked up by name at the time of the call, so a procedure defined again after GetRef is the
    // one that runs.
    auto p = in->m_procs.find(m_key);
    if (p == in->m_procs.end())
        return DISP_E_MEMBERNOTFOUND;
    Proc* proc = p->second.get();
    if ((params ? params->cArgs : 0) != proc->params.size())
        return DISP_E_BADPARAMCOUNT;
    ComPtr<IDispatch> keep(this);
    return in->nativeCall([in, proc](std::vector<Arg>& args, Variant* out) {
        return in->callProc(proc, nullptr, args, out);
    }, params, result, excep, false);
}

bool VbsInterpreter::Impl::callLibrary(const VbsLibraryFunction& function, std::vector<Arg>* args, Variant* out)
{
    std::vector<Variant> values;
    if (args) {
        values.reserve(args->size());
        // Variables go by reference: no array is copied for UBound or Join.
        for (Arg& a : *args)
            values.push_back(a.ref ? Variant::byRef(a.ref) : std::move(a.value));
    }
    Variant result;
    VbsError e = VbsCallLibrary(function, m_library, values, &result);
    // Tested before the error: the host functions return an empty error for a stop, which would
    // otherwise pass as success.
    if (m_aborted)
        return false;
    if (e)
        return fail(std::move(e));
    *out = std::move(result.deref());
    return true;
}

// Randomize [n]: n's high word, folded, replaces the middle of the seed;
// without n the time of day does.
bool VbsInterpreter::Impl::randomize(const VbsNode& st)
{
    double seed = 0;
    if (!st.children.empty()) {
        Variant v;
        if (!evalScalar(*st.children[0], v))
            return false;
        if (VbsError e = VbsToNumber(v, *m_context.locale, &seed))
            return fail(std::move(e));
    } else {
        const double now = VbsNowSerial();
        // The fraction of the day number is the time of day: 0.5 gives 43200 seconds.
        seed = (now - std::floor(now)) * 86400.0;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seed, sizeof bits);
    std::uint32_t high = std::uint32_t(bits >> 32);
    // For Randomize 1 the double's high word is 0x3FF00000; its halves 0x0000 and 0x3FF0 combine
    // to 0x3FF0, and the shift gives 0x3FF000. Put into the starting seed 0x50000, that makes
    // 0x3FF000. The lowest byte of the old seed stays, so the sequence also depends on what came
    // before.
    high = ((high & 0xFFFF) ^ (high >> 16)) << 8;
    m_random.seed = (m_random.seed & 0xFF0000FFu) | (high & 0xFFFF00u);
    m_random.seed &= 0xFFFFFFu;
    return true;
}

VbsError VbsInterpreter::Impl::LibraryHost::evalText(const QString& text, Variant* out)
{
    VbsParseOptions options;
    options.expression = true;
    options.memoryLimit = in->m_host.heapLimit;
    VbsSyntaxError syntax;
    const std::unique_ptr<VbsNode> tree = VbsParse(text, options, syntax);
    if (!tree)
        return VbsError{syntax.number, syntax.description};
    if (in->m_depth >= kVbsMaxCallDepth || in->stackExhausted())
        return rtError(vbsOutOfStackSpace);
    ++in->m_depth;
    // The text runs in the frame of the code that called Eval, so it sees that code's variables;
    // the mark is what tells the two apart for the debugger.
    in->m_evals.push_back({in->m_frames.size(), in->m_frames.empty() ? 0 : in->frame().line,
                           in->m_frames.empty() ? 0 : in->frame().column});
    Variant value;
    const bool done = in->eval(*tree, value);
    in->m_evals.pop_back();
    --in->m_depth;
    if (!done) {
        // The failing node belongs to the text's own tree, so its place is dropped and the
        // expression around the call to Eval records one in the script.
        in->m_nodePlaced = false;
        return in->m_aborted ? VbsError{} : in->m_error;
    }
    *out = std::move(value.deref());
    return {};
}

VbsError VbsInterpreter::Impl::LibraryHost::executeText(const QString& text, bool global)
{
    VbsParseOptions options;
    options.memoryLimit = in->m_host.heapLimit;
    VbsSyntaxError syntax;
    std::unique_ptr<VbsNode> tree = VbsParse(text, options, syntax);
    if (!tree)
        return VbsError{syntax.number, syntax.description};
    if (in->m_depth >= kVbsMaxCallDepth || in->stackExhausted())
        return rtError(vbsOutOfStackSpace);
    const VbsNode* program = tree.get();
    // Procedures and classes it defines point into its tree: it stays.
    const bool defines = std::any_of(program->children.begin(), program->children.end(), [](const auto& c) {
        return isProcNode(c->kind) || c->kind == VbsNodeKind::Class;
    });
    if (defines)
        in->m_programs.push_back(std::move(tree));
    // The text has no block number of its own; what it defines and the errors in it are booked to
    // the block of the calling code.
    const unsigned block = in->frame().block;
    in->define(*program, block);
    Frame top;
    top.block = block;
    top.evalCode = true;
    top.line = in->frame().line;
    top.column = in->frame().column;
    // Global text gets a frame without a procedure or instance, which makes its names resolve to
    // the globals. Other text gets a mark alone and keeps the caller's frame.
    if (global)
        in->m_frames.push_back(&top);
    else
        in->m_evals.push_back({in->m_frames.size(), in->frame().line, in->frame().column});
    // Has to come after the push above: for global text frame() is now the new frame, so the
    // globals are chosen even when the caller is a procedure.
    VarMap& scope = in->frame().proc ? in->frame().locals : in->m_globals;
    std::vector<const VbsNode*> dims;
    collectDims(*program, dims);
    for (const VbsNode* var : dims)
        if (var->children.empty() && !(var->flags & vfArray))
            in->declareVar(scope, *var, true, true);
    ++in->m_depth;
    const Flow flow = in->execBlock(*program);
    --in->m_depth;
    if (global)
        in->m_frames.pop_back();
    else
        in->m_evals.pop_back();
    if (flow != Flow::Fail)
        return {};
    // The caller's statement is the error's place.
    in->m_placed = false;
    return in->m_aborted ? VbsError{} : in->m_error;
}

VbsError VbsInterpreter::Impl::LibraryHost::procedureReference(const QString& name, Variant* out)
{
    const QString key = keyOf(name);
    // Finds the script's procedures and not the methods of a class. The name must exist now,
    // although it is looked up again at each call.
    if (!in->m_procs.count(key))
        return rtAbout(vbsInvalidCall, name);
    auto* ref = new VbsProcedureReference(in->m_self, key);
    *out = Variant::fromDispatch(ref);
    // The variant has taken a reference, so the one from the creation is given up and the script
    // becomes the owner.
    ref->Release();
    return {};
}

VbsError VbsInterpreter::Impl::LibraryHost::createObject(const QString& progId, Variant* out)
{
    // A host without this function and one that does not know the name both end in error 429.
    ComPtr<IDispatch> object = in->m_host.createObject ? in->m_host.createObject(progId) : ComPtr<IDispatch>();
    if (!object)
        return VbsError{429, QStringLiteral("Cannot create object '%1'").arg(progId)};
    *out = Variant::fromDispatch(object.get());
    return {};
}

int VbsInterpreter::Impl::LibraryHost::messageBox(const QString& text, const QString& caption, std::uint32_t flags)
{
    if (in->m_host.messageBox)
        return in->m_host.messageBox(text, caption, flags);
    // Nobody to ask: the text is one line on stderr.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return 0;
}

bool VbsInterpreter::Impl::LibraryHost::inputBox(const QString& prompt, const QString& title,
                                                 const QString& defaultText, QString* out)
{
    if (in->m_host.inputBox)
        return in->m_host.inputBox(prompt, title, defaultText, out);
    std::fprintf(stderr, "%s\n", prompt.toUtf8().constData());
    return false;
}

void VbsInterpreter::addNamedItem(const QString& name, bool globalMembers)
{
    // The order matters: globalMember asks the items from the first to the last.
    m_impl->m_items.emplace_back(name, globalMembers);
}

bool VbsInterpreter::run(std::unique_ptr<VbsNode> program, unsigned block, VbsRunFailure* failure)
{
    // Stored before it runs and kept even when the run fails, since its procedures and classes may
    // already be in use.
    m_impl->m_programs.push_back(std::move(program));
    return m_impl->runProgram(*m_impl->m_programs.back(), block, failure);
}

bool VbsInterpreter::evaluate(const VbsNode& expression, unsigned block, Variant* out, VbsRunFailure* failure)
{
    Impl& in = *m_impl;
    Impl::Frame top;
    top.block = block;
    // A lone expression cannot contain Option Explicit, so the host says whether unknown names are
    // errors.
    top.explicitNames = in.m_host.explicitNames;
    in.clearFailure();
    in.m_frames.push_back(&top);
    Variant value;
    const bool done = in.eval(expression, value);
    in.m_frames.pop_back();
    if (done) {
        *out = std::move(value.deref());
        return true;
    }
    if (failure) {
        failure->aborted = in.m_aborted;
        failure->error = in.m_error;
        failure->block = block;
        // Uses the innermost node that failed; when none was recorded, the place of the whole
        // expression is given.
        failure->line = in.m_nodePlaced ? in.m_nodeLine : expression.line;
        failure->column = in.m_nodePlaced ? in.m_nodeColumn : expression.column;
    }
    return false;
}

ComPtr<IDispatch> VbsInterpreter::scriptDispatch()
{
    // Made at the first request and shared after that, so the identifiers handed out stay the same
    // for the users of the object.
    if (!m_impl->m_scriptGlobals) {
        auto* g = new VbsScriptGlobals(m_impl.get());
        m_impl->m_scriptGlobals = g;
        ComPtr<IDispatch> p(g);
        g->Release();
        m_scriptGlobalsRef = p;
    }
    return m_scriptGlobalsRef;
}

bool VbsInterpreter::lastCallFailure(VbsRunFailure* out) const
{
    // A later call that succeeds does not clear this; it stays until another failure replaces it.
    if (!m_impl->m_lastCallFailure)
        return false;
    *out = *m_impl->m_lastCallFailure;
    return true;
}

void VbsInterpreter::setStatementHook(VbsStatementHook hook) { m_impl->m_hook = std::move(hook); }

void VbsInterpreter::setStopHook(VbsStatementHook hook) { m_impl->m_stopHook = std::move(hook); }
void VbsInterpreter::setErrorHook(VbsErrorHook hook) { m_impl->m_errorHook = std::move(hook); }
void VbsInterpreter::setEntryHook(VbsEntryHook hook) { m_impl->m_entryHook = std::move(hook); }

std::vector<VbsDebugFrame> VbsInterpreter::debugFrames() const
{
    std::vector<VbsDebugFrame> out;
    const auto& frames = m_impl->m_frames;
    // The position in this list is the frame number that debugLocals and debugEvaluate take, as
    // they build theirs from the same slots.
    for (const Impl::DebugSlot& slot : m_impl->debugSlots()) {
        const Impl::Frame& f = *frames[slot.frame];
        if (slot.eval >= 0 || f.evalCode) {
            // Eval code shows where the statement that runs it stands.
            out.push_back({QString(), f.block, f.line, f.column, true});
            continue;
        }
        out.push_back({f.proc ? f.proc->name : QString(), f.block, f.line, f.column, false});
    }
    return out;
}

std::vector<std::pair<QString, Variant>> VbsInterpreter::debugLocals(int frame) const
{
    std::vector<std::pair<QString, Variant>> out;
    const auto& frames = m_impl->m_frames;
    const std::vector<Impl::DebugSlot> debugSlotList = m_impl->debugSlots();
    if (frame < 0 || static_cast<std::size_t>(frame) >= debugSlotList.size())
        return out;
    const Impl::Frame& f = *frames[debugSlotList[static_cast<std::size_t>(frame)].frame];
    // Global code has no local variables, so its frame shows the globals.
    const VarMap& vars = f.proc ? f.locals : m_impl->m_globals;
    // Names as the script declares them; the maps hold them folded.
    std::unordered_map<QString, QString> declared;
    if (f.proc) {
        // The function's own name is among its variables, as the result so far.
        declared.emplace(f.proc->key, f.proc->name);
        for (const VbsNode* var : f.proc->dims)
            declared.emplace(var->text.toLower(), var->text);
        if (f.proc->node)
            for (const auto& part : f.proc->node->children)
                if (part->kind == VbsNodeKind::Params)
                    for (const auto& param : part->children)
                        declared.emplace(param->text.toLower(), param->text);
    }
    for (const auto& [key, var] : vars) {
        const auto name = declared.find(key);
        out.emplace_back(name == declared.end() ? key : name->second, var.value.deref());
    }
    // The map gives no useful order of its own, so the names are sorted to keep the display steady
    // between stops.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    // The language's own objects of the frame, after its variables.
    if (m_impl->m_errObject)
        out.emplace_back(QStringLiteral("Err"), Variant::fromDispatch(m_impl->m_errObject.get()));
    if (f.me)
        out.emplace_back(QStringLiteral("Me"), Variant::fromDispatch(static_cast<IDispatch*>(f.me)));
    return out;
}

bool VbsInterpreter::debugInstanceMembers(IDispatch* object, std::vector<VbsDebugMember>* out) const
{
    VbsInstance* instance = nullptr;
    // The object is compared with the known instances and not cast, so one from elsewhere is
    // simply not found.
    for (VbsInstance* i : m_impl->m_instances)
        if (static_cast<IDispatch*>(i) == object)
            instance = i;
    if (!instance)
        return false;
    const ClassDef& cls = *instance->cls;
    for (const auto& [var, isPublic] : cls.fields) {
        if (!isPublic)
            continue;
        const auto field = instance->fields.find(keyOf(*var));
        out->push_back({var->text, field == instance->fields.end() ? Variant() : field->second.value.deref(), true});
    }
    // Property Gets are listed by name with an empty value, because reading one would run script
    // code in the middle of a stop.
    std::vector<VbsDebugMember> gets;
    for (const auto& [key, proc] : cls.gets)
        if (proc->isPublic)
            gets.push_back({proc->name, Variant(), false});
    std::sort(gets.begin(), gets.end(),
              [](const auto& a, const auto& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
    out->insert(out->end(), gets.begin(), gets.end());
    return true;
}

bool VbsInterpreter::debugEvaluate(int frame, const QString& text, bool noCalls, Variant* out, QString* error)
{
    Impl& in = *m_impl;
    const std::vector<Impl::DebugSlot> debugSlotList = in.debugSlots();
    if (frame < 0 || static_cast<std::size_t>(frame) >= debugSlotList.size())
        return false;
    // The frames above the one asked for are set aside while it evaluates.
    const std::size_t keep = debugSlotList[static_cast<std::size_t>(frame)].frame + 1;
    if (noCalls) {
        VbsParseOptions options;
        options.expression = true;
        VbsSyntaxError syntax;
        const std::unique_ptr<VbsNode> tree = VbsParse(text, options, syntax);
        if (!tree)
            return false;
        // Lets through names, literals, members, indices and parentheses, and turns down the text
        // when one node is of another kind: "a.b(1)" passes, while "a + 1" is refused for its
        // operator. Names of procedures and library functions are refused as well.
        std::function<bool(const VbsNode&)> plain = [&](const VbsNode& n) -> bool {
            switch (n.kind) {
            case VbsNodeKind::Program:
            case VbsNodeKind::Paren:
            case VbsNodeKind::Literal:
            case VbsNodeKind::Member:
            case VbsNodeKind::Index:
                break;
            case VbsNodeKind::Name: {
                const QString key = n.text.toLower();
                if (in.m_procs.count(key) || VbsIsLibraryFunction(n.text))
                    return false;
                break;
            }
            default:
                return false;
            }
            for (const auto& c : n.children)
                if (!plain(*c))
                    return false;
            return true;
        };
        if (!plain(*tree))
            return false;
    }
    // The statement in flight keeps its own error state.
    const std::vector<Impl::Frame*> frames = in.m_frames;
    const VbsError savedError = in.m_error;
    const QString savedSource = in.m_errorSource;
    const bool savedAborted = in.m_aborted, savedPlaced = in.m_placed, savedNodePlaced = in.m_nodePlaced;
    const Impl::ErrState savedErr = in.m_errState;
    // Cuts the stack so that the chosen frame is the top one, which is where findVar and Me look.
    // Just the pointers are dropped; the frames themselves live on in the functions that run them.
    in.m_frames.resize(keep);
    const std::vector<Impl::EvalMark> evals = in.m_evals;
    // Marks belonging to the removed frames go too, or their counts would no longer agree with the
    // stack.
    while (!in.m_evals.empty() && in.m_evals.back().frames > keep)
        in.m_evals.pop_back();
    // The hooks are taken out during the evaluation, so the debugger's own expression does not
    // stop at a breakpoint or report an error.
    const VbsStatementHook hook = std::exchange(in.m_hook, {});
    const VbsStatementHook stopHook = std::exchange(in.m_stopHook, {});
    const VbsErrorHook errorHook = std::exchange(in.m_errorHook, {});
    Variant value;
    const VbsError e = in.m_libraryHost.evalText(text, &value);
    in.m_hook = hook;
    in.m_stopHook = stopHook;
    in.m_errorHook = errorHook;
    in.m_frames = frames;
    in.m_evals = evals;
    in.m_error = savedError;
    in.m_errorSource = savedSource;
    in.m_aborted = savedAborted;
    in.m_placed = savedPlaced;
    in.m_nodePlaced = savedNodePlaced;
    // The Err fields are put back as well, so an expression that changes Err leaves no trace in
    // the program.
    in.m_errState = savedErr;
    if (e.number != 0) {
        if (error)
            *error = e.description;
        return false;
    }
    if (out)
        *out = std::move(value);
    return true;
}

// Sets the flag and returns at once; the run ends when it next looks, for example before a
// statement or a loop turn. Nothing here clears it, so the interpreter stays stopped.
void VbsInterpreter::interrupt() { m_impl->m_interrupt.store(1); }

void VbsInterpreter::close()
{
    Impl& in = *m_impl;
    // After a stop nothing of the script runs again, Class_Terminate neither.
    if (in.stopped())
        in.m_closing = true;
    VarMap globals;
    // The globals are moved out first, so a Class_Terminate that runs during the clearing finds an
    // empty map and not one being taken apart.
    globals.swap(in.m_globals);
    globals.clear();
    in.m_itemCache.clear();
    // Set after the clearing, so the objects held by the globals could still run Class_Terminate,
    // while those released later do not.
    in.m_closing = true;
}

} // namespace tessivo::scripting::vbs
