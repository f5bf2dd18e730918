#pragma once
// The standard security handler of PDF (ISO 32000-1 revisions 2 to 4 with RC4
// and AES-128, the revision 5 variant and ISO 32000-2 revision 6 with
// AES-256): the /Encrypt dictionary, the file key of a password, user and
// owner authentication, crypt filters, per-object encryption and decryption
// of strings and streams, and the making of /O, /U, /OE, /UE and /Perms for
// writers.
//
// The handler plugs into the reader through the interface of
// pdf/reader/parser/PdfSecurity.h; InstallStandardSecurityHandler() makes the
// reader use it for every file it opens afterwards.
//
// Refusals are never silent: a handler that has not accepted a password, a
// crypt filter that cannot be resolved or a method that is not supported
// makes every decryption through it fail, and failed decryptions give empty
// data, so a caller that ignores the answer never reads ciphertext as text.

#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tessivo::pdf::security {

// The parsed /Encrypt dictionary (the reader's record keeps a subset).
struct TEncrypt {
    bool Unsupported = false;  // /Filter is present and is not Standard
    int32_t P = 0;             // permission flags, used as 4 bytes low-order first
    uint8_t V = 0;
    uint16_t Length = 40;      // key length in bits
    uint8_t R = 0;
    QByteArray O;
    QByteArray U;
    bool EncryptMetadata = true;
    bool OwnEFF = false;       // an /EFF crypt filter other than Identity is named
    bool AES = false;          // AESV2 or AESV3
    QByteArray OE;
    QByteArray UE;
    QByteArray Perms;
    // The dictionary has no /Length. Revisions 3 and 4 then try 40 bits
    // first and 128 bits after, since writers that leave /Length out
    // mostly use 128-bit keys.
    bool LengthMissing = false;
};

// The 32-byte padding string of ISO 32000-1, 7.6.3.3, Algorithm 2, step a.
const QByteArray& PasswordPadding();

// Key derivation. Passwords are UTF-16; revisions 2 to 4 take them in
// Windows-1252, revisions 5 and 6 in UTF-8 cut to 127 bytes.
QByteArray ComputeFileKey(const QString& password, const QByteArray& id, const TEncrypt& encrypt);
// The file key (out) and the /U it gives (revisions 2 to 4: the /U that a
// file encrypted with this password holds; 5 and 6: the key, or " " when the
// password is refused).
QByteArray ComputeUEntry(const QString& password, const QByteArray& id, const TEncrypt& encrypt, QByteArray& fileKey);
// ISO 32000-2, Algorithm 2.B: password in UTF-8, 8-byte salt, user data of 0
// or 48 bytes; 32-byte hash.
QByteArray ComputeR6Hash(const QByteArray& password, const QByteArray& salt, const QByteArray& userData);
// The padded user password that an owner password unlocks from /O
// (revisions 2 to 4), or empty when /O is not 32 bytes or more.
QByteArray RecoverUserPasswordFromO(const QString& ownerPassword, const TEncrypt& encrypt);

// New entries for writers. Revisions 2 to 4: /O from the owner password (the
// user password when the owner password is empty), Windows-1252 bytes.
QByteArray ComputeOEntry(const QByteArray& ownerPassword, const QByteArray& userPassword, int R, int keyLengthBits);
// Revision 6: fills U, UE, O, OE and Perms of encrypt from fresh random
// bytes (file key, salts, /Perms filler); P and EncryptMetadata are taken
// from the arguments and the record.
void ComputeR6Entries(const QString& ownerPassword, const QString& userPassword, int32_t P, TEncrypt& encrypt);

// AES data: 16-byte IV, then CBC of the PKCS#7-padded plaintext; AES-128 for
// revisions below 5, AES-256 from 5. Decryption checks the padding; ok (when
// given) is false for data that is not IV plus whole blocks or whose padding
// is inconsistent, and the result is then empty.
QByteArray AESEncryptString(const QByteArray& plain, const QByteArray& key, int R);
QByteArray AESDecryptString(const QByteArray& data, const QByteArray& key, int R, bool* ok = nullptr);
// In place; the plaintext moves to the start of the array. False (array
// emptied) on malformed data.
bool AESDecryptBytes(QByteArray& data, const QByteArray& key, int R);
void AESEncryptMemoryStream(QBuffer& stream, const QByteArray& key, int R);
void AESEncryptStream(QIODevice& stream, const QByteArray& key, int R);
// Moves the whole content of the stream forward by count bytes.
void InsertStreamGap(QIODevice& stream, int64_t count);

// One key holder: the file key of one crypt filter (or of the whole document
// when there are no crypt filters) and its per-object operations.
class TPDFEncryptDecrypt {
public:
    // Tries password at once; PasswordRequired keeps whether it was refused.
    TPDFEncryptDecrypt(const QString& password, const TEncrypt& encrypt, const QByteArray& id);
    // A holder that can never decrypt: a crypt filter that cannot be resolved.
    static std::unique_ptr<TPDFEncryptDecrypt> Unusable(const TEncrypt& encrypt, const QByteArray& reason);
    // A holder for a file key another holder of the same document derived.
    static std::unique_ptr<TPDFEncryptDecrypt> WithKey(const TEncrypt& encrypt, const QByteArray& id,
                                                       const QByteArray& fileKey);

    bool CheckPassword(const QString& password, const TEncrypt& encrypt, const QByteArray& id);
    bool Authenticate(const QString& password);
    bool IsAuthenticated() const;
    // Made for a crypt filter that cannot be resolved: never decrypts.
    bool IsUnusable() const { return unusable_; }

    QByteArray GetObjectKey(int32_t number, int32_t generation) const;
    // ok (when given) is false when the holder refuses or the data is
    // malformed; the result is then empty. Empty data passes as it is.
    QByteArray EncryptString(const QByteArray& data, int32_t number, int32_t generation, bool useFileKey,
                             bool* ok = nullptr) const;
    QByteArray DecryptString(const QByteArray& data, int32_t number, int32_t generation, bool useFileKey,
                             bool* ok = nullptr) const;
    // In place. False when not authenticated or the data is malformed (the
    // array is then emptied); an empty array stays empty (true).
    bool DecryptBytes(QByteArray& data, int32_t number, int32_t generation, bool useFileKey) const;
    // In place; false (stream untouched) when not authenticated. A stream
    // that gives or takes fewer bytes than asked raises ECryptoStreamError.
    bool EncryptMemoryStream(QBuffer* stream, int32_t number, int32_t generation, bool useFileKey) const;
    bool EncryptStream(QIODevice* stream, int32_t number, int32_t generation, bool useFileKey) const;

    QByteArray FileKey;
    bool Authenticated = false;
    bool Checked = false;
    TEncrypt Encrypt;
    QByteArray ID;
    bool PasswordRequired = false;
    bool OwnerPasswordMatched = false; // the last accepted password was the owner password
    QByteArray FailureReason;          // why this holder refuses, when it does

private:
    TPDFEncryptDecrypt() = default;
    QByteArray keyFor(int32_t number, int32_t generation, bool useFileKey) const;
    bool unusable_ = false;
};

// The handler of one document: one key holder without crypt filters, or one
// per crypt filter (/StmF streams, /StrF strings, /EFF embedded files). A
// missing holder means that kind of data is not encrypted.
class TPasswordPDFSecurity : public pdf::TPasswordPDFSecurity {
public:
    // Reads the /Encrypt dictionary of the document (offset -1: through the
    // cross-reference table) and fills its Encrypt and ID0; nullptr when
    // there is no readable /Encrypt dictionary. Every holder has already
    // tried the empty password.
    static std::shared_ptr<TPasswordPDFSecurity> Create(TPDFStruct& document, int64_t offset = -1);
    // The value text of the object a reference names (empty when there is
    // none).
    using Resolver = std::function<QByteArray(const TPDFObjectRef&)>;
    // The same from the dictionary's text and the first /ID string. References
    // in the dictionary, in /CF, in its crypt filters and in their entries
    // are followed through resolve; without it (or where it finds nothing)
    // a crypt filter given by reference cannot be resolved.
    static std::shared_ptr<TPasswordPDFSecurity> FromDictionary(const QByteArray& encryptDict, const QByteArray& id0,
                                                                const Resolver& resolve = {});
    // A fresh object for writers (no holders until SetEncryption).
    TPasswordPDFSecurity() = default;

    bool IsAuthenticated(int32_t scope) const;
    bool Authenticate(int32_t scope, const QString& password);
    bool NeedsPassword(int32_t scope) const override;
    bool CanDecrypt(int32_t scope) const override { return IsAuthenticated(scope); }
    bool HasStringHandler() const { return DocumentHandler || StringHandler; }
    bool HasStreamHandler() const { return DocumentHandler || StreamHandler; }
    bool HasAnyHandler() const { return DocumentHandler || EmbeddedFileHandler || StreamHandler; }
    void SetCurrentObject(int32_t number, int32_t generation);

    // Routing by kind (0 string, 1 stream, 2 embedded file, 3 metadata). Data
    // of a kind without a holder passes unchanged; a refusing holder gives
    // empty data and ok false.
    QByteArray DecryptString(const QByteArray& data, int32_t kind, int32_t number, int32_t generation,
                             bool useFileKey, bool* ok = nullptr) const override;
    QByteArray DecryptCurrentString(const QByteArray& data, int32_t kind, bool useFileKey, bool* ok = nullptr) const;
    QByteArray EncryptString(const QByteArray& data, int32_t kind, int32_t number, int32_t generation,
                             bool useFileKey, bool* ok = nullptr) const;
    bool DecryptBytes(QByteArray& data, int32_t kind, int32_t number, int32_t generation, bool useFileKey) override;
    bool EncryptMemoryStream(QBuffer* stream, int32_t kind, int32_t number, int32_t generation, bool useFileKey) const;
    bool EncryptStream(QIODevice* stream, int32_t kind, int32_t number, int32_t generation, bool useFileKey) const;
    // Writers: a document holder (or the embedded-file holder) for password.
    void SetEncryption(const QString& password, const TEncrypt& encrypt, const QByteArray& id);
    void SetEmbeddedFilesEncryption(const QString& password, const TEncrypt& encrypt, const QByteArray& id);

    // The reader's interface: the password (UTF-8) is tried on every holder,
    // embedded files included; the document opens when strings and streams
    // can be read.
    bool Authenticate(const QByteArray& password) override;
    bool EncryptMetadata() const override { return Encrypt.EncryptMetadata; }
    // /Filter is not Standard, or the crypt filter of strings or streams
    // cannot be resolved or names an unknown method.
    bool MethodUnsupported() const override;
    // A stream whose /Crypt filter names a crypt filter of /CF: decrypted
    // with that filter's method and the file key (Identity: as it is).
    bool DecryptCryptFilterBytes(QByteArray& data, const QByteArray& filterName, int32_t kind, int32_t number,
                                 int32_t generation) override;
    // Streamed decryption: RC4 keeps its key stream, AES-CBC its chaining
    // block and the last block (which holds the padding) until the end.
    bool CanStreamDecrypt() const override { return true; }
    std::unique_ptr<TStreamStage> DecryptStage(const QByteArray* filterName, int32_t kind, int32_t number,
                                               int32_t generation, TStreamStage* next, bool& ok) override;
    // The holder that decrypts the stream data of object (number,
    // generation): the one of the crypt filter filterName names (the
    // stream's own /Crypt filter), else the one of kind. nullptr where the
    // data is stored clear. False where the handler cannot decrypt at all.
    // For callers that decrypt data piece by piece.
    bool DataHolder(int32_t kind, const QByteArray* filterName, int32_t number, int32_t generation,
                    const TPDFEncryptDecrypt*& holder);

    // The holder whose key a caller shows: streams, else strings, else
    // embedded files; nullptr when none.
    const TPDFEncryptDecrypt* KeyHandler() const;
    // Why the scope cannot be read (empty when it can).
    QByteArray FailureReason(int32_t scope) const;

    int32_t CurrentObjectNumber = 0;
    int32_t CurrentGeneration = 0;
    bool StringHandlerShared = false;
    bool Unsupported = false;
    TEncrypt Encrypt; // the document's record
    std::shared_ptr<TPDFEncryptDecrypt> DocumentHandler;
    std::shared_ptr<TPDFEncryptDecrypt> StreamHandler;
    std::shared_ptr<TPDFEncryptDecrypt> StringHandler;
    std::shared_ptr<TPDFEncryptDecrypt> EmbeddedFileHandler;
    // /EFF names Identity or a filter whose method is None: embedded files
    // are not encrypted even where streams are.
    bool EmbeddedFilesPlain = false;
    // The crypt filter names of /StmF and of /EFF (/StmF's when there is no
    // /EFF), which a stream's own /Crypt filter names to be read as such.
    // Writers' handlers use the name their /Encrypt dictionary gives the
    // embedded-file filter.
    QByteArray StreamFilterName = "Identity";
    QByteArray EmbeddedFileFilterName = "StdCF";
    // The crypt filter a writer names on an embedded-file stream it encrypts
    // for this handler, where embedded files and streams take different
    // filters (Identity where embedded files stay unencrypted); empty where
    // one filter, or the document's key, serves both.
    QByteArray EmbeddedFileCryptName() const;

private:
    // The /CF dictionary's text and the filter names already resolved.
    QByteArray cryptFilters_;
    std::map<QByteArray, std::shared_ptr<TPDFEncryptDecrypt>> namedHolders_;
    template <typename F>
    bool walkScope(int32_t scope, F&& f) const;
    const TPDFEncryptDecrypt* handlerFor(int32_t kind, bool strings) const;
};

// Makes the reader create this handler for encrypted files.
void InstallStandardSecurityHandler();

} // namespace tessivo::pdf::security
