/*
 * Reads the JavaScript actions of a PDF into an event list and writes an edited list back as an
 * update of the document. Reading goes through the name tree, the form fields, the catalog and the
 * pages; fields come before pages so that their widgets are not listed again as annotations. Each
 * trigger's actions are walked into a TChain, and an event remembers its holder and its position
 * there. Writing groups the events by holder and trigger, walks the chain again and matches events
 * by that position, so both directions depend on the same walk order.
 */
#include "pdf/engine/javascript/PdfJavascriptEdit.h"

#include "core/text/Encodings.h"
#include "pdf/engine/names/PdfCatalogNames.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/stamp/StampActions.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/text/PdfDates.h"

#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }
QByteArray refText(TPDFObjectRef r) { return num(r.Number) + ' ' + num(r.Generation) + " R"; }

// A chain, a field tree or a name tree a file makes circular or endless is
// followed only so far.
constexpr int kMaxChainActions = 4096;
// A separate bound from the count, because TChainWalker::node calls itself for each /Next. Depth
// 256 is still read, 257 sets Cut.
constexpr int kMaxChainDepth = 256;
// Bounds both the way down through /Kids in ReadField and the way up through /Parent in
// FullFieldName.
constexpr int kMaxFieldDepth = 32;
constexpr int kMaxFields = 500000;

// Keys of a field's or annotation's /AA in reading order, with their kinds.
struct TKeyKind {
    // Written with the slash, as the dictionary lookups take it; JSEventKey gives the same key
    // without it.
    const char* key;
    uint8_t kind;
};
const TKeyKind kAnnotKeys[] = {{"/U", jekMouseUp},       {"/D", jekMouseDown},       {"/E", jekEnter},
                               {"/X", jekExit},          {"/Fo", jekFocus},          {"/Bl", jekBlur},
                               {"/PO", jekPageOpenAnnot}, {"/PC", jekPageCloseAnnot}, {"/PV", jekPageVisible},
                               {"/PI", jekPageInvisible}};
// /C means calculate here and page close in kPageKeys, so the table must match the kind of holder.
const TKeyKind kFieldKeys[] = {{"/K", jekKeystroke}, {"/F", jekFormat}, {"/V", jekValidate}, {"/C", jekCalculate}};
const TKeyKind kDocKeys[] = {{"/WC", jekWillClose}, {"/WS", jekWillSave}, {"/DS", jekDidSave},
                             {"/WP", jekWillPrint}, {"/DP", jekDidPrint}};
const TKeyKind kPageKeys[] = {{"/O", jekPageOpen}, {"/C", jekPageClose}};

// The reference an array item stands for; number 0 when it is direct.
TPDFObjectRef itemRef(TPDFObject& array, int32_t i)
{
    TPDFObjectRef ref;
    if (i < 0 || i >= array.ItemCount())
        return ref;
    // The reference is parsed from the item's stored text; the number stays 0 for a direct item or
    // an index outside the array.
    const QByteArray& item = array.Items->Items[size_t(i)];
    if (pdf::GetValueType(item) == vtReference) {
        int32_t pos = 1;
        pdf::GetNextValueType(item, pos);
        ReadReference(item, pos, ref);
    }
    return ref;
}

// Applied to array items, where a destination's first entry fails it; a lone dictionary under a
// trigger key is taken as an action without this test.
bool isActionDict(const TPDFObject& o) { return o.Kind == vtDictionary && o.GetValueType("/S") == vtName; }

// One action met in a chain: the actions under a trigger key and, depth
// first, everything their /Next reach. Positions count every action so met,
// in that order, the same way when reading and when writing.
struct TChainNode {
    std::unique_ptr<TPDFObject> Object;
    TPDFObjectRef Ref; // number 0: direct
    int32_t Position = 0;
    bool JavaScript = false;
    // Indices into TChain::Nodes rather than pointers, since the vector may move its nodes while
    // the walk adds more.
    std::vector<size_t> Next;
    size_t Parent = SIZE_MAX;
};

// Top holds the indices of the actions directly under the trigger key: one for a single action,
// several for an array.
struct TChain {
    std::vector<TChainNode> Nodes;
    std::vector<size_t> Top;
    // The value is there but is no action (a destination): its text.
    bool Destination = false;
    // The walk stopped at a bound (not at a repeated action, which only
    // ends its chain).
    bool Cut = false;
};

// Action A with /Next [B C], where B has /Next D, gives A position 0, B 1, D 2 and C 3. Use a new
// walker for each chain: seen_ remembers the action numbers met during the whole walk.
class TChainWalker {
public:
    explicit TChainWalker(TChain& chain) : chain_(chain) {}

    // value under the trigger key (null: absent), ref its reference.
    void Walk(std::unique_ptr<TPDFObject> value, TPDFObjectRef ref)
    {
        if (!value || value->Kind == vtNone || value->Kind == vtNull)
            return;
        if (value->Kind == vtArray) {
            // An array of actions; any other array (a destination) is kept
            // as the value it is.
            const int32_t n = value->ItemCount();
            // Collected first and turned into nodes afterwards, so that an array with one item
            // that is no action leaves the chain without nodes and marked as a destination.
            std::vector<std::pair<std::unique_ptr<TPDFObject>, TPDFObjectRef>> items;
            for (int32_t i = 0; i < n; ++i) {
                auto item = value->GetItem(i);
                if (!item || !isActionDict(*item)) {
                    chain_.Destination = true;
                    return;
                }
                items.emplace_back(std::move(item), itemRef(*value, i));
            }
            for (auto& [item, itemReference] : items)
                chain_.Top.push_back(node(std::move(item), itemReference, SIZE_MAX, 0));
            // Items that node refused, such as a repeated action, come back as SIZE_MAX and are
            // dropped here.
            chain_.Top.erase(std::remove(chain_.Top.begin(), chain_.Top.end(), SIZE_MAX), chain_.Top.end());
            return;
        }
        if (value->Kind != vtDictionary) {
            chain_.Destination = true;
            return;
        }
        const size_t top = node(std::move(value), ref, SIZE_MAX, 0);
        if (top != SIZE_MAX)
            chain_.Top.push_back(top);
    }

private:
    size_t node(std::unique_ptr<TPDFObject> object, TPDFObjectRef ref, size_t parent, int depth)
    {
        if (!object || object->Kind != vtDictionary)
            return SIZE_MAX;
        // Direct actions have no number for seen_ to recognise, so for them these bounds are what
        // ends an endless walk.
        if (int(chain_.Nodes.size()) >= kMaxChainActions || depth > kMaxChainDepth) {
            chain_.Cut = true;
            return SIZE_MAX;
        }
        // An action met again in the same chain ends it there.
        if (ref.Number > 0 && !seen_.insert(ref.Number).second)
            return SIZE_MAX;
        // The index is taken before the followers are visited; that makes positions run depth
        // first, parent before child.
        const size_t index = chain_.Nodes.size();
        chain_.Nodes.emplace_back();
        {
            // This reference must not outlive the block: the calls below add nodes and may move
            // the vector, so later lines go through the index.
            TChainNode& n = chain_.Nodes.back();
            n.Ref = ref;
            n.Position = int32_t(index);
            n.Parent = parent;
            n.JavaScript = object->GetNameValue("/S") == "JavaScript";
        }
        // Both are read before the object moves into its node on the following lines. The
        // reference is kept beside the object because seen_ and the writer work with its number.
        const TPDFObjectRef nextRef = object->GetReference("/Next");
        auto next = object->GetKeyObject("/Next");
        chain_.Nodes[index].Object = std::move(object);
        std::vector<size_t> kids;
        if (next && next->Kind == vtArray) {
            const int32_t count = next->ItemCount();
            for (int32_t i = 0; i < count && !chain_.Cut; ++i)
                if (auto item = next->GetItem(i))
                    kids.push_back(node(std::move(item), itemRef(*next, i), index, depth + 1));
        } else if (next) {
            kids.push_back(node(std::move(next), nextRef, index, depth + 1));
        }
        kids.erase(std::remove(kids.begin(), kids.end(), SIZE_MAX), kids.end());
        chain_.Nodes[index].Next = std::move(kids);
        return index;
    }

    TChain& chain_;
    std::set<int32_t> seen_;
};

// The value under key of holder, with the reference it was given by.
std::pair<std::unique_ptr<TPDFObject>, TPDFObjectRef> keyValue(const TPDFObject& holder, const QByteArray& key)
{
    // An absent key gives a null object and reference number 0, which Walk accepts as an empty
    // chain.
    if (holder.Kind != vtDictionary || holder.GetValueType(key) == vtNone)
        return {std::unique_ptr<TPDFObject>(), TPDFObjectRef{}};
    return {holder.GetKeyObject(key), holder.GetReference(key)};
}

// A script's text from a PDF text string. Single-byte text keeps its tab,
// line feed and carriage return, which PDFDocEncoding defines and scripts
// are made of (names and titles read them as blanks).
QString scriptFromPDFText(const QByteArray& bytes)
{
    QString text = PDFTextStringToWide(bytes);
    const bool marked = bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xEF\xBB\xBF");
    // Copying by index is right only when each byte became one character, hence the size test.
    // Text with a UTF-16 or UTF-8 mark is left as converted.
    if (!marked && text.size() == bytes.size())
        for (qsizetype i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')
                text[i] = QLatin1Char(bytes[i]);
    return text;
}

// The script as a PDF text string: single bytes where every character has
// one (tab and line ends included), else UTF-16BE with its mark.
QByteArray scriptToPDFText(const QString& script)
{
    // The three control characters are blanked for the conversion and put back into the result by
    // position: "a\nb" is converted as "a b", and byte 1 becomes a line feed again.
    QString blanked = script;
    for (QChar& c : blanked)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    QByteArray single = WideToPDFTextString(blanked, false);
    // A different length means that some character has no single byte. A result that starts with
    // FE FF would be read back as UTF-16, so it is written as marked UTF-16 as well.
    if (single.size() != script.size() || (script.size() > 0 && single.startsWith("\xFE\xFF")))
        return WideToPDFTextString(script, true);
    for (qsizetype i = 0; i < script.size(); ++i)
        if (blanked[i] != script[i])
            single[i] = char(script[i].unicode());
    return single;
}

// The script of a JavaScript action: a string (in any text form) or a
// stream of any filter; false when it cannot be read.
bool readScript(const TPDFObject& action, QString& script, TPDFObjectRef& scriptRef)
{
    // Stays at number 0 for a script written directly in the action; for a reference, its number
    // is what lets AddEvent share the script between actions.
    scriptRef = {};
    const uint8_t t = action.GetValueType("/JS");
    if (t == vtNone)
        return false;
    if (t == vtReference)
        scriptRef = action.GetReference("/JS");
    auto value = action.GetKeyObject("/JS");
    if (!value)
        return false;
    if (value->Kind == vtLiteralString || value->Kind == vtHexString) {
        QByteArray bytes = value->AsString();
        // A line end written as it stands inside a literal reads as one
        // line feed; escaped ones keep their bytes. Strings that are
        // encrypted keep their bytes as decrypted.
        const bool encrypted = value->State && value->State->Doc.Security;
        if (value->Kind == vtLiteralString && !encrypted) {
            const qsizetype open = value->Text.indexOf('('), close = value->Text.lastIndexOf(')');
            if (open >= 0 && close > open) {
                QByteArray raw = value->Text.mid(open + 1, close - open - 1);
                // The pair is replaced before the lone carriage return; the other way round, one
                // line end would become two line feeds.
                raw.replace("\r\n", "\n");
                raw.replace('\r', '\n');
                bytes = UnescapePDFString(raw);
            }
        }
        script = scriptFromPDFText(bytes);
        return true;
    }
    if (value->StreamOffset > 0) {
        TBigByteArray data;
        if (!value->ReadStreamBytes(data, dkStream)) {
            // An empty stream is an empty script, not a damaged one.
            if (!value->LengthKnown || value->StreamDict.Length != 0)
                return false;
        }
        script = scriptFromPDFText(QByteArray(data));
        return true;
    }
    return false;
}

// The pairs of the document's JavaScript name tree, keys and values clear.
std::vector<TNameTreePair> javaScriptTreePairs(TPDFDocument& doc)
{
    // Reader and writer both take the tree from here, so the TreeKey stored with an event can be
    // compared with these keys. A missing or unusable tree gives an empty result.
    std::vector<TNameTreePair> pairs;
    auto names = doc.Catalog->GetKeyObject("/Names");
    if (!names || names->Kind != vtDictionary)
        return pairs;
    auto tree = names->GetKeyObject("/JavaScript");
    if (tree && tree->Kind == vtDictionary)
        ReadNameTreePairs(*tree, doc.Security(), pairs);
    return pairs;
}

// A name tree value given as clear text: a direct action as it stands, a
// reference read through the document.
std::unique_ptr<TPDFObject> pairValue(TPDFDocument& doc, const QByteArray& text, TPDFObjectRef& ref)
{
    // Number 0 after the call tells RebuildValue that the action is held directly in the tree.
    ref = {};
    if (pdf::GetValueType(text) != vtReference)
        return TPDFObject::CreateDirect(doc.State, text);
    int32_t pos = 1;
    pdf::GetNextValueType(text, pos);
    ReadReference(text, pos, ref);
    return TPDFObject::Create(doc.State, ref);
}

} // namespace

// Stands in for a missing /T in ReadField; an unknown type gives an empty name.
QString DefaultFieldName(const QByteArray& fieldType)
{
    if (fieldType == "Btn")
        return QStringLiteral("Button");
    if (fieldType == "Tx")
        return QStringLiteral("Text");
    if (fieldType == "Ch")
        return QStringLiteral("Choice");
    if (fieldType == "Sig")
        return QStringLiteral("Signature");
    return {};
}

// ---- Reading --------------------------------------------------------------------

struct TPDFJavascriptEdit::TReadState {
    TPDFJavascriptEdit& Edit;
    TPDFJSEventActionsList& List;
    TPDFDocument& Doc;
    // Numbers of the field objects read so far. ReadField uses them to end a loop in /Kids, and
    // ReadPages to pass over widgets that are listed already.
    std::set<int32_t> Fields;
    int32_t FieldCount = 0;
    int32_t Read = 0;
    bool Cancelled = false;

    // Marks the list incomplete and keeps the first reason given. It does not end the read by
    // itself: the loops look at Cancelled.
    void Stop(const QString& why)
    {
        if (List.Complete) {
            List.Complete = false;
            List.Incomplete = why;
        }
    }

    // After a cancel the callback is not asked again. The field walk passes 0 as max, since its
    // total is not known in advance.
    void Progress(int32_t max, int32_t position, const char* phase)
    {
        if (!Cancelled && !Edit.Progress(max, position, QString::fromLatin1(phase))) {
            Cancelled = true;
            Stop(QStringLiteral("the read was cancelled"));
        }
    }

    void ReadChain(std::unique_ptr<TPDFObject> value, TPDFObjectRef ref, int32_t holder, const QString& name,
                   int32_t index, uint8_t kind, uint8_t category, bool refuseShared, const QByteArray& treeKey = {})
    {
        TChain chain;
        TChainWalker(chain).Walk(std::move(value), ref);
        if (chain.Cut)
            Stop(QStringLiteral("an action chain is longer than %1 actions").arg(kMaxChainActions));
        // Positions count the other actions as well: a chain of a URI action and two scripts gives
        // events at 1 and 2, none at 0.
        for (const TChainNode& n : chain.Nodes) {
            if (!n.JavaScript)
                continue;
            QString script;
            TPDFObjectRef scriptRef;
            // An action whose script cannot be read gets no event, and on writing, EventOf finds
            // none for its position, so its script is left alone.
            if (!readScript(*n.Object, script, scriptRef))
                continue;
            // The action whose /Next led here; number 0 for a top action or when that action is
            // direct.
            const TPDFObjectRef previous = n.Parent == SIZE_MAX ? TPDFObjectRef{} : chain.Nodes[n.Parent].Ref;
            const int at = List.AddEvent(name, script, refuseShared, holder, n.Position, kind, category, scriptRef,
                                         previous, n.Ref, index);
            // AddEvent gives -1 when refuseShared is set and the action is listed already; such a
            // place is not counted in Read.
            if (at >= 0) {
                List.Items[size_t(at)]->TreeKey = treeKey;
                ++Read;
            }
        }
    }

    void ReadKeys(const TPDFObject& holder, const TKeyKind* keys, size_t count, int32_t holderNumber,
                  const QString& name, int32_t index, uint8_t category, bool refuseShared)
    {
        auto aa = holder.GetKeyObject("/AA");
        if (!aa || aa->Kind != vtDictionary)
            return;
        for (size_t i = 0; i < count; ++i) {
            auto [value, ref] = keyValue(*aa, keys[i].key);
            ReadChain(std::move(value), ref, holderNumber, name, index, keys[i].kind, category, refuseShared);
        }
    }

    void ReadDocLevel()
    {
        const std::vector<TNameTreePair> pairs = javaScriptTreePairs(Doc);
        int32_t step = 0;
        for (const TNameTreePair& p : pairs) {
            if (Cancelled)
                return;
            if (++step % 10 == 0)
                Progress(int32_t(pairs.size()), step, "Document level scripts");
            if (Cancelled)
                return;
            TPDFObjectRef ref;
            auto value = pairValue(Doc, p.Value, ref);
            // The raw key goes along as TreeKey, so the writer still finds the tree entry after
            // the event has been renamed. These events have no holder object, hence the -1.
            ReadChain(std::move(value), ref, -1, PDFTextStringToWide(p.Key), 0, jekDocLevel, jecDocLevel, false,
                      p.Key);
        }
    }

    // The field's name as its /T and its parents' give it.
    QString FullFieldName(const TPDFObject& field)
    {
        // Climbs from the field to the root and puts each part in front: "total" under "order"
        // gives "order.total". A level without /T adds nothing, and a parent met twice ends the
        // climb.
        QStringList parts;
        std::set<int32_t> seen;
        std::unique_ptr<TPDFObject> parent;
        const TPDFObject* at = &field;
        for (int depth = 0; at && depth < kMaxFieldDepth; ++depth) {
            if (at->Number > 0 && !seen.insert(at->Number).second)
                break;
            QByteArray t;
            if (at->TryGetString("/T", t, true))
                parts.prepend(PDFTextStringToWide(t));
            // The new parent is fetched through at before the assignment frees the old one that at
            // may point to.
            parent = at->GetKeyObject("/Parent");
            at = parent && parent->Kind == vtDictionary ? parent.get() : nullptr;
        }
        return parts.join(QLatin1Char('.'));
    }

    // Recursive over /Kids. The prefix carries the names above with a closing dot, type is the /FT
    // inherited so far, and fromParent says that the direct parent has a /T.
    void ReadField(std::unique_ptr<TPDFObject> field, const QString& prefix, QByteArray type, int depth,
                   bool fromParent)
    {
        if (Cancelled || !field || field->Kind != vtDictionary)
            return;
        if (depth > kMaxFieldDepth || FieldCount >= kMaxFields) {
            Stop(QStringLiteral("the form's fields nest deeper or are more than can be read"));
            return;
        }
        // A field reached a second time, through a loop or another parent, is not read again.
        if (field->Number > 0 && !Fields.insert(field->Number).second)
            return;
        if (++FieldCount > 1 && FieldCount % 10 == 0)
            Progress(0, FieldCount, "Form fields JS actions");
        if (Cancelled)
            return;
        if (const QByteArray ft = field->GetNameValue("/FT"); !ft.isEmpty())
            type = ft;
        QByteArray t;
        const bool hasT = field->TryGetString("/T", t, true);
        QString name;
        if (hasT)
            name = prefix + PDFTextStringToWide(t);
        else if (fromParent && !prefix.isEmpty())
            name = prefix.left(prefix.size() - 1); // a widget of its parent field
        else
            name = prefix + DefaultFieldName(type);
        // The parent comes before its kids and emplace keeps the first entry, so a name shared
        // with widgets stays tied to the parent's object.
        if (field->Number > 0)
            Edit.FieldObjects.emplace(name, field->Number);
        // The tooltip is added just for the event's name; FieldObjects holds the name without it.
        QString display = name;
        QByteArray tu;
        if (field->TryGetString("/TU", tu, true) && !tu.isEmpty())
            display += QStringLiteral(" (") + PDFTextStringToWide(tu) + QLatin1Char(')');
        // A direct field has no number of its own. Its events get holder 0, which WriteScripts
        // reports as not placeable when they carry a change.
        const int32_t holder = field->Number > 0 ? field->Number : 0;
        auto [a, aRef] = keyValue(*field, "/A");
        // Sharing is allowed here: two fields that run the same action give two events with one
        // common action.
        ReadChain(std::move(a), aRef, holder, display, -1, jekAction, jecField, false);
        ReadKeys(*field, kAnnotKeys, std::size(kAnnotKeys), holder, display, -1, jecField, false);
        ReadKeys(*field, kFieldKeys, std::size(kFieldKeys), holder, display, -1, jecField, false);
        auto kids = field->GetKeyObject("/Kids");
        if (kids && kids->Kind == vtArray) {
            // Kids of a field without /T continue under the same prefix, as if that level were not
            // there.
            const QString kidPrefix = hasT ? name + QLatin1Char('.') : prefix;
            const int32_t n = kids->ItemCount();
            for (int32_t i = 0; i < n && !Cancelled; ++i)
                ReadField(kids->GetItem(i), kidPrefix, type, depth + 1, hasT);
        }
    }

    void ReadFields()
    {
        auto form = Doc.Catalog->GetKeyObject("/AcroForm");
        if (!form || form->Kind != vtDictionary)
            return;
        auto fields = form->GetKeyObject("/Fields");
        if (!fields || fields->Kind != vtArray)
            return;
        const int32_t n = fields->ItemCount();
        for (int32_t i = 0; i < n && !Cancelled; ++i)
            ReadField(fields->GetItem(i), QString(), QByteArray(), 0, false);
    }

    void ReadDocument()
    {
        const TPDFObject& catalog = *Doc.Catalog;
        const int32_t holder = catalog.Number;
        auto [open, openRef] = keyValue(catalog, "/OpenAction");
        ReadChain(std::move(open), openRef, holder, QString(), -1, jekOpenAction, jecDocument, false);
        ReadKeys(catalog, kDocKeys, std::size(kDocKeys), holder, QString(), -1, jecDocument, false);
    }

    void ReadPages()
    {
        TPDFPagesTree& pages = Doc.PagesTree;
        // Marks the list incomplete, yet the pages that can be reached are still read.
        if (!PagesLeftOutText(pages).isEmpty())
            Stop(PagesLeftOutText(pages));
        for (int32_t n = 0; n < pages.Count && !Cancelled; ++n) {
            if (n > 0 && n % 10 == 0)
                Progress(pages.Count, n, "Page JS actions");
            if (Cancelled)
                break;
            std::unique_ptr<TPDFObject> page;
            // Caught for each page, so that one unreadable page is noted and the following ones
            // are still read.
            try {
                page = pages.GetPage(n);
            } catch (const std::exception&) {
            }
            if (!page || page->Kind != vtDictionary) {
                Stop(QStringLiteral("page %1 cannot be read").arg(n + 1));
                continue;
            }
            const int32_t pageNumber = pages.GetPageRef(n).Number;
            ReadKeys(*page, kPageKeys, std::size(kPageKeys), pageNumber, QString(), n + 1, jecPage, false);
            auto annots = page->GetKeyObject("/Annots");
            if (!annots || annots->Kind != vtArray)
                continue;
            const int32_t count = annots->ItemCount();
            for (int32_t i = 0; i < count && !Cancelled; ++i) {
                auto annot = annots->GetItem(i);
                if (!annot || annot->Kind != vtDictionary)
                    continue;
                // A widget of a field that /Fields led to is listed there.
                if (annot->Number > 0 && Fields.count(annot->Number))
                    continue;
                if (annot->GetValueType("/FT") != vtNone) {
                    // A widget with its own /FT that the form did not lead to is read as a field.
                    // Of "order.total" the part "order." is passed as prefix, because ReadField
                    // adds the /T itself.
                    QString full = FullFieldName(*annot);
                    const int dot = int(full.lastIndexOf(QLatin1Char('.')));
                    ReadField(std::move(annot), dot >= 0 ? full.left(dot + 1) : QString(), QByteArray(), 0, false);
                    continue;
                }
                const int32_t holder = annot->Number > 0 ? annot->Number : 0;
                // An annotation that stands on several pages keeps the first of them.
                if (holder > 0)
                    Edit.AnnotationObjects.emplace(holder, n + 1);
                auto [a, aRef] = keyValue(*annot, "/A");
                // Refuses shared actions, unlike the field walk: an action that is already in the
                // list gets no further event from an annotation.
                ReadChain(std::move(a), aRef, holder, QString(), n + 1, jekAction, jecAnnotation, true);
                ReadKeys(*annot, kAnnotKeys, std::size(kAnnotKeys), holder, QString(), n + 1, jecAnnotation, true);
            }
        }
    }
};

// Empties the list and both object maps first, so they are empty when the file does not open.
// Returns the number of events added.
int32_t TPDFJavascriptEdit::ReadScripts(const QString& fileName, TPDFJSEventActionsList& list)
{
    list.Clear();
    FieldObjects.clear();
    AnnotationObjects.clear();
    // A document that is already open is read as it is and left open; one opened here is closed
    // again at the end.
    const bool opened = !Document();
    if (opened && !OpenDocument(fileName))
        return 0;
    list.FileName = fileName;
    TReadState state{*this, list, *Document(), {}, 0, 0, false};
    try {
        if (!Document()->Catalog || Document()->Catalog->Kind != vtDictionary)
            throw std::runtime_error("the catalog cannot be read");
        state.ReadDocLevel();
        if (!state.Cancelled)
            state.ReadFields();
        if (!state.Cancelled)
            state.ReadDocument();
        if (!state.Cancelled)
            state.ReadPages();
    } catch (const std::exception& e) {
        // Events added before the exception stay in the list, and Complete tells that others may
        // be absent.
        state.Stop(QStringLiteral("the read ended early: ") + QString::fromUtf8(e.what()));
    }
    if (opened)
        CloseDocument();
    return state.Read;
}

// ---- Writing --------------------------------------------------------------------

struct TPDFJavascriptEdit::TWriteState {
    TPDFJavascriptEdit& Edit;
    TPDFDocument& Doc;
    TPasswordPDFSecurity* Handler = nullptr;
    // Object numbers this update has already written. The write helpers look here or add to it, so
    // that an object is not written twice under its number.
    std::set<int32_t> Written;

    // The object's text with its strings clear: every rewrite edits clear
    // text, and the writer encrypts it once for the number it goes under.
    QByteArray Clear(const TPDFObject& o) const
    {
        bool ok = true;
        const QByteArray text = o.ReencryptStrings(Handler, nullptr, false, 0, &ok);
        // Stopping here cancels the whole update through the handler in WriteScripts, rather than
        // storing a string that could not be turned into clear text.
        if (!ok)
            throw std::runtime_error("a string cannot be decrypted");
        return text;
    }

    void WriteText(TPDFObjectRef ref, const QByteArray& clearText)
    {
        // A second text for the same number is dropped without notice. Where holders may produce
        // different texts for one object, go through RewriteText instead.
        if (!Written.insert(ref.Number).second)
            return;
        if (!Edit.WriteObjectText(ref.Number, ref.Generation, clearText))
            throw std::runtime_error("the update cannot be written");
    }

    TPDFObjectRef NewText(const QByteArray& clearText)
    {
        const TPDFObjectRef ref{Edit.NewObjectNumber(), 0};
        WriteText(ref, clearText);
        return ref;
    }

    // An action or /AA rewritten in place; one that several holders share
    // and that an earlier holder of this update already had rewritten
    // otherwise is copied under a new number for this holder, so that
    // neither change is lost. The reference to use.
    std::map<int32_t, QByteArray> Rewritten;
    // Say two annotations run action 12. The first rewrites it in place. If the second arrives at
    // the same text, it keeps "12 0 R"; if not, its text goes under a new number and the
    // annotation must then point to that.
    TPDFObjectRef RewriteText(TPDFObjectRef ref, const QByteArray& clearText)
    {
        if (auto it = Rewritten.find(ref.Number); it != Rewritten.end())
            return it->second == clearText ? ref : NewText(clearText);
        Rewritten.emplace(ref.Number, clearText);
        WriteText(ref, clearText);
        return ref;
    }

    // The stream, action and name tree writers are handed the bare update stream, so its position
    // must be at the end before each of those calls.
    void SeekEnd() { Edit.UpdateStream()->seek(Edit.UpdateStream()->size()); }

    // /JS of an action written or rewritten now, in clear text: the string
    // inline when its text form is short, else a new compressed stream.
    QByteArray ScriptValue(const QString& script)
    {
        // The limit is compared with the encoded bytes before escaping, so a script that needs
        // UTF-16 reaches it at about half as many characters.
        const QByteArray text = scriptToPDFText(script);
        if (text.size() <= kJSInlineLimit)
            return "(" + EscapePDFString(text) + ")";
        const int32_t n = Edit.NewObjectNumber();
        SeekEnd();
        if (!WriteTextStreamObject(text, true, n, Edit.UpdateStream(), QByteArray(), Handler, &Edit.Xref(), 0))
            throw std::runtime_error("the update cannot be written");
        Written.insert(n);
        // The leading blank separates the number from the key it is set under; a literal needs
        // none, as its parenthesis delimits it.
        return " " + num(n) + " 0 R";
    }

    // The script object rewritten under its own number and generation.
    void RewriteScriptObject(TPDFObjectRef ref, const QString& script)
    {
        // Several actions can name this object, but they share one TPDFJSObject and thus one text,
        // so the first write serves them all.
        if (Written.count(ref.Number))
            return;
        const QByteArray text = scriptToPDFText(script);
        // The form follows the new size and not the old form: a short string may become a stream
        // under its number, and a stream a string.
        if (text.size() > kJSInlineLimit) {
            Written.insert(ref.Number);
            SeekEnd();
            if (!WriteTextStreamObject(text, true, ref.Number, Edit.UpdateStream(), QByteArray(), Handler,
                                       &Edit.Xref(), ref.Generation))
                throw std::runtime_error("the update cannot be written");
            return;
        }
        WriteText(ref, "(" + EscapePDFString(text) + ")");
    }

    // A new JavaScript action by the stamp actions' writer; its reference.
    TPDFObjectRef NewAction(const QString& script, const QByteArray& next)
    {
        TStampObjectJavaScriptOnClickAction action;
        action.Script = script;
        // Goes in as the next free number and comes back one past the last number used. With 40 as
        // the last number, the action is 41; should the counter return as 43, the last number
        // becomes 42 and both 41 and 42 count as written.
        int32_t counter = Edit.LastObjectNumber() + 1;
        const int32_t number = counter;
        SeekEnd();
        if (!WriteActionObject(action, counter, &Edit.Xref(), next.isEmpty() ? next : " " + next,
                               Edit.UpdateStream(), Handler))
            throw std::runtime_error("the update cannot be written");
        Edit.SetLastObjectNumber(counter - 1);
        for (int32_t n = number; n < counter; ++n)
            Written.insert(n);
        return {number, 0};
    }

    // No follower gives an empty text, a single one stands by itself, and several form an array
    // such as "[12 0 R 15 0 R]".
    static QByteArray NextText(const std::vector<QByteArray>& values)
    {
        if (values.empty())
            return {};
        if (values.size() == 1)
            return values.front();
        QByteArray s = "[";
        for (size_t i = 0; i < values.size(); ++i)
            s += (i ? " " : "") + values[i];
        return s + "]";
    }

    // One trigger key's chain rebuilt from its events.
    struct TGroup {
        // Events read from the document by chain position, deleted ones included, since their
        // nodes must be found to be taken out. New events have no position and are kept apart in
        // list order.
        std::map<int32_t, TJSActionEvent*> ByPosition;
        std::vector<TJSActionEvent*> New;
        bool Changed = false;
    };

    // Changed tells the holder of the value that its own text must change. An empty Value with
    // Changed set means that the action went away and left nothing.
    struct TEmit {
        QByteArray Value; // reference or direct clear text
        bool Changed = false;
    };

    // Null for an action of another type and for a script without a listed event; such nodes keep
    // their own content and can still get a new /Next.
    const TJSActionEvent* EventOf(const TChain& chain, size_t i, const TGroup& group) const
    {
        const TChainNode& n = chain.Nodes[i];
        if (!n.JavaScript)
            return nullptr;
        auto it = group.ByPosition.find(n.Position);
        return it == group.ByPosition.end() ? nullptr : it->second;
    }

    bool IsDeleted(const TChain& chain, size_t i, const TGroup& group) const
    {
        const TJSActionEvent* e = EventOf(chain, i, group);
        return e && e->Deleted;
    }

    std::vector<TEmit> EmitList(const TChain& chain, const std::vector<size_t>& nodes, const TGroup& group)
    {
        std::vector<TEmit> out;
        for (size_t i : nodes) {
            // With A, B and C in a row and B deleted, A's /Next becomes C. Several followers of B
            // all take its place, in their order.
            if (IsDeleted(chain, i, group)) {
                // A deleted action leaves what follows it.
                auto rest = EmitList(chain, chain.Nodes[i].Next, group);
                for (TEmit& r : rest)
                    r.Changed = true;
                // The empty entry carries the change upward: without it, a node whose last
                // follower was deleted would look unchanged and keep its old /Next.
                if (rest.empty())
                    out.push_back({QByteArray(), true});
                else
                    out.insert(out.end(), rest.begin(), rest.end());
                continue;
            }
            out.push_back(Emit(chain, i, group, {}));
        }
        return out;
    }

    // The node written as it must now be, extra actions appended to its
    // /Next.
    TEmit Emit(const TChain& chain, size_t i, const TGroup& group, const std::vector<TEmit>& extra)
    {
        const TChainNode& node = chain.Nodes[i];
        // Followers are written first, because their references or direct texts may change and
        // this node's /Next is built from them.
        std::vector<TEmit> followers = EmitList(chain, node.Next, group);
        followers.insert(followers.end(), extra.begin(), extra.end());
        bool nextChanged = !extra.empty();
        std::vector<QByteArray> values;
        for (const TEmit& f : followers) {
            nextChanged = nextChanged || f.Changed;
            if (!f.Value.isEmpty())
                values.push_back(f.Value);
        }
        const TJSActionEvent* e = EventOf(chain, i, group);
        const bool scriptChanged = e && !e->Deleted && ScriptChanged(*e);
        const QByteArray original = node.Ref.Number > 0 ? refText(node.Ref) : Clear(*node.Object);
        // Nothing new here or below, so the node is named as before and no object is written for
        // it.
        if (!scriptChanged && !nextChanged)
            return {original, false};

        auto text = TPDFObject::CreateFromText(Clear(*node.Object));
        bool ownNumber = node.Ref.Number > 0;
        if (scriptChanged) {
            const TPDFJSObject& script = *e->Action->JSObject;
            // After UnshareScript the event must not touch the shared script object, so it takes
            // the other branch and gets a /JS of its own.
            if (!e->ActionUnshared && script.Ref.Number > 0) {
                // A script in an object of its own is rewritten there; every
                // action that names it runs the new text.
                RewriteScriptObject(script.Ref, script.Script);
                text->SetValue("/JS", " " + refText(script.Ref));
            } else {
                text->SetValue("/JS", ScriptValue(script.Script));
            }
            // Other holders still run the action under its old number, so the private copy is
            // written as a new object.
            if (e->ActionUnshared)
                ownNumber = false;
        }
        // With no followers left, the empty optional removes /Next.
        if (nextChanged)
            text->SetValue("/Next", values.empty() ? std::nullopt : std::optional<QByteArray>(" " + NextText(values)));
        // The action already names the script object, which was rewritten under the same number.
        // Its own text is therefore the same, and neither it nor its holder needs writing.
        if (!nextChanged && scriptChanged && !e->ActionUnshared && e->Action->JSObject->Ref.Number > 0 &&
            node.Object->GetReference("/JS").Number == e->Action->JSObject->Ref.Number)
            return {original, false}; // only the script object changed
        if (ownNumber) {
            // When the action keeps its number, the holder's reference still fits and no change is
            // passed up. A copy under a new number is reported as changed.
            const TPDFObjectRef used = RewriteText(node.Ref, text->Text);
            return {refText(used), used.Number != node.Ref.Number};
        }
        if (e && e->ActionUnshared)
            return {refText(NewText(text->Text)), true};
        // A direct action stays direct in what holds it.
        return {text->Text, true};
    }

    // The value under one trigger key rebuilt; nullopt removes the key.
    // changed is false when the value stays as it was.
    std::optional<QByteArray> RebuildValue(std::unique_ptr<TPDFObject> value, TPDFObjectRef ref,
                                           const QByteArray& originalText, TGroup& group, bool& changed)
    {
        changed = false;
        TChain chain;
        TChainWalker(chain).Walk(std::move(value), ref);
        std::vector<QByteArray> newValues;
        // Starts at 1: the first new event is written later, where it is known whether it becomes
        // the head of the key or joins an existing chain. The others are written now so that their
        // references can follow it.
        for (size_t k = 1; k < group.New.size(); ++k)
            newValues.push_back(refText(NewAction(group.New[k]->GetScript(), {})));

        if (chain.Destination) {
            // A value that is no action (an open destination) cannot take a
            // /Next: the new action takes the key and a GoTo to the old
            // destination follows it.
            if (group.New.empty())
                return originalText;
            // The old destination is put before the other new scripts, so it is reached right
            // after the first one. For [3 0 R /Fit] the added action reads <</S/GoTo/D [3 0 R
            // /Fit]>>.
            newValues.insert(newValues.begin(), "<</S/GoTo/D " + originalText.trimmed() + ">>");
            changed = true;
            return refText(NewAction(group.New.front()->GetScript(), NextText(newValues)));
        }

        // The head: the first action that stays, the deleted ones before
        // it leaving their followers.
        std::vector<size_t> sequence = chain.Top;
        bool headMoved = false;
        // If A is deleted and its /Next is [B C], the sequence becomes B, C. The loop runs again
        // in case B is deleted as well.
        while (!sequence.empty() && IsDeleted(chain, sequence.front(), group)) {
            const size_t gone = sequence.front();
            sequence.erase(sequence.begin());
            const auto& next = chain.Nodes[gone].Next;
            sequence.insert(sequence.begin(), next.begin(), next.end());
            headMoved = true;
        }
        if (sequence.empty()) {
            if (group.New.empty()) {
                // The chain had actions and all are deleted, so the key itself goes. Without any
                // chain to begin with, the value is left as it was.
                changed = !chain.Top.empty();
                return chain.Top.empty() ? std::optional<QByteArray>(originalText) : std::nullopt;
            }
            changed = true;
            return refText(NewAction(group.New.front()->GetScript(), NextText(newValues)));
        }
        // The key gets a single head action; what stood beside it, in an array or after a deleted
        // head, is appended to the head's /Next, followed by the new scripts.
        std::vector<TEmit> extra =
            EmitList(chain, std::vector<size_t>(sequence.begin() + 1, sequence.end()), group);
        if (!group.New.empty()) {
            extra.push_back({refText(NewAction(group.New.front()->GetScript(), {})), true});
            for (const QByteArray& v : newValues)
                extra.push_back({v, true});
        }
        const TEmit head = Emit(chain, sequence.front(), group, extra);
        // A head rewritten under its own number leaves the key's reference as it was, so the
        // holder need not change. An array of several actions has to be replaced in any case, as
        // its items were joined into one chain.
        if (!headMoved && chain.Top.size() == 1 && head.Value == originalText)
            return originalText;
        changed = true;
        return head.Value;
    }

    // Narrower than IsChanged: a new name does not alter the action. An unshared action counts as
    // changed even when its text is the same, since it needs an object of its own.
    static bool ScriptChanged(const TJSActionEvent& e)
    {
        const TPDFJSObject* s = e.Action ? e.Action->JSObject : nullptr;
        return e.ActionUnshared || (s && (!s->LoadedScript || *s->LoadedScript != s->Script));
    }

    // The "/AA/" prefix tells WriteHolder which dictionary holds the key; "/AA/WC" is later cut to
    // "/WC" by mid(3).
    static QByteArray GroupKey(const TJSActionEvent& e)
    {
        if (e.Kind == jekAction)
            return "/A";
        if (e.Kind == jekOpenAction)
            return "/OpenAction";
        return "/AA/" + JSEventKey(e.Kind);
    }

    // The chains of one holder (catalog, page, annotation or field)
    // rebuilt; clear is the holder's clear text, changed set when it must
    // be written.
    void WriteHolder(const TPDFObject& holder, QByteArray& clear, const std::vector<TJSActionEvent*>& events,
                     bool& changed)
    {
        std::map<QByteArray, TGroup> groups;
        for (TJSActionEvent* e : events) {
            TGroup& g = groups[GroupKey(*e)];
            // A new event that was deleted again goes into neither collection, as the document has
            // nothing of it.
            if (e->IsNew && !e->Deleted)
                g.New.push_back(e);
            else if (!e->IsNew)
                g.ByPosition[e->ChainPosition] = e;
            if (e->IsNew || e->Deleted || e->IsChanged() || e->ActionUnshared)
                g.Changed = true;
        }
        auto text = TPDFObject::CreateFromText(clear);
        auto aaOriginal = holder.GetKeyObject("/AA");
        if (aaOriginal && aaOriginal->Kind != vtDictionary)
            aaOriginal.reset();
        const TPDFObjectRef aaRef = aaOriginal ? holder.GetReference("/AA") : TPDFObjectRef{};
        // Edits are gathered in this copy, which starts empty when the holder has no usable /AA,
        // and go into the document after all groups are done.
        auto aaText = TPDFObject::CreateFromText(aaOriginal ? Clear(*aaOriginal) : QByteArray("<<>>"));
        bool aaChanged = false;
        for (auto& [key, group] : groups) {
            if (!group.Changed)
                continue;
            const bool inAA = key.startsWith("/AA/");
            const QByteArray entry = inAA ? key.mid(3) : key;
            const TPDFObject* from = inAA ? aaOriginal.get() : &holder;
            TPDFObject* into = inAA ? aaText.get() : text.get();
            // The value is walked from the original objects, while its direct text is taken from
            // the clear copy below. RebuildValue compares that text with clear output, so an
            // encrypted form would always look different.
            auto [value, ref] = from ? keyValue(*from, entry) : std::pair<std::unique_ptr<TPDFObject>, TPDFObjectRef>{};
            QByteArray originalText;
            if (value) {
                auto clearValue = into->GetKeyObject(entry);
                originalText = ref.Number > 0 ? refText(ref) : clearValue ? clearValue->Text : QByteArray();
            }
            bool valueChanged = false;
            const auto newValue = RebuildValue(std::move(value), ref, originalText, group, valueChanged);
            if (!valueChanged)
                continue;
            into->SetValue(entry, newValue ? std::optional<QByteArray>(" " + *newValue) : std::nullopt);
            (inAA ? aaChanged : changed) = true;
        }
        if (aaChanged) {
            // An /AA in an object of its own is rewritten there, which leaves the holder's text as
            // it was. The second part of the test lets a further holder use the same object when
            // it arrives at the same text.
            if (aaRef.Number > 0 && (!Rewritten.count(aaRef.Number) || Rewritten[aaRef.Number] == aaText->Text)) {
                RewriteText(aaRef, aaText->Text);
            } else {
                // A new /AA, or a private one where holders shared an /AA
                // that this update rewrote for another, goes into its
                // holder: some viewers take a page's /AA only as a direct
                // dictionary.
                text->SetValue("/AA", aaText->Text);
                changed = true;
            }
        }
        clear = text->Text;
    }
};

// Returns true only when the update was finished and no event was skipped. Events that cannot be
// placed are collected in Skipped while the rest are still written.
bool TPDFJavascriptEdit::WriteScripts(const QString& sourceFileName, const QString& targetFileName,
                                      TPDFJSEventActionsList& list, bool createBackup)
{
    Skipped.clear();
    LastError.clear();
    if (!OpenDocument(sourceFileName))
        return false;
    if (!BeginUpdate()) {
        CloseDocument();
        return false;
    }
    TPDFDocument& doc = *Document();
    TWriteState w{*this, doc, Security(), {}};
    auto skip = [&](const TJSActionEvent* e, const QString& why) { Skipped.push_back({e->Id, why}); };
    try {
        if (!doc.Catalog || doc.Catalog->Kind != vtDictionary)
            throw std::runtime_error("the catalog cannot be read");

        // Every event, listed and deleted, by the object that holds it.
        std::map<int32_t, std::vector<TJSActionEvent*>> holders;
        std::vector<TJSActionEvent*> docLevel;
        // Deleted events are needed too: without them their actions would be met in the chains as
        // scripts without an event and stay.
        std::vector<TJSActionEvent*> all = list.Items;
        all.insert(all.end(), list.Deleted.Items.begin(), list.Deleted.Items.end());
        const int32_t catalogNumber = doc.Catalog->Number;
        // Events read from another document name objects of that one: only
        // new events are placed here.
        const bool sameFile = list.FileName.isEmpty() ||
                              QFileInfo(list.FileName).canonicalFilePath() ==
                                  QFileInfo(sourceFileName).canonicalFilePath();
        for (TJSActionEvent* e : all) {
            if (e->IsNew && e->Deleted)
                continue;
            if (!sameFile && !e->IsNew) {
                // Events without a pending change are passed over in silence, as nothing of the
                // user's work is lost with them.
                if (e->Deleted || e->IsChanged())
                    skip(e, QStringLiteral("it was read from another document"));
                continue;
            }
            switch (e->Category) {
            case jecDocLevel:
                docLevel.push_back(e);
                break;
            case jecDocument:
                holders[catalogNumber].push_back(e);
                break;
            case jecPage: {
                // Index counts pages from 1, the tree from 0: Index 3 looks up page 2. The holder
                // is then the page's object number in this document, not the one stored with the
                // event.
                const int32_t page = e->Index - 1;
                if (page < 0 || page >= doc.PagesTree.Count) {
                    if (e->IsNew || e->IsChanged() || e->Deleted)
                        skip(e, QStringLiteral("the document has no page %1").arg(e->Index));
                    break;
                }
                holders[doc.PagesTree.GetPageRef(page).Number].push_back(e);
                break;
            }
            default:
                if (e->HolderObject <= 0) {
                    if (e->IsNew || e->IsChanged() || e->Deleted)
                        skip(e, e->Category == jecField ? QStringLiteral("no form field of this document holds it")
                                                        : QStringLiteral("no annotation of this document holds it"));
                    break;
                }
                holders[e->HolderObject].push_back(e);
            }
        }

        // The catalog: document-level scripts through the name tree, then
        // the open and document actions.
        auto catalog = TPDFObject::Create(doc.State, MakeObjectRef(catalogNumber, doc.Catalog->Generation));
        bool catalogChanged = false;
        TPDFJSActionsList& category0 = list.Categories[jecDocLevel];
        bool treeChanged = category0.HasChanges();
        for (const TJSActionEvent* e : list.Deleted.Items)
            treeChanged = treeChanged || (e->Category == jecDocLevel && !e->IsNew);
        if (treeChanged) {
            TPDFCatalogNames names;
            TPDFCatalogNamelist* tree = names.List(cnJavaScript, true);
            tree->WriteEmpty = !category0.DeletedEvents.empty();
            // Scripts of the same tree entry, by its key.
            std::map<QByteArray, std::vector<TJSActionEvent*>> entries;
            std::vector<TJSActionEvent*> added;
            // One tree entry can hold a chain with several scripts, so the events read from it are
            // gathered under its key and rebuilt together.
            for (TJSActionEvent* e : docLevel) {
                if (e->IsNew)
                    added.push_back(e);
                else
                    entries[e->TreeKey].push_back(e);
            }
            const std::vector<TNameTreePair> pairs = javaScriptTreePairs(doc);
            std::map<QByteArray, const TNameTreePair*> byKey;
            // With a repeated key, the first pair is the one that counts.
            for (const TNameTreePair& p : pairs)
                byKey.emplace(p.Key, &p);
            for (auto& [key, events] : entries) {
                const auto found = byKey.find(key);
                const TNameTreePair* pair = found == byKey.end() ? nullptr : found->second;
                TWriteState::TGroup group;
                QString name;
                for (TJSActionEvent* e : events) {
                    group.ByPosition[e->ChainPosition] = e;
                    if (e->Deleted || e->IsChanged() || e->ActionUnshared)
                        group.Changed = true;
                    // The entry is named after the script at the head of its chain. If that one is
                    // deleted or is no listed script, the first remaining event with a name gives
                    // it.
                    if (e->ChainPosition == 0 && !e->Deleted)
                        name = e->Name;
                    if (name.isEmpty() && !e->Deleted)
                        name = e->Name;
                }
                // An entry without changes is not rebuilt, and its key is not dropped here.
                if (!group.Changed)
                    continue;
                if (!pair) {
                    for (const TJSActionEvent* e : events)
                        skip(e, QStringLiteral("the document has no document-level script of that name"));
                    continue;
                }
                TPDFObjectRef ref;
                auto value = pairValue(doc, pair->Value, ref);
                bool changed = false;
                const auto newValue = w.RebuildValue(std::move(value), ref, pair->Value, group, changed);
                // The rebuilt entry is added anew, perhaps under another name, so its old key must
                // go. When all its actions were deleted, dropping the key is all that is done.
                tree->DropKeys.insert(key);
                if (!newValue)
                    continue;
                // A name tree entry names an object: a direct action gets
                // one of its own.
                TPDFObjectRef entryRef;
                if (pdf::GetValueType(*newValue) == vtReference) {
                    int32_t pos = 1;
                    const QByteArray t = " " + newValue->trimmed();
                    pdf::GetNextValueType(t, pos);
                    ReadReference(t, pos, entryRef);
                } else {
                    entryRef = w.NewText(*newValue);
                }
                tree->Add(name.isEmpty() ? PDFTextStringToWide(key) : name, entryRef.Number);
                // Add was given just the number, so the generation is set on the entry it has
                // appended.
                tree->Entries.back().Generation = entryRef.Generation;
            }
            // A new script takes a name no script of the tree keeps: one of
            // the same name would replace the other without a word.
            std::set<QString> taken;
            // Dropped keys are left out, so a new script may take the name of one that was deleted
            // or renamed in this same edit.
            for (const TNameTreePair& p : pairs)
                if (!tree->DropKeys.count(p.Key))
                    taken.insert(PDFTextStringToWide(p.Key));
            for (const TPDFCatalogNamelist::TEntry& e : tree->Entries)
                taken.insert(e.Name);
            for (TJSActionEvent* e : added) {
                if (!taken.insert(e->Name).second) {
                    skip(e, QStringLiteral("a document-level script named \"%1\" is there already").arg(e->Name));
                    continue;
                }
                tree->Add(e->Name, w.NewAction(e->GetScript(), {}).Number);
            }
            // Entries kept from the old tree that hold their action directly
            // get an object of their own too, as every entry written here.
            std::set<QString> given;
            for (const TPDFCatalogNamelist::TEntry& e : tree->Entries)
                given.insert(e.Name);
            for (const TNameTreePair& p : pairs) {
                if (tree->DropKeys.count(p.Key) || pdf::GetValueType(p.Value) == vtReference)
                    continue;
                const QString name = PDFTextStringToWide(p.Key);
                if (!given.insert(name).second)
                    continue;
                tree->DropKeys.insert(p.Key);
                tree->Add(name, w.NewText(p.Value).Number);
            }
            // The number counter is handed over and taken back, so that objects created afterwards
            // do not reuse numbers given out while the trees were written.
            int32_t last = LastObjectNumber();
            w.SeekEnd();
            names.WriteTrees(*catalog, last, true, catalogChanged, Security(), &Xref(), UpdateStream());
            SetLastObjectNumber(last);
            if (names.Failed())
                throw std::runtime_error("the update cannot be written");
        }
        // Taken after WriteTrees, which received this same catalog object, so that the open and
        // document actions are added to what it left there.
        QByteArray catalogClear = w.Clear(*catalog);
        if (auto it = holders.find(catalogNumber); it != holders.end()) {
            w.WriteHolder(*doc.Catalog, catalogClear, it->second, catalogChanged);
            // Removed so that the loop over the remaining holders does not handle the catalog a
            // second time.
            holders.erase(it);
        }
        if (catalogChanged)
            w.WriteText(MakeObjectRef(catalogNumber, catalog->Generation), catalogClear);

        // Pages, annotations and fields, in object order.
        int32_t step = 0;
        for (auto& [number, events] : holders) {
            if (!Progress(int32_t(holders.size()), ++step, QStringLiteral("Page JS Actions"))) {
                // A cancel drops the whole update, including the catalog and the holders handled
                // so far, and not just the remaining ones.
                CancelUpdate();
                CloseDocument();
                LastError = QStringLiteral("cancelled");
                return false;
            }
            auto holder = TPDFObject::CreateFromNumber(doc.State, number);
            // Reported for events that carry a change; the other holders are still written.
            if (holder->Kind != vtDictionary) {
                for (const TJSActionEvent* e : events)
                    if (e->IsNew || e->IsChanged() || e->Deleted)
                        skip(e, QStringLiteral("object %1 cannot be read").arg(number));
                continue;
            }
            QByteArray clear = w.Clear(*holder);
            bool changed = false;
            w.WriteHolder(*holder, clear, events, changed);
            // Often false although scripts were edited: when the action or script object was
            // rewritten under its own number, the holder still points to it correctly.
            if (changed)
                w.WriteText(MakeObjectRef(number, holder->Generation), clear);
        }
    } catch (const std::exception& e) {
        CancelUpdate();
        CloseDocument();
        LastError = QString::fromUtf8(e.what());
        return false;
    }
    if (!FinishUpdate(sourceFileName, targetFileName, createBackup, false, 0))
        return false;
    // Comes after FinishUpdate, so the target file is already written with the events that could
    // be placed, even though the result is false.
    if (!Skipped.empty()) {
        LastError = QStringLiteral("%1 event(s) could not be placed").arg(Skipped.size());
        return false;
    }
    return true;
}

} // namespace tessivo::pdf::engine
