#pragma once
// The stamp / watermark window: one stamp model edited as a list of objects
// (text, barcode, image, shape, PDF page, multimedia) painted on a page, the
// job's files each with the rule of the pages to stamp, and the model kept
// as ".stp" templates with a list of recent ones. Every message goes
// through the window's prompter.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/HintWindows.h"
#include "core/ui/Prompter.h"
#include "pdf/engine/stamp/StampObject.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessivo {

class TFileAssociationIcons;
class TActiveScriptsListsEx;

namespace stamps {

class TStampPaintboxRegistration;

using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;

// "Text" ("Barcode" for a text drawn as a barcode), "Image", "Shape",
// "PDF page", "Multimedia", translated; empty for another kind.
QString GetObjectKindCaption(const TStampObject& object);

class TStampWatermarkForm : public TForm {
public:
    explicit TStampWatermarkForm(QWidget* owner = nullptr);
    ~TStampWatermarkForm() override;

    // ---- controls (objectName = member name) -----------------------------------
    QTabWidget* PageControl1;
    QTreeWidget* StampObjectsListView;
    QToolButton* CreateNewTextObject;
    QToolButton* CreateNewBarcodeBtn;
    QToolButton* CreateNewIMGObject;
    QToolButton* CreateNewShapeObj;
    QToolButton* CreateNewPdfPageObject;
    QToolButton* CreateNewMultimediaObject;
    QToolButton* SpeedButton10; // up
    QToolButton* SpeedButton11; // down
    QToolButton* SpeedButton12; // delete (with Control: every object)
    QToolButton* DuplicateObjectBtn;
    QToolButton* TemplateOpen;
    QToolButton* SaveTemplate;
    QToolButton* SpeedButton13;       // page-rule help
    QToolButton* DynamicHintBth;      // dynamic-text help
    QToolButton* PDFPagesSeqHintBtn;  // page-sequence help
    QWidget* PaintBox1; // the designer canvas
    QTreeWidget* FilesListView;
    QComboBox* FileSaveMode;
    QLabel* Label3;
    QPushButton* PreviewBtn;
    QPushButton* Button1;
    QPushButton* Button2;
    QMenu* RecentTemplatesPopupMenu;
    QMenu* FilesListViewPopupMenu;
    QMenu* MainOptionsPopupMenu;
    QAction* FitToPage;
    QAction* MaintainAspectRatio;
    QAction* StampFirstPageMnu;
    QAction* StampAllPagesMnu;
    QAction* StampLastPageMnu;

    // ---- the job ------------------------------------------------------------------
    // The start parameters: false (the reason in LogText) when the job
    // cannot run.
    bool ApplyStampCfg(const TStampCfg& cfg);
    void SetBatchFiles(TBatchFileArray& files);
    const TBatchFileArray& BatchFiles() const { return FBatchFiles; }
    QString LogText() const { return FLogText; }

    TStampObjectList& Model() { return *FModel; }

    // ---- objects -------------------------------------------------------------------
    // The buttons' work; the new object, or null when none was made.
    TStampObject* CreateNewTextObjectClick(bool barcode);
    TStampObject* CreateNewShapeObjClick();
    // A new image object (existing null) or a new picture for existing.
    TStampObject* CreateNewIMGObjectClick(TStampObject* existing = nullptr);
    TStampObject* CreateNewPdfPageObjectClick(TStampObject* existing = nullptr);
    TStampObject* CreateNewMultimediaObjectClick(TStampObject* existing = nullptr);
    void SpeedButton12Click(bool controlDown);
    void SpeedButtonMoveUpDownClick(int step);
    void DuplicateObjectBtnClick();
    void StampObjectsListViewChange();
    void StampObjectsListViewDblClick();
    int SelectedObject() const;
    void SelectObject(int index);
    // The rows as the list shows them: {"caption","name"}.
    QJsonArray ObjectRows() const;
    // At least one object and one file row.
    bool CanRun() const;

    // ---- files ------------------------------------------------------------------
    void BuildFilesList();
    QJsonArray FileRows() const;
    QString FileRule(int row) const;
    // The rule editor's work: a valid rule becomes the row's; a malformed
    // one is reported and the editor reopens with the caret at its error.
    bool FilesListViewEdited(int row, const QString& text);
    int RuleErrorPosition() const { return FRuleErrorPos; }
    // Applied to the selected rows, or to every row when none is selected.
    void StampFirstPageMnuClick();
    void StampAllPagesMnuClick();
    void StampLastPageMnuClick();
    bool FormCloseQuery();

    // ---- templates ---------------------------------------------------------------
    // From the toolbar (file empty: the open dialog), a recent item or the
    // start parameters; false when nothing was opened.
    bool TemplateOpenClick(const QString& file = QString(), bool fromRecent = false);
    // The save dialog (file empty) or the given name; false when not saved.
    bool SaveTemplateClick(const QString& file = QString());
    bool TemplateSaveDialogCanClose(const QString& file);
    // The options dialog over the model's options; true on OK.
    bool EditTemplateSaveOptions();
    QStringList RecentTemplates() const;
    QString TemplateName() const { return FTemplateFile; }
    int SaveMode() const;
    void SetSaveMode(int mode);

    // ---- settings --------------------------------------------------------------------
    void LoadStampSettings();
    void SaveStampSettings();

    QJsonObject DriverDetails() const;
    // The designer canvas as last painted.
    QImage DesignerImage() const;
    void RepaintDesigner();
    void FormHelp();
    static constexpr int HelpContext = 1002;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void RescaleForm(double factor) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    TStampObject* addObject(uint8_t kind);
    void afterNewObject(int index);
    void refreshObjectRows();
    void fillObjectRow(QTreeWidgetItem* item, int index) const;
    void setRule(QTreeWidgetItem* item, const QString& rule);
    void applyToRows(const std::function<QString(QTreeWidgetItem*)>& rule);
    void addRecentTemplate(const QString& file);
    void nameRecentItems();
    void appendToLog(const QString& line);
    void StampOptionsClick();
    QString pagesCountText(int row) const;

    std::unique_ptr<TStampObjectList> FModel;
    TBatchFileArray FBatchFiles;
    std::unique_ptr<TFileAssociationIcons> FIcons;
    std::unique_ptr<pdf::engine::TStampDesignerPainter> FPainter;
    std::unique_ptr<TStampPaintboxRegistration> FPaintboxRegistration;
    std::unique_ptr<THintWindowClassScope> FHintScope;
    std::unique_ptr<TActiveScriptsListsEx> FFunctionScripts;
    TPrompter FPrompter;
    QString FLogText;
    QString FStartPageRule;
    QString FOutputFolder;
    QString FTemplateFile;
    int FRuleErrorPos = -1;
    QString FSavedRuleText;
    bool FDynamicDefaultsChanged = false;
    bool FShown = false;
    bool FEditingRule = false;
    uint8_t FPromptForPasswords = 1;
    uint8_t FCommandLineJob = 0;
};

// The window of a "Stamp" job; the process's exit code.
int RunStampJob(TStampCfg& cfg, TBatchFileArray& files, int icon);

} // namespace stamps
} // namespace tessivo
