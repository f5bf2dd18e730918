// The end of each source and of the file: named destinations, outlines,
// layers and the form merged from the sources; catalog, page tree,
// encryption, Info and the cross-reference section; the catalog of an
// insert update.

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/NewDocText.h"
#include "pdf/engine/newdoc/PdfReferenceScan.h"
#include "pdf/engine/outline/PdfOutline.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdf/reader/text/PdfDates.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_set>

namespace tessivo::pdf::engine {

using namespace newdoc;

namespace {

// Closes a PDF output in two stages. When a source ends, EndSource gathers its destinations,
// outline, layer arrays and form fields into members, as output object numbers or as texts with
// clear strings. At the end of a new file finishDocument builds the catalog, page tree and Info
// from them as objects 1, 2 and 3 and writes the cross-reference section; for an insert
// updateInsertCatalog merges them into the target's catalog. Source numbers are translated through
// Map, where 0 means not copied. Renames must be settled before pages are written, so that links
// and listed names agree.
constexpr int kLeafNames = 50;
// Keys that tie an outline item to its neighbours. writeKeptItems strips them from each copy
// before the copy's references are followed: /Next or /Parent would otherwise pull the rest of the
// source's outline into the output, including items that were pruned.
const QByteArray kLinkKeys[] = {"/First", "/Last", "/Count", "/Parent", "/Next", "/Prev"};

// A literal string of bytes (strings stay in clear in the texts the writer
// makes: the object that holds them encrypts them when it is written).
QByteArray literalBytes(const QByteArray& bytes) { return "(" + EscapePDFString(bytes) + ")"; }

// A PDF text string: PDFDocEncoding where it holds the text, else UTF-16BE
// with its byte-order mark.
QByteArray textStringBytes(const QString& text) { return literalBytes(WideToPDFTextString(text, true)); }

// ".k" in the encoding of name: UTF-16 after a byte-order mark, else bytes.
QByteArray renamedName(const QByteArray& name, int64_t k)
{
    // For k = 2 the suffix is .2: a name in bytes gains 2E 32, a big-endian UTF-16 name gains 00
    // 2E 00 32 and a little-endian one 2E 00 32 00. Single bytes after a byte-order mark would be
    // read as one wrong character.
    const QByteArray suffix = "." + num(k);
    if (name.startsWith("\xFE\xFF") || name.startsWith("\xFF\xFE")) {
        const bool big = name.startsWith("\xFE\xFF");
        QByteArray wide;
        for (char c : suffix) {
            wide.append(big ? '\0' : c);
            wide.append(big ? c : '\0');
        }
        return name + wide;
    }
    return name + suffix;
}

// The current local time as a PDF date. Looking up the zone's offset costs
// more than the rest of a one-page file, and a split finishes many files in
// the same second.
QByteArray nowAsPDFDate()
{
    // Kept per thread, so no lock is needed. The start value -1 cannot equal the present time, so
    // the first call in a thread formats the text.
    thread_local qint64 second = -1;
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        TDateTime dt = 0;
        SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::fromSecsSinceEpoch(now)), dt);
        text = DateTimeToPDFDate(dt);
        second = now;
    }
    return text;
}

// Falls back to the file name without its directory and last suffix: report.v2.pdf gives
// report.v2.
QString titleOf(const TCustomDocument& document)
{
    if (!document.Title.isEmpty())
        return document.Title;
    return QFileInfo(document.FileName).completeBaseName();
}

// The reference an item text is, or number 0.
TPDFObjectRef referenceOf(const QByteArray& text)
{
    TPDFObjectRef ref;
    // Positions in these texts count from 1, so this is the first character; by the same rule 3 is
    // the first one after the << of a dictionary.
    int32_t pos = 1;
    if (pdf::GetNextValueType(text, pos) == vtReference)
        ReadReference(text, pos, ref);
    return ref;
}

// A copy of object that is direct: its strings keep the key they were
// encrypted with.
std::unique_ptr<TPDFObject> directCopy(const TPDFObject& object)
{
    // A direct copy has no object number from which a key could be derived, so Container carries
    // the key of the object its strings came from. Callers edit the copy and leave the source's
    // object as it is.
    auto copy = TPDFObject::CreateDirect(object.State, object.Text);
    copy->Container = stringKeyOf(object);
    copy->ClearStrings = object.ClearStrings;
    return copy;
}

} // namespace

// ---- Output objects ----------------------------------------------------------------

bool TNewPDFDocument::writeOwn(int32_t number, const QByteArray& text)
{
    // The text must already hold output object numbers and clear strings: no source handler is
    // passed, only the target's. The entry is added after the write has succeeded, so a failed
    // write leaves nothing in the cross-reference section.
    if (!Output || !Xref)
        return false;
    auto o = TPDFObject::CreateFromText(text);
    const int64_t at = o->WriteTo(Output, nullptr, TargetHandler, number, EncryptOutput != 0 && TargetHandler);
    if (at < 0)
        return false;
    // The position within Output is shifted by OffsetAdjust to give the offset that the
    // cross-reference section has to state.
    Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
    return true;
}

// Does what writeOwn does, and also leaves an error text that names the object, for callers
// without a message of their own.
bool TNewPDFDocument::WriteCreatorObject(int32_t number, const QByteArray& text)
{
    if (!writeOwn(number, text))
        return fail(QStringLiteral("object %1 cannot be written").arg(number));
    return true;
}

// The version only goes up here: a source that needs 14 after one that needed 16 leaves 16.
// VersionRaised tells the end of the file that the content asked for Version, so that a lower
// version given by the caller does not win.
void TNewPDFDocument::raiseVersion(int32_t version)
{
    if (version > Version) {
        Version = version;
        VersionRaised = 1;
    }
}

// Resets what was gathered for one output. A new member that collects across sources must be reset
// here too, or its content shows up in the next file. formQ_ goes to -1 because 0 is a valid
// value. The encryption choice is forgotten as well, so the next output takes the key of its own
// first PDF source.
void TNewPDFDocument::clearCollected()
{
    Outlines.clear();
    DestNames.clear();
    DestDict.clear();
    AcroFormFields.clear();
    LayerNumbers.clear();
    LayerOrder.clear();
    LayerOn.clear();
    LayerOff.clear();
    LayerLocked.clear();
    FieldNames.clear();
    begunSource_ = nullptr;
    sourceOpen_ = false;
    sourceFirstKid_ = 0;
    layersAtBegin_ = 0;
    hadPdfSource_ = false;
    sourceDests_ = nullptr;
    renames_.clear();
    pendingFields_.clear();
    fieldListed_.clear();
    sourceGaveFields_ = false;
    formResources_.clear();
    formOtherResources_.clear();
    needAppearances_ = false;
    formDA_.clear();
    formQ_ = -1;
    encryptionChosen_ = false;
    encryptKeep_.reset();
    encryptHandler_ = nullptr;
    encryptNumber_ = 0;
    encryptID_.clear();
    encryptError_.clear();
    infoTaken_ = false;
    infoText_.clear();
    pageMode_.clear();
    creatorDocuments_.clear();
    placedForms_.clear();
    targetMap_.clear();
    targetDestNames_ = targetDestDict_ = 0;
    pageLabels_.clear();
    labelled_ = false;
}

// ---- Sources ----------------------------------------------------------------------

void TNewPDFDocument::chooseEncryption(TPDFDocument& source)
{
    // Only the first call of an output has an effect. A first source without a security handler
    // settles the choice too: the output then stays without a key, even if a later source is
    // encrypted.
    if (encryptionChosen_ || !EncryptOutput)
        return;
    // One key for the whole output: the first PDF source's. Its /Encrypt
    // and /ID go into the output, the key being bound to that /ID.
    encryptionChosen_ = true;
    // Holds on to the source's security object, because the raw handler pointer taken next is used
    // until the end of the output, by which time the source may have been closed.
    encryptKeep_ = source.Doc().Security;
    encryptHandler_ = source.Security();
    if (!encryptHandler_)
        return;
    TargetHandler = encryptHandler_;
    const TTrailer& trailer = source.Doc().Trailer;
    // A dictionary given in the source's trailer becomes an object of the
    // output; its strings were never encrypted and stay as they are.
    const bool direct = !trailer.EncryptDict.isEmpty();
    auto dictionary = direct ? TPDFObject::CreateFromText(trailer.EncryptDict)
                             : TPDFObject::Create(source.State, trailer.Encrypt);
    if (dictionary->Kind != vtDictionary) {
        encryptError_ = QStringLiteral("the /Encrypt dictionary of %1 cannot be read").arg(source.FileName);
        return;
    }
    // Strings of the encryption dictionary must go out unencrypted: a reader needs them before it
    // can work out the key.
    dictionary->KeepStrings = true;
    // A false result alone does not count as a failure; only a set error text does.
    if (!WriteObjectTree(*dictionary, false) && !LastError.isEmpty()) {
        encryptError_ = QStringLiteral("the /Encrypt dictionary: ") + LastError;
        return;
    }
    // A direct dictionary has no number that Map could translate, so it is written here under a
    // new one, with both handlers null to leave its strings alone. An indirect one went out with
    // WriteObjectTree, and Map tells the number it got.
    if (direct) {
        const int32_t number = ++LastNumber;
        const int64_t at = dictionary->WriteTo(Output, nullptr, nullptr, number, false);
        if (at < 0) {
            encryptError_ = QStringLiteral("the /Encrypt dictionary cannot be written");
            return;
        }
        Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
        encryptNumber_ = number;
    } else {
        encryptNumber_ = (*Map)[size_t(dictionary->Number)];
    }
    encryptID_ = trailer.ID;
}

void TNewPDFDocument::takeDocumentEntries(TPDFDocument& source)
{
    if (!source.Catalog)
        return;
    // A later source with a page mode replaces an earlier one's, whereas Info below is taken once.
    const QByteArray& mode = NewDocSourceReadsOf(source).PageMode;
    if (!mode.isEmpty())
        pageMode_ = mode;
    // The first source's Info, read now: later the source may be closed.
    if (infoTaken_ || collectingTarget_ || source.Doc().Trailer.Info.Number <= 0)
        return;
    auto info = TPDFObject::Create(source.State, source.Doc().Trailer.Info);
    if (info->Kind != vtDictionary)
        return;
    // Set before the strings are converted: if that fails, infoText_ stays empty and no later
    // source's Info steps in. finishDocument then writes an Info of its own.
    infoTaken_ = true;
    auto copy = directCopy(*info);
    // Objects that Info refers to are written now, and the copy's text gets their output numbers.
    // LastError is put back afterwards, because a part of Info that cannot be copied must not fail
    // the source.
    if (!FindPDFReferences(copy->Text).empty()) {
        const QString error = LastError;
        WriteObjectTree(*copy, false);
        LastError = error;
    }
    bool ok = true;
    // Without a target handler the strings come out in clear, which is what writeOwn expects when
    // it writes Info as object 3 and encrypts it with that object's key.
    infoText_ = copy->ReencryptStrings(SourceHandler, nullptr, false, 0, &ok);
    if (!ok)
        infoText_.clear();
}

// Lists the source's destinations once into reads_->Dests and then works out, anew for each
// output, which names clash with those already collected. The list belongs to the source document
// and outlives an output; sourceDests_ and renames_ are valid only until EndSource.
void TNewPDFDocument::readSourceDests()
{
    sourceDests_ = nullptr;
    renames_.clear();
    const TPDFObject* catalog = sourceCatalog();
    if (!catalog)
        return;
    // Read once per document: every output of a split asks again.
    std::vector<TSourceDest>& listed = reads_->Dests;
    sourceDests_ = &listed;
    if (reads_->DestsRead)
        return renameClashingDests();
    // Set before reading starts, so a damaged tree that throws halfway is not tried again for the
    // next output.
    reads_->DestsRead = true;
    // Both kinds of names: a name object binds in the /Dests dictionary, a
    // string in the tree, and a file may hold both.
    try {
        std::unique_ptr<TPDFObject> root;
        if (const auto names = catalog->GetKeyObject("/Names"); names && names->Kind == vtDictionary) {
            root = names->GetKeyObject("/Dests");
            if (root && root->Kind != vtDictionary)
                root.reset();
        }
        if (root) {
            // Every node once, depth first, /Kids in order, to the nesting limit.
            struct Pending {
                std::unique_ptr<TPDFObject> Node;
                int32_t Depth;
            };
            // A stack of its own in place of recursion, so a deeply nested tree cannot use up the
            // call stack.
            std::vector<Pending> stack;
            stack.push_back(Pending{std::move(root), 1});
            std::unordered_set<int32_t> seen;
            const int32_t maxDepth = Source->Doc().Limits.MaxNesting;
            while (!stack.empty()) {
                Pending p = std::move(stack.back());
                stack.pop_back();
                if (!p.Node || p.Node->Kind != vtDictionary)
                    continue;
                // An object met a second time is skipped, which ends loops in /Kids. Direct nodes
                // have no number to compare and pass.
                if (p.Node->Number > 0 && !seen.insert(p.Node->Number).second)
                    continue;
                if (const auto names = p.Node->GetKeyObject("/Names"); names && names->Kind == vtArray) {
                    const int32_t n = names->ItemCount();
                    // The array alternates between name and value; a single item left over at the
                    // end has no value and is passed over.
                    for (int32_t i = 0; i + 1 < n; i += 2) {
                        const auto key = names->GetItem(i);
                        if (!key || (key->Kind != vtLiteralString && key->Kind != vtHexString))
                            continue;
                        TSourceDest d;
                        d.Name = key->AsString();
                        d.FromTree = true;
                        // The raw item text is looked at instead of the resolved object, so that a
                        // reference stays a reference. Its object is read only when
                        // destinationPage or collectDests needs it.
                        const QByteArray& value = names->Items->Items[size_t(i + 1)];
                        if (pdf::GetValueType(value) == vtReference)
                            d.Ref = referenceOf(value);
                        else
                            d.Direct = names->GetItem(i + 1);
                        listed.push_back(std::move(d));
                    }
                }
                const auto kids = p.Node->GetKeyObject("/Kids");
                if (!kids || kids->Kind != vtArray || p.Depth >= maxDepth)
                    continue;
                // Pushed from last to first because the stack hands out the newest entry first:
                // with kids A and B, everything below A is listed before B. The order matters,
                // since collectDests lets the first of two equal names stand.
                for (int32_t i = kids->ItemCount() - 1; i >= 0; --i)
                    stack.push_back(Pending{kids->GetItem(i), p.Depth + 1});
            }
        }
        if (const auto dests = catalog->GetKeyObject("/Dests"); dests && dests->Kind == vtDictionary) {
            // Keys as the text has them (#xx decoded), values as listed.
            const TPDFObjectRef key = stringKeyOf(*dests);
            int32_t pos = 3;
            TDictionaryEntries entries(dests->Text, pos);
            QByteArray name;
            uint8_t type = vtNone;
            while (entries.Next(name, type)) {
                QByteArray value;
                ReadValueText(type, dests->Text, pos, value);
                TSourceDest d;
                d.Name = name;
                if (type == vtReference) {
                    d.Ref = referenceOf(value);
                } else {
                    d.Direct = TPDFObject::CreateDirect(dests->State, value);
                    // The value was cut out of the dictionary as text, so it has to be told whose
                    // key its strings were encrypted with.
                    d.Direct->Container = key;
                }
                listed.push_back(std::move(d));
            }
        }
    } catch (const std::exception&) {
        // A tree that cannot be read gives what was read of it.
    }
    renameClashingDests();
}

void TNewPDFDocument::renameClashingDests()
{
    // Names that the collected ones (of either kind: readers look a name up
    // in both) already hold get ".K", the first free K from the number of
    // outline items plus one: links and bookmarks of this source's pages
    // are given the new name as they are written. One name of both kinds
    // gets one new name.
    if (DestNames.empty() && DestDict.empty())
        return;
    auto collected = [&](const QByteArray& name) { return DestNames.count(name) || DestDict.count(name); };
    // own keeps a new name from hitting another name of this source, and taken keeps it from
    // hitting one given out earlier in this pass.
    std::set<QByteArray, TPDFByteOrder> own, taken;
    for (const TSourceDest& d : *sourceDests_)
        own.insert(d.Name);
    // With no outline items the numbers start at 0. With three they start at 4, so a clashing
    // Intro becomes Intro.4, or Intro.5 if Intro.4 is in use already.
    const int64_t base = Outlines.empty() ? 0 : int64_t(Outlines.size()) + 1;
    for (const TSourceDest& d : *sourceDests_) {
        if (!collected(d.Name) || renames_.count(d.Name))
            continue;
        for (int64_t k = base;; ++k) {
            const QByteArray candidate = renamedName(d.Name, k);
            if (!collected(candidate) && !own.count(candidate) && !taken.count(candidate)) {
                renames_[d.Name] = candidate;
                taken.insert(candidate);
                break;
            }
        }
    }
}

// ---- Destination renames ----------------------------------------------------------

bool TNewPDFDocument::RenameDestinationRef(TPDFObject& object)
{
    if (renames_.empty() || object.Kind != vtDictionary)
        return true;
    // The names are changed in a copy of the text, which is stored only if it differs. Items holds
    // the parsed form of the old text and must be dropped with it, or later readers of the object
    // would still see the old names.
    QByteArray text = object.Text;
    if (!renameDestIn(text, stringKeyOf(object), 0))
        return false;
    if (text != object.Text) {
        object.Text = text;
        object.Items.reset();
    }
    return true;
}

// Renames destinations in one dictionary text and in the dictionaries it holds directly: actions,
// chained actions and annotations. key belongs to the indirect object around them, because strings
// in nested direct values are encrypted with it. On false, a string could not be decrypted or
// encoded and the caller's text is unchanged.
bool TNewPDFDocument::renameDestIn(QByteArray& dictionary, TPDFObjectRef key, int depth)
{
    // Bounds the recursion through nested direct dictionaries, such as a long /Next chain.
    // Anything deeper is left as it stands and does not count as an error.
    if (depth > 20)
        return true;
    auto d = TPDFObject::CreateFromText(dictionary);
    if (d->Kind != vtDictionary)
        return true;
    bool changed = false;
    // Without an object number or a string handler the strings are taken as clear text and
    // compared as they are.
    TPasswordPDFSecurity* handler = key.Number > 0 && SourceHandler && SourceHandler->HasStringHandler()
                                        ? SourceHandler
                                        : nullptr;
    // A destination given by name: the new name, stored as the holder's
    // strings are (encrypted with its key in the source).
    auto renameValue = [&](const QByteArray& entry) -> bool {
        const uint8_t t = d->GetValueType(entry);
        if (t == vtName) {
            const auto found = renames_.find(d->GetNameValue(entry));
            if (found != renames_.end()) {
                d->SetValue(entry, nameToken(found->second));
                changed = true;
            }
            return true;
        }
        if (t != vtLiteralString && t != vtHexString)
            return true;
        // renames_ is keyed by clear names, so the raw bytes are decrypted for the lookup. The new
        // name is then encrypted with the same key, because the later write treats all strings of
        // the object alike and would garble a clear one among them.
        QByteArray raw;
        if (!d->TryGetString(entry, raw, false))
            return true;
        bool ok = true;
        const QByteArray name = handler ? handler->DecryptString(raw, dkString, key.Number, key.Generation, false, &ok)
                                        : raw;
        if (!ok)
            return false;
        const auto found = renames_.find(name);
        if (found == renames_.end())
            return true;
        QByteArray encoded;
        if (!EncodeStringForOutput(found->second, handler, key.Number, encoded, key.Generation))
            return false;
        d->SetValue(entry, "(" + encoded + ")");
        changed = true;
        return true;
    };
    // Changes only a dictionary held in place. One held by reference is an object of its own and
    // has to pass through RenameDestinationRef itself.
    auto renameDirect = [&](const QByteArray& entry) -> bool {
        if (d->GetValueType(entry) != vtDictionary)
            return true;
        int32_t pos = 0;
        FindTopLevelKey(d->Text, entry, pos);
        QByteArray value;
        ReadValueText(vtDictionary, d->Text, pos, value);
        QByteArray renamed = value;
        if (!renameDestIn(renamed, key, depth + 1))
            return false;
        if (renamed != value) {
            d->SetValue(entry, renamed);
            changed = true;
        }
        return true;
    };
    if (!renameValue("/Dest"))
        return false;
    // /D is renamed only in a GoTo action. A GoToR action has a /D too, but it names a destination
    // in another file, which keeps its names.
    if (d->GetNameValue("/S") == "GoTo" && !renameValue("/D"))
        return false;
    if (!renameDirect("/A") || !renameDirect("/Next"))
        return false;
    // Direct annotations of a page.
    if (d->GetValueType("/Annots") == vtArray) {
        int32_t pos = 0;
        FindTopLevelKey(d->Text, "/Annots", pos);
        QByteArray arrayText;
        ReadValueText(vtArray, d->Text, pos, arrayText);
        int32_t p = 1;
        pdf::GetNextValueType(arrayText, p);
        std::vector<QByteArray> items;
        ReadArrayItems(arrayText, p, items);
        bool any = false;
        // References in the array are passed over, as those annotations are objects with their own
        // keys. The array is rebuilt only if a direct one changed.
        for (QByteArray& item : items) {
            if (pdf::GetValueType(item) != vtDictionary)
                continue;
            const QByteArray before = item;
            if (!renameDestIn(item, key, depth + 1))
                return false;
            any = any || item != before;
        }
        if (any) {
            QByteArray rebuilt = "[";
            for (size_t i = 0; i < items.size(); ++i)
                rebuilt += (i ? " " : "") + items[i];
            d->SetValue("/Annots", rebuilt + "]");
            changed = true;
        }
    }
    if (changed)
        dictionary = d->Text;
    return true;
}

// ---- Fields of the form -----------------------------------------------------------

bool TNewPDFDocument::beforeWrite(TPDFObject& object, int32_t number)
{
    // The rename comes first, and its failure stops the write. trackField merely notes widgets:
    // their top fields are looked up in resolveFields, when the objects around them have their
    // output numbers.
    if (!RenameDestinationRef(object))
        return false;
    trackField(object, number);
    return renameField(object, number);
}

// Notes a widget under both its numbers: the source's to trace its parents, the output's in case
// the widget is itself the field. Objects without a source number cannot be traced and are not
// noted.
void TNewPDFDocument::trackField(const TPDFObject& object, int32_t number)
{
    if (!Source || object.Number <= 0 || object.Kind != vtDictionary || object.GetNameValue("/Subtype") != "Widget")
        return;
    TPendingField field;
    field.Output = number;
    field.Source = object.Number;
    // Stored with the widget, because another page may be under way, with another overlay, by the
    // time the fields are resolved.
    field.Overlay = currentOverlay_;
    pendingFields_.push_back(field);
}

// fieldPathOf asks for this map only when a widget's own /Parent chain leads nowhere.
// FindPDFReferences takes the kids straight from the array's text, so direct kids, which have no
// number, are not part of the map.
void TNewPDFDocument::readFieldTree()
{
    if (!Source || !reads_ || reads_->FieldTreeRead)
        return;
    // Each node of the form's field tree with the node that lists it in
    // /Kids (0 for one of /Fields), read down once per source document.
    reads_->FieldTreeRead = true;
    std::unordered_map<int32_t, int32_t>& fieldParents = reads_->FieldParents;
    fieldParents.clear();
    const auto form = sourceCatalog() ? sourceCatalog()->GetKeyObject("/AcroForm") : nullptr;
    const auto fields = form && form->Kind == vtDictionary ? form->GetKeyObject("/Fields") : nullptr;
    if (!fields || fields->Kind != vtArray)
        return;
    struct Pending {
        TPDFObjectRef Ref;
        int32_t Parent;
        int32_t Depth;
    };
    std::vector<Pending> stack;
    for (const TPDFReferenceSpan& span : FindPDFReferences(fields->Text))
        stack.push_back({span.Ref, 0, 1});
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // The first parent found stands. A number that is in the map already is not read down
        // again, which ends loops and repeated references.
        if (!fieldParents.emplace(p.Ref.Number, p.Parent).second)
            continue;
        const auto node = TPDFObject::Create(Source->State, p.Ref);
        const auto kids = node->Kind == vtDictionary ? node->GetKeyObject("/Kids") : nullptr;
        if (!kids || kids->Kind != vtArray || p.Depth >= Limits.MaxNesting)
            continue;
        for (const TPDFReferenceSpan& span : FindPDFReferences(kids->Text))
            stack.push_back({span.Ref, p.Ref.Number, p.Depth + 1});
    }
}

// Gives the fields above a widget, nearest first: widget 12 below field 7 below field 3 gives 7,
// 3. An empty path means that the widget stands as its own top field, and a path of just 0 that it
// belongs to no field. topFieldOf turns these three cases into 3, the widget's own number and 0.
std::vector<int32_t> TNewPDFDocument::fieldPathOf(int32_t widget)
{
    std::vector<int32_t> path; // the widget's parent first, its top last
    // The widget is in the set from the start, so a parent chain that leads back to it stops
    // there.
    std::unordered_set<int32_t> seen{widget};
    // Up the widget's /Parent chain, as the source has it.
    auto node = TPDFObject::CreateFromNumber(Source->State, widget);
    // /FT or /T marks a widget that is merged with its field. Such a widget may be a top field
    // even when the form's /Fields does not list it.
    const bool field = node->Kind == vtDictionary &&
                       (node->GetValueType("/FT") != vtNone || node->GetValueType("/T") != vtNone);
    for (int depth = 0; node->Kind == vtDictionary && depth < Limits.MaxNesting; ++depth) {
        const TPDFObjectRef parent = node->GetReference("/Parent");
        if (parent.Number <= 0 || !seen.insert(parent.Number).second)
            break;
        auto next = TPDFObject::Create(Source->State, parent);
        if (next->Kind != vtDictionary)
            break;
        path.push_back(parent.Number);
        node = std::move(next);
    }
    if (!path.empty())
        return path;
    // A widget that does not name its parent: the field tree says which
    // field holds it.
    readFieldTree();
    if (!reads_)
        return path;
    const std::unordered_map<int32_t, int32_t>& fieldParents = reads_->FieldParents;
    // Climbs the map up to a field listed in /Fields, whose parent is 0. seen is shared with the
    // walk above and stops loops here as well.
    for (auto found = fieldParents.find(widget); found != fieldParents.end() && found->second > 0 &&
                                                 seen.insert(found->second).second;
         found = fieldParents.find(found->second))
        path.push_back(found->second);
    if (path.empty() && !field && !fieldParents.count(widget))
        path.push_back(0); // no field at all
    return path;
}

int32_t TNewPDFDocument::topFieldOf(int32_t widget)
{
    const std::vector<int32_t> path = fieldPathOf(widget);
    return path.empty() ? widget : path.back();
}

// Turns each noted widget into the output number of its top field and lists that number once in
// AcroFormFields. It needs the source, its Map and the overlays, so it runs in EndSource after the
// deferred objects are written and before the next source begins.
void TNewPDFDocument::resolveFields()
{
    // Copying a field may write further widgets: they are resolved too.
    for (int round = 0; round < 4 && !pendingFields_.empty(); ++round) {
    std::vector<TPendingField> pending;
    // Swapped out first, because WriteObjectTree and writeOverlaid below can add to pendingFields_
    // while this list is being read.
    pending.swap(pendingFields_);
    for (const TPendingField& f : pending) {
        const int32_t top = Source ? topFieldOf(f.Source) : 0;
        int32_t n = 0;
        // The widget is its own top field, so the number it was written under is the one to list.
        if (top == f.Source) {
            n = f.Output;
        } else if (top > 0 && f.Overlay) {
            // A page copied again: its own copy of the field, written now
            // when its widget does not lead to it.
            const auto found = f.Overlay->find(top);
            if (found != f.Overlay->end()) {
                // A 0 in the overlay marks an object that belongs to this copy of the page and is
                // not written yet. A field that is not in the overlay at all leaves n at 0 and is
                // not listed.
                n = found->second;
                if (n == 0 && writeOverlaid(top, f.Overlay))
                    n = (*f.Overlay)[top];
            }
        } else if (top > 0 && Map && size_t(top) < Map->size()) {
            n = (*Map)[size_t(top)];
            if (n == 0) {
                // Not reached from the widget: the field is copied with its
                // kids, the widgets among them already written.
                auto field = TPDFObject::CreateFromNumber(Source->State, top);
                // A field that cannot be copied must not fail the source, so the earlier error
                // text is put back and the number in Map alone decides whether the field is
                // listed.
                const QString error = LastError;
                if (field->Kind == vtDictionary)
                    WriteObjectTree(*field, false);
                LastError = error;
                n = (*Map)[size_t(top)];
            }
        }
        if (n <= 0)
            continue;
        // Indexed by output number and grown on demand. It lasts for the whole output, so two
        // widgets 12 and 13 below one field list that field only once.
        if (fieldListed_.size() <= size_t(n))
            fieldListed_.resize(size_t(n) + 1, false);
        if (fieldListed_[size_t(n)])
            continue;
        fieldListed_[size_t(n)] = true;
        AcroFormFields.push_back(n);
        // Tells collectFormDefaults that this source has a part in the form; a source whose fields
        // were not listed gives no defaults or resources.
        sourceGaveFields_ = true;
    }
    }
    pendingFields_.clear();
    if (sourceGaveFields_)
        collectFormDefaults();
}

// Merges the form-wide entries of a source. /DA and /Q come from the first source that has them,
// /NeedAppearances holds as soon as one source sets it, and /DR is joined by category and name.
// Errors inside /DR are put aside, so the form may lack a resource but the source does not fail.
void TNewPDFDocument::collectFormDefaults()
{
    if (!sourceCatalog() || !sourceGaveFields_)
        return;
    sourceGaveFields_ = false;
    const auto form = sourceCatalog()->GetKeyObject("/AcroForm");
    if (!form || form->Kind != vtDictionary)
        return;
    if (form->GetBoolean("/NeedAppearances", false))
        needAppearances_ = true;
    // The defaults fields without their own take: the first source's.
    QByteArray da;
    if (formDA_.isEmpty() && form->TryGetString("/DA", da, true))
        formDA_ = da;
    int64_t q = 0;
    // Only 0, 1 and 2 are valid alignments; other numbers are ignored and leave the entry open for
    // a later source.
    if (formQ_ < 0 && form->TryGetInteger("/Q", q) && q >= 0 && q <= 2)
        formQ_ = int32_t(q);
    const auto dr = form->GetKeyObject("/DR");
    if (!dr || dr->Kind != vtDictionary)
        return;
    const QString error = LastError;
    // The items of a dictionary alternate between key and value: if item i is /Font, item i + 1 is
    // the font dictionary or a reference to it.
    const int32_t n = dr->ItemCount();
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const QByteArray category = dr->Items->Items[size_t(i)];
        if (!category.startsWith('/'))
            continue;
        const auto value = dr->GetItem(i + 1);
        if (!value)
            continue;
        // The category's entries, their objects written for the output.
        auto entries = directCopy(*value);
        // Writes the fonts and other objects that the entries refer to and puts their output
        // numbers into the text. The strings are made clear right after, as the text moves into
        // the catalog, which has another key.
        WriteObjectTree(*entries, false);
        bool ok = true;
        const QByteArray clear = entries->ReencryptStrings(SourceHandler, nullptr, false, 0, &ok);
        if (!ok)
            continue;
        auto parsed = TPDFObject::CreateFromText(clear);
        // A category such as /ProcSet is an array and cannot be joined name by name, so the first
        // one met is kept whole.
        if (parsed->Kind != vtDictionary) {
            formOtherResources_.emplace(category, clear);
            continue;
        }
        auto& names = formResources_[category];
        const int32_t m = parsed->ItemCount();
        // emplace leaves an existing entry alone: if two sources both define /Helv, the first
        // one's font stays.
        for (int32_t k = 0; k + 1 < m; k += 2)
            names.emplace(parsed->Items->Items[size_t(k)], parsed->Items->Items[size_t(k + 1)]);
    }
    LastError = error;
}

// ---- The end of a source ---------------------------------------------------------------

bool TNewPDFDocument::EndSource(bool write, bool partial)
{
    // The order counts. Deferred objects go out first, so that Map is filled in; then the fields
    // are resolved through it; only then are destinations, outline and layers collected, because
    // they ask Map which pages and groups were copied.
    LastError.clear();
    bool ok = writeDeferred();
    resolveFields();
    // sourceOpen_ is cleared below, so a second call for the same source does not collect its
    // entries twice.
    if (ok && Output && Xref && sourceOpen_) {
        try {
            if (Source) {
                if (!Options.PagesOnly)
                    ok = collectDests(write, partial) && collectOutlines(write, partial);
                // Taken even with PagesOnly, which leaves out destinations and outlines: the
                // groups have come in with the content of the pages.
                if (ok)
                    collectLayerArrays();
            } else if (OtherSource && !Options.PagesOnly && Options.BookmarkAll && OtherSource->FirstOutputPage > 0) {
                // Such a source has no outline to copy, so a made item that leads to its first
                // page is all it can add. It needs that page's number, hence the test against 0.
                addMadeItem(titleOf(*OtherSource), OtherSource->FirstOutputPage, !Options.GroupBookmarks);
            }
        } catch (const std::exception& e) {
            ok = fail(QStringLiteral("the end of a source failed: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    // Reset after a failure too. These members describe the source that has just ended, and its
    // renames would be wrong for the next one.
    sourceOpen_ = false;
    sourceDests_ = nullptr;
    renames_.clear();
    copyOverlay_.reset();
    return ok;
}

// Gives the number of the source page that a destination shows, or 0. The destination is an array,
// or a dictionary with that array in /D. Its first item must be a reference to a page object: one
// that gives a plain page number yields 0.
int32_t TNewPDFDocument::destinationPage(const TSourceDest& d)
{
    const std::unique_ptr<TPDFObject> value =
        d.Ref.Number > 0 ? TPDFObject::Create(Source->State, d.Ref) : (d.Direct ? directCopy(*d.Direct) : nullptr);
    if (!value)
        return 0;
    std::unique_ptr<TPDFObject> inner;
    if (value->Kind == vtDictionary)
        inner = value->GetKeyObject("/D");
    TPDFObject* array = inner ? inner.get() : value.get();
    if (array->Kind != vtArray || array->ItemCount() < 1)
        return 0;
    const TPDFObjectRef page = referenceOf(array->Items->Items[0]);
    if (page.Number <= 0)
        return 0;
    // A page already marked in PageKinds spares reading the object; for others the object's own
    // /Type decides.
    const std::vector<uint8_t>& kinds = reads_->PageKinds;
    if ((size_t(page.Number) < kinds.size() && kinds[size_t(page.Number)] == 1) ||
        TPDFObject::Create(Source->State, page)->GetNameValue("/Type") == "Page")
        return page.Number;
    return 0;
}

// Groups the indices into reads_->Dests by page, once per source document. Later outputs of a
// split then only test pages against Map, without reading the destination objects again. Dests
// must be complete before the first call, which readSourceDests sees to.
const std::vector<std::pair<int32_t, std::vector<int32_t>>>& TNewPDFDocument::destinationsByPage()
{
    if (!reads_->DestsIndexed) {
        reads_->DestsIndexed = true;
        std::map<int32_t, std::vector<int32_t>> byPage;
        for (size_t i = 0; i < reads_->Dests.size(); ++i)
            if (const int32_t page = destinationPage(reads_->Dests[i]); page > 0)
                byPage[page].push_back(int32_t(i));
        reads_->DestsByPage.assign(byPage.begin(), byPage.end());
    }
    return reads_->DestsByPage;
}

// Adds the source's destinations to DestNames or DestDict, as a name with the number of an object.
// With write false an indirect value keeps its own number, which holds for an insert target whose
// objects stay where they are; otherwise the value is copied and listed under its output number.
bool TNewPDFDocument::collectDests(bool write, bool partial)
{
    if (!sourceDests_)
        return true;
    // With part of the pages, the destinations that show a copied page; the
    // page each shows was read once for every output.
    std::vector<int32_t> taken;
    if (partial) {
        for (const auto& [page, indices] : destinationsByPage())
            if (size_t(page) < Map->size() && (*Map)[size_t(page)] > 0)
                taken.insert(taken.end(), indices.begin(), indices.end());
        // Grouping by page has mixed up the document's order. Sorting the indices brings it back,
        // and with it the rule that the first of two equal names stands.
        std::sort(taken.begin(), taken.end());
    } else {
        taken.resize(sourceDests_->size());
        std::iota(taken.begin(), taken.end(), 0);
    }
    for (const int32_t i : taken) {
        const TSourceDest& d = (*sourceDests_)[size_t(i)];
        TNewDocDestNames& list = d.FromTree ? DestNames : DestDict;
        // Must be the same map that the links used while the pages were written; a name changed on
        // one side only would leave links without a target.
        const auto renamed = renames_.find(d.Name);
        const QByteArray name = renamed == renames_.end() ? d.Name : renamed->second;
        if (list.count(name))
            continue; // a name listed twice: the first stands
        std::unique_ptr<TPDFObject> value =
            d.Ref.Number > 0 ? TPDFObject::Create(Source->State, d.Ref) : (d.Direct ? directCopy(*d.Direct) : nullptr);
        if (!value || value->Kind == vtNone || value->Kind == vtNull)
            continue;
        int32_t number = 0;
        // Names list generation 0: a value of another keeps its number only
        // as a copy.
        if (!write && value->Number > 0 && value->Generation != 0)
            value = directCopy(*value);
        if (value->Number > 0) {
            if (!write) {
                number = value->Number;
            } else {
                if (!WriteObjectTree(*value, false) && !LastError.isEmpty())
                    return false;
                number = outputNumberOf(value->Number);
            }
        } else {
            // A direct value becomes an object of its own, because the tree and the dictionary
            // made at the end list references. What it refers to is written first, so that its
            // text holds output numbers. The error test relies on LastError being empty since
            // EndSource began.
            WriteObjectTree(*value, false);
            if (!LastError.isEmpty())
                return false;
            number = ++LastNumber;
            const int64_t at = value->WriteTo(Output, SourceHandler, TargetHandler, number, EncryptOutput != 0);
            if (at < 0)
                return fail(QStringLiteral("the destination %1 cannot be written").arg(QString::fromLatin1(name)));
            Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
        }
        if (number > 0)
            list[name] = number;
    }
    return true;
}

// ---- Outlines ----------------------------------------------------------------------------

std::vector<TKeptOutlineItem> TNewPDFDocument::PruneOutlineTree(TPDFBookmark& root, bool partial)
{
    // From the leaves up: an item whose destination page was not copied
    // and that keeps nothing below it goes. An item without a destination
    // (another action, or none) is not tied to a page: it goes only when it
    // has neither an action nor anything kept below it.
    std::function<std::vector<TKeptOutlineItem>(TPDFBookmark&)> keep = [&](TPDFBookmark& parent) {
        // Reads the source's bookmarks without changing them. Kids are decided before their
        // parent: a chapter whose page was left out still stays, without its destination, if a
        // section below it was copied. When the whole document is copied, nothing is dropped.
        std::vector<TKeptOutlineItem> kept;
        TPDFBookmarks* children = parent.GetChildren();
        for (int32_t i = 0; i < children->Count(); ++i) {
            TPDFBookmark* b = children->GetItem(i);
            TKeptOutlineItem item;
            item.Bookmark = b;
            item.Kids = keep(*b);
            if (partial) {
                const auto destination = b->GetDestination();
                bool copied = false;
                if (destination) {
                    // An index below 0 means that the destination leads to no page of this
                    // document, so it counts as not copied.
                    const int32_t index = b->GetPageIndex();
                    if (index >= 0) {
                        const TPDFObjectRef ref = Source->PagesTree.GetPageRef(index);
                        copied = ref.Number > 0 && size_t(ref.Number) < Map->size() && (*Map)[size_t(ref.Number)] > 0;
                    }
                    item.KeepDestination = copied;
                } else {
                    // No destination was found, so an /A here is an action of another kind, such
                    // as opening a web address, and works without any copied page.
                    item.KeepDestination = b->Item && b->Item->GetValueType("/A") != vtNone;
                }
                if (!item.KeepDestination && item.Kids.empty())
                    continue;
            }
            kept.push_back(std::move(item));
        }
        return kept;
    };
    return keep(root);
}

// Writes a row of siblings and, by recursion, what lies below them. It hands back the first and
// last number and how many items show while the parent is open. With top given, this row is stored
// there as TOutLines and not yet written, because its parent and the siblings from later sources
// are known only at the end of the file.
bool TNewPDFDocument::writeKeptItems(std::vector<TKeptOutlineItem>& items, int32_t parent, bool write,
                                     int32_t& first, int32_t& last, int32_t& visible,
                                     std::vector<std::unique_ptr<TOutLines>>* top)
{
    first = last = visible = 0;
    if (items.empty())
        return true;
    // Siblings are numbered before any is written: each names the next.
    std::vector<int32_t> numbers(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        TPDFObject* item = items[i].Bookmark->Item.get();
        // An insert target's own items keep their number, since they are replaced in place; that
        // works only for generation 0, the one used in the links here. Copied items get new
        // numbers.
        numbers[i] = !write && item && item->Number > 0 && item->Generation == 0 ? item->Number : ++LastNumber;
    }
    first = numbers.front();
    last = numbers.back();
    for (size_t i = 0; i < items.size(); ++i) {
        TPDFBookmark& b = *items[i].Bookmark;
        if (!b.Item || b.Item->Kind != vtDictionary)
            return fail(QStringLiteral("an outline item cannot be read"));
        auto copy = directCopy(*b.Item);
        for (const QByteArray& key : kLinkKeys)
            copy->SetValue(key, std::nullopt);
        // An item kept only for the sake of its kids loses its destination, which would lead to a
        // page that is not in the output.
        if (!items[i].KeepDestination) {
            copy->SetValue("/Dest", std::nullopt);
            copy->SetValue("/A", std::nullopt);
        }
        if (!RenameDestinationRef(*copy))
            return fail(QStringLiteral("an outline item cannot be read"));
        // Compared with the text from before, so that only an error raised by this copy stops the
        // outline.
        const QString error = LastError;
        WriteObjectTree(*copy, false);
        if (!LastError.isEmpty() && LastError != error)
            return false;
        int32_t kidFirst = 0, kidLast = 0, kidVisible = 0;
        // Kids go first, because the item's /First, /Last and /Count are made from what this call
        // hands back.
        if (!writeKeptItems(items[i].Kids, numbers[i], write, kidFirst, kidLast, kidVisible, nullptr))
            return false;
        const bool open = b.Open != 0;
        // An item counts itself and, when open, what shows below it: an open item with 3 visible
        // items below adds 4, a closed one adds 1.
        visible += 1 + (open ? kidVisible : 0);
        if (top) {
            bool ok = true;
            auto o = std::make_unique<TOutLines>();
            o->Number = numbers[i];
            o->First = kidFirst;
            o->Last = kidLast;
            o->Count = int32_t(items[i].Kids.size());
            o->Visible = kidVisible;
            o->Open = open;
            // Stored in clear: WriteCopiedOutlineItem adds the links at the end of the file, and
            // writeOwn encrypts the finished text.
            o->Text = copy->ReencryptStrings(SourceHandler, nullptr, false, 0, &ok);
            if (!ok)
                return fail(QStringLiteral("an outline item cannot be read"));
            top->push_back(std::move(o));
            continue;
        }
        // The value begins with a space to part the key from the number that follows it.
        copy->SetValue("/Parent", " " + refText(parent, 0));
        if (i > 0)
            copy->SetValue("/Prev", " " + refText(numbers[i - 1], 0));
        if (i + 1 < items.size())
            copy->SetValue("/Next", " " + refText(numbers[i + 1], 0));
        // A closed item states its count as a negative number: 3 items hidden below it give /Count
        // -3.
        if (kidFirst > 0)
            copy->InsertEntries("/First " + refText(kidFirst, 0) + "/Last " + refText(kidLast, 0) + "/Count " +
                                num(open ? kidVisible : -kidVisible));
        const int64_t at = copy->WriteTo(Output, SourceHandler, TargetHandler, numbers[i], EncryptOutput != 0);
        if (at < 0)
            return fail(QStringLiteral("an outline item cannot be written"));
        Xref->AddEntry(numbers[i], 0, xtInUse, at + OffsetAdjust);
    }
    return true;
}

// Makes a bookmark that leads to the first page of a source. With asText it is a ready dictionary
// text, completed later like a copied item. Otherwise Text stays empty, which marks a group
// heading: its fields can still be given kids, and WriteOutlineItem builds it from them.
void TNewPDFDocument::addMadeItem(const QString& title, int32_t firstPage, bool asText)
{
    auto o = std::make_unique<TOutLines>();
    o->Title = title;
    o->FirstPage = firstPage;
    o->Number = ++LastNumber;
    if (asText)
        o->Text = "<</Title" + textStringBytes(title) + "/Dest[" + refText(firstPage, 0) + "/Fit]>>";
    Outlines.push_back(std::move(o));
}

// A source adds its own top items, a made item, or a made heading with its own items below it,
// depending on its outline and on the options. It adds nothing if pruning left no items for a
// heading, or if it has no outline to use, and BookmarkAll is off.
bool TNewPDFDocument::collectOutlines(bool write, bool partial)
{
    // Kids holds the output's pages in order, and this source's begin at sourceFirstKid_. If it
    // added none, 0 keeps a made item from being created.
    int32_t firstPage = Kids.size() > sourceFirstKid_ ? Kids[sourceFirstKid_] : 0;
    if (collectingTarget_) {
        // The insert target's pages stay where they are.
        const TPDFObjectRef first = Source->PagesTree.GetPageRef(0);
        // Made items refer to the page with generation 0, so a first page of another generation
        // cannot be named and counts as none.
        firstPage = first.Generation == 0 ? first.Number : 0;
    }
    TPDFBookmark* root = nullptr;
    if (reads_ && reads_->HasOutlines)
        root = GetDocumentOutlineRoot(*Source);
    const bool hasOutline = root && root->Item && root->GetChildren()->Count() > 0;
    if (!Options.IncludeBookmarks || !hasOutline) {
        // The target of an insert keeps its outline as it is unless
        // bookmarks are merged.
        if (Options.BookmarkAll && firstPage > 0 && !(collectingTarget_ && !Options.IncludeBookmarks))
            addMadeItem(titleOf(*Source), firstPage, !Options.GroupBookmarks);
        return true;
    }
    std::vector<TKeptOutlineItem> kept = PruneOutlineTree(*root, partial);
    if (Options.GroupBookmarks && firstPage > 0) {
        if (kept.empty() && !Options.BookmarkAll)
            return true;
        addMadeItem(titleOf(*Source), firstPage, false);
        // The heading already has its number, which its items need as /Parent. Their first and
        // last numbers and counts are filled in once they are written; the heading itself is
        // written at the end of the file.
        TOutLines& item = *Outlines.back();
        int32_t first = 0, last = 0, visible = 0;
        if (!writeKeptItems(kept, item.Number, write, first, last, visible, nullptr))
            return false;
        item.First = first;
        item.Last = last;
        item.Count = int32_t(kept.size());
        item.Visible = visible;
        return true;
    }
    // Parent 0 is never written: the top items go into Outlines, and WriteOutlines gives them
    // their root.
    int32_t first = 0, last = 0, visible = 0;
    return writeKeptItems(kept, 0, write, first, last, visible, &Outlines);
}

// Builds a made item from its fields. Its kids were written when their source ended, so only the
// links to the root and to the other top items were still open.
bool TNewPDFDocument::WriteOutlineItem(const TOutLines& item, int32_t parent, int32_t prev, int32_t next)
{
    QByteArray text = "<</Title" + textStringBytes(item.Title) + "/Parent " + refText(parent, 0);
    if (item.FirstPage > 0)
        text += "/Dest[" + refText(item.FirstPage, 0) + "/Fit]";
    // Count holds the direct kids and is only tested for being there; /Count states Visible, which
    // also includes items below open kids.
    if (item.Count != 0)
        text += "/Count " + num(item.Open ? item.Visible : -item.Visible);
    if (item.First > 0)
        text += "/First " + refText(item.First, 0) + "/Last " + refText(item.Last, 0);
    if (prev > 0)
        text += "/Prev " + refText(prev, 0);
    if (next > 0)
        text += "/Next " + refText(next, 0);
    return writeOwn(item.Number, text + ">>");
}

// Completes the stored text of a copied item, or of one made as text. A link without a neighbour
// is removed, so the first item has no /Prev and the last no /Next.
bool TNewPDFDocument::WriteCopiedOutlineItem(const TOutLines& item, int32_t parent, int32_t prev, int32_t next)
{
    auto o = TPDFObject::CreateFromText(item.Text);
    if (o->Kind != vtDictionary)
        return false;
    o->SetValue("/Parent", " " + refText(parent, 0));
    o->SetValue("/Prev", prev > 0 ? std::optional<QByteArray>(" " + refText(prev, 0)) : std::nullopt);
    o->SetValue("/Next", next > 0 ? std::optional<QByteArray>(" " + refText(next, 0)) : std::nullopt);
    if (item.First > 0)
        o->InsertEntries("/First " + refText(item.First, 0) + "/Last " + refText(item.Last, 0) + "/Count " +
                         num(item.Open ? item.Visible : -item.Visible));
    return writeOwn(item.Number, o->Text);
}

// Writes the top items and the root that links them, and returns the root's reference as text. An
// empty result means that there are no items or that a write failed. A rootNumber above 0 is used
// as it is, as for an insert that replaces the old root; 0 takes a new number.
QByteArray TNewPDFDocument::WriteOutlines(int32_t rootNumber)
{
    if (Outlines.empty())
        return {};
    // A single made item with children stands for the whole outline.
    if (Outlines.size() == 1 && Outlines.front()->Text.isEmpty() && Outlines.front()->First > 0) {
        // The heading's own number becomes the root. Its kids already name it as /Parent, so they
        // need no change, and its title does not appear in the outline.
        const TOutLines& only = *Outlines.front();
        if (!writeOwn(only.Number, "<</Type/Outlines/First " + refText(only.First, 0) + "/Last " +
                                       refText(only.Last, 0) + "/Count " + num(only.Visible) + ">>"))
            return {};
        return refText(only.Number, 0);
    }
    if (rootNumber <= 0)
        rootNumber = ++LastNumber;
    int32_t count = 0;
    for (size_t i = 0; i < Outlines.size(); ++i) {
        const TOutLines& item = *Outlines[i];
        // Numbers were given out when the items were collected, so an item can name a next one
        // that is not written yet.
        const int32_t prev = i > 0 ? Outlines[i - 1]->Number : 0;
        const int32_t next = i + 1 < Outlines.size() ? Outlines[i + 1]->Number : 0;
        const bool ok = item.Text.isEmpty() ? WriteOutlineItem(item, rootNumber, prev, next)
                                            : WriteCopiedOutlineItem(item, rootNumber, prev, next);
        if (!ok)
            return {};
        // Two top items, one open with 3 items showing below it and one closed, give a root /Count
        // of 5.
        count += 1 + (item.Open ? item.Visible : 0);
    }
    if (!writeOwn(rootNumber, "<</Type/Outlines/First " + refText(Outlines.front()->Number, 0) + "/Last " +
                                  refText(Outlines.back()->Number, 0) + "/Count " + num(count) + ">>"))
        return {};
    return refText(rootNumber, 0);
}

// ---- Name trees ----------------------------------------------------------------------------

int32_t TNewPDFDocument::WriteDestsNameTree()
{
    if (DestNames.empty())
        return 0;
    // A reader finds a name by comparing it with /Limits, so names have to be sorted across the
    // leaves; they are taken in the order in which DestNames gives them.
    std::vector<int32_t> leaves;
    auto it = DestNames.begin();
    while (it != DestNames.end()) {
        QByteArray names;
        const QByteArray firstName = it->first;
        QByteArray lastName;
        // A leaf takes up to kLeafNames names: 120 names make leaves of 50, 50 and 20. lastName
        // follows along for /Limits, because the iterator has moved on when the leaf is written.
        for (int k = 0; k < kLeafNames && it != DestNames.end(); ++k, ++it) {
            names += literalBytes(it->first) + refText(it->second, 0);
            lastName = it->first;
        }
        const int32_t leaf = ++LastNumber;
        if (!writeOwn(leaf, "<</Limits[" + literalBytes(firstName) + literalBytes(lastName) + "]/Names[" + names + "]>>"))
            return 0;
        leaves.push_back(leaf);
    }
    QByteArray kids;
    for (int32_t leaf : leaves)
        kids += (kids.isEmpty() ? "" : " ") + refText(leaf, 0);
    // The root holds only /Kids and no /Limits, which belong to the nodes below a root.
    const int32_t root = ++LastNumber;
    return writeOwn(root, "<</Kids[" + kids + "]>>") ? root : 0;
}

int32_t TNewPDFDocument::WriteDestsDictionary()
{
    // Zero stands for an empty list as well as for a failed write. Callers ask only when there are
    // names, so they can take it as a failure; WriteDestsNameTree keeps the same rule.
    if (DestDict.empty())
        return 0;
    QByteArray text = "<<";
    for (const auto& [name, number] : DestDict)
        text += nameToken(name) + ' ' + refText(number, 0);
    const int32_t n = ++LastNumber;
    return writeOwn(n, text + ">>") ? n : 0;
}

// ---- Page labels -------------------------------------------------------------------------------

TOutputPageLabel SourcePageLabel(TPDFPagesTree& tree, int32_t index, bool& labelled)
{
    // Without a range the label is the plain page number. labelled is set but never cleared here,
    // so a single labelled page is enough to mark the whole output.
    TOutputPageLabel label;
    label.Number = int64_t(index) + 1;
    if (const TPageLabelEntry* range = tree.PageLabels().RangeOf(index)) {
        label.Style = range->Style;
        label.Prefix = range->Prefix;
        // In a range that begins at page index 4 with the start value 1, index 6 gets 6 + 1 - 4 =
        // 3.
        label.Number = int64_t(index) + range->Start - range->FirstPage;
        labelled = true;
    }
    return label;
}

// Joins one label per page into ranges. Pages labelled i, ii, 1, 2 give two ranges, at the indices
// 0 and 2: the third page changes the style and so cannot continue the first range.
QByteArray PageLabelsText(const std::vector<TOutputPageLabel>& labels)
{
    static const char* const styles[] = {"", "/S/D", "/S/R", "/S/r", "/S/A", "/S/a"};
    QByteArray nums;
    for (size_t i = 0; i < labels.size(); ++i) {
        const TOutputPageLabel& l = labels[i];
        if (i > 0) {
            const TOutputPageLabel& before = labels[i - 1];
            if (l.Style == before.Style && l.Prefix == before.Prefix && l.Number == before.Number + 1)
                continue; // the range before goes on
        }
        // A style beyond the table falls back to entry 0, without /S, and the label then consists
        // of its prefix alone.
        nums += (nums.isEmpty() ? "" : " ") + num(int64_t(i)) + "<<" + styles[l.Style < 6 ? l.Style : 0];
        if (!l.Prefix.isEmpty())
            nums += "/P" + textStringBytes(l.Prefix);
        // A range without /St starts at 1, so that value need not be stated.
        if (l.Number != 1)
            nums += "/St " + num(l.Number);
        nums += ">>";
    }
    return "<</Nums[" + nums + "]>>";
}

// ---- Layers ------------------------------------------------------------------------------------

void TNewPDFDocument::collectLayerArrays()
{
    // layersAtBegin_ is the number of groups when this source began. If it has added none, its
    // arrays have nothing to say about the output.
    if (LayerNumbers.size() <= layersAtBegin_ || !sourceCatalog())
        return;
    const auto properties = sourceCatalog()->GetKeyObject("/OCProperties");
    const auto d = properties && properties->Kind == vtDictionary ? properties->GetKeyObject("/D") : nullptr;
    if (!d || d->Kind != vtDictionary)
        return;
    // The source's arrays may name groups that no copied page uses. Only groups with an output
    // number in this set are let through.
    const std::set<int32_t> kept(LayerNumbers.begin(), LayerNumbers.end());
    // Arrays that an array holds by reference are taken once each: an array
    // that holds itself, even inside a nested one, or two references to
    // one, would otherwise be expanded again at every level.
    std::set<int32_t> seen;
    // Strings (labels, also hexadecimal ones), nested arrays and the kept
    // groups; anything else goes.
    std::function<QByteArray(TPDFObject&, int)> filter = [&](TPDFObject& array, int depth) -> QByteArray {
        // Returns the items without outer brackets, so that the arrays of several sources can be
        // joined into one. References become output numbers on the way.
        QByteArray out;
        const int32_t n = array.ItemCount();
        for (int32_t i = 0; i < n; ++i) {
            const QByteArray& text = array.Items->Items[size_t(i)];
            const uint8_t t = pdf::GetValueType(text);
            if (t == vtReference) {
                const TPDFObjectRef ref = referenceOf(text);
                const int32_t mapped =
                    ref.Number > 0 && size_t(ref.Number) < Map->size() ? (*Map)[size_t(ref.Number)] : 0;
                if (mapped > 0 && kept.count(mapped)) {
                    out += refText(mapped, 0) + ' ';
                    continue;
                }
                auto target = array.GetItem(i); // an array kept by reference
                if (target && target->Kind == vtArray && depth < 32 &&
                    (target->Number <= 0 || seen.insert(target->Number).second))
                    out += "[" + filter(*target, depth + 1) + "]";
            } else if (t == vtLiteralString || t == vtHexString) {
                const auto s = array.GetItem(i);
                // Labels are put in clear, because they leave the source's object and its key for
                // the output's catalog.
                out += literalBytes(s ? s->AsString() : QByteArray());
            } else if (t == vtArray && depth < 32) {
                const auto sub = array.GetItem(i);
                if (sub)
                    out += "[" + filter(*sub, depth + 1) + "]";
            }
        }
        return out.trimmed();
    };
    auto take = [&](const QByteArray& key, QByteArray& into, bool order) {
        const auto array = d->GetKeyObject(key);
        if (!array || array->Kind != vtArray)
            return;
        // Cleared for each key, because two of them may share an indirect array that both should
        // get. The array's own number goes in first, so that it is not entered again from inside.
        seen.clear();
        if (array->Number > 0)
            seen.insert(array->Number);
        QByteArray items = filter(*array, 0);
        if (items.isEmpty())
            return;
        // With GroupLayers the source's layers go below a label with its file name: 5 0 R 6 0 R
        // from plan.pdf become [(plan)5 0 R 6 0 R]. An order that already begins with a nested
        // array stays as it is.
        if (order && Options.GroupLayers && !items.startsWith('['))
            items = "[" + textStringBytes(QFileInfo(Source->FileName).completeBaseName()) + items + "]";
        into += (into.isEmpty() ? "" : " ") + items;
    };
    take("/Order", LayerOrder, true);
    take("/ON", LayerOn, false);
    take("/OFF", LayerOff, false);
    take("/Locked", LayerLocked, false);
}

// The text holds output numbers and clear strings. finishDocument can put it straight into its
// catalog text, while updateInsertCatalog has to key it for the target's catalog first.
QByteArray TNewPDFDocument::BuildOCProperties() const
{
    QByteArray groups;
    for (int32_t n : LayerNumbers)
        groups += (groups.isEmpty() ? "" : " ") + refText(n, 0);
    // /D is required: an empty one where no source gave arrays.
    QByteArray d;
    if (!LayerOrder.isEmpty())
        d += "/Order[" + LayerOrder + "]";
    if (!LayerOn.isEmpty())
        d += "/ON[" + LayerOn + "]";
    if (!LayerOff.isEmpty())
        d += "/OFF[" + LayerOff + "]";
    if (!LayerLocked.isEmpty())
        d += "/Locked[" + LayerLocked + "]";
    return "<</OCGs[" + groups + "]/D<<" + d + ">>>>";
}

// ---- The end of the file ----------------------------------------------------------------------

bool TNewPDFDocument::FinishDocument(const TTrailer& trailer, int32_t version, bool partial,
                                     const TNewDocSettings* settings, bool copyInfo)
{
    // Wraps finishDocument: exceptions become an error text, and the collected state is released
    // whether or not the file was finished, so that the object can begin another output.
    bool ok = false;
    try {
        ok = finishDocument(trailer, version, partial, settings, copyInfo);
    } catch (const std::exception& e) {
        ok = fail(QStringLiteral("the file cannot be finished: ") + QString::fromLocal8Bit(e.what()));
    }
    if (!ok) {
        // Kept aside, because the caller needs the reason for the failure and not whatever
        // dropOutput may leave.
        const QString why = LastError;
        dropOutput();
        LastError = why;
    }
    Output = nullptr;
    Xref.reset();
    Source = nullptr;
    reads_ = nullptr;
    // Both pointers are dropped before clearCollected lets go of encryptKeep_, the security object
    // that was held for the handler.
    SourceHandler = TargetHandler = nullptr;
    clearCollected();
    return ok;
}

// Writes what depends on all sources. Objects that the catalog names are written or numbered
// first, then come objects 1, 2 and 3, and last the cross-reference section, which needs every
// offset. trailer is taken by value, as its /Encrypt and /ID are replaced here. An insert update
// is refused.
bool TNewPDFDocument::finishDocument(TTrailer trailer, int32_t version, bool partial,
                                     const TNewDocSettings* settings, bool copyInfo)
{
    if (!Output || !Xref || InsertTarget)
        return fail(QStringLiteral("no file was begun"));
    if (sourceOpen_ && !EndSource(true, partial))
        return false;
    // chooseEncryption returns nothing, so its error waits here. A file with encrypted objects but
    // no readable /Encrypt dictionary could not be opened.
    if (!encryptError_.isEmpty())
        return fail(encryptError_);
    const QString cannot = QStringLiteral("the file's end cannot be written");
    const QByteArray layers = LayerNumbers.empty() ? QByteArray() : BuildOCProperties();
    // The page tree always becomes object 2, so the catalog can name it before it is written.
    QByteArray catalog = "<</Type/Catalog/Pages 2 0 R";
    // Each page keeps the label it had, once any source had labels.
    if (labelled_)
        catalog += "/PageLabels" + PageLabelsText(pageLabels_);
    const bool loop = settings && settings->FullScreen && settings->Loop;
    // Full screen wins over a source's page mode. That mode is used only if there is something for
    // it to show: layers, or an outline when a PDF was among the sources.
    if (settings && settings->FullScreen)
        catalog += "/PageMode/FullScreen";
    else if (!pageMode_.isEmpty() && (!layers.isEmpty() || (!Outlines.empty() && hadPdfSource_)))
        catalog += "/PageMode" + nameToken(pageMode_);
    if (!layers.isEmpty())
        catalog += "/OCProperties" + layers;
    // With GroupBookmarks, a lone item without kids is left out unless BookmarkAll asked for it.
    if (!Outlines.empty() && (Outlines.size() > 1 || Outlines.front()->First > 0 || Options.BookmarkAll ||
                              !Options.GroupBookmarks)) {
        const QByteArray root = WriteOutlines(0);
        if (root.isEmpty())
            return fail(cannot);
        catalog += "/Outlines " + root;
    }
    // One /Names for the destinations and the script that loops.
    QByteArray names;
    if (!DestNames.empty()) {
        const int32_t tree = WriteDestsNameTree();
        if (tree == 0)
            return fail(cannot);
        names += "/Dests " + refText(tree, 0);
    }
    if (loop) {
        // Looping is a setting of the viewer and has no catalog entry, so a script sets it.
        // Scripts listed in the /JavaScript name tree run when the document is opened.
        const int32_t script = ++LastNumber, tree = ++LastNumber;
        if (!writeOwn(script, "<</S/JavaScript/JS" + textStringBytes(QStringLiteral("app.fs.loop = true;")) + ">>") ||
            !writeOwn(tree, "<</Names[" + textStringBytes(QStringLiteral("LoopAfterLastPage")) + refText(script, 0) + "]>>"))
            return fail(cannot);
        names += "/JavaScript " + refText(tree, 0);
    }
    if (!names.isEmpty()) {
        const int32_t n = ++LastNumber;
        if (!writeOwn(n, "<<" + names + ">>"))
            return fail(cannot);
        catalog += "/Names " + refText(n, 0);
    }
    if (!DestDict.empty()) {
        const int32_t n = WriteDestsDictionary();
        if (n == 0)
            return fail(cannot);
        catalog += "/Dests " + refText(n, 0);
    }
    if (!AcroFormFields.empty()) {
        QByteArray fields;
        for (int32_t f : AcroFormFields)
            fields += (fields.isEmpty() ? "" : " ") + refText(f, 0);
        catalog += "/AcroForm<</Fields[" + fields + "]";
        if (!formResources_.empty() || !formOtherResources_.empty()) {
            catalog += "/DR<<";
            for (const auto& [category, entries] : formResources_) {
                catalog += category + "<<";
                for (const auto& [name, value] : entries)
                    catalog += name + ' ' + value;
                catalog += ">>";
            }
            // A key may stand only once in a dictionary, so a category kept whole gives way where
            // another source had one that could be merged by name.
            for (const auto& [category, value] : formOtherResources_)
                if (!formResources_.count(category))
                    catalog += category + ' ' + value;
            catalog += ">>";
        }
        if (!formDA_.isEmpty())
            catalog += "/DA" + literalBytes(formDA_);
        if (formQ_ >= 0)
            catalog += "/Q " + num(formQ_);
        if (needAppearances_)
            catalog += "/NeedAppearances true";
        catalog += ">>";
    }
    if (!writeOwn(1, catalog + ">>"))
        return fail(cannot);
    QByteArray kids;
    for (int32_t k : Kids)
        kids += (kids.isEmpty() ? "" : " ") + refText(k, 0);
    if (!writeOwn(2, "<</Type/Pages/Kids[" + kids + "]/Count " + num(PageCount) + ">>"))
        return fail(cannot);
    // Info: the first PDF source's, or one of the writer's own.
    QByteArray info;
    if (copyInfo && infoTaken_ && !infoText_.isEmpty()) {
        info = infoText_;
    } else {
        info = "<</CreationDate" + literalBytes(nowAsPDFDate());
        // The settings count only for an Info of the writer's own; a copied one goes out as the
        // source had it. Empty settings leave their key out.
        if (settings) {
            const std::pair<const char*, const QString*> entries[] = {{"/Title", &settings->Title},
                                                                      {"/Subject", &settings->Subject},
                                                                      {"/Author", &settings->Author},
                                                                      {"/Keywords", &settings->Keywords},
                                                                      {"/Producer", &settings->Producer}};
            for (const auto& [key, value] : entries)
                if (!value->isEmpty())
                    info += key + textStringBytes(*value);
        }
        info += ">>";
    }
    if (!writeOwn(3, info))
        return fail(cannot);
    const bool encrypted = encryptNumber_ > 0 && TargetHandler;
    // Cleared when the output is not encrypted: a reference left in the caller's trailer would
    // make readers try to decrypt a plain file.
    trailer.Encrypt = encrypted ? MakeObjectRef(encryptNumber_, 0) : TPDFObjectRef{};
    if (encrypted)
        trailer.ID = encryptID_;
    // If 14 was asked for but a source needed 17, the file becomes 17.
    int32_t v = version;
    if (VersionRaised)
        v = std::max(v, Version);
    // Taken before the section is written, as startxref has to give the place where it begins.
    const int64_t xrefAt = Output->pos();
    // Cross-reference streams came with PDF 1.5, hence the limit at 15.
    if (!Xref->WriteNewXref(trailer, v < 15, 3, encrypted ? encryptNumber_ : 0, 1, Output))
        return fail(cannot);
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (Output->write(tail) != tail.size())
        return fail(cannot);
    // The header went out before the needs of all sources were known, so it is written again if
    // the final version differs from the one it states.
    if (v > 0 && v != headerVersion_) {
        Version = v;
        if (!WriteHeader())
            return fail(cannot);
    }
    if (OutputFile)
        return CommitOutput();
    return true;
}

// ---- The catalog of an insert update ---------------------------------------------------------

bool TNewPDFDocument::updateInsertCatalog(int32_t insertAt)
{
    // The target's catalog is read, edited and written again under its own number and generation,
    // so that this later entry takes the place of the old one. insertAt is the index of the target
    // page before which the new pages stand.
    TPDFStruct& target = InsertTarget->Doc();
    auto catalog = TPDFObject::Create(InsertTarget->State, target.Trailer.Root);
    if (catalog->Kind != vtDictionary)
        return fail(QStringLiteral("the target's catalog cannot be read"));
    TPasswordPDFSecurity* handler = TargetHandler;
    // Whatever is set in the catalog must have its strings under this key, so texts from other
    // objects are converted before they go in.
    const TPDFObjectRef catalogKey = stringKeyOf(*catalog);
    // Texts with strings in clear become texts of the catalog.
    auto forCatalog = [&](QByteArray text, TPDFObjectRef from) {
        // An empty from means that the strings are in clear. The texts passed in are never empty,
        // so an empty result can stand for a failure.
        if (!rekeyStrings(text, handler, from, catalogKey))
            return QByteArray();
        return text;
    };
    auto writeTargetObject = [&](TPDFObject& object) {
        // With number 0 the object goes out under its own number, which the entry then names.
        const int64_t at = object.WriteTo(Output, handler, handler, 0, true);
        if (at < 0)
            return false;
        Xref->AddEntry(object.Number, object.Generation, xtInUse, at + OffsetAdjust);
        return true;
    };
    // Set only by edits to the catalog itself. Objects of their own, such as an indirect /Names,
    // are written on the spot and need no new catalog.
    bool changed = false;
    // a. Layers.
    if (!LayerNumbers.empty()) {
        QByteArray refs;
        for (int32_t n : LayerNumbers)
            refs += (refs.isEmpty() ? "" : " ") + refText(n, 0);
        QByteArray text;
        if (const auto existing = catalog->GetKeyObject("/OCProperties"); existing && existing->Kind == vtDictionary) {
            auto properties = TPDFObject::CreateFromText(existing->Text);
            // Strings added to it are keyed as its own.
            const TPDFObjectRef holderKey = existing->Number > 0 ? stringKeyOf(*existing) : catalogKey;
            if (properties->GetValueType("/OCGs") == vtArray) {
                const QByteArray groups = properties->GetArrayItemsText("/OCGs");
                properties->SetValue("/OCGs", "[" + groups + ' ' + refs + "]");
            }
            if (!LayerOrder.isEmpty() && properties->GetValueType("/D") == vtDictionary) {
                // GetDictionaryText gives the text without its opening <<, which has to be put
                // back before it can be parsed.
                auto d = TPDFObject::CreateFromText(properties->GetDictionaryText("/D").prepend("<<"));
                if (d->GetValueType("/Order") == vtArray) {
                    const QByteArray order = d->GetArrayItemsText("/Order");
                    QByteArray clearOrder = LayerOrder;
                    // The labels in LayerOrder are clear, while the text they join is still under
                    // its holder's key. They get that key first, so that one conversion to the
                    // catalog's key can then serve the whole text.
                    if (!rekeyStrings(clearOrder, handler, {}, holderKey))
                        return fail(QStringLiteral("the target's layers cannot be written"));
                    d->SetValue("/Order", "[" + order + ' ' + clearOrder + "]");
                    properties->SetValue("/D", d->Text);
                }
            }
            // An indirect /OCProperties becomes a direct part of the catalog, so its strings move
            // to the catalog's key. A direct one was under that key from the start.
            text = existing->Number > 0 ? forCatalog(properties->Text, stringKeyOf(*existing)) : properties->Text;
        } else {
            text = forCatalog(BuildOCProperties(), {});
        }
        if (text.isEmpty())
            return fail(QStringLiteral("the target's layers cannot be written"));
        catalog->SetValue("/OCProperties", text);
        changed = true;
    }
    // b. Outline.
    if (!Outlines.empty() && (Outlines.size() > 1 || Outlines.front()->First > 0)) {
        int32_t rootNumber = 0;
        // The old root is replaced under its own number where that is possible. A new number is
        // taken if a collected item already holds it, or if its generation is not 0, as writeOwn
        // enters objects with generation 0.
        const TPDFObjectRef old = catalog->GetReference("/Outlines");
        bool taken = false;
        for (const auto& item : Outlines)
            taken = taken || item->Number == old.Number;
        if (old.Number > 0 && !taken && old.Generation == 0)
            rootNumber = old.Number;
        const QByteArray root = WriteOutlines(rootNumber);
        if (root.isEmpty())
            return fail(QStringLiteral("the outline cannot be written"));
        catalog->SetValue("/Outlines", " " + root);
        changed = true;
    }
    // c. Named destinations of a name tree.
    if (DestNames.size() > targetDestNames_) {
        // Reached only when there are more names than the target itself brought. The new tree
        // takes the place of the old one and therefore lists the target's names together with the
        // inserted ones.
        const int32_t tree = WriteDestsNameTree();
        if (tree == 0)
            return fail(QStringLiteral("the named destinations cannot be written"));
        const TPDFObjectRef namesRef = catalog->GetReference("/Names");
        const auto names = catalog->GetKeyObject("/Names");
        // An indirect /Names is rewritten as its own object, a direct one is edited inside the
        // catalog, and a missing one is made. Where one exists, its other entries, such as
        // /JavaScript or /EmbeddedFiles, stay.
        if (names && names->Kind == vtDictionary && namesRef.Number > 0) {
            names->SetValue("/Dests", " " + refText(tree, 0));
            if (!writeTargetObject(*names))
                return fail(QStringLiteral("the named destinations cannot be written"));
        } else if (names && names->Kind == vtDictionary) {
            auto direct = TPDFObject::CreateFromText(names->Text);
            direct->SetValue("/Dests", " " + refText(tree, 0));
            catalog->SetValue("/Names", direct->Text);
            changed = true;
        } else {
            const int32_t n = ++LastNumber;
            if (!writeOwn(n, "<</Dests " + refText(tree, 0) + ">>"))
                return fail(QStringLiteral("the named destinations cannot be written"));
            catalog->SetValue("/Names", " " + refText(n, 0));
            changed = true;
        }
    }
    // d. A /Dests dictionary.
    if (DestDict.size() > targetDestDict_) {
        const int32_t n = WriteDestsDictionary();
        if (n == 0)
            return fail(QStringLiteral("the named destinations cannot be written"));
        catalog->SetValue("/Dests", " " + refText(n, 0));
        changed = true;
    }
    // The inserted fields join the target's form.
    if (!AcroFormFields.empty()) {
        QByteArray refs;
        for (int32_t f : AcroFormFields)
            refs += (refs.isEmpty() ? "" : " ") + refText(f, 0);
        const auto form = catalog->GetKeyObject("/AcroForm");
        if (form && form->Kind == vtDictionary) {
            auto edited = TPDFObject::CreateFromText(form->Text);
            // /Fields may be an array, a reference to one, or missing. With a reference only the
            // array object is written again, and the form around it stays as it is.
            const uint8_t t = edited->GetValueType("/Fields");
            if (t == vtArray) {
                const QByteArray items = edited->GetArrayItemsText("/Fields");
                edited->SetValue("/Fields", "[" + items + ' ' + refs + "]");
            } else if (t == vtReference) {
                auto array = TPDFObject::Create(InsertTarget->State, edited->GetReference("/Fields"));
                if (array->Kind == vtArray) {
                    // The text is cut at its last bracket and closed again after the new
                    // references: [7 0 R] with field 20 becomes [7 0 R 20 0 R]. Items still holds
                    // the old array and must go.
                    array->Text = array->Text.left(array->Text.lastIndexOf(']')) + ' ' + refs + "]";
                    array->Items.reset();
                    if (!writeTargetObject(*array))
                        return fail(QStringLiteral("the target's form cannot be written"));
                }
            } else {
                edited->SetValue("/Fields", "[" + refs + "]");
            }
            if (t != vtReference) {
                if (form->Number > 0) {
                    // edited was made from text alone and has no number. Its text goes into an
                    // object that carries the form's number, so the existing strings, still under
                    // that number's key, are treated correctly when it is written.
                    auto own = TPDFObject::Create(InsertTarget->State, MakeObjectRef(form->Number, form->Generation));
                    own->Text = edited->Text;
                    own->Items.reset();
                    if (!writeTargetObject(*own))
                        return fail(QStringLiteral("the target's form cannot be written"));
                } else {
                    catalog->SetValue("/AcroForm", edited->Text);
                    changed = true;
                }
            }
        } else {
            // The target has no form, so one is built from the defaults collected with the fields.
            // Its strings are clear at first and are keyed for the catalog below.
            QByteArray text = "<</Fields[" + refs + "]";
            if (needAppearances_)
                text += "/NeedAppearances true";
            if (!formDA_.isEmpty())
                text += "/DA" + literalBytes(formDA_);
            if (formQ_ >= 0)
                text += "/Q " + num(formQ_);
            if (!formResources_.empty()) {
                text += "/DR<<";
                for (const auto& [category, entries] : formResources_) {
                    text += category + "<<";
                    for (const auto& [name, value] : entries)
                        text += name + ' ' + value;
                    text += ">>";
                }
                text += ">>";
            }
            const QByteArray keyed = forCatalog(text + ">>", {});
            if (keyed.isEmpty())
                return fail(QStringLiteral("the target's form cannot be written"));
            catalog->SetValue("/AcroForm", keyed);
            changed = true;
        }
    }
    // Labels: the target's pages keep theirs, the inserted pages bring
    // theirs, so that no label after the insertion point changes.
    TPDFPagesTree& tree = InsertTarget->PagesTree;
    // Starts from the inserted pages; a labelled page of the target sets it too. If neither side
    // has labels, the catalog is left without /PageLabels.
    bool labelled = labelled_;
    std::vector<TOutputPageLabel> all;
    all.reserve(size_t(tree.Count) + pageLabels_.size());
    // Two pages inserted at index 1 of a three-page target give the order target 0, new 0, new 1,
    // target 1, target 2.
    for (int32_t i = 0; i < tree.Count; ++i) {
        if (i == insertAt)
            all.insert(all.end(), pageLabels_.begin(), pageLabels_.end());
        all.push_back(SourcePageLabel(tree, i, labelled));
    }
    // An index at or past the end was never met in the loop, so the inserted pages are added last.
    if (insertAt >= tree.Count)
        all.insert(all.end(), pageLabels_.begin(), pageLabels_.end());
    if (labelled) {
        const QByteArray keyed = forCatalog(PageLabelsText(all), {});
        if (keyed.isEmpty())
            return fail(QStringLiteral("the target's page labels cannot be written"));
        catalog->SetValue("/PageLabels", keyed);
        changed = true;
    }
    // What the inserted pages need past the target's version is stated by
    // the catalog in the update; the target's header stays as it is.
    if (VersionRaised && RaiseCatalogVersion(*catalog, target.Version, Version))
        changed = true;
    // Comes last, since each step above may still have edited the catalog.
    if (changed && !writeTargetObject(*catalog))
        return fail(QStringLiteral("the target's catalog cannot be written"));
    return true;
}

} // namespace tessivo::pdf::engine
