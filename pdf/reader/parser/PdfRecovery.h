#pragma once
// Cross-reference data that does not lead to the objects. The file is
// scanned once for its object heads ("n g obj"), trailers and cross-reference
// and object streams; an entry whose offset does not lead to its object is
// corrected from the scan when the object is read, and a table that cannot
// be read at all is rebuilt from it. Each repair adds a warning for the
// caller to show. Writers of updates check every entry first and, when the
// table needed repair, write a complete section that leads to every object.

#include "pdf/reader/parser/PdfTypes.h"

#include <QString>
#include <functional>

namespace tessivo::pdf {

// Scans the document's file once (later calls return at once). Stream data
// is passed over (heads inside it are no objects of the file); the number
// of heads is bounded by Limits.MaxXrefSize.
void ScanFileObjects(TPDFStruct& document);
// The scanned head of object number (its last definition), or null.
const TScannedObject* FindScannedObject(TPDFStruct& document, int32_t number);

// After the entry of plain object number did not lead to "number g obj"
// (failedOffset): the offset where the scan found the object, the entry
// corrected to it; 0 when the object is nowhere else in the file.
int64_t RecoverObjectOffset(TPDFStruct& document, int32_t number, int64_t failedOffset);
// An object the table does not list (and no section frees), taken into
// the table from the scan where the file holds it; for readers that must
// not pass over it (the kids of the page tree). False when it is nowhere.
bool RecoverUnlistedObject(TPDFStruct& document, int32_t number);
// The file offset of plain object number with its head checked there,
// recovered when it is not; 0 when the entry is unknown, compressed, or
// leads nowhere and the object cannot be found.
int64_t CheckedObjectOffset(TPDFStruct& document, int32_t number);

// Replaces the table and the trailer values by those the scan gives: every
// object at its last head, compressed objects from the cross-reference
// streams found, the catalog, Info, ID and /Encrypt from the newest trailer
// or cross-reference stream that names a catalog found (else the last
// catalog object). why says what was wrong with the table, for the warning.
// False when the scan found no catalog.
bool RebuildXref(TPDFStruct& document, const QString& why);
// A rebuilt table gets the objects that only object streams list, once the
// streams can be read (after the password of an encrypted file).
void IndexRebuiltObjectStreams(TPDFStruct& document);

// Checks the head at every plain entry's offset (in file order, in large
// reads; once per file), correcting from the scan what does not lead to its
// object. True when the table as read from the file leads to every object:
// nothing was rebuilt, corrected or found missing. An update of a file for
// which this is false writes a complete section.
bool XrefLeadsToEveryObject(TPDFStruct& document);
// The entry of number as the repairs so far say, also for a copy of the
// record made before them: an entry corrected from the scan gives the
// object's offset, one that leads nowhere is unknown.
TXrefObj RepairedEntry(TPDFStruct& document, int32_t number);
// Whether the table was rebuilt or any entry corrected or lost so far.
bool XrefWasRepaired(const TPDFStruct& document);

// Adds a warning about the document, told to the observer once.
void AddPDFWarning(TPDFStruct& document, const QString& text);
// Told of every warning the reader adds (the probe prints them); an empty
// function removes it.
using TPDFWarningObserver = std::function<void(const QString& text)>;
void SetPDFWarningObserver(TPDFWarningObserver observer);

} // namespace tessivo::pdf
