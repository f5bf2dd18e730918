// The add-signature window's appearance page (the picture or PDF page of a
// visible signature, fitted into the signature's box, and the colour of a
// picture made transparent, picked from the preview with a magnifier), its
// template commands and the settings it keeps between runs.
//
// The colour is read from the preview's own bitmap, which the magnifier also
// enlarges: nothing is read from the screen. No password of any kind is
// remembered: the "LastUsed" template never carries one, and "PFXs" names
// files only.

#include "AddSignatureForm.h"

#include "core/base/Messages.h"
#include "core/config/IniCfgHelper.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/ui/Dialogs.h"
#include "core/ui/RecentFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/preview/StampPreview.h"
#include "tools/signing/SignStampImageObject.h"
#include "tools/signing/ui/DrawnBox.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessivo::signing {

using pdf::TCertificate;
using pdf::engine::TStampDesignerPainter;
using pdf::engine::TStampObject;
using stamps::TStampPDFPageObject;

namespace {

QString translated(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// Descriptions and patterns alternate between the bars, the form FilterToNameFilters is given in
// ChooseGraphicImageFileBtnClick. LoadAppearanceGraphic sends files with the suffix pdf one way
// and every other kind listed here the picture way.
const char kImageFilter[] =
    "All (*.bmp;*.gif;*.jpg;*.jpeg;*.pdf;*.png;*.tif;*.tiff)|*.pdf;*.jpg;*.jpeg;*.bmp;*.gif;*.png;*.tif;*.tiff|"
    "Windows bitmap (*.bmp)|*.bmp|Graphics Interchange Format (*.gif)|*.gif|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
    "Portable Document Format (*.pdf)|*.pdf|Portable Network Graphics (*.png)|*.png|"
    "Tagged Image File Format (*.tif;*.tiff)|*.tif;*.tiff";

// The timers of the window: magnifier, its hiding, the file chooser, the
// page change and the deferred repaint.
enum { kMagnifierTimer, kMagnifierHideTimer, kChooserTimer, kPageTimer, kRepaintTimer };
// Milliseconds, in the order of the enumeration above. The page change waits longest, so that
// several quick steps in the page box end in one change of page.
const int kTimerDelays[] = {10, 10, 100, 500, 100};

// The preview box and FPainter's bitmap share this size, so a mouse position in PaintBox1 is a
// pixel position in the bitmap. Picking and the magnifier use it without any scaling.
constexpr int kPreviewWidth = 260;
constexpr int kPreviewHeight = 130;
// A square of 20 pixels is stretched to 100, so each source pixel shows as a block of 5 by 5.
constexpr int kZoomSource = 20;
constexpr int kZoomSide = 100;

// The dropper: a pointed pipette whose tip is the hot spot.
QCursor dropperCursor()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    p.drawLine(QPointF(1, 30), QPointF(14, 17));
    p.drawRoundedRect(QRectF(13, 7, 12, 6), 2, 2);
    p.save();
    p.translate(22, 9);
    p.rotate(-45);
    p.drawRect(QRectF(-3, -6, 8, 10));
    p.restore();
    // The hot spot is the point where the line above starts. If the drawing moves, these numbers
    // have to follow, or the pixel picked is not the one under the tip.
    return QCursor(pixmap, 1, 30);
}

QString colorText(TColor color)
{
    // Tested before the conversion, since ColorToRgb would turn the low bytes of clNone into an
    // ordinary colour. A value of 0x00336699 has red in its low byte and comes out as #996633.
    if (color.Value == clNone)
        return QStringLiteral("none");
    return QColor(ColorToRgb(color)).name(QColor::HexRgb);
}

// Writes the elements that LoadSettings takes apart again with GetTagValueW.
QString tagElement(const QString& tag, const QString& value)
{
    return QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag + QLatin1Char('>');
}

// Whether the picture file brings transparency of its own: a PNG with an
// alpha channel or a tRNS chunk, a GIF whose first frame has a transparent
// colour.
bool hasOwnTransparency(const QString& file)
{
    const QString ext = QFileInfo(file).suffix().toLower();
    if (ext != QLatin1String("png") && ext != QLatin1String("gif"))
        return false;
    // The first frame is decoded and the resulting image asked for an alpha channel, so the file
    // is read each time. A file that cannot be decoded counts as having no transparency.
    QImageReader reader(file);
    reader.setAutoTransform(false);
    const QImage first = reader.read();
    return !first.isNull() && first.hasAlphaChannel();
}

} // namespace

QString AppearanceFileOf(const TStampObject* object)
{
    // During a run ImageFileName is the temporary PNG, so the chosen file is reported instead. A
    // null object passes both casts as null and gives an empty name.
    if (const auto* image = dynamic_cast<const TSignStampImageObject*>(object))
        return image->FOriginalImageFile;
    if (const auto* page = dynamic_cast<const TStampPDFPageObject*>(object))
        return page->SourceFileName;
    return {};
}

QString TAddSignatureForm::SettingsKey() { return QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\AddSignature"); }

// ---- building ------------------------------------------------------------------------------

void TAddSignatureForm::buildAppearancePage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* grid = new QGridLayout(TabSheet2);
    GraphicInvisible = new QRadioButton(translated("Invisible signature"), TabSheet2);
    GraphicInvisible->setObjectName(QStringLiteral("GraphicInvisible"));
    GraphicImageFile = new QRadioButton(translated("Graphic"), TabSheet2);
    GraphicImageFile->setObjectName(QStringLiteral("GraphicImageFile"));
    GraphicInvisible->setChecked(true);
    ChooseGraphicImageFileBtn = new QToolButton(TabSheet2);
    ChooseGraphicImageFileBtn->setObjectName(QStringLiteral("ChooseGraphicImageFileBtn"));
    ChooseGraphicImageFileBtn->setText(QStringLiteral("..."));
    ChooseGraphicImageFileBtn->setToolTip(translated("Select image to open"));
    GraphicFilePopupMenu = new QMenu(this);
    GraphicFilePopupMenu->setObjectName(QStringLiteral("GraphicFilePopupMenu"));
    ClearGraphicMnu = GraphicFilePopupMenu->addAction(translated("Clear"));
    ClearGraphicMnu->setObjectName(QStringLiteral("ClearGraphicMnu"));
    ChooseGraphicImageFileBtn->setMenu(GraphicFilePopupMenu);
    ChooseGraphicImageFileBtn->setPopupMode(QToolButton::MenuButtonPopup);
    PageImageLabel = new QLabel(translated("Image"), TabSheet2);
    PageImageLabel->setObjectName(QStringLiteral("PageImageLabel"));
    PageNum = new QSpinBox(TabSheet2);
    PageNum->setObjectName(QStringLiteral("PageNum"));
    // A maximum of 1 stands for a graphic without further pages: UpdateTransparencyControls shows
    // the page box only when the maximum is above 1.
    PageNum->setRange(1, 1);
    PageImageLabel->setVisible(false);
    PageNum->setVisible(false);

    PaintBox1 = new TDrawnBox(TabSheet2);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setFixedSize(kPreviewWidth, kPreviewHeight);
    PaintBox1->setMouseTracking(true);
    FPainter = std::make_unique<TStampDesignerPainter>(kPreviewWidth, kPreviewHeight, 72.0, 96.0);
    // The box at 72 units to the inch instead of 96: 260 * 72 / 96 = 195 wide and 130 * 72 / 96 =
    // 97.5 high.
    FPainter->SetSize(kPreviewWidth, kPreviewHeight, 72.0, 96.0, kPreviewWidth * 72.0 / 96.0,
                      kPreviewHeight * 72.0 / 96.0);
    // Painting only copies the finished bitmap. Whatever changes the appearance has to go through
    // UpdateAppearancePreview, or the box goes on showing the old picture.
    PaintBox1->OnPaint = [this](QPainter& p) { p.drawImage(0, 0, FPainter->Bitmap); };
    PaintBox1->OnMouseDown = [this](QMouseEvent* e) { paintBox1MouseDown(e); };
    PaintBox1->OnMouseMove = [this](QMouseEvent* e) { paintBox1MouseMove(e); };
    PaintBox1->OnState = [this] {
        QJsonObject s;
        if (FAppearance && FAppearanceList->Count() > 0) {
            // DesignRect holds left, top, right and bottom, so the size comes from differences:
            // 30, 0, 230, 130 is reported as width 200 and height 130.
            const auto& r = FAppearance->DesignRect;
            s[QStringLiteral("rect")] = QJsonObject{{QStringLiteral("x"), r[0]},
                                                    {QStringLiteral("y"), r[1]},
                                                    {QStringLiteral("width"), r[2] - r[0]},
                                                    {QStringLiteral("height"), r[3] - r[1]}};
        }
        s[QStringLiteral("picking")] = FPicking;
        return s;
    };
    ShowFancyCanvasBtn = new QToolButton(TabSheet2);
    ShowFancyCanvasBtn->setObjectName(QStringLiteral("ShowFancyCanvasBtn"));
    ShowFancyCanvasBtn->setText(translated("Checkerboard"));
    ShowFancyCanvasBtn->setCheckable(true);

    SetTransparencyGroupBox = new QGroupBox(translated("Transparent color"), TabSheet2);
    SetTransparencyGroupBox->setObjectName(QStringLiteral("SetTransparencyGroupBox"));
    auto* tGrid = new QHBoxLayout(SetTransparencyGroupBox);
    SetTransparentColorBtn = new QToolButton(SetTransparencyGroupBox);
    SetTransparentColorBtn->setObjectName(QStringLiteral("SetTransparentColorBtn"));
    SetTransparentColorBtn->setText(translated("Pick"));
    SetTransparentColorBtn->setCheckable(true);
    TransparentColorView = new TDrawnBox(SetTransparencyGroupBox);
    TransparentColorView->setObjectName(QStringLiteral("TransparentColorView"));
    TransparentColorView->setFixedSize(24, 24);
    TransparentColorView->OnPaint = [this](QPainter& p) {
        // An outline drawn with a thin pen reaches one pixel beyond the rectangle's width and
        // height, so the rectangle is made smaller by one to keep the right and bottom edges
        // inside the box.
        const QRect r = TransparentColorView->rect().adjusted(0, 0, -1, -1);
        if (FViewColor.Value == clNone) {
            // No colour: a struck-through box.
            p.setPen(Qt::gray);
            p.drawRect(r);
            p.setPen(QPen(Qt::red, 2));
            p.drawLine(r.bottomLeft(), r.topRight());
            return;
        }
        p.fillRect(r, QColor(ColorToRgb(FViewColor)));
        p.setPen(Qt::black);
        p.drawRect(r);
    };
    TransparentColorView->OnState = [this] { return QJsonObject{{QStringLiteral("color"), colorText(FViewColor)}}; };
    TransparentColorTolerance = new QSpinBox(SetTransparencyGroupBox);
    TransparentColorTolerance->setObjectName(QStringLiteral("TransparentColorTolerance"));
    // The largest distance of two colours is 441.7.
    TransparentColorTolerance->setRange(0, 442);
    tGrid->addWidget(SetTransparentColorBtn);
    tGrid->addWidget(TransparentColorView);
    tGrid->addWidget(new QLabel(translated("Tolerance"), SetTransparencyGroupBox));
    tGrid->addWidget(TransparentColorTolerance);
    SetTransparencyGroupBox->setVisible(false);

    ZoomViewPanel = new QFrame(TabSheet2);
    ZoomViewPanel->setObjectName(QStringLiteral("ZoomViewPanel"));
    ZoomViewPanel->setFrameShape(QFrame::Box);
    auto* zoomLayout = new QVBoxLayout(ZoomViewPanel);
    zoomLayout->setContentsMargins(1, 1, 1, 1);
    PaintBox2 = new TDrawnBox(ZoomViewPanel);
    PaintBox2->setObjectName(QStringLiteral("PaintBox2"));
    PaintBox2->setFixedSize(kZoomSide, kZoomSide);
    PaintBox2->OnPaint = [this](QPainter& p) {
        // FZoom is null until the magnifier has run once. Drawn into the whole box, it is enlarged
        // by the painter, and the red frame marks the middle, where the pointed pixel lands.
        if (!FZoom.isNull())
            p.drawImage(PaintBox2->rect(), FZoom);
        p.setPen(Qt::red);
        const int c = kZoomSide / 2;
        p.drawRect(c - 2, c - 2, 5, 5);
    };
    zoomLayout->addWidget(PaintBox2);
    ZoomViewPanel->setVisible(false);

    grid->addWidget(GraphicInvisible, 0, 0, 1, 3);
    grid->addWidget(GraphicImageFile, 1, 0);
    grid->addWidget(ChooseGraphicImageFileBtn, 1, 1);
    grid->addWidget(PageImageLabel, 1, 2);
    grid->addWidget(PageNum, 1, 3);
    grid->addWidget(PaintBox1, 2, 0, 1, 3);
    grid->addWidget(ZoomViewPanel, 2, 3);
    grid->addWidget(ShowFancyCanvasBtn, 3, 0);
    grid->addWidget(SetTransparencyGroupBox, 4, 0, 1, 4);
    grid->setRowStretch(5, 1);
    OptionsPageControl->addTab(TabSheet2, translated("Appearance"));

    // The count has to match the enumeration and kTimerDelays. Starting a running timer begins its
    // delay again, so with single-shot timers a burst of events ends in one timeout.
    for (int i = 0; i < 5; ++i) {
        FTimers[i] = new QTimer(this);
        FTimers[i]->setSingleShot(true);
        FTimers[i]->setInterval(kTimerDelays[i]);
    }
    connect(FTimers[kMagnifierTimer], &QTimer::timeout, this, [this] { magnifierTick(); });
    connect(FTimers[kMagnifierHideTimer], &QTimer::timeout, this, [this] {
        // The panel is hidden only when neither the cursor's position nor Qt's own record places
        // the pointer over the preview.
        if (!PaintBox1->rect().contains(PaintBox1->mapFromGlobal(QCursor::pos())) && !PaintBox1->underMouse())
            ZoomViewPanel->setVisible(false);
    });
    connect(FTimers[kChooserTimer], &QTimer::timeout, this, [this] {
        // A single-shot timer is no longer active when its timeout arrives, so this call can take
        // the busy mark down before the file chooser opens.
        updateBusy();
        ChooseGraphicImageFileBtnClick();
    });
    connect(FTimers[kPageTimer], &QTimer::timeout, this, [this] {
        updateBusy();
        // The appearance may have been cleared during the half second the timer waited.
        if (!FAppearance)
            return;
        // Frames count from 0 and PDF pages from 1: a page box showing 3 means FrameIndex 2 for a
        // picture but source page 3 for a PDF file.
        if (auto* image = dynamic_cast<stamps::TStampImageObject*>(FAppearance))
            image->FrameIndex = PageNum->value() - 1;
        else if (auto* page = dynamic_cast<TStampPDFPageObject*>(FAppearance))
            page->SelectSourcePage(PageNum->value());
        // The mark makes the next repaint treat the preview as rebuilt, which throws away the
        // backup of the former page. The repaint itself is left to its timer, so the window stays
        // busy until it is done.
        FAppearance->Changed = 1;
        UpdateAppearancePreview(true);
    });
    connect(FTimers[kRepaintTimer], &QTimer::timeout, this, [this] {
        UpdateAppearancePreview(false);
        updateBusy();
    });
    // setAppearance copies this callback into each object it adds, so it has to be set before the
    // first appearance arrives.
    FAppearanceList->OnDrawObject = [this](TStampObject& o, TStampDesignerPainter& p, bool selected) {
        paintAppearanceObject(o, p, selected);
    };

    // The connections come after the starting values, so ranges set above reach no handler. For
    // the radio buttons clicked is used because setChecked does not emit it: code that checks a
    // button does not open the file chooser.
    connect(GraphicInvisible, &QRadioButton::clicked, this, [this] { AppearanceTypeChangeClick(true); });
    connect(GraphicImageFile, &QRadioButton::clicked, this, [this] { AppearanceTypeChangeClick(true); });
    connect(ChooseGraphicImageFileBtn, &QToolButton::clicked, this, [this] { ChooseGraphicImageFileBtnClick(); });
    connect(ClearGraphicMnu, &QAction::triggered, this, [this] { ClearGraphicMnuClick(); });
    connect(PageNum, &QSpinBox::valueChanged, this, [this] { PageNumChange(); });
    connect(ShowFancyCanvasBtn, &QToolButton::toggled, this, [this] {
        if (!FLoading)
            UpdateAppearancePreview(true);
    });
    connect(SetTransparentColorBtn, &QToolButton::pressed, this, [this] { SetTransparentColorBtnMouseDown(); });
    // A new tolerance runs the whole selection again with the colour in force, which also ends a
    // pick under way. With no colour chosen nothing is cleared.
    connect(TransparentColorTolerance, &QSpinBox::valueChanged, this, [this] {
        if (!FLoading)
            SelectTransparentColor(FTransparentColor);
    });
    // A graphic waiting in FPendingGraphic is read only when this page comes to the front, so its
    // file is not opened for a page nobody looks at.
    connect(OptionsPageControl, &QTabWidget::currentChanged, this, [this] {
        if (OptionsPageControl->currentWidget() == TabSheet2)
            loadPendingGraphic();
    });
}

void TAddSignatureForm::buildTemplateButtons(QHBoxLayout* row)
{
    TemplateOpen = new QToolButton(this);
    TemplateOpen->setObjectName(QStringLiteral("TemplateOpen"));
    TemplateOpen->setText(translated("Open template"));
    RecentTemplatesPopupMenu = new QMenu(this);
    RecentTemplatesPopupMenu->setObjectName(QStringLiteral("RecentTemplatesPopupMenu"));
    TemplateOpen->setMenu(RecentTemplatesPopupMenu);
    TemplateOpen->setPopupMode(QToolButton::MenuButtonPopup);
    SaveTemplate = new QToolButton(this);
    SaveTemplate->setObjectName(QStringLiteral("SaveTemplate"));
    SaveTemplate->setText(translated("Save template"));
    row->addWidget(TemplateOpen);
    row->addWidget(SaveTemplate);
    // A null action makes TemplateOpenClick ask for a file; the entries of the recent menu pass
    // themselves instead.
    connect(TemplateOpen, &QToolButton::clicked, this, [this] { TemplateOpenClick(nullptr); });
    connect(SaveTemplate, &QToolButton::clicked, this, [this] { SaveTemplateClick(); });
}

void TAddSignatureForm::updateBusy()
{
    // The property is a snapshot, so code that starts or stops one of these three timers, or
    // changes FRunning, has to call this again. The magnifier's two timers do not count as work
    // under way.
    bool pending = FRunning;
    for (int i : {kChooserTimer, kPageTimer, kRepaintTimer})
        pending = pending || FTimers[i]->isActive();
    setProperty("busy", pending);
}

// ---- the appearance ---------------------------------------------------------------------------

void TAddSignatureForm::setAppearance(std::unique_ptr<TStampObject> object)
{
    // The list holds one appearance at most. Pointers to the former object are void after this
    // loop, which is why LoadAppearanceGraphic fetches FAppearance again after calling here.
    while (FAppearanceList->Count() > 0)
        FAppearanceList->Delete(0);
    FAppearance = nullptr;
    if (!object)
        return;
    object->OnDraw = FAppearanceList->OnDrawObject;
    // Objects from TSignTemplate::NewAppearanceObject are made with a null owner, so it is filled
    // in before the list takes the object over.
    object->Owner = FAppearanceList.get();
    // The list owns the object and FAppearance only points at its entry, so it must be null
    // whenever the list is empty.
    FAppearance = FAppearanceList->Add(std::move(object));
}

void TAddSignatureForm::paintAppearanceObject(TStampObject& object, TStampDesignerPainter& painter, bool selected)
{
    // With an invisible signature nothing is drawn, but the object stays in the list, so going
    // back to the graphic shows it again without loading.
    if (!GraphicImageFile->isChecked())
        return;
    if (dynamic_cast<TStampPDFPageObject*>(&object))
        stamps::PaintStampPDFPageObject(object, painter, selected, true);
    else
        stamps::PaintStampImageObject(object, painter, selected);
}

QImage TAddSignatureForm::PreviewBitmap() const { return FPainter->Bitmap; }

void TAddSignatureForm::AppearanceTypeChangeClick(bool fromClick)
{
    ChooseGraphicImageFileBtn->setEnabled(GraphicImageFile->isChecked());
    if (FLoading)
        return;
    // The chooser opens by itself only after a real click, with nothing loaded, nothing waiting
    // and the button's tag property at 0. It goes through the timer, so this handler returns
    // before the dialog starts.
    if (GraphicImageFile->isChecked() && FAppearanceList->Count() == 0 && FPendingGraphic.isEmpty() && fromClick
        && GraphicImageFile->property("tag").toInt() == 0) {
        FTimers[kChooserTimer]->start();
        updateBusy();
    } else {
        if (GraphicImageFile->isChecked() && fromClick)
            loadPendingGraphic();
        // An object marked Changed is drawn at once. An unchanged one, or none at all, leaves the
        // repaint to its timer.
        UpdateAppearancePreview(!(FAppearance && FAppearance->Changed));
    }
    UpdateTransparencyControls();
}

void TAddSignatureForm::ChooseGraphicImageFileBtnClick()
{
    QString start;
    // The dialog starts in the folder of the graphic now used; for a picture that is the chosen
    // file, not the temporary folder of a run's PNG.
    if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance))
        start = QFileInfo(image->FOriginalImageFile).absolutePath();
    else if (auto* page = dynamic_cast<TStampPDFPageObject*>(FAppearance))
        start = QFileInfo(page->SourceFileName).absolutePath();
    const QStringList chosen = FPrompter.AskOpenFiles(
        QStringLiteral("Select image to open"), FilterToNameFilters(translated(kImageFilter)).join(QStringLiteral(";;")), start);
    // Even a cancelled choice counts as a change of the template's graphic.
    FChangedGraphic = true;
    if (!chosen.isEmpty())
        LoadAppearanceGraphic(chosen.first(), true);
}

void TAddSignatureForm::ClearGraphicMnuClick()
{
    setAppearance(nullptr);
    // A graphic still waiting has to be forgotten as well, or showing the page again would bring
    // it back.
    FPendingGraphic.clear();
    FChangedGraphic = true;
    UpdateAppearancePreview(false);
    UpdateTransparencyControls();
}

void TAddSignatureForm::PageNumChange()
{
    // LoadAppearanceGraphic sets the page box itself with FLoading raised and selects the page
    // directly, so the timer must not start a second change.
    if (FLoading || !FAppearance)
        return;
    FTimers[kPageTimer]->start();
    updateBusy();
}

bool TAddSignatureForm::LoadAppearanceGraphic(const QString& fileName, bool userChoice)
{
    // Every failure from here on ends without any appearance, so a graphic used before is given up
    // even when the new file does not exist.
    const auto fail = [&](QString why) {
        // why may be a text of the object about to go: a copy.
        setAppearance(nullptr);
        UpdateAppearancePreview(false);
        UpdateTransparencyControls();
        tell(translated("The signature's graphic cannot be used") + QStringLiteral(" - ") + fileName + QStringLiteral(": ")
             + why);
        return false;
    };
    if (!QFileInfo(fileName).isFile())
        return fail(translated("the file does not exist"));
    if (QFileInfo(fileName).suffix().toLower() != QLatin1String("pdf")) {
        auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance);
        // A new picture chosen starts without a transparent colour; the same
        // one chosen again keeps it.
        if (userChoice && !(image && image->FOriginalImageFile == fileName)) {
            FTransparentColor = FViewColor = TColor{clNone};
            TransparentColorView->update();
        }
        if (image) {
            // With the decoded picture dropped, the test of Picture further down judges the file
            // named now and not what is left of the previous one.
            image->Changed = 1;
            image->Picture.reset();
        } else {
            auto made = std::make_unique<TSignStampImageObject>(FAppearanceList.get(), pdf::engine::kStampModelVersion);
            made->WidthPercent = 0;
            made->HeightPercent = 0;
            made->KeepAspectRatio = 1;
            setAppearance(std::move(made));
            image = static_cast<TSignStampImageObject*>(FAppearance);
        }
        // This also deletes a PNG of an earlier run and forgets the preview's backup, both of
        // which belonged to the former picture.
        image->SetImageFileName(fileName);
        image->Anchor = pdf::engine::recPCenter;
        image->FrameIndex = userChoice ? 0 : PageNum->value() - 1;
        // A trial paint: it loads the picture, and PreviewUsable, Picture, PreviewProblem and
        // FrameCount are looked at only after it.
        stamps::PaintStampImageObject(*image, *FPainter, false);
        if (!image->PreviewUsable || !image->Picture) {
            QString why = image->PreviewProblem;
            // The fail helper names the file itself, so a problem text that already begins with
            // the name loses it: "seal.png: bad data" becomes "bad data" when seal.png is the
            // image's file name.
            const QString prefix = image->ImageFileName + QStringLiteral(": ");
            if (why.startsWith(prefix))
                why = why.mid(prefix.size());
            return fail(why.isEmpty() ? translated("the picture cannot be read") : why);
        }
        // Lowering the maximum can change the value and so call PageNumChange, which FLoading
        // holds back. A value of 5 with a picture of 3 frames becomes 3, so FrameIndex is taken
        // from the box once more and ends as 2.
        FLoading = true;
        PageNum->setMaximum(std::max(image->FrameCount, 1));
        if (userChoice)
            PageNum->setValue(1);
        image->FrameIndex = PageNum->value() - 1;
        FLoading = false;
        PageImageLabel->setText(translated("Image"));
    } else {
        auto* page = dynamic_cast<TStampPDFPageObject*>(FAppearance);
        if (!page) {
            setAppearance(std::make_unique<TStampPDFPageObject>(FAppearanceList.get(), pdf::engine::kStampModelVersion));
            page = static_cast<TStampPDFPageObject*>(FAppearance);
        }
        page->SetSourceDocument(nullptr);
        // The page object stays in place while a new file is opened in it; a failure removes it
        // through fail, whose copied argument keeps SourceError readable.
        if (!page->OpenSourceFile(fileName))
            return fail(page->SourceError);
        page->SourceFileName = fileName;
        const int count = std::max(page->SourcePageCount, 1);
        // A graphic not chosen by hand keeps the page set in the box, held to the file's length:
        // page 7 of a file with 3 pages becomes 3.
        const int shown = userChoice ? 1 : std::min(PageNum->value(), count);
        FLoading = true;
        // The maximum has to be raised before the value is set, because a spin box cuts a value
        // off at its present maximum.
        PageNum->setMaximum(count);
        PageNum->setValue(shown);
        FLoading = false;
        page->SelectSourcePage(shown);
        page->WidthPercent = 0;
        page->HeightPercent = 0;
        page->KeepAspectRatio = 1;
        page->Anchor = pdf::engine::recPCenter;
        page->Changed = 1;
        FPainter->PageNumber = shown;
        stamps::PaintStampPDFPageObject(*page, *FPainter, false, true);
        PageImageLabel->setText(translated("Page"));
    }
    // Marked again after the trial paint, so that the repaint below counts the preview as rebuilt
    // and drops the backup.
    FAppearance->Changed = 1;
    UpdateAppearancePreview(false);
    UpdateTransparencyControls();
    return true;
}

bool TAddSignatureForm::loadPendingGraphic()
{
    // Nothing waiting counts as success, so false always means that a file was tried and could not
    // be used.
    if (FPendingGraphic.isEmpty())
        return true;
    const QString file = FPendingGraphic;
    // Emptied before the attempt: a file that fails is reported once and not tried again each time
    // the page is shown.
    FPendingGraphic.clear();
    return LoadAppearanceGraphic(file, false);
}

bool TAddSignatureForm::transparencyApplies() const
{
    // isHidden is asked rather than isVisible, because it stays false while another tab is in
    // front. A group hidden by UpdateTransparencyControls, as for a picture with transparency of
    // its own, switches the colour off without forgetting it.
    return FAppearance && dynamic_cast<TSignStampImageObject*>(FAppearance) && FTransparentColor.Value != clNone
        && !SetTransparencyGroupBox->isHidden();
}

void TAddSignatureForm::UpdateAppearancePreview(bool deferred)
{
    if (deferred) {
        FTimers[kRepaintTimer]->start();
        updateBusy();
        return;
    }
    // A repaint done now makes a waiting one needless.
    FTimers[kRepaintTimer]->stop();
    FAppearanceList->UseCheckerboard = ShowFancyCanvasBtn->isChecked() ? 1 : 0;
    FPainter->PageNumber = PageNum->value();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Noted before painting, so that whatever the paint does to the mark cannot hide that the
    // preview was rebuilt.
    const bool rebuilt = FAppearance && FAppearance->Changed;
    FAppearanceList->PaintDesigner(-1, *FPainter);
    if (rebuilt) {
        // A preview drawn anew shows the colour made transparent again.
        if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance)) {
            // The old backup shows an earlier picture or page. Emptying it makes
            // ApplyTransparentColor copy the new preview, and the second paint below then brings
            // the cleared pixels into FPainter's bitmap. During a pick the colours stay untouched,
            // since the pick reads that bitmap.
            image->FPreviewBackup = QImage();
            if (transparencyApplies() && !FPicking
                && ApplyTransparentColor(*image, FTransparentColor, TransparentColorTolerance->value(), true))
                FAppearanceList->PaintDesigner(-1, *FPainter);
        }
    }
    QApplication::restoreOverrideCursor();
    PaintBox1->update();
    updateBusy();
}

void TAddSignatureForm::UpdateTransparencyControls()
{
    bool group = false, pages = false;
    if (GraphicImageFile->isChecked() && FAppearance) {
        // The group is offered only for a picture that was read and has no transparency of its
        // own; a PDF page leaves it hidden. The test that decodes the file comes last, so it is
        // skipped when the others already fail.
        if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance))
            group = image->Picture && image->PreviewUsable && !hasOwnTransparency(image->FOriginalImageFile);
        pages = PageNum->maximum() > 1;
    }
    SetTransparencyGroupBox->setVisible(group);
    PageNum->setVisible(pages);
    PageImageLabel->setVisible(pages);
}

// ---- picking the transparent colour ---------------------------------------------------------

void TAddSignatureForm::SetTransparentColorBtnMouseDown()
{
    if (FPicking || !FAppearance) {
        SetTransparentColorBtn->setChecked(FPicking);
        return;
    }
    // The true colours are picked, not the ones already made transparent.
    if (RestorePreviewBitmap(*FAppearance)) {
        // The pick reads FPainter's bitmap and not Preview, so the restored preview has to be
        // painted into the bitmap first.
        FAppearanceList->PaintDesigner(-1, *FPainter);
        PaintBox1->update();
    }
    FPicking = true;
    PaintBox1->setCursor(dropperCursor());
    SetTransparentColorBtn->setChecked(true);
}

void TAddSignatureForm::paintBox1MouseMove(QMouseEvent* event)
{
    if (!GraphicImageFile->isChecked() || !FAppearance)
        return;
    // Only the last position is kept. Each move starts the timer again, so the magnifier draws
    // once the moves pause.
    FPointer = event->position().toPoint();
    FTimers[kMagnifierTimer]->start();
    // A driven pointer moves at once.
    if (TWindowDriver::Unattended())
        magnifierTick();
}

void TAddSignatureForm::magnifierTick()
{
    // The tick may also be called straight from the mouse handler, and a timer left running would
    // repeat it.
    FTimers[kMagnifierTimer]->stop();
    const QImage& bitmap = FPainter->Bitmap;
    // The position comes from an earlier event and is checked here, because pixel below needs a
    // point inside the bitmap.
    if (!bitmap.rect().contains(FPointer))
        return;
    ZoomViewPanel->setVisible(true);
    // For a pointer at 100, 50 the copy begins at 90, 40, so the pointed pixel has index 10 in
    // both directions and starts at 50 in the enlarged view. Parts beyond the bitmap's edge are
    // filled in by copy, so the result keeps its 20 by 20 pixels there.
    FZoom = bitmap.copy(FPointer.x() - kZoomSource / 2, FPointer.y() - kZoomSource / 2, kZoomSource, kZoomSource);
    PaintBox2->update();
    FTimers[kMagnifierHideTimer]->start();
    if (FPicking) {
        // While the pointer moves only the shown colour follows it; FTransparentColor waits for
        // the click.
        FViewColor = RgbToColor(bitmap.pixel(FPointer));
        TransparentColorView->update();
    }
}

void TAddSignatureForm::paintBox1MouseDown(QMouseEvent* event)
{
    if (!FPicking)
        return;
    if (event->button() != Qt::LeftButton) {
        // Another button gives the pick up; the window stays.
        SelectTransparentColor(TColor{clNone});
        return;
    }
    const QPoint at = event->position().toPoint();
    // Without an appearance this is an empty rectangle, which no position lies in.
    const auto& r = FAppearance ? FAppearance->DesignRect : std::array<int32_t, 4>{};
    // Right and bottom lie outside: with a right edge of 230, x = 229 can be picked and 230
    // cannot. A click beside the picture leaves the pick going.
    if (!FAppearance || at.x() < r[0] || at.y() < r[1] || at.x() >= r[2] || at.y() >= r[3]
        || !FPainter->Bitmap.rect().contains(at))
        return; // outside the picture: nothing to pick
    SelectTransparentColor(RgbToColor(FPainter->Bitmap.pixel(at)));
}

void TAddSignatureForm::SelectTransparentColor(TColor color)
{
    // The pick has to end before the repaints below, because UpdateAppearancePreview does not
    // apply the colour while FPicking is set.
    FPicking = false;
    SetTransparentColorBtn->setChecked(false);
    PaintBox1->unsetCursor();
    FTransparentColor = FViewColor = color;
    TransparentColorView->update();
    // With no colour there is nothing to clear. After a pick given up the preview keeps the true
    // colours that were put back when the pick began.
    if (color.Value == clNone || !FAppearance)
        return;
    // The clearing starts from the backup, so a second colour replaces the first instead of being
    // cleared in addition to it.
    ApplyTransparentColor(*FAppearance, color, TransparentColorTolerance->value(), true);
    // The checkerboard, which makes cleared pixels visible, is switched on by itself only once.
    // FFancyAuto remembers that, so a user who turns it off again is not overruled by the next
    // colour or tolerance.
    if (ShowFancyCanvasBtn->isChecked() || FFancyAuto) {
        UpdateAppearancePreview(false);
    } else {
        // Keeps the button's toggled handler from queuing a second repaint beside the one that
        // follows.
        FLoading = true;
        ShowFancyCanvasBtn->setChecked(true);
        FLoading = false;
        UpdateAppearancePreview(false);
        FFancyAuto = true;
    }
}

// ---- the run's picture -------------------------------------------------------------------------

void TAddSignatureForm::prepareRunAppearance()
{
    // An invisible signature, a PDF page or a picture without a chosen colour is used from its own
    // file, so no PNG is made.
    if (!transparencyApplies() || GraphicInvisible->isChecked())
        return;
    QString why;
    // On success the object reads the temporary PNG until restoreRunAppearance is called. A
    // failure is thrown with the reason as its text.
    if (!ApplyTransparentColor(*FAppearance, FTransparentColor, TransparentColorTolerance->value(), false, &why))
        throw std::runtime_error(why.toStdString());
}

void TAddSignatureForm::restoreRunAppearance()
{
    // May be called after a run that made no PNG: RestoreOriginalImageFile returns at once when
    // the object still reads the chosen file.
    if (auto* image = dynamic_cast<TSignStampImageObject*>(FAppearance))
        image->RestoreOriginalImageFile();
}

// ---- templates -----------------------------------------------------------------------------------

std::unique_ptr<TSignTemplate> TAddSignatureForm::BuildTemplate(bool embed)
{
    // A null result means that the ID could not be opened, the password was cancelled or the
    // export failed. Without embed no question is asked and none of these can happen, which
    // SaveSettings depends on.
    auto t = std::make_unique<TSignTemplate>();
    // 1.
    if (embed && FCurrent && FCurrent->InStore) {
        // An ID of the store is opened with its own password, then exported
        // under one the user gives the template.
        if (!EnsureCertificateOpened())
            return nullptr;
        QString password;
        // An empty password is asked for again; only cancelling leaves the loop without one.
        for (;;) {
            const std::optional<QString> typed = FPrompter.AskSecret(
                QStringLiteral("Enter password"), translated("To embed the selected Digital ID you need to provide a protecting password"));
            if (!typed)
                return nullptr;
            if (!typed->isEmpty()) {
                password = *typed;
                break;
            }
        }
        // Declared outside the try block, so that the handler can remove a file the export had
        // already begun.
        QString name;
        try {
            const QString folder = GetTempFolder();
            if (folder.isEmpty())
                throw std::runtime_error("the private temporary folder cannot be made");
            name = GetUniqueTempFileName(folder, QStringLiteral(".tmp"));
            pdf::TCertStore::ExportToPFXFile(*FCurrent, name, password, true);
        } catch (const std::exception& e) {
            if (!name.isEmpty())
                QFile::remove(name);
            tell(translated("The digital ID cannot be exported") + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
            return nullptr;
        }
        // A new certificate stands for the exported file, with the names and serial number of the
        // store's ID. The template owns it, and with DeletePFXFile set the file goes when the
        // template does.
        auto exported = std::make_unique<TCertificate>();
        exported->PFXFileName = name;
        exported->DeletePFXFile = true;
        exported->SubjectName = FCurrent->SubjectName;
        exported->IssuerName = FCurrent->IssuerName;
        exported->SerialNumber = FCurrent->SerialNumber;
        t->SetCertificate(exported.release(), true);
    } else {
        // Lent only: FCurrent stays with the window's list, and a template that owned it would
        // delete it at the end.
        t->SetCertificate(FCurrent, false);
    }
    // 2.
    t->EmbedResources = embed;
    t->SignersName = WideToAnsiStr(SignersName->text());
    t->SignersReason = WideToAnsiStr(SignersReason->text());
    t->SignersLocation = WideToAnsiStr(SignersLocation->text());
    t->SignersContactInfo = WideToAnsiStr(SignersContactInfo->text());
    // 3.
    t->AppearanceType = GraphicInvisible->isChecked() ? 0 : 1;
    // A graphic still waiting to be loaded is named too, so saving before the appearance page was
    // ever shown does not lose it.
    t->AppearanceGraphicFilename = FAppearance ? AppearanceFileOf(FAppearance) : FPendingGraphic;
    // The object stays with FAppearanceList; the template needs it only while saving, when
    // AfterSave writes its data.
    if (embed && FAppearance)
        t->SetAppearanceObject(FAppearance, false);
    // 4.
    t->GraphicPageIndex = !PageNum->isHidden() ? PageNum->value() : 1;
    t->PatternedCanvas = ShowFancyCanvasBtn->isChecked();
    // With the group hidden the template keeps its defaults, no colour and tolerance 0, even if a
    // colour of an earlier picture is still remembered here.
    if (!SetTransparencyGroupBox->isHidden()) {
        t->TransparentColor = FTransparentColor;
        t->TransparentColorTolerance = TransparentColorTolerance->value();
    }
    // 5. The place: from the edits, or for a field typed by name from the
    // values kept when an existing field was chosen.
    const auto place = [&t](const QString& page, int tab, const QString& x, const QString& y, const QString& w,
                            const QString& h) {
        // A page text such as 1-3,7 is not a number and gives page index 1, while placeFromEdits
        // keeps the full text in SignPosPagesList. A plain 5, with or without spaces around it,
        // gives 5.
        bool isNumber = false;
        const int number = page.trimmed().toInt(&isNumber);
        t->SignPosPageIndex = isNumber ? number : 1;
        t->SignPositionType = tab;
        t->SignatureX = WideToAnsiStr(x);
        t->SignatureY = WideToAnsiStr(y);
        t->SignatureWidth = WideToAnsiStr(w);
        t->SignatureHeight = WideToAnsiStr(h);
    };
    const auto placeFromEdits = [&] {
        place(PosPageNumber->text(), PositionTypeTabControl->currentIndex(), SignatureX->text(), SignatureY->text(),
              SignatureWidth->text(), SignatureHeight->text());
        t->SignPosPagesList = WideToAnsiStr(PosPageNumber->text());
    };
    const int fieldIndex = SignatureFieldNameCB->currentIndex();
    // Three cases: a free position comes from the edits with its keyword, a field picked from the
    // list adds its full name to the edits' values, and a name typed by hand goes with the kept
    // values. In the last case SignPosPagesList stays empty.
    if (PositionTypeTabControl->isEnabled() || !PositionExistingField->isChecked()) {
        placeFromEdits();
        t->RelativeToKeywordPosition = RelativeToKeyword->isChecked();
        t->RelativeKeyword = WideToAnsiStr(RelativeSearchKeywordEdit->text());
    } else if (!SignatureFieldNameCB->isEditable() && fieldIndex >= 0 && fieldIndex < int(FFields.size())) {
        // The combo box and FFields share their order, so the index found in one is used in the
        // other after the range check.
        t->SignatureFieldName = WideToAnsiStr(FFields[size_t(fieldIndex)]->FullName);
        placeFromEdits();
    } else {
        t->SignatureFieldName = WideToAnsiStr(SignatureFieldNameCB->currentText());
        place(FKeptPage, FKeptTab, FKeptX, FKeptY, FKeptWidth, FKeptHeight);
    }
    // 6.
    t->SignatureXOffset = WideToAnsiStr(SignatureXOffset->text());
    t->SignatureYOffset = WideToAnsiStr(SignatureYOffset->text());
    t->RelativeMainPosition = FAnchor;
    t->Units = FUnits;
    t->FileSaveModeType = FileSaveMode->currentIndex();
    t->AddTimeStamp = AddTimeStamp->isChecked();
    t->TSAUrl = WideToAnsiStr(TSAUrl->text());
    t->TSAUserName = WideToAnsiStr(TSAUserName->text());
    // Kept for the session only: the template never writes it.
    t->TSAPassword = WideToAnsiStr(TSAPassword->text());
    t->TSAHashAlgIndex = TSAHashAlg->currentIndex();
    t->SignHashAlgIndex = SignHashAlg->currentIndex();
    return t;
}

void TAddSignatureForm::SaveTemplateClick()
{
    TFileDialogSetup dialog;
    dialog.Name = QStringLiteral("TemplateSaveDialog");
    dialog.Title = translated("Save current configuration as");
    dialog.Filter = translated("Add Signature templates (*.sig)") + QStringLiteral("|*.sig");
    dialog.DefaultExt = QStringLiteral("sig");
    dialog.Owner = this;
    bool embed = false;
    if (!ExecuteSaveDialogWithCheckBox(dialog, translated("Embed external resources"), embed))
        return;
    // The exported ID (a temporary file) goes with the template.
    const std::unique_ptr<TSignTemplate> t = BuildTemplate(embed);
    if (!t)
        return;
    try {
        // The button and the recent list change only after the file was written; a failure leaves
        // both as they were.
        t->SaveToFile(dialog.FileName);
        TemplateOpen->setText(QFileInfo(dialog.FileName).fileName());
        TemplateOpen->setToolTip(dialog.FileName);
        addRecentTemplate(dialog.FileName);
    } catch (const std::exception& e) {
        tell(QString::fromUtf8(e.what()));
    }
    raise();
    activateWindow();
}

void TAddSignatureForm::addRecentTemplate(const QString& fileName)
{
    AddRecentFileMenuItem(fileName, RecentTemplatesPopupMenu, true, [this](QAction* a) { TemplateOpenClick(a); });
    // Without this mark SaveSettings does not write the recent list.
    SetMenuChanged(RecentTemplatesPopupMenu, true);
}

void TAddSignatureForm::TemplateOpenClick(QAction* item)
{
    QString name;
    if (item) {
        // The entry's text is used as the file's whole name, so it has to stay the plain path.
        name = item->text();
        TemplateOpen->setText(QFileInfo(name).fileName());
        TemplateOpen->setToolTip(name);
        if (!QFileInfo(name).isFile()) {
            tell(translated("The template file does not exist") + QStringLiteral(" - ") + name);
            RecentTemplatesPopupMenu->removeAction(item);
            // The action is the sender of the signal being handled, so it is deleted only after
            // control is back in the event loop.
            item->deleteLater();
            SetMenuChanged(RecentTemplatesPopupMenu, true);
            return;
        }
    } else {
        TFileDialogSetup dialog;
        dialog.Name = QStringLiteral("TemplateOpenDialog");
        dialog.Title = translated("Select the signature template to open");
        dialog.Filter = translated("Add Signature templates (*.sig)") + QStringLiteral("|*.sig");
        dialog.DefaultExt = QStringLiteral("sig");
        dialog.Options = ofFileMustExist | ofPathMustExist;
        dialog.Owner = this;
        if (!ExecuteOpenDialogW(dialog))
            return;
        name = dialog.FileName;
        TemplateOpen->setText(QFileInfo(name).fileName());
        TemplateOpen->setToolTip(name);
    }
    OpenTemplateFile(name);
}

bool TAddSignatureForm::OpenTemplateFile(const QString& fileName)
{
    // Read whole before anything changes: a template that cannot be read
    // leaves the window as it was.
    TSignTemplate t;
    try {
        t.LoadFromFile(fileName);
    } catch (const std::exception& e) {
        tell(QString::fromUtf8(e.what()) + QLatin1Char('\n') + fileName);
        return false;
    }
    // IDs unpacked from a former template go first, and only now that the new one has been read,
    // so that its own certificate is not swept away with them.
    RemoveTemporaryCertificates();
    ApplyTemplate(t);
    if (isVisible()) {
        // Only a template with embedded resources is remembered for the next start; one without
        // them clears the name. While the window is not yet visible neither this nor the recent
        // list is touched.
        FLastLoadedTemplate = t.EmbedResources ? fileName : QString();
        addRecentTemplate(fileName);
        FChangedGraphic = false;
    }
    return true;
}

void TAddSignatureForm::RemoveTemporaryCertificates()
{
    bool removed = false;
    // Counted down, because a removal moves the later entries to lower indices.
    for (int i = FCerts.Count() - 1; i >= 0; --i) {
        TCertificate* c = FCerts.GetCertificate(i);
        if (c->DeletePFXFile && !c->PFXFileName.isEmpty()) {
            // Cleared before the removal, so that FCurrent does not go on pointing at a
            // certificate the list no longer holds.
            if (c == FCurrent)
                FCurrent = nullptr;
            FCerts.Remove(i);
            removed = true;
        }
    }
    if (removed) {
        FillCertificatesCombo();
        CertsListComboBoxChange();
    }
}

// ---- remembered settings ----------------------------------------------------------------------

QString TAddSignatureForm::pfxsText() const
{
    // One line for each ID, joined by line breaks, which is where LoadSettings splits the text
    // again.
    QStringList lines;
    for (int i = 0; i < FCerts.Count(); ++i) {
        const TCertificate* c = FCerts.GetCertificate(i);
        // Only the IDs the user added from files: never a template's
        // unpacked one, never one of the store.
        if (c->PFXFileName.isEmpty() || c->DeletePFXFile || c->InStore)
            continue;
        lines << tagElement(QStringLiteral("fname"), c->PFXFileName) + tagElement(QStringLiteral("iby"), c->IssuerName)
                + tagElement(QStringLiteral("ito"), c->SubjectName)
                + tagElement(QStringLiteral("serial"), c->SerialNumber);
    }
    return lines.join(QStringLiteral("\r\n")).trimmed();
}

void TAddSignatureForm::LoadSettings()
{
    std::unique_ptr<TINIRegistry> store;
    try {
        // If this throws, store stays null. The uses below test for that, so the window opens as
        // on a first start.
        store = TINIRegistry::CreateDefault();
    } catch (...) {
    }
    const QString key = SettingsKey();
    // 1.
    if (store && store->OpenKeyReadOnly && store->OpenKeyReadOnly(key + QStringLiteral("\\RecentItems"))) {
        // Caught here, so that a broken list of recent files still lets the key be closed and the
        // other settings be read.
        try {
            LoadRecentFilesMenu(*store, RecentTemplatesPopupMenu, [this](QAction* a) { TemplateOpenClick(a); });
        } catch (...) {
        }
        store->CloseKey();
    }
    // Filling the menu is no change by the user; the mark is lowered so that SaveSettings writes
    // the list only after a real one.
    SetMenuChanged(RecentTemplatesPopupMenu, false);
    const bool keyExists = store && store->OpenKeyReadOnly && store->OpenKeyReadOnly(key);
    QString templateFile = FTemplateFile;
    // Stays false when the job names a template: the remembered template and LastUsed are then
    // left unread and cannot override the job's.
    bool readLastUsed = false;
    QByteArray lastUsed;
    bool changedGraphic = false, changedId = true;
    if (keyExists) {
        // 2.1 A minimized window comes back as a normal one.
        if (store->ValueExists(QStringLiteral("FormState"))
            && store->ReadInteger(QStringLiteral("FormState"), 0) == 2)
            setWindowState(Qt::WindowMaximized);
        // 2.2 The IDs added from files, those whose file is still there.
        const QStringList lines = store->ReadString(QStringLiteral("PFXs"), QString()).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QString fname = GetTagValueW(line, QStringLiteral("fname"), true);
            // A file already in the list is not added a second time.
            bool listed = false;
            for (int i = 0; i < FCerts.Count(); ++i)
                listed = listed || FCerts.GetCertificate(i)->PFXFileName == fname;
            // A file gone since is dropped, and so forgotten at the next close.
            if (fname.isEmpty() || !QFileInfo(fname).isFile() || listed)
                continue;
            auto c = std::make_unique<TCertificate>();
            c->PFXFileName = fname;
            c->SubjectName = GetTagValueW(line, QStringLiteral("ito"), true);
            c->IssuerName = GetTagValueW(line, QStringLiteral("iby"), true);
            c->SerialNumber = GetTagValueW(line, QStringLiteral("serial"), true);
            FCerts.Add(std::move(c));
        }
        FillCertificatesCombo();
        // 2.3
        if (templateFile.isEmpty()) {
            templateFile = store->ReadString(QStringLiteral("LastLoadedTemplate"), QString());
            readLastUsed = true;
            QBuffer buffer(&lastUsed);
            buffer.open(QIODevice::WriteOnly);
            try {
                store->ReadBinaryStream(QStringLiteral("LastUsed"), buffer);
            } catch (...) {
                lastUsed.clear();
            }
            changedGraphic = store->ReadBool(QStringLiteral("TemplateChangedGraphic"), false);
            changedId = store->ReadBool(QStringLiteral("TemplateChangedDigId"), true);
        }
        // Closed before any template is applied, since the values needed later are already in
        // local variables.
        store->CloseKey();
    }
    // 2.4 The template: the job's (told when it cannot be read), else the
    // last loaded one (quietly).
    bool lastTemplateApplied = false;
    if (!templateFile.isEmpty()) {
        if (QFileInfo(templateFile).isFile()) {
            try {
                TSignTemplate t;
                t.LoadFromFile(templateFile);
                ApplyTemplate(t);
                // True only for the remembered template. It decides below whether LastUsed has to
                // give way to what that template brought.
                lastTemplateApplied = readLastUsed;
                if (readLastUsed)
                    FLastLoadedTemplate = templateFile;
            } catch (const std::exception& e) {
                if (!readLastUsed)
                    tell(translated("The template cannot be read") + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
            }
        } else if (readLastUsed) {
            // The file is gone, so its name is dropped here and the next SaveSettings stores an
            // empty one.
            FLastLoadedTemplate.clear();
        }
    }
    // 2.5
    if (readLastUsed && !lastUsed.isEmpty()) {
        try {
            QBuffer buffer(&lastUsed);
            buffer.open(QIODevice::ReadOnly);
            TSignTemplate t;
            t.LoadFromStream(buffer);
            // LastUsed carries no resources and is laid over the template just applied. Unless the
            // user had changed them, the settings are made to name the graphic now loaded and to
            // refer to the certificate that template unpacked. It is lent, so t does not delete it
            // when it goes.
            if (lastTemplateApplied) {
                FChangedGraphic = changedGraphic;
                if (!changedGraphic && FAppearance)
                    t.AppearanceGraphicFilename = AppearanceFileOf(FAppearance);
                if (!changedId && FCurrent && FCurrent->DeletePFXFile)
                    t.SetCertificate(FCurrent, false);
            }
            ApplyTemplate(t);
        } catch (...) {
            // Damaged remembered settings: the window keeps its defaults.
        }
    }
    if (!keyExists) {
        // 3.
        CenterDialogOnMonitor(this);
        // The false argument says that nobody clicked, so the controls are brought into line
        // without opening the file chooser.
        AppearanceTypeChangeClick(false);
    }
}

void TAddSignatureForm::SaveSettings()
{
    std::unique_ptr<TINIRegistry> store;
    try {
        store = TINIRegistry::CreateDefault();
    } catch (...) {
        return;
    }
    if (!store || !store->OpenKey)
        return;
    const QString key = SettingsKey();
    try {
        // 1.
        if (MenuChanged(RecentTemplatesPopupMenu) && !RecentTemplatesPopupMenu->isEmpty()
            && store->OpenKey(key + QStringLiteral("\\RecentItems"), true)) {
            SaveRecentFilesMenu(*store, RecentTemplatesPopupMenu);
            store->CloseKey();
        }
        // Lowered whether or not the list was written, so an emptied menu is not taken as changed
        // again.
        SetMenuChanged(RecentTemplatesPopupMenu, false);
        // 2.
        if (!store->OpenKey(key, true))
            return;
        // Only 2 has an effect when LoadSettings reads this back; a minimized window is stored as
        // 0.
        store->WriteInteger(QStringLiteral("FormState"), isMaximized() ? 2 : 0);
        store->WriteInteger(QStringLiteral("FormLeft"), x());
        store->WriteInteger(QStringLiteral("FormTop"), y());
        // 3.
        const bool changedGraphic = FChangedGraphic || GraphicInvisible->isChecked();
        // True when the ID in use was not unpacked from a template; false without any ID. Once
        // both the graphic and the ID have been replaced, nothing of the last template's resources
        // is in use, and its name is forgotten.
        const bool ownId = FCurrent && !FCurrent->DeletePFXFile;
        if (!FLastLoadedTemplate.isEmpty() && changedGraphic && ownId)
            FLastLoadedTemplate.clear();
        // 4.
        store->WriteString(QStringLiteral("LastLoadedTemplate"), FLastLoadedTemplate);
        // LoadSettings needs both flags to decide which parts of LastUsed hold against the
        // template named beside them.
        store->WriteBool(QStringLiteral("TemplateChangedGraphic"), changedGraphic);
        store->WriteBool(QStringLiteral("TemplateChangedDigId"), ownId);
        // 5. Never with a password: the template does not write one.
        if (const std::unique_ptr<TSignTemplate> t = BuildTemplate(false)) {
            t->TSAPassword.clear();
            // QBuffer works on this array without copying it, so the array has to outlive the
            // buffer.
            QByteArray bytes = t->LastUsedValue();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            store->WriteBinaryStream(QStringLiteral("LastUsed"), buffer);
        }
        // 6.
        store->WriteString(QStringLiteral("PFXs"), pfxsText());
        store->CloseKey();
    } catch (const std::exception& e) {
        // A failure is only logged and the window can still close; values written before it stay
        // as they are.
        LogMessage(QString::fromUtf8(e.what()));
    }
}

} // namespace tessivo::signing
