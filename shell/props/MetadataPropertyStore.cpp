/*
 * Serves the Info entries of a PDF as typed values looked up by property key, and writes edits
 * back. The constructor ties key indices to property keys; then one successful initialisation, by
 * path or by stream, fills info_ and order_ through read(). GetValue and SetValue both go from key
 * to index to Info entry and meet in info_.Data, so an edit shows before it is saved. The flags in
 * info_.Present mean "found in the file" while read() runs and "changed since" afterwards; Changed
 * and Commit rely on the second meaning. Commit writes to the source that was read and then lets
 * go of it.
 */
#include "shell/props/MetadataPropertyStore.h"

#include "core/files/FileUtils.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/reader/text/PdfDates.h"
#include "platform/propsys/PropSys.h"
#include "platform/shell/ShellData.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace tessivo {

using namespace platform;

namespace {

constexpr int kStringBuffer = 65535;

// A bytewise comparison works because the key is a 16-byte GUID followed by a 4-byte number, with
// no padding between them.
bool sameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return std::memcmp(&a, &b, sizeof(PROPERTYKEY)) == 0; }

// Info entry (1-based) that a key index writes; 0 for the read-only ones.
int entryOf(int index, int customCount)
{
    // Key indices and Info entries drift apart after the dates: index 7 is entry 8, but the first
    // custom field, index 11, is entry 10. The three read-only keys take up indices 8 to 10, while
    // the ninth standard field has an entry and no key. Index -1 for an unknown key falls through
    // to 0.
    if (index >= pkTitle && index <= pkModDate)
        return index + 1;
    if (index >= pkFirstCustom && index < pkFirstCustom + customCount)
        return index - 1;
    return 0;
}

// The file's descriptor behind a stream made over a file, or -1.
int descriptorOf(IStream* stream)
{
    com::ComPtr<shell::IFileStreamDescriptor> fd;
    if (FAILED(stream->QueryInterface(shell::IFileStreamDescriptor::iid, fd.putVoid())) || !fd)
        return -1;
    return fd->FileDescriptor();
}

} // namespace

std::unique_ptr<TPDFMetadataFieldsList> CreateMetadataFieldsList(bool machineOnly)
{
    // The standard fields go in first because the store finds custom field k at position
    // StandardInfoKeyCount + k of the list. The XMP mappings are prepared last, when the custom
    // definitions are in.
    auto list = std::make_unique<TPDFMetadataFieldsList>();
    list->AddStandardFields();
    LoadCustomFieldsDef(*list, false, machineOnly);
    list->PrepareXMPMappings();
    return list;
}

uint32_t StorageModeToFileMode(DWORD storageMode)
{
    // The whole value is compared, not the bit: STGM_CREATE joined with STGM_READWRITE goes on
    // below and gives fmOpenReadWrite.
    if (storageMode == STGM_CREATE)
        return fmCreate;
    uint32_t mode = fmOpenRead;
    if (storageMode & STGM_READWRITE)
        mode = fmOpenReadWrite;
    else if (storageMode & STGM_WRITE)
        mode = fmOpenWrite;
    // The sharing values are one field, not single bits.
    switch (storageMode & 0x70) {
    // Deny-read is 0x30, which contains the bits of exclusive (0x10) and of deny-write (0x20), so
    // bit tests would take it for either. With no sharing value set, the mode stays without a
    // sharing flag.
    case STGM_SHARE_EXCLUSIVE: mode |= fmShareExclusive; break;
    case STGM_SHARE_DENY_WRITE: mode |= fmShareDenyWrite; break;
    case STGM_SHARE_DENY_READ: mode |= fmShareDenyRead; break;
    case STGM_SHARE_DENY_NONE: mode |= fmShareDenyNone; break;
    default: break;
    }
    return mode;
}

TMetadataPropertyStore::TMetadataPropertyStore(std::unique_ptr<TPDFMetadataFieldsList> fields,
                                               TFeatureSet features, const TPropertyHandlerOpt& settings,
                                               bool machineOnly)
    : fields_(std::move(fields)), features_(features), settings_(settings)
{
    if (!fields_) {
        fields_ = std::make_unique<TPDFMetadataFieldsList>();
        fields_->AddStandardFields();
    }
    // Fields past MaxCustomMetadataFields get no key and are neither read nor written; a list
    // shorter than the standard fields counts as having no custom ones.
    customCount_ = std::clamp(fields_->Count() - StandardInfoKeyCount, 0, MaxCustomMetadataFields);
    QStringList map;
    LoadPropertiesMap(map, *fields_, StandardInfoKeyCount, machineOnly);
    // keys_, named_ and names_ run in parallel over this count. A map with fewer lines shortens
    // the key table, and surplus lines are ignored.
    const int count = std::min<int>(int(map.size()), pkFirstCustom + customCount_);
    keys_.assign(size_t(count), PROPERTYKEY{});
    named_.assign(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        const QString& line = map[i];
        // The property name is what follows the first "="; on a line without one indexOf gives -1,
        // so mid(0) takes the whole line.
        const QString name = line.mid(line.indexOf(QLatin1Char('=')) + 1);
        // The name is kept even when no key is found for it, so that positions in names_ still
        // match the key indices.
        names_ << name;
        PROPERTYKEY key{};
        // A name the catalogue lacks gets no key: it must never share the
        // null key with other unknown names.
        if (SUCCEEDED(PSGetPropertyKeyFromName(reinterpret_cast<LPCWSTR>(name.utf16()), &key))) {
            keys_[size_t(i)] = key;
            named_[size_t(i)] = true;
        }
    }
}

// Closing does not commit: edits that were not written by Commit are dropped with the store.
TMetadataPropertyStore::~TMetadataPropertyStore() { closeFile(); }

bool TMetadataPropertyStore::HasKey(int index) const
{
    return index >= 0 && index < KeyCount() && named_[size_t(index)];
}

const PROPERTYKEY& TMetadataPropertyStore::KeyAt(int index) const
{
    static const PROPERTYKEY none{};
    return HasKey(index) ? keys_[size_t(index)] : none;
}

const QString& TMetadataPropertyStore::PropertyName(int index) const
{
    static const QString none;
    return index >= 0 && index < names_.size() ? names_[index] : none;
}

int TMetadataPropertyStore::IndexOfKey(const PROPERTYKEY& key) const
{
    // If two entries resolve to the same key, the lower index wins and the later entry cannot be
    // reached by key.
    for (int i = 0; i < KeyCount(); ++i)
        if (named_[size_t(i)] && sameKey(keys_[size_t(i)], key))
            return i;
    return -1;
}

QString TMetadataPropertyStore::InitializedWith() const
{
    if (!initialized_)
        return {};
    return sourceStream_ ? QStringLiteral("stream") : QStringLiteral("file");
}

const TPDFMetadataField* TMetadataPropertyStore::customField(int index) const
{
    // Null for the standard and read-only indices as well, so callers can pass any index and test
    // the result.
    const int k = index - pkFirstCustom;
    if (k < 0 || k >= customCount_)
        return nullptr;
    return fields_->GetField(StandardInfoKeyCount + k);
}

void TMetadataPropertyStore::closeFile()
{
    if (file_)
        file_->close();
    file_.reset();
}

bool TMetadataPropertyStore::read(QIODevice* device, IStream* stream, const QString& fileName)
{
    TInfoDic info;
    TPDFInfo reader;
    // A handler never asks for a password: files that need one show what
    // can be read without.
    reader.promptForPassword = false;
    if (stream) {
        // The two readers are given different counts: this one the custom fields alone, ReadInfo
        // below the standard and custom fields together.
        if (!reader.ReadInfoFromStream(stream, info, false, false, *fields_, customCount_))
            return false;
    } else {
        reader.Reader.Stream = device;
        if (!reader.ReadInfo(fileName, info, *fields_, StandardInfoKeyCount + customCount_, false, false))
            return false;
    }
    // Members are assigned only after a successful read, so a failed one leaves initialized_ false
    // and the old values in place.
    info_ = info;
    // The first three have no Info entry and so no presence flag to test. The list must be
    // complete before the flags are cleared below, since it is built from what they say about the
    // file.
    order_ = {pkSecurity, pkPageCount, pkVersion};
    for (int i = pkTitle; i <= pkModDate; ++i)
        if (info_.Present[size_t(i)] && HasKey(i))
            order_.push_back(i);
    // The same custom field has two numbers here: with k = 0 its flag is at StandardInfoKeyCount,
    // its key at pkFirstCustom.
    for (int k = 0; k < customCount_; ++k)
        if (info_.Present[size_t(StandardInfoKeyCount + k)] && HasKey(pkFirstCustom + k))
            order_.push_back(pkFirstCustom + k);
    // From here on the flags tell what was changed.
    info_.Present.fill(0);
    initialized_ = true;
    return true;
}

HRESULT TMetadataPropertyStore::InitializeWithFile(const QString& path, DWORD mode)
{
    // A store reads one source in its life; a failed attempt does not count, so another may
    // follow.
    if (initialized_)
        return E_UNEXPECTED;
    fileMode_ = StorageModeToFileMode(mode);
    // Creating would empty the user's document before reading it.
    if (fileMode_ == fmCreate)
        return STG_E_INVALIDFLAG;
    if (path.isEmpty())
        return E_FAIL;
    int error = 0;
    std::unique_ptr<QFile> file;
    if (!TryCreateFileStreamW(path, fileMode_, file, error))
        return E_FAIL;
    filePath_ = path;
    file_ = std::move(file);
    // The opened file goes in as the device, with the path beside it. After success it stays open
    // until Commit or the destructor closes it.
    if (!read(file_.get(), nullptr, path)) {
        closeFile();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TMetadataPropertyStore::InitializeWithStream(IStream* stream, DWORD mode, bool localSystem)
{
    if (!stream)
        return E_INVALIDARG;
    if (initialized_)
        return E_UNEXPECTED;
    fileMode_ = StorageModeToFileMode(mode);
    STATSTG stat;
    // The result decides whether stat may be looked at: it is not initialised, so after a failure
    // neither its name nor its mode means anything.
    const bool statOk = SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    if (statOk)
        CoTaskMemFree(stat.pwcsName);
    // What counts is how the stream itself was opened, not the mode the caller passed in. A stream
    // that cannot tell is taken as read-only.
    const bool writable = statOk && (stat.grfMode & (STGM_WRITE | STGM_READWRITE)) != 0;
    // Declined before anything is read, so the same store can still be initialised by path. Only a
    // localSystem caller gets past this point with a writable stream and the setting on.
    if (settings_.KeepModifiedDate && !localSystem && writable)
        return E_NOTIMPL;
    filePath_.clear();
    if (!read(nullptr, stream, QString()))
        return E_FAIL;
    // Kept only after a successful read; from now on a non-null sourceStream_ is what sends Commit
    // to the stream instead of the file.
    sourceStream_ = com::ComPtr<IStream>(stream);
    // Where the caller insisted on a writable stream with the time to be
    // kept, the store keeps it itself after the caller's commit.
    keepStreamTime_ = settings_.KeepModifiedDate && writable;
    return S_OK;
}

HRESULT TMetadataPropertyStore::GetCount(DWORD* count) const
{
    if (!count)
        return E_POINTER;
    *count = 0;
    if (!initialized_)
        return E_UNEXPECTED;
    *count = DWORD(order_.size());
    return S_OK;
}

HRESULT TMetadataPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) const
{
    if (!key)
        return E_POINTER;
    *key = PROPERTYKEY{};
    if (!initialized_)
        return E_UNEXPECTED;
    // The index is a place in order_, not a key index. With only the title present, order_ is {8,
    // 9, 10, 0} and GetAt(3) gives the title's key.
    if (index >= order_.size())
        return E_INVALIDARG;
    *key = KeyAt(order_[index]);
    return S_OK;
}

HRESULT TMetadataPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) const
{
    if (!value)
        return E_POINTER;
    // The value is made empty before the first check that can fail, so the caller can clear it
    // whatever is returned.
    PropVariantInit(value);
    if (!initialized_)
        return E_UNEXPECTED;
    const int index = IndexOfKey(key);
    if (index < 0)
        return S_OK;
    // A text that cannot be turned into a value leaves it empty, and the call still succeeds.
    const auto text = [&](const QString& s) {
        if (!s.isEmpty() && FAILED(InitPropVariantFromString(reinterpret_cast<LPCWSTR>(s.utf16()), value)))
            PropVariantInit(value);
    };
    const auto date = [&](tessivo::FILETIME ft) {
        // A date that does not convert shows nothing, never the year 1601.
        if (ft == 0)
            return;
        const ::FILETIME t = fileTimeFromTicks(ft);
        InitPropVariantFromFileTime(&t, value);
    };
    const auto& data = info_.Data;
    switch (index) {
    case pkCreationDate:
    case pkModDate: {
        const int entry = index + 1;
        // Once reading is done, a set flag means SetValue stored a new date text, which has to be
        // parsed; otherwise the time that the reader supplied is used.
        if (info_.Present[size_t(entry - 1)])
            date(PDFDateToFileTime(data[size_t(entry - 1)].bytes));
        else
            date(index == pkCreationDate ? info_.CreationDate : info_.ModDate);
        return S_OK;
    }
    case pkSecurity:
        value->vt = VT_UI1;
        value->bVal = info_.EncryptLevel;
        return S_OK;
    // The page count is handed out as text, unlike the encryption level above, which is a one-byte
    // number.
    case pkPageCount: text(QString::number(info_.PageCount)); return S_OK;
    case pkVersion:
        // A version the reader did not find is no version, not "0.".
        if (info_.PDFVersion > 0)
            text(FormatPDFVersion(info_.PDFVersion));
        return S_OK;
    default: break;
    }
    const int entry = entryOf(index, customCount_);
    if (entry == 0)
        return S_OK;
    const PdfTextBytes& bytes = data[size_t(entry - 1)];
    // Only custom fields declared as dates are parsed here. An absent one is left empty without
    // trying to convert it.
    if (const TPDFMetadataField* f = customField(index); f && f->ValueType == mvtDate) {
        if (!bytes.isEmpty())
            date(PDFDateToFileTime(bytes.bytes));
        return S_OK;
    }
    text(bytes.toString());
    return S_OK;
}

bool TMetadataPropertyStore::textOf(int index, REFPROPVARIANT value, QByteArray& pdfText, bool& isDate) const
{
    // Returning false means the value does not convert and nothing may be stored; returning true
    // with an empty pdfText means the entry is to be removed. SetValue depends on the difference.
    const TPDFMetadataField* custom = customField(index);
    isDate = index == pkCreationDate || index == pkModDate || (custom && custom->ValueType == mvtDate);
    pdfText.clear();
    // An empty value removes the entry.
    if (value.vt == VT_EMPTY)
        return true;
    if (isDate) {
        PROPVARIANT ft;
        PropVariantInit(&ft);
        // Any other type is converted, never read as the first 8 bytes of a FILETIME.
        if (value.vt == VT_FILETIME)
            ft = value;
        else if (FAILED(PropVariantChangeType(&ft, value, PVCHF_DEFAULT, VT_FILETIME)))
            return false;
        const uint64_t ticks = fileTimeTicks(ft.filetime);
        // Zero ticks stand for "no date" in GetValue, so such a value is refused here instead of
        // being stored as one.
        if (ticks == 0)
            return false;
        pdfText = FileTimeToPDFDate(tessivo::FILETIME(ticks), true);
        return !pdfText.isEmpty();
    }
    if (custom && custom->ValueType == mvtBoolean) {
        PROPVARIANT b;
        PropVariantInit(&b);
        if (value.vt == VT_BOOL)
            b = value;
        else if (FAILED(PropVariantChangeType(&b, value, PVCHF_DEFAULT, VT_BOOL)))
            return false;
        // Booleans are stored as the words True and False, whatever type the value came in: a
        // number that converts to a non-zero boolVal becomes "True".
        pdfText = PdfTextBytes::fromString(b.boolVal ? QStringLiteral("True") : QStringLiteral("False")).bytes;
        return true;
    }
    // One character more than the call is told about, all zero, so the text is terminated even if
    // the call fills its whole range.
    std::vector<WCHAR> buffer(size_t(kStringBuffer) + 1, 0);
    if (FAILED(PropVariantToString(value, buffer.data(), UINT(kStringBuffer))))
        return false;
    QString s = fromWide(buffer.data());
    // Multi-valued texts come joined by "; "; the document keeps ";".
    if (index == pkAuthor || index == pkKeywords)
        s.replace(QStringLiteral("; "), QStringLiteral(";"));
    pdfText = PdfTextBytes::fromString(s).bytes;
    return true;
}

HRESULT TMetadataPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value)
{
    if (!initialized_)
        return S_FALSE;
    // Checked before the key, so with editing off even an unknown key gets the access error.
    if (!(features_ & (1u << ftEditMetadata)))
        return STG_E_ACCESSDENIED;
    const int index = IndexOfKey(key);
    const int entry = entryOf(index, customCount_);
    if (entry == 0)
        return S_FALSE;
    QByteArray text;
    bool isDate = false;
    // The conversion comes before any member is touched; a value that fails leaves the earlier
    // one, its flag and the order as they were.
    if (!textOf(index, value, text, isDate))
        return S_FALSE;
    info_.Data[size_t(entry - 1)] = PdfTextBytes(text);
    // Set for a removal too: an empty text with the flag on is a change that Commit must write.
    info_.Present[size_t(entry - 1)] = 1;
    // The store offers what it holds now: a value set is listed, a removed one is not.
    const auto at = std::find(order_.begin(), order_.end(), index);
    // A key that is already listed keeps its place. One that was removed and is set again goes to
    // the end: {8, 9, 10, 0, 2} without the title is {8, 9, 10, 2}, and with it again {8, 9, 10,
    // 2, 0}.
    if (text.isEmpty() && at != order_.end())
        order_.erase(at);
    else if (!text.isEmpty() && at == order_.end())
        order_.push_back(index);
    return S_OK;
}

HRESULT TMetadataPropertyStore::IsPropertyWritable(REFPROPERTYKEY key) const
{
    // Answered from the features and the key table alone, so it works before initialisation too.
    if (!(features_ & (1u << ftEditMetadata)))
        return S_FALSE;
    const int index = IndexOfKey(key);
    // A key the table does not hold cannot be written either.
    return index < 0 || index == pkSecurity || index == pkPageCount || index == pkVersion ? S_FALSE : S_OK;
}

bool TMetadataPropertyStore::Changed() const
{
    return std::any_of(info_.Present.begin(), info_.Present.end(), [](uint8_t f) { return f != 0; });
}

HRESULT TMetadataPropertyStore::Commit()
{
    lastErrorText_.clear();
    // With nothing to write the source is not released: the file stays open and later edits can
    // still be committed.
    if (!initialized_ || !Changed())
        return S_OK;
    if (!(features_ & (1u << ftEditMetadata)))
        return STG_E_ACCESSDENIED;
    const HRESULT hr = sourceStream_ ? commitToStream() : commitToFile();
    // File and stream are let go even when writing failed. The change flags are cleared only on
    // success, so after a failure Changed still reports the edits.
    closeFile();
    sourceStream_.reset();
    if (SUCCEEDED(hr))
        info_.Present.fill(0);
    return hr;
}

HRESULT TMetadataPropertyStore::commitToFile()
{
    // Only a store that was read from a path can write here; one read from a stream cleared
    // filePath_.
    if (filePath_.isEmpty())
        return E_FAIL;
    // The writer reads the file again and replaces it by a copy: our own
    // handle goes first.
    closeFile();
    TPDFInfo writer;
    writer.KeepFileTime = settings_.KeepModifiedDate;
    // The writer works on a copy, so info_ keeps the edits exactly as they are if the write fails.
    TInfoDic info = info_;
    if (!writer.WriteInfo(filePath_, info, *fields_, StandardInfoKeyCount + customCount_, false, false,
                          QStringLiteral(" "))) {
        lastErrorText_ = writer.LastErrorText;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TMetadataPropertyStore::commitToStream()
{
    IStream* const stream = sourceStream_.get();
    // The descriptor is asked for only when the time matters. The time has to be read before the
    // first write, which would change it.
    const int fd = keepStreamTime_ ? descriptorOf(stream) : -1;
    struct stat before {};
    const bool haveTime = fd >= 0 && ::fstat(fd, &before) == 0;

    // The update is built whole before the stream sees it, and only
    // appended: what the caller already holds of the stream stays valid.
    TPDFInfo writer;
    TInfoDic info = info_;
    if (!writer.WriteInfoToStream(stream, info, QStringLiteral(" "), false, false, *fields_, customCount_)) {
        lastErrorText_ = writer.LastErrorText;
        return E_FAIL;
    }
    const auto fail = [&](const char* why) {
        lastErrorText_ = QString::fromLatin1(why);
        return E_FAIL;
    };
    // The commit comes before the time is put back, because data written by it would move the
    // modification time again.
    if (FAILED(stream->Commit(STGC_DEFAULT)))
        return fail("the stream cannot be committed");
    if (haveTime) {
        // The first element is the access time, left alone by UTIME_OMIT; the second puts back the
        // modification time taken above, to the nanosecond.
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ::futimens(fd, times);
    }
    return S_OK;
}

} // namespace tessivo
