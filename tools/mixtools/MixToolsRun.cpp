/*
 * Puts the window into its busy state for one run and brings it back afterwards. Begin notes which
 * buttons were visible, installs the prompt scope for file errors, locks the controls and resets
 * the gauges; StartFile and the two progress setters then feed the label and gauges,
 * CancelRequested lets events through between steps, and End undoes what Begin did. Part of the
 * run's state lives in the form, whose FButton1Tag carries the cancel request. Begin has to come
 * before StartFile, which writes to the label Begin chose, and is paired with End.
 */
#include "MixToolsRun.h"

#include "MixToolsForm.h"

#include "core/files/FileUtils.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "core/ui/Gauge.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

namespace tessivo::mixtools {

// The path is made absolute first, so a bare name such as "a.pdf" gives the current directory and
// not an empty folder.
QString FolderOfFile(const QString& fileName)
{
    return ExtractFilePathW(QFileInfo(fileName).absoluteFilePath());
}

void ReportRunOutput(const QString& path, bool preview)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("preview"), preview}});
}

TMixToolsRun::TMixToolsRun(TMixToolsForm& form) : form_(form) {}

TMixToolsRun::~TMixToolsRun()
{
    // running_ is still set here only if End was not reached. The override cursor belongs to the
    // whole application, so without this the wait cursor would outlast the run.
    if (running_ && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void TMixToolsRun::Begin(int fileCount, bool preview, bool hideQuickSettings)
{
    running_ = true;
    form_.setProperty("busy", true);
    preview_ = preview;
    // A cancel left over from an earlier run would stop this one at its first check.
    form_.FButton1Tag = 0;
    // Outputs that cannot be put in place are asked about in this window.
    TMixToolsForm* form = &form_;
    form_.FLastFileError.clear();
    form_.FFilePrompts.reset(); // scopes end in the order they began
    form_.FFilePrompts = std::make_unique<pdf::engine::TFileErrorPromptScope>(
        [form](const pdf::engine::TFileErrorPrompt& p) { return form->AskFileError(p); });
    // Delete pages shows its file on the page heading.
    label_ = form_.FMode == mmDeletePages ? form_.Label1 : form_.Label3;
    form_.PageControl1->setEnabled(false);
    form_.Button1->setVisible(false);
    // isHidden reads the button's own flag, so the remembered state is right even while the window
    // itself is not on screen.
    previewWasVisible_ = !form_.PreviewBtn->isHidden();
    form_.PreviewBtn->setVisible(false);
    quickSettingsWasVisible_ = !form_.QuickSettingsBtn->isHidden();
    if (hideQuickSettings)
        form_.QuickSettingsBtn->setVisible(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Decides which gauge drives the taskbar: a run over 3 files uses the file gauge, a single
    // file or a preview the page gauge.
    const bool filesShown = fileCount > 1 && !preview;
    form_.ProgressBar1->SetMaxValue(fileCount > 0 ? fileCount : 1);
    form_.ProgressBar1->SetProgress(0);
    form_.ProgressBar1->setVisible(filesShown);
    form_.ProgressBar1->SetTaskbarProgress(&form_, filesShown);
    form_.ProgressBar2->SetProgress(0);
    form_.ProgressBar2->setVisible(true);
    form_.ProgressBar2->SetTaskbarProgress(&form_, !filesShown);
    form_.ProgressBar3->setVisible(form_.FMode == mmSplit);
    form_.ProgressBar3->SetProgress(0);
    form_.Label3->setVisible(true);
}

void TMixToolsRun::StartFile(int index, const QString& fileName)
{
    // The index is 0-based and the gauge 1-based: index 1 shows as 2.
    form_.ProgressBar1->SetProgress(index + 1);
    // Split shortens to the heading's width, as its label shares that row.
    const QLabel* measure = form_.FMode == mmSplit ? form_.Label1 : label_;
    if (label_)
        label_->setText(MinimizeName(fileName, label_->fontMetrics(), measure->width()));
}

void TMixToolsRun::SetPageProgress(int progress, int maximum)
{
    // A maximum of 0 becomes 1, so the gauge never gets an empty range.
    form_.ProgressBar2->SetMaxValue(maximum > 0 ? maximum : 1);
    form_.ProgressBar2->SetProgress(progress);
}

void TMixToolsRun::SetOutputProgress(int progress, int maximum)
{
    form_.ProgressBar3->SetMaxValue(maximum > 0 ? maximum : 1);
    form_.ProgressBar3->SetProgress(progress);
}

bool TMixToolsRun::CancelRequested()
{
    // The run holds the GUI thread, so a click on Cancel arrives only while events are processed;
    // the flag is read after that for this reason.
    QApplication::processEvents();
    return form_.FButton1Tag == 1;
}

void TMixToolsRun::End(bool completed)
{
    // A second call does nothing, so the cursor set by Begin is taken off only once.
    if (!running_)
        return;
    running_ = false;
    form_.FFilePrompts.reset();
    form_.setProperty("busy", false);
    QApplication::restoreOverrideCursor();
    form_.ProgressBar1->SetTaskbarProgress(&form_, false);
    form_.ProgressBar2->SetTaskbarProgress(&form_, false);
    form_.ProgressBar1->setVisible(false);
    form_.ProgressBar2->setVisible(false);
    form_.ProgressBar3->setVisible(false);
    form_.Label3->clear();
    form_.PageControl1->setEnabled(true);
    form_.Button1->setVisible(true);
    form_.PreviewBtn->setVisible(previewWasVisible_);
    form_.QuickSettingsBtn->setVisible(quickSettingsWasVisible_);
    // Comes last, when the controls are already restored, as FinishRun closes the window.
    if (completed && !preview_)
        form_.FinishRun();
}

} // namespace tessivo::mixtools
