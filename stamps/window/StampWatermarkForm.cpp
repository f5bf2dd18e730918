/*
 * Runs the window in which stamp objects are arranged on a page and stamped into a batch of PDF
 * files, and the entry function that runs such a job shown or hidden. The object model is the
 * shared state: list, designer, templates and stamper all work on it, and list rows match its
 * objects by index, so a change to the model is followed by a refresh of the list. Painting goes
 * through one schedulable repaint that fills a bitmap, which the canvas copies. A job must take
 * its settings, then its files, then build the file list before it runs, because the rows carry
 * each file's page rule and batch index. Events are still handled during a run, and a cancel flag
 * is read at progress calls and after each file.
 */
#include "stamps/window/StampWatermarkForm.h"

#include "core/base/Messages.h"
#include "core/base/SystemRoutines.h"
#include "core/config/IniCfgHelper.h"
#include "core/files/FileUtils.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/text/Encodings.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/text/StrUtils.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/RecentFiles.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "imaging/pictures/Graphic.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "pdf/engine/rules/SplitRules.h"
#include "scripting/lists/FunctionScripts.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/ui/InsertMultimediaForm.h"
#include "stamps/window/PageMarginsForm.h"
#include "stamps/window/PagePreviewObject.h"
#include "stamps/window/StampTemplates.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/graphics/Units.h"
#include "tools/rename/RenameExpression.h"
#include "tools/rename/ReplaceWithMetadata.h"
#include "tools/renamer/RenamerForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace tessivo::stamps {

using pdf::engine::skImage;
using pdf::engine::skMultimedia;
using pdf::engine::skPDFPage;
using pdf::engine::skShape;
using pdf::engine::skText;
using pdf::engine::kStampModelVersion;

namespace {

const QString kStampKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Stamp");
const QString kRecentKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
const QString kDynamicTextKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Stamp\\DynamicText");
// The text promises a cursor at the error, so the code that shows it also has to place the caret,
// as FilesListViewEdited does.
const QString kMalformedRule = QStringLiteral("Malformed rule. First error position indicated by current cursor position");

// Columns of the file list.
enum { colFile = 0, colRule = 1, colPages = 2, colFolder = 3 };
// Item data: the batch index of a file row.
constexpr int kBatchIndexRole = Qt::UserRole + 1;

// Hands the widget back with its own type, so that creating, naming and assigning to a typed
// member fit in one expression without a cast. It needs nothing but setObjectName, which is why
// menus, actions and timers go through it too.
template <class T>
T* nameStampControl(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The caption doubles as the tooltip. The "?" buttons get a real help text later, which replaces
// that tooltip.
QToolButton* stampToolButton(QWidget* owner, const char* name, const QString& text)
{
    auto* b = nameStampControl(new QToolButton(owner), name);
    b->setText(text);
    b->setToolTip(text);
    b->setAutoRaise(true);
    return b;
}

// The designer canvas: the painter's bitmap, the mouse and double clicks.
class TDesignerCanvas : public QWidget {
public:
    // The canvas keeps no picture of its own: it asks the image callback at each paint. A bitmap
    // that was replaced or resized therefore shows after a plain update(), with nothing to hand
    // over.
    TDesignerCanvas(QWidget* parent, std::function<QImage()> image, std::function<void()> doubleClick)
        : QWidget(parent), image_(std::move(image)), doubleClick_(std::move(doubleClick))
    {
        // This promises Qt that paintEvent covers the whole widget, so Qt does not clear it first.
        // The bitmap can be smaller than the canvas, or null before the first paint, and without
        // the fill in paintEvent the rest would show old pixels.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, Qt sends move events only while a button is held, and the pointer
        // would not change its shape when it hovers over an object.
        setMouseTracking(true);
    }
    // The three mouse handlers may stay unset. Calling an empty std::function throws, so each
    // event method tests its handler first.
    std::function<void(Qt::MouseButton, int, int)> OnDown;
    std::function<void(Qt::MouseButtons, int, int)> OnMove;
    std::function<void(Qt::MouseButton, int, int)> OnUp;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        const QImage image = image_();
        if (!image.isNull())
            p.drawImage(0, 0, image);
    }
    // Qt delivers a press and a release before the double click, so OnDown has already selected
    // the object under the pointer when this handler asks for the selection.
    void mouseDoubleClickEvent(QMouseEvent*) override { doubleClick_(); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Positions arrive as fractions and are cut to whole pixels, the unit of the objects'
        // design rectangles.
        if (OnDown)
            OnDown(e->button(), int(e->position().x()), int(e->position().y()));
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (OnMove)
            OnMove(e->buttons(), int(e->position().x()), int(e->position().y()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (OnUp)
            OnUp(e->button(), int(e->position().x()), int(e->position().y()));
    }

private:
    std::function<QImage()> image_;
    std::function<void()> doubleClick_;
};

// The page-rule editor of the file list: only column 1 is edited, and the
// characters ';', 'x' and 'X' cannot be typed.
class TRuleDelegate : public QStyledItemDelegate {
public:
    TRuleDelegate(QObject* parent, std::function<bool(int, const QString&)> edited,
                  std::function<void(bool)> editing)
        : QStyledItemDelegate(parent), edited_(std::move(edited)), editing_(std::move(editing))
    {
    }
    // Text and caret the next editor opens with (after a malformed rule).
    QString pendingText;
    // A value of 0 or more means the next editor opens with pendingText instead of the row's rule;
    // -1 means nothing is pending. FilesListViewEdited sets both before it opens the editor again.
    int pendingCaret = -1;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A null editor tells the view that the cell is not editable. The rows carry the editable
        // flag as a whole, so this test is what keeps the file, page count and folder columns
        // fixed.
        if (index.column() != colRule)
            return nullptr;
        auto* editor = new QLineEdit(parent);
        // The validator must match the whole text, so a keystroke that would bring in one of the
        // barred characters is dropped: "1-3" can be typed, "1;3" stops at "1" and goes on with
        // "3". An empty text passes. The validator belongs to the editor and goes with it.
        editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^;xX]*")), editor));
        editing_(true);
        // Editing ends when the editor is destroyed, not when its text is taken. Until then
        // FormCloseQuery refuses to close the window. With the delegate as context, the callback
        // is not made once the delegate itself is gone.
        connect(editor, &QObject::destroyed, this, [this] { editing_(false); });
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* line = static_cast<QLineEdit*>(editor);
        auto* self = const_cast<TRuleDelegate*>(this);
        // The pending text is used up by the first editor that opens, which is why a const method
        // has to reset pendingCaret through const_cast. Left set, it would replace the rule of
        // whatever row is edited next. The caret is clamped to the text, so a position past its
        // end lands at the end.
        if (pendingCaret >= 0) {
            line->setText(pendingText);
            line->setCursorPosition(std::clamp(pendingCaret, 0, int(pendingText.size())));
            self->pendingCaret = -1;
        } else {
            line->setText(index.data().toString());
        }
    }
    // Nothing is written to the item model here. The text goes to FilesListViewEdited, which
    // changes the row only if the rule parses, so a malformed entry leaves the old rule in the
    // list.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        edited_(index.row(), static_cast<QLineEdit*>(editor)->text());
    }

private:
    std::function<bool(int, const QString&)> edited_;
    std::function<void(bool)> editing_;
};

} // namespace

// Text and barcode share one kind and differ by TextKind, where 1 is the barcode. An object of the
// text kind that is not a TStampTextObject is still called "Text", and an unknown kind gets an
// empty caption.
QString GetObjectKindCaption(const TStampObject& object)
{
    switch (object.Kind) {
    case skText: {
        const auto* text = dynamic_cast<const TStampTextObject*>(&object);
        return TranslateText(text && text->TextKind == 1 ? QStringLiteral("Barcode") : QStringLiteral("Text"));
    }
    case skImage:
        return TranslateText(QStringLiteral("Image"));
    case skShape:
        return TranslateText(QStringLiteral("Shape"));
    case skPDFPage:
        return TranslateText(QStringLiteral("PDF page"));
    case skMultimedia:
        return TranslateText(QStringLiteral("Multimedia"));
    default:
        return {};
    }
}

// ---- creation ------------------------------------------------------------------------------

TStampWatermarkForm::TStampWatermarkForm(QWidget* owner)
    : TForm(owner, QStringLiteral("StampWatermarkForm"), Qt::Window), FPrompter(this)
{
    RegisterStampWindowKinds();
    setWindowTitle(QStringLiteral("Stamp/Watermark"));
    FPrompter.OnRunLog = [this](const QString& line) { appendToLog(line); };

    PageControl1 = nameStampControl(new QTabWidget(this), "PageControl1");
    auto* designerPage = new QWidget;
    auto* filesPage = new QWidget;
    PageControl1->addTab(designerPage, QStringLiteral("Stamp"));
    PageControl1->addTab(filesPage, QStringLiteral("Files"));

    CreateNewTextObject = stampToolButton(designerPage, "CreateNewTextObject", QStringLiteral("New text"));
    CreateNewBarcodeBtn = stampToolButton(designerPage, "CreateNewBarcodeBtn", QStringLiteral("New barcode"));
    CreateNewIMGObject = stampToolButton(designerPage, "CreateNewIMGObject", QStringLiteral("New image"));
    CreateNewShapeObj = stampToolButton(designerPage, "CreateNewShapeObj", QStringLiteral("New shape"));
    CreateNewPdfPageObject = stampToolButton(designerPage, "CreateNewPdfPageObject", QStringLiteral("New PDF page"));
    CreateNewMultimediaObject =
        stampToolButton(designerPage, "CreateNewMultimediaObject", QStringLiteral("New multimedia"));
    SpeedButton10 = stampToolButton(designerPage, "SpeedButton10", QStringLiteral("Move up"));
    SpeedButton11 = stampToolButton(designerPage, "SpeedButton11", QStringLiteral("Move down"));
    SpeedButton12 = stampToolButton(designerPage, "SpeedButton12", QStringLiteral("Delete (Ctrl: delete all)"));
    DuplicateObjectBtn = stampToolButton(designerPage, "DuplicateObjectBtn", QStringLiteral("Duplicate"));
    TemplateOpen = stampToolButton(this, "TemplateOpen", QStringLiteral("Open template"));
    SaveTemplate = stampToolButton(this, "SaveTemplate", QStringLiteral("Save template"));
    SpeedButton13 = stampToolButton(filesPage, "SpeedButton13", QStringLiteral("?"));
    DynamicHintBth = stampToolButton(designerPage, "DynamicHintBth", QStringLiteral("?"));
    PDFPagesSeqHintBtn = stampToolButton(designerPage, "PDFPagesSeqHintBtn", QStringLiteral("?"));

    RecentTemplatesPopupMenu = nameStampControl(new QMenu(this), "RecentTemplatesPopupMenu");
    TemplateOpen->setMenu(RecentTemplatesPopupMenu);
    // The arrow part opens the recent templates, while the button itself still sends clicked and
    // brings up the file dialog.
    TemplateOpen->setPopupMode(QToolButton::MenuButtonPopup);
    TemplateOpen->setToolButtonStyle(Qt::ToolButtonTextOnly);

    StampObjectsListView = nameStampControl(new QTreeWidget(designerPage), "StampObjectsListView");
    StampObjectsListView->setColumnCount(2);
    StampObjectsListView->setHeaderLabels({QStringLiteral("Object"), QStringLiteral("Name")});
    StampObjectsListView->setRootIsDecorated(false);
    StampObjectsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    StampObjectsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StampObjectsListView->installEventFilter(this);

    PaintBox1 = nameStampControl(
        new TDesignerCanvas(designerPage, [this] { return DesignerImage(); }, [this] { StampObjectsListViewDblClick(); }),
        "PaintBox1");
    ScrollBox2 = nameStampControl(new QScrollArea(designerPage), "ScrollBox2");
    // The window sets the canvas size itself, for zooming and for fitting the page. A resizable
    // scroll area would force the canvas back to the size of its viewport.
    ScrollBox2->setWidgetResizable(false);
    ScrollBox2->setAlignment(Qt::AlignCenter);
    ScrollBox2->setMinimumSize(240, 330);
    ScrollBox2->setWidget(PaintBox1);
    // A wheel turn can reach the scroll box, its viewport or the canvas, so all three are watched.
    // eventFilter takes the event where it zooms, before the scroll area can scroll with it.
    ScrollBox2->installEventFilter(this);
    ScrollBox2->viewport()->installEventFilter(this);
    PaintBox1->installEventFilter(this);
    {
        auto* canvas = static_cast<TDesignerCanvas*>(PaintBox1);
        canvas->OnDown = [this](Qt::MouseButton b, int x, int y) { PaintBox1MouseDown(b, x, y); };
        canvas->OnMove = [this](Qt::MouseButtons b, int x, int y) { PaintBox1MouseMove(b, x, y); };
        canvas->OnUp = [this](Qt::MouseButton b, int x, int y) { PaintBox1MouseUp(b, x, y); };
    }
    Timer1 = nameStampControl(new QTimer(this), "Timer1");
    // A deferred repaint waits 40 milliseconds, and each new request starts the wait again. A
    // burst of changes, such as a window being resized, therefore ends in one paint.
    Timer1->setInterval(40);
    ShowPreviewButton = stampToolButton(designerPage, "ShowPreviewButton", QStringLiteral("Show preview"));
    ShowPreviewButton->setCheckable(true);
    SetMarginsBtn = stampToolButton(designerPage, "SetMarginsBtn", QStringLiteral("Margins..."));
    PreviewPageLabel = nameStampControl(new QLabel(QStringLiteral("Page"), designerPage), "PreviewPageLabel");
    PreviewPageNumEdit = nameStampControl(new QSpinBox(designerPage), "PreviewPageNumEdit");
    // Page 1 is the only choice until a rendered preview has told how many pages the file has.
    PreviewPageNumEdit->setRange(1, 1);
    PreviewPageLabel->setVisible(false);
    PreviewPageNumEdit->setVisible(false);

    FilesListView = nameStampControl(new QTreeWidget(filesPage), "FilesListView");
    FilesListView->setColumnCount(4);
    FilesListView->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Pages to stamp"),
                                    QStringLiteral("Page count"), QStringLiteral("Folder")});
    FilesListView->setProperty("columnNames", QStringList{QStringLiteral("file"), QStringLiteral("rule"),
                                                          QStringLiteral("pages"), QStringLiteral("folder")});
    FilesListView->setRootIsDecorated(false);
    FilesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The platform's edit key opens the rule editor, and a double click does not. The view can
    // still be told to edit a cell from code, which the return to a malformed rule relies on.
    FilesListView->setEditTriggers(QAbstractItemView::EditKeyPressed);
    FilesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* delegate = new TRuleDelegate(
        FilesListView, [this](int row, const QString& text) { return FilesListViewEdited(row, text); },
        [this](bool on) { FEditingRule = on; });
    FilesListView->setItemDelegate(delegate);

    FilesListViewPopupMenu = nameStampControl(new QMenu(this), "FilesListViewPopupMenu");
    StampFirstPageMnu = nameStampControl(FilesListViewPopupMenu->addAction(QStringLiteral("Stamp the first page")),
                                         "StampFirstPageMnu");
    StampAllPagesMnu = nameStampControl(FilesListViewPopupMenu->addAction(QStringLiteral("Stamp all the pages")),
                                        "StampAllPagesMnu");
    StampLastPageMnu = nameStampControl(FilesListViewPopupMenu->addAction(QStringLiteral("Stamp the last page")),
                                        "StampLastPageMnu");
    // The actions also live on the list itself, so its keys reach them.
    FilesListView->addActions(FilesListViewPopupMenu->actions());

    MainOptionsPopupMenu = nameStampControl(new QMenu(this), "MainOptionsPopupMenu");
    FitToPage = nameStampControl(MainOptionsPopupMenu->addAction(QStringLiteral("Fit to page")), "FitToPage");
    MaintainAspectRatio = nameStampControl(MainOptionsPopupMenu->addAction(QStringLiteral("Maintain aspect ratio")),
                                           "MaintainAspectRatio");
    for (QAction* a : {FitToPage, MaintainAspectRatio}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    FileSaveMode = nameStampControl(new QComboBox(filesPage), "FileSaveMode");
    // The position in this list is the save mode number used everywhere else: 0 appends, 1 keeps a
    // backup, 2 writes into a folder. The stored setting holds the same number and a template
    // holds it plus one, so reordering the items would change the meaning of both.
    FileSaveMode->addItems({QStringLiteral("Append the stamps to the source file"),
                            QStringLiteral("Replace the source file, keep a backup copy"),
                            QStringLiteral("Save the stamped files into a folder")});
    // Mode 1 until the settings say otherwise.
    FileSaveMode->setCurrentIndex(1);
    GiveStampedFilesNewNameCheckBox = nameStampControl(
        new QCheckBox(QStringLiteral("Give the stamped files new names"), filesPage), "GiveStampedFilesNewNameCheckBox");
    FileNamingRule = nameStampControl(new QLineEdit(filesPage), "FileNamingRule");
    FileNamingRuleShowComposerButton =
        stampToolButton(filesPage, "FileNamingRuleShowComposerButton", QStringLiteral("..."));
    FileNamingRule->setVisible(false);
    FileNamingRuleShowComposerButton->setVisible(false);
    SaveModeAsDefaultBtn = stampToolButton(filesPage, "SaveModeAsDefaultBtn", QStringLiteral("Save as default"));
    SaveModeAsDefaultBtn->setVisible(false);
    MenuBtn = stampToolButton(filesPage, "MenuBtn", QStringLiteral("Options"));
    Label3 = nameStampControl(new QLabel(this), "Label3");
    Label3->setVisible(false);
    ProgressBar1 = nameStampControl(new TGauge(this), "ProgressBar1");
    ProgressBar2 = nameStampControl(new TGauge(this), "ProgressBar2");
    for (TGauge* g : {ProgressBar1, ProgressBar2}) {
        g->setVisible(false);
        g->setMinimumHeight(14);
    }
    RunLogMemo = nameStampControl(new QPlainTextEdit(this), "RunLogMemo");
    RunLogMemo->setReadOnly(true);
    RunLogMemo->setVisible(false);
    RunLogMemo->setMaximumHeight(90);
    FPreviewFiles = std::make_unique<TTemporaryFilesList>();
    PreviewBtn = nameStampControl(new QPushButton(QStringLiteral("Preview"), this), "PreviewBtn");
    Button1 = nameStampControl(new QPushButton(QStringLiteral("Stamp"), this), "Button1");
    Button2 = nameStampControl(new QPushButton(QStringLiteral("Close"), this), "Button2");
    for (QPushButton* b : {PreviewBtn, Button1, Button2}) {
        // In a dialog, Enter in a field presses an auto-default button. Without this, confirming a
        // typed value could start a stamping run or close the window.
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Layout.
    auto* tools = new QHBoxLayout;
    for (QToolButton* b : {CreateNewTextObject, CreateNewBarcodeBtn, CreateNewIMGObject, CreateNewShapeObj,
                           CreateNewPdfPageObject, CreateNewMultimediaObject, DuplicateObjectBtn, SpeedButton10,
                           SpeedButton11, SpeedButton12, DynamicHintBth, PDFPagesSeqHintBtn})
        tools->addWidget(b);
    tools->addStretch(1);
    tools->addWidget(SetMarginsBtn);
    tools->addWidget(ShowPreviewButton);
    tools->addWidget(PreviewPageLabel);
    tools->addWidget(PreviewPageNumEdit);
    auto* designer = new QVBoxLayout(designerPage);
    designer->addLayout(tools);
    auto* split = new QHBoxLayout;
    split->addWidget(StampObjectsListView, 1);
    split->addWidget(ScrollBox2, 2);
    designer->addLayout(split, 1);
    createPanels(designerPage, split);
    auto* files = new QVBoxLayout(filesPage);
    files->addWidget(FilesListView, 1);
    auto* filesRow = new QHBoxLayout;
    filesRow->addWidget(FileSaveMode, 1);
    filesRow->addWidget(MenuBtn);
    filesRow->addWidget(SaveModeAsDefaultBtn);
    filesRow->addWidget(SpeedButton13);
    files->addLayout(filesRow);
    auto* namingRow = new QHBoxLayout;
    namingRow->addWidget(GiveStampedFilesNewNameCheckBox);
    namingRow->addWidget(FileNamingRule, 1);
    namingRow->addWidget(FileNamingRuleShowComposerButton);
    files->addLayout(namingRow);
    auto* top = new QHBoxLayout;
    top->addWidget(TemplateOpen);
    top->addWidget(SaveTemplate);
    top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Label3, 1);
    bottom->addWidget(PreviewBtn);
    bottom->addWidget(Button1);
    bottom->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(RunLogMemo);
    layout->addWidget(ProgressBar2);
    layout->addWidget(ProgressBar1);
    layout->addLayout(bottom);

    // Handlers.
    connect(CreateNewTextObject, &QToolButton::clicked, this, [this] { CreateNewTextObjectClick(false); });
    connect(CreateNewBarcodeBtn, &QToolButton::clicked, this, [this] { CreateNewTextObjectClick(true); });
    connect(CreateNewShapeObj, &QToolButton::clicked, this, [this] { CreateNewShapeObjClick(); });
    connect(CreateNewIMGObject, &QToolButton::clicked, this, [this] { CreateNewIMGObjectClick(); });
    connect(CreateNewPdfPageObject, &QToolButton::clicked, this, [this] { CreateNewPdfPageObjectClick(); });
    connect(CreateNewMultimediaObject, &QToolButton::clicked, this, [this] { CreateNewMultimediaObjectClick(); });
    // The modifier is read as the click is handled: with Ctrl held the button empties the whole
    // model instead of deleting the selected object.
    connect(SpeedButton12, &QToolButton::clicked, this,
            [this] { SpeedButton12Click(QApplication::keyboardModifiers() & Qt::ControlModifier); });
    connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButtonMoveUpDownClick(-1); });
    connect(SpeedButton11, &QToolButton::clicked, this, [this] { SpeedButtonMoveUpDownClick(1); });
    connect(DuplicateObjectBtn, &QToolButton::clicked, this, [this] { DuplicateObjectBtnClick(); });
    connect(StampObjectsListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        StampObjectsListViewChange();
        RepaintDesigner();
    });
    connect(StampObjectsListView, &QTreeWidget::doubleClicked, this, [this] { StampObjectsListViewDblClick(); });
    connect(TemplateOpen, &QToolButton::clicked, this, [this] { TemplateOpenClick(); });
    connect(SaveTemplate, &QToolButton::clicked, this, [this] { SaveTemplateClick(); });
    connect(StampFirstPageMnu, &QAction::triggered, this, [this] { StampFirstPageMnuClick(); });
    connect(StampAllPagesMnu, &QAction::triggered, this, [this] { StampAllPagesMnuClick(); });
    connect(StampLastPageMnu, &QAction::triggered, this, [this] { StampLastPageMnuClick(); });
    connect(FilesListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FilesListViewPopupMenu->popup(FilesListView->viewport()->mapToGlobal(at)); });
    connect(FitToPage, &QAction::toggled, this, [this] { StampOptionsClick(); });
    connect(MaintainAspectRatio, &QAction::toggled, this, [this] { StampOptionsClick(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Button1Click(PreviewBtn); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(FileSaveMode, &QComboBox::currentIndexChanged, this, [this] { StampOptionsClick(); });
    connect(GiveStampedFilesNewNameCheckBox, &QCheckBox::clicked, this,
            [this] { GiveStampedFilesNewNameCheckBoxClick(); });
    connect(FileNamingRule, &QLineEdit::textChanged, this, [this] { StampOptionsClick(); });
    connect(FileNamingRuleShowComposerButton, &QToolButton::clicked, this,
            [this] { FileNamingRuleShowComposerButtonClick(); });
    connect(SaveModeAsDefaultBtn, &QToolButton::clicked, this, [this] { SaveModeAsDefaultBtnClick(); });
    connect(MenuBtn, &QToolButton::clicked, this, [this] { MenuBtnClick(); });
    connect(SpeedButton13, &QToolButton::clicked, this,
            [this] { FPrompter.Tell(TPromptKind::Info, QStringLiteral("Pages"), SpeedButton13->toolTip()); });

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(ShowPreviewButton, &QToolButton::toggled, this, [this] { ShowPreviewButtonClick(); });
    connect(SetMarginsBtn, &QToolButton::clicked, this, [this] { SetMarginsBtnClick(); });
    // Code that moves the value or the maximum sets the "settingValue" property around it, since a
    // lower maximum can change the value and send this signal. Without the test such a change
    // would load the preview page again from within its own loading.
    connect(PreviewPageNumEdit, &QSpinBox::valueChanged, this, [this] {
        if (!PreviewPageNumEdit->property("settingValue").toBool())
            PreviewPageNumEditChange();
    });
    connect(FilesListView, &QTreeWidget::itemSelectionChanged, this, [this] { FilesListViewSelectItem(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });

    // FormCreate.
    FHintScope = std::make_unique<THintWindowClassScope>(THintWindowKind::EscapedTabs, 16000);
    {
        // The page-rule help.
        QString hint = QStringLiteral("Pages to stamp/n1-3/t: Pages 1 to 3/nodd/t: Stamp the odd pages");
        // The new lines go in front of "/nodd", so the help reads 1-3, last, landscape, portrait,
        // odd. Each piece starts with its own "/n" and ends without one, which keeps the break
        // that "/nodd" brings along.
        const int at = hint.indexOf(QStringLiteral("/nodd"));
        if (at >= 0)
            hint.insert(at, QStringLiteral("/n") + TranslateText(QStringLiteral("last/t: Stamp the last page"))
                                + QStringLiteral("/n")
                                + TranslateText(QStringLiteral("landscape/t: Stamp all the landscape oriented pages"))
                                + QStringLiteral("/n")
                                + TranslateText(QStringLiteral("portrait/t: Stamp all the portrait oriented pages")));
        // A slash starts an escape in these texts: "preceding/nit" is "preceding", a line break
        // and "it". A plain slash must therefore not be typed into them.
        const QString underscore = QStringLiteral("/n") + TranslateText(QStringLiteral(
            "The page index reference can be changed to the end of the document by preceding/nit with an underscore "
            "character, e.g. _5 equals to the fifth page before the/nlast page, _1 references the last page, _10-_1 "
            "selects the last 10 pages, etc."));
        // The text goes before a '|' if the hint has one, else to its end. The hint built above
        // has none, so it is appended.
        const int bar = hint.indexOf(QLatin1Char('|'));
        hint.insert(bar >= 0 ? bar : hint.size(), underscore);
        SpeedButton13->setToolTip(FormatTabbedHint(hint, QLatin1Char('/')));
        QString dynamic = QStringLiteral("Dynamic text");
        const int dbar = dynamic.indexOf(QLatin1Char('|'));
        dynamic.insert(dbar >= 0 ? dbar : dynamic.size(),
                       QStringLiteral("/n")
                           + TranslateText(QStringLiteral("[C#]/t: Text passed in command line \"DynCustomText\" "
                                                          "parameter. Replace # by the index of the text item to use"))
                           + QStringLiteral("/n")
                           + TranslateText(QStringLiteral("[<name>]/t: Script output. Replace \"name\" by the name of "
                                                          "the script to call.")));
        DynamicHintBth->setToolTip(FormatTabbedHint(dynamic, QLatin1Char('/')));
    }
    FIcons = std::make_unique<TFileAssociationIcons>();
    FPainter = std::make_unique<pdf::engine::TStampDesignerPainter>(ScrollBox2->minimumWidth(),
                                                                     ScrollBox2->minimumHeight(), 72, 96);
    PaintBox1->resize(ScrollBox2->minimumSize());
    FPainter->DynamicVars.UserName = GetWindowsUserName();
    // Page 1 of 1 is what dynamic text shows until LoadPreviewPage sets the number of the page
    // being previewed.
    FPainter->DynamicVars.PageNumber = 1;
    FPainter->DynamicVars.PageCount = 1;
    FPainter->DynamicVars.StartTime = double(QDateTime::currentMSecsSinceEpoch());
    // The model has to exist before the settings are loaded, because they are written straight
    // into its dynamic text values.
    FModel = std::make_unique<TStampObjectList>(this);
    LoadForm();
    LoadStampSettings();
    // Loading the settings can already have called this through the controls' signals, while the
    // defaults to compare with were not yet set. This call comes after them, so the model takes
    // the final values and the "Save as default" button starts hidden when nothing differs.
    StampOptionsClick();
    StampObjectsListViewChange();
    UseSegoeUIFont(this);
}

// The order matters. The settings are saved first, because they are read from the model and the
// menu, and the previews are reported while their list still exists. The timer stops before the
// model goes, so that no late repaint reaches it.
TStampWatermarkForm::~TStampWatermarkForm()
{
    SaveStampSettings();
    // The previews go with the window.
    for (const QString& file : PreviewFiles())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")}, {QStringLiteral("path"), file}});
    FPreviewFiles.reset();
    Timer1->stop();
    FPagePreview.reset();
    FNaming.reset();
    FPaintboxRegistration.reset();
    // The preview callback is taken back together with the registration it depends on, so an open
    // dialog shown after this window no longer asks for template thumbnails.
    SetPicturePreviewLoader({});
    // Clearing a list that has a selection fires its selection handler, which reads the model and
    // repaints. The list is therefore emptied while FModel is still there.
    StampObjectsListView->clear();
    FModel.reset();
    FHintScope.reset();
}

// ---- settings ------------------------------------------------------------------------------

void TStampWatermarkForm::LoadStampSettings()
{
    // Each of the three keys is opened, read and closed by itself, and a value that is not stored
    // leaves the control or the model as it was. The code after the block records what the
    // controls hold in the end, as the base for later comparisons.
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey)
            return;
        if (store->OpenKey(kRecentKey, false)) {
            LoadRecentFilesMenu(*store, RecentTemplatesPopupMenu,
                                [this](QAction* a) { TemplateOpenClick(a->text(), true); });
            nameRecentItems();
            store->CloseKey();
        }
        if (store->OpenKey(kStampKey, false)) {
            if (store->ValueExists(QStringLiteral("DefaultSaveType"))) {
                // Only the modes that need no folder: 0 or 1.
                const int mode = store->ReadInteger(QStringLiteral("DefaultSaveType"), 0);
                // The last item is the folder mode, and count() - 1 shuts it out: with three
                // items, 0 and 1 pass, while 2 and negative numbers are ignored.
                if (mode >= 0 && mode < FileSaveMode->count() - 1)
                    FileSaveMode->setCurrentIndex(mode);
            }
            if (store->ValueExists(QStringLiteral("FitToPage")))
                FitToPage->setChecked(store->ReadInteger(QStringLiteral("FitToPage"), 1) != 0);
            if (store->ValueExists(QStringLiteral("MaintainAspectRatio")))
                MaintainAspectRatio->setChecked(store->ReadInteger(QStringLiteral("MaintainAspectRatio"), 1) != 0);
            if (store->ValueExists(QStringLiteral("FileNamingRule")))
                FileNamingRule->setText(store->ReadString(QStringLiteral("FileNamingRule"), QString()));
            if (store->ValueExists(QStringLiteral("GiveStampedFilesNewName")))
                GiveStampedFilesNewNameCheckBox->setChecked(
                    store->ReadInteger(QStringLiteral("GiveStampedFilesNewName"), 0) != 0);
            store->CloseKey();
        }
        auto& d = FModel->DynamicText;
        if (store->OpenKey(kDynamicTextKey, false)) {
            // A missing value keeps what the model already has. A stored empty string does replace
            // it, and for BatesExpression that case is caught below.
            const auto text = [&](const char* name, QByteArray& out) {
                if (store->ValueExists(QLatin1String(name)))
                    out = store->ReadString(QLatin1String(name), QString()).toUtf8();
            };
            text("TimeFormat", d.TimeFormat);
            text("DateFormat", d.DateFormat);
            text("BatesExpression", d.BatesExpression);
            text("BatesLogToFileFolder", d.BatesLogToFileFolder);
            if (store->ValueExists(QStringLiteral("ExtApps"))) {
                d.ExtApps = std::make_unique<QStringList>(
                    ExternalAppsFromCommaText(store->ReadString(QStringLiteral("ExtApps"), QString())));
            }
            if (store->ValueExists(QStringLiteral("BatesStartNum")))
                d.BatesStartNum = store->ReadInteger(QStringLiteral("BatesStartNum"), 1);
            if (store->ValueExists(QStringLiteral("BatesNumDigits")))
                d.BatesNumDigits = store->ReadInteger(QStringLiteral("BatesNumDigits"), 6);
            if (store->ValueExists(QStringLiteral("BatesLogToFile")))
                d.BatesLogToFile = store->ReadBool(QStringLiteral("BatesLogToFile"), false) ? 1 : 0;
            if (store->ValueExists(QStringLiteral("BatesLogToFileAppend")))
                d.BatesLogToFileAppend = store->ReadBool(QStringLiteral("BatesLogToFileAppend"), false) ? 1 : 0;
            store->CloseKey();
        }
        // An expression that is missing and one that was stored empty are treated alike, and both
        // get the default.
        if (d.BatesExpression.isEmpty())
            d.BatesExpression = TranslateText(QStringLiteral("Prefix-%1-Suffix")).toUtf8();
    } catch (...) {
        // Unreadable settings leave the window's defaults.
    }
    // Each output control's pair: (loaded, loaded); the default rule is the
    // rule as loaded.
    const auto pair = [](int value) { return TTagPair{value, value}; };
    // Default is what the controls are compared with, and it moves when the user saves new
    // defaults. Loaded stays as it is here, so that SaveStampSettings can tell which values really
    // changed.
    FSaveModeTag = pair(FileSaveMode->currentIndex());
    FFitTag = pair(FitToPage->isChecked() ? 1 : 0);
    FAspectTag = pair(MaintainAspectRatio->isChecked() ? 1 : 0);
    FNewNameTag = pair(GiveStampedFilesNewNameCheckBox->isChecked() ? 1 : 0);
    FDefaultRule = FileNamingRule->text();
    // The check box acts on clicked, which Qt does not send for setChecked. The naming fields are
    // therefore shown or hidden by hand after loading.
    FileNamingRule->setVisible(GiveStampedFilesNewNameCheckBox->isChecked());
    FileNamingRuleShowComposerButton->setVisible(GiveStampedFilesNewNameCheckBox->isChecked());
    // The script lists are read once, and a later call keeps the lists already held. Both the
    // naming rule's parser and its evaluation in runBatch use them.
    if (!FFunctionScripts)
        FFunctionScripts = LoadFunctionScriptsLists(QStringLiteral("Stamp"));
}

// Called from the destructor. Each key is written only if its own part changed, so a window that
// was merely opened and closed writes nothing back. An emptied recent menu is not written either,
// and the stored list then stays.
void TStampWatermarkForm::SaveStampSettings()
{
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey)
            return;
        if (MenuChanged(RecentTemplatesPopupMenu) && !RecentTemplatesPopupMenu->actions().isEmpty()
            && store->OpenKey(kRecentKey, true)) {
            SaveRecentFilesMenu(*store, RecentTemplatesPopupMenu);
            store->CloseKey();
        }
        if (FOutputDefaultsChanged && store->OpenKey(kStampKey, true)) {
            // Only what differs from what was loaded.
            const auto put = [&](const char* name, const TTagPair& tag) {
                // If mode 1 was loaded and 0 was saved as the default, 0 is written; if the
                // default is back at 1, nothing is. The naming rule below has no such pair and is
                // written whenever this block runs.
                if (tag.Default != tag.Loaded)
                    store->WriteInteger(QLatin1String(name), tag.Default);
            };
            put("DefaultSaveType", FSaveModeTag);
            put("FitToPage", FFitTag);
            put("MaintainAspectRatio", FAspectTag);
            put("GiveStampedFilesNewName", FNewNameTag);
            store->WriteString(QStringLiteral("FileNamingRule"), FDefaultRule);
            store->CloseKey();
        }
        if (FDynamicDefaultsChanged && store->OpenKey(kDynamicTextKey, true)) {
            const auto& d = FModel->DynamicText;
            store->WriteString(QStringLiteral("TimeFormat"), QString::fromUtf8(d.TimeFormat));
            store->WriteString(QStringLiteral("DateFormat"), QString::fromUtf8(d.DateFormat));
            store->WriteString(QStringLiteral("BatesExpression"), QString::fromUtf8(d.BatesExpression));
            store->WriteString(QStringLiteral("BatesLogToFileFolder"), QString::fromUtf8(d.BatesLogToFileFolder));
            // A null list and an empty one differ. Deleting the value makes the next load leave
            // the pointer null, while an empty list is stored as a value and comes back as a list.
            if (d.ExtApps)
                store->WriteString(QStringLiteral("ExtApps"), ExternalAppsToCommaText(*d.ExtApps));
            else
                store->DeleteValue(QStringLiteral("ExtApps"));
            store->WriteInteger(QStringLiteral("BatesStartNum"), d.BatesStartNum);
            store->WriteInteger(QStringLiteral("BatesNumDigits"), d.BatesNumDigits);
            store->WriteBool(QStringLiteral("BatesLogToFile"), d.BatesLogToFile != 0);
            store->WriteBool(QStringLiteral("BatesLogToFileAppend"), d.BatesLogToFileAppend != 0);
            store->CloseKey();
        }
    } catch (...) {
        // Settings that cannot be written are not the window's concern.
    }
}

// ---- the job -------------------------------------------------------------------------------

void TStampWatermarkForm::appendToLog(const QString& line)
{
    // Lines are joined by a line feed and the text does not end with one. Splitting it at line
    // feeds, as endRun does for its report, gives no empty last line.
    if (!FLogText.isEmpty())
        FLogText += QLatin1Char('\n');
    FLogText += line;
    // A hidden run has nobody to show its log to but the console.
    if (FNoWindow) {
        std::fprintf(stderr, "PDF-Tessivo: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
}

// The prompter has a flag of its own, and the two must agree: this one steers logging and
// progress, the other the questions. Set it before ApplyStampCfg, so that a refused configuration
// is already written to standard error.
void TStampWatermarkForm::SetNoWindow(bool on)
{
    FNoWindow = on;
    FPrompter.NoWindow = on;
}

// A null list gives no files.
QStringList TStampWatermarkForm::PreviewFiles() const
{
    QStringList files;
    for (int i = 0; FPreviewFiles && i < FPreviewFiles->Count(); ++i)
        files << (*FPreviewFiles)[i];
    return files;
}

// Takes over a job's settings and returns false, with the reason in the log, if the template is
// missing or unreadable or the page rule does not parse. It has to come before BuildFilesList,
// since the rows are filled from the start rule set here. The save mode, the custom texts and the
// start number are set only once all checks have passed.
bool TStampWatermarkForm::ApplyStampCfg(const TStampCfg& cfg)
{
    FPromptForPasswords = cfg.ShowErrors;
    FCommandLineJob = cfg.RunDirectly;
    if (!cfg.TemplateFile.isEmpty() && !QFileInfo(cfg.TemplateFile).isFile()) {
        appendToLog(TranslateText(QStringLiteral("Template file not found")) + QStringLiteral(": ") + cfg.TemplateFile);
        return false;
    }
    if (!cfg.StampRules.isEmpty()) {
        // The parse is a check and its result is dropped. The rule is passed on as text and shown
        // in each row.
        pdf::engine::TSplitRuleParser parser;
        if (!parser.Parse(cfg.StampRules)) {
            appendToLog(TranslateText(QStringLiteral("Erroneous stamp rule")) + QStringLiteral(": ")
                        + QString::fromLatin1(cfg.StampRules));
            return false;
        }
        FStartPageRule = QString::fromLatin1(cfg.StampRules);
    }
    // Opening it as a recent file brings up no dialog and puts the path on the template button.
    if (!cfg.TemplateFile.isEmpty() && !TemplateOpenClick(cfg.TemplateFile, true)) {
        // The reason was reported; the job cannot run without its template.
        appendToLog(TranslateText(QStringLiteral("Template file not readable")) + QStringLiteral(": ")
                    + cfg.TemplateFile);
        return false;
    }
    // A rule in the configuration wins over the template's own range. When a job starts, the file
    // list is still empty, so the range the template put into existing rows reached none; the
    // start rule carries it to the rows built later.
    if (cfg.StampRules.isEmpty())
        FStartPageRule = QString::fromLatin1(FModel->ExtraOptions.StampPagesRange);
    // Save mode: a folder makes it 2, else a backup 1, else 0.
    FOutputFolder = cfg.OutputFolder;
    if (!FOutputFolder.isEmpty()) {
        if (!FOutputFolder.endsWith(QLatin1Char('/')))
            FOutputFolder += QLatin1Char('/');
        SetSaveMode(2);
    } else {
        SetSaveMode(cfg.CreateBackup ? 1 : 0);
    }
    // Single quotes hold an entry together. An empty text gives no entries at all, which also
    // clears what the template may have brought.
    FModel->CustomTexts = cfg.DynCustomText.isEmpty()
        ? QStringList()
        : SplitCommaText(QString::fromLatin1(cfg.DynCustomText), QLatin1Char('\''), false);
    FModel->BatesStartText = QString::fromLatin1(cfg.BatesStartNum);
    FPromptForPasswords = cfg.ShowErrors;
    FCommandLineJob = cfg.RunDirectly;
    FStartCfg = cfg;
    return true;
}

// Only stores the files. Rows refer to them by position in this array, so BuildFilesList has to
// follow, or the rows would name one file and stamp another.
void TStampWatermarkForm::SetBatchFiles(TBatchFileArray& files)
{
    FBatchFiles = files;
}

// ---- the file list ---------------------------------------------------------------------------

void TStampWatermarkForm::BuildFilesList()
{
    // Each file is opened once here, so that unreadable ones drop out before a run and the page
    // counts are known. The passwords are cleared with the rows, because they are filed under
    // batch indexes that may now mean other files.
    FilesListView->clear();
    FRowPasswords.clear();
    FUnreadable = 0;
    QStringList unreadable;
    for (size_t i = 0; i < FBatchFiles.size(); ++i) {
        const QString name = FBatchFiles[i].FileName;
        TPDFInfo reader;
        reader.promptForPassword = FPromptForPasswords != 0;
        TInfoDic info;
        if (!reader.GetInfo(name, info, false)) {
            // The most precise reason wins: a system error first, then a missing password, and
            // only then the general statement that it is no readable PDF file.
            QString why = reader.LastError ? SystemErrorText(reader.LastError)
                                           : (reader.PasswordMissing ? QStringLiteral("it needs a password")
                                                                     : QStringLiteral("it cannot be read as a PDF file"));
            unreadable << QStringLiteral("%1: %2").arg(name, why);
            ++FUnreadable;
            continue;
        }
        if (!reader.OpenedWithPassword.isEmpty())
            FRowPasswords[int(i)] = reader.OpenedWithPassword;
        auto* item = new QTreeWidgetItem(FilesListView);
        const QFileInfo fi(name);
        item->setText(colFile, fi.fileName());
        item->setIcon(colFile, FIcons->SystemImages().Icon(FIcons->GetIconIndex(QStringLiteral("*.") + fi.suffix())));
        // The row number is not the batch index once a file is left out: with files 0, 1 and 2 and
        // file 1 unreadable, rows 0 and 1 carry 0 and 2. Whatever goes from a row to its file or
        // password must use this value.
        item->setData(colFile, kBatchIndexRole, int(i));
        const int pages = info.PageCount;
        // A start rule is the same for every row. Without one the rule covers the whole file: 12
        // pages give "1-12" and a single page gives "1".
        item->setText(colRule, !FStartPageRule.isEmpty() ? FStartPageRule
                                : pages < 2             ? QString::number(pages)
                                                        : QStringLiteral("1-%1").arg(pages));
        item->setText(colPages, QString::number(pages));
        item->setText(colFolder, QDir::toNativeSeparators(fi.absolutePath()));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setTextAlignment(colRule, Qt::AlignCenter);
        item->setTextAlignment(colPages, Qt::AlignCenter);
    }
    for (int c = 1; c < 4; ++c)
        FilesListView->resizeColumnToContents(c);
    // The failures are gathered and told in one message after the loop, so that many bad files do
    // not mean many dialogs. Their number also goes into the failures of a real run.
    if (!unreadable.isEmpty())
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("These files cannot be stamped:")) + QLatin1Char('\n')
                           + unreadable.join(QLatin1Char('\n')));
    // Stamp and Preview depend on there being rows, so the buttons are set again now that the list
    // is built.
    StampObjectsListViewChange();
}

QJsonArray TStampWatermarkForm::FileRows() const
{
    QJsonArray rows;
    for (int i = 0; i < FilesListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = FilesListView->topLevelItem(i);
        rows.append(QJsonObject{{QStringLiteral("file"), item->text(colFile)},
                                {QStringLiteral("rule"), item->text(colRule)},
                                {QStringLiteral("pages"), item->text(colPages)},
                                {QStringLiteral("folder"), item->text(colFolder)},
                                {QStringLiteral("batchIndex"), item->data(colFile, kBatchIndexRole).toInt()}});
    }
    return rows;
}

QString TStampWatermarkForm::FileRule(int row) const
{
    const QTreeWidgetItem* item = FilesListView->topLevelItem(row);
    return item ? item->text(colRule) : QString();
}

// Returns true if the rule parses and was put into the row. Otherwise the row keeps its old rule,
// the error is told and the editor is brought back. FRuleErrorPos is -1 whenever the last rule was
// good.
bool TStampWatermarkForm::FilesListViewEdited(int row, const QString& text)
{
    QTreeWidgetItem* item = FilesListView->topLevelItem(row);
    if (!item)
        return false;
    pdf::engine::TSplitRuleParser parser;
    if (parser.Parse(WideToAnsiStr(text))) {
        item->setText(colRule, text);
        FRuleErrorPos = -1;
        return true;
    }
    FRuleErrorPos = parser.ErrorPos;
    FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")), TranslateText(kMalformedRule));
    // The editor opens again on the row, with the typed text and the caret
    // at the error.
    auto* delegate = static_cast<TRuleDelegate*>(FilesListView->itemDelegate());
    delegate->pendingText = text;
    delegate->pendingCaret = FRuleErrorPos;
    // The view is still finishing with the present editor here, so the new one has to wait for the
    // event loop. The call is bound to the list and is dropped if the list is gone by then.
    QTimer::singleShot(0, FilesListView, [this, row] {
        const QModelIndex index = FilesListView->model()->index(row, colRule);
        FilesListView->setCurrentIndex(index);
        FilesListView->edit(index);
        // The view selects the whole text as it opens the editor.
        if (auto* editor = qobject_cast<QLineEdit*>(FilesListView->indexWidget(index))) {
            editor->deselect();
            editor->setCursorPosition(std::clamp(FRuleErrorPos, 0, int(editor->text().size())));
        }
    });
    return false;
}

// With no row selected, the rule goes to every row. It is worked out per row, because page counts
// differ, and is set without a parse.
void TStampWatermarkForm::applyToRows(const std::function<QString(QTreeWidgetItem*)>& rule)
{
    QList<QTreeWidgetItem*> rows = FilesListView->selectedItems();
    if (rows.isEmpty())
        for (int i = 0; i < FilesListView->topLevelItemCount(); ++i)
            rows << FilesListView->topLevelItem(i);
    for (QTreeWidgetItem* item : rows)
        item->setText(colRule, rule(item));
}

void TStampWatermarkForm::StampFirstPageMnuClick()
{
    applyToRows([](QTreeWidgetItem*) { return QStringLiteral("1"); });
}

void TStampWatermarkForm::StampAllPagesMnuClick()
{
    applyToRows([](QTreeWidgetItem* item) {
        // A file of 12 pages gets "1-12", while a single page stays "1" rather than becoming
        // "1-1".
        const QString count = item->text(colPages);
        return count == QLatin1String("1") ? count : QStringLiteral("1-") + count;
    });
}

void TStampWatermarkForm::StampLastPageMnuClick()
{
    // The page count is also the number of the last page, so 12 pages give the rule "12".
    applyToRows([](QTreeWidgetItem* item) { return item->text(colPages); });
}

// Returns false to keep the window open. An open rule editor is sent back to the user, so that its
// text is not lost unchecked. During a run, closing just asks for a stop, and the user closes
// again once it has ended. FForcedClose, set when a run ends in an exception, lifts that wait.
bool TStampWatermarkForm::FormCloseQuery()
{
    if (FEditingRule) {
        FilesListView->setFocus();
        return false;
    }
    // A run under way ends first: closing asks it to stop.
    if (FRunning && CanRun() && !FForcedClose) {
        FRunCancel = true;
        return false;
    }
    return true;
}

// ---- the objects list ------------------------------------------------------------------------

void TStampWatermarkForm::fillObjectRow(QTreeWidgetItem* item, int index) const
{
    // An index past the end of the model gives blank cells, not an access outside it.
    const TStampObject* object = index < FModel->Count() ? FModel->GetItem(index) : nullptr;
    item->setText(0, object ? GetObjectKindCaption(*object) : QString());
    item->setText(1, object ? object->GetDisplayName() : QString());
}

// Makes row i describe object i: rows are added or removed at the end, then every text is written
// anew. The selection thus stays at its row number, not with its object, so callers select
// afterwards. Signals are blocked because removing a selected row would run the selection handler
// while list and model still differ.
void TStampWatermarkForm::refreshObjectRows()
{
    const QSignalBlocker block(StampObjectsListView);
    while (StampObjectsListView->topLevelItemCount() > FModel->Count())
        delete StampObjectsListView->takeTopLevelItem(StampObjectsListView->topLevelItemCount() - 1);
    while (StampObjectsListView->topLevelItemCount() < FModel->Count())
        new QTreeWidgetItem(StampObjectsListView);
    for (int i = 0; i < FModel->Count(); ++i)
        fillObjectRow(StampObjectsListView->topLevelItem(i), i);
}

QJsonArray TStampWatermarkForm::ObjectRows() const
{
    QJsonArray rows;
    for (int i = 0; i < StampObjectsListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = StampObjectsListView->topLevelItem(i);
        rows.append(QJsonObject{{QStringLiteral("caption"), item->text(0)}, {QStringLiteral("name"), item->text(1)}});
    }
    return rows;
}

// The list selects one row at most, and -1 stands for none.
int TStampWatermarkForm::SelectedObject() const
{
    const QList<QTreeWidgetItem*> s = StampObjectsListView->selectedItems();
    return s.isEmpty() ? -1 : StampObjectsListView->indexOfTopLevelItem(s.front());
}

// Brings the list in line with the model and then selects one row. An index without a row, such as
// -1 or Count() - 1 of an empty model, simply leaves nothing selected, which callers use on
// purpose.
void TStampWatermarkForm::SelectObject(int index)
{
    refreshObjectRows();
    StampObjectsListView->clearSelection();
    if (QTreeWidgetItem* item = StampObjectsListView->topLevelItem(index)) {
        StampObjectsListView->setCurrentItem(item);
        item->setSelected(true);
        StampObjectsListView->scrollToItem(item);
    }
    // The selection signals do not come if the selection ends up as it was, although the model may
    // have changed. The buttons, the properties and the picture are therefore refreshed here in
    // any case.
    StampObjectsListViewChange();
    RepaintDesigner();
}

// Besides enabling the buttons, this is asked when the window is closed during a run, to tell
// whether there is a run worth waiting for.
bool TStampWatermarkForm::CanRun() const
{
    return FModel->Count() > 0 && FilesListView->topLevelItemCount() > 0;
}

void TStampWatermarkForm::StampObjectsListViewChange()
{
    const int selected = SelectedObject();
    SpeedButton12->setEnabled(selected >= 0);
    DuplicateObjectBtn->setEnabled(selected >= 0);
    SpeedButton10->setEnabled(selected > 0);
    // With three objects and the last one selected, index 2, Move up works and Move down does not.
    // Both are off when nothing is selected.
    SpeedButton11->setEnabled(selected >= 0 && selected < FModel->Count() - 1);
    PreviewBtn->setEnabled(CanRun());
    Button1->setEnabled(CanRun());
    // The list can for a moment be longer than the model, so the index is checked before the
    // object is fetched. Null means that there is no object to show.
    ShowObjectProperties(selected >= 0 && selected < FModel->Count() ? FModel->GetItem(selected) : nullptr);
}

// Returns null if no object was made, which every caller checks. A new object stands at the end of
// the model, so its index is Count() - 1, and it has its preview painter before anything draws it.
TStampObject* TStampWatermarkForm::addObject(uint8_t kind)
{
    TStampObject* object = FModel->AddNewObject(kind, kStampModelVersion);
    if (object)
        AssignStampPreviewPainter(*object, true);
    return object;
}

void TStampWatermarkForm::afterNewObject(int index)
{
    SelectObject(index);
    StampObjectsListView->setFocus();
}

TStampObject* TStampWatermarkForm::CreateNewTextObjectClick(bool barcode)
{
    TStampObject* object = addObject(skText);
    if (!object)
        return nullptr;
    // A barcode is an ordinary text object with TextKind 1 and its own starting font size and
    // rotation. These are set before the object is selected, since selecting it fills the
    // properties and paints it.
    if (barcode) {
        auto* text = static_cast<TStampTextObject*>(object);
        text->TextKind = 1;
        text->Font.Size = 10;
        text->Rotation = 0;
    }
    afterNewObject(FModel->Count() - 1);
    return object;
}

TStampObject* TStampWatermarkForm::CreateNewShapeObjClick()
{
    TStampObject* object = addObject(skShape);
    if (object)
        afterNewObject(FModel->Count() - 1);
    return object;
}

// Without an object it adds an image, and with one it changes that image's picture in place. An
// object of another kind counts as none. Returns null if the user cancels or the picture cannot be
// drawn, and in that second case the model is put back first.
TStampObject* TStampWatermarkForm::CreateNewIMGObjectClick(TStampObject* existing)
{
    auto* old = dynamic_cast<TStampImageObject*>(existing);
    TFileDialogSetup dialog;
    dialog.Name = QStringLiteral("OpenPictureDialog1");
    dialog.Title = TranslateText(QStringLiteral("Select image to open"));
    dialog.Filter = QStringLiteral("Images|*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.jp2 *.j2k *.webp|All files|*");
    dialog.Owner = this;
    dialog.Options = ofFileMustExist | ofPathMustExist;
    if (old)
        dialog.FileName = old->StoredFileName;
    QString chosen;
    // When nobody is at the window, the prompter answers in place of the dialog. An empty answer
    // gives an empty name through value(0) and counts as cancelling.
    if (TWindowDriver::Unattended()) {
        const QStringList files = FPrompter.AskOpenFiles(dialog.Title, QString(), QString());
        chosen = files.value(0);
    } else if (ExecuteOpenPictureDialog(dialog)) {
        chosen = dialog.FileName;
    }
    if (chosen.isEmpty())
        return nullptr;

    TStampImageObject* image = old;
    QString previousName;
    if (image) {
        previousName = image->ImageFileName;
    } else {
        image = static_cast<TStampImageObject*>(addObject(skImage));
        if (!image)
            return nullptr;
    }
    // Noted before the change, because a picture that proves unusable has to give these sizes back
    // to the object.
    const int32_t keepWidth = image->WidthPercent, keepHeight = image->HeightPercent;
    image->SetImageFileName(chosen);
    // The frame chosen in the previous file says nothing about the new one, so the first frame is
    // taken.
    image->FrameIndex = 0;
    if (old) {
        image->WidthPercent = 100;
        image->HeightPercent = 100;
        image->Changed = 1;
    }
    // One trial draw tells whether the picture can be used.
    CallStampObjectDrawEvent(*image, *FPainter, false);
    if (!image->PreviewUsable) {
        const QString why = image->PreviewProblem.isEmpty() ? QStringLiteral("no picture reader takes it")
                                                            : image->PreviewProblem;
        if (old) {
            // The object keeps the picture it had.
            image->SetImageFileName(previousName);
            image->WidthPercent = keepWidth;
            image->HeightPercent = keepHeight;
            image->Changed = 1;
            // The trial draw left the object with the result for the refused picture. Drawing
            // again with the restored name brings its preview back in line with the picture it
            // keeps.
            CallStampObjectDrawEvent(*image, *FPainter, false);
        } else {
            // The reason was copied out of the object above, since the object must not be used
            // after it is removed.
            FModel->Remove(image);
        }
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("The picture cannot be used")) + QStringLiteral(": ") + chosen
                           + QStringLiteral("\n") + why);
        refreshObjectRows();
        SelectObject(old ? SelectedObject() : FModel->Count() - 1);
        return nullptr;
    }
    // An image that was changed in place can stand anywhere in the model, so its row is looked up;
    // a new one is found at the end.
    int index = 0;
    for (int i = 0; i < FModel->Count(); ++i)
        if (FModel->GetItem(i) == image)
            index = i;
    afterNewObject(index);
    return image;
}

TStampObject* TStampWatermarkForm::CreateNewPdfPageObjectClick(TStampObject* existing)
{
    auto* old = dynamic_cast<TStampPDFPageObject*>(existing);
    const QString title = TranslateText(QStringLiteral("Select PDF file"));
    QString chosen;
    if (TWindowDriver::Unattended()) {
        chosen = FPrompter.AskOpenFiles(title, QString(), QString()).value(0);
    } else {
        TFileDialogSetup dialog;
        dialog.Name = QStringLiteral("SelectPDFFile");
        dialog.Title = title;
        dialog.Filter = QStringLiteral("PDF files (*.pdf)|*.pdf");
        dialog.Owner = this;
        dialog.Options = ofFileMustExist | ofPathMustExist;
        if (old)
            dialog.FileName = old->SourceFileName;
        if (ExecuteOpenDialogW(dialog))
            chosen = dialog.FileName;
    }
    if (chosen.isEmpty())
        return nullptr;
    // The document is opened before an object is added or changed. A file that does not open thus
    // leaves the model alone, and there is nothing to take back.
    auto document = std::make_unique<pdf::engine::TPDFDocument>();
    pdf::engine::TDocOpenParams params;
    params.Owner = this;
    params.NoPrompt = 0; // a password is asked for, never kept
    if (!document->OpenFile(chosen, params, nullptr)) {
        QApplication::beep();
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("The PDF file cannot be opened")) + QStringLiteral(": ") + chosen
                           + (document->OpenError.isEmpty() ? QString() : QStringLiteral("\n") + document->OpenError));
        return nullptr;
    }
    auto* page = old ? old : static_cast<TStampPDFPageObject*>(addObject(skPDFPage));
    if (!page)
        return nullptr;
    // The name is read before the document is moved into the object, after which this pointer is
    // empty.
    const QString fileName = document->FileName;
    page->SetSourceDocument(std::move(document));
    page->SourceFileName = fileName;
    // The sequence and the size go back to page 1 at 50 percent for an existing object too, since
    // its old sequence belonged to another file.
    page->SetPagesSequence(QStringLiteral("1"));
    page->WidthPercent = 50;
    page->HeightPercent = 50;
    page->Changed = 1;
    int index = 0;
    for (int i = 0; i < FModel->Count(); ++i)
        if (FModel->GetItem(i) == page)
            index = i;
    afterNewObject(index);
    return page;
}

TStampObject* TStampWatermarkForm::CreateNewMultimediaObjectClick(TStampObject* existing)
{
    auto* old = dynamic_cast<TStampMultimediaObject*>(existing);
    // The dialog edits the object itself, so a new one has to be in the model before the dialog
    // opens. Cancelling takes it out again, while an existing object stays in the list.
    auto* object = old ? old : static_cast<TStampMultimediaObject*>(addObject(skMultimedia));
    if (!object)
        return nullptr;
    // The size (-1, -1) stands for having no poster. No real poster has it, so a first poster
    // counts as a change of size.
    const QSize before = object->PosterGraphic.isNull() ? QSize(-1, -1) : object->PosterGraphic.size();
    if (!EditMultimediaObject(this, *object)) {
        if (!old) {
            FModel->Remove(object);
            refreshObjectRows();
            StampObjectsListViewChange();
        }
        return nullptr;
    }
    object->Changed = 1;
    // The object takes the poster's size if it is new or if the poster's size differs from before.
    // An object that the user had scaled by hand keeps its scale when other settings are edited,
    // or when the new poster is as large as the old one.
    if (!object->PosterGraphic.isNull() && (!old || object->PosterGraphic.size() != before)) {
        object->Width = float(object->PosterGraphic.width());
        object->Height = float(object->PosterGraphic.height());
        object->MaintainAspectRatio = true;
    } else if (!old) {
        object->MaintainAspectRatio = false;
    }
    int index = 0;
    for (int i = 0; i < FModel->Count(); ++i)
        if (FModel->GetItem(i) == object)
            index = i;
    afterNewObject(index);
    return object;
}

// The double click leads to the same methods as the buttons, with the object passed along so that
// it is changed and not added. Text and shapes have no such dialog, and nothing happens for them.
void TStampWatermarkForm::StampObjectsListViewDblClick()
{
    const int selected = SelectedObject();
    if (selected < 0)
        return;
    TStampObject* object = FModel->GetItem(selected);
    switch (object->Kind) {
    case skImage:
        CreateNewIMGObjectClick(object);
        break;
    case skPDFPage:
        CreateNewPdfPageObjectClick(object);
        break;
    case skMultimedia:
        CreateNewMultimediaObjectClick(object);
        break;
    default:
        break;
    }
}

void TStampWatermarkForm::SpeedButton12Click(bool controlDown)
{
    if (controlDown) {
        FModel->Clear();
        SelectObject(-1);
        return;
    }
    const int selected = SelectedObject();
    if (selected < 0)
        return;
    FModel->Delete(selected);
    // The next object moves into the deleted one's place and is selected. Deleting the last of
    // three, index 2, selects 1, and deleting the only one gives -1, which selects nothing.
    SelectObject(std::min(selected, FModel->Count() - 1));
}

void TStampWatermarkForm::SpeedButtonMoveUpDownClick(int step)
{
    const int selected = SelectedObject();
    const int to = selected + step;
    // A step past either end does nothing, so the method can be called without looking at whether
    // the buttons are enabled.
    if (selected < 0 || to < 0 || to >= FModel->Count())
        return;
    FModel->Move(selected, to);
    SelectObject(to);
}

void TStampWatermarkForm::DuplicateObjectBtnClick()
{
    const int selected = SelectedObject();
    if (selected < 0)
        return;
    const TStampObject* source = FModel->GetItem(selected);
    TStampObject* copy = addObject(source->Kind);
    if (!copy)
        return;
    copy->Assign(*source);
    if (auto* page = dynamic_cast<TStampPDFPageObject*>(copy)) {
        // The copy stamps the same pages as its source, not one page
        // everywhere.
        const auto* from = static_cast<const TStampPDFPageObject*>(source);
        page->SetPagesSequence(from->PagesSequence);
        page->PagesSequence = from->PagesSequence;
        page->SequencePages = from->SequencePages;
        page->SequenceMode = from->SequenceMode;
    }
    AssignStampPreviewPainter(*copy, true);
    // The copy lies a little to the right of its source and below it, since y grows upwards in
    // design units. Without the shift it would cover the source exactly and look as if nothing had
    // happened.
    copy->OffsetX += 15;
    copy->OffsetY -= 15;
    copy->Changed = 1;
    afterNewObject(FModel->Count() - 1);
}

// ---- designer ----------------------------------------------------------------------------------

void TStampWatermarkForm::RepaintDesigner()
{
    ScheduleDesignerRepaint(SelectedObject(), false);
}

bool TStampWatermarkForm::PreviewOn() const
{
    return ShowPreviewButton->isChecked();
}

// A new request replaces a waiting one, so just the newest index is painted. A deferred paint
// waits for the timer; one that is not deferred has finished when this returns, so the bitmap is
// then up to date.
void TStampWatermarkForm::ScheduleDesignerRepaint(int index, bool deferred)
{
    Timer1->stop();
    FRepaintIndex = index;
    if (deferred)
        Timer1->start();
    else
        Timer1Timer();
}

// The one place where the designer's bitmap is painted. It ends by asking the canvas to copy the
// bitmap, also after a failure, and the failure's text stays in FPaintError until a paint
// succeeds.
void TStampWatermarkForm::Timer1Timer()
{
    Timer1->stop();
    if (!FPainter || !FModel)
        return;
    // The window takes no input while it paints; its focus and cursor come
    // back whatever the paint does.
    QPointer<QWidget> focus = QApplication::focusWidget();
    const bool wasEnabled = isEnabled();
    setEnabled(false);
    // While dragging, a paint follows nearly every mouse move, and the pointer would flicker
    // between its own shape and the hourglass.
    const bool hourglass = !FDragging;
    if (hourglass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // With the preview on, OnBeforePaint is set and PrepareDesignerForPreview chooses the
        // size. Sizing for A4 here as well would undo that at each paint.
        if (!FModel->OnBeforePaint)
            sizePainterForA4();
        // Done at each paint, so that objects added, duplicated or read from a template since the
        // last one also draw through this window.
        assignDesignerPainters();
        ++FRepaints;
        FModel->PaintDesigner(FRepaintIndex, *FPainter);
        FPaintError.clear();
    } catch (const std::exception& e) {
        FPaintError = QString::fromUtf8(e.what());
    } catch (...) {
        FPaintError = QStringLiteral("the designer could not be painted");
    }
    if (hourglass)
        QApplication::restoreOverrideCursor();
    setEnabled(wasEnabled);
    if (focus)
        focus->setFocus();
    PaintBox1->update();
}

void TStampWatermarkForm::fillScrollBox()
{
    // As long as this flag is set, the canvas follows the size of the scroll box. Zooming with the
    // wheel clears it, as does a preview at the page's own size. The canvas stays at least 40
    // pixels each way, so the page scale cannot reach zero.
    FFillingScrollBox = true;
    PaintBox1->resize(ScrollBox2->viewport()->size().expandedTo(QSize(40, 40)));
}

void TStampWatermarkForm::sizePainterForA4()
{
    const int w = std::max(PaintBox1->width(), 40), h = std::max(PaintBox1->height(), 40);
    // The page as large as the box holds it.
    const double scale = std::min((w - 2) / 595.0, (h - 2) / 842.0);
    const int pw = int(595 * scale) + 2, ph = int(842 * scale) + 2;
    // If size and scale already fit, nothing is touched, since a new size marks every object as
    // changed and makes it draw from scratch. Callers that want that anyway drop the bitmap first.
    if (FPainter->Bitmap.width() == pw && FPainter->Bitmap.height() == ph && FPainter->ScaleX > 0
        && std::abs(FPainter->DrawWidth / 595.0 - FPainter->ScaleX) < 1e-9)
        return;
    FPainter->SetSize(pw, ph, 72, PaintBox1->logicalDpiX(), 595, 842);
    FPainter->Left = FPainter->Top = 0;
    FModel->SetObjectsChanged(true);
}

void TStampWatermarkForm::ResizeDesigner(bool immediate)
{
    // A null bitmap cannot pass the size test in sizePainterForA4, so the painter is set up anew
    // even if the measures come out the same.
    FPainter->Bitmap = QImage(); // sized again below
    sizePainterForA4();
    FModel->SetObjectsChanged(true);
    // With the preview on, the A4 size is only a stopgap: the flag makes PrepareDesignerForPreview
    // work out the right one at the next paint.
    if (PreviewOn())
        FPreviewStale = true;
    ScheduleDesignerRepaint(SelectedObject(), !immediate);
}

void TStampWatermarkForm::assignDesignerPainters()
{
    for (int i = 0; i < FModel->Count(); ++i)
        FModel->GetItem(i)->OnDraw = [this](TStampObject& o, pdf::engine::TStampDesignerPainter& p, bool highlight) {
            DrawStampObject(o, p, highlight);
        };
}

// Returns -1 for an empty list. Otherwise it is the current row if that is selected, else the
// first selected row, else row 0, so that the designer has a file to show even when nothing is
// selected.
int TStampWatermarkForm::selectedFileRow() const
{
    const int rows = FilesListView->topLevelItemCount();
    if (rows == 0)
        return -1;
    QTreeWidgetItem* item = FilesListView->currentItem();
    if (!item || !item->isSelected()) {
        const QList<QTreeWidgetItem*> selected = FilesListView->selectedItems();
        item = selected.isEmpty() ? nullptr : selected.first();
    }
    return item ? std::max(FilesListView->indexOfTopLevelItem(item), 0) : 0;
}

// Looked up by batch index, not by row. An empty result means that the file opened without a
// password or that there is no such row.
QString TStampWatermarkForm::rowPassword(int row) const
{
    const QTreeWidgetItem* item = FilesListView->topLevelItem(row);
    if (!item)
        return {};
    const auto it = FRowPasswords.find(item->data(colFile, kBatchIndexRole).toInt());
    return it == FRowPasswords.end() ? QString() : it->second;
}

void TStampWatermarkForm::DrawStampObject(TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                                          bool highlight)
{
    switch (object.Kind) {
    case skImage:
        PaintStampImageObject(object, painter, highlight);
        break;
    case skPDFPage:
        PaintStampPDFPageObject(object, painter, highlight, true);
        break;
    case skShape:
        PaintStampShapeObject(object, painter, highlight);
        break;
    case skMultimedia:
        PaintStampMultimediaObject(object, painter, highlight);
        break;
    case skText:
        // Dynamic text is worked out again only for an object marked as changed, so its values are
        // set only then. Code that switches to another file must mark the text objects, as
        // PageControl1Change does, or they go on showing the old file's name.
        if (object.Changed) {
            const int row = selectedFileRow();
            // Without files the text shows the word "Filename" where the name would stand.
            if (row < 0) {
                painter.DynamicVars.FileName = QStringLiteral("Filename");
                painter.DynamicVars.FileIndex = 0;
            } else {
                const int batch = FilesListView->topLevelItem(row)->data(colFile, kBatchIndexRole).toInt();
                painter.DynamicVars.FileName =
                    batch >= 0 && size_t(batch) < FBatchFiles.size() ? FBatchFiles[size_t(batch)].FileName : QString();
                painter.DynamicVars.FileIndex = batch;
            }
            painter.DynamicVars.StartTime = double(QDateTime::currentMSecsSinceEpoch());
        }
        PaintStampTextObject(object, painter, highlight);
        break;
    default:
        break;
    }
}

int TStampWatermarkForm::ObjectIndexAtPoint(int x, int y) const
{
    if (!FPainter)
        return -1;
    const int px = x - FPainter->Left, py = y - FPainter->Top;
    // Searched from the last object to the first, so that of two overlapping objects the later one
    // is taken. The right and bottom edges are outside, so objects that touch do not both claim
    // the pixel between them.
    for (int i = FModel->Count() - 1; i >= 0; --i) {
        const auto& r = FModel->GetItem(i)->DesignRect;
        if (px >= r[0] && px < r[2] && py >= r[1] && py < r[3])
            return i;
    }
    return -1;
}

void TStampWatermarkForm::PaintBox1MouseDown(Qt::MouseButton button, int x, int y)
{
    const int index = ObjectIndexAtPoint(x, y);
    // Pressing on an empty place gives -1 and clears the selection. The selection is made before
    // the drag begins, because PaintBox1MouseMove moves whatever is selected.
    SelectObject(index);
    if (index >= 0 && button == Qt::LeftButton) {
        FDragging = true;
        FDragPoint = QPointF(x, y);
    }
}

void TStampWatermarkForm::PaintBox1MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    const int selected = SelectedObject();
    if (FDragging && (buttons & Qt::LeftButton) && selected >= 0 && FPainter->ScaleX > 0 && FPainter->ScaleY > 0) {
        TStampObject* object = FModel->GetItem(selected);
        // Only what becomes whole design units moves the drag point on, so
        // that a slow drag's small steps add up (y grows upwards).
        const long ux = std::lround((x - FDragPoint.x()) / FPainter->ScaleX);
        const long uy = std::lround((FDragPoint.y() - y) / FPainter->ScaleY);
        if (ux == 0 && uy == 0)
            return;
        // The sum is made in 64 bits and then clamped, so a drag far outside stops at the end of
        // the 32-bit range and does not wrap round to the other side.
        object->OffsetX = int32_t(std::clamp<int64_t>(int64_t(object->OffsetX) + ux, INT32_MIN, INT32_MAX));
        object->OffsetY = int32_t(std::clamp<int64_t>(int64_t(object->OffsetY) + uy, INT32_MIN, INT32_MAX));
        // The drag point moves as far as the object did, not to the pointer. At a scale of 3, a
        // pointer 2 pixels further gives lround(0.67) = 1 unit and the point goes on by 3 pixels,
        // so the pixel too much is taken off the next step.
        FDragPoint.rx() += double(ux) * FPainter->ScaleX;
        FDragPoint.ry() -= double(uy) * FPainter->ScaleY;
        ScheduleDesignerRepaint(selected, false);
        // The offset fields follow without writing the model back.
        FLoadingProperties = true;
        // Called directly, because the selection itself did not change and sends no signal while
        // an object is being dragged.
        StampObjectsListViewChange();
        FLoadingProperties = false;
        return;
    }
    PaintBox1->setCursor(ObjectIndexAtPoint(x, y) >= 0 ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void TStampWatermarkForm::PaintBox1MouseUp(Qt::MouseButton button, int x, int y)
{
    // The drag ends first, so the call below moves nothing and only sets the pointer's shape for
    // the place where the button was released.
    FDragging = false;
    PaintBox1MouseMove(button, x, y);
}

// Zooms the canvas when the pointer is over the designer. It returns true if the wheel turn is
// used up, which includes standing at a limit, as otherwise the scroll box would begin to scroll
// there. False leaves the event to others.
bool TStampWatermarkForm::FormMouseWheel(int steps, QPoint at)
{
    if (PageControl1->currentIndex() != 0 || steps == 0)
        return false;
    QWidget* viewport = ScrollBox2->viewport();
    const QPoint inBox = viewport->mapFromGlobal(at);
    if (!viewport->rect().contains(inBox))
        return false;
    const int step = 10;
    // The client width without scroll bars, which come and go with the zoom.
    const int boxWidth = ScrollBox2->width() - 2 * ScrollBox2->frameWidth();
    QSize size = PaintBox1->size();
    // In a box 400 wide, the canvas shrinks while it is wider than 400 and grows while it is
    // narrower than 650. Each event changes it by 10 pixels however many notches it reports,
    // because only the sign of steps counts.
    if (steps < 0 && size.width() > boxWidth)
        size -= QSize(step, step);
    else if (steps > 0 && size.width() < boxWidth + 250)
        size += QSize(step, step);
    if (size == PaintBox1->size())
        return true;
    // Cleared before the resize, which can make scroll bars come or go and so resize the viewport.
    // With the flag still set, eventFilter would answer that by fitting the canvas to the box
    // again and undo the zoom.
    FFillingScrollBox = false;
    PaintBox1->resize(size);
    // The place under the pointer stays near it.
    const QPoint inPaintBox = PaintBox1->mapFromGlobal(at);
    if (inPaintBox.x() > size.width() / 2 && inPaintBox.x() > 0)
        ScrollBox2->horizontalScrollBar()->setValue((step + inPaintBox.x()) * inBox.x() / inPaintBox.x());
    if (inPaintBox.y() > size.height() / 2 && inPaintBox.y() > 0)
        ScrollBox2->verticalScrollBar()->setValue((step + inPaintBox.y()) * inBox.y() / inPaintBox.y());
    // Deferred, so that several quick notches end in one paint at the last size.
    ResizeDesigner(false);
    return true;
}

void TStampWatermarkForm::ShowPreviewButtonClick()
{
    // Turning the preview on hangs two callbacks into the model, one to size the painter and one
    // to draw the page, and the next paint uses them. Turning it off removes both and goes back to
    // the plain A4 page. OnBeforePaint being set is also how Timer1Timer tells the two states
    // apart.
    if (PreviewOn()) {
        FModel->OnBeforePaint = [this](pdf::engine::TStampDesignerPainter& p) { PrepareDesignerForPreview(p); };
        FModel->OnPaintPage = [this](pdf::engine::TStampDesignerPainter& p) { DrawPreviewPage(p); };
        PreviewPageLabel->setVisible(true);
        PreviewPageNumEdit->setVisible(true);
        // The page and its count are known at once, so that the page number
        // can be chosen before the first paint.
        if (!FPagePreview && FilesListView->topLevelItemCount() > 0) {
            FPagePreview = std::make_unique<TPagePreviewObject>();
            LoadPreviewPage();
            FPagePreview->RenderPreviewImage();
            PreviewPageNumEdit->setProperty("settingValue", true);
            PreviewPageNumEdit->setMaximum(std::max(FPagePreview->PageCount(), 1));
            PreviewPageNumEdit->setProperty("settingValue", false);
        }
        FPreviewStale = true;
        ScheduleDesignerRepaint(-1, true);
        return;
    }
    // The page goes first and the callbacks right after it. DrawPreviewPage also copes with having
    // no page, should a paint come in between.
    FPagePreview.reset();
    FModel->OnBeforePaint = nullptr;
    FModel->OnPaintPage = nullptr;
    FPainter->Left = FPainter->Top = 0;
    fillScrollBox();
    // The bitmap may have the size of the previewed page, and dropping it makes the next line set
    // up the A4 page in any case.
    FPainter->Bitmap = QImage();
    sizePainterForA4();
    FModel->SetObjectsChanged(true);
    PreviewPageLabel->setVisible(false);
    PreviewPageNumEdit->setVisible(false);
    ScheduleDesignerRepaint(-1, false);
}

// Runs ahead of each paint while the preview is on, in three steps: load the page if there is
// none, render it if it is missing or changed, and size the painter if something made the size
// stale. The size comes last because it depends on the rendered page.
void TStampWatermarkForm::PrepareDesignerForPreview(pdf::engine::TStampDesignerPainter& painter)
{
    if (!FPagePreview) {
        FPagePreview = std::make_unique<TPagePreviewObject>();
        LoadPreviewPage();
    }
    if (FilesListView->topLevelItemCount() > 0 && (!FPagePreview->Picture || FPagePreview->Changed)) {
        FPagePreview->RenderPreviewImage();
        PreviewPageNumEdit->setProperty("settingValue", true);
        PreviewPageNumEdit->setMaximum(std::max(FPagePreview->PageCount(), 1));
        PreviewPageNumEdit->setProperty("settingValue", false);
        FPreviewStale = true;
    }
    // An ordinary repaint, such as during a drag, ends here. It keeps the size and does not mark
    // the objects as changed.
    if (!FPreviewStale)
        return;
    FPreviewStale = false;
    const int dpi = PaintBox1->logicalDpiX();
    if (FitToPage->isChecked()) {
        painter.Left = painter.Top = 0;
        fillScrollBox();
        painter.Bitmap = QImage();
        sizePainterForA4();
    } else {
        const QRect area = ScrollBox2->viewport()->rect();
        // The page as the output has it: the rendered page's size, grown by
        // the margins when they are added to it.
        QSizeF page = FPagePreview->PageSize();
        // No page, or one that could not be read, has an empty size. A4 in points takes its place,
        // so that the stamps still have something to lie on.
        if (page.isEmpty())
            page = QSizeF(595, 842);
        if (FModel->MarginMode == 1) {
            // A unit number out of range is read as points, and a margin that does not convert to
            // a finite number counts as 0. One bad value then cannot spoil the page size.
            const Tunits unit = FModel->MarginUnit <= uPoints ? Tunits(FModel->MarginUnit) : uPoints;
            auto points = [&](int i) {
                const double v = UnitsToPoints(unit, double(FModel->Margins[size_t(i)]));
                return std::isfinite(v) ? v : 0.0;
            };
            // The margins stand in the order left, top, right, bottom. A page of 595 by 842 points
            // with margins of 10, 20, 10 and 20 points becomes 615 by 882.
            page += QSizeF(points(0) + points(2), points(1) + points(3));
        }
        // Points become pixels at the screen's resolution: 595 points at 96 dpi are 793.3, rounded
        // to 793, plus 2 for the border.
        const int w = int(std::lround(page.width() * dpi / 72.0)) + 2;
        const int h = int(std::lround(page.height() * dpi / 72.0)) + 2;
        // QRect::right() is the last pixel inside, while a TRect ends one past it, hence the added
        // 1. Otherwise the area would be a pixel too small each way.
        const TRect fitted = FitSizeInRect(TRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1}, w, h);
        // Three pixels are the least that leaves something between the two border pixels.
        const QSize size(std::max(fitted.Right - fitted.Left, 3), std::max(fitted.Bottom - fitted.Top, 3));
        FFillingScrollBox = false;
        PaintBox1->resize(size);
        painter.SetSize(size.width(), size.height(), 72, dpi, page.width(), page.height());
        painter.Left = painter.Top = 0;
    }
    FModel->SetObjectsChanged(true);
}

void TStampWatermarkForm::DrawPreviewPage(pdf::engine::TStampDesignerPainter& painter)
{
    // Draws the file's page into the bitmap, inside the margins. Leaves the bitmap as it is if
    // there is no file, no preview or nothing to draw on.
    if (FilesListView->topLevelItemCount() == 0 || !FPagePreview || painter.Bitmap.isNull())
        return;
    const Tunits unit = FModel->MarginUnit <= uPoints ? Tunits(FModel->MarginUnit) : uPoints;
    // The value is clamped before it becomes an int, since a huge margin would not fit into one,
    // and a value that is not finite counts as 0.
    auto pixels = [&](int i, double scale) {
        const double v = UnitsToPoints(unit, double(FModel->Margins[size_t(i)])) * scale;
        return std::isfinite(v) ? int(std::lround(std::clamp(v, -1e6, 1e6))) : 0;
    };
    const int left = pixels(0, painter.ScaleX), top = pixels(1, painter.ScaleY);
    const int right = pixels(2, painter.ScaleX), bottom = pixels(3, painter.ScaleY);
    // The page area starts one pixel in, where the stamps' places count from.
    const QRect target(painter.Left + 1 + left, painter.Top + 1 + top, painter.DrawWidth - left - right,
                       painter.DrawHeight - top - bottom);
    QPainter canvas(&painter.Bitmap);
    // Margins larger than the page leave no area. Then no page is drawn, and the error text below
    // appears only if the preview has an error.
    if (target.width() > 0 && target.height() > 0 && FPagePreview->DrawPreviewImage(canvas, target))
        return;
    if (FPagePreview->Error.isEmpty())
        return;
    // Why there is no page, over the page area; the stamps still show.
    canvas.setPen(Qt::red);
    canvas.drawText(QRect(painter.Left + 1, painter.Top + 1, painter.DrawWidth, painter.DrawHeight).adjusted(8, 8, -8, -8),
                    Qt::AlignCenter | Qt::TextWordWrap, FPagePreview->Error);
}

void TStampWatermarkForm::LoadPreviewPage()
{
    // Points the preview at the selected row's file and at the page in the number field. The
    // picture is not rendered here but at the next paint, so calls that follow each other quickly
    // stay cheap.
    if (!FPagePreview || FilesListView->topLevelItemCount() == 0)
        return;
    try {
        const int row = selectedFileRow();
        const int batch = FilesListView->topLevelItem(row)->data(colFile, kBatchIndexRole).toInt();
        if (batch < 0 || size_t(batch) >= FBatchFiles.size())
            return;
        const QString before = FPagePreview->FileName;
        FPagePreview->Password = rowPassword(row);
        FPagePreview->SetPreviewFile(FBatchFiles[size_t(batch)].FileName);
        // Another file starts at page 1, because the old page number may not exist in it. The
        // property keeps this from calling LoadPreviewPage a second time from inside itself.
        if (FPagePreview->FileName != before) {
            PreviewPageNumEdit->setProperty("settingValue", true);
            PreviewPageNumEdit->setValue(1);
            PreviewPageNumEdit->setProperty("settingValue", false);
        }
        // The field counts pages from 1 and the preview from 0. The number is then read back from
        // the preview, so dynamic text shows the page the preview really took.
        FPagePreview->SetPreviewPageIndex(PreviewPageNumEdit->value() - 1);
        FPainter->PageNumber = FPagePreview->PageIndex + 1;
        FPainter->DynamicVars.PageNumber = FPainter->PageNumber;
    } catch (const std::exception&) {
    }
}

void TStampWatermarkForm::PreviewPageNumEditChange()
{
    LoadPreviewPage();
    if (PreviewOn()) {
        // A stamp's text can contain the page number, so the objects have to be drawn anew for
        // another page and not just laid over it.
        FModel->SetObjectsChanged(true);
        ScheduleDesignerRepaint(SelectedObject(), true);
    }
}

void TStampWatermarkForm::FilesListViewSelectItem()
{
    // The page is loaded even while the file list is in front. The repaint is left out then, and
    // PageControl1Change makes up for it when the designer comes back.
    LoadPreviewPage();
    if (PreviewOn() && PageControl1->currentIndex() == 0)
        ScheduleDesignerRepaint(SelectedObject(), true);
}

void TStampWatermarkForm::PageControl1Change()
{
    if (PageControl1->currentIndex() != 0)
        return;
    bool again = false;
    const int row = selectedFileRow();
    // The row is compared with the one from the last visit to this tab. Text objects are marked as
    // changed only if it differs, so that going back and forth between the tabs does not draw them
    // again.
    if (row != FRememberedRow) {
        FRememberedRow = row;
        // Dynamic text shows the file of the selected row.
        for (int i = 0; i < FModel->Count(); ++i)
            if (FModel->GetItem(i)->Kind == skText) {
                FModel->GetItem(i)->Changed = 1;
                again = true;
            }
    }
    if (again || FPreviewStale || (FPagePreview && FPagePreview->Changed))
        ScheduleDesignerRepaint(SelectedObject(), true);
    if (QWidget* page = PageControl1->currentWidget(); page && page->focusPolicy() != Qt::NoFocus)
        page->setFocus();
}

// ---- page margins -----------------------------------------------------------------------------

void TStampWatermarkForm::SetMarginsBtnClick()
{
    TPageMarginsForm form(this);
    form.UnitsComboBox->setCurrentIndex(std::min<int>(FModel->MarginUnit, form.UnitsComboBox->count() - 1));
    form.LeftMargin->setText(QString::number(double(FModel->Margins[0]), 'g', 6));
    form.TopMargin->setText(QString::number(double(FModel->Margins[1]), 'g', 6));
    form.RightMargin->setText(QString::number(double(FModel->Margins[2]), 'g', 6));
    form.BottomMargin->setText(QString::number(double(FModel->Margins[3]), 'g', 6));
    form.SetAddMethod(FModel->MarginMode);
    // A copy of the margins from before the dialog. ApplyMarginsFromDialog writes into the model
    // at every change, so that the designer follows the typing, and cancelling has to be able to
    // put these back.
    const auto margins = FModel->Margins;
    const uint8_t unit = FModel->MarginUnit, mode = FModel->MarginMode;
    form.OnChange = [this](TPageMarginsForm& f) { ApplyMarginsFromDialog(f); };
    // A runner that has been set takes the place of the modal dialog and gives the same kind of
    // answer.
    const int answer = MarginsDialogRunner ? MarginsDialogRunner(form) : form.exec();
    // Detached before the answer is dealt with, so that a late change in the fields cannot
    // overwrite margins that have just been put back.
    form.OnChange = nullptr;
    if (answer == QDialog::Accepted) {
        // The last change may not have been announced, so the fields are read once more when the
        // dialog is accepted.
        ApplyMarginsFromDialog(form);
        return;
    }
    FModel->Margins = margins;
    FModel->MarginUnit = unit;
    FModel->MarginMode = mode;
    if (PreviewOn())
        FPreviewStale = true;
    ScheduleDesignerRepaint(SelectedObject(), true);
}

void TStampWatermarkForm::ApplyMarginsFromDialog(TPageMarginsForm& form)
{
    QLineEdit* edits[] = {form.LeftMargin, form.TopMargin, form.RightMargin, form.BottomMargin};
    for (int i = 0; i < 4; ++i) {
        float value = 0;
        QString why;
        // A refused value leaves the model its last good one.
        if (TPageMarginsForm::MarginValue(edits[i]->text(), value, why))
            FModel->Margins[size_t(i)] = value;
        TPageMarginsForm::MarkMarginEdit(edits[i], why);
    }
    // A combo box without a choice has index -1, which would wrap to 255 as a byte. The clamp
    // makes it 0.
    FModel->MarginUnit = uint8_t(std::clamp(form.UnitsComboBox->currentIndex(), 0, int(uPoints)));
    FModel->MarginMode = uint8_t(form.AddMethod());
    if (PreviewOn())
        FPreviewStale = true;
    ScheduleDesignerRepaint(SelectedObject(), true);
}

QJsonObject TStampWatermarkForm::DesignerDetails() const
{
    // Describes the designer in canvas coordinates: the objects' rectangles are moved by the
    // painter's offset, the reverse of what ObjectIndexAtPoint does with a click. A point inside a
    // reported rectangle therefore hits that object, unless a later one covers it.
    QJsonArray objects;
    for (int i = 0; i < FModel->Count(); ++i) {
        const auto& r = FModel->GetItem(i)->DesignRect;
        objects.append(QJsonObject{{QStringLiteral("index"), i},
                                   {QStringLiteral("rect"), QJsonArray{r[0] + FPainter->Left, r[1] + FPainter->Top,
                                                                       r[2] + FPainter->Left, r[3] + FPainter->Top}}});
    }
    QJsonObject preview{{QStringLiteral("on"), PreviewOn()}};
    if (FPagePreview) {
        preview[QStringLiteral("file")] = FPagePreview->FileName;
        preview[QStringLiteral("page")] = FPagePreview->PageIndex + 1;
        preview[QStringLiteral("pages")] = FPagePreview->PageCount();
        preview[QStringLiteral("error")] = FPagePreview->Error;
    }
    // The page area begins one pixel inside the bitmap, after its border.
    const int l = FPainter->Left + 1, t = FPainter->Top + 1;
    QJsonObject d{{QStringLiteral("size"), QJsonArray{PaintBox1->width(), PaintBox1->height()}},
                  {QStringLiteral("page"), QJsonArray{l, t, l + FPainter->DrawWidth, t + FPainter->DrawHeight}},
                  {QStringLiteral("scaleX"), FPainter->ScaleX},
                  {QStringLiteral("scaleY"), FPainter->ScaleY},
                  {QStringLiteral("repaints"), FRepaints},
                  {QStringLiteral("preview"), preview},
                  {QStringLiteral("objects"), objects}};
    d[QStringLiteral("margins")] =
        QJsonObject{{QStringLiteral("values"), QJsonArray{FModel->Margins[0], FModel->Margins[1], FModel->Margins[2],
                                                          FModel->Margins[3]}},
                    {QStringLiteral("unit"), FModel->MarginUnit},
                    {QStringLiteral("mode"), FModel->MarginMode}};
    if (!FPaintError.isEmpty())
        d[QStringLiteral("error")] = FPaintError;
    return d;
}

QImage TStampWatermarkForm::DesignerImage() const
{
    // A null image stands for a painter that does not exist yet. Otherwise the bitmap is handed
    // out as a shared image, so asking for it at each paint copies no pixels.
    return FPainter ? FPainter->Bitmap : QImage();
}

// ---- templates -------------------------------------------------------------------------------

QStringList TStampWatermarkForm::RecentTemplates() const
{
    QStringList files;
    for (QAction* a : RecentTemplatesPopupMenu->actions())
        files << a->text();
    return files;
}

// All items are named again by position after each change, because adding one can shift or drop
// others. RecentTemplate0 is thus the first entry, whatever file it holds.
void TStampWatermarkForm::nameRecentItems()
{
    const QList<QAction*> items = RecentTemplatesPopupMenu->actions();
    for (int i = 0; i < items.size(); ++i)
        items[i]->setObjectName(QStringLiteral("RecentTemplate%1").arg(i));
}

void TStampWatermarkForm::addRecentTemplate(const QString& file)
{
    AddRecentFileMenuItem(file, RecentTemplatesPopupMenu, false,
                          [this](QAction* a) { TemplateOpenClick(a->text(), true); });
    nameRecentItems();
}

int TStampWatermarkForm::SaveMode() const
{
    return FileSaveMode->currentIndex();
}

// A number outside the list is ignored and the present mode stays. A template or a configuration
// can therefore be applied without a check of its own.
void TStampWatermarkForm::SetSaveMode(int mode)
{
    if (mode >= 0 && mode < FileSaveMode->count())
        FileSaveMode->setCurrentIndex(mode);
}

// Copies the page options into the model after any change of an output option. The aspect ratio
// has no meaning without fitting to the page, so its action is disabled then, though its value is
// kept. The "Save as default" button shows while something differs from the defaults.
void TStampWatermarkForm::StampOptionsClick()
{
    FModel->FitToPage = FitToPage->isChecked() ? 1 : 0;
    MaintainAspectRatio->setEnabled(FitToPage->isChecked());
    FModel->MaintainAspectRatio = MaintainAspectRatio->isChecked() ? 1 : 0;
    SaveModeAsDefaultBtn->setVisible(!outputDefaultsEqual());
}

bool TStampWatermarkForm::outputDefaultsEqual() const
{
    return FileSaveMode->currentIndex() == FSaveModeTag.Default
           && (FitToPage->isChecked() ? 1 : 0) == FFitTag.Default
           && (MaintainAspectRatio->isChecked() ? 1 : 0) == FAspectTag.Default
           && (GiveStampedFilesNewNameCheckBox->isChecked() ? 1 : 0) == FNewNameTag.Default
           && FileNamingRule->text() == FDefaultRule;
}

// Takes the present choices as the new defaults in memory. They are stored when the window is
// destroyed, and FOutputDefaultsChanged is what makes SaveStampSettings do it.
void TStampWatermarkForm::SaveModeAsDefaultBtnClick()
{
    FSaveModeTag.Default = FileSaveMode->currentIndex();
    FFitTag.Default = FitToPage->isChecked() ? 1 : 0;
    FAspectTag.Default = MaintainAspectRatio->isChecked() ? 1 : 0;
    FNewNameTag.Default = GiveStampedFilesNewNameCheckBox->isChecked() ? 1 : 0;
    FDefaultRule = FileNamingRule->text();
    SaveModeAsDefaultBtn->setVisible(false);
    FOutputDefaultsChanged = true;
}

void TStampWatermarkForm::GiveStampedFilesNewNameCheckBoxClick()
{
    const bool on = GiveStampedFilesNewNameCheckBox->isChecked();
    // Switching renaming on with no rule starts with "[F]", which runBatch treats like no
    // renaming. The files thus keep their names until the user writes another rule.
    if (on && FileNamingRule->text().isEmpty())
        FileNamingRule->setText(QStringLiteral("[F]"));
    FileNamingRule->setVisible(on);
    FileNamingRuleShowComposerButton->setVisible(on);
    StampOptionsClick();
}

// Gives the Bates fields of the naming rule as name=value pairs. Before a file is stamped its last
// number is not known, so start and end show the same first number. GetOutputFileName puts the
// real range in their place.
QStringList TStampWatermarkForm::batesFieldValues() const
{
    const auto& d = FModel->DynamicText;
    const QString number =
        FormatPaddedNumber(QString::fromUtf8(d.BatesExpression), d.BatesNumDigits,
                           pdf::engine::EffectiveBatesStart(d, FModel->BatesStartText));
    return {QStringLiteral("BatesStart=") + number, QStringLiteral("BatesEnd=") + number};
}

void TStampWatermarkForm::FileNamingRuleShowComposerButtonClick()
{
    const renamer::TComposeResult r =
        renamer::ComposeExpression(this, 0, FileNamingRule->text(), FBatchFiles, batesFieldValues());
    if (r.Accepted)
        FileNamingRule->setText(r.Expression);
}

void TStampWatermarkForm::MenuBtnClick()
{
    MainOptionsPopupMenu->popup(MenuBtn->mapToGlobal(QPoint(0, MenuBtn->height())));
}

bool TStampWatermarkForm::SaveDialog1CanClose(const QString& file)
{
    // The check is made on the name with ".pdf": "report" and "report.txt" both lead to
    // "report.pdf". completeBaseName drops just the last suffix, so "a.b.txt" gives "a.b.pdf".
    const QFileInfo fi(file);
    const QString name = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".pdf");
    if (IsFileInUse(name)) {
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("File is in use")));
        return false;
    }
    return true;
}

// Opens a template by one of three ways: from the recent menu or a job, from a given name, or
// through a dialog if there is no name. It returns true only if the template was read. In every
// other case the model is unchanged.
bool TStampWatermarkForm::TemplateOpenClick(const QString& file, bool fromRecent)
{
    QString chosen;
    if (fromRecent) {
        TemplateOpen->setText(file);
        if (QFileInfo(file).isFile())
            chosen = file;
        else
            FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                           TranslateText(QStringLiteral("Template file not found")) + QStringLiteral(": ") + file);
    } else if (!file.isEmpty()) {
        chosen = file;
    } else {
        TFileDialogSetup dialog;
        dialog.Name = QStringLiteral("TemplateOpenDialog");
        dialog.Title = TranslateText(QStringLiteral("Select stamp template to open"));
        dialog.Filter = QStringLiteral("Stamps (*.stp)|*.stp");
        dialog.DefaultExt = QStringLiteral("stp");
        dialog.Owner = this;
        dialog.Options = ofFileMustExist | ofPathMustExist;
        if (TWindowDriver::Unattended())
            chosen = FPrompter.AskOpenFiles(dialog.Title, QString(), QString()).value(0);
        else if (ExecuteOpenPictureDialog(dialog))
            chosen = dialog.FileName;
    }
    bool opened = false;
    if (!chosen.isEmpty()) {
        QString error;
        // Loading replaces the objects while the list still shows the old ones. With signals
        // blocked, no handler looks up a row in the model before refreshObjectRows has matched the
        // two.
        const QSignalBlocker block(StampObjectsListView);
        if (LoadStampTemplate(chosen, *FModel, error)) {
            opened = true;
            FTemplateFile = chosen;
            AssignStampPreviewPainters(*FModel, true);
            refreshObjectRows();
            // A template opened before the window shows, as for a job of the command line, does
            // not push the user's own entries down the recent list.
            if (isVisible())
                addRecentTemplate(chosen);
            const auto& x = FModel->ExtraOptions;
            if (x.StampModeOverride == 1) {
                FitToPage->setChecked(x.FitToPage != 0);
                MaintainAspectRatio->setChecked(x.MaintainAspectRatio != 0);
            }
            // The template stores the mode plus one, so that 0 can mean it has no wish: 1 is
            // append, 2 the backup and 3 the folder. With 0 the present mode stays.
            if (x.FileSaveMode != 0)
                SetSaveMode(x.FileSaveMode - 1);
            StampOptionsClick();
            if (!x.StampPagesRange.isEmpty()) {
                const QString range = QString::fromLatin1(x.StampPagesRange);
                // The template's range replaces the rules of rows that exist by now, including
                // edited ones. Before the list is built there are none, and ApplyStampCfg hands
                // the range on as the start rule.
                for (int i = 0; i < FilesListView->topLevelItemCount(); ++i)
                    FilesListView->topLevelItem(i)->setText(colRule, range);
            }
        } else {
            FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                           TranslateText(QStringLiteral("The stamp template cannot be opened")) + QStringLiteral("\n")
                               + error);
        }
    }
    // This runs after a failure or a cancelled dialog too, and the list then shows the unchanged
    // model again. The signal block has ended by here, so the selection reaches its handler.
    if (isVisible()) {
        StampObjectsListView->setFocus();
        SelectObject(FModel->Count() - 1);
    } else {
        refreshObjectRows();
    }
    return opened;
}

bool TStampWatermarkForm::TemplateSaveDialogCanClose(const QString& file)
{
    const QFileInfo fi(file);
    const QString name = fi.suffix().compare(QLatin1String("stp"), Qt::CaseInsensitive) == 0
                             ? file
                             : fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".stp");
    if (IsFileInUse(name)) {
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("File is in use")));
        return false;
    }
    return true;
}

// With a file name it saves there without a dialog. Without one it asks, and an empty answer or a
// file in use ends in false before anything is written.
bool TStampWatermarkForm::SaveTemplateClick(const QString& file)
{
    QString target = file;
    if (target.isEmpty()) {
        TFileDialogSetup dialog;
        dialog.Name = QStringLiteral("TemplateSaveDialog");
        dialog.Title = TranslateText(QStringLiteral("Save stamp template"));
        dialog.Filter = QStringLiteral("Stamps (*.stp)|*.stp");
        dialog.DefaultExt = QStringLiteral("stp");
        dialog.FileName = FTemplateFile;
        dialog.Owner = this;
        if (TWindowDriver::Unattended()) {
            target = FPrompter.AskSaveFile(dialog.Title, FTemplateFile);
        } else if (ExecuteSaveDialogWithButton(dialog, TranslateText(QStringLiteral("Options")),
                                               [this](QFileDialog*) { EditTemplateSaveOptions(); })) {
            target = dialog.FileName;
        }
        if (target.isEmpty())
            return false;
        // A name typed without a suffix gets ".stp", and this comes before the check below so that
        // the check sees the name that will be written.
        if (QFileInfo(target).suffix().isEmpty())
            target += QStringLiteral(".stp");
        if (!TemplateSaveDialogCanClose(target))
            return false;
    }
    QString error;
    const bool saved = SaveStampTemplate(target, *FModel, error);
    if (saved) {
        // The new name becomes the current template only after the save has succeeded. After a
        // failure the next dialog still proposes the old one.
        FTemplateFile = target;
        addRecentTemplate(target);
        TemplateOpen->setText(target);
    } else {
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                       TranslateText(QStringLiteral("The stamp template was not saved; the file keeps what it held"))
                           + QStringLiteral("\n") + error);
    }
    raise();
    activateWindow();
    return saved;
}

bool TStampWatermarkForm::EditTemplateSaveOptions()
{
    // Opened from the Options button inside the save dialog, so the choices are in the model
    // before the template is written. They are taken over on OK only.
    TStampTemplateSaveOptionsForm form(this);
    form.EmbedExternalResources->setText(TranslateText(QStringLiteral("Embed external resources")));
    form.FitToPage->setText(FitToPage->text());
    form.MaintainAspectRatio->setText(MaintainAspectRatio->text());
    // The modes are filled in before the options are set, because an index cannot be selected in
    // an empty combo box. Copying them from the window keeps both lists in the same order.
    for (int i = 0; i < FileSaveMode->count(); ++i)
        form.FileSaveMode->addItem(FileSaveMode->itemText(i));
    form.SetTemplateSaveOptions(FModel->ExtraOptions);
    if (form.exec() != QDialog::Accepted)
        return false;
    form.GetTemplateSaveOptions(FModel->ExtraOptions);
    return true;
}

// ---- window events -----------------------------------------------------------------------------

void TStampWatermarkForm::FormShow()
{
    // The list comes first: the selection, the preview and a job that runs by itself all need its
    // rows. The files must therefore have been set before the window is shown.
    BuildFilesList();
    PDFPagesSeqHintBtn->setToolTip(FormatTabbedHint(
        QStringList{TranslateText(QStringLiteral("Page index or sequence of indexes.")),
                    TranslateText(QStringLiteral("2/t:Use page 2 on all the pages being stamped.")),
                    TranslateText(QStringLiteral(
                        "1,2/t:Use page 1 and then page 2. Repeat the sequence, if more pages are being stamped.")),
                    TranslateText(QStringLiteral("1,2*/t:Use page 1 and then page 2. Repeat page 2 on next pages.")),
                    TranslateText(QStringLiteral("1./t:Use page 1 for the first page being stamped, and stop using "
                                                 "this object on further pages."))}
            .join(QStringLiteral("\r\n")),
        QLatin1Char('/')));
    StampObjectsListView->setFocus();
    SelectObject(FModel->Count() - 1);
    // Making the first row current also selects it, so preview and dynamic text have a definite
    // file from the start.
    if (FilesListView->topLevelItemCount() > 0)
        FilesListView->setCurrentItem(FilesListView->topLevelItem(0));
    FPaintboxRegistration = std::make_unique<TStampPaintboxRegistration>();
    SetPicturePreviewLoader([](const QString& path) {
        std::unique_ptr<imaging::TGraphic> picture = imaging::CreateGraphicForFile(path);
        // Only template files get a thumbnail from here. For any other picture class, and for a
        // template that cannot be read, the null image says that there is no preview.
        if (!picture || !dynamic_cast<TStampPaintbox*>(picture.get()) || !picture->LoadFromFile(path))
            return QImage();
        return picture->CurrentImage();
    });
    SendRescale(this, 0, 0);
    ToolWindowShown(this, QStringLiteral("StampWatermark"), [this] { return DriverDetails(); });
    // A job of the command line runs its batch by itself once shown.
    if (FCommandLineJob != 0) {
        // Busy from now, so that nothing closes the window before its run.
        setProperty("busy", true);
        // The run waits for the event loop, so that the window is fully shown first. The busy mark
        // is taken off just before, and Button1Click then sets it again through setBusy.
        QTimer::singleShot(0, this, [this] {
            setProperty("busy", false);
            Button1Click(Button1);
        });
    }
}

void TStampWatermarkForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // A window can be shown more than once, for instance after being hidden, but its list and its
    // job may start just once. The flag is set first, since FormShow may itself bring up dialogs.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TStampWatermarkForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TStampWatermarkForm::done(int r)
{
    // The end is reported once, and not at all for a window that was never shown, such as that of
    // a hidden run.
    if (FShown && !FClosedReported) {
        FClosedReported = true;
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

void TStampWatermarkForm::RescaleForm(double)
{
    RepaintDesigner();
}

// Handles three things that do not reach the window by themselves: the wheel over the designer,
// the designer box changing its size, and the keys of the objects list. Filters are already in
// place while the constructor is still working, hence the tests for ScrollBox2 and FPainter.
bool TStampWatermarkForm::eventFilter(QObject* watched, QEvent* event)
{
    if (ScrollBox2 && (watched == PaintBox1 || watched == ScrollBox2 || watched == ScrollBox2->viewport())
        && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // One notch of an ordinary wheel is 120. The smaller steps of a fine wheel or touchpad
        // give 0, which FormMouseWheel refuses, and the scroll box then scrolls as usual.
        const int steps = wheel->angleDelta().y() / 120;
        if (FormMouseWheel(steps, wheel->globalPosition().toPoint()))
            return true;
    } else if (ScrollBox2 && watched == ScrollBox2->viewport() && event->type() == QEvent::Resize && FFillingScrollBox
               && FPainter) {
        fillScrollBox();
        // Without a preview the page is fitted and painted anew after the timer's wait. With one,
        // the new size is only marked as stale and worked out at the next paint.
        if (!PreviewOn())
            ResizeDesigner(false);
        else
            FPreviewStale = true;
    }
    if (watched == StampObjectsListView && event->type() == QEvent::KeyRelease) {
        StampObjectsListViewChange();
        RepaintDesigner();
    } else if (watched == StampObjectsListView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            SpeedButton12Click(key->modifiers() & Qt::ControlModifier);
            // The key is used up here, so the list does not act on it as well. Ctrl with Delete
            // empties the model, like Ctrl with the button.
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TStampWatermarkForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        FormHelp();
        return;
    }
    TForm::keyPressEvent(event);
}

void TStampWatermarkForm::FormHelp()
{
    ShowUserGuide(this, HelpContext);
}

QJsonObject TStampWatermarkForm::DriverDetails() const
{
    QStringList jobFiles;
    for (const TBatchFile& f : FBatchFiles)
        jobFiles << f.FileName;
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(jobFiles)},
            {QStringLiteral("template"), FTemplateFile},
            {QStringLiteral("recent"), QJsonArray::fromStringList(RecentTemplates())},
            {QStringLiteral("saveMode"), SaveMode()},
            {QStringLiteral("PaintBox1"), DesignerDetails()},
            {QStringLiteral("rows"), QJsonObject{{QStringLiteral("StampObjectsListView"), ObjectRows()},
                                                  {QStringLiteral("FilesListView"), FileRows()}}}};
}

// ---- the runs -------------------------------------------------------------------------------

struct TStampWatermarkForm::TNamingElements {
    // The naming rule in its parsed form. runBatch fills it once per run, GetOutputFileName uses
    // it for each file, and Button1Click drops it when the run ends.
    TRenameExpElements Elements;
};

namespace {

void reportStampOutput(const QString& path, bool preview)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("preview"), preview}});
}

void reportDeleted(const QString& path)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")}, {QStringLiteral("path"), path}});
}

} // namespace

// Decides before a run whether external programs may be started, and returns false if one was
// refused, in which case nothing is stamped. Run stays on after a true result for the length of
// the run, and endRun switches it off.
bool TStampWatermarkForm::reviewExternalApps()
{
    TDynTextJobSettings& job = DynTextJob(*FModel);
    job.Apps.Run = true;
    job.Apps.UserApps = LoadUserExternalApps();
    job.OnWarning = [this](const QString& text) { appendToLog(text); };
    // The window stays live while a program runs, and Cancel ends it.
    job.Apps.OnWait = [this] {
        QApplication::processEvents();
        return FRunCancel;
    };
    // If the model proposes no programs beyond the user's own list, there is nothing to ask.
    if (ProposedExternalApps(*FModel, job.Apps.UserApps).isEmpty())
        return true;
    // A hidden run has nobody to allow a template's programs.
    const auto ask = [this](const QString& entry) {
        // The answer to an unanswered question is No, and a hidden run does not get as far as
        // asking. A program therefore needs an explicit Yes from somebody.
        return !FNoWindow
               && FPrompter.Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")),
                                ProposedExternalAppQuestion(entry), mbYes | mbNo, mrNo)
                      == mrYes;
    };
    QString refused;
    if (ReviewProposedExternalApps(*FModel, job.Apps.UserApps, ask, refused))
        return true;
    job.Apps.Run = false;
    FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                   refused + TranslateText(QStringLiteral(" was not allowed to run: nothing was stamped")));
    return false;
}

// Makes the stamper for one run and ties its callbacks to this window. It works on the window's
// own model, so the model must outlive it, and Button1Click lets it go before the run is wound up.
std::unique_ptr<pdf::engine::TStampPDFDocument> TStampWatermarkForm::newStamper(bool preview)
{
    pdf::engine::TDocOpenParams params;
    params.Owner = this;
    params.Scope = 3;
    // Hidden runs take remembered passwords only.
    params.NoPrompt = (FPromptForPasswords != 0 && !FNoWindow) ? 0 : 1;
    params.KeepSecondButton = (preview || FilesListView->topLevelItemCount() == 1) ? 1 : 0;
    FModel->AssignResourceNames();
    auto stamper = std::make_unique<pdf::engine::TStampPDFDocument>(*FModel, params);
    stamper->OnPageProgress = [this](int32_t total, int32_t index, uint8_t& cancel) {
        StampProgress(total, index, cancel);
    };
    stamper->OnError = [this](uint8_t kind, const QString& message, bool canRename, uint8_t& action, QString& name) {
        StampFileError(kind, message, canRename, action, name);
    };
    stamper->OnWarning = [this](const QString& text) { appendToLog(text); };
    // A preview gets no such callback: its target is a fresh temporary name, which must be neither
    // renamed by the rule nor checked against existing files.
    if (!preview)
        stamper->OnBatesRange = [this](const QString& first, QString& target, const QString& last) {
            GetOutputFileName(first, target, last);
        };
    return stamper;
}

void TStampWatermarkForm::StampProgress(int32_t total, int32_t index, uint8_t& cancel)
{
    // A single page needs no bar. The index counts from 0, so the third of 5 pages shows as 3 of
    // 5.
    if (total > 1) {
        ProgressBar2->SetMaxValue(total);
        ProgressBar2->SetProgress(index + 1);
        ProgressBar2->setVisible(!FNoWindow);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), index + 1, total);
    }
    // The waiting events are handled before the flag is read. A click on Close that came in
    // meanwhile thus stops the run at this page and not at the next.
    QApplication::processEvents();
    cancel = FRunCancel ? 1 : 0;
}

// Asks what to do about a file error and returns the answer in action, with a new name in name if
// the user chose one. FErrorReported tells runBatch and runPreview that the user has already heard
// about this file, so they give no second message.
void TStampWatermarkForm::StampFileError(uint8_t kind, const QString& message, bool canRename, uint8_t& action,
                                         QString& name)
{
    using namespace pdf::engine;
    FErrorReported = true;
    QString log;
    // Asked in this window, through its prompter: reported, driven, and
    // answered for nobody without ever retrying for ever.
    const TFileErrorPromptScope scope([this](const TFileErrorPrompt& p) {
        return AskFileErrorAsQuestion(
            p,
            [this](const QString& text, int buttons, int unanswered, const QStringList& captions) {
                return FPrompter.Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")), text, buttons,
                                     unanswered, captions);
            },
            [this](const QString& proposed) {
                // Asks again as long as the chosen name is in use. An empty name means that the
                // user gave up, and it ends the loop.
                for (;;) {
                    const QString chosen = FPrompter.AskSaveFile(TranslateText(QStringLiteral("Save as")), proposed);
                    if (chosen.isEmpty() || SaveDialog1CanClose(chosen))
                        return chosen;
                }
            });
    });
    // In a hidden run the text is collected in log instead of being asked, and its lines go to the
    // run log below. The row counts from 0 and is shown from 1, and the number of files is at
    // least 1.
    action = AskFileErrorAction(kind, message, name, canRename, FNoWindow ? &log : nullptr,
                                QStringLiteral("PDF files (*.pdf)|*.pdf"), std::max(FRowCount, 1),
                                FCurrentRow + 1);
    for (const QString& line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        appendToLog(line);
    // A retry or a new name means the file goes on, so it is not yet a failure worth logging.
    if (!FNoWindow && action != faRetry && action != faRename)
        appendToLog(FileErrorMessage(kind) + QStringLiteral(" - ") + message + QLatin1Char(' ') + name);
    // Aborting stops the whole batch and not just this file, as runBatch looks at the flag after
    // each one.
    if (action == faAbort)
        FRunCancel = true;
}

// Settles the name of one output, by the naming rule if there is one, and then makes sure that no
// other file is replaced without a Yes. An empty targetName together with FTargetRefused means
// that this file is not to be written, and the reason is in the log by then.
void TStampWatermarkForm::GetOutputFileName(const QString& batesStart, QString& targetName, const QString& batesEnd)
{
    if (FNaming) {
        if (!batesStart.isEmpty()) {
            // The evaluator holds a pointer to FNamingValues, so assigning to it here is enough to
            // give the rule this file's range. Without a range the values from batesFieldValues,
            // or from an earlier file, stay.
            FNamingValues = QStringList{QStringLiteral("BatesStart=") + batesStart,
                                        QStringLiteral("BatesEnd=") + batesEnd};
        }
        FNaming->BatchTime = CurrentBatchTime();
        QString result;
        if (!FNaming->EvaluateExpression(FCurrentBatchIndex, FNamingElements->Elements, result, QString(), targetName,
                                         -1)) {
            appendToLog(TranslateText(QStringLiteral("The naming rule gives no name")) + QStringLiteral(" (")
                        + FNaming->LastError + QStringLiteral("): ") + FCurrentSource);
            FTargetRefused = true;
            targetName.clear();
            return;
        }
        targetName = MakeValidTargetFileName(targetName, result, false, FileNamingRule->text());
    }
    // No output replaces another file unasked.
    const QFileInfo target(targetName);
    // exists() follows a link and says no if the link leads nowhere, hence the separate test for
    // links. The source itself is let through, because appending and replacing write to its own
    // name.
    if ((target.exists() || target.isSymLink()) && !IsSameFile(FCurrentSource, targetName)) {
        const QString text = TranslateText(QStringLiteral("The file already exists")) + QStringLiteral(":\n")
                             + targetName;
        bool replace = false;
        if (!FNoWindow)
            replace = FPrompter.Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")),
                                    text + QStringLiteral("\n") + TranslateText(QStringLiteral("Replace it?")),
                                    mbYes | mbNo, mrNo,
                                    {TranslateText(QStringLiteral("Replace")), TranslateText(QStringLiteral("Skip"))})
                      == mrYes;
        // A hidden run has nobody to ask, so replace stays false and the existing file is kept.
        if (!replace) {
            appendToLog(TranslateText(QStringLiteral("Not stamped, the target exists and was not replaced"))
                        + QStringLiteral(": ") + targetName);
            FTargetRefused = true;
            targetName.clear();
        }
    }
}

void TStampWatermarkForm::fileFailed(const QString& source, const QString& reason, int row, int rows, bool preview)
{
    const QString title = TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ")
                          + (reason.isEmpty() ? TranslateText(QStringLiteral("Unknown error")) : reason);
    // Every failure stays in the run log, which the window shows at the end.
    appendToLog(title + QLatin1Char(' ') + source);
    if (FNoWindow)
        return;
    // After the last file, or in a preview, there is nothing left to cancel, so OK is the only
    // button. With 3 files this is row 2, while rows 0 and 1 offer Cancel and Ignore. An
    // unanswered question lets the batch go on.
    const bool last = preview || row + 1 >= rows;
    const int answer = FPrompter.Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                                     title + QLatin1Char('\n') + source, last ? mbOK : (mbCancel | mbIgnore),
                                     last ? mrOk : mrIgnore);
    if (!last && answer == mrCancel)
        FRunCancel = true;
}

// Puts the window into its running state. The pages are disabled and the Stamp and Preview buttons
// hidden, but Button2 stays, since it is how the user stops the run. The wait cursor set here is
// taken back in endRun, so each call must be followed by one of endRun.
void TStampWatermarkForm::setBusy(bool busy, bool preview)
{
    FRunning = busy;
    setProperty("busy", busy);
    if (busy && !FNoWindow)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    PageControl1->setEnabled(!busy);
    Button1->setVisible(!busy);
    PreviewBtn->setVisible(!busy);
    Label3->setVisible(busy && !FNoWindow);
    if (busy) {
        const int rows = FilesListView->topLevelItemCount();
        // The file bar is for a batch of several files, and then the taskbar follows it. With one
        // file or a preview, the taskbar follows the page bar.
        const bool files = !preview && rows > 1 && !FNoWindow;
        ProgressBar1->SetMaxValue(preview ? 1 : std::max(rows, 1));
        ProgressBar1->SetProgress(preview ? 1 : 0);
        ProgressBar1->setVisible(files);
        ProgressBar1->SetTaskbarProgress(this, files);
        ProgressBar2->SetTaskbarProgress(this, !files && !FNoWindow);
    }
}

// The counterpart of setBusy, called after a run that threw as well. A hidden run returns before
// the parts that need a window.
void TStampWatermarkForm::endRun(bool closeAfter)
{
    Label3->setVisible(false);
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);
    ProgressBar1->SetTaskbarProgress(this, false);
    ProgressBar2->SetTaskbarProgress(this, false);
    PageControl1->setEnabled(true);
    Button1->setVisible(true);
    PreviewBtn->setVisible(true);
    if (!FNoWindow)
        QApplication::restoreOverrideCursor();
    FRunning = false;
    setProperty("busy", false);
    // External programs were allowed for this run only, and the callback that watches for
    // cancelling is removed along with the permission.
    DynTextJob(*FModel).Apps.Run = false;
    DynTextJob(*FModel).Apps.OnWait = nullptr;
    if (FNoWindow)
        return;
    SelectObject(SelectedObject());
    // The run log is never lost: what went wrong shows in the window.
    if (!FLogText.isEmpty()) {
        RunLogMemo->setPlainText(FLogText);
        RunLogMemo->setVisible(true);
        TWindowDriver::ReportRunLog(FLogText.split(QLatin1Char('\n')));
    }
    if (closeAfter)
        accept();
}

void TStampWatermarkForm::Button2Click()
{
    // While a run is on, the button cancels and the window stays. endRun brings the other buttons
    // back, and a second click then closes.
    if (FRunning && CanRun() && !FForcedClose) {
        FRunCancel = true;
        return;
    }
    close();
}

// Runs the batch or, if the preview button sent it, one preview. The results are left in counters
// and flags, from which RunStampJob makes its exit code. Checks and questions come before setBusy,
// so a refused run leaves the window as it was.
void TStampWatermarkForm::Button1Click(QObject* sender)
{
    // Events are handled during a run, so a second click could start another one inside the first.
    if (FRunning)
        return;
    const bool preview = sender == PreviewBtn;
    FRunCancel = false;
    FCancelled = false;
    FRefused = false;
    FSucceeded = 0;
    FSkipped = 0;
    // Files that could not be read when the list was built are failures of the job, though the run
    // never comes to them. A preview concerns one file and starts from 0.
    FFailed = preview ? 0 : FUnreadable;
    if (!FNoWindow) {
        // A hidden run keeps its log, since the messages from building the list belong to the same
        // job.
        FLogText.clear();
        RunLogMemo->clear();
        RunLogMemo->setVisible(false);
    }
    const auto refuse = [this](const QString& text) {
        FRefused = true;
        FPrompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")), text);
        if (!FNoWindow && !FLogText.isEmpty())
            TWindowDriver::ReportRunLog(FLogText.split(QLatin1Char('\n')));
    };
    if (FModel->Count() == 0) {
        refuse(TranslateText(QStringLiteral("The stamp has no objects: nothing was stamped")));
        return;
    }
    if (FilesListView->topLevelItemCount() == 0) {
        refuse(TranslateText(QStringLiteral("No file of the job can be read: nothing was stamped")));
        return;
    }
    QString folder;
    if (!preview && SaveMode() == 2) {
        // The folder given with the job is used if it exists. Otherwise the user is asked,
        // starting at the first file's folder, and cancelling that question ends the run quietly
        // without counting as refused.
        if (!FOutputFolder.isEmpty() && QFileInfo(FOutputFolder).isDir()) {
            folder = FOutputFolder;
        } else if (FNoWindow) {
            // Nothing is written when the folder is not there.
            refuse(TranslateText(QStringLiteral("The output folder does not exist")) + QStringLiteral(": ")
                   + FOutputFolder);
            return;
        } else {
            const QString start = FBatchFiles.empty() ? QString() : QFileInfo(FBatchFiles[0].FileName).absolutePath();
            folder = FPrompter.AskFolder(TranslateText(QStringLiteral("Select destination folder")), start);
            raise();
            activateWindow();
            if (folder.isEmpty()) {
                QApplication::beep();
                return;
            }
        }
        // The file name is later simply appended to the folder, which therefore has to end with a
        // slash: "out" becomes "out/".
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }
    if (!reviewExternalApps()) {
        FRefused = true;
        return;
    }
    auto stamper = newStamper(preview);
    setBusy(true, preview);
    bool closeAfter = false;
    try {
        if (preview) {
            runPreview(*stamper);
        } else {
            runBatch(*stamper, folder);
            // A run that left something undone stays open to say so.
            closeAfter = FSucceeded > 0 && FFailed == 0 && FSkipped == 0 && !FRunCancel;
        }
    } catch (const std::exception& e) {
        appendToLog(TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ")
                    + QString::fromUtf8(e.what()));
        ++FFailed;
        // After an exception the window is to close, and this flag keeps FormCloseQuery and
        // Button2Click from treating that as a request to cancel.
        FForcedClose = true;
        closeAfter = true;
    }
    FCancelled = FRunCancel;
    // The stamper calls back into this window and its naming rule, so it goes first. The naming
    // objects follow, and only then does endRun possibly close the window.
    stamper.reset();
    FNaming.reset();
    FNamingElements.reset();
    endRun(closeAfter);
}

void TStampWatermarkForm::runPreview(pdf::engine::TStampPDFDocument& stamper)
{
    // The page preview lets go of its file, which the run reads.
    if (FPagePreview)
        FPagePreview->FreePreviewImage();
    // The current row is taken if anything is selected, else the first. Button1Click has made sure
    // that there is at least one.
    QTreeWidgetItem* item = FilesListView->currentItem();
    if (!item || FilesListView->selectedItems().isEmpty())
        item = FilesListView->topLevelItem(0);
    const int row = FilesListView->indexOfTopLevelItem(item);
    const int batchIndex = item->data(colFile, kBatchIndexRole).toInt();
    const QString source = FBatchFiles[size_t(batchIndex)].FileName;
    FRowCount = 1;
    FCurrentRow = 0;
    FCurrentBatchIndex = batchIndex;
    FCurrentSource = source;
    // A label that has not been laid out may be very narrow. The least width of 200 pixels keeps
    // the shortened name readable.
    Label3->setText(MinimizeName(source, Label3->fontMetrics(), std::max(Label3->width(), 200)));
    // Previews go into the private temporary folder.
    QString target;
    try {
        const QString folder = GetTempFolder();
        if (!folder.isEmpty())
            target = GetUniqueTempFileName(folder, QStringLiteral(".pdf"));
    } catch (const ETempFileNameError&) {
        target.clear();
    }
    if (target.isEmpty()) {
        ++FFailed;
        fileFailed(source, TranslateText(QStringLiteral("no temporary file can be made")), 0, 1, true);
        return;
    }
    FErrorReported = false;
    const bool ok = stamper.StampFile(source, target, FileRule(row).toLatin1(), false, false,
                                      FModel->DynamicText.BatesLogToFile != 0);
    if (!ok) {
        // A failed or cancelled run may have left part of a file under the temporary name.
        QFile::remove(target);
        ++FFailed;
        if (!FErrorReported && !FRunCancel)
            fileFailed(source, stamper.LastError, 0, 1, true);
        return;
    }
    // The old previews go only once the new one has been made, so a failed preview does not cost
    // the user the last good one. They are reported first, as the list forgets their names when it
    // is cleared.
    for (const QString& old : PreviewFiles())
        reportDeleted(old);
    FPreviewFiles->Clear();
    FPreviewFiles->Add(target);
    reportStampOutput(target, true);
    // If the driver takes over the opening, no viewer is started here.
    if (!TWindowDriver::ReportOpen(target))
        ShellOpenFileW(target, QString());
}

void TStampWatermarkForm::runBatch(pdf::engine::TStampPDFDocument& stamper, const QString& folder)
{
    const int rows = FilesListView->topLevelItemCount();
    FRowCount = rows;
    const QString rule = FileNamingRule->text();
    // An empty rule and "[F]" both mean the file's own name. The naming objects then stay null,
    // and GetOutputFileName keeps the target as it is.
    if (GiveStampedFilesNewNameCheckBox->isChecked() && !rule.isEmpty() && rule != QLatin1String("[F]")) {
        FNamingValues = batesFieldValues();
        FNaming = std::make_unique<TReplaceWithMetadata>(&FBatchFiles, FFunctionScripts.get());
        FNaming->NamedValues = &FNamingValues;
        // Values from documents become plain names: the rule's own text
        // alone decides folders.
        FNaming->FileNameValues = true;
        // The rule is parsed once for the whole batch, and its elements are evaluated anew for
        // each file. The Bates values are passed along, so they have to be set before this.
        FNamingElements = std::make_unique<TNamingElements>();
        bool needsMetadata = false;
        ParseRenameExpression(rule, FFunctionScripts.get(), FNamingElements->Elements, needsMetadata,
                              MetadataFields(), &FNamingValues);
    }
    const bool log = FModel->DynamicText.BatesLogToFile != 0;
    bool backup = SaveMode() == 1;
    for (int row = 0; row < rows; ++row) {
        const int mode = SaveMode();
        QTreeWidgetItem* item = FilesListView->topLevelItem(row);
        const int batchIndex = item->data(colFile, kBatchIndexRole).toInt();
        const QString source = FBatchFiles[size_t(batchIndex)].FileName;
        ProgressBar1->SetProgress(row + 1);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), row + 1, rows);
        Label3->setText(MinimizeName(source, Label3->fontMetrics(), std::max(Label3->width(), 200)));
        // In modes 0 and 1 the output goes to the source's own name. In mode 2 it is the folder
        // plus the name, so "a/x.pdf" with "out/" gives "out/x.pdf".
        QString target = source;
        if (mode == 2) {
            const QFileInfo fi(source);
            target = folder + fi.fileName();
            // The same folder is the same directory, whatever its spelling.
            if (IsSameFile(fi.absolutePath(), folder))
                backup = true;
        }
        // Both flags tell what happened to one file and are set from callbacks while it is
        // stamped, so they must be clear before each.
        FErrorReported = false;
        FTargetRefused = false;
        FCurrentRow = row;
        FCurrentBatchIndex = batchIndex;
        FCurrentSource = source;
        const bool ok = stamper.StampFile(source, target, FileRule(row).toLatin1(), backup, false, log);
        ProgressBar2->setVisible(false);
        // Exactly one of four outcomes applies: stamped, skipped by the user's answer, cancelled,
        // or failed. A cancelled file counts as neither failed nor skipped. A refused target in a
        // hidden run lands under failed, so that the job's exit code shows it.
        if (ok) {
            ++FSucceeded;
            // The stamper's own output name is reported, because the naming rule may have changed
            // the target.
            reportStampOutput(stamper.LastOutput, false);
        } else if (FTargetRefused && !FNoWindow && !FRunCancel) {
            // Skipped by the person's answer: said in the log already.
            ++FSkipped;
        } else if (FRunCancel && !FErrorReported && !FTargetRefused) {
            appendToLog(TranslateText(QStringLiteral("Cancelled")) + QStringLiteral(": ") + source);
        } else {
            ++FFailed;
            if (!FErrorReported && !FTargetRefused)
                fileFailed(source, stamper.LastError, row, rows, false);
        }
        // Handles a click on Close that came in after the file's last progress call, so that it
        // still stops the batch before the next file.
        QApplication::processEvents();
        if (FRunCancel)
            break;
    }
}

// ---- the job's run -----------------------------------------------------------------------------

int RunStampJob(TStampCfg& cfg, TBatchFileArray& files, int icon)
{
    auto form = std::make_unique<TStampWatermarkForm>();
    // Without ShowErrors a job of the command line runs with no window: it
    // takes the job's answers and says everything on standard error.
    const bool hidden = cfg.ShowErrors == 0 && cfg.RunDirectly != 0;
    // Set before the configuration is applied, so that its failures already go to standard error
    // and no dialog comes up.
    form->SetNoWindow(hidden);
    // With neither a template nor a direct run, the configuration is not applied, and the window
    // starts with the user's stored settings.
    if (!cfg.TemplateFile.isEmpty() || cfg.RunDirectly != 0) {
        if (!form->ApplyStampCfg(cfg)) {
            // A window that is not hidden does not print its log while it runs. It is never shown
            // in this case, so the reason is printed here.
            if (!hidden)
                std::fprintf(stderr, "PDF-Tessivo: %s\n", form->LogText().toUtf8().constData());
            return 1;
        }
    }
    form->SetBatchFiles(files);
    if (hidden) {
        // FormShow builds the list for a shown window. A hidden one never gets there, so it is
        // built by hand before the run.
        form->BuildFilesList();
        form->Button1Click(form->Button1);
        // A job succeeds only if it was not refused, nothing failed and at least one file was
        // stamped. Files that could not be read count as failed, so one of them is enough for exit
        // code 1.
        const bool ok = !form->RunRefused() && form->FailedFiles() == 0 && form->SucceededFiles() > 0;
        // The results are read before the window goes. Its destructor then saves changed settings
        // and removes its previews before the job returns.
        form.reset();
        return ok ? 0 : 1;
    }
    form->setProperty("IconNumber", icon);
    const int code = ExecToolWindow(form.get(), [&] {
        // For a shown window a cancelled run counts as unsuccessful too, along with refused runs
        // and failed files.
        return form->RunRefused() || form->FailedFiles() > 0 || form->RunCancelled();
    });
    form.reset();
    return code;
}

} // namespace tessivo::stamps
