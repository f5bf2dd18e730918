/*
 * Opens a PDF from a file or device, settles its password, and turns its page tree into a flat
 * list of pages. Opening runs in a fixed order: read the structure, resolve the password, load the
 * catalog, then walk the tree. Attributes a page may inherit are found by climbing /Parent until a
 * node gives a usable value. Objects share the document's State, so closing the stream reaches
 * those that outlive the document. For updates, pages written inside their parent node are turned
 * into objects of their own, and their holders are rewritten to refer to them.
 */
#include "pdf/engine/objects/PdfDocument.h"

#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "pdf/engine/objects/PdfPageLabels.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <set>
#include <stdexcept>

namespace tessivo::pdf::engine {

namespace {

// Walks page, its /Parent, the parent's /Parent and so on while visit
// answers false; never visits a node twice and stops at the depth limit.
template <typename Visit>
bool walkUp(const TPDFObject& page, Visit visit)
{
    // A page without a State has no document limits to follow, so the default depth applies.
    const int32_t maxDepth = page.State ? page.State->Doc.Limits.MaxPageTreeDepth : DefaultPDFLimits().MaxPageTreeDepth;
    std::set<int32_t> seen;
    if (page.Number > 0)
        seen.insert(page.Number);
    if (visit(page))
        return true;
    TPDFObjectRef ref = page.GetReference("/Parent");
    for (int32_t depth = 0; ref.Number > 0 && depth < maxDepth; ++depth) {
        // With page 5 under node 3 and node 3 naming 5 as its /Parent, the second insert of 5
        // fails and the walk ends without a result.
        if (!seen.insert(ref.Number).second)
            return false; // a /Parent cycle
        const auto node = TPDFObject::Create(page.State, ref);
        if (node->Kind != vtDictionary)
            return false;
        if (visit(*node))
            return true;
        ref = node->GetReference("/Parent");
    }
    return false;
}

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

double numberOf(TPDFObject* o)
{
    if (!o || !IsNumberType(o->Kind))
        return 0;
    // Text positions count from 1. Finding the type also moves pos to where the value's own reader
    // has to start.
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(o->Text, pos);
    return ReadNumberValue(t, o->Text, pos);
}

// The entry text of a direct dictionary, a reference, or (with integers)
// an integer value; empty for anything else.
QByteArray entryText(const TPDFObject& o, const QByteArray& key, bool integers, bool arrays)
{
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKey(o.Text, key, pos);
    if (o.Kind != vtDictionary || t == vtNone)
        return {};
    QByteArray s;
    switch (t) {
    case vtDictionary:
        if (arrays)
            return {};
        // pos already lies past the opening mark, so the mark is put back when the entry is
        // assembled; the array case does the same with its bracket.
        ReadDictionaryRaw(o.Text, pos, s);
        return key + " <<" + s;
    case vtArray:
        if (!arrays)
            return {};
        ReadArrayText(o.Text, pos, s);
        return key + "[" + s;
    case vtReference: {
        TPDFObjectRef ref;
        ReadReference(o.Text, pos, ref);
        // The reference is copied without being followed, as in "/Resources 12 0 R", so the entry
        // can be put into another dictionary of the same document.
        return key + ' ' + num(ref.Number) + ' ' + num(ref.Generation) + " R";
    }
    case vtInteger:
        if (!integers)
            return {};
        return key + ' ' + num(ReadPDFInteger(o.Text, pos));
    default: return {};
    }
}

} // namespace

// ---- Inheritable page attributes ----------------------------------------------

bool ReadPDFRectArray(TPDFObject& array, TPDFRectRec& rect)
{
    // Strict reading: exactly four items, all of them numbers. rect is assigned only after every
    // item has passed, so a failure leaves it as it was.
    if (array.Kind != vtArray || array.ItemCount() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto item = array.GetItem(i);
        if (!item || !IsNumberType(item->Kind))
            return false;
        v[i] = numberOf(item.get());
    }
    rect = TPDFRectRec{v[0], v[1], v[2], v[3]};
    return true;
}

bool GetInheritedRect(const QByteArray& key, const TPDFObject& page, TPDFRectRec& rect)
{
    return walkUp(page, [&](const TPDFObject& node) {
        auto value = node.GetKeyObject(key);
        // A value that is no array does not end the search; the next /Parent is asked instead.
        if (!value || value->Kind != vtArray)
            return false;
        double v[4] = {0, 0, 0, 0};
        // Looser than ReadPDFRectArray: items past the fourth are ignored, and missing or
        // non-numeric ones count as 0, so [0 0 612] gives 0, 0, 612, 0.
        const int32_t n = std::min(4, value->ItemCount());
        for (int32_t i = 0; i < n; ++i) {
            const auto item = value->GetItem(i);
            v[i] = numberOf(item.get());
        }
        rect = TPDFRectRec{v[0], v[1], v[2], v[3]};
        return true;
    });
}

QByteArray GetInheritedEntryText(const TPDFObject& page, const QByteArray& key)
{
    QByteArray result;
    walkUp(page, [&](const TPDFObject& node) {
        // Takes a dictionary, a reference or an integer. Other kinds give empty text, which sends
        // the walk on to the parent.
        result = entryText(node, key, true, false);
        return !result.isEmpty();
    });
    return result;
}

QByteArray GetInheritedArrayEntryText(const QByteArray& key, const TPDFObject& page)
{
    QByteArray result;
    walkUp(page, [&](const TPDFObject& node) {
        // Only an array written directly in the node counts here; a reference to an array is
        // passed over like a missing key.
        result = entryText(node, key, false, true);
        return !result.isEmpty();
    });
    return result;
}

QByteArray GetInheritedResourcesEntry(const TPDFObject& page)
{
    QByteArray result;
    walkUp(page, [&](const TPDFObject& node) {
        result = entryText(node, "/Resources", false, false);
        return !result.isEmpty();
    });
    return result;
}

std::unique_ptr<TPDFObject> GetInheritedResources(const TPDFObject& page)
{
    std::unique_ptr<TPDFObject> result;
    walkUp(page, [&](const TPDFObject& node) {
        // Any value found ends the walk, whatever its kind, so callers must check what they get.
        // GetInheritedResourcesEntry instead climbs past kinds it cannot use.
        result = node.GetKeyObject("/Resources");
        return result != nullptr;
    });
    return result;
}

std::unique_ptr<TSimpleIntegerList> GetPageXObjectRefs(const TPDFObject& page)
{
    const auto resources = GetInheritedResources(page);
    if (!resources)
        return nullptr;
    const auto xobjects = resources->GetKeyObject("/XObject");
    if (!xobjects || xobjects->Kind != vtDictionary)
        return nullptr;
    auto list = std::make_unique<TSimpleIntegerList>();
    const int32_t n = xobjects->ItemCount();
    // Items holds keys and values in turn, so the values sit at the odd places: for "/Im1 7 0 R
    // /Im2 9 0 R" items 1 and 3 are read and the list gets 7 and 9.
    for (int32_t i = 1; i < n; i += 2) {
        const QByteArray& item = xobjects->Items->Items[size_t(i)];
        if (pdf::GetValueType(item) != vtReference)
            continue;
        int32_t pos = 1;
        pdf::GetNextValueType(item, pos);
        TPDFObjectRef ref;
        ReadReference(item, pos, ref);
        list->Add(ref.Number);
    }
    // A dictionary without a single reference gives null, the same answer as no /XObject, so a
    // returned list has at least one number.
    if (list->Count() == 0)
        return nullptr;
    return list;
}

namespace {
// Any two opposite corners make a rectangle in PDF; the clipping below
// needs lower left and upper right.
TPDFRectRec normalisedRect(const TPDFRectRec& r)
{
    // The corners [612 792 0 0] become 0, 0, 612, 792.
    return TPDFRectRec{std::min(r.Left, r.Right), std::min(r.Bottom, r.Top), std::max(r.Left, r.Right),
                       std::max(r.Bottom, r.Top)};
}
} // namespace

bool GetVisibleBox(const TPDFObject& page, TPDFRectRec& rect)
{
    TPDFRectRec crop, media;
    // The two boxes are looked up separately, so the crop box may come from the page and the media
    // box from a node above it.
    const bool hasCrop = GetInheritedRect("/CropBox", page, crop);
    const bool hasMedia = GetInheritedRect("/MediaBox", page, media);
    crop = normalisedRect(crop);
    media = normalisedRect(media);
    if (hasCrop && hasMedia) {
        rect = crop;
        // The crop box is cut to the media box: a crop of -10, -10, 700, 800 on a media box of 0,
        // 0, 612, 792 gives 0, 0, 612, 792.
        rect.Left = std::max(crop.Left, media.Left);
        rect.Bottom = std::max(crop.Bottom, media.Bottom);
        rect.Right = std::min(crop.Right, media.Right);
        rect.Top = std::min(crop.Top, media.Top);
        return true;
    }
    if (hasCrop || hasMedia) {
        rect = hasCrop ? crop : media;
        return true;
    }
    return false;
}

bool GetObjectRotate(const TPDFObject& page, int32_t& degrees)
{
    return walkUp(page, [&](const TPDFObject& node) {
        const auto value = node.GetKeyObject("/Rotate");
        // A /Rotate that is no integer is skipped in favour of the parent's. When no node has one,
        // the result is false and degrees keeps its value.
        if (!value || value->Kind != vtInteger)
            return false;
        const int64_t v = value->AsInteger();
        // The number is passed on as the file has it, not reduced to a quarter turn within 0 to
        // 270. One beyond 32 bits becomes 0 and still ends the walk.
        degrees = (v >= INT32_MIN && v <= INT32_MAX) ? int32_t(v) : 0;
        return true;
    });
}

int32_t GetInheritedRotate(const TPDFObject& page)
{
    const QByteArray entry = GetInheritedEntryText(page, "/Rotate");
    if (entry.isEmpty())
        return 0;
    // Positions count from 1, so with a key of 7 characters pos 8 is the space before the value in
    // "/Rotate 90".
    int32_t pos = int32_t(QByteArray("/Rotate").size()) + 1;
    // The nearest entry decides even when it is a reference or a dictionary: it gives 0 and no
    // parent is asked again.
    if (pdf::GetNextValueType(entry, pos) != vtInteger)
        return 0;
    const int64_t v = ReadPDFInteger(entry, pos);
    return (v >= INT32_MIN && v <= INT32_MAX) ? int32_t(v) : 0;
}

// ---- Page tree ------------------------------------------------------------------

TPDFPagesTree::~TPDFPagesTree() = default;

bool TPDFPagesTree::GetPageLabel(int32_t n, QString& text)
{
    text.clear();
    if (n < 0 || n >= Count)
        return false;
    text = PageLabels().GetLabel(n);
    return true;
}

const TPDFPagesLabels& TPDFPagesTree::PageLabels()
{
    // Made on first use and dropped by Clear, so a reference handed out here lasts only until the
    // tree is cleared or loaded again.
    if (!Labels)
        Labels = std::make_unique<TPDFPagesLabels>(this);
    return *Labels;
}

// Nodes and PageIndex must go together, since PageIndex holds positions in Nodes. Catalog is left
// alone; Load sets it right after this call.
void TPDFPagesTree::Clear()
{
    Error.clear();
    Complete = true;
    PassedOver.clear();
    PagesLeftOut.clear();
    Labels.reset();
    Nodes.clear();
    PageIndex.clear();
    Root.reset();
    Count = 0;
}

bool TPDFPagesTree::Load(TPDFObject* catalog)
{
    Clear();
    Catalog = catalog;
    if (!catalog || !Document)
        return false;
    const TPDFObjectRef ref = catalog->GetReference("/Pages");
    // Error stays empty here, and loadCatalog then reports that the document has no page tree.
    if (ref.Number <= 0)
        return false;
    Root = TPDFObject::Create(Document->State, ref);
    // When the root does not read as a dictionary, the object is looked for once more by recovery
    // and read again before the load gives up.
    if (Root->Kind != vtDictionary && RecoverUnlistedObject(Document->Doc(), ref.Number))
        Root = TPDFObject::Create(Document->State, ref);
    if (Root->Kind != vtDictionary) {
        Error = QStringLiteral("the page tree (object %1 %2 R) cannot be read").arg(ref.Number).arg(ref.Generation);
        return false;
    }
    // The root becomes node 0 with no parent. The walk below is started with 0 as its parent id,
    // so this entry must be in place first.
    Nodes.push_back(std::make_unique<TPDFPageNode>(TPDFPageNode{ref.Number, Root->Generation, 1, nullptr}));
    // The reader's walk decides what is a node and what a page, so the
    // engine lists the same pages as every other reader of the program. The
    // list grows leaf by leaf; /Count sizes nothing. A page the walk cannot
    // read fails the load: no writer may work on a list that lost a page.
    const TPageTreeWalkResult walk = WalkPageTree(Document->Doc(), ref, 0, [this](const TPDFObjectRef& node, int32_t parentId, bool isNode) {
        // Parent can be a plain pointer because Nodes owns each node through its own unique_ptr:
        // growing the vector moves the owners, not the nodes.
        TPDFPageNode* parent = parentId >= 0 && size_t(parentId) < Nodes.size() ? Nodes[size_t(parentId)].get() : nullptr;
        Nodes.push_back(std::make_unique<TPDFPageNode>(
            TPDFPageNode{node.Number, node.Generation, uint8_t(isNode ? 1 : 0), parent}));
        const int32_t id = int32_t(Nodes.size()) - 1;
        if (!isNode) {
            // Only leaves are listed. With root 0, a node 1 and its first page 2, PageIndex[0] is
            // 2. The id returned below comes back as parentId for the kids of this node.
            PageIndex.push_back(id);
            ++Count;
        }
        return id;
    });
    if (!walk.Ok) {
        // No list of some pages: the document has none.
        Clear();
        // Set after Clear, which empties Error.
        Error = walk.Error;
        return false;
    }
    Complete = walk.Complete;
    PassedOver = walk.PassedOver;
    PagesLeftOut = walk.PagesLeftOut;
    return true;
}

const TPDFPageNode* TPDFPagesTree::pageNode(int32_t n) const
{
    if (n < 0 || n >= Count)
        return nullptr;
    return Nodes[size_t(PageIndex[size_t(n)])].get();
}

std::unique_ptr<TPDFObject> TPDFPagesTree::GetPage(int32_t n) const
{
    const TPDFPageNode* node = pageNode(n);
    // A page out of range throws here, while GetPageRef answers with an empty reference. Callers
    // that want a plain false check pageNode first.
    if (!node)
        throw std::out_of_range("");
    return TPDFObject::Create(Document->State, MakeObjectRef(node->Number, node->Generation));
}

TPDFObjectRef TPDFPagesTree::GetPageRef(int32_t n) const
{
    const TPDFPageNode* node = pageNode(n);
    return node ? MakeObjectRef(node->Number, node->Generation) : TPDFObjectRef{};
}

int32_t TPDFPagesTree::IndexOfPage(TPDFObjectRef ref) const
{
    // Compares object numbers only, not generations, and searches from the front: the first match
    // wins and each call costs up to Count steps.
    for (int32_t i = 0; i < Count; ++i)
        if (Nodes[size_t(PageIndex[size_t(i)])]->Number == ref.Number)
            return i;
    return -1;
}

std::unique_ptr<TPDFObject> TPDFPagesTree::GetPageParent(int32_t n) const
{
    const TPDFPageNode* node = pageNode(n);
    // The parent is the node under which the walk met the page, not what the page's own /Parent
    // says.
    if (!node || !node->Parent)
        throw std::out_of_range("");
    return TPDFObject::Create(Document->State, MakeObjectRef(node->Parent->Number, node->Parent->Generation));
}

bool TPDFPagesTree::GetPageBox(int32_t n, const QByteArray& key, TPDFRectRec& rect) const
{
    if (!pageNode(n))
        return false;
    return GetInheritedRect(key, *GetPage(n), rect);
}

bool TPDFPagesTree::GetPageCropBox(int32_t n, TPDFRectRec& rect) const
{
    if (!pageNode(n))
        return false;
    return GetVisibleBox(*GetPage(n), rect);
}

namespace {
QString passesOverKids(const QString& where)
{
    return where.isEmpty() ? QString() : QStringLiteral("its page tree passes over kids: ") + where;
}
} // namespace

QString PagesLeftOutText(const TPDFPagesTree& tree) { return passesOverKids(tree.PagesLeftOut); }

QString PassedOverText(const TPDFPagesTree& tree) { return passesOverKids(tree.PassedOver); }

bool GetPagesTreePageRotate(const TPDFPagesTree& tree, int32_t n, int32_t& degrees)
{
    // Checked first because GetPage throws out of range. False can also mean that no node gives a
    // /Rotate.
    if (n < 0 || n >= tree.Count)
        return false;
    return GetObjectRotate(*tree.GetPage(n), degrees);
}

// ---- Pages a node gives in place, in updates ------------------------------------

std::vector<int32_t> DirectKidsOf(const TPDFStruct& doc, int32_t holder)
{
    std::vector<int32_t> kids;
    const auto& places = doc.DirectKids->ByPlace;
    // ByPlace is ordered by holder and then by index, so one holder's kids are neighbours. With
    // (4,0) to 20, (4,2) to 21 and (5,0) to 22, holder 4 gives 20 and 21.
    for (auto it = places.lower_bound({holder, 0}); it != places.end() && it->first.first == holder; ++it)
        kids.push_back(it->second);
    return kids;
}

QByteArray DetachedKidsText(const TPDFStruct& doc, int32_t holder, const QByteArray& text)
{
    const auto& places = doc.DirectKids->ByPlace;
    const auto firstKid = places.lower_bound({holder, 0});
    if (firstKid == places.end() || firstKid->first.first != holder)
        return text;
    // Just past the "[" of the kids: the holder's /Kids, or the holder
    // itself where it is the array.
    int32_t pos = 1;
    uint8_t type = pdf::GetNextValueType(text, pos);
    // For a dictionary the search starts again at its /Kids. If that is a reference, the array is
    // a holder under its own number and this text stays unchanged.
    if (type == vtDictionary) {
        pos = 0;
        type = FindTopLevelKey(text, "/Kids", pos);
    }
    if (type != vtArray)
        return text;
    QByteArray out;
    int32_t copied = 1; // the next byte of text to copy, from 1
    // index counts every kid, references included, because ByPlace is keyed by the place in the
    // whole array.
    for (int32_t index = 0;; ++index) {
        SkipWhiteAndComments(text, pos);
        if (pos > text.size() || text[pos - 1] == ']')
            break;
        const int32_t start = pos;
        int32_t end = pos;
        const uint8_t t = pdf::GetNextValueType(text, end);
        if (t == vtNone)
            break;
        SkipValue(t, text, end);
        // A value that does not move the position forward would repeat forever, so the loop stops
        // there.
        if (end <= start)
            break;
        if (t == vtDictionary) {
            const auto kid = places.find({holder, index});
            if (kid != places.end()) {
                // Copies the text since the last replacement, then the reference. With kid 20 at
                // place 0, "[<</Type/Page>> 7 0 R]" becomes "[20 0 R 7 0 R]"; generation 0 is used
                // for every such kid.
                out += text.mid(copied - 1, start - copied) + QByteArray::number(kid->second) + " 0 R";
                copied = end;
            }
        }
        pos = end;
    }
    // The rest after the last replacement follows unchanged; with no replacement that is the whole
    // text.
    return out + text.mid(copied - 1);
}

bool WriteDirectKidHolders(const TPDFDocStateRef& state, std::set<int32_t>& written,
                           const std::function<bool(TPDFObject&)>& write, QString& error)
{
    const TPDFStruct& doc = state->Doc;
    if (doc.DirectKids->ByNumber.empty())
        return true;
    const auto writeObject = [&](TPDFObject& object) {
        if (!write(object)) {
            error = QStringLiteral("object %1 cannot be written").arg(object.Number);
            return false;
        }
        written.insert(object.Number);
        return true;
    };
    std::vector<int32_t> holders;
    // Two cases need work: a written number that is itself a kid given in place, whose holder must
    // now refer to it, and a written number that is a holder, whose other kids need objects. The
    // list is gathered before writeObject adds to written.
    for (const int32_t n : written) {
        if (const TDirectKid* kid = FindDirectKid(doc, n))
            holders.push_back(kid->Holder.Number);
        if (!DirectKidsOf(doc, n).empty())
            holders.push_back(n);
    }
    std::set<int32_t> done;
    while (!holders.empty()) {
        const int32_t holder = holders.back();
        holders.pop_back();
        // A holder can be queued by several kids; it is handled once.
        if (!done.insert(holder).second)
            continue;
        // Say node 4 gives pages 20 and 21 in place and the update wrote 20. Node 4 is written
        // with references to both, then 21 is written below, and 20 is skipped.
        if (!written.count(holder)) {
            const TDirectKid* inPlace = FindDirectKid(doc, holder);
            // A holder that is itself given in place has generation 0. For any other, the
            // generation comes from the reference stored with one of its kids.
            const TPDFObjectRef ref = inPlace ? MakeObjectRef(holder, 0) : [&] {
                for (const auto& [number, kid] : doc.DirectKids->ByNumber)
                    if (kid.Holder.Number == holder)
                        return kid.Holder;
                return MakeObjectRef(holder, 0);
            }();
            auto object = TPDFObject::Create(state, ref);
            if (object->Kind != vtDictionary && object->Kind != vtArray) {
                error = QStringLiteral("object %1 of the page tree cannot be read").arg(holder);
                return false;
            }
            object->Text = DetachedKidsText(doc, holder, object->Text);
            // Text has changed, so the items split from the old text are dropped before writing.
            object->Items.reset();
            if (!writeObject(*object))
                return false;
            // This holder is now an object of its own, so the node that contained it has to be
            // rewritten with a reference as well; the climb ends at a holder not given in place.
            if (inPlace)
                holders.push_back(inPlace->Holder.Number);
        }
        for (const int32_t kid : DirectKidsOf(doc, holder)) {
            // The holder now names every kid by number. Those the update has not written need an
            // object here, or the reference would lead nowhere.
            if (written.count(kid))
                continue;
            auto object = TPDFObject::Create(state, MakeObjectRef(kid, 0));
            if (object->Kind != vtDictionary) {
                error = QStringLiteral("object %1 of the page tree cannot be read").arg(kid);
                return false;
            }
            if (!DirectKidsOf(doc, kid).empty()) {
                // A node given in place names its own kids given in place.
                object->Text = DetachedKidsText(doc, kid, object->Text);
                // Queued so that the kids it now refers to are written too.
                holders.push_back(kid);
            }
            if (!writeObject(*object))
                return false;
        }
    }
    return true;
}

// ---- Document ----------------------------------------------------------------------

TPDFDocument::TPDFDocument() : PagesTree(this), State(std::make_shared<TPDFDocState>())
{
    // Open hands these parameters on, so a plain Open shows no password prompt unless the caller
    // clears this first.
    OpenParams.NoPrompt = 1;
}

TPDFDocument::~TPDFDocument()
{
    // The slots hold data that other libraries made for this document, so they are destroyed while
    // the tree, stream and catalog still exist.
    OutlineSlot.reset();
    WriterSlot.reset();
    PagesTree.Clear();
    CloseStream();
    Catalog.reset();
}

void TPDFDocument::CloseStream()
{
    // State is shared with objects taken from the document, so they see the flag and the null
    // stream. Both are set before the device is freed, which leaves no pointer to a destroyed
    // device in the record.
    State->Closed = true;
    State->Doc.Stream = nullptr;
    State->Doc.ObjStmCache = std::make_shared<TObjectStreamCache>();
    device_.reset();
}

security::TPasswordPDFSecurity* TPDFDocument::Security() const
{
    // Null both when there is no handler and when the handler is of another type.
    return dynamic_cast<security::TPasswordPDFSecurity*>(State->Doc.Security.get());
}

bool TPDFDocument::readStructure()
{
    // Without a password the reader stops at the handler; the resolver
    // below asks for one.
    const TPDFLimits limits = State->Doc.Limits; // the record is reset first
    const TPDFOpenStatus status = OpenPDFStruct(State->Doc, device_.get(), nullptr, limits);
    // A missing or wrong password still counts as read, because the resolver tries passwords
    // afterwards; any other failure ends the open here.
    const bool read = status == TPDFOpenStatus::Ok || status == TPDFOpenStatus::WrongPassword ||
                      (status == TPDFOpenStatus::Encrypted && State->Doc.Encrypted);
    if (!read)
        OpenError = QString::fromLatin1(PDFOpenStatusText(status));
    return read;
}

bool TPDFDocument::PasswordCallback(const QString& password, bool& unsupported)
{
    unsupported = false;
    if (!State->Doc.Encrypted)
        return true;
    security::TPasswordPDFSecurity* sec = Security();
    if (!sec || sec->MethodUnsupported()) {
        unsupported = true;
        return false;
    }
    const int32_t scope = OpenParams.Scope ? OpenParams.Scope : (asStrings | asStreams);
    // If the handler is already authenticated for the scope, any password is accepted, even an
    // empty one. Otherwise an empty one is refused without being tried.
    if (sec->IsAuthenticated(scope))
        return true;
    return !password.isEmpty() && sec->Authenticate(scope, password);
}

bool TPDFDocument::loadCatalog()
{
    Catalog = TPDFObject::Create(State, State->Doc.Trailer.Root);
    if (Catalog->Kind != vtDictionary) {
        OpenError = QStringLiteral("the catalog cannot be read");
        return false;
    }
    if (!PagesTree.Load(Catalog.get())) {
        OpenError = PagesTree.Error.isEmpty() ? QStringLiteral("the document has no page tree") : PagesTree.Error;
        return false;
    }
    // The reader's record gets the page data only after the whole tree has loaded.
    State->Doc.Pages = Catalog->GetReference("/Pages");
    State->Doc.PageCount = PagesTree.Count;
    return true;
}

bool TPDFDocument::OpenFile(const QString& fileName, const TDocOpenParams& params, const QString* password)
{
    FileName = fileName;
    // Only a regular file: a FIFO would keep the open waiting for a writer,
    // a device's data may never end.
    int error = 0;
    auto file = OpenRegularFile(fileName, QIODevice::ReadOnly, error);
    if (!file) {
        State->Closed = true;
        OpenError = FileOpenErrorText(error);
        return false;
    }
    return OpenDevice(std::move(file), fileName, params, password);
}

bool TPDFDocument::OpenDevice(std::unique_ptr<QIODevice> device, const QString& fileName,
                              const TDocOpenParams& params, const QString* password)
{
    // The handler has to be installed before readStructure, which sets up the file's encryption.
    security::InstallStandardSecurityHandler();
    OutlineSlot.reset();
    WriterSlot.reset();
    FileName = fileName;
    OpenError.clear();
    device_ = std::move(device);
    State->Closed = false;
    try {
        // The device stays open until the document goes, also when the
        // steps below fail.
        if (!readStructure())
            return false;
        // Stored before the resolver runs, because PasswordCallback takes the scope from
        // OpenParams.
        OpenParams = params;
        OpenedWithPassword.clear();
        bool unusable = false;
        const bool accepted = ResolveDocumentPassword(
            params.Owner, fileName, params.NoPrompt != 0,
            [this, &unusable](const QString& pw, bool& unsupported) {
                const bool ok = PasswordCallback(pw, unsupported);
                // Remembered over all tries, so that a refusal can be reported as unusable
                // encryption and not as a wrong password.
                unusable = unusable || unsupported;
                if (ok && State->Doc.Encrypted)
                    OpenedWithPassword = pw;
                return ok;
            },
            params.KeepSecondButton == 0, password ? *password : QString());
        if (!accepted) {
            OpenError = unusable ? QStringLiteral("the file's encryption cannot be used") : PasswordNotAcceptedText();
            return false;
        }
        // Kept inside the try so that an exception while the page tree is read also ends as a
        // failed open.
        return loadCatalog();
    } catch (const std::exception&) {
        // An exception closes the stream, while the failures returned above leave the device open.
        CloseStream();
        OpenError = QStringLiteral("the file cannot be read");
        return false;
    }
}

bool TPDFDocument::Open(const QString& fileName, const QByteArray* password)
{
    TCustomDocument::Open(fileName, password);
    // The password is the caller's ANSI text.
    const QString given = password ? CodePageToWideStr(*password, kAnsiCodePage) : QString();
    // given outlives the call, so passing its address is enough; null means that the caller gave
    // no password.
    return OpenFile(fileName, OpenParams, password ? &given : nullptr);
}

// ---- Renumbering maps -------------------------------------------------------------------

std::vector<int32_t>& TUsedObjects::GetObjectMap(const QString& key, int32_t length)
{
    // length matters only for a new key: a map made with 50 entries keeps 50 when asked for again
    // with 80. A negative length makes an empty map. References stay valid as other keys are
    // added, since std::map does not move its elements.
    auto found = maps_.find(key);
    if (found == maps_.end())
        found = maps_.emplace(key, std::vector<int32_t>(size_t(std::max(0, length)), 0)).first;
    return found->second;
}

} // namespace tessivo::pdf::engine
