#pragma once
// A PDF file's document information as a property store: the key table
// (standard properties, our PDFTessivo.PDF.* ones and one per custom field),
// the values read from the file or from a caller's stream, edited values
// turned into Info texts, and the edits written back as one incremental update.
// Both shell libraries' property handlers, the property page and the search
// index use it; it knows nothing of COM objects or windows.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/com/ComPtr.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QFile;
class QIODevice;

namespace tessivo {

// Key indices of the store; a custom field k has pkFirstCustom + k.
enum TPropertyKeyIndex : int {
    pkTitle = 0, pkSubject, pkAuthor, pkKeywords, pkCreator, pkProducer, pkCreationDate, pkModDate,
    pkSecurity, pkPageCount, pkVersion, pkFirstCustom,
};

// The nine standard fields, then the custom field definitions of the
// settings (machine-wide ones alone with machineOnly), mapped for XMP.
std::unique_ptr<TPDFMetadataFieldsList> CreateMetadataFieldsList(bool machineOnly);

// The open flags of a storage mode: exactly STGM_CREATE gives fmCreate,
// otherwise the access and sharing bits map one to one.
uint32_t StorageModeToFileMode(DWORD storageMode);

class TMetadataPropertyStore {
public:
    // machineOnly: the properties map's overrides (and, through the caller's
    // field list, the definitions) come from the machine-wide settings only.
    TMetadataPropertyStore(std::unique_ptr<TPDFMetadataFieldsList> fields, TFeatureSet features,
                           const TPropertyHandlerOpt& settings, bool machineOnly);
    ~TMetadataPropertyStore();
    TMetadataPropertyStore(const TMetadataPropertyStore&) = delete;
    TMetadataPropertyStore& operator=(const TMetadataPropertyStore&) = delete;

    // The key table: 11 + the custom fields' count entries; an entry the
    // catalogue cannot name has no key and is never matched nor offered.
    int KeyCount() const { return int(keys_.size()); }
    bool HasKey(int index) const;
    const PROPERTYKEY& KeyAt(int index) const;
    const QString& PropertyName(int index) const;
    // The index of a key, -1 when none of the named entries has it.
    int IndexOfKey(const PROPERTYKEY& key) const;

    // Opens the file with the open flags of mode and reads it: E_FAIL when it
    // cannot be opened or read (nothing is kept then). A created file is
    // never asked of a store that reads what the file holds: E_FAIL without
    // touching the file.
    HRESULT InitializeWithFile(const QString& path, DWORD mode);
    // Reads through the caller's stream, which the store keeps for Commit.
    // With "KeepModifiedDate" on outside the indexer's host, a stream open
    // for writing is declined with E_NOTIMPL so that the caller falls back to
    // the path, through which the time can be kept.
    HRESULT InitializeWithStream(IStream* stream, DWORD mode, bool localSystem);
    bool Initialized() const { return initialized_; }
    // "stream" or "file" once initialised, else empty.
    QString InitializedWith() const;

    // The key indices offered: Security, page count and version, then the
    // present standard values 0..7, then the present custom fields that have a key.
    const std::vector<int>& PropertyOrder() const { return order_; }
    HRESULT GetCount(DWORD* count) const;
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) const;
    // VT_EMPTY for an unknown key or an absent value, never a failure once
    // initialised.
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) const;
    // S_OK when stored; S_FALSE for a read-only or unknown key or a value
    // that does not convert; STG_E_ACCESSDENIED with "EditMetadata" off.
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value);
    // Writes every changed value in one update: through a copy that replaces
    // the file, or built whole on a private copy of the stream and then
    // written into it and committed. S_OK also when nothing changed; E_FAIL
    // (the file or stream as it was) when the write fails.
    HRESULT Commit();
    // S_OK when "EditMetadata" is on and the key is not Security, page count
    // or version; S_FALSE otherwise.
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) const;

    const TInfoDic& Info() const { return info_; }
    const TPDFMetadataFieldsList& Fields() const { return *fields_; }
    int CustomCount() const { return customCount_; }
    bool Changed() const;
    // Why the last commit failed, for people; empty after success.
    const QString& LastErrorText() const { return lastErrorText_; }

private:
    // From the file's device with its name, or from an outside stream.
    bool read(QIODevice* device, IStream* stream, const QString& fileName);
    HRESULT commitToFile();
    HRESULT commitToStream();
    void closeFile();
    const TPDFMetadataField* customField(int index) const;
    bool textOf(int index, REFPROPVARIANT value, QByteArray& pdfText, bool& isDate) const;

    std::unique_ptr<TPDFMetadataFieldsList> fields_;
    int customCount_ = 0;
    TFeatureSet features_ = 0;
    TPropertyHandlerOpt settings_;
    std::vector<PROPERTYKEY> keys_;
    std::vector<bool> named_;
    QStringList names_;

    bool initialized_ = false;
    QString filePath_;
    uint32_t fileMode_ = 0;
    std::unique_ptr<QFile> file_;
    platform::com::ComPtr<IStream> sourceStream_;
    bool keepStreamTime_ = false;
    TInfoDic info_;
    std::vector<int> order_;
    QString lastErrorText_;
};

} // namespace tessivo
