#pragma once
// Name trees of a document catalog's /Names dictionary written as new
// objects: entries are collected per tree (name and object number), and each
// collected tree is written whole, optionally merged with the document's own
// tree of that name, then /Names points at it.

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace tessivo::pdf::engine {

// The trees in slot order.
enum TPDFCatalogNameTree : uint8_t {
    cnDests = 0,
    cnAP = 1,
    cnJavaScript = 2,
    cnPages = 3,
    cnTemplates = 4,
    cnIDS = 5,
    cnURLS = 6,
    cnEmbeddedFiles = 7,
    cnAlternatePresentations = 8,
    cnRenditions = 9,
};
inline constexpr int kCatalogNameTreeCount = 10;
// The tree's key in /Names without its slash; empty outside 0..9.
QByteArray CatalogNameTreeName(int index);
// The index of a tree named without its slash (case as written); -1 when none.
int CatalogNameTreeIndex(const QByteArray& name);

// A pair of a name tree: the key's bytes and the value's text, both clear
// (strings decrypted), a reference as written.
struct TNameTreePair {
    QByteArray Key;
    QByteArray Value;
};

// Every pair of the tree under root, through its /Kids, in the order
// stored; a tree made circular or endless is walked only so far (depth 64,
// 200,000 nodes, 2,000,000 pairs). nodeNumbers, when given, receives the
// numbers of the indirect nodes walked, root first.
void ReadNameTreePairs(TPDFObject& root, TPasswordPDFSecurity* source, std::vector<TNameTreePair>& pairs,
                       std::vector<int32_t>* nodeNumbers = nullptr);

// The entries of one tree: a name with the number of the object it stands for.
class TPDFCatalogNamelist {
public:
    struct TEntry {
        QString Name;
        int32_t ObjectNumber = 0;
        int32_t Generation = 0;
    };
    void Add(const QString& name, int32_t objectNumber) { Entries.push_back({name, objectNumber}); }
    int Count() const { return int(Entries.size()); }
    void Clear() { Entries.clear(); }

    std::vector<TEntry> Entries;
    // Write the tree even when it has no entry, so that an emptied tree
    // replaces the document's.
    bool WriteEmpty = false;
    // Keys (stored bytes, clear) of the document's tree that a merge leaves
    // out: entries renamed or removed.
    std::set<QByteArray> DropKeys;
    // Keys kept from the document's tree take the form new keys have
    // (PDFDocEncoding where every character fits), so that the leaves' byte
    // order is also the order of the decoded names: a key stored as UTF-16
    // whose characters all fit would otherwise sort after every single-byte
    // key, and readers that search by decoded name would miss it. Off, kept
    // keys keep their bytes, which readers matching references by bytes
    // (named destinations) rely on.
    bool CanonicalKeys = false;
};

class TPDFCatalogNames {
public:
    TPDFCatalogNames() = default;
    ~TPDFCatalogNames() { ClearLists(true); }
    TPDFCatalogNames(const TPDFCatalogNames&) = delete;
    TPDFCatalogNames& operator=(const TPDFCatalogNames&) = delete;

    // Creates the tree's list when needed and appends the pair; an index
    // outside 0..9 is ignored.
    void AddEntry(uint8_t index, const QString& name, int32_t objectNumber);
    // Frees (true) or empties (false) every list.
    void ClearLists(bool freeLists);
    // The tree's list, created when asked; null outside 0..9 or when absent.
    TPDFCatalogNamelist* List(int index, bool create = false);

    // Writes every tree whose list has entries or WriteEmpty as new objects
    // numbered from lastObjectNumber + 1 (which is left at the last number
    // used) into stream, with xref entries at the stream's positions; keys
    // and strings are encrypted for handler. With merge the document's
    // existing tree of that name is taken in: its keys keep their bytes and
    // its values their text (references and direct values alike), and a
    // key whose text equals a new entry's name gives way to the new entry.
    // Trees are sorted by key bytes. /Names is then written as its own
    // object; when it had no number of its own it takes the next one, the
    // catalog's /Names names it and catalogChanged is set (the caller writes
    // the catalog). True when a tree was written; false also when the
    // stream could not be written (see Failed()).
    bool WriteTrees(TPDFObject& catalog, int32_t& lastObjectNumber, bool merge, bool& catalogChanged,
                    TPasswordPDFSecurity* handler, TPDFXrefObj* xref, QIODevice* stream);
    // The last WriteTrees could not write everything it meant to.
    bool Failed() const { return failed_; }

private:
    std::array<std::unique_ptr<TPDFCatalogNamelist>, kCatalogNameTreeCount> lists_;
    bool failed_ = false;
};

} // namespace tessivo::pdf::engine
