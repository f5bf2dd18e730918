#pragma once
// Where decryption plugs into the reader. The standard security handler is
// built elsewhere and registers a factory here; without one an encrypted file
// is reported as such and nothing of it is decrypted.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <functional>
#include <memory>

namespace tessivo::pdf {

class TStreamStage;

// Data kinds passed to the handler.
enum TPDFDataKind : int32_t { dkString = 0, dkStream = 1, dkEmbeddedFile = 2, dkMetadata = 3 };
// Authentication scopes, added together.
enum TPDFAuthScope : int32_t { asStrings = 1, asStreams = 2, asEmbeddedFiles = 4 };

class TPasswordPDFSecurity {
public:
    virtual ~TPasswordPDFSecurity() = default;
    // Decrypts data of object (number, generation) in place; false when the
    // handler refuses (no key yet, unsupported method).
    virtual bool DecryptBytes(QByteArray& data, int32_t kind, int32_t number, int32_t generation,
                              bool useFileKey) = 0;
    // Decrypts a string of object (number, generation); object texts come
    // with their strings as the file holds them, except inside object
    // streams, whose strings are not encrypted on their own. ok (when given)
    // is false when the handler refuses; the result is then empty.
    virtual QByteArray DecryptString(const QByteArray& data, int32_t kind, int32_t number, int32_t generation,
                                     bool useFileKey, bool* ok = nullptr) const
    {
        if (ok)
            *ok = false;
        return {};
    }
    // Whether a password is still needed for the given scopes.
    virtual bool NeedsPassword(int32_t scope) const = 0;
    // Whether data of the given scopes can be decrypted now: a password was
    // accepted, or none is needed.
    virtual bool CanDecrypt(int32_t scope) const { return !NeedsPassword(scope); }
    // Tries one password (user or owner); true when it opens the document.
    virtual bool Authenticate(const QByteArray& password) = 0;
    // The /Encrypt dictionary's EncryptMetadata.
    virtual bool EncryptMetadata() const { return true; }
    // The handler or a crypt filter of strings or streams names a method the
    // handler does not support: no password can open the file.
    virtual bool MethodUnsupported() const { return false; }
    // Data of a stream whose filter list starts with /Crypt, decrypted with
    // the crypt filter its /DecodeParms names (Identity: left as it is).
    virtual bool DecryptCryptFilterBytes(QByteArray& data, const QByteArray& filterName, int32_t kind,
                                         int32_t number, int32_t generation)
    {
        return filterName == "Identity" || DecryptBytes(data, kind, number, generation, true);
    }
    // Whether DecryptStage gives streamed decryption; without it a streamed
    // decode collects the data and decrypts it whole.
    virtual bool CanStreamDecrypt() const { return false; }
    // A stage that decrypts the stream data of object (number, generation)
    // piece by piece into next, as DecryptBytes (filterName null) or
    // DecryptCryptFilterBytes (the stream's own crypt filter) would whole.
    // Null with ok true where the data is stored clear; ok false where the
    // handler refuses.
    virtual std::unique_ptr<TStreamStage> DecryptStage(const QByteArray* filterName, int32_t kind, int32_t number,
                                                       int32_t generation, TStreamStage* next, bool& ok);

    // Objects ISO 32000 leaves clear under any handler: the /Encrypt
    // dictionary (its strings) and the cross-reference streams of the chain.
    // The reader sets both when it makes the handler; decryption passes the
    // data of these objects through unchanged. A dictionary given in the
    // trailer itself is no object: then EncryptDictionary stays 0 and no
    // object is left clear on its account. A later update may give a
    // cross-reference stream's number to another object: such a number is
    // not listed, since its entry leads elsewhere.
    TPDFObjectRef EncryptDictionary;
    std::vector<TPDFObjectRef> ClearXrefStreams;
    bool LeavesClear(int32_t number, int32_t generation) const;
};

// Makes the handler of a document from its /Encrypt dictionary (offset -1:
// look the dictionary up through the table); nullptr when it cannot.
using TPDFSecurityFactory = std::function<std::shared_ptr<TPasswordPDFSecurity>(TPDFStruct& document, int64_t offset)>;

// Installs the factory that InitPDFSecurity uses; an empty function removes it.
void SetPDFSecurityFactory(TPDFSecurityFactory factory);
const TPDFSecurityFactory& PDFSecurityFactory();

// Called by the document-information path once a handler exists and still
// needs a password: expected to authenticate document.Security.
using TPDFPasswordCallback = std::function<void(TPDFStruct& document)>;

} // namespace tessivo::pdf
