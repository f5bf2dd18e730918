#pragma once
// The anonymise window: the Info dictionary, the document's XMP packet and
// the XMP packets of its components removed, each on request, from every
// file of a batch in place. A job without a window runs at once and says
// what failed in its run log.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"

#include <QJsonObject>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tessivo {
class TGauge;
}

namespace tessivo::anonymize {

class TAnonymizeForm : public TForm {
public:
    explicit TAnonymizeForm(QWidget* owner = nullptr);
    ~TAnonymizeForm() override;

    // Takes the job's files and its three choices; the dates, the prompts
    // and the console only when the job says it was given its options
    // (RunDirectly). False when the job names no file.
    bool ApplyConfig(const TAnonymizeCfg& cfg);

    // The run over the files; Button2 during it stops after the current file.
    void Button1Click();
    void Button2Click();
    // Closing is allowed only while no run goes on.
    bool FormCloseQuery() const;
    void AdditionalOptionsBtnClick();
    void FormHelp();

    const QStringList& Files() const { return files_; }
    // The files of the last run: done (also those with nothing to remove)
    // and failed (every file reported, whatever the answer).
    int DoneCount() const { return done_; }
    int FailedCount() const { return failed_; }
    QStringList RunLog() const { return runLog_; }

    bool KeepFileDates = false;
    bool NoPasswordPrompt = false;
    // Log lines also go to standard error: a job from the command line.
    bool ConsoleLog = false;

    QJsonObject DriverDetails() const;

    // The controls the behaviour and the window driver refer to.
    QCheckBox* ClearInfoDictionary = nullptr;
    QCheckBox* ClearDocumentXMP = nullptr;
    QCheckBox* ClearComponentsXMP = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QToolButton* AdditionalOptionsBtn = nullptr;
    QLabel* Label1 = nullptr;
    TGauge* ProgressBar1 = nullptr;
    // The run log of a run that left files undone, shown in the window.
    QPlainTextEdit* RunLogView = nullptr;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int r) override;

private:
    void FormCreate();
    void logLine(const QString& line);
    // The error dialog of a file that failed: the answer, a ModalResult.
    int askFileError(const QString& message, const QString& fileName, bool errorKnown, bool last);

    QStringList files_;
    QStringList runLog_;
    int button1Tag_ = 0; // 1: stop after the current file
    int done_ = 0;
    int failed_ = 0;
    bool closedReported_ = false;
};

// The program's side of an "Anon" job: icon as the entry chose it. A job
// that asks for no window runs at once; exit 0 only when every file was done.
int RunAnonymizeJob(TAnonymizeCfg& cfg, int icon);

} // namespace tessivo::anonymize
