/*
 * Runs shell handlers out of their libraries, one mode per run, and reports what they did as JSON.
 * runMode picks the mode function; that finds the handlers registered for the file, makes a
 * HandlerRun for each, and passes the COM results through HandlerRun::call, which logs them and
 * notes failures. ModeContext collects the runs and the libraries they used. A handler's pointers
 * must be released before ModeContext::finish, because finish asks the library whether it can
 * unload. At the end runMode frees unused libraries and turns the collected state into an exit
 * code.
 */
#include "Host.h"

#include "core/files/SafeOutput.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"
#include "platform/propsys/PropVariantConvert.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellMenu.h"
#include "platform/shell/ShellPages.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QSet>

#include <chrono>
#include <optional>
#include <functional>
#include <thread>
#include <algorithm>
#include <cstdio>

using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::platform::shell;

namespace tessivo::host {

namespace {

// The order here is the order in which list-handlers reports. The mode functions pass the same
// spellings to findHandlersOf, so a renamed kind has to change in both places.
const QStringList kKinds = {QStringLiteral("ContextMenu"), QStringLiteral("PropertySheet"), QStringLiteral("Drop"),
                            QStringLiteral("InfoTip"),     QStringLiteral("Thumbnail"),     QStringLiteral("Preview"),
                            QStringLiteral("PropertyHandler"), QStringLiteral("Filter"), QStringLiteral("Column")};

QString hrText(HRESULT hr)
{
    return hresultText(hr);
}

// Turns an interface id into the name used in the call log. An id missing from the table is logged
// as its GUID text; IPersistStream, which initializeFilter may ask for, is such a case. A new row
// changes only the log, not what is queried.
QString ifaceName(REFIID iid)
{
    struct Row {
        IID iid;
        const char* name;
    };
    static const Row rows[] = {
        {IUnknown::iid, "IUnknown"},
        {IShellExtInit::iid, "IShellExtInit"},
        {IContextMenu::iid, "IContextMenu"},
        {IQueryInfo::iid, "IQueryInfo"},
        {IPersistFile::iid, "IPersistFile"},
        {IShellPropSheetExt::iid, "IShellPropSheetExt"},
        {IDropTarget::iid, "IDropTarget"},
        {IColumnProvider::iid, "IColumnProvider"},
        {IPropertyStore::iid, "IPropertyStore"},
        {IPropertyStoreCapabilities::iid, "IPropertyStoreCapabilities"},
        {IInitializeWithFile::iid, "IInitializeWithFile"},
        {IInitializeWithStream::iid, "IInitializeWithStream"},
        {IThumbnailProvider::iid, "IThumbnailProvider"},
        {IOleWindow::iid, "IOleWindow"},
        {IObjectWithSite::iid, "IObjectWithSite"},
        {IPreviewHandler::iid, "IPreviewHandler"},
        {IPreviewHandlerVisuals::iid, "IPreviewHandlerVisuals"},
        {IFilter::iid, "IFilter"},
    };
    for (const Row& r : rows)
        if (r.iid == iid)
            return QString::fromLatin1(r.name);
    return guidToString(iid);
}

// Lends the string's own UTF-16 buffer, without a copy. The pointer is good only while s lives and
// stays unchanged, so a caller that stores it in a structure must keep the QString in a local
// variable until the call has returned.
LPCWSTR wide(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// Format is the GUID text, a space and the decimal property id. This form needs no catalogue, so
// it also serves as the fallback of keyName.
QString keyText(const PROPERTYKEY& key)
{
    return guidToString(key.fmtid) + QLatin1Char(' ') + QString::number(key.pid);
}

// The canonical name of a key, or its text when the catalogue lacks it.
QString keyName(const PROPERTYKEY& key)
{
    ComPtr<IPropertyDescription> desc;
    // Both the result and the pointer are tested, so a success that delivers no description also
    // ends in the fallback text.
    if (SUCCEEDED(PSGetPropertyDescription(key, IPropertyDescription::iid, desc.putVoid())) && desc) {
        LPWSTR name = nullptr;
        // The name is allocated for the caller. It is turned into a QString first and freed
        // afterwards, since the QString is what leaves the function.
        if (SUCCEEDED(desc->GetCanonicalName(&name)) && name) {
            const QString n = fromWide(name);
            CoTaskMemFree(name);
            return n;
        }
    }
    return keyText(key);
}

// Values are reported as text whatever their type: a VT_UI4 of 42 becomes the string "42", not a
// JSON number. An empty variant and one that cannot be turned into text both become null; the
// "type" or "vt" field written beside the value tells them apart.
QJsonValue valueJson(const PROPVARIANT& v)
{
    if (v.vt == VT_EMPTY)
        return QJsonValue::Null;
    // PropVariantToStringAlloc hands over a new string on success only, so the early return on
    // failure has nothing to free.
    LPWSTR text = nullptr;
    if (FAILED(PropVariantToStringAlloc(v, &text)))
        return QJsonValue::Null;
    const QString s = fromWide(text);
    CoTaskMemFree(text);
    return s;
}

// Creates the handler's object and asks it for iid, recording the call.
template <class T>
ComPtr<T> create(HandlerRun& run, REFCLSID clsid)
{
    // Both in-process and local servers are accepted, so a handler may live in a process of its
    // own. When creation fails the failure is logged and the returned pointer is empty; callers
    // test the pointer instead of a result code.
    ComPtr<T> p;
    run.call(QStringLiteral("CreateComObject(%1)").arg(ifaceName(T::iid)),
             CreateComObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, T::iid, p.putVoid()));
    return p;
}

template <class T, class U>
ComPtr<T> query(HandlerRun& run, const ComPtr<U>& from, bool required = true)
{
    // Preset to a failure, so a query that leaves hr untouched is not logged as a success.
    HRESULT hr = E_POINTER;
    ComPtr<T> p = from.template as<T>(&hr);
    // An optional interface may be missing without failing the run: E_NOINTERFACE is then an
    // expected answer. Other failures still count, and in both cases the result goes into the log.
    if (required)
        run.call(QStringLiteral("QueryInterface(%1)").arg(ifaceName(T::iid)), hr);
    else
        run.call(QStringLiteral("QueryInterface(%1)").arg(ifaceName(T::iid)), hr, {E_NOINTERFACE});
    return p;
}

// After a handler's last reference is gone: does its library agree to go?
// A library may be busy a while longer with work it keeps in the background;
// it is asked again until settleMs have passed.
bool askUnload(HandlerRun& run, int settleMs = 0)
{
    // No library path means there is no DLL to ask, and that counts as agreement.
    if (run.library.isEmpty())
        return true;
    // A library that is not loaded here has nothing to give up either, as when its object could
    // not be created or runs in another process. Nothing is logged in that case.
    if (!loadedLibraries().contains(run.library))
        return true;
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(libraryExport(run.library, "DllCanUnloadNow"));
    // A library without the export can't agree, so the answer is no. The entry is appended
    // directly and not through run.call, so it shows in the log but does not mark the run as
    // failed; it leads to ExitNotUnloaded instead of ExitCallFailed.
    if (!fn) {
        run.calls.append(QJsonArray{QStringLiteral("DllCanUnloadNow"), hrText(E_NOTIMPL)});
        return false;
    }
    // The first question comes before the deadline is looked at, so the library is asked at least
    // once. With settleMs 0 the deadline has passed by the first test and that single answer
    // stands; with 100 it is asked about every 20 ms until it says S_OK or the 100 ms are over.
    HRESULT hr = fn();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
    while (hr != S_OK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hr = fn();
    }
    // Only the last answer is logged, so the length of the log doesn't depend on how often the
    // library was asked.
    run.calls.append(QJsonArray{QStringLiteral("DllCanUnloadNow"), hrText(hr)});
    return hr == S_OK;
}

QString extensionOf(const QString& file)
{
    // Takes the part after the last dot, in lower case and with the dot put back: "A.PDF" gives
    // ".pdf" and "x.tar.gz" gives ".gz". A name without a suffix gives an empty string, not a lone
    // dot.
    const QString suffix = QFileInfo(file).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

// State shared by the handlers of one run. A mode function fills it through finish, and runMode
// reads it afterwards to choose the exit code.
struct ModeContext {
    // Held by reference, so the Options given to runMode must outlive the context.
    const Options& options;
    QJsonArray handlers;
    // Set once and not reset: one failed run among several is enough for ExitCallFailed.
    bool anyFailed = false;
    // Kept apart from anyFailed because it ranks lower. It decides the exit code only when no call
    // failed.
    bool unloadRefused = false;
    // A set, so a library that serves several handlers is checked once in unloadAll.
    QSet<QString> libraries;

    // Closes one handler's run. Call it after the ComPtrs of that handler have gone out of scope;
    // a reference still held would make the library refuse to unload. That is why the modes keep
    // their COM work in an inner block and call finish behind it.
    void finish(HandlerRun& run)
    {
        if (!askUnload(run, options.settleMs))
            unloadRefused = true;
        // Recorded even when the library refused, so that unloadAll still checks whether it has
        // left the process.
        if (!run.library.isEmpty())
            libraries.insert(run.library);
        anyFailed = anyFailed || run.failed;
        // The JSON is taken last, so that the DllCanUnloadNow entry added above is part of it.
        handlers.append(run.toJson());
    }

    // Unloads what can go and says whether every library used is gone.
    bool unloadAll()
    {
        // A delay of 0 asks COM to free unused libraries now and not after its usual waiting time.
        // Without it a library that has just agreed to go could still be mapped when the loop
        // below looks.
        CoFreeUnusedLibrariesEx(0, 0);
        bool gone = true;
        // Looks at what is really mapped, not at what the library answered: one that said S_OK but
        // is still held by something else counts as not gone.
        for (const QString& lib : libraries)
            if (isLibraryMapped(lib))
                gone = false;
        return gone;
    }
};

QList<FoundHandler> pick(const Options& options, QList<FoundHandler> found)
{
    // Without a class id filter the handlers pass through unchanged and in their order.
    if (options.clsid.isEmpty())
        return found;
    // Text that is not a GUID gives no value, and then nothing matches. The caller sees an empty
    // list and answers ExitNothingRegistered, the same as for a class id that is not among the
    // handlers.
    const auto wanted = guidFromString(QStringView(options.clsid));
    QList<FoundHandler> out;
    for (const FoundHandler& h : found)
        if (wanted && h.clsid == *wanted)
            out << h;
    return out;
}

bool readable(const QString& file)
{
    // Folders pass as well as files, which the columns mode relies on for its folder items.
    QFileInfo fi(file);
    return fi.exists() && fi.isReadable();
}

// Starts the record of one handler. The path copied here is what askUnload and unloadAll later
// look up, so it has to be the library that really serves the class.
HandlerRun startRun(const FoundHandler& h)
{
    HandlerRun run;
    run.clsid = h.clsid;
    run.library = h.path;
    return run;
}

// ---- menu -------------------------------------------------------------

constexpr UINT kFirstId = 1;
// Command ids run from 1 to 0x7FFF, so offsets run from 0 to 0x7FFE. Starting at 1 keeps id 0
// free, and an item with id 0 is therefore seen as having no id of ours.
constexpr UINT kLastId = 0x7FFF;

// What --invoke may name: a caption path ("Sample/a.pdf") or a verb.
struct InvokeTarget {
    // Compared with the --invoke text as a whole and with case.
    QString key;
    // Counted from kFirstId: the handler is told this number, not the menu id.
    UINT offset = 0;
    // Chooses how the command is passed on: by its verb string when true, by its offset when
    // false.
    bool isVerb = false;
};

// An item's command offset: null for an item without an id of ours.
QJsonValue offsetOf(const MenuItemView& item)
{
    // Id 1 becomes offset 0 and id 0x7FFF becomes 32766. Ids outside the range, such as 0, become
    // null, so they can't be mistaken for offset 0.
    if (item.id < kFirstId || item.id > kLastId)
        return QJsonValue::Null;
    return static_cast<int>(item.id - kFirstId);
}

// The item's help text (GCS_HELPTEXTW); null when it has none.
QJsonValue helpOf(HandlerRun& run, IContextMenu* cm, UINT offset)
{
    // Zeroed, so a handler that reports success but writes nothing gives an empty text and not
    // leftover memory. The interface declares the buffer as LPSTR for both widths, hence the cast;
    // the size is in characters, not bytes.
    WCHAR help[512] = {};
    const HRESULT hr = cm->GetCommandString(offset, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 512);
    // Help text is optional, so the usual ways of declining it are expected and don't fail the
    // run. Another failure code does.
    run.call(QStringLiteral("IContextMenu::GetCommandString(%1,GCS_HELPTEXTW)").arg(offset), hr,
             {E_NOTIMPL, E_INVALIDARG, E_FAIL});
    const QString text = fromWide(help);
    return SUCCEEDED(hr) && !text.isEmpty() ? QJsonValue(text) : QJsonValue::Null;
}

// Describes one menu level and calls itself for submenus, joining captions with a slash: the item
// "a.pdf" under "Sample" gets the path "Sample/a.pdf". The commands it meets are added to paths in
// menu order, which modeMenu then searches for the one to invoke.
QJsonArray menuJson(HandlerRun& run, IContextMenu* cm, HMENU menu, const QString& prefix,
                    QList<InvokeTarget>& paths, int depth = 0)
{
    QJsonArray items;
    // Stops a menu that contains itself or nests without end. Depths 0 to 16 are read; a submenu
    // below that is reported with an empty item list.
    if (depth > 16)
        return items;
    for (const MenuItemView& item : menuItems(menu)) {
        const QJsonValue id = offsetOf(item);
        // Separators keep their place in the list but get no path, so they can't be invoked.
        if (item.separator) {
            items.append(QJsonObject{{QStringLiteral("separator"), true}, {QStringLiteral("id"), id}});
            continue;
        }
        QJsonObject o;
        o[QStringLiteral("text")] = item.text;
        o[QStringLiteral("id")] = id;
        o[QStringLiteral("bitmap")] = item.bitmap != 0;
        // Asked for submenu entries too, as long as they have an id of ours. Without one there is
        // no offset to ask about.
        o[QStringLiteral("help")] = id.isNull() ? QJsonValue(QJsonValue::Null) : helpOf(run, cm, UINT(id.toInt()));
        const QString path = prefix.isEmpty() ? item.text : prefix + QLatin1Char('/') + item.text;
        // A submenu is only a container: it has no verb and isn't added to paths. An --invoke that
        // names the submenu alone therefore matches nothing.
        if (item.submenu) {
            o[QStringLiteral("items")] = menuJson(run, cm, item.submenu, path, paths, depth + 1);
            o[QStringLiteral("verb")] = QJsonValue::Null;
        } else {
            const UINT offset = item.id - kFirstId;
            // Zeroed for the same reason as the help buffer: an unwritten verb reads as empty, and
            // an empty verb counts as none.
            WCHAR verb[256] = {};
            const HRESULT hr = cm->GetCommandString(offset, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(verb), 256);
            // A command without a verb is allowed: the file manager then invokes it by offset.
            run.call(QStringLiteral("IContextMenu::GetCommandString(%1,GCS_VERBW)").arg(offset), hr,
                     {E_NOTIMPL, E_INVALIDARG, E_FAIL});
            const QString verbText = fromWide(verb);
            const bool hasVerb = SUCCEEDED(hr) && !verbText.isEmpty();
            o[QStringLiteral("verb")] = hasVerb ? QJsonValue(verbText) : QJsonValue::Null;
            o[QStringLiteral("items")] = QJsonValue::Null;
            // A command with a verb is entered twice, by caption path and by verb, with the same
            // offset. The path entry comes first, so it wins if both keys have the same text.
            paths.append({path, offset, false});
            if (hasVerb)
                paths.append({verbText, offset, true});
        }
        items.append(o);
    }
    return items;
}

// Builds a separate menu for each handler, reports it, and invokes at most one command per
// handler. The command comes from --invoke, or from show, which presents the menu and returns the
// chosen offset, negative for no choice.
int modeMenu(ModeContext& ctx, std::function<int(HMENU)> show)
{
    const Options& o = ctx.options;
    if (o.files.isEmpty())
        return ExitOther;
    for (const QString& f : o.files)
        if (!readable(f))
            return ExitUnreadable;
    // The first file alone decides which handlers are looked up; all the files are then handed to
    // them as the selection.
    const QList<FoundHandler> found = pick(o, findHandlersOf(QStringLiteral("ContextMenu"), o.files[0]));
    if (found.isEmpty())
        return ExitNothingRegistered;
    // With nothing to invoke the goal counts as met from the start. Otherwise it becomes true when
    // a handler offers the named command.
    bool invoked = o.invoke.isEmpty();
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            // This inner block ends the life of the COM pointers before finish asks the library to
            // unload.
            ComPtr<IDataObject> data;
            createFileDataObject(o.files, data.put());
            ComPtr<IShellExtInit> init = create<IShellExtInit>(run, h.clsid);
            // The selection has to reach the handler before its menu is asked for, so a failure
            // here skips the rest. The class key is passed as text.
            if (init && SUCCEEDED(run.call(QStringLiteral("IShellExtInit::Initialize"),
                                           init->Initialize(nullptr, data.get(), wide(h.classKey))))) {
                ComPtr<IContextMenu> cm = query<IContextMenu>(run, init);
                if (cm) {
                    const HMENU menu = CreatePopupMenu();
                    // "defaultonly" and "verbsonly" have their own flags; every other word adds
                    // CMF_EXPLORE. The flags add up when several are given.
                    UINT flags = CMF_NORMAL;
                    for (const QString& f : o.cmf)
                        flags |= f == QLatin1String("defaultonly") ? CMF_DEFAULTONLY
                            : f == QLatin1String("verbsonly")      ? CMF_VERBSONLY
                                                                   : CMF_EXPLORE;
                    // A given idLast narrows the range the handler may use, for trying out a
                    // handler that is short of ids. The ids still start at kFirstId.
                    const UINT last = o.idLast > 0 ? UINT(o.idLast) : kLastId;
                    const HRESULT hr = run.call(QStringLiteral("IContextMenu::QueryContextMenu"),
                                                cm->QueryContextMenu(menu, 0, kFirstId, last, flags));
                    // The number of offsets the handler took (its success code).
                    run.extra[QStringLiteral("used")]
                        = SUCCEEDED(hr) ? QJsonValue(int(hr & 0xFFFF)) : QJsonValue(QJsonValue::Null);
                    // A successful result carries a number in its low 16 bits, so success is
                    // tested with SUCCEEDED and not by comparing with S_OK.
                    if (SUCCEEDED(hr)) {
                        QList<InvokeTarget> paths;
                        run.result = menuJson(run, cm.get(), menu, QString(), paths);
                        // "#N" invokes offset N itself, whether or not an item has it.
                        bool rawOk = false;
                        // For "#12" the text after the sign is parsed and gives offset 12.
                        // Anything that isn't a plain number leaves rawOk false, so "#abc" is
                        // looked up as an ordinary caption or verb.
                        const UINT raw = o.invoke.startsWith(QLatin1Char('#')) ? o.invoke.mid(1).toUInt(&rawOk) : 0;
                        // Put in front of the entries from the menu, so the raw offset wins over
                        // an item whose caption happens to read the same.
                        if (rawOk)
                            paths.prepend({o.invoke, raw, false});
                        // The menu must still exist here and during the invocation, which is why
                        // it is destroyed only at the end. Without a display there is no show
                        // function, and -1 stands for no choice.
                        const int chosen = show ? show(menu) : -1;
                        for (const InvokeTarget& t : paths) {
                            // The two ways to choose exclude each other: with --invoke given, a
                            // choice made in the shown menu has no effect. A shown choice is
                            // compared with the path entries only, so it is invoked by offset even
                            // when the item has a verb.
                            const bool named = !o.invoke.isEmpty() && t.key == o.invoke;
                            const bool picked = o.invoke.isEmpty() && !t.isVerb && chosen >= 0
                                && t.offset == static_cast<UINT>(chosen);
                            if (!named && !picked)
                                continue;
                            CMINVOKECOMMANDINFOEX info;
                            // The Unicode flag tells the handler that the wide members are filled
                            // in; the other asks it not to put up windows of its own for errors.
                            info.fMask = CMIC_MASK_UNICODE | CMIC_MASK_FLAG_NO_UI;
                            if (o.keys.contains(QLatin1String("ctrl")))
                                info.fMask |= CMIC_MASK_CONTROL_DOWN;
                            // Declared outside the if because info keeps only a pointer into it.
                            // Inside, the bytes would be gone before InvokeCommand reads them.
                            const QByteArray directoryA = o.directory.toUtf8();
                            if (!o.directory.isEmpty()) {
                                info.lpDirectory = directoryA.constData();
                                info.lpDirectoryW = wide(o.directory);
                            }
                            // Kept in a local for the same reason as directoryA: lpVerb points
                            // into it until the call returns.
                            const QByteArray verbA = t.key.toUtf8();
                            if (t.isVerb) {
                                info.lpVerb = verbA.constData();
                                info.lpVerbW = wide(t.key);
                            } else {
                                // An offset travels inside the pointer itself: the high bits are
                                // zero, and that is how a handler tells a number from a string.
                                // Both the narrow and the wide member get it, so they agree.
                                info.lpVerb = MAKEINTRESOURCEA(t.offset);
                                info.lpVerbW = reinterpret_cast<LPCWSTR>(MAKEINTRESOURCEA(t.offset));
                            }
                            run.call(QStringLiteral("IContextMenu::InvokeCommand"),
                                     cm->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info)));
                            // Means that the command was found and tried. Whether it worked is
                            // recorded by run.call.
                            invoked = true;
                            // Stops at the first match, so a handler isn't invoked twice when
                            // several entries have the same key.
                            break;
                        }
                    }
                    // Comes after the invocation, while the handler is still alive, and also runs
                    // when QueryContextMenu failed.
                    DestroyMenu(menu);
                }
            }
        }
        ctx.finish(run);
    }
    // No handler offered what --invoke named. The handlers' menus are still in the report, where
    // the valid names can be read.
    if (!invoked) {
        ctx.anyFailed = true;
        return ExitCallFailed;
    }
    return ExitOk;
}

// The handlers of one kind for a mode that takes one file: ExitOk with them,
// else the mode's exit code.
int oneFileHandlers(const Options& o, const QString& kind, QList<FoundHandler>& found)
{
    // The checks go from the cheapest to the dearest, and found is assigned only when the first
    // two pass. A failed result therefore leaves the caller's list as it was.
    if (o.files.size() != 1)
        return ExitOther;
    if (!readable(o.files[0]))
        return ExitUnreadable;
    found = pick(o, findHandlersOf(kind, o.files[0]));
    return found.isEmpty() ? ExitNothingRegistered : ExitOk;
}

// ---- infotip ----------------------------------------------------------

int modeInfoTip(ModeContext& ctx)
{
    const Options& o = ctx.options;
    QList<FoundHandler> found;
    if (const int rc = oneFileHandlers(o, QStringLiteral("InfoTip"), found); rc != ExitOk)
        return rc;
    // Handlers run one after the other, and a failure in one doesn't stop the next; it shows in
    // that handler's record and in the final exit code.
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            // The object is created as IPersistFile because the file has to be loaded first; the
            // tip interface is asked for only after Load succeeded.
            ComPtr<IPersistFile> pf = create<IPersistFile>(run, h.clsid);
            if (pf && SUCCEEDED(run.call(QStringLiteral("IPersistFile::Load"), pf->Load(wide(o.files[0]), STGM_READ)))) {
                ComPtr<IQueryInfo> qi = query<IQueryInfo>(run, pf);
                if (qi) {
                    LPWSTR tip = nullptr;
                    // Success without a string is a valid answer, no tip for this file, and is
                    // reported as null.
                    if (SUCCEEDED(run.call(QStringLiteral("IQueryInfo::GetInfoTip"), qi->GetInfoTip(QITIPF_DEFAULT, &tip))))
                        run.result = tip ? QJsonValue(fromWide(tip)) : QJsonValue::Null;
                    // Runs after a failure too; freeing a null pointer does nothing.
                    CoTaskMemFree(tip);
                }
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- props ------------------------------------------------------------

// Initialises a handler with the file: through a stream when it takes one
// (the file manager's preference), else with the path. With pathAfterNotImpl
// a handler that declines the stream with E_NOTIMPL is initialised again
// with the path, as the property system does. initialized: "stream" or
// "file", as it went.
template <class T>
bool initializeWithFile(HandlerRun& run, const ComPtr<T>& object, const QString& file, DWORD mode,
                        const QString& how = QString(), bool pathAfterNotImpl = false,
                        QString* initialized = nullptr)
{
    // Three settings of how decide the road: "file" skips the stream, "stream" insists on it, and
    // anything else tries the stream and goes on to the path when the object lacks that interface.
    // The template lets it start from any interface the handler was created with.
    ComPtr<IInitializeWithStream> ws;
    // The stream interface is required only when it was asked for by name. Otherwise its absence
    // is normal and doesn't fail the run.
    if (how != QLatin1String("file"))
        ws = query<IInitializeWithStream>(run, object, how == QLatin1String("stream"));
    if (!ws && how == QLatin1String("stream"))
        return false;
    if (ws) {
        ComPtr<IStream> stream;
        const HRESULT hr = createFileStream(file, mode, stream.put());
        // Opening the stream is the host's own step, but it is logged like a call so that the
        // report shows why the handler wasn't initialised.
        if (FAILED(hr)) {
            run.call(QStringLiteral("open stream"), hr);
            return false;
        }
        const HRESULT ih = ws->Initialize(stream.get(), mode);
        // Decided before the result is logged, because here E_NOTIMPL is not a failure: it goes
        // into the log as expected and control falls through to the path below.
        if (ih == E_NOTIMPL && pathAfterNotImpl) {
            run.call(QStringLiteral("IInitializeWithStream::Initialize"), ih, {E_NOTIMPL});
        } else {
            // With a stream the attempt ends here, successful or not. A handler that took the
            // stream and failed isn't given the path as a second chance.
            if (SUCCEEDED(run.call(QStringLiteral("IInitializeWithStream::Initialize"), ih))) {
                if (initialized)
                    *initialized = QStringLiteral("stream");
                return true;
            }
            return false;
        }
    }
    // The last road left, so the interface is required and its absence is logged as a failure.
    ComPtr<IInitializeWithFile> wf = query<IInitializeWithFile>(run, object);
    if (!wf)
        return false;
    if (FAILED(run.call(QStringLiteral("IInitializeWithFile::Initialize"), wf->Initialize(wide(file), mode))))
        return false;
    if (initialized)
        *initialized = QStringLiteral("file");
    return true;
}

// The value typed as the catalogue describes the property (text when the
// catalogue has no type for it).
HRESULT valueForProperty(const PROPERTYKEY& key, const QString& text, PROPVARIANT* out, bool* converted)
{
    *converted = false;
    // "NAME=" clears the property, as the details pane does.
    if (text.isEmpty()) {
        // An empty variant is how a property store is told to remove a value. It involves no
        // conversion, so converted stays false and the caller logs none.
        PropVariantInit(out);
        return S_OK;
    }
    PROPVARIANT textValue{};
    PropVariantInit(&textValue);
    HRESULT hr = InitPropVariantFromString(wide(text), &textValue);
    if (FAILED(hr))
        return hr;
    // Text is the starting assumption and stays in force when the catalogue has no description for
    // the key.
    VARTYPE type = VT_LPWSTR;
    ComPtr<IPropertyDescription> desc;
    if (SUCCEEDED(PSGetPropertyDescription(key, IPropertyDescription::iid, desc.putVoid())) && desc)
        desc->GetPropertyType(&type);
    // The text is handed over as it is. Its string then belongs to *out, so textValue must not be
    // cleared on this path, or the caller would receive a freed pointer.
    if (type == VT_LPWSTR || type == VT_EMPTY) {
        *out = textValue;
        return S_OK;
    }
    *converted = true;
    // The converted value is separate from the text, so the text is cleared here whether or not
    // the change worked. For a property of type VT_UI4 the text "42" becomes the number 42; "abc"
    // makes the change fail, and that result goes back to the caller.
    hr = PropVariantChangeType(out, textValue, PVCHF_DEFAULT, type);
    PropVariantClear(&textValue);
    return hr;
}

// Sets the requested values, commits if asked, and then lists the properties of the same store.
// The list therefore shows what the store holds after the changes.
int modeProps(ModeContext& ctx)
{
    const Options& o = ctx.options;
    QList<FoundHandler> found;
    if (const int rc = oneFileHandlers(o, QStringLiteral("PropertyHandler"), found); rc != ExitOk)
        return rc;
    // A commit without any set also needs write access, so either option opens the file for
    // writing.
    const bool writing = !o.sets.isEmpty() || o.commit;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            ComPtr<IUnknown> object = create<IUnknown>(run, h.clsid);
            QString initialized;
            // Passes true for pathAfterNotImpl, so a handler that declines the stream gets the
            // path. The road really taken is reported as "initialized".
            if (object && initializeWithFile(run, object, o.files[0], writing ? STGM_READWRITE : STGM_READ, o.init,
                                             true, &initialized)) {
                run.extra[QStringLiteral("initialized")] = initialized;
                ComPtr<IPropertyStore> store = query<IPropertyStore>(run, object);
                // Optional: a store without it is still listed, with its properties marked as not
                // writable.
                ComPtr<IPropertyStoreCapabilities> caps = query<IPropertyStoreCapabilities>(run, object, false);
                if (store) {
                    for (const QString& set : o.sets) {
                        // Split at the first equals sign only: "Title=a=b" sets Title to "a=b".
                        // The value is empty for "Title=", and that clears the property.
                        const QString name = set.section(QLatin1Char('='), 0, 0);
                        const QString value = set.section(QLatin1Char('='), 1);
                        PROPERTYKEY key{};
                        // An unknown name fails the run but skips just this one set; the remaining
                        // ones are still tried.
                        if (FAILED(run.call(QStringLiteral("PSGetPropertyKeyFromName(%1)").arg(name),
                                            PSGetPropertyKeyFromName(wide(name), &key))))
                            continue;
                        PROPVARIANT v{};
                        PropVariantInit(&v);
                        bool converted = false;
                        const HRESULT vh = valueForProperty(key, value, &v, &converted);
                        // The conversion appears in the log only when there was one or when making
                        // the value failed, so plain text values add no entry.
                        if (converted || FAILED(vh))
                            run.call(QStringLiteral("PropVariantChangeType(%1)").arg(name), vh);
                        if (FAILED(vh))
                            continue;
                        // The store is given the value for the length of the call; v stays ours
                        // and is cleared right after.
                        run.call(QStringLiteral("IPropertyStore::SetValue(%1)").arg(name), store->SetValue(key, v));
                        PropVariantClear(&v);
                    }
                    // Comes after all the sets, so they are written together. It also runs when
                    // some of them failed.
                    if (o.commit)
                        run.call(QStringLiteral("IPropertyStore::Commit"), store->Commit());
                    DWORD count = 0;
                    QJsonArray props;
                    if (SUCCEEDED(run.call(QStringLiteral("IPropertyStore::GetCount"), store->GetCount(&count)))) {
                        // Bounded, so a store that reports an absurd count can't keep the host
                        // busy: at most 4096 properties are listed.
                        for (DWORD i = 0; i < count && i < 4096; ++i) {
                            PROPERTYKEY key{};
                            // One entry that can't be read is skipped, and the rest are still
                            // listed.
                            if (FAILED(run.call(QStringLiteral("IPropertyStore::GetAt(%1)").arg(i), store->GetAt(i, &key))))
                                continue;
                            const QString name = keyName(key);
                            PROPVARIANT v{};
                            // Initialised before the call so that the clear at the end of the loop
                            // is valid even when GetValue fails.
                            PropVariantInit(&v);
                            const HRESULT hr = run.call(QStringLiteral("IPropertyStore::GetValue(%1)").arg(name),
                                                        store->GetValue(key, &v));
                            QJsonObject p;
                            p[QStringLiteral("name")] = name;
                            p[QStringLiteral("key")] = keyText(key);
                            p[QStringLiteral("type")] = SUCCEEDED(hr) ? propsys::varTypeName(v.vt) : QString();
                            p[QStringLiteral("value")] = SUCCEEDED(hr) ? valueJson(v) : QJsonValue::Null;
                            // The answer for a read-only property is S_FALSE, which is also a
                            // success code. Hence the comparison with S_OK; SUCCEEDED would report
                            // such a property as writable.
                            bool writable = false;
                            if (caps)
                                writable = run.call(QStringLiteral("IPropertyStoreCapabilities::IsPropertyWritable(%1)")
                                                        .arg(name),
                                                    caps->IsPropertyWritable(key)) == S_OK;
                            p[QStringLiteral("writable")] = writable;
                            props.append(p);
                            PropVariantClear(&v);
                        }
                    }
                    run.result = props;
                }
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- sheet ------------------------------------------------------------

BOOL collectPage(HPROPSHEETPAGE page, LPARAM param)
{
    // Called by the handler once per page. param carries the address of the list modeSheet passed
    // to AddPages, and TRUE tells the handler that the page was taken, which makes the host
    // responsible for destroying it.
    reinterpret_cast<QList<HPROPSHEETPAGE>*>(param)->append(page);
    return TRUE;
}

// Collects the pages first and lets go of the extension object before showing them. The pages have
// to work without the host holding on to the handler.
int modeSheet(ModeContext& ctx, std::function<QJsonArray(const QList<HPROPSHEETPAGE>&)> show)
{
    const Options& o = ctx.options;
    if (o.files.isEmpty())
        return ExitOther;
    for (const QString& f : o.files)
        if (!readable(f))
            return ExitUnreadable;
    const QList<FoundHandler> found =
        pick(o, findHandlersOf(QStringLiteral("PropertySheet"), o.files[0]));
    if (found.isEmpty())
        return ExitNothingRegistered;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        // Declared outside the block below because the pages outlive the COM pointers in it. They
        // are still needed for the titles and for show.
        QList<HPROPSHEETPAGE> pages;
        {
            ComPtr<IDataObject> data;
            createFileDataObject(o.files, data.put());
            ComPtr<IShellExtInit> init = create<IShellExtInit>(run, h.clsid);
            if (init && SUCCEEDED(run.call(QStringLiteral("IShellExtInit::Initialize"),
                                           init->Initialize(nullptr, data.get(), wide(h.classKey))))) {
                ComPtr<IShellPropSheetExt> ext = query<IShellPropSheetExt>(run, init);
                if (ext)
                    run.call(QStringLiteral("IShellPropSheetExt::AddPages"),
                             ext->AddPages(&collectPage, reinterpret_cast<LPARAM>(&pages)));
            }
        }
        // Titles are read while the pages exist. When an earlier step failed the list is empty and
        // the result is an empty array, not null.
        QJsonArray titles;
        for (HPROPSHEETPAGE p : pages)
            titles.append(propertySheetPageTitle(p));
        run.result = titles;
        // The "applies" entry appears only when there is a display to show the sheet and at least
        // one page to put in it.
        if (show && !pages.isEmpty())
            run.extra.insert(QStringLiteral("applies"), show(pages));
        // The sheet closes: its pages go, and with them the handler's last references.
        for (HPROPSHEETPAGE p : pages)
            DestroyPropertySheetPage(p);
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- drop -------------------------------------------------------------

QString effectName(DWORD effect)
{
    // Tests in a fixed order and names the first match, so copy and link together read as "copy".
    // Bits other than these three give "none".
    if (effect & DROPEFFECT_COPY)
        return QStringLiteral("copy");
    if (effect & DROPEFFECT_MOVE)
        return QStringLiteral("move");
    if (effect & DROPEFFECT_LINK)
        return QStringLiteral("link");
    return QStringLiteral("none");
}

// Plays a whole drag over the first file, with the remaining files as the dragged objects. The
// mouse position stays at 0,0 throughout.
int modeDrop(ModeContext& ctx)
{
    const Options& o = ctx.options;
    // One target and at least one dropped file are needed.
    if (o.files.size() < 2)
        return ExitOther;
    for (const QString& f : o.files)
        if (!readable(f))
            return ExitUnreadable;
    // The left button counts as held during the whole drag, Drop included, with the modifiers
    // added to it. An unknown modifier ends the mode here, before any handler is created.
    DWORD keys = MK_LBUTTON;
    for (const QString& k : o.keys) {
        if (k == QLatin1String("ctrl"))
            keys |= MK_CONTROL;
        else if (k == QLatin1String("shift"))
            keys |= MK_SHIFT;
        else if (k == QLatin1String("alt"))
            keys |= MK_ALT;
        else
            return ExitOther;
    }
    const QString target = o.files[0];
    const QStringList dropped = o.files.mid(1);
    const QList<FoundHandler> found = pick(o, findHandlersOf(QStringLiteral("Drop"), target));
    if (found.isEmpty())
        return ExitNothingRegistered;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            ComPtr<IDataObject> data;
            createFileDataObject(dropped, data.put());
            ComPtr<IPersistFile> pf = create<IPersistFile>(run, h.clsid);
            // The target file is told to the handler through IPersistFile before the drag starts;
            // without it the handler wouldn't know what is being dropped on.
            if (pf && SUCCEEDED(run.call(QStringLiteral("IPersistFile::Load"), pf->Load(wide(target), STGM_READ)))) {
                ComPtr<IDropTarget> dt = query<IDropTarget>(run, pf);
                if (dt) {
                    const POINTL pt{0, 0};
                    const DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
                    // Works both ways: it goes in as the effects the source allows and comes back
                    // as the one the handler chose. It must be filled with allowed again before
                    // each call, or the handler would be offered no more than its previous answer.
                    DWORD effect = allowed;
                    run.call(QStringLiteral("IDropTarget::DragEnter"), dt->DragEnter(data.get(), keys, pt, &effect));
                    // A handler that refused on entry isn't asked again, and effect stays at none,
                    // which leads to DragLeave below.
                    if (effect != DROPEFFECT_NONE) {
                        effect = allowed;
                        run.call(QStringLiteral("IDropTarget::DragOver"), dt->DragOver(keys, pt, &effect));
                    }
                    // The drag ends in exactly one of two ways, Drop or DragLeave. The second test
                    // is needed because DragOver may still have refused after DragEnter agreed.
                    if (effect != DROPEFFECT_NONE) {
                        effect = allowed;
                        run.call(QStringLiteral("IDropTarget::Drop"), dt->Drop(data.get(), keys, pt, &effect));
                    } else {
                        run.call(QStringLiteral("IDropTarget::DragLeave"), dt->DragLeave());
                    }
                    // After DragLeave effect is still none, so a refused drag is reported as
                    // "none". After Drop it is what the handler says it did.
                    run.result = QJsonObject{{QStringLiteral("effect"), effectName(effect)}};
                }
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- thumb ------------------------------------------------------------

int modeThumb(ModeContext& ctx)
{
    const Options& o = ctx.options;
    // The size must be positive and an output path is required, even though the handlers haven't
    // been looked up yet.
    if (o.files.size() != 1 || o.thumbSize <= 0 || o.output.isEmpty())
        return ExitOther;
    if (!readable(o.files[0]))
        return ExitUnreadable;
    const QList<FoundHandler> found = pick(o, findHandlersOf(QStringLiteral("Thumbnail"), o.files[0]));
    if (found.isEmpty())
        return ExitNothingRegistered;
    int code = ExitOk;
    // One picture file: the first handler that makes one writes it.
    bool written = false;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            ComPtr<IUnknown> object = create<IUnknown>(run, h.clsid);
            // Leaves pathAfterNotImpl at false, unlike the props mode: a thumbnail handler that
            // declines the stream isn't offered the path.
            if (object && initializeWithFile(run, object, o.files[0], STGM_READ, o.init)) {
                ComPtr<IThumbnailProvider> tp = query<IThumbnailProvider>(run, object);
                QImage image;
                WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
                if (tp && SUCCEEDED(run.call(QStringLiteral("IThumbnailProvider::GetThumbnail"),
                                             tp->GetThumbnail(static_cast<UINT>(o.thumbSize), &image, &alpha)))) {
                    // The measures come from the picture the handler returned, not from the
                    // requested size, so a smaller or oblong thumbnail shows up as such.
                    QJsonObject r{{QStringLiteral("width"), image.width()},
                                  {QStringLiteral("height"), image.height()},
                                  {QStringLiteral("alpha"), alpha == WTSAT_ARGB ? QStringLiteral("argb")
                                                            : alpha == WTSAT_RGB ? QStringLiteral("rgb")
                                                                                 : QStringLiteral("unknown")}};
                    // The host logs a failure of its own here, so that the run fails although the
                    // handler's call succeeded. The result then shows width and height 0.
                    if (image.isNull()) {
                        // Success with no picture is no thumbnail.
                        run.call(QStringLiteral("picture"), E_FAIL);
                    } else if (!written) {
                        // Encoded in memory first, so the output file is touched only once the
                        // complete PNG exists. Later handlers are still run and described, but
                        // have no "file" entry.
                        QByteArray png;
                        QBuffer buf(&png);
                        buf.open(QIODevice::WriteOnly);
                        if (!image.save(&buf, "PNG") || !WriteFileSafely(o.output, png)) {
                            // written stays false here, so the next handler's picture is tried in
                            // its place.
                            code = ExitOther;
                            r[QStringLiteral("file")] = QJsonValue::Null;
                        } else {
                            r[QStringLiteral("file")] = o.output;
                            written = true;
                        }
                    }
                    run.result = r;
                }
            }
        }
        ctx.finish(run);
    }
    return code;
}

// ---- preview ----------------------------------------------------------

// The host's side of a preview: the frame a handler may hand keys to.
class PreviewFrame final : public ComObject<IPreviewHandlerFrame> {
public:
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) override
    {
        // The handler gets an all-zero answer, which means the host has no accelerator keys it
        // wants passed back.
        if (!info)
            return E_INVALIDARG;
        *info = PREVIEWHANDLERFRAMEINFO{};
        return S_OK;
    }
    // S_FALSE says the host made no use of the key, leaving it to the handler.
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// One line of a held preview window's run on standard output, at once.
void printPreviewEvent(const QJsonObject& event)
{
    // Compact JSON has no line breaks in it, so one event is exactly one line and a reader can
    // parse line by line.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks; without the flush a program waiting for an event
    // would see nothing until the buffer fills or the host ends.
    std::fflush(stdout);
}

// --window with a display: the handler previews in a window of the host's
// own, kept for --hold, then the --then steps, each printed with its answer.
void runHeldPreview(HandlerRun& run, const Options& o, const HostDisplay& display, const ComPtr<IUnknown>& object,
                    const ComPtr<IPreviewHandler>& ph, HWND window)
{
    // Reports where and how large the preview is, so that an observer can find it on the screen.
    // Without a windowOrigin function the position is given as 0,0. The size is the one from the
    // options, also after a "rect:" step.
    auto previewing = [&](HRESULT hr) {
        const QPoint origin = display.windowOrigin ? display.windowOrigin() : QPoint();
        printPreviewEvent({{QStringLiteral("event"), QStringLiteral("previewing")},
                           {QStringLiteral("hr"), hresultText(hr)},
                           {QStringLiteral("window"), QString::number(qulonglong(window))},
                           {QStringLiteral("global"), QJsonArray{origin.x(), origin.y()}},
                           {QStringLiteral("size"), QJsonArray{o.previewWidth, o.previewHeight}}});
    };
    // Repeats the step's text as "op", so the answers can be matched with the steps that were
    // asked for.
    auto step = [&](const QString& op, HRESULT hr) {
        printPreviewEvent({{QStringLiteral("event"), QStringLiteral("step")}, {QStringLiteral("op"), op},
                           {QStringLiteral("hr"), hresultText(hr)}});
    };
    HRESULT hr = run.call(QStringLiteral("IPreviewHandler::DoPreview"), ph->DoPreview());
    previewing(hr);
    // display.hold is called without a test here and in the "hold:" step. modePreview comes here
    // only when that function is set.
    if (o.holdMs > 0)
        display.hold(o.holdMs);
    for (const QString& op : o.then) {
        if (op.startsWith(QLatin1String("rect:"))) {
            // For "rect:300x200" the text after the prefix is split into 300 and 200. A missing or
            // unreadable part counts as 0.
            const QStringList wh = op.mid(5).split(QLatin1Char('x'));
            const int w = wh.value(0).toInt(), h = wh.value(1).toInt();
            // The window changes size before the handler is told, so the handler lays itself out
            // in a window that already has the new measure.
            if (display.resizeWindow)
                display.resizeWindow(w, h);
            const RECT r{0, 0, w, h};
            step(op, run.call(QStringLiteral("IPreviewHandler::SetRect"), ph->SetRect(&r)));
        } else if (op == QLatin1String("unload")) {
            step(op, run.call(QStringLiteral("IPreviewHandler::Unload"), ph->Unload()));
        } else if (op.startsWith(QLatin1String("preview:"))) {
            // The same handler object is given another file, without being created again. The path
            // is made absolute, since the handler may not share the host's idea of the current
            // folder.
            const QString file = QFileInfo(op.mid(8)).absoluteFilePath();
            // A failed initialisation ends this step but not the run: E_FAIL is printed, and the
            // next step is carried out.
            if (!initializeWithFile(run, object, file, STGM_READ, o.init)) {
                step(op, E_FAIL);
                continue;
            }
            hr = run.call(QStringLiteral("IPreviewHandler::DoPreview"), ph->DoPreview());
            step(op, hr);
            previewing(hr);
        } else if (op.startsWith(QLatin1String("hold:"))) {
            // A negative or unreadable time becomes 0. Nothing is asked of the handler here, so
            // the step answers S_OK.
            display.hold(std::max(0, op.mid(5).toInt()));
            step(op, S_OK);
        } else if (op == QLatin1String("focus")) {
            step(op, run.call(QStringLiteral("IPreviewHandler::SetFocus"), ph->SetFocus()));
        } else if (op == QLatin1String("tab") || op == QLatin1String("shift-tab")) {
            // The handler reads Shift from the keyboard itself; the host only
            // hands it the key.
            MSG m{};
            // Only the message and the key code are filled in; the other members stay zero. The
            // structure goes straight to the handler and not through a message queue.
            m.message = WM_KEYDOWN;
            m.wParam = VK_TAB;
            step(op, run.call(QStringLiteral("IPreviewHandler::TranslateAccelerator"), ph->TranslateAccelerator(&m),
                              {S_FALSE}));
        }
    }
}

// Leads each handler through a preview: site, window, rectangle, colours, DoPreview and Unload.
// With a display it can use a real window; without one the handler is given a null window and is
// still called in the same order.
int modePreview(ModeContext& ctx, const HostDisplay* display)
{
    const Options& o = ctx.options;
    // Empty without a display, and the test further down then leaves window at 0. A window that
    // isn't 0 therefore implies that display isn't null, which is why later lines use display
    // after testing only window.
    std::function<HWND()> makeWindow = display ? display->makeWindow : nullptr;
    QList<FoundHandler> found;
    if (const int rc = oneFileHandlers(o, QStringLiteral("Preview"), found); rc != ExitOk)
        return rc;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            ComPtr<IUnknown> object = create<IUnknown>(run, h.clsid);
            if (object && initializeWithFile(run, object, o.files[0], STGM_READ, o.init)) {
                // Optional, since a handler can preview without a site. One that has it gets the
                // frame before SetWindow and DoPreview, so it can use the frame from the start.
                ComPtr<IObjectWithSite> site = query<IObjectWithSite>(run, object, false);
                ComPtr<IPreviewHandlerFrame> frame;
                createInstance<PreviewFrame>(IPreviewHandlerFrame::iid, frame.putVoid());
                if (site)
                    run.call(QStringLiteral("IObjectWithSite::SetSite"), site->SetSite(frame.get()));
                ComPtr<IPreviewHandler> ph = query<IPreviewHandler>(run, object);
                if (ph) {
                    const HWND window = (o.window && makeWindow) ? makeWindow() : 0;
                    // Holding needs a real window, a display that can hold, and something to hold
                    // for: a time or a list of steps. Otherwise the preview is drawn once and
                    // unloaded.
                    const bool held = window && display->hold && (o.holdMs > 0 || !o.then.isEmpty());
                    if (window && display->resizeWindow)
                        display->resizeWindow(o.previewWidth, o.previewHeight);
                    // A held window is put on the screen before the handler draws in it. In the
                    // other case below it is shown only after DoPreview succeeded.
                    if (held && display->present)
                        display->present();
                    const RECT rect{0, 0, o.previewWidth, o.previewHeight};
                    // The window and its rectangle have to be known before DoPreview. SetRect
                    // repeats the same measures, so both calls are exercised.
                    run.call(QStringLiteral("IPreviewHandler::SetWindow"), ph->SetWindow(window, &rect));
                    run.call(QStringLiteral("IPreviewHandler::SetRect"), ph->SetRect(&rect));
                    if (ComPtr<IPreviewHandlerVisuals> vis = query<IPreviewHandlerVisuals>(run, object, false)) {
                        // White background and black text, fixed so that the preview looks the
                        // same from run to run.
                        run.call(QStringLiteral("IPreviewHandlerVisuals::SetBackgroundColor"),
                                 vis->SetBackgroundColor(0xFFFFFF));
                        run.call(QStringLiteral("IPreviewHandlerVisuals::SetTextColor"), vis->SetTextColor(0));
                    }
                    if (held) {
                        runHeldPreview(run, o, *display, object, ph, window);
                    } else {
                        const HRESULT hr = run.call(QStringLiteral("IPreviewHandler::DoPreview"), ph->DoPreview());
                        if (SUCCEEDED(hr) && window && display->showWindow)
                            display->showWindow();
                    }
                    // Called whatever DoPreview answered, and also after a held run that already
                    // had an "unload" step, so a handler may see Unload twice.
                    run.call(QStringLiteral("IPreviewHandler::Unload"), ph->Unload());
                    run.result = QJsonObject{{QStringLiteral("window"), window != 0}};
                }
                // Takes the frame back from the handler before its last reference goes. A handler
                // that kept the frame would otherwise hold an object of the host longer than the
                // preview lasts.
                if (site)
                    run.call(QStringLiteral("IObjectWithSite::SetSite(null)"), site->SetSite(nullptr));
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- filter -----------------------------------------------------------

QString propSpecText(const FULLPROPSPEC& spec)
{
    // ulKind says which half of the union is valid, so it must be tested before either member is
    // read. An id goes through the catalogue for its name; a text name is shown behind its
    // property set's GUID.
    if (spec.psProperty.ulKind == PRSPEC_PROPID) {
        const PROPERTYKEY key{spec.guidPropSet, spec.psProperty.propid};
        return keyName(key);
    }
    return guidToString(spec.guidPropSet) + QLatin1Char(' ') + fromWide(spec.psProperty.lpwstr);
}

// The properties --attrs names: catalogue names by property id, "contents"
// the storage set's contents. The names' texts live as long as specs.
bool attributeSpecs(HandlerRun& run, const QStringList& names, std::vector<FULLPROPSPEC>& specs)
{
    for (const QString& name : names) {
        FULLPROPSPEC spec;
        // "contents" is handled here and doesn't go through the catalogue lookup; its case doesn't
        // matter. Both branches use PRSPEC_PROPID, so no entry holds a pointer to text.
        if (name.compare(QLatin1String("contents"), Qt::CaseInsensitive) == 0) {
            spec.guidPropSet = FMTID_Storage;
            spec.psProperty.ulKind = PRSPEC_PROPID;
            spec.psProperty.propid = PID_STG_CONTENTS;
        } else {
            PROPERTYKEY key{};
            // One unknown name gives up on the whole list, and modeFilter then doesn't start the
            // filter. A filter run with some names left out would give a misleading result.
            if (FAILED(run.call(QStringLiteral("PSGetPropertyKeyFromName(%1)").arg(name),
                                PSGetPropertyKeyFromName(wide(name), &key))))
                return false;
            spec.guidPropSet = key.fmtid;
            spec.psProperty.ulKind = PRSPEC_PROPID;
            spec.psProperty.propid = key.pid;
        }
        specs.push_back(spec);
    }
    return true;
}

// Initialises a filter by the road --init names (IPersistFile by default).
bool initializeFilter(HandlerRun& run, const ComPtr<IFilter>& filter, const QString& file, const QString& how,
                      ComPtr<IStream>& stream)
{
    // Only these two names go the IInitialize road, and each allows just that one interface; there
    // is no second try with the other.
    if (how == QLatin1String("file") || how == QLatin1String("stream"))
        return initializeWithFile(run, filter, file, STGM_READ, how);
    if (how == QLatin1String("persist-stream")) {
        // The stream is returned through the caller's pointer, so it stays open while the chunks
        // are read. A filter may go on reading from it after Load.
        ComPtr<IPersistStream> ps = query<IPersistStream>(run, filter);
        if (!ps)
            return false;
        const HRESULT hr = createFileStream(file, STGM_READ, stream.put());
        if (FAILED(hr)) {
            run.call(QStringLiteral("open stream"), hr);
            return false;
        }
        return SUCCEEDED(run.call(QStringLiteral("IPersistStream::Load"), ps->Load(stream.get())));
    }
    // Reached by an empty setting as well as by any other word.
    ComPtr<IPersistFile> pf = query<IPersistFile>(run, filter);
    return pf && SUCCEEDED(run.call(QStringLiteral("IPersistFile::Load"), pf->Load(wide(file), STGM_READ)));
}

// Every chunk until the filter ends them, each with its text or values.
QJsonArray filterChunks(HandlerRun& run, const ComPtr<IFilter>& filter, int textBuffer)
{
    QJsonArray chunks;
    // One buffer serves all text chunks. GetText is told its size in characters each time.
    std::vector<WCHAR> buf(static_cast<size_t>(textBuffer));
    // Bounded: a filter that never ends its chunks is stopped.
    for (int n = 0; n < 10000; ++n) {
        STAT_CHUNK chunk;
        const HRESULT hr =
            run.call(QStringLiteral("IFilter::GetChunk"), filter->GetChunk(&chunk), {FILTER_E_END_OF_CHUNKS});
        // Ends on the normal end code and on real failures alike. Only the end code is listed as
        // expected, so a real failure also marks the run as failed, while the chunks read so far
        // are kept.
        if (FAILED(hr))
            break;
        QJsonObject c;
        c[QStringLiteral("chunk")] = static_cast<qint64>(chunk.idChunk);
        // The attribute says what the chunk belongs to, so text of the body can be told from, say,
        // a title.
        c[QStringLiteral("property")] = propSpecText(chunk.attribute);
        if (chunk.flags & CHUNK_TEXT) {
            c[QStringLiteral("kind")] = QStringLiteral("text");
            QString text;
            // Bounded like the chunks, for a filter that goes on handing out text.
            for (int k = 0; k < 1000000; ++k) {
                // Goes in as the room in the buffer and comes back as the characters written, so
                // it has to be set anew for each call.
                ULONG count = ULONG(textBuffer);
                const HRESULT th = run.call(QStringLiteral("IFilter::GetText"), filter->GetText(&count, buf.data()),
                                            {FILTER_E_NO_MORE_TEXT});
                if (FAILED(th))
                    break;
                // Reads by count and doesn't rely on a terminating zero. The count is capped by
                // the buffer: with room for 64 and a reported 100, 64 are taken, so a wrong count
                // can't read past the end.
                text += QString::fromUtf16(reinterpret_cast<const char16_t*>(buf.data()),
                                           std::min<ULONG>(count, ULONG(textBuffer)));
                // This code is a success and comes with the last piece of text, so it is tested
                // after the piece has been added.
                if (th == FILTER_S_LAST_TEXT)
                    break;
            }
            c[QStringLiteral("text")] = text;
        } else {
            c[QStringLiteral("kind")] = QStringLiteral("value");
            QJsonArray values;
            // A chunk without the text flag is read as values, of which at most 1000 are taken.
            for (int k = 0; k < 1000; ++k) {
                PROPVARIANT* v = nullptr;
                const HRESULT vh =
                    run.call(QStringLiteral("IFilter::GetValue"), filter->GetValue(&v), {FILTER_E_NO_MORE_VALUES});
                if (FAILED(vh) || !v)
                    break;
                values.append(valueJson(*v));
                // The filter allocated the variant and what it holds. The contents are cleared
                // first and the structure freed after that; the other way round the contents could
                // no longer be reached.
                PropVariantClear(v);
                CoTaskMemFree(v);
            }
            c[QStringLiteral("values")] = values;
        }
        chunks.append(c);
    }
    return chunks;
}

int modeFilter(ModeContext& ctx)
{
    const Options& o = ctx.options;
    QList<FoundHandler> found;
    if (const int rc = oneFileHandlers(o, QStringLiteral("Filter"), found); rc != ExitOk)
        return rc;
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            ComPtr<IFilter> filter = create<IFilter>(run, h.clsid);
            // Declared outside initializeFilter so that the stream it may open lasts through Init
            // and the reading of chunks.
            ComPtr<IStream> stream;
            std::vector<FULLPROPSPEC> specs;
            if (filter && initializeFilter(run, filter, o.files[0], o.init, stream)
                && attributeSpecs(run, o.attrs, specs)) {
                // Named properties replace the index's own choice.
                const ULONG flags = IFILTER_INIT_CANON_PARAGRAPHS
                    | (o.attrsGiven ? 0 : IFILTER_INIT_APPLY_INDEX_ATTRIBUTES);
                // With reinit the same object goes through Init twice, which shows whether the
                // filter can start again from the beginning. The second round's chunks replace the
                // first's in the result, while the log keeps the calls of both.
                for (int round = 0; round < (o.reinit ? 2 : 1); ++round) {
                    ULONG resultFlags = 0;
                    if (FAILED(run.call(QStringLiteral("IFilter::Init"),
                                        filter->Init(flags, ULONG(specs.size()), specs.empty() ? nullptr : specs.data(),
                                                     &resultFlags))))
                        break;
                    run.result = filterChunks(run, filter, o.textBuffer);
                }
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- columns ----------------------------------------------------------

int modeColumns(ModeContext& ctx)
{
    // Asks each provider for its column list once and then for every file's value in each column.
    // A column is matched with its values by the provider's own key, not by its title.
    const Options& o = ctx.options;
    if (o.files.isEmpty())
        return ExitOther;
    for (const QString& f : o.files)
        if (!readable(f))
            return ExitUnreadable;
    const QList<FoundHandler> found = pick(o, findHandlersOf(QStringLiteral("Column"), o.files[0]));
    if (found.isEmpty())
        return ExitNothingRegistered;
    // Set only when a column key is given. Every file is then asked for that key as well, whether
    // or not the provider lists it among its columns.
    std::optional<SHCOLUMNID> extraKey;
    if (!o.columnKey.isEmpty()) {
        const QStringList parts = o.columnKey.split(QLatin1Char(','));
        extraKey = SHCOLUMNID{*guidFromString(parts[0]), parts[1].toUInt()};
    }
    for (const FoundHandler& h : found) {
        HandlerRun run = startRun(h);
        {
            // One provider for the folder, as the file manager keeps one per
            // view, asked for every file in turn.
            ComPtr<IColumnProvider> cp = create<IColumnProvider>(run, h.clsid);
            SHCOLUMNINIT init;
            // Kept in a local because init borrows the pointer until Initialize returns. The
            // folder comes from the first file.
            const QString folder = QFileInfo(o.files[0]).absolutePath();
            init.pwszFolder = wide(folder);
            if (cp && SUCCEEDED(run.call(QStringLiteral("IColumnProvider::Initialize"), cp->Initialize(&init)))) {
                QList<SHCOLUMNINFO> infos;
                for (DWORD i = 0; i < 256; ++i) {
                    SHCOLUMNINFO info;
                    const HRESULT hr = run.call(QStringLiteral("IColumnProvider::GetColumnInfo(%1)").arg(i),
                                                cp->GetColumnInfo(i, &info));
                    // The end of the list is signalled by S_FALSE, a success code, so anything but
                    // S_OK stops here. SUCCEEDED would go on adding empty columns up to the limit
                    // of 256.
                    if (hr != S_OK)
                        break;
                    infos << info;
                }
                // Shared by the listed columns and the extra key. The result code goes back
                // through hr and isn't logged here, because the two callers log it under different
                // names.
                auto itemData = [&](const QString& path, const SHCOLUMNID& key, HRESULT& hr) {
                    const QFileInfo fi(path);
                    // A folder named "x.pdf" comes with that extension and its
                    // folder attribute, as from the file manager.
                    const QString dotted = extensionOf(path);
                    SHCOLUMNDATA data;
                    data.dwFlags = o.updateItem ? SHCDF_UPDATEITEM : 0;
                    data.dwFileAttributes = fi.isDir() ? 0x10 : 0x20;
                    data.pwszExt = wide(dotted);
                    data.pwszFile = wide(path);
                    PROPVARIANT v{};
                    // Starts empty, so clearing it below is right even when the provider wrote
                    // nothing.
                    PropVariantInit(&v);
                    hr = cp->GetItemData(&key, &data, &v);
                    QJsonObject value;
                    // S_FALSE means that the provider has no value for this file, so only S_OK
                    // yields a type and a value. Such an answer still doesn't count as a failure
                    // in the log.
                    value[QStringLiteral("vt")] = hr == S_OK ? propsys::varTypeName(v.vt) : QString();
                    value[QStringLiteral("value")] = hr == S_OK ? valueJson(v) : QJsonValue::Null;
                    PropVariantClear(&v);
                    return value;
                };
                QJsonArray files;
                for (const QString& path : o.files) {
                    QJsonArray columns;
                    for (int i = 0; i < infos.size(); ++i) {
                        const SHCOLUMNINFO& info = infos[i];
                        HRESULT dh = S_OK;
                        const QJsonObject value = itemData(path, info.scid, dh);
                        run.call(QStringLiteral("IColumnProvider::GetItemData(%1)").arg(i), dh);
                        QJsonObject c;
                        c[QStringLiteral("title")] = fromWide(info.wszTitle);
                        c[QStringLiteral("key")] = keyText(info.scid);
                        c[QStringLiteral("type")] = propsys::varTypeName(info.vt);
                        c[QStringLiteral("chars")] = int(info.cChars);
                        // Only right alignment is told apart; any other format, centred included,
                        // is reported as "left".
                        c[QStringLiteral("align")] = info.fmt == LVCFMT_RIGHT ? QStringLiteral("right")
                                                                               : QStringLiteral("left");
                        c[QStringLiteral("state")] = int(info.csFlags);
                        c[QStringLiteral("value")] = value.value(QStringLiteral("value"));
                        c[QStringLiteral("vt")] = value.value(QStringLiteral("vt"));
                        columns.append(c);
                    }
                    QJsonObject file{{QStringLiteral("file"), path}, {QStringLiteral("columns"), columns}};
                    // Reported under "asked", apart from the columns, so that it doesn't look like
                    // a column the provider offers.
                    if (extraKey) {
                        HRESULT kh = S_OK;
                        QJsonObject k = itemData(path, *extraKey, kh);
                        run.call(QStringLiteral("IColumnProvider::GetItemData(%1)").arg(keyText(*extraKey)), kh);
                        k[QStringLiteral("key")] = keyText(*extraKey);
                        file[QStringLiteral("asked")] = k;
                    }
                    files.append(file);
                }
                // The first file's columns stay the result; every file's
                // (the first's too) are in "files".
                run.result = files.isEmpty() ? QJsonArray() : files[0].toObject().value(QStringLiteral("columns"));
                run.extra.insert(QStringLiteral("files"), files);
            }
        }
        ctx.finish(run);
    }
    return ExitOk;
}

// ---- register, unregister, export -------------------------------------

int modeRegistration(ModeContext& ctx, bool reg)
{
    const Options& o = ctx.options;
    const QFileInfo fi(o.library);
    if (!fi.isFile() || !fi.isReadable())
        return ExitUnreadable;
    HandlerRun run;
    // There is no class in play here, so toJson writes null for "clsid".
    run.hasClsid = false;
    run.library = fi.absoluteFilePath();
    DllRegisterServerFn r = nullptr;
    DllUnregisterServerFn u = nullptr;
    // Returns the reason as text, empty for success, and fills in the two export pointers.
    const QString why = loadLibraryForRegistration(run.library, &r, &u);
    if (!why.isEmpty()) {
        run.call(QStringLiteral("load"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
        run.result = why;
        ctx.anyFailed = true;
        // Appended directly and not through finish, since no library was loaded that could be
        // asked to unload.
        ctx.handlers.append(run.toJson());
        return ExitUnreadable;
    }
    // A missing export is logged as a failure under the export's name, so the report shows which
    // of the two the library lacks.
    if (reg)
        run.call(QStringLiteral("DllRegisterServer"), r ? r() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    else
        run.call(QStringLiteral("DllUnregisterServer"), u ? u() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    // Nothing of the library is in use after the call, so it is held to the same unloading rule as
    // the handlers.
    ctx.finish(run);
    return ExitOk;
}

int modeExport(ModeContext& ctx)
{
    // Calls one named export in the manner of rundll32: a window, an instance, a command line and
    // a show state. The library is loaded first, because libraryExport looks the name up by the
    // library's path.
    const Options& o = ctx.options;
    const QFileInfo fi(o.library);
    if (!fi.isFile() || !fi.isReadable())
        return ExitUnreadable;
    HandlerRun run;
    run.hasClsid = false;
    run.library = fi.absoluteFilePath();
    // The registration exports aren't needed here, so null is passed for both and only the loading
    // counts.
    if (!loadLibraryForRegistration(run.library, nullptr, nullptr).isEmpty()) {
        run.call(QStringLiteral("load"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
        ctx.anyFailed = true;
        ctx.handlers.append(run.toJson());
        return ExitUnreadable;
    }
    // The exports answer an int (rundll32 ignores it; other callers may not).
    using RunDllFn = int (*)(HWND, void*, LPCSTR, int);
    auto fn = reinterpret_cast<RunDllFn>(libraryExport(run.library, o.exportName.toUtf8().constData()));
    if (!fn) {
        run.call(o.exportName, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    } else {
        // A named local, so that the command line stays valid for the whole call.
        const QByteArray cmd = o.commandLine.toUtf8();
        const int returned = fn(0, nullptr, cmd.constData(), SW_SHOWNORMAL);
        // The call is logged as S_OK because it took place; the number it returned is no HRESULT
        // and goes into the result instead, where it can't fail the run.
        run.call(o.exportName, S_OK);
        run.result = QJsonObject{{QStringLiteral("returned"), returned}};
    }
    ctx.finish(run);
    return ExitOk;
}

} // namespace

// Logs a result and hands it back unchanged, so a call can be wrapped in place and still be tested
// with SUCCEEDED. A failure marks the run unless it is listed as expected: E_NOTIMPL for a missing
// verb is logged, but the run stays good. Success codes such as S_FALSE don't mark it either.
HRESULT HandlerRun::call(const QString& name, HRESULT hr, std::initializer_list<HRESULT> expected)
{
    calls.append(QJsonArray{name, hrText(hr)});
    if (FAILED(hr) && std::find(expected.begin(), expected.end(), hr) == expected.end())
        failed = true;
    return hr;
}

QJsonObject HandlerRun::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("clsid")] = hasClsid ? QJsonValue(guidToString(clsid)) : QJsonValue::Null;
    o[QStringLiteral("library")] = library.isEmpty() ? QJsonValue::Null : QJsonValue(library);
    o[QStringLiteral("calls")] = calls;
    o[QStringLiteral("result")] = result;
    // Extra entries stand beside the fixed ones and not in an object of their own. They are
    // written last, so an entry called "result" or "calls" would replace the fixed one; the keys
    // must differ.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o[it.key()] = it.value();
    return o;
}

QStringList handlerKinds()
{
    return kKinds;
}

// The entry point: runs one mode, fills out, and returns the exit code. display may be null, and
// then the modes work without showing anything.
int runMode(const Options& options, QJsonObject& out, const HostDisplay* display)
{
    ModeContext ctx{options, {}, false, false, {}};
    // Stays in force when the mode is none of those below, so an unknown mode ends in ExitOther
    // with an empty handler list.
    int code = ExitOther;
    const QString& m = options.mode;
    // Answered on its own, from the registration alone: no handler is created, so there is nothing
    // to unload, and "mode" and "unloaded" are not written.
    if (m == QLatin1String("list-handlers")) {
        QJsonArray list;
        // The extension is put in lower case, as extensionOf does for files, so ".PDF" and ".pdf"
        // ask for the same thing.
        for (const QString& kind : kKinds)
            for (const FoundHandler& h : findHandlers(kind, options.extension.toLower()))
                list.append(QJsonObject{{QStringLiteral("kind"), h.kind},
                                        {QStringLiteral("clsid"), guidToString(h.clsid)},
                                        {QStringLiteral("server"), h.server.isEmpty() ? QJsonValue::Null : QJsonValue(h.server)},
                                        {QStringLiteral("path"), h.path.isEmpty() ? QJsonValue::Null : QJsonValue(h.path)}});
        out[QStringLiteral("handlers")] = list;
        return list.isEmpty() ? ExitNothingRegistered : ExitOk;
    }
    if (m == QLatin1String("menu"))
        code = modeMenu(ctx, display ? display->menu : nullptr);
    else if (m == QLatin1String("infotip"))
        code = modeInfoTip(ctx);
    else if (m == QLatin1String("props"))
        code = modeProps(ctx);
    else if (m == QLatin1String("sheet"))
        code = modeSheet(ctx, display ? display->sheet : nullptr);
    else if (m == QLatin1String("drop"))
        code = modeDrop(ctx);
    else if (m == QLatin1String("thumb"))
        code = modeThumb(ctx);
    else if (m == QLatin1String("preview"))
        code = modePreview(ctx, display);
    else if (m == QLatin1String("filter"))
        code = modeFilter(ctx);
    else if (m == QLatin1String("columns"))
        code = modeColumns(ctx);
    else if (m == QLatin1String("register"))
        code = modeRegistration(ctx, true);
    else if (m == QLatin1String("unregister"))
        code = modeRegistration(ctx, false);
    else if (m == QLatin1String("export"))
        code = modeExport(ctx);
    // Must come after the mode has returned, when the pointers into the libraries are gone, and
    // before "unloaded" is written.
    const bool unloaded = ctx.unloadAll();
    out[QStringLiteral("mode")] = m;
    out[QStringLiteral("handlers")] = ctx.handlers;
    out[QStringLiteral("unloaded")] = unloaded;
    // The order sets which problem is reported when there are several: the mode's own code first,
    // then a failed call, then a library that stayed. The report is complete by now in each case.
    if (code != ExitOk)
        return code;
    if (ctx.anyFailed)
        return ExitCallFailed;
    // Either sign is enough: a library that refused when asked, or one that is still mapped
    // although it agreed.
    if (ctx.unloadRefused || !unloaded)
        return ExitNotUnloaded;
    return ExitOk;
}

} // namespace tessivo::host
