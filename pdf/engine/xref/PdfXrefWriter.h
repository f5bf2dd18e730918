#pragma once
// The cross-reference section of every PDF the engine writes: entries are
// added as objects are written, then one of three endings is asked for: a
// new file (a table below version 1.5, else a stream), an incremental update
// in the source's style chained by /Prev, or a complete section for a full
// rewrite. Offsets are 64-bit (stream fields up to 8 bytes) and count from
// the "%PDF" header. The caller writes "startxref".

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <vector>

namespace tessivo::pdf::engine {

enum TXrefItemType : uint8_t { xtFree = 0, xtInUse = 1, xtCompressed = 2 };

struct TXrefItem {
    int32_t Number = 0;
    // Generation of an in-use entry; for a free one the generation a new
    // object of its number would get (the freed object's plus one, 65535
    // for object 0 and for a number never to be used again); index in its
    // object stream for a compressed one.
    int32_t Generation = 0;
    // File offset of an in-use entry (adjusted); object-stream number of a
    // compressed one; for a free one the next free number, which the writer
    // sets: the free entries form the list object 0 heads.
    int64_t Offset = 0;
    uint8_t Type = xtFree;
};

// Bytes a stream field needs for value: 0 for 0, 1 for negatives and up to
// 255, then 2, 3, ... up to 8.
int BytesForValue(int64_t value);
// The low n bytes of value, most significant first (n from 0 to 8).
QByteArray ToBigEndian(int64_t value, int n);

// The source's newest trailer: its dictionary (classic) or its
// cross-reference stream's dictionary, as callers pass it to the writers.
QByteArray SourceTrailerText(const TPDFStruct& source);

// For a file changed where it stands (bytes replaced at the same lengths)
// whose table does not lead to every object (XrefLeadsToEveryObject): a
// complete section that does, where the repairs found each object, chained
// to nothing, appended at the end of document.Stream with its "startxref"
// and "%%EOF", so that no reader meets the damaged table again and every
// earlier byte keeps its offset; a linearization dictionary, which would
// lead to the old table, is blanked. The trailer is document's (an Info the
// caller took out of it is named no more). Nothing is written for a file
// whose table is sound. False when the section cannot be written.
bool AppendCompleteXrefSection(TPDFStruct& document);

class TPDFXrefObj {
public:
    explicit TPDFXrefObj(int64_t baseOffset = 0) : BaseOffset(baseOffset) {}

    // The entry's index, or -1 (nothing added) for a negative number. An
    // in-use offset is stored as offset + SourceSize - BaseOffset; the
    // offset field of free and compressed entries is no file position and is
    // stored as given.
    int AddEntry(int32_t number, int32_t generation, uint8_t type, int64_t offset);
    // The Offset field of the first entry with that number, -1 when none.
    int64_t FindOffset(int32_t number) const;
    // Drops the entries and the counts (MaxNumber stays).
    void Clear();
    // Sorts by number (the last entry added for a number wins), links the
    // free list and sets FreeCount and W1..W3 (W3 holds free entries'
    // generations too).
    void ComputeWidths();

    // A new file: classic (table) or a stream; root, info and encrypt
    // numbers (0: none); the trailer record gives /ID (and says whether an
    // /Encrypt is named). False when the output cannot be written.
    bool WriteNewXref(const TTrailer& trailer, bool classic, int32_t info, int32_t encrypt, int32_t root,
                      QIODevice* output);
    // An update of source in its style (ClassicXref: the newest section is a
    // table); one that frees objects lists object 0 as the head of their
    // list. The trailer text: the source's last trailer with the new /Size
    // (classic); the stream object takes source.Trailer.Size as its number,
    // at output->pos() + extraOffset in the finished file. When the source's
    // table does not lead to every object (XrefLeadsToEveryObject), the
    // section lists every object of the source too, where the repairs found
    // it, without /Prev.
    bool WriteUpdateXref(QIODevice* output, const TPDFStruct& source, int64_t extraOffset,
                         const QByteArray& trailerText);
    // A complete section for a full rewrite in the source's style; a table
    // cannot hold compressed entries, so their presence gives a stream.
    bool WriteRewriteXref(QIODevice* output, const TPDFStruct& source, const QByteArray& trailerText);

    std::vector<TXrefItem> Items;
    int64_t BaseOffset = 0;
    int64_t SourceSize = 0;
    int32_t FreeCount = 0;
    int64_t MaxOffset = 0;
    int32_t MaxNumber = 0;
    int W1 = 0, W2 = 0, W3 = 0;

private:
    void sortEntries();
    void linkFreeEntries();
    void addFreeListHead();
    bool hasType(uint8_t type) const;
    std::vector<std::pair<int32_t, int32_t>> runs() const;
    QByteArray runsText() const;
    bool classicTable(QByteArray& out) const;
    QByteArray streamData(int w1, int w2, int w3) const;
    bool writeRewriteStream(QIODevice* output, const TPDFStruct& source, const QByteArray& trailerText,
                            int64_t extraOffset = 0);
    bool writeCompleteUpdate(QIODevice* output, TPDFStruct& source, int64_t extraOffset,
                             const QByteArray& trailerText);
};

} // namespace tessivo::pdf::engine
