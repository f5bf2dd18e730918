#include "pdf/reader/parser/PdfPageTree.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"

#include <algorithm>
#include <set>

namespace tessivo::pdf {

bool IsInRange(int64_t value, int64_t low, int64_t high) { return low <= value && value < high; }

void TakeCatalogReferences(TPDFStruct& document, const QByteArray& rootText)
{
    int32_t pos = 0;
    TPDFObjectRef ref;
    if (FindTopLevelKey(rootText, "/Pages", pos) == vtReference) {
        ReadReference(rootText, pos, ref);
        document.Pages = ref;
    }
    pos = 0;
    if (FindTopLevelKey(rootText, "/Metadata", pos) == vtReference) {
        ReadReference(rootText, pos, ref);
        document.Metadata = ref;
    }
}

namespace {

bool entryKnown(const TPDFStruct& d, int64_t number)
{
    return number > 0 && size_t(number) < d.Xref.size() && d.Xref[size_t(number)].First != 0;
}

// Known entry, and for a compressed object the entry of its container too.
bool entryUsable(const TPDFStruct& d, int32_t number)
{
    if (!entryKnown(d, number))
        return false;
    const TXrefObj e = d.Xref[size_t(number)];
    return e.Second < 0 || entryKnown(d, e.First);
}

// Byte position of object number's entry in a section's decoded data, -1
// when no subsection lists it: (number - first) x entry width, plus the bytes
// of the subsections before.
int64_t entryPosition(const TXrefStreamSectionInfo& section, int32_t number)
{
    const int64_t width = section.W[0] + section.W[1] + section.W[2];
    int64_t before = 0;
    for (const TXRefObjIndex& sub : section.Index) {
        if (IsInRange(number, sub.First, int64_t(sub.First) + sub.Count))
            return (int64_t(number) - sub.First) * width + before;
        before += int64_t(sub.Count) * width;
    }
    return -1;
}

void decodeEntryOf(TPDFStruct& document, const TXrefStreamSectionInfo& section, int32_t number)
{
    const int64_t position = entryPosition(section, number);
    if (position >= 0)
        DecodeXrefStreamEntry(document, section, position, number);
}

} // namespace

bool ReadXrefForInfo(TPDFStruct& document, QByteArray& infoText, QByteArray& rootText,
                     const TPDFPasswordCallback& passwordCallback, int64_t& infoOnlyUpdatePrev, bool& isClassic,
                     QByteArray& trailerText, QByteArray& pagesText)
{
    std::set<int64_t> visited;
    const bool rootGiven = !rootText.isEmpty();
    while (true) {
        const int64_t offset = document.Trailer.Prev ? document.Trailer.Prev : document.StartXref;
        if (!visited.insert(offset).second || int64_t(visited.size()) > document.Limits.MaxXrefSections)
            return document.Security != nullptr; // a /Prev that leads back to a section already read
        const int64_t at = offset + document.HeaderOffset;
        QByteArray head;
        if (document.Stream && at >= 0 && at < document.Stream->size() && document.Stream->seek(at))
            head = document.Stream->read(255);
        if (head.size() < 10)
            return false;
        const int32_t x = SearchBufferForward(head, QByteArrayLiteral("xref"), 1);
        if (x >= 1 && x <= 9) {
            isClassic = true;
            return ReadXrefTableText(document.Stream, at, infoText);
        }
        document.Trailer.Prev = 0;
        isClassic = false;
        int32_t p = 1;
        if (GetNextValueType(head, p) != vtInteger)
            return false;
        const bool tookTrailer = trailerText.isEmpty();
        int64_t prev = 0;
        // The section's dictionary, trailer values and decoded data; its
        // entries are taken below, the ones looked for first.
        TXrefStreamSectionInfo section;
        if (!ReadXrefStreamSection(document, offset, true, prev, &section, false))
            return false;
        if (tookTrailer) {
            int32_t dp = 1;
            if (GetNextValueType(section.DictText, dp) == vtDictionary) {
                QByteArray body;
                ReadDictionaryText(section.DictText, dp, body);
                trailerText = "<<" + body;
            }
        }
        const TTrailer& tr = document.Trailer;

        if (infoText.isEmpty() && tr.Info.Number != 0)
            decodeEntryOf(document, section, tr.Info.Number);
        if (!document.Security && tr.Encrypt.Number != 0)
            decodeEntryOf(document, section, tr.Encrypt.Number);
        if (rootText.isEmpty() && tr.Root.Number != 0)
            decodeEntryOf(document, section, tr.Root.Number);

        // The rest of the section only when something looked for is still
        // missing.
        auto located = [&](int32_t number) { return number != 0 && entryUsable(document, number); };
        const bool allLocated = located(tr.Info.Number) && located(tr.Root.Number) && located(tr.Encrypt.Number) &&
                                (located(document.Pages.Number) || (document.Pages.Number == 0 && rootGiven)) &&
                                (located(document.Metadata.Number) || (document.Metadata.Number == 0 && rootGiven));
        if (!allLocated) {
            const int64_t width = section.W[0] + section.W[1] + section.W[2];
            int64_t position = 0;
            for (const TXRefObjIndex& sub : section.Index) {
                for (int32_t k = 0; k < sub.Count && width > 0 && position + width <= section.Data.size();
                     ++k, position += width) {
                    const int64_t number = int64_t(sub.First) + k;
                    if (number < int64_t(document.Xref.size()))
                        DecodeXrefStreamEntry(document, section, position, int32_t(number));
                }
            }
        }

        if (tr.HasEncrypt() && !document.Security) {
            InitPDFSecurity(document);
            if (document.Security && document.Security->NeedsPassword(asStrings | asStreams) && passwordCallback)
                passwordCallback(document);
        }
        if (infoText.isEmpty() && tr.Info.Number != 0)
            GetObjectText(document, tr.Info.Number, infoText);
        if (rootText.isEmpty() && tr.Root.Number != 0) {
            QByteArray text;
            if (GetObjectText(document, tr.Root.Number, text)) {
                if (GetValueType(text) != vtDictionary)
                    return false;
                rootText = text;
                TakeCatalogReferences(document, rootText);
            }
        }
        if (pagesText.isEmpty() && document.Pages.Number != 0) {
            QByteArray text;
            if (GetObjectText(document, document.Pages.Number, text)) {
                if (GetValueType(text) != vtDictionary)
                    return false;
                pagesText = text;
                QByteArray copy = text;
                int32_t pos = 0;
                if (FindTopLevelKeyResolved(document, copy, "/Count", pos) == vtInteger) {
                    const int64_t c = ReadPDFInteger(copy, pos);
                    if (c >= 0 && c <= INT32_MAX)
                        document.PageCount = int32_t(c);
                }
            }
        }
        const bool infoDone = tr.Info.Number == 0 || !infoText.isEmpty();
        const bool rootDone = tr.Root.Number == 0 || !rootText.isEmpty();
        const bool encryptDone = !tr.HasEncrypt() || document.Security != nullptr;
        const bool pagesDone = document.Pages.Number == 0 || !pagesText.isEmpty();
        const bool metadataDone = document.Metadata.Number == 0 || entryUsable(document, document.Metadata.Number);
        if (infoDone && rootDone && encryptDone && pagesDone && metadataDone)
            return true;
        if (prev <= 0)
            return document.Security != nullptr;
        // The newest section has the form of the updates the metadata writer
        // appends: one uncompressed four-byte offset per changed object.
        if (tookTrailer && !infoText.isEmpty() && rootText.isEmpty() && section.W[0] == 0 && section.W[1] == 4 &&
            section.W[2] == 0 && !section.HasFilter && section.Index.size() == 2)
            infoOnlyUpdatePrev = prev;
        document.Trailer.Prev = prev;
    }
}

namespace {

// Appends a /MediaBox (references resolved) and returns its index, or -1.
int32_t mediaBoxOf(TPDFStruct& doc, QByteArray text, TPagesInfo& info)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(doc, text, "/MediaBox", pos) != vtArray)
        return -1;
    TPDFDoubleRect r;
    int32_t rp = pos - 1; // on the "["
    ReadPDFRect(text, rp, r);
    info.Boxes.push_back(r);
    return int32_t(info.Boxes.size()) - 1;
}

bool rotationOf(TPDFStruct& doc, QByteArray text, int32_t& rotation)
{
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKeyResolved(doc, text, "/Rotate", pos);
    if (t == vtInteger) {
        const int64_t v = ReadPDFInteger(text, pos);
        rotation = (v >= INT32_MIN && v <= INT32_MAX) ? int32_t(v) : 0;
        return true;
    }
    if (t == vtReal) {
        rotation = int32_t(ReadNumberValue(t, text, pos));
        return true;
    }
    return false;
}

bool hasKey(const QByteArray& text, const char* key)
{
    int32_t pos = 0;
    return FindTopLevelKey(text, key, pos) != vtNone;
}

// The dictionary of a kid: where its entry leads, where the file holds it
// when the entry leads elsewhere, or, for a kid the table does not list,
// where the file holds it. False when it is nowhere or no dictionary.
bool readKid(TPDFStruct& doc, const TPDFObjectRef& ref, QByteArray& text)
{
    if (GetObjectText(doc, ref.Number, text) && GetValueType(text) == vtDictionary)
        return true;
    const bool listed = ref.Number > 0 && size_t(ref.Number) < doc.Xref.size() && doc.Xref[size_t(ref.Number)].First != 0;
    return !listed && RecoverUnlistedObject(doc, ref.Number) && GetObjectText(doc, ref.Number, text) &&
           GetValueType(text) == vtDictionary;
}

// The object whose text holds a node's /Kids array: the node, or the array
// object its /Kids names.
TPDFObjectRef kidsHolder(const QByteArray& nodeText, const TPDFObjectRef& node)
{
    int32_t pos = 0;
    if (FindTopLevelKey(nodeText, "/Kids", pos) != vtReference)
        return node;
    TPDFObjectRef array;
    ReadReference(nodeText, pos, array);
    return array;
}

// Whether only the closing "]" (or nothing) is left of a /Kids text at pos.
bool levelEnds(const QByteArray& kids, int32_t pos)
{
    const QByteArray rest = kids.mid(std::max(0, pos - 1)).trimmed();
    return rest.isEmpty() || rest == "]";
}

// One walk of the tree for every reader of the program: the engine's page
// list, the flat page list with inherited values, rotation and every
// writer. A kid that is a reference is read (and recovered where the
// cross-reference data leads elsewhere); a kid that cannot be read stops the
// walk with an error naming the page, so that no caller works on a page list
// that lost a page. A kid given in place (a dictionary inside /Kids) is a
// page or node as other readers take it, under a number of its own
// (DirectKidNumber). A page named a second time stops the walk at once with
// an error naming the kid. Nodes below the depth limit and pages past the
// page limit stop it too. A kid that is no reference or dictionary, or whose
// /Type is neither a page nor a node, ends its level; a node met again adds
// nothing. Both leave the walk incomplete, and the result says where, so that
// a writer can refuse a list that lacks pages; a walk that passed over kids
// and found no page fails with that. The walk keeps its own stack, so deep
// trees cost no recursion.
class TPageTreeWalk {
public:
    TPageTreeWalk(TPDFStruct& doc, TPagesInfo& info, int32_t& index, const TPageTreeVisitor* visitor)
        : doc_(doc), info_(info), index_(index), visitor_(visitor)
    {
    }

    void Expanded(int32_t number) { expanded_.insert(number); }

    // node: the node whose kids kidsText holds (number 0 when unknown).
    // holder: the object whose text holds kidsText (number 0: the node).
    TPageTreeWalkResult Run(const QByteArray& kidsText, TPageInheritance inherited, int32_t parentId,
                            const TPDFObjectRef& node = {}, const TPDFObjectRef& holder = {})
    {
        const TPDFLimits& limits = doc_.Limits;
        std::vector<Level> stack;
        stack.push_back(Level{kidsText, kidsText.startsWith('[') ? 2 : 1, inherited, parentId, node,
                              holder.Number ? holder : node});
        open_.insert(node.Number);
        const auto leave = [&]() {
            open_.erase(stack.back().node.Number);
            stack.pop_back();
        };
        while (!stack.empty()) {
            Level& level = stack.back();
            const int32_t before = level.pos;
            ++level.kid;
            const uint8_t kidType = GetNextValueType(level.kids, level.pos);
            if (kidType != vtReference && kidType != vtDictionary) {
                if (!levelEnds(level.kids, before))
                    passedOver(level, nullptr, "is no reference", true); // it ends the level
                leave();
                continue;
            }
            if (index_ >= limits.MaxPages)
                return fail(QStringLiteral("the page tree holds more than %1 pages").arg(limits.MaxPages));
            TPDFObjectRef ref;
            QByteArray text;
            if (kidType == vtDictionary) {
                // A kid given in place, as other readers take it: it goes by
                // a number of its own while the file is open.
                QByteArray body;
                ReadDictionaryText(level.kids, level.pos, body);
                if (body.isEmpty())
                    return fail(QStringLiteral("page %1 cannot be read (kid %2 of %3)")
                                    .arg(index_ + 1)
                                    .arg(level.kid)
                                    .arg(nodeName(level.node)));
                text = "<<" + body;
                ref = MakeObjectRef(DirectKidNumber(doc_, level.holder, level.kid - 1, text), 0);
                if (ref.Number == 0)
                    return fail(QStringLiteral("the page tree holds more kids than the limits allow"));
            } else {
                ReadReference(level.kids, level.pos, ref);
                // A page listed again: no tree lists a page twice, and a
                // file that repeats one a million times must not cost a
                // million reads.
                if (pages_.count(ref.Number))
                    return fail(QStringLiteral("the page tree lists a page twice: kid %1 of %2 (at page %3) "
                                               "names object %4 %5 R again")
                                    .arg(level.kid)
                                    .arg(nodeName(level.node))
                                    .arg(index_ + 1)
                                    .arg(ref.Number)
                                    .arg(ref.Generation));
                if (!readKid(doc_, ref, text))
                    return fail(QStringLiteral("page %1 cannot be read (object %2 %3 R)")
                                    .arg(index_ + 1)
                                    .arg(ref.Number)
                                    .arg(ref.Generation));
            }
            int32_t tp = 0;
            QByteArray type;
            if (FindTopLevelKey(text, "/Type", tp) == vtName)
                ReadPDFName(text, tp, type);
            QByteArray kidsCopy = text;
            int32_t kp = 0;
            uint8_t kidsType = FindTopLevelKey(text, "/Kids", kp);
            if (kidsType != vtNone)
                kidsType = FindTopLevelKeyResolved(doc_, kidsCopy, "/Kids", kp);
            if (kidsType != vtArray && kidsType != vtNone && type == "Pages")
                return fail(QStringLiteral("page %1 cannot be read (the /Kids of object %2 %3 R)")
                                .arg(index_ + 1)
                                .arg(ref.Number)
                                .arg(ref.Generation));
            if (kidsType == vtArray) {
                // An intermediate node, whatever its /Type says.
                if (!expanded_.insert(ref.Number).second) {
                    // Back to a node above it adds no page; named again
                    // elsewhere, its pages are shown there too.
                    const bool above = open_.count(ref.Number) != 0;
                    passedOver(level, &ref, above ? "leads back to a node above it" : "is a node listed before",
                               !above);
                    continue;
                }
                if (stack.size() >= size_t(limits.MaxPageTreeDepth))
                    return fail(QStringLiteral("the page tree is more than %1 levels deep")
                                    .arg(limits.MaxPageTreeDepth));
                TPageInheritance here = level.inherited;
                const int32_t box = mediaBoxOf(doc_, text, info_);
                if (box >= 0)
                    here.MediaBoxIndex = box;
                rotationOf(doc_, text, here.Rotation);
                if (hasKey(text, "/Resources"))
                    here.ResourcesOwner = ref.Number;
                QByteArray kids;
                int32_t ap = kp;
                ReadArrayText(kidsCopy, ap, kids);
                const int32_t id = visitor_ ? (*visitor_)(ref, level.parentId, true) : 0;
                const TPDFObjectRef holder = kidsHolder(text, ref);
                stack.push_back(Level{"[" + kids, 2, here, id, ref, holder}); // level is not used past here
                open_.insert(ref.Number);
                continue;
            }
            if (kidsType == vtNone && type == "Pages")
                continue; // a node without kids holds no page
            if (!type.isEmpty() && type != "Page") {
                // Neither a page nor a node: the level ends.
                passedOver(level, &ref, "is neither a page nor a node (/Type /" + QString::fromLatin1(type) + ")",
                           true);
                leave();
                continue;
            }
            pages_.insert(ref.Number);
            TPDFPageEntry entry;
            entry.ObjectNumber = ref.Number;
            const int32_t box = mediaBoxOf(doc_, text, info_);
            entry.MediaBoxIndex = box >= 0 ? box : level.inherited.MediaBoxIndex;
            entry.Rotation = level.inherited.Rotation;
            rotationOf(doc_, text, entry.Rotation);
            entry.ResourcesOwner = hasKey(text, "/Resources") ? ref.Number : level.inherited.ResourcesOwner;
            if (visitor_)
                (*visitor_)(ref, level.parentId, false);
            if (size_t(index_) >= info_.Items.size())
                info_.Items.resize(size_t(index_) + 1);
            info_.Items[size_t(index_)] = entry;
            ++index_;
        }
        // Kids passed over and no page found: the list would be empty
        // without a word of why.
        if (index_ == 0 && !result_.Complete)
            return fail(QStringLiteral("the page tree leads to no page: ") + result_.PassedOver);
        result_.Pages = index_;
        return result_;
    }

private:
    struct Level {
        QByteArray kids;
        int32_t pos = 1;
        TPageInheritance inherited;
        int32_t parentId = 0;
        TPDFObjectRef node;   // whose kids these are; number 0 when unknown
        TPDFObjectRef holder; // the object whose text holds them (the node, or its /Kids array)
        int32_t kid = 0;      // position of the kid being read, from 1
    };

    static QString nodeName(const TPDFObjectRef& node)
    {
        return node.Number > 0 ? QStringLiteral("object %1 %2 R").arg(node.Number).arg(node.Generation)
                               : QStringLiteral("the page tree root");
    }

    // Notes the first kid passed over, and the first that may hold pages,
    // by its place: its position in its node's /Kids, the page it stands
    // at, and the object it names.
    void passedOver(const Level& level, const TPDFObjectRef* ref, const QString& what, bool pagesLeftOut)
    {
        result_.Complete = false;
        if (!result_.PassedOver.isEmpty() && (!pagesLeftOut || !result_.PagesLeftOut.isEmpty()))
            return;
        const QString node = nodeName(level.node);
        QString where = QStringLiteral("kid %1 of %2 (at page %3)").arg(level.kid).arg(node).arg(index_ + 1);
        if (ref)
            where += QStringLiteral(", object %1 %2 R,").arg(ref->Number).arg(ref->Generation);
        where += ' ' + what;
        if (result_.PassedOver.isEmpty())
            result_.PassedOver = where;
        if (pagesLeftOut && result_.PagesLeftOut.isEmpty())
            result_.PagesLeftOut = where;
    }

    TPageTreeWalkResult fail(const QString& error)
    {
        result_.Ok = false;
        result_.Error = error;
        result_.Pages = index_;
        return result_;
    }

    TPDFStruct& doc_;
    TPagesInfo& info_;
    int32_t& index_;
    const TPageTreeVisitor* visitor_;
    // Intermediate nodes this walk has expanded. A node reached again (a
    // cycle, or /Kids that name one node twice at every level) adds no
    // pages, so the walk does work in proportion to the file's objects,
    // never to the number of paths through them.
    std::set<int32_t> expanded_;
    // Those of them whose kids are being walked: the path from the root.
    std::set<int32_t> open_;
    // The pages listed so far.
    std::set<int32_t> pages_;
    TPageTreeWalkResult result_;
};

} // namespace

void WalkPageTreeKids(TPDFStruct& document, const QByteArray& kidsText, int32_t& index, TPagesInfo& pagesInfo,
                      TPageInheritance inherited)
{
    TPageTreeWalk walk(document, pagesInfo, index, nullptr);
    const TPageTreeWalkResult result = walk.Run(kidsText, inherited, 0);
    pagesInfo.Found = index;
    pagesInfo.Error = result.Error;
}

TPageTreeWalkResult WalkPageTree(TPDFStruct& document, const TPDFObjectRef& root, int32_t rootId,
                                 const TPageTreeVisitor& visitor)
{
    TPageTreeWalkResult result;
    QByteArray rootText;
    if (!readKid(document, root, rootText)) {
        result.Ok = false;
        result.Error = QStringLiteral("the page tree (object %1 %2 R) cannot be read").arg(root.Number).arg(root.Generation);
        return result;
    }
    const TPDFObjectRef holder = kidsHolder(rootText, root);
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, rootText, "/Kids", pos) != vtArray)
        return result;
    QByteArray kids;
    ReadArrayText(rootText, pos, kids);
    TPagesInfo info;
    int32_t index = 0;
    TPageTreeWalk walk(document, info, index, &visitor);
    walk.Expanded(root.Number);
    return walk.Run("[" + kids, {}, rootId, root, holder);
}

bool ReadPageTree(TPDFStruct& document, TPDFCatalog& catalog)
{
    catalog = TPDFCatalog{};
    if (document.Trailer.Root.Number == 0)
        return false;
    QByteArray rootText;
    if (!GetObjectText(document, document.Trailer.Root.Number, rootText) || GetValueType(rootText) != vtDictionary)
        return false;
    int32_t pos = 0;
    if (FindTopLevelKey(rootText, "/Pages", pos) != vtReference)
        return false;
    TPDFObjectRef pagesRef;
    ReadReference(rootText, pos, pagesRef);
    document.Pages = pagesRef;
    QByteArray pagesText;
    if (!readKid(document, pagesRef, pagesText))
        return false;
    QByteArray kidsCopy = pagesText;
    pos = 0;
    if (FindTopLevelKeyResolved(document, kidsCopy, "/Kids", pos) != vtArray)
        return false;
    QByteArray kids;
    ReadArrayText(kidsCopy, pos, kids);
    QByteArray countCopy = pagesText;
    int32_t cp = 0;
    bool countOk = false;
    if (FindTopLevelKeyResolved(document, countCopy, "/Count", cp) == vtInteger) {
        const int64_t c = ReadPDFInteger(countCopy, cp);
        if (c >= 0 && c <= document.Limits.MaxPages) {
            catalog.PageCount = int32_t(c);
            countOk = true;
        }
    }
    document.PageCount = catalog.PageCount;
    catalog.PagesInfo.Items.resize(size_t(catalog.PageCount));

    TPageInheritance inherited;
    const int32_t box = mediaBoxOf(document, pagesText, catalog.PagesInfo);
    inherited.MediaBoxIndex = box >= 0 ? box : 0;
    rotationOf(document, pagesText, inherited.Rotation);
    if (hasKey(pagesText, "/Resources"))
        inherited.ResourcesOwner = pagesRef.Number;

    int32_t index = 0;
    TPageTreeWalk walk(document, catalog.PagesInfo, index, nullptr);
    walk.Expanded(pagesRef.Number);
    const TPageTreeWalkResult result = walk.Run("[" + kids, inherited, 0, pagesRef, kidsHolder(pagesText, pagesRef));
    catalog.PagesInfo.Found = index;
    catalog.PagesInfo.Error = result.Error;
    if (catalog.PagesInfo.Items.size() < size_t(index))
        catalog.PagesInfo.Items.resize(size_t(index));
    return result.Ok && countOk && index == catalog.PageCount;
}

} // namespace tessivo::pdf
