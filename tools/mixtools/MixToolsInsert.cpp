// Insert and append: the target list (each row a PDF with the page its
// insertion goes before or after) and the run that puts the source list's
// pages, merged first unless one whole file is listed, into every target.

#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/ui/Gauge.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/commit/PdfCommit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QTreeWidget>

namespace tessivo::mixtools {

using namespace pdf::engine;

// Adds no row and returns false when the suffix is not pdf, in any case, or the page count cannot
// be read. The index is the file's place in FTargetFiles, kept in the row because the row shows
// only the bare file name.
bool TMixToolsForm::AddTargetRow(const QString& fileName, int index)
{
    std::int32_t count = 0;
    if (QFileInfo(fileName).suffix().toLower() != QLatin1String("pdf") || !GetPageCount(fileName, count))
        return false;
    // Positions count from 1. A job's insert point is capped at the document's length, so 12
    // becomes 8 in an 8-page file; without one the last page is preset.
    const std::int32_t position = FJobOptions && FInsertPoint > 0 ? std::min(FInsertPoint, count) : count;
    auto* row = new QTreeWidgetItem(InsertAppendFilesList);
    row->setData(TargetFileColumn, Qt::UserRole, index);
    row->setText(TargetFileColumn, QFileInfo(fileName).fileName());
    row->setText(TargetPositionColumn, QString::number(position));
    row->setText(TargetPagesColumn, QString::number(count));
    row->setText(TargetFolderColumn, QFileInfo(fileName).absolutePath());
    row->setTextAlignment(TargetPositionColumn, Qt::AlignCenter);
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    row->setTextAlignment(TargetPagesColumn, Qt::AlignCenter);
    return true;
}

// Refused files leave no row, so row numbers and FTargetFiles indexes can differ: if the second of
// three files is refused, row 1 carries index 2.
void TMixToolsForm::loadTargetFiles()
{
    QStringList failed;
    int failures = 0;
    // The short circuit counts each failure but collects only the first five names: eight refused
    // files give failures = 8 and five entries in failed.
    for (int i = 0; i < FTargetFiles.size(); ++i)
        if (!AddTargetRow(FTargetFiles[i], i) && ++failures <= 5)
            failed << FTargetFiles[i];
    if (InsertAppendFilesList->topLevelItemCount() > 0)
        InsertAppendFilesList->setCurrentItem(InsertAppendFilesList->topLevelItem(0));
    for (int c = 0; c < InsertAppendFilesList->columnCount(); ++c)
        InsertAppendFilesList->resizeColumnToContents(c);
    reportUnadded(failures, failed);
}

// Called by the assembler through OnCommitError while InsertSourceInto is running. The answer goes
// back through the action and fileName references, and FErrorShown tells RunInsertAppend that this
// error has already been presented, so it isn't reported a second time.
void TMixToolsForm::HandleFileError(std::uint8_t kind, const QString& message, bool renameAllowed,
                                    std::uint8_t& action, QString& fileName)
{
    FErrorShown = true;
    // The file gauge tells whether this is the last file; a hidden window
    // logs in place of asking.
    action = AskFileErrorAction(kind, message, fileName, renameAllowed, isVisible() ? nullptr : &FRunLog,
                                TranslateText(QStringLiteral("PDF files (*.pdf)")), ProgressBar1->MaxValue(),
                                ProgressBar1->Progress());
    // Abort sets the same flag that the run tests for cancelling, so it ends the whole run and not
    // just this file.
    if (action == faAbort)
        FButton1Tag = 1;
}

// Goes through the stored index, not the row number, and gives an empty string if that index is
// outside FTargetFiles. The row itself must exist.
QString TMixToolsForm::targetName(int row) const
{
    const int index = InsertAppendFilesList->topLevelItem(row)->data(TargetFileColumn, Qt::UserRole).toInt();
    return index >= 0 && index < FTargetFiles.size() ? FTargetFiles[index] : QString();
}

// Works in three stages: settle on one PDF to insert, put it into the targets (or one target for a
// preview), then clean up. Once FRun->Begin has been called, the ways out lead through FRun->End.
void TMixToolsForm::RunInsertAppend(bool preview)
{
    const int sources = FilesListView->topLevelItemCount();
    const int targets = InsertAppendFilesList->topLevelItemCount();
    if (sources == 0 || targets == 0)
        return;
    int choice = FileSaveMode->currentIndex();
    QString folder;
    // Asked before FRun->Begin, so giving no folder leaves without a run to end. A preview writes
    // to a temporary file and needs no folder.
    if (choice == 2 && !preview) {
        folder = destinationFolder(FolderOfFile(targetName(0)));
        if (folder.isEmpty())
            return;
    }
    FRun->Begin(sources, preview);
    // One whole PDF listed once goes in as it is, without a merge first.
    const QTreeWidgetItem* first = FilesListView->topLevelItem(0);
    const QString firstFile = FBatchFiles[size_t(first->data(SourceFileColumn, Qt::UserRole).toInt())].FileName;
    const QString pages = first->text(SourcePagesColumn);
    const QString rule = first->text(SourceRuleColumn);
    // The rule is compared as text: for 8 pages it must read 1-8, and for a single page 1 or 1-1.
    // Any other spelling, even one that selects all pages, takes the merge path.
    const bool whole = sources == 1 && first->text(SourceCopiesColumn) == QLatin1String("1")
        && QFileInfo(firstFile).suffix().toLower() == QLatin1String("pdf")
        && (rule == QStringLiteral("1-") + pages || (rule == QLatin1String("1") && pages == QLatin1String("1")));
    QString inserted = firstFile;
    bool merged = false;
    QStringList mergedFiles;
    if (!whole) {
        FNewDocOptions.RenameFields = 0;
        inserted = newTempPDF();
        merged = true;
        // Nothing merged: the cleared name makes the insertion below be skipped, and the run ends
        // as unsuccessful.
        if (mergeRows(inserted, mergedFiles) == 0) {
            QFile::remove(inserted);
            inserted.clear();
        }
    } else {
        mergedFiles << firstFile;
    }
    // Bookmarks grouped by document only when one document is inserted.
    const std::uint8_t groupBookmarks = FNewDocOptions.GroupBookmarks;
    // Changed after the merge above has run, so it affects just the insertion; the saved value is
    // put back once the targets are done.
    if (sources != 1)
        FNewDocOptions.GroupBookmarks = 0;
    int succeeded = 0;
    // The flag may have been set during the merge, in which case no target is touched.
    if (FButton1Tag != 1 && !inserted.isEmpty()) {
        // The file gauge now counts the targets.
        ProgressBar1->SetMaxValue(targets);
        // HandleFileError reads this gauge to tell whether the last file has been reached, so its
        // maximum has to be the number of targets before the first insertion.
        ProgressBar1->setVisible(targets > 1);
        auto sma = newAssembler();
        sma->OnCommitError = [this](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action,
                                    QString& fileName) { HandleFileError(kind, message, renameAllowed, action, fileName); };
        // The source is opened once and then inserted into each target by the same assembler.
        if (!sma->OpenSource(inserted)) {
            reportFileFailure(inserted, sma->LastError, 0, 1);
        } else if (preview) {
            // The selected target (else the first) with the pages put in, in
            // a temporary file: neither backup nor file times.
            QTreeWidgetItem* row = InsertAppendFilesList->currentItem();
            if (!row)
                row = InsertAppendFilesList->topLevelItem(0);
            const QString target = targetName(InsertAppendFilesList->indexOfTopLevelItem(row));
            FRun->StartFile(0, target);
            const QString temp = newTempPDF();
            FErrorShown = false;
            // The row's position counts from 1, hence the minus 1 in the call. Cancelling during
            // the insertion counts as failure, and the temporary file is then removed instead of
            // shown.
            if (!temp.isEmpty()
                && sma->InsertSourceInto(target, temp, 0, 0, row->text(TargetPositionColumn).toInt() - 1,
                                         InsertAfter->isChecked() ? 1 : 0, &FNewDocOptions)
                && FButton1Tag != 1) {
                ++succeeded;
                showPreview(temp);
            } else {
                if (!temp.isEmpty())
                    QFile::remove(temp);
                // An error the user has already answered goes to outputNotPlaced; otherwise the
                // assembler's LastError is reported, unless the run was cancelled.
                if (FErrorShown)
                    outputNotPlaced(target);
                else if (FButton1Tag != 1)
                    reportFileFailure(target, sma->LastError, 0, 1);
            }
        } else {
            for (int t = 0; t < targets; ++t) {
                const QTreeWidgetItem* row = InsertAppendFilesList->topLevelItem(t);
                const QString target = targetName(t);
                InsertAppendFilesList->setCurrentItem(const_cast<QTreeWidgetItem*>(row));
                FRun->StartFile(t, target);
                TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), t + 1, targets);
                if (FButton1Tag == 1)
                    break; // heard before this target was touched
                // The folder and file name are joined directly, so the folder must end with its
                // separator. An empty output means that the target itself is replaced.
                QString output = choice == 2 ? folder + QFileInfo(target).fileName() : QString();
                if (choice == 2 && FolderOfFile(target).compare(folder, Qt::CaseInsensitive) == 0) {
                    choice = 1; // the targets' own folder: replace them, keeping backups
                    output.clear();
                }
                // Reset for each target, or an error shown for an earlier one would be taken for
                // this one's.
                FErrorShown = false;
                if (sma->InsertSourceInto(target, output, choice == 1 ? 1 : 0, FNewDocOptions.KeepTimestamps,
                                          row->text(TargetPositionColumn).toInt() - 1,
                                          InsertAfter->isChecked() ? 1 : 0, &FNewDocOptions)) {
                    ++succeeded;
                    ReportRunOutput(output.isEmpty() ? target : output, false);
                } else if (FErrorShown) {
                    // A failed target does not end the run by itself: the loop goes on unless
                    // reportFileFailure returns false or a cancel is found.
                    outputNotPlaced(output.isEmpty() ? target : output);
                } else if (FButton1Tag != 1 && !reportFileFailure(target, sma->LastError, t, targets)) {
                    break;
                }
                if (FRun->CancelRequested())
                    break;
            }
        }
    }
    FNewDocOptions.GroupBookmarks = groupBookmarks;
    // The merged test matters: without a merge, inserted is the user's own source file, which must
    // not be deleted here.
    if (merged && !inserted.isEmpty())
        QFile::remove(inserted);
    const bool cancelled = FButton1Tag == 1;
    // Targets finished before a cancel keep their new pages, but the run ends as not completed and
    // the sources stay.
    if (preview || succeeded == 0 || cancelled) {
        markQuickSettingsUsed();
        FRun->End(false);
        return;
    }
    // Sources go only when every file of the job was listed and used.
    if (DeleteSrcFilesAfterMerge->isChecked() && mergedFiles.size() == sources && FUnlisted == 0
        && succeeded == targets) {
        for (const QString& f : mergedFiles)
            if (QFile::remove(f))
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")},
                                       {QStringLiteral("path"), f}});
    }
    FRun->End(true);
}

} // namespace tessivo::mixtools
