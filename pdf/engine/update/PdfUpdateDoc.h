#pragma once
// The base of the tools that change an existing PDF file: it owns (or
// borrows) the opened source and runs the one incremental-update sequence
// they share. New and changed objects go to a private temporary file; the
// cross-reference section, trailer and "%%EOF" follow them; the commit
// appends that update to a copy of the source which then replaces the file
// (or takes another name). Cancelling, or any failure before the commit,
// drops the update and leaves every file as it was. Offsets and sizes are
// 64-bit throughout.

#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tessivo::pdf::engine {

class TPDFAttachment;

// What a progress report is about: nothing, a phase named by an untranslated
// text ("Searching"), the attachment being written, or a step number of a
// phase (0 start, 1 step, 2 end).
struct TUpdatePhaseNumber {
    int32_t Value = 0;
};
using TUpdateProgressInfo = std::variant<std::monostate, QString, const TPDFAttachment*, TUpdatePhaseNumber>;

// (steps, current step, cancel out, what the step is about). Setting cancel
// stops the running operation at its next check.
using TUpdateProgressEvent =
    std::function<void(int32_t max, int32_t position, bool& cancel, const TUpdateProgressInfo& info)>;

// The newest trailer of source, as the update's trailer repeats it: the
// well-formed entries of a classic trailer with /Size set to size (a
// damaged trailer that no longer names the catalog is rebuilt from the
// reader's record); for a cross-reference stream its dictionary, from which
// the xref writer makes the new stream's.
QByteArray UpdateTrailerText(const TPDFStruct& source, int32_t size);

class TPDFCustomUpdateDoc {
public:
    explicit TPDFCustomUpdateDoc(const TDocOpenParams& params);
    virtual ~TPDFCustomUpdateDoc();
    TPDFCustomUpdateDoc(const TPDFCustomUpdateDoc&) = delete;
    TPDFCustomUpdateDoc& operator=(const TPDFCustomUpdateDoc&) = delete;

    // Closes the document held, then opens fileName with OpenParams and
    // Password (unset: the remembered passwords and the prompt). False,
    // with LastError saying why, when it cannot be opened; never throws.
    bool OpenDocument(const QString& fileName);
    // Frees an owned document; a borrowed one is only forgotten.
    void CloseDocument();
    // Works on a caller's open document, which stays the caller's.
    void BorrowDocument(TPDFDocument* document);

    TPDFDocument* Document() const { return document_; }
    bool OwnsDocument() const { return owned_ != nullptr; }

    TUpdateProgressEvent OnProgress;
    TFileErrorEvent OnFileError;
    TDocOpenParams OpenParams;
    std::optional<QString> Password;
    // The password that opened the last document OpenDocument opened
    // (empty when it was not encrypted).
    QString OpenedWithPassword;
    // Why the last operation failed, for people; empty after a success.
    QString LastError;

protected:
    // Reports a step; false when the receiver asked to cancel.
    bool Progress(int32_t max, int32_t position, const TUpdateProgressInfo& info = {});

    // ---- The update sequence (the document must be open) -----------------
    // The temporary update file, the base offset (the source's size), the
    // last object number and the xref. False (nothing made) when the
    // temporary file cannot be created.
    bool BeginUpdate();
    bool UpdateActive() const { return update_ != nullptr; }
    // The update file; objects are written at its end.
    QIODevice* UpdateStream() const { return update_.get(); }
    TPDFXrefObj& Xref() { return *xref_; }
    // The next free object number, taken.
    int32_t NewObjectNumber() { return ++lastObject_; }
    int32_t LastObjectNumber() const { return lastObject_; }
    // For writers that number objects themselves from LastObjectNumber().
    void SetLastObjectNumber(int32_t number) { lastObject_ = number; }
    // A changed object under its own number, or (outputNumber > 0) a new
    // one; strings re-encrypted for the document's handler. False when it
    // could not all be written.
    bool WriteObject(TPDFObject& object, int32_t outputNumber = 0);
    // An object given as its dictionary or value text, its strings clear:
    // they are encrypted with (number, generation).
    bool WriteObjectText(int32_t number, int32_t generation, const QByteArray& text);
    // Records that an object begins at the update file's position at.
    void AddEntry(int32_t number, int32_t generation, int64_t at);
    // Trailer, cross-reference section and "%%EOF", then the commit to
    // target (empty: the source) with the version the update needs (0:
    // none); the update file is removed and the document closed in every
    // case. False with LastError when anything failed.
    bool FinishUpdate(const QString& sourceName, const QString& targetName, bool keepBackup, bool keepTimes,
                      int requiredVersion);
    // Drops the update: nothing is committed, the temporary file goes.
    void CancelUpdate();
    // Called by FinishUpdate once the whole update (its section and
    // "%%EOF" included) stands in the update file, before the commit: the
    // last chance to fix bytes in it. False (LastError set) drops the
    // update.
    virtual bool BeforeCommit(QIODevice& update) { return true; }

    TPasswordPDFSecurity* Security() const;

private:
    std::unique_ptr<TPDFDocument> owned_;
    TPDFDocument* document_ = nullptr;
    std::unique_ptr<QIODevice> update_;
    QString updateName_;
    std::unique_ptr<TPDFXrefObj> xref_;
    int32_t lastObject_ = 0;
};

} // namespace tessivo::pdf::engine
