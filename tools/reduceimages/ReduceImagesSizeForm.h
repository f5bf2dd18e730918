#pragma once
// The reduce-images window of the "PDFTweaks" verb: how images are to be
// re-encoded (resample percentage, interpolation and colour conversion, once
// or per image class; colours to keep and to replace; the JPEG quality),
// where the results go, a preview of the first file and the batch. Every
// message and question goes through the window's prompter, so a hidden run
// answers from its log.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/HintWindows.h"
#include "core/ui/Prompter.h"
#include "tools/reduceimages/PDFTweaks.h"

#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QColorDialog;

namespace tessivo {

class TFloatSpinEdit;
class TGauge;
class TTemporaryFilesList;

namespace reduceimages {

// A colour of the lists in the 0x00BBGGRR form (the imaging filters'
// TColor); this value means none.
using TRuleColor = int32_t;
inline constexpr TRuleColor kNoColor = 0x1FFFFFFF;

struct TColorRule {
    TRuleColor Color = 255;
    TRuleColor ReplaceColor = kNoColor;
    int Tolerance = 5;
};

// "#RRGGBB" of a colour, and back (false for another text).
QString ColorText(TRuleColor color);
bool ParseColorText(const QString& text, TRuleColor& color);

class TReduceImagesSizeForm : public TForm {
public:
    explicit TReduceImagesSizeForm(QWidget* owner = nullptr);
    ~TReduceImagesSizeForm() override;

    // ---- controls (objectName = member name) ---------------------------------
    QGroupBox* ColorGroupBox;
    QGroupBox* GrayGroupBox;
    QGroupBox* BWGroupBox;
    QLabel* ColorConvertLabel;
    QComboBox* ColorConvertMethod;
    QComboBox* GrayConvertMethod;
    TFloatSpinEdit* ColorResamplePercentage;
    TFloatSpinEdit* GrayResamplePercentage;
    TFloatSpinEdit* BWResamplePercentage;
    QComboBox* ColorInterMode;
    QComboBox* GrayInterMode;
    QComboBox* BWInterMode;
    QTabWidget* ColorImageOptPageControl;
    QLabel* SkipColorsLabel;
    QTreeWidget* SkipColorsListTree;
    QTreeWidget* ReplaceColorsListTree;
    QLabel* Label1;
    QComboBox* FileSaveMode;
    QToolButton* ExtraOptionsBtn;
    QMenu* ExtraOptionsPopupMenu;
    QAction* SettingsByImageType;
    QMenu* LossyCompressionQualityMnu;
    std::vector<QAction*> QualityItems;
    QLabel* Label3;
    TGauge* ProgressBar1;
    TGauge* ProgressBar2;
    QPushButton* PreviewBtn;
    QPushButton* Button1;
    QPushButton* CancelBtn;

    // ---- the job ----------------------------------------------------------------
    bool ApplyConfig(const TPDFTweaksCfg& cfg);
    const QStringList& Files() const { return FFiles; }
    void SetNoWindow(bool on);
    bool NoWindow() const { return FNoWindow; }
    bool PromptsAllowed() const { return FShowErrors; }

    // ---- settings -----------------------------------------------------------------
    tweaks::TPDFTweaksSettings CurrentSettings() const;
    QByteArray SettingsText() const { return tweaks::PDFTweaksSettingsText(CurrentSettings()); }
    void ApplySettingsText(const QByteArray& text);
    const std::vector<TColorRule>& KeepRules() const { return FKeep; }
    const std::vector<TColorRule>& ReplaceRules() const { return FReplace; }
    void AddKeepRule();
    void AddReplaceRule();

    // ---- handlers ----------------------------------------------------------------
    void UpdateOptionState();
    void SettingsByImageTypeClick();
    void Button1Click(QObject* sender);
    void CancelBtnClick();
    void FormHelp();

    // ---- results -----------------------------------------------------------------
    QStringList RunLog() const { return FRunLog; }
    int WrittenFiles() const { return FWritten; }
    int FailedFiles() const { return FFailed; }
    QStringList PreviewFiles() const;
    QJsonObject DriverDetails() const;
    static constexpr int HelpContext = 1013;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RescaleForm(double factor) override;

private:
    void fillList(QTreeWidget* tree);
    void listClicked(QTreeWidget* tree, QTreeWidgetItem* item, int column);
    void editColor(QTreeWidget* tree, int row, int column);
    void cellEdited(QTreeWidget* tree, QTreeWidgetItem* item, int column);
    bool focusInColorList() const;
    void loadSettings();
    void saveSettings();
    void addToRunLog(const QString& line);
    bool optimize(tweaks::TPDFTweaks& tweaks, const QString& source, const QString& target, bool backup,
                  const tweaks::TPDFTweaksOptions& options, QString& reason);
    // The error box of a failed file; the answer (mrOk, mrCancel, mrIgnore).
    int fileFailed(const QString& fileName, const QString& reason, bool last);
    void runSingle(tweaks::TPDFTweaks& tweaks, const tweaks::TPDFTweaksOptions& options, bool preview);
    void finishRun(bool keepOpen);

    QStringList FFiles;
    QString FOutputFolder;
    std::vector<TColorRule> FKeep;
    std::vector<TColorRule> FReplace;
    bool FShowErrors = true;
    bool FNoWindow = false;
    bool FConsoleLog = false;
    bool FSettingsUsed = false;
    bool FStop = false;
    bool FCloseVeto = false;
    bool FShown = false;
    bool FClosedReported = false;
    bool FFillingLists = false;
    int FWritten = 0;
    int FFailed = 0;
    int FBaseHeight = 0;
    QStringList FRunLog;
    TPrompter FPrompter;
    std::unique_ptr<TTemporaryFilesList> FPreviewFiles;
    std::unique_ptr<THintWindowClassScope> FHintScope;
};

// The window for a "PDFTweaks" job; the process's exit code.
int RunReduceImagesJob(TPDFTweaksCfg& cfg, int icon);

} // namespace reduceimages
} // namespace tessivo
