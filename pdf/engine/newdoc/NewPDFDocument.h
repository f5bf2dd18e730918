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
#include "pdf/engine/newdoc/PdfPageCfg.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessivo::pdf::engine {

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

// Applied to every object the walk writes (the names are the caller's).
using TObjectNameCallback = std::function<void(TPDFObject& object, const QStringList& names)>;

// Source numbers written again under numbers of their own: a page selected
// a second time and its annotations. 0: not numbered yet.
using TObjectOverlay = std::unordered_map<int32_t, int32_t>;

struct TDeferredObject {
    std::unique_ptr<TPDFObject> Object; // the source text
    int32_t Number = 0;                 // its output number
    std::shared_ptr<TObjectOverlay> Overlay;
};

class TNewPDFDocument {
public:
    TNewPDFDocument();
    ~TNewPDFDocument();
    TNewPDFDocument(const TNewPDFDocument&) = delete;
    TNewPDFDocument& operator=(const TNewPDFDocument&) = delete;

    // Begins a new file: written beside outputName and put in place only by
    // CommitOutput, so that nothing appears under the name before the file
    // is complete. False when the file cannot be made.
    bool BeginFile(const QString& outputName, int32_t version, bool encryptOutput);
    // The same on a device the caller owns and puts in place.
    bool BeginFileOn(QIODevice* device, int32_t version, bool encryptOutput);
    // "%PDF-x.y" CR LF "%" E2 CF E3 D3 CR LF at the start of the output.
    bool WriteHeader();
    // Flushes the file begun by BeginFile and puts it under its name.
    bool CommitOutput();

    // Makes document the current source: a PDF with map (or a map of its
    // own when null), anything else as a source without objects.
    void BeginSource(TCustomDocument* document, std::vector<int32_t>* map);
    // Ends the current source: the objects that waited for its pages are
    // written. False (LastError set) when one of them cannot be.
    bool EndSource(bool write, bool partial);

    // Copies page index of the current PDF source with what it uses.
    bool CopyPage(int32_t index, const TPDFPageCfg* configuration);
    // An empty page of width x height millimetres; false for sides below 3
    // or above 14,400 points.
    bool AddBlankPage(double widthMM, double heightMM);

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
    // MaxPages caps the pages of an output.
    TPDFLimits Limits = DefaultPDFLimits();
    // Why the last operation failed.
    QString LastError;

private:
    friend class TNewDocWalk;
    // What a page of the current source inherits through its parent.
    struct TInheritedEntries {
        QByteArray MediaBox, CropBox, Resources, Rotate;
        TPDFObjectRef ResourcesKey; // whose key encrypts the strings of Resources
    };
    const TInheritedEntries& inheritedEntries(const TPDFObject& page, int32_t index);
    bool copyPage(int32_t index, const TPDFPageCfg* configuration);
    bool writeDeferred();
    void dropOutput();
    bool fail(const QString& message);
    void collectLayers(TPDFObject* properties);
    bool renameField(TPDFObject& object, int32_t number);
    bool finishInsert(const QString& outputFile, bool keepBackup, const TFileErrorEvent& onError, bool keepTimes,
                      bool insertAfter, int32_t index);

    std::vector<int32_t> ownMap_;
    // Field names the running walk added, given back when it fails.
    std::vector<QString> fieldsAdded_;
    // Per source number: 1 a page, 2 a page-tree node, as the tree says.
    std::vector<uint8_t> pageKinds_;
    std::unordered_map<uint64_t, TInheritedEntries> inherited_; // by parent reference
    int32_t sourceCatalog_ = 0;
    int32_t sourceCatalogGeneration_ = 0;
    // Insert: what the target's new parent would give a page that lacks it.
    bool targetGivesRotate_ = false;
    bool targetGivesCropBox_ = false;
    bool targetGivesResources_ = false;
};

} // namespace tessivo::pdf::engine
