/*
 * Builds the bookmark tree of a document and gives each bookmark its title, colour, style and
 * destination. GetDocumentOutlineRoot reads the whole tree on its first call and keeps it in the
 * outline slot, next to the caches that destination look-ups use. Destinations wait until they are
 * asked for: ResolveDestination stores the result in the bookmark, and GetPageIndex,
 * GetDestinationInfo and GetPageObject all go through it. Bookmarks point to their document and
 * parent without owning them, so none may be used after the document is gone.
 */
#include "pdf/engine/outline/PdfOutline.h"

#include "pdf/engine/outline/OutlineSlot.h"

#include "core/text/Encodings.h"

#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace tessivo::pdf::engine {

namespace {

// An outline item: a dictionary, given directly or by reference.
std::unique_ptr<TPDFObject> outlineItem(TPDFObject& holder, const QByteArray& key)
{
    auto item = holder.GetKeyObject(key);
    if (!item || item->Kind != vtDictionary)
        return nullptr;
    return item;
}

bool isText(const TPDFObject& o) { return o.Kind == vtLiteralString || o.Kind == vtHexString; }

// Reads the whole outline below root, depth first in file order. Each
// indirect item is taken once; a chain stops at an item met before.
void readOutline(TPDFDocument& document, TPDFBookmark& root)
{
    if (!root.Item)
        return;
    const int32_t maxDepth = document.State->Doc.Limits.MaxNesting;
    std::unordered_set<int32_t> seen;
    // The root counts as met, so a chain that leads back to /Outlines ends there.
    if (root.Item->Number > 0)
        seen.insert(root.Item->Number);
    // One list of siblings in progress: Next is the item still to be taken, and Parent receives
    // it.
    struct Chain {
        TPDFBookmark* Parent;
        std::unique_ptr<TPDFObject> Next;
        int32_t Depth;
    };
    std::vector<Chain> chains;
    chains.push_back(Chain{&root, outlineItem(*root.Item, "/First"), 1});
    while (!chains.empty()) {
        Chain& chain = chains.back();
        if (!chain.Next) {
            chains.pop_back();
            continue;
        }
        std::unique_ptr<TPDFObject> item = std::move(chain.Next);
        if (item->Number > 0 && !seen.insert(item->Number).second)
            continue; // chain.Next is empty now: the chain ends here
        // /Next and /First are both read before the item moves into its bookmark below.
        chain.Next = outlineItem(*item, "/Next");
        const int32_t depth = chain.Depth;
        TPDFBookmark* parent = chain.Parent;
        // With a limit of 2, the root's children (depth 1) and their children (depth 2) are read,
        // and nothing deeper.
        std::unique_ptr<TPDFObject> first = depth < maxDepth ? outlineItem(*item, "/First") : nullptr;
        auto bookmark = std::make_unique<TPDFBookmark>(&document, parent, std::move(item));
        TPDFBookmark* added = bookmark.get();
        parent->Children.Add(std::move(bookmark));
        parent->HasChildren = 1;
        // The new chain lies on top of the stack, so all descendants of this item are read before
        // its next sibling.
        if (first)
            chains.push_back(Chain{added, std::move(first), depth + 1}); // chain is stale from here
    }
}

} // namespace

TPDFColor OutlineItemColor(TPDFObject* c)
{
    if (!c || c->Kind != vtArray || c->ItemCount() != 3)
        return TPDFBookmark::DefaultColor;
    int components[3];
    for (int32_t i = 0; i < 3; ++i) {
        const auto item = c->GetItem(i);
        if (!item || !IsNumberType(item->Kind))
            return TPDFBookmark::DefaultColor;
        int32_t pos = 1;
        const uint8_t t = pdf::GetNextValueType(item->Text, pos);
        double v = ReadNumberValue(t, item->Text, pos);
        // clamp would let a NaN through, and converting one to int is undefined, so it becomes 0
        // first.
        v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        // nearbyint keeps the default rounding mode: a half goes to the even one.
        components[i] = int(std::nearbyint(v * 255.0));
    }
    // Tested after rounding, so a near-black such as 0.001 in each component (0.255, rounded to 0)
    // also gives the default colour.
    if (components[0] == 0 && components[1] == 0 && components[2] == 0)
        return TPDFBookmark::DefaultColor;
    // The components 1, 0.5 and 0 become 255, 128 (127.5 goes to the even number) and 0, which
    // gives 0xFF8000.
    return TPDFColor(components[0]) << 16 | TPDFColor(components[1]) << 8 | TPDFColor(components[2]);
}

// ---- TPDFBookmarks -------------------------------------------------------------------

TPDFBookmark* TPDFBookmarks::GetItem(int32_t index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[size_t(index)].get();
}

// ---- TPDFBookmark ---------------------------------------------------------------------

TPDFBookmark::TPDFBookmark(TPDFDocument* document, TPDFBookmark* parent, std::unique_ptr<TPDFObject> item)
    : Document(document), Parent(parent), Item(std::move(item))
{
    // The root is no outline item, so it keeps the default colour, style and closed state.
    if (!Item || !Parent)
        return;
    int64_t count = 0;
    Open = Item->TryGetInteger("/Count", count) && count > 0 ? 1 : 0;
    const auto c = Item->GetKeyObject("/C");
    Color = OutlineItemColor(c.get());
    // The bits swap places: in /F italic is 1 and bold is 2, while StyleBold is 1 and StyleItalic
    // is 2. An /F of 1 therefore gives a Style of 2.
    const int64_t flags = Item->GetInteger("/F");
    Style = uint8_t(((flags & 2) ? StyleBold : 0) | ((flags & 1) ? StyleItalic : 0));
}

TPDFBookmark::~TPDFBookmark() = default;

QString TPDFBookmark::GetTitle() const
{
    if (!Item || !Parent)
        return {};
    QByteArray title;
    if (!Item->TryGetString("/Title", title, true))
        return {};
    return PDFTextStringToWide(title);
}

std::unique_ptr<TPDFObject> TPDFBookmark::GetDestination() const
{
    if (!Item || !Document)
        return nullptr;
    // An explicit null counts as absent, so that the action in /A still gets its turn.
    auto destination = Item->GetKeyObject("/Dest");
    if (destination && destination->Kind == vtNull)
        destination.reset();
    if (!destination) {
        const auto action = Item->GetKeyObject("/A");
        QByteArray type;
        if (action && action->Kind == vtDictionary && action->GetResolvedName("/S", type) && type == "GoTo")
            destination = action->GetKeyObject("/D");
    }
    if (!destination)
        return nullptr;
    const bool name = destination->Kind == vtName;
    if (!name && !isText(*destination))
        return destination;
    // The kind of the value sets both the decoding and, through the last argument below, which
    // source is searched first.
    const QString key = name ? QString::fromUtf8(destination->AsName()) : PDFTextStringToWide(destination->AsString());
    auto found = FindNamedDestination(*Document, key, name);
    // The unresolved name goes back to the caller. ReadPDFDestination finds no array in it and
    // leaves the page at -1.
    if (!found)
        return destination;
    if (found->Kind == vtDictionary)
        return found->GetKeyObject("/D");
    return found;
}

void TPDFBookmark::ResolveDestination()
{
    if (Resolved)
        return;
    // Set before the work, so a bookmark without a usable destination is not looked up again on
    // each call.
    Resolved = 1;
    if (!Document || !Parent)
        return;
    const auto destination = GetDestination();
    Destination = ReadPDFDestination(*Document, destination.get());
}

int32_t TPDFBookmark::GetPageIndex()
{
    ResolveDestination();
    return Destination.PageIndex;
}

const TPDFDestination& TPDFBookmark::GetDestinationInfo()
{
    ResolveDestination();
    return Destination;
}

std::unique_ptr<TPDFObject> TPDFBookmark::GetPageObject()
{
    const int32_t index = GetPageIndex();
    if (index < 0 || !Document)
        return nullptr;
    // A page that fails to load is reported as null, so one damaged page does not raise an error
    // in whoever follows the bookmark.
    try {
        auto page = Document->PagesTree.GetPage(index);
        if (page->Kind == vtNone)
            return nullptr;
        return page;
    } catch (const std::exception&) {
        return nullptr;
    }
}

TOutlineSlot::~TOutlineSlot() = default;

// The cast relies on this function being the one that fills document.OutlineSlot; an object of
// another type stored there would break it.
TOutlineSlot& OutlineSlotOf(TPDFDocument& document)
{
    if (!document.OutlineSlot)
        document.OutlineSlot = std::make_unique<TOutlineSlot>();
    return static_cast<TOutlineSlot&>(*document.OutlineSlot);
}

TPDFBookmark* GetDocumentOutlineRoot(TPDFDocument& document)
{
    TOutlineSlot& slot = OutlineSlotOf(document);
    if (slot.Root)
        return slot.Root.get();
    std::unique_ptr<TPDFObject> outlines = document.Catalog ? outlineItem(*document.Catalog, "/Outlines") : nullptr;
    // A root is made even without /Outlines, so callers get an empty tree instead of null and the
    // next call returns at once.
    slot.Root = std::make_unique<TPDFBookmark>(&document, nullptr, std::move(outlines));
    readOutline(document, *slot.Root);
    return slot.Root.get();
}

} // namespace tessivo::pdf::engine
