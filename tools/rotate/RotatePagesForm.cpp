/*
 * Drives the window and the unattended job that turn pages of PDF files by an angle or by
 * automatic deskew. RunRotatePagesJob fills the form through ApplyConfig and then either starts
 * Button1Click itself or shows the window. Button1Click checks range and angle, takes the files
 * one by one through rotateFile, asks fileFailed what to do after a failure, and ends in
 * finishRun; for PreviewBtn it calls runPreview on a copy of the first file instead. FStop,
 * FRefused, FFailed and FRunLog carry the run's state between these steps, and a hidden Button1
 * marks a run in progress.
 */
#include "RotatePagesForm.h"

#include "core/base/Messages.h"
#include "core/config/IniCfgHelper.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/FileUtils.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/ui/Gauge.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "imaging/leptonica/LeptonicaBinding.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/deskew/PdfAutoDeskew.h"
#include "pdf/engine/rules/SplitRules.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace tessivo::rotate {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\RotatePages");

// Returns the widget with its own type, so that it can be made, named and stored in one
// expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The texts of the angle box's three items: 90, -90 and 180 degrees.
const char* const kAngleItems[] = {"90\u00b0 clockwise", "90\u00b0 counterclockwise", "180\u00b0"};

// "/n" and "/t" are escapes for a line break and a tab, and "|" ends the part that is shown.
// FormShow puts further lines before the "|" and hands the whole text to FormatTabbedHint with '/'
// as the escape character.
QString rangeHint()
{
    return QStringLiteral(
        "Enter in the \"Pages\" field the pages to rotate, all pages when empty/nExamples:"
        "/n5/t/t: Rotate page 5/n1,10,60/t/t: Rotate pages 1,10 and 60/n2-10/t/t: Rotate pages 2 to 10"
        "/n2,4,10-/t/t: Rotate pages 2,4, and all from page 10 until #Pages/nodd/t/t: Rotate all odd pages"
        "/neven/t/t: Rotate all even pages/n1-3;7-9/t/t: Rotate pages 1 to 3 and 7 to 9|");
}

QString malformedRule() { return QStringLiteral("Malformed rule. First error position indicated by current cursor position"); }
QString malformedAngle() { return QStringLiteral("Malformed angle. Please enter the angle as a number of degrees"); }

QString ansi(const QByteArray& bytes) { return CodePageToWideStr(bytes, kAnsiCodePage); }

void reportOutput(const QString& path, bool preview)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("preview"), preview}});
}

} // namespace

std::optional<double> ParseAngleText(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    const QByteArray lower = bytes.toLower();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    // A number of its own kind that no decimal reading would give.
    for (const char* word : {"nan", "+nan", "-nan", "inf", "+inf", "-inf"})
        if (lower.startsWith(word))
            return std::nullopt;
    // The longest decimal number at the start: sign, digits, point, exponent.
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-'))
        ++q;
    const char* digits = q;
    while (q < end && std::isdigit(uchar(*q)))
        ++q;
    // True when a digit stood before or after the point: "5." and ".5" are numbers, a lone "-" or
    // "." is not.
    bool any = q > digits;
    if (q < end && *q == '.') {
        const char* fraction = ++q;
        while (q < end && std::isdigit(uchar(*q)))
            ++q;
        any = any || q > fraction;
    }
    if (!any)
        return 0.0;
    // An exponent counts only when it has digits: "2e3" gives 2000, while "2em" stops before the
    // "e" and gives 2.
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (e < end && (*e == '+' || *e == '-'))
            ++e;
        const char* expDigits = e;
        while (e < end && std::isdigit(uchar(*e)))
            ++e;
        if (e > expDigits)
            q = e;
    }
    // from_chars takes a leading minus but no plus, so a plus is stepped over first.
    const char* start = *p == '+' ? p + 1 : p;
    double value = 0;
    const auto r = std::from_chars(start, q, value);
    if (r.ec == std::errc::result_out_of_range || !std::isfinite(value))
        return std::nullopt;
    if (r.ec != std::errc())
        return 0.0;
    return value;
}

// Fifteen significant digits without trailing zeros: 90 becomes "90", which SetAngle recognises as
// a list item, and 12.5 becomes "12.5".
QString AngleNumberText(double angle) { return QString::number(angle, 'g', 15); }

QString ImagingLibraryPackage() { return QStringLiteral("liblept5"); }

// Hands out a reference to one static function, so assigning to it replaces the loader for the
// whole process. loadImagingLibrary looks it up at each use.
std::function<bool()>& TRotatePagesForm::ImagingLibraryLoader()
{
    // Beside the program first, where a self-contained installation keeps
    // it, then where the package puts it.
    static std::function<bool()> loader = [] {
        return imaging::LoadLeptonicaLibrary(QCoreApplication::applicationDirPath() + QStringLiteral("/OCR/"))
            || imaging::LoadLeptonicaLibrary(QString());
    };
    return loader;
}

// ---- creation ----------------------------------------------------------------------

TRotatePagesForm::TRotatePagesForm(QWidget* owner)
    : TForm(owner, QStringLiteral("RotatePagesForm"), Qt::Window), FPrompter(this)
{
    setWindowTitle(QStringLiteral("Rotate pages"));
    FTempFiles = std::make_unique<TTemporaryFilesList>();
    FParser = std::make_unique<pdf::engine::TSplitRuleParser>();
    FPrompter.OnRunLog = [this](const QString& line) { addToRunLog(line); };

    Label1 = named(new QLabel(QStringLiteral("Rotation angle"), this), "Label1");
    RotationAngle = named(new QComboBox(this), "RotationAngle");
    RotationAngle->setEditable(true);
    // Typed angles stay out of the list. angleItem, GetAngle and SetAngle rely on the three items
    // keeping positions 0 to 2.
    RotationAngle->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : kAngleItems)
        RotationAngle->addItem(QString::fromUtf8(item));
    AutoDeskewCheckBox = named(new QCheckBox(QStringLiteral("Automatic deskew"), this), "AutoDeskewCheckBox");
    Label2 = named(new QLabel(QStringLiteral("Pages"), this), "Label2");
    PageRange = named(new QLineEdit(this), "PageRange");
    RotatePagesRangeHint = named(new QLabel(QStringLiteral("(?)"), this), "RotatePagesRangeHint");
    RotatePagesRangeHint->setToolTip(rangeHint());
    EnlargePageRB = named(new QRadioButton(QStringLiteral("Enlarge the page to hold the turned content"), this),
                          "EnlargePageRB");
    ResizeContentRB = named(new QRadioButton(QStringLiteral("Fit the turned content into the page"), this),
                            "ResizeContentRB");
    EnlargePageRB->setChecked(true);
    Label3 = named(new QLabel(this), "Label3");
    ProgressBar1 = named(new TGauge(this), "ProgressBar1");
    ProgressBar2 = named(new TGauge(this), "ProgressBar2");
    for (TGauge* g : {ProgressBar1, ProgressBar2}) {
        g->setMinimumHeight(16);
        g->setVisible(false);
    }
    Label3->setVisible(false);
    RunLogMemo = named(new QPlainTextEdit(this), "RunLogMemo");
    RunLogMemo->setReadOnly(true);
    RunLogMemo->setVisible(false);
    AdditionalOptionsBtn = named(new QToolButton(this), "AdditionalOptionsBtn");
    AdditionalOptionsBtn->setText(QStringLiteral("Options"));
    PreviewBtn = named(new QPushButton(QStringLiteral("Preview"), this), "PreviewBtn");
    Button1 = named(new QPushButton(QStringLiteral("Rotate"), this), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("Close"), this), "Button2");
    for (QPushButton* b : {PreviewBtn, Button1, Button2}) {
        // A QDialog makes its push buttons auto-default, and Enter in some other field would then
        // press one of them. PageRange handles Enter by itself in the event filter.
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(RotationAngle, 0, 1);
    grid->addWidget(AutoDeskewCheckBox, 0, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(PageRange, 1, 1);
    grid->addWidget(RotatePagesRangeHint, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addWidget(EnlargePageRB);
    layout->addWidget(ResizeContentRB);
    layout->addWidget(RunLogMemo, 1);
    layout->addWidget(Label3);
    layout->addWidget(ProgressBar2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AdditionalOptionsBtn);
    buttons->addWidget(PreviewBtn);
    buttons->addWidget(ProgressBar1, 1);
    buttons->addStretch(0);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Button1Click(PreviewBtn); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(AdditionalOptionsBtn, &QToolButton::clicked, this, [this] { AdditionalOptionsBtnClick(); });
    connect(AutoDeskewCheckBox, &QCheckBox::clicked, this, [this] { AutoDeskewCheckBoxClick(true); });
    // An editable box has a line edit inside it, so the filter is put on both to catch the focus
    // events wherever they arrive.
    RotationAngle->installEventFilter(this);
    RotationAngle->lineEdit()->installEventFilter(this);
    PageRange->installEventFilter(this);

    // FormCreate: tab-column hints while the window exists, shown long
    // enough to read the range help.
    FHintScope = std::make_unique<THintWindowClassScope>(THintWindowKind::EscapedTabs, 16000);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    SetFormPosition(this, poScreenCenter);
    LoadForm();
    loadSettings();
    // setChecked emits no clicked signal, so the check state read from the settings is applied to
    // the angle field by this call. It must follow loadSettings, which puts in the angle that is
    // to be kept.
    AutoDeskewCheckBoxClick(false);
}

TRotatePagesForm::~TRotatePagesForm()
{
    // FormDestroy: the preview copies go with the window.
    FHintScope.reset();
    FTempFiles.reset();
    // The widgets are children of the form and are deleted by the base class after this body, so
    // saveSettings can still read them.
    if (FSaveSettingsOnClose)
        saveSettings();
}

// ---- settings -------------------------------------------------------------------------

void TRotatePagesForm::loadSettings()
{
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, false))
            return;
        // The stored angle is the signed one, so "-90" selects the counterclockwise item again;
        // "270" would come back as a free number.
        SetAngle(store->ReadString(QStringLiteral("RotAngle"), QStringLiteral("90"), true));
        PageRange->setText(store->ReadString(QStringLiteral("PagesRange"), QString()));
        FKeepFileDates = store->ReadBool(QStringLiteral("DonChangeFileDates"), false);
        (store->ReadBool(QStringLiteral("ResContent"), false) ? ResizeContentRB : EnlargePageRB)->setChecked(true);
        AutoDeskewCheckBox->setChecked(store->ReadBool(QStringLiteral("AutoDeskew"), false));
    } catch (...) {
        // Unreadable settings leave the window's defaults.
    }
}

void TRotatePagesForm::saveSettings()
{
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, true))
            return;
        // The angle box shows "Auto" while the deskew is on: the angle kept
        // from before stays in the settings.
        if (!AutoDeskewCheckBox->isChecked()) {
            // An angle that cannot be read leaves the stored one in place.
            if (const std::optional<double> angle = GetAngle(true))
                store->WriteString(QStringLiteral("RotAngle"), AngleNumberText(*angle));
        }
        store->WriteString(QStringLiteral("PagesRange"), PageRange->text());
        store->WriteBool(QStringLiteral("ResContent"), ResizeContentRB->isChecked());
        store->WriteBool(QStringLiteral("AutoDeskew"), AutoDeskewCheckBox->isChecked());
        store->WriteBool(QStringLiteral("DonChangeFileDates"), FKeepFileDates);
    } catch (...) {
    }
}

// ---- the job ------------------------------------------------------------------------------

bool TRotatePagesForm::ApplyConfig(const TRotateCfg& cfg)
{
    // Empty names are dropped, and the return value says whether a file is left. runPreview
    // depends on that, since it takes the first file without looking.
    FFiles.clear();
    for (const QString& f : cfg.Files)
        if (!f.isEmpty())
            FFiles << f;
    if (cfg.RunDirectly != 0) {
        const QString angle = ansi(cfg.Angle);
        if (angle.toLower() == QLatin1String("autodeskew")) {
            AutoDeskewCheckBox->setChecked(true);
        } else {
            AutoDeskewCheckBox->setChecked(false);
            SetAngle(angle);
        }
        // The setters above emit no clicked signal, so the angle field is disabled and set to
        // "Auto", or enabled again, by this call.
        AutoDeskewCheckBoxClick(false);
        PageRange->setText(ansi(cfg.Pages));
        (cfg.ResizeMethod == 1 ? ResizeContentRB : EnlargePageRB)->setChecked(true);
        FKeepFileDates = cfg.KeepTimestamps != 0;
        FShowErrors = cfg.ShowErrors != 0;
        FConsoleLog = true;
    } else {
        // Only a job from the command line may keep prompts away.
        FShowErrors = true;
    }
    return !FFiles.isEmpty();
}

// Must be called before Button1Click: the run reads FNoWindow to leave widgets hidden and to end
// through done, and the prompter needs the same flag before its first message.
void TRotatePagesForm::SetNoWindow(bool on)
{
    FNoWindow = on;
    FPrompter.NoWindow = on;
}

// ---- angle ------------------------------------------------------------------------------------

int TRotatePagesForm::angleItem() const
{
    // The text is compared, not the current index, because typing into an editable box changes the
    // text while the index can stay where it was.
    const QString text = RotationAngle->currentText();
    for (int i = 0; i < 3; ++i)
        if (text == RotationAngle->itemText(i))
            return i;
    return -1;
}

// The number in the box when it is neither a list item nor the deskew's "Auto". With nullopt the
// focus handlers leave the text alone.
std::optional<double> TRotatePagesForm::freeAngleShown() const
{
    if (AutoDeskewCheckBox->isChecked() || angleItem() >= 0)
        return std::nullopt;
    return ParseAngleText(RotationAngle->currentText());
}

// The counterclockwise item is 270 for the run and -90 with signedFlag, the form used for storing
// and for FKeptAngle. A free number comes back as typed with either flag, so -45 stays -45.
std::optional<double> TRotatePagesForm::GetAngle(bool signedFlag) const
{
    switch (angleItem()) {
    case 0: return 90.0;
    case 1: return signedFlag ? -90.0 : 270.0;
    case 2: return 180.0;
    default: return ParseAngleText(RotationAngle->currentText());
    }
}

// "90", "-90" and "180" select their list items. Other texts go into the editor and are formatted
// as if the field had been left: "12.5" becomes "12.500000" followed by the unit.
void TRotatePagesForm::SetAngle(const QString& text)
{
    const QString t = text.trimmed();
    const int item = t == QLatin1String("90") ? 0 : t == QLatin1String("-90") ? 1 : t == QLatin1String("180") ? 2 : -1;
    if (item >= 0) {
        RotationAngle->setCurrentIndex(item);
        RotationAngle->setEditText(RotationAngle->itemText(item));
        return;
    }
    RotationAngle->setEditText(t);
    RotationAngleExit();
}

// Strips the unit and the trailing zeros for editing: "12.500000 Degree(s)" becomes "12.5", and
// RotationAngleExit puts them back.
void TRotatePagesForm::RotationAngleEnter()
{
    if (const std::optional<double> angle = freeAngleShown())
        RotationAngle->setEditText(AngleNumberText(*angle));
}

void TRotatePagesForm::RotationAngleExit()
{
    // A text that is no number stays as typed, for the run to refuse.
    if (const std::optional<double> angle = freeAngleShown())
        RotationAngle->setEditText(QString::number(*angle, 'f', 6) + QLatin1Char(' ')
                                   + TranslateText(QStringLiteral("Degree(s)")));
}

// fromClick is false when code has set the check box: the field is then only brought in line with
// it, and an unticked box leaves the angle text as it is. Ticking stores the angle in FKeptAngle
// and shows "Auto"; unticking by hand brings it back, so 12.5 is 12.5 again after both clicks.
void TRotatePagesForm::AutoDeskewCheckBoxClick(bool fromClick)
{
    const bool on = AutoDeskewCheckBox->isChecked();
    RotationAngle->setEnabled(!on);
    if (!fromClick && !on)
        return;
    if (on) {
        // An "Auto" already shown must not be kept as an angle: it has no leading number, would be
        // read as 0.0 and would overwrite the angle in FKeptAngle.
        if (fromClick || RotationAngle->currentText() != TranslateText(QStringLiteral("Auto"))) {
            if (const std::optional<double> angle = GetAngle(true))
                FKeptAngle = AngleNumberText(*angle);
        }
        RotationAngle->setEditText(TranslateText(QStringLiteral("Auto")));
    } else {
        SetAngle(FKeptAngle);
    }
}

// ---- showing -----------------------------------------------------------------------------------

void TRotatePagesForm::FormShow()
{
    if (FShown)
        return;
    FShown = true;
    // The range help: the three rules of orientation and the last page,
    // then the counting from the end.
    QString text = TranslateText(rangeHint());
    qsizetype bar = text.indexOf(QLatin1Char('|'));
    const QString lines = QStringLiteral("/n") + TranslateText(QStringLiteral("last/t: Rotate the last page."))
        + QStringLiteral("/n") + TranslateText(QStringLiteral("landscape/t: Rotate all the landscape oriented pages"))
        + QStringLiteral("/n") + TranslateText(QStringLiteral("portrait/t: Rotate all the portrait oriented pages"));
    // The lines go before the "|" so that they belong to the shown part; a translation without one
    // gets them at its end.
    text.insert(bar < 0 ? text.size() : bar, lines);
    // The insertion has moved the "|", so its place is looked up again.
    bar = text.indexOf(QLatin1Char('|'));
    if (bar >= 0)
        text.insert(bar, QStringLiteral("/n")
                             + TranslateText(QStringLiteral(
                                 "The page index reference can be changed to the end of the document by preceding/nit "
                                 "with an underscore character, e.g. _5 equals to the fifth page before the/nlast page, "
                                 "_1 references the last page, _10-_1 selects the last 10 pages, etc.")));
    // The part after '|' is the long hint, which the hint window does not show.
    text = FormatTabbedHint(text, QLatin1Char('/'));
    bar = text.lastIndexOf(QLatin1Char('|'));
    RotatePagesRangeHint->setToolTip(bar < 0 ? text : text.left(bar));
    SendRescale(this, 0, 0);
    Button1->setFocus();
}

void TRotatePagesForm::RescaleForm(double factor)
{
    // Measured with the current font and caption, so the buttons grow with a longer translation or
    // a larger font; the margins of 10 and 30 are scaled by factor.
    const QFontMetrics fm(font());
    if (!PreviewBtn->isHidden())
        PreviewBtn->setMinimumWidth(fm.horizontalAdvance(PreviewBtn->text()) + ScaleByFactor(10, false, factor));
    Button1->setMinimumWidth(fm.horizontalAdvance(Button1->text()) + ScaleByFactor(30, false, factor));
}

void TRotatePagesForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and are not a new opening.
    if (event->spontaneous())
        return;
    FormShow();
    ToolWindowShown(this, QStringLiteral("RotatePages"), [this] { return DriverDetails(); });
}

QJsonObject TRotatePagesForm::DriverDetails() const
{
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(FFiles)},
            {QStringLiteral("keepFileDates"), FKeepFileDates}};
}

QStringList TRotatePagesForm::PreviewFiles() const
{
    QStringList files;
    for (int i = 0; i < FTempFiles->Count(); ++i)
        files << (*FTempFiles)[i];
    return files;
}

// ---- closing and keys ------------------------------------------------------------------------------

bool TRotatePagesForm::FormCloseQuery() { return !Button1->isHidden(); }

// Refuses to close during a run. Button1Click is then still on the stack and handles events
// between files, so the window must stay until finishRun decides.
void TRotatePagesForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TRotatePagesForm::done(int r)
{
    // The log and the closing are reported once, even if done is called again.
    if (!FClosedReported) {
        FClosedReported = true;
        if (!FRunLog.isEmpty())
            TWindowDriver::ReportRunLog(FRunLog);
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

void TRotatePagesForm::FormHelp() { ShowUserGuide(this, HelpContext); }

void TRotatePagesForm::PageRangeKeyDown(int key)
{
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !Button1->isHidden() && Button1->isEnabled())
        Button1->click();
}

void TRotatePagesForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        Button2->click();
        return;
    case Qt::Key_F1:
        FormHelp();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No default button: Enter runs only from the range.
        return;
    default: TForm::keyPressEvent(event);
    }
}

bool TRotatePagesForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == PageRange && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            PageRangeKeyDown(key);
            // The key is consumed here, so neither the line edit nor keyPressEvent sees it and one
            // Enter starts one run.
            return true;
        }
    }
    // The text changes its form with the focus: the bare number for editing, number and unit
    // otherwise. A FocusOut while the box still has the focus is a move within it and does not
    // count as leaving.
    if (watched == RotationAngle || watched == RotationAngle->lineEdit()) {
        if (event->type() == QEvent::FocusIn)
            RotationAngleEnter();
        else if (event->type() == QEvent::FocusOut && !RotationAngle->hasFocus())
            RotationAngleExit();
    }
    if (event->type() == QEvent::EnterWhatsThisMode) {
        FormHelp();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// ---- buttons ---------------------------------------------------------------------------------------------

void TRotatePagesForm::Button2Click()
{
    // During a run this only sets the flag. The file loop looks at it before the next file, and
    // the deskew's OnProgress passes it on as cancel, so the work ends at one of those points and
    // not at once.
    if (Button1->isHidden()) {
        FStop = true;
        return;
    }
    reject();
}

void TRotatePagesForm::AdditionalOptionsBtnClick()
{
    ShowFileDatesOptions(this, AdditionalOptionsBtn, FKeepFileDates, HelpContext,
                         [this](bool keepDates) { FKeepFileDates = keepDates; });
}

void TRotatePagesForm::addToRunLog(const QString& line)
{
    FRunLog << line;
    // A job from the command line says it where it was started, one line each.
    if (FConsoleLog) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
}

bool TRotatePagesForm::checkRange()
{
    // An empty range is valid and means all pages. For a malformed one the cursor goes to
    // ErrorPos, which the error message refers to; the clamp keeps it within the text.
    const QString range = PageRange->text().trimmed();
    FParser->Clear();
    if (range.isEmpty() || FParser->Parse(WideToAnsiStr(range)))
        return true;
    PageRange->setFocus();
    PageRange->setCursorPosition(std::clamp(int(FParser->ErrorPos), 0, int(PageRange->text().size())));
    return false;
}

// An empty loader counts as a missing library; calling it unchecked would throw
// std::bad_function_call.
bool TRotatePagesForm::loadImagingLibrary() { return ImagingLibraryLoader() && ImagingLibraryLoader()(); }

std::unique_ptr<pdf::engine::TPDFAutoDeskew> TRotatePagesForm::newDeskew()
{
    // NoPrompt is 0 only where somebody can answer, which takes both shown errors and a window.
    // rotateFile uses the same condition for passwords.
    pdf::engine::TDocOpenParams params;
    params.Owner = this;
    params.NoPrompt = (FShowErrors && !FNoWindow) ? 0 : 1;
    auto deskew = std::make_unique<pdf::engine::TPDFAutoDeskew>(params);
    deskew->KeepFileTime = FKeepFileDates;
    deskew->OnProgress = [this](int32_t max, int32_t position, bool& cancel, const pdf::engine::TUpdateProgressInfo&) {
        // Work of a single step leaves the second bar as it is; Button1Click hides the bar again
        // after each attempt.
        if (max > 1) {
            ProgressBar2->setVisible(!FNoWindow);
            ProgressBar2->SetMaxValue(max);
            ProgressBar2->SetProgress(position);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), position, max);
        }
        // Handles waiting clicks while a file is being worked on; without it a click on Button2
        // could not set FStop before the file was finished.
        QApplication::processEvents();
        cancel = FStop;
    };
    return deskew;
}

bool TRotatePagesForm::rotateFile(TPDFInfo& info, pdf::engine::TPDFAutoDeskew* deskew, const QString& fileName,
                                  double angle, QString& reason, bool& changed)
{
    // Stays false on each path that leaves the file as it was, so that the caller reports an
    // output only for a file that was changed.
    changed = false;
    // A password typed for one file is never tried on the next, nor kept.
    info.Password.clear();
    // The destructor clears the password on every way out, exceptions included.
    struct Forget {
        TPDFInfo& info;
        ~Forget() { info.Password.clear(); }
    } forget{info};
    // The page count needs no password; the turning asks for it once, and
    // only where a person may be asked.
    const bool prompts = FShowErrors && !FNoWindow;
    info.promptForPassword = false;
    TInfoDic dic;
    // A count of zero pages is a failure too, because the range below is resolved against the
    // count.
    if (!info.GetInfo(fileName, dic, false) || dic.PageCount <= 0) {
        reason = info.LastError != 0 ? FileOpenErrorText(info.LastError)
                                     : TranslateText(QStringLiteral("the file cannot be read as a PDF document"));
        return false;
    }
    if (info.PasswordMissing && !prompts) {
        reason = TranslateText(QStringLiteral("the document needs a password to open"));
        return false;
    }
    info.promptForPassword = prompts;
    std::vector<int32_t> pages;
    const QString range = PageRange->text().trimmed();
    if (!range.isEmpty()) {
        // Every rule of the range counts, each page once.
        pdf::engine::TSplitRuleParser parser;
        // checkRange has tested the range before the run. It is parsed anew for each file because
        // "last" or an open end such as "10-" depends on that file's page count.
        parser.Parse(WideToAnsiStr(range));
        parser.ResolveRules(dic.PageCount);
        std::set<int32_t> seen;
        for (int32_t r = 0; r < parser.RuleCount(); ++r) {
            // Pages are counted from 0 here. If one rule gives 0, 1, 2 and the next 1, 2, 3, the
            // list becomes 0, 1, 2, 3: insert reports the repeated pages as already seen. Pages
            // outside the document are dropped.
            std::vector<int32_t> rulePages;
            parser.GetRulePages(r, dic.PageCount, false, rulePages, fileName);
            for (const int32_t p : rulePages)
                if (p >= 0 && p < dic.PageCount && seen.insert(p).second)
                    pages.push_back(p);
        }
        // A range that selects nothing here leaves the file as it is.
        if (pages.empty())
            return true;
    }
    // From here an empty list can only mean that no range was given, which stands for all pages.
    // That is why a range without a match had to return above.
    const bool resize = ResizeContentRB->isChecked();
    if (deskew) {
        const bool ok = deskew->DeskewFile(fileName, pages, resize);
        // A deskew can succeed without having altered the document, so success alone does not
        // count as a change.
        changed = ok && deskew->Changed;
        if (!ok)
            reason = deskew->LastError;
        return ok;
    }
    // A whole turn changes nothing.
    const double rest = std::fmod(angle, 360.0);
    // fmod keeps the sign and the fraction: 720 gives 0, 450 gives 90, -450 gives -90 and 12.5
    // stays 12.5.
    if (rest == 0)
        return true;
    if (!info.RotatePages(fileName, pages, resize, float(rest))) {
        // The library's own text is preferred, then the text for its error code. An empty reason
        // is turned into "Unknown error" by fileFailed.
        reason = !info.LastErrorText.isEmpty() ? info.LastErrorText
            : info.LastError != 0              ? FileOpenErrorText(info.LastError)
                                               : QString();
        return false;
    }
    changed = true;
    return true;
}

int TRotatePagesForm::fileFailed(const QString& fileName, const QString& reason, bool hasCode, int index, int count,
                                 bool preview)
{
    const QString message = TranslateText(QStringLiteral("Unable to edit file")) + QStringLiteral(" - ")
        + (reason.isEmpty() ? TranslateText(QStringLiteral("Unknown error")) : reason);
    addToRunLog(message + QLatin1Char(' ') + fileName);
    // The failure is in the log by now; mrIgnore sends the run on to the next file without a
    // question.
    if (FNoWindow)
        return mrIgnore;
    // After the last file, and in a preview, there is nothing to go on to, so Ignore and Abort are
    // not offered. An error code adds Retry. For file 2 of 3, index is 1 and 2 >= 3 is false: with
    // a code the choice is Abort, Retry or Ignore, without one Abort or Ignore.
    const bool last = preview || index + 1 >= count;
    int buttons;
    if (preview || !hasCode)
        buttons = last ? mbOK : (mbAbort | mbIgnore);
    else
        buttons = last ? (mbCancel | mbRetry) : (mbAbort | mbRetry | mbIgnore);
    // Nobody to answer: the run goes on with the next file, never retries.
    const int unanswered = (buttons & mbIgnore) ? mrIgnore : (buttons & mbOK) ? mrOk : mrCancel;
    return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), message + QLatin1Char('\n') + fileName, buttons,
                         unanswered);
}

void TRotatePagesForm::runPreview(TPDFInfo& info, pdf::engine::TPDFAutoDeskew* deskew, double angle)
{
    // The job must hold at least one file. The turning is done on a copy, so the source is only
    // read.
    const QString source = FFiles.first();
    QString copy;
    try {
        const QString folder = GetTempFolder();
        if (!folder.isEmpty())
            copy = GetUniqueTempFileName(folder, QStringLiteral(".pdf"));
    } catch (const ETempFileNameError&) {
        copy.clear();
    }
    // Having no temporary folder, no name or no copy all end as the same failure; whatever stands
    // under the copy's name is removed.
    if (copy.isEmpty() || !CopyFileWide(source, copy, false)) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        ++FFailed;
        fileFailed(source, TranslateText(QStringLiteral("no private copy can be made")), false, 0, 1, true);
        return;
    }
    // rotateFile writes the copy in place, so the owner needs write access; others get none.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QString reason;
    bool changed = false;
    bool ok = false;
    try {
        ok = rotateFile(info, deskew, copy, angle, reason, changed);
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    if (!ok) {
        QFile::remove(copy);
        ++FFailed;
        fileFailed(source, reason, false, 0, 1, true);
        return;
    }
    // Stopped while the copy was being turned: it is removed and nothing is opened.
    if (FStop) {
        QFile::remove(copy);
        return;
    }
    // The former preview is given up only now that the new one is ready, so a failed or stopped
    // attempt leaves it in the list.
    FTempFiles->Clear();
    FTempFiles->Add(copy);
    reportOutput(copy, true);
    // The copy is opened by the desktop's program unless ReportOpen says that it has been dealt
    // with.
    if (!TWindowDriver::ReportOpen(copy))
        ShellOpenFileW(copy, QString());
}

void TRotatePagesForm::Button1Click(QObject* sender)
{
    const bool preview = sender == PreviewBtn;
    // The window can stay open after a run, so what the last one left behind is cleared before the
    // checks.
    FStop = false;
    FRefused = false;
    FFailed = 0;
    FRunLog.clear();
    RunLogMemo->clear();
    RunLogMemo->setVisible(false);
    const bool deskewOn = AutoDeskewCheckBox->isChecked();
    // 1. The range and the angle must be readable before anything starts.
    auto refuse = [this](const QString& text, QWidget* focus) {
        FRefused = true;
        if (focus && !FNoWindow)
            focus->setFocus();
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
        if (FNoWindow)
            done(QDialog::Rejected);
    };
    if (!checkRange()) {
        // No widget is passed because checkRange has already set the focus and the cursor; setting
        // the focus again is not needed.
        refuse(malformedRule(), nullptr);
        return;
    }
    // Stays 0.0 with the deskew on, so that it can be dereferenced below; rotateFile returns from
    // its deskew branch before it looks at the angle.
    std::optional<double> angle = 0.0;
    if (!deskewOn) {
        angle = GetAngle(false);
        if (!angle) {
            refuse(malformedAngle(), RotationAngle);
            return;
        }
    }
    // 2. The deskew measures with the imaging library, a package here.
    std::unique_ptr<pdf::engine::TPDFAutoDeskew> deskew;
    if (deskewOn) {
        if (!loadImagingLibrary()) {
            FRefused = true;
            if (FNoWindow) {
                addToRunLog(QStringLiteral("Missing module"));
                done(QDialog::Rejected);
                return;
            }
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"),
                           TranslateText(QStringLiteral("The automatic deskew needs the imaging library, which is not "
                                                        "installed. Please install the package"))
                               + QStringLiteral(" \"") + ImagingLibraryPackage() + QStringLiteral("\"."));
            return;
        }
        deskew = newDeskew();
    }
    // 3.-5.
    setProperty("busy", true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // From here until it is shown again the window counts as running: closing is refused and
    // Button2 stops the run.
    Button1->setVisible(false);
    PreviewBtn->setVisible(false);
    // A run without a visible window leaves the stored settings alone, so a job's values do not
    // replace the person's own.
    FSaveSettingsOnClose = isVisible();
    const int count = int(FFiles.size());
    const bool filesShown = !preview && count > 1;
    ProgressBar1->SetMaxValue(std::max(count, 1));
    ProgressBar1->SetProgress(0);
    ProgressBar1->setVisible(filesShown && !FNoWindow);
    ProgressBar1->SetTaskbarProgress(this, filesShown && !FNoWindow);
    Label3->setVisible(filesShown && !FNoWindow);
    TPDFInfo info;
    info.KeepFileTime = FKeepFileDates;
    bool endedAtFirst = false;
    if (preview) {
        runPreview(info, deskew.get(), *angle);
    } else {
        for (int i = 0; i < count && !FStop; ++i) {
            const QString& file = FFiles[i];
            ProgressBar1->SetProgress(i + 1);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
            Label3->setText(MinimizeName(file, Label3->fontMetrics(), std::max(Label3->width(), 200)));
            int answer = mrIgnore;
            // Repeats the same file until it succeeds or the answer is something other than Retry.
            // A failure answered with Retry is not counted: fail, retry, succeed leaves FFailed
            // unchanged.
            do {
                QString reason;
                bool changed = false;
                bool ok = false;
                bool hasCode = false;
                try {
                    ok = rotateFile(info, deskew.get(), file, *angle, reason, changed);
                    // With the deskew the failure text comes from the deskew object and info's
                    // code does not describe it, so no Retry is offered then.
                    hasCode = !deskew && info.LastError != 0;
                } catch (const std::exception& e) {
                    // Any fault while a file is worked on is that file's failure.
                    reason = QString::fromUtf8(e.what());
                } catch (...) {
                    reason.clear();
                }
                ProgressBar2->setVisible(false);
                if (ok) {
                    if (changed)
                        reportOutput(file, false);
                    answer = mrIgnore;
                    break;
                }
                answer = fileFailed(file, reason, hasCode, i, count, false);
                if (answer != mrRetry)
                    ++FFailed;
            } while (answer == mrRetry);
            // The refused file has been counted as failed above. FStop ends the loop, so the files
            // after it are not touched.
            if (answer == mrCancel || answer == mrAbort) {
                endedAtFirst = i == 0 || count == 1;
                FStop = true;
            }
            QApplication::processEvents();
        }
    }
    // 9.
    deskew.reset();
    setProperty("busy", false);
    QApplication::restoreOverrideCursor();
    ProgressBar1->SetTaskbarProgress(this, false);
    // Shown before finishRun, so that a window that stays open can be closed and can start another
    // run.
    Button1->setVisible(true);
    // The window stays after a preview, so that the real run can follow, and after a failure, so
    // that the log can be read.
    const bool keepOpen = preview || endedAtFirst || FFailed > 0;
    finishRun(keepOpen);
}

void TRotatePagesForm::finishRun(bool keepOpen)
{
    // Without a window the result code is the only answer: Accepted when no file failed. This
    // comes before keepOpen, which has a meaning only for a window.
    if (FNoWindow) {
        done(FFailed == 0 ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    if (!keepOpen) {
        accept();
        return;
    }
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);
    Label3->setVisible(false);
    PreviewBtn->setVisible(true);
    // A run that left files undone says which, in the window itself.
    if (!FRunLog.isEmpty()) {
        RunLogMemo->setPlainText(FRunLog.join(QLatin1Char('\n')));
        RunLogMemo->setVisible(true);
    }
}

// ---- the job's run -----------------------------------------------------------------------------------------

int RunRotatePagesJob(TRotateCfg& cfg, int icon)
{
    auto form = std::make_unique<TRotatePagesForm>();
    if (!form->ApplyConfig(cfg)) {
        std::fprintf(stderr, "PDF-Tessivo: the rotate-pages job has no file to work on\n");
        return 1;
    }
    // Both conditions are needed: a direct job that shows its errors still opens the window,
    // filled in from the job, and waits there for the person.
    if (cfg.ShowErrors == 0 && cfg.RunDirectly != 0) {
        // Runs at once without a window; its log goes to the console.
        form->SetNoWindow(true);
        form->Button1Click(form->Button1);
        // Read before the form is destroyed. The result is 0 only if the checks passed and no file
        // failed.
        const bool ok = !form->RunRefused() && form->FailedFiles() == 0;
        form.reset();
        return ok ? 0 : 1;
    }
    form->setProperty("IconNumber", icon);
    // The callback gives ExecToolWindow the failure state as it is when it asks, after any runs
    // made in the window.
    const int code = ExecToolWindow(form.get(), [&] { return form->FailedFiles() > 0 || form->RunRefused(); });
    form.reset();
    return code;
}

} // namespace tessivo::rotate
