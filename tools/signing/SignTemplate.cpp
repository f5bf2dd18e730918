/*
 * Streams the add-signature settings together with a certificate and an appearance object, each
 * held as a raw pointer beside a flag saying whether the template deletes it. LoadFromStream
 * checks the signature and leaves the rest to the base class; the readers named in
 * DefineProperties put what they create into loadedCertificate_ and loadedAppearance_ as well as
 * into the template's own pointers. A failed load frees those new objects and puts back the
 * earlier pointers, flags and property values, while a successful one frees what was replaced.
 * AfterLoad and AfterSave carry the appearance object's own data through TemplateStream.
 */
#include "SignTemplate.h"

#include "core/base/Messages.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "pdf/engine/stamp/StampStream.h"
#include "stamps/objects/StampPDFPageObject.h"

#include <QBuffer>
#include <QFile>
#include <QMetaProperty>
#include <QVariant>
#include <vector>

namespace tessivo::signing {

using pdf::TCertificate;
using pdf::engine::TStampObject;

TSignTemplate::TSignTemplate(QObject* owner) : TCfgCustomTemplate(owner) {}

namespace {

// The certificate and the appearance object: referred to, and freed with
// the template when it owns them.
template <typename T>
void freeRef(T*& ref, bool& owned)
{
    if (owned)
        delete ref; // a certificate deletes its unpacked PKCS#12 file with it
    ref = nullptr;
    owned = false;
}

template <typename T>
void setRef(T*& ref, bool& owned, T* object, bool owns)
{
    // Setting the object already held must not free it; such a call changes only who owns it.
    if (object != ref)
        freeRef(ref, owned);
    ref = object;
    // A null object is never marked as owned, whatever owns says.
    owned = object && owns;
}

template <typename T>
std::unique_ptr<T> takeRef(T*& ref, bool& owned)
{
    std::unique_ptr<T> taken(owned ? ref : nullptr);
    ref = nullptr;
    owned = false;
    return taken;
}

} // namespace

TSignTemplate::~TSignTemplate()
{
    freeRef(FCertificate, FOwnsCertificate);
    freeRef(FAppearanceObject, FOwnsAppearanceObject);
}

void TSignTemplate::SetCertificate(TCertificate* certificate, bool owns)
{
    setRef(FCertificate, FOwnsCertificate, certificate, owns);
}

std::unique_ptr<TCertificate> TSignTemplate::TakeCertificate() { return takeRef(FCertificate, FOwnsCertificate); }

void TSignTemplate::SetAppearanceObject(TStampObject* object, bool owns)
{
    setRef(FAppearanceObject, FOwnsAppearanceObject, object, owns);
}

std::unique_ptr<TStampObject> TSignTemplate::TakeAppearanceObject()
{
    return takeRef(FAppearanceObject, FOwnsAppearanceObject);
}

std::unique_ptr<TStampObject> TSignTemplate::NewAppearanceObject(const QString& graphicFile, int32_t version)
{
    // The name's ending alone decides, the content is not looked at; an empty name gives a picture
    // object.
    if (graphicFile.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return std::make_unique<stamps::TStampPDFPageObject>(nullptr, version);
    return std::make_unique<TSignStampImageObject>(nullptr, version);
}

std::unique_ptr<TStampObject> TSignTemplate::LoadAppearanceObject(const QString& graphicFile, int pageIndex,
                                                                 QString& error)
{
    auto object = NewAppearanceObject(graphicFile, pdf::engine::kStampModelVersion);
    if (auto* image = dynamic_cast<TSignStampImageObject*>(object.get())) {
        image->SetImageFileName(graphicFile);
    } else if (auto* page = dynamic_cast<stamps::TStampPDFPageObject*>(object.get())) {
        page->SourceFileName = graphicFile;
        if (!page->OpenSourceFile(graphicFile)) {
            // The text is built while the object still exists, because returning null destroys it
            // together with its SourceError.
            error = graphicFile + QStringLiteral(": ") + page->SourceError;
            return nullptr;
        }
        page->SelectSourcePage(std::max(1, pageIndex));
    }
    return object;
}

// ---- Defined properties ----------------------------------------------------------

namespace {

QString readText(TValueReader& reader)
{
    QString text;
    if (!StreamValueToWide(reader.ReadValue(), text))
        reader.Fail("text expected");
    return text;
}

QByteArray fileBytes(const QString& fileName)
{
    QFile f(fileName);
    if (fileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

void TSignTemplate::readSelectedCert(TValueReader& reader)
{
    auto certificate = std::make_unique<TCertificate>();
    // Issuer, subject and serial number come in the order in which the writer in DefineProperties
    // puts them.
    certificate->IssuerName = readText(reader);
    certificate->SubjectName = readText(reader);
    certificate->SerialNumber = readText(reader);
    // A second entry replaces the first; the one before the load is kept
    // until the load succeeds.
    if (loadedCertificate_) {
        delete loadedCertificate_;
        loadedCertificate_ = nullptr;
    }
    // Both pointers now name one object. The loaded one marks it as made by this load, which
    // readSelectedCertData and the error path of LoadFromStream rely on; FOwnsCertificate alone
    // could not tell it from the caller's certificate.
    loadedCertificate_ = certificate.release();
    FCertificate = loadedCertificate_;
    FOwnsCertificate = true;
}

void TSignTemplate::readSelectedCertData(TValueReader& reader, const QByteArray& data)
{
    // Only a certificate this stream named takes the file: one the caller
    // set is never changed by a stream.
    if (!loadedCertificate_)
        return;
    const QString folder = GetTempFolder();
    if (folder.isEmpty())
        reader.Fail("the private temporary folder cannot be made");
    QString name;
    try {
        name = GetUniqueTempFileName(folder, QStringLiteral(".tmp"));
    } catch (const ETempFileNameError& e) {
        reader.Fail(e.what());
    }
    QFile file(name);
    // A short write counts as a failure, and the flush brings out errors of buffered data here,
    // while the partial file can still be removed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush()) {
        file.close();
        QFile::remove(name);
        reader.Fail("the digital ID cannot be unpacked into " + name.toStdString());
    }
    file.close();
    // A second data entry for the same certificate would otherwise leave the first unpacked file
    // behind, as only one name is remembered.
    if (loadedCertificate_->DeletePFXFile && !loadedCertificate_->PFXFileName.isEmpty())
        QFile::remove(loadedCertificate_->PFXFileName);
    loadedCertificate_->PFXFileName = name;
    loadedCertificate_->DeletePFXFile = true;
    loadedCertificate_->SerialNumber.clear();
}

void TSignTemplate::readAppearanceGraphic(TValueReader& reader)
{
    int64_t version = 0;
    if (!StreamValueToInteger(reader.ReadValue(), version))
        reader.Fail("integer expected");
    // The upper bound also makes the later narrowing to int32_t lossless.
    if (version < 0 || version > pdf::engine::kStampModelVersion)
        reader.Fail("stamp model version " + std::to_string(version) + " is not known");
    if (loadedAppearance_) {
        delete loadedAppearance_;
        loadedAppearance_ = nullptr;
    }
    // The object's kind follows from AppearanceGraphicFilename, so that property has to be read
    // before this entry. Its content is filled in later by AfterLoad.
    loadedAppearance_ = NewAppearanceObject(AppearanceGraphicFilename, int32_t(version)).release();
    FAppearanceObject = loadedAppearance_;
    FOwnsAppearanceObject = true;
}

void TSignTemplate::DefineProperties(TPropertyFiler& filer)
{
    // The last argument of each definition must be false whenever its object is null, since the
    // writers use FCertificate and FAppearanceObject without a test.
    filer.DefineProperty(
        "SelectedCert", [this](TValueReader& r) { readSelectedCert(r); },
        [this](TValueWriter& w) {
            w.WriteAnsiString(WideToAnsiStr(FCertificate->IssuerName));
            w.WriteAnsiString(WideToAnsiStr(FCertificate->SubjectName));
            w.WriteAnsiString(WideToAnsiStr(FCertificate->SerialNumber));
        },
        FCertificate != nullptr);
    // Without EmbedResources the name is unknown to the reader and skipped.
    if (EmbedResources)
        filer.DefineProperty(
            "SelectedCertData",
            [this](TValueReader& r) {
                // The value is taken from the stream whatever its type, so that reading goes on
                // behind it; anything but binary data is then ignored.
                const TStreamValue v = r.ReadValue();
                if (v.Type == TValueType::vaBinary)
                    readSelectedCertData(r, v.Bytes);
            },
            [this](TValueWriter& w) { w.WriteBinary(fileBytes(FCertificate->PFXFileName)); },
            FCertificate != nullptr);
    filer.DefineProperty(
        "AppearanceGraphic", [this](TValueReader& r) { readAppearanceGraphic(r); },
        [this](TValueWriter& w) { w.WriteInteger(FAppearanceObject->ModelVersion); },
        EmbedResources && FAppearanceObject != nullptr);
}

// ---- Load and save ---------------------------------------------------------------

void TSignTemplate::AfterLoad()
{
    if (!loadedAppearance_)
        return;
    try {
        loadedAppearance_->LoadFromStream(*TemplateStream);
    } catch (const pdf::engine::EStampStreamError& e) {
        throw EReadError(e.Offset, e.what(), "AppearanceGraphic");
    }
}

void TSignTemplate::AfterSave()
{
    // The same condition as for the AppearanceGraphic entry: the data may follow only when that
    // entry was written, as AfterLoad reads them only if the entry made an object.
    if (!EmbedResources || !FAppearanceObject)
        return;
    try {
        FAppearanceObject->SaveToStream(*TemplateStream, true);
    } catch (const pdf::engine::EStampStreamError& e) {
        throw ETemplateError(std::string("cannot write the appearance: ") + e.what());
    }
}

void TSignTemplate::LoadFromStream(QIODevice& stream)
{
    // A stream shorter than seven bytes gives a shorter array, which fails the comparison too. On
    // a match the stream stands at the first byte the base class reads.
    const QByteArray head = stream.read(7);
    if (head != kSignTemplateSignature)
        throw ETemplateError(TranslateText(QStringLiteral("Invalid template file")).toStdString());

    // The published values as they are, put back when the load fails.
    const QMetaObject* mo = metaObject();
    std::vector<QVariant> before;
    for (int i = 0; i < mo->propertyCount(); ++i)
        before.push_back(mo->property(i).read(this));
    TCertificate* const certBefore = FCertificate;
    const bool ownsCertBefore = FOwnsCertificate;
    TStampObject* const appearanceBefore = FAppearanceObject;
    const bool ownsAppearanceBefore = FOwnsAppearanceObject;
    // Emptied first, so that the error path frees only what this load has made and a null
    // afterwards means the stream brought none.
    loadedCertificate_ = nullptr;
    loadedAppearance_ = nullptr;
    try {
        TCfgCustomTemplate::LoadFromStream(stream);
    } catch (...) {
        delete loadedCertificate_; // and its unpacked file
        delete loadedAppearance_;  // and its carried files
        loadedCertificate_ = nullptr;
        loadedAppearance_ = nullptr;
        FCertificate = certBefore;
        FOwnsCertificate = ownsCertBefore;
        FAppearanceObject = appearanceBefore;
        FOwnsAppearanceObject = ownsAppearanceBefore;
        // The index matches the order in which before was filled. Read-only properties were saved
        // as well, to keep the indices equal, but are not written.
        for (int i = 0; i < mo->propertyCount(); ++i)
            if (mo->property(i).isWritable())
                mo->property(i).write(this, before[size_t(i)]);
        throw;
    }
    // What the stream replaced goes now.
    if (loadedCertificate_ && ownsCertBefore && certBefore != loadedCertificate_)
        delete certBefore;
    if (loadedAppearance_ && ownsAppearanceBefore && appearanceBefore != loadedAppearance_)
        delete appearanceBefore;
    // Only the marks of the load are dropped; the objects live on in FCertificate and
    // FAppearanceObject.
    loadedCertificate_ = nullptr;
    loadedAppearance_ = nullptr;
}

void TSignTemplate::SaveToStream(QIODevice& stream)
{
    if (stream.write(kSignTemplateSignature, 7) != 7)
        throw ETemplateError("cannot write the template");
    TCfgCustomTemplate::SaveToStream(stream);
}

QByteArray TSignTemplate::LastUsedValue()
{
    // EmbedResources is itself a published property, so turning it off keeps both the resources
    // and a true value out of the bytes. It is put back on the error path as well.
    const bool embed = EmbedResources;
    EmbedResources = false;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        SaveToStream(buffer);
    } catch (...) {
        EmbedResources = embed;
        throw;
    }
    EmbedResources = embed;
    return buffer.data();
}

} // namespace tessivo::signing
