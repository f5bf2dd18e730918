#pragma once
// An opened PDF file as the engine sees it: the reader's record, the catalog,
// a flat page list from the page tree, the functions that read a page's
// inheritable attributes through /Parent, and the per-source renumbering maps
// of writers.

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/objects/PdfPageLabels.h"

#include "core/base/SplitLists.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tessivo::pdf::engine {

// The base of every page source.
class TCustomDocument {
public:
    virtual ~TCustomDocument() = default;
    virtual int32_t GetPageCount() { return 0; }
    virtual bool Open(const QString& fileName, const QByteArray* password)
    {
        FileName = fileName;
        Password = password ? *password : QByteArray();
        return true;
    }

    QString FileName;
    QByteArray Password;
    QString Title;
    // The output number of the first page a writer made of this document
    // (0: none yet); the bookmark made for a source that is no PDF points
    // there.
    int32_t FirstOutputPage = 0;
};

struct TDocOpenParams {
    QObject* Owner = nullptr; // owns the password prompt; may be null
    // Handlers that must accept a password: 1 strings, 2 streams, 4 embedded
    // files. 0 stands for strings and streams, without which nothing of the
    // document could be read.
    uint8_t Scope = 0;
    uint8_t NoPrompt = 0;
    uint8_t KeepSecondButton = 0; // 0: the prompt's second button reads "Ignore"
};

struct TPDFPageNode {
    int32_t Number = 0;
    int32_t Generation = 0;
    uint8_t IsPages = 0;
    TPDFPageNode* Parent = nullptr; // not owned; null for the root
};

class TPDFDocument;

// Per-document data of a library above this one (the outline library's root
// bookmark and destination cache, what the new-document writer read of the
// document as a source): made by that library on first use, freed with the
// document and whenever it opens another file.
class TPDFDocumentSlot {
public:
    virtual ~TPDFDocumentSlot() = default;
};

class TPDFPagesTree {
public:
    explicit TPDFPagesTree(TPDFDocument* document) : Document(document) {}
    ~TPDFPagesTree();

    bool Load(TPDFObject* catalog);
    void Clear();

    // Page N read from the file; throws std::out_of_range outside 0..Count-1.
    std::unique_ptr<TPDFObject> GetPage(int32_t n) const;
    TPDFObjectRef GetPageRef(int32_t n) const;
    int32_t IndexOfPage(TPDFObjectRef ref) const;
    std::unique_ptr<TPDFObject> GetPageParent(int32_t n) const;
    bool GetPageBox(int32_t n, const QByteArray& key, TPDFRectRec& rect) const;
    bool GetPageCropBox(int32_t n, TPDFRectRec& rect) const;
    // The label of page n (from 0), from the catalog's /PageLabels read on
    // the first call; the page number where the document has none. False
    // outside 0..Count-1.
    bool GetPageLabel(int32_t n, QString& text);
    // The labels of the document, read on the first call.
    const TPDFPagesLabels& PageLabels();

    TPDFDocument* Document = nullptr;
    int32_t Count = 0;
    std::vector<int32_t> PageIndex; // page -> position in Nodes
    std::vector<std::unique_ptr<TPDFPageNode>> Nodes;
    std::unique_ptr<TPDFObject> Root;
    TPDFObject* Catalog = nullptr; // owned by the document
    std::unique_ptr<TPDFPagesLabels> Labels; // made by the first GetPageLabel
    // Why Load failed (a page that cannot be read names the page); empty
    // after a load that listed every page.
    QString Error;
    // The walk took every kid of every node (no cycle, repeated node, or kid
    // that is neither page nor node passed over).
    bool Complete = true;
    // Where the walk first passed over a kid, and where it first passed over
    // one that may hold pages the list lacks (TPageTreeWalkResult); empty
    // when there is none.
    QString PassedOver;
    QString PagesLeftOut;

private:
    const TPDFPageNode* pageNode(int32_t n) const;
};

bool GetPagesTreePageRotate(const TPDFPagesTree& tree, int32_t n, int32_t& degrees);

// Why no writer may work on the list of tree: "its page tree passes over
// kids: " and where, when the walk passed over kids that may hold pages (an
// output, or an update that writes /Kids anew, would lose them without a
// word). Empty when the list holds every page the tree shows.
QString PagesLeftOutText(const TPDFPagesTree& tree);
// The same for any kid passed over, also one that only leads back up the
// tree; rotation, which changes the nodes in place, refuses both.
QString PassedOverText(const TPDFPagesTree& tree);

// ---- Pages a node gives in place, in updates ------------------------------------
// A page tree node (or the array its /Kids names) that gives kids in place
// (TDirectKids): an update that changes such a page, or the node, writes the
// page as an object of its own under the number the reader gave it and the
// node with a reference in the page's place.
//
// The numbers of the kids holder gives in place, by their place.
std::vector<int32_t> DirectKidsOf(const TPDFStruct& doc, int32_t holder);
// The text of holder with each kid it gives in place replaced by a reference
// to its number; the text as it is where it gives none.
QByteArray DetachedKidsText(const TPDFStruct& doc, int32_t holder, const QByteArray& text);
// Before an update's cross-reference section. written: the numbers the
// update wrote (more are added as this writes them). For every kid given in
// place among them, its holder is written with DetachedKidsText (and so on
// up, for a node that is itself given in place); for every such holder, and
// every one the update wrote itself (which it must have written with
// DetachedKidsText), each of its kids given in place that the update did
// not write is written as it stands. write writes one object under its own
// number as the update writes its others. False, with error, when an object
// cannot be read or written.
bool WriteDirectKidHolders(const TPDFDocStateRef& state, std::set<int32_t>& written,
                           const std::function<bool(TPDFObject&)>& write, QString& error);

class TPDFDocument : public TCustomDocument {
public:
    TPDFDocument();
    ~TPDFDocument() override;
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    // password: null tries only the remembered ones (and the prompt).
    bool OpenFile(const QString& fileName, const TDocOpenParams& params, const QString* password);
    // The same over an open device (read-only), which the document then owns.
    bool OpenDevice(std::unique_ptr<QIODevice> device, const QString& fileName, const TDocOpenParams& params,
                    const QString* password);
    bool Open(const QString& fileName, const QByteArray* password) override;
    int32_t GetPageCount() override { return PagesTree.Count; }
    // Closes the file; objects taken from the document then fail to read.
    void CloseStream();
    // Why the last OpenFile or OpenDevice failed, for people ("the password
    // was not accepted", "page 3 cannot be read (object 5 0 R)"); empty
    // after an open that succeeded.
    QString OpenError;

    // The password that opened an encrypted document (given, remembered or
    // typed at the prompt); empty otherwise. Held in memory only, so that a
    // later write of the same file need not ask again.
    QString OpenedWithPassword;

    // The check the password resolver runs for each password.
    bool PasswordCallback(const QString& password, bool& unsupported);

    // The document's own handler, or null when it is not encrypted.
    security::TPasswordPDFSecurity* Security() const;
    TPDFStruct& Doc() const { return State->Doc; }

    TPDFPagesTree PagesTree;
    TPDFDocStateRef State;
    std::unique_ptr<TPDFObject> Catalog;
    TDocOpenParams OpenParams;
    std::unique_ptr<TPDFDocumentSlot> OutlineSlot;
    std::unique_ptr<TPDFDocumentSlot> WriterSlot;

private:
    bool readStructure();
    bool loadCatalog();
    std::unique_ptr<QIODevice> device_;
};

// ---- Inheritable page attributes (through /Parent, bounded) -----------------
bool GetInheritedRect(const QByteArray& key, const TPDFObject& page, TPDFRectRec& rect);
QByteArray GetInheritedEntryText(const TPDFObject& page, const QByteArray& key);
QByteArray GetInheritedArrayEntryText(const QByteArray& key, const TPDFObject& page);
QByteArray GetInheritedResourcesEntry(const TPDFObject& page);
std::unique_ptr<TPDFObject> GetInheritedResources(const TPDFObject& page);
std::unique_ptr<TSimpleIntegerList> GetPageXObjectRefs(const TPDFObject& page);
bool ReadPDFRectArray(TPDFObject& array, TPDFRectRec& rect);
bool GetVisibleBox(const TPDFObject& page, TPDFRectRec& rect);
bool GetObjectRotate(const TPDFObject& page, int32_t& degrees);
int32_t GetInheritedRotate(const TPDFObject& page);

// Per source key (file name, with a suffix where a caller needs several),
// the map from source object numbers to output numbers (0: not copied yet).
// Keys are compared exactly: two files whose names differ only in case are
// two files.
class TUsedObjects {
public:
    // The stored map itself; a new key gets length zeros.
    std::vector<int32_t>& GetObjectMap(const QString& key, int32_t length);
    int32_t Count() const { return int32_t(maps_.size()); }

private:
    std::map<QString, std::vector<int32_t>> maps_;
};

} // namespace tessivo::pdf::engine
