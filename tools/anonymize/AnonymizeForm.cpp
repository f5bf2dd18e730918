/*
 * Removes metadata from a batch of PDF files, either from a window or, for a job without one,
 * straight through to an exit code. RunAnonymizeJob builds the form, ApplyConfig copies the job
 * into it, and Button1Click works through files_ one by one on the calling thread. While a run
 * goes on Button1 is disabled, and the closing paths test that state to know whether they may
 * proceed. A run is stopped through button1Tag_, which it reads between files after handling
 * pending events. Failures gather in failed_ and runLog_, which decide whether the window stays
 * open and feed the job's result.
 */
#include "AnonymizeForm.h"

#include "core/base/Messages.h"
#include "core/files/SafeOutput.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/content/docinfo/PDFInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <memory>

namespace tessivo::anonymize {

namespace {

// One help context for the whole window: F1, the title bar's help button and the options drop-down
// share it.
constexpr int kHelpContext = 1003;

// Hands the widget back in its own type, so that it can be created, named and stored in one
// expression.
template <class T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TAnonymizeForm::TAnonymizeForm(QWidget* owner) : TForm(owner, QStringLiteral("AnonymizeForm"))
{
    setWindowTitle(QStringLiteral("Anonymize"));
    auto* layout = new QVBoxLayout(this);
    ClearInfoDictionary = named(new QCheckBox(QStringLiteral("Remove the document information (Info dictionary)"), this),
                                "ClearInfoDictionary");
    ClearDocumentXMP = named(new QCheckBox(QStringLiteral("Remove the document's XMP metadata"), this), "ClearDocumentXMP");
    ClearComponentsXMP = named(
        new QCheckBox(QStringLiteral("Remove the XMP metadata of pages, images and other components"), this),
        "ClearComponentsXMP");
    for (QCheckBox* box : {ClearInfoDictionary, ClearDocumentXMP, ClearComponentsXMP})
        layout->addWidget(box);
    Label1 = named(new QLabel(this), "Label1");
    Label1->hide();
    layout->addWidget(Label1);
    ProgressBar1 = named(new TGauge(this), "ProgressBar1");
    ProgressBar1->setMinimumHeight(16);
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);
    RunLogView = named(new QPlainTextEdit(this), "RunLog");
    RunLogView->setReadOnly(true);
    RunLogView->hide();
    layout->addWidget(RunLogView, 1);
    layout->addStretch(0);
    auto* row = new QHBoxLayout;
    AdditionalOptionsBtn = named(new QToolButton(this), "AdditionalOptionsBtn");
    AdditionalOptionsBtn->setText(QStringLiteral("Options"));
    AdditionalOptionsBtn->setToolTip(QStringLiteral("Additional options"));
    row->addWidget(AdditionalOptionsBtn);
    row->addStretch(1);
    Button1 = named(new QPushButton(QStringLiteral("Run"), this), "Button1");
    Button1->setDefault(true);
    Button2 = named(new QPushButton(QStringLiteral("Close"), this), "Button2");
    row->addWidget(Button1);
    row->addWidget(Button2);
    layout->addLayout(row);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(AdditionalOptionsBtn, &QToolButton::clicked, this, [this] { AdditionalOptionsBtnClick(); });
    // These two come last: FormCreate measures the check boxes and so needs them built and laid
    // out in their final order.
    LoadForm();
    FormCreate();
}

TAnonymizeForm::~TAnonymizeForm() = default;

void TAnonymizeForm::FormCreate()
{
    // Wide enough for the longest choice.
    int widest = 0;
    for (QCheckBox* box : {ClearInfoDictionary, ClearDocumentXMP, ClearComponentsXMP})
        widest = std::max(widest, box->sizeHint().width());
    // The box's left edge plus 40 pixels is added to the widest hint: a hint of 400 with the box
    // at 11 asks for 451. The window only grows to this; a larger width is kept.
    const int wanted = widest + ClearComponentsXMP->geometry().left() + 40;
    if (width() < wanted)
        resize(wanted, height());
    UseSegoeUIFont(this);
    // Changing a window flag hides a window that is already on screen, so this belongs before the
    // first show.
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo - ") + windowTitle());
    SetFormPosition(this, poScreenCenter);
}

// The three choices are taken from each job, while the dates, the password prompt and the console
// log keep their defaults unless RunDirectly is set. ShowErrors of 0 also turns the password
// question off, since nobody would be there to answer it. An empty file list gives false, which
// RunAnonymizeJob turns into exit code 1.
bool TAnonymizeForm::ApplyConfig(const TAnonymizeCfg& cfg)
{
    files_ = cfg.Files;
    // The job's choices also when it gave no other option: the menu writes
    // the ones it offers.
    ClearInfoDictionary->setChecked(cfg.ClearInfoDictionary != 0);
    ClearDocumentXMP->setChecked(cfg.ClearDocumentXMP != 0);
    ClearComponentsXMP->setChecked(cfg.ClearComponentsXMP != 0);
    if (cfg.RunDirectly != 0) {
        KeepFileDates = cfg.KeepTimestamps != 0;
        NoPasswordPrompt = cfg.ShowErrors == 0;
        ConsoleLog = true;
    }
    return !files_.isEmpty();
}

// The line is kept in runLog_ in either case; the console copy is UTF-8 and flushed at once, so it
// can be followed while the batch goes on.
void TAnonymizeForm::logLine(const QString& line)
{
    if (ConsoleLog) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
    runLog_ << line;
}

// Chooses the buttons from two facts. With a known error code an earlier file offers Abort, Retry
// and Ignore, and the last one Cancel and Retry. Without a code there is no Retry: an earlier file
// offers Abort and Ignore, the last only OK. The captions are collected in the fixed order below,
// for the buttons in use.
int TAnonymizeForm::askFileError(const QString& message, const QString& fileName, bool errorKnown, bool last)
{
    int buttons;
    if (errorKnown)
        buttons = last ? (mbCancel | mbRetry) : (mbAbort | mbRetry | mbIgnore);
    else
        buttons = last ? mbOK : (mbAbort | mbIgnore);
    QStringList captions;
    for (const auto& [flag, caption] : {std::pair{mbOK, "OK"}, std::pair{mbCancel, "Cancel"},
                                        std::pair{mbAbort, "Abort"}, std::pair{mbRetry, "Retry"},
                                        std::pair{mbIgnore, "Ignore"}})
        if (buttons & flag)
            captions << TranslateText(QString::fromLatin1(caption));
    // Nobody to answer: the file is given up, never retried for ever.
    const int unanswered = last ? (errorKnown ? mrCancel : mrOk) : mrIgnore;
    return TPrompter(this).Ask(TPromptKind::Error, QStringLiteral("Error"), message + QLatin1Char('\n') + fileName,
                               buttons, unanswered, captions);
}

// Runs the whole batch and returns when it is over. The window stays responsive only between
// files, where pending events are handled.
void TAnonymizeForm::Button1Click()
{
    // Events handled inside the loop can bring another click or Enter, and the disabled button
    // keeps a second run from starting within the first.
    if (!Button1->isEnabled() || files_.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Button1->setEnabled(false);
    setProperty("busy", true);
    AdditionalOptionsBtn->hide();
    RunLogView->hide();
    Label1->show();
    // The choices are read once. The check boxes stay enabled during the run, so a change made
    // between two files must not reach the remaining ones.
    const bool clearInfo = ClearInfoDictionary->isChecked();
    const bool clearDocument = ClearDocumentXMP->isChecked();
    const bool clearComponents = ClearComponentsXMP->isChecked();
    const int count = int(files_.size());
    ProgressBar1->SetMaxValue(count);
    ProgressBar1->SetProgress(0);
    ProgressBar1->setVisible(count > 1);
    ProgressBar1->SetTaskbarProgress(this, count > 1);
    button1Tag_ = 0;
    done_ = 0;
    failed_ = 0;
    runLog_.clear();
    auto info = std::make_unique<TPDFInfo>();
    info->KeepFileTime = KeepFileDates;
    info->promptForPassword = !NoPasswordPrompt;
    bool ended = false; // by Cancel or Abort
    int endedAt = -1;
    // The index is advanced at the end of the body and not here, so that Retry can repeat the same
    // file with a plain continue.
    for (int i = 0; i < count && !ended;) {
        const QString& file = files_[i];
        ProgressBar1->SetProgress(i + 1);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        Label1->setText(MinimizeName(file, Label1->fontMetrics(), Label1->width()));
        bool ok = false;
        int error = 0;
        QString reason;
        // Whatever goes wrong inside is this file's failure, never the run's end.
        try {
            // Mind the order of the arguments: the components come before the document, unlike the
            // order of the check boxes.
            ok = info->RemoveMetadata(file, clearInfo, clearComponents, clearDocument);
            error = info->LastError;
            reason = info->LastErrorText;
        } catch (const std::exception& e) {
            reason = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        if (ok) {
            ++done_;
            // With nothing asked the file is only read.
            if (clearInfo || clearDocument || clearComponents)
                TWindowDriver::Report(
                    {{QStringLiteral("event"), QStringLiteral("output")}, {QStringLiteral("path"), file}});
        } else {
            QString message = TranslateText(QStringLiteral("Unable to edit file"));
            if (!reason.isEmpty())
                message += QStringLiteral(" - ") + reason;
            else if (error != 0)
                message += QStringLiteral(" - ") + SystemErrorText(error);
            else
                message = TranslateText(QStringLiteral("Unknown error"));
            // Without a visible window this answer stands: the file is counted and logged as
            // failed, and the batch goes on.
            int answer = mrIgnore;
            if (isVisible())
                answer = askFileError(message, file, error != 0, i + 1 == count);
            // Leaves before the count and the log, so a file retried twice and then ignored is one
            // failure with one line.
            if (answer == mrRetry)
                continue;
            ++failed_;
            logLine(message + QLatin1Char(' ') + file);
            if (answer == mrCancel || answer == mrAbort) {
                ended = true;
                endedAt = i;
            }
        }
        // Lets a click on Button2 arrive, which sets button1Tag_ to 1. The current file has been
        // counted by now, so stopping here loses nothing of its result.
        QCoreApplication::processEvents();
        if (button1Tag_ == 1)
            break;
        ++i;
    }
    info.reset();
    QApplication::restoreOverrideCursor();
    ProgressBar1->SetTaskbarProgress(this, false);
    // Must come before accept() below, because done() refuses to close while this button is
    // disabled.
    Button1->setEnabled(true);
    AdditionalOptionsBtn->show();
    setProperty("busy", false);
    // A run without a window ends here; RunAnonymizeJob reads the log and the count itself.
    if (!isVisible())
        return;
    if (failed_ > 0 || (ended && (endedAt == 0 || count == 1))) {
        // Files left undone: the window stays, with what went wrong in it.
        Label1->hide();
        ProgressBar1->hide();
        if (failed_ > 0) {
            RunLogView->setPlainText(runLog_.join(QLatin1Char('\n')));
            RunLogView->show();
        }
        return;
    }
    // Also reached when Button2 stopped the run and nothing had failed: the window then closes as
    // accepted.
    accept();
}

// During a run this only leaves the mark that Button1Click looks at after the current file;
// otherwise it closes the window.
void TAnonymizeForm::Button2Click()
{
    if (!Button1->isEnabled()) {
        button1Tag_ = 1;
        return;
    }
    reject();
}

bool TAnonymizeForm::FormCloseQuery() const { return Button1->isEnabled(); }

void TAnonymizeForm::AdditionalOptionsBtnClick()
{
    ShowFileDatesOptions(this, AdditionalOptionsBtn, KeepFileDates, kHelpContext,
                         [this](bool keep) { KeepFileDates = keep; });
}

void TAnonymizeForm::FormHelp() { ShowUserGuide(this, kHelpContext); }

QJsonObject TAnonymizeForm::DriverDetails() const
{
    return {{QStringLiteral("jobFiles"), QJsonArray::fromStringList(files_)},
            {QStringLiteral("keepFileDates"), KeepFileDates},
            {QStringLiteral("noPasswordPrompt"), NoPasswordPrompt}};
}

bool TAnonymizeForm::event(QEvent* event)
{
    if (OpensGuideOnHelpButton(this, event, [this] { FormHelp(); }))
        return true;
    return TForm::event(event);
}

void TAnonymizeForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore from the task bar, and
    // must not be announced to the driver as a new window.
    if (event->spontaneous())
        return;
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("Anonymize"), [this] { return DriverDetails(); });
}

void TAnonymizeForm::closeEvent(QCloseEvent* event)
{
    // The close is refused without marking the run to stop; that mark is set by Button2Click and
    // done().
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

// Enter and Escape are taken here and not left to the dialog's own handling, so that Escape during
// a run goes through Button2Click and stops the batch.
void TAnonymizeForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Button1->isEnabled())
            Button1Click();
        return;
    case Qt::Key_Escape:
        Button2Click();
        return;
    case Qt::Key_F1:
        FormHelp();
        return;
    default:
        TForm::keyPressEvent(event);
    }
}

// accept() and reject() both end here, so this is where a close during a run is turned into a
// request to stop. closedReported_ makes the log and the result go to the driver once, even if
// this is called again.
void TAnonymizeForm::done(int r)
{
    if (!FormCloseQuery()) {
        button1Tag_ = 1;
        return;
    }
    if (!closedReported_) {
        closedReported_ = true;
        if (!runLog_.isEmpty())
            TWindowDriver::ReportRunLog(runLog_);
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

// Returns 1 for a job without files. A windowless run gives 0 only if no file failed; otherwise
// the window runs and the failure check is passed along with it.
int RunAnonymizeJob(TAnonymizeCfg& cfg, int icon)
{
    auto form = std::make_unique<TAnonymizeForm>();
    form->setProperty("IconNumber", icon);
    if (!form->ApplyConfig(cfg))
        return 1;
    if (cfg.RunDirectly != 0 && cfg.ShowErrors == 0) {
        // A job without a window: no question; what failed is in the run
        // log and, a line each, on standard error.
        form->Button1Click();
        if (!form->RunLog().isEmpty())
            TWindowDriver::ReportRunLog(form->RunLog());
        return form->FailedCount() == 0 ? 0 : 1;
    }
    return ExecToolWindow(form.get(), [&form] { return form->FailedCount() > 0; });
}

} // namespace tessivo::anonymize
