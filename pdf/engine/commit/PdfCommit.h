#pragma once
// Putting outputs in place: an incremental update appended to a copy of its
// source that then replaces it (or goes to another name), a rewritten file
// moved over its target, each through the safe-output helper so that a
// failure never leaves a damaged file under the user's name. File errors are
// asked about through one prompt without widgets: the program installs a
// dialog; with nobody to answer the prompt writes one line on standard error
// and answers for itself, never with a retry or a new name, which would loop.

#include "pdf/engine/objects/PdfDocument.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

// ---- File-error kinds, actions and results -----------------------------------------

enum TFileErrorKind : uint8_t {
    fekCreate = 0,       // "Unable to create file"
    fekBackupRename = 1, // "Unable to backup-rename source file"
    fekReplace = 2,      // "Unable to replace file"
    fekMetadata = 3,     // "Unable to get file Metadata"
    fekRename = 4,       // "Unable to rename file"
    fekFailed = 5,       // "Operation failed"
};
// The kind's message, translated.
QString FileErrorMessage(int kind);

// What AskFileErrorAction and a TFileErrorEvent answer.
enum TFileErrorAction : uint8_t { faIgnore = 0, faRename = 1, faAbort = 2, faRetry = 3 };

// What ReplaceOutputFile returns.
enum TReplaceResult : int {
    rrDone = 1,
    rrCancel = 2,
    rrAbort = 3,
    rrRetry = 4,
    rrIgnore = 5,
    rrRename = 6,
};

// (kind, message, rename allowed, action out, file name in and out). An empty
// event counts as the action "ignore".
using TFileErrorEvent = std::function<void(uint8_t kind, const QString& message, bool renameAllowed,
                                           uint8_t& action, QString& fileName)>;

// ---- The prompt ----------------------------------------------------------------------

enum class TFileErrorButton { Rename, OK, Cancel, Abort, Retry, Ignore };

struct TFileErrorPrompt {
    int Kind = fekCreate;
    QString Message;  // the kind's text (or the replace step's)
    QString Detail;   // the system's error text; may be empty
    QString FileName;
    bool RenameAllowed = false;
    int BatchSize = 1;
    int BatchPosition = 1; // equals BatchSize for the last file
    QString DialogFilter;  // of the save dialog that "Rename" opens
    // "Rename" asks for a new name in a save dialog (else the caller renames).
    bool AskNewName = true;
    std::vector<TFileErrorButton> Buttons; // in the order shown
    // "Error" as the caption; the title is Message, " - " and Detail.
    QString Title() const;
    // The one line written where nobody answers, and appended to logs.
    QString LogLine() const;
};

struct TFileErrorAnswer {
    TFileErrorButton Button = TFileErrorButton::Cancel;
    QString NewName; // after "Rename" with AskNewName; empty: the dialog was cancelled
};

using TFileErrorPromptHandler = std::function<TFileErrorAnswer(const TFileErrorPrompt&)>;
// Installs the dialog (empty: none); returns the one installed before.
TFileErrorPromptHandler SetFileErrorPromptHandler(TFileErrorPromptHandler handler);

// The prompt as a window's question: ask gets the text, the buttons as a
// message box's flags ("Rename" on Yes) with their captions, and the answer
// to take without a person (Ignore where the batch goes on, else OK, Cancel
// or Abort; never Retry, which would ask for ever, nor Rename), and returns
// the modal result; askName gives the new name after "Rename" when the
// prompt wants one (empty: none).
using TAskQuestion = std::function<int(const QString& text, int buttons, int unanswered, const QStringList& captions)>;
TFileErrorAnswer AskFileErrorAsQuestion(const TFileErrorPrompt& prompt, const TAskQuestion& ask,
                                        const std::function<QString(const QString& proposed)>& askName);

// While it lives, the prompts of this thread go to a window's own handler
// (the window that runs the commits), also when nobody can answer: the
// window then answers for nobody itself, reports the question and logs it.
class TFileErrorPromptScope {
public:
    explicit TFileErrorPromptScope(TFileErrorPromptHandler handler);
    ~TFileErrorPromptScope();
    TFileErrorPromptScope(const TFileErrorPromptScope&) = delete;
    TFileErrorPromptScope& operator=(const TFileErrorPromptScope&) = delete;

private:
    TFileErrorPromptHandler handler_;
    TFileErrorPromptHandler* previous_;
};

// The buttons of a situation: the last file is the one whose position equals
// the batch size; a single file has batch size 1.
std::vector<TFileErrorButton> FileErrorButtons(int kind, bool renameAllowed, int batchSize, int batchPosition);
// Shows the prompt: through this thread's TFileErrorPromptScope when there
// is one; else with no dialog installed or TESSIVO_NONINTERACTIVE=1 it
// writes LogLine() on standard error and answers OK, Cancel or Abort for
// the single or last file, Ignore for the others.
TFileErrorAnswer ShowFileErrorPrompt(const TFileErrorPrompt& prompt);

// With a log the line (CR LF first) is appended and the answer is "ignore".
// Otherwise the prompt: Rename with a chosen name gives faRename and the
// name, Rename cancelled faIgnore, Retry faRetry, Cancel, Abort and OK
// faAbort, anything else faIgnore.
uint8_t AskFileErrorAction(int kind, const QString& detail, QString& fileName, bool renameAllowed, QString* log,
                           const QString& dialogFilter, int batchSize, int batchPosition);

// ---- Committing ----------------------------------------------------------------------

// Writes "%PDF-x.y" CR LF "%" E2 CF E3 D3 CR LF at offset (17 bytes for a
// two-digit version) and restores the position. For new files only: an
// update never changes a byte of its source, the header neither; a version
// it needs goes into the catalog's /Version (CatalogVersionText).
bool WritePDFHeaderAt(QIODevice* stream, int version, int64_t offset);

// ---- Versions ------------------------------------------------------------------------

// The version a catalog's /Version names (followed through a reference), as
// 10 * major + minor: 17 for /1.7; 0 when it names none.
int CatalogVersion(const TPDFObject& catalog);
// For an update whose objects need version (10 * major + minor): the
// catalog's /Version set to it when neither the header (headerVersion) nor
// the catalog states as much already. True when the catalog changed; the
// update must then write it.
bool RaiseCatalogVersion(TPDFObject& catalog, int headerVersion, int version);

// The document carries a signature: /AcroForm /SigFlags bit 1, or a field of
// /FT /Sig (inherited too) with a value.
bool HasSignatures(const TPDFDocument& document);

// Puts source + update under target (empty: the source). The source's bytes
// come from the document's stream; every target, the source itself too, is
// written as a copy that replaces it. With keepBackup and target = source
// (same device and inode) the old file is kept under a free ".bak" name
// first, and put back when the copy cannot take its place. The source's
// bytes are copied as they are: the result begins with the whole source.
// keepTimes gives the result the source's times. When target is the
// source, the document's stream is closed before returning. File errors go
// to onError.
bool CommitUpdatedFile(const QString& sourceName, TPDFDocument& document, std::unique_ptr<QIODevice> update,
                       const QString& targetName, bool keepBackup, bool keepTimes, const TFileErrorEvent& onError);

// Moves a complete new file over target. Mode 0 replaces, 1 keeps the target
// as a free ".bak" name first (and puts it back on failure), 2 expects a new
// name; modes 1 and 2 never replace a name that appeared meanwhile. Returns
// rrDone, or after a failure with a log rrIgnore (the line appended),
// otherwise the prompt's answer: rrRename, rrCancel, rrAbort, rrRetry or
// rrIgnore. index counts from 0 in a batch of batchSize files.
int ReplaceOutputFile(const QString& newName, const QString& targetName, int mode, QString* log, int batchSize,
                      int index);

// Test seam for the steps that are no output writes: a hook that returns an
// errno makes the step fail.
enum class TCommitStep { BackupRename, RestoreBackup };
using TCommitFaultHook = int (*)(TCommitStep step, const QString& name);
TCommitFaultHook SetCommitFaultHook(TCommitFaultHook hook);

} // namespace tessivo::pdf::engine
