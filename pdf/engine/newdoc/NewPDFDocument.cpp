/*
 * Builds a PDF object by object from pages of other documents and blank pages, or an update that
 * inserts pages into an existing file. A begin call sets up output, numbering and cross-reference
 * entries; BeginSource then binds a source and its number map, and CopyPage or WriteObjectTree
 * send a TNewDocWalk through it to renumber and write what is reached. Objects that lead to pages
 * not yet copied wait in Deferred for a later walk. LastNumber hands out the output numbers and
 * Kids keeps the pages in order, both shared by all these steps.
 */
#include "pdf/engine/newdoc/NewPDFDocument.h"

#include "core/files/TempFiles.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/NewDocText.h"
#include "pdf/engine/newdoc/PdfReferenceScan.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessivo::pdf::engine {

using namespace newdoc;

namespace {

// Per source number: 1 a page, 2 a page-tree node, as the walk of the tree
// found them.
std::vector<uint8_t> pageKindsOf(const TPDFDocument& document, size_t size)
{
    std::vector<uint8_t> kinds(size, 0);
    for (const auto& node : document.PagesTree.Nodes) {
        // A node without a positive number cannot be the target of a reference, so it needs no
        // mark.
        if (node->Number <= 0 || size_t(node->Number) >= size)
            continue;
        uint8_t& k = kinds[size_t(node->Number)];
        // An object the tree lists as a page stays copyable.
        if (k != 1)
            k = node->IsPages ? 2 : 1;
    }
    return kinds;
}

// The numbers a source's map must cover.
size_t mapSizeOf(const TPDFDocument& document)
{
    // Either figure can be the larger one: a trailer /Size of 50 with 60 entries read gives 60. A
    // negative /Size counts as 0.
    const TPDFStruct& d = document.Doc();
    return std::max<size_t>(size_t(std::max(0, d.Trailer.Size)), d.Xref.size());
}

} // namespace

// The result is kept in the document's WriterSlot, so a source that is begun many times is scanned
// once. A slot that holds something of another type is replaced.
TNewDocSourceReads& NewDocSourceReadsOf(TPDFDocument& document)
{
    if (auto* reads = dynamic_cast<TNewDocSourceReads*>(document.WriterSlot.get()))
        return *reads;
    auto reads = std::make_unique<TNewDocSourceReads>();
    reads->PageKinds = pageKindsOf(document, mapSizeOf(document));
    // The pages are listed by rising object number, not in reading order, and a page the tree
    // lists twice appears once.
    for (size_t n = 0; n < reads->PageKinds.size(); ++n)
        if (reads->PageKinds[n] == 1)
            reads->Pages.push_back(int32_t(n));
    if (const TPDFObject* catalog = document.Catalog.get()) {
        reads->HasLayers = catalog->GetValueType("/OCProperties") != vtNone;
        reads->HasOutlines = catalog->GetValueType("/Outlines") != vtNone;
        reads->PageMode = catalog->GetNameValue("/PageMode");
        QByteArray entries = "<<";
        for (const QByteArray key : {"/Names", "/Dests", "/AcroForm", "/OCProperties"}) {
            int32_t length = 0;
            // The position counts from 1 and 0 means the entry is absent, hence the at - 1 for the
            // byte offset.
            const int32_t at = FindDictEntryRange(catalog->Text, key, length);
            if (at > 0)
                entries += catalog->Text.mid(at - 1, length) + ' ';
        }
        reads->Catalog = std::make_unique<TPDFObject>();
        // The copy takes its other state from the catalog; just its text is cut down to the
        // entries gathered above.
        reads->Catalog->CopyFrom(*catalog);
        reads->Catalog->Text = entries + ">>";
    }
    // Moving the pointer leaves the object where it is, so this reference stays good after the
    // slot has taken it over.
    TNewDocSourceReads& kept = *reads;
    document.WriterSlot = std::move(reads);
    return kept;
}

// ---- The walk ----------------------------------------------------------------------

// Copies an object and everything it refers to, depth first over a stack of
// its own. Each object is numbered when it is first reached (so a cycle ends
// at the map) and written as soon as the numbers of what it refers to are
// known.
class TNewDocWalk {
public:
    TPDFDocument* Source = nullptr;
    // Output number by source number; 0 means not numbered yet. Entries are filled when an object
    // is first reached, before it is written.
    std::vector<int32_t>* Map = nullptr;
    // Source numbers that must not use the map. An entry of 0 asks for a new number when the
    // object is reached, and a positive one is the number it already got.
    TObjectOverlay* Overlay = nullptr;
    // A later copy of a source whose map an earlier copy filled: its own
    // pages and objects, the output numbers up to CopyStart being the earlier
    // copies', and which of their objects this copy needs of its own (they
    // lead to a page or name a destination).
    TObjectOverlay* CopyOverlay = nullptr;
    // Example: with 40 here, a mapped number of 25 belongs to an earlier copy and 41 to this one.
    int32_t CopyStart = 0;
    std::function<bool(int32_t)> CopyBound;
    // The last number given out, raised before each use and shared with the caller.
    int32_t* Counter = nullptr;
    QIODevice* Output = nullptr;
    TPDFXrefObj* Xref = nullptr;
    // Added to each position in Output to get the position in the finished file; it is the length
    // of the target when the output is an update to be appended.
    int64_t OffsetAdjust = 0;
    TPasswordPDFSecurity* SourceHandler = nullptr;
    TPasswordPDFSecurity* TargetHandler = nullptr;
    bool Encrypt = false;
    // Marks of pages and page-tree nodes by source number. Without them, an object is judged by
    // its /Type alone.
    const std::vector<uint8_t>* Kinds = nullptr;
    // A reference to this source object becomes CatalogRef; 0 turns the exchange off.
    int32_t SourceCatalog = 0;
    int32_t SourceCatalogGeneration = 0;
    TPDFObjectRef CatalogRef;
    // Lets an object that refers to a page not yet copied wait through Defer. When false it is
    // written at once and such a reference becomes null.
    bool Deferrable = false;
    // Objects that keep their numbers (an insert target read as a source)
    // keep their generations too.
    bool KeepGenerations = false;
    // An object whose references are followed although it is not written itself. The number is
    // compared as well, because the walk reads objects afresh and would meet it at another
    // address.
    const TPDFObject* SkipObject = nullptr;
    int32_t SkipNumber = 0;
    // Called when the references already carry output numbers, just before the object is written.
    // False ends the walk.
    std::function<bool(TPDFObject&, int32_t)> BeforeWrite;
    // Gets the object as it was read, still with source numbers, and the output number it has been
    // given.
    std::function<void(const TPDFObject&, int32_t)> Defer;
    // Source numbers numbered by this walk, with the overlay that took each
    // (null: the map).
    TNewDocJournal* Journal = nullptr;
    QString Error;

    // Walks from root, whose output number is rootNumber (0 for a direct
    // object); root is written when writeRoot. A root that is a page never
    // waits: its references to pages not written become null.
    bool Run(TPDFObject& root, int32_t rootNumber, bool writeRoot, bool rootIsPage, bool& deferred)
    {
        deferred = false;
        stack_.clear();
        // Numbers that pass held() lie within the cross-reference table, so with the map at least
        // that long they can index it without another check.
        if (Map->size() < Source->Doc().Xref.size())
            Map->resize(Source->Doc().Xref.size(), 0);
        try {
            if (!step(root, rootNumber, writeRoot, rootIsPage, deferred))
                return false;
            while (!stack_.empty()) {
                // The entry is taken off before it is walked, because step pushes the object's own
                // references onto the same stack.
                Pending p = std::move(stack_.back());
                stack_.pop_back();
                bool waits = false;
                // Whether an object further down waits is of no concern to the caller: Defer has
                // taken it, and its number is already in use by whatever refers to it. Only the
                // root's own waiting is reported.
                if (!step(*p.object, p.number, true, false, waits))
                    return false;
            }
        } catch (const std::exception& e) {
            Error = QStringLiteral("the copy failed: ") + QString::fromLocal8Bit(e.what());
            return false;
        }
        return true;
    }

private:
    // dElsewhere: a page an earlier copy wrote and this one has not (yet);
    // what can wait for this copy's page waits, anything else takes out.
    enum Kind : uint8_t { dKeep, dNull, dPage, dElsewhere, dNew };
    // What one reference turns into. All references of an object are decided before the first is
    // numbered, so that an object that has to wait leaves no trace in the maps.
    struct Decision {
        Kind kind = dNull;
        TPDFObjectRef out;
        std::unique_ptr<TPDFObject> object;
        TObjectOverlay* overlay = nullptr; // where a new object is numbered (null: the map)
        int32_t same = -1;                 // an earlier span naming the same object
    };
    // An object that has its output number but has not been walked or written yet.
    struct Pending {
        std::unique_ptr<TPDFObject> object;
        int32_t number = 0;
    };
    std::vector<Pending> stack_;

    // True when the source really has the object under this generation. A free entry, a number out
    // of range or another generation means that the reference stands for null: "12 1 R" fails when
    // entry 12 has generation 0. A number beyond the generation list counts as generation 0.
    bool held(TPDFObjectRef ref) const
    {
        const TPDFStruct& d = Source->Doc();
        const int32_t n = ref.Number;
        if (n <= 0 || size_t(n) >= d.Xref.size() || n >= d.Trailer.Size || d.Xref[size_t(n)].First == 0)
            return false;
        const auto& generations = d.XrefBook->Generation;
        const int32_t stated = size_t(n) < generations.size() ? generations[size_t(n)] : 0;
        return ref.Generation == stated;
    }

    // Decides without numbering anything. The order matters: the catalog comes first, then the
    // overlays, which override the map, then the map, and last the object itself is read to see
    // whether it is a page. False means that the object could not be read.
    bool resolve(TPDFObjectRef ref, Decision& d)
    {
        const int32_t n = ref.Number;
        if (SourceCatalog > 0 && n == SourceCatalog && ref.Generation == SourceCatalogGeneration) {
            d.kind = dKeep;
            d.out = CatalogRef;
            return true;
        }
        if (!held(ref)) {
            d.kind = dNull;
            return true;
        }
        // The page copied again, then this copy of the source, then the map.
        TObjectOverlay* overlaid = nullptr;
        for (TObjectOverlay* o : {Overlay, CopyOverlay}) {
            if (!o)
                continue;
            const auto found = o->find(n);
            if (found == o->end())
                continue;
            if (found->second > 0) {
                d.kind = dKeep;
                d.out = MakeObjectRef(found->second, 0);
                return true;
            }
            // An entry of 0 was found: the object needs its own number here, whatever the map
            // says, and this overlay will record it.
            overlaid = o;
            break;
        }
        const int32_t mapped = (*Map)[size_t(n)];
        // The number in the map is one an earlier copy gave out, so it cannot simply be taken over
        // for pages and what leads to them.
        const bool earlier = CopyOverlay && mapped > 0 && mapped <= CopyStart;
        if (!overlaid && mapped > 0 && !earlier) {
            d.kind = dKeep;
            d.out = MakeObjectRef(mapped, KeepGenerations ? ref.Generation : 0);
            return true;
        }
        const uint8_t treeKind = Kinds && size_t(n) < Kinds->size() ? (*Kinds)[size_t(n)] : 0;
        // The output has a page tree of its own. Following a source node would pull in the pages
        // below it, so the reference becomes null.
        if (treeKind == 2) {
            d.kind = dNull;
            return true;
        }
        if (treeKind == 1) {
            // Both kinds let a deferrable object wait. If it cannot wait, a page an earlier copy
            // wrote is still referred to by that copy's number, while a page nobody wrote becomes
            // null.
            d.kind = earlier ? dElsewhere : dPage;
            d.out = MakeObjectRef(mapped, 0);
            return true;
        }
        // An object that leads to no page and names no renamed destination, such as a font, is
        // shared with the earlier copy. One that does gets a number of its own in CopyOverlay.
        if (!overlaid && earlier) {
            if (!CopyBound || !CopyBound(n)) {
                d.kind = dKeep;
                d.out = MakeObjectRef(mapped, 0);
                return true;
            }
            overlaid = CopyOverlay;
        }
        auto object = TPDFObject::Create(Source->State, ref);
        // The source lists the object but it cannot be parsed. The walk stops here instead of
        // quietly putting null in its place.
        if (object->Kind == vtNone) {
            Error = QStringLiteral("object %1 cannot be read").arg(n);
            return false;
        }
        // Outside the tree a page is known by its /Type.
        const QByteArray type = object->GetNameValue("/Type");
        if (type == "Page") {
            d.kind = earlier ? dElsewhere : dPage;
            d.out = MakeObjectRef(mapped, 0);
            return true;
        }
        if (type == "Pages") {
            d.kind = dNull;
            return true;
        }
        d.kind = dNew;
        d.object = std::move(object);
        d.overlay = overlaid;
        return true;
    }

    // Handles one object in this order: find its references, decide each, perhaps wait, number and
    // queue the new ones, replace the text, write. A true return with deferred set means that
    // nothing was numbered or written for it.
    bool step(TPDFObject& o, int32_t number, bool write, bool isPage, bool& deferred)
    {
        const std::vector<TPDFReferenceSpan> spans = FindPDFReferences(o.Text);
        std::vector<Decision> decisions(spans.size());
        std::unordered_map<uint64_t, int32_t> first;
        bool waits = false;
        for (size_t i = 0; i < spans.size(); ++i) {
            const TPDFObjectRef r = spans[i].Ref;
            // Number and generation make one key, so "5 0 R" named three times in an object is
            // resolved once and the later two point back to the first. Without that, the object
            // would be numbered three times.
            const uint64_t key = (uint64_t(uint32_t(r.Number)) << 32) | uint32_t(r.Generation);
            const auto [it, inserted] = first.emplace(key, int32_t(i));
            if (!inserted) {
                decisions[i].same = it->second;
                continue;
            }
            if (!resolve(r, decisions[i]))
                return false;
            waits = waits || decisions[i].kind == dPage || decisions[i].kind == dElsewhere;
        }
        // Nothing has been numbered or replaced so far, so Defer gets the text as the source has
        // it and a later walk can start from the beginning.
        if (waits && Deferrable && !isPage) {
            if (Defer)
                Defer(o, number);
            deferred = true;
            return true;
        }
        // Number what is new, and queue it so that the first reference is
        // walked first.
        for (size_t i = 0; i < spans.size(); ++i) {
            Decision& d = decisions[i];
            if (d.same >= 0 || d.kind != dNew)
                continue;
            const int32_t n = ++*Counter;
            const int32_t source = spans[i].Ref.Number;
            // The number is recorded where resolve will look for it next time: in the overlay that
            // claimed the object, otherwise in the map.
            if (d.overlay)
                (*d.overlay)[source] = n;
            else
                (*Map)[size_t(source)] = n;
            // Lets the caller take these numbers back if the walk fails later on.
            if (Journal)
                Journal->push_back({source, d.overlay});
            d.out = MakeObjectRef(n, 0);
        }
        for (size_t i = spans.size(); i-- > 0;) {
            Decision& d = decisions[i];
            if (d.same < 0 && d.kind == dNew)
                stack_.push_back(Pending{std::move(d.object), d.out.Number});
        }
        if (!spans.empty()) {
            o.Text = ReplacePDFReferences(o.Text, spans, [&](const TPDFReferenceSpan& span) {
                // The index is worked out from the span's address, which relies on
                // ReplacePDFReferences passing the elements of this very vector and not copies of
                // them.
                const size_t i = size_t(&span - spans.data());
                const Decision& d = decisions[size_t(decisions[i].same >= 0 ? decisions[i].same : int32_t(i))];
                return (d.kind == dKeep || d.kind == dNew || d.kind == dElsewhere)
                           ? refText(d.out.Number, d.out.Generation)
                           : QByteArray("null");
            });
            // The parsed items belong to the old text and would still show source numbers.
            o.Items.reset();
        }
        // The references have been dealt with even when the object is not written: a page is
        // written by its caller, a direct object has no number, and the skipped object is left out
        // on request.
        if (!write || number <= 0 || &o == SkipObject || (SkipNumber > 0 && o.Number == SkipNumber))
            return true;
        if (BeforeWrite && !BeforeWrite(o, number)) {
            if (Error.isEmpty())
                Error = QStringLiteral("object %1 cannot be written").arg(o.Number);
            return false;
        }
        // The writer decrypts strings and streams with the source's handler and encrypts them for
        // the new number, so both handlers have to match the state of the text at this point.
        const int64_t at = o.WriteTo(Output, SourceHandler, TargetHandler, number, Encrypt);
        if (at < 0) {
            Error = QStringLiteral("object %1 cannot be written").arg(o.Number);
            return false;
        }
        Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
        return true;
    }
};

// Writes one object with everything it refers to in a single walk. Nothing may wait here, so a
// reference to a page that has no output number becomes null. A map passed in data lets several
// calls share what they wrote; without one, each call starts afresh.
bool CollectObjectDependencies(TPDFObject& object, TWriteObjectDependenciesData& data, QString* error)
{
    if (!data.Source || !data.Output || !data.Xref) {
        if (error)
            *error = QStringLiteral("nothing to write to");
        return false;
    }
    std::vector<int32_t> ownMap;
    std::vector<int32_t>* map = data.Map ? data.Map : &ownMap;
    const size_t size = mapSizeOf(*data.Source);
    if (map->size() < size)
        map->resize(size, 0);
    int32_t number = 0;
    // Numbered before the walk so that a reference back to the object finds it. A direct object
    // has no number and is not written itself, though what it refers to is.
    if (object.Number > 0) {
        number = ++data.Counter;
        if (size_t(object.Number) < map->size())
            (*map)[size_t(object.Number)] = number;
    }
    TNewDocWalk walk;
    walk.Source = data.Source;
    walk.Map = map;
    walk.Counter = &data.Counter;
    walk.Output = data.Output;
    walk.Xref = data.Xref;
    walk.OffsetAdjust = data.OffsetAdjust;
    walk.SourceHandler = data.SourceHandler;
    walk.TargetHandler = data.TargetHandler;
    walk.Encrypt = data.EncryptOutput != 0;
    walk.Kinds = &NewDocSourceReadsOf(*data.Source).PageKinds;
    walk.SkipObject = data.Skip;
    walk.SkipNumber = data.Skip ? data.Skip->Number : 0;
    bool deferred = false;
    const bool ok = walk.Run(object, number, true, false, deferred);
    if (!ok && error)
        *error = walk.Error;
    return ok;
}

// ---- The writer ------------------------------------------------------------------------

TNewPDFDocument::TNewPDFDocument()
{
    // The struct is cleared as raw bytes, so it must stay free of members with constructors, such
    // as a QString.
    std::memset(&Options, 0, sizeof Options);
    Options.UseSourceDPI = 1;
    Options.DefaultDPI = 72;
}

TNewPDFDocument::~TNewPDFDocument() { dropOutput(); }

bool TNewPDFDocument::fail(const QString& message)
{
    LastError = message;
    return false;
}

void TNewPDFDocument::dropOutput()
{
    // Cleared first because it can point into either of the files released below.
    Output = nullptr;
    OutputFile.reset(); // an uncommitted file goes with it
    // Closed before its name is removed, since some platforms refuse to delete an open file.
    UpdateFile.reset();
    if (!UpdateFileName.isEmpty())
        QFile::remove(UpdateFileName);
    UpdateFileName.clear();
    InsertTarget.reset();
    Xref.reset();
}

bool TNewPDFDocument::BeginFile(const QString& outputName, int32_t version, bool encryptOutput,
                                TSafeOutputBatch* batch)
{
    // An output that was begun before and not committed is thrown away here.
    dropOutput();
    TSafeOutputOptions options;
    options.batch = batch;
    options.buffered = true; // objects are written piece by piece
    OutputFile = std::make_unique<TSafeOutputFile>(outputName, options);
    if (!OutputFile->Open()) {
        LastError = OutputFile->ErrorString();
        OutputFile.reset();
        return false;
    }
    OutputName = outputName;
    if (!BeginFileOn(OutputFile->Device(), version, encryptOutput)) {
        OutputFile.reset();
        return false;
    }
    return true;
}

// Sets the writer up on a device the caller owns. BeginFile comes through here too, with the
// device of its own file.
bool TNewPDFDocument::BeginFileOn(QIODevice* device, int32_t version, bool encryptOutput)
{
    Output = device;
    Version = version;
    VersionRaised = 0;
    EncryptOutput = encryptOutput ? 1 : 0;
    if (!device || !WriteHeader()) {
        Output = nullptr;
        return fail(QStringLiteral("the header cannot be written"));
    }
    // Numbers up to 3 are set aside, 1 for the catalog and 2 for the root of the page tree, so the
    // first object copied becomes 4. Pages can name their parent before that node is written.
    LastNumber = 3;
    PagesNumber = 2;
    PagesGeneration = 0;
    CatalogRef = MakeObjectRef(1, 0);
    OffsetAdjust = 0;
    Xref = std::make_unique<TPDFXrefObj>(0);
    Kids.clear();
    PageCount = 0;
    Deferred.clear();
    clearCollected();
    headerVersion_ = version;
    return true;
}

bool TNewPDFDocument::WriteHeader()
{
    const QByteArray digits = num(Version);
    // The range guarantees two digits, which the split into major and minor part below relies on:
    // 17 gives 1.7.
    if (!Output || Version < 10 || Version > 99)
        return false;
    const QByteArray text = "%PDF-" + digits.left(1) + '.' + digits.mid(1) + "\r\n%\xE2\xCF\xE3\xD3\r\n";
    // The header can be written again over itself once objects follow, because its length is the
    // same for every accepted version. A position beyond the header is put back; otherwise writing
    // goes on right behind it.
    const qint64 saved = Output->pos();
    if (saved != 0 && !Output->seek(0))
        return false;
    const bool ok = Output->write(text) == text.size();
    if (saved > text.size())
        Output->seek(saved);
    return ok;
}

bool TNewPDFDocument::CommitOutput()
{
    if (!OutputFile)
        return fail(QStringLiteral("no file was begun"));
    // The device belongs to the file that is about to be closed, so nothing may write through it
    // any more.
    Output = nullptr;
    if (!OutputFile->Commit()) {
        LastError = OutputFile->ErrorString();
        OutputFile.reset();
        return false;
    }
    OutputFile.reset();
    return true;
}

// Finishes what the previous source left waiting and then points the writer at the next one. The
// old source must still be alive at the call, since its waiting objects are read from it.
void TNewPDFDocument::BeginSource(TCustomDocument* document, std::vector<int32_t>* map)
{
    // Objects of a source nobody ended are still written: pages refer to them.
    writeDeferred();
    resolveFields();
    Deferred.clear();
    // Begun again without an end (the same file named twice in a row), it
    // stays one source: its first page and names are those of the start.
    const bool again = document == begunSource_ && sourceOpen_;
    if (!again) {
        sourceFirstKid_ = Kids.size();
        layersAtBegin_ = LayerNumbers.size();
        sourceGaveFields_ = false;
        placedForms_.clear();
        copyOverlay_.reset();
        // Whatever has a number up to this one was written before this source began, which is how
        // a later copy tells its own objects from earlier ones.
        copyStart_ = LastNumber;
        copyBound_.clear();
    }
    begunSource_ = document;
    sourceOpen_ = true;
    reads_ = nullptr;
    sourceCatalog_ = 0;
    sourceCatalogGeneration_ = 0;
    auto* pdf = dynamic_cast<TPDFDocument*>(document);
    if (!pdf) {
        // With no PDF source set, CopyPage and WriteObjectTree refuse to run, so a picture or
        // creator document cannot be mixed up with the PDF before it.
        Source = nullptr;
        SourceHandler = nullptr;
        TargetHandler = nullptr;
        Map = nullptr;
        SourceHasLayers = 0;
        OtherSource = document;
        sourceDests_ = nullptr;
        renames_.clear();
        // Resources its elements share are numbered in this output only.
        if (auto* creator = dynamic_cast<TPDFCreatorDocument*>(document);
            creator && std::find(creatorDocuments_.begin(), creatorDocuments_.end(), creator) == creatorDocuments_.end()) {
            creator->ResetResources();
            creatorDocuments_.push_back(creator);
        }
        return;
    }
    Source = pdf;
    OtherSource = nullptr;
    reads_ = &NewDocSourceReadsOf(*pdf);
    SourceHasLayers = reads_->HasLayers ? 1 : 0;
    const size_t size = mapSizeOf(*pdf);
    // A map from the caller carries its numbers over from one begin to the next, so objects are
    // shared between copies. The writer's own map is wiped at each begin.
    if (map) {
        Map = map;
    } else {
        ownMap_.assign(size, 0);
        Map = &ownMap_;
    }
    if (Map->size() < size)
        Map->resize(size, 0);
    // A map that holds pages already (an earlier copy of the same file, a
    // map shared by key) makes this a later copy: it gets its own pages and
    // destinations, over the objects it shares with the earlier ones. The
    // writer's own map starts empty.
    if (!again && !collectingTarget_ && map) {
        // One numbered page is enough to show that an earlier copy filled the map.
        for (const int32_t n : reads_->Pages)
            if (size_t(n) < Map->size() && (*Map)[size_t(n)] > 0) {
                copyOverlay_ = std::make_shared<TObjectOverlay>();
                break;
            }
    }
    // Every reference to the source's catalog becomes one to the output's.
    const TPDFObjectRef root = pdf->Doc().Trailer.Root;
    if (root.Number > 0 && size_t(root.Number) < Map->size()) {
        sourceCatalog_ = root.Number;
        sourceCatalogGeneration_ = root.Generation;
        (*Map)[size_t(root.Number)] = CatalogRef.Number;
    }
    SourceHandler = pdf->Security();
    hadPdfSource_ = true;
    chooseEncryption(*pdf);
    // Without encryption there is no target handler, and strings and streams are written clear.
    TargetHandler = EncryptOutput ? encryptHandler_ : nullptr;
    takeDocumentEntries(*pdf);
    if (!again) {
        sourceDests_ = nullptr;
        renames_.clear();
        if (!Options.PagesOnly)
            readSourceDests();
    }
}

// Lends the walk the writer's current state by pointer, so the source, the map and the output must
// not change while it runs. Callers set Deferrable, Journal and Defer themselves; left alone,
// nothing waits and nothing can be taken back.
void TNewPDFDocument::setUpWalk(TNewDocWalk& walk, const std::shared_ptr<TObjectOverlay>& overlay)
{
    walk.Source = Source;
    walk.Map = Map;
    walk.Overlay = overlay.get();
    walk.Counter = &LastNumber;
    walk.Output = Output;
    walk.Xref = Xref.get();
    walk.OffsetAdjust = OffsetAdjust;
    walk.SourceHandler = SourceHandler;
    walk.TargetHandler = TargetHandler;
    walk.Encrypt = EncryptOutput != 0;
    walk.Kinds = Source && reads_ ? &reads_->PageKinds : nullptr;
    walk.SourceCatalog = sourceCatalog_;
    walk.SourceCatalogGeneration = sourceCatalogGeneration_;
    walk.CatalogRef = CatalogRef;
    // Only a later copy has this overlay. Without it the walk trusts each positive number in the
    // map.
    if (copyOverlay_) {
        walk.CopyOverlay = copyOverlay_.get();
        walk.CopyStart = copyStart_;
        walk.CopyBound = [this](int32_t n) { return copyBound(n); };
    }
    walk.BeforeWrite = [this, overlay](TPDFObject& o, int32_t n) {
        // Set just for the length of the call, so that beforeWrite looks numbers up as the page
        // copy being written sees them. The captured pointer also keeps the overlay alive during
        // the walk.
        currentOverlay_ = overlay;
        const bool ok = beforeWrite(o, n);
        currentOverlay_.reset();
        return ok;
    };
}

bool TNewPDFDocument::writeDeferred()
{
    std::vector<TDeferredObject> waiting;
    // The list is emptied before the walks start, so it is clean afterwards even if one of them
    // fails and the rest is dropped.
    waiting.swap(Deferred);
    if (!Source || !Output || !Xref)
        return true;
    for (TDeferredObject& entry : waiting) {
        TNewDocWalk walk;
        // These walks may not wait again: references to pages that have been copied by now get
        // their numbers, and those to pages never copied become null. The entry's own overlay
        // leads an annotation back to its own copy of the page.
        setUpWalk(walk, entry.Overlay);
        bool deferred = false;
        if (!walk.Run(*entry.Object, entry.Number, true, false, deferred))
            return fail(walk.Error);
    }
    return true;
}

// Writes a source object again for one copy of a page. A number the overlay already gave it is
// used, since written objects may refer to it; an entry of 0 gets a new one. An object that is no
// dictionary is refused before a number is spent.
bool TNewPDFDocument::writeOverlaid(int32_t sourceNumber, const std::shared_ptr<TObjectOverlay>& overlay)
{
    auto object = TPDFObject::CreateFromNumber(Source->State, sourceNumber);
    if (object->Kind != vtDictionary)
        return false;
    int32_t& slot = (*overlay)[sourceNumber];
    if (slot == 0)
        slot = ++LastNumber;
    TNewDocWalk walk;
    setUpWalk(walk, overlay);
    bool deferred = false;
    return walk.Run(*object, slot, true, false, deferred);
}

// Forgets the numbers a failed walk gave, so that a later walk copies those objects again.
// LastNumber is not turned back: objects that were already written keep their bytes and entries,
// and their numbers are not used twice.
void TNewPDFDocument::giveUp(const TNewDocJournal& journal)
{
    for (const auto& [source, overlay] : journal) {
        if (overlay)
            overlay->erase(source);
        else if (size_t(source) < Map->size())
            (*Map)[size_t(source)] = 0;
    }
}

// The number under this copy of the source comes before the one in the map; 0 means that the
// object has not been numbered. An overlay entry of 0 falls through to the map.
int32_t TNewPDFDocument::outputNumberOf(int32_t sourceNumber) const
{
    if (copyOverlay_) {
        const auto found = copyOverlay_->find(sourceNumber);
        if (found != copyOverlay_->end() && found->second > 0)
            return found->second;
    }
    return Map && sourceNumber > 0 && size_t(sourceNumber) < Map->size() ? (*Map)[size_t(sourceNumber)] : 0;
}

bool TNewPDFDocument::copyBound(int32_t number)
{
    // Once per object and copy: the objects it refers to first, a cycle
    // counting as not bound where it closes. Pages and page-tree nodes are
    // not followed; an annotation belongs to its page, which copies it again
    // when it is taken again.
    enum : uint8_t { kUnknown, kNo, kYes, kOpen };
    if (!Source || number <= 0)
        return false;
    // Growing keeps the answers found so far and marks the added numbers as unknown.
    if (copyBound_.size() < Map->size())
        copyBound_.resize(Map->size(), kUnknown);
    if (size_t(number) >= copyBound_.size())
        return false;
    struct Frame {
        int32_t Number;
        std::vector<int32_t> Refs;
        size_t Next = 0;
        bool Bound = false;
    };
    std::vector<Frame> stack;
    auto open = [&](int32_t n) {
        // Marked before its references are looked at. When the search comes back to it, the state
        // is neither yes nor unknown, so the reference is passed over and the loop ends.
        copyBound_[size_t(n)] = kOpen;
        const auto o = TPDFObject::CreateFromNumber(Source->State, n);
        Frame f{n, {}, 0, false};
        // A dictionary with a rectangle and a subtype name is taken for an annotation. It is
        // settled as not bound, and its references are not collected.
        if (o->Kind == vtDictionary && o->GetValueType("/Rect") != vtNone && o->GetValueType("/Subtype") == vtName) {
            copyBound_[size_t(n)] = kNo;
            return;
        }
        if (!renames_.empty() && o->Kind == vtDictionary) {
            // The renaming is tried on a copy of the text. If the copy comes out different, the
            // object names a destination that has another name in this output.
            QByteArray text = o->Text;
            f.Bound = renameDestIn(text, stringKeyOf(*o), 0) && text != o->Text;
        }
        for (const TPDFReferenceSpan& span : FindPDFReferences(o->Text)) {
            const int32_t r = span.Ref.Number;
            // Once the object is known to be bound the other references make no difference. The
            // catalog is passed over because it is exchanged for the output's.
            if (f.Bound || r <= 0 || size_t(r) >= copyBound_.size() || r == sourceCatalog_)
                continue;
            const std::vector<uint8_t>& kinds = reads_->PageKinds;
            const uint8_t kind = size_t(r) < kinds.size() ? kinds[size_t(r)] : 0;
            // A page settles the question, and a page-tree node (2) is ignored. Anything else is
            // noted, to be searched in its turn.
            if (kind == 1)
                f.Bound = true;
            else if (kind == 0)
                f.Refs.push_back(r);
        }
        stack.push_back(std::move(f));
    };
    if (copyBound_[size_t(number)] == kUnknown)
        open(number);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.Bound || top.Next >= top.Refs.size()) {
            const bool bound = top.Bound;
            copyBound_[size_t(top.Number)] = bound ? kYes : kNo;
            stack.pop_back();
            // The frame below is the one that opened this object, so the answer moves up: if A
            // refers to B and B to a page, B is bound first and then A.
            if (bound && !stack.empty())
                stack.back().Bound = true;
            continue;
        }
        // The position moves on before the object is opened, so the frame continues with the next
        // reference when it is on top again.
        const int32_t r = top.Refs[top.Next++];
        const uint8_t state = copyBound_[size_t(r)];
        if (state == kYes)
            top.Bound = true;
        else if (state == kUnknown)
            open(r); // may invalidate top
    }
    return copyBound_[size_t(number)] == kYes;
}

// The first widget with a given name keeps it, and a later one is named after its output number: a
// second "Total" written as object 57 becomes "57". Objects with nothing to rename pass with true,
// and false means that the name could not be read or encoded.
bool TNewPDFDocument::renameField(TPDFObject& object, int32_t number)
{
    if (!Options.RenameFields || object.Kind != vtDictionary || object.GetNameValue("/Subtype") != "Widget")
        return true;
    const uint8_t t = object.GetValueType("/T");
    if (t != vtLiteralString && t != vtHexString)
        return true;
    QByteArray raw;
    if (!object.TryGetString("/T", raw, false))
        return false;
    // Names are compared as decoded text, so a literal and a hexadecimal string that spell the
    // same name count as equal.
    const QString name = PDFTextStringToWide(raw);
    if (!FieldNames.contains(name)) {
        FieldNames.insert(name);
        // Noted so that a page or tree that fails can give the name free again.
        fieldsAdded_.push_back(name);
        return true;
    }
    // The new name is stored as the object's strings are in its source, so
    // that the writer turns it into the output's form with the others.
    const TPDFObjectRef key = stringKeyOf(object);
    QByteArray encoded;
    if (!EncodeStringForOutput(num(number), key.Number > 0 ? SourceHandler : nullptr, key.Number, encoded,
                               key.Generation))
        return false;
    return object.SetValue("/T", "(" + encoded + ")");
}

// Writes an object with what it refers to. False has two meanings that LastError tells apart: it
// is empty when the object was already written or now waits, and holds a message when something
// failed. With again, an object that has a number is written once more under that same number.
bool TNewPDFDocument::WriteObjectTree(TPDFObject& object, bool deferrable, const QStringList* names,
                                      const TObjectNameCallback& callback, bool again)
{
    LastError.clear();
    if (!Source || !Output || !Xref)
        return fail(QStringLiteral("no PDF source"));
    int32_t number = 0;
    TNewDocJournal journal;
    if (object.Number > 0) {
        if (size_t(object.Number) >= Map->size())
            Map->resize(size_t(object.Number) + 1, 0);
        TObjectOverlay* into = nullptr;
        number = outputNumberOf(object.Number);
        // An earlier copy's object that this copy needs of its own.
        if (copyOverlay_ && number > 0 && number <= copyStart_ && !copyOverlay_->count(object.Number) &&
            copyBound(object.Number)) {
            number = 0;
            into = copyOverlay_.get();
        }
        if (number > 0 && !again)
            return false;
        if (number == 0) {
            number = ++LastNumber;
            if (into)
                (*into)[object.Number] = number;
            else
                (*Map)[size_t(object.Number)] = number;
            journal.push_back({object.Number, into});
        }
    }
    // Sizes to cut the lists back to if the walk fails, which drops just what this call added.
    const size_t deferredMark = Deferred.size();
    const size_t fieldsMark = pendingFields_.size();
    TNewDocWalk walk;
    setUpWalk(walk, nullptr);
    walk.Deferrable = deferrable;
    walk.KeepGenerations = collectingTarget_;
    walk.Journal = &journal;
    // Takes the place of the hook from setUpWalk, so that the caller's callback sees each object
    // before beforeWrite does.
    walk.BeforeWrite = [&](TPDFObject& o, int32_t n) {
        if (callback && names)
            callback(o, *names);
        return beforeWrite(o, n);
    };
    walk.Defer = [this](const TPDFObject& o, int32_t n) {
        auto copy = std::make_unique<TPDFObject>();
        copy->CopyFrom(o);
        // The walk gives up its object afterwards, so a copy is kept. It has no overlay, because
        // no single page copy is being written here.
        Deferred.push_back(TDeferredObject{std::move(copy), n, nullptr});
    };
    // The current page has its references renumbered here but is not written; that is left to the
    // code that holds it.
    const bool isPage = &object == CurrentPage.get();
    bool deferred = false;
    fieldsAdded_.clear();
    if (!walk.Run(object, number, !isPage, isPage, deferred)) {
        giveUp(journal);
        Deferred.resize(deferredMark);
        pendingFields_.resize(fieldsMark);
        for (const QString& name : fieldsAdded_)
            FieldNames.remove(name);
        return fail(walk.Error);
    }
    return !deferred;
}

void TNewPDFDocument::ApplyPageConfigBoxes(const TPDFPageCfg& configuration)
{
    if (!CurrentPage)
        return;
    for (int i = 0; i < 6; ++i) {
        const auto& box = configuration.Boxes[size_t(i)];
        if (!box)
            continue;
        CurrentPage->SetValue(PDFPageBoxKeys()[size_t(i)],
                              "[" + FormatPDFReal(box->Left) + ' ' + FormatPDFReal(box->Bottom) + ' ' +
                                  FormatPDFReal(box->Right) + ' ' + FormatPDFReal(box->Top) + "]");
    }
    if (configuration.PageRotate) {
        // Cuts to whole quarter turns and brings the result into 0 to 270: 450 gives 90, 100 gives
        // 90, and -90 stays negative until 360 is added to make 270.
        int32_t r = (*configuration.PageRotate % 360) / 90 * 90;
        if (r < 0)
            r += 360;
        CurrentPage->SetValue("/Rotate", " " + num(r));
    }
}

// Takes the layer groups a page names in its /Properties, given as read from the source. It must
// run after the page's walk, because only that puts the groups' output numbers into the map.
void TNewPDFDocument::collectLayers(TPDFObject* properties)
{
    if (!properties || properties->Kind != vtDictionary)
        return;
    auto add = [this](TPDFObjectRef ref) {
        if (ref.Number <= 0 || size_t(ref.Number) >= Map->size())
            return;
        const int32_t out = (*Map)[size_t(ref.Number)];
        // Pages tend to share layers, so a group that is already listed is not added again.
        if (out > 0 && std::find(LayerNumbers.begin(), LayerNumbers.end(), out) == LayerNumbers.end())
            LayerNumbers.push_back(out);
    };
    const int32_t n = properties->ItemCount();
    // Names and values alternate from index 0, so the values sit at 1, 3, 5 and so on.
    for (int32_t i = 1; i < n; i += 2) {
        const QByteArray& item = properties->Items->Items[size_t(i)];
        if (pdf::GetValueType(item) != vtReference)
            continue;
        TPDFObjectRef ref;
        int32_t pos = 1;
        // Moves the position to the start of the value, where ReadReference begins to read.
        pdf::GetNextValueType(item, pos);
        ReadReference(item, pos, ref);
        const auto entry = TPDFObject::Create(Source->State, ref);
        if (entry->Kind != vtDictionary)
            continue;
        const QByteArray type = entry->GetNameValue("/Type");
        if (type == "OCG") {
            add(ref);
        } else if (type == "OCMD") {
            // /OCGs holds one group or an array of them, either maybe indirect.
            const auto groups = entry->GetKeyObject("/OCGs");
            if (!groups)
                continue;
            if (groups->Kind == vtArray) {
                // Only groups: an array that lists itself is no group.
                for (const TPDFReferenceSpan& s : FindPDFReferences(groups->Text))
                    if (TPDFObject::Create(Source->State, s.Ref)->GetNameValue("/Type") == "OCG")
                        add(s.Ref);
            } else if (groups->Number > 0) {
                add(MakeObjectRef(groups->Number, groups->Generation));
            }
        }
    }
}

const TNewPDFDocument::TInheritedEntries& TNewPDFDocument::inheritedEntries(const TPDFObject& page, int32_t index)
{
    // What a page without an entry inherits is what its parent has or
    // inherits (the walk up never counts the page's own number twice).
    const TPDFObjectRef parentRef = page.GetReference("/Parent");
    // Pages with the same parent share one cached answer. A page without a parent gets the key 0,
    // whose entries are all empty.
    const uint64_t key = (uint64_t(uint32_t(parentRef.Number)) << 32) | uint32_t(parentRef.Generation);
    const auto found = reads_->Inherited.find(key);
    if (found != reads_->Inherited.end())
        return found->second;
    TInheritedEntries e;
    const auto parent = parentRef.Number > 0 ? TPDFObject::Create(Source->State, parentRef) : nullptr;
    if (parent && parent->Kind == vtDictionary) {
        e.MediaBox = GetInheritedArrayEntryText("/MediaBox", *parent);
        e.CropBox = GetInheritedArrayEntryText("/CropBox", *parent);
        e.Resources = GetInheritedResourcesEntry(*parent);
        e.Rotate = GetInheritedEntryText(*parent, "/Rotate");
    }
    int32_t at = 0, end = 0;
    QByteArray s;
    // The key matters only when the inherited text contains a string and the source encrypts
    // strings, so the climb through the tree is saved for that case.
    if (!e.Resources.isEmpty() && SourceHandler && SourceHandler->HasStringHandler() &&
        FindNextPDFString(e.Resources, at, end, s)) {
        // The node whose key encrypted those strings: the nearest ancestor
        // in the tree that has /Resources, when it gives this entry.
        const TPDFPageNode* node = Source->PagesTree.Nodes[size_t(Source->PagesTree.PageIndex[size_t(index)])].get();
        for (const TPDFPageNode* p = node->Parent; p; p = p->Parent) {
            const auto owner = TPDFObject::Create(Source->State, MakeObjectRef(p->Number, p->Generation));
            if (owner->GetValueType("/Resources") == vtNone)
                continue;
            // If the nearest holder's text differs, the key stays at number 0 and the strings are
            // treated as clear.
            if (GetInheritedResourcesEntry(*owner) == e.Resources)
                e.ResourcesKey = stringKeyOf(*owner);
            break;
        }
    }
    return reads_->Inherited.emplace(key, std::move(e)).first->second;
}

bool TNewPDFDocument::CopyPage(int32_t index, const TPDFPageCfg* configuration)
{
    try {
        // An exception on the way leaves through copyPage's roll-back, so the numbers given to the
        // page are already taken back when it is caught here.
        return copyPage(index, configuration);
    } catch (const std::exception& e) {
        CurrentPage.reset();
        return fail(QStringLiteral("page %1: %2").arg(index + 1).arg(QString::fromLocal8Bit(e.what())));
    }
}

// Reads the page, completes it with inherited and configured entries, walks its references, sets
// its new parent and writes it. Entries with source references must go in before the walk, which
// renumbers them. The new /Parent must go in after it, because it is an output number the walk
// would take for a source one.
bool TNewPDFDocument::copyPage(int32_t index, const TPDFPageCfg* configuration)
{
    LastError.clear();
    if (!Source || !Output || !Xref)
        return fail(QStringLiteral("no PDF source"));
    // A source whose list lacks pages of its tree gives no page: a copy of
    // "every page", or of pages counted from its end, would leave those out
    // without a word.
    if (const QString why = PagesLeftOutText(Source->PagesTree); !why.isEmpty())
        return fail(why);
    if (PageCount >= Limits.MaxPages)
        return fail(QStringLiteral("an output holds at most %1 pages").arg(Limits.MaxPages));
    const TPDFObjectRef ref = Source->PagesTree.GetPageRef(index);
    if (ref.Number <= 0)
        return fail(QStringLiteral("there is no page %1").arg(index + 1));
    const auto* creator = dynamic_cast<const TPDFCreatorPage*>(configuration);
    // A paper size or a free angle: the page is drawn on a new page.
    int paperWidth = 0, paperHeight = 0;
    if (creator && (GetPaperSizePoints(creator->PageSize, paperWidth, paperHeight) ||
                    std::fabs(creator->RotationAngle) > 0.01f))
        return placePage(index, *creator);
    CurrentPage = TPDFObject::Create(Source->State, ref);
    if (CurrentPage->Kind != vtDictionary) {
        CurrentPage.reset();
        return fail(QStringLiteral("object %1 cannot be read").arg(ref.Number));
    }
    TPDFObject& page = *CurrentPage;
    if (size_t(ref.Number) >= Map->size())
        Map->resize(size_t(ref.Number) + 1, 0);
    // The map already has a number for this page, whether from this copy of the source or an
    // earlier one.
    const bool again = (*Map)[size_t(ref.Number)] != 0;
    // The first time a later copy of the file takes a page an earlier copy
    // wrote: the page, its annotations and what needs a copy of its own are
    // this copy's, which its destinations and links then lead to.
    const bool firstOfCopy = again && copyOverlay_ && (*Map)[size_t(ref.Number)] <= copyStart_ &&
                             !copyOverlay_->count(ref.Number);

    // Inherited attributes go into the page, whose new parent gives none.
    // Pages that share a parent inherit the same: each parent is asked once.
    const TInheritedEntries* inheritedFound = nullptr;
    // The ancestors are asked when the first missing entry turns up, so a page that has everything
    // itself costs no lookup.
    auto inherited = [&]() -> const TInheritedEntries& {
        if (!inheritedFound)
            inheritedFound = &inheritedEntries(page, index);
        return *inheritedFound;
    };
    for (const char* key : {"/MediaBox", "/CropBox"}) {
        if (page.GetValueType(key) != vtNone)
            continue;
        const QByteArray& entry = key[1] == 'M' ? inherited().MediaBox : inherited().CropBox;
        if (!entry.isEmpty())
            page.InsertEntries(entry);
    }
    // Comes after the inherited boxes, so that a configured box replaces them.
    if (configuration)
        ApplyPageConfigBoxes(*configuration);
    if (page.GetValueType("/Resources") == vtNone && !inherited().Resources.isEmpty()) {
        // Its strings were encrypted with the key of the node that holds it;
        // in the page they must read with the page's.
        QByteArray entry = inherited().Resources;
        if (!rekeyStrings(entry, SourceHandler, inherited().ResourcesKey, stringKeyOf(page))) {
            CurrentPage.reset();
            return fail(QStringLiteral("page %1: object %2 cannot be read").arg(index + 1).arg(ref.Number));
        }
        page.InsertEntries(entry);
    }
    if (page.GetValueType("/Rotate") == vtNone && !inherited().Rotate.isEmpty())
        page.InsertEntries(inherited().Rotate);
    if (InsertTarget) {
        // Under the target's node the page would inherit what its own
        // ancestors did not give it.
        if (targetGivesRotate_ && page.GetValueType("/Rotate") == vtNone)
            page.InsertEntries("/Rotate 0");
        // A page without a crop box shows its whole media box. Cutting the nine characters of
        // "/MediaBox" off "/MediaBox[0 0 612 792]" gives "/CropBox[0 0 612 792]", which stops the
        // target's own crop box from taking over.
        if (targetGivesCropBox_ && page.GetValueType("/CropBox") == vtNone) {
            const QByteArray media = GetInheritedArrayEntryText("/MediaBox", page);
            if (media.startsWith("/MediaBox"))
                page.InsertEntries("/CropBox" + media.mid(9));
        }
        if (targetGivesResources_ && page.GetValueType("/Resources") == vtNone)
            page.InsertEntries("/Resources<<>>");
    }
    if (creator)
        prepareCreatorPage(*creator);
    // Direct links on the page name destinations as the output does.
    if (!RenameDestinationRef(page)) {
        CurrentPage.reset();
        return fail(QStringLiteral("page %1: object %2 cannot be read").arg(index + 1).arg(ref.Number));
    }
    // Fetched before the walk, while the page still has source numbers, and used only after the
    // page has been written.
    std::unique_ptr<TPDFObject> properties;
    if (Options.IncludeLayers && SourceHasLayers && !again) {
        if (const auto resources = page.GetKeyObject("/Resources"); resources && resources->Kind == vtDictionary)
            properties = resources->GetKeyObject("/Properties");
    }

    // A page selected again is written once more under a number of its own,
    // with its own copies of its annotations (an annotation has one page).
    const int32_t number = ++LastNumber;
    std::shared_ptr<TObjectOverlay> overlay;
    TNewDocJournal journal;
    if (again) {
        // A later copy's first take of the page records its numbers for the whole copy, so that
        // links lead to it. Any further take gets an overlay that belongs to this one page.
        overlay = firstOfCopy ? copyOverlay_ : std::make_shared<TObjectOverlay>();
        (*overlay)[ref.Number] = number;
        journal.push_back({ref.Number, overlay.get()});
        if (const auto annots = page.GetKeyObject("/Annots"); annots && annots->Kind == vtArray) {
            // The 0 asks the walk for a new number. Since emplace leaves an existing entry alone,
            // an object this copy has already numbered keeps its number.
            if (annots->Number > 0)
                overlay->emplace(annots->Number, 0);
            // The annotations themselves; what they use stays shared, but for
            // the fields above a widget: the copy's widgets make fields of
            // their own, with their own value.
            for (int32_t i = 0; i < annots->ItemCount(); ++i) {
                const QByteArray& item = annots->Items->Items[size_t(i)];
                const std::vector<TPDFReferenceSpan> refs = FindPDFReferences(item);
                // An item must be exactly one reference to be marked here. An annotation given in
                // place is part of the page's text and is copied along with it.
                if (refs.size() != 1 || refs.front().Start != 0 || refs.front().Length != item.size())
                    continue;
                overlay->emplace(refs.front().Ref.Number, 0);
                const auto node = TPDFObject::Create(Source->State, refs.front().Ref);
                if (node->Kind != vtDictionary || node->GetNameValue("/Subtype") != "Widget")
                    continue;
                for (int32_t field : fieldPathOf(refs.front().Ref.Number))
                    if (field > 0)
                        overlay->emplace(field, 0);
            }
        }
    } else {
        (*Map)[size_t(ref.Number)] = number;
        journal.push_back({ref.Number, nullptr});
    }
    // Until the page is written, whatever it numbered is given up again on
    // any way out (an exception included).
    const size_t deferredMark = Deferred.size();
    const size_t fieldsMark = pendingFields_.size();
    // Declared after the journal and the overlay, so that it is destroyed before them and they
    // still exist when undo runs.
    struct RollBack {
        std::function<void()> undo;
        ~RollBack()
        {
            if (undo)
                undo();
        }
    } guard{[&] {
        giveUp(journal);
        Deferred.resize(deferredMark);
        pendingFields_.resize(fieldsMark);
        for (const QString& name : fieldsAdded_)
            FieldNames.remove(name);
        CurrentPage.reset();
    }};
    fieldsAdded_.clear();
    auto failPage = [&](const QString& why) {
        return fail(QStringLiteral("page %1: %2").arg(index + 1).arg(why));
    };

    TNewDocWalk walk;
    setUpWalk(walk, overlay);
    walk.Deferrable = true;
    walk.Journal = &journal;
    walk.Defer = [this, &overlay](const TPDFObject& o, int32_t n) {
        auto copy = std::make_unique<TPDFObject>();
        copy->CopyFrom(o);
        // The waiting object shares ownership of the overlay, which may otherwise be gone by the
        // time writeDeferred walks it.
        Deferred.push_back(TDeferredObject{std::move(copy), n, overlay});
    };
    bool deferred = false;
    // The page is not written by the walk, because its parent and the creator's entries are still
    // to come. As the root page it does not wait, even with Deferrable set.
    if (!walk.Run(page, number, false, true, deferred))
        return failPage(walk.Error);
    page.SetValue("/Parent", " " + refText(PagesNumber, PagesGeneration));
    if (creator && !applyCreatorEntries(*creator, number))
        return failPage(LastError);
    const int64_t at = page.WriteTo(Output, SourceHandler, TargetHandler, number, EncryptOutput != 0);
    if (at < 0)
        return failPage(QStringLiteral("object %1 cannot be written").arg(ref.Number));
    Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
    // The page is in the file and has its entry, so its numbers must stay from here on.
    guard.undo = nullptr;
    if (properties)
        collectLayers(properties.get());
    addKid(number, index);
    CurrentPage.reset();
    return true;
}

bool TNewPDFDocument::AddBlankPage(double widthMM, double heightMM)
{
    LastError.clear();
    if (!Output || !Xref)
        return fail(QStringLiteral("no file was begun"));
    if (PageCount >= Limits.MaxPages)
        return fail(QStringLiteral("an output holds at most %1 pages").arg(Limits.MaxPages));
    // 14,400 points are 5,080 mm; anything far outside is refused before it
    // is converted.
    auto points = [](double mm) {
        // Zero, negative, infinite and undefined sizes all become 0, which the check for at least
        // 3 points then refuses. A sheet of 210 by 297 mm gives about 595 by 842.
        return std::isfinite(mm) && mm > 0 && mm < 100000 ? MMToDots(mm, 72) : 0;
    };
    const int w = points(widthMM), h = points(heightMM);
    if (w < 3 || h < 3 || w > 14400 || h > 14400)
        return fail(QStringLiteral("a page must be 3 to 14,400 points wide and high"));
    const int32_t number = ++LastNumber;
    const QByteArray text = num(number) + " 0 obj\r\n<</Type/Page/Parent " + refText(PagesNumber, PagesGeneration) +
                            "/MediaBox[0 0 " + FormatPDFReal(w) + ' ' + FormatPDFReal(h) +
                            "]/Resources<<>>>>\nendobj\n";
    const int64_t at = Output->pos();
    if (Output->write(text) != text.size())
        return fail(QStringLiteral("the page cannot be written"));
    Xref->AddEntry(number, 0, xtInUse, at + OffsetAdjust);
    addKid(number, -1);
    return true;
}

// Kids, pageLabels_ and PageCount grow together here and have to stay the same length. A page with
// no source page behind it is labelled by its place: after two kids, the next gets 3.
void TNewPDFDocument::addKid(int32_t number, int32_t index)
{
    TOutputPageLabel label;
    label.Number = int64_t(Kids.size()) + 1;
    if (Source && index >= 0)
        label = SourcePageLabel(Source->PagesTree, index, labelled_);
    Kids.push_back(number);
    pageLabels_.push_back(std::move(label));
    ++PageCount;
}

// ---- The insert update ------------------------------------------------------------------

bool TNewPDFDocument::BeginInsertUpdate(const QString& targetFile, TPDFDocument* source, const TDocOpenParams& params,
                                        int32_t index, const QString* password)
{
    // The update is written to a temporary file of its own and joined to the target by
    // finishInsert. The failures below call dropOutput, which also deletes that file.
    dropOutput();
    LastError.clear();
    EncryptOutput = 1;
    try {
        UpdateFileName = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
        UpdateFileName.clear();
    }
    if (UpdateFileName.isEmpty())
        return fail(QStringLiteral("no temporary file for the update"));
    UpdateFile = std::make_unique<QFile>(UpdateFileName);
    if (!UpdateFile->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        dropOutput();
        return fail(QStringLiteral("no temporary file for the update"));
    }
    InsertTarget = std::make_unique<TPDFDocument>();
    if (!InsertTarget->OpenFile(targetFile, params, password)) {
        const QString why = InsertTarget->OpenError;
        dropOutput();
        return fail(targetFile + QStringLiteral(": not opened as a PDF document: ") + why);
    }
    const TPDFPagesTree& tree = InsertTarget->PagesTree;
    // The update writes the target's /Kids anew: from a list that lacks
    // pages of the tree, those pages would leave the document.
    if (const QString why = PagesLeftOutText(tree); !why.isEmpty()) {
        dropOutput();
        return fail(why);
    }
    if (index < 0 || index >= tree.Count) {
        dropOutput();
        return fail(QStringLiteral("there is no page %1 in %2").arg(index + 1).arg(targetFile));
    }
    // New pages become siblings of the page at index, so that page must have a parent whose /Kids
    // can take them.
    const TPDFPageNode* parent = tree.Nodes[size_t(tree.PageIndex[size_t(index)])]->Parent;
    if (!parent || !source) {
        dropOutput();
        return fail(QStringLiteral("page %1 has no parent").arg(index + 1));
    }
    TPDFStruct& target = InsertTarget->Doc();
    Version = target.Version;
    // New objects continue behind the target's highest number: a /Size of 120 gives 119 here, and
    // the first new object becomes 120.
    LastNumber = int32_t(std::max<size_t>(size_t(std::max(0, target.Trailer.Size)), target.Xref.size())) - 1;
    CatalogRef = target.Trailer.Root;
    Output = UpdateFile.get();
    Xref = std::make_unique<TPDFXrefObj>(target.HeaderOffset);
    // The first byte of the update lands right behind the target's last one. In a target of 5000
    // bytes, an object at 200 in the update is entered at 5200.
    OffsetAdjust = target.Stream ? target.Stream->size() : 0;
    clearCollected();
    headerVersion_ = Version;
    // Pages are encrypted for the target, with its key.
    encryptionChosen_ = true;
    encryptKeep_ = target.Security;
    encryptHandler_ = InsertTarget->Security();
    // The target's own names and outline come first; its objects keep
    // their numbers.
    if (!Options.PagesOnly) {
        targetMap_.resize(std::max<size_t>(size_t(std::max(0, target.Trailer.Size)), target.Xref.size()));
        // Each number maps to itself, so references within the target stay as they are and its
        // objects are not copied a second time.
        for (size_t i = 0; i < targetMap_.size(); ++i)
            targetMap_[i] = int32_t(i);
        // Tells BeginSource not to take the filled map for a sign of an earlier copy, and makes
        // walks keep the generations. It is turned off before the result is looked at, so that a
        // failure does not leave it on.
        collectingTarget_ = true;
        BeginSource(InsertTarget.get(), &targetMap_);
        const bool collected = EndSource(false, false);
        collectingTarget_ = false;
        if (!collected) {
            const QString why = LastError;
            dropOutput();
            return fail(why);
        }
    }
    // Counts taken before the inserted source adds anything, so entries beyond them come from that
    // source.
    targetDestNames_ = DestNames.size();
    targetDestDict_ = DestDict.size();
    BeginSource(source, nullptr);
    // BeginSource sets this handler itself, to null when the source is no PDF, so the target's is
    // put back after it.
    TargetHandler = InsertTarget->Security();
    // From here on, copied and blank pages name the target's own node as their parent instead of
    // the root of a new tree.
    PagesNumber = parent->Number;
    PagesGeneration = parent->Generation;
    const auto parentObject = TPDFObject::Create(InsertTarget->State, MakeObjectRef(parent->Number, parent->Generation));
    // Notes what a page under this parent would inherit, so that copyPage can shield inserted
    // pages from values their own file did not give them.
    targetGivesRotate_ = !GetInheritedEntryText(*parentObject, "/Rotate").isEmpty();
    targetGivesCropBox_ = !GetInheritedArrayEntryText("/CropBox", *parentObject).isEmpty();
    targetGivesResources_ = !GetInheritedResourcesEntry(*parentObject).isEmpty();
    // What is in Kids is spliced into the target, so it may hold nothing but the pages inserted
    // from now on.
    Kids.clear();
    pageLabels_.clear();
    labelled_ = false;
    PageCount = 0;
    sourceFirstKid_ = 0;
    OutputName = targetFile;
    return true;
}

namespace {

// The /Kids array text with refs put before or after the occurrence-th
// (from 0) item that refers to page; false when there is none.
bool spliceKids(const QByteArray& arrayText, TPDFObjectRef page, int occurrence, const QByteArray& refs, bool after,
                QByteArray& result)
{
    int32_t pos = 1;
    if (pdf::GetNextValueType(arrayText, pos) != vtArray)
        return false;
    std::vector<QByteArray> items;
    ReadArrayItems(arrayText, pos, items);
    int seen = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (pdf::GetValueType(items[i]) != vtReference)
            continue;
        int32_t p = 1;
        pdf::GetNextValueType(items[i], p);
        TPDFObjectRef r;
        ReadReference(items[i], p, r);
        // The count goes up only when number and generation match, as the earlier tests cut the
        // condition short. With kids 7, 9, 7 and occurrence 1, the first 7 is passed with seen at
        // 0 and the second is taken.
        if (r.Number != page.Number || r.Generation != page.Generation || seen++ != occurrence)
            continue;
        // The new references go in as one item even when they name several pages, since the items
        // are joined with spaces again.
        items.insert(items.begin() + qsizetype(after ? i + 1 : i), refs);
        result = "[" + items.front();
        for (size_t k = 1; k < items.size(); ++k)
            result += ' ' + items[k];
        result += ']';
        return true;
    }
    return false;
}

} // namespace

bool TNewPDFDocument::FinishInsertUpdate(const QString& outputFile, bool keepBackup, const TFileErrorEvent& onError,
                                         bool keepTimes, bool insertAfter, int32_t index)
{
    // The cleanup below runs whatever the result, so an update can be finished once. LastError is
    // left alone for the caller.
    const bool ok = finishInsert(outputFile, keepBackup, onError, keepTimes, insertAfter, index);
    Source = nullptr;
    reads_ = nullptr;
    SourceHandler = TargetHandler = nullptr;
    dropOutput();
    return ok;
}

// Rewrites the target's changed objects into the update: first /Kids, then /Count up to the root,
// then what the source and catalog add. The cross-reference section and trailer come last, when
// all numbers and offsets are known.
bool TNewPDFDocument::finishInsert(const QString& outputFile, bool keepBackup, const TFileErrorEvent& onError,
                                   bool keepTimes, bool insertAfter, int32_t index)
{
    LastError.clear();
    if (!InsertTarget || !UpdateFile || !Xref)
        return fail(QStringLiteral("no update was begun"));
    if (PageCount == 0)
        return fail(QStringLiteral("no page was added"));
    TPDFPagesTree& tree = InsertTarget->PagesTree;
    if (index < 0 || index >= tree.Count)
        return fail(QStringLiteral("there is no page %1").arg(index + 1));
    const int32_t nodeId = tree.PageIndex[size_t(index)];
    const TPDFPageNode* node = tree.Nodes[size_t(nodeId)].get();
    const TPDFPageNode* parent = node->Parent;
    const TPDFObjectRef page = MakeObjectRef(node->Number, node->Generation);
    // Which occurrence of the page's reference among its parent's kids.
    int occurrence = 0;
    // The tree may list the same page object twice under one parent. Counting its earlier
    // appearances tells spliceKids which of them index means.
    for (int32_t i = 0; i < nodeId; ++i) {
        const TPDFPageNode* n = tree.Nodes[size_t(i)].get();
        if (n->Parent == parent && n->Number == page.Number && n->Generation == page.Generation)
            ++occurrence;
    }
    // Pages below every node, as the walk of the tree found them.
    std::unordered_map<const TPDFPageNode*, int64_t> leaves;
    // Each page adds one to all its ancestors, so a root over nodes of 3 and 4 pages gets 7. The
    // numbers come from the pages found and not from the /Count entries in the file.
    for (int32_t i = 0; i < tree.Count; ++i)
        for (const TPDFPageNode* p = tree.Nodes[size_t(tree.PageIndex[size_t(i)])]->Parent; p; p = p->Parent)
            ++leaves[p];

    TPasswordPDFSecurity* handler = TargetHandler;
    auto writeOwn = [&](TPDFObject& object) {
        // The object is entered under its old number and generation, so the newer entry of the
        // update replaces the one in the target.
        const int64_t at = object.WriteTo(Output, handler, handler, 0, true);
        if (at < 0)
            return false;
        Xref->AddEntry(object.Number, object.Generation, xtInUse, at + OffsetAdjust);
        return true;
    };
    QByteArray refs;
    for (int32_t k : Kids)
        refs += (refs.isEmpty() ? "" : " ") + refText(k, 0);

    auto parentObject = TPDFObject::Create(InsertTarget->State, MakeObjectRef(parent->Number, parent->Generation));
    if (parentObject->Kind != vtDictionary)
        return fail(QStringLiteral("object %1 of the target cannot be read").arg(parent->Number));
    const uint8_t kidsType = parentObject->GetValueType("/Kids");
    QByteArray spliced;
    // Pages the parent gives in place are named by reference once it
    // changes: they become objects of their own (WriteDirectKidHolders).
    parentObject->Text = DetachedKidsText(InsertTarget->Doc(), parent->Number, parentObject->Text);
    // The text has just been replaced, so the items parsed from the old one are dropped.
    parentObject->Items.reset();
    if (kidsType == vtArray) {
        int32_t pos = 0;
        FindTopLevelKey(parentObject->Text, "/Kids", pos);
        QByteArray arrayText;
        ReadValueText(vtArray, parentObject->Text, pos, arrayText);
        if (!spliceKids(arrayText, page, occurrence, refs, insertAfter, spliced))
            return fail(QStringLiteral("page %1 is not in its parent's /Kids").arg(index + 1));
        parentObject->SetValue("/Kids", spliced);
    } else if (kidsType == vtReference) {
        // An indirect array (through a bounded chain of references) is
        // rewritten under its own number.
        auto array = TPDFObject::Create(InsertTarget->State, parentObject->GetReference("/Kids"));
        for (int32_t hops = 0; array->Kind == vtReference && hops < Limits.MaxReferenceResolutions; ++hops)
            array = TPDFObject::Create(InsertTarget->State, array->ReadReferenceAt(1));
        if (array->Kind == vtArray)
            array->Text = DetachedKidsText(InsertTarget->Doc(), array->Number, array->Text);
        if (array->Kind != vtArray || !spliceKids(array->Text, page, occurrence, refs, insertAfter, spliced))
            return fail(QStringLiteral("page %1 is not in its parent's /Kids").arg(index + 1));
        // Only the array object changes here; the parent goes on referring to it and is rewritten
        // below for its /Count.
        array->Text = spliced;
        array->Items.reset();
        if (!writeOwn(*array))
            return fail(QStringLiteral("object %1 of the target cannot be written").arg(array->Number));
    } else {
        return fail(QStringLiteral("page %1 is not in its parent's /Kids").arg(index + 1));
    }
    // Every node from the parent up to the root counts the new pages.
    int depth = 0;
    for (const TPDFPageNode* p = parent; p; p = p->Parent) {
        if (++depth > Limits.MaxPageTreeDepth + 1)
            return fail(QStringLiteral("the target's page tree is too deep"));
        std::unique_ptr<TPDFObject> loaded;
        // The parent's object is used as it stands, because it may already hold the new /Kids.
        // Reading it again would bring back the old array.
        TPDFObject* nodeObject = parentObject.get();
        if (p != parent) {
            loaded = TPDFObject::Create(InsertTarget->State, MakeObjectRef(p->Number, p->Generation));
            if (loaded->Kind != vtDictionary)
                return fail(QStringLiteral("object %1 of the target cannot be read").arg(p->Number));
            nodeObject = loaded.get();
        }
        // Found pages plus new ones: a node over 7 pages that gains 2 gets 9.
        nodeObject->SetValue("/Count", " " + num(leaves[p] + PageCount));
        if (!writeOwn(*nodeObject))
            return fail(QStringLiteral("object %1 of the target cannot be written").arg(p->Number));
    }
    // Must come before the cross-reference section, since objects written here still raise
    // LastNumber and add entries. The position passed on is that of the first new page, counted
    // from 0: after index 4 it is 5, before it 4.
    if (!EndSource(true, false) || !updateInsertCatalog(insertAfter ? index + 1 : index))
        return false;
    // The numbers the update holds so far, so that WriteDirectKidHolders can tell which objects
    // are already in it.
    std::set<int32_t> written;
    for (const TXrefItem& item : Xref->Items)
        written.insert(item.Number);
    QString why;
    if (!WriteDirectKidHolders(InsertTarget->State, written, writeOwn, why))
        return fail(why);

    TPDFStruct& target = InsertTarget->Doc();
    QByteArray trailer = SourceTrailerText(target);
    // /Size is one more than the highest number in use: with LastNumber 140 it is 141.
    target.Trailer.Size = LastNumber + 1;
    if (target.ClassicXref) {
        // The keyword "trailer" has seven letters; it is cut off so that the dictionary behind it
        // can be parsed. If that fails, the trailer text is used unchanged.
        auto dict = TPDFObject::CreateFromText(trailer.trimmed().startsWith("trailer") ? trailer.trimmed().mid(7).trimmed()
                                                                                       : trailer);
        if (dict->Kind == vtDictionary) {
            dict->SetValue("/Size", " " + num(LastNumber + 1));
            trailer = dict->Text;
        }
    }
    const int64_t xrefAt = Output->pos();
    if (!Xref->WriteUpdateXref(Output, target, OffsetAdjust, trailer))
        return fail(QStringLiteral("the cross-reference section cannot be written"));
    // The position is counted from the target's header, not from the start of the file. With 5000
    // bytes of target, 10 of them before the header, a section at 800 in the update gives 5790.
    const QByteArray tail =
        "startxref\r\n" + num(OffsetAdjust + xrefAt - target.HeaderOffset) + "\r\n%%EOF\r\n";
    if (Output->write(tail) != tail.size() || !UpdateFile->flush())
        return fail(QStringLiteral("the update cannot be written"));
    // The update file is handed over in the next call, so the pointer to it must not be used
    // again.
    Output = nullptr;
    if (!CommitUpdatedFile(OutputName, *InsertTarget, std::move(UpdateFile), outputFile, keepBackup, keepTimes,
                           onError))
        return fail(QStringLiteral("the update was not committed"));
    return true;
}

} // namespace tessivo::pdf::engine
