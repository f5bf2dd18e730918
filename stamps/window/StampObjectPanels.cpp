// The property panels of the stamp window: the placement panel shared by
// every object and one panel per kind. Loading runs under the window's
// loading guard, so that no control writes the object back while it is
// being filled; every change ends in one deferred designer repaint.

#include "stamps/window/StampWatermarkForm.h"

#include "core/base/Messages.h"
#include "core/shell/ColorSelector.h"
#include "core/text/Encodings.h"
#include "core/ui/Dialogs.h"
#include "core/ui/FloatSpinEdit.h"
#include "core/ui/WindowRoutines.h"
#include "scripting/lists/FunctionScripts.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/ui/DynTextScripts.h"
#include "stamps/ui/DynamicTextSettingsForm.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace tessivo::stamps {

namespace {

// Gives a control the name that findChild and style sheets look it up by, then returns the same
// pointer with its concrete type. Creation, naming and assignment to the form's field therefore
// fit in one expression without a cast.
template <class T>
T* panelControl(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Every integer field of the panels goes through here, so the range is in place before a value is
// loaded. QSpinBox clamps setValue to its range, and its own default is 0 to 99: without this an
// offset of 250 would load as 99.
QSpinBox* spinControl(QWidget* owner, const char* name, int low, int high)
{
    auto* s = panelControl(new QSpinBox(owner), name);
    s->setRange(low, high);
    // With tracking on, valueChanged comes for each typed digit and not only when the field is
    // left. Typing 250 into an offset passes 2, 25 and 250 through the handler, and the designer
    // follows the typing.
    s->setKeyboardTracking(true);
    return s;
}

// Keys a field takes: digits and backspace, with minus where it may be
// negative. Editing keys (arrows, delete, shortcuts) pass.
class TKeyFilter : public QObject {
public:
    // The parent is the watched field itself, so the filter is destroyed with it and needs no
    // owner elsewhere. The minus sign is let through for the rotation and refused for the shape
    // sizes.
    TKeyFilter(QObject* parent, bool minus) : QObject(parent), minus_(minus) {}

protected:
    // Returning true swallows the key, false hands it on to the field. Only typed keys are judged:
    // text pasted or set by code does not pass here, so the handlers still convert the field with
    // intOr and its fallback.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Arrows and function keys carry no text, and Ctrl or Alt combinations are commands. Both
        // must pass before the characters are looked at, or copying and moving the caret would
        // stop working.
        if (text.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        for (const QChar c : text) {
            if (c == QChar(8) || c.isDigit() || (minus_ && c == QLatin1Char('-')))
                continue;
            // Return, Tab, Escape and the like do carry a text, but not a printable one, and the
            // field or the window needs them. A printable character that got this far, such as
            // "a", is the one case that is swallowed.
            if (!c.isPrint())
                return false;
            return true; // swallowed
        }
        return false;
    }

private:
    bool minus_;
};

// The focus left the control: the handler runs.
class TExitFilter : public QObject {
public:
    TExitFilter(QObject* parent, std::function<void()> onExit) : QObject(parent), onExit_(std::move(onExit)) {}

protected:
    // Runs before the control handles the event, and returns false so that the control still does
    // its own focus work. Qt also sends FocusOut when the window is deactivated or a popup opens,
    // so a handler must bear being run several times without any edit in between.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            onExit_();
        return false;
    }

private:
    std::function<void()> onExit_;
};

// The filter belongs to the control it watches, so handler and control end together. The handler
// may capture the form, because the controls are built inside the form's own panels.
void onExit(QWidget* w, std::function<void()> handler)
{
    w->installEventFilter(new TExitFilter(w, std::move(handler)));
}

// An integer text as the class library converts it; fallback when it is
// none or does not fit.
int32_t intOr(const QString& text, int32_t fallback)
{
    // toInt fails on an empty text, on a lone "-" and on a number beyond 32 bits, so "", "-" and
    // "3000000000" all give the fallback. That lets handlers run on every keystroke, while the
    // text is still half typed.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? int32_t(v) : fallback;
}

// The number in an edit's text, written with '.'; NaN when it is none.
double numberOf(const QString& text)
{
    // The C locale makes '.' the decimal sign whatever the user's system uses. Group separators
    // are refused so that "1,500" is no number instead of quietly becoming 1500. Infinity can
    // still be parsed, which is why the callers test the result with isfinite.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

// Kept untranslated here and passed through TranslateText only when the message is shown, since
// this object is initialised before the program has had a chance to choose a language.
const QString kOnClickUnavailable = QStringLiteral("On-click actions are not available in this build");

} // namespace

// ---- building the panels -----------------------------------------------------------------

void TStampWatermarkForm::createPanels(QWidget* page, QBoxLayout* split)
{
    // The column holds three things from top to bottom: the hint label, the placement panel and
    // the scroll box with the kinds' panels. Either the hint is visible or the other two are, and
    // ShowObjectProperties switches between them. Controls are built first and connected last, so
    // filling them here reaches no handler.
    auto* column = new QVBoxLayout;
    Image1 = panelControl(new QLabel(TranslateText(QStringLiteral("Select an object to edit its properties")), page),
                          "Image1");
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setWordWrap(true);
    Image1->setMinimumWidth(250);

    // Placement.
    GlobalOptionsPanel = panelControl(new QWidget(page), "GlobalOptionsPanel");
    auto* global = new QGridLayout(GlobalOptionsPanel);
    auto* anchors = new QGridLayout;
    anchors->setSpacing(1);
    // The position in this table is the Anchor value stored in the object, counted row by row from
    // the top left. Names, hints, grid cells and the loading code all rely on that order, so an
    // entry cannot be moved alone.
    static const char* const kAnchorNames[9] = {"SpeedButton1", "SpeedButton2", "SpeedButton3",
                                                "SpeedButton4", "SpeedButton5", "SpeedButton6",
                                                "SpeedButton7", "SpeedButton8", "SpeedButton9"};
    static const char* const kAnchorHints[9] = {"Top left",    "Top center",    "Top right",
                                                "Center left", "Center",        "Center right",
                                                "Bottom left", "Bottom center", "Bottom right"};
    for (int i = 0; i < 9; ++i) {
        auto* b = panelControl(new QToolButton(GlobalOptionsPanel), kAnchorNames[i]);
        b->setCheckable(true);
        // Auto-exclusive buttons exclude each other only among children of the same parent, so all
        // nine must stay on GlobalOptionsPanel. Checking one then releases the previous one
        // without further code.
        b->setAutoExclusive(true);
        b->setProperty("Tag", i);
        b->setToolTip(TranslateText(QLatin1String(kAnchorHints[i])));
        b->setText(QStringLiteral("\u25CF"));
        b->setFixedSize(22, 22);
        AnchorButtons[i] = b;
        // Row and column follow from the index: anchor 5 goes to row 5 / 3 = 1 and column 5 % 3 =
        // 2, which is "Center right".
        anchors->addWidget(b, i / 3, i % 3);
        // The clicked signal comes from the user only. The setChecked calls made while an object
        // is loaded do not emit it, so loading cannot reset the offsets.
        connect(b, &QToolButton::clicked, this, [this, i] { SpeedButton1Click(i); });
    }
    XOffset = spinControl(GlobalOptionsPanel, "XOffset", -100000, 100000);
    YOffset = spinControl(GlobalOptionsPanel, "YOffset", -100000, 100000);
    OBJAngle = panelControl(new QLineEdit(GlobalOptionsPanel), "OBJAngle");
    OBJAngle->installEventFilter(new TKeyFilter(OBJAngle, true));
    StampModeList = panelControl(new QComboBox(GlobalOptionsPanel), "StampModeList");
    // The index is what the object stores in Layer: 0 under the content, 1 over it. Another order
    // of the items would swap the layers of existing stamps.
    StampModeList->addItems({TranslateText(QStringLiteral("Under the page content")),
                             TranslateText(QStringLiteral("Over the page content"))});
    OpacityLevel = panelControl(new QSlider(Qt::Horizontal, GlobalOptionsPanel), "OpacityLevel");
    OpacityLevel->setRange(0, 100);
    VolumeLabel = panelControl(new QLabel(TranslateText(QStringLiteral("Opacity")), GlobalOptionsPanel), "VolumeLabel");
    // Keeps the bare caption, because ShowPercentInLabel overwrites the label's text. Without it
    // the second call would build on the first result and give "Opacity: 40%: 45%".
    VolumeLabel->setProperty("caption", VolumeLabel->text());
    EventsActionsOpenManagerBtn = panelControl(
        new QPushButton(TranslateText(QStringLiteral("On-click actions...")), GlobalOptionsPanel),
        "EventsActionsOpenManagerBtn");
    // A push button in a dialog is auto-default unless told otherwise, and Enter pressed in one of
    // the edits could then trigger it.
    EventsActionsOpenManagerBtn->setAutoDefault(false);
    global->addLayout(anchors, 0, 0, 3, 1);
    global->addWidget(new QLabel(TranslateText(QStringLiteral("X offset")), GlobalOptionsPanel), 0, 1);
    global->addWidget(XOffset, 0, 2);
    global->addWidget(new QLabel(TranslateText(QStringLiteral("Y offset")), GlobalOptionsPanel), 1, 1);
    global->addWidget(YOffset, 1, 2);
    global->addWidget(new QLabel(TranslateText(QStringLiteral("Rotation")), GlobalOptionsPanel), 2, 1);
    global->addWidget(OBJAngle, 2, 2);
    global->addWidget(new QLabel(TranslateText(QStringLiteral("Layer")), GlobalOptionsPanel), 3, 0);
    global->addWidget(StampModeList, 3, 1, 1, 2);
    global->addWidget(VolumeLabel, 4, 0);
    global->addWidget(OpacityLevel, 4, 1, 1, 2);
    global->addWidget(EventsActionsOpenManagerBtn, 5, 0, 1, 3);

    // The kinds' panels, in one scroll box.
    ScrollBox1 = panelControl(new QScrollArea(page), "ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    // Made without a parent on purpose: setWidget further down hands it to the scroll area, which
    // owns it from then on.
    auto* kinds = new QWidget;
    auto* kindsLayout = new QVBoxLayout(kinds);

    // Text.
    TextCfg = panelControl(new QWidget(kinds), "TextCfg");
    auto* text = new QGridLayout(TextCfg);
    RenderAsComboBox = panelControl(new QComboBox(TextCfg), "RenderAsComboBox");
    // The index doubles as the TextKind of the object, 0 for text and 1 for barcode. Loading and
    // RenderAsComboBoxChange both depend on this order.
    RenderAsComboBox->addItems({TranslateText(QStringLiteral("Text")), TranslateText(QStringLiteral("Barcode"))});
    TextDataLabel = panelControl(new QLabel(RenderAsComboBox->itemText(0), TextCfg), "TextDataLabel");
    Text = panelControl(new QLineEdit(TextCfg), "Text");
    // One byte a character in the model.
    Text->setMaxLength(kMaxStampTextBytes);
    TextCharsetLabel = panelControl(new QLabel(TextCfg), "TextCharsetLabel");
    TextCharsetLabel->setWordWrap(true);
    TextCharsetLabel->setStyleSheet(QStringLiteral("color: #B00000"));
    TextCharsetLabel->setVisible(false);
    DynamicType = panelControl(new QCheckBox(TranslateText(QStringLiteral("Dynamic text")), TextCfg), "DynamicType");
    DynamicSettingsBtn =
        panelControl(new QPushButton(TranslateText(QStringLiteral("Settings...")), TextCfg), "DynamicSettingsBtn");
    DynamicSettingsBtn->setAutoDefault(false);
    TextObjTextOptPanel = panelControl(new QWidget(TextCfg), "TextObjTextOptPanel");
    auto* textOpt = new QGridLayout(TextObjTextOptPanel);
    textOpt->setContentsMargins(0, 0, 0, 0);
    PDFFont = panelControl(new QComboBox(TextObjTextOptPanel), "PDFFont");
    // Filled in table order, so an index in the box is also an index into StandardFontTable.
    // PDFFontChange passes it straight to SetStandardFont, hence the list must not be sorted.
    for (int i = 0; i < kStandardFontCount; ++i)
        PDFFont->addItem(QLatin1String(StandardFontTable[i].PDFName));
    FontSize = spinControl(TextObjTextOptPanel, "FontSize", 1, 5000);
    TextObjFontColor = panelControl(new TColorSelector(TextObjTextOptPanel), "TextObjFontColor");
    Outlined = panelControl(new QCheckBox(TranslateText(QStringLiteral("Outlined")), TextObjTextOptPanel), "Outlined");
    textOpt->addWidget(new QLabel(TranslateText(QStringLiteral("Font")), TextObjTextOptPanel), 0, 0);
    textOpt->addWidget(PDFFont, 0, 1, 1, 2);
    textOpt->addWidget(new QLabel(TranslateText(QStringLiteral("Size")), TextObjTextOptPanel), 1, 0);
    textOpt->addWidget(FontSize, 1, 1);
    textOpt->addWidget(TextObjFontColor, 1, 2);
    textOpt->addWidget(Outlined, 2, 0, 1, 3);
    // The barcode part: symbology, size, text and colours of the block.
    TextObjBarcodeOpt = panelControl(new QGroupBox(TranslateText(QStringLiteral("Barcode")), TextCfg), "TextObjBarcodeOpt");
    auto* barcode = new QGridLayout(TextObjBarcodeOpt);
    BarcodeTypeCB = panelControl(new QComboBox(TextObjBarcodeOpt), "BarcodeTypeCB");
    // The symbologies are added later, when the first barcode is shown. Sizing the box by a fixed
    // 16 characters keeps a long name from widening the whole column at that moment.
    BarcodeTypeCB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    BarcodeTypeCB->setMinimumContentsLength(16);
    BarcodeDesiredHeightEdit = panelControl(new TFloatSpinEdit(TextObjBarcodeOpt), "BarcodeDesiredHeightEdit");
    // These limits match the ones BarcodeTypeCBChange checks before it stores a height or module
    // width. Change them in both places, or the field would offer values that the handler ignores.
    BarcodeDesiredHeightEdit->MinValue = 0;
    BarcodeDesiredHeightEdit->MaxValue = kMaxBarcodeHeight;
    BarcodeMinModuleWidth = panelControl(new TFloatSpinEdit(TextObjBarcodeOpt), "BarcodeMinModuleWidth");
    BarcodeMinModuleWidth->Increment = 0.5f;
    BarcodeMinModuleWidth->MinValue = kMinModuleWidth;
    BarcodeMinModuleWidth->MaxValue = kMaxBarcodeHeight;
    BarcodeShowTextCB =
        panelControl(new QCheckBox(TranslateText(QStringLiteral("Show text")), TextObjBarcodeOpt), "BarcodeShowTextCB");
    BarcodeTransparent = panelControl(new QCheckBox(TranslateText(QStringLiteral("Transparent")), TextObjBarcodeOpt),
                                      "BarcodeTransparent");
    BarcodeColor = panelControl(new TColorSelector(TextObjBarcodeOpt), "BarcodeColor");
    BarcodeBackColor = panelControl(new TColorSelector(TextObjBarcodeOpt), "BarcodeBackColor");
    barcode->addWidget(new QLabel(TranslateText(QStringLiteral("Type")), TextObjBarcodeOpt), 0, 0);
    barcode->addWidget(BarcodeTypeCB, 0, 1);
    barcode->addWidget(new QLabel(TranslateText(QStringLiteral("Height")), TextObjBarcodeOpt), 1, 0);
    barcode->addWidget(BarcodeDesiredHeightEdit, 1, 1);
    barcode->addWidget(new QLabel(TranslateText(QStringLiteral("Module width")), TextObjBarcodeOpt), 2, 0);
    barcode->addWidget(BarcodeMinModuleWidth, 2, 1);
    barcode->addWidget(BarcodeShowTextCB, 3, 0);
    barcode->addWidget(BarcodeTransparent, 3, 1);
    // The selectors have no size of their own: a row of nothing else would
    // give them no height.
    for (TColorSelector* c : {BarcodeColor, BarcodeBackColor})
        c->setMinimumSize(42, 21);
    barcode->addWidget(new QLabel(TranslateText(QStringLiteral("Colour")), TextObjBarcodeOpt), 4, 0);
    barcode->addWidget(BarcodeColor, 4, 1);
    barcode->addWidget(new QLabel(TranslateText(QStringLiteral("Background")), TextObjBarcodeOpt), 5, 0);
    barcode->addWidget(BarcodeBackColor, 5, 1);
    text->addWidget(new QLabel(TranslateText(QStringLiteral("Render as")), TextCfg), 0, 0);
    text->addWidget(RenderAsComboBox, 0, 1);
    text->addWidget(TextDataLabel, 1, 0);
    text->addWidget(Text, 1, 1);
    text->addWidget(TextCharsetLabel, 2, 0, 1, 2);
    text->addWidget(DynamicType, 3, 0);
    text->addWidget(DynamicSettingsBtn, 3, 1);
    text->addWidget(TextObjTextOptPanel, 4, 0, 1, 2);
    text->addWidget(TextObjBarcodeOpt, 5, 0, 1, 2);

    // Picture.
    ImageCfg = panelControl(new QWidget(kinds), "ImageCfg");
    auto* image = new QGridLayout(ImageCfg);
    ImageScaleX = spinControl(ImageCfg, "ImageScaleX", 0, 100000);
    ImageScaleY = spinControl(ImageCfg, "ImageScaleY", 0, 100000);
    ImageScaleMaintainAspectRatio = panelControl(
        new QCheckBox(TranslateText(QStringLiteral("Maintain aspect ratio")), ImageCfg), "ImageScaleMaintainAspectRatio");
    // Frames are counted from 1 here and from 0 in the object. The range of 1 to 1 is only a
    // start: ShowObjectProperties widens it to the number of frames of the loaded picture.
    ImageIndexEdit = spinControl(ImageCfg, "ImageIndexEdit", 1, 1);
    image->addWidget(new QLabel(TranslateText(QStringLiteral("Width %")), ImageCfg), 0, 0);
    image->addWidget(ImageScaleX, 0, 1);
    image->addWidget(new QLabel(TranslateText(QStringLiteral("Height %")), ImageCfg), 1, 0);
    image->addWidget(ImageScaleY, 1, 1);
    image->addWidget(ImageScaleMaintainAspectRatio, 2, 0, 1, 2);
    image->addWidget(new QLabel(TranslateText(QStringLiteral("Frame")), ImageCfg), 3, 0);
    image->addWidget(ImageIndexEdit, 3, 1);

    // PDF page.
    PDFPageCfg = panelControl(new QWidget(kinds), "PDFPageCfg");
    auto* pdfPage = new QGridLayout(PDFPageCfg);
    SelectPDFFile = panelControl(new QLineEdit(PDFPageCfg), "SelectPDFFile");
    // The file name is display only. No handler is connected to this edit, so nothing typed or set
    // here could reach the object.
    SelectPDFFile->setReadOnly(true);
    // No key filter here, unlike the shape sizes: the field takes a rule for pages, not a plain
    // number, and ParsePagesSequence decides whether it is valid.
    PDFPageNum = panelControl(new QLineEdit(PDFPageCfg), "PDFPageNum");
    PDFPageScaleX = spinControl(PDFPageCfg, "PDFPageScaleX", 0, 100000);
    PDFPageScaleY = spinControl(PDFPageCfg, "PDFPageScaleY", 0, 100000);
    PDFPageMaintainAspectRatio = panelControl(
        new QCheckBox(TranslateText(QStringLiteral("Maintain aspect ratio")), PDFPageCfg), "PDFPageMaintainAspectRatio");
    PDFPagePreview =
        panelControl(new QCheckBox(TranslateText(QStringLiteral("Show the real page")), PDFPageCfg), "PDFPagePreview");
    pdfPage->addWidget(new QLabel(TranslateText(QStringLiteral("File")), PDFPageCfg), 0, 0);
    pdfPage->addWidget(SelectPDFFile, 0, 1);
    pdfPage->addWidget(new QLabel(TranslateText(QStringLiteral("Pages")), PDFPageCfg), 1, 0);
    pdfPage->addWidget(PDFPageNum, 1, 1);
    pdfPage->addWidget(new QLabel(TranslateText(QStringLiteral("Width %")), PDFPageCfg), 2, 0);
    pdfPage->addWidget(PDFPageScaleX, 2, 1);
    pdfPage->addWidget(new QLabel(TranslateText(QStringLiteral("Height %")), PDFPageCfg), 3, 0);
    pdfPage->addWidget(PDFPageScaleY, 3, 1);
    pdfPage->addWidget(PDFPageMaintainAspectRatio, 4, 0, 1, 2);
    pdfPage->addWidget(PDFPagePreview, 5, 0, 1, 2);

    // Shape.
    ShapeCfg = panelControl(new QWidget(kinds), "ShapeCfg");
    auto* shape = new QGridLayout(ShapeCfg);
    ComboBox1 = panelControl(new QComboBox(ShapeCfg), "ComboBox1");
    ComboBox1->addItems({TranslateText(QStringLiteral("Rectangle")), TranslateText(QStringLiteral("Ellipse"))});
    // Builds an edit and its spin box as a pair, returning the first and storing the second
    // through the reference. The edit is the one that ShapeCFGChange reads. The spin box only
    // writes into the edit, and is set back from the object by loadShapeUpDowns.
    const auto shapeEdit = [this](const char* name, const char* upDownName, QSpinBox*& upDown) {
        auto* edit = panelControl(new QLineEdit(ShapeCfg), name);
        edit->installEventFilter(new TKeyFilter(edit, false));
        upDown = spinControl(ShapeCfg, upDownName, 0, 100000);
        upDown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        upDown->setMaximumWidth(70);
        return edit;
    };
    ShapeWidth = shapeEdit("ShapeWidth", "ShapeWidthUpDown", ShapeWidthUpDown);
    ShapeHeight = shapeEdit("ShapeHeight", "ShapeHeightUpDown", ShapeHeightUpDown);
    HRadius = shapeEdit("HRadius", "HRadiusUpDown", HRadiusUpDown);
    VRadius = shapeEdit("VRadius", "VRadiusUpDown", VRadiusUpDown);
    ShapePenColor = panelControl(new TColorSelector(ShapeCfg), "ShapePenColor");
    ShapeBrushColor = panelControl(new TColorSelector(ShapeCfg), "ShapeBrushColor");
    PenSize = spinControl(ShapeCfg, "PenSize", 0, 1000);
    ShapeFilled = panelControl(new QCheckBox(TranslateText(QStringLiteral("Filled")), ShapeCfg), "ShapeFilled");
    // The counter moves on in the last widget of each row, so a row can be inserted without
    // renumbering those below. A widget added after the one that carries row++ would land in the
    // next row.
    int row = 0;
    shape->addWidget(new QLabel(TranslateText(QStringLiteral("Shape")), ShapeCfg), row, 0);
    shape->addWidget(ComboBox1, row++, 1, 1, 2);
    const std::pair<const char*, std::pair<QLineEdit*, QSpinBox*>> sizes[] = {
        {"Width", {ShapeWidth, ShapeWidthUpDown}},
        {"Height", {ShapeHeight, ShapeHeightUpDown}},
        {"Horizontal radius", {HRadius, HRadiusUpDown}},
        {"Vertical radius", {VRadius, VRadiusUpDown}}};
    for (const auto& s : sizes) {
        shape->addWidget(new QLabel(TranslateText(QLatin1String(s.first)), ShapeCfg), row, 0);
        shape->addWidget(s.second.first, row, 1);
        shape->addWidget(s.second.second, row++, 2);
    }
    shape->addWidget(new QLabel(TranslateText(QStringLiteral("Line")), ShapeCfg), row, 0);
    shape->addWidget(ShapePenColor, row, 1);
    shape->addWidget(PenSize, row++, 2);
    shape->addWidget(ShapeFilled, row, 0);
    shape->addWidget(ShapeBrushColor, row++, 1);

    // Multimedia.
    MultimediaObjCfg = panelControl(new QWidget(kinds), "MultimediaObjCfg");
    auto* media = new QGridLayout(MultimediaObjCfg);
    MultimediaWidthEdit = panelControl(new TFloatSpinEdit(MultimediaObjCfg), "MultimediaWidthEdit");
    MultimediaHeightEdit = panelControl(new TFloatSpinEdit(MultimediaObjCfg), "MultimediaHeightEdit");
    for (TFloatSpinEdit* e : {MultimediaWidthEdit, MultimediaHeightEdit}) {
        // No size below a point: a zero size cannot be placed.
        e->MinValue = 1;
        e->MaxValue = 100000;
    }
    MultimediaMaintainAspectRatio =
        panelControl(new QCheckBox(TranslateText(QStringLiteral("Maintain aspect ratio")), MultimediaObjCfg),
                     "MultimediaMaintainAspectRatio");
    media->addWidget(new QLabel(TranslateText(QStringLiteral("Width")), MultimediaObjCfg), 0, 0);
    media->addWidget(MultimediaWidthEdit, 0, 1);
    media->addWidget(new QLabel(TranslateText(QStringLiteral("Height")), MultimediaObjCfg), 1, 0);
    media->addWidget(MultimediaHeightEdit, 1, 1);
    media->addWidget(MultimediaMaintainAspectRatio, 2, 0, 1, 2);

    // Each kind's panel is hidden explicitly, so showing the scroll box later does not bring all
    // five up at once. ShowObjectProperties then reveals the one that fits the object.
    for (QWidget* w : {TextCfg, ImageCfg, PDFPageCfg, ShapeCfg, MultimediaObjCfg}) {
        kindsLayout->addWidget(w);
        w->setVisible(false);
    }
    // Takes up the spare height, so the visible panel sits at the top instead of being spread over
    // the box.
    kindsLayout->addStretch(1);
    // Done after the layout of the inner widget is set up, as QScrollArea requires: a layout added
    // after setWidget would leave the contents invisible.
    ScrollBox1->setWidget(kinds);
    column->addWidget(Image1, 1);
    column->addWidget(GlobalOptionsPanel);
    column->addWidget(ScrollBox1, 1);
    split->addLayout(column, 1);

    // Handlers.
    connect(XOffset, &QSpinBox::valueChanged, this, [this] { OffsetLabelChange(); });
    connect(YOffset, &QSpinBox::valueChanged, this, [this] { OffsetLabelChange(); });
    connect(OBJAngle, &QLineEdit::textChanged, this, [this] { OBJAngleChange(); });
    onExit(OBJAngle, [this] { OBJAngleExit(); });
    connect(StampModeList, &QComboBox::currentIndexChanged, this, [this] { StampModeListChange(); });
    connect(OpacityLevel, &QSlider::valueChanged, this, [this] { OpacityChange(); });
    connect(EventsActionsOpenManagerBtn, &QPushButton::clicked, this, [this] { EventsActionsOpenManagerBtnClick(); });
    connect(Text, &QLineEdit::textChanged, this, [this] { TextChange(); });
    connect(PDFFont, &QComboBox::currentIndexChanged, this, [this] { PDFFontChange(); });
    connect(FontSize, &QSpinBox::valueChanged, this, [this] { PDFFontChange(); });
    TextObjFontColor->OnChangeColor = [this](TColorSelector*) { PDFFontChange(); };
    connect(Outlined, &QCheckBox::clicked, this, [this] { PDFFontChange(); });
    connect(DynamicType, &QCheckBox::clicked, this, [this] { DynamicTypeClick(); });
    connect(DynamicSettingsBtn, &QPushButton::clicked, this, [this] { DynamicSettingsBtnClick(); });
    connect(RenderAsComboBox, &QComboBox::currentIndexChanged, this, [this] { RenderAsComboBoxChange(); });
    // The barcode controls share one handler and pass themselves along. Only a change of the type
    // box resets the symbology options and redraws the list row, so the handler has to know who
    // called.
    connect(BarcodeTypeCB, &QComboBox::currentIndexChanged, this, [this] { BarcodeTypeCBChange(BarcodeTypeCB); });
    for (TFloatSpinEdit* e : {BarcodeDesiredHeightEdit, BarcodeMinModuleWidth})
        connect(e->LineEdit(), &QLineEdit::textChanged, this, [this, e] { BarcodeTypeCBChange(e); });
    for (QCheckBox* c : {BarcodeShowTextCB, BarcodeTransparent})
        connect(c, &QCheckBox::clicked, this, [this, c] { BarcodeTypeCBChange(c); });
    BarcodeColor->OnChangeColor = [this](TColorSelector*) { BarcodeTypeCBChange(BarcodeColor); };
    BarcodeBackColor->OnChangeColor = [this](TColorSelector*) { BarcodeTypeCBChange(BarcodeBackColor); };
    connect(ImageScaleX, &QSpinBox::valueChanged, this, [this] { ImageScaleChange(ImageScaleX); });
    connect(ImageScaleY, &QSpinBox::valueChanged, this, [this] { ImageScaleChange(ImageScaleY); });
    connect(ImageIndexEdit, &QSpinBox::valueChanged, this, [this] { ImageScaleChange(ImageIndexEdit); });
    connect(ImageScaleMaintainAspectRatio, &QCheckBox::clicked, this, [this] { ImageScaleMaintainAspectRatioClick(); });
    onExit(ImageIndexEdit, [this] { ImageIndexEditExit(); });
    connect(PDFPageScaleX, &QSpinBox::valueChanged, this, [this] { PDFObjectOptChange(PDFPageScaleX); });
    connect(PDFPageScaleY, &QSpinBox::valueChanged, this, [this] { PDFObjectOptChange(PDFPageScaleY); });
    connect(PDFPagePreview, &QCheckBox::clicked, this, [this] { PDFObjectOptChange(PDFPagePreview); });
    connect(PDFPageMaintainAspectRatio, &QCheckBox::clicked, this, [this] { PDFPageMaintainAspectRatioClick(); });
    connect(PDFPageNum, &QLineEdit::textChanged, this, [this] { PDFPageNumChange(); });
    onExit(PDFPageNum, [this] { PDFPageNumExit(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ShapeCFGChange(); });
    for (QLineEdit* e : {ShapeWidth, ShapeHeight, HRadius, VRadius})
        connect(e, &QLineEdit::textChanged, this, [this] { ShapeCFGChange(); });
    onExit(ShapeWidth, [this] { ShapeWidthExit(); });
    const std::pair<QSpinBox*, QLineEdit*> upDowns[] = {
        {ShapeWidthUpDown, ShapeWidth}, {ShapeHeightUpDown, ShapeHeight}, {HRadiusUpDown, HRadius}, {VRadiusUpDown, VRadius}};
    // The edit is captured by an initialiser because a structured binding cannot be captured by
    // name before C++20.
    for (const auto& [upDown, edit] : upDowns)
        connect(upDown, &QSpinBox::valueChanged, this, [this, edit = edit](int v) {
            // Stepping from 100 to 101 writes "101" into the edit. That runs ShapeCFGChange, which
            // stores 101 and sets the spin boxes under the guard, where this test ends the circle.
            // Without it, emptying the edit would store the fallback 100, move the spin box to 100
            // and write "100" back while the user is typing.
            if (!FLoadingProperties)
                edit->setText(QString::number(v));
        });
    ShapePenColor->OnChangeColor = [this](TColorSelector*) { ShapeCFGChange(); };
    ShapeBrushColor->OnChangeColor = [this](TColorSelector*) { ShapeCFGChange(); };
    connect(PenSize, &QSpinBox::valueChanged, this, [this] { ShapeCFGChange(); });
    connect(ShapeFilled, &QCheckBox::clicked, this, [this] { ShapeCFGChange(); });
    connect(MultimediaWidthEdit->LineEdit(), &QLineEdit::textChanged, this,
            [this] { MultimediaCfgChange(MultimediaWidthEdit); });
    connect(MultimediaHeightEdit->LineEdit(), &QLineEdit::textChanged, this,
            [this] { MultimediaCfgChange(MultimediaHeightEdit); });
    connect(MultimediaMaintainAspectRatio, &QCheckBox::clicked, this,
            [this] { MultimediaCfgChange(MultimediaMaintainAspectRatio); });

    // The state for no selection, the same one ShowObjectProperties sets up for a null object.
    Image1->setVisible(true);
    GlobalOptionsPanel->setVisible(false);
    ScrollBox1->setVisible(false);
}

// ---- loading -------------------------------------------------------------------------------

void TStampWatermarkForm::ShowPercentInLabel(QLabel* label, int percent)
{
    // Always builds from the stored caption and falls back to the label's text when none was
    // stored. "Opacity" with 40 becomes "Opacity: 40%".
    QString caption = label->property("caption").toString();
    if (caption.isEmpty())
        caption = label->text();
    label->setText(QStringLiteral("%1: %2%").arg(caption).arg(percent));
}

QString TStampWatermarkForm::UnprintableCharacters(const QString& text)
{
    // Collects every character that has no byte in the code page, once each and in order of first
    // appearance. If the code page lacks the arrow, "a→b→" gives "→". An empty result means the
    // whole text can be stamped.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        QString ch(c);
        // A character above U+FFFF takes two units and has no byte in the code page, so it is
        // reported without a lookup. The second unit is consumed here, which keeps the pair whole
        // in the warning and stops its half from being tested alone.
        if (c.isHighSurrogate() && i + 1 < text.size())
            ch += text[++i];
        else if (WideCharToCodePageByte(c.unicode(), kAnsiCodePage) >= 0)
            continue;
        if (!shown.contains(ch))
            shown += ch;
    }
    return shown;
}

// The gate every change handler passes. It yields null while controls are being filled, with
// nothing selected, or when the selection no longer fits the model. A dynamic_cast of null is null
// too, so handlers can cast the result directly and test once. The model keeps ownership of the
// object.
TStampObject* TStampWatermarkForm::editedObject() const
{
    if (FLoadingProperties)
        return nullptr;
    const int selected = SelectedObject();
    return selected >= 0 && selected < FModel->Count() ? FModel->GetItem(selected) : nullptr;
}

// The common end of the change handlers. The placement handlers for anchor, offset, layer and
// opacity pass false for changed, while those that touch the content or the rotation pass true and
// raise the object's flag. The repaint is scheduled in either case.
void TStampWatermarkForm::objectEdited(bool changed, bool redrawRow)
{
    const int selected = SelectedObject();
    if (selected < 0 || selected >= FModel->Count())
        return;
    if (changed)
        FModel->GetItem(selected)->Changed = 1;
    // Rows of the list and items of the model share one index. Only edits that pass redrawRow,
    // such as text, symbology, frame or page rule, pay for filling the row again.
    if (redrawRow)
        if (QTreeWidgetItem* item = StampObjectsListView->topLevelItem(selected))
            fillObjectRow(item, selected);
    ScheduleDesignerRepaint(selected, true);
}

// Called both while an object is loaded and from ShapeCFGChange on each edit. It therefore
// restores the guard to what it found instead of clearing it: clearing would open the guard in the
// middle of ShowObjectProperties, and the remaining controls would write to the object.
void TStampWatermarkForm::loadShapeUpDowns(const TStampShapeObject& shape)
{
    const bool was = FLoadingProperties;
    FLoadingProperties = true;
    ShapeWidthUpDown->setValue(shape.Width);
    ShapeHeightUpDown->setValue(shape.Height);
    HRadiusUpDown->setValue(shape.RadiusX);
    VRadiusUpDown->setValue(shape.RadiusY);
    FLoadingProperties = was;
}

// Fills the panels from the object, or shows the hint when there is none. No handler acts under
// the guard, so whatever a handler would normally update beside its value, such as warnings,
// colours, the enabled state or the percent label, has to be set here by hand.
void TStampWatermarkForm::ShowObjectProperties(TStampObject* object)
{
    const bool was = FLoadingProperties;
    FLoadingProperties = true;
    Image1->setVisible(!object);
    GlobalOptionsPanel->setVisible(object != nullptr);
    ScrollBox1->setVisible(object != nullptr);
    // The early way out must put the guard back as well. Left on, editedObject would return null
    // from then on and every later edit would be dropped without a sign.
    if (!object) {
        FLoadingProperties = was;
        return;
    }
    // The casts decide which panel is shown and which block below runs. An object of none of these
    // kinds still gets the placement panel, with an empty scroll box.
    auto* text = dynamic_cast<TStampTextObject*>(object);
    auto* image = dynamic_cast<TStampImageObject*>(object);
    auto* shape = dynamic_cast<TStampShapeObject*>(object);
    auto* page = dynamic_cast<TStampPDFPageObject*>(object);
    auto* media = dynamic_cast<TStampMultimediaObject*>(object);
    TextCfg->setVisible(text != nullptr);
    ImageCfg->setVisible(image != nullptr);
    ShapeCfg->setVisible(shape != nullptr);
    PDFPageCfg->setVisible(page != nullptr);
    MultimediaObjCfg->setVisible(media != nullptr);

    if (text) {
        // The text is stored as bytes of the code page and decoded for display. TextChange stays
        // quiet here, so a warning left from the previous object is cleared by the following
        // lines.
        const QString shown = CodePageToWideStr(text->Text, kAnsiCodePage);
        Text->setText(shown);
        Text->setToolTip(QString());
        TextCharsetLabel->setVisible(false);
        // A font outside the table shows none chosen and stays until one is.
        PDFFont->setCurrentIndex(StandardFontIndex(text->Font.PDFName));
        FontSize->setValue(text->Font.Size);
        TextObjFontColor->SetColor(text->Font.Color);
        Outlined->setChecked(text->Outlined != 0);
        DynamicType->setChecked(text->Dynamic != 0);
        DynamicHintBth->setVisible(text->Dynamic != 0);
        DynamicSettingsBtn->setVisible(text->Dynamic != 0);
        const TStampBarcodeSettings bar = text->BarcodeSettings();
        BarcodeDesiredHeightEdit->SetText(TFloatSpinEdit::FormatValue(bar.BarHeight));
        BarcodeMinModuleWidth->SetText(TFloatSpinEdit::FormatValue(bar.MinModuleWidth));
        BarcodeShowTextCB->setChecked(bar.ShowText != 0);
        BarcodeTransparent->setChecked(bar.Transparent != 0);
        BarcodeColor->SetColor(bar.ForeColor);
        BarcodeBackColor->SetColor(bar.BackColor);
        // Anything other than 1 counts as plain text, so a stored value of 2 selects "Text". The
        // object itself keeps its value until the user picks an entry.
        const int kind = text->TextKind == 1 ? 1 : 0;
        // Compared before the box is set, since afterwards both sides would be equal. The view
        // scrolls only when the kind differs from what was shown, so loading the same kind again
        // does not move the user's position.
        const bool moved = RenderAsComboBox->currentIndex() != kind;
        RenderAsComboBox->setCurrentIndex(kind);
        // Has to follow the loading of the barcode controls, because it reads the Transparent box
        // to enable the background colour. It must also precede the scrolling, which needs the
        // target panel to be visible already.
        ArrangeTextObjectPanels(object);
        if (moved)
            ScrollBox1->ensureWidgetVisible(kind == 1 ? static_cast<QWidget*>(TextObjBarcodeOpt) : TextObjTextOptPanel);
    } else {
        DynamicHintBth->setVisible(false);
    }
    if (image) {
        ImageScaleX->setValue(image->WidthPercent);
        ImageScaleY->setValue(image->HeightPercent);
        ImageScaleMaintainAspectRatio->setChecked(image->KeepAspectRatio != 0);
        // The maximum comes before the value, as setValue clamps to the current range: after a
        // picture with one frame, frame 5 would otherwise load as 1. A frame count of 0 still
        // leaves the valid range of 1 to 1.
        ImageIndexEdit->setMaximum(std::max(1, image->FrameCount));
        ImageIndexEdit->setValue(image->FrameIndex + 1);
        ImageIndexEdit->setEnabled(image->FrameCount > 1);
    }
    if (page) {
        PDFPageScaleX->setValue(page->WidthPercent);
        PDFPageScaleY->setValue(page->HeightPercent);
        PDFPageMaintainAspectRatio->setChecked(page->KeepAspectRatio != 0);
        PDFPageNum->setText(page->PagesSequence);
        // The colour comes from the flag kept in the object, because PDFPageNumChange, which sets
        // it during typing, does nothing under the guard.
        PDFPageNum->setStyleSheet(page->SequenceInvalid ? QStringLiteral("color: red") : QString());
        PDFPagePreview->setChecked(page->RenderRealPage != 0);
        SelectPDFFile->setText(page->SourceFileName);
    }
    if (shape) {
        // A kind outside the two known ones selects nothing. ShapeCFGChange writes the kind only
        // for an index of 0 or more, so such an object can have its size or colours edited without
        // losing its kind.
        ComboBox1->setCurrentIndex(shape->ShapeKind < 2 ? shape->ShapeKind : -1);
        ShapeWidth->setText(QString::number(shape->Width));
        ShapeHeight->setText(QString::number(shape->Height));
        HRadius->setText(QString::number(shape->RadiusX));
        VRadius->setText(QString::number(shape->RadiusY));
        loadShapeUpDowns(*shape);
        // Corner radii apply to a rectangle, kind 0. The fields are disabled and not cleared, so
        // their values are still there when the user switches back from the ellipse.
        for (QWidget* w : {static_cast<QWidget*>(HRadius), static_cast<QWidget*>(VRadius),
                           static_cast<QWidget*>(HRadiusUpDown), static_cast<QWidget*>(VRadiusUpDown)})
            w->setEnabled(shape->ShapeKind == 0);
        ShapePenColor->SetColor(shape->LineColor);
        ShapeBrushColor->SetColor(shape->FillColor);
        PenSize->setValue(shape->LineWidth);
        ShapeFilled->setChecked(shape->Filled != 0);
    }
    if (media) {
        MultimediaWidthEdit->SetText(TFloatSpinEdit::FormatValue(media->Width));
        MultimediaHeightEdit->SetText(TFloatSpinEdit::FormatValue(media->Height));
        MultimediaMaintainAspectRatio->setChecked(media->MaintainAspectRatio);
    }

    // Common to every kind.
    XOffset->setValue(object->OffsetX);
    YOffset->setValue(object->OffsetY);
    // The fraction is cut off for display: 45.7 shows as 45. OBJAngleExit converts the same way,
    // so leaving the field untouched rewrites nothing.
    OBJAngle->setText(QString::number(int(object->Rotation)));
    StampModeList->setCurrentIndex(object->Layer ? 1 : 0);
    // A multimedia object offers no choice of layer, and the on-click button below takes its state
    // from this box. The order of the two lines matters.
    StampModeList->setEnabled(!media);
    EventsActionsOpenManagerBtn->setEnabled(StampModeList->isEnabled());
    OpacityLevel->setValue(object->Opacity);
    ShowPercentInLabel(VolumeLabel, object->Opacity);
    // Checking the matching button is what releases the old one. Qt ignores setChecked(false) on
    // the checked button of an exclusive group, so the false calls alone could not clear it.
    for (int i = 0; i < 9; ++i)
        AnchorButtons[i]->setChecked(object->Anchor == i);
    // An anchor of 9 or more matches no button, and the loop above then leaves the previous
    // object's button down. Exclusivity is lifted for a moment so that each button can be
    // released, then restored for the next click.
    if (object->Anchor > 8)
        for (QToolButton* b : AnchorButtons) {
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
    // The button's own palette may still be green from the object shown before. With no actions
    // the text colour is therefore taken from the application's palette for this widget, not left
    // as it is.
    QPalette palette = EventsActionsOpenManagerBtn->palette();
    palette.setColor(QPalette::ButtonText, object->OnClickActions.Count() > 0
                                               ? QColor(Qt::darkGreen)
                                               : QApplication::palette(EventsActionsOpenManagerBtn).color(QPalette::ButtonText));
    EventsActionsOpenManagerBtn->setPalette(palette);
    EventsActionsOpenManagerBtn->setProperty("green", object->OnClickActions.Count() > 0);
    FLoadingProperties = was;
}

// Decides which text and barcode controls are visible and enabled. It runs on loading, on a switch
// between text and barcode and after each barcode edit. It holds the guard itself, because filling
// or setting the type box would otherwise call BarcodeTypeCBChange, which calls back here. A null
// object is laid out as plain text.
void TStampWatermarkForm::ArrangeTextObjectPanels(TStampObject* object)
{
    const bool was = FLoadingProperties;
    FLoadingProperties = true;
    auto* text = dynamic_cast<TStampTextObject*>(object);
    const bool barcode = text && text->TextKind == 1;
    TextDataLabel->setText(barcode ? TranslateText(QStringLiteral("Value")) : RenderAsComboBox->itemText(0));
    TextObjBarcodeOpt->setVisible(barcode);
    if (barcode) {
        // Filled once; Codablock-F is left out, as its rows do not suit a
        // stamp's one-line data.
        if (BarcodeTypeCB->count() == 0) {
            // A copy, because the entries are sorted by their translated names. The order thus
            // depends on the language, so each item carries its symbology number as data, and that
            // number, never the position, identifies the type.
            std::vector<TBarcodeSymbology> list;
            for (const TBarcodeSymbology& s : BarcodeSymbologies())
                if (s.Number != 74 && s.Number != 110)
                    list.push_back(s);
            std::sort(list.begin(), list.end(), [](const TBarcodeSymbology& a, const TBarcodeSymbology& b) {
                return QString::localeAwareCompare(TranslateText(a.Name), TranslateText(b.Name)) < 0;
            });
            for (const TBarcodeSymbology& s : list)
                BarcodeTypeCB->addItem(TranslateText(s.Name), s.Number);
        }
        // Read back from the object, so callers must store their changes first.
        // BarcodeTypeCBChange does so before it comes here.
        const TStampBarcodeSettings bar = text->BarcodeSettings();
        // An unknown symbology selects nothing and says so; it is never
        // replaced by a guess.
        const int at = bar.SymbologyUnknown() ? -1 : BarcodeTypeCB->findData(bar.SymbologyNumber());
        // Needed even right after filling, since an empty combo box selects the first item added
        // to it. An index of -1 shows the placeholder, also for a symbology that the list leaves
        // out.
        BarcodeTypeCB->setCurrentIndex(at);
        BarcodeTypeCB->setPlaceholderText(TranslateText(QStringLiteral("symbology unknown")));
        // Font controls matter to a barcode only through its readable text. They are hidden when
        // the symbology has none and disabled when it has one that is switched off, so a user can
        // see that they exist.
        const bool hasText = at >= 0 && BarcodeSymbologyHasText(bar.SymbologyNumber());
        BarcodeShowTextCB->setVisible(hasText);
        TextObjTextOptPanel->setVisible(hasText);
        TextObjTextOptPanel->setEnabled(hasText && bar.ShowText != 0);
        // A transparent barcode uses no background colour. The state is read from the check box,
        // which both callers in the barcode case have already brought in line with the settings or
        // which the user has just clicked.
        BarcodeBackColor->setEnabled(!BarcodeTransparent->isChecked());
    } else {
        TextObjTextOptPanel->setVisible(true);
        TextObjTextOptPanel->setEnabled(true);
        BarcodeBackColor->setEnabled(true);
    }
    FLoadingProperties = was;
}

// ---- change handlers ----------------------------------------------------------------------

void TStampWatermarkForm::SpeedButton1Click(int anchor)
{
    // The anchor is stored before the offsets are reset, because each reset may already schedule a
    // repaint through OffsetLabelChange.
    TStampObject* o = editedObject();
    if (!o)
        return;
    o->Anchor = uint8_t(anchor);
    // The offsets count from the new anchor.
    XOffset->setValue(0);
    YOffset->setValue(0);
    // Setting the spin boxes runs OffsetLabelChange only if their values change. From 30 and 20
    // the object passes through (0, 20) to (0, 0), but from 0 and 0 no signal comes. Storing the
    // zeros and reporting the edit here covers that case, in which only the anchor moved.
    o->OffsetX = 0;
    o->OffsetY = 0;
    objectEdited(false, false);
}

// Either spin box brings both offsets over. That does no harm, as the other one still shows what
// the object holds.
void TStampWatermarkForm::OffsetLabelChange()
{
    TStampObject* o = editedObject();
    if (!o)
        return;
    o->OffsetX = XOffset->value();
    o->OffsetY = YOffset->value();
    objectEdited(false, false);
}

void TStampWatermarkForm::OBJAngleChange()
{
    TStampObject* o = editedObject();
    if (!o)
        return;
    // An empty field or a lone "-" counts as 0 for now. The text itself is not touched, so the
    // user can go on typing.
    int32_t angle = intOr(OBJAngle->text(), 0);
    // Keeps the angle strictly between -360 and 360: 765 becomes 45 and -400 becomes -40. The
    // field goes on showing what was typed until OBJAngleExit puts the stored angle there.
    if (angle >= 360 || angle <= -360)
        angle %= 360; // truncating: the sign is kept
    o->Rotation = float(angle);
    objectEdited(true, false);
}

void TStampWatermarkForm::OBJAngleExit()
{
    TStampObject* o = editedObject();
    if (!o)
        return;
    // Setting the text runs OBJAngleChange, so the object has its angle before it is read on the
    // next line.
    if (OBJAngle->text().isEmpty())
        OBJAngle->setText(QStringLiteral("0"));
    const QString stored = QString::number(int(o->Rotation));
    // Replaces the typed form by the stored one: "450" turns into "90" and "007" into "7". The
    // comparison saves a needless edit and repaint when the field already agrees.
    if (OBJAngle->text() != stored)
        OBJAngle->setText(stored);
}

// The box reports -1 when nothing is selected. Cast to a byte, that would be stored as layer 255,
// so it is turned away first.
void TStampWatermarkForm::StampModeListChange()
{
    TStampObject* o = editedObject();
    if (!o || StampModeList->currentIndex() < 0)
        return;
    o->Layer = uint8_t(StampModeList->currentIndex());
    objectEdited(false, false);
}

void TStampWatermarkForm::OpacityChange()
{
    TStampObject* o = editedObject();
    if (!o)
        return;
    o->Opacity = OpacityLevel->value();
    // Taken from the object after the write, so that label and stored value cannot differ.
    ShowPercentInLabel(VolumeLabel, o->Opacity);
    objectEdited(false, false);
}

void TStampWatermarkForm::TextChange()
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t)
        return;
    // What cannot be stamped is said before it prints as "?".
    const QString unprintable = UnprintableCharacters(Text->text());
    const QString warning =
        unprintable.isEmpty()
            ? QString()
            : TranslateText(QStringLiteral("These characters cannot be stamped with the standard fonts and print as \"?\": "))
                  + unprintable;
    // An empty warning also clears the tooltip and hides the label, so the notice goes away as
    // soon as the last offending character is deleted.
    Text->setToolTip(warning);
    TextCharsetLabel->setText(warning);
    TextCharsetLabel->setVisible(!warning.isEmpty());
    // The text is stored even when a warning is shown: the user is told, not stopped. The list row
    // is redrawn together with the designer.
    t->SetText(WideToAnsiStr(Text->text()));
    objectEdited(true, true);
}

// Font, size, colour and outline share this handler, and each change writes all four.
void TStampWatermarkForm::PDFFontChange()
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t)
        return;
    // With no font chosen the object keeps the one it has. A text in a font outside the table can
    // therefore change its size or colour without being moved to a standard font.
    if (PDFFont->currentIndex() >= 0 && PDFFont->currentIndex() < kStandardFontCount)
        t->SetStandardFont(PDFFont->currentIndex());
    t->Font.Size = FontSize->value();
    t->Font.Color = TextObjFontColor->Color();
    t->Outlined = Outlined->isChecked() ? 1 : 0;
    // Size and colour are written straight into the fields, so the flag is raised by hand here.
    t->TextStale = 1;
    objectEdited(true, false);
}

void TStampWatermarkForm::DynamicTypeClick()
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t)
        return;
    // The object is switched first, then the hint and the settings button follow the box, matching
    // what ShowObjectProperties does on loading.
    t->SetDynamic(DynamicType->isChecked());
    DynamicHintBth->setVisible(DynamicType->isChecked());
    DynamicSettingsBtn->setVisible(DynamicType->isChecked());
    objectEdited(true, false);
}

void TStampWatermarkForm::RenderAsComboBoxChange()
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t || RenderAsComboBox->currentIndex() < 0)
        return;
    t->TextKind = uint8_t(RenderAsComboBox->currentIndex());
    // The panels are arranged before the scrolling: the panel to be shown may have been hidden
    // until now, and a hidden widget has no useful position to scroll to.
    ArrangeTextObjectPanels(t);
    ScrollBox1->ensureWidgetVisible(t->TextKind == 1 ? static_cast<QWidget*>(TextObjBarcodeOpt) : TextObjTextOptPanel);
    objectEdited(true, true);
}

void TStampWatermarkForm::BarcodeTypeCBChange(QObject* sender)
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t)
        return;
    // Works on a copy and hands the whole set back at the end. Fields that no control covers, and
    // an unknown symbology while another control is edited, thus pass through unchanged.
    TStampBarcodeSettings s = t->BarcodeSettings();
    const bool redraw = sender == BarcodeTypeCB;
    if (sender == BarcodeTypeCB) {
        // An index of -1 means that no symbology is chosen. Returning here leaves the stored one
        // alone.
        if (BarcodeTypeCB->currentIndex() < 0)
            return;
        // The number comes from the item's data, as the list is sorted by name and the index says
        // nothing about the symbology.
        s.Symbology = BarcodeTypeCB->currentData().toInt();
        // A new symbology starts from libzint's own option defaults.
        const TStampBarcodeSettings defaults;
        s.Option1 = defaults.Option1;
        s.Option2 = defaults.Option2;
        s.Option3 = defaults.Option3;
    }
    // A number being typed that is none yet (or out of range) keeps the
    // stored one.
    const double height = numberOf(BarcodeDesiredHeightEdit->Text());
    if (std::isfinite(height) && height >= 0 && height <= kMaxBarcodeHeight)
        s.BarHeight = float(height);
    const double module = numberOf(BarcodeMinModuleWidth->Text());
    if (std::isfinite(module) && module >= kMinModuleWidth && module <= kMaxBarcodeHeight)
        s.MinModuleWidth = float(module);
    s.ShowText = BarcodeShowTextCB->isChecked() ? 1 : 0;
    s.Transparent = BarcodeTransparent->isChecked() ? 1 : 0;
    s.ForeColor = BarcodeColor->Color();
    s.BackColor = BarcodeBackColor->Color();
    // Stored before the panels are arranged, because ArrangeTextObjectPanels reads the settings
    // from the object. In the other order, switching "Show text" off would leave the font controls
    // enabled until the next change.
    t->SetBarcodeSettings(s);
    ArrangeTextObjectPanels(t);
    objectEdited(true, redraw);
}

void TStampWatermarkForm::ImageScaleChange(QObject* sender)
{
    auto* image = dynamic_cast<TStampImageObject*>(editedObject());
    if (!image)
        return;
    // The flag is taken over first, since the block below acts on it.
    image->KeepAspectRatio = ImageScaleMaintainAspectRatio->isChecked() ? 1 : 0;
    // Keeping the ratio means equal percentages for both sides: typing 50 as the width also sets
    // the height to 50. When the sender is the frame field or the check box, there is no other
    // scale and nothing is copied.
    if (image->KeepAspectRatio) {
        // The other scale follows the edited one; its own handler stays quiet.
        QSpinBox* other = sender == ImageScaleX ? ImageScaleY : sender == ImageScaleY ? ImageScaleX : nullptr;
        QSpinBox* edited = sender == ImageScaleX ? ImageScaleX : ImageScaleY;
        if (other && other->value() != edited->value()) {
            const QSignalBlocker block(other);
            other->setValue(edited->value());
        }
    }
    image->WidthPercent = ImageScaleX->value();
    image->HeightPercent = ImageScaleY->value();
    // Back from the shown count, which starts at 1, to the object's index, which starts at 0.
    image->FrameIndex = ImageIndexEdit->value() - 1;
    objectEdited(true, sender == ImageIndexEdit);
}

void TStampWatermarkForm::ImageScaleMaintainAspectRatioClick()
{
    if (!editedObject())
        return;
    // With 50 and 80 percent, checking the box sets the height to 50, and its signal stores
    // everything through ImageScaleChange. With equal scales, setValue would emit nothing, and
    // when the box is cleared nothing is to be copied. In both cases the handler is called
    // directly, or the flag would not reach the object.
    if (ImageScaleMaintainAspectRatio->isChecked() && ImageScaleX->text() != ImageScaleY->text())
        ImageScaleY->setValue(ImageScaleX->value()); // runs the change
    else
        ImageScaleChange(ImageScaleMaintainAspectRatio);
}

void TStampWatermarkForm::ImageIndexEditExit()
{
    if (!editedObject())
        return;
    // The aim is only to restore the text, for example when the field was emptied: the last valid
    // number appears again. The value stays the same, so the signals are blocked and no edit is
    // reported.
    const QSignalBlocker block(ImageIndexEdit);
    ImageIndexEdit->setValue(ImageIndexEdit->value());
    if (auto* edit = ImageIndexEdit->findChild<QLineEdit*>())
        edit->setText(QString::number(ImageIndexEdit->value()));
}

void TStampWatermarkForm::PDFObjectOptChange(QObject* sender)
{
    auto* page = dynamic_cast<TStampPDFPageObject*>(editedObject());
    if (!page)
        return;
    page->RenderRealPage = PDFPagePreview->isChecked() ? 1 : 0;
    page->KeepAspectRatio = PDFPageMaintainAspectRatio->isChecked() ? 1 : 0;
    // Same rule as for pictures: the scale that was edited is copied to the other one with its
    // signals blocked, so one edit reports one change. The preview and ratio boxes copy nothing.
    if (page->KeepAspectRatio) {
        QSpinBox* other = sender == PDFPageScaleX ? PDFPageScaleY : sender == PDFPageScaleY ? PDFPageScaleX : nullptr;
        QSpinBox* edited = sender == PDFPageScaleX ? PDFPageScaleX : PDFPageScaleY;
        if (other && other->value() != edited->value()) {
            const QSignalBlocker block(other);
            other->setValue(edited->value());
        }
    }
    page->WidthPercent = PDFPageScaleX->value();
    page->HeightPercent = PDFPageScaleY->value();
    objectEdited(true, false);
}

void TStampWatermarkForm::PDFPageMaintainAspectRatioClick()
{
    if (!editedObject())
        return;
    // Switching the box off must reach the object too, so the change runs
    // whenever the scales need no copying.
    if (PDFPageMaintainAspectRatio->isChecked() && PDFPageScaleX->text() != PDFPageScaleY->text())
        PDFPageScaleY->setValue(PDFPageScaleX->value());
    else
        PDFObjectOptChange(PDFPageMaintainAspectRatio);
}

void TStampWatermarkForm::PDFPageNumChange()
{
    auto* page = dynamic_cast<TStampPDFPageObject*>(editedObject());
    if (!page)
        return;
    // An invalid rule is kept as typed and shown red; the run refuses it.
    const bool valid = page->ParsePagesSequence(PDFPageNum->text());
    PDFPageNum->setStyleSheet(valid ? QString() : QStringLiteral("color: red"));
    // Mirrors the red colour as a property, so the state can be read without comparing style
    // sheets.
    PDFPageNum->setProperty("invalid", !valid);
    objectEdited(true, true);
}

void TStampWatermarkForm::PDFPageNumExit()
{
    if (!editedObject())
        return;
    // Only a blank field is replaced, while an invalid rule stays visible for the user to correct.
    // Setting "1" runs PDFPageNumChange, which parses it and updates the colour.
    if (PDFPageNum->text().trimmed().isEmpty())
        PDFPageNum->setText(QStringLiteral("1"));
}

void TStampWatermarkForm::ShapeCFGChange()
{
    auto* shape = dynamic_cast<TStampShapeObject*>(editedObject());
    if (!shape)
        return;
    // No selection means that the kind is not one of the two offered, and it is then left as it
    // is.
    if (ComboBox1->currentIndex() >= 0)
        shape->ShapeKind = uint8_t(ComboBox1->currentIndex());
    // While a field is empty, a size counts as 100 and a radius as 0. The edits are not rewritten
    // here, since the user may just be typing a new number.
    shape->Width = intOr(ShapeWidth->text(), 100);
    shape->Height = intOr(ShapeHeight->text(), 100);
    shape->RadiusX = intOr(HRadius->text(), 0);
    shape->RadiusY = intOr(VRadius->text(), 0);
    // Brings the spin boxes level with the edits so that the next step starts from the typed
    // number. The guard inside keeps them from writing back into the edits.
    loadShapeUpDowns(*shape);
    shape->Filled = ShapeFilled->isChecked() ? 1 : 0;
    shape->LineColor = ShapePenColor->Color();
    shape->FillColor = ShapeBrushColor->Color();
    shape->LineWidth = PenSize->value();
    for (QWidget* w : {static_cast<QWidget*>(HRadius), static_cast<QWidget*>(VRadius),
                       static_cast<QWidget*>(HRadiusUpDown), static_cast<QWidget*>(VRadiusUpDown)})
        w->setEnabled(shape->ShapeKind == 0);
    objectEdited(true, true);
}

void TStampWatermarkForm::ShapeWidthExit()
{
    if (!editedObject())
        return;
    // While the field was empty, ShapeCFGChange had stored 100. The text set here runs it again
    // and the width becomes 1.
    if (ShapeWidth->text().isEmpty())
        ShapeWidth->setText(QStringLiteral("1"));
}

void TStampWatermarkForm::MultimediaCfgChange(QObject* sender)
{
    auto* media = dynamic_cast<TStampMultimediaObject*>(editedObject());
    if (!media)
        return;
    media->MaintainAspectRatio = MultimediaMaintainAspectRatio->isChecked();
    // Both fields are read, but only the edited one decides whether the change is accepted. The
    // other serves as the second size when it holds a usable number.
    const double width = numberOf(MultimediaWidthEdit->Text());
    const double height = numberOf(MultimediaHeightEdit->Text());
    // A size that is no number, not finite or below a point is refused: the
    // object keeps its sizes until the edit holds one it can place.
    const auto usable = [](double v) { return std::isfinite(v) && v >= 1 && v <= 1e7; };
    // Clicking the box only stores the flag. The sizes stay as they are, and the ratio takes
    // effect at the next edit of a size.
    if (sender == MultimediaMaintainAspectRatio) {
        objectEdited(true, false);
        return;
    }
    // Beyond the check box, which has returned by now, the handler is connected only to the two
    // size fields, so the cast holds. A new sender would have to be dealt with above this line.
    auto* editedField = static_cast<TFloatSpinEdit*>(sender);
    if (!usable(editedField == MultimediaWidthEdit ? width : height))
        return;
    // When the other field is unusable, for example empty, the object's own size stands in for it.
    float newWidth = usable(width) ? float(width) : media->Width;
    float newHeight = usable(height) ? float(height) : media->Height;
    // Stored sizes may be zero or not finite. Dividing by them would spread that into the new
    // size, so both are then taken without a ratio.
    const bool ratioKnown = std::isfinite(media->Width) && std::isfinite(media->Height) && media->Width > 0
                            && media->Height > 0;
    if (media->MaintainAspectRatio && ratioKnown) {
        // Height over width as stored, so it has to be computed before the sizes are overwritten
        // below. For 200 x 100 the ratio is 0.5001: a typed width of 400 gives a height of 200.04,
        // and a typed height of 200 gives 200 / 0.5011, a width of about 399.12.
        const double ratio = std::max(double(media->Height) / double(media->Width) + 0.0001, 0.00001);
        const bool was = FLoadingProperties;
        // Filling the other field would call this handler again with that field as the sender and
        // recompute the size the user is typing. The guard stops that, and the earlier state is
        // restored afterwards.
        FLoadingProperties = true;
        if (editedField == MultimediaWidthEdit) {
            newHeight = float(ratio * newWidth);
            MultimediaHeightEdit->SetText(TFloatSpinEdit::FormatValue(newHeight));
        } else {
            newWidth = float(newHeight / (ratio + 0.001));
            MultimediaWidthEdit->SetText(TFloatSpinEdit::FormatValue(newWidth));
        }
        FLoadingProperties = was;
    }
    media->Width = newWidth;
    media->Height = newHeight;
    objectEdited(true, false);
}

void TStampWatermarkForm::EventsActionsOpenManagerBtnClick()
{
    // Shows a message and leaves the object alone, so no edit is reported.
    if (!editedObject())
        return;
    FPrompter.Tell(TPromptKind::Info, TranslateText(QStringLiteral("On-click actions")), TranslateText(kOnClickUnavailable));
}

// ---- dynamic-text settings ------------------------------------------------------------------

void TStampWatermarkForm::DynamicSettingsBtnClick()
{
    auto* t = dynamic_cast<TStampTextObject*>(editedObject());
    if (!t)
        return;
    // Remembered before the modal dialog opens, so the repaint at the end names the object that
    // the dialog was opened for.
    const int selected = SelectedObject();
    // Two sources feed the dialog. Most values belong to the object, while append mode and log
    // folder are kept in the model's defaults and so apply to all its objects. Nothing is written
    // to either by this method until the dialog has been accepted with valid numbers.
    auto& defaults = FModel->DynamicText;
    auto& cfg = t->DynTextCfg;
    TDynamicTextSettingsForm form(this);
    form.TimeFormat->setText(QString::fromUtf8(cfg.TimeFormat));
    form.DateFormat->setText(QString::fromUtf8(cfg.DateFormat));
    form.BatesExpression->setText(QString::fromUtf8(cfg.BatesExpression));
    form.BatesStartNumber->setText(QString::number(cfg.BatesStartNum));
    form.BatesNumberOfDigits->setText(QString::number(cfg.BatesNumDigits));
    form.BatesCreateLogFile->setChecked(cfg.BatesLogToFile != 0);
    form.BatesLogFileAppendMode->setChecked(defaults.BatesLogToFileAppend != 0);
    QString folder = QString::fromUtf8(defaults.BatesLogToFileFolder);
    // A folder that was never set or no longer exists is replaced by the desktop, and by the home
    // directory if there is no desktop. The dialog therefore does not open with a folder that has
    // since disappeared.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    form.BatesLogFileFolder->setText(folder);
    // Called directly because the setChecked above emits no clicked signal, so the dialog would
    // not have reacted to the loaded state.
    form.BatesCreateLogFileClick();
    // Lent, not handed over: FFunctionScripts stays the owner, and the form is gone when this
    // method returns.
    form.ScriptLists = FFunctionScripts.get();
    form.OnEditScripts = [this](QWidget* sender) { return EditDynTextScripts(*FModel, sender, FPrompter); };
    // A null list means that the object has no external programs. The lines are joined with
    // "\r\n", and the trimming on the way back removes the '\r' that splitting at '\n' leaves.
    if (cfg.ExtApps)
        form.SetExternalAppsText(cfg.ExtApps->join(QStringLiteral("\r\n")));

    // Every value is checked before any is taken: a refused one is named
    // and the dialog stays open with it.
    int32_t start = 0, digits = 0;
    for (;;) {
        // A runner, when set, takes the place of exec, and its answer is treated just the same.
        // After a refused value the loop calls it again, so it must at some point cancel or supply
        // valid numbers.
        const int answer = DynamicSettingsDialogRunner ? DynamicSettingsDialogRunner(form) : form.exec();
        if (answer != QDialog::Accepted)
            return;
        bool okStart = false, okDigits = false;
        // Parsed with 64 bits so that a number just too large, such as 2147483648, is still read
        // and then refused by the range test, instead of being cut down to 32 bits.
        const qlonglong s = form.BatesStartNumber->text().trimmed().toLongLong(&okStart);
        const qlonglong d = form.BatesNumberOfDigits->text().trimmed().toLongLong(&okDigits);
        QString bad;
        if (!okStart || s < 0 || s > std::numeric_limits<int32_t>::max())
            bad = TranslateText(QStringLiteral("The Bates start number \"%1\" is not a whole number from 0 to %2"))
                      .arg(form.BatesStartNumber->text())
                      .arg(std::numeric_limits<int32_t>::max());
        else if (!okDigits || d < 0 || d > 255)
            bad = TranslateText(QStringLiteral("The number of Bates digits \"%1\" is not a whole number from 0 to 255"))
                      .arg(form.BatesNumberOfDigits->text());
        if (bad.isEmpty()) {
            start = int32_t(s);
            digits = int32_t(d);
            break;
        }
        // The form lives outside the loop, so everything typed is still there when it opens again.
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")), bad);
    }
    cfg.TimeFormat = form.TimeFormat->text().toUtf8();
    cfg.DateFormat = form.DateFormat->text().toUtf8();
    const QString apps = form.GetExternalAppsText();
    // Nothing but blanks is stored as no list at all, the same null that is tested when the dialog
    // is filled. Otherwise blank lines are dropped and each entry is trimmed.
    if (apps.trimmed().isEmpty()) {
        cfg.ExtApps.reset();
    } else {
        QStringList list;
        for (const QString& line : apps.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                list << line.trimmed();
        cfg.ExtApps = std::make_unique<QStringList>(list);
    }
    cfg.BatesExpression = form.BatesExpression->text().toUtf8();
    cfg.BatesStartNum = start;
    cfg.BatesNumDigits = digits;
    cfg.BatesLogToFile = form.BatesCreateLogFile->isChecked() ? 1 : 0;
    const uint8_t append = form.BatesLogFileAppendMode->isChecked() ? 1 : 0;
    const QByteArray logFolder = form.BatesLogFileFolder->text().toUtf8();
    // The defaults are touched, and flagged as changed, only when one of the two values really
    // differs. Accepting the dialog unaltered sets no flag here.
    if (append != defaults.BatesLogToFileAppend || logFolder != defaults.BatesLogToFileFolder) {
        defaults.BatesLogToFileAppend = append;
        defaults.BatesLogToFileFolder = logFolder;
        FDynamicDefaultsChanged = true;
    }
    // Programs typed here join the user's list only when allowed, one by one.
    if (cfg.ExtApps) {
        // A refused program stays with this object and is merely left off the user's list. An
        // accepted one is added to the list at once, so the same entry further down is not asked
        // about again. The list is saved only if something joined it.
        QStringList user = LoadUserExternalApps();
        bool added = false;
        for (const QString& entry : *cfg.ExtApps) {
            if (user.contains(entry))
                continue;
            if (FPrompter.Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")),
                              ProposedExternalAppQuestion(entry), mbYes | mbNo, mrNo)
                == mrYes) {
                user << entry;
                added = true;
            }
        }
        if (added)
            SaveUserExternalApps(user);
    }
    // Any object may use the scripts, so a change to them resets all of them and marks them
    // changed. Without one, only the edited object has to be evaluated again.
    if (form.ScriptsChanged) {
        for (int i = 0; i < FModel->Count(); ++i) {
            FModel->GetItem(i)->ResetForDocument();
            FModel->GetItem(i)->Changed = 1;
        }
        // Made again with the changed scripts.
        FModel->DynTextProcessor.reset();
    } else {
        t->ResetForDocument();
        t->Changed = 1;
    }
    // The button leaves a Tag of 1 on itself when it was used. The object's settings then become
    // the model's defaults, which must happen after all the values above have been taken over.
    if (form.SetAsDefaultBtn->property("Tag").toInt() == 1) {
        pdf::engine::CopyDynamicTextCfg(cfg, defaults);
        FDynamicDefaultsChanged = true;
    }
    // Called directly and not through objectEdited, because the Changed flags are already set and
    // the object is given by the remembered index.
    ScheduleDesignerRepaint(selected, true);
}

} // namespace tessivo::stamps
