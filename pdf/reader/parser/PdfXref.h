#pragma once
// Opening a PDF file for reading: header, the last "startxref", the chain of
// cross-reference sections (classic tables, cross-reference streams, hybrid
// files, incremental updates) with the trailer values, and the hook that
// makes the security handler. Also what writers of incremental updates need.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <vector>

namespace tessivo::pdf {

bool ReadPDFHeader(TPDFStruct& document);
bool FindStartXref(TPDFStruct& document);
// For a file without a "%PDF" header: true when its end has a "startxref",
// as other readers then read it, objects counted from the file's start and
// the version unknown (0); a warning says so. Any other file is no PDF file
// and is never scanned for objects.
bool HeaderlessFileReadsAsPDF(TPDFStruct& document);
bool ReadXref(TPDFStruct& document);
// The whole cross-reference data after FindStartXref (startFound: its
// result): the chain ReadXref reads when it reads whole and names a
// catalog, otherwise the table rebuilt from the objects found in the file
// (RebuildXref, with a warning). False when neither gives a catalog.
bool ReadXrefOrRebuild(TPDFStruct& document, bool startFound);
bool ReadXrefTables(TPDFStruct& document);
bool ReadXrefTableText(QIODevice* stream, int64_t offset, QByteArray& text);
bool ParseTrailer(const QByteArray& text, TTrailer& trailer);
bool ParseXrefSection(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                      int32_t& count);
// ParseXrefSection with choices: without grow the table keeps its length
// (entries beyond its end are passed over); filled (when given) receives the
// object numbers of the entries filled, in section order.
bool ParseXrefSectionEntries(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                             bool grow, std::vector<int32_t>* filled, int32_t& count);
bool ParseXrefEntryLine(const QByteArray& line, int64_t& offset);
bool FindXrefEntryOffset(const std::vector<QByteArray>& lines, int32_t number, int64_t headerOffset,
                         int64_t& offset);
// Digits as a 64-bit value (ten-digit offsets), held at INT64_MAX.
int64_t ReadUnsignedInteger(const QByteArray& text, int32_t& pos);
int64_t ParseLeadingInteger(const QByteArray& text);
int32_t FindPatternInBuffer(const QByteArray& pattern, const QByteArray& buffer, int32_t start, int32_t limit);
bool InitPDFSecurity(TPDFStruct& document);
void ReadEncryptDict(const TPDFStruct& document, int64_t offset, QByteArray& text);
QByteArray GetFirstArrayString(const QByteArray& text);
int64_t FindEOFOffset(TPDFStruct& document, bool excludeLineEnd);
void GetTrailerText(const TPDFStruct& document, QByteArray& text);
void GetExtraTrailerEntries(const QByteArray& text, bool textIsDictionary, bool dropXRefStm, QByteArray& entries);

// One cross-reference stream section at offset (without the header offset):
// with applyEntries its entries are applied by the merging rule, else they
// are left decoded in info->Data for the caller to pick from; withTrailer
// merges its trailer values (not for the /XRefStm of a hybrid section).
// prev: the section's /Prev.
struct TXrefStreamSectionInfo {
    QByteArray DictText;
    int W[3] = {0, 0, 0};
    std::vector<TXRefObjIndex> Index; // /Index, or (0, /Size) by default
    bool HasFilter = false;
    QByteArray Data; // the decoded entries
};
bool ReadXrefStreamSection(TPDFStruct& document, int64_t offset, bool withTrailer, int64_t& prev,
                           TXrefStreamSectionInfo* info = nullptr, bool applyEntries = true);
// The entry of object number that starts at byte position of the section's
// decoded data, applied by the merging rule (so only while the object's entry
// is unknown); nothing when its bytes lie outside the data. Type 1 (also
// when the first width is 0) gives (field 2 + HeaderOffset, -1), type 2
// (field 2, field 3), type 0 a free entry.
void DecodeXrefStreamEntry(TPDFStruct& document, const TXrefStreamSectionInfo& section, int64_t position,
                           int32_t number);

// Splits a text into lines at CR, LF or CR LF.
std::vector<QByteArray> SplitXrefLines(const QByteArray& text);

// One in-use or free entry as a section states it, applied by the chain's
// merging rule (newer sections win, a newer free entry deletes the object).
void ApplyXrefInUse(TPDFStruct& document, int32_t number, int32_t generation, TXrefObj entry);
void ApplyXrefFree(TPDFStruct& document, int32_t number, int32_t generation);

// The entries of objects in use, one line each in object-number order:
// "N/G: uncompressed; offset = O" or "N/G: compressed; stream = S, index = I".
// G of a plain object is the generation its "n g obj" head states. In-use
// entries of older generations that the chain still lists are included.
QByteArray FormatXrefListing(TPDFStruct& document);

// The whole opening sequence over an open device.
enum class TPDFOpenStatus {
    Ok,
    NotPDF,       // no "%PDF" header
    NoXref,       // no "startxref"
    BadXref,      // the cross-reference data cannot be read
    Encrypted,    // encrypted and no handler could be made
    WrongPassword // a handler exists but the password does not open the file
};
TPDFOpenStatus OpenPDFStruct(TPDFStruct& document, QIODevice* stream, const QByteArray* password = nullptr,
                             const TPDFLimits& limits = DefaultPDFLimits());
const char* PDFOpenStatusText(TPDFOpenStatus status);

} // namespace tessivo::pdf
