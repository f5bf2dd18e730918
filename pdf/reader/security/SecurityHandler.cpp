// The security handler of one document: the /Encrypt dictionary, its crypt
// filters, authentication over the holders of a scope and routing by kind.

#include "pdf/reader/security/StandardSecurity.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfXref.h"

namespace tessivo::pdf::security {

namespace {

QByteArray subDictionary(const QByteArray& text, const QByteArray& key)
{
    int32_t pos = 1;
    if (FindTopLevelKey(text, key, pos) != vtDictionary)
        return {};
    QByteArray raw;
    ReadDictionaryText(text, pos, raw);
    return raw.isEmpty() ? QByteArray() : "<<" + raw;
}

// What following references in an /Encrypt dictionary may cost: a real one
// needs a few look-ups of small objects; a hostile one may name the same
// large object from every entry at every depth.
struct ResolveBudget {
    int lookups = 64;
    int64_t bytes = 1 << 20;
};

// The value at pos (whose type vt the caller has just read) as text; a
// reference gives the value of the object it names, and vt the type of that
// value (null for an object that cannot be read or is past the budget).
QByteArray directValue(const QByteArray& text, int32_t& pos, uint8_t& vt, const TPasswordPDFSecurity::Resolver& resolve,
                       ResolveBudget& budget)
{
    // Names are written back escaped: their text is read decoded.
    const auto read = [&vt](const QByteArray& from, int32_t& at) {
        QByteArray v;
        ReadValueText(vt, from, at, v);
        return vt == vtName ? "/" + EscapePDFName(v.mid(1)) : v;
    };
    QByteArray value = read(text, pos);
    while (vt == vtReference) {
        int32_t p = 1;
        GetNextValueType(value, p);
        TPDFObjectRef ref;
        ReadReference(value, p, ref);
        QByteArray target;
        if (resolve && --budget.lookups >= 0) {
            target = resolve(ref);
            budget.bytes -= target.size();
        }
        p = 1;
        vt = budget.bytes >= 0 ? GetNextValueType(target, p) : vtNone;
        if (vt == vtNone) {
            vt = vtNull;
            return "null";
        }
        value = read(target, p);
    }
    return value;
}

// The text of a dictionary whose entries hold their values directly, depth
// dictionaries down (1: this dictionary's own entries). Writers may put the
// crypt filter dictionary, each crypt filter and their entries in objects of
// their own.
QByteArray directDictionary(const QByteArray& text, int depth, const TPasswordPDFSecurity::Resolver& resolve,
                            ResolveBudget& budget)
{
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtDictionary)
        return {};
    QByteArray out = "<<";
    QByteArray key;
    uint8_t vt = vtNone;
    TDictionaryEntries walk(text, pos);
    while (walk.Next(key, vt)) {
        QByteArray value = directValue(text, pos, vt, resolve, budget);
        if (vt == vtDictionary && depth > 1)
            value = directDictionary(value, depth - 1, resolve, budget);
        out += "/" + EscapePDFName(key) + " " + value + " ";
    }
    return out + ">>";
}

// What a crypt filter name resolves to.
struct Resolved {
    enum Kind { Plain, Holder, Broken } kind = Broken;
    TEncrypt record;
    QByteArray reason;
};

// Each filter's /CFM and /Length come from that filter's own dictionary.
Resolved resolveFilter(const QByteArray& cf, const QByteArray& name, const TEncrypt& document)
{
    Resolved r;
    r.record = document;
    if (name == "Identity") {
        r.kind = Resolved::Plain;
        return r;
    }
    const QByteArray filter = subDictionary(cf, name);
    if (filter.isEmpty()) {
        r.reason = "the crypt filter /" + name + " is not defined";
        return r;
    }
    int32_t pos = 1;
    QByteArray method = "None"; // ISO 32000-1, Table 25: the default method
    const uint8_t t = FindTopLevelKey(filter, "CFM", pos);
    if (t == vtName)
        ReadPDFName(filter, pos, method);
    else if (t != vtNone) {
        r.reason = "the crypt filter /" + name + " has no usable method";
        return r;
    }
    pos = 1;
    const bool hasLength = FindTopLevelKey(filter, "Length", pos) == vtInteger;
    const int64_t length = hasLength ? ReadPDFInteger(filter, pos) : 0;
    if (method == "None") {
        r.kind = Resolved::Plain;
    } else if (method == "V2") {
        r.kind = Resolved::Holder;
        r.record.AES = false;
        if (hasLength)
            r.record.Length = uint16_t(length * 8);
    } else if (method == "AESV2") {
        r.kind = Resolved::Holder;
        r.record.AES = true;
        r.record.Length = 128; // the method's key size, whatever /Length says
    } else if (method == "AESV3") {
        r.kind = Resolved::Holder;
        r.record.AES = true;
        r.record.Length = 256;
    } else {
        r.reason = "the crypt filter method /" + method + " is not supported";
    }
    return r;
}

} // namespace

std::shared_ptr<TPasswordPDFSecurity> TPasswordPDFSecurity::FromDictionary(const QByteArray& dictionary,
                                                                           const QByteArray& id0,
                                                                           const Resolver& resolve)
{
    auto sec = std::make_shared<TPasswordPDFSecurity>();
    TEncrypt& enc = sec->Encrypt;
    enc.LengthMissing = true;
    // The dictionary, /CF, each crypt filter and its entries with their
    // values in place of references.
    ResolveBudget budget;
    const QByteArray text = resolve ? directDictionary(dictionary, 3, resolve, budget) : dictionary;
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtDictionary) {
        // Data that cannot be told encrypted or not is never read as plain.
        enc.Unsupported = true;
        sec->Unsupported = true;
        return sec;
    }

    QByteArray cf, stmF = "Identity", strF = "Identity", eff = "Identity";
    bool effNamed = false, cfPresent = false;
    QByteArray name;
    uint8_t vt = vtNone;
    TDictionaryEntries walk(text, pos);
    while (walk.Next(name, vt)) {
        const bool isString = vt == vtLiteralString || vt == vtHexString;
        if (name == "Filter" && vt == vtName) {
            QByteArray v;
            ReadPDFName(text, pos, v);
            if (v != "Standard") {
                enc.Unsupported = true;
                sec->Unsupported = true;
                break;
            }
        } else if (isString && (name == "O" || name == "U" || name == "OE" || name == "UE" || name == "Perms")) {
            QByteArray v;
            ReadStringValue(vt, text, pos, v);
            (name == "O" ? enc.O : name == "U" ? enc.U : name == "OE" ? enc.OE : name == "UE" ? enc.UE : enc.Perms) = v;
        } else if (vt == vtInteger && (name == "P" || name == "V" || name == "R" || name == "Length")) {
            const int64_t v = ReadPDFInteger(text, pos);
            if (name == "P")
                enc.P = int32_t(uint32_t(uint64_t(v)));
            else if (name == "V")
                enc.V = uint8_t(v);
            else if (name == "R")
                enc.R = uint8_t(v);
            else
                enc.Length = uint16_t(v), enc.LengthMissing = false;
        } else if (name == "EncryptMetadata" && vt == vtBoolean) {
            enc.EncryptMetadata = ReadPDFBoolean(text, pos);
        } else if (name == "CF") {
            // Present but not a dictionary (a reference that was not or
            // could not be followed): its filters cannot be resolved.
            cfPresent = true;
            QByteArray raw;
            if (vt == vtDictionary) {
                ReadDictionaryText(text, pos, raw);
                cf = "<<" + raw;
            } else {
                SkipValue(vt, text, pos);
            }
        } else if (vt == vtName && (name == "StmF" || name == "StrF" || name == "EFF")) {
            QByteArray v;
            ReadPDFName(text, pos, v);
            (name == "StmF" ? stmF : name == "StrF" ? strF : eff) = v;
            if (name == "EFF")
                effNamed = true;
        } else {
            SkipValue(vt, text, pos);
        }
    }
    if (sec->Unsupported)
        return sec;

    // From /V 4 on the data follows crypt filters: without /CF every name
    // but Identity is a filter that cannot be resolved, never a guess at one.
    if (!cfPresent && enc.V < 4) {
        sec->DocumentHandler = std::make_shared<TPDFEncryptDecrypt>(QString(), enc, id0);
        return sec;
    }
    sec->cryptFilters_ = cf;
    sec->StreamFilterName = stmF;
    sec->EmbeddedFileFilterName = effNamed ? eff : stmF;
    const TEncrypt document = enc;
    const auto make = [&](const Resolved& r) -> std::shared_ptr<TPDFEncryptDecrypt> {
        if (r.kind == Resolved::Plain)
            return nullptr;
        if (r.kind == Resolved::Broken)
            return TPDFEncryptDecrypt::Unusable(r.record, r.reason);
        return std::make_shared<TPDFEncryptDecrypt>(QString(), r.record, id0);
    };
    const Resolved stm = resolveFilter(cf, stmF, document);
    sec->StreamHandler = make(stm);
    sec->namedHolders_[stmF] = sec->StreamHandler;
    if (strF == stmF) {
        sec->StringHandler = sec->StreamHandler;
        sec->StringHandlerShared = true;
        if (sec->StreamHandler && stm.kind == Resolved::Holder)
            enc = stm.record;
    } else {
        sec->StringHandler = make(resolveFilter(cf, strF, document));
        sec->namedHolders_[strF] = sec->StringHandler;
    }
    // Without /EFF embedded files follow the stream filter; /EFF /Identity
    // (or a filter whose method is None) leaves them unencrypted.
    if (effNamed) {
        const Resolved e = eff == "Identity" ? Resolved{Resolved::Plain, document, {}}
                                             : resolveFilter(cf, eff, document);
        if (e.kind == Resolved::Plain) {
            sec->EmbeddedFilesPlain = true;
        } else {
            sec->EmbeddedFileHandler = make(e);
            sec->namedHolders_[eff] = sec->EmbeddedFileHandler;
            if (e.kind == Resolved::Holder)
                enc = e.record;
        }
        enc.OwnEFF = eff != "Identity";
    }
    return sec;
}

std::shared_ptr<TPasswordPDFSecurity> TPasswordPDFSecurity::Create(TPDFStruct& document, int64_t offset)
{
    QByteArray text;
    ReadEncryptDict(document, offset, text);
    if (text.isEmpty())
        return nullptr;
    document.ID0 = GetFirstArrayString(document.Trailer.ID).left(255);
    auto sec = FromDictionary(text, document.ID0, [&document](const TPDFObjectRef& ref) {
        QByteArray value;
        if (ref.Number <= 0 || !GetObjectText(document, ref.Number, value))
            value.clear();
        return value;
    });
    const TEncrypt& e = sec->Encrypt;
    document.Encrypt.V = e.V;
    document.Encrypt.R = e.R;
    document.Encrypt.Length = e.Length;
    document.Encrypt.P = e.P;
    document.Encrypt.EncryptMetadata = e.EncryptMetadata;
    document.Encrypt.O = e.O;
    document.Encrypt.U = e.U;
    int32_t pos = 1;
    QByteArray filter;
    if (FindTopLevelKey(text, "Filter", pos) == vtName)
        ReadPDFName(text, pos, filter);
    document.Encrypt.Filter = filter;
    return sec;
}

// Walks the holders a scope needs, in order, while f answers true.
template <typename F>
bool TPasswordPDFSecurity::walkScope(int32_t scope, F&& f) const
{
    if (Unsupported)
        return false;
    if (DocumentHandler && !f(*DocumentHandler))
        return false;
    if (StringHandler && (scope & asStrings) && !f(*StringHandler))
        return false;
    const bool streamsServeFiles = !EmbeddedFileHandler && !EmbeddedFilesPlain;
    if (StreamHandler && ((scope & asStreams) || ((scope & asEmbeddedFiles) && streamsServeFiles)) && !f(*StreamHandler))
        return false;
    if (EmbeddedFileHandler && (scope & asEmbeddedFiles) && !f(*EmbeddedFileHandler))
        return false;
    return true;
}

bool TPasswordPDFSecurity::IsAuthenticated(int32_t scope) const
{
    return walkScope(scope, [](const TPDFEncryptDecrypt& h) { return h.IsAuthenticated(); });
}

bool TPasswordPDFSecurity::Authenticate(int32_t scope, const QString& password)
{
    // Holders made from another holder's key must not outlive that key.
    for (auto it = namedHolders_.begin(); it != namedHolders_.end();) {
        const auto* h = it->second.get();
        if (h && h != StreamHandler.get() && h != StringHandler.get() && h != EmbeddedFileHandler.get())
            it = namedHolders_.erase(it);
        else
            ++it;
    }
    return walkScope(scope, [&](const TPDFEncryptDecrypt& h) {
        return const_cast<TPDFEncryptDecrypt&>(h).Authenticate(password);
    });
}

bool TPasswordPDFSecurity::NeedsPassword(int32_t scope) const
{
    if (Unsupported)
        return true;
    bool needs = false;
    walkScope(scope, [&](const TPDFEncryptDecrypt& h) {
        needs = h.PasswordRequired;
        return !needs;
    });
    return needs;
}

bool TPasswordPDFSecurity::Authenticate(const QByteArray& password)
{
    Authenticate(asStrings | asStreams | asEmbeddedFiles, QString::fromUtf8(password));
    return IsAuthenticated(asStrings | asStreams);
}

void TPasswordPDFSecurity::SetCurrentObject(int32_t number, int32_t generation)
{
    CurrentObjectNumber = number;
    CurrentGeneration = generation;
}

const TPDFEncryptDecrypt* TPasswordPDFSecurity::handlerFor(int32_t kind, bool strings) const
{
    if (DocumentHandler)
        return DocumentHandler.get();
    switch (kind) {
    case dkString: return strings ? StringHandler.get() : nullptr;
    case dkStream:
    case dkMetadata: return StreamHandler.get();
    case dkEmbeddedFile:
        if (EmbeddedFilesPlain)
            return nullptr;
        return EmbeddedFileHandler ? EmbeddedFileHandler.get() : StreamHandler.get();
    default: return nullptr;
    }
}

namespace {
// A string under an unsupported method fails; one whose kind has no handler
// is left as it is.
template <typename Op>
QByteArray cryptString(bool unsupported, const TPDFEncryptDecrypt* h, const QByteArray& data, bool* ok, Op op)
{
    if (unsupported) {
        if (ok)
            *ok = false;
        return {};
    }
    if (!h) {
        if (ok)
            *ok = true;
        return data;
    }
    return op(*h);
}
} // namespace

QByteArray TPasswordPDFSecurity::DecryptString(const QByteArray& data, int32_t kind, int32_t number,
                                               int32_t generation, bool useFileKey, bool* ok) const
{
    if (LeavesClear(number, generation)) {
        if (ok)
            *ok = true;
        return data;
    }
    return cryptString(Unsupported, Unsupported ? nullptr : handlerFor(kind, true), data, ok,
                       [&](const TPDFEncryptDecrypt& h) { return h.DecryptString(data, number, generation, useFileKey, ok); });
}

QByteArray TPasswordPDFSecurity::DecryptCurrentString(const QByteArray& data, int32_t kind, bool useFileKey,
                                                      bool* ok) const
{
    return DecryptString(data, kind, CurrentObjectNumber, CurrentGeneration, useFileKey, ok);
}

QByteArray TPasswordPDFSecurity::EncryptString(const QByteArray& data, int32_t kind, int32_t number,
                                               int32_t generation, bool useFileKey, bool* ok) const
{
    return cryptString(Unsupported, Unsupported ? nullptr : handlerFor(kind, true), data, ok,
                       [&](const TPDFEncryptDecrypt& h) { return h.EncryptString(data, number, generation, useFileKey, ok); });
}

bool TPasswordPDFSecurity::DecryptBytes(QByteArray& data, int32_t kind, int32_t number, int32_t generation,
                                        bool useFileKey)
{
    if (LeavesClear(number, generation))
        return true;
    if (Unsupported) {
        data.clear();
        return false;
    }
    const TPDFEncryptDecrypt* h = handlerFor(kind, false);
    return h ? h->DecryptBytes(data, number, generation, useFileKey) : true;
}

bool TPasswordPDFSecurity::EncryptMemoryStream(QBuffer* stream, int32_t kind, int32_t number, int32_t generation,
                                               bool useFileKey) const
{
    if (Unsupported)
        return false;
    const TPDFEncryptDecrypt* h = handlerFor(kind, false);
    return h ? h->EncryptMemoryStream(stream, number, generation, useFileKey) : true;
}

bool TPasswordPDFSecurity::EncryptStream(QIODevice* stream, int32_t kind, int32_t number, int32_t generation,
                                         bool useFileKey) const
{
    if (Unsupported)
        return false;
    const TPDFEncryptDecrypt* h = handlerFor(kind, false);
    return h ? h->EncryptStream(stream, number, generation, useFileKey) : true;
}

void TPasswordPDFSecurity::SetEncryption(const QString& password, const TEncrypt& encrypt, const QByteArray& id)
{
    Encrypt = encrypt;
    DocumentHandler = std::make_shared<TPDFEncryptDecrypt>(password, encrypt, id.left(255));
}

void TPasswordPDFSecurity::SetEmbeddedFilesEncryption(const QString& password, const TEncrypt& encrypt,
                                                      const QByteArray& id)
{
    EmbeddedFilesPlain = false;
    EmbeddedFileHandler = std::make_shared<TPDFEncryptDecrypt>(password, encrypt, id.left(255));
}

QByteArray TPasswordPDFSecurity::EmbeddedFileCryptName() const
{
    if (Unsupported || DocumentHandler || (!EmbeddedFileHandler && !EmbeddedFilesPlain) ||
        EmbeddedFileFilterName == StreamFilterName)
        return {};
    return EmbeddedFilesPlain ? QByteArray("Identity") : EmbeddedFileFilterName;
}

const TPDFEncryptDecrypt* TPasswordPDFSecurity::KeyHandler() const
{
    for (const auto* h : {DocumentHandler.get(), StreamHandler.get(), StringHandler.get(), EmbeddedFileHandler.get()})
        if (h)
            return h;
    return nullptr;
}

QByteArray TPasswordPDFSecurity::FailureReason(int32_t scope) const
{
    if (Unsupported)
        return "Encryption method not supported";
    QByteArray reason;
    walkScope(scope, [&](const TPDFEncryptDecrypt& h) {
        if (h.IsAuthenticated())
            return true;
        reason = h.FailureReason.isEmpty() ? QByteArray("the password does not open the file") : h.FailureReason;
        return false;
    });
    return reason;
}

bool TPasswordPDFSecurity::DataHolder(int32_t kind, const QByteArray* filterName, int32_t number, int32_t generation,
                                      const TPDFEncryptDecrypt*& holder)
{
    holder = nullptr;
    if ((filterName && *filterName == "Identity") || LeavesClear(number, generation))
        return true;
    if (Unsupported)
        return false;
    if (!filterName) {
        holder = handlerFor(kind, false);
        return true;
    }
    // A named crypt filter keys its data like every stream: the object's key
    // up to revision 4 (the file key itself from revision 5), as other
    // readers and our own writer do.
    if (DocumentHandler) {
        holder = DocumentHandler.get();
        return true;
    }
    auto found = namedHolders_.find(*filterName);
    if (found == namedHolders_.end()) {
        // A filter only streams name: its key is the one every holder of the
        // document derives from the same password for the same key length.
        const Resolved r = resolveFilter(cryptFilters_, *filterName, Encrypt);
        std::shared_ptr<TPDFEncryptDecrypt> named;
        if (r.kind == Resolved::Broken) {
            named = TPDFEncryptDecrypt::Unusable(r.record, r.reason);
        } else if (r.kind == Resolved::Holder) {
            for (const auto* h : {StreamHandler.get(), StringHandler.get(), EmbeddedFileHandler.get()})
                if (h && h->Authenticated && h->Encrypt.R == r.record.R
                    && (r.record.R >= 5 || h->Encrypt.Length == r.record.Length)) {
                    named = TPDFEncryptDecrypt::WithKey(r.record, h->ID, h->FileKey);
                    break;
                }
            if (!named)
                named = TPDFEncryptDecrypt::Unusable(r.record, "the crypt filter /" + *filterName +
                                                                   " has no key for the password given");
        }
        found = namedHolders_.emplace(*filterName, named).first;
    }
    holder = found->second.get(); // none: a filter whose method is None
    return true;
}

bool TPasswordPDFSecurity::DecryptCryptFilterBytes(QByteArray& data, const QByteArray& filterName, int32_t kind,
                                                   int32_t number, int32_t generation)
{
    const TPDFEncryptDecrypt* holder = nullptr;
    if (!DataHolder(kind, &filterName, number, generation, holder)) {
        data.clear();
        return false;
    }
    return holder ? holder->DecryptBytes(data, number, generation, false) : true;
}

bool TPasswordPDFSecurity::MethodUnsupported() const
{
    if (Unsupported)
        return true;
    for (const auto* h : {DocumentHandler.get(), StreamHandler.get(), StringHandler.get()})
        if (h && h->IsUnusable())
            return true;
    return false;
}

void InstallStandardSecurityHandler()
{
    SetPDFSecurityFactory([](TPDFStruct& document, int64_t offset) -> std::shared_ptr<pdf::TPasswordPDFSecurity> {
        return TPasswordPDFSecurity::Create(document, offset);
    });
}

} // namespace tessivo::pdf::security
