/*
 * Reads a PDF document's outline as a tree of items, writes changes to an item back, and edits the
 * chain of actions behind an item. A bookmark loads its own fields when it is built, but reads its
 * children and its action on first request and keeps them. The edit helper works in a fixed order:
 * BeginEdit takes the chain from the bookmark into a flat list, the add, delete and move calls
 * change it in memory, and Commit writes the result and reloads the bookmark. The PDFium calls run
 * under the engine lock, which Commit holds from its first engine call to its last write. A free
 * function adds a new item with a destination and removes it again when a step fails.
 */
#include "reader/pdf/PdfOutline.h"

#include "reader/pdf/PdfDestination.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace tessivo::reader {

namespace {

using imaging::Pdfium;
using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;

// Deeper than any real outline: a /Parent chain beyond it loops.
constexpr int kMaxOutlineDepth = 512;

// Bookmark, action and destination handles all go through this cast to the dictionary, array and
// object calls. Nothing is checked, so the caller must know which kind of object the handle is.
FPDF_OBJECT asObject(void* handle) { return static_cast<FPDF_OBJECT>(handle); }

// The result points into the string's own UTF-16 buffer, so it is valid only while that string
// lives unchanged. Use it directly as a call argument and do not keep it.
FPDF_WIDESTRING wide(const QString& text) { return reinterpret_cast<FPDF_WIDESTRING>(text.utf16()); }

// Counts the steps up to the item without a parent: the root gives 0, a top-level item 1, its
// child 2. A null bookmark also gives 0.
int depthOf(const TBookmark* bookmark)
{
    int depth = 0;
    for (const TBookmark* b = bookmark; b && b->Parent; b = b->Parent)
        ++depth;
    return depth;
}

} // namespace

// ---- TBookmarks -----------------------------------------------------------------------------------

int TBookmarks::IndexOf(const TBookmark* bookmark) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == bookmark)
            return int(i);
    return -1;
}

// An index outside 0 to Count() means the end: with three items, -1 and 7 both become 3. The list
// takes ownership and sets Parent, and the bookmark must not be null because it is dereferenced at
// once.
void TBookmarks::Insert(int index, std::unique_ptr<TBookmark> bookmark)
{
    if (index < 0 || index > Count())
        index = Count();
    bookmark->Parent = Owner;
    m_items.insert(m_items.begin() + index, std::move(bookmark));
}

// Hands ownership back to the caller, or null when the item is not in this list. The pointer
// passed in stays valid only as long as the returned owner is kept.
std::unique_ptr<TBookmark> TBookmarks::Extract(TBookmark* bookmark)
{
    const int index = IndexOf(bookmark);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TBookmark> item = std::move(m_items[size_t(index)]);
    m_items.erase(m_items.begin() + index);
    return item;
}

// ---- TPDFiumBookmark ------------------------------------------------------------------------------

TPDFiumBookmark::TPDFiumBookmark(FPDF_DOCUMENT document, TBookmark* parent, FPDF_BOOKMARK handle)
    : Document(document), Handle(handle)
{
    Parent = parent;
    Load();
}

// Runs from the constructor and again after a commit, so it must be able to refresh an item that
// already has values. An item without a handle is the root: it has no title or style of its own,
// counts as expanded, and has children when the document has a first top-level item.
void TPDFiumBookmark::Load()
{
    if (!Handle) {
        EngineGuard guard(imaging::PdfiumLock());
        HasChildrenFlag = Pdfium.FPDFBookmark_GetFirstChild(Document, nullptr) != nullptr;
        Expanded = true;
        return;
    }
    EngineGuard guard(imaging::PdfiumLock());
    Title = ReadEngineText([&](void* b, unsigned long n) { return Pdfium.FPDFBookmark_GetTitle(Handle, b, n); });
    unsigned long color = 0;
    int flags = 0;
    FPDF_BOOL hasChildren = 0, open = 0;
    // When the engine cannot give the properties, the colour, style and flags keep the values they
    // had.
    if (Pdfium.FPDFBookmark_GetProperties(Document, Handle, &color, &flags, &hasChildren, &open)) {
        Color = std::uint32_t(color);
        // In the PDF's flags bit 1 is italic and bit 2 is bold, so 3 gives both and 2 gives bold
        // alone. SetStyle makes the reverse mapping, and the two must stay in step.
        Style = ((flags & 2) ? BookmarkBold : 0) | ((flags & 1) ? BookmarkItalic : 0);
        HasChildrenFlag = hasChildren != 0;
        Expanded = open != 0;
    }
}

// The first call reads the direct children and later calls return the same list. The list is
// created before the checks below, so an outline that is too deep or loops also leaves a kept,
// possibly empty list and is not read again.
TBookmarks* TPDFiumBookmark::GetChildren()
{
    if (Children)
        return Children.get();
    Children = std::make_unique<TBookmarks>(this);
    // Every item is one level deeper than its parent, so an item 512 steps below the root gets an
    // empty list. This ends the descent even where the handle check below finds no repeat.
    if (depthOf(this) >= kMaxOutlineDepth) {
        qWarning("The outline is nested too deeply; its items end here");
        return Children.get();
    }
    // Items already on the way here: a child that is one of them loops.
    QSet<const void*> seen;
    // Starts with this item and its ancestors, and the siblings are added as they are read, so
    // both kinds of loop are caught. If A holds B and B names A as its child, reading B starts
    // with B and A seen and stops at once.
    for (TBookmark* b = this; b; b = b->Parent)
        if (auto* pdf = dynamic_cast<TPDFiumBookmark*>(b); pdf && pdf->Handle)
            seen.insert(pdf->Handle);
    std::vector<FPDF_BOOKMARK> handles;
    {
        // The lock covers only the collecting of handles. The items are built after it is
        // released, because their constructor calls Load, which takes the lock itself.
        EngineGuard guard(imaging::PdfiumLock());
        for (FPDF_BOOKMARK child = Pdfium.FPDFBookmark_GetFirstChild(Document, Handle); child;
             child = Pdfium.FPDFBookmark_GetNextSibling(Document, child)) {
            if (seen.contains(child)) {
                qWarning("The outline loops; its items end at the first repeat");
                break;
            }
            seen.insert(child);
            handles.push_back(child);
        }
    }
    for (FPDF_BOOKMARK child : handles)
        Children->Insert(-1, std::make_unique<TPDFiumBookmark>(Document, this, child));
    return Children.get();
}

// Until the children are read, the flag from Load answers, so a view can ask without reading the
// next level. Once the list exists it decides, even if the flag promised children that a loop or
// the depth limit kept out.
bool TPDFiumBookmark::HasChildren() { return Children ? Children->Count() > 0 : HasChildrenFlag; }

// An unchanged title succeeds without touching the document, and the root, having no handle,
// refuses a new one. The field changes only after the engine accepted the text, so a failure
// leaves it equal to what was last read or written.
bool TPDFiumBookmark::SetTitle(const QString& title)
{
    if (title == Title)
        return true;
    if (!Handle)
        return false;
    EngineGuard guard(imaging::PdfiumLock());
    if (Pdfium.FPDFBookmark_SetTitle(Handle, wide(title)) <= 0)
        return false;
    Title = title;
    return true;
}

bool TPDFiumBookmark::SetColor(std::uint32_t color)
{
    if (color == Color)
        return true;
    if (!Handle)
        return false;
    EngineGuard guard(imaging::PdfiumLock());
    if (!Pdfium.FPDFBookmark_SetColor(Handle, color))
        return false;
    Color = color;
    return true;
}

// Returns the style now in force, or 0 when the change was not made. Only the bold and italic bits
// reach the document.
int TPDFiumBookmark::SetStyle(int style)
{
    if (style == Style)
        return Style;
    if (!Handle)
        return 0;
    const int flags = ((style & BookmarkBold) ? 2 : 0) | ((style & BookmarkItalic) ? 1 : 0);
    EngineGuard guard(imaging::PdfiumLock());
    if (!Pdfium.FPDFBookmark_SetFontStyle(Handle, flags))
        return 0;
    Style = style;
    return Style;
}

// Does nothing for the root, which therefore keeps the expanded state that Load gave it.
void TPDFiumBookmark::SetExpanded(bool value)
{
    if (value == Expanded || !Handle)
        return;
    {
        EngineGuard guard(imaging::PdfiumLock());
        if (value)
            Pdfium.FPDFBookmark_Expand(Handle, Document);
        else
            Pdfium.FPDFBookmark_Collapse(Handle, Document);
    }
    Expanded = value;
}

// An action is preferred, and the plain destination is looked up only when there is none. The
// object stays owned by the bookmark, so the pointer ends with it or with TakeAction passing it
// on.
TPDFiumAction* TPDFiumBookmark::GetAction()
{
    if (ActionRead)
        return Action.get();
    // Set before the lookup, so that finding nothing is remembered too and an item without an
    // action is not asked again.
    ActionRead = true;
    if (!Handle)
        return nullptr;
    FPDF_ACTION action = nullptr;
    FPDF_DEST dest = nullptr;
    {
        EngineGuard guard(imaging::PdfiumLock());
        action = Pdfium.FPDFBookmark_GetAction(Handle);
        if (!action)
            dest = Pdfium.FPDFBookmark_GetDest(Document, Handle);
    }
    if (action)
        Action = TPDFiumAction::Create(Document, nullptr, action, false);
    else if (dest)
        Action = TPDFiumAction::Create(Document, nullptr, dest, true);
    if (Action)
        Action->OwnerHandle = Handle;
    return Action.get();
}

// Loads the action if needed, then gives it away and clears the mark, so the next GetAction builds
// a new object from the document. That is how an item shows the committed chain after an edit.
std::shared_ptr<TPDFiumAction> TPDFiumBookmark::TakeAction()
{
    GetAction();
    ActionRead = false;
    return std::move(Action);
}

// Changes the list in memory and writes nothing to the document. GetChildren first loads the
// existing children, so the new item lands after them.
void TPDFiumBookmark::AddChild(std::unique_ptr<TBookmark> bookmark)
{
    GetChildren()->Insert(-1, std::move(bookmark));
    HasChildrenFlag = true;
    Expanded = true;
}

void TPDFiumBookmark::InsertChild(int index, std::unique_ptr<TBookmark> bookmark)
{
    GetChildren()->Insert(index, std::move(bookmark));
    HasChildrenFlag = true;
    Expanded = true;
}

// The owner returned by Extract is dropped here, which destroys the item together with the
// children it owns. The pointer passed in must not be used afterwards.
void TPDFiumBookmark::RemoveChild(TBookmark* bookmark)
{
    if (Children)
        Children->Extract(bookmark);
    HasChildrenFlag = Children && Children->Count() > 0;
}

// ---- TPDFiumBookmarkEditHelper --------------------------------------------------------------------

int TPDFiumBookmarkEditHelper::IndexOf(const TPDFiumAction* action) const
{
    for (size_t i = 0; i < Actions.size(); ++i)
        if (Actions[i].get() == action)
            return int(i);
    return -1;
}

// RootAction and Bookmark do not own what they point to, so they are reset along with the list
// that keeps the actions alive.
void TPDFiumBookmarkEditHelper::Clear()
{
    DeletedActions.reset();
    Actions.clear();
    RootAction = nullptr;
    Bookmark = nullptr;
    m_chainRepaired = false;
}

// Drops any earlier edit that was not committed, then takes the chain out of the bookmark. The
// helper keeps a plain pointer to the bookmark, which must outlive the edit.
void TPDFiumBookmarkEditHelper::BeginEdit(TPDFiumBookmark* bookmark)
{
    Clear();
    Bookmark = bookmark;
    if (!bookmark)
        return;
    std::shared_ptr<TPDFiumAction> root = bookmark->TakeAction();
    if (!root)
        return;
    RootAction = root.get();
    QSet<const void*> seen;
    // Depth first, each action before its sub-actions, in order.
    std::vector<std::shared_ptr<TPDFiumAction>> stack{root};
    while (!stack.empty()) {
        std::shared_ptr<TPDFiumAction> action = stack.back();
        stack.pop_back();
        // An action is known by its handle, and the second object for the same handle is taken out
        // of its parent. The stack holds its own references, so changing the parent's list here
        // does not disturb the walk.
        if (action->Handle && seen.contains(action->Handle)) {
            qWarning("The chain of actions repeats an action; it is taken once");
            m_chainRepaired = true;
            if (action->Parent)
                action->Parent->ExtractSubAction(action.get());
            continue;
        }
        seen.insert(action->Handle);
        action->ListIndex = int(Actions.size());
        Actions.push_back(action);
        const int count = action->GetSubActionCount();
        // The calls are made for their effect: they load the sub-actions into SubActions, which
        // the next steps read directly.
        for (int i = 0; i < count; ++i)
            action->GetSubAction(i);
        // A sub-action that could not be had (a loop) leaves the chain.
        if (std::erase_if(action->SubActions, [](const auto& sub) { return !sub; }) > 0)
            m_chainRepaired = true;
        // Pushed in reverse so that the first sub-action is popped first. A root with a and b,
        // where a holds a1, is listed as root, a, a1, b with indexes 0 to 3.
        for (auto it = action->SubActions.rbegin(); it != action->SubActions.rend(); ++it)
            stack.push_back(*it);
    }
}

// The caller sets Parent beforehand: with a parent the action joins its sub-actions, without one
// it becomes the root. Nothing is written until Commit.
void TPDFiumBookmarkEditHelper::AddAction(const std::shared_ptr<TPDFiumAction>& action)
{
    if (action->Parent)
        action->Parent->InsertSubAction(action, -1);
    else
        RootAction = action.get();
    // The index equals the place in the list, so an addition on its own is not taken for a
    // reordering and Commit need not rebuild the chain.
    action->ListIndex = int(Actions.size());
    Actions.push_back(action);
}

// Takes out one action and keeps its sub-actions by moving them to its parent: when a under root
// holds b and c, deleting a leaves b and c under root. An action that is neither in its parent's
// list nor the root stays where it is.
void TPDFiumBookmarkEditHelper::DeleteAction(TPDFiumAction* action)
{
    const int index = IndexOf(action);
    if (index < 0)
        return;
    // This reference keeps the action alive after both its parent and the list have let go of it.
    std::shared_ptr<TPDFiumAction> held = Actions[size_t(index)];
    const auto takeSubActions = [](TPDFiumAction* from) {
        const int count = from->GetSubActionCount();
        for (int i = 0; i < count; ++i)
            from->GetSubAction(i);
        std::vector<std::shared_ptr<TPDFiumAction>> subs;
        for (const auto& sub : from->SubActions)
            if (sub)
                subs.push_back(sub);
        from->SubActions.clear();
        return subs;
    };
    bool removed = false;
    if (action->Parent && action->Parent->ExtractSubAction(action)) {
        for (const auto& sub : takeSubActions(action))
            action->Parent->InsertSubAction(sub, -1);
        removed = true;
    } else if (action == RootAction) {
        std::vector<std::shared_ptr<TPDFiumAction>> subs = takeSubActions(action);
        if (subs.empty()) {
            RootAction = nullptr;
        } else {
            // With no parent to take the sub-actions, the first one becomes the root and the
            // others go under it. A root with a and b leaves a as the root and b below it.
            TPDFiumAction* first = subs.front().get();
            first->Parent = nullptr;
            first->OwnerHandle = action->OwnerHandle;
            for (size_t i = 1; i < subs.size(); ++i)
                first->InsertSubAction(subs[i], -1);
            RootAction = first;
        }
        removed = true;
    }
    if (!removed)
        return;
    Actions.erase(Actions.begin() + index);
    // An action without a handle was never written, so dropping it is enough. For the others
    // Commit has to remove the object, and the mere existence of this list marks the edit as
    // modified.
    if (held->Handle) {
        if (!DeletedActions)
            DeletedActions = std::make_unique<std::vector<std::shared_ptr<TPDFiumAction>>>();
        DeletedActions->push_back(held);
    }
}

// Swaps places in the flat list only and leaves Parent and SubActions alone. Commit notices the
// new order from ListIndex and rebuilds the links then. The first action and an unknown one stay
// put.
void TPDFiumBookmarkEditHelper::MoveActionUp(TPDFiumAction* action)
{
    const int index = IndexOf(action);
    if (index > 0)
        std::swap(Actions[size_t(index)], Actions[size_t(index - 1)]);
}

void TPDFiumBookmarkEditHelper::MoveActionDown(TPDFiumAction* action)
{
    const int index = IndexOf(action);
    if (index >= 0 && index + 1 < int(Actions.size()))
        std::swap(Actions[size_t(index)], Actions[size_t(index + 1)]);
}

// A move shows as a ListIndex that differs from the place: swapping the first two leaves index 1
// at place 0. Moving the action back restores the match, so the pair of moves does not count as a
// change.
bool TPDFiumBookmarkEditHelper::IsModified()
{
    if (DeletedActions || m_chainRepaired)
        return true;
    bool modified = false;
    for (size_t i = 0; i < Actions.size(); ++i) {
        // Every action is asked, so that each loads its link once.
        if (Actions[i]->ListIndex != int(i) || Actions[i]->IsModified())
            modified = true;
    }
    return modified;
}

namespace {

// The steps of a commit as its failures name them.
class TCommitWriter {
public:
    // The methods call the engine without taking the lock, so they may run only while Commit holds
    // it. Failures go to the caller's list, which must outlive the writer.
    TCommitWriter(TPDFiumBookmark& bookmark, QStringList& errors)
        : m_doc(bookmark.Document), m_b(asObject(bookmark.Handle)), m_errors(errors)
    {
    }

    // Notes a failed engine call; answers whether it succeeded.
    template <class T> bool check(T result, const char* step)
    {
        if (result)
            return true;
        m_errors << QStringLiteral("The outline could not be changed (%1)").arg(QLatin1String(step));
        return false;
    }

    // A new action dictionary "A" under the bookmark.
    void newRoot(TPDFiumAction& action)
    {
        FPDF_OBJECT dict = Pdfium.FPDFDictionary_AddDictionaryFor(m_b, "A", m_doc);
        if (!check(dict, "a new first action"))
            return;
        check(Pdfium.FPDFDictionary_SetNameFor(dict, "Type", "Action"), "the type of a new action");
        check(Pdfium.FPDFDictionary_SetNameFor(dict, "S", ActionTypeNames[action.Type]), "the kind of a new action");
        action.Handle = dict;
        action.OwnerHandle = m_b;
        // An outline item may have an action or a destination but not both, so the old destination
        // goes once the action exists.
        Pdfium.FPDFDictionary_RemoveFor(m_b, "Dest");
    }

    // A parent that has no handle, because its own creation failed, gives no child and is noted as
    // a failure here.
    void newChild(TPDFiumAction& action, TPDFiumAction& parent)
    {
        FPDF_ACTION added = parent.Handle ? Pdfium.FPDFAction_AddChildAction(
                                                m_doc, static_cast<FPDF_ACTION>(parent.Handle), ActionTypeNames[action.Type])
                                          : nullptr;
        if (check(added, "a new chained action"))
            action.Handle = added;
        action.OwnerHandle = parent.Handle;
    }

    // The page object's number of a page of this document; 0 when the
    // document has no such page.
    int pageObject(int pageIndex)
    {
        // The page is loaded just to learn its object number and closed again at once, since a
        // destination refers to the page by that number.
        FPDF_PAGE page = pageIndex >= 0 ? Pdfium.FPDF_LoadPage(m_doc, pageIndex) : nullptr;
        const int number = page ? Pdfium.FPDFPage_GetObjNum(page) : 0;
        if (page)
            Pdfium.FPDF_ClosePage(page);
        return number;
    }

    // The items of a destination: the page, the view's name, its numbers.
    void fillDest(FPDF_OBJECT array, const TPDFiumAction& action, int pageNumber)
    {
        const TPDFLink& link = action.Link;
        // Type 2 stores the page as a zero-based number, because the page belongs to another file
        // and cannot be referred to as an object here. A negative index becomes 0. The other
        // destinations hold a reference to the page object.
        if (action.Type == 2)
            check(Pdfium.FPDFArray_AddNumber(array, float(std::max(link.PageIndex, 0))), "the page of a destination");
        else
            check(Pdfium.FPDFArray_AddObjRef(array, m_doc, pageNumber), "the page of a destination");
        static const char* const views[] = {"", "XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"};
        // ViewKind indexes the names, so anything outside 1 to 8 falls back to 2, "Fit". The
        // fallback also decides how many numbers follow, which keeps the name and its values
        // matched.
        const int view = link.ViewKind >= 1 && link.ViewKind <= 8 ? link.ViewKind : 2;
        check(Pdfium.FPDFArray_AddName(array, views[view]), "the view of a destination");
        // An absent value is written as null: stopping at it would shift
        // the later values into its place.
        for (size_t i = 0; i < size_t(DestinationValueCount(view)); ++i)
            check(link.HasParam[i] ? Pdfium.FPDFArray_AddNumber(array, link.Params[i]) : Pdfium.FPDFArray_AddNull(array),
                  "a number of a destination");
    }

    // The page is looked up before anything is emptied or replaced, so an unknown page leaves the
    // old destination whole. Type 2 skips the lookup because its page is not in this document.
    void writeDest(TPDFiumAction& action, const TPDFLink& current)
    {
        // A page the document does not have leaves the destination as it is.
        const int pageNumber = action.Type == 2 ? 0 : pageObject(action.Link.PageIndex);
        if (action.Type != 2 && !check(pageNumber > 0, "the page of a destination"))
            return;
        FPDF_OBJECT array = nullptr;
        if (action.IsDestination) {
            // Refilled in place only when the item alone refers to it; a
            // destination shared with another item, a link or a name stays.
            FPDF_OBJECT dest = asObject(action.Handle);
            const bool own = Pdfium.FPDFObject_GetObjNum(dest) > 0 &&
                             Pdfium.FPDFDictionary_GetObjectFor(m_b, "Dest") == dest &&
                             Pdfium.TPE_Object_CountReferences(m_doc, dest) == 1;
            // If emptying fails, the failure is noted and a new array is made instead. The handle
            // then has to follow the new array, or later reads would go to the old one.
            if (own && check(Pdfium.FPDFArray_RemoveAll(dest), "emptying the destination"))
                array = dest;
            else {
                FPDF_OBJECT owner = action.Parent && action.Parent->Handle ? asObject(action.Parent->Handle) : m_b;
                array = Pdfium.FPDFDictionary_AddArrayFor(owner, "Dest");
                if (array)
                    action.Handle = array;
            }
        } else {
            array = Pdfium.FPDFDictionary_AddArrayFor(asObject(action.Handle), "D");
        }
        if (!check(array, "a new destination"))
            return;
        fillDest(array, action, pageNumber);
        // A plain destination is an array and has no "S" entry. For an action the entry is
        // rewritten only when the kind changed.
        if (!action.IsDestination && current.Kind != action.Link.Kind)
            check(Pdfium.FPDFDictionary_SetNameFor(asObject(action.Handle), "S", ActionTypeNames[action.Type]),
                  "the kind of an action");
    }

    // Writes an action's link only where it differs from the document, so untouched actions stay
    // as they are. Actions that could not be created have no handle and are passed over.
    void apply(TPDFiumAction& action)
    {
        if (!action.Handle)
            return;
        TPDFLink current;
        // A failed read may have filled some fields, so the link is reset and the comparison below
        // starts from an empty one.
        if (!action.ReadLink(current))
            current = TPDFLink();
        // A link that was never loaded cannot have been edited. It is taken from the document and
        // nothing is written.
        if (!action.LinkLoaded) {
            action.Link = current;
            action.LinkLoaded = true;
            return;
        }
        if (action.LinkText(current) == action.LinkText(action.Link))
            return;
        FPDF_OBJECT dict = asObject(action.Handle);
        const TPDFLink& link = action.Link;
        switch (action.Type) {
        case 1:
            writeDest(action, current);
            break;
        case 2:
        case 5:
            if (link.Text != current.Text) {
                FPDF_OBJECT file = Pdfium.FPDFDictionary_GetObjectFor(dict, "F");
                // "F" may be a plain string or be absent. It is then replaced by a dictionary,
                // which can hold the path twice: in the local 8-bit encoding under "F" and as
                // Unicode under "UF".
                if (!file || Pdfium.FPDFObject_GetObjType(file) != FPDF_OBJECT_DICTIONARY) {
                    file = Pdfium.FPDFDictionary_AddDictionaryFor(dict, "F", m_doc);
                    if (check(file, "a new file dictionary"))
                        Pdfium.FPDFDictionary_SetNameFor(file, "Type", "Filespec");
                }
                if (file) {
                    // Written as given: paths here already use "/".
                    check(Pdfium.FPDFDictionary_SetStringFor(file, "F", link.Text.toLocal8Bit().constData()),
                          "the file of an action");
                    check(Pdfium.FPDFDictionary_SetTextFor(file, "UF", wide(link.Text)), "the file of an action");
                }
            }
            // A missing entry means no new window, so false is written by removing it.
            if (link.NewWindow)
                check(Pdfium.FPDFDictionary_SetBooleanFor(dict, "NewWindow", 1), "the window of an action");
            else
                Pdfium.FPDFDictionary_RemoveFor(dict, "NewWindow");
            if (action.Type == 2) {
                writeDest(action, current);
            } else if (current.Kind != link.Kind) {
                // Reached for type 5 when the document still held another kind. A launch action
                // has no destination, so the "D" of the former kind goes.
                check(Pdfium.FPDFDictionary_SetNameFor(dict, "S", "Launch"), "the kind of an action");
                Pdfium.FPDFDictionary_RemoveFor(dict, "D");
            }
            break;
        case 7:
            // The converted bytes are a temporary that lives until the call ends, so the
            // conversion has to stay inside the argument list.
            check(Pdfium.FPDFDictionary_SetStringFor(dict, "URI", link.Text.toUtf8().constData()), "the URI of an action");
            break;
        case 15:
            check(Pdfium.FPDFAction_SetJavaScript(m_doc, static_cast<FPDF_ACTION>(action.Handle), wide(link.Text)),
                  "the script of an action");
            break;
        default:
            break;
        }
    }

    FPDF_DOCUMENT m_doc;
    FPDF_OBJECT m_b;
    QStringList& m_errors;
};

} // namespace

// Writes the edited chain in stages: copy what is shared, link the actions, write their links,
// then delete what nothing uses. A failed step is noted and the later ones still run, so false can
// mean that part of the change was written. Without a bookmark that has a handle it returns false
// and leaves errors empty.
bool TPDFiumBookmarkEditHelper::Commit(QStringList& errors)
{
    errors.clear();
    if (!Bookmark || !Bookmark->Handle)
        return false;
    TCommitWriter w(*Bookmark, errors);
    FPDF_DOCUMENT doc = Bookmark->Document;
    FPDF_OBJECT b = asObject(Bookmark->Handle);
    {
        EngineGuard guard(imaging::PdfiumLock());
        // An action shared with a link, another item or a name is copied
        // before it changes; the copy takes its place in this item's chain.
        // References from the chain itself (a loop in a damaged file) do
        // not make it shared.
        std::vector<FPDF_ACTION> chain;
        for (const auto& action : Actions)
            if (action->Handle && !action->IsDestination)
                chain.push_back(static_cast<FPDF_ACTION>(action->Handle));
        if (DeletedActions)
            for (const auto& action : *DeletedActions)
                if (action->Handle && !action->IsDestination)
                    chain.push_back(static_cast<FPDF_ACTION>(action->Handle));
        // Counts how often this item's own chain points to the target: once for the bookmark
        // itself, plus each place among the sub-actions of the listed and deleted actions.
        const auto internalReferences = [&](FPDF_ACTION target) {
            int count = Pdfium.FPDFBookmark_GetAction(Bookmark->Handle) == target ? 1 : 0;
            for (FPDF_ACTION from : chain) {
                const int subs = Pdfium.FPDFAction_GetSubActionsCount(from);
                for (int i = 0; i < subs; ++i)
                    count += Pdfium.FPDFAction_GetSubAction(from, i) == target ? 1 : 0;
            }
            return count;
        };
        for (const auto& action : Actions) {
            if (!action->Handle || action->IsDestination)
                continue;
            const bool first = !action->Parent;
            // Read at this point on purpose: when the parent was copied earlier in this loop, its
            // handle is already that of the copy, and the sub-action is stored there.
            FPDF_OBJECT owner = first ? b : asObject(action->Parent->Handle);
            if (!owner)
                continue;
            auto* handle = static_cast<FPDF_ACTION>(action->Handle);
            const int references = Pdfium.TPE_Object_CountReferences(doc, asObject(handle));
            // More references than the chain accounts for mean another user. An action reached
            // from this item and from one link has 2 against 1 and is copied. A negative count is
            // treated as shared as well.
            if (references >= 0 && references <= internalReferences(handle))
                continue;
            FPDF_OBJECT own = Pdfium.TPE_Object_Unshare(doc, owner, first ? "A" : "Next", asObject(handle));
            if (w.check(own, "copying a shared action"))
                action->Handle = own;
        }
        if (RootAction) {
            // A bare destination can neither carry a chain nor be of another type. It gives up its
            // handle here, and the linking below then makes an action dictionary for it.
            if (RootAction->IsDestination && (Actions.size() > 1 || RootAction->Type != 1)) {
                FPDF_OBJECT dest = asObject(RootAction->Handle);
                if (Pdfium.FPDFDictionary_GetObjectFor(b, "Dest") == dest &&
                    Pdfium.TPE_Object_CountReferences(doc, dest) == 1)
                    w.check(Pdfium.FPDFDocument_DeleteIndirectObject(doc, dest), "deleting the destination");
                Pdfium.FPDFDictionary_RemoveFor(b, "Dest");
                // The edited view is kept: the new action is written from it.
                if (!RootAction->LinkLoaded)
                    RootAction->LinkLoaded = RootAction->ReadLink(RootAction->Link);
                RootAction->Handle = nullptr;
                RootAction->IsDestination = false;
            }
            bool reordered = m_chainRepaired;
            for (size_t i = 0; i < Actions.size(); ++i)
                reordered = reordered || Actions[i]->ListIndex != int(i);
            if (DeletedActions || reordered) {
                // The chain becomes one straight line in list order.
                for (const auto& action : Actions) {
                    // Clearing these lists destroys nothing, because Actions still holds a
                    // reference to every action in it. They are filled again as the line is built.
                    action->SubActions.clear();
                    action->SubActionsSized = true;
                }
                for (size_t i = 0; i < Actions.size(); ++i) {
                    TPDFiumAction& action = *Actions[i];
                    if (i == 0) {
                        action.Parent = nullptr;
                        RootAction = &action;
                        if (action.IsDestination)
                            continue;
                        if (action.Handle)
                            w.check(Pdfium.FPDFDictionary_SetObjFor(b, "A", asObject(action.Handle), doc),
                                    "storing the first action");
                        else
                            w.newRoot(action);
                        action.OwnerHandle = b;
                        continue;
                    }
                    // Each action is linked to the one before it in the list. If a, b, c was
                    // changed to a, c, b, the item points to a, a gets c as its "Next", and c gets
                    // b.
                    TPDFiumAction& before = *Actions[i - 1];
                    if (before.Handle)
                        Pdfium.FPDFDictionary_RemoveFor(asObject(before.Handle), "Next");
                    if (action.Handle && before.Handle)
                        w.check(Pdfium.FPDFDictionary_SetObjFor(asObject(before.Handle), "Next",
                                                                asObject(action.Handle), doc),
                                "chaining an action");
                    else
                        w.newChild(action, before);
                    before.SubActions.push_back(Actions[i]);
                    action.Parent = &before;
                    action.OwnerHandle = before.Handle;
                }
                // The last action may still carry the link it had before. In the order a, c, b the
                // old link from b to c would close a loop.
                if (Actions.back()->Handle && !Actions.back()->IsDestination)
                    Pdfium.FPDFDictionary_RemoveFor(asObject(Actions.back()->Handle), "Next");
            } else {
                // Only the actions not yet in the document are made.
                for (const auto& holder : Actions) {
                    // The list order is unchanged in this branch, so a parent listed before its
                    // sub-action has received its handle by the time the sub-action needs it.
                    TPDFiumAction& action = *holder;
                    // A sub-action without a parent pointer would be taken for the root below and
                    // replace the item's first action.
                    for (const auto& sub : action.SubActions)
                        if (sub && !sub->Parent)
                            sub->Parent = &action;
                    if (action.Handle)
                        continue;
                    if (!action.Parent)
                        w.newRoot(action);
                    else
                        w.newChild(action, *action.Parent);
                }
            }
            // Comes after the linking, because links are written into the dictionaries that
            // newRoot and newChild have just made.
            for (const auto& action : Actions)
                w.apply(*action);
        } else {
            // With no root left the item keeps neither kind of target.
            Pdfium.FPDFDictionary_RemoveFor(b, "A");
            Pdfium.FPDFDictionary_RemoveFor(b, "Dest");
        }
        if (DeletedActions) {
            // Only what nothing refers to any more goes; an action one of
            // the others still chains to is taken after it, so the deletion
            // repeats until nothing more can go.
            std::vector<std::shared_ptr<TPDFiumAction>> left = *DeletedActions;
            // Each round must delete something for another to follow, so the loop ends. If x
            // chains to y and y comes first in the list, round one deletes x and round two deletes
            // y. What is still referred to elsewhere stays in the document.
            for (bool progress = true; progress && !left.empty();) {
                progress = false;
                for (auto it = left.begin(); it != left.end();) {
                    TPDFiumAction& action = **it;
                    if (action.IsDestination)
                        Pdfium.FPDFDictionary_RemoveFor(b, "Dest");
                    FPDF_OBJECT object = asObject(action.Handle);
                    // Only an object with a number of its own can be deleted by itself. One
                    // written inside another object goes with its holder.
                    if (Pdfium.FPDFObject_GetObjNum(object) > 0 && Pdfium.TPE_Object_CountReferences(doc, object) == 0) {
                        w.check(Pdfium.FPDFDocument_DeleteIndirectObject(doc, object), "deleting an action");
                        it = left.erase(it);
                        progress = true;
                    } else {
                        ++it;
                    }
                }
            }
            // Dropping the list also clears its part of the modified mark, so a second Commit does
            // not try the same deletions again.
            DeletedActions.reset();
        }
    }
    // The committed order becomes the new starting point for IsModified and for the next Commit.
    for (size_t i = 0; i < Actions.size(); ++i)
        Actions[i]->ListIndex = int(i);
    m_chainRepaired = false;
    // Load takes the engine lock itself, so it is called after the guarded block has ended.
    Bookmark->Load();
    return errors.isEmpty();
}

// ---- A new item at a place ------------------------------------------------------------------------

FPDF_BOOKMARK AddBookmarkWithDestination(FPDF_DOCUMENT document, FPDF_BOOKMARK parent, const TPDFLink& destination,
                                         QString& error)
{
    // Works on the document alone. A TPDFiumBookmark whose children are already loaded keeps its
    // list and does not show the new item by itself.
    error.clear();
    if (!document) {
        error = QStringLiteral("no document");
        return nullptr;
    }
    EngineGuard guard(imaging::PdfiumLock());
    // The page is checked before the item is added, so a wrong page number never touches the
    // outline. The message counts pages from 1: index 4 is reported as page 5.
    FPDF_PAGE page = destination.PageIndex >= 0 ? Pdfium.FPDF_LoadPage(document, destination.PageIndex) : nullptr;
    const int pageNumber = page ? Pdfium.FPDFPage_GetObjNum(page) : 0;
    if (page)
        Pdfium.FPDF_ClosePage(page);
    if (pageNumber <= 0) {
        error = QStringLiteral("the document has no page %1").arg(destination.PageIndex + 1);
        return nullptr;
    }
    FPDF_BOOKMARK item = Pdfium.FPDFBookmark_AddChild(document, parent, nullptr);
    if (!item) {
        error = QStringLiteral("the outline took no new item");
        return nullptr;
    }
    QString failed;
    // Keeps the first failure only, since later ones often follow from it. The steps go on
    // regardless, and the result is judged once at the end.
    const auto check = [&](auto result, const char* step) {
        if (!result && failed.isEmpty())
            failed = QLatin1String(step);
    };
    FPDF_OBJECT action = Pdfium.FPDFDictionary_AddDictionaryFor(asObject(item), "A", document);
    check(action, "the item's action");
    if (action) {
        check(Pdfium.FPDFDictionary_SetNameFor(action, "Type", "Action"), "the action's type");
        check(Pdfium.FPDFDictionary_SetNameFor(action, "S", "GoTo"), "the action's kind");
        FPDF_OBJECT array = Pdfium.FPDFDictionary_AddArrayFor(action, "D");
        check(array, "the destination");
        if (array) {
            check(Pdfium.FPDFArray_AddObjRef(array, document, pageNumber), "the destination's page");
            // Uses the same fallback as fillDest: a view outside 1 to 8 becomes 2, and absent
            // numbers are written as null to hold their places.
            const int view = destination.ViewKind >= 1 && destination.ViewKind <= 8 ? destination.ViewKind : 2;
            check(Pdfium.FPDFArray_AddName(array, DestinationViewName(view).constData()), "the destination's view");
            for (size_t i = 0; i < size_t(DestinationValueCount(view)); ++i)
                check(destination.HasParam[i] ? Pdfium.FPDFArray_AddNumber(array, destination.Params[i])
                                              : Pdfium.FPDFArray_AddNull(array),
                      "the destination's numbers");
        }
    }
    if (!failed.isEmpty()) {
        // Nothing half made stays in the outline.
        Pdfium.FPDFBookmark_Delete(document, item);
        error = QStringLiteral("the outline could not be changed (%1)").arg(failed);
        return nullptr;
    }
    return item;
}

} // namespace tessivo::reader
