// The runs that build new page sequences, on the assembler: split (mode 0)
// and delete pages (mode 8). Each run answers the assembler's progress and
// name-conflict questions, puts finished outputs in place and reports every
// file it could not handle by name and with the assembler's reason.

#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/exec/ExternalPrograms.h"
#include "core/files/FileUtils.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/ui/Gauge.h"
#include "core/ui/QuickSettings.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/commit/PdfCommit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

namespace tessivo::mixtools {

using namespace pdf::engine;

// Builds the assembler one run uses and wires its questions to HandleAssemblerEvent. The callback
// holds this form, so the assembler must not outlive it; the runs keep it in a local pointer and
// reset it before they call End.
std::unique_ptr<TSplitMergeAppend> TMixToolsForm::newAssembler()
{
    TDocOpenParams params;
    params.Owner = this;
    params.Scope = 3;
    params.NoPrompt = FNoWindow ? 1 : 0;
    auto sma = std::make_unique<TSplitMergeAppend>(params);
    sma->OnProgress = [this](int32_t kind, int32_t count, int32_t number, int32_t total, int32_t current,
                             const QString& fileName, uint8_t& answer) {
        HandleAssemblerEvent(kind, count, number, total, current, fileName, answer);
    };
    return sma;
}

// Answers the assembler through the answer parameter. For smpProgress that is 0 to go on or 0xFF
// to stop; the other kinds are treated as name conflicts and get one of the sma values.
void TMixToolsForm::HandleAssemblerEvent(int32_t kind, int32_t count, int32_t number, int32_t total,
                                         int32_t current, const QString& fileName, uint8_t& answer)
{
    // Lets a click on Cancel set FButton1Tag before it is tested below, so a run can be stopped in
    // the middle of a file and not only between files.
    QApplication::processEvents();
    if (kind == smpProgress) {
        // When a progress hook is set it takes the place of the window's gauges, and its return
        // value alone decides whether to stop. In merge mode it gets the file position from
        // ProgressBar1 and the name from Label3, in the other modes the values of the event.
        if (FOnRunProgress) {
            const bool stop = FMode == mmMerge
                ? FOnRunProgress(ProgressBar1->Progress(), ProgressBar1->MaxValue(), Label3->text(), total, current)
                : FOnRunProgress(number, count, fileName, total, current);
            answer = stop ? 0xFF : 0;
            return;
        }
        // A total of 0 or 1 leaves the page gauge as it is.
        if (total > 1) {
            FRun->SetPageProgress(current, total);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), current, total);
        }
        // ProgressBar3 is shown only if the split makes more than one output: with a count of 1 it
        // is hidden again, although Begin showed it.
        if (FMode == mmSplit && count > 0 && number > 0) {
            FRun->SetOutputProgress(number, count);
            ProgressBar3->setVisible(count > 1);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar3"), number, count);
        }
        answer = FButton1Tag == 1 ? 0xFF : 0;
        return;
    }
    // After a cancel no conflict question is put to the person any more.
    if (FButton1Tag == 1) {
        answer = smaCancel;
        return;
    }
    // An output that would land on its own source offers no "Yes", so the source cannot be chosen
    // for overwriting while it is being read.
    const bool isSource = kind == smpOutputIsSource;
    QString text = TranslateText(isSource
        ? QStringLiteral("A file with same name, %s, already exists./nPlease select \"No\" to rename, \"Cancel\" to stop.")
        : QStringLiteral("A file with same name, %s, already exists./nPlease select \"Yes\" to overwrite, \"No\" to "
                         "rename, \"Cancel\" to stop."));
    // The texts carry "/n" as a line break mark, which is replaced only after translation so that
    // the lookup still gets the text as written.
    text.replace(QLatin1String("/n"), QLatin1String("\n"));
    text.replace(QLatin1String("%s"), QFileInfo(fileName).fileName());
    bool all = false;
    // Without a person: "No", a new name, so that the file already there is
    // kept and the output is still written.
    const int reply = FPrompter.AskWithCheck(TPromptKind::Warning, QStringLiteral("Warning"), text,
                                             QStringLiteral("Do this for next, same type, conflicts."), all,
                                             isSource ? (mbNo | mbCancel) : (mbYes | mbNo | mbCancel), mrNo);
    // The tick box widens the answer to later conflicts: "Yes" gives smaContinue without it and
    // smaOverwriteAll with it, "No" gives smaNewName or smaRenameAll.
    switch (reply) {
    case mrYes: answer = all ? smaOverwriteAll : smaContinue; break;
    case mrNo: answer = all ? smaRenameAll : smaNewName; break;
    default:
        // "Cancel to stop": the whole run, not only this file's split.
        answer = smaCancel;
        // The answer only reaches the assembler; the flag is what makes the file loop in RunSplit
        // stop too.
        FButton1Tag = 1;
        break;
    }
}

// Logs and shows one file's failure and returns whether the run may go on to the next file.
// Callers break out of their loop on false. Without a window the answer comes from
// stopWithoutWindow alone and nothing is shown.
bool TMixToolsForm::reportFileFailure(const QString& fileName, const QString& reason, int index, int count,
                                      bool stopWithoutWindow)
{
    const QString message = TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ")
        + (reason.isEmpty() ? TranslateText(QStringLiteral("Unknown error")) : reason);
    // The run log names every file a run could not do, shown or not.
    FRunFailure = 1;
    AddToRunLog(message + QLatin1Char(' ') + fileName);
    if (FNoWindow)
        return !stopWithoutWindow;
    const QString text = message + QLatin1Char('\n') + fileName;
    // The last file leaves nothing to choose, so it is told and not asked: with a count of 3,
    // indexes 0 and 1 offer Ignore or Cancel and index 2 is only announced.
    if (index + 1 >= count) {
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
        return true;
    }
    if (FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), text, mbCancel | mbIgnore) == mrIgnore)
        return true;
    // The choice to stop counts as a cancel, so code that tests the flag later sees the run as
    // stopped.
    FButton1Tag = 1;
    return false;
}

// Called through the prompt scope that Begin installs. The log line is kept before the question is
// asked, so that outputNotPlaced can write the precise reason if the output is given up
// afterwards.
pdf::engine::TFileErrorAnswer TMixToolsForm::AskFileError(const pdf::engine::TFileErrorPrompt& prompt)
{
    FLastFileError = prompt.LogLine();
    return AskFileErrorAsQuestion(
        prompt,
        [this](const QString& text, int buttons, int unanswered, const QStringList& captions) {
            return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), text, buttons, unanswered, captions);
        },
        [this](const QString& proposed) { return FPrompter.AskSaveFile(QStringLiteral("Save As"), proposed); });
}

// Marks the run as failed and logs the output that was not put in place, with the line kept by
// AskFileError if there is one and a general message if not.
void TMixToolsForm::outputNotPlaced(const QString& target)
{
    FRunFailure = 1;
    // A hidden run's log holds the commit's own line already.
    if (!FNoWindow)
        AddToRunLog(FLastFileError.isEmpty() ? TranslateText(QStringLiteral("Operation failed")) + QLatin1Char(' ') + target
                                             : FLastFileError);
    // Emptied after use, so that a later failure without a prompt does not log this file's reason
    // again.
    FLastFileError.clear();
}

QStringList TMixToolsForm::PreviewFiles() const
{
    QStringList files;
    for (int i = 0; i < FTempFiles->Count(); ++i)
        files << (*FTempFiles)[i];
    return files;
}

void TMixToolsForm::openWithShell(const QString& file)
{
    // ReportOpen is asked first; the shell opens the file only when it returns false.
    if (!TWindowDriver::ReportOpen(file))
        ShellOpenFileW(file, QString());
}

void TMixToolsForm::markQuickSettingsUsed()
{
    // The settings a person tried out come back as "Last used" though the
    // window ends without a run.
    if (!FNoWindow && FQuickSettings)
        FQuickSettings->Completed = true;
}

// Makes the file the only entry of FTempFiles, the list PreviewFiles returns, then reports and
// opens it. An earlier preview's entry is dropped by the Clear, which therefore has to come before
// the Add.
void TMixToolsForm::showPreview(const QString& file)
{
    markQuickSettingsUsed();
    FTempFiles->Clear();
    FTempFiles->Add(file);
    ReportRunOutput(file, true);
    openWithShell(file);
}

// Splits each batch file by the rule, or only the first one for a preview. Outputs finished before
// a stop are kept and reported, and the window is finished even after a cancel, unless this is a
// preview.
void TMixToolsForm::RunSplit(bool preview, const QString& ruleText)
{
    // An empty batch gives 0 for a preview too, so the loop below never reads a first file that is
    // not there.
    const int count = preview ? std::min<int>(1, int(FBatchFiles.size())) : int(FBatchFiles.size());
    FRun->Begin(count, preview);
    TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), 0, count);
    auto sma = newAssembler();
    const QByteArray rule = WideToAnsiStr(ruleText);
    const QString nameTemplate = OutputFilenameRules->currentText();
    bool cancelled = false;
    for (int i = 0; i < count; ++i) {
        const QString source = FBatchFiles[size_t(i)].FileName;
        FRun->StartFile(i, source);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        // A preview is one file of every page the rule selects, its name
        // not used; a run writes into the output folder.
        const QString output = preview ? newTempPDF() : FOutputPath.isEmpty() ? FolderOfFile(source) : FOutputPath;
        if (output.isEmpty()) {
            reportFileFailure(source, TranslateText(QStringLiteral("no temporary file can be made")), i, count);
            break;
        }
        const bool ok = sma->SplitFile(source, output, rule, nameTemplate.isEmpty() ? nullptr : &nameTemplate,
                                       &FNewDocOptions, preview ? 1 : 0);
        // Both are needed: the flag is set by the window's Cancel, while Answer holds a stop given
        // to the assembler itself.
        const bool stopped = FButton1Tag == 1 || sma->Answer != 0;
        // Reported before success is looked at, because a split that failed or was stopped halfway
        // may have completed some outputs.
        if (!preview)
            for (const QString& written : sma->Written)
                ReportRunOutput(written, false);
        for (const QString& note : sma->Notes)
            AddToRunLog(note);
        if (preview) {
            // A preview that failed or was stopped is not opened, and its temporary file is
            // removed here, as it never got into FTempFiles.
            if (ok && !stopped)
                showPreview(output);
            else
                QFile::remove(output);
        }
        if (ok) {
            // The source is deleted only after a complete split in a real run. The removal is the
            // last condition, so the event is reported only if the file really went.
            if (!preview && !stopped && DeleteSrcFilesAfterMerge->isChecked() && QFile::remove(source))
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")},
                                       {QStringLiteral("path"), source}});
        } else if (!stopped && !reportFileFailure(source, sma->LastError, i, count)) {
            // A file stopped by Cancel is no failure to report.
            cancelled = true;
            break;
        }
        if (FRun->CancelRequested()) {
            cancelled = true;
            break;
        }
    }
    sma.reset();
    // The history lists are left as they were when the run was cancelled.
    if (!cancelled)
        SaveHistoryLists();
    // A run finishes the window, a stopped one too: its finished outputs
    // stay. A preview leaves it open.
    FRun->End(true);
}

// Moves a finished temporary file to its target and repeats until that works or is given up.
// target is changed by a rename, so the caller must report target and not the name it passed in.
// On failure the temporary file is deleted, and stop tells whether the whole run should end or
// only this file is passed over.
bool TMixToolsForm::placeOutput(const QString& temp, QString& target, int mode, int count, int index, bool& stop)
{
    stop = false;
    for (;;) {
        const int result = ReplaceOutputFile(temp, target, mode, FNoWindow ? &FRunLog : nullptr, count, index);
        if (result == rrDone)
            return true;
        // Events are processed before each new try, so the window stays responsive while the same
        // target is attempted again.
        if (result == rrRetry) {
            QApplication::processEvents();
            continue;
        }
        if (result == rrRename) {
            // An empty name means the dialog was dismissed; the code then falls through and gives
            // this output up without setting stop.
            const QString renamed = FPrompter.AskSaveFile(QStringLiteral("Save As"), target);
            if (!renamed.isEmpty()) {
                target = renamed;
                continue;
            }
        }
        // The file stays as it was; the run says it was not done.
        outputNotPlaced(target);
        QFile::remove(temp);
        stop = result == rrCancel || result == rrAbort;
        return false;
    }
}

// Returns an absolute folder with its trailing separator, or an empty string if the person chose
// none. A job that already names an existing folder is not asked.
QString TMixToolsForm::destinationFolder(const QString& startFolder)
{
    // FolderOfFile cuts off the last part of a path, so a dummy "/x" is added for it to remove:
    // "C:/out" becomes "C:/out/x" and then "C:/out/".
    if (FJobOptions && !FOutputPath.isEmpty() && QFileInfo(FOutputPath).isDir())
        return FolderOfFile(FOutputPath + QStringLiteral("/x"));
    const QString folder = FPrompter.AskFolder(QStringLiteral("Select destination folder"), startFolder);
    return folder.isEmpty() ? QString() : FolderOfFile(folder + QStringLiteral("/x"));
}

// Writes each file without the pages the rule names into a temporary file and then places it
// according to the save mode. The preview has its own branch, which handles the first file only
// and never touches the source.
void TMixToolsForm::RunDeletePages(bool preview, const QString& ruleText)
{
    int choice = FileSaveMode->currentIndex();
    QString folder;
    if (choice == 2 && !preview) {
        // The checks and the folder question come before Begin, so returning here leaves the
        // window as it was and needs no End.
        if (FBatchFiles.empty())
            return;
        folder = destinationFolder(FolderOfFile(FBatchFiles.front().FileName));
        if (folder.isEmpty())
            return;
    }
    // Every delete run keeps the layers and bookmarks of what remains as they were.
    FNewDocOptions.IncludeLayers = 1;
    FNewDocOptions.IncludeBookmarks = 1;
    FNewDocOptions.GroupLayers = 0;
    FNewDocOptions.GroupBookmarks = 0;
    FNewDocOptions.BookmarkAll = 0;
    FNewDocOptions.AddBlankPage = 0;
    const QByteArray rule = WideToAnsiStr(ruleText);
    if (preview) {
        // The first file's result, in a temporary file that is opened.
        if (FBatchFiles.empty())
            return;
        FRun->Begin(1, true);
        const QString source = FBatchFiles.front().FileName;
        FRun->StartFile(0, source);
        auto sma = newAssembler();
        const QString temp = newTempPDF();
        // The steps depend on each other and stop at the first failure: without a temporary name
        // no output is begun, and without extracted pages EndOutput is not called.
        const bool ok = !temp.isEmpty() && sma->BeginOutput(temp, 16, &FNewDocOptions)
            && sma->ExtractPages(source, rule) && (sma->EndOutput(), true);
        // Copied out first, because the assembler is destroyed before the reason is reported.
        const QString reason = sma->LastError;
        sma.reset();
        if (ok && FButton1Tag != 1) {
            showPreview(temp);
        } else {
            if (!temp.isEmpty())
                QFile::remove(temp);
            if (FButton1Tag != 1)
                reportFileFailure(source, reason, 0, 1);
        }
        // End ignores the completed value for a preview, so the window stays open.
        FRun->End(true);
        return;
    }
    const int count = int(FBatchFiles.size());
    FRun->Begin(count, false);
    auto sma = newAssembler();
    const QString tempFolder = GetTempFolder();
    bool keepOpen = false;
    for (int i = 0; i < count; ++i) {
        const QString source = FBatchFiles[size_t(i)].FileName;
        FRun->StartFile(i, source);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        QString temp;
        try {
            temp = tempFolder.isEmpty() ? QString() : GetUniqueTempFileName(tempFolder, QStringLiteral(".tmp"));
        } catch (const ETempFileNameError&) {
            // A failure to find a unique name is turned into the empty name, so it is handled
            // together with a missing temporary folder below.
            temp.clear();
        }
        if (temp.isEmpty() || !sma->BeginOutput(temp, 16, &FNewDocOptions)) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            // Passed over, but never in silence.
            if (!reportFileFailure(source, sma->LastError.isEmpty()
                                               ? TranslateText(QStringLiteral("the output cannot be begun"))
                                               : sma->LastError,
                                   i, count))
                break;
            continue;
        }
        const bool ok = sma->ExtractPages(source, rule) && (sma->EndOutput(), true);
        if (!ok) {
            QFile::remove(temp);
            if (FButton1Tag == 1)
                break; // stopped by Cancel: the file stays as it was, nothing to report
            if (!reportFileFailure(source, sma->LastError, i, count)) {
                // If the very first file fails and the person stops there, the window stays open
                // for another try; after a later file it is finished.
                keepOpen = i == 0;
                break;
            }
        } else {
            // The times are copied onto the temporary file, before the placing, because with a
            // target equal to the source the old times are gone afterwards.
            if (FNewDocOptions.KeepTimestamps)
                CopyFileTimesW(source, temp);
            QString target = source;
            if (choice == 2) {
                if (FolderOfFile(source).compare(folder, Qt::CaseInsensitive) == 0)
                    choice = 1; // the sources' own folder: replace them, keeping backups
                else
                    target = folder + QFileInfo(source).fileName();
            }
            bool stop = false;
            // Only a placed file is reported, under the name it finally got, which a rename may
            // have changed.
            if (placeOutput(temp, target, choice, count, i, stop))
                ReportRunOutput(target, false);
            else if (stop)
                keepOpen = i == 0 || count == 1;
            if (stop)
                break;
        }
        if (FRun->CancelRequested())
            break;
    }
    sma.reset();
    FRun->End(!keepOpen);
}

} // namespace tessivo::mixtools
