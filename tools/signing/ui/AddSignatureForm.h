#pragma once
// The add-signature window: signs every PDF of its batch with one digital
// ID (one of "my digital IDs", a PKCS#12 file, or a new self-signed ID) as
// an appended signature, in an empty signature field of the first file or
// in a new one placed by coordinates, on the page's 3 x 3 grid or beside a
// word, optionally with an RFC 3161 time stamp; in place, with a ".bak.pdf"
// backup, or into a folder. A preview signs the first file into a private
// copy and opens it. A job's template (".sig") fills the window; templates
// are saved and opened from it, and the window keeps its last settings.
// A visible signature shows a picture (one frame) or a PDF page fitted into
// its box, a picture optionally with a colour made transparent, picked from
// the preview.
//
// Passwords (the ID's and the time-stamp authority's) are never written to
// settings, logs, reports or standard error.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/Prompter.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/SignTemplate.h"

#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMouseEvent;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QFrame;
class QTimer;
class QHBoxLayout;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QWidget;

namespace tessivo {

class TGauge;
class TTemporaryFilesList;

namespace pdf::engine {
struct TSigFieldInfo;
struct TSignDocumentOptions;
class TPDFSignDocument;
class TStampObject;
class TStampObjectList;
class TStampDesignerPainter;
}

namespace signing {

class TDrawnBox;

// A length as typed: ',' read as '.', 0 for a text that is no number; the
// result in points from the units.
double LengthTextToPoints(const QString& text, TSignTemplate::Tunits units);
// A length in points shown in the units, as PDF numbers are written ('.'
// whatever the locale).
QString PointsToLengthText(double points, TSignTemplate::Tunits units);
// Every digest the signer offers (SHA-256 to SHA-512) is available here.
inline bool IsSHA2SigningSupported() { return true; }
// The file an appearance object shows: a picture's own file (not the copy
// a run makes transparent) or a PDF page's source; empty for none.
QString AppearanceFileOf(const pdf::engine::TStampObject* object);
// The Debian package that brings the TLS library https time stamps need.
QString TlsLibraryPackage();

class TAddSignatureForm : public TForm {
public:
    explicit TAddSignatureForm(QWidget* owner = nullptr);
    // FormDestroy.
    ~TAddSignatureForm() override;

    using Tunits = TSignTemplate::Tunits;
    using TRectPosition = TSignTemplate::TRectPosition;

    // ---- controls (objectName = member name) ------------------------------------
    QTabWidget* OptionsPageControl;
    QWidget* DigitalIDPanel;
    QLabel* SignAsLabel;
    QComboBox* CertsListComboBox;
    QToolButton* ViewCertificateBtn;
    QLabel* PFXPasswordLabel;
    QLineEdit* PFXPasswordEdit;
    QLabel* IssuerLabel;
    QLineEdit* SignersName;
    QLineEdit* SignersLocation;
    QLineEdit* SignersReason;
    QLineEdit* SignersContactInfo;
    QComboBox* SignHashAlg;
    // The appearance page.
    QWidget* TabSheet2;
    QRadioButton* GraphicInvisible;
    QRadioButton* GraphicImageFile;
    QToolButton* ChooseGraphicImageFileBtn;
    QMenu* GraphicFilePopupMenu;
    QAction* ClearGraphicMnu;
    QLabel* PageImageLabel;
    QSpinBox* PageNum;
    TDrawnBox* PaintBox1;
    QToolButton* ShowFancyCanvasBtn;
    QGroupBox* SetTransparencyGroupBox;
    QToolButton* SetTransparentColorBtn;
    TDrawnBox* TransparentColorView;
    QSpinBox* TransparentColorTolerance;
    QFrame* ZoomViewPanel;
    TDrawnBox* PaintBox2;
    // Templates.
    QToolButton* TemplateOpen;
    QToolButton* SaveTemplate;
    QMenu* RecentTemplatesPopupMenu;
    QRadioButton* PositionExistingField;
    QRadioButton* PositionNewField;
    QComboBox* SignatureFieldNameCB;
    QLabel* PosPageLabel;
    QLineEdit* PosPageNumber;
    QTabWidget* PositionTypeTabControl;
    QStackedWidget* PositionTypeNotebook;
    QLineEdit* SignatureX;
    QLineEdit* SignatureY;
    QLineEdit* SignatureWidth;
    QLineEdit* SignatureHeight;
    QToolButton* SpeedButtons[9];
    QLineEdit* SignatureXOffset;
    QLineEdit* SignatureYOffset;
    QRadioButton* RelativeToPage;
    QRadioButton* RelativeToKeyword;
    QLineEdit* RelativeSearchKeywordEdit;
    QToolButton* UnitsBtn;
    QMenu* UnitsPopupMenu;
    QAction* UnitItems[5]; // Inches1, Centimeters1, Millimeters1, Picas1, Points1
    QWidget* TimeStampTabSheet;
    QCheckBox* AddTimeStamp;
    QGroupBox* TSAOptGroup;
    QLineEdit* TSAUrl;
    QLineEdit* TSAUserName;
    QLineEdit* TSAPassword;
    QComboBox* TSAHashAlg;
    QComboBox* FileSaveMode;
    QWidget* Panel3;
    QLabel* Label3;
    TGauge* ProgressBar1;
    TGauge* ProgressBar2;
    QPushButton* PreviewBtn;
    QPushButton* Button1;
    QPushButton* CancelBtn;

    // ---- the job ------------------------------------------------------------------
    // False (after "Template file not found") when the job names a template
    // that does not exist.
    bool ApplyConfig(const TAddSignCfg& cfg);
    void LogMessage(const QString& text);
    const QStringList& Files() const { return FFiles; }
    void SetFiles(const QStringList& files) { FFiles = files; }
    void ApplyTemplate(TSignTemplate& t);
    // The window as a template; null when the user gave up (no password
    // for an embedded ID) or the ID could not be exported (told).
    std::unique_ptr<TSignTemplate> BuildTemplate(bool embed);
    void SaveTemplateClick();
    // item: a recent template's menu item, or null for the open button.
    void TemplateOpenClick(QAction* item);
    // Loads and applies a template file; false (told) when it cannot be read.
    bool OpenTemplateFile(const QString& fileName);
    void RemoveTemporaryCertificates();
    void LoadSettings();
    void SaveSettings();

    // ---- appearance ----------------------------------------------------------------
    void AppearanceTypeChangeClick(bool fromClick = false);
    void ChooseGraphicImageFileBtnClick();
    void ClearGraphicMnuClick();
    void PageNumChange();
    // False (told, naming the file and why) when the graphic cannot be used.
    bool LoadAppearanceGraphic(const QString& fileName, bool userChoice);
    void UpdateAppearancePreview(bool deferred);
    void UpdateTransparencyControls();
    void SelectTransparentColor(TColor color);
    void SetTransparentColorBtnMouseDown();
    TColor TransparentColor() const { return FTransparentColor; }
    bool Picking() const { return FPicking; }
    pdf::engine::TStampObject* AppearanceObject() const { return FAppearance; }
    QString PendingGraphic() const { return FPendingGraphic; }
    // The preview as last drawn.
    QImage PreviewBitmap() const;
    static QString SettingsKey();

    // ---- digital IDs -----------------------------------------------------------------
    pdf::TCertStore& Certificates() { return FCerts; }
    pdf::TCertificate* CurrentCertificate() const { return FCurrent; }
    void FillCertificatesCombo();
    void CertsListComboBoxChange();
    void CertsListComboBoxKeyDown(int key);
    void CertsListComboBoxDropDown();
    bool AddPFXCertificate(const QString& fileName, QString password);
    std::optional<QString> AskPFXPassword();
    bool EnsureCertificateOpened();
    void ViewCertificateBtnClick();

    // ---- placement --------------------------------------------------------------------
    void LoadSignatureFields();
    void FieldTypeChangeClick();
    void SignatureFieldNameCBChange();
    void PositionTypeTabControlChange();
    void SpeedButton1Click(int anchor);
    void RelativeToSelectorClick();
    void UnitsBtnClick();
    void Points1Click(int units);
    Tunits Units() const { return FUnits; }
    TRectPosition Anchor() const { return FAnchor; }
    void AddTimeStampClick();
    // The options a run hands the signer (without signing data and client).
    void FillSignOptions(pdf::engine::TSignDocumentOptions& o) const;

    // ---- running ----------------------------------------------------------------------
    void FormShow();
    void FormHelp();
    void SignBtnClick(QObject* sender);
    void CancelBtnClick();

    int SignedFiles() const { return FSigned; }
    bool RunFailed() const { return FRunFailed; }
    QStringList PreviewFiles() const;
    QJsonObject DriverDetails() const;
    QString LogText() const { return FLog; }
    static constexpr int HelpContext = 1014;

    // Whether https time stamps can be had (the TLS library is there);
    // tests put another answer in.
    static std::function<bool()>& TlsAvailable();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RescaleForm(double factor) override;

private:
    void buildControls();
    void selectCertificate(int index);
    int SignDocumentError(int kind, const QString& message, bool renameAllowed, QString& fileName);
    void SignDocumentProgress(int32_t max, int32_t position, bool& cancel, int phase);
    void setRunning(bool running, int count);
    // The failure of a file: its reason, or "Unknown error". True to go on.
    bool reportFailure(const QString& fileName, const QString& reason, bool last);
    bool moveSigned(const QString& temporary, const QString& target, QString& reason);
    void tell(const QString& text, QWidget* focus = nullptr);
    void buildAppearancePage();
    void buildTemplateButtons(QHBoxLayout* row);
    void paintAppearanceObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                               bool selected);
    void paintBox1MouseDown(QMouseEvent* event);
    void paintBox1MouseMove(QMouseEvent* event);
    void magnifierTick();
    void updateBusy();
    bool loadPendingGraphic();
    void prepareRunAppearance();
    void restoreRunAppearance();
    void addRecentTemplate(const QString& fileName);
    void templateLoaded(const QString& fileName, const TSignTemplate& t);
    QString pfxsText() const;
    bool transparencyApplies() const;

    QStringList FFiles;
    QString FOutputFolder;
    QString FTemplateFile;
    QString FJobPassword;
    bool FConsole = false;
    QString FLog;
    pdf::TCertStore FCerts;
    pdf::TCertificate* FCurrent = nullptr;
    std::vector<std::unique_ptr<pdf::engine::TSigFieldInfo>> FFields;
    // The appearance list: at most one object, which draws the signature.
    std::unique_ptr<pdf::engine::TStampObjectList> FAppearanceList;
    pdf::engine::TStampObject* FAppearance = nullptr;
    void setAppearance(std::unique_ptr<pdf::engine::TStampObject> object);
    Tunits FUnits = TSignTemplate::uMM;
    TRectPosition FAnchor = TSignTemplate::recPCenter;
    // The new field's texts, kept while an existing field is shown.
    QString FKeptPage, FKeptX, FKeptY, FKeptWidth, FKeptHeight;
    int FKeptTab = 1;
    bool FLoading = false;
    std::unique_ptr<pdf::engine::TStampDesignerPainter> FPainter;
    TColor FTransparentColor{clNone};
    // What the colour swatch shows: the colour under the pointer while picking.
    TColor FViewColor{clNone};
    QImage FZoom;
    bool FPicking = false;
    QPoint FPointer{-1, -1};
    QString FPendingGraphic;
    QString FLastLoadedTemplate;
    bool FChangedGraphic = false;
    bool FFancyAuto = false;
    QTimer* FTimers[5] = {};
    bool FFilling = false;
    bool FErrorReported = false;
    bool FCancel = false;
    bool FRunning = false;
    bool FRunFailed = false;
    bool FClosedReported = false;
    bool FSettingsSaved = false;
    bool FShown = false;
    int FSigned = 0;
    int FBatchMax = 1;
    int FBatchPos = 0;
    QString FCurrentFile;
    TPrompter FPrompter;
    std::unique_ptr<TTemporaryFilesList> FPreviewFiles;
};

// The window for an "AddSgn" job; the process's exit code.
int RunAddSignatureJob(TAddSignCfg& cfg, int icon);

} // namespace signing
} // namespace tessivo
