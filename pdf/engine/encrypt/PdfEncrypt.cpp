/*
 * Reads the password protection of a PDF and rewrites the file under new protection, or under
 * none. ReadEncryption fills the public fields from the file's structure; WriteFile takes the same
 * fields as its orders and passes them to writeEncrypted. That opens the source, has ownerAccess
 * settle the right to change it, derives the new keys, copies the objects one by one, then adds
 * the /Encrypt dictionary, cross-reference table and trailer. The order matters: the document ID
 * and the /O and /U entries must exist before the first object is encrypted, and the offsets
 * before the table is written. The helpers on top turn a method and scope into the V, R, key
 * length and filter that the later steps share.
 */
#include "pdf/engine/encrypt/PdfEncrypt.h"

#include "core/files/SafeOutput.h"
#include "core/text/Encodings.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <algorithm>
#include <set>

namespace tessivo::pdf::engine {

namespace {

using security::TEncrypt;

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Parameters of a method: V, R, key bits, crypt filter method.
struct TMethodParams {
    int V = 0;
    int R = 0;
    int Bits = 0;
    QByteArray CFM;
};

// Turns a method and scope into the numbers that go into the dictionary. No method, or an unknown
// one, gives all zeros. RC4 40 for the embedded files starts as V 1, R 2, 40 bits and leaves as V
// 4, R 4, 128 bits, still with filter method V2.
TMethodParams methodParams(int method, int scope)
{
    TMethodParams p;
    switch (method) {
    case emRC4_40: p = {1, 2, 40, "V2"}; break;
    case emRC4_128: p = {2, 3, 128, "V2"}; break;
    case emAES_128: p = {4, 4, 128, "AESV2"}; break;
    case emAES_256: p = {5, 6, 256, "AESV3"}; break;
    default: break;
    }
    // Leaving the metadata or everything but the embedded files clear takes
    // crypt filters, which begin with V 4; readers take the key of a V 4
    // RC4 filter as 128 bits whatever /Length says, so a 40-bit key there
    // would open nowhere.
    if (method != emNone && scope != esAll && p.V < 4) {
        p.V = 4;
        p.R = 4;
        p.Bits = 128;
    }
    return p;
}

// The least version a method's output states: crypt filters came with 1.5,
// AES-128 with 1.6 and AES-256 with 1.7.
int methodVersion(const TMethodParams& p)
{
    // The tests run from the newest feature down, because an AESV2 method also has V 4 and would
    // be taken for 1.5 if V were tested first. Versions are times ten: 16 means 1.6.
    if (p.R >= 5)
        return 17;
    if (p.CFM == "AESV2")
        return 16;
    if (p.V >= 4)
        return 15;
    if (p.Bits > 40)
        return 14;
    return 13;
}

// A password that Windows-1252 holds character for character.
bool fitsLegacyCodePage(const QString& password)
{
    // Converts there and back: a character the code page lacks comes back changed, so the
    // comparison fails. An empty password passes.
    return CodePageToWideStr(WideToCodePageStr(password, kAnsiCodePage), kAnsiCodePage) == password;
}

// Overwrites the characters of a password copy before it is freed.
void wipe(QString& s)
{
    s.fill(QChar(0));
    s.clear();
}
void wipe(QByteArray& s)
{
    s.fill('\0');
    s.clear();
}

// password opens the file as its owner: the holder that accepted it says
// so, or the user password it opened with is also what /O holds (a file
// whose two passwords are the same).
bool isOwnerPassword(const security::TPDFEncryptDecrypt& holder, const QString& password)
{
    // A holder that was not opened proves nothing about the password, so it is refused before any
    // entry is compared.
    if (!holder.IsAuthenticated())
        return false;
    if (holder.OwnerPasswordMatched)
        return true;
    const TEncrypt& e = holder.Encrypt;
    if (e.R >= 6) {
        // /O and /U hold a 32-byte hash, an 8-byte validation salt and an 8-byte key salt;
        // anything shorter than 48 bytes cannot be compared.
        if (e.O.size() < 48 || e.U.size() < 48)
            return false;
        // The owner hash covers the password (at most 127 bytes of UTF-8), the validation salt at
        // offset 32 of /O and the whole /U. Equality with the first 32 bytes of /O shows that the
        // password is the owner's too.
        const QByteArray hash = security::ComputeR6Hash(password.toUtf8().left(127), e.O.mid(32, 8), e.U.left(48));
        return hash == e.O.left(32);
    }
    // For revision 5 the holder's own OwnerPasswordMatched, tested above, is the sole proof
    // accepted.
    if (e.R >= 5)
        return false;
    // Up to revision 4, /O hides the padded user password under a key made from the owner
    // password. If this password recovers its own padded form, both passwords are the same.
    // Padding fills up to 32 bytes: "abc" takes 29 bytes of it, a 32-byte password none.
    QByteArray padded = WideToCodePageStr(password, kAnsiCodePage).left(32);
    padded += security::PasswordPadding().left(32 - padded.size());
    QByteArray recovered = security::RecoverUserPasswordFromO(password, e);
    const bool same = recovered.left(32) == padded;
    wipe(recovered);
    wipe(padded);
    return same;
}

// The first string of a trailer's /ID array; empty when there is none.
QByteArray firstID(const QByteArray& trailerText)
{
    // Text that does not parse, a missing or empty array and a first item that is null all give an
    // empty result, which makes writeEncrypted create an ID.
    auto trailer = TPDFObject::CreateFromText(trailerText);
    auto id = trailer && trailer->Kind == vtDictionary ? trailer->GetKeyObject("/ID") : nullptr;
    if (!id || id->Kind != vtArray || id->ItemCount() < 1)
        return {};
    auto first = id->GetItem(0);
    return first ? first->AsString() : QByteArray();
}

// The entries are raw bytes that may include parentheses and backslashes, so they must be escaped
// to stay inside the literal.
QByteArray literal(const QByteArray& s) { return "(" + EscapePDFString(s) + ")"; }

// The /Encrypt dictionary of the new file, with "endobj".
QByteArray encryptDictionaryText(const TMethodParams& p, int scope, const TEncrypt& e)
{
    QByteArray tail;
    if (p.R >= 6)
        tail = "/OE" + literal(e.OE) + "/UE" + literal(e.UE) + "/Perms" + literal(e.Perms);
    if (p.V >= 4) {
        // The filter's /Length counts bytes while the outer one counts bits: 128 gives 16 here and
        // 128 at the end. EFOpen puts off the password until an attachment is opened; DocOpen asks
        // for it with the document.
        const QByteArray head = "<</CF<</StdCF<</Length " + num(p.Bits / 8) + "/AuthEvent/" +
                                (scope == esEmbeddedFiles ? "EFOpen" : "DocOpen") + "/CFM/" + p.CFM +
                                ">>>>/Filter/Standard/V " + num(p.V) + "/R " + num(p.R) + "/P " + num(e.P) + "/O" +
                                literal(e.O) + "/U" + literal(e.U) + "/Length " + num(p.Bits);
        // Identity leaves ordinary strings and streams clear, so StdCF is applied through /EFF
        // alone.
        if (scope == esEmbeddedFiles)
            return head + "/EFF/StdCF/EncryptMetadata false/StrF/Identity/StmF/Identity" + tail + ">>endobj\r\n";
        if (scope == esAllButMetadata)
            tail += "/EncryptMetadata false";
        return head + "/StrF/StdCF/StmF/StdCF" + tail + ">>endobj\r\n";
    }
    return "<</Filter/Standard/V " + num(p.V) + "/R " + num(p.R) + "/P " + num(e.P) + "/O" + literal(e.O) + "/U" +
           literal(e.U) + "/Length " + num(p.Bits) + ">>endobj\r\n";
}

// True when each handler that exists has been opened; a null one stands for a scope without a
// handler and does not count against it. In ReadEncryption, which supplies no password, this means
// that the file opens freely.
bool allScopesOpen(const security::TPasswordPDFSecurity& h)
{
    for (const auto* holder : {h.DocumentHandler.get(), h.StreamHandler.get(), h.StringHandler.get(),
                               h.EmbeddedFileHandler.get()})
        if (holder && !holder->IsAuthenticated())
            return false;
    return true;
}

} // namespace

QString PermissionsPasswordNeededText()
{
    return QStringLiteral("The permissions password is needed to change or remove this document's security");
}

bool HasPermissionsPassword(const TEncrypt& encrypt, bool opensWithoutPassword)
{
    // -1028 is also what writeEncrypted stores for the embedded-files scope. Those outputs have R
    // 4 or 6, so their permissions do not count as restricted here.
    const bool restricted = encrypt.R >= 3 ? (encrypt.P != -1028 && encrypt.P != -4) : encrypt.P != -4;
    return restricted || opensWithoutPassword;
}

TPDFSetResetEncryptByPassword::TPDFSetResetEncryptByPassword(const TDocOpenParams& params)
    : TPDFCustomUpdateDoc(params)
{
    // Done before any file is opened, since both ReadEncryption and WriteFile expect an encrypted
    // document to come with a TPasswordPDFSecurity.
    security::InstallStandardSecurityHandler();
}

TPDFSetResetEncryptByPassword::~TPDFSetResetEncryptByPassword()
{
    wipe(OwnerPassword);
    wipe(UserPassword);
}

bool TPDFSetResetEncryptByPassword::ReadEncryption(const QString& fileName)
{
    // All results are reset first so that nothing of an earlier file survives. For an unencrypted
    // file Permissions therefore ends at 0, not at the -4 of a new object; set it before
    // protecting such a file with WriteFile.
    LastError.clear();
    PasswordProblem = false;
    Method = emNone;
    Scope = esAll;
    Permissions = 0;
    R = V = 0;
    OwnerPassword.clear();
    UserPassword.clear();
    TPDFFile file;
    const TPDFOpenStatus status = file.Open(fileName);
    // A wrong password is no failure here: the /Encrypt entries can be read without the key.
    if (status != TPDFOpenStatus::Ok && status != TPDFOpenStatus::WrongPassword) {
        LastError = file.DeviceFailed() ? QStringLiteral("the file cannot be read")
                                        : QString::fromLatin1(PDFOpenStatusText(status));
        return false;
    }
    const TPDFStruct& doc = file.Document();
    Version = doc.Version;
    if (!doc.Encrypted)
        return true;
    auto handler = std::dynamic_pointer_cast<security::TPasswordPDFSecurity>(doc.Security);
    // A handler of another type has no record to report from, so it is refused like an unsupported
    // method.
    if (!handler || handler->MethodUnsupported()) {
        LastError = QStringLiteral("Encryption method not supported");
        return false;
    }
    const TEncrypt& e = handler->Encrypt;
    if (e.AES && e.R == 4)
        Method = emAES_128;
    else if (e.AES) {
        Method = emAES_256;
        Version = std::max(Version, 17);
    } else
        Method = e.Length <= 40 ? emRC4_40 : emRC4_128;
    Permissions = e.P;
    R = e.R;
    V = e.V;
    // OwnEFF is tested first because a file with only its attachments encrypted also states
    // EncryptMetadata false, as encryptDictionaryText writes it, and would otherwise pass for
    // esAllButMetadata.
    Scope = e.OwnEFF ? esEmbeddedFiles : (!e.EncryptMetadata ? esAllButMetadata : esAll);
    const bool opensFreely = allScopesOpen(*handler);
    // The marker is a single space, not the real password. A caller must replace it before
    // WriteFile, which would take it literally as a password of one space.
    if (!opensFreely)
        UserPassword = PasswordMarker();
    if (HasPermissionsPassword(e, opensFreely))
        OwnerPassword = PasswordMarker();
    return true;
}

bool TPDFSetResetEncryptByPassword::WriteFile(const QString& sourceName, const QString& targetName)
{
    LastError.clear();
    Warnings.clear();
    PasswordProblem = false;
    if (Method > emAES_256 || Scope > esEmbeddedFiles) {
        LastError = QStringLiteral("unknown method or scope");
        return false;
    }
    // Revisions below 6 take their passwords in Windows-1252: a character
    // outside it would be squashed and the password never typed again.
    if (Method != emNone && methodParams(Method, Scope).R < 6 &&
        (!fitsLegacyCodePage(UserPassword) || !fitsLegacyCodePage(OwnerPassword))) {
        LastError = QStringLiteral("This method takes passwords of Windows-1252 characters only; "
                                   "choose AES 256-bit for other characters");
        return false;
    }
    bool done = false;
    // Exceptions of the standard kind become LastError, so that the source is closed below on
    // success and failure alike.
    try {
        done = writeEncrypted(sourceName, targetName);
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
        done = false;
    }
    CloseDocument();
    // Some failures return without a message of their own, such as a seek that fails in the plain
    // copy; they get this general one.
    if (!done && LastError.isEmpty())
        LastError = QStringLiteral("the file cannot be written");
    return done;
}

bool TPDFSetResetEncryptByPassword::ownerAccess(const QString& sourceName)
{
    security::TPasswordPDFSecurity* handler = Security();
    const security::TPDFEncryptDecrypt* opened = handler ? handler->KeyHandler() : nullptr;
    // No key handler means that the source is not encrypted, so there is no permission to ask for.
    if (!opened)
        return true;
    // A document that needed a password does not open freely, even though its handlers are
    // authenticated by now.
    const bool opensFreely = allScopesOpen(*handler) && OpenedWithPassword.isEmpty();
    if (!HasPermissionsPassword(handler->Encrypt, opensFreely) || isOwnerPassword(*opened, OpenedWithPassword))
        return true;
    // The remembered passwords, then the person, are asked for the
    // permissions password; the document is opened again with it.
    const TEncrypt encrypt = opened->Encrypt;
    // The record and the ID are copied so that candidates can be tested without the open document,
    // which the later OpenDocument replaces.
    const QByteArray id = opened->ID;
    QString found;
    const TTryPassword tryOwner = [&](const QString& password, bool& unsupported) {
        unsupported = false;
        // Each candidate gets a fresh holder built from the copies, so a wrong guess changes
        // nothing in the open document. Opening with the user password is not enough;
        // isOwnerPassword must agree.
        security::TPDFEncryptDecrypt holder(password, encrypt, id);
        if (!isOwnerPassword(holder, password))
            return false;
        found = password;
        return true;
    };
    if (!ResolveDocumentPassword(nullptr, sourceName, OpenParams.NoPrompt != 0, tryOwner, false, QString()))
        return false;
    Password = found;
    // Password shares its characters with found until the fill detaches them, so it keeps its
    // value for the OpenDocument below.
    wipe(found);
    if (!OpenDocument(sourceName))
        return false;
    // Reopening replaced the document, so the pointers from before must be fetched again. The last
    // test confirms that the document really was opened with the owner password.
    handler = Security();
    opened = handler ? handler->KeyHandler() : nullptr;
    return opened && isOwnerPassword(*opened, OpenedWithPassword);
}

bool TPDFSetResetEncryptByPassword::writeEncrypted(const QString& sourceName, const QString& targetName)
{
    if (!OpenDocument(sourceName)) {
        // Refused for its password when the structure reads but the handler
        // does not open it.
        TPDFFile probe;
        PasswordProblem = probe.Open(sourceName) == TPDFOpenStatus::WrongPassword;
        return false;
    }
    if (!ownerAccess(sourceName)) {
        PasswordProblem = true;
        if (LastError.isEmpty())
            LastError = PermissionsPasswordNeededText();
        return false;
    }
    // Fetched after ownerAccess and not before, because that may have reopened the source.
    TPDFDocument* doc = Document();
    TPDFStruct& source = doc->Doc();
    security::TPasswordPDFSecurity* sourceHandler = Security();
    if (HasSignatures(*doc)) {
        // With no callback set, a signed file is refused. This is settled before the output is
        // opened.
        if (!(ConfirmSignedRewrite && ConfirmSignedRewrite())) {
            LastError = QStringLiteral("The document is signed: rewriting it needs confirmation, "
                                       "and its signatures will no longer verify");
            return false;
        }
        Warnings << QStringLiteral("The signatures of this document will no longer verify");
    }

    TSafeOutputOptions options;
    options.readable = true;
    options.replaceLink = false;
    TSafeOutputFile out(targetName, options);
    if (!out.Open()) {
        LastError = targetName + QStringLiteral(": ") + out.ErrorString();
        return false;
    }
    QIODevice* dev = out.Device();
    // Usable as a return value: it stores the output's error and yields false.
    const auto writeFailed = [&]() {
        LastError = targetName + QStringLiteral(": ") + out.ErrorString();
        return false;
    };

    // Nothing to take off and nothing to put on: the file as it is.
    if (!sourceHandler && Method == emNone) {
        QIODevice* in = source.Stream;
        if (!in->seek(0))
            return false;
        // Copies in pieces of 1 MiB. An empty read before the end stops the copy, which would
        // otherwise loop for ever.
        while (!in->atEnd()) {
            const QByteArray chunk = in->read(1 << 20);
            if (chunk.isEmpty() || !out.Write(chunk))
                return writeFailed();
        }
        return out.Commit() || writeFailed();
    }

    QByteArray trailerText = SourceTrailerText(source);
    // The source's /Encrypt object is replaced (or freed).
    const int32_t oldEncrypt = source.Trailer.HasEncrypt() ? source.Trailer.Encrypt.Number : 0;
    const int32_t oldEncryptGeneration = oldEncrypt > 0 ? source.Trailer.Encrypt.Generation : 0;
    // The trailer may state fewer objects than the table holds; the larger count keeps them all.
    // With /Size 10 and 12 entries, objects 1 to 11 are visited.
    int32_t size = std::max<int32_t>(source.Trailer.Size, int32_t(source.Xref.size()));

    const TMethodParams params = methodParams(Method, Scope);
    QByteArray id = firstID(trailerText);
    bool madeID = false;
    // The first ID string goes into the keys of revisions below 6, so it must be fixed before they
    // are computed, and the same bytes must reach the trailer.
    if (Method != emNone && id.isEmpty()) {
        id = QByteArray::fromHex(MakeDocumentID(sourceName));
        madeID = true;
    }

    // The highest demand wins, and 1.0 is the floor: a 1.4 source written with AES-128 gets 1.6,
    // or more if Version asks for it.
    int headerVersion = std::max({10, source.Version, int(Version)});
    if (Method != emNone)
        headerVersion = std::max(headerVersion, methodVersion(params));
    if (!WritePDFHeaderAt(dev, headerVersion, 0) || !dev->seek(dev->size()))
        return writeFailed();
    TPDFXrefObj xref(0);
    // Object 0 heads the list of free entries and has generation 65535 by convention.
    xref.AddEntry(0, 65535, xtFree, 0);

    // Scope 2: the embedded files of the package are the only data encrypted.
    std::set<int32_t> embedded;
    int32_t permissions = Permissions;
    if (Method != emNone && Scope == esEmbeddedFiles) {
        // The attachments are found through a second opening of the source, which needs the
        // password that worked for the first. If loading fails the set stays empty, and the copy
        // loop then goes by the stream kind alone.
        TPDFAttachments package(OpenParams);
        package.Password = OpenedWithPassword;
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        if (package.LoadPortfolio(sourceName, tree, settings, false)) {
            for (const TPDFAttachment* e : tree.FlatFiles)
                if (e && e->EmbeddedFileNumber > 0)
                    embedded.insert(e->EmbeddedFileNumber);
            for (const auto& e : tree.AnnotationFiles)
                if (e && e->EmbeddedFileNumber > 0)
                    embedded.insert(e->EmbeddedFileNumber);
        }
        // This scope replaces the caller's Permissions with a fixed value.
        permissions = -1028;
    }

    // The new handler and the entries of its dictionary.
    TEncrypt record;
    std::shared_ptr<security::TPasswordPDFSecurity> target;
    if (Method != emNone) {
        // These fields must be complete before the entries are computed, since the computations
        // read the record.
        record.P = permissions;
        record.V = uint8_t(params.V);
        record.R = uint8_t(params.R);
        record.Length = uint16_t(params.Bits);
        record.AES = params.CFM.startsWith("AES");
        record.EncryptMetadata = Scope == esAll;
        record.OwnEFF = Scope == esEmbeddedFiles;
        if (params.R >= 6) {
            security::ComputeR6Entries(OwnerPassword, UserPassword, permissions, record);
        } else {
            QByteArray owner = WideToCodePageStr(OwnerPassword, kAnsiCodePage);
            QByteArray user = WideToCodePageStr(UserPassword, kAnsiCodePage);
            // /O comes before /U: the file key behind /U is derived from /O, the permissions and
            // the ID.
            record.O = security::ComputeOEntry(owner, user, params.R, params.Bits);
            QByteArray fileKey;
            record.U = security::ComputeUEntry(UserPassword, id, record, fileKey);
            wipe(owner);
            wipe(user);
            wipe(fileKey);
        }
        target = std::make_shared<security::TPasswordPDFSecurity>();
        if (Scope == esEmbeddedFiles) {
            target->SetEmbeddedFilesEncryption(UserPassword, record, id);
            // Must be the filter name that encryptDictionaryText writes.
            target->EmbeddedFileFilterName = "StdCF";
        } else
            target->SetEncryption(UserPassword, record, id);
        // The new handler was just given the user password. If that does not open the fresh
        // record, readers could not open the file either, so the run stops before any object is
        // written.
        const auto* holder = target->KeyHandler();
        if (!holder || !holder->IsAuthenticated()) {
            LastError = QStringLiteral("the keys of the new security cannot be made");
            return false;
        }
        if (params.CFM == "V2")
            Warnings << QStringLiteral("RC4 encryption is weak: it keeps out casual readers only");
    }

    const TXrefBook& book = *source.XrefBook;
    const auto generationOf = [&](int32_t n) {
        return size_t(n) < book.Generation.size() ? book.Generation[size_t(n)] : 0;
    };
    const auto addFreed = [&](int32_t n) {
        const TXrefObj e = size_t(n) < source.Xref.size() ? source.Xref[size_t(n)] : TXrefObj{};
        // A freed number gets the next generation, so references to the old object no longer
        // match: 0 becomes 1, and 65535 stays as it is.
        const int32_t generation = e.First != 0 && e.Second < 0 ? generationOf(n) : 0;
        xref.AddEntry(n, std::min(generation + 1, 65535), xtFree, 0);
    };
    security::TPasswordPDFSecurity* targetHandler = target.get();
    for (int32_t n = 1; n < size; ++n) {
        if (!Progress(size - 1, n)) {
            LastError = QStringLiteral("cancelled");
            return false;
        }
        // Its entry is added after the loop, as the new dictionary or as a free one.
        if (n == oldEncrypt)
            continue;
        // Gaps are entered as free, so that each number below size has an entry.
        if (size_t(n) >= source.Xref.size() || source.Xref[size_t(n)].First == 0) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        const TXrefObj& entry = source.Xref[size_t(n)];
        if (entry.Second >= 0) {
            // Kept in its object stream, which is re-encrypted under its own
            // number.
            xref.AddEntry(n, entry.Second, xtCompressed, entry.First);
            continue;
        }
        auto object = TPDFObject::CreateFromNumber(doc->State, n);
        // Objects that read as nothing are freed. So are the source's cross-reference streams,
        // whose offsets would be wrong in the new file.
        if (!object || object->Kind == vtNone ||
            (object->Kind == vtDictionary && object->GetNameValue("/Type") == "XRef")) {
            addFreed(n);
            continue;
        }
        int64_t at = -1;
        // For this scope, attachments go through the new handler, while other objects are
        // decrypted with the source's handler and written clear.
        if (targetHandler && Scope == esEmbeddedFiles)
            at = embedded.count(n) || (object->StreamOffset > 0 && object->StreamKind() == dkEmbeddedFile)
                     ? object->WriteEmbeddedFileTo(dev, sourceHandler, targetHandler)
                     : object->WriteTo(dev, sourceHandler, nullptr, 0, false);
        else
            at = object->WriteTo(dev, sourceHandler, targetHandler, 0, targetHandler != nullptr);
        if (at < 0) {
            LastError = QStringLiteral("object %1 cannot be copied").arg(n);
            return false;
        }
        // Number and generation are kept: references rely on them, and the keys of revision 4 and
        // below are mixed with them.
        xref.AddEntry(object->Number, object->Generation, xtInUse, at);
    }

    auto trailer = TPDFObject::CreateFromText(trailerText);
    if (!trailer || trailer->Kind != vtDictionary) {
        LastError = QStringLiteral("the trailer cannot be read");
        return false;
    }
    if (Method != emNone) {
        int32_t number = oldEncrypt;
        int32_t generation = oldEncryptGeneration;
        // The old object's number is reused. Without one, the next number is taken and size grows
        // before /Size is written: with size 12 the dictionary becomes object 12 and /Size 13.
        if (number <= 0) {
            number = size++;
            generation = 0;
        }
        const int64_t at = dev->pos();
        const QByteArray objText =
            num(number) + ' ' + num(generation) + " obj\r\n" + encryptDictionaryText(params, Scope, record);
        // Written directly and not through a handler, because a reader needs these strings in the
        // clear to derive the key.
        if (dev->write(objText) != objText.size())
            return writeFailed();
        xref.AddEntry(number, generation, xtInUse, at);
        trailer->SetValue("/Encrypt", " " + num(number) + ' ' + num(generation) + " R");
    } else {
        trailer->SetValue("/Encrypt", std::nullopt);
        if (oldEncrypt > 0)
            xref.AddEntry(oldEncrypt, oldEncryptGeneration, xtFree, 0);
    }
    if (madeID) {
        const QByteArray hex = id.toHex();
        trailer->SetValue("/ID", "[<" + hex + "><" + hex + ">]");
    }
    trailer->SetValue("/Size", " " + num(size));
    // Both the trailer text and the source's own count must include a newly added dictionary,
    // since WriteRewriteXref receives both.
    source.Trailer.Size = size;
    // Taken before the table is written, because startxref must point to its first byte.
    const int64_t xrefAt = dev->pos();
    if (!xref.WriteRewriteXref(dev, source, trailer->Text))
        return writeFailed();
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (dev->write(tail) != tail.size())
        return writeFailed();
    if (!out.Commit())
        return writeFailed();
    return true;
}

} // namespace tessivo::pdf::engine
