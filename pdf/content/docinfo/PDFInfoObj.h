#pragma once
// The document information of one file of a tool's batch: read through
// TPDFInfo the first time any of it is asked for, then kept together with
// the values callers set before they write them back.

#include "core/params/ToolConfigs.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tessivo {

class TPDFInfo;

class TPDFInfoObj {
public:
    // Reads at once when loadNow is set.
    TPDFInfoObj(const QString& fullName, bool loadNow);
    TPDFInfoObj(const TPDFInfoObj&) = delete;
    TPDFInfoObj& operator=(const TPDFInfoObj&) = delete;

    QByteArray NameUTF8; // the part after the last "/"
    QString FullName;
    // Reading was tried (set before it starts, so a failed read is not tried again).
    std::atomic<bool> Loaded{false};
    TInfoDic Info;
    bool ReadOK = false;
    // Why the document's values could not be read, for people ("it needs a
    // password", "it is not a PDF document or it is damaged", the system's
    // message when the file does not open); empty when they were read. Set
    // by the reading with ReadOK.
    QString ReadFailure;
    uint8_t FileFlags = 0; // bit value 4: selected in the scripting object model

    // Getters read the file first; outside 1..9 (standard) or 0..99
    // (custom) they give the empty text.
    QByteArray GetStandardField(int index);
    QByteArray GetCustomField(int n);
    FILETIME GetCreationDate();
    FILETIME GetModDate();
    uint8_t GetEncryptLevel();
    int32_t GetFileDate();
    int64_t GetFileSize();
    int32_t GetPageCount();
    int32_t GetPDFVersion();

    // Setters change the record only; outside the ranges above they set nothing.
    void SetStandardField(int index, const QByteArray& text);
    void SetCustomField(int n, const QByteArray& text);
    void SetCreationDate(FILETIME value);
    void SetModDate(FILETIME value);
    void SetEncryptLevel(uint8_t value);
    void SetPageCount(int32_t value);
    void SetPDFVersion(int32_t value);

private:
    void load();
    QString readFailure(const TPDFInfo& reader) const;

    // Recursive: a getter asked again on the same thread while the file is
    // read (a password prompt's event loop) finds Loaded set and returns.
    std::recursive_mutex loadLock_;
    std::atomic<bool> ready_{false};
};

// One entry per name, in order, each with a new information object.
void FileListToBatchFiles(const QStringList& names, bool loadNow, TBatchFileArray& batchFiles);
// The names joined with CR LF (none after the last).
QString BatchFilesToText(const TBatchFileArray& batchFiles);
// Releases every entry's information object and empties the array.
void FreeBatchFiles(TBatchFileArray& batchFiles);
// A new, unread information object for every entry that has none.
void AttachInfoObjects(TBatchFileArray& batchFiles);

} // namespace tessivo
