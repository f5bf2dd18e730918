#pragma once
// The writer of new PDF files made of pages of other documents, and of the
// incremental update that inserts the pages of one document into another.
//
// Objects are copied as text: every reference of an object is found by the
// reference scanner, the object it names is written under a new number (once
// per output, through the renumbering map of its source) and the reference
// is rewritten. What a page is, and what a page-tree node, the source's page
// tree decides (an object's /Type only outside it): nodes are never copied,
// and an object that refers to a page not written yet waits for the end of
// its source. The walk keeps its own stack, so the depth of a chain of
// objects costs no call depth; a cycle ends at the map.
//
// A reference to an object the source does not hold (free, beyond its
// table, of another generation) is written "null". An object that the source
// holds but that cannot be read or decrypted makes the copy of the page fail,
// and the page's numbers are given up again, so a later page copies those
// objects afresh and nothing written refers to an object that is missing.

#include "core/files/SafeOutput.h"
#include "core/params/ToolConfigs.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/creator/PdfCreator.h"
#include "pdf/engine/newdoc/PdfPageCfg.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessivo::pdf::engine {

class TNewDocWalk;
class TPDFBookmark;
class TImageDocument;

// The option record of the writer: the 271 bytes the MixTools job carries.
using TNewDocOptions = tessivo::TMixToolsOptions;

// The state of a dependency walk that writes into someone else's output
// (the stamp model's page objects).
struct TWriteObjectDependenciesData {
    int32_t Counter = 0; // the last number used; new objects take Counter + 1
    int64_t OffsetAdjust = 0;
    // Source numbers to output numbers, shared with the caller; numbers
    // beyond its end count as not written.
    std::vector<int32_t>* Map = nullptr;
    TPDFDocument* Source = nullptr;
    // An object of this source number is numbered but not written.
    TPDFObject* Skip = nullptr;
    TPDFXrefObj* Xref = nullptr;
    QIODevice* Output = nullptr;
    uint8_t EncryptOutput = 0;
    TPasswordPDFSecurity* SourceHandler = nullptr;
    TPasswordPDFSecurity* TargetHandler = nullptr;
};

// Numbers object (when it has a number) with Counter + 1, writes everything
// it refers to that Map does not know, rewrites its references and writes it
// unless it is Skip; a direct object keeps its rewritten text. Pages become
// their mapped number or null, page-tree nodes null. False (with the reason
// in error) when an object cannot be read or written.
bool CollectObjectDependencies(TPDFObject& object, TWriteObjectDependenciesData& data, QString* error = nullptr);

// Writes page pageIndex of source as a form XObject under formNumber: the
// page's resources (its own or inherited) with every object they use
// written through data (numbers continue from its Counter, its map shared
// with the caller), the page's decoded content deflated and encrypted for
// the output; box (the page's crop box) is its /BBox, moved to the origin.
// With rotate (the page's /Rotate: 90, 180 or 270) the /Matrix also turns
// the page as viewers show it, so the form covers (0, 0) to the shown width
// and height.
bool WritePageAsFormXObject(TPDFDocument& source, int32_t pageIndex, int32_t formNumber, const TPDFRectRec& box,
                            TWriteObjectDependenciesData& data, QString* error = nullptr, int32_t rotate = 0);

// Applied to every object the walk writes (the names are the caller's).
using TObjectNameCallback = std::function<void(TPDFObject& object, const QStringList& names)>;

// Source numbers written again under numbers of their own: a page selected
// a second time and its annotations. 0: not numbered yet.
using TObjectOverlay = std::unordered_map<int32_t, int32_t>;
// Source numbers a walk numbered, each with the overlay that took it (null:
// the map): what a failed copy gives up again.
using TNewDocJournal = std::vector<std::pair<int32_t, TObjectOverlay*>>;

struct TDeferredObject {
    std::unique_ptr<TPDFObject> Object; // the source text
    int32_t Number = 0;                 // its output number
    std::shared_ptr<TObjectOverlay> Overlay;
};

// What a finished file says about how it opens and who made it.
struct TNewDocSettings {
    bool FullScreen = false;
    bool Loop = false; // with FullScreen: start again after the last page
    QString Title, Subject, Author, Keywords, Producer;
};

// One top-level item of the output's outline: made for a source (Title,
// FirstPage) or copied from one (Text: its dictionary without its links,
// strings in clear).
class TOutLines {
public:
    QString Title;
    int32_t FirstPage = 0; // the page a made item opens
    int32_t Number = 0;
    int32_t First = 0, Last = 0; // children, 0 without
    int32_t Count = 0;           // children
    int32_t Visible = 0;         // descendants shown when the item is open
    bool Open = false;
    QByteArray Text;
};

// The resolution (dots per inch) that frame index of document declares:
// none for a document without a file name, 72 by 72 for a PDF picture's
// page, a comic-book page read from its own file. False when the picture
// declares none.
bool GetImageResolution(TImageDocument* document, int32_t index, double& horizontal, double& vertical);

// Byte order, the order in which readers search a name tree.
struct TPDFByteOrder {
    bool operator()(const QByteArray& a, const QByteArray& b) const
    {
        const int c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
        return c < 0 || (c == 0 && a.size() < b.size());
    }
};

// Named destinations of the output: each name as the bytes it had in its
// source (decrypted) with its value's output number.
using TNewDocDestNames = std::map<QByteArray, int32_t, TPDFByteOrder>;

// The label a page of the output carries: its range's style and prefix and
// its number in that range.
struct TOutputPageLabel {
    uint8_t Style = plsDecimal;
    QString Prefix;
    int64_t Number = 1;
};

// The label page index has in the document of tree: its range's, or its
// page number in a document without labels (labelled then stays as it was).
TOutputPageLabel SourcePageLabel(TPDFPagesTree& tree, int32_t index, bool& labelled);

// The /PageLabels number tree ("<</Nums[...]>>", strings in clear) that
// gives each page its label: a range wherever a page does not continue the
// one before it.
QByteArray PageLabelsText(const std::vector<TOutputPageLabel>& labels);

// An outline item kept for the output, with the kept items below it.
struct TKeptOutlineItem {
    TPDFBookmark* Bookmark = nullptr;
    bool KeepDestination = true; // its page is copied (or it has none)
    std::vector<TKeptOutlineItem> Kids;
};

// What the writer reads of a source once and keeps with the document for
// every output made from it while the document stays open: a split writes
// one file per page, and each would otherwise ask the same page-tree nodes
// (a flat tree's root lists every page) and read the same form anew. All of
// it is what the document's file says, the same for every output.
class TNewDocSourceReads : public TPDFDocumentSlot {
public:
    // What a page inherits through its parent.
    struct TInherited {
        QByteArray MediaBox, CropBox, Resources, Rotate;
        TPDFObjectRef ResourcesKey; // whose key encrypts the strings of Resources
    };
    // Per source number: 1 a page, 2 a page-tree node, as the tree says;
    // the numbers of the pages.
    std::vector<uint8_t> PageKinds;
    std::vector<int32_t> Pages;
    std::unordered_map<uint64_t, TInherited> Inherited; // by parent reference
    // The form's field tree: node -> the node that lists it in /Kids (0 for
    // one of /Fields), read once when a widget does not name its parent.
    std::unordered_map<int32_t, int32_t> FieldParents;
    bool FieldTreeRead = false;
    // The catalog entries every output asks about (a catalog can be large:
    // page labels and forms often sit in it directly), and a copy of the
    // catalog with only the entries the writer reads from it (/Names,
    // /Dests, /AcroForm, /OCProperties); null without a catalog.
    bool HasLayers = false, HasOutlines = false;
    QByteArray PageMode;
    std::unique_ptr<TPDFObject> Catalog;
    // The named destinations as listed, from the /Names /Dests tree and from
    // the catalog's /Dests dictionary: name bytes (decrypted) and value (a
    // reference, or a direct value keyed by its holder). By the page they
    // show, their indices in order: read when part of the pages is copied.
    struct TDest {
        QByteArray Name;
        TPDFObjectRef Ref;
        std::unique_ptr<TPDFObject> Direct;
        bool FromTree = false;
    };
    std::vector<TDest> Dests;
    bool DestsRead = false;
    std::vector<std::pair<int32_t, std::vector<int32_t>>> DestsByPage;
    bool DestsIndexed = false;
};

// The reads kept with document, made (with its page kinds) on first use.
TNewDocSourceReads& NewDocSourceReadsOf(TPDFDocument& document);

class TNewPDFDocument : public TPDFCreatorWriter {
public:
    TNewPDFDocument();
    ~TNewPDFDocument();
    TNewPDFDocument(const TNewPDFDocument&) = delete;
    TNewPDFDocument& operator=(const TNewPDFDocument&) = delete;

    // Begins a new file: written beside outputName and put in place only by
    // CommitOutput, so that nothing appears under the name before the file
    // is complete; with a batch, the complete file lands with the batch's
    // other outputs. False when the file cannot be made.
    bool BeginFile(const QString& outputName, int32_t version, bool encryptOutput,
                   TSafeOutputBatch* batch = nullptr);
    // The same on a device the caller owns and puts in place.
    bool BeginFileOn(QIODevice* device, int32_t version, bool encryptOutput);
    // "%PDF-x.y" CR LF "%" E2 CF E3 D3 CR LF at the start of the output.
    bool WriteHeader();
    // Flushes the file begun by BeginFile and puts it under its name.
    bool CommitOutput();

    // Makes document the current source: a PDF with map (or a map of its
    // own when null), anything else as a source without objects. The
    // source's named destinations are read here, so that names that clash
    // with those of earlier sources are renamed in everything its pages
    // carry. The first PDF source's handler encrypts an encrypted output.
    void BeginSource(TCustomDocument* document, std::vector<int32_t>* map);
    // Ends the current source: the objects that waited for its pages are
    // written; unless Options.PagesOnly, its named destinations (write: their
    // values are written; else they keep their numbers) and its outline or
    // the item made for it are collected (partial: only what the copied
    // pages still need); its layer arrays are merged. False (LastError set)
    // when an object cannot be written.
    bool EndSource(bool write, bool partial);
    // Ends the last source and writes the rest of the file: outline, name
    // trees, layers, the form, catalog, page tree, /Encrypt, Info and the
    // cross-reference section (a table below version 15); the header takes
    // the version features raised it to; a file begun by BeginFile is put
    // in place. An encrypted output carries the encrypting source's /ID.
    // The output is released however this ends.
    bool FinishDocument(const TTrailer& trailer, int32_t version, bool partial, const TNewDocSettings* settings,
                        bool copyInfo);

    // Copies page index of the current PDF source with what it uses.
    bool CopyPage(int32_t index, const TPDFPageCfg* configuration);
    // An empty page of width x height millimetres; false for sides below 3
    // or above 14,400 points.
    bool AddBlankPage(double widthMM, double heightMM);
    // A page built from the elements of a creator page, sized by it.
    bool AddCreatorPage(const TPDFCreatorPage& page);
    // A page showing frame index of document, sized by the resolution the
    // picture declares (Options.UseSourceDPI) or Options.DefaultDPI, no side
    // above 14,400 points; a document without a file name gives an A4 blank
    // page. Page creator layouts are not applied here: creator must be null.
    // False (LastError naming the file and frame) when the frame cannot be
    // written.
    bool AddImagePage(int32_t index, TImageDocument* document, const TPDFCreatorPage* creator = nullptr);

    // ---- Document finishing ----------------------------------------------------
    // "<</OCGs[...]/D<<...>>>>" of the kept layers and merged arrays.
    QByteArray BuildOCProperties() const;
    // Writes the collected items below a root of rootNumber (a single made
    // item with children is the root itself); the root's reference text.
    QByteArray WriteOutlines(int32_t rootNumber);
    bool WriteOutlineItem(const TOutLines& item, int32_t parent, int32_t prev, int32_t next);
    bool WriteCopiedOutlineItem(const TOutLines& item, int32_t parent, int32_t prev, int32_t next);
    // The items of root's outline the output keeps: with partial only those
    // whose page was copied, or that keep such items below them.
    std::vector<TKeptOutlineItem> PruneOutlineTree(TPDFBookmark& root, bool partial);
    // The name tree of DestNames (leaves of 50 names, one root); the
    // root's number, 0 when it cannot be written.
    int32_t WriteDestsNameTree();
    int32_t WriteDestsDictionary();
    // Gives /Dest, a GoTo action's /D and those of the direct annotations
    // and actions inside object the new name of a renamed destination.
    bool RenameDestinationRef(TPDFObject& object);
    // A screen annotation that plays a sound file (.mp3, .mid, .wma) when
    // its page shows, with the embedded file and the rendition; the
    // annotation's number in annotation. pageNumber 0: the page takes the
    // number after the annotation's. False for another type or a missing
    // file.
    bool WriteBackgroundSound(const QString& fileName, const TPDFRectRec& rect, int32_t pageNumber,
                              int32_t* annotation = nullptr);

    // TPDFCreatorWriter: a new object of the writer's own under number.
    bool WriteCreatorObject(int32_t number, const QByteArray& text) override;

    // Numbers object (unless Map has it, which without again ends at once
    // with false), writes what it refers to and then the object itself
    // (never CurrentPage). False when the object waits for its source's end
    // (deferrable) or cannot be written (LastError set).
    bool WriteObjectTree(TPDFObject& object, bool deferrable, const QStringList* names = nullptr,
                         const TObjectNameCallback& callback = {}, bool again = false);
    // Sets CurrentPage's boxes and /Rotate from the configuration.
    void ApplyPageConfigBoxes(const TPDFPageCfg& configuration);

    // The update that inserts pages of source at page index of targetFile.
    bool BeginInsertUpdate(const QString& targetFile, TPDFDocument* source, const TDocOpenParams& params,
                           int32_t index, const QString* password = nullptr);
    // Splices the copied pages into the target's tree before or after page
    // index, writes the cross-reference section and commits the update to
    // outputFile (empty: the target). False, committing nothing, when the
    // page's reference is not in its parent's /Kids or anything fails.
    bool FinishInsertUpdate(const QString& outputFile, bool keepBackup, const TFileErrorEvent& onError,
                            bool keepTimes, bool insertAfter, int32_t index);

    // ---- State ---------------------------------------------------------------
    QIODevice* Output = nullptr;
    std::unique_ptr<TSafeOutputFile> OutputFile; // a new file
    std::unique_ptr<QFile> UpdateFile;           // the insert update
    QString OutputName;
    QString UpdateFileName;
    int32_t Version = 0;
    uint8_t VersionRaised = 0;
    TPDFDocument* Source = nullptr;
    std::unique_ptr<TPDFDocument> InsertTarget;
    TCustomDocument* OtherSource = nullptr;
    std::vector<int32_t>* Map = nullptr;
    std::vector<TDeferredObject> Deferred;
    std::vector<int32_t> Kids;
    int32_t PageCount = 0;
    int32_t LastNumber = 0;
    std::unique_ptr<TPDFXrefObj> Xref;
    std::unique_ptr<TPDFObject> CurrentPage;
    uint8_t EncryptOutput = 0;
    TPasswordPDFSecurity* SourceHandler = nullptr;
    TPasswordPDFSecurity* TargetHandler = nullptr;
    int32_t PagesNumber = 0;
    int32_t PagesGeneration = 0;
    int64_t OffsetAdjust = 0;
    // The output's catalog: 1 0 in a new file, the target's in an update.
    TPDFObjectRef CatalogRef;
    QSet<QString> FieldNames;
    std::vector<int32_t> LayerNumbers;
    QByteArray LayerOrder, LayerOn, LayerOff, LayerLocked;
    TNewDocOptions Options;
    uint8_t SourceHasLayers = 0;
    std::vector<std::unique_ptr<TOutLines>> Outlines;
    TNewDocDestNames DestNames; // of /Names /Dests trees
    TNewDocDestNames DestDict;  // of catalog /Dests dictionaries
    // Top-level fields of the copied widgets (output numbers, in order).
    std::vector<int32_t> AcroFormFields;
    // MaxPages caps the pages of an output.
    TPDFLimits Limits = DefaultPDFLimits();
    // Why the last operation failed.
    QString LastError;

private:
    friend class TNewDocWalk;
    // What a page of the current source inherits through its parent.
    using TInheritedEntries = TNewDocSourceReads::TInherited;
    const TInheritedEntries& inheritedEntries(const TPDFObject& page, int32_t index);
    bool copyPage(int32_t index, const TPDFPageCfg* configuration);
    // A walk over the current source into the output; objects under overlay
    // (a page copied again) get numbers of their own, and beforeWrite sees
    // that overlay as the current one.
    void setUpWalk(TNewDocWalk& walk, const std::shared_ptr<TObjectOverlay>& overlay);
    bool writeDeferred();
    void dropOutput();
    bool fail(const QString& message);
    void collectLayers(TPDFObject* properties);
    bool renameField(TPDFObject& object, int32_t number);
    bool finishInsert(const QString& outputFile, bool keepBackup, const TFileErrorEvent& onError, bool keepTimes,
                      bool insertAfter, int32_t index);
    bool finishDocument(TTrailer trailer, int32_t version, bool partial, const TNewDocSettings* settings,
                        bool copyInfo);
    // What every object the walks write goes through: destination renames,
    // the form's fields, repeated field names.
    bool beforeWrite(TPDFObject& object, int32_t number);
    void trackField(const TPDFObject& object, int32_t number);
    void resolveFields();
    void collectFormDefaults();
    void readSourceDests();
    // Gives the current source's names that collected ones already hold new
    // names (renames_).
    void renameClashingDests();
    bool collectDests(bool write, bool partial);
    bool collectOutlines(bool write, bool partial);
    bool writeKeptItems(std::vector<TKeptOutlineItem>& items, int32_t parent, bool write, int32_t& first,
                        int32_t& last, int32_t& visible, std::vector<std::unique_ptr<TOutLines>>* top);
    void addMadeItem(const QString& title, int32_t firstPage, bool asText);
    void collectLayerArrays();
    bool renameDestIn(QByteArray& dictionary, TPDFObjectRef key, int depth);
    bool writeOwn(int32_t number, const QByteArray& text);
    bool updateInsertCatalog(int32_t insertAt);
    // Appends a written page to Kids with its label: page index of the
    // current PDF source, or (index -1) a page made here, numbered by its
    // place in the output.
    void addKid(int32_t number, int32_t index);
    // Creator pages.
    void prepareCreatorPage(const TPDFCreatorPage& creator);
    bool applyCreatorEntries(const TPDFCreatorPage& creator, int32_t pageNumber);
    bool placePage(int32_t index, const TPDFCreatorPage& creator);
    void raiseVersion(int32_t version);
    void clearCollected();
    void chooseEncryption(TPDFDocument& source);
    void takeDocumentEntries(TPDFDocument& source);

    // The current source, and whether it has been ended.
    TCustomDocument* begunSource_ = nullptr;
    bool sourceOpen_ = false;
    size_t sourceFirstKid_ = 0;   // Kids.size() when the source began
    size_t layersAtBegin_ = 0;    // LayerNumbers.size() then
    bool hadPdfSource_ = false;
    // The current source's named destinations (kept with its reads), null
    // without them.
    using TSourceDest = TNewDocSourceReads::TDest;
    std::vector<TSourceDest>* sourceDests_ = nullptr;
    // The page a destination of the current source shows: its number, 0
    // for none.
    int32_t destinationPage(const TSourceDest& d);
    // The current source's destinations by the page they show.
    const std::vector<std::pair<int32_t, std::vector<int32_t>>>& destinationsByPage();
    // Names of the current source that clash with collected ones.
    std::map<QByteArray, QByteArray, TPDFByteOrder> renames_;
    // Widgets written: their own output number, or their top field's
    // source number (resolved through the map at the source's end).
    struct TPendingField {
        int32_t Output = 0; // the widget's
        int32_t Source = 0;
        std::shared_ptr<TObjectOverlay> Overlay; // of a page copied again
    };
    // The fields above a widget in its source, its parent first: by its
    // /Parent chain, else as the form's field tree lists it; {0} when the
    // widget is no field; empty when it is a field of its own.
    std::vector<int32_t> fieldPathOf(int32_t widget);
    // The source number of the field at the top of a widget's tree (the
    // widget itself when it is a field of its own), 0: none.
    int32_t topFieldOf(int32_t widget);
    void readFieldTree();
    // Writes a source object again under the overlay of a page copied again.
    bool writeOverlaid(int32_t sourceNumber, const std::shared_ptr<TObjectOverlay>& overlay);
    // Gives up what a failed walk numbered.
    void giveUp(const TNewDocJournal& journal);
    // A source object's output number in this copy of its source: its own
    // copy's, else the map's; 0 when not written.
    int32_t outputNumberOf(int32_t sourceNumber) const;
    // Whether an object an earlier copy of the source wrote leads to a page
    // or names a destination this copy renames, so that this copy needs one
    // of its own.
    bool copyBound(int32_t number);
    std::shared_ptr<TObjectOverlay> currentOverlay_;
    // A later copy of a source on a map an earlier copy filled: its pages
    // and the objects it writes again (null for a first copy); numbers up to
    // copyStart_ are the earlier copies'; what copyBound found, per number.
    std::shared_ptr<TObjectOverlay> copyOverlay_;
    int32_t copyStart_ = 0;
    std::vector<uint8_t> copyBound_;
    std::vector<TPendingField> pendingFields_;
    std::vector<bool> fieldListed_; // by output number
    bool sourceGaveFields_ = false;
    std::map<QByteArray, std::map<QByteArray, QByteArray>> formResources_; // category -> name -> value
    std::map<QByteArray, QByteArray> formOtherResources_;                  // a category that is no dictionary
    bool needAppearances_ = false;
    QByteArray formDA_;
    int32_t formQ_ = -1;
    // Encryption: the first PDF source's handler, its /Encrypt and /ID.
    bool encryptionChosen_ = false;
    std::shared_ptr<pdf::TPasswordPDFSecurity> encryptKeep_; // keeps the handler alive
    TPasswordPDFSecurity* encryptHandler_ = nullptr;
    int32_t encryptNumber_ = 0;
    QByteArray encryptID_;
    QString encryptError_;
    // The first PDF source's Info (strings in clear) and the last /PageMode.
    bool infoTaken_ = false;
    QByteArray infoText_;
    QByteArray pageMode_;
    int32_t headerVersion_ = 0;
    std::vector<TPDFCreatorDocument*> creatorDocuments_;
    // Pages placed as form XObjects, per source map and page.
    struct TPlacedForm {
        int32_t Number = 0;
        double Width = 0, Height = 0;
    };
    std::map<std::pair<const void*, int32_t>, TPlacedForm> placedForms_;
    // The insert target collected as a source: its own numbers.
    std::vector<int32_t> targetMap_;
    bool collectingTarget_ = false;
    size_t targetDestNames_ = 0, targetDestDict_ = 0;

    // The label of each page in Kids; whether a source gave labels.
    std::vector<TOutputPageLabel> pageLabels_;
    bool labelled_ = false;

    std::vector<int32_t> ownMap_;
    // Field names the running walk added, given back when it fails.
    std::vector<QString> fieldsAdded_;
    // What is read of the current PDF source, kept with it (null without).
    TNewDocSourceReads* reads_ = nullptr;
    // The entries of the current source's catalog the writer reads.
    const TPDFObject* sourceCatalog() const { return Source && reads_ ? reads_->Catalog.get() : nullptr; }
    int32_t sourceCatalog_ = 0;
    int32_t sourceCatalogGeneration_ = 0;
    // Insert: what the target's new parent would give a page that lacks it.
    bool targetGivesRotate_ = false;
    bool targetGivesCropBox_ = false;
    bool targetGivesResources_ = false;
};

} // namespace tessivo::pdf::engine
