#pragma once
// The scripts' file objects: one PDF file of a batch (its name, size, date,
// page count and metadata), the collection of the files a run was started
// on, the metadata object with its private copy of the script's edits and
// the commit that writes them into the file, and the collection of the
// metadata field definitions. The tools that call script functions hand
// the same file object to them as "BatchFile" and move it from file to file.

#include "core/params/ToolConfigs.h"
#include "core/time/DateTimeUtils.h"
#include "scripting/model/QuorObject.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {
class TPDFDocument;
class TPDFAttachments;
class TAttachmentsTree;
class TAttachmentsTreeNode;
} // namespace tessivo::pdf::engine
namespace tessivo::pdf::textextract {
class TGetTextContent;
}
namespace tessivo::imaging {
class TpdfiumPageRender;
}

namespace tessivo::scripting {

const TTypeInterface& FileObjectInterface();
const TTypeInterface& SelectedFilesInterface();
const TTypeInterface& FileMetadataInterface();
const TTypeInterface& MetadataFieldsInfoInterface();
const TTypeInterface& MetadataFieldInfoInterface();

// Longest text a metadata value takes; a longer one is refused.
inline constexpr int MaxMetadataValueLength = 1048576;
// Identifiers from here on are members the object adds to its interface.
inline constexpr DISPID FirstDynamicDispId = 1000;

// A date of a script (a date value, a number of days, or a text in the
// user's locale or ISO 8601) as a local date; false for NaN, a text that
// is no date, or a date outside 1601-9999.
bool ScriptValueToDate(const Variant& value, TDateTime& date);
// A text in the user's locale or ISO 8601 ("2024-01-02 03:04:05",
// "2024-01-02T03:04:05").
bool ScriptTextToDate(const QString& text, TDateTime& date);

// The metadata of one file. Getters read the batch entry until the first
// setter; from then on a private copy of the entry's record that holds the
// edits, until CommitChanges writes them or the object moves to another file.
class TVeskFileMetadata final : public TDispatchCollection {
public:
    explicit TVeskFileMetadata(TBatchFile entry);

    // Starts over on another entry: no edit, both targets the new entry.
    void SetEntry(TBatchFile entry);
    bool EditStarted() const { return m_editStarted; }
    // CommitChanges: true when nothing had to be written or the write
    // succeeded; error holds why a value cannot be written (nothing written).
    bool Commit(QString* error);

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;

protected:
    int ItemCount() const override;
    // 0-5 the texts, 6 and 7 the dates, 8 Version, 9 EncryptLevel, then
    // the custom fields; nothing below 0.
    Variant ItemAt(int index) const override { return valueAt(index); }

private:
    Variant valueAt(std::int64_t index) const;
    // S_OK, or the raised error of a file whose values cannot be read;
    // checkItem for Item's index (Version and EncryptLevel are known of more
    // files than the other values).
    HRESULT checkValues(MemberCall& c, const char* member) const;
    HRESULT checkItem(MemberCall& c, const char* member, std::int64_t index) const;
    TPDFInfoObj* readInfo() const;
    TPDFInfoObj* entryInfo() const;
    void beginEdit();
    Variant customValue(std::int64_t index) const;
    Variant dateValue(bool creation) const;
    HRESULT putText(MemberCall& c, int field, const QString& name);
    HRESULT putDate(MemberCall& c, bool creation);
    HRESULT putCustom(MemberCall& c, std::int64_t index, const Variant& value);

    TBatchFile m_entry;
    TBatchFile m_editEntry;
    bool m_editStarted = false;
};

// The attachments of a file as the file object read them: the reader that
// keeps the document open, the tree (always with a root folder) and the
// list of other embedded files once scanned.
struct TFileAttachmentsState {
    TFileAttachmentsState();
    ~TFileAttachmentsState();
    std::unique_ptr<pdf::engine::TPDFAttachments> Reader;
    std::unique_ptr<pdf::engine::TAttachmentsTree> Tree;
    bool ReadOK = false;
    bool Scanned = false;
};

// One file: its entry of the batch, its metadata object, and the members
// scripts call. A value the file cannot give (damaged, not a PDF, behind a
// password) is a script error naming the file and why, never an empty text
// or 0; the pages, outline, attachments and annotations of a document that
// cannot be opened are nothing.
//
// What the file object opens (document, renderer, text extractor,
// attachments) is shared with the objects handed out from it: after Close
// they keep what they were made from, and later requests open the file anew.
class TVeskAutomationFile : public TModelObject<> {
public:
    // With ownsEntry the entry's information object goes with this object.
    TVeskAutomationFile(TBatchFile entry, bool ownsEntry);
    ~TVeskAutomationFile() override;

    // Moves to another file; an open edit is dropped.
    void SetBatchFile(const TBatchFile& entry);
    const TBatchFile& Entry() const { return m_entry; }
    // Gives the entry an information object (read at once) when it has none.
    TVeskFileMetadata* GetMetadataObject();
    // Forgets what was opened for the file.
    void Close();

    // The parsed document (stored passwords only); null when it cannot be opened.
    std::shared_ptr<pdf::engine::TPDFDocument> GetDocument();
    // The page renderer; null when the file cannot be rendered.
    std::shared_ptr<imaging::TpdfiumPageRender> GetRenderer();
    // The text extractor; null for a file that is not a PDF.
    std::shared_ptr<pdf::textextract::TGetTextContent> GetTextExtractor();
    // The attachments, read on first need.
    std::shared_ptr<TFileAttachmentsState> GetAttachments();

protected:
    TBatchFile m_entry;

private:
    // The file's last-write date (DOS, UTC fields) and size: the reader's,
    // else the file system's; false when the file has neither.
    bool fileData(std::int32_t& dosDate, std::int64_t& size) const;

    bool m_ownsEntry;
    platform::com::ComPtr<TVeskFileMetadata> m_metadata;
    QString m_fileNameCache;
    std::shared_ptr<pdf::engine::TPDFDocument> m_document;
    bool m_documentFailed = false;
    std::shared_ptr<imaging::TpdfiumPageRender> m_renderer;
    bool m_rendererFailed = false;
    std::shared_ptr<pdf::textextract::TGetTextContent> m_textExtractor;
    bool m_textExtractorFailed = false;
    std::shared_ptr<TFileAttachmentsState> m_attachments;
};

// A file object with members of its own beyond the interface, numbered from
// FirstDynamicDispId in the order of the table.
class TVeskAutomationFileEx : public TVeskAutomationFile {
public:
    TVeskAutomationFileEx(TBatchFile entry, bool ownsEntry, std::vector<DispatchMember> extra);

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    HRESULT GetMemberNames(QStringList* names) override;

private:
    std::vector<DispatchMember> m_extra;
};

// The file object of the duplicate finder: Selected reads and writes the
// selection bit (4) of the entry's information object.
class TVeskAutomationFileSelectable final : public TVeskAutomationFileEx {
public:
    TVeskAutomationFileSelectable(TBatchFile entry, bool ownsEntry);
    static constexpr std::uint8_t SelectedFlag = 4;
};

// The files of a run, one file object per entry made on first request and
// kept, so the same index always gives the same object.
class TBatchFilesList final : public TDispatchCollection {
public:
    enum class TItemClass { File, Selectable };
    // The entries share their information objects with the caller's batch.
    explicit TBatchFilesList(TBatchFileArray batch, TItemClass itemClass = TItemClass::File);

    // The object of entry index; null outside the batch.
    TVeskAutomationFile* FileObject(int index) const;

protected:
    int ItemCount() const override { return static_cast<int>(m_batch.size()); }
    Variant ItemAt(int index) const override;

private:
    TBatchFileArray m_batch;
    TItemClass m_itemClass;
    mutable std::vector<platform::com::ComPtr<TVeskAutomationFile>> m_cache;
};

class TMetadataFieldInfo final : public TModelObject<> {
public:
    TMetadataFieldInfo(QString propertyName, QString caption);

private:
    QString m_propertyName, m_caption;
};

// The field definitions as they were when the collection was made: the
// standard fields, Version, Security, then the user's custom fields.
class TMetadataFieldsInfo final : public TDispatchCollection {
public:
    TMetadataFieldsInfo();

protected:
    int ItemCount() const override { return static_cast<int>(m_fields.size()); }
    Variant ItemAt(int index) const override;

private:
    std::vector<std::pair<QString, QString>> m_fields; // property name, caption
};

// The file object CreateFileObject gives: null for anything but a regular
// file read as a PDF (a FIFO or device is never opened).
platform::com::ComPtr<TVeskAutomationFile> CreateStandaloneFileObject(const QString& fileName);

} // namespace tessivo::scripting
