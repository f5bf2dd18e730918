/*
 * Turns PDFium's action, destination and link handles into plain values, display texts and flat
 * chains. A tree of items wraps the engine's actions: sub-actions are sized once and loaded on
 * demand, and a link read from the engine is kept as the baseline that later reads are compared
 * with. Chains are read either straight from the engine or from such a tree, depth first, with
 * loops and excessive depth ending the walk with a warning. Functions that take the engine lock
 * release it before calling another one that takes it; the string helpers and the conversion from
 * a link handle take none themselves.
 */
#include "reader/pdf/PdfAction.h"

#include <QCoreApplication>
#include <QSet>
#include <QByteArray>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessivo::reader {

namespace {

using imaging::Pdfium;

QString trFrame(const char* text) { return QCoreApplication::translate("DocumentReaderFrame", text); }

// The translated texts keep their printf placeholders.
QString withNumber(QString text, int number) { return text.replace(QLatin1String("%d"), QString::number(number)); }

// Reads a NUL-terminated string the engine sizes first.
template <class Read> QByteArray readEngineString(Read read)
{
    const unsigned long needed = read(nullptr, 0);
    // A size of 1 is the terminator alone, so it reads as empty. Anything above 1 MiB is refused
    // before memory is set aside for it.
    if (needed <= 1 || needed > (1u << 20))
        return {};
    QByteArray bytes(int(needed), '\0');
    // The second call must report the same size as the first; otherwise the buffer may be
    // incomplete and the text is dropped whole.
    if (read(bytes.data(), needed) != needed)
        return {};
    bytes.chop(1);
    return bytes;
}

// Reads a UTF-16LE text with its 2-byte terminator that the engine sizes
// first.
template <class Read> QString readEngineText(Read read)
{
    const unsigned long needed = read(nullptr, 0);
    // Sizes here are bytes, not characters: 2 is a bare terminator, and more than 64 MiB is
    // refused.
    if (needed <= 2 || needed > (1u << 26))
        return {};
    QByteArray bytes(int(needed), '\0');
    if (read(bytes.data(), needed) != needed)
        return {};
    // The terminator is left out and bytes become UTF-16 units: needed = 10 gives (10 - 2) / 2 = 4
    // units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), qsizetype(needed - 2) / 2);
}

using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;

// Deeper than any real chain of actions: a /Next chain beyond it loops.
constexpr int kMaxChainDepth = 256;

} // namespace

// The position is the Type number used throughout, for instance 1 GoTo, 5 Launch, 7 URI, 11 Named
// and 15 JavaScript. The switches below and the descriptions in displayText rely on this order, so
// an entry can't be moved or inserted without changing them too.
const char* const ActionTypeNames[21] = {
    "",          "GoTo",       "GoToR", "GoToE",      "GoToDPart",   "Launch",     "Thread",
    "URI",       "Sound",      "Movie", "Hide",       "Named",       "SubmitForm", "ResetForm",
    "ImportData", "JavaScript", "SetOCGState", "Rendition", "Trans", "GoTo3DView", "RichMediaExecute"};

// The match is exact and case-sensitive; an unknown or empty name gives 0, which displays as
// "Unknown".
int ActionTypeOfName(const QByteArray& name)
{
    for (int i = 1; i < 21; ++i)
        if (name == ActionTypeNames[i])
            return i;
    return 0;
}

QString ReadEngineText(const std::function<unsigned long(void*, unsigned long)>& read)
{
    return readEngineText(read);
}

// Wraps an engine handle without reading its link yet. The parent is kept as a plain pointer and
// its handle is copied into OwnerHandle, so the parent must outlive its use through this item.
std::shared_ptr<TPDFiumAction> TPDFiumAction::Create(FPDF_DOCUMENT document, TPDFiumAction* parent, void* handle,
                                                     bool isDestination)
{
    auto action = std::make_shared<TPDFiumAction>();
    action->Document = document;
    action->Parent = parent;
    action->OwnerHandle = parent ? parent->Handle : nullptr;
    action->Handle = handle;
    action->IsDestination = isDestination;
    // A destination has no action type of its own to read, so it counts as GoTo. With neither a
    // destination nor a handle, Type keeps its default.
    if (isDestination) {
        action->Type = 1;
    } else if (handle) {
        EngineGuard guard(imaging::PdfiumLock());
        const QString name = readEngineText([&](void* b, unsigned long n) {
            return Pdfium.FPDFDictionary_GetNameFor(static_cast<FPDF_OBJECT>(handle), "S", b, n);
        });
        action->Type = ActionTypeOfName(name.toLatin1());
    }
    return action;
}

// Sizes SubActions from the engine once, with null slots that GetSubAction fills later. The sized
// flag is tested before the handle, so an item without a handle still reports sub-actions inserted
// by hand.
int TPDFiumAction::GetSubActionCount()
{
    if (SubActionsSized)
        return int(SubActions.size());
    if (IsDestination || !Handle)
        return 0;
    int count = 0;
    {
        EngineGuard guard(imaging::PdfiumLock());
        // A negative count from the engine would become a huge size in the resize below, hence the
        // floor at 0.
        count = std::max(0, Pdfium.FPDFAction_GetSubActionsCount(static_cast<FPDF_ACTION>(Handle)));
    }
    SubActions.resize(size_t(count));
    SubActionsSized = true;
    return count;
}

// Loads the sub-action on first request and keeps it; the returned pointer is borrowed from
// SubActions. Null means a bad index, no engine action, or a loop. The slot then stays null, so a
// later call tries again.
TPDFiumAction* TPDFiumAction::GetSubAction(int index)
{
    if (index < 0 || index >= GetSubActionCount())
        return nullptr;
    if (SubActions[size_t(index)])
        return SubActions[size_t(index)].get();
    if (!Handle)
        return nullptr;
    FPDF_ACTION sub = nullptr;
    {
        EngineGuard guard(imaging::PdfiumLock());
        sub = Pdfium.FPDFAction_GetSubAction(static_cast<FPDF_ACTION>(Handle), index);
    }
    if (!sub)
        return nullptr;
    // A damaged chain may lead back to an action it came from.
    int depth = 0;
    // Climbs from this item to the root, comparing handles. With A leading to B and B back to A,
    // asking B for its sub-action finds A among the ancestors and returns null. The depth limit
    // also ends chains whose handles never repeat.
    for (const TPDFiumAction* a = this; a; a = a->Parent, ++depth)
        if (a->Handle == sub || depth > kMaxChainDepth) {
            qWarning("The chain of actions loops; it ends here");
            return nullptr;
        }
    SubActions[size_t(index)] = Create(Document, this, sub, false);
    return SubActions[size_t(index)].get();
}

// Finds the shared owner of a direct child, so that a caller holding a plain pointer can keep the
// item alive. It doesn't search deeper or load missing slots.
std::shared_ptr<TPDFiumAction> TPDFiumAction::SubActionPtr(TPDFiumAction* action) const
{
    for (const auto& sub : SubActions)
        if (sub.get() == action)
            return sub;
    return nullptr;
}

void TPDFiumAction::InsertSubAction(const std::shared_ptr<TPDFiumAction>& action, int index)
{
    // The engine's own sub-actions must have their slots first, or the new item would be placed
    // without regard to them. The flag is then set by hand because the count leaves it unset for
    // an item without a handle.
    GetSubActionCount();
    SubActionsSized = true;
    // An index out of range appends: with two sub-actions, both -1 and 3 become 2.
    if (index < 0 || index > int(SubActions.size()))
        index = int(SubActions.size());
    SubActions.insert(SubActions.begin() + index, action);
    action->Parent = this;
    action->OwnerHandle = Handle;
}

// Gives up the list's share of the item. Unless another owner exists, such as one taken earlier
// through SubActionPtr, the item is destroyed here and the passed pointer dangles.
bool TPDFiumAction::ExtractSubAction(TPDFiumAction* action)
{
    for (auto it = SubActions.begin(); it != SubActions.end(); ++it)
        if (it->get() == action) {
            SubActions.erase(it);
            return true;
        }
    return false;
}

// Reads the action's current state from the engine. False means that a destination in this
// document couldn't be read, and link has then already been reset. Unsupported types return true
// with Kind left at its default.
bool TPDFiumAction::ReadLink(TPDFLink& link) const
{
    // An item without an engine action has nothing to read, so link keeps what the caller passed.
    // GetActionDisplayText relies on this when it passes the item's own Link.
    if (!Handle)
        return true;
    link = TPDFLink();
    EngineGuard guard(imaging::PdfiumLock());
    // Writes to link only when the engine call succeeds. HasParam records which parameters the
    // destination really gives, so a missing one differs from an explicit 0.
    const auto readDest = [&](FPDF_DEST dest) {
        int page = -1, view = 0;
        FPDF_BOOL has[4] = {};
        float params[4] = {};
        if (!dest || !Pdfium.FPDFDest_GetPageIndexAndPageViewData(Document, dest, &page, &view, &has[0], &has[1],
                                                                  &has[2], &has[3], &params[0], &params[1],
                                                                  &params[2], &params[3]))
            return false;
        link.PageIndex = page;
        link.ViewKind = view;
        for (size_t i = 0; i < 4; ++i) {
            link.HasParam[i] = has[i] != 0;
            link.Params[i] = params[i];
        }
        return true;
    };
    auto* action = static_cast<FPDF_ACTION>(Handle);
    if (IsDestination) {
        if (!readDest(static_cast<FPDF_DEST>(Handle)))
            return false;
        link.Kind = 1;
        return true;
    }
    // Script and named actions are recognised by the Type read earlier, since the switch on the
    // engine's type has no case for them. A script fills Text alone and leaves Kind at its
    // default.
    if (Type == 15) {
        link.Text = readEngineText([&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetJavaScript(action, b, n); });
        return true;
    }
    if (Type == 11) {
        link.Text = QString::fromUtf8(
            readEngineString([&](void* b, unsigned long n) { return Pdfium.TPE_Action_GetName(action, b, n); }));
        link.Kind = 5;
        return true;
    }
    const unsigned long kind = Pdfium.FPDFAction_GetType(action);
    switch (kind) {
    case PDFACTION_GOTO:
        if (!readDest(Pdfium.FPDFAction_GetDest(Document, action)))
            return false;
        link.Kind = 1;
        break;
    case PDFACTION_REMOTEGOTO:
    case PDFACTION_LAUNCH:
        link.Text = QString::fromUtf8(
            readEngineString([&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetFilePath(action, b, n); }));
        link.NewWindow = Pdfium.FPDFDictionary_GetBooleanFor(static_cast<FPDF_OBJECT>(Handle), "NewWindow", 0) != 0;
        // Without a file path there is nothing to open, so Kind stays at its default, though
        // NewWindow has been filled in.
        if (link.Text.isEmpty())
            break;
        // PDFium's numbers for these two, 2 and 4, are also the link kinds that ToLink uses, so
        // the value is stored directly.
        link.Kind = std::uint8_t(kind);
        // An unreadable destination in another file falls back to its first page instead of
        // failing the read.
        if (kind == PDFACTION_REMOTEGOTO && !readDest(Pdfium.FPDFAction_GetDest(Document, action)))
            link.PageIndex = 0;
        break;
    case PDFACTION_URI:
        link.Text = QString::fromLatin1(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetURIPath(Document, action, b, n); }));
        link.Kind = link.Text.isEmpty() ? 0 : 3;
        break;
    default:
        break;
    }
    return true;
}

// Builds a flat text used only for comparing two links; it is never parsed back.
QByteArray TPDFiumAction::LinkText(const TPDFLink& link) const
{
    // The kind is part of it too, so that a changed type counts as a change.
    QByteArray text = QByteArray::number(Type) + QByteArray::number(link.Kind) + QByteArray::number(link.ViewKind) +
                      QByteArray::number(link.PageIndex);
    for (const bool has : link.HasParam)
        text += has ? '1' : '0';
    text += link.NewWindow ? '1' : '0';
    // Nine significant digits tell any two different finite float values apart, so even the
    // smallest change of a parameter shows.
    for (const float p : link.Params)
        text += QByteArray::number(double(p), 'g', 9) + ';';
    return text + link.Text.toUtf8();
}

// Compares the engine's current state with Link. An item without a handle always counts as
// modified. The first call for an item whose link isn't loaded only records the baseline and
// returns false.
bool TPDFiumAction::IsModified()
{
    if (!Handle)
        return true;
    TPDFLink current;
    // An unreadable destination is compared as a blank link, so one that was unreadable at the
    // baseline and still is doesn't count as changed.
    if (!ReadLink(current))
        current = TPDFLink();
    if (!LinkLoaded) {
        Link = current;
        LinkLoaded = true;
        return false;
    }
    return LinkText(current) != LinkText(Link);
}

// Copies a link's target into an item that has no handle, so the result doesn't depend on the
// engine afterwards. The engine lock is not taken here; holding it is up to the caller. Null
// arguments give a default item.
TPDFiumAction TPDFiumAction::FromLink(FPDF_DOCUMENT document, int pageCount, FPDF_LINK link)
{
    TPDFiumAction result;
    if (!document || !link)
        return result;
    const auto destPage = [&](FPDF_DEST dest) { return dest ? Pdfium.FPDFDest_GetDestPageIndex(document, dest) : -1; };
    FPDF_ACTION action = Pdfium.FPDFLink_GetAction(link);
    if (!action) {
        // A link without an action goes to its destination, when it has one.
        if (FPDF_DEST dest = Pdfium.FPDFLink_GetDest(document, link)) {
            result.Type = 1;
            result.PageIndex = destPage(dest);
        }
        return result;
    }
    switch (Pdfium.FPDFAction_GetType(action)) {
    case PDFACTION_GOTO:
        result.Type = 1;
        // A missing destination leaves -1 here, which ToLink refuses and GetLinkHintText words
        // without a page number.
        result.PageIndex = destPage(Pdfium.FPDFAction_GetDest(document, action));
        break;
    case PDFACTION_REMOTEGOTO:
        result.Type = 2;
        // For another file an unknown page (-1) becomes 0, its first page.
        result.PageIndex = std::max(destPage(Pdfium.FPDFAction_GetDest(document, action)), 0);
        result.File = QString::fromUtf8(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetFilePath(action, b, n); }));
        break;
    case PDFACTION_URI:
        result.Type = 7;
        // URIs are 7-bit; other bytes are kept as Latin-1 rather than lost.
        result.Uri = QString::fromLatin1(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetURIPath(document, action, b, n); }));
        break;
    case PDFACTION_LAUNCH:
        result.Type = 5;
        result.File = QString::fromUtf8(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetFilePath(action, b, n); }));
        break;
    default: {
        // Named actions fall into the default case, so a non-empty name is what identifies one.
        // Without it Type keeps its default.
        const QByteArray name =
            readEngineString([&](void* b, unsigned long n) { return Pdfium.TPE_Action_GetName(action, b, n); });
        if (!name.isEmpty()) {
            result.Type = 11;
            result.Name = QString::fromUtf8(name);
        }
        break;
    }
    }
    (void)pageCount;
    return result;
}

// Builds a link from the item's own fields without asking the engine. Types 1, 2, 7, 5 and 11 map
// to kinds 1, 2, 3, 4 and 5; other types, or a missing target, return false.
bool TPDFiumAction::ToLink(int pageCount, TPDFLink& link) const
{
    link = TPDFLink();
    switch (Type) {
    case 1:
        // With 10 pages, index 9 passes and 10 fails. A page in another file can't be checked this
        // way, so case 2 only lifts negatives to 0.
        if (PageIndex < 0 || PageIndex >= pageCount)
            return false;
        link.Kind = 1;
        link.PageIndex = PageIndex;
        return true;
    case 2:
        if (File.isEmpty())
            return false;
        link.Kind = 2;
        link.PageIndex = std::max(PageIndex, 0);
        link.Text = File;
        return true;
    case 7:
        if (Uri.isEmpty())
            return false;
        link.Kind = 3;
        link.Text = Uri;
        return true;
    case 5:
        if (File.isEmpty())
            return false;
        link.Kind = 4;
        link.Text = File;
        return true;
    case 11:
        link.Kind = 5;
        link.Text = Name;
        // The link is filled in even when the name is empty, so callers must go by the result.
        return !Name.isEmpty();
    default:
        return false;
    }
}

namespace {

// The description of an action type and, for a link, its detail line.
QString displayText(int type, const TPDFLink* link)
{
    // Indexed by Type, in the same order as ActionTypeNames.
    static const char* const descriptions[] = {
        "Unknown",
        "Go to a destination on this document",
        "Go to a destination on another document",
        "Go to a destination on an attached document",
        "Go to part on this document",
        "Open a file",
        "Read an article",
        "Launch a URI",
        "Play a sound",
        "Play a movie",
        "Show/Hide a field",
        "Execute a menu item",
        "Submit a form",
        "Reset a form",
        "Import form data",
        "Run a JavaScript",
        "Set layer visibility",
        "Play media",
        "Execute presentation transition",
        "Go to a 3D/Multimedia view",
        "Execute a multimedia command",
    };
    type = type >= 0 && type <= 20 ? type : 0;
    QString text = trFrame(descriptions[type]);
    if (!link)
        return text;
    // Page indexes count from 0 and are shown from 1: PageIndex 4 reads "Page 5".
    if (type == 1 || type == 2)
        text += QStringLiteral("\n   ") + link->Text + QLatin1Char(' ') + withNumber(trFrame("Page %d"), link->PageIndex + 1);
    else if (type == 5 || type == 7 || type == 11)
        text += QStringLiteral("\n   ") + link->Text;
    return text;
}

} // namespace

// Describes the item from its own fields; the detail line is left out when ToLink finds no usable
// target.
QString GetActionDisplayText(const TPDFiumAction& action, int pageCount)
{
    TPDFLink link;
    return displayText(action.Type, action.ToLink(pageCount, link) ? &link : nullptr);
}

// Describes the item from its engine link and keeps that link. This also sets the baseline for
// IsModified, whose next call then compares instead of recording.
QString GetActionDisplayText(TPDFiumAction& action)
{
    if (!action.LinkLoaded && action.ReadLink(action.Link))
        action.LinkLoaded = true;
    return displayText(action.Type, action.LinkLoaded ? &action.Link : nullptr);
}

QString GetLinkHintText(const TPDFiumAction& action, int pageCount)
{
    TPDFLink link;
    if (!action.ToLink(pageCount, link)) {
        // A page outside the document is named without a number.
        if (action.Type == 1)
            return trFrame("Go to page");
        return GetActionDisplayText(action, pageCount);
    }
    switch (link.Kind) {
    case 1:
        return withNumber(trFrame("Go to page %d"), link.PageIndex + 1);
    case 2:
        // The number goes in before the file name, so a name that itself contains "%d" is left
        // intact.
        return withNumber(trFrame("Open %s at page %d"), link.PageIndex + 1).replace(QLatin1String("%s"), link.Text);
    default:
        return link.Text;
    }
}

// ---- Chains as followed -----------------------------------------------------------------------

namespace {

// An action's identity: its object number when it is an object of its
// own (one reached through a reference and directly is the same action),
// else where the engine keeps it.
quintptr actionKey(const void* action)
{
    int number = 0;
    {
        EngineGuard guard(imaging::PdfiumLock());
        number = Pdfium.FPDFObject_GetObjNum(static_cast<FPDF_OBJECT>(const_cast<void*>(action)));
    }
    // Object numbers become odd keys and addresses, being aligned, are even, so the two can't
    // collide: object 12 gives 25. An action written inline has no number of its own and is known
    // by its address.
    return number > 0 ? (quintptr(number) << 1) | 1 : quintptr(action);
}

QString loopWarning()
{
    return QStringLiteral("The chain of actions comes back to an action it passed; it ends here");
}

QString depthWarning()
{
    return QStringLiteral("The chain of actions is deeper than %1 actions; it ends there").arg(kMaxFollowDepth);
}

// False once the walk has ended.
bool walkEngineChain(FPDF_DOCUMENT document, FPDF_ACTION action, int depth, QSet<quintptr>& seen,
                     TLinkChain& chain)
{
    // The first action has depth 0, so kMaxFollowDepth nested levels are read. Siblings share a
    // depth; the limit is on nesting, not on the number of links.
    if (depth >= kMaxFollowDepth) {
        chain.Warning = depthWarning();
        return false;
    }
    // The set holds every action visited, not just the ancestors. If B and C under A both lead to
    // D, the links are A, B, D, C, and the second arrival at D ends the walk.
    if (seen.contains(actionKey(action))) {
        chain.Warning = loopWarning();
        return false;
    }
    seen.insert(actionKey(action));
    TPDFLink link;
    // The result is ignored on purpose of order: an unreadable action still takes its place in the
    // chain as a blank link, and its sub-actions are still followed.
    TPDFiumAction::Create(document, nullptr, action, false)->ReadLink(link);
    chain.Links.push_back(link);
    int count = 0;
    {
        EngineGuard guard(imaging::PdfiumLock());
        count = std::max(0, Pdfium.FPDFAction_GetSubActionsCount(action));
    }
    for (int i = 0; i < count; ++i) {
        FPDF_ACTION sub = nullptr;
        {
            EngineGuard guard(imaging::PdfiumLock());
            sub = Pdfium.FPDFAction_GetSubAction(action, i);
        }
        // A false result passes up through all levels, so nothing is added after the warning,
        // while the links gathered so far remain.
        if (sub && !walkEngineChain(document, sub, depth + 1, seen, chain))
            return false;
    }
    return true;
}

// Same walk over a tree of items, which loads their sub-actions as it goes. An item without a
// handle is identified by its own address.
bool walkItemChain(TPDFiumAction* action, int depth, QSet<quintptr>& seen, TLinkChain& chain)
{
    if (depth >= kMaxFollowDepth) {
        chain.Warning = depthWarning();
        return false;
    }
    const quintptr key = action->Handle ? actionKey(action->Handle) : quintptr(action);
    if (seen.contains(key)) {
        chain.Warning = loopWarning();
        return false;
    }
    seen.insert(key);
    TPDFLink link;
    // A loaded Link wins over the engine's state, so changes made to the item are what the chain
    // shows.
    if (action->LinkLoaded)
        link = action->Link;
    else
        action->ReadLink(link);
    chain.Links.push_back(link);
    // The item's own reading stops at a /Next that leads back into its
    // ancestors; the engine is asked directly so that such a loop is told.
    const int count = action->GetSubActionCount();
    for (int i = 0; i < count; ++i) {
        if (!action->SubActions[size_t(i)] && action->Handle) {
            FPDF_ACTION sub = nullptr;
            {
                EngineGuard guard(imaging::PdfiumLock());
                sub = Pdfium.FPDFAction_GetSubAction(static_cast<FPDF_ACTION>(action->Handle), i);
            }
            // Only slots not yet loaded are checked here; a loaded sub-action is tested against
            // the set when the walk enters it.
            if (sub && seen.contains(actionKey(sub))) {
                chain.Warning = loopWarning();
                return false;
            }
        }
        TPDFiumAction* sub = action->GetSubAction(i);
        if (sub && !walkItemChain(sub, depth + 1, seen, chain))
            return false;
    }
    return true;
}

} // namespace

TLinkChain ReadActionChain(FPDF_DOCUMENT document, void* first, bool isDestination)
{
    TLinkChain chain;
    if (!document || !first)
        return chain;
    // A destination has no sub-actions, so the chain has at most one link. Unlike an unreadable
    // action, an unreadable destination adds none.
    if (isDestination) {
        TPDFLink link;
        if (TPDFiumAction::Create(document, nullptr, first, true)->ReadLink(link))
            chain.Links.push_back(link);
        return chain;
    }
    QSet<quintptr> seen;
    walkEngineChain(document, static_cast<FPDF_ACTION>(first), 0, seen, chain);
    return chain;
}

TLinkChain ReadLinkChain(FPDF_DOCUMENT document, FPDF_LINK link)
{
    if (!document || !link)
        return {};
    FPDF_ACTION action = nullptr;
    FPDF_DEST dest = nullptr;
    {
        EngineGuard guard(imaging::PdfiumLock());
        action = Pdfium.FPDFLink_GetAction(link);
        if (!action)
            dest = Pdfium.FPDFLink_GetDest(document, link);
    }
    // A link with neither an action nor a destination passes a null handle on, which gives an
    // empty chain.
    return action ? ReadActionChain(document, action, false) : ReadActionChain(document, dest, true);
}

// Finds links by probing a grid of points from the top row down, left to right, and returns them
// in the order met. A link smaller than the grid step can fall between points and be missed.
std::vector<FPDF_LINK> PageLinks(FPDF_DOCUMENT document, FPDF_PAGE page, int pageIndex, int limit, int maxPoints)
{
    std::vector<FPDF_LINK> links;
    if (!document || !page)
        return links;
    EngineGuard guard(imaging::PdfiumLock());
    double width = 0, height = 0;
    if (!Pdfium.FPDF_GetPageSizeByIndex(document, pageIndex, &width, &height))
        return links;
    // Pages beyond any real size are not scanned whole.
    width = std::min(width, 14400.0);
    height = std::min(height, 14400.0);
    // Written as a negated test so that a NaN size is refused as well as zero or negative ones.
    if (!(width > 0 && height > 0))
        return links;
    // Spreads about maxPoints probes over the page, at least 2 units apart: 600 by 800 with 4800
    // points gives sqrt(480000 / 4800) = 10, that is 60 columns by 80 rows.
    const double step = std::max(2.0, std::sqrt(width * height / std::max(1, maxPoints)));
    QSet<FPDF_LINK> seen;
    for (double y = height - 1; y > 0 && int(links.size()) < limit; y -= step)
        for (double x = 1; x < width && int(links.size()) < limit; x += step)
            if (FPDF_LINK link = Pdfium.FPDFLink_GetLinkAtPoint(page, x, y); link && !seen.contains(link)) {
                // A link usually covers several grid points, so repeated hits are dropped by
                // handle.
                seen.insert(link);
                links.push_back(link);
            }
    return links;
}

TLinkChain ReadActionChain(TPDFiumAction* first)
{
    TLinkChain chain;
    QSet<quintptr> seen;
    if (first)
        walkItemChain(first, 0, seen, chain);
    return chain;
}

} // namespace tessivo::reader
