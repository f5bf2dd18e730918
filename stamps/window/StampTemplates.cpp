/*
 * Reads and writes stamp templates, draws them as thumbnails and edits the options stored with
 * them. Loading and drawing both register the stamp object kinds first, so that a stream is parsed
 * and painted with those kinds in place. TStampPaintbox wraps a parsed template as a graphic:
 * loading fills its model, and the first request for pixels turns that model into a cached bitmap
 * through DrawTemplateThumbnail. TStampPaintboxRegistration ties that graphic to the "stp" format
 * for as long as it lives. The options form works apart from these: a caller fills it from a
 * TStampJobExtraOptions, shows it and reads the values back.
 */
#include "stamps/window/StampTemplates.h"

#include "core/base/Messages.h"
#include "core/files/SafeOutput.h"
#include "core/text/Encodings.h"
#include "core/ui/Prompter.h"
#include "pdf/engine/rules/SplitRules.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/text/StampTextObject.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <mutex>

namespace tessivo::stamps {

namespace {

// Templates are small; anything larger is no template of ours.
constexpr qint64 kMaxTemplateBytes = qint64(1) << 30;

// Returns the widget with its own type kept, so a control can be created, named and stored in its
// typed member in one expression.
template <class T>
T* nameTemplateControl(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// May be called from several places and threads: call_once runs the registrations a single time,
// and a concurrent caller waits until they are finished before it goes on to read or draw.
void RegisterStampWindowKinds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterTextStampKind();
        InstallBarcodeRenderer();
        RegisterStampObjectKinds();
        RegisterStampMultimediaKind();
    });
}

// Returns false with error set to "file: reason" on failure. The caller's model is touched only
// after the same bytes have been read successfully into a scratch list.
bool LoadStampTemplate(const QString& file, TStampObjectList& model, QString& error)
{
    RegisterStampWindowKinds();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(file, f.errorString());
        return false;
    }
    // Checked before readAll so that an oversized file is refused without being pulled into
    // memory. The limit is 1 GiB, and a file of exactly that size still passes.
    if (f.size() > kMaxTemplateBytes) {
        error = QStringLiteral("%1: the file is too large to be a stamp template").arg(file);
        return false;
    }
    const QByteArray bytes = f.readAll();
    // readAll reports no failure through its return value; a read that breaks off midway just
    // gives fewer bytes, so the device's error state has to be asked.
    if (f.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(file, f.errorString());
        return false;
    }
    // A trial read first: a damaged template must not empty the model the
    // person is working on (saving that would overwrite the damaged file).
    {
        TStampObjectList trial;
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        if (!trial.LoadFromStream(in)) {
            error = QStringLiteral("%1: %2").arg(file, trial.LastError.isEmpty()
                                                             ? QStringLiteral("not a stamp template")
                                                             : trial.LastError);
            return false;
        }
    }
    // The second read needs a fresh buffer, which starts at position 0. It uses the bytes already
    // in memory rather than the file, so it sees exactly what the trial saw even if the file has
    // changed since.
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    if (!model.LoadFromStream(in)) {
        error = QStringLiteral("%1: %2").arg(file, model.LastError);
        return false;
    }
    return true;
}

// The model is serialised into memory first, so a model that cannot be written fails before the
// target file is touched.
bool SaveStampTemplate(const QString& file, TStampObjectList& model, QString& error)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!model.SaveToStream(out)) {
        error = QStringLiteral("%1: %2").arg(file, model.LastError.isEmpty()
                                                         ? QStringLiteral("the model could not be written")
                                                         : model.LastError);
        return false;
    }
    // Stays 0 unless the writer reports a system error code; with 0 the message falls back to a
    // general text.
    int code = 0;
    if (!WriteFileSafely(file, out.data(), {}, &code)) {
        error = QStringLiteral("%1: %2").arg(file, code ? SystemErrorText(code) : QStringLiteral("cannot be written"));
        return false;
    }
    return true;
}

// Changes the model it is given: preview painters are assigned, the checkerboard is switched off
// and the objects are marked as changed. Pass a model for which that does not matter, as
// TStampPaintbox does with its own.
QImage DrawTemplateThumbnail(TStampObjectList& model)
{
    RegisterStampWindowKinds();
    // PDF pages as placeholders: a thumbnail opens no other document.
    AssignStampPreviewPainters(model, false);
    pdf::engine::TStampDesignerPainter painter(kStampThumbnailWidth, kStampThumbnailHeight, 72, 96);
    // A template has no document behind it while a thumbnail is drawn, so the dynamic variables
    // get sample values: a translated word as file name, the current time in milliseconds since
    // 1970, and page 1 of 1.
    painter.DynamicVars.FileName = TranslateText(QStringLiteral("Filename"));
    painter.DynamicVars.StartTime = double(QDateTime::currentMSecsSinceEpoch());
    painter.DynamicVars.PageNumber = 1;
    painter.DynamicVars.PageCount = 1;
    model.UseCheckerboard = 0;
    model.SetObjectsChanged(true);
    model.PaintDesigner(-1, painter);
    return painter.Bitmap;
}

// ---- TStampPaintbox ------------------------------------------------------------------------

const imaging::TGraphicClass TStampPaintbox::Class = {"TStampPaintbox", &TStampPaintbox::Create};

std::unique_ptr<imaging::TGraphic> TStampPaintbox::Create()
{
    return std::make_unique<TStampPaintbox>();
}

TStampPaintbox::~TStampPaintbox() = default;

// FileName is stored before the open is tried, so it names the requested file even when loading
// fails; Assign relies on it to load the same file into another graphic.
bool TStampPaintbox::LoadFromFile(const QString& fileName)
{
    auto f = std::make_shared<QFile>(fileName);
    FileName = fileName;
    if (!f->open(QIODevice::ReadOnly)) {
        model_.reset();
        needsDrawing_ = false;
        LastError = QStringLiteral("%1: %2").arg(fileName, f->errorString());
        return false;
    }
    return LoadFromStream(f);
}

// Parses at once but draws nothing; it only sets needsDrawing_ so that render does the costly part
// later. The old bitmap is dropped first, so after a failed read Draw has nothing to paint.
bool TStampPaintbox::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    RegisterStampWindowKinds();
    model_ = std::make_unique<TStampObjectList>();
    bitmap_ = QImage();
    if (!stream || !model_->LoadFromStream(*stream)) {
        LastError = model_->LastError;
        model_.reset();
        needsDrawing_ = false;
        return false;
    }
    LastError.clear();
    needsDrawing_ = true;
    return true;
}

// Draws at most once per load. Clearing needsDrawing_ makes later repaints reuse bitmap_, and
// without a model the bitmap is left as it is.
void TStampPaintbox::render()
{
    if (model_ && needsDrawing_) {
        bitmap_ = DrawTemplateThumbnail(*model_);
        needsDrawing_ = false;
    }
}

// The thumbnail is stretched to fill rect, so its proportions follow the rectangle and not the
// template.
void TStampPaintbox::Draw(QPainter& canvas, const QRect& rect)
{
    render();
    if (!bitmap_.isNull())
        canvas.drawImage(rect, bitmap_);
}

QImage TStampPaintbox::CurrentImage()
{
    render();
    return bitmap_;
}

// Null empties the graphic. Another TStampPaintbox is copied by reading its file again, not by
// sharing its model, so the file must still be there; a failure shows in LastError and is not
// thrown. Other graphic classes raise EInvalidGraphic.
void TStampPaintbox::Assign(const imaging::TGraphic* source)
{
    if (!source) {
        model_.reset();
        bitmap_ = QImage();
        needsDrawing_ = false;
        return;
    }
    if (const auto* other = dynamic_cast<const TStampPaintbox*>(source)) {
        LoadFromFile(other->FileName);
        return;
    }
    throw imaging::EInvalidGraphic(QStringLiteral("Cannot assign a %1 to a TStampPaintbox")
                                       .arg(QLatin1String(source->ClassName())));
}

// A template has a single image, so 0 is the one index accepted.
void TStampPaintbox::SetImageIndex(int index)
{
    if (index != 0)
        throw imaging::EInvalidGraphic(QStringLiteral("Invalid image index"));
}

TStampPaintboxRegistration::TStampPaintboxRegistration()
{
    // The result is kept so that the destructor withdraws the format only if this object managed
    // to register it.
    registered_ = imaging::RegisterGraphicFormat(QStringLiteral("stp"), QStringLiteral("Stamps"),
                                                 &TStampPaintbox::Class, false);
}

TStampPaintboxRegistration::~TStampPaintboxRegistration()
{
    if (registered_)
        imaging::UnregisterGraphicFormat(QStringLiteral("stp"), &TStampPaintbox::Class);
}

// ---- TStampTemplateSaveOptionsForm ---------------------------------------------------------

TStampTemplateSaveOptionsForm::TStampTemplateSaveOptionsForm(QWidget* owner)
    : TForm(owner, QStringLiteral("StampTemplateSaveOptionsForm"))
{
    setWindowTitle(QStringLiteral("Template options"));
    EmbedExternalResources =
        nameTemplateControl(new QCheckBox(QStringLiteral("Embed external resources"), this), "EmbedExternalResources");
    StampModeDefault = nameTemplateControl(new QRadioButton(QStringLiteral("Keep the stamping options of the window"), this),
                                           "StampModeDefault");
    StampModeOverride =
        nameTemplateControl(new QRadioButton(QStringLiteral("Set the stamping options"), this), "StampModeOverride");
    FitToPage = nameTemplateControl(new QCheckBox(QStringLiteral("Fit to page"), this), "FitToPage");
    MaintainAspectRatio =
        nameTemplateControl(new QCheckBox(QStringLiteral("Maintain aspect ratio"), this), "MaintainAspectRatio");
    Label7 = nameTemplateControl(new QLabel(QStringLiteral("Save mode"), this), "Label7");
    FileSaveMode = nameTemplateControl(new QComboBox(this), "FileSaveMode");
    FileSaveMode->addItem(QStringLiteral("(as set in the window)"));
    StampPagesRangeDefault = nameTemplateControl(
        new QRadioButton(QStringLiteral("Pages as set for each file"), this), "StampPagesRangeDefault");
    StampPagesRangeOverride =
        nameTemplateControl(new QRadioButton(QStringLiteral("These pages:"), this), "StampPagesRangeOverride");
    StampPagesRangePages = nameTemplateControl(new QLineEdit(this), "StampPagesRangePages");
    OKBtn = nameTemplateControl(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    CancelBtn = nameTemplateControl(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    StampModeDefault->setChecked(true);
    StampPagesRangeDefault->setChecked(true);

    // The two pairs of choices are separate groups.
    auto* modeGroup = new QWidget(this);
    auto* modeLayout = new QVBoxLayout(modeGroup);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->addWidget(StampModeDefault);
    modeLayout->addWidget(StampModeOverride);
    StampModeDefault->setParent(modeGroup);
    StampModeOverride->setParent(modeGroup);
    auto* rangeGroup = new QWidget(this);
    auto* rangeLayout = new QGridLayout(rangeGroup);
    rangeLayout->setContentsMargins(0, 0, 0, 0);
    StampPagesRangeDefault->setParent(rangeGroup);
    StampPagesRangeOverride->setParent(rangeGroup);
    rangeLayout->addWidget(StampPagesRangeDefault, 0, 0, 1, 2);
    rangeLayout->addWidget(StampPagesRangeOverride, 1, 0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EmbedExternalResources);
    layout->addWidget(modeGroup);
    auto* fit = new QVBoxLayout;
    fit->setContentsMargins(20, 0, 0, 0);
    fit->addWidget(FitToPage);
    fit->addWidget(MaintainAspectRatio);
    layout->addLayout(fit);
    auto* save = new QHBoxLayout;
    save->addWidget(Label7);
    save->addWidget(FileSaveMode, 1);
    layout->addLayout(save);
    layout->addWidget(rangeGroup);
    layout->addWidget(StampPagesRangePages);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    // Connecting one button of each pair is enough: in an exclusive pair, a switch in either
    // direction toggles both buttons.
    connect(StampModeDefault, &QRadioButton::toggled, this, [this] { StampModeDefaultClick(); });
    connect(FitToPage, &QCheckBox::toggled, this, [this] { FitToPageClick(); });
    connect(StampPagesRangeDefault, &QRadioButton::toggled, this, [this] { StampPagesRangeDefaultClick(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Lets eventFilter see the page field lose focus, which is when its text is checked.
    StampPagesRangePages->installEventFilter(this);
    LoadForm();
    UseSegoeUIFont(this);
    // The toggled signal fires only on a change made after connecting, so the enabled states are
    // worked out here once by hand.
    StampModeDefaultClick();
    StampPagesRangeDefaultClick();
}

// Only a StampModeOverride of exactly 1 selects the override button; other values select the
// default one.
void TStampTemplateSaveOptionsForm::SetTemplateSaveOptions(const TStampJobExtraOptions& options)
{
    EmbedExternalResources->setChecked(options.EmbedExternalResources != 0);
    (options.StampModeOverride == 1 ? StampModeOverride : StampModeDefault)->setChecked(true);
    FitToPage->setChecked(options.FitToPage != 0);
    MaintainAspectRatio->setChecked(options.MaintainAspectRatio != 0);
    // An index beyond the list falls back to the first entry: with one entry in the box, a stored
    // 3 shows entry 0, and reading the form back then gives 0.
    FileSaveMode->setCurrentIndex(options.FileSaveMode < FileSaveMode->count() ? options.FileSaveMode : 0);
    if (!options.StampPagesRange.isEmpty()) {
        StampPagesRangeOverride->setChecked(true);
        StampPagesRangePages->setText(QString::fromLatin1(options.StampPagesRange));
    }
    // Setting a button to the state it already has emits no signal, so the dependent controls are
    // refreshed explicitly.
    StampPagesRangeDefaultClick();
    StampModeDefaultClick();
}

// Reads the ticks whether or not the boxes are enabled, so FitToPage can come back as 1 while
// StampModeOverride is 0.
void TStampTemplateSaveOptionsForm::GetTemplateSaveOptions(TStampJobExtraOptions& options) const
{
    options.EmbedExternalResources = EmbedExternalResources->isChecked() ? 1 : 0;
    options.StampModeOverride = StampModeOverride->isChecked() ? 1 : 0;
    options.FitToPage = FitToPage->isChecked() ? 1 : 0;
    options.MaintainAspectRatio = MaintainAspectRatio->isChecked() ? 1 : 0;
    // A combo box without a selection reports -1, which would turn into 255 as uint8_t; the lower
    // bound makes it 0.
    options.FileSaveMode = uint8_t(std::max(FileSaveMode->currentIndex(), 0));
    options.StampPagesRange.clear();
    // The parser serves only as a check; the text itself is stored. Empty or malformed text leaves
    // the range empty, so a stored range is one that has parsed.
    if (!StampPagesRangeDefault->isChecked()) {
        const QByteArray text = WideToAnsiStr(StampPagesRangePages->text());
        pdf::engine::TSplitRuleParser parser;
        if (!text.isEmpty() && parser.Parse(text))
            options.StampPagesRange = text;
    }
}

// Fit to page depends on the mode, and the aspect ratio depends on both. With the override chosen
// and Fit to page unticked, only Fit to page is enabled; ticking it enables the aspect ratio too.
// Disabling a box keeps its tick.
void TStampTemplateSaveOptionsForm::StampModeDefaultClick()
{
    if (StampModeDefault->isChecked()) {
        FitToPage->setEnabled(false);
        MaintainAspectRatio->setEnabled(false);
    } else {
        FitToPage->setEnabled(true);
        MaintainAspectRatio->setEnabled(FitToPage->isChecked());
    }
}

// Goes through the mode handler because the aspect ratio box also depends on the mode, so the rule
// stays in one place.
void TStampTemplateSaveOptionsForm::FitToPageClick()
{
    StampModeDefaultClick();
}

void TStampTemplateSaveOptionsForm::StampPagesRangeDefaultClick()
{
    StampPagesRangePages->setEnabled(StampPagesRangeOverride->isChecked());
}

// Returns false only after reporting a malformed range. Empty text is accepted, and a hidden form
// is not checked, so no message appears when focus is lost while it is not visible.
bool TStampTemplateSaveOptionsForm::StampPagesRangePagesExit()
{
    const QString text = StampPagesRangePages->text();
    if (!isVisible() || text.isEmpty())
        return true;
    pdf::engine::TSplitRuleParser parser;
    if (parser.Parse(WideToAnsiStr(text)))
        return true;
    TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                         TranslateText(QStringLiteral("Malformed rule. First error position indicated by current cursor position")));
    // Kept within the text: for five characters, an error position of 9 puts the cursor at 5. This
    // comes after the message, which tells the user to look at the cursor.
    StampPagesRangePages->setCursorPosition(std::clamp(int(parser.ErrorPos), 0, int(text.size())));
    // Focus goes back to the field only if it can take it; choosing the default pages disables it.
    if (StampPagesRangePages->isEnabled() && StampPagesRangePages->isVisible())
        StampPagesRangePages->setFocus();
    return false;
}

// Watches without consuming: the check's result is ignored and the event is passed on, so the line
// edit still handles its own loss of focus.
bool TStampTemplateSaveOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == StampPagesRangePages && event->type() == QEvent::FocusOut)
        StampPagesRangePagesExit();
    return TForm::eventFilter(watched, event);
}

} // namespace tessivo::stamps
