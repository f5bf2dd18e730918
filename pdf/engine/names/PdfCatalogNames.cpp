/*
 * Reads PDF name trees into flat lists of pairs and writes collected entries back as new trees of
 * at most two levels. A read recurses from the root through /Kids and stops at fixed limits. A
 * write visits the slots in order: it gathers the new entries, adds the document's own pairs when
 * merging, sorts by key bytes, then writes the leaves and, above several leaves, a root. The
 * /Names dictionary goes out last because it needs the numbers of the finished trees. New numbers
 * come from the caller's counter, which stays advanced when a write fails.
 */
#include "pdf/engine/names/PdfCatalogNames.h"

#include "core/text/Encodings.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdf/reader/text/PdfDates.h"

#include <algorithm>
#include <set>

namespace tessivo::pdf::engine {

namespace {

// lists_ is indexed by the same slot numbers, so an entry moved here would write a collected list
// under another tree's key. The order must stay that of the enumeration in the header.
const char* const kTreeNames[kCatalogNameTreeCount] = {
    "Dests", "AP", "JavaScript", "Pages", "Templates", "IDS", "URLS", "EmbeddedFiles", "AlternatePresentations",
    "Renditions",
};

constexpr int kLeafSize = 50;
// An old tree is walked no deeper, and through no more nodes and pairs, than
// this: a tree a file makes circular or endless ends the walk.
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxTreeNodes = 200000;
constexpr int kMaxTreePairs = 2000000;

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

using TTreePair = TNameTreePair;

class TTreeWalk {
public:
    // The output vector is appended to and must outlive the walk. The visited set and the node
    // count last as long as the walker, so one walker serves one tree.
    TTreeWalk(TPasswordPDFSecurity* source, std::vector<TTreePair>& out, std::vector<int32_t>* nodes = nullptr)
        : source_(source), out_(out), nodeNumbers_(nodes)
    {
    }

    void Walk(TPDFObject& node, int depth)
    {
        // The root has depth 0, so levels 0 to 64 are read. A kid that turns out not to be a
        // dictionary still counts as a node.
        if (depth > kMaxTreeDepth || ++nodes_ > kMaxTreeNodes || node.Kind != vtDictionary)
            return;
        // An indirect node is read once, which ends a cycle or a kid listed twice. Direct nodes
        // have no number to remember, so only the depth and count limits hold for them.
        if (node.Number > 0 && !visited_.insert(node.Number).second)
            return;
        if (nodeNumbers_ && node.Number > 0)
            nodeNumbers_->push_back(node.Number);
        if (auto names = node.GetKeyObject("/Names"); names && names->Kind == vtArray)
            readPairs(*names);
        if (auto kids = node.GetKeyObject("/Kids"); kids && kids->Kind == vtArray) {
            const int32_t n = kids->ItemCount();
            // The count is tested here as well, so that the rest of a long /Kids array is not
            // loaded just to be refused.
            for (int32_t i = 0; i < n && nodes_ <= kMaxTreeNodes; ++i)
                if (auto kid = kids->GetItem(i))
                    Walk(*kid, depth + 1);
        }
    }

private:
    void readPairs(TPDFObject& names)
    {
        const int32_t count = names.ItemCount();
        int32_t first = 0;
        // A stray reference ahead of the pairs is stepped over so that keys and values line up: [5
        // 0 R (a) 6 0 R] has three items, starts at index 1 and gives the key a with 6 0 R. In
        // other odd arrays the last item has no partner and is dropped.
        if (count % 2 == 1 && pdf::GetValueType(names.Items->Items[0]) == vtReference)
            first = 1;
        // The limit counts what the vector held before the walk too.
        for (int32_t i = first; i + 1 < count && int(out_.size()) < kMaxTreePairs; i += 2) {
            auto key = names.GetItem(i);
            if (!key || (key->Kind != vtLiteralString && key->Kind != vtHexString))
                continue;
            const QByteArray& valueText = names.Items->Items[size_t(i + 1)];
            QByteArray value;
            if (pdf::GetValueType(valueText) == vtReference) {
                value = valueText;
            } else {
                auto direct = names.GetItem(i + 1);
                bool ok = true;
                // Strings inside a direct value are decrypted here, because the value will be
                // written into another object and encrypted there for that object's number.
                value = direct->ReencryptStrings(source_, nullptr, false, 0, &ok);
                if (!ok)
                    continue;
            }
            out_.push_back({key->AsString(), value});
        }
    }

    TPasswordPDFSecurity* source_;
    std::vector<TTreePair>& out_;
    std::vector<int32_t>* nodeNumbers_;
    std::set<int32_t> visited_;
    int nodes_ = 0;
};

// Writes a detached object under a new number, its strings encrypted for
// the handler; false when the stream refused it.
bool writeNewObject(const QByteArray& text, int32_t number, TPasswordPDFSecurity* handler, TPDFXrefObj* xref,
                    QIODevice* stream)
{
    // The text must be clear: no source handler is passed to WriteTo, so strings already encrypted
    // would be encrypted a second time.
    auto object = TPDFObject::CreateFromText(text);
    const int64_t at = object->WriteTo(stream, nullptr, handler, number, handler != nullptr);
    if (at < 0)
        return false;
    if (xref)
        xref->AddEntry(number, 0, xtInUse, at);
    return true;
}

QByteArray literal(const QByteArray& bytes) { return "(" + EscapePDFString(bytes) + ")"; }

} // namespace

void ReadNameTreePairs(TPDFObject& root, TPasswordPDFSecurity* source, std::vector<TNameTreePair>& pairs,
                       std::vector<int32_t>* nodeNumbers)
{
    TTreeWalk(source, pairs, nodeNumbers).Walk(root, 0);
}

QByteArray CatalogNameTreeName(int index)
{
    return index >= 0 && index < kCatalogNameTreeCount ? QByteArray(kTreeNames[index]) : QByteArray();
}

int CatalogNameTreeIndex(const QByteArray& name)
{
    for (int i = 0; i < kCatalogNameTreeCount; ++i)
        if (name == kTreeNames[i])
            return i;
    return -1;
}

void TPDFCatalogNames::AddEntry(uint8_t index, const QString& name, int32_t objectNumber)
{
    if (TPDFCatalogNamelist* list = List(index, true))
        list->Add(name, objectNumber);
}

void TPDFCatalogNames::ClearLists(bool freeLists)
{
    // Emptying drops only the entries: WriteEmpty, DropKeys and CanonicalKeys stay set for the
    // next use. Freeing loses them too and leaves pointers obtained from List() dangling.
    for (auto& list : lists_) {
        if (freeLists)
            list.reset();
        else if (list)
            list->Clear();
    }
}

TPDFCatalogNamelist* TPDFCatalogNames::List(int index, bool create)
{
    if (index < 0 || index >= kCatalogNameTreeCount)
        return nullptr;
    if (!lists_[size_t(index)] && create)
        lists_[size_t(index)] = std::make_unique<TPDFCatalogNamelist>();
    return lists_[size_t(index)].get();
}

bool TPDFCatalogNames::WriteTrees(TPDFObject& catalog, int32_t& lastObjectNumber, bool merge, bool& catalogChanged,
                                  TPasswordPDFSecurity* handler, TPDFXrefObj* xref, QIODevice* stream)
{
    failed_ = false;
    std::unique_ptr<TPDFObject> names;
    if (auto existing = catalog.GetKeyObject("/Names"); existing && existing->Kind == vtDictionary)
        names = std::move(existing);
    else
        names = TPDFObject::CreateFromText("<<>>");
    TPasswordPDFSecurity* source =
        catalog.State ? dynamic_cast<TPasswordPDFSecurity*>(catalog.State->Doc.Security.get()) : nullptr;

    bool written = false;
    for (int index = 0; index < kCatalogNameTreeCount; ++index) {
        const TPDFCatalogNamelist* list = lists_[size_t(index)].get();
        // A list that is empty without WriteEmpty leaves the document's tree of that name as it
        // is.
        if (!list || (list->Entries.empty() && !list->WriteEmpty))
            continue;
        const QByteArray treeKey = "/" + CatalogNameTreeName(index);

        // New entries first; a name given twice keeps its first object.
        std::vector<TTreePair> pairs;
        std::set<QString> newNames;
        for (const TPDFCatalogNamelist::TEntry& e : list->Entries)
            if (newNames.insert(e.Name).second)
                pairs.push_back({WideToPDFTextString(e.Name, true), num(e.ObjectNumber) + " " + num(e.Generation) + " R"});
        if (merge) {
            if (auto old = names->GetKeyObject(treeKey); old && old->Kind == vtDictionary) {
                std::vector<TTreePair> oldPairs;
                TTreeWalk(source, oldPairs).Walk(*old, 0);
                std::set<QByteArray> oldKeys;
                for (TTreePair& p : oldPairs) {
                    // DropKeys holds keys as stored, so this test has to come before the key is
                    // re-encoded below.
                    if (list->DropKeys.count(p.Key))
                        continue;
                    const QString name = PDFTextStringToWide(p.Key);
                    if (list->CanonicalKeys)
                        p.Key = WideToPDFTextString(name, true);
                    // Old keys are compared with new entries by decoded name, but with each other
                    // by bytes. Two encodings of one name therefore collapse into the first only
                    // when CanonicalKeys has made their bytes equal.
                    if (newNames.count(name) || !oldKeys.insert(p.Key).second)
                        continue;
                    pairs.push_back(std::move(p));
                }
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const TTreePair& a, const TTreePair& b) { return a.Key < b.Key; });

        // Leaves of at most 50 pairs; /Limits only when there are several.
        std::vector<int32_t> leaves;
        const bool several = pairs.size() > size_t(kLeafSize);
        // With 120 pairs and a last number of 10, the leaves 11, 12 and 13 hold 50, 50 and 20
        // pairs and the root becomes 14. With no pairs the second condition lets one empty leaf
        // through, and the break ends the loop.
        for (size_t start = 0; start < pairs.size() || (start == 0 && pairs.empty()); start += kLeafSize) {
            const size_t end = std::min(pairs.size(), start + kLeafSize);
            QByteArray text = "<<";
            if (several)
                text += "/Limits[" + literal(pairs[start].Key) + literal(pairs[end - 1].Key) + "]";
            text += "/Names[";
            for (size_t i = start; i < end; ++i)
                text += literal(pairs[i].Key) + pairs[i].Value;
            text += "]>>";
            const int32_t number = ++lastObjectNumber;
            if (!writeNewObject(text, number, handler, xref, stream)) {
                failed_ = true;
                return false;
            }
            leaves.push_back(number);
            if (pairs.empty())
                break;
        }
        // A single leaf is the root itself, which is why it carries no /Limits.
        int32_t top = leaves.back();
        if (several) {
            QByteArray kids;
            for (int32_t leaf : leaves)
                kids += (kids.isEmpty() ? "" : " ") + num(leaf) + " 0 R";
            top = ++lastObjectNumber;
            if (!writeNewObject("<</Kids[" + kids + "]>>", top, handler, xref, stream)) {
                failed_ = true;
                return false;
            }
        }
        names->SetValue(treeKey, " " + num(top) + " 0 R");
        written = true;
    }
    // Nothing to write also returns false, but with failed_ still clear; Failed() tells the two
    // cases apart.
    if (!written)
        return false;

    int32_t outputNumber = 0;
    // An indirect /Names is written again under its own number and generation, so the catalog's
    // reference to it still holds. A direct or newly made one has number 0 and needs a number and
    // a changed catalog.
    if (names->Number == 0) {
        outputNumber = ++lastObjectNumber;
        catalog.SetValue("/Names", " " + num(outputNumber) + " 0 R");
        catalogChanged = true;
    }
    // Strings already in /Names (keys of a direct tree) keep their one
    // encryption: decrypted with the key they were stored under, encrypted
    // for the number /Names is written under.
    const int64_t at = names->WriteTo(stream, source, handler, outputNumber, handler != nullptr);
    if (at < 0) {
        failed_ = true;
        return false;
    }
    if (xref)
        xref->AddEntry(outputNumber > 0 ? outputNumber : names->Number, outputNumber > 0 ? 0 : names->Generation,
                       xtInUse, at);
    return true;
}

} // namespace tessivo::pdf::engine
