#pragma once
// The engine's handle on one PDF object: the object kept as its source text,
// questions answered by the reader's lexer over that text, changes made as
// edits of it, and the one writer every output goes through (strings and
// stream data re-encrypted from the source handler to the target's).
//
// Objects share their document's state (device, reader record, handler)
// through a shared pointer; once the document closes its stream, every read
// of an object taken from it fails cleanly.

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::pdf::security {
class TPasswordPDFSecurity;
}

namespace tessivo::pdf::engine {

using security::TPasswordPDFSecurity;

// A rectangle in PDF order: left, bottom, right, top.
struct TPDFRectRec {
    double Left = 0;
    double Bottom = 0;
    double Right = 0;
    double Top = 0;
};

// What objects of one open document share. Closed is set when the document
// closes its stream; the record is then no longer read.
struct TPDFDocState {
    TPDFStruct Doc;
    bool Closed = false;
};
using TPDFDocStateRef = std::shared_ptr<TPDFDocState>;

// Canonical texts of an array's elements, or of a dictionary's keys and
// values alternately.
struct TPDFArrayObj {
    int32_t Count = 0;
    std::vector<QByteArray> Items;
};

class TPDFObject {
public:
    // ---- Construction -------------------------------------------------
    static std::unique_ptr<TPDFObject> Create(const TPDFDocStateRef& state, TPDFObjectRef ref);
    static std::unique_ptr<TPDFObject> CreateFromNumber(const TPDFDocStateRef& state, int32_t number);
    static std::unique_ptr<TPDFObject> CreateFromNumGen(const TPDFDocStateRef& state, int32_t number,
                                                        int32_t generation);
    static std::unique_ptr<TPDFObject> CreateDirect(const TPDFDocStateRef& state, const QByteArray& text);
    static std::unique_ptr<TPDFObject> CreateFromText(const QByteArray& text);
    static std::unique_ptr<TPDFObject> CreateWithRef(const TPDFDocStateRef& state, const QByteArray& text,
                                                     TPDFObjectRef ref);
    // Everything but the item list.
    void CopyFrom(const TPDFObject& other);

    // ---- Reading a dictionary (keys with their slash) ------------------
    int32_t FindKeyPosition(const QByteArray& key) const;
    uint8_t GetValueType(const QByteArray& key) const;
    std::unique_ptr<TPDFObject> GetKeyObject(const QByteArray& key) const;
    QByteArray GetNameValue(const QByteArray& key) const;
    bool GetResolvedName(const QByteArray& key, QByteArray& name) const;
    // The array value of key (followed through a reference) from just
    // after its "[" through its closing "]"; empty when it is no array.
    QByteArray GetArrayText(const QByteArray& key) const;
    // Its items alone, between the brackets and trimmed ("4 0 R" for
    // "[ 4 0 R ]"): what a writer puts into an array of its own.
    QByteArray GetArrayItemsText(const QByteArray& key) const;
    QByteArray GetDictionaryText(const QByteArray& key) const;
    int64_t GetInteger(const QByteArray& key) const;
    bool TryGetInteger(const QByteArray& key, int64_t& value) const;
    double GetNumber(const QByteArray& key, double defaultValue) const;
    bool GetBoolean(const QByteArray& key, bool defaultValue) const;
    bool TryGetString(const QByteArray& key, QByteArray& text, bool follow) const;
    QByteArray GetString(const QByteArray& key, bool follow) const;
    TPDFObjectRef GetReference(const QByteArray& key) const;

    // ---- Reading the object itself -------------------------------------
    int64_t AsInteger() const;
    QByteArray AsName() const;
    QByteArray AsString() const;
    int32_t ItemCount();
    // The items of an array object between its brackets, trimmed; empty
    // for any other object.
    QByteArray ArrayItemsText() const;
    std::unique_ptr<TPDFObject> GetItem(int32_t index);
    TPDFObjectRef ReadReferenceAt(int32_t position) const;

    // ---- Editing the text (dictionaries only; false: nothing changed) --
    // A value given as nullopt only removes the entry.
    bool SetValue(const QByteArray& key, const std::optional<QByteArray>& value);
    bool ReplaceEntry(const QByteArray& key, const std::optional<QByteArray>& entry);
    bool InsertEntries(const QByteArray& text);
    bool SetReference(const QByteArray& key, int32_t number, int32_t generation);

    // ---- Stream data -----------------------------------------------------
    // The decoded data whole, within the limits record's cap.
    bool ReadStreamBytes(TBigByteArray& data, int32_t kind) const;
    // The decoded data into stream (null: decoded and dropped), streamed
    // through buffers of bounded size whatever the stream's length.
    bool SaveStreamDataTo(QIODevice* stream, int32_t kind) const;
    // The same into a chain's sink; status (when given) says why it failed:
    // Unreadable also for data the security handler refuses.
    bool DecodeStreamInto(TStreamStage& sink, int32_t kind, TFilterStatus* status = nullptr) const;
    // The length of the raw data as the file holds it (see dataLength); -1
    // for an object without stream data or whose file is closed.
    int64_t StoredDataLength() const;
    bool GetStreamDataText(QByteArray& text, int32_t kind) const;

    // ---- Writing -----------------------------------------------------------
    // The position at which the object begins in stream, or -1 when nothing
    // or not all of it could be written.
    int64_t WriteTo(QIODevice* stream, TPasswordPDFSecurity* source, TPasswordPDFSecurity* target,
                    int32_t outputNumber, bool encryptForTarget);
    int64_t WriteEmbeddedFileTo(QIODevice* stream, TPasswordPDFSecurity* source,
                                TPasswordPDFSecurity* target);
    // The text with its strings re-encoded; ok (when given) is false when a
    // handler refused one of them.
    QByteArray ReencryptStrings(TPasswordPDFSecurity* source, TPasswordPDFSecurity* target,
                                bool encryptForTarget, int32_t outputNumber, bool* ok = nullptr) const;

    // ---- What the object is, for the rules of decryption and encryption --
    // A signature dictionary (/Type /Sig or /DocTimeStamp, or /ByteRange).
    bool IsSignatureDictionary() const;
    // Data that no handler ever touches: the document's /Encrypt
    // dictionary and cross-reference streams.
    bool IsAlwaysClear() const;
    // The data kind of the stream: metadata, embedded file or plain stream.
    int32_t StreamKind() const;
    // Stored at a file offset of its document (strings encrypted one by one).
    bool StoredAtOffset() const;
    // A page-tree kid its node gives in place (TDirectKids): the number is
    // the reader's, its strings keep the key of Container.
    bool IsGivenInPlace() const;

    // ---- Fields --------------------------------------------------------
    TPDFDocStateRef State; // null for a detached object
    int32_t Number = 0;
    int32_t Generation = 0;
    uint8_t Kind = vtNone;
    TStreamDict StreamDict;
    // False when the stream dictionary's /Length could not be read: the
    // data is then what stands before "endstream".
    bool LengthKnown = true;
    // False when its /Filter or /DecodeParms could not be read: the data
    // cannot be decoded.
    bool FiltersKnown = true;
    int64_t StreamOffset = 0;
    bool KeepStrings = false;
    QByteArray Text;
    std::unique_ptr<TPDFArrayObj> Items;
    // A direct value taken out of a numbered object: the strings in it were
    // encrypted with that object's key. Number 0: none.
    TPDFObjectRef Container;
    // The value is a signature's /Contents, never decrypted.
    bool ClearStrings = false;

private:
    bool readable() const { return State && !State->Closed && State->Doc.Stream; }
    bool isDictionary() const { return Kind == vtDictionary; }
    std::unique_ptr<TPDFObject> directChild(const QByteArray& text, bool clearStrings) const;
    // The reference whose key decrypts this object's strings; number 0 when
    // they are stored clear.
    TPDFObjectRef stringKeyRef() const;
    QByteArray decryptString(const QByteArray& raw) const;
    int32_t insertionPoint() const;
    // The length of the raw data: /Length where "endstream" follows it, else
    // what stands before "endstream".
    int64_t dataLength() const;
};

} // namespace tessivo::pdf::engine
