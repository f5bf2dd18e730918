/*
 * Puts a finished PDF on disk under its final name and settles what happens when a step fails.
 * CommitUpdatedFile builds source plus update through a safe output file, while ReplaceOutputFile
 * moves a file that is already written; both can first rename the old file to a .bak name and put
 * it back if the commit fails. CommitUpdatedFile reports failures to the caller's event, and
 * ReplaceOutputFile to a log or to ShowFileErrorPrompt, which picks a handler of the thread, then
 * the process-wide one, then a fixed answer. The version helpers must run before the commit, since
 * they change the header or catalog that gets written.
 */
#include "pdf/engine/commit/PdfCommit.h"

#include "core/base/Messages.h"
#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf::engine {

namespace {

std::mutex promptMutex;
// Callers hold promptMutex while they touch the handler. The function-local static is built on
// first use, so it is ready even for a caller that runs during static initialization.
TFileErrorPromptHandler& promptHandler()
{
    static TFileErrorPromptHandler handler;
    return handler;
}

std::atomic<TCommitFaultHook> commitHook{nullptr};

// Points into the innermost live TFileErrorPromptScope of this thread, so it needs no lock and
// other threads do not see it.
thread_local TFileErrorPromptHandler* scopedPrompt = nullptr;

// A non-zero result stands for the errno of a failed step; the caller then skips the real system
// call.
int injected(TCommitStep step, const QString& name)
{
    const TCommitFaultHook hook = commitHook.load();
    return hook ? hook(step, name) : 0;
}

bool nameExists(const QString& name)
{
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // name.
    return ::lstat(name.toUtf8().constData(), &st) == 0;
}

// Renames without ever replacing a name that exists.
bool renameKeeping(const QString& from, const QString& to, TCommitStep step, int& error)
{
    if (const int e = injected(step, from)) {
        error = e;
        return false;
    }
    // RENAME_NOREPLACE makes the check and the rename one atomic step. A name found free a moment
    // earlier may have been taken since; the call then fails with EEXIST and leaves that file
    // alone. There is no fallback to a plain rename, which would replace it.
    if (::renameat2(AT_FDCWD, from.toUtf8().constData(), AT_FDCWD, to.toUtf8().constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

uint8_t askEvent(const TFileErrorEvent& event, uint8_t kind, int error, bool renameAllowed, QString& fileName)
{
    // Without an event the answer is faIgnore, which the commit loop treats as giving up. A name
    // the event changed is taken over only when renaming was allowed.
    uint8_t action = faIgnore;
    if (event) {
        QString name = fileName;
        event(kind, SystemErrorText(error), renameAllowed, action, name);
        if (renameAllowed)
            fileName = name;
    }
    return action;
}

bool copyDevice(QIODevice* from, TSafeOutputFile& out)
{
    // Starting from 0 lets a retry copy the same device again. A null device, as for a closed
    // document, fails here.
    if (!from || !from->seek(0))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (true) {
        const QByteArray chunk = from->read(kChunk);
        // An empty read means either the end or an error, and only the position tells them apart:
        // stopping short of the size is a failed copy.
        if (chunk.isEmpty())
            return from->atEnd() || from->size() == from->pos();
        if (!out.Write(chunk))
            return false;
    }
}

void setTimes(const QString& name, const TFileAttributes& attrs)
{
    // utimensat expects access time first, then modification time. This runs after the commit,
    // because writing the file would set new times again.
    const timespec times[2] = {attrs.accessTime, attrs.modificationTime};
    // A failure to set them does not change the result.
    (void)::utimensat(AT_FDCWD, ResolveOutputName(name).toUtf8().constData(), times, 0);
}

TFileErrorAnswer nobodyAnswers(const TFileErrorPrompt& prompt)
{
    std::fprintf(stderr, "%s\n", prompt.LogLine().toLocal8Bit().constData());
    std::fflush(stderr);
    TFileErrorAnswer a;
    auto has = [&](TFileErrorButton b) {
        return std::find(prompt.Buttons.begin(), prompt.Buttons.end(), b) != prompt.Buttons.end();
    };
    // Takes the mildest answer on offer and never Retry or Rename: with nobody there to change
    // anything, Retry could repeat forever and Rename would lack a name.
    if (has(TFileErrorButton::Ignore))
        a.Button = TFileErrorButton::Ignore;
    else if (has(TFileErrorButton::OK))
        a.Button = TFileErrorButton::OK;
    else if (has(TFileErrorButton::Cancel))
        a.Button = TFileErrorButton::Cancel;
    else
        a.Button = TFileErrorButton::Abort;
    return a;
}

} // namespace

QString FileErrorMessage(int kind)
{
    static const char* const texts[] = {"Unable to create file",       "Unable to backup-rename source file",
                                        "Unable to replace file",      "Unable to get file Metadata",
                                        "Unable to rename file",       "Operation failed"};
    // The kind is the index, so the order of the texts is tied to the fek values. A kind outside 0
    // to 5 gives an empty message.
    return kind >= 0 && kind <= 5 ? TranslateText(QString::fromLatin1(texts[kind])) : QString();
}

QString TFileErrorPrompt::Title() const
{
    return Detail.isEmpty() ? Message : Message + QStringLiteral(" - ") + Detail;
}

QString TFileErrorPrompt::LogLine() const
{
    return Message + QStringLiteral(" - ") + Detail + QLatin1Char(' ') + FileName;
}

TFileErrorPromptHandler SetFileErrorPromptHandler(TFileErrorPromptHandler handler)
{
    std::lock_guard<std::mutex> lock(promptMutex);
    TFileErrorPromptHandler old = std::move(promptHandler());
    promptHandler() = std::move(handler);
    return old;
}

// Ignore and Abort make sense only while more files follow; the last file gets Cancel instead. For
// example, file 2 of 3 without renaming gets Abort, Retry, Ignore, and file 3 gets Cancel, Retry.
// Renaming is tested first, so it also decides the set for fekFailed.
std::vector<TFileErrorButton> FileErrorButtons(int kind, bool renameAllowed, int batchSize, int batchPosition)
{
    using B = TFileErrorButton;
    const bool last = batchPosition == batchSize;
    const bool singleOrLast = batchSize == 1 || last;
    if (renameAllowed)
        return last ? std::vector<B>{B::Rename, B::Cancel, B::Retry}
                    : std::vector<B>{B::Rename, B::Abort, B::Retry, B::Ignore};
    if (kind == fekFailed)
        return singleOrLast ? std::vector<B>{B::OK} : std::vector<B>{B::Abort, B::Ignore};
    return singleOrLast ? std::vector<B>{B::Cancel, B::Retry} : std::vector<B>{B::Abort, B::Retry, B::Ignore};
}

TFileErrorAnswer AskFileErrorAsQuestion(const TFileErrorPrompt& prompt, const TAskQuestion& ask,
                                        const std::function<QString(const QString& proposed)>& askName)
{
    using B = TFileErrorButton;
    // In the box's button order; "Rename" stands on Yes.
    static const struct {
        B button;
        int flag;
        int result;
        const char* caption;
    } kSlots[] = {{B::Rename, mbYes, mrYes, "Rename"},       {B::OK, mbOK, mrOk, "OK"},
                  {B::Cancel, mbCancel, mrCancel, "Cancel"}, {B::Abort, mbAbort, mrAbort, "Abort"},
                  {B::Retry, mbRetry, mrRetry, "Retry"},     {B::Ignore, mbIgnore, mrIgnore, "Ignore"}};
    auto has = [&](B b) { return std::find(prompt.Buttons.begin(), prompt.Buttons.end(), b) != prompt.Buttons.end(); };
    // Flags and captions are collected in one pass over kSlots, so the captions line up with the
    // buttons in the box.
    int buttons = 0;
    QStringList captions;
    for (const auto& s : kSlots)
        if (has(s.button)) {
            buttons |= s.flag;
            captions << TranslateText(QString::fromLatin1(s.caption));
        }
    // The result for a box nobody answers follows the same preference as nobodyAnswers: Abort,
    // Retry, Ignore gives mrIgnore, and Rename, Cancel, Retry gives mrCancel.
    int unanswered = 0;
    for (const B b : {B::Ignore, B::OK, B::Cancel, B::Abort})
        if (has(b)) {
            for (const auto& s : kSlots)
                if (s.button == b)
                    unanswered = s.result;
            break;
        }
    const int answer = ask ? ask(prompt.Title() + QLatin1Char('\n') + prompt.FileName, buttons, unanswered, captions)
                           : unanswered;
    TFileErrorAnswer result;
    // Stays Cancel when the result matches no button that was offered.
    result.Button = B::Cancel;
    for (const auto& s : kSlots)
        if (s.result == answer && (buttons & s.flag))
            result.Button = s.button;
    if (result.Button == B::Rename && prompt.AskNewName && askName)
        result.NewName = askName(prompt.FileName);
    return result;
}

TFileErrorPromptScope::TFileErrorPromptScope(TFileErrorPromptHandler handler)
    : handler_(std::move(handler)), previous_(scopedPrompt)
{
    // Stores the address of a member, so the scope must stay where it is while active, and nested
    // scopes must end in reverse order. An empty handler leaves the outer one in force.
    scopedPrompt = handler_ ? &handler_ : previous_;
}

TFileErrorPromptScope::~TFileErrorPromptScope() { scopedPrompt = previous_; }

TFileErrorAnswer ShowFileErrorPrompt(const TFileErrorPrompt& prompt)
{
    // A scoped handler is asked even in a non-interactive run; only the process-wide one is
    // skipped there.
    if (scopedPrompt)
        return (*scopedPrompt)(prompt);
    TFileErrorPromptHandler handler;
    {
        std::lock_guard<std::mutex> lock(promptMutex);
        // Copied so that it runs outside the lock: a prompt may stay open for long, and the
        // handler may itself call SetFileErrorPromptHandler without a deadlock.
        handler = promptHandler();
    }
    if (!handler || IsNonInteractive())
        return nobodyAnswers(prompt);
    return handler(prompt);
}

uint8_t AskFileErrorAction(int kind, const QString& detail, QString& fileName, bool renameAllowed, QString* log,
                           const QString& dialogFilter, int batchSize, int batchPosition)
{
    TFileErrorPrompt p;
    p.Kind = kind;
    p.Message = FileErrorMessage(kind);
    p.Detail = detail;
    p.FileName = fileName;
    p.RenameAllowed = renameAllowed;
    p.BatchSize = batchSize;
    p.BatchPosition = batchPosition;
    p.DialogFilter = dialogFilter;
    p.AskNewName = true;
    // With a log nobody is asked: the line is added and the file is skipped.
    if (log) {
        log->append(QStringLiteral("\r\n") + p.LogLine());
        return faIgnore;
    }
    p.Buttons = FileErrorButtons(kind, renameAllowed, batchSize, batchPosition);
    const TFileErrorAnswer a = ShowFileErrorPrompt(p);
    switch (a.Button) {
    case TFileErrorButton::Rename:
        // Rename without a new name counts as Ignore, so fileName changes only when faRename is
        // returned.
        if (a.NewName.isEmpty())
            return faIgnore;
        fileName = a.NewName;
        return faRename;
    case TFileErrorButton::Retry:
        return faRetry;
    case TFileErrorButton::Cancel:
    case TFileErrorButton::Abort:
    case TFileErrorButton::OK:
        return faAbort;
    default:
        return faIgnore;
    }
}

// Overwrites bytes in place and inserts nothing, so the header's room must already exist at
// offset. Version 17 writes "%PDF-1.7", a line end and a comment of four high bytes that marks the
// file as binary, 17 bytes in all. The stream position is put back even when the write fails.
bool WritePDFHeaderAt(QIODevice* stream, int version, int64_t offset)
{
    if (!stream)
        return false;
    const QByteArray digits = QByteArray::number(version);
    if (digits.size() < 2)
        return false;
    const QByteArray text = "%PDF-" + digits.left(1) + '.' + digits.mid(1) + "\r\n%\xE2\xCF\xE3\xD3\r\n";
    const qint64 saved = stream->pos();
    const bool ok = stream->seek(offset) && stream->write(text) == text.size();
    stream->seek(saved);
    return ok;
}

// Returns 17 for "/1.7", and 0 when there is no usable version, which compares lower than any real
// one.
int CatalogVersion(const TPDFObject& catalog)
{
    QByteArray name;
    if (catalog.Kind != vtDictionary || !catalog.GetResolvedName("/Version", name))
        return 0;
    if (name.startsWith('/'))
        name.remove(0, 1);
    // "1.7"; a longer name ("1.10") or any other text names no version here.
    if (name.size() != 3 || !std::isdigit(uchar(name[0])) || name[1] != '.' || !std::isdigit(uchar(name[2])))
        return 0;
    return (name[0] - '0') * 10 + (name[2] - '0');
}

// False also means that no change was needed. With header 14 and catalog 1.6, asking for 15 leaves
// the catalog alone, while asking for 17 sets "/1.7". The range 10 to 99 keeps both parts to one
// digit.
bool RaiseCatalogVersion(TPDFObject& catalog, int headerVersion, int version)
{
    if (version < 10 || version > 99 || catalog.Kind != vtDictionary)
        return false;
    if (headerVersion >= version || CatalogVersion(catalog) >= version)
        return false;
    const QByteArray value = "/" + QByteArray::number(version / 10) + '.' + QByteArray::number(version % 10);
    return catalog.SetValue("/Version", value);
}

bool HasSignatures(const TPDFDocument& document)
{
    // One rule for every writer: the reader's, which the in-place routines
    // also follow.
    if (!document.Catalog || !document.State || document.State->Closed)
        return false;
    return DocumentHasSignatures(document.State->Doc);
}

bool CommitUpdatedFile(const QString& sourceName, TPDFDocument& document, std::unique_ptr<QIODevice> update,
                       const QString& targetName, bool keepBackup, bool keepTimes, const TFileErrorEvent& onError)
{
    QIODevice* source = document.State && !document.State->Closed ? document.Doc().Stream : nullptr;
    QString current = targetName.isEmpty() ? sourceName : targetName;
    // Decided before the loop, because a rename answer can change current later.
    const bool targetWasSource = IsSameFile(sourceName, current);
    TFileAttributes sourceAttrs;
    // Read before any rename, while the source still stands under its own name.
    const bool haveAttrs = ReadFileAttributes(sourceName, sourceAttrs);

    // The source as it is, then the update: an update never changes a byte
    // before it (a signature's byte range may cover any of them).
    auto fill = [&](TSafeOutputFile& out) {
        return copyDevice(source, out) && update && copyDevice(update.get(), out);
    };

    bool result = false;
    // The limit ends the loop even if the event keeps answering Retry; the result is then false.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Worked out again on each pass: once the user picks another name, the source is no longer
        // the target, so it is neither renamed to a backup nor replaced.
        const bool same = IsSameFile(sourceName, current);
        const QString real = ResolveOutputName(current);
        TSafeOutputOptions options;
        if (same && haveAttrs)
            options.attributes = sourceAttrs;
        if (same && keepBackup)
            options.mustNotExist = true; // the name is free once the source is the backup
        // For the source itself the resolved name is used, the same one the backup rename frees. A
        // link at current thus stays and leads to the new file.
        TSafeOutputFile out(same ? real : current, options);
        const uint8_t openKind = (same || nameExists(current)) ? fekReplace : fekCreate;
        if (!out.Open()) {
            const uint8_t action = askEvent(onError, openKind, out.Error(), true, current);
            if (action == faRetry || action == faRename)
                continue;
            break;
        }
        if (!fill(out))
            break; // a read or write failure of the copy: nothing was replaced
        QString backup;
        if (same && keepBackup) {
            // The source is moved only after the new file is fully written, so its name is missing
            // just between this rename and the commit. If the rename fails, nothing has moved, and
            // without a retry the source stays as it was.
            backup = GetUniquePDFFileName(real, QStringLiteral(".bak"));
            int error = EEXIST;
            if (backup.isEmpty() || !renameKeeping(real, backup, TCommitStep::BackupRename, error)) {
                QString name = current;
                const uint8_t action = askEvent(onError, fekBackupRename, error, false, name);
                if (action == faRetry)
                    continue;
                break;
            }
        }
        if (out.Commit()) {
            if (keepTimes && haveAttrs)
                setTimes(current, sourceAttrs);
            result = true;
            break;
        }
        // Kept before the restore, so that the event reports why the commit failed.
        const int error = out.Error();
        if (!backup.isEmpty()) {
            int restoreError = 0;
            // Put the source back under its name before anything else.
            renameKeeping(backup, real, TCommitStep::RestoreBackup, restoreError);
        }
        const uint8_t kind = (same || nameExists(current)) ? fekReplace : fekCreate;
        const uint8_t action = askEvent(onError, kind, error, true, current);
        if (action == faRetry || action == faRename)
            continue;
        break;
    }
    // Runs after success and failure alike, and only after the loop, since every attempt reads the
    // source stream again.
    if (targetWasSource)
        document.CloseStream();
    return result;
}

// Mode 0 replaces the target, mode 1 first renames it to a backup, and any other mode needs a free
// name. index counts from 0, so index 2 in a batch of 3 is the last file. Rename and Retry are
// handed back as results: the caller picks the new name or calls again.
int ReplaceOutputFile(const QString& newName, const QString& targetName, int mode, QString* log, int batchSize,
                      int index)
{
    const int position = index + 1;
    auto prompt = [&](int kind, const QString& message, int error, std::vector<TFileErrorButton> buttons) {
        TFileErrorPrompt p;
        p.Kind = kind;
        p.Message = message;
        p.Detail = SystemErrorText(error);
        p.FileName = targetName;
        p.RenameAllowed = kind != fekBackupRename;
        p.BatchSize = batchSize;
        p.BatchPosition = position;
        p.AskNewName = false;
        p.Buttons = std::move(buttons);
        return p;
    };
    using B = TFileErrorButton;
    const bool last = batchSize == position;
    QString backup;
    TSafeOutputOptions options;
    options.mustNotExist = mode != 0;
    if (mode == 1) {
        // Retry tests the name again, so a target removed in the meantime ends the loop without a
        // backup.
        while (nameExists(targetName)) {
            TFileAttributes attrs;
            if (ReadFileAttributes(targetName, attrs))
                options.attributes = attrs;
            backup = GetUniquePDFFileName(targetName, QStringLiteral(".bak"));
            int error = EEXIST;
            if (!backup.isEmpty() && renameKeeping(targetName, backup, TCommitStep::BackupRename, error))
                break;
            // A backup that was never made must not reach the restore step below.
            backup.clear();
            const TFileErrorPrompt p = prompt(fekBackupRename, FileErrorMessage(fekBackupRename), error,
                                              last ? std::vector<B>{B::Cancel, B::Retry}
                                                   : std::vector<B>{B::Abort, B::Retry, B::Ignore});
            // Without its backup the target is never replaced.
            if (log) {
                log->append(QStringLiteral("\r\n") + p.LogLine());
                return rrIgnore;
            }
            const B answer = ShowFileErrorPrompt(p).Button;
            if (answer == B::Retry)
                continue;
            return (answer == B::Cancel || answer == B::Abort) ? rrCancel : rrIgnore;
        }
    }
    int error = 0;
    if (CommitFileSafely(newName, targetName, options, &error))
        return rrDone;
    // The old file goes back under its name before anyone is asked, so every answer, including
    // Cancel, finds the target in place if the restore worked.
    if (!backup.isEmpty()) {
        int restoreError = 0;
        renameKeeping(backup, targetName, TCommitStep::RestoreBackup, restoreError);
    }
    const int kind = mode == 0 ? fekReplace : fekCreate;
    const TFileErrorPrompt p = prompt(kind, FileErrorMessage(kind), error,
                                      last ? std::vector<B>{B::Rename, B::Cancel, B::Retry}
                                           : std::vector<B>{B::Rename, B::Abort, B::Retry, B::Ignore});
    if (log) {
        log->append(QStringLiteral("\r\n") + p.LogLine());
        return rrIgnore;
    }
    switch (ShowFileErrorPrompt(p).Button) {
    case B::Rename:
        return rrRename;
    case B::Cancel:
    case B::OK:
        return rrCancel;
    case B::Abort:
        return rrAbort;
    case B::Retry:
        return rrRetry;
    default:
        return rrIgnore;
    }
}

// Returns the previous hook, so that a caller can put it back.
TCommitFaultHook SetCommitFaultHook(TCommitFaultHook hook) { return commitHook.exchange(hook); }

} // namespace tessivo::pdf::engine
