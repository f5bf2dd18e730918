#pragma once
// Routines that change a PDF file where it stands: they overwrite bytes of
// existing objects with text of exactly the same length (blanks for what is
// removed), so that every offset of the cross-reference data stays valid.
// They remove the document information dictionary and XML metadata streams,
// replace an object's dictionary and disable the linearization dictionary.
//
// Each works on the device the caller opened for reading and writing on a
// copy of the file (TInPlaceCopy), which takes the file's place only when
// every step succeeded. A file that carries a signature is never blanked:
// bytes of a signed revision must not change.

#include "pdf/reader/parser/PdfTypes.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <vector>

namespace tessivo::pdf {

// Writes the bytes of text at the stream's position; nothing when the stream
// is null. False when not every byte was written.
bool WriteStrToStream(const QByteArray& text, QIODevice* stream);

// Copies newText over the dictionary of plain object number (its table
// entry in document.Xref), from its "<<" through the ">>" the lexer finds
// as its end. A shorter newText is padded with blanks; a longer one, or an
// object that is no dictionary, is refused and nothing is written.
bool OverwriteObjectDict(TPDFStruct& document, int32_t number, const QByteArray& newText);

// The value of the object whose head is at offset becomes an empty
// dictionary of the same length: everything between "obj" and the keyword
// after the value ("endobj", or "stream") is replaced by "<<", blanks, ">>"
// and CR LF. False (nothing written) when the value's end is not found or
// there is no room for "<<>>" and its line end.
bool EmptyObjectDictionaryInPlace(QIODevice* stream, int64_t offset);

// Blanks the top-level «/Info n g R» entry of the cross-reference stream
// dictionary whose object head is at offset. True also when it has none;
// false when the object is no stream dictionary.
bool BlankInfoEntryInPlace(QIODevice* stream, int64_t offset);

// Overwrites the stream data of plain object number with blanks, up to the
// data's real end (a /Length past "endstream" is not followed), and blanks
// its decoding filters in /Filter and /DecodeParms (a /Crypt filter and its
// parameters stay), so the stream reads as blanks. Where the stream is
// encrypted, the blanks are encrypted for the object: AES data keeps its IV
// and length. False (nothing written) when the object is no stream, its
// dictionary cannot be read or the blanks cannot be encrypted.
bool BlankStreamDataInPlace(TPDFStruct& document, int32_t number);

// As ParseXrefSection, but the table is not enlarged (entries beyond its
// end are passed over) and numbers receives the object numbers of the
// entries it filled, in section order.
bool CollectXrefSectionEntries(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                               std::vector<int32_t>& numbers);

// Walk the whole cross-reference chain from the newest section (each
// section read as the table or stream it is; the /XRefStm of a hybrid
// section too) and, in place and at the same lengths: with removeInfo empty
// the Info dictionary of every revision (a Info object inside an object
// stream cannot change: the «/Info» entry of the trailer that names it is
// blanked instead); with removeAllXMP blank every XML metadata stream (/Type
// /Metadata, /Subtype /XML) of every section, the catalog's only with
// removeDocumentXMP; with removeDocumentXMP alone blank the catalog's
// metadata stream and its older copies.
//
// document: Stream open for reading and writing, header and "startxref"
// found. Objects are read through the whole cross-reference data: the
// record's own when the caller has read it (and authenticated its security
// handler, whose keys encrypt the blanks), else read here with the empty
// password. True when nothing failed, also when nothing was asked; false at
// a section that cannot be read, a /Prev cycle, past the limits record, at
// any step that could not be done, and for a signed file, which is never
// changed. failure (when given) says why.
//
// Where the cross-reference data does not lead to every object (an entry
// corrected from a scan of the file, a table rebuilt: XrefLeadsToEveryObject),
// the sections still read are walked as above, and then the objects the
// repaired table finds decide: their Info emptied and metadata blanked, the
// record's trailer no longer naming the Info. Such a file keeps a table that
// leads astray until the caller appends a complete section
// (AppendCompleteXrefSection).
bool RemoveInfoAndXMPInPlace(TPDFStruct& document, bool removeInfo, bool removeDocumentXMP, bool removeAllXMP,
                             QString* failure = nullptr);
// The same walk, begun by files whose newest section is a classic table.
bool RemoveInfoAndXMPInXrefTables(TPDFStruct& document, bool removeInfo, bool removeDocumentXMP, bool removeAllXMP,
                                  QString* failure = nullptr);

// Reads 1024 bytes at offset (the header's); when they hold "/Linearized",
// the dictionary around it becomes "null" padded with blanks, so the object
// reads as null. Nothing happens without it. False only when a write failed.
bool RemoveLinearizationDict(QIODevice* stream, int64_t offset);

// The document carries a signature: its catalog's /AcroForm has /SigFlags
// bit 1, or a field of type /Sig (the type inherited from parent fields)
// has a value. Read through the record's cross-reference data.
bool DocumentHasSignatures(TPDFStruct& document);

} // namespace tessivo::pdf
