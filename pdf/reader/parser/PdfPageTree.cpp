#include "pdf/reader/parser/PdfPageTree.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"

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

struct Walk {
    TPDFStruct& doc;
    TPagesInfo& info;
    int32_t& index;
    // Intermediate nodes this walk has expanded. A node reached again (a
    // cycle, or /Kids that name one node twice at every level) adds no
    // pages, so the walk does work in proportion to the file's objects,
    // never to the number of paths through them.
    std::set<int32_t> expanded;
    int depth = 0;
    const TPageTreeVisitor* visitor = nullptr;
};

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

void walkKids(Walk& w, const QByteArray& kidsText, TPageInheritance inherited, int32_t parentId = 0)
{
    if (++w.depth > w.doc.Limits.MaxPageTreeDepth) {
        --w.depth;
        return;
    }
    int32_t pos = 1;
    if (kidsText.startsWith('['))
        pos = 2;
    while (w.index < w.doc.Limits.MaxPages) {
        const uint8_t t = GetNextValueType(kidsText, pos);
        if (t != vtReference)
            break; // any other value ends this level
        TPDFObjectRef ref;
        ReadReference(kidsText, pos, ref);
        QByteArray text;
        if (!GetObjectText(w.doc, ref.Number, text) || GetValueType(text) != vtDictionary)
            break;
        QByteArray kidsCopy = text;
        int32_t kp = 0;
        const bool hasKids = FindTopLevelKeyResolved(w.doc, kidsCopy, "/Kids", kp) == vtArray;
        int32_t tp = 0;
        QByteArray type;
        if (FindTopLevelKey(text, "/Type", tp) == vtName)
            ReadPDFName(text, tp, type);
        if (hasKids) {
            // An intermediate node, whatever its /Type says. One past the
            // depth limit is not marked: a shorter path may still reach it.
            if (w.depth >= w.doc.Limits.MaxPageTreeDepth || !w.expanded.insert(ref.Number).second)
                continue;
            TPageInheritance here = inherited;
            const int32_t box = mediaBoxOf(w.doc, text, w.info);
            if (box >= 0)
                here.MediaBoxIndex = box;
            rotationOf(w.doc, text, here.Rotation);
            if (hasKey(text, "/Resources"))
                here.ResourcesOwner = ref.Number;
            QByteArray kids;
            int32_t ap = kp;
            ReadArrayText(kidsCopy, ap, kids);
            const int32_t id = w.visitor ? (*w.visitor)(ref, parentId, true) : 0;
            walkKids(w, "[" + kids, here, id);
            continue;
        }
        if (!type.isEmpty() && type != "Page")
            break; // neither a page nor a node with kids
        TPDFPageEntry entry;
        entry.ObjectNumber = ref.Number;
        const int32_t box = mediaBoxOf(w.doc, text, w.info);
        entry.MediaBoxIndex = box >= 0 ? box : inherited.MediaBoxIndex;
        entry.Rotation = inherited.Rotation;
        rotationOf(w.doc, text, entry.Rotation);
        entry.ResourcesOwner = hasKey(text, "/Resources") ? ref.Number : inherited.ResourcesOwner;
        if (w.visitor)
            (*w.visitor)(ref, parentId, false);
        if (size_t(w.index) >= w.info.Items.size())
            w.info.Items.resize(size_t(w.index) + 1);
        w.info.Items[size_t(w.index)] = entry;
        ++w.index;
    }
    --w.depth;
}

} // namespace

void WalkPageTreeKids(TPDFStruct& document, const QByteArray& kidsText, int32_t& index, TPagesInfo& pagesInfo,
                      TPageInheritance inherited)
{
    Walk w{document, pagesInfo, index, {}, 0};
    walkKids(w, kidsText, inherited);
    pagesInfo.Found = index;
}

bool WalkPageTree(TPDFStruct& document, const TPDFObjectRef& root, int32_t rootId, const TPageTreeVisitor& visitor)
{
    QByteArray rootText;
    if (!GetObjectText(document, root.Number, rootText) || GetValueType(rootText) != vtDictionary)
        return false;
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, rootText, "/Kids", pos) != vtArray)
        return true;
    QByteArray kids;
    ReadArrayText(rootText, pos, kids);
    TPagesInfo info;
    int32_t index = 0;
    Walk w{document, info, index, {root.Number}, 0, &visitor};
    walkKids(w, "[" + kids, {}, rootId);
    return true;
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
    if (!GetObjectText(document, pagesRef.Number, pagesText) || GetValueType(pagesText) != vtDictionary)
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
    Walk w{document, catalog.PagesInfo, index, {pagesRef.Number}, 0};
    walkKids(w, "[" + kids, inherited);
    catalog.PagesInfo.Found = index;
    if (catalog.PagesInfo.Items.size() < size_t(index))
        catalog.PagesInfo.Items.resize(size_t(index));
    return countOk && index == catalog.PageCount;
}

} // namespace tessivo::pdf
