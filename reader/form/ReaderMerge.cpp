// Merging the documents of neighbouring tabs: the merge tool's job made
// from the tabs' files, run inside the reader with a progress panel and
// Cancel (or, with Ctrl, shown in the merge window to adjust), and the
// merged document opened in a new tab that deletes it when it closes.

#include "core/base/Messages.h"
#include "core/files/TempFiles.h"
#include "core/params/ToolConfigs.h"
#include "core/ui/Gauge.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "reader/form/ReaderForm.h"
#include "tools/mixtools/MixToolsForm.h"
#include "tools/mixtools/MixToolsJob.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessivo::reader {

// The list starts at the given tab in both directions, so the order of the files follows the walk:
// with tabs A, B and C, going left from C gives C, B, A, and going right from A gives A, B, C. An
// index outside the tabs gives an empty list, which MergeTabs takes as nothing to do.
QStringList TDocumentReaderForm::MergeFileList(bool left, int index) const
{
    QStringList files;
    if (index < 0 || index >= DocumentTabs->Count())
        return files;
    if (left) {
        // From the tab leftwards, up to the first pinned tab.
        for (int i = index; i >= 0; --i) {
            // The pinned tab that ends the walk is itself left out, but the starting tab is exempt
            // from the test, so a merge can begin at a pinned tab. A tab without an object adds no
            // file and does not end the walk.
            if (i < index && DocumentTabs->Tab(i).Pinned)
                break;
            if (DocumentTabs->Tab(i).HasObject())
                files << GetTabFileName(i);
        }
    } else {
        for (int i = index; i < DocumentTabs->Count(); ++i)
            if (DocumentTabs->Tab(i).HasObject())
                files << GetTabFileName(i);
    }
    return files;
}

void TDocumentReaderForm::createProgressPanel()
{
    // The panel is built once and only hidden after a run, so its Cancel button is connected a
    // single time however many merges follow.
    if (GenericProgressPanel)
        return;
    GenericProgressPanel = new QFrame(this, Qt::Tool | Qt::FramelessWindowHint);
    GenericProgressPanel->setObjectName(QStringLiteral("GenericProgressPanel"));
    GenericProgressPanel->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(GenericProgressPanel);
    ProgressMessageLabel = new QLabel(GenericProgressPanel);
    ProgressMessageLabel->setObjectName(QStringLiteral("ProgressMessageLabel"));
    ProgressBar1 = new TGauge(GenericProgressPanel);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar2 = new TGauge(GenericProgressPanel);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressDialogCancelButton = new QPushButton(TranslateText(QStringLiteral("Cancel")), GenericProgressPanel);
    ProgressDialogCancelButton->setObjectName(QStringLiteral("ProgressDialogCancelButton"));
    connect(ProgressDialogCancelButton, &QPushButton::clicked, this, [this] { ProgressDialogCancelButtonClick(); });
    layout->addWidget(ProgressMessageLabel);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ProgressBar2);
    layout->addWidget(ProgressDialogCancelButton, 0, Qt::AlignRight);
    GenericProgressPanel->resize(360, GenericProgressPanel->sizeHint().height());
}

void TDocumentReaderForm::ProgressDialogCancelButtonClick()
{
    // The click only raises a flag: mergeProgress hands it back to the running job at its next
    // progress call, and MergeTabs reads it again after the run.
    m_mergeCancel = true;
}

bool TDocumentReaderForm::mergeProgress(int position1, int maximum1, int position2, int maximum2,
                                        const QString& message)
{
    const auto set = [](TGauge* bar, int position, int maximum) {
        // A bar takes its maximum and appears only at the first of several steps: 1 of 12 shows it
        // with a maximum of 12, and 2 of 12 just moves it. At 1 of 1 it stays hidden, as MergeTabs
        // left it before the run.
        if (position == 1 && maximum > 1) {
            bar->SetMaxValue(maximum);
            bar->setVisible(true);
        }
        bar->SetProgress(position);
    };
    set(ProgressBar1, position1, maximum1);
    set(ProgressBar2, position2, maximum2);
    ProgressMessageLabel->setText(message);
    // The panel's Cancel is heard while the run goes on.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (GenericProgressPanel->isVisible())
        QCoreApplication::sendPostedEvents(ProgressDialogCancelButton);
    if (OnMergeProgress)
        OnMergeProgress();
    return m_mergeCancel;
}

void TDocumentReaderForm::MergeTabs(bool left)
{
    const QStringList files = MergeFileList(left, m_tabMenuIndex);
    if (files.size() < 2)
        return;
    // CtrlDown, when set, replaces the real keyboard state.
    const bool ctrl = CtrlDown ? CtrlDown() : (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    QString output;
    try {
        output = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".pdf"));
    } catch (const ETempFileNameError&) {
        output.clear();
    }
    // A thrown error was turned into an empty name above, so both kinds of failure end in the same
    // message.
    if (output.isEmpty()) {
        TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                             TranslateText(QStringLiteral("No temporary file can be made for the merged document.")));
        return;
    }
    // The name is held in the private folder, which nobody else may write
    // to; the merge writes a new file there, never over one.
    QFile::remove(output);
    TMixToolsCfg cfg{};
    cfg.Options3.Operation = 1;
    cfg.Files = files.join(QStringLiteral("\r\n"));
    cfg.Text3 = output;
    cfg.Options.IncludeLayers = 1;
    cfg.Options.IncludeBookmarks = 1;
    cfg.Options.UseSourceDPI = 1;
    cfg.Options.DefaultDPI = 72;
    cfg.OptionsKind = 2;
    cfg.ShowErrors = 1;
    cfg.RunDirectly = 1;
    cfg.Permitted = 0;

    auto* window = new mixtools::TMixToolsForm(this);
    // Until the configuration is accepted the window belongs to this method, which has to delete
    // it on refusal; no tab or message follows.
    if (!window->ApplyConfig(cfg)) {
        delete window;
        QFile::remove(output);
        return;
    }
    // The dialog's result code is ignored here: finishMerge gets ok as true and judges by the size
    // of the written file.
    if (ctrl) {
        // The merge window to adjust and run; what it writes opens here.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::NonModal);
        connect(window, &QDialog::finished, this, [this, output](int) { finishMerge(output, true, false); });
        window->show();
        return;
    }
    createProgressPanel();
    GenericProgressTabSheetCaption = TranslateText(QStringLiteral("Merging"));
    // A Cancel from an earlier merge would still be raised and would end this one at its first
    // progress call.
    m_mergeCancel = false;
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);
    ProgressMessageLabel->clear();
    GenericProgressPanel->setWindowTitle(GenericProgressTabSheetCaption);
    GenericProgressPanel->move(ViewerPanel->mapToGlobal(QPoint(0, 0)));
    GenericProgressPanel->show();
    window->FOnRunProgress = [this](std::int32_t position, std::int32_t maximum, const QString& text,
                                    std::int32_t total, std::int32_t current) {
        return mergeProgress(position, maximum, current, total, text);
    };
    // Progress calls process events during the run, so the form is disabled to keep its tabs and
    // commands out of reach. That also disables its children; the panel can be enabled again on
    // its own because it is a window.
    setEnabled(false);
    GenericProgressPanel->setEnabled(true);
    bool ok = false;
    try {
        // Whatever this throws is turned into a plain failure, so that the form is enabled again
        // and the window deleted in every case.
        ok = mixtools::RunWithoutWindow(*window);
    } catch (...) {
        ok = false;
    }
    setEnabled(true);
    GenericProgressPanel->hide();
    // The log belongs to the window, so it is copied before the window is deleted.
    const QStringList log = window->RunLog();
    delete window;
    finishMerge(output, ok && !m_mergeCancel, m_mergeCancel, log.join(u'\n'));
}

void TDocumentReaderForm::finishMerge(const QString& output, bool ok, bool cancelled, const QString& why)
{
    // Success needs both the run's word and a file that is not empty; a missing file has size 0
    // and fails the same way. Listeners are told before the cleanup and get an empty path on
    // failure.
    const bool complete = ok && QFileInfo(output).size() > 0;
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("merged")},
                               {QStringLiteral("path"), complete ? output : QString()},
                               {QStringLiteral("ok"), complete}});
    if (OnMerged)
        OnMerged(complete ? output : QString(), complete);
    if (!complete) {
        // Nothing partial is left behind or shown.
        QFile::remove(output);
        // A cancel is told before any failure. A run that failed with an empty log ends without a
        // message.
        if (cancelled)
            TPrompter(this).Tell(TPromptKind::Info, TranslateText(QStringLiteral("Merging")),
                                 TranslateText(QStringLiteral("The merge was cancelled.")));
        else if (!why.isEmpty() || ok)
            TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Merging")),
                                 TranslateText(QStringLiteral("The merge failed.")) +
                                     (why.isEmpty() ? QString() : u'\n' + why));
        return;
    }
    OpenFile(output, true, true, true);
}

} // namespace tessivo::reader
