/*
 * Turns a destination value into a page index, a view type and coordinates, and finds the value
 * bound to a name in the catalog. FindNamedDestination asks the caches in the document's outline
 * slot first and, on a miss, walks the name tree or reads the /Dests dictionary; an array it
 * returns can then go to ReadPDFDestination. Each walk adds the nodes and names it reads to those
 * shared caches, so later look-ups start from them. Nothing here empties the caches, so a later
 * change to the catalog or the page tree does not reach what they already hold.
 */
#include "pdf/engine/outline/PdfDestinations.h"

#include "pdf/engine/outline/OutlineSlot.h"

#include "core/text/Encodings.h"

#include <unordered_set>

namespace tessivo::pdf::engine {

namespace {

// The index of each name is its TPDFFitType value, so the table and the enum must change together:
// entry 5, "FitR", is ftFitR.
const char* const kFitNames[] = {"", "XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"};

// Positions in an item's text count from 1. Text that holds no reference gives a default ref, so
// callers test Number > 0 before they use one.
TPDFObjectRef referenceOf(const QByteArray& itemText)
{
    TPDFObjectRef ref;
    int32_t pos = 1;
    if (pdf::GetNextValueType(itemText, pos) == vtReference)
        ReadReference(itemText, pos, ref);
    return ref;
}

// A coordinate of a destination: a number (also through a reference), or
// unset for null and anything else.
float ReadDestNumber(TPDFObject& array, int32_t index)
{
    const auto item = array.GetItem(index);
    if (!item || !IsNumberType(item->Kind))
        return kPDFDestUnset;
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(item->Text, pos);
    return float(ReadNumberValue(t, item->Text, pos));
}

// The page tree's IndexOfPage as a map, made once: bookmarks resolve their
// pages one by one.
int32_t pageIndexOf(TPDFDocument& document, int32_t number)
{
    TOutlineSlot& slot = OutlineSlotOf(document);
    if (!slot.PagesMapped) {
        // Set before the loop, so that a document without pages is not mapped again on each call:
        // its empty map could not show that it was made.
        slot.PagesMapped = true;
        const TPDFPagesTree& tree = document.PagesTree;
        slot.PageOfNumber.reserve(size_t(tree.Count));
        // emplace keeps the first index of an object listed twice: if pages 2 and 7 are both
        // object 15, then 15 stays bound to 2. The generation plays no part in the key.
        for (int32_t i = 0; i < tree.Count; ++i)
            slot.PageOfNumber.emplace(tree.GetPageRef(i).Number, i);
    }
    const auto found = slot.PageOfNumber.find(number);
    return found == slot.PageOfNumber.end() ? -1 : found->second;
}

// A string of any syntax (also through a reference), decrypted with the key
// of the object that holds it, as a PDF text string; false for anything
// else.
bool textOf(TPDFObject* o, QString& text)
{
    // Null is accepted, so callers can pass the result of GetItem unchecked; text is left as it
    // was when the answer is false.
    if (!o || (o->Kind != vtLiteralString && o->Kind != vtHexString))
        return false;
    text = PDFTextStringToWide(o->AsString());
    return true;
}

// The value of a names array or dictionary as listed: a reference stays an
// unread reference, a direct value keeps the key of its holder.
std::unique_ptr<TPDFObject> valueAsListed(TPDFObject& list, int32_t index)
{
    const QByteArray& text = list.Items->Items[size_t(index)];
    // Keeping the reference unread means that caching a node full of names does not load every
    // target. FindNamedDestination reads the target of the one name asked for.
    if (pdf::GetValueType(text) == vtReference)
        return TPDFObject::CreateDirect(list.State, text);
    return list.GetItem(index);
}

// ---- The name tree -------------------------------------------------------------

// The root of the catalog's /Names /Dests tree; null when there is none.
std::unique_ptr<TPDFObject> destsTreeRoot(TPDFDocument& document)
{
    if (!document.Catalog)
        return nullptr;
    const auto names = document.Catalog->GetKeyObject("/Names");
    if (!names || names->Kind != vtDictionary)
        return nullptr;
    auto root = names->GetKeyObject("/Dests");
    if (!root || root->Kind != vtDictionary)
        return nullptr;
    return root;
}

// Takes the limits and kids out of a tree node but leaves its names in the object, for
// cacheNodeNames to read if a search enters the node. A value that is no dictionary is marked
// unusable, which makes the search skip it.
void readNode(TPDFObject& object, TNameTreeNode& node)
{
    node = TNameTreeNode{};
    if (object.Kind != vtDictionary) {
        node.Limits = TNameTreeNode::LimitsUnusable;
        return;
    }
    if (const auto limits = object.GetKeyObject("/Limits")) {
        // Assumed bad until proven good: a /Limits that is present but is not an array of exactly
        // two strings keeps the node out of searches, while a node without /Limits is entered.
        node.Limits = TNameTreeNode::LimitsUnusable;
        if (limits->Kind == vtArray && limits->ItemCount() == 2) {
            const auto low = limits->GetItem(0);
            const auto high = limits->GetItem(1);
            if (textOf(low.get(), node.Low) && textOf(high.get(), node.High))
                node.Limits = TNameTreeNode::LimitsRange;
        }
    }
    if (const auto kids = object.GetKeyObject("/Kids"); kids && kids->Kind == vtArray) {
        const int32_t n = kids->ItemCount();
        node.Kids.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            const QByteArray& text = kids->Items->Items[size_t(i)];
            const uint8_t t = pdf::GetValueType(text);
            // An indirect kid is stored as its reference and read when a search reaches it. A
            // direct dictionary has no number to fetch it by later, so its object is kept. Kids of
            // other types are dropped.
            if (t == vtReference)
                node.Kids.push_back(TNameTreeNode::Kid{referenceOf(text), nullptr});
            else if (t == vtDictionary)
                node.Kids.push_back(TNameTreeNode::Kid{TPDFObjectRef{}, kids->GetItem(i)});
        }
    }
}

// Puts the /Names pairs of a node into the cache (the first value of a name
// stays). An odd-length list whose first item is a reference is read from
// its second item on; in any other odd-length list the last item has no
// value.
void cacheNodeNames(TPDFObject& node, TPDFNamesTreelist& cache)
{
    const auto names = node.GetKeyObject("/Names");
    if (!names || names->Kind != vtArray)
        return;
    const int32_t n = names->ItemCount();
    int32_t first = 0;
    int32_t end = n;
    // With 5 items of which the first is a reference, the pairs are (1,2) and (3,4); otherwise
    // they are (0,1) and (2,3), and item 4 is dropped.
    if (n % 2 == 1) {
        if (pdf::GetValueType(names->Items->Items[0]) == vtReference)
            first = 1;
        else
            end = n - 1;
    }
    for (int32_t i = first; i + 1 < end; i += 2) {
        const auto key = names->GetItem(i);
        QString name;
        if (!textOf(key.get(), name) || cache.Contains(name))
            continue;
        cache.Add(name, valueAsListed(*names, i + 1));
    }
}

// Looks name up in the tree: a node is entered when its /Limits (two strings)
// hold the name or when it has none; every node entered puts its names into
// the cache. Each node is visited once per search, down to the nesting
// limit.
bool FindInDestsTree(TPDFDocument& document, TOutlineSlot& slot, const QString& name)
{
    auto root = destsTreeRoot(document);
    if (!root)
        return false;
    const int32_t maxDepth = document.State->Doc.Limits.MaxNesting;
    struct Pending {
        TPDFObjectRef Ref;                  // an indirect node
        std::unique_ptr<TPDFObject> Direct; // or a direct one
        int32_t Depth = 0;
    };
    // An explicit stack instead of recursion, so the depth of the tree costs no call stack.
    std::vector<Pending> stack;
    // An indirect root goes in by reference, so that it shares the TreeNodes cache with other
    // indirect nodes; a direct one is read afresh in each search.
    if (root->Number > 0)
        stack.push_back(Pending{MakeObjectRef(root->Number, root->Generation), nullptr, 1});
    else
        stack.push_back(Pending{TPDFObjectRef{}, std::move(root), 1});
    std::unordered_set<int32_t> visited;
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        TNameTreeNode direct;
        TNameTreeNode* node = &direct;
        if (p.Ref.Number > 0) {
            // Stops /Kids loops, which have to pass through a reference. The set lasts for one
            // search only, because a node ruled out for this name may hold the next one.
            if (!visited.insert(p.Ref.Number).second)
                continue;
            auto found = slot.TreeNodes.find(p.Ref.Number);
            if (found == slot.TreeNodes.end()) {
                auto object = TPDFObject::Create(document.State, p.Ref);
                TNameTreeNode read;
                readNode(*object, read);
                read.Object = std::move(object);
                found = slot.TreeNodes.emplace(p.Ref.Number, std::move(read)).first;
            }
            node = &found->second;
        } else {
            // The node must be read before p.Direct is moved into it on the next line.
            readNode(*p.Direct, direct);
            direct.Object = std::move(p.Direct);
        }
        if (node->Limits == TNameTreeNode::LimitsUnusable)
            continue;
        // Both limits are inclusive and compared by UTF-16 code units: limits "b" and "d" admit
        // "b" and "d" but not "da".
        if (node->Limits == TNameTreeNode::LimitsRange && (name < node->Low || name > node->High))
            continue;
        // A cached node gives up its names once. Its object can be freed afterwards because
        // readNode has already taken out the limits and the kids.
        if (!node->NamesRead) {
            if (node->Object)
                cacheNodeNames(*node->Object, slot.TreeNames);
            node->NamesRead = true;
            node->Object.reset();
        }
        if (slot.TreeNames.Contains(name))
            return true;
        // The root has depth 1, so with a limit of 3 the nodes at depth 3 are still read but their
        // kids are not.
        if (p.Depth >= maxDepth)
            continue;
        // Pushed in reverse so that the first kid is popped first and its whole subtree is
        // searched before the second. This file order decides which value of a repeated name is
        // kept.
        for (auto kid = node->Kids.rbegin(); kid != node->Kids.rend(); ++kid) {
            if (kid->Ref.Number > 0) {
                stack.push_back(Pending{kid->Ref, nullptr, p.Depth + 1});
            } else if (kid->Direct) {
                // The kid belongs to a node that may stay in the cache for later searches, so the
                // stack gets a copy and not the object itself.
                auto copy = std::make_unique<TPDFObject>();
                copy->CopyFrom(*kid->Direct);
                stack.push_back(Pending{TPDFObjectRef{}, std::move(copy), p.Depth + 1});
            }
        }
    }
    return false;
}

// Lists the names of the catalog's /Dests in DictNames, the first of equal names winning. The flag
// is set ahead of the early returns, so a document without such a dictionary is not asked again.
void readDestsDictionary(TPDFDocument& document, TOutlineSlot& slot)
{
    slot.DictRead = true;
    if (!document.Catalog)
        return;
    const auto dests = document.Catalog->GetKeyObject("/Dests");
    if (!dests || dests->Kind != vtDictionary)
        return;
    const int32_t n = dests->ItemCount();
    // Items alternate between key and value; the i + 1 test leaves out a last key that has no
    // value.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const QByteArray& key = dests->Items->Items[size_t(i)];
        int32_t pos = 1;
        if (pdf::GetNextValueType(key, pos) != vtName)
            continue;
        QByteArray bytes;
        ReadPDFName(key, pos, bytes);
        // TPDFBookmark::GetDestination decodes name objects as UTF-8 too; the two must agree or
        // names outside ASCII would not match.
        const QString name = QString::fromUtf8(bytes);
        if (!slot.DictNames.Contains(name))
            slot.DictNames.Add(name, valueAsListed(*dests, i + 1));
    }
}

} // namespace

QByteArray PDFFitTypeName(uint8_t fitType)
{
    return fitType < std::size(kFitNames) ? QByteArray(kFitNames[fitType]) : QByteArray();
}

// Fills d step by step and returns it as it stands at the first element it cannot use, so a page
// may be known without a view.
TPDFDestination ReadPDFDestination(TPDFDocument& document, TPDFObject* destination)
{
    TPDFDestination d;
    if (!destination || destination->Kind != vtArray)
        return d;
    const int32_t n = destination->ItemCount();
    if (n < 1)
        return d;
    const QByteArray& page = destination->Items->Items[0];
    int32_t pos = 1;
    const uint8_t pageType = pdf::GetNextValueType(page, pos);
    if (pageType == vtReference) {
        TPDFObjectRef ref;
        ReadReference(page, pos, ref);
        if (ref.Number > 0)
            d.PageIndex = pageIndexOf(document, ref.Number);
    } else if (pageType == vtInteger) {
        const int64_t index = ReadPDFInteger(page, pos);
        // Compared in 64 bits before narrowing; otherwise 4294967296 would become page 0.
        if (index >= 0 && index < document.PagesTree.Count)
            d.PageIndex = int32_t(index);
    }
    if (n < 2)
        return d;
    const QByteArray& view = destination->Items->Items[1];
    pos = 1;
    if (pdf::GetNextValueType(view, pos) != vtName)
        return d;
    QByteArray name;
    ReadPDFName(view, pos, name);
    for (uint8_t t = ftXYZ; t <= ftFitBV; ++t)
        if (name == kFitNames[t])
            d.FitType = t;
    // The length must match exactly: an XYZ array of 4 elements keeps its view type, but all its
    // coordinates stay unset.
    switch (d.FitType) {
    case ftXYZ:
        if (n == 5) {
            d.Left = ReadDestNumber(*destination, 2);
            d.Top = ReadDestNumber(*destination, 3);
            d.Zoom = ReadDestNumber(*destination, 4);
        }
        break;
    case ftFitH:
    case ftFitBH:
        if (n == 3)
            d.Top = ReadDestNumber(*destination, 2);
        break;
    case ftFitV:
    case ftFitBV:
        if (n == 3)
            d.Left = ReadDestNumber(*destination, 2);
        break;
    // The array order is left, bottom, right, top, which is not the order of the struct's fields.
    case ftFitR:
        if (n == 6) {
            d.Left = ReadDestNumber(*destination, 2);
            d.Bottom = ReadDestNumber(*destination, 3);
            d.Right = ReadDestNumber(*destination, 4);
            d.Top = ReadDestNumber(*destination, 5);
        }
        break;
    default: break;
    }
    return d;
}

// ---- TPDFNamesTreelist ------------------------------------------------------------

bool TPDFNamesTreelist::Add(const QString& name, std::unique_ptr<TPDFObject> object, int32_t number)
{
    // A list that does not own objects leaves the argument unmoved, so the object is freed when
    // the caller's temporary or parameter ends.
    Entry entry;
    entry.Number = number;
    if (OwnsObjects)
        entry.Object = std::move(object);
    return entries_.emplace(name, std::move(entry)).second;
}

// The caller owns the copy, so it stays valid after Clear, and changing it does not alter the
// list.
std::unique_ptr<TPDFObject> TPDFNamesTreelist::Find(const QString& name) const
{
    const auto found = entries_.find(name);
    if (found == entries_.end() || !found->second.Object)
        return nullptr;
    auto copy = std::make_unique<TPDFObject>();
    copy->CopyFrom(*found->second.Object);
    return copy;
}

int32_t TPDFNamesTreelist::NumberOf(const QString& name) const
{
    const auto found = entries_.find(name);
    return found == entries_.end() ? -1 : found->second.Number;
}

QStringList TPDFNamesTreelist::Names() const
{
    QStringList names;
    names.reserve(qsizetype(entries_.size()));
    for (const auto& e : entries_)
        names << e.first;
    return names;
}

// ---- Look-up ----------------------------------------------------------------------------

std::unique_ptr<TPDFObject> FindNamedDestination(TPDFDocument& document, const QString& name, bool nameObject)
{
    TOutlineSlot& slot = OutlineSlotOf(document);
    auto fromTree = [&]() -> std::unique_ptr<TPDFObject> {
        if (!slot.TreeNames.Contains(name) && !FindInDestsTree(document, slot, name))
            return nullptr;
        return slot.TreeNames.Find(name);
    };
    auto fromDictionary = [&]() -> std::unique_ptr<TPDFObject> {
        if (!slot.DictRead)
            readDestsDictionary(document, slot);
        return slot.DictNames.Find(name);
    };
    std::unique_ptr<TPDFObject> value = nameObject ? fromDictionary() : fromTree();
    // Find also gives null for a name listed without an object, so the other source is asked in
    // that case as well.
    if (!value)
        value = nameObject ? fromTree() : fromDictionary();
    if (!value || value->Kind != vtReference)
        return value;
    // The reference deferred by valueAsListed is read here, anew on each call, since the cache
    // keeps only the reference.
    const TPDFObjectRef ref = value->ReadReferenceAt(1);
    auto read = TPDFObject::Create(document.State, ref);
    return read->Kind == vtNone ? nullptr : std::move(read);
}

} // namespace tessivo::pdf::engine
