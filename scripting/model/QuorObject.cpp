/*
 * Implements the object model that scripts call: a root object plus its argument list, progress
 * bar, clipboard, file dialogs and event sinks. Constructors build a list of handlers that capture
 * the object and hand it to SetMembers with a static type table, so a script call arrives by name
 * or dispatch id and runs one lambda. The root's handlers pass work on to Site, Ui or the Handlers
 * callbacks, and test these before use because an object may run without them. A second,
 * standalone root wraps an inner one with no run behind it, forwarding some members and answering
 * others with fixed values.
 */
#include "scripting/model/QuorObject.h"

#include "core/base/SystemRoutines.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "scripting/host/ActiveScriptSite.h"
#include "scripting/model/MemberArgs.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/model/ScriptMerger.h"
#include "pdf/content/docinfo/PDFInfoObj.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace tessivo::scripting {

using platform::com::ComPtr;
using namespace memberargs;

// ---- Type library tables

const TTypeInterface& QuorInterface()
{
    // Built on the first call and kept for the life of the process, so pointers into its members
    // stay valid. The dispatch ids do not follow the order of the entries (ScriptName is 206 but
    // comes after Quit, 207), so take a new id from the whole list, not from the neighbouring
    // entry. TQuorAutoObject finds its ids here by name, so renaming an entry also breaks its
    // forwarding.
    static const TTypeInterface t{
        "Quor", mytypes::IID_Quor, "Provides access to the root object for the My Scripts Host object model.",
        {
            {"CreateObject", TMemberKind::Method, 201, "ProgID (text); Prefix (text, optional)", "object",
             "(WSH) - Creates a COM object."},
            {"Sleep", TMemberKind::Method, 202, "Duration (32-bit, ms)", "",
             "(WSH) - Suspends script execution for a specified length of time, then continues execution."},
            {"Echo", TMemberKind::Method, 203, "msg (text); color (32-bit, default 0); option (16-bit unsigned, default 0)",
             "", "(WSH) - Outputs text to the output window."},
            {"OpenDialog", TMemberKind::Get, 204, "", "object", "Provides a simple open file dialog object."},
            {"SaveDialog", TMemberKind::Get, 205, "", "object", "Provides a simple save file dialog object."},
            {"Quit", TMemberKind::Method, 207, "ErrorCode (32-bit, optional)", "",
             "(WSH) - Forces script execution to stop at any time."},
            {"ScriptName", TMemberKind::Get, 206, "", "text", "(WSH) - Returns the currently running script name."},
            {"ConnectObject", TMemberKind::Method, 208, "objEventSource (object); Prefix (text)", "",
             "(WSH) - Connects the object's event sources to functions with a given prefix."},
            {"SelectedFiles", TMemberKind::Get, 209, "", "ISelectedFiles",
             "Returns the ISelectedFiles object (a collection of IFileObject)."},
            {"Alert", TMemberKind::Method, 210, "msg (text)", "",
             "Displays an alert box with a specified message and an OK button."},
            {"Arguments", TMemberKind::Get, 211, "", "IArguments",
             "(WSH) - Returns the IArguments object (a collection of arguments)."},
            {"MessageBox", TMemberKind::Method, 212, "lpText (text); lpCaption (text); uType (32-bit unsigned)",
             "32-bit",
             "Displays a modal dialog box that contains a system icon, a set of buttons, and a brief "
             "application-specific message, such as status or error information. The message box returns an "
             "integer value that indicates which button the user clicked."},
            {"Version", TMemberKind::Get, 214, "", "text", "(WSH) - Returns the version of the My Scripts Host."},
            {"FullName", TMemberKind::Get, 215, "", "text",
             "(WSH) - Returns the fully qualified path of the host executable."},
            {"Interactive", TMemberKind::GetPut, 216, "value (boolean)", "boolean",
             "(WSH) - Sets or identifies the script user interaction mode. When on (the default), provides user "
             "interaction. In the off state, runs without user input/output functionality."},
            {"BringWindowToFront", TMemberKind::Method, 213,
             "hWnd (32-bit unsigned); KeepAlwaysOnTop (boolean, default false)", "",
             "Brings the specified window to the top of the Z order."},
            {"ScriptFullName", TMemberKind::Get, 217, "", "text",
             "(WSH) - Returns the full path of the currently running script."},
            {"MetadataFieldsInfo", TMemberKind::Get, 218, "", "IMetadataFieldsInfo",
             "Returns the IMetadataFieldsInfo object (a collection of IMetadataFieldInfo objects)."},
            {"ProgressBar", TMemberKind::Get, 219, "", "IProgressBar",
             "Returns the IProgressBar object (an object to interface the My Scripts Host GUI main progress bar)."},
            {"CreateDocumentMerger", TMemberKind::Method, 221, "", "IDocumentMerger",
             "Returns a IDocumentMerger object, used to merge several documents together in a new document."},
            {"CreateFileObject", TMemberKind::Method, 220, "Filename (text)", "IFileObject",
             "Creates a stand alone IFileObject"},
            {"VarToStr", TMemberKind::Method, 222, "Value (variant); default (text, default empty)", "text",
             "Converts a Variant to type string"},
            {"Host", TMemberKind::Get, 224, "", "object", ""},
            {"DialogBox", TMemberKind::Method, 223, "params (text)", "text", ""},
            {"Clipboard", TMemberKind::Get, 225, "", "IClipboard", ""},
        }};
    return t;
}

const TTypeInterface& ArgumentsInterface()
{
    // Item sits on DISPID_VALUE, the default member, which lets a script write Arguments(0), and
    // _NewEnum on DISPID_NEWENUM, which For Each loops ask for. Length is a property while Count
    // is a method, so the two need different kinds of handler although they give the same number.
    static const TTypeInterface t{
        "IArguments", mytypes::IID_IArguments,
        "(WSH) - Provides access to the entire collection of command-line parameters, in the order in which they "
        "were originally entered.",
        {
            {"Length", TMemberKind::Get, 201, "", "32-bit",
             "(WSH) - Returns the number of command-line parameters belonging to a script (the number of items in "
             "an argument's collection)."},
            {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "text",
             "(WSH) - Exposes a specified item from a collection."},
            {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
            {"Count", TMemberKind::Method, 202, "", "32-bit", "(WSH) - Returns the number of members in the collection."},
        }};
    return t;
}

const TTypeInterface& ProgressBarInterface()
{
    static const TTypeInterface t{
        "IProgressBar", mytypes::IID_IProgressBar, "Provides access to the My Scripts Host GUI main progress bar.",
        {
            {"Min", TMemberKind::GetPut, 201, "value (32-bit)", "32-bit", "Sets or returns the progress bar minimum position."},
            {"Max", TMemberKind::GetPut, 202, "value (32-bit)", "32-bit", "Sets or returns the progress bar maximum position."},
            {"Position", TMemberKind::GetPut, 203, "value (32-bit)", "32-bit", "Sets or returns the progress bar position."},
        }};
    return t;
}

const TTypeInterface& ClipboardInterface()
{
    static const TTypeInterface t{"IClipboard",
                                  mytypes::IID_IClipboard,
                                  "",
                                  {
                                      {"AsText", TMemberKind::GetPut, 201, "value (text)", "text",
                                       "Get the text content of the clipboard"},
                                  }};
    return t;
}

// Matches without regard to case and returns a pointer into the given table, so the result is
// valid only as long as that table is. The caller must handle null for an unknown name.
const TTypeMember* FindTypeMember(const TTypeInterface& type, const QString& name)
{
    for (const TTypeMember& m : type.members)
        if (name.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// ---- Helpers

QString ScriptNameOf(const QString& fullName)
{
    // Starting at -1 makes a name without any separator come back whole, since the cut then begins
    // at 0. In "C:\jobs\run.js" the last separator is at index 7, so the text from 8 on, "run.js",
    // is returned; a path that ends in a separator gives an empty name.
    int cut = -1;
    for (QChar c : {QChar('/'), QChar('\\'), QChar(':')})
        cut = std::max<int>(cut, static_cast<int>(fullName.lastIndexOf(c)));
    return fullName.mid(cut + 1);
}

namespace {

// Turns a value into text, joining array items with semicolons and calling itself for each item.
// Nested arrays are flattened: with the fallback "x", an array of 1, Null and an inner array of 2
// and 3 becomes "1;x;2;3". The fallback stands in for Null at any level and for an array that is
// nested too deep.
QString varToStr(const Variant& value, const QString& fallback, int depth)
{
    const Variant& v = value.deref();
    // Only a Null that is not an array takes the fallback. Empty goes on to toText, so a script's
    // default does not replace an unset value here.
    if (v.type() == VarType::Null && !v.isArray())
        return fallback;
    if (!v.isArray())
        return v.toText();
    // Arrays can hold themselves (through by-reference elements); a bound
    // keeps the walk finite.
    if (depth >= VarToStrMaxNesting)
        return fallback;
    QString out;
    const auto& items = v.arrayValue()->elements();
    for (const Variant& item : items) {
        out += varToStr(item, fallback, depth + 1);
        out += QLatin1Char(';');
    }
    // Each item added exactly one semicolon, so one character is removed whatever the last item
    // was. An empty last item keeps the separator before it: "a" and "" give "a;". An empty array
    // has nothing to remove.
    if (!out.isEmpty())
        out.chop(1);
    return out;
}

// The variable is read at each call, so a change counts from the next dialog on. Only the exact
// text "1" switches it on; "true" or an unset variable does not.
bool nonInteractive() { return qEnvironmentVariable("TESSIVO_NONINTERACTIVE") == QLatin1String("1"); }

} // namespace

QString VarToStr(const Variant& value, const QString& fallback) { return varToStr(value, fallback, 0); }

// Reduces the 16-bit option of Echo to a number from 0 to 3. 0xFFFF is tested first because it is
// what True or -1 becomes: intArg gives -1, the cast 0xFFFFFFFF, the mask 0xFFFF, and the result
// is 1. Otherwise the low byte decides: 0x0102 gives 2, while 0x0104 has the low byte 4 and gives
// 0.
int EchoOption(std::uint32_t option)
{
    if ((option & 0xFFFFu) == 0xFFFFu)
        return 1;
    const int low = static_cast<int>(option & 0xFFu);
    return low <= 3 ? low : 0;
}

QString NotAvailableText(const QString& member) { return member + QStringLiteral(": not available in this build"); }

// ---- TDispatchCollection

HRESULT TDispatchCollection::Next(ULONG count, Variant* items, ULONG* fetched)
{
    // A null buffer is accepted only when no items are asked for.
    if (!items && count)
        return E_POINTER;
    ULONG n = 0;
    // Stops at whichever comes first, the requested count or the end. With three items and the
    // position at 2, a request for two copies one item, reports 1 and returns S_FALSE, which tells
    // the caller that the end was reached.
    while (n < count && m_position < ItemCount())
        items[n++] = ItemAt(m_position++);
    if (fetched)
        *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT TDispatchCollection::Skip(ULONG count)
{
    const int total = ItemCount();
    // Compared in 64 bits because count is unsigned and may exceed what an int holds; a cast to
    // int first could make a huge count negative and let it through.
    if (static_cast<std::int64_t>(total) - m_position >= static_cast<std::int64_t>(count)) {
        // The cast cannot overflow here, since count is at most the number of items left. Landing
        // exactly behind the last item still counts as success.
        m_position += static_cast<int>(count);
        return S_OK;
    }
    // The position rests on the last item (the first of an empty collection).
    m_position = total > 0 ? total - 1 : 0;
    return S_FALSE;
}

HRESULT TDispatchCollection::Reset()
{
    m_position = 0;
    return S_OK;
}

HRESULT TDispatchCollection::Clone(IEnumVARIANT** copy)
{
    if (!copy)
        return E_POINTER;
    AddRef();
    *copy = this;
    return S_OK;
}

DispatchMember TDispatchCollection::NewEnumMember()
{
    return getter("_NewEnum", [this](MemberCall& c) {
        // The collection serves as its own enumerator, so the position left by an earlier loop has
        // to go back to the start. Without this, a second For Each over the same object would find
        // no items.
        Reset();
        *c.result = Variant::fromUnknown(static_cast<IEnumVARIANT*>(this));
        return S_OK;
    });
}

DispatchMember TDispatchCollection::ItemMember()
{
    // The index is checked as a 32-bit number but not against the collection's size; that is left
    // to ItemAt of the derived class. An Empty index reads as 0, the first item.
    DispatchMember item = getter("Item", [this](MemberCall& c) {
        std::int32_t index = 0;
        if (const HRESULT hr = int32Arg(c, 0, 0, &index); FAILED(hr))
            return hr;
        *c.result = ItemAt(index);
        return S_OK;
    });
    // Item reads an index when it is fetched, unlike the plain getters from CountMember and
    // NewEnumMember, so its parameter has to be declared.
    item.getParams = 1;
    return item;
}

// The name is a parameter because collections call the same number differently; the argument list
// publishes it as Length.
DispatchMember TDispatchCollection::CountMember(const char* name)
{
    return getter(name, [this](MemberCall& c) {
        *c.result = Variant::fromInt(ItemCount());
        return S_OK;
    });
}

// ---- TCmdLineArguments

TCmdLineArguments::TCmdLineArguments(QStringList fileNames) : m_names(std::move(fileNames))
{
    std::vector<DispatchMember> members;
    members.push_back(CountMember("Length"));
    members.push_back(ItemMember());
    members.push_back(NewEnumMember());
    // Count is declared as a method in ArgumentsInterface, so CountMember, which builds a getter,
    // cannot be used for it.
    members.push_back(method("Count", [this](MemberCall& c) {
        *c.result = Variant::fromInt(ItemCount());
        return S_OK;
    }));
    SetMembers(ArgumentsInterface(), std::move(members));
}

// An index out of range, negative ones included, gives an empty text instead of an error, so a
// script may probe for an argument that was not passed. The check is needed because the index
// comes straight from the script.
Variant TCmdLineArguments::ItemAt(int index) const
{
    if (index < 0 || index >= ItemCount())
        return Variant::fromString(QString());
    return Variant::fromString(m_names[index]);
}

// ---- TBTProgressBar

TBTProgressBar::TBTProgressBar(std::function<void(TProgressValues&)> handler) : m_handler(std::move(handler))
{
    // One lambda makes the getter and setter for all three numbers; the pointer to member selects
    // the field, so Min, Max and Position cannot drift apart in how they convert values.
    auto member = [this](const char* name, std::int32_t TProgressValues::*field) {
        return getter(
            name,
            [this, field](MemberCall& c) {
                *c.result = Variant::fromInt(m_values.*field);
                return S_OK;
            },
            [this, field](MemberCall& c) {
                std::int32_t v = 0;
                // The assigned value is wrapped as the only argument of a temporary call, so that
                // int32Arg applies its usual rules: Empty becomes 0, True becomes -1, and anything
                // outside 32 bits is an error that leaves the field as it was. The call holds only
                // a pointer, so the value is declared before it and outlives it.
                Variant value = c.value;
                MemberCall one;
                one.args.push_back(&value);
                if (const HRESULT hr = int32Arg(one, 0, 0, &v); FAILED(hr))
                    return hr;
                m_values.*field = v;
                apply();
                return S_OK;
            });
    };
    SetMembers(ProgressBarInterface(), {member("Min", &TProgressValues::Min), member("Max", &TProgressValues::Max),
                                        member("Position", &TProgressValues::Position)});
    if (m_handler) {
        // With Apply false the handler is asked for its present values instead of being told to
        // take new ones. What it writes into the struct becomes the starting state, so a script
        // reads the real bar before it has set anything.
        TProgressValues asked = m_values;
        asked.Apply = false;
        m_handler(asked);
        m_values = {false, asked.Min, asked.Max, asked.Position};
    }
}

// Sends all three values to the handler after one has changed. Without a handler the stored values
// simply remain readable, so scripts that use the bar also work where none is shown.
void TBTProgressBar::apply()
{
    if (!m_handler)
        return;
    TProgressValues v = m_values;
    v.Apply = true;
    m_handler(v);
    // The handler may change the struct, and its version is what is kept. If a script sets
    // Position to 150 and the handler lowers it to 100, the script then reads 100. Apply goes back
    // to false so that the stored state is not itself a request.
    m_values = {false, v.Min, v.Max, v.Position};
}

// ---- TActiveClipboard

TActiveClipboard::TActiveClipboard(TQuorUiServices* ui) : m_ui(ui)
{
    // Without Ui, reading gives an empty text and writing does nothing; neither is an error for
    // the script.
    SetMembers(ClipboardInterface(),
               {getter(
                   "AsText",
                   [this](MemberCall& c) {
                       *c.result = Variant::fromString(m_ui ? m_ui->ClipboardText() : QString());
                       return S_OK;
                   },
                   [this](MemberCall& c) {
                       const QString text = c.value.type() == VarType::Null ? QString() : c.value.toText();
                       // Empty text is not passed on, so assigning "" or Null leaves the
                       // clipboard's present content in place instead of clearing it.
                       if (!text.isEmpty() && m_ui)
                           m_ui->SetClipboardText(text);
                       return S_OK;
                   })});
}

// ---- File dialogs

TAutomationOpenDialog::TAutomationOpenDialog(std::shared_ptr<TFileDialogSettings> settings, TQuorUiServices* ui,
                                             bool save)
    : m_settings(std::move(settings)), m_ui(ui), m_save(save)
{
    // A dialog has no published type table, so its members are registered with one that has no
    // entries. It is static so that it outlives the constructor.
    static const TTypeInterface noTable{"TOpenDialog", {}, "", {}};
    std::vector<DispatchMember> members;
    // The text and number lambdas bind a property to a field of the shared settings through a
    // pointer to member. Assigning Null to a text property stores an empty text.
    auto text = [this](const char* name, QString TFileDialogSettings::*field) {
        return getter(
            name,
            [this, field](MemberCall& c) {
                *c.result = Variant::fromString((*m_settings).*field);
                return S_OK;
            },
            [this, field](MemberCall& c) {
                (*m_settings).*field = c.value.type() == VarType::Null ? QString() : c.value.toText();
                return S_OK;
            });
    };
    auto number = [this](const char* name, std::int32_t TFileDialogSettings::*field) {
        return getter(
            name,
            [this, field](MemberCall& c) {
                *c.result = Variant::fromInt((*m_settings).*field);
                return S_OK;
            },
            [this, field](MemberCall& c) {
                std::int32_t v = 0;
                // A value that does not convert returns the error before anything is stored, so
                // the setting keeps its former number.
                if (const HRESULT hr = c.value.toInt32(&v); FAILED(hr))
                    return hr;
                (*m_settings).*field = v;
                return S_OK;
            });
    };
    members.push_back(text("FileName", &TFileDialogSettings::FileName));
    members.push_back(text("Filter", &TFileDialogSettings::Filter));
    members.push_back(number("FilterIndex", &TFileDialogSettings::FilterIndex));
    members.push_back(text("InitialDir", &TFileDialogSettings::InitialDir));
    members.push_back(text("DefaultExt", &TFileDialogSettings::DefaultExt));
    members.push_back(text("Title", &TFileDialogSettings::Title));
    members.push_back(number("Options", &TFileDialogSettings::Options));
    members.push_back(number("OptionsEx", &TFileDialogSettings::OptionsEx));
    members.push_back(text("Name", &TFileDialogSettings::Name));
    members.push_back(number("Tag", &TFileDialogSettings::Tag));
    members.push_back(number("HelpContext", &TFileDialogSettings::HelpContext));
    members.push_back(getter(
        "Ctl3D",
        [this](MemberCall& c) {
            *c.result = Variant::fromBool(m_settings->Ctl3D);
            return S_OK;
        },
        [this](MemberCall& c) {
            MemberCall one;
            // Goes through boolArg so that scripts may also pass texts: "True" in any case is
            // true, any other text is false, and a number is true when it is not zero.
            one.args.push_back(&c.value);
            m_settings->Ctl3D = boolArg(one, 0);
            return S_OK;
        }));
    members.push_back(method("Execute", [this](MemberCall& c) {
        bool ok = false;
        // A dialog that waits for an answer would hang an unattended run. It is skipped unless Ui
        // says it can answer on its own, and the script gets false, the same as when there is no
        // Ui at all.
        if (nonInteractive() && !(m_ui && m_ui->AnswersWithoutAPerson())) {
            // Nobody is there to answer: the dialog is cancelled, said once.
            std::fprintf(stderr, "%s dialog: %s\n", m_save ? "Save" : "Open",
                         qPrintable(m_settings->Title.isEmpty() ? QStringLiteral("(no title)") : m_settings->Title));
            std::fflush(stderr);
        } else if (m_ui) {
            ok = m_ui->ExecuteFileDialog(*m_settings, m_save);
        }
        *c.result = Variant::fromBool(ok);
        return S_OK;
    }));
    SetMembers(noTable, std::move(members));
}

// ---- TMyEventHandler

TMyEventHandler::TMyEventHandler(ComPtr<IDispatch> scriptDispatch, TEventInterfaceInfo source, QString prefix)
    : m_script(std::move(scriptDispatch)), m_source(std::move(source)), m_prefix(std::move(prefix))
{
}

// The sink also answers to the IID of the event interface it was made for, because a source may
// ask for that interface rather than for IDispatch. Events then arrive through Invoke either way.
// The reference is added before the pointer goes out, as COM requires.
HRESULT TMyEventHandler::QueryInterface(REFIID riid, void** object)
{
    if (object && riid == m_source.iid) {
        AddRef();
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    return ComObject<IDispatch>::QueryInterface(riid, object);
}

// Events come in by id only, so no name resolves. The ids are still filled with DISPID_UNKNOWN, so
// that a caller who ignores the error does not use leftover values.
HRESULT TMyEventHandler::GetIDsOfNames(const QString*, UINT count, LCID, DISPID* ids)
{
    for (UINT i = 0; ids && i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT TMyEventHandler::Invoke(DISPID id, LCID, WORD, DISPPARAMS* params, Variant*, EXCEPINFO*, UINT*)
{
    // The event id is turned into a name, the prefix is put in front, and the script function of
    // that name is called: prefix "App_" and event "Done" call App_Done. An id that the source did
    // not describe, or a function the script lacks, gives S_FALSE and not an error, so a script
    // handles just the events it wants.
    QString event;
    for (const auto& [eventId, name] : m_source.events)
        if (eventId == id)
            event = name;
    if (event.isEmpty() || !m_script)
        return S_FALSE;
    const QString function = m_prefix + event;
    auto cached = m_cache.find(function);
    if (cached == m_cache.end()) {
        DISPID fid = DISPID_UNKNOWN;
        if (FAILED(m_script->GetIDsOfNames(&function, 1, 0, &fid)))
            fid = DISPID_UNKNOWN;
        // Failed lookups are stored too, so a frequent event without a handler costs one name
        // lookup in total. The price is that a function the script defines after the first such
        // event is not noticed by this sink.
        cached = m_cache.emplace(function, fid).first;
    }
    if (cached->second == DISPID_UNKNOWN)
        return S_FALSE;
    // Every positional argument, in the order received; objects and
    // by-reference arguments by reference to the received argument, so that
    // what the handler assigns reaches the source. Named arguments are not
    // passed.
    const UINT count = params ? params->cArgs - std::min(params->cArgs, params->cNamedArgs) : 0;
    // The std::min in the count keeps the unsigned subtraction from wrapping: 3 arguments with 1
    // named give 2, and more named than total gives 0. A missing array matters only when there is
    // something to read from it.
    if (count && !params->rgvarg)
        return E_POINTER;
    std::vector<Variant> args(count);
    for (UINT i = 0; i < count; ++i) {
        // Named arguments come first in rgvarg, so the positional ones start at index cNamedArgs:
        // with 3 arguments of which 1 is named, entries 1 and 2 are passed. This must stay a
        // reference, since a by-reference argument made from a local copy would not reach the
        // source.
        Variant& received = params->rgvarg[params->cNamedArgs + i];
        args[i] = received.isByRef() || received.deref().type() == VarType::Dispatch ? Variant::byRef(&received)
                                                                                     : received;
    }
    DISPPARAMS call;
    // The call only borrows the vector's storage, so args has to live until Invoke returns.
    call.rgvarg = args.data();
    call.cArgs = count;
    EXCEPINFO excep;
    // The result pointer is null: what a handler returns is dropped, and it can answer the source
    // only by assigning to its arguments.
    const HRESULT hr = m_script->Invoke(cached->second, 0, DISPATCH_METHOD, &call, nullptr, &excep, nullptr);
    // An exception with E_ABORT comes from a script being stopped, not from a mistake in the
    // handler, so it is not reported. Without a description the function's name is reported, so
    // the message still says where it failed. The source gets the result code in each case.
    if (hr == DISP_E_EXCEPTION && excep.scode != E_ABORT && OnHandlerError)
        OnHandlerError(excep.bstrDescription.isEmpty() ? function : excep.bstrDescription);
    return hr;
}

// ---- TQuorObject

namespace {
// Guards the field definitions, which belong to the process and not to one root object. The
// constructor below takes it while loading them and the MetadataFieldsInfo getter while building
// its object, so a new root object cannot reload the definitions in the middle of that.
QMutex& fieldsMutex()
{
    static QMutex m;
    return m;
}
} // namespace

QString TQuorObject::ProgramPath()
{
    // Qt can give the application's path only once an application object exists; before that, or
    // in a host that has none, the module path is used.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : GetModulePath();
}

QString TQuorObject::ProgramVersion() { return GetFileVersionFormatted(ProgramPath(), "%d.%d.%d.%d"); }

TQuorObject::TQuorObject(TBatchFileArray batch) : m_batch(std::move(batch))
{
    {
        // The process's field definitions, current for this run.
        QMutexLocker lock(&fieldsMutex());
        LoadMetadataFieldsFromSettings(false);
    }
    m_progressBar = ComPtr<TBTProgressBar>::adopt(new TBTProgressBar);
    // Runs before the file list is made, so that the list is built from a batch whose information
    // objects are already attached.
    AttachInfoObjects(m_batch);
    m_selectedFiles = ComPtr<TBatchFilesList>::adopt(new TBatchFilesList(m_batch));

    std::vector<DispatchMember> m;
    m.push_back(method("CreateObject", [this](MemberCall& c) { return createObject(c); }));
    m.push_back(method("Sleep", [this](MemberCall& c) {
        std::int32_t duration = 0;
        if (const HRESULT hr = int32Arg(c, 0, 0, &duration); FAILED(hr))
            return hr;
        // A negative duration is treated as 0 and still goes through the site. Without a site
        // there is no pause, but sleepEnded is called all the same.
        if (Site)
            Site->PauseScripts(std::max(duration, 0));
        if (Handlers.sleepEnded)
            Handlers.sleepEnded();
        // The script may have been told to stop during the pause. Returning E_ABORT ends it at
        // this call instead of letting it run on to the next check.
        return scriptAbortRequested() ? E_ABORT : S_OK;
    }));
    m.push_back(method("Echo", [this](MemberCall& c) {
        // Both numbers are converted before Interactive is looked at, so a wrong argument fails in
        // the same way whether or not anything is shown. They are read in 64 bits and cast
        // afterwards, so a colour of -1 arrives as 0xFFFFFFFF.
        std::int64_t color = 0, option = 0;
        if (const HRESULT hr = intArg(c, 1, 0, &color); FAILED(hr))
            return hr;
        if (const HRESULT hr = intArg(c, 2, 0, &option); FAILED(hr))
            return hr;
        if (Interactive && Handlers.echo)
            Handlers.echo(textArg(c, 0), static_cast<std::uint32_t>(color),
                          EchoOption(static_cast<std::uint32_t>(option)));
        return S_OK;
    }));
    m.push_back(getter("OpenDialog", [this](MemberCall& c) {
        // The settings belong to the root object, while each read of OpenDialog makes a new dialog
        // object around them. A script can therefore set Quor.OpenDialog.Title in one statement
        // and call Quor.OpenDialog.Execute in the next, and the title is still there. SaveDialog
        // has its own settings.
        if (!m_openDialog)
            m_openDialog = std::make_shared<TFileDialogSettings>();
        auto d = ComPtr<TAutomationOpenDialog>::adopt(new TAutomationOpenDialog(m_openDialog, Ui));
        *c.result = Variant::fromDispatch(d.get());
        return S_OK;
    }));
    m.push_back(getter("SaveDialog", [this](MemberCall& c) {
        if (!m_saveDialog)
            m_saveDialog = std::make_shared<TFileDialogSettings>();
        auto d = ComPtr<TAutomationSaveDialog>::adopt(new TAutomationSaveDialog(m_saveDialog, Ui));
        *c.result = Variant::fromDispatch(d.get());
        return S_OK;
    }));
    m.push_back(method("Quit", [this](MemberCall&) {
        // The abort request alone does not leave the current call; the E_ABORT returned below
        // makes the calling script stop here. Without a site there is no run to end, and the call
        // succeeds without effect.
        if (Site)
            Site->AbortScript();
        return Site ? E_ABORT : S_OK;
    }));
    m.push_back(getter("ScriptName", [this](MemberCall& c) {
        *c.result = Variant::fromString(ScriptNameOf(ScriptFullName));
        return S_OK;
    }));
    m.push_back(method("ConnectObject", [this](MemberCall& c) {
        // Anything that is not an object becomes null, which ConnectEvents ignores, so the script
        // gets no error for it.
        ConnectEvents(c.arg(0).type() == VarType::Dispatch || c.arg(0).type() == VarType::Unknown
                          ? c.arg(0).unknownValue()
                          : nullptr,
                      textArg(c, 1));
        return S_OK;
    }));
    m.push_back(getter("SelectedFiles", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(m_selectedFiles.get());
        return S_OK;
    }));
    m.push_back(method("Alert", [this](MemberCall& c) {
        if (Interactive && Handlers.alert)
            Handlers.alert(textArg(c, 0));
        return S_OK;
    }));
    m.push_back(getter("Arguments", [this](MemberCall& c) {
        // Made on first use and then kept, so repeated reads such as Arguments(0) and Arguments(1)
        // work on the same object. The names are copied from the batch at that moment.
        if (!m_arguments) {
            QStringList names;
            for (const TBatchFile& f : m_batch)
                names.append(f.FileName);
            m_arguments = ComPtr<TCmdLineArguments>::adopt(new TCmdLineArguments(names));
        }
        *c.result = Variant::fromDispatch(m_arguments.get());
        return S_OK;
    }));
    m.push_back(method("MessageBox", [this](MemberCall& c) {
        std::uint32_t flags = 0;
        if (const HRESULT hr = uint32Arg(c, 2, &flags); FAILED(hr))
            return hr;
        // 0 stays the answer when no box was shown. The buttons of a Windows message box are
        // numbered from 1, so a script can tell this from a click.
        int answer = 0;
        if (Interactive && Handlers.messageBox)
            answer = Handlers.messageBox(textArg(c, 0), textArg(c, 1), flags);
        *c.result = Variant::fromInt(answer);
        return S_OK;
    }));
    m.push_back(getter("Version", [](MemberCall& c) {
        *c.result = Variant::fromString(ProgramVersion());
        return S_OK;
    }));
    m.push_back(getter("FullName", [](MemberCall& c) {
        *c.result = Variant::fromString(ProgramPath());
        return S_OK;
    }));
    m.push_back(getter(
        "Interactive",
        [this](MemberCall& c) {
            *c.result = Variant::fromBool(Interactive);
            return S_OK;
        },
        [this](MemberCall& c) {
            // Switching this off silences Echo, Alert, MessageBox and DialogBox of this object.
            // The file dialogs do not look at it; they go by the environment variable and Ui.
            MemberCall one;
            one.args.push_back(&c.value);
            Interactive = boolArg(one, 0);
            return S_OK;
        }));
    m.push_back(method("BringWindowToFront", [this](MemberCall& c) {
        std::uint32_t window = 0;
        // A handle may be written as a negative number: -2 is accepted and becomes 0xFFFFFFFE.
        // Values below INT32_MIN or above UINT32_MAX are an overflow error, even when there is no
        // Ui to act on them.
        if (const HRESULT hr = uint32Arg(c, 0, &window); FAILED(hr))
            return hr;
        if (Ui)
            Ui->BringWindowToFront(window, boolArg(c, 1));
        return S_OK;
    }));
    m.push_back(getter("ScriptFullName", [this](MemberCall& c) {
        *c.result = Variant::fromString(ScriptFullName);
        return S_OK;
    }));
    m.push_back(getter("MetadataFieldsInfo", [this](MemberCall& c) {
        // Only the first read takes the lock, because later ones return the object already made.
        if (!m_fieldsInfo) {
            QMutexLocker lock(&fieldsMutex());
            m_fieldsInfo = ComPtr<TMetadataFieldsInfo>::adopt(new TMetadataFieldsInfo);
        }
        *c.result = Variant::fromDispatch(m_fieldsInfo.get());
        return S_OK;
    }));
    m.push_back(getter("ProgressBar", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(m_progressBar.get());
        return S_OK;
    }));
    m.push_back(method("CreateDocumentMerger", [](MemberCall& c) {
        auto merger = ComPtr<TDocumentMerger>::adopt(new TDocumentMerger);
        *c.result = Variant::fromDispatch(merger.get());
        return S_OK;
    }));
    m.push_back(method("CreateFileObject", [](MemberCall& c) {
        // Anything but a regular file read as a PDF gives nothing.
        auto file = CreateStandaloneFileObject(textArg(c, 0));
        *c.result = Variant::fromDispatch(file.get());
        return S_OK;
    }));
    m.push_back(method("VarToStr", [](MemberCall& c) {
        *c.result = Variant::fromString(VarToStr(c.arg(0), textArg(c, 1)));
        return S_OK;
    }));
    m.push_back(getter("Host", [](MemberCall& c) {
        *c.result = Variant::fromDispatch(nullptr);
        return S_OK;
    }));
    m.push_back(method("DialogBox", [this](MemberCall& c) {
        // The answer stays empty when nobody can be asked. The script's params go into the request
        // text exactly as given, without quoting.
        QString answer;
        if (Interactive && Handlers.dialogBox)
            answer = Handlers.dialogBox(QStringLiteral("{Command:DialogBox,params:") + textArg(c, 0)
                                        + QStringLiteral("}"));
        *c.result = Variant::fromString(answer);
        return S_OK;
    }));
    m.push_back(getter("Clipboard", [this](MemberCall& c) {
        // The object holds nothing but Ui, so a new one for each read is enough. It takes Ui as it
        // is at that moment; one set on the root later does not reach clipboard objects a script
        // already holds.
        auto clip = ComPtr<TActiveClipboard>::adopt(new TActiveClipboard(Ui));
        *c.result = Variant::fromDispatch(clip.get());
        return S_OK;
    }));
    SetMembers(QuorInterface(), std::move(m));
}

TQuorObject::~TQuorObject()
{
    // The file objects may outlive the run in a script's hands; the batch's
    // information objects go with the root object that owns them.
    for (TBatchFile& f : m_batch)
        f.InfoObj.reset();
}

// The constructor makes the bar without a handler, so the bar exists here but only stores its
// values until this is called.
void TQuorObject::SetProgressHandler(std::function<void(TProgressValues&)> handler)
{
    m_progressBar->SetHandler(std::move(handler));
}

// A class that cannot be made is no error for the script: it gets a null object and S_OK, and has
// to test the result itself. With a prefix, events are connected before the object is returned, so
// that the script's first call on it can already raise them.
HRESULT TQuorObject::createObject(MemberCall& c)
{
    const QString progId = textArg(c, 0);
    ComPtr<IDispatch> object;
    QString error;
    // The message is sent without a look at Interactive, so a failed class is reported even in a
    // run that otherwise shows no output.
    if (FAILED(createScriptObject(progId, &object, &error))) {
        // Nothing is returned, as for any class that cannot be made; the
        // output says which class it was.
        if (Handlers.echo)
            Handlers.echo(QStringLiteral("CreateObject: ") + error, 0, 0);
        *c.result = Variant::fromDispatch(nullptr);
        return S_OK;
    }
    // Type libraries of created objects have no counterpart in our engines.
    if (const QString prefix = textArg(c, 1); !prefix.isEmpty())
        ConnectEvents(object.get(), prefix);
    *c.result = Variant::fromDispatch(object.get());
    return S_OK;
}

void TQuorObject::ConnectEvents(IUnknown* object, const QString& prefix)
{
    // Without a site there are no engines whose functions could be called. This and the following
    // early returns are silent, so connecting an object that has no events simply does nothing.
    if (!object || !Site)
        return;
    ComPtr<IScriptEventSource> source;
    if (FAILED(object->QueryInterface(IScriptEventSource::iid, reinterpret_cast<void**>(source.put()))) || !source)
        return;
    TEventInterfaceInfo info;
    if (FAILED(source->GetDefaultSourceInterface(&info)))
        return;
    const TEnginesList& engines = Site->Engines();
    for (int i = 0; i < engines.Count(); ++i) {
        TEngine* e = engines.At(i);
        // The dispatch already stored for the engine is preferred, and the engine is asked only
        // when there is none. An engine that has neither is skipped.
        ComPtr<IDispatch> script = e->scriptDispatch ? e->scriptDispatch
                                   : e->engine       ? e->engine->scriptDispatch()
                                                     : ComPtr<IDispatch>();
        if (!script)
            continue;
        // A sink calls into one script and caches that script's ids, so each engine gets its own.
        // If two engines both define the function for an event, both are called.
        auto sink = ComPtr<TMyEventHandler>::adopt(new TMyEventHandler(script, info, prefix));
        // The callback holds a reference to the root object, because an event can arrive after
        // others have let go of it and Site is read from it only then. The script dispatch is kept
        // to find out later which engine failed.
        sink->OnHandlerError = [root = ComPtr<TQuorObject>(this), script](const QString& description) {
            TvrtActiveScriptSite* site = root->Site;
            if (!site || !site->OnError || site->Aborted())
                return;
            // The handler's own place, as its engine saw it fail.
            ScriptErrorInfo place;
            // The engine is matched by either of the two ways in which its dispatch may have been
            // obtained above. If none matches or none knows of a failure, place keeps its initial
            // values and the error is still reported with its description.
            const TEnginesList& engines = site->Engines();
            for (int i = 0; i < engines.Count(); ++i) {
                TEngine* e = engines.At(i);
                if (e->engine && (e->scriptDispatch.get() == script.get() || e->engine->scriptDispatch().get() == script.get())
                    && e->engine->lastCallFailure(&place))
                    break;
            }
            site->OnError(site, place.line, place.position, place.sourceLine, description, place.cookie);
        };
        DWORD cookie = 0;
        source->Advise(static_cast<IDispatch*>(sink.get()), &cookie);
    }
}

// ---- TQuorAutoObject

TQuorAutoObject::TQuorAutoObject() : m_inner(ComPtr<TQuorObject>::adopt(new TQuorObject({})))
{
    std::vector<DispatchMember> members;
    auto forward = [this](const char* name, bool isGet) {
        const TTypeMember* t = FindTypeMember(QuorInterface(), QString::fromLatin1(name));
        // The id comes from the same table with which the inner object was registered, so both
        // sides agree on it. A name absent from the table becomes DISPID_UNKNOWN, which cannot hit
        // some other member by accident.
        const DISPID id = t ? t->dispId : DISPID_UNKNOWN;
        MemberHandler h = [this, id, isGet](MemberCall& c) {
            // The arguments are collected in the order c.arg gives them, and their number is kept,
            // so the inner handler sees optional ones as missing just as it would in a direct
            // call.
            std::vector<Variant> args;
            for (std::size_t i = 0; i < c.argCount(); ++i)
                args.push_back(c.arg(i));
            QString error;
            const HRESULT hr = invokeDispatch(m_inner.get(), id, isGet ? DISPATCH_PROPERTYGET : DISPATCH_METHOD,
                                              args, c.result, &error);
            // An exception raised inside carries its text in error, so it is raised again on the
            // outer call; returning the bare code would lose the message. Other results pass
            // through unchanged.
            return hr == DISP_E_EXCEPTION ? c.raise(error) : hr;
        };
        return isGet ? getter(name, h) : method(name, h);
    };
    auto nothing = [](const char* name, bool isGet, Variant value) {
        // The handler owns a copy of the value and returns it at each call. Arguments are not
        // looked at, so a Sleep with a text that is no number succeeds here, while the full root
        // object would refuse it.
        MemberHandler h = [value](MemberCall& c) {
            *c.result = value;
            return S_OK;
        };
        return isGet ? getter(name, h) : method(name, h);
    };
    // Nothing of a run is here: no site, no window, no handlers.
    m_inner->Interactive = false;
    // With no site the inner object ignores the event prefix, and with no echo handler a class
    // that cannot be made gives a null object without a message.
    members.push_back(forward("CreateObject", false));
    for (const char* name : {"Sleep", "Echo", "Quit", "ConnectObject", "Alert"})
        members.push_back(nothing(name, false, Variant()));
    // These work on an inner object with an empty batch and no Ui: Arguments has no entries, and a
    // dialog keeps its settings but its Execute returns false.
    for (const char* name : {"OpenDialog", "SaveDialog", "ScriptName", "SelectedFiles", "Arguments", "Version",
                             "FullName", "ScriptFullName", "MetadataFieldsInfo", "Clipboard"})
        members.push_back(forward(name, true));
    // Forwarded rather than stubbed, so arguments are still checked: MessageBox refuses flags out
    // of range and otherwise answers 0, since the inner object is not interactive.
    for (const char* name : {"MessageBox", "BringWindowToFront", "CreateDocumentMerger", "CreateFileObject", "VarToStr"})
        members.push_back(forward(name, false));
    // Writes are accepted and dropped, so a script that switches Interactive on does not fail, yet
    // the inner object stays silent. Forwarding the setter would undo the value assigned above.
    members.push_back(getter(
        "Interactive",
        [](MemberCall& c) {
            *c.result = Variant::fromBool(false);
            return S_OK;
        },
        [](MemberCall&) { return S_OK; }));
    members.push_back(nothing("ProgressBar", true, Variant::fromDispatch(nullptr)));
    members.push_back(nothing("Host", true, Variant::fromDispatch(nullptr)));
    members.push_back(nothing("DialogBox", false, Variant::fromString(QString())));
    SetMembers(QuorInterface(), std::move(members));
}

} // namespace tessivo::scripting
