// Filling the source and target lists: the job's files, the open dialog and
// dropped files, loaded behind the "Loading files" dialog; the popup
// commands; double-clicked rows; each row's file-type icon.

#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/config/ConfigurationMan.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "imaging/pictures/ImageFileDialogFilter.h"

#include <QApplication>
#include <QFileInfo>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace tessivo::mixtools {

namespace {

// Lies one past Qt::UserRole because that role on the same column already holds the row's index
// into FBatchFiles.
constexpr int IconIndexRole = Qt::UserRole + 1;

// The image types the open dialog leaves out.
constexpr const char* kNotOffered = ".cur.ico.icon.emf.wmf";

} // namespace

// Adds the files in order through TryAddSourceRow and gathers the ones it refuses for a single
// report at the end. With first set, the first row becomes current if none is, and the columns are
// fitted to their contents.
void TMixToolsForm::loadSourceFiles(const QStringList& files, bool first)
{
    // Nothing else is touched while the files load; the dialog's Cancel is.
    setEnabled(false);
    setProperty("busy", true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::unique_ptr<TProgressDialog> progress;
    // A job without a window leaves progress null, so the loop tests the pointer before using it,
    // and such a load cannot be cancelled from here.
    if (!(FNoWindow && FJobOptions)) {
        progress = std::make_unique<TProgressDialog>(this);
        progress->SetTitle(TranslateText(QStringLiteral("Loading files")));
        progress->NoProgressBar = true;
        progress->Execute();
    }
    QStringList failed;
    int failures = 0;
    bool cancelled = false;
    for (int i = 0; i < files.size(); ++i) {
        if (progress) {
            progress->SetTextLine1(files[i]);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressDialog"), i + 1, int(files.size()));
            // Asked before the file is read: a cancel seen at the third file leaves the first two
            // listed.
            if (progress->HasUserCancelled()) {
                cancelled = true;
                break;
            }
        }
        // A job's rule belongs to its file: one that fails takes its rule along.
        const QString rule = FMode == mmMerge && i < FFileRules.size() ? FFileRules[i] : QString();
        if (TryAddSourceRow(files[i], rule))
            continue;
        // The count runs on while the names stop at five: seven failures give failures = 7 and
        // five names, and reportUnadded adds the "..." line.
        if (++failures <= 5)
            failed << files[i];
    }
    progress.reset();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    setProperty("busy", false);
    if (cancelled) {
        // The files not loaded were not asked for after all.
        failures = 0;
        failed.clear();
    }
    if (first) {
        if (FilesListView->topLevelItemCount() > 0 && !FilesListView->currentItem())
            FilesListView->setCurrentItem(FilesListView->topLevelItem(0));
        for (int c = 0; c < FilesListView->columnCount(); ++c)
            FilesListView->resizeColumnToContents(c);
    }
    reportUnadded(failures, failed);
}

// Takes the files waiting in FOpenDialogFiles, or asks for some when there are none or when the
// sender is one of the two add commands.
void TMixToolsForm::Timer1Timer(QObject* sender)
{
    const bool adding = sender != nullptr && (sender == Addfiles1 || sender == static_cast<QObject*>(AddFilesBtn));
    QStringList files;
    bool asked = false;
    if (!adding && !FOpenDialogFiles.isEmpty()) {
        files = FOpenDialogFiles;
    } else {
        asked = true;
        // The dialog starts in the folder of the file added last, or with no folder given when
        // nothing has been added.
        const QString start = FBatchFiles.empty() ? QString() : QFileInfo(FBatchFiles.back().FileName).absolutePath();
        files = FPrompter.AskOpenFiles(QStringLiteral("Open"),
                                       imaging::BuildImageFileDialogNameFilter(QLatin1String(kNotOffered)), start);
    }
    FOpenDialogFiles.clear();
    if (!files.isEmpty())
        loadSourceFiles(files, !adding);
    // The rules belong to this one load. Left in place, they would be matched by position to files
    // added later.
    if (FMode == mmMerge)
        FFileRules.clear();
    if (asked && files.isEmpty() && !adding) {
        // Nothing chosen for a window that has nothing to work on.
        Button2Click();
        return;
    }
    PageControl1->setCurrentWidget(MergeTabSheet);
    FilesListView->setFocus();
    FilesListViewChange();
}

void TMixToolsForm::InsertAppendPopupMenuPopup()
{
    const bool targets = FMode == mmInsertAppend;
    Insertbeforefirstpage1->setVisible(targets);
    Appendtodocument1->setVisible(targets);
    Firstpage1->setEnabled(FilesListView->topLevelItemCount() > 0);
}

void TMixToolsForm::Insertbeforefirstpage1Click()
{
    // Position 1 is also the lowest that EditedCell lets a person type.
    for (int r = 0; r < InsertAppendFilesList->topLevelItemCount(); ++r)
        InsertAppendFilesList->topLevelItem(r)->setText(TargetPositionColumn, QStringLiteral("1"));
    InsertBefore->setChecked(true);
}

void TMixToolsForm::Appendtodocument1Click()
{
    for (int r = 0; r < InsertAppendFilesList->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = InsertAppendFilesList->topLevelItem(r);
        // Each target gets its own page count as position, so a 12-page file gets 12; together
        // with InsertAfter that means behind its last page.
        row->setText(TargetPositionColumn, row->text(TargetPagesColumn));
    }
    InsertAfter->setChecked(true);
}

void TMixToolsForm::Firstpage1Click()
{
    for (int r = 0; r < FilesListView->topLevelItemCount(); ++r)
        FilesListView->topLevelItem(r)->setText(SourceRuleColumn, QStringLiteral("1"));
}

// Judged by the first file alone; the others are tried one by one when DropFiles loads them.
bool TMixToolsForm::CanDropFiles(const QTreeWidget* list, const QStringList& files) const
{
    if (files.isEmpty() || !list->isVisible())
        return false;
    const QString extension = QFileInfo(files.front()).suffix().toLower();
    if (list == InsertAppendFilesList)
        return extension == QLatin1String("pdf");
    if (list != FilesListView || extension.isEmpty())
        return false;
    // Dots on both sides make whole extensions match, so ".jp." is not found inside ".jpg.". The
    // extension list has to end in a dot for "pdf." to join on as ".pdf.".
    return (GetWICImageExtensions() + QStringLiteral("pdf."))
        .contains(QLatin1Char('.') + extension + QLatin1Char('.'));
}

void TMixToolsForm::DropFiles(QTreeWidget* list, const QStringList& files)
{
    if (list == InsertAppendFilesList) {
        QStringList failed;
        int failures = 0;
        for (const QString& f : files) {
            // The name goes in first because AddTargetRow is given its index; a refusal takes it
            // out again, so the next file gets the same index.
            FTargetFiles << f;
            if (AddTargetRow(f, int(FTargetFiles.size()) - 1))
                continue;
            FTargetFiles.removeLast();
            // Said like a source that cannot be added, not passed over.
            if (++failures <= 5)
                failed << f;
        }
        reportUnadded(failures, failed);
        FilesListViewChange();
        return;
    }
    FOpenDialogFiles = files;
    // The list as sender is neither add command, so Timer1Timer takes the files just stored
    // instead of asking.
    Timer1Timer(list);
}

void TMixToolsForm::FilesListViewDblClick(QTreeWidget* list, QTreeWidgetItem* row)
{
    const QString file = row ? RowFileName(list, row) : QString();
    if (!file.isEmpty())
        openWithShell(file);
}

QString TMixToolsForm::RowFileName(const QTreeWidget* list, const QTreeWidgetItem* row) const
{
    if (list == InsertAppendFilesList)
        return targetName(InsertAppendFilesList->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(row)));
    // A source row carries its index into FBatchFiles with it, so sorting or moving rows does not
    // change which file it names.
    const int index = row->data(SourceFileColumn, Qt::UserRole).toInt();
    return index >= 0 && index < int(FBatchFiles.size()) ? FBatchFiles[size_t(index)].FileName : QString();
}

// Called while the row is painted, so the looked-up index is kept on the row and the lookup by
// suffix is done once per row.
QIcon TMixToolsForm::RowIcon(const QTreeWidget* list, QTreeWidgetItem* row)
{
    QVariant index = row->data(SourceFileColumn, IconIndexRole);
    if (!index.isValid()) {
        index = FIcons->GetIconIndex(QStringLiteral("*.") + QFileInfo(RowFileName(list, row)).suffix());
        // Stored without a repaint: the row is being drawn already.
        const QSignalBlocker quiet(list->model());
        row->setData(SourceFileColumn, IconIndexRole, index);
    }
    return FIcons->SystemImages().Icon(index.toInt());
}

} // namespace tessivo::mixtools
