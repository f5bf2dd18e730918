/*
 * Lets a user or a job put digital signatures on PDF files: it builds the window, picks the
 * certificate, places the signature field and runs the signing. Stored values go into the controls
 * through ApplyTemplate and come back out through FillSignOptions, which fills the options handed
 * to the engine. SignBtnClick runs on the GUI thread, and the engine calls back into
 * SignDocumentProgress and SignDocumentError, which pass on a cancel request kept in FCancel.
 * FLoading and FFilling silence handlers while code changes the controls, and FRunning blocks a
 * second run and the closing of the window. The certificate combo and the field combo share their
 * indexes with FCerts and FFields, so each list and its combo must be refilled together.
 */
#include "AddSignatureForm.h"

#include "core/base/Messages.h"
#include "core/base/SystemRoutines.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/ui/CertificateDetailsForm.h"
#include "core/ui/Gauge.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/TimeStampClient.h"
#include "tools/signing/ui/CreateDigitalIDForm.h"
#include "tools/signing/ui/DrawnBox.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/preview/StampPreview.h"
#include "tools/signing/SignStampImageObject.h"
#include <QSpinBox>
#include <QTimer>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QSslSocket>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <sys/stat.h>
#include <cmath>
#include <cstdio>

namespace tessivo::signing {

using pdf::TCertificate;
using pdf::engine::TSigFieldInfo;
using pdf::engine::TSignDocumentOptions;

namespace {

// Object names of the unit menu's actions. The index here, in kUnitCaptions and in UnitItems is
// the numeric value of the unit itself, since Points1Click casts it to Tunits, so the order of the
// three must stay the same.
const char* const kUnitItems[] = {"Inches1", "Centimeters1", "Millimeters1", "Picas1", "Points1"};
const char* const kUnitCaptions[] = {"Inches", "Centimeters", "Millimeters", "Picas", "Points"};
// The grid's buttons, row by row from the top left, as TRectPosition counts.
const char* const kAnchorGlyphs[] = {"\u2196", "\u2191", "\u2197", "\u2190", "\u25cf",
                                     "\u2192", "\u2199", "\u2193", "\u2198"};

// Hands back the pointer with its own type, so a control can be created, named and stored in its
// member in one expression.
template <class W>
W* named(W* w, const QString& name)
{
    w->setObjectName(name);
    return w;
}

QString tr(const char* text) { return TranslateText(QString::fromUtf8(text)); }

QString unknownFailure() { return tr("Operation failed") + QStringLiteral(" - ") + tr("Unknown error"); }

// Tells the window driver about each file written. The preview flag separates a temporary preview
// from a real result.
void reportOutput(const QString& path, bool preview)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("preview"), preview}});
}

// A new file takes the permissions any file made by this user gets.
void giveDefaultPermissions(const QString& file)
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    ::chmod(QFile::encodeName(file).constData(), 0666 & ~mask);
}

} // namespace

// Reads a typed length strictly: the whole text must be one finite number, or the result is 0.
// "12,5" and " +12.5 " both give 12.5, while "12 mm" stops at the space and "1,234.5" stops at its
// second dot, so both give 0. The caller gets no sign of the failure apart from the zero.
double LengthTextToPoints(const QString& text, TSignTemplate::Tunits units)
{
    QByteArray bytes = text.trimmed().toLatin1();
    // from_chars ignores the locale and accepts a dot alone as the decimal mark, so a comma is
    // turned into a dot first.
    bytes.replace(',', '.');
    double value = 0;
    const char* begin = bytes.constData();
    // from_chars refuses a leading plus, so it is stepped over here. A minus needs no such step
    // and gives a negative length.
    if (!bytes.isEmpty() && *begin == '+')
        ++begin;
    const auto r = std::from_chars(begin, bytes.constData() + bytes.size(), value);
    // A partly read text still leaves its first digits in value, and "inf" or "nan" counts as a
    // successful read. Checking the end pointer and finiteness turns both cases into 0.
    if (r.ec != std::errc() || r.ptr != bytes.constData() + bytes.size() || !std::isfinite(value))
        value = 0;
    return UnitsToPoints(Tunits(int(units)), value);
}

// The way back from LengthTextToPoints: the number is converted from points to the unit and
// written as plain text without the unit's name, so it can go straight into an edit field and be
// read again.
QString PointsToLengthText(double points, TSignTemplate::Tunits units)
{
    return QString::fromLatin1(
        pdf::engine::FormatPDFReal(ConvertUnits(uPoints, Tunits(int(units)), points, 1)));
}

QString TlsLibraryPackage() { return QStringLiteral("libssl3"); }

// Returns a reference to the stored check, so a caller can put another function in its place.
// SignBtnClick treats an empty function as "no TLS".
std::function<bool()>& TAddSignatureForm::TlsAvailable()
{
    static std::function<bool()> available = [] { return QSslSocket::supportsSsl(); };
    return available;
}

// ---- creation ------------------------------------------------------------------------------

TAddSignatureForm::TAddSignatureForm(QWidget* owner)
    : TForm(owner, QStringLiteral("AddSignatureForm"), Qt::Window), FPrompter(this)
{
    setWindowTitle(tr("Add digital signature"));
    // Both lists are made before buildControls, so they exist before any control or handler can
    // need them.
    FPreviewFiles = std::make_unique<TTemporaryFilesList>();
    FAppearanceList = std::make_unique<pdf::engine::TStampObjectList>(this);
    buildControls();
    // FormCreate.
    OptionsPageControl->setCurrentIndex(0);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    SetFormPosition(this, poScreenCenter);
    // The store must be loaded before the combo is filled, because FillCertificatesCombo reads the
    // names from FCerts.
    FCerts.LoadSystemStore(QStringLiteral("My"));
    FillCertificatesCombo();
    PositionTypeTabControl->setCurrentIndex(1);
    // The handlers from here on are called directly because Qt sends no change signal when a
    // control already has the value set. The time stamp box, for one, starts unchecked, so without
    // its call TSAOptGroup would stay enabled.
    PositionTypeTabControlChange();
    AddTimeStampClick();
    RelativeToSelectorClick();
    FieldTypeChangeClick();
    LoadForm();
}

TAddSignatureForm::~TAddSignatureForm()
{
    // FormDestroy: the preview copies go with the window.
    FPreviewFiles.reset();
    FFields.clear();
    // FAppearance is a plain pointer, so it is cleared before the list is destroyed. Nothing that
    // runs during that destruction can then reach an object through it.
    FAppearance = nullptr;
    FAppearanceList.reset();
}

// Creates the controls first and makes nearly all connections at the end, so that setting start
// values here does not call handlers that use controls not yet built. The object names are set on
// the controls that other code may look up by name.
void TAddSignatureForm::buildControls()
{
    auto* layout = new QVBoxLayout(this);

    DigitalIDPanel = named(new QWidget(this), QStringLiteral("DigitalIDPanel"));
    auto* idGrid = new QGridLayout(DigitalIDPanel);
    idGrid->setContentsMargins(0, 0, 0, 0);
    SignAsLabel = named(new QLabel(tr("Sign as"), DigitalIDPanel), QStringLiteral("SignAsLabel"));
    CertsListComboBox = named(new QComboBox(DigitalIDPanel), QStringLiteral("CertsListComboBox"));
    // These two commands stay the last items of the combo. CertsListComboBoxChange finds them by
    // counting from the end, and the certificates are inserted in front of them, so a
    // certificate's combo index equals its index in FCerts.
    CertsListComboBox->addItem(tr("Create a new digital ID..."));
    CertsListComboBox->addItem(tr("Open a digital ID file (PFX)..."));
    ViewCertificateBtn = named(new QToolButton(DigitalIDPanel), QStringLiteral("ViewCertificateBtn"));
    ViewCertificateBtn->setText(QStringLiteral("..."));
    ViewCertificateBtn->setToolTip(tr("View the digital ID"));
    PFXPasswordLabel = named(new QLabel(tr("Password"), DigitalIDPanel), QStringLiteral("PFXPasswordLabel"));
    PFXPasswordEdit = named(new QLineEdit(DigitalIDPanel), QStringLiteral("PFXPasswordEdit"));
    PFXPasswordEdit->setEchoMode(QLineEdit::Password);
    IssuerLabel = named(new QLabel(DigitalIDPanel), QStringLiteral("IssuerLabel"));
    idGrid->addWidget(SignAsLabel, 0, 0);
    idGrid->addWidget(CertsListComboBox, 0, 1);
    idGrid->addWidget(ViewCertificateBtn, 0, 2);
    idGrid->addWidget(PFXPasswordLabel, 1, 0);
    idGrid->addWidget(PFXPasswordEdit, 1, 1);
    idGrid->addWidget(IssuerLabel, 2, 1, 1, 2);
    idGrid->setColumnStretch(1, 1);
    layout->addWidget(DigitalIDPanel);

    OptionsPageControl = named(new QTabWidget(this), QStringLiteral("OptionsPageControl"));
    layout->addWidget(OptionsPageControl, 1);

    // Signer and appearance.
    auto* signer = named(new QWidget, QStringLiteral("SignerTabSheet"));
    auto* signerForm = new QFormLayout(signer);
    SignersName = named(new QLineEdit(signer), QStringLiteral("SignersName"));
    SignersLocation = named(new QLineEdit(signer), QStringLiteral("SignersLocation"));
    SignersReason = named(new QLineEdit(signer), QStringLiteral("SignersReason"));
    SignersContactInfo = named(new QLineEdit(signer), QStringLiteral("SignersContactInfo"));
    SignHashAlg = named(new QComboBox(signer), QStringLiteral("SignHashAlg"));
    // The position in this list is what counts: SignBtnClick passes the index to BeginSigning, the
    // template stores it as 0 to 3, and the warning below tests for index 0. A new entry in the
    // middle would change the meaning of stored templates.
    SignHashAlg->addItems({QStringLiteral("SHA-1"), QStringLiteral("SHA-256"), QStringLiteral("SHA-384"),
                           QStringLiteral("SHA-512")});
    SignHashAlg->setCurrentIndex(1);
    signerForm->addRow(tr("Name"), SignersName);
    signerForm->addRow(tr("Location"), SignersLocation);
    signerForm->addRow(tr("Reason"), SignersReason);
    signerForm->addRow(tr("Contact info"), SignersContactInfo);
    signerForm->addRow(tr("Hash"), SignHashAlg);
    OptionsPageControl->addTab(signer, tr("Signature"));

    // Placement.
    auto* place = named(new QWidget, QStringLiteral("PositionTabSheet"));
    auto* placeGrid = new QGridLayout(place);
    PositionNewField = named(new QRadioButton(tr("New signature field"), place), QStringLiteral("PositionNewField"));
    PositionExistingField = named(new QRadioButton(tr("Existing signature field"), place),
                                  QStringLiteral("PositionExistingField"));
    PositionNewField->setChecked(true);
    SignatureFieldNameCB = named(new QComboBox(place), QStringLiteral("SignatureFieldNameCB"));
    PosPageLabel = named(new QLabel(tr("Page"), place), QStringLiteral("PosPageLabel"));
    PosPageNumber = named(new QLineEdit(QStringLiteral("1"), place), QStringLiteral("PosPageNumber"));
    UnitsBtn = named(new QToolButton(place), QStringLiteral("UnitsBtn"));
    UnitsPopupMenu = named(new QMenu(this), QStringLiteral("UnitsPopupMenu"));
    for (int i = 0; i < 5; ++i) {
        UnitItems[i] = named(UnitsPopupMenu->addAction(tr(kUnitCaptions[i])), QString::fromLatin1(kUnitItems[i]));
        UnitItems[i]->setCheckable(true);
        // The index is captured by value, so each action keeps its own unit number after the loop
        // ends.
        connect(UnitItems[i], &QAction::triggered, this, [this, i] { Points1Click(i); });
    }
    UnitItems[FUnits]->setChecked(true);
    UnitsBtn->setText(tr("Units"));
    PositionTypeTabControl = named(new QTabWidget(place), QStringLiteral("PositionTypeTabControl"));
    // This tab widget serves as a tab bar alone: its pages are empty and its height is cut down to
    // the bar. The real pages lie in PositionTypeNotebook, which PositionTypeTabControlChange
    // switches to the same index, so both must hold Absolute at 0 and Relative at 1.
    PositionTypeTabControl->addTab(new QWidget, tr("Absolute"));
    PositionTypeTabControl->addTab(new QWidget, tr("Relative"));
    PositionTypeTabControl->setMaximumHeight(PositionTypeTabControl->tabBar()->sizeHint().height() + 2);
    PositionTypeNotebook = named(new QStackedWidget(place), QStringLiteral("PositionTypeNotebook"));
    auto* absolute = named(new QWidget, QStringLiteral("AbsolutePage"));
    auto* absForm = new QFormLayout(absolute);
    SignatureX = named(new QLineEdit(QStringLiteral("0"), absolute), QStringLiteral("SignatureX"));
    SignatureY = named(new QLineEdit(QStringLiteral("0"), absolute), QStringLiteral("SignatureY"));
    absForm->addRow(QStringLiteral("X"), SignatureX);
    absForm->addRow(QStringLiteral("Y"), SignatureY);
    auto* relative = named(new QWidget, QStringLiteral("RelativePage"));
    auto* relGrid = new QGridLayout(relative);
    auto* anchors = new QGridLayout;
    // The index is the anchor itself and also gives the grid cell. Button 5, for instance, lands
    // in row 5 / 3 = 1 and column 5 % 3 = 2, the right edge of the middle row, and carries the
    // right arrow and the name SpeedButton6.
    for (int i = 0; i < 9; ++i) {
        SpeedButtons[i] = named(new QToolButton(relative), QStringLiteral("SpeedButton%1").arg(i + 1));
        SpeedButtons[i]->setText(QString::fromUtf8(kAnchorGlyphs[i]));
        SpeedButtons[i]->setCheckable(true);
        SpeedButtons[i]->setAutoExclusive(true);
        SpeedButtons[i]->setProperty("tag", i);
        anchors->addWidget(SpeedButtons[i], i / 3, i % 3);
        connect(SpeedButtons[i], &QToolButton::clicked, this, [this, i] { SpeedButton1Click(i); });
    }
    SpeedButtons[FAnchor]->setChecked(true);
    SignatureXOffset = named(new QLineEdit(QStringLiteral("0"), relative), QStringLiteral("SignatureXOffset"));
    SignatureYOffset = named(new QLineEdit(QStringLiteral("0"), relative), QStringLiteral("SignatureYOffset"));
    RelativeToPage = named(new QRadioButton(tr("Relative to the page"), relative), QStringLiteral("RelativeToPage"));
    RelativeToKeyword = named(new QRadioButton(tr("Relative to the keyword"), relative),
                              QStringLiteral("RelativeToKeyword"));
    RelativeToPage->setChecked(true);
    RelativeSearchKeywordEdit = named(new QLineEdit(relative), QStringLiteral("RelativeSearchKeywordEdit"));
    relGrid->addLayout(anchors, 0, 0, 4, 1);
    relGrid->addWidget(RelativeToPage, 0, 1, 1, 2);
    relGrid->addWidget(RelativeToKeyword, 1, 1);
    relGrid->addWidget(RelativeSearchKeywordEdit, 1, 2);
    relGrid->addWidget(new QLabel(tr("X offset"), relative), 2, 1);
    relGrid->addWidget(SignatureXOffset, 2, 2);
    relGrid->addWidget(new QLabel(tr("Y offset"), relative), 3, 1);
    relGrid->addWidget(SignatureYOffset, 3, 2);
    PositionTypeNotebook->addWidget(absolute);
    PositionTypeNotebook->addWidget(relative);
    SignatureWidth = named(new QLineEdit(QStringLiteral("50"), place), QStringLiteral("SignatureWidth"));
    SignatureHeight = named(new QLineEdit(QStringLiteral("20"), place), QStringLiteral("SignatureHeight"));
    placeGrid->addWidget(PositionNewField, 0, 0, 1, 2);
    placeGrid->addWidget(PositionExistingField, 1, 0);
    placeGrid->addWidget(SignatureFieldNameCB, 1, 1, 1, 3);
    placeGrid->addWidget(PosPageLabel, 2, 0);
    placeGrid->addWidget(PosPageNumber, 2, 1);
    placeGrid->addWidget(UnitsBtn, 2, 3);
    placeGrid->addWidget(PositionTypeTabControl, 3, 0, 1, 4);
    placeGrid->addWidget(PositionTypeNotebook, 4, 0, 1, 4);
    placeGrid->addWidget(new QLabel(tr("Width"), place), 5, 0);
    placeGrid->addWidget(SignatureWidth, 5, 1);
    placeGrid->addWidget(new QLabel(tr("Height"), place), 5, 2);
    placeGrid->addWidget(SignatureHeight, 5, 3);
    OptionsPageControl->addTab(place, tr("Position"));

    // Time stamp.
    TimeStampTabSheet = named(new QWidget, QStringLiteral("TimeStampTabSheet"));
    auto* tsLayout = new QVBoxLayout(TimeStampTabSheet);
    AddTimeStamp = named(new QCheckBox(tr("Add a time stamp"), TimeStampTabSheet), QStringLiteral("AddTimeStamp"));
    TSAOptGroup = named(new QGroupBox(tr("Time Stamp Authority"), TimeStampTabSheet), QStringLiteral("TSAOptGroup"));
    auto* tsForm = new QFormLayout(TSAOptGroup);
    TSAUrl = named(new QLineEdit(TSAOptGroup), QStringLiteral("TSAUrl"));
    TSAUserName = named(new QLineEdit(TSAOptGroup), QStringLiteral("TSAUserName"));
    TSAPassword = named(new QLineEdit(TSAOptGroup), QStringLiteral("TSAPassword"));
    TSAPassword->setEchoMode(QLineEdit::Password);
    TSAHashAlg = named(new QComboBox(TSAOptGroup), QStringLiteral("TSAHashAlg"));
    // As with SignHashAlg, the index is the stored and passed value. Indexes below 2 are the ones
    // that bring up the warning.
    TSAHashAlg->addItems({QStringLiteral("MD5"), QStringLiteral("SHA-1"), QStringLiteral("SHA-256")});
    TSAHashAlg->setCurrentIndex(2);
    tsForm->addRow(tr("Server URL"), TSAUrl);
    tsForm->addRow(tr("User name"), TSAUserName);
    tsForm->addRow(tr("Password"), TSAPassword);
    tsForm->addRow(tr("Hash"), TSAHashAlg);
    tsLayout->addWidget(AddTimeStamp);
    tsLayout->addWidget(TSAOptGroup);
    tsLayout->addStretch(1);
    OptionsPageControl->addTab(TimeStampTabSheet, tr("Time stamp"));
    buildAppearancePage();

    auto* saveRow = new QHBoxLayout;
    FileSaveMode = named(new QComboBox(this), QStringLiteral("FileSaveMode"));
    // The index chooses the branch in SignBtnClick: 0 signs in place, 1 signs in place with a
    // backup and 2 writes elsewhere. ApplyConfig and the template use the same numbers.
    FileSaveMode->addItems({tr("Sign the files in place"), tr("Sign the files and keep a backup"),
                            tr("Save the signed files into a folder")});
    FileSaveMode->setCurrentIndex(2);
    saveRow->addWidget(new QLabel(tr("Output"), this));
    saveRow->addWidget(FileSaveMode, 1);
    buildTemplateButtons(saveRow);
    layout->addLayout(saveRow);

    Panel3 = named(new QWidget(this), QStringLiteral("Panel3"));
    auto* buttons = new QHBoxLayout(Panel3);
    buttons->setContentsMargins(0, 0, 0, 0);
    Label3 = named(new QLabel(Panel3), QStringLiteral("Label3"));
    ProgressBar1 = named(new TGauge(Panel3), QStringLiteral("ProgressBar1"));
    ProgressBar2 = named(new TGauge(Panel3), QStringLiteral("ProgressBar2"));
    // The gauges and Label3 stay hidden until setRunning or a search phase shows them.
    for (TGauge* g : {ProgressBar1, ProgressBar2}) {
        g->setMinimumHeight(16);
        g->setVisible(false);
    }
    Label3->setVisible(false);
    PreviewBtn = named(new QPushButton(tr("Preview"), Panel3), QStringLiteral("PreviewBtn"));
    Button1 = named(new QPushButton(tr("Sign"), Panel3), QStringLiteral("Button1"));
    CancelBtn = named(new QPushButton(tr("Close"), Panel3), QStringLiteral("CancelBtn"));
    // Push buttons in a dialog become automatic default buttons, which Enter would press. Turning
    // that off, together with the Enter case in keyPressEvent, keeps a stray Enter from starting a
    // run.
    for (QPushButton* b : {PreviewBtn, Button1, CancelBtn})
        b->setAutoDefault(false);
    auto* status = new QVBoxLayout;
    status->addWidget(Label3);
    status->addWidget(ProgressBar1);
    status->addWidget(ProgressBar2);
    buttons->addWidget(PreviewBtn);
    buttons->addLayout(status, 1);
    buttons->addWidget(Button1);
    buttons->addWidget(CancelBtn);
    layout->addWidget(Panel3);

    // While FillCertificatesCombo or selectCertificate changes the combo, the index passes through
    // values that mean nothing, so the handler is held back by FFilling. Without this, a passing
    // index could open the file or create dialog.
    connect(CertsListComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            CertsListComboBoxChange();
    });
    // The filter catches the Delete key and the mouse press that opens the list; see eventFilter.
    CertsListComboBox->installEventFilter(this);
    connect(ViewCertificateBtn, &QToolButton::clicked, this, [this] { ViewCertificateBtnClick(); });
    // One of the two radio buttons is enough, because toggled fires both when it is checked and
    // when it is cleared. The same holds for RelativeToKeyword below.
    connect(PositionExistingField, &QRadioButton::toggled, this, [this] { FieldTypeChangeClick(); });
    connect(SignatureFieldNameCB, &QComboBox::currentIndexChanged, this, [this] { SignatureFieldNameCBChange(); });
    connect(PositionTypeTabControl, &QTabWidget::currentChanged, this, [this] { PositionTypeTabControlChange(); });
    connect(RelativeToKeyword, &QRadioButton::toggled, this, [this] { RelativeToSelectorClick(); });
    connect(UnitsBtn, &QToolButton::clicked, this, [this] { UnitsBtnClick(); });
    connect(AddTimeStamp, &QCheckBox::toggled, this, [this] { AddTimeStampClick(); });
    // Weak hashes stay selectable, with a warning.
    connect(SignHashAlg, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == 0 && !FLoading)
            FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"),
                           tr("SHA-1 is no longer considered secure: verifiers may reject this signature."));
    });
    connect(TSAHashAlg, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 2 && !FLoading)
            FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"),
                           tr("MD5 and SHA-1 are no longer considered secure for time stamps."));
    });
    // Both buttons share one handler, and the object passed tells it whether to sign or to make a
    // preview.
    connect(Button1, &QPushButton::clicked, this, [this] { SignBtnClick(Button1); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { SignBtnClick(PreviewBtn); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

// ---- the job --------------------------------------------------------------------------------

bool TAddSignatureForm::ApplyConfig(const TAddSignCfg& cfg)
{
    // Set before the first check, so that a missing template can already be reported on the
    // console. On that failure nothing of the job has been taken over into the window yet.
    FConsole = AttachParentConsole();
    if (!cfg.TemplateFile.isEmpty() && !QFileInfo(cfg.TemplateFile).isFile()) {
        LogMessage(tr("Template file not found"));
        return false;
    }
    FTemplateFile = cfg.TemplateFile;
    // A given output folder decides the mode: it selects "save into a folder", and CreateBackup is
    // then not looked at. Without a folder the files are signed in place, with a backup if
    // CreateBackup is not 0.
    if (!cfg.OutputFolder.isEmpty()) {
        FOutputFolder = cfg.OutputFolder;
        if (!FOutputFolder.endsWith(QLatin1Char('/')))
            FOutputFolder += QLatin1Char('/');
        FileSaveMode->setCurrentIndex(2);
    } else {
        FileSaveMode->setCurrentIndex(cfg.CreateBackup != 0 ? 1 : 0);
    }
    // The job's password arrives as bytes in the ANSI code page. It is kept in FJobPassword as
    // well as in the edit field, because CertsListComboBoxChange rewrites that field each time the
    // certificate changes.
    FJobPassword = CodePageToWideStr(cfg.PFXPassword, kAnsiCodePage);
    PFXPasswordEdit->setText(FJobPassword);
    FFiles.clear();
    // Empty names are dropped, so FFiles.first() and the file count in SignBtnClick stand for real
    // entries.
    for (const QString& f : cfg.Files)
        if (!f.isEmpty())
            FFiles << f;
    return true;
}

// Writes to stderr when there is a console or no visible window, and adds the text to FLog in
// either case. The flush makes a line appear before a job that ends soon after.
void TAddSignatureForm::LogMessage(const QString& text)
{
    // A window that is not shown (a job ending before it) has only the
    // console to say it on.
    if (FConsole || !isVisible()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    }
    FLog += text + QStringLiteral("\r\n");
}

// The focus moves before the message opens, so the user is back at the field in question when the
// message closes.
void TAddSignatureForm::tell(const QString& text, QWidget* focus)
{
    if (focus)
        focus->setFocus();
    FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
}

// Copies a template into the controls while FLoading is set, so that handlers which test it, and
// the weak hash warnings, stay silent while the values are half old and half new. Once everything
// is in place, the same handlers are called by hand at the end to bring the enabled and visible
// states into line. Ownership of an embedded certificate or graphic moves from the template to the
// form.
void TAddSignatureForm::ApplyTemplate(TSignTemplate& t)
{
    FLoading = true;
    auto ansi = [](const QByteArray& b) { return CodePageToWideStr(b, kAnsiCodePage); };
    // 1.
    AddTimeStamp->setChecked(t.AddTimeStamp);
    TSAUrl->setText(ansi(t.TSAUrl));
    TSAUserName->setText(ansi(t.TSAUserName));
    TSAPassword->setText(ansi(t.TSAPassword));
    // Indexes from a template are clamped to the combo's range, so a value from outside picks the
    // nearest entry instead of clearing the selection.
    TSAHashAlg->setCurrentIndex(std::clamp(t.TSAHashAlgIndex, 0, 2));
    SignHashAlg->setCurrentIndex(std::clamp(t.SignHashAlgIndex, 0, 3));
    SignersName->setText(ansi(t.SignersName));
    SignersLocation->setText(ansi(t.SignersLocation));
    SignersReason->setText(ansi(t.SignersReason));
    SignersContactInfo->setText(ansi(t.SignersContactInfo));
    ShowFancyCanvasBtn->setChecked(t.PatternedCanvas);
    FFancyAuto = false;
    // 2.-3.
    PosPageNumber->setText(!t.SignPosPagesList.isEmpty() ? ansi(t.SignPosPagesList)
                                                         : QString::number(t.SignPosPageIndex));
    PositionTypeTabControl->setCurrentIndex(std::clamp(t.SignPositionType, 0, 1));
    PositionTypeTabControlChange();
    SignatureX->setText(ansi(t.SignatureX));
    SignatureY->setText(ansi(t.SignatureY));
    SignatureWidth->setText(ansi(t.SignatureWidth));
    SignatureHeight->setText(ansi(t.SignatureHeight));
    SignatureXOffset->setText(ansi(t.SignatureXOffset));
    SignatureYOffset->setText(ansi(t.SignatureYOffset));
    // These copies are what FieldTypeChangeClick restores when the user goes from an existing
    // field back to a new one. If an existing field was selected before the template came and the
    // template wants a new one, the call at the end of this method restores them, and old copies
    // would overwrite the template's position.
    FKeptPage = PosPageNumber->text();
    FKeptX = SignatureX->text();
    FKeptY = SignatureY->text();
    FKeptWidth = SignatureWidth->text();
    FKeptHeight = SignatureHeight->text();
    FKeptTab = PositionTypeTabControl->currentIndex();
    // Set directly and not through SpeedButton1Click, because that method sets both offsets to 0
    // and would wipe the ones just loaded.
    FAnchor = TRectPosition(std::clamp(int(t.RelativeMainPosition), 0, 8));
    SpeedButtons[FAnchor]->setChecked(true);
    (t.RelativeToKeywordPosition ? RelativeToKeyword : RelativeToPage)->setChecked(true);
    RelativeSearchKeywordEdit->setText(ansi(t.RelativeKeyword));
    // Changes the unit alone. The lengths set above are not converted, so they are read in the
    // template's unit, as they were stored.
    Points1Click(std::clamp(int(t.Units), 0, 4));
    // 4.
    const QString fieldName = ansi(t.SignatureFieldName);
    if (!fieldName.isEmpty()) {
        // The search runs over FFields because its order is the combo's order, so the position
        // found can be used as the combo index.
        int found = -1;
        for (size_t i = 0; i < FFields.size(); ++i)
            if (FFields[i]->FullName == fieldName) {
                found = int(i);
                break;
            }
        PositionExistingField->setChecked(true);
        if (found >= 0) {
            SignatureFieldNameCB->setCurrentIndex(found);
        } else {
            // A field the first file does not have stays typed.
            SignatureFieldNameCB->setEditable(true);
            // An editable combo makes FillSignOptions take the typed text as the field name
            // instead of looking it up in FFields.
            SignatureFieldNameCB->setEditText(fieldName);
        }
    } else {
        PositionNewField->setChecked(true);
    }
    // 5.
    FileSaveMode->setCurrentIndex(std::clamp(t.FileSaveModeType, 0, 2));
    // 6.
    if (TCertificate* c = t.Certificate()) {
        int index = -1;
        // An embedded certificate is moved into FCerts and becomes its last entry. Any other is
        // looked up among the loaded ones, and if it is missing IndexOf's result leads
        // selectCertificate to clear the selection.
        if (t.OwnsCertificate() && t.EmbedResources) {
            FCerts.Add(t.TakeCertificate());
            index = FCerts.Count() - 1;
        } else {
            index = FCerts.IndexOf(*c);
        }
        // The combo must be refilled before selecting, since a certificate just added has no item
        // yet and refilling clears the selection.
        FillCertificatesCombo();
        selectCertificate(index);
    }
    // 7.
    FTransparentColor = FViewColor = t.TransparentColor;
    TransparentColorView->update();
    TransparentColorTolerance->setValue(std::clamp(t.TransparentColorTolerance, 0, 442));
    // 8.
    bool graphicLoaded = true;
    if (t.AppearanceType == 1) {
        GraphicImageFile->setChecked(true);
        if (GraphicImageFile->isVisible())
            GraphicImageFile->setFocus();
        // A spin box cuts a value down to its current maximum. If the last graphic had one page,
        // the maximum would be 1 and a stored page 5 would become 1, so the limit is raised first.
        // Step 10 lowers it to the real page count once the graphic is known.
        PageNum->setMaximum(10000);
        PageNum->setValue(std::clamp(t.GraphicPageIndex, 1, 10000));
        if (t.AppearanceObject() && t.OwnsAppearanceObject()) {
            // With the object in hand nothing is left to load, so a file name still waiting from
            // an earlier template is cleared. Otherwise loadPendingGraphic would find that name at
            // the start of the run.
            FPendingGraphic.clear();
            setAppearance(t.TakeAppearanceObject());
            if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance);
                image && image->FOriginalImageFile.isEmpty())
                image->FOriginalImageFile = image->ImageFileName;
            FAppearance->Anchor = pdf::engine::recPCenter;
            FAppearance->Changed = 1;
            UpdateAppearancePreview(false);
        } else if (!t.AppearanceGraphicFilename.isEmpty() && FAppearance
                   && (t.AppearanceGraphicFilename == AppearanceFileOf(FAppearance))) {
            // The graphic shown already (one a template carried): kept.
            FPendingGraphic.clear();
            FAppearance->Changed = 1;
            UpdateAppearancePreview(false);
        } else if (!t.AppearanceGraphicFilename.isEmpty()) {
            // Loaded when the appearance page is shown, or at the run.
            setAppearance(nullptr);
            FPendingGraphic = t.AppearanceGraphicFilename;
            if (isVisible() && OptionsPageControl->currentWidget() == TabSheet2)
                graphicLoaded = loadPendingGraphic();
        } else {
            UpdateAppearancePreview(false);
        }
    } else {
        GraphicInvisible->setChecked(true);
    }
    (void)graphicLoaded;
    // Lowered before the handlers of steps 9 and 10 run, because those that test FLoading return
    // at once while it is set.
    FLoading = false;
    // 9.
    AppearanceTypeChangeClick(false);
    // 10.
    if (FAppearance) {
        // Raised once more, because lowering the maximum can change the page value and so send
        // signals.
        FLoading = true;
        if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance)) {
            // An image not painted yet is painted once first, so that Picture and the frame count
            // are there to be read.
            if (!image->Picture)
                stamps::PaintStampImageObject(*image, *FPainter, false);
            PageNum->setMaximum(std::max(image->FrameCount, 1));
            // The box counts from 1 and FrameIndex from 0. If the template asks for page 5 and the
            // image has 3 frames, the maximum of 3 cuts the box to 3 and the index becomes 2.
            image->FrameIndex = PageNum->value() - 1;
        } else if (auto* page = dynamic_cast<stamps::TStampPDFPageObject*>(FAppearance)) {
            PageNum->setMaximum(std::max(page->SourcePageCount, 1));
        }
        FLoading = false;
    }
    UpdateTransparencyControls();
    if (FAppearance && transparencyApplies()) {
        UpdateAppearancePreview(false);
        // The preview is drawn again only if the transparent colour changed the object.
        if (ApplyTransparentColor(*FAppearance, FTransparentColor, TransparentColorTolerance->value(), true))
            UpdateAppearancePreview(false);
    }
    // These four were silent or skipped during loading. Together they set the enabled fields, the
    // keyword row, the time stamp group and the certificate buttons to match the values just
    // loaded.
    FieldTypeChangeClick();
    RelativeToSelectorClick();
    AddTimeStampClick();
    CertsListComboBoxChange();
}

// ---- digital IDs --------------------------------------------------------------------------------

void TAddSignatureForm::FillCertificatesCombo()
{
    // Rebuilds the certificate items and leaves nothing selected. FCurrent is not touched here, so
    // after a change of FCerts the caller must go on to selectCertificate before FCurrent is used.
    FFilling = true;
    // Certificates stand in front, so removing item 0 until two are left keeps just the two
    // commands.
    while (CertsListComboBox->count() > 2)
        CertsListComboBox->removeItem(0);
    // Going backwards and inserting at 0 keeps the order of FCerts: entries 2, 1 and 0 are
    // inserted one after another and end up as 0, 1, 2.
    for (int i = FCerts.Count() - 1; i >= 0; --i)
        CertsListComboBox->insertItem(0, FCerts.GetCertificate(i)->SubjectName);
    CertsListComboBox->setCurrentIndex(-1);
    FFilling = false;
}

// Selects an entry and then runs the change handler exactly once, even if the index is the same as
// before and Qt would send no signal. That matters when the entry at this index has been replaced.
// An index outside FCerts clears the selection.
void TAddSignatureForm::selectCertificate(int index)
{
    FFilling = true;
    CertsListComboBox->setCurrentIndex(index >= 0 && index < FCerts.Count() ? index : -1);
    FFilling = false;
    CertsListComboBoxChange();
}

// Works out what the chosen item means by its distance from the end. With 3 certificates the count
// is 5: items 0 to 2 are certificates, 3 creates an ID and 4 opens a file. A command item ends by
// calling selectCertificate, which comes back here with a certificate index or -1, so the command
// does not repeat.
void TAddSignatureForm::CertsListComboBoxChange()
{
    const int index = CertsListComboBox->currentIndex();
    const int count = CertsListComboBox->count();
    // Without a new ID the combo goes back to the ID chosen before.
    const auto chosenBefore = [this] {
        // The earlier choice is found by its pointer, as the combo has already moved on to the
        // command item. FCurrent still holds that choice because it is changed only further down.
        for (int i = 0; i < FCerts.Count(); ++i)
            if (FCerts.GetCertificate(i) == FCurrent)
                return i;
        return -1;
    };
    // 3. The last item opens a PKCS#12 file.
    if (index == count - 1 && index >= 0) {
        int before = chosenBefore();
        const QStringList chosen = FPrompter.AskOpenFiles(tr("Open a digital ID file"),
                                                          tr("Digital ID files (*.pfx *.p12)"), QString());
        // The file is tried with an empty password first; AddPFXCertificate asks for one if that
        // does not open it.
        if (!chosen.isEmpty() && AddPFXCertificate(chosen.first(), QString())) {
            FillCertificatesCombo();
            // A new entry goes to the end of FCerts, so its index is the count less one.
            before = FCerts.Count() - 1;
        }
        selectCertificate(before);
        return;
    }
    // 4. The next-to-last makes a new ID.
    if (index == count - 2 && index >= 0) {
        int before = chosenBefore();
        TCreateDigitalIDForm create(this);
        create.SHA2Capable = IsSHA2SigningSupported();
        if (create.exec() == QDialog::Accepted && create.CreatedCertificate) {
            TCertificate* copy = FCerts.AddCopy(*create.CreatedCertificate);
            // The new object shares the file: it must outlive the dialog's.
            if (copy && create.CreatedCertificate->DeletePFXFile) {
                // Moves the duty to delete the file from the dialog's object to the copy. If both
                // kept the flag, the dialog's object would delete the file when it is destroyed at
                // the end of this block, and the copy would lose its file.
                copy->DeletePFXFile = true;
                create.CreatedCertificate->DeletePFXFile = false;
            }
            FillCertificatesCombo();
            before = FCerts.Count() - 1;
        }
        selectCertificate(before);
        return;
    }
    // 1.-2.
    const bool selected = index >= 0 && index < count - 2;
    // With no certificate selected, including index -1, FCurrent is null and the view, preview and
    // sign buttons are off. The handlers behind those buttons can therefore expect a current
    // certificate, but still check for it.
    FCurrent = selected ? FCerts.GetCertificate(index) : nullptr;
    ViewCertificateBtn->setEnabled(selected);
    PreviewBtn->setEnabled(selected);
    Button1->setEnabled(selected);
    IssuerLabel->setText(tr("Issuer") + QLatin1Char(':') + (FCurrent ? QLatin1Char(' ') + FCurrent->IssuerName : QString()));
    // 5. The password row of an ID not opened yet; the job's password stays
    // in it for the job's ID.
    const bool needsPassword = FCurrent && !FCurrent->PFXFileName.isEmpty() && !FCurrent->KeyOpen();
    PFXPasswordLabel->setVisible(needsPassword);
    PFXPasswordEdit->setVisible(needsPassword);
    PFXPasswordEdit->setText(needsPassword ? FJobPassword : QString());
}

// Forgets the selected ID if it came from a file. The two command items fail the range check,
// since their indexes are not below FCerts.Count().
void TAddSignatureForm::CertsListComboBoxKeyDown(int key)
{
    if (key != Qt::Key_Delete)
        return;
    const int index = CertsListComboBox->currentIndex();
    if (index < 0 || index >= FCerts.Count())
        return;
    TCertificate* c = FCerts.GetCertificate(index);
    // IDs of the store stay; only a remembered file is forgotten.
    if (c->InStore || c->PFXFileName.isEmpty())
        return;
    // FCurrent may still point at the entry removed here. It is set anew by selectCertificate two
    // lines below, so nothing in between may use it.
    FCerts.Remove(index);
    FillCertificatesCombo();
    // The entry before the removed one is selected: removing 3 selects 2, and removing 0 selects
    // the new 0 if any entry is left.
    selectCertificate(FCerts.Count() == 0 ? -1 : std::max(index - 1, 0));
}

// Widens the drop-down list to its longest item plus some room, so long subject names can be read
// although the combo itself stays narrow. The list is never made narrower than the combo.
void TAddSignatureForm::CertsListComboBoxDropDown()
{
    int widest = CertsListComboBox->width();
    const QFontMetrics fm(CertsListComboBox->font());
    for (int i = 0; i < CertsListComboBox->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(CertsListComboBox->itemText(i)) + 30);
    CertsListComboBox->view()->setMinimumWidth(widest);
}

// An empty optional means the question was cancelled. An empty string is an answer, as a file may
// have an empty password.
std::optional<QString> TAddSignatureForm::AskPFXPassword()
{
    return FPrompter.AskSecret(QStringLiteral("Enter password"),
                               QStringLiteral("To use this Digital ID you need to provide its protecting password"));
}

// Asks for the password again and again until it fits or the user cancels. The password is passed
// by value because each answer overwrites it. Once it fits, a file that still cannot be added ends
// the loop with an error, because another password would not help. On success the new entry is in
// FCerts, but the caller must refill the combo.
bool TAddSignatureForm::AddPFXCertificate(const QString& fileName, QString password)
{
    for (;;) {
        if (pdf::VerifyPFXFilePassword(fileName, password)) {
            try {
                // A result of false and an exception are treated alike: both fall through to the
                // message below.
                if (FCerts.AddFromPFXFile(fileName, password))
                    return true;
            } catch (const std::exception&) {
            }
            tell(tr("Invalid digital ID"));
            return false;
        }
        const std::optional<QString> typed = AskPFXPassword();
        if (!typed)
            return false;
        password = *typed;
    }
}

// Makes sure the selected ID can sign, asking for its password if needed. IDs without a file and
// IDs with an open key pass at once. Otherwise the file is opened as a new last entry, which then
// takes the old one's place: with 3 entries and index 1, the opened ID arrives at 3, is taken out
// again and replaces entry 1. On success FCurrent is a different object from before, so pointers
// taken earlier must not be kept.
bool TAddSignatureForm::EnsureCertificateOpened()
{
    if (!FCurrent)
        return false;
    if (FCurrent->KeyOpen() || FCurrent->PFXFileName.isEmpty())
        return true;
    // Noted before the combo is rebuilt, because FillCertificatesCombo clears the selection.
    const int index = CertsListComboBox->currentIndex();
    const int before = FCerts.Count();
    // An unchanged count means no new entry came in, and then the last entry would be some other
    // ID that must not be taken.
    if (!AddPFXCertificate(FCurrent->PFXFileName, PFXPasswordEdit->text()) || FCerts.Count() == before)
        return false;
    // The opened ID takes the old entry's place; an unpacked file goes with
    // the old entry.
    std::unique_ptr<TCertificate> opened = FCerts.Take(FCerts.Count() - 1);
    opened->InStore = FCurrent->InStore;
    if (FCurrent->DeletePFXFile) {
        // A template's unpacked ID stays temporary: its file goes with it.
        opened->PFXFileName = FCurrent->PFXFileName;
        opened->DeletePFXFile = true;
        // Cleared before Replace drops the old entry, so that the file now belonging to the opened
        // ID is not deleted along with it.
        FCurrent->DeletePFXFile = false;
    }
    FCerts.Replace(index, std::move(opened));
    // The old object has left the list, so the pointer is dropped until selectCertificate sets it
    // to the opened ID.
    FCurrent = nullptr;
    FillCertificatesCombo();
    selectCertificate(index);
    return FCurrent != nullptr;
}

void TAddSignatureForm::ViewCertificateBtnClick()
{
    if (!EnsureCertificateOpened() || !FCurrent)
        return;
    ShowCertificateDetails(this, FCurrent->Details());
}

// ---- placement ---------------------------------------------------------------------------------------

void TAddSignatureForm::LoadSignatureFields()
{
    // Reads the empty signature fields of the first file; the other files of a batch are not
    // looked at. FFields is emptied before the combo, so a change signal sent by the clearing
    // finds no entry to use.
    FFields.clear();
    SignatureFieldNameCB->clear();
    if (FFiles.isEmpty())
        return;
    try {
        pdf::engine::TDocOpenParams params;
        params.Owner = this;
        params.Scope = 3;
        params.NoPrompt = 1;
        pdf::engine::TPDFSignDocument doc(params);
        doc.GetEmptySignatureFields(FFiles.first(), FFields, QString());
    } catch (...) {
        // A file that cannot be read is not reported here. It counts as having no fields, and the
        // choice of an existing field is switched off below.
        FFields.clear();
    }
    PositionExistingField->setEnabled(!FFields.empty());
    // Items are added in the order of FFields, so both share their index. The text shown may be a
    // label other than the full name, which is why FillSignOptions takes the name from FFields and
    // not from the combo.
    for (const auto& f : FFields)
        SignatureFieldNameCB->addItem(f->Text.isEmpty() ? f->FullName : f->Text);
    if (!FFields.empty())
        SignatureFieldNameCB->setCurrentIndex(0);
}

// Switches the position controls between a new field, where they can be edited, and an existing
// one, where they show the field's own place and are locked. Whether PositionTypeTabControl is
// enabled serves as the memory of the mode in force, so calling this twice in one mode changes no
// values.
void TAddSignatureForm::FieldTypeChangeClick()
{
    if (FLoading)
        return;
    const bool existing = PositionExistingField->isChecked();
    SignatureFieldNameCB->setEnabled(existing && (!FFields.empty() || SignatureFieldNameCB->isEditable()));
    if (existing && PositionTypeTabControl->isEnabled()) {
        // The typed values are saved before SignatureFieldNameCBChange overwrites them with the
        // field's. The enabled test above matters here: a second pass would save the field's
        // values over the user's.
        FKeptPage = PosPageNumber->text();
        FKeptX = SignatureX->text();
        FKeptY = SignatureY->text();
        FKeptWidth = SignatureWidth->text();
        FKeptHeight = SignatureHeight->text();
        FKeptTab = PositionTypeTabControl->currentIndex();
        SignatureFieldNameCBChange();
        PositionTypeTabControl->setEnabled(false);
        // A field has a fixed place, so the absolute page is shown for it.
        PositionTypeTabControl->setCurrentIndex(0);
        PositionTypeTabControlChange();
        PosPageNumber->setEnabled(false);
        PositionTypeNotebook->setEnabled(false);
        SignatureWidth->setEnabled(false);
        SignatureHeight->setEnabled(false);
    } else if (!existing && !PositionTypeTabControl->isEnabled()) {
        PositionTypeTabControl->setEnabled(true);
        PosPageNumber->setEnabled(true);
        PositionTypeNotebook->setEnabled(true);
        SignatureWidth->setEnabled(true);
        SignatureHeight->setEnabled(true);
        // Going back to a new field brings back the user's own values and the tab that was open.
        PosPageNumber->setText(FKeptPage);
        SignatureX->setText(FKeptX);
        SignatureY->setText(FKeptY);
        SignatureWidth->setText(FKeptWidth);
        SignatureHeight->setText(FKeptHeight);
        PositionTypeTabControl->setCurrentIndex(FKeptTab);
        PositionTypeTabControlChange();
    }
}

// Shows the place of the selected field. PageIndex counts from 0 and the page box from 1. Width
// and height are differences of the corners: a Rect of 100, 50, 250, 90 gives X 100, Y 50, width
// 150 and height 40 in points, before they are turned into the current unit.
void TAddSignatureForm::SignatureFieldNameCBChange()
{
    const int index = SignatureFieldNameCB->currentIndex();
    if (FLoading || !PositionExistingField->isChecked() || index < 0 || index >= int(FFields.size()))
        return;
    const TSigFieldInfo& f = *FFields[size_t(index)];
    PosPageNumber->setText(QString::number(f.PageIndex + 1));
    SignatureX->setText(PointsToLengthText(f.Rect[0], FUnits));
    SignatureY->setText(PointsToLengthText(f.Rect[1], FUnits));
    SignatureWidth->setText(PointsToLengthText(double(f.Rect[2]) - f.Rect[0], FUnits));
    SignatureHeight->setText(PointsToLengthText(double(f.Rect[3]) - f.Rect[1], FUnits));
}

void TAddSignatureForm::PositionTypeTabControlChange()
{
    const int tab = PositionTypeTabControl->currentIndex();
    PositionTypeNotebook->setCurrentIndex(tab);
    // A keyword has a meaning on the relative page alone, so going to the absolute page also puts
    // the page label and the keyword field back.
    if (tab == 0)
        RelativeToPage->setChecked(true);
}

// A click on an anchor starts from that corner again, so both offsets go back to 0. Code that must
// keep the offsets sets FAnchor and the button itself, as ApplyTemplate does.
void TAddSignatureForm::SpeedButton1Click(int anchor)
{
    FAnchor = TRectPosition(anchor);
    SpeedButtons[anchor]->setChecked(true);
    SignatureXOffset->setText(QStringLiteral("0"));
    SignatureYOffset->setText(QStringLiteral("0"));
}

// With a keyword, the page box says where to search and no longer where to place, and its label
// changes to match.
void TAddSignatureForm::RelativeToSelectorClick()
{
    if (FLoading)
        return;
    const bool keyword = RelativeToKeyword->isChecked();
    RelativeSearchKeywordEdit->setVisible(keyword);
    PosPageLabel->setText(keyword ? tr("Search on page(s)") : tr("Page"));
}

void TAddSignatureForm::UnitsBtnClick() { UnitsPopupMenu->popup(UnitsBtn->mapToGlobal(QPoint(0, UnitsBtn->height()))); }

void TAddSignatureForm::Points1Click(int units)
{
    // The numbers typed stay as they are: they are read in the new units.
    FUnits = Tunits(std::clamp(units, 0, 4));
    for (int i = 0; i < 5; ++i)
        UnitItems[i]->setChecked(i == FUnits);
    UnitsBtn->setText(tr(kUnitCaptions[FUnits]));
}

void TAddSignatureForm::AddTimeStampClick()
{
    if (FLoading)
        return;
    TSAOptGroup->setEnabled(AddTimeStamp->isChecked());
}

// Reads the controls into the engine's options and changes nothing in the form. The options
// receive the plain pointer FAppearance, so the graphic must stay in place until the run is over.
void TAddSignatureForm::FillSignOptions(TSignDocumentOptions& o) const
{
    o.SignersName = SignersName->text();
    o.SignersLocation = SignersLocation->text();
    o.SignersReason = SignersReason->text();
    o.SignersContactInfo = SignersContactInfo->text();
    bool isNumber = false;
    const int page = PosPageNumber->text().trimmed().toInt(&isNumber);
    // Text that is not one whole number gives page 1 here, while the list keeps the text as typed.
    // "3" gives page 3 and list "3"; "2-5" gives page 1 and list "2-5".
    o.Position.SignPosPageIndex = isNumber ? page : 1;
    o.Position.SignPosPagesList = WideToAnsiStr(PosPageNumber->text());
    o.SignatureFieldName.clear();
    if (PositionExistingField->isChecked()) {
        const int index = SignatureFieldNameCB->currentIndex();
        // A name typed into an editable combo is used as it stands. An index would be wrong there,
        // since the typed text need not belong to the item selected.
        if (!FFields.empty() && index >= 0 && index < int(FFields.size()) && !SignatureFieldNameCB->isEditable())
            o.SignatureFieldName = FFields[size_t(index)]->FullName;
        else
            o.SignatureFieldName = SignatureFieldNameCB->currentText();
    }
    // Without a graphic the signature is invisible: its rectangle is all zeros, whatever the
    // position page says. The page and field name set above still apply. A visible choice with no
    // graphic loaded takes the same way.
    if (GraphicInvisible->isChecked() || !FAppearance) {
        o.Position.SignPositionType = 0;
        o.Position.SignatureX = o.Position.SignatureY = 0;
        o.Position.SignatureWidth = o.Position.SignatureHeight = 0;
        o.Appearance = nullptr;
        return;
    }
    o.Position.SignPositionType = uint8_t(PositionTypeTabControl->currentIndex());
    o.Position.SignatureWidth = float(LengthTextToPoints(SignatureWidth->text(), FUnits));
    o.Position.SignatureHeight = float(LengthTextToPoints(SignatureHeight->text(), FUnits));
    if (o.Position.SignPositionType == 1) {
        o.Position.RelativeMainPosition = uint8_t(FAnchor);
        // In relative mode X and Y carry the offsets from the anchor, not a place on the page. The
        // engine tells the two apart by SignPositionType.
        o.Position.SignatureX = float(LengthTextToPoints(SignatureXOffset->text(), FUnits));
        o.Position.SignatureY = float(LengthTextToPoints(SignatureYOffset->text(), FUnits));
        o.Position.RelativeToKeywordPosition = RelativeToKeyword->isChecked();
        o.Position.RelativeKeyword = RelativeSearchKeywordEdit->text();
    } else {
        o.Position.SignatureX = float(LengthTextToPoints(SignatureX->text(), FUnits));
        o.Position.SignatureY = float(LengthTextToPoints(SignatureY->text(), FUnits));
    }
    o.Appearance = FAppearance;
}

// ---- showing and closing ---------------------------------------------------------------------------

void TAddSignatureForm::FormShow()
{
    // A window can be shown more than once, and the fields and settings must be read the first
    // time only; a second pass would overwrite what the user typed.
    if (FShown)
        return;
    FShown = true;
    // The fields come before the settings, because ApplyTemplate can match a stored field name
    // only against fields already in FFields.
    LoadSignatureFields();
    FieldTypeChangeClick();
    LoadSettings();
    // More than the two command items means there is at least one certificate, so the first is
    // chosen if the settings selected none. Otherwise the handler is run to set the buttons for
    // the selection as it is.
    if (CertsListComboBox->count() > 2 && CertsListComboBox->currentIndex() < 0)
        selectCertificate(0);
    else
        CertsListComboBoxChange();
    SendRescale(this, 0, 0);
}

// Measures both "Close" and "Cancel", because setRunning swaps the caption of the third button.
// Without that the buttons could change width when a run starts.
void TAddSignatureForm::RescaleForm(double factor)
{
    // The three buttons share the width of the widest caption.
    const QFontMetrics fm(font());
    int width = PreviewBtn->sizeHint().width();
    for (const QString& caption : {PreviewBtn->text(), Button1->text(), tr("Close"), tr("Cancel")})
        width = std::max(width, fm.horizontalAdvance(caption) + ScaleByFactor(10, false, factor));
    for (QPushButton* b : {PreviewBtn, Button1, CancelBtn})
        b->setMinimumWidth(width);
}

void TAddSignatureForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window
    // returns. They are no first showing, so nothing is loaded or reported.
    if (event->spontaneous())
        return;
    FormShow();
    ToolWindowShown(this, QStringLiteral("AddSignature"), [this] { return DriverDetails(); });
}

QJsonObject TAddSignatureForm::DriverDetails() const
{
    QJsonArray certs;
    for (int i = 0; i < FCerts.Count(); ++i)
        certs.append(FCerts.GetCertificate(i)->SubjectName);
    QJsonArray fields;
    for (const auto& f : FFields)
        fields.append(f->FullName);
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(FFiles)},
            {QStringLiteral("mode"), FileSaveMode->currentIndex()},
            {QStringLiteral("certificates"), certs},
            {QStringLiteral("fields"), fields},
            {QStringLiteral("units"), int(FUnits)},
            {QStringLiteral("anchor"), int(FAnchor)},
            {QStringLiteral("signed"), FSigned}};
}

QStringList TAddSignatureForm::PreviewFiles() const
{
    QStringList files;
    for (int i = 0; i < FPreviewFiles->Count(); ++i)
        files << (*FPreviewFiles)[i];
    return files;
}

// Closing during a run is refused here and again in done, since the run's local objects are still
// in use further down the call stack while events are processed.
void TAddSignatureForm::closeEvent(QCloseEvent* event)
{
    if (FRunning) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

// Every way out that goes through accept or reject ends here, and it may be called again after a
// first close. The flags make sure that the settings are saved once and the closing is reported
// once.
void TAddSignatureForm::done(int r)
{
    if (FRunning)
        return;
    if (FPicking) {
        // Closing while picking gives the pick up; the window stays.
        SelectTransparentColor(TColor{clNone});
        return;
    }
    // FormClose: the previews go; the settings are kept.
    FPreviewFiles->Clear();
    // The run's copy of the picture is undone before SaveSettings, so the settings are written
    // from the original one. A window that was never shown does not save at all.
    restoreRunAppearance();
    if (FShown && !FSettingsSaved) {
        FSettingsSaved = true;
        SaveSettings();
    }
    if (!FClosedReported) {
        FClosedReported = true;
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

void TAddSignatureForm::FormHelp() { ShowUserGuide(this, HelpContext); }

void TAddSignatureForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Escape goes through the Cancel button, so during a run it asks the run to stop instead of
    // closing the dialog, which is what a dialog does with this key by default.
    case Qt::Key_Escape:
        if (FPicking)
            SelectTransparentColor(TColor{clNone});
        else
            CancelBtn->click();
        return;
    case Qt::Key_F1: FormHelp(); return;
    case Qt::Key_Return:
    // Swallowed here, so that Enter in an edit field does not reach the dialog's default handling.
    case Qt::Key_Enter: return;
    default: TForm::keyPressEvent(event);
    }
}

bool TAddSignatureForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == CertsListComboBox) {
        // The Delete key is used up here. The mouse press below is passed on after the list has
        // been widened, since the combo still needs it to open the list.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            CertsListComboBoxKeyDown(Qt::Key_Delete);
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            CertsListComboBoxDropDown();
    }
    if (event->type() == QEvent::EnterWhatsThisMode) {
        FormHelp();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// ---- the run -------------------------------------------------------------------------------------------

void TAddSignatureForm::CancelBtnClick()
{
    // A run cannot be stopped from here. The flag is read by the progress callback and after each
    // file of a batch, and the window stays open.
    if (FRunning) {
        FCancel = true;
        return;
    }
    reject();
}

// Answers the engine when a file makes trouble and returns the action it should take. Setting
// FErrorReported tells SignBtnClick that the user has heard of this failure, so it is not reported
// twice. An abort also sets FCancel, which ends the whole batch and not just this file.
int TAddSignatureForm::SignDocumentError(int kind, const QString& message, bool renameAllowed, QString& fileName)
{
    FErrorReported = true;
    int action = pdf::engine::faIgnore;
    const bool last = FBatchMax <= 1 || FBatchPos >= FBatchMax;
    if (kind == 5) {
        const QString text = message + QLatin1Char('\n') + fileName;
        LogMessage(message + QLatin1Char(' ') + fileName);
        // The start value is the answer when nothing is asked: for one file or the last, the
        // message is only shown and the action becomes an abort. In the middle of a batch the user
        // may ignore the error, and an unanswered question counts as ignore.
        int answer = mrCancel;
        if (last)
            // One file, or the last: OK ends the run.
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
        else
            answer = FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), text, mbAbort | mbIgnore, mrIgnore);
        action = (answer == mrCancel || answer == mrAbort) ? pdf::engine::faAbort : pdf::engine::faIgnore;
    } else {
        QString log;
        // While this object lives, file error questions go through FPrompter, so it must stay in
        // scope until AskFileErrorAction has returned.
        const pdf::engine::TFileErrorPromptScope scope([this](const pdf::engine::TFileErrorPrompt& p) {
            return pdf::engine::AskFileErrorAsQuestion(
                p,
                [this](const QString& text, int buttons, int unanswered, const QStringList& captions) {
                    return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), text, buttons, unanswered,
                                         captions);
                },
                [this](const QString& proposed) { return FPrompter.AskSaveFile(QStringLiteral("Save as"), proposed); });
        });
        // With the window hidden the text is collected in log instead, and the loop below passes
        // it on line by line. The file name is passed by reference, so it can come back changed.
        action = pdf::engine::AskFileErrorAction(kind, message, fileName, renameAllowed, isVisible() ? nullptr : &log,
                                                 tr("PDF files (*.pdf)"), FBatchMax, FBatchPos);
        for (const QString& line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            LogMessage(line);
    }
    if (action == pdf::engine::faAbort)
        FCancel = true;
    return action;
}

// Follows a keyword search: phase 0 starts it with a new maximum, phase 1 moves the gauge, and any
// other phase ends it and shows the file name again.
void TAddSignatureForm::SignDocumentProgress(int32_t max, int32_t position, bool& cancel, int phase)
{
    if (phase == 0) {
        // A maximum of 0 is raised to 1, so the gauge has a range to work with.
        ProgressBar2->SetMaxValue(std::max(max, 1));
        ProgressBar2->SetProgress(position);
        Label3->setText(tr("Searching keyword"));
        ProgressBar2->setVisible(true);
    } else if (phase == 1) {
        ProgressBar2->SetProgress(position);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), position, max);
    } else {
        ProgressBar2->setVisible(false);
        Label3->setText(MinimizeName(FCurrentFile, Label3->fontMetrics(), std::max(Label3->width(), 200)));
    }
    // The engine works on this thread, so a click on Cancel is handled only when events are
    // processed here. FCancel is read after that, so a click takes effect in this same call. Other
    // events run here too, which is why FRunning guards the run and the closing.
    QApplication::processEvents();
    cancel = FCancel;
}

// Changes the window between idle and running. The override cursor is a stack in Qt, so each call
// with true needs exactly one with false, or the wait cursor would stay.
void TAddSignatureForm::setRunning(bool running, int count)
{
    FRunning = running;
    setProperty("busy", running);
    if (running) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Button1->setVisible(false);
        PreviewBtn->setVisible(false);
        ProgressBar1->SetMaxValue(std::max(count, 1));
        ProgressBar1->SetProgress(0);
        // For a single file the overall gauge would tell nothing, so it is shown only for two or
        // more.
        ProgressBar1->setVisible(count > 1);
        ProgressBar1->SetTaskbarProgress(this, count > 1);
        Label3->setVisible(true);
        CancelBtn->setText(tr("Cancel"));
    } else {
        QApplication::restoreOverrideCursor();
        Label3->setVisible(false);
        ProgressBar1->setVisible(false);
        ProgressBar2->setVisible(false);
        ProgressBar1->SetTaskbarProgress(this, false);
        CancelBtn->setText(tr("Close"));
        Button1->setVisible(true);
        PreviewBtn->setVisible(true);
    }
}

// Reports a failed file and returns whether the batch may go on. A hidden window logs the text and
// goes on; the last file gets a plain message and false; in between the user chooses, and an
// unanswered question counts as ignore.
bool TAddSignatureForm::reportFailure(const QString& fileName, const QString& reason, bool last)
{
    const QString title = reason.isEmpty() ? unknownFailure() : tr("Operation failed") + QStringLiteral(" - ") + reason;
    LogMessage(title + QLatin1Char(' ') + fileName);
    if (!isVisible())
        return true;
    if (last) {
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), title + QLatin1Char('\n') + fileName);
        return false;
    }
    return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), title + QLatin1Char('\n') + fileName,
                         mbCancel | mbIgnore, mrIgnore)
        != mrCancel;
}

// Puts the finished temporary file in place of the target. On failure it removes the temporary
// file and fills in the reason, so the caller has nothing left to tidy up.
bool TAddSignatureForm::moveSigned(const QString& temporary, const QString& target, QString& reason)
{
    int error = 0;
    TSafeOutputOptions options;
    if (!CommitFileSafely(temporary, target, options, &error)) {
        reason = SystemErrorText(error);
        QFile::remove(temporary);
        return false;
    }
    return true;
}

void TAddSignatureForm::SignBtnClick(QObject* sender)
{
    // 1.
    if (FRunning || FFiles.isEmpty() || !EnsureCertificateOpened())
        return;
    // Reached only with files to sign and a certificate that can be used; a click during a run
    // returned above. The settings are checked next, before any file is touched.
    FRunFailed = false;
    // A template's graphic not shown yet is loaded now; a failure is told.
    if (!GraphicInvisible->isChecked() && !loadPendingGraphic())
        return;
    // 2.
    std::unique_ptr<pdf::TTimeStampClient> client;
    if (AddTimeStamp->isChecked()) {
        const QString url = TSAUrl->text().trimmed();
        if (url.isEmpty()) {
            OptionsPageControl->setCurrentWidget(TimeStampTabSheet);
            tell(tr("Please enter the TSA server URL"), TSAUrl);
            return;
        }
        // Only HTTPS addresses need TLS, so plain HTTP goes on without the library.
        if (url.toLower().startsWith(QLatin1String("https")) && !(TlsAvailable() && TlsAvailable()())) {
            tell(tr("Time stamps over HTTPS need the TLS library, which is not installed. Please install the package")
                 + QStringLiteral(" \"") + TlsLibraryPackage() + QStringLiteral("\"."));
            return;
        }
        // A password is never remembered: with a user name and none typed
        // it is asked for this run.
        QString tsaPassword = TSAPassword->text();
        if (!TSAUserName->text().isEmpty() && tsaPassword.isEmpty()) {
            const std::optional<QString> typed = FPrompter.AskSecret(
                QStringLiteral("Enter password"),
                tr("The time stamp authority needs the password of the user") + QStringLiteral(" \"")
                    + TSAUserName->text() + QLatin1Char('"'));
            if (!typed)
                return;
            tsaPassword = *typed;
        }
        try {
            client = std::make_unique<pdf::TTimeStampClient>(url, TSAHashAlg->currentIndex(), TSAUserName->text(),
                                                             tsaPassword);
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            // With no window to go back to, the job is ended by reject; otherwise the user can
            // correct the entry and try again.
            if (isVisible()) {
                tell(why);
            } else {
                LogMessage(why);
                reject();
            }
            return;
        }
    }
    // 3.
    FCancel = false;
    const bool preview = sender == PreviewBtn;
    FSigned = 0;
    bool failedByException = false;
    // Files a person chose not to write (the save dialog cancelled, the
    // source not replaced) and a preview made count as no failure.
    int settled = 0;
    // 4.
    pdf::engine::TDocOpenParams params;
    params.Owner = this;
    params.Scope = 3;
    params.NoPrompt = 1;
    pdf::engine::TPDFSignDocument doc(params);
    doc.OnFileError = [this](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action,
                             QString& fileName) {
        action = uint8_t(SignDocumentError(kind, message, renameAllowed, fileName));
    };
    // The engine's progress details can take several forms. Without a phase number the call counts
    // as phase 1, a plain step.
    doc.OnProgress = [this](int32_t max, int32_t position, bool& cancel, const pdf::engine::TUpdateProgressInfo& info) {
        const auto* phase = std::get_if<pdf::engine::TUpdatePhaseNumber>(&info);
        SignDocumentProgress(max, position, cancel, phase ? phase->Value : 1);
    };
    pdf::TCertSignData signData;
    // 5.
    TSignDocumentOptions options;
    FillSignOptions(options);
    // The options keep plain pointers to signData and to the client, so both are declared before
    // the options and live until this method returns.
    options.SignData = &signData;
    options.TimeStampClient = client.get();
    const int mode = FileSaveMode->currentIndex();
    const int count = int(FFiles.size());
    // Step 8.1-8.2 and 10: a new digest, the file shown.
    auto beginFile = [&](const QString& file) {
        // Each file is an output of its own, so the state the graphics kept from the last one is
        // cleared and a new digest is started. If the digest cannot be started, the exception ends
        // the whole run through the outer catch, not just this file.
        FAppearanceList->ResetOutputState();
        if (!signData.BeginSigning(SignHashAlg->currentIndex()))
            throw pdf::ECertError(signData.ErrorText.toStdString());
        FCurrentFile = file;
        Label3->setText(MinimizeName(file, Label3->fontMetrics(), std::max(Label3->width(), 200)));
    };
    // A failure of the signer is the file's failure, with its reason.
    auto signFile = [&](const QString& source, const QString& target, bool backup, QString& reason) {
        // Cleared for each file, so that a report about the last one does not hide a failure of
        // this one. An exception from the engine is caught here and becomes the reason, and the
        // batch can go on.
        FErrorReported = false;
        bool ok = false;
        try {
            ok = doc.SignFile(source, target, options, backup);
            reason = doc.LastError;
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        return ok;
    };
    // A preview, and one file into a folder, are made as a temporary file.
    const bool single = preview || (count <= 1 && mode == 2);
    // The picture's transparent copy serves this run only, however it ends.
    const auto restoreAppearance = qScopeGuard([this] { restoreRunAppearance(); });
    try {
        // The picture with its transparent colour, for this run only.
        prepareRunAppearance();
        // 6.
        signData.SetCertificate(FCurrent->Context);
        if (!single) {
            // 7.
            QString folder;
            if (mode == 2) {
                folder = FOutputFolder;
                if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
                    folder = FPrompter.AskFolder(QStringLiteral("Select destination folder"),
                                                 QFileInfo(FFiles.first()).absolutePath());
                    // The run has not been marked as started yet, so returning here leaves no
                    // cursor or button to put back.
                    if (folder.isEmpty()) {
                        QApplication::beep();
                        return;
                    }
                }
            }
            setRunning(true, count);
            FBatchMax = count;
            // 8.
            for (int i = 0; i < count; ++i) {
                const QString& file = FFiles[i];
                beginFile(file);
                FBatchPos = i + 1;
                ProgressBar1->SetProgress(i + 1);
                TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
                QString target;
                bool backup = mode == 1;
                if (mode == 2) {
                    target = QDir(folder).filePath(QFileInfo(file).fileName());
                    // If the folder chosen is the one the file lies in, the target would be the
                    // source itself. The file is then signed in place with a backup, and the empty
                    // target says so. Canonical paths are compared, so a link to the same folder
                    // is recognised too.
                    backup = QFileInfo(folder).canonicalFilePath().compare(QFileInfo(file).canonicalPath(),
                                                                           Qt::CaseInsensitive)
                        == 0;
                    if (backup)
                        target.clear();
                }
                QString reason;
                if (signFile(file, target, backup, reason)) {
                    ++FSigned;
                    reportOutput(target.isEmpty() ? file : target, false);
                } else if (!FErrorReported && !FCancel) {
                    if (!reportFailure(file, reason, i + 1 >= count))
                        FCancel = true;
                }
                // Gives a click on Cancel between two files the chance to be noticed before the
                // next one starts.
                QApplication::processEvents();
                if (FCancel)
                    break;
            }
        } else {
            // 10.
            const QString& source = FFiles.first();
            beginFile(source);
            setRunning(true, 1);
            FBatchMax = 1;
            FBatchPos = 1;
            const QString folder = GetTempFolder();
            if (folder.isEmpty())
                throw std::runtime_error("the private temporary folder cannot be made");
            const QString temporary = GetUniqueTempFileName(folder, QStringLiteral(".pdf"));
            // The name is free again before signing, so the engine creates the file itself.
            QFile::remove(temporary);
            QString reason;
            if (!signFile(source, temporary, false, reason)) {
                // 11.
                QFile::remove(temporary);
                if (!FErrorReported && !FCancel)
                    reportFailure(source, reason, true);
            } else if (preview) {
                // 12. The preview replaces the one before.
                QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner);
                // Cleared before the new file is added, so the list holds one preview at most. It
                // is cleared once more when the window closes.
                FPreviewFiles->Clear();
                FPreviewFiles->Add(temporary);
                ++settled;
                reportOutput(temporary, true);
                // The driver is offered the file first, and the system's viewer opens it only if
                // the driver does not take it.
                if (!TWindowDriver::ReportOpen(temporary))
                    ShellOpenFileW(temporary, QString());
            } else {
                // One file into a folder: a free name beside the source is
                // proposed; the source itself only when confirmed, and then
                // it keeps a backup.
                const QFileInfo info(source);
                // For "offer.pdf" the name proposed is a free one built with "-signed", so
                // accepting it does not touch the source.
                const QString proposed = GetUniquePDFFileName(info.absoluteFilePath(), QStringLiteral("-signed"));
                const QString chosen = FPrompter.AskSaveFile(QStringLiteral("Save as"), proposed);
                if (chosen.isEmpty()) {
                    QFile::remove(temporary);
                    ++settled;
                } else if (IsSameFile(chosen, source)) {
                    if (FPrompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                                      tr("Replace the original file? A backup copy is kept.") + QLatin1Char('\n')
                                          + source,
                                      mbYes | mbNo, mrNo)
                        == mrYes) {
                        const QString bak = GetUniquePDFFileName(source, QStringLiteral(".bak"));
                        QString why;
                        // The backup must exist before the source is replaced. If it cannot be
                        // made, the signed copy is thrown away and the source stays as it was.
                        if (bak.isEmpty() || !QFile::copy(source, bak)) {
                            QFile::remove(temporary);
                            reportFailure(source, tr("the backup copy cannot be made"), true);
                        } else if (moveSigned(temporary, source, why)) {
                            ++FSigned;
                            reportOutput(source, false);
                        } else {
                            reportFailure(source, why, true);
                        }
                    } else {
                        QFile::remove(temporary);
                        ++settled;
                    }
                } else {
                    QString why;
                    if (moveSigned(temporary, chosen, why)) {
                        giveDefaultPermissions(chosen);
                        ++FSigned;
                        reportOutput(chosen, false);
                    } else {
                        reportFailure(chosen, why, true);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // 13.
        failedByException = true;
        const QString why = QString::fromUtf8(e.what());
        if (isVisible())
            tell(tr("Operation failed") + QStringLiteral(" - ") + why);
        else
            LogMessage(why);
    }
    // 14.
    restoreRunAppearance();
    // An exception can come before setRunning(true), for instance from prepareRunAppearance;
    // restoring the cursor then would undo one that was never set.
    if (FRunning)
        setRunning(false, 0);
    // The run failed if some file is neither signed nor settled: with 5 files and 4 signed, 4 < 5
    // counts as a failure. For a single file whose save dialog was cancelled, 0 + 1 < 1 is false,
    // so that is none.
    FRunFailed = failedByException || FSigned + settled < (single ? 1 : count);
    // 15.
    if (!preview && FSigned > 0 && !failedByException)
        accept();
    else if (failedByException && !isVisible())
        reject();
}

// ---- the job's run -----------------------------------------------------------------------------------

int RunAddSignatureJob(TAddSignCfg& cfg, int icon)
{
    // Opens the window for a job and returns its exit code. With RunDirectly set, the whole job is
    // applied and a missing template ends it with 1 before any window opens. Otherwise only the
    // file list is taken over, without empty names, and the rest is left to the user.
    auto form = std::make_unique<TAddSignatureForm>();
    if (cfg.RunDirectly != 0) {
        if (!form->ApplyConfig(cfg))
            return 1;
    } else {
        QStringList files;
        for (const QString& f : cfg.Files)
            if (!f.isEmpty())
                files << f;
        form->SetFiles(files);
    }
    form->setProperty("IconNumber", icon);
    // The lambda refers to the form, which therefore has to outlive this call. It is destroyed
    // only after the code has been fetched.
    const int code = ExecToolWindow(form.get(), [&] { return form->RunFailed(); });
    form.reset();
    return code;
}

} // namespace tessivo::signing
