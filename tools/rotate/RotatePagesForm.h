#pragma once
// The rotate-pages window: turns pages of a batch of PDF files in place, by
// a right angle or any angle in degrees, or straightens them with the
// automatic deskew; a page range limits the pages. Preview turns a private
// copy of the first file and opens it. Every message and question goes
// through the window's prompter, so a hidden run answers from its log.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/HintWindows.h"
#include "core/ui/Prompter.h"

#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace tessivo {

class TGauge;
class TPDFInfo;
class TTemporaryFilesList;

namespace pdf::engine {
class TPDFAutoDeskew;
class TSplitRuleParser;
}

namespace rotate {

// A free angle text as degrees: the longest decimal number at its start (0
// when it starts with anything else); nothing for a text whose number is no
// finite one ("nan", "inf", "1e999").
std::optional<double> ParseAngleText(const QString& text);
// The number as settings and the angle box write it: '.' whatever the locale.
QString AngleNumberText(double angle);
// The Debian package that brings the imaging library of the deskew.
QString ImagingLibraryPackage();

class TRotatePagesForm : public TForm {
public:
    explicit TRotatePagesForm(QWidget* owner = nullptr);
    // FormDestroy.
    ~TRotatePagesForm() override;

    // ---- controls (objectName = member name) ---------------------------------
    QLabel* Label1;
    QComboBox* RotationAngle;
    QCheckBox* AutoDeskewCheckBox;
    QLabel* Label2;
    QLineEdit* PageRange;
    QLabel* RotatePagesRangeHint;
    QRadioButton* EnlargePageRB;
    QRadioButton* ResizeContentRB;
    QLabel* Label3;
    TGauge* ProgressBar1;
    TGauge* ProgressBar2;
    // The files a run could not do, shown after such a run.
    QPlainTextEdit* RunLogMemo;
    QToolButton* AdditionalOptionsBtn;
    QPushButton* PreviewBtn;
    QPushButton* Button1;
    QPushButton* Button2;

    // ---- the job ----------------------------------------------------------------
    bool ApplyConfig(const TRotateCfg& cfg);
    const QStringList& Files() const { return FFiles; }
    bool KeepFileDates() const { return FKeepFileDates; }
    // Prompts may be shown (ShowErrors 1); a hidden run names what it skips.
    bool PromptsAllowed() const { return FShowErrors; }
    void SetNoWindow(bool on);
    bool NoWindow() const { return FNoWindow; }

    // ---- angle ---------------------------------------------------------------------
    // Degrees: the item's (-90 as 270 without signedFlag) or the free text's;
    // nothing for a free text that is no finite number.
    std::optional<double> GetAngle(bool signedFlag) const;
    void SetAngle(const QString& text);
    void RotationAngleEnter();
    void RotationAngleExit();
    // fromClick: a person's click (the angle kept and "Auto" shown, or the
    // kept angle restored); else only the enabled state follows the box.
    void AutoDeskewCheckBoxClick(bool fromClick);

    // ---- handlers ----------------------------------------------------------------
    void FormShow();
    bool FormCloseQuery();
    void FormHelp();
    void Button1Click(QObject* sender);
    void Button2Click();
    void PageRangeKeyDown(int key);
    void AdditionalOptionsBtnClick();

    // ---- results -----------------------------------------------------------------
    QStringList RunLog() const { return FRunLog; }
    // Files the last run could not do.
    int FailedFiles() const { return FFailed; }
    // The run did not start (malformed range or angle, missing library).
    bool RunRefused() const { return FRefused; }
    bool StopRequested() const { return FStop; }
    // The preview copies kept until the next preview or the window's end.
    QStringList PreviewFiles() const;
    QJsonObject DriverDetails() const;
    static constexpr int HelpContext = 1012;

    // Loads the imaging library the deskew needs; tests put another in.
    static std::function<bool()>& ImagingLibraryLoader();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RescaleForm(double factor) override;

private:
    // The item the angle box shows (0..2), -1 for free text.
    int angleItem() const;
    // The free angle shown; nothing while the deskew is on, for an item, or
    // for a text that is no number.
    std::optional<double> freeAngleShown() const;
    void loadSettings();
    void saveSettings();
    void addToRunLog(const QString& line);
    bool checkRange();
    bool loadImagingLibrary();
    std::unique_ptr<pdf::engine::TPDFAutoDeskew> newDeskew();
    // Step 6: the pages of one file turned; false (with reason) on failure.
    bool rotateFile(TPDFInfo& info, pdf::engine::TPDFAutoDeskew* deskew, const QString& fileName, double angle,
                    QString& reason, bool& changed);
    // The error dialog: the answer (mrRetry, mrIgnore, mrOk, mrCancel, mrAbort).
    int fileFailed(const QString& fileName, const QString& reason, bool hasCode, int index, int count, bool preview);
    void runPreview(TPDFInfo& info, pdf::engine::TPDFAutoDeskew* deskew, double angle);
    void finishRun(bool keepOpen);

    QStringList FFiles;
    bool FKeepFileDates = false;
    bool FShowErrors = true;
    bool FNoWindow = false;
    bool FConsoleLog = false; // the job came from the command line
    bool FSaveSettingsOnClose = false;
    bool FStop = false;
    bool FRefused = false;
    bool FClosedReported = false;
    bool FShown = false;
    int FFailed = 0;
    QString FKeptAngle = QStringLiteral("90");
    QStringList FRunLog;
    TPrompter FPrompter;
    std::unique_ptr<TTemporaryFilesList> FTempFiles;
    std::unique_ptr<THintWindowClassScope> FHintScope;
    std::unique_ptr<pdf::engine::TSplitRuleParser> FParser;
};

// The window for a "Rot" job; the process's exit code.
int RunRotatePagesJob(TRotateCfg& cfg, int icon);

} // namespace rotate
} // namespace tessivo
