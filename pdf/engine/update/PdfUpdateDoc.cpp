/*
 * Builds an incremental update for an open PDF in a temporary file, then hands it to the commit
 * with the source and target names. A document comes from OpenDocument, which owns it, or
 * BorrowDocument, which does not. BeginUpdate must follow before objects are written, since it
 * creates the file and the cross-reference list that each written object is entered in.
 * FinishUpdate adds the cross-reference section, trailer and end marker; past its first check it
 * returns with both update and document released, so more work needs a new document.
 */
#include "PdfUpdateDoc.h"

#include "core/files/TempFiles.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <cstring>
#include <set>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

QByteArray refText(const TPDFObjectRef& r) { return num(r.Number) + ' ' + num(r.Generation) + " R"; }

// A value the lexer took up to the end of a damaged trailer ("[" that is
// never closed) would swallow the entries written after it, /Prev first.
bool closedValue(const QByteArray& value)
{
    if (value.startsWith('['))
        return value.endsWith(']');
    // Must be tested before the single "<": otherwise "<</A 1>" would count as a closed hex string
    // because it ends with ">". Only the two ends of a value are looked at, not the nesting
    // between them.
    if (value.startsWith("<<"))
        return value.endsWith(">>");
    if (value.startsWith('('))
        return value.endsWith(')');
    if (value.startsWith('<'))
        return value.endsWith('>');
    // Numbers, references and keywords have no closing mark that could be lost.
    return true;
}

// A key as the reader gave it, decoded: written back with every byte that
// cannot stand in a name as #xx, so a key such as "/A#20B" or one a damaged
// escape turned into a high byte keeps the trailer well formed.
QByteArray nameText(const QByteArray& key)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out = "/";
    // Starts at 1 because the leading slash is already in out and would itself be escaped here.
    for (int i = 1; i < key.size(); ++i) {
        const uint8_t c = uint8_t(key[i]);
        // Space, control bytes and bytes from 0x7F up are escaped along with the delimiters. Byte
        // 0xE9 gives "#E9": the high half is 14, "E", and the low half is 9.
        if (c > 0x20 && c < 0x7F && !strchr("#%()/<>[]{}", c))
            out += char(c);
        else
            out += '#' + QByteArray(1, hex[c >> 4]) + hex[c & 15];
    }
    return out;
}

} // namespace

QByteArray UpdateTrailerText(const TPDFStruct& doc, int32_t size)
{
    // Without a classic table the source's trailer text is passed on as it is, and size plays no
    // part.
    if (!doc.ClassicXref)
        return SourceTrailerText(doc);
    // The source's trailer entries that are well formed; a damaged trailer
    // the reader repaired must not reach the update, where it would hide
    // the catalog. No trailer entry takes a name: a name as value is a key
    // whose value is missing.
    auto source = TPDFObject::CreateFromText(SourceTrailerText(doc));
    QByteArray text = "<<";
    std::set<QByteArray> keys;
    // A source trailer that is no dictionary counts as empty; the check of /Root below then leads
    // to the rebuilt one.
    const int32_t n = source->Kind == vtDictionary ? source->ItemCount() : 0;
    // Keys and values alternate, so a last key without a value is dropped: of 5 items, the pairs
    // at 0 and 2 are read.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const QByteArray key = source->Items->Items[size_t(i)];
        const QByteArray value = source->Items->Items[size_t(i + 1)].trimmed();
        // The insert comes last so that only accepted keys are remembered. A malformed /Prev
        // therefore does not shut out a well-formed one after it, while of two good ones the first
        // wins.
        if (key.startsWith('/') && key.size() > 1 && !value.isEmpty() && !value.startsWith('/') &&
            closedValue(value) && keys.insert(key).second)
            text += nameText(key) + ' ' + value;
    }
    auto dict = TPDFObject::CreateFromText(text + ">>");
    const TPDFObjectRef root = dict->Kind == vtDictionary ? dict->GetReference("/Root") : TPDFObjectRef();
    // The filtered text is used only if it parses and names the same catalog as the reader settled
    // on. Otherwise a trailer is made from the reader's own fields, and any other source entries
    // are left out.
    if (dict->Kind != vtDictionary || root.Number != doc.Trailer.Root.Number ||
        root.Generation != doc.Trailer.Root.Generation) {
        QByteArray rebuilt = "<</Root " + refText(doc.Trailer.Root);
        if (doc.Trailer.Info.Number > 0)
            rebuilt += "/Info " + refText(doc.Trailer.Info);
        if (doc.Trailer.HasEncrypt())
            rebuilt += "/Encrypt " + doc.Trailer.EncryptValueText();
        if (!doc.Trailer.ID.isEmpty())
            rebuilt += "/ID" + doc.Trailer.ID;
        dict = TPDFObject::CreateFromText(rebuilt + ">>");
        if (dict->Kind != vtDictionary)
            dict = TPDFObject::CreateFromText("<</Root " + refText(doc.Trailer.Root) + ">>");
    }
    // Set last, so that it replaces a /Size taken over from the source.
    dict->SetValue("/Size", " " + num(size));
    return dict->Text;
}

TPDFCustomUpdateDoc::TPDFCustomUpdateDoc(const TDocOpenParams& params) : OpenParams(params) {}

TPDFCustomUpdateDoc::~TPDFCustomUpdateDoc()
{
    CancelUpdate();
    CloseDocument();
}

bool TPDFCustomUpdateDoc::OpenDocument(const QString& fileName)
{
    CloseDocument();
    OpenedWithPassword.clear();
    try {
        auto document = std::make_unique<TPDFDocument>();
        // An unset password is passed as null, which differs from a password that is set but
        // empty.
        const QString* password = Password ? &*Password : nullptr;
        if (!document->OpenFile(fileName, OpenParams, password)) {
            LastError = document->OpenError.isEmpty() ? QStringLiteral("the file cannot be opened")
                                                      : document->OpenError;
            return false;
        }
        OpenedWithPassword = document->OpenedWithPassword;
        // Ownership is taken only after a successful open, so a failed one leaves no document; the
        // previous one is closed either way.
        owned_ = std::move(document);
        document_ = owned_.get();
        return true;
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
    }
    CloseDocument();
    return false;
}

void TPDFCustomUpdateDoc::CloseDocument()
{
    // A borrowed document is only forgotten here; owned_ is empty then, and its lender still has
    // to delete it.
    document_ = nullptr;
    owned_.reset();
}

void TPDFCustomUpdateDoc::BorrowDocument(TPDFDocument* document)
{
    // The lent document must outlive its use here and must not be the one already owned, which
    // this call destroys.
    CloseDocument();
    document_ = document;
}

bool TPDFCustomUpdateDoc::Progress(int32_t max, int32_t position, const TUpdateProgressInfo& info)
{
    bool cancel = false;
    if (OnProgress)
        OnProgress(max, position, cancel, info);
    // Without a handler the work is never cancelled.
    return !cancel;
}

TPasswordPDFSecurity* TPDFCustomUpdateDoc::Security() const
{
    return document_ ? document_->Security() : nullptr;
}

bool TPDFCustomUpdateDoc::BeginUpdate()
{
    CancelUpdate();
    if (!document_ || !document_->State || document_->State->Closed) {
        LastError = QStringLiteral("no document is open");
        return false;
    }
    try {
        updateName_ = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
        // An empty name leads to the same error as a file that cannot be opened.
        updateName_.clear();
    }
    auto file = std::make_unique<QFile>(updateName_);
    if (updateName_.isEmpty() || !file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        LastError = QStringLiteral("no temporary file for the update");
        if (!updateName_.isEmpty())
            QFile::remove(updateName_);
        updateName_.clear();
        return false;
    }
    update_ = std::move(file);
    const TPDFStruct& doc = document_->Doc();
    xref_ = std::make_unique<TPDFXrefObj>(doc.HeaderOffset);
    xref_->SourceSize = doc.Stream->size();
    // The highest object number in use, by whichever of the trailer and the table reaches further:
    // Size 40 with 45 entries gives 44. FinishUpdate writes this plus one as /Size, so code that
    // hands out new numbers must raise it.
    lastObject_ = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size())) - 1;
    return true;
}

void TPDFCustomUpdateDoc::AddEntry(int32_t number, int32_t generation, int64_t at)
{
    xref_->AddEntry(number, generation, xtInUse, at);
}

bool TPDFCustomUpdateDoc::WriteObject(TPDFObject& object, int32_t outputNumber)
{
    if (!update_)
        return false;
    // Appends even if the device was read or moved since the last write.
    update_->seek(update_->size());
    TPasswordPDFSecurity* handler = Security();
    const int64_t at = object.WriteTo(update_.get(), handler, handler, outputNumber, handler != nullptr);
    if (at < 0)
        return false;
    // An object written under another number starts there with generation 0; otherwise it replaces
    // its own number and generation.
    if (outputNumber > 0)
        AddEntry(outputNumber, 0, at);
    else
        AddEntry(object.Number, object.Generation, at);
    return true;
}

bool TPDFCustomUpdateDoc::WriteObjectText(int32_t number, int32_t generation, const QByteArray& text)
{
    // Number 0 is refused because a PDF reserves it for the head of the free list.
    if (!update_ || number <= 0)
        return false;
    update_->seek(update_->size());
    auto object = TPDFObject::CreateFromText(text);
    object->Number = number;
    object->Generation = generation;
    TPasswordPDFSecurity* handler = Security();
    // The first handler is null, unlike in WriteObject, as this object is made from text and not
    // read from the document.
    const int64_t at = object->WriteTo(update_.get(), nullptr, handler, 0, handler != nullptr);
    if (at < 0)
        return false;
    AddEntry(number, generation, at);
    return true;
}

bool TPDFCustomUpdateDoc::FinishUpdate(const QString& sourceName, const QString& targetName, bool keepBackup,
                                       bool keepTimes, int requiredVersion)
{
    if (!update_ || !document_) {
        LastError = QStringLiteral("no update to commit");
        return false;
    }
    TPDFStruct& doc = document_->Doc();
    bool ok = true;
    try {
        // Pages a node gives in place that the update changed become
        // objects of their own, which the node then names.
        std::set<int32_t> written;
        for (const TXrefItem& item : xref_->Items)
            written.insert(item.Number);
        QString why;
        // Has to run before the cross-reference section, because the objects it writes through
        // WriteObject add entries to it. The same holds for the catalog below.
        if (!WriteDirectKidHolders(document_->State, written, [this](TPDFObject& o) { return WriteObject(o); }, why)) {
            LastError = why;
            CancelUpdate();
            CloseDocument();
            return false;
        }
        // A version the update needs is stated by the catalog in the update;
        // the header, a byte of the source, stays as it is.
        if (TPDFObject* catalog = document_->Catalog.get();
            catalog && RaiseCatalogVersion(*catalog, doc.Version, requiredVersion))
            ok = WriteObject(*catalog);
        update_->seek(update_->size());
        const int32_t size = lastObject_ + 1;
        const QByteArray trailer = UpdateTrailerText(doc, size);
        doc.Trailer.Size = size;
        const int64_t base = doc.Stream->size();
        const int64_t xrefAt = update_->pos();
        ok = ok && xref_->WriteUpdateXref(update_.get(), doc, 0, trailer);
        if (ok) {
            // The update file holds only what follows the source, so the source's length is added,
            // and offsets count from the PDF header. With a 10000-byte source, a header at 4 and
            // the section at 500, this is 10496.
            const QByteArray tail = "startxref\r\n" + num(base + xrefAt - doc.HeaderOffset) + "\r\n%%EOF\r\n";
            ok = update_->write(tail) == tail.size() && static_cast<QFile*>(update_.get())->flush();
        }
    } catch (const std::exception& e) {
        ok = false;
    }
    if (!ok) {
        LastError = QStringLiteral("the update cannot be written");
        CancelUpdate();
        CloseDocument();
        return false;
    }
    LastError.clear();
    bool fixed = false;
    try {
        // The hook gets the complete update; flushing again brings out a failure to write what it
        // may have changed. A message it leaves in LastError is kept.
        fixed = BeforeCommit(*update_) && static_cast<QFile*>(update_.get())->flush();
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
    }
    if (!fixed) {
        if (LastError.isEmpty())
            LastError = QStringLiteral("the update cannot be written");
        CancelUpdate();
        CloseDocument();
        return false;
    }
    xref_.reset();
    // The caller answers every file error; the last one is also kept to
    // say why nothing was committed.
    const TFileErrorEvent onError = [this](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action,
                                           QString& fileName) {
        // Copied first because the handler may put another name in fileName, and the message
        // should name the file that failed.
        const QString name = fileName;
        if (OnFileError)
            OnFileError(kind, message, renameAllowed, action, fileName);
        LastError = name + QStringLiteral(": ") + FileErrorMessage(kind) +
                    (message.isEmpty() ? QString() : QStringLiteral(" (") + message + QLatin1Char(')'));
    };
    const bool committed =
        CommitUpdatedFile(sourceName, *document_, std::move(update_), targetName, keepBackup, keepTimes, onError);
    // An error recorded on the way may have been overcome, so success clears it.
    if (committed)
        LastError.clear();
    else if (LastError.isEmpty())
        LastError = QStringLiteral("the update was not committed");
    // The device was already handed over, so what is left is to remove the temporary file by its
    // name.
    CancelUpdate();
    CloseDocument();
    return committed;
}

void TPDFCustomUpdateDoc::CancelUpdate()
{
    // The device is closed before its file is removed, since Windows does not delete an open file.
    // A repeated call finds the name empty and removes nothing.
    update_.reset();
    xref_.reset();
    if (!updateName_.isEmpty())
        QFile::remove(updateName_);
    updateName_.clear();
}

} // namespace tessivo::pdf::engine
