#pragma once
// The record of one open PDF file and the small records the low-level reader
// shares with its callers. Texts are byte strings (one byte per character);
// positions into them are 1-based.

#include "core/streaming/DecodeLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tessivo::pdf {

class TPasswordPDFSecurity;

struct TPDFObjectRef {
    int32_t Number = 0;
    int32_t Generation = 0;
};
TPDFObjectRef MakeObjectRef(int32_t number, int32_t generation);

// (0, any): unknown. (offset incl. header offset, -1): plain object.
// (object stream number, index >= 0): compressed object. File offsets are
// 64-bit throughout the reader: offsets in files have ten digits.
struct TXrefObj {
    int64_t First = 0;
    int32_t Second = 0;
};
TXrefObj MakeXrefObj(int64_t first, int32_t second);
using TXrefObjArray = std::vector<TXrefObj>;

struct TXRefObjIndex {
    int32_t First = 0;
    int32_t Count = 0;
};

struct TPDFDoubleRect {
    double Top = 0;
    double Left = 0;
    double Right = 0;
    double Bottom = 0;
};

struct TTrailer {
    int32_t Size = 0;
    int64_t Prev = 0;
    TPDFObjectRef Root;
    TPDFObjectRef Info;
    // /Encrypt is a reference or, as the format also allows, the dictionary
    // itself: then EncryptDict holds its text ("<<" through ">>") as the
    // trailer gives it and Encrypt stays 0. HasEncrypt() asks for either.
    TPDFObjectRef Encrypt;
    QByteArray EncryptDict;
    QByteArray ID; // "[" ... "]" as found in the file

    bool HasEncrypt() const { return Encrypt.Number != 0 || !EncryptDict.isEmpty(); }
    // The value an update's trailer repeats: "n g R", or the dictionary's
    // text; empty when there is no /Encrypt.
    QByteArray EncryptValueText() const
    {
        if (!EncryptDict.isEmpty())
            return EncryptDict;
        if (Encrypt.Number == 0)
            return {};
        return QByteArray::number(Encrypt.Number) + ' ' + QByteArray::number(Encrypt.Generation) + " R";
    }
};

struct TStreamDict {
    int64_t Length = 0;
    QByteArray Filter;
    QByteArray DecodeParms;
    // /Length is missing or gives no number: Length is 0, the other entries
    // were read, and the data is what stands before "endstream"
    // (StatedLength gives -1).
    bool LengthUnknown = false;
    int64_t StatedLength() const { return LengthUnknown ? -1 : Length; }
};

using TBigByteArray = QByteArray;

// The parsed /Encrypt dictionary; filled by the security handler.
struct TEncrypt {
    int32_t V = 0;
    int32_t R = 0;
    int32_t Length = 0;
    int32_t P = 0;
    bool EncryptMetadata = true;
    QByteArray Filter;
    QByteArray O;
    QByteArray U;
};

// Caps on what a file can make the reader allocate or walk. Every number the
// file states is checked against these before anything is sized by it.
struct TPDFLimits {
    int32_t MaxXrefSize = 10'000'000;            // table entries
    int32_t MaxXrefSections = 10'000;            // sections in the /Prev chain
    int64_t MaxDecodedLength = MaxDecodedStreamBytes; // bytes out of one filter chain
    // Bytes one streamed decode (into a file, or counted) may give: it holds
    // no more than a few buffers, so only a bomb's output is capped here.
    int64_t MaxStreamedLength = int64_t(16) << 30;
    int32_t MaxObjectTextLength = 64 << 20;      // bytes of one object's text
    int32_t MaxPredictorColumns = 1 << 24;
    int32_t MaxPredictorColors = 64;
    int32_t MaxNesting = 500;                    // arrays and dictionaries inside each other
    int32_t MaxReferenceResolutions = 1000;      // references spliced for one look-up
    int32_t MaxPageTreeDepth = 1000;
    int32_t MaxPages = 5'000'000;
    int32_t MaxObjectStreamObjects = 10'000'000;
    int64_t ObjectStreamCacheBytes = 64ll << 20; // decoded object streams kept while open
    int32_t MaxRenderMilliseconds = 20'000;      // the engine drawing one page; 0: no limit
    int64_t MaxRenderMemory = 2ll << 30;         // what the engine may take for one page; 0: no limit
    int32_t MaxContentOperands = 100'000;        // of one content-stream operator (a TJ array's items)
    int32_t MaxGraphicsStateDepth = 1000;        // graphics states a content stream saves ("q") at once
    int32_t MaxFormDepth = 32;                   // form XObjects drawn inside each other
    int32_t MaxFormsPerPage = 100'000;           // form XObjects drawn for one page, nested ones included
    int64_t MaxFormContentPerPage = 64 << 20;    // bytes of form content run for one page, each drawing counted
    int32_t MaxCMapDepth = 16;                   // CMaps one CMap reaches through "usecmap"
    int32_t MaxCMapMappings = 1 << 24;           // codes the ranges of one CMap may set
};
const TPDFLimits& DefaultPDFLimits();

// Per-generation bookkeeping of the cross-reference chain, so that what the
// chain says about each object can be told as written: the generation of the
// entry in use, deleted objects, and in-use entries of other generations that
// older sections still list.
struct TXrefGenerationEntry {
    int32_t Number = 0;
    int32_t Generation = 0;
    TXrefObj Entry;
};
struct TXrefBook {
    std::vector<int32_t> Generation; // of the entry in Xref, per object number
    std::vector<uint8_t> Deleted;    // a newer section freed the object
    std::vector<TXrefGenerationEntry> OtherGenerations;
    // The cross-reference stream objects the chain was read from (never
    // encrypted, whatever the security handler).
    std::vector<TPDFObjectRef> XrefStreams;
    // Their file offsets: a later update may give such a number to another
    // object, so only the entry that leads here is the stream's.
    std::vector<int64_t> XrefStreamOffsets;
};

// Decoded object streams kept while a file is open.
struct TObjectStreamCache {
    struct Item {
        QByteArray Data;
        int32_t First = 0;
        std::vector<std::pair<int32_t, int32_t>> Pairs; // (object number, relative offset)
        uint64_t LastUse = 0;
    };
    std::map<int32_t, Item> Items;
    int64_t Bytes = 0;
    uint64_t Clock = 0;
};

// An object head "n g obj" found by scanning the file.
struct TScannedObject {
    int32_t Number = 0;
    int32_t Generation = 0;
    int64_t Offset = 0; // of the object number's first digit
    uint8_t Kind = 0;   // TScannedKind
};
enum TScannedKind : uint8_t { skOther = 0, skCatalog = 1, skXRef = 2, skObjStm = 3 };

// What was done about cross-reference data that does not lead to the
// objects: the file scanned once for its object heads and trailers (the last
// head of each number is the object's, as later definitions replace earlier
// ones), entries corrected from it, or the whole table rebuilt from it.
// Shared by every copy of the record, like the bookkeeping above.
struct TXrefRepair {
    bool Scanned = false;
    bool ScanTruncated = false;            // more heads than the limits allow
    std::vector<TScannedObject> Objects;   // by number, one each
    std::vector<TScannedObject> Streams;   // cross-reference and object streams, in file order
    std::vector<int64_t> Trailers;         // offsets of "trailer" keywords, in file order
    bool Rebuilt = false;                  // the table comes from the scan
    bool ObjectStreamsIndexed = false;     // objects inside object streams taken into a rebuilt table
    bool Checked = false;                  // every entry's head was checked (XrefLeadsToEveryObject)
    std::set<int32_t> Moved;               // entries corrected from the scan
    std::set<int32_t> Lost;                // entries that lead nowhere, the object found nowhere
    std::vector<QString> Warnings;         // said once each, in order
};

// Page-tree kids that a file gives as dictionaries inside their node's /Kids
// instead of as objects of their own. The page-tree walk gives each a number
// past every number of the table (and takes that number out of the table's
// free range, so that no writer gives it to a new object), so that readers
// and writers can take such a page as any other. Nothing in the file refers
// to these numbers: a writer that copies such a page gives it a number of its
// output, one that changes it in place writes it as an object of its own and
// its holder with a reference in its place. Shared by every copy of the
// record.
struct TDirectKid {
    TPDFObjectRef Holder; // the object whose /Kids array holds the dictionary
    int32_t Index = 0;    // its place in that array, from 0
    QByteArray Text;      // "<<" through ">>", strings as the holder stores them
};
struct TDirectKids {
    std::map<int32_t, TDirectKid> ByNumber;
    std::map<std::pair<int32_t, int32_t>, int32_t> ByPlace; // (holder number, index) -> number
};

struct TPDFStruct {
    QIODevice* Stream = nullptr; // not owned
    TTrailer Trailer;
    TPDFObjectRef Pages;
    TPDFObjectRef Metadata;
    int32_t PageCount = 0;
    int64_t HeaderOffset = 0;
    int64_t StartXref = 0;
    TXrefObjArray Xref;
    bool Encrypted = false;
    TEncrypt Encrypt;
    QByteArray ID0;
    int32_t Version = 0;
    bool ClassicXref = false;
    std::shared_ptr<TPasswordPDFSecurity> Security;

    TPDFLimits Limits = DefaultPDFLimits();
    std::shared_ptr<TXrefBook> XrefBook = std::make_shared<TXrefBook>();
    std::shared_ptr<TObjectStreamCache> ObjStmCache = std::make_shared<TObjectStreamCache>();
    std::shared_ptr<TXrefRepair> Repair = std::make_shared<TXrefRepair>();
    std::shared_ptr<TDirectKids> DirectKids = std::make_shared<TDirectKids>();
};

} // namespace tessivo::pdf
