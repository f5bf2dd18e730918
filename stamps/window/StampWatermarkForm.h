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
#include <map>
#include <memory>

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QGroupBox;
class QTimer;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessivo {

class TColorSelector;
class TFloatSpinEdit;
class TFileAssociationIcons;
class TActiveScriptsListsEx;
class TGauge;
class TReplaceWithMetadata;
class TTemporaryFilesList;
namespace pdf::engine {
class TStampPDFDocument;
}

namespace stamps {

class TStampPaintboxRegistration;
class TPageMarginsForm;
class TPagePreviewObject;
class TDynamicTextSettingsForm;
class TStampShapeObject;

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
    QScrollArea* ScrollBox2 = nullptr; // holds PaintBox1
    QTimer* Timer1 = nullptr;       // the deferred designer repaint
    QToolButton* ShowPreviewButton = nullptr; // a toggle: the page preview behind the stamps
    QToolButton* SetMarginsBtn;
    QLabel* PreviewPageLabel;
    QSpinBox* PreviewPageNumEdit = nullptr; // the preview's page number, with its arrows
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
    // The output options.
    QCheckBox* GiveStampedFilesNewNameCheckBox;
    QLineEdit* FileNamingRule;
    QToolButton* FileNamingRuleShowComposerButton;
    QToolButton* SaveModeAsDefaultBtn;
    QToolButton* MenuBtn;
    TGauge* ProgressBar1; // files
    TGauge* ProgressBar2; // pages of the file
    QPlainTextEdit* RunLogMemo;

    // ---- property panels (objectName = member name) --------------------------------
    QLabel* Image1;                 // shown while no object is selected
    QWidget* GlobalOptionsPanel;    // placement, layer, opacity, on-click actions
    QScrollArea* ScrollBox1;        // holds the panel of the object's kind
    QWidget* TextCfg;
    QWidget* ImageCfg;
    QWidget* ShapeCfg;
    QWidget* PDFPageCfg;
    QWidget* MultimediaObjCfg;
    // Placement.
    QToolButton* AnchorButtons[9]; // SpeedButton1..SpeedButton9, anchors 0..8
    QSpinBox* XOffset;
    QSpinBox* YOffset;
    QLineEdit* OBJAngle;
    QComboBox* StampModeList; // 0 under the page content, 1 over it
    QSlider* OpacityLevel;
    QLabel* VolumeLabel;
    QPushButton* EventsActionsOpenManagerBtn;
    // Text.
    QLabel* TextDataLabel;
    QLineEdit* Text;
    QLabel* TextCharsetLabel; // characters that print as "?"
    QComboBox* RenderAsComboBox; // 0 text, 1 barcode
    QWidget* TextObjTextOptPanel;
    QComboBox* PDFFont;
    QSpinBox* FontSize;
    TColorSelector* TextObjFontColor;
    QCheckBox* Outlined;
    QCheckBox* DynamicType;
    QPushButton* DynamicSettingsBtn;
    QGroupBox* TextObjBarcodeOpt;
    QComboBox* BarcodeTypeCB; // libzint's symbologies, sorted; item data: the number
    TFloatSpinEdit* BarcodeDesiredHeightEdit;
    TFloatSpinEdit* BarcodeMinModuleWidth;
    QCheckBox* BarcodeShowTextCB;
    QCheckBox* BarcodeTransparent;
    TColorSelector* BarcodeColor;
    TColorSelector* BarcodeBackColor;
    // Picture.
    QSpinBox* ImageScaleX;
    QSpinBox* ImageScaleY;
    QCheckBox* ImageScaleMaintainAspectRatio;
    QSpinBox* ImageIndexEdit;
    // PDF page.
    QSpinBox* PDFPageScaleX;
    QSpinBox* PDFPageScaleY;
    QCheckBox* PDFPageMaintainAspectRatio;
    QLineEdit* PDFPageNum;
    QCheckBox* PDFPagePreview;
    QLineEdit* SelectPDFFile;
    // Shape: the edits take any text (a value that is not a number falls
    // back), their up-downs follow the stored values.
    QComboBox* ComboBox1; // 0 rectangle, 1 ellipse
    QLineEdit* ShapeWidth;
    QLineEdit* ShapeHeight;
    QLineEdit* HRadius;
    QLineEdit* VRadius;
    QSpinBox* ShapeWidthUpDown;
    QSpinBox* ShapeHeightUpDown;
    QSpinBox* HRadiusUpDown;
    QSpinBox* VRadiusUpDown;
    TColorSelector* ShapePenColor;
    TColorSelector* ShapeBrushColor;
    QSpinBox* PenSize;
    QCheckBox* ShapeFilled;
    // Multimedia.
    TFloatSpinEdit* MultimediaWidthEdit;
    TFloatSpinEdit* MultimediaHeightEdit;
    QCheckBox* MultimediaMaintainAspectRatio;

    // Loads the object (null: none) into the panels under the loading guard.
    void ShowObjectProperties(TStampObject* object);
    void ArrangeTextObjectPanels(TStampObject* object);
    // The change handlers; each does nothing while the panels load or no
    // object is selected.
    void SpeedButton1Click(int anchor);
    void OffsetLabelChange();
    void OBJAngleChange();
    void OBJAngleExit();
    void StampModeListChange();
    void OpacityChange();
    void TextChange();
    void PDFFontChange();
    void DynamicTypeClick();
    void RenderAsComboBoxChange();
    // The symbology combo and the other barcode controls write the block.
    void BarcodeTypeCBChange(QObject* sender);
    void ImageScaleChange(QObject* sender);
    void ImageScaleMaintainAspectRatioClick();
    void ImageIndexEditExit();
    void PDFObjectOptChange(QObject* sender);
    void PDFPageMaintainAspectRatioClick();
    void PDFPageNumChange();
    void PDFPageNumExit();
    void ShapeCFGChange();
    void ShapeWidthExit();
    void MultimediaCfgChange(QObject* sender);
    void EventsActionsOpenManagerBtnClick();
    void DynamicSettingsBtnClick();
    // Set before DynamicSettingsBtnClick: runs the shown dialog instead of
    // its modal loop (tests) and gives its answer; called again while a
    // value is refused.
    std::function<int(TDynamicTextSettingsForm&)> DynamicSettingsDialogRunner;
    // The "?" a text would print for its characters outside Windows-1252,
    // as the hint names them; empty when there are none.
    static QString UnprintableCharacters(const QString& text);
    // "Opacity: 40%".
    static void ShowPercentInLabel(QLabel* label, int percent);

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

    // ---- output options and runs ----------------------------------------------------
    void StampOptionsClick();
    void SaveModeAsDefaultBtnClick();
    void GiveStampedFilesNewNameCheckBoxClick();
    void FileNamingRuleShowComposerButtonClick();
    void MenuBtnClick();
    // The name chosen in the save dialog of "Rename": refused (and said)
    // when the file is in use.
    bool SaveDialog1CanClose(const QString& file);
    // The batch run (sender Button1) or the preview run (PreviewBtn).
    void Button1Click(QObject* sender);
    void Button2Click();
    // Hidden: messages become run-log lines on standard error, questions
    // take the job's answers.
    void SetNoWindow(bool on);
    bool Running() const { return FRunning; }
    int SucceededFiles() const { return FSucceeded; }
    int FailedFiles() const { return FFailed; }
    // The last run did not start (nothing to stamp, no folder, a refused
    // outside program).
    bool RunRefused() const { return FRefused; }
    // The last run was stopped before its end.
    bool RunCancelled() const { return FCancelled; }
    // The preview files still kept.
    QStringList PreviewFiles() const;
    const TStampCfg& StartParameters() const { return FStartCfg; }

    // ---- settings --------------------------------------------------------------------
    void LoadStampSettings();
    void SaveStampSettings();

    QJsonObject DriverDetails() const;
    // The designer as the driver reports it: sizes, scales, repaints, the
    // preview and the objects' rectangles, in paint-box pixels.
    QJsonObject DesignerDetails() const;
    // The designer canvas as last painted.
    QImage DesignerImage() const;
    // The designer painted at once, highlighting the selected object.
    void RepaintDesigner();

    // ---- the designer ----------------------------------------------------------------
    // Stops the timer, keeps the object to highlight (-1 none), then paints
    // at once or restarts the timer, so that a burst of changes costs one
    // paint.
    void ScheduleDesignerRepaint(int index, bool deferred);
    void Timer1Timer();
    void ResizeDesigner(bool immediate);
    void DrawStampObject(TStampObject& object, pdf::engine::TStampDesignerPainter& painter, bool highlight);
    // The topmost object whose last painted rectangle holds the point; -1.
    int ObjectIndexAtPoint(int x, int y) const;
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(Qt::MouseButtons buttons, int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    // steps > 0 turns up; at is the pointer on the screen. True when the
    // wheel was the designer's.
    bool FormMouseWheel(int steps, QPoint at);
    void ShowPreviewButtonClick();
    void PrepareDesignerForPreview(pdf::engine::TStampDesignerPainter& painter);
    void DrawPreviewPage(pdf::engine::TStampDesignerPainter& painter);
    void LoadPreviewPage();
    void PreviewPageNumEditChange();
    void FilesListViewSelectItem();
    void PageControl1Change();
    int DesignerRepaints() const { return FRepaints; }
    bool PreviewOn() const;
    // The property panels' guard: while set, controls that follow the model
    // do not write it back.
    bool LoadingProperties() const { return FLoadingProperties; }

    // ---- page margins -------------------------------------------------------------------
    void SetMarginsBtnClick();
    void ApplyMarginsFromDialog(TPageMarginsForm& form);
    // Set before SetMarginsBtnClick: runs with the shown dialog instead of
    // its modal loop (tests) and gives its answer.
    std::function<int(TPageMarginsForm&)> MarginsDialogRunner;
    void FormHelp();
    static constexpr int HelpContext = 1002;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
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
    QString pagesCountText(int row) const;
    bool outputDefaultsEqual() const;
    QStringList batesFieldValues() const;
    bool reviewExternalApps();
    std::unique_ptr<pdf::engine::TStampPDFDocument> newStamper(bool preview);
    void runPreview(pdf::engine::TStampPDFDocument& stamper);
    void runBatch(pdf::engine::TStampPDFDocument& stamper, const QString& folder);
    void GetOutputFileName(const QString& batesStart, QString& targetName, const QString& batesEnd);
    void StampProgress(int32_t total, int32_t index, uint8_t& cancel);
    void StampFileError(uint8_t kind, const QString& message, bool canRename, uint8_t& action, QString& name);
    void fileFailed(const QString& source, const QString& reason, int row, int rows, bool preview);
    void setBusy(bool busy, bool preview);
    void endRun(bool closeAfter);

    void fillScrollBox();
    void createPanels(QWidget* designerPage, QBoxLayout* split);
    // The selected object while the panels may write it; null otherwise.
    TStampObject* editedObject() const;
    void objectEdited(bool changed, bool redrawRow);
    void loadShapeUpDowns(const TStampShapeObject& shape);
    void sizePainterForA4();
    void assignDesignerPainters();
    int selectedFileRow() const;
    QString rowPassword(int row) const;

    std::unique_ptr<TStampObjectList> FModel;
    // The designer.
    std::unique_ptr<TPagePreviewObject> FPagePreview;
    bool FPreviewStale = false;
    bool FDragging = false;
    QPointF FDragPoint;
    int FRepaintIndex = -1;
    int FRepaints = 0;
    int FRememberedRow = -1;
    bool FLoadingProperties = false;
    bool FFillingScrollBox = true;
    QString FPaintError;
    // The passwords that opened the rows' files, by batch index: held for
    // the window's life only.
    std::map<int, QString> FRowPasswords;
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
    bool FClosedReported = false;
    bool FEditingRule = false;
    uint8_t FPromptForPasswords = 1;
    uint8_t FCommandLineJob = 0;
    TStampCfg FStartCfg;

    // Output defaults: the value loaded from the settings and the current
    // default, as the four controls' tag pairs.
    struct TTagPair {
        int Loaded = 0;
        int Default = 0;
    };
    TTagPair FSaveModeTag, FFitTag, FAspectTag, FNewNameTag;
    QString FDefaultRule;
    bool FOutputDefaultsChanged = false;

    // The run.
    bool FRunning = false;
    bool FRunCancel = false;
    bool FCancelled = false;
    bool FForcedClose = false;
    bool FNoWindow = false;
    bool FRefused = false;
    bool FErrorReported = false;
    bool FTargetRefused = false;
    int FSucceeded = 0;
    int FFailed = 0;
    int FSkipped = 0;
    int FUnreadable = 0; // batch files that got no row
    int FCurrentRow = 0;
    int FRowCount = 0;
    int FCurrentBatchIndex = 0;
    QString FCurrentSource;
    std::unique_ptr<TTemporaryFilesList> FPreviewFiles;
    std::unique_ptr<TReplaceWithMetadata> FNaming;
    QStringList FNamingValues;
    struct TNamingElements;
    std::unique_ptr<TNamingElements> FNamingElements;
};

// The window of a "Stamp" job; the process's exit code.
int RunStampJob(TStampCfg& cfg, TBatchFileArray& files, int icon);

} // namespace stamps
} // namespace tessivo
