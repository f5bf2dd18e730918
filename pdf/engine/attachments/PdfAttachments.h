#pragma once
// The embedded files of a PDF document and the folders of a PDF package:
// read into a TAttachmentsTree, extracted to disk, deleted (a full rewrite
// through a copy that replaces the file) and written back as an
// incremental update: new files embedded from disk, new names and
// descriptions, moved entries, and for a package its folders and its
// /Collection dictionary with view, split, sort and schema.
//
// Attachment data never sits in memory whole: new files are deflated and
// encrypted through a temporary file, and extraction and the length of an
// entry's data decode through buffers of bounded size (the stream stages of
// the reader). Names taken from a document reach the
// disk only as plain leaf names inside the folder the caller chose.

#include "pdf/engine/attachments/AttachmentsTree.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::pdf::engine {

// The view letters D T H C, the split letters H V N.
enum TPortfolioView : uint8_t { pvDetails = 0, pvTile = 1, pvHidden = 2, pvCustom = 3 };
enum TPortfolioSplit : uint8_t { psHorizontal = 0, psVertical = 1, psNone = 2 };
// Sort kinds: the /Subtype of the schema field the package sorts by.
enum TPortfolioSortKind : uint8_t {
    skS = 0, skN = 1, skD = 2, skF = 3, skDesc = 4, skModDate = 5, skCreationDate = 6, skSize = 7,
};

struct TPortfolioSettings {
    uint8_t View = pvDetails;
    TPDFAttachment* InitialDocument = nullptr;
    uint8_t Navigator = 0;
    uint8_t SplitDirection = psVertical;
    int32_t SplitPosition = -1;
    // The document has a /Collection dictionary (read only).
    bool Present = false;
    // The schema field the package sorts by (without slash, empty: none),
    // its kind, and the order.
    QByteArray SortKey;
    uint8_t SortKind = skS;
    bool SortAscending = true;
};

// What an extraction did with one entry. Password: the data is encrypted and
// no password given opens it (LastError says which).
enum class TExtractResult { Written, Exists, NoData, Failed, Password };

// Asked before an existing file is replaced; true replaces it.
using TOverwriteQuery = std::function<bool(const QString& fileName)>;

// The file formats stored without compression (lower-cased extension).
bool IsUncompressedAttachmentType(const QString& fileName);
// The name as /F holds it: PDFDocEncoding where every character fits,
// else printable ASCII with "_" for every other character.
QByteArray FileSpecPlainName(const QString& name);
// The name-tree key an entry is written under: the key it was read with
// while it keeps its folder and name (renamed: its name changed), else
// GetAttachmentTreeName.
QString StoredEntryKey(const TPDFAttachment& entry, bool renamed);
// The file name a stored name becomes on disk: its plain leaf name, or
// "Untitled" when nothing usable remains.
QString ExtractedLeafName(const QString& storedName);

class TPDFAttachments : public TPDFCustomUpdateDoc {
public:
    explicit TPDFAttachments(const TDocOpenParams& params);
    ~TPDFAttachments() override;

    // ---- Reading -------------------------------------------------------------
    // Opens fileName and scans it for /Filespec dictionaries that embed a file.
    bool LoadAttachments(const QString& fileName, TAttachmentsTree& tree, bool keepOpen);
    // Every /Filespec object of the document with an embedded file, and the
    // files named in a package's navigator and collection resources, into
    // the tree's ScannedFiles. Null document: the one held.
    bool ScanFileSpecs(TPDFDocument* document, TAttachmentsTree& tree, bool keepOpen);
    // Opens fileName and reads its folders and attachments.
    bool LoadPortfolio(const QString& fileName, TAttachmentsTree& tree, TPortfolioSettings& settings, bool keepOpen);
    // The package settings, folders and every entry of the embedded-files
    // name tree (through its /Kids); then the files attached to pages by
    // FileAttachment annotations that the name tree does not hold, into the
    // tree's AnnotationFiles. True when the tree has an entry.
    bool ReadPortfolio(TPDFDocument* document, TAttachmentsTree& tree, TPortfolioSettings& settings, bool keepOpen);

    // ---- Writing ---------------------------------------------------------------
    // Writes the tree's changes to sourceName as an incremental update
    // (committed under targetName, empty: the source); settings given
    // writes a package. A new file that cannot be read fails the whole
    // operation with its name; nothing is committed.
    bool SaveChanges(const QString& sourceName, TAttachmentsTree& tree, bool keepBackup, bool keepTimes,
                     const QString& targetName, const TPortfolioSettings* settings);
    // Removes the stored entries by a full rewrite, which replaces the
    // source (targetName empty) or becomes targetName. The document must
    // have been read with keepOpen. A signed file is rewritten only when
    // ConfirmSignedRewrite agrees; otherwise the removal is appended as an
    // update and the signed revision kept.
    bool DeleteAttachments(const std::vector<TPDFAttachment*>& entries, bool keepBackup, const QString& targetName);

    // ---- Extracting ------------------------------------------------------------
    // Writes the entry's decoded data to targetFileName through the safe
    // output helper (a link at the name is replaced, never followed). An
    // existing file is replaced only when OnOverwrite agrees.
    TExtractResult ExtractFile(const TPDFAttachment& entry, const QString& targetFileName, QString& writtenFileName);
    // An entry into folder: a file under its leaf name, a folder as a
    // sub-folder with everything in it. Results per file go to
    // OnExtracted; false when any entry was not written.
    bool ExtractItem(const TPDFAttachment& entry, const QString& folder);
    // The length of the entry's data once decrypted and decoded, counted as
    // it decodes (nothing of it is kept; a decode past the limits record's
    // streamed cap stops there). -1, with LastError saying why, when the
    // data cannot be read: no password opens it, or it cannot be decoded.
    int64_t GetDataLength(const TPDFAttachment& entry);

    // True when embedded files can be read (authenticating them with
    // password when needed); cancel when the encryption is unsupported.
    bool CheckEmbeddedFilesPassword(const QString& password, bool& cancel);
    QString GetDocumentFileName() const;

    TOverwriteQuery OnOverwrite;
    // (entry, the file written or the name that was skipped, result).
    std::function<void(const TPDFAttachment&, const QString&, TExtractResult)> OnExtracted;
    // Asked before a signed file is rewritten; true rewrites it.
    std::function<bool()> ConfirmSignedRewrite;
    // The name-tree keys written by the last SaveChanges, in order.
    std::vector<QString> WrittenKeys;
    // The /Collection entries written by the last SaveChanges.
    std::vector<QByteArray> WrittenCollectionKeys;

private:
    // A key of the name tree this update writes: for a new file or an
    // entry that changed its key.
    struct TWrittenKey {
        QString Key;
        int32_t FileSpec = 0;
        const TPDFAttachment* Entry = nullptr;
    };
    void unlockEmbeddedFiles();
    bool writeAttachment(TPDFAttachment& entry, int32_t index, std::vector<TWrittenKey>& keys);
    bool writeNewFile(TPDFAttachment& entry, int32_t index, int32_t& fileSpec);
    // Why the embedded file's data cannot be decrypted with the passwords
    // given ("a password is needed ...", "the password does not open ...");
    // empty when it can, or is stored clear.
    QString passwordProblem(const TPDFObject& data);
    // Decodes the entry's data into sink; empty when it did, else why not
    // (password set when a password is what is missing).
    QString decodeProblem(const TPDFAttachment& entry, TStreamStage& sink, bool& password);
    void readAnnotationFiles(TPDFDocument& document, TAttachmentsTree& tree);
    void readFolder(TPDFObject& folder, TAttachmentsTreeNode* node, TPortfolioSettings& settings, int depth,
                    std::vector<int32_t>& seen);
    bool writeFolder(TAttachmentsTreeNode* node, TAttachmentsTree& tree);
    std::unique_ptr<TPDFObject> updateFolder(TAttachmentsTreeNode* node, TAttachmentsTree& tree);
    bool writeCollection(TAttachmentsTree& tree, const TPortfolioSettings& settings, TPDFObject& catalog,
                         bool& catalogChanged);
    bool finishCollection(TPDFObject& catalog, const std::optional<QString>& initialKey, bool& catalogChanged);
    bool rewriteWithout(const std::vector<TPDFAttachment*>& entries, const QString& output);
    bool appendRemoval(const std::vector<TPDFAttachment*>& entries, const QString& sourceName,
                       const QString& targetName, bool keepBackup);

    int32_t requiredVersion_ = 14;
    bool packageMode_ = false;
    std::vector<TPDFAttachment*> rekeyed_;
    // Keys of the embedded-files name tree as stored (clear bytes).
    std::vector<QByteArray> treeKeys_;
    bool treeRead_ = false;
    // The /Collection being written, until /D is known.
    std::unique_ptr<TPDFObject> collection_;
    bool collectionIndirect_ = false;
};

} // namespace tessivo::pdf::engine
