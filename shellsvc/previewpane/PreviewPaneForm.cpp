/*
 * Shows a document in a window that a host drives through a reference-counted interface, using a
 * built-in reader, a preview handler object or an outside viewer. The constructor builds the
 * widgets, then m_previewers, then reads the settings, whose saved choice is matched against that
 * list. The host gives a parent and rectangle, calls an Initialize method, which picks a previewer
 * by file type and remembers the source, then DoPreview, which embeds or floats the window and
 * runs EnsureViewer and ShowDocument. m_current indexes m_previewers, and changing it frees the
 * old viewer. Unload closes the document and keeps the window.
 */
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include "core/base/Messages.h"
#include "core/shell/openwith/ShellOpenWith.h"
#include "core/text/StrUtils.h"
#include "core/ui/FormBase.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "platform/settings/SettingsStore.h"
#include "reader/form/ReaderForm.h"
#include "reader/hosts/HostPreview.h"
#include "reader/hosts/ViewerHosts.h"
#include "reader/framework/DocumentRenderHandler.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "shell/props/FilePropertyStore.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessivo::shellsvc {

using platform::RegKey;
using platform::RootKey;
using platform::com::ComPtr;

namespace {

// Indexed by m_zoomLevel, which ZoomPlusClick and ZoomPlusRightRelease hold between 0 and 3. The 3
// in ZoomPlusClick is the last index of this table, so a factor added here needs that limit
// changed too.
constexpr double kZoomFactors[] = {1.0, 1.5, 2.0, 3.0};
// Milliseconds between two looks at the cursor while the toolbar hides itself.
constexpr int kTimer1Interval = 250;
// Shorter than one timer interval, so a slide is normally over by the next tick; a tick that comes
// during a slide does nothing.
constexpr int kSlideMs = 200;
// The guide's page of the preview pane.
constexpr int kHelpContext = 4000;
// Stands in the left edge of m_metadataWindowBounds while no rectangle is known. SaveSettings
// skips MPBounds as long as it finds this value there.
constexpr int kNotFromSettings = -100;

// Panes made in this process, for the driver's reports: a window reused for
// the next file keeps its number.
std::atomic<int> g_panesMade{0};

QString tr(const char* text)
{
    return TranslateText(QString::fromUtf8(text));
}

// Items of features a later build fills in: there, disabled, and saying so.
void markNotAvailable(QObject* item)
{
    const QString why = tr(kNotAvailableHere);
    if (auto* action = qobject_cast<QAction*>(item)) {
        action->setEnabled(false);
        action->setToolTip(why);
        action->setStatusTip(why);
    } else if (auto* widget = qobject_cast<QWidget*>(item)) {
        widget->setEnabled(false);
        widget->setToolTip(why);
    } else if (auto* menu = qobject_cast<QMenu*>(item)) {
        menu->setEnabled(false);
        menu->setToolTip(why);
    }
}

QAction* checkItem(QMenu* menu, const char* name, const char* caption)
{
    QAction* a = menu->addAction(tr(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    return a;
}

QAction* separator(QMenu* menu, const char* name)
{
    QAction* a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// A COLORREF keeps red in its lowest byte and blue in its third, the reverse of the usual RGB
// notation: 0x00112233 gives red 0x33, green 0x22 and blue 0x11.
QColor fromColorRef(COLORREF c)
{
    return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

// A stored rectangle is used only where some screen shows it: it is moved
// onto the nearest screen's work area and no larger than that area.
QRect onScreenWorkArea(const QRect& r)
{
    // The centre decides which screen the rectangle belongs to; when it lies on none, the primary
    // screen is taken. Without any screen the rectangle is returned unchanged.
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return r;
    const QRect area = screen->availableGeometry();
    QRect b = r;
    // The size is cut before the position is, so that the upper bounds of the two moves below do
    // not fall under their lower bounds, which std::clamp requires. QRect::right() is left + width
    // - 1, hence the + 1: with an area from 0 to 1919, a window 400 wide stored at left 1900 is
    // moved to 1919 - 400 + 1 = 1520.
    b.setWidth(std::clamp(b.width(), 1, std::max(1, area.width())));
    b.setHeight(std::clamp(b.height(), 1, std::max(1, area.height())));
    b.moveLeft(std::clamp(b.left(), area.left(), area.right() - b.width() + 1));
    b.moveTop(std::clamp(b.top(), area.top(), area.bottom() - b.height() + 1));
    return b;
}

int screenHeight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Zero without a screen; LoadSettings then limits the metadata pane to |0 - 100| = 100 pixels.
    return screen ? screen->geometry().height() : 0;
}

} // namespace

// ---------------------------------------------------------------- caption panel

TCaptionPanel::TCaptionPanel(QWidget* parent) : QWidget(parent)
{
    // Without this the Window colour that SetBackgroundColor puts into the palette would not be
    // painted.
    setAutoFillBackground(true);
    FontColor = palette().color(QPalette::WindowText);
}

void TCaptionPanel::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TCaptionPanel::paintEvent(QPaintEvent*)
{
    if (m_caption.isEmpty())
        return;
    // The text is drawn on the panel itself, under the viewer widgets its layout holds. It can be
    // read only where no viewer covers it, which is why the code that sets a failure caption also
    // hides the handler host or the reader.
    QPainter p(this);
    p.setPen(FontColor);
    p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, m_caption);
}

// ---------------------------------------------------------------- creation

TPreviewPaneForm::TPreviewPaneForm(std::vector<TPDFReaderInfo> extraPreviewers)
{
    setObjectName(QStringLiteral("PreviewPaneForm"));
    m_serial = ++g_panesMade;
    // The kinds of documents the built-in previewer shows.
    static const bool registered = [] {
        // The initialiser of a local static runs once in the process, so the handlers and stores
        // are installed by the first pane and later panes skip this.
        reader::RegisterPdfDocumentHandler();
        reader::RegisterPictureDocumentHandlers();
        // The metadata pane reads and writes through the program's own stores.
        InstallFilePropertyStores();
        return true;
    }();
    (void)registered;
    // The lifetime belongs to the reference count: Release deletes the pane, and closing its
    // window must not.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_extraPreviewers = std::move(extraPreviewers);
    createControls();
    FormCreate();
}

// Has to run before FormCreate: LoadSettings writes the stored flags straight into the menu
// actions made here, and the click handlers read them back as the pane's state. The actions are
// the only place where those flags are kept.
void TPreviewPaneForm::createControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MainToolBar = new QToolBar(this);
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    MainToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout->addWidget(MainToolBar);

    MainPopupMenu = new QMenu(this);
    MainPopupMenu->setObjectName(QStringLiteral("MainPopupMenu"));
    // Qt menus hide the tooltips of their items by default; markNotAvailable gives its reason in a
    // tooltip, which would otherwise not appear in this menu.
    MainPopupMenu->setToolTipsVisible(true);
    ChoosePreviewerMnu = MainPopupMenu->addMenu(tr("Choose the previewer"));
    ChoosePreviewerMnu->setObjectName(QStringLiteral("ChoosePreviewerMnu"));
    ChoosePreviewerMnu->menuAction()->setObjectName(QStringLiteral("ChoosePreviewerMnu"));
    // The submenu is filled when the main menu opens, because the previewers it offers depend on
    // the type of the current file.
    connect(MainPopupMenu, &QMenu::aboutToShow, this, [this] { UpdatePreviewerMenu(); });
    ViewMetadataPane = checkItem(MainPopupMenu, "ViewMetadataPane", "&View the metadata pane");
    MetadataPaneOnStandaloneWindow
        = checkItem(MainPopupMenu, "MetadataPaneOnStandaloneWindow", "Metadata pane in its own window");
    RenameFromMetadataPane = checkItem(MainPopupMenu, "RenameFromMetadataPane", "Rename from the metadata pane");
    N1 = separator(MainPopupMenu, "N1");
    Autohidethetoolbar = checkItem(MainPopupMenu, "Autohidethetoolbar", "Auto-hide the toolbar");
    MetadataCaptureAssistant = checkItem(MainPopupMenu, "MetadataCaptureAssistant", "Metadata capture assistant");
    N2 = separator(MainPopupMenu, "N2");
    StandAlone = checkItem(MainPopupMenu, "StandAlone", "Stand-alone window");
    AlwaysOnTop = checkItem(MainPopupMenu, "AlwaysOnTop", "Always on top");
    N3 = separator(MainPopupMenu, "N3");
    OpenWithMnuItem = MainPopupMenu->addAction(tr("Open with"));
    OpenWithMnuItem->setObjectName(QStringLiteral("OpenWithMnuItem"));
    EasyPopupMenuItem1 = separator(MainPopupMenu, "EasyPopupMenuItem1");
    // The capture assistant comes with a build that has one.
    if (!CaptureAssistantFactory())
        markNotAvailable(MetadataCaptureAssistant);
    // These handlers hang on triggered, which a click or trigger() emits but setChecked() does
    // not. Code that sets a check itself, as LoadSettings and closeEvent do, therefore has to call
    // the matching click method where it wants the effect.
    connect(ViewMetadataPane, &QAction::triggered, this, [this] { ViewMetadataPaneClick(); });
    connect(MetadataPaneOnStandaloneWindow, &QAction::triggered, this, [this] { MetadataPaneOnStandaloneWindowClick(); });
    connect(RenameFromMetadataPane, &QAction::triggered, this, [this] { RenameFromMetadataPaneClick(); });
    connect(MetadataCaptureAssistant, &QAction::triggered, this, [this] {
        // The check has already flipped when triggered arrives, so isChecked() tells the state the
        // user asked for. Unchecking hides the assistant and keeps the object.
        if (MetadataCaptureAssistant->isChecked())
            OpenCaptureAssistant();
        else if (m_captureAssistant)
            m_captureAssistant->Hide();
    });
    connect(Autohidethetoolbar, &QAction::triggered, this, [this] { AutohidethetoolbarClick(); });
    connect(StandAlone, &QAction::triggered, this, [this] { StandAloneClick(StandAlone); });
    connect(AlwaysOnTop, &QAction::triggered, this, [this] { AlwaysOnTopClick(); });

    SelectReaderBtn = new QToolButton(MainToolBar);
    SelectReaderBtn->setObjectName(QStringLiteral("SelectReaderBtn"));
    SelectReaderBtn->setIcon(QApplication::windowIcon());
    SelectReaderBtn->setToolTip(tr("Preview Handler Tools"));
    MainToolBar->addWidget(SelectReaderBtn);
    connect(SelectReaderBtn, &QToolButton::clicked, this, [this] { selectReaderBtnClick(); });

    ZoomPlusBtn = new QToolButton(MainToolBar);
    ZoomPlusBtn->setObjectName(QStringLiteral("ZoomPlusBtn"));
    ZoomPlusBtn->setText(QStringLiteral("+"));
    ZoomPlusBtn->setToolTip(tr("Zoom (right-click: zoom out)"));
    // clicked comes for the left button only; the filter catches the release of the right button,
    // which zooms out.
    ZoomPlusBtn->installEventFilter(this);
    MainToolBar->addWidget(ZoomPlusBtn);
    connect(ZoomPlusBtn, &QToolButton::clicked, this, [this] { ZoomPlusClick(); });

    TakeSnapshotBtn = new QToolButton(MainToolBar);
    TakeSnapshotBtn->setObjectName(QStringLiteral("TakeSnapshotBtn"));
    TakeSnapshotBtn->setText(tr("Snapshot"));
    markNotAvailable(TakeSnapshotBtn);
    MainToolBar->addWidget(TakeSnapshotBtn);

    ShowMetadataBtn = new QToolButton(MainToolBar);
    ShowMetadataBtn->setObjectName(QStringLiteral("ShowMetadataBtn"));
    ShowMetadataBtn->setText(tr("Metadata"));
    // The caption carries an & for its menu mnemonic, which a tooltip would show as a character:
    // "&View" becomes "View".
    ShowMetadataBtn->setToolTip(ViewMetadataPane->text().remove(QLatin1Char('&')));
    MainToolBar->addWidget(ShowMetadataBtn);
    connect(ShowMetadataBtn, &QToolButton::clicked, this, [this] { ShowMetadataBtnClick(); });

    OpenExternalToolButton = new QToolButton(MainToolBar);
    OpenExternalToolButton->setObjectName(QStringLiteral("OpenExternalToolButton"));
    OpenExternalToolButton->setText(tr("Open with"));
    MainToolBar->addWidget(OpenExternalToolButton);

    ToolButton2 = MainToolBar->addSeparator();
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));

    MetadataPanelSplitter = new QSplitter(Qt::Vertical, this);
    MetadataPanelSplitter->setObjectName(QStringLiteral("MetadataPanelSplitter"));
    layout->addWidget(MetadataPanelSplitter, 1);

    PreviewScrollBox = new QScrollArea(MetadataPanelSplitter);
    PreviewScrollBox->setObjectName(QStringLiteral("PreviewScrollBox"));
    PreviewScrollBox->setFrameShape(QFrame::NoFrame);
    // PreviewScrollBoxResize sets the size of PreviewPanel itself. A resizable widget would be
    // stretched back to the viewport and lose its zoom.
    PreviewScrollBox->setWidgetResizable(false);
    PreviewPanel = new TCaptionPanel;
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    auto* panelLayout = new QVBoxLayout(PreviewPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    PreviewScrollBox->setWidget(PreviewPanel);
    // The viewport is watched rather than the scroll area, because the space left for the panel
    // also changes when a scroll bar comes or goes.
    PreviewScrollBox->viewport()->installEventFilter(this);
    MetadataPanelSplitter->addWidget(PreviewScrollBox);

    MetadataPanel = new QWidget(MetadataPanelSplitter);
    MetadataPanel->setObjectName(QStringLiteral("MetadataPanel"));
    auto* metaLayout = new QVBoxLayout(MetadataPanel);
    metaLayout->setContentsMargins(0, 0, 0, 0);
    MetadataOptToolBar = new QToolBar(MetadataPanel);
    MetadataOptToolBar->setObjectName(QStringLiteral("MetadataOptToolBar"));
    SaveMetadataBtn = new QToolButton(MetadataOptToolBar);
    SaveMetadataBtn->setObjectName(QStringLiteral("SaveMetadataBtn"));
    SaveMetadataBtn->setText(tr("Save"));
    CancelMetadataChanges = new QToolButton(MetadataOptToolBar);
    CancelMetadataChanges->setObjectName(QStringLiteral("CancelMetadataChanges"));
    CancelMetadataChanges->setText(tr("Cancel"));
    MetadataOptToolBar->addWidget(SaveMetadataBtn);
    MetadataOptToolBar->addWidget(CancelMetadataChanges);
    MetadataOptToolBar->setVisible(false);
    metaLayout->addWidget(MetadataOptToolBar);
    connect(SaveMetadataBtn, &QToolButton::clicked, this, [this] { SaveMetadataBtnClick(); });
    connect(CancelMetadataChanges, &QToolButton::clicked, this, [this] { CancelMetadataChangesClick(); });
    WarningMsgPaintBox = new TWarningBar(MetadataPanel);
    WarningMsgPaintBox->setObjectName(QStringLiteral("WarningMsgPaintBox"));
    WarningMsgPaintBox->setVisible(false);
    WarningMsgPaintBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    metaLayout->addWidget(WarningMsgPaintBox);
    MetadataVST = new TMetadataTree(this, MetadataPanel);
    MetadataVST->setObjectName(QStringLiteral("MetadataVST"));
    MetadataVST->setColumnCount(2);
    MetadataVST->setHeaderHidden(true);
    MetadataVST->setRootIsDecorated(false);
    MetadataVST->setProperty("columnNames", QStringList{QStringLiteral("Property"), QStringLiteral("Value")});
    // The view starts no edit of its own; edits begin through EditMetadataRow, called from the two
    // connections below.
    MetadataVST->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MetadataVST->setItemDelegate(new TPropertyEditLink(this));
    MetadataVST->installEventFilter(this);
    metaLayout->addWidget(MetadataVST);
    // A new row edits its value once the selection settled; a click edits
    // the selected row.
    connect(MetadataVST, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item)
            return;
        const int row = MetadataVST->indexOfTopLevelItem(item);
        // The row is remembered by number and checked again when the event loop gets here, since
        // the selection may have moved or an edit may have begun meanwhile. Passing this as the
        // context cancels the call if the pane is destroyed first.
        QTimer::singleShot(0, this, [this, row] {
            if (MetadataVST->currentIndex().row() == row && !MetadataVST->IsEditing())
                EditMetadataRow(row);
        });
    });
    // Needed beside currentItemChanged, which stays silent when the row clicked is already the
    // current one.
    connect(MetadataVST, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (!MetadataVST->IsEditing())
            EditMetadataRow(MetadataVST->indexOfTopLevelItem(item));
    });
    MetadataPanelSplitter->addWidget(MetadataPanel);
    // Child 0 is the preview, which the splitter may not drag shut; the metadata panel may be.
    MetadataPanelSplitter->setCollapsible(0, false);
    connect(MetadataPanelSplitter, &QSplitter::splitterMoved, this, [this] {
        if (m_metadataWindow)
            return;
        // Entry 1 is the metadata panel's height. A drag down to 0 is stored as 1, the value that
        // stands for a closed pane: LoadSettings checks the menu item only for heights above 1.
        // While the metadata has its own window the splitter says nothing about it, so the handler
        // has left by then.
        const QList<int> sizes = MetadataPanelSplitter->sizes();
        if (sizes.size() == 2 && sizes[1] != m_metadataPanelHeight)
            SetMetadataPanelHeight(std::max(1, sizes[1]));
    });
    // Hidden until the pane is asked for.
    MetadataPanel->setVisible(false);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kTimer1Interval);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// The steps depend on each other. The list of previewers comes first, because LoadSettings selects
// a saved entry by finding it there; the built-in one at index 0 is taken only if that selected
// nothing. The click methods follow because loading the checks did not run them. The null given to
// StandAloneClick marks this as set-up, so it neither shows the window nor loads a document.
void TPreviewPaneForm::FormCreate()
{
    // 1. Hints: Qt shows tooltips in every window of the process, also one
    // inside another program's window, so nothing has to be switched on.
    // 2.
    BuildPreviewerList(std::move(m_extraPreviewers));
    m_extraPreviewers.clear();
    // 3.
    m_metadataPanelHeight = 1;
    LoadSettings();
    // 4. No document is shown yet.
    if (m_current < 0)
        SelectPreviewer(0);
    // 5.
    AutohidethetoolbarClick();
    StandAloneClick(nullptr);
    if (!IsStandAlone())
        setWindowFlag(Qt::FramelessWindowHint, true);
    // 6.
    setWindowTitle(tr("Preview Handler Tools"));
    // sendEvent delivers at once, so event() has dealt with the scale before the constructor
    // returns.
    m_scaleFactor = ScaleFormForMonitor(this);
    TRescaleEvent rescale(0, m_scaleFactor);
    QCoreApplication::sendEvent(this, &rescale);
}

// The settings are saved while the actions and the previewer list they come from still exist. The
// viewers go next, and the host panel after them: freeHostPanel takes the pane out of the panel
// first, since deleting a parent widget would delete the pane a second time from within its own
// destructor.
TPreviewPaneForm::~TPreviewPaneForm()
{
    // FormDestroy.
    m_destroying = true;
    Timer1.stop();
    if (m_metadataWindow) {
        m_metadataWindow->Tag = 1;
        m_metadataWindow->close();
    }
    m_captureAssistant.reset();
    m_sourceStream.reset();
    m_pendingChanges.reset();
    SaveSettings();
    m_outsideViewer.reset();
    delete m_handlerHost.data();
    FreeBuiltinReader(true);
    freeHostPanel();
    m_site.reset();
}

reader::TDocumentReaderForm* TPreviewPaneForm::BuiltinReader() const
{
    return m_builtinReader.data();
}

reader::THostPreviewHandler* TPreviewPaneForm::HandlerHost() const
{
    return m_handlerHost.data();
}

// ---------------------------------------------------------------- IUnknown

HRESULT TPreviewPaneForm::QueryInterface(REFIID riid, void** object)
{
    // Keeps the COM rules: a null result pointer gives E_POINTER, an unknown interface leaves null
    // behind, and a pointer handed out carries a reference the caller must release. Both accepted
    // ids yield the same address, so callers can compare identities.
    if (!object)
        return E_POINTER;
    if (riid == IUnknown::iid || riid == IPreviewHandlerContainer::iid) {
        *object = static_cast<IPreviewHandlerContainer*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TPreviewPaneForm::AddRef()
{
    return ULONG(++m_refCount);
}

ULONG TPreviewPaneForm::Release()
{
    // The count is copied before the delete, because the return statement may no longer touch a
    // member. A count driven below zero is reported as 0.
    const LONG left = --m_refCount;
    if (left == 0)
        delete this;
    return ULONG(std::max<LONG>(left, 0));
}

// ---------------------------------------------------------------- settings

void TPreviewPaneForm::LoadSettings()
{
    // 1.
    m_standAloneBounds = geometry();
    m_metadataWindowBounds = QRect(kNotFromSettings, 0, 0, 0);
    bool selected = false;
    // 2. The window's own values live under the user's root only; the key is
    // not made by reading.
    try {
        const auto key = RegKey::open(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey), false, false);
        if (key) {
            // A saved entry that matches nothing in the list leaves selected false, and step 3
            // below then tries the remembered ".pdf" handler.
            if (const auto saved = key->readString(QStringLiteral("InUsePrvHandler")))
                selected = SelectSavedPreviewer(TPDFReaderInfo::Create(*saved));
            if (const auto h = key->readDWord(QStringLiteral("MetadataPanelH"))) {
                // The stored number is read as signed and held between 1 and the screen height
                // less 100. On a screen 1080 high, 5000 becomes 980, while 0 and 0xFFFFFFFF, which
                // reads as -1, both become 1, the closed pane.
                const qint64 value = qint32(*h);
                const qint64 limit = std::llabs(qint64(screenHeight()) - 100);
                m_metadataPanelHeight = int(std::max<qint64>(1, std::min(limit, value)));
                ViewMetadataPane->setChecked(m_metadataPanelHeight > 1);
            }
            const std::pair<const char*, QAction*> flags[] = {
                {"AutoHideToolbar", Autohidethetoolbar},
                {"EnableMetadataAssistant", MetadataCaptureAssistant},
                {"RenameFromMetadataPane", RenameFromMetadataPane},
                {"AlwaysOnTop", AlwaysOnTop},
                {"StandAlone", StandAlone},
            };
            // A value that is absent leaves its item as it was; any number other than 0 checks it.
            for (const auto& [name, item] : flags)
                if (const auto v = key->readDWord(QString::fromLatin1(name)))
                    item->setChecked(*v != 0);
            if (key->valueExists(QStringLiteral("StandAlone"))) {
                QRect b = m_standAloneBounds;
                // Edges are signed, since a screen left of or above the primary one has negative
                // coordinates: 0xFFFFFF9C is -100. Each value is optional and replaces just its
                // own part of the current geometry.
                if (const auto v = key->readDWord(QStringLiteral("FormLeft")))
                    b.moveLeft(qint32(*v));
                if (const auto v = key->readDWord(QStringLiteral("FormTop")))
                    b.moveTop(qint32(*v));
                if (const auto v = key->readDWord(QStringLiteral("FormWidth")))
                    b.setWidth(qint32(*v));
                if (const auto v = key->readDWord(QStringLiteral("FormHeight")))
                    b.setHeight(qint32(*v));
                m_standAloneBounds = onScreenWorkArea(b);
            }
            if (const auto mp = key->readBinary(QStringLiteral("MPBounds")); mp && mp->size() == 16) {
                // Four 32-bit integers hold left, top, right and bottom, the last two lying just
                // outside the rectangle. QRect counts its right and bottom as inside, so 1 is
                // taken off here and added again in SaveSettings: 100, 100, 400, 300 gives a
                // window of 300 by 200. A value of any other length than 16 bytes is passed over.
                qint32 v[4];
                std::memcpy(v, mp->constData(), 16);
                m_metadataWindowBounds = onScreenWorkArea(QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1)));
            }
            if (const auto v = key->readDWord(QStringLiteral("MPStandAlone")))
                MetadataPaneOnStandaloneWindow->setChecked(*v != 0);
        }
    } catch (...) {
        // 4. A store that cannot be read leaves the defaults.
    }
    // 3. The handler ".pdf" had before the program's own.
    if (!selected) {
        // Only tried when no saved choice matched. The stored class id is wrapped in an entry of
        // type 1, and it takes effect only if BuildPreviewerList put that handler in the list.
        const QString before = ReadRegistryText(QLatin1String(kRememberedHandlersKey), QStringLiteral(".pdf"), true);
        if (!before.isEmpty())
            SelectSavedPreviewer(TPDFReaderInfo{QString(), 1, before, 0});
    }
    // 5.
    ShowMetadataBtn->setProperty("hint", m_metadataPanelHeight < 2
                                             ? ViewMetadataPane->text().remove(QLatin1Char('&'))
                                             : tr("Hide the metadata pane"));
}

// Called from the destructor, so nothing may be thrown out of it: an error from the store ends the
// saving, and values already written stay.
void TPreviewPaneForm::SaveSettings()
{
    try {
        auto key = RegKey::open(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey), true, true);
        if (!key)
            return;
        // Only the choice for PDF files outlives the window.
        if (m_current >= 0 && ExtensionOf(m_metadataFileName).toLower() == QLatin1String(".pdf"))
            key->writeString(QStringLiteral("InUsePrvHandler"), m_previewers[size_t(m_current)].ToText());
        // The height goes out as an unsigned number and is read back as signed by LoadSettings.
        key->writeDWord(QStringLiteral("MetadataPanelH"), quint32(m_metadataPanelHeight));
        key->writeDWord(QStringLiteral("AutoHideToolbar"), Autohidethetoolbar->isChecked());
        key->writeDWord(QStringLiteral("EnableMetadataAssistant"), MetadataCaptureAssistant->isChecked());
        key->writeDWord(QStringLiteral("StandAlone"), StandAlone->isChecked());
        key->writeDWord(QStringLiteral("AlwaysOnTop"), AlwaysOnTop->isChecked());
        key->writeDWord(QStringLiteral("RenameFromMetadataPane"), RenameFromMetadataPane->isChecked());
        // A visible stand-alone window may have been moved since its bounds were last noted. For a
        // hidden one the kept rectangle is written, which Unload took before hiding it.
        if (IsStandAlone() && isVisible())
            m_standAloneBounds = geometry();
        key->writeDWord(QStringLiteral("FormLeft"), quint32(m_standAloneBounds.left()));
        key->writeDWord(QStringLiteral("FormTop"), quint32(m_standAloneBounds.top()));
        key->writeDWord(QStringLiteral("FormWidth"), quint32(m_standAloneBounds.width()));
        key->writeDWord(QStringLiteral("FormHeight"), quint32(m_standAloneBounds.height()));
        if (m_metadataWindowBounds.left() != kNotFromSettings) {
            const qint32 v[4] = {m_metadataWindowBounds.left(), m_metadataWindowBounds.top(),
                                 m_metadataWindowBounds.right() + 1, m_metadataWindowBounds.bottom() + 1};
            key->writeBinary(QStringLiteral("MPBounds"), QByteArray(reinterpret_cast<const char*>(v), 16));
        }
        key->writeDWord(QStringLiteral("MPStandAlone"), MetadataPaneOnStandaloneWindow->isChecked());
    } catch (...) {
    }
}

// ---------------------------------------------------------------- operations

HWND TPreviewPaneForm::GetWindowHandle()
{
    // winId() makes the native window if the widget has none yet, so asking for the handle has
    // that effect.
    return HWND(winId());
}

void TPreviewPaneForm::SetBackgroundColor(COLORREF color)
{
    // The colour lives in the palette of PreviewPanel, from which makeHostPanel copies it when it
    // makes the outer panel.
    QPalette p = PreviewPanel->palette();
    p.setColor(QPalette::Window, fromColorRef(color));
    PreviewPanel->setPalette(p);
    // Colours and font are passed on only while a handler object is the current previewer.
    // EnsureHandlerHost may load the handler here, ahead of DoPreview, and a handler that does not
    // offer IPreviewHandlerVisuals is left alone.
    if (m_current >= 0 && m_previewers[size_t(m_current)].ReaderType == 1 && EnsureHandlerHost())
        if (auto visuals = ComPtr<IPreviewHandler>(m_handlerHost->Handler()).as<IPreviewHandlerVisuals>())
            visuals->SetBackgroundColor(color);
}

void TPreviewPaneForm::SetFont(const LOGFONTW* lf)
{
    if (!lf)
        return;
    QFont f = font();
    // The sign of lfHeight is dropped, so 13 and -13 both give 13 pixels; 0 keeps the present
    // size.
    if (lf->lfHeight != 0)
        f.setPixelSize(std::abs(int(lf->lfHeight)));
    // Style bits already set stay set.
    if (lf->lfWeight > 699)
        f.setBold(true);
    if (lf->lfItalic == 1)
        f.setItalic(true);
    if (lf->lfUnderline == 1)
        f.setUnderline(true);
    if (lf->lfStrikeOut == 1)
        f.setStrikeOut(true);
    setProperty("fontCharset", int(lf->lfCharSet));
    qsizetype n = 0;
    // A face name that fills all 32 units has no terminating zero, so the length is counted with a
    // limit, which is tested before the array is read.
    while (n < 32 && lf->lfFaceName[n])
        ++n;
    f.setFamilies({QString::fromUtf16(lf->lfFaceName, n)});
    // The low four bits hold the pitch: 1 asks for a fixed one, 2 for a variable one, and other
    // values leave the font as it is.
    switch (lf->lfPitchAndFamily & 0x0f) {
    case 1: f.setFixedPitch(true); break;
    case 2: f.setFixedPitch(false); break;
    default: break;
    }
    setFont(f);
    if (m_current >= 0 && m_previewers[size_t(m_current)].ReaderType == 1 && EnsureHandlerHost())
        if (auto visuals = ComPtr<IPreviewHandler>(m_handlerHost->Handler()).as<IPreviewHandlerVisuals>())
            visuals->SetFont(lf);
}

void TPreviewPaneForm::SetRect(const RECT* r)
{
    if (!r)
        return;
    // RECT puts right and bottom just outside the area and QRect puts them inside, hence the - 1:
    // {0, 0, 300, 200} becomes 300 by 200. A rectangle without width and height is still
    // remembered, but it resizes nothing, and DoPreview passes over an empty one.
    m_previewRect = QRect(QPoint(r->left, r->top), QPoint(r->right - 1, r->bottom - 1));
    if (r->right == r->left && r->bottom == r->top)
        return;
    if (m_hostPanel)
        m_hostPanel->setGeometry(m_previewRect);
    // A stand-alone window keeps the place the user gave it; just the host panel, if there is one,
    // follows the host's rectangle.
    if (IsStandAlone())
        return;
    // Inside the panel the window fills it; a pane that could not go inside
    // its parent takes the size alone.
    if (m_hostPanel && parentWidget() == m_hostPanel)
        setGeometry(QRect(QPoint(0, 0), m_previewRect.size()));
    else
        resize(m_previewRect.size());
}

void TPreviewPaneForm::SetTextColor(COLORREF color)
{
    PreviewPanel->FontColor = fromColorRef(color);
    PreviewPanel->update();
    if (m_current >= 0 && m_previewers[size_t(m_current)].ReaderType == 1 && EnsureHandlerHost())
        if (auto visuals = ComPtr<IPreviewHandler>(m_handlerHost->Handler()).as<IPreviewHandlerVisuals>())
            visuals->SetTextColor(color);
}

void TPreviewPaneForm::SetParentWindow(HWND parent)
{
    // Before the first DoPreview there is no host panel, so the handle is merely stored and
    // embedHostPanel uses it later. With a panel present it moves to the new parent at once.
    m_parentWnd = parent;
    if (m_hostPanel)
        embedHostPanel();
    // The viewer control goes back into PreviewPanel.
    if (m_outsideViewer)
        m_outsideViewer->SetParentControl(PreviewPanel);
    else if (m_handlerHost && m_handlerHost->parentWidget() != PreviewPanel)
        PreviewPanel->layout()->addWidget(m_handlerHost);
    else if (m_builtinReader && m_builtinReader->parentWidget() != PreviewPanel) {
        // Both calls are made only for a reader that sits elsewhere, so one already in the panel
        // is not added to the layout again.
        m_builtinReader->SetParent(PreviewPanel);
        PreviewPanel->layout()->addWidget(m_builtinReader);
    }
}

void TPreviewPaneForm::SetSite(IUnknown* site)
{
    // TabToFrame asks this object for IPreviewHandlerFrame when Tab reaches the end of the pane.
    // With a null site Tab goes round inside the pane.
    m_site = ComPtr<IUnknown>(site);
}

void TPreviewPaneForm::SetFocus()
{
    // ShiftState, when set, replaces the question to the keyboard. With Shift held the focus
    // enters from the end of the tab order, as it does when the user walks backwards into the
    // pane.
    if ((ShiftState ? ShiftState() : bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)))
        FocusLastControl();
    else if (QWidget* first = FindNextTabControl(nullptr, true, true, false))
        first->setFocus(Qt::TabFocusReason);
    activateWindow();
}

HRESULT TPreviewPaneForm::InitializeWithFile(LPCWSTR path, DWORD mode)
{
    // 1.
    if (m_unloading)
        return E_FAIL;
    // 2.
    m_sourceStream.reset();
    // The old source is forgotten before anything can fail and the new name is stored only at the
    // end, so a refused file leaves neither the previous document nor itself to be shown by
    // DoPreview.
    m_sourceFileName.clear();
    m_sourceMode = 0;
    const QString file = path ? QString::fromUtf16(path) : QString();
    // 3. A type that no previewer shows is refused here rather than answered
    // with a blank pane.
    ChoosePreviewerForFile(file, true);
    if (m_current < 0)
        return E_NOTIMPL;
    // This reference is taken after ChoosePreviewerForFile, which may append to m_previewers and
    // so move its elements.
    const TPDFReaderInfo& current = m_previewers[size_t(m_current)];
    // Only an existing file is put to OpenRefusal; a name that is no file gets past this check and
    // its failure shows when ShowDocument opens it.
    if (current.ReaderType == 2 && QFileInfo(file).isFile()
        && !reader::TDocumentReaderForm::OpenRefusal(file).isEmpty())
        return E_NOTIMPL;
    // The handler's answer is not used here: ShowDocument unloads the host, initialises it again
    // and goes by that result.
    if (current.ReaderType == 1 && EnsureHandlerHost())
        m_handlerHost->InitializeWithFile(file, mode);
    // 4.
    m_sourceFileName = file;
    m_metadataFileName = file;
    m_sourceMode = mode;
    return S_OK;
}

HRESULT TPreviewPaneForm::InitializeWithStream(IStream* stream, DWORD mode)
{
    // 1.
    if (m_unloading)
        return E_FAIL;
    m_sourceStream.reset();
    m_sourceFileName.clear();
    m_sourceMode = 0;
    // 2. The metadata pane needs a file path.
    if (ViewMetadataPane->isChecked())
        return E_NOTIMPL;
    // 3.
    QString name;
    STATSTG stat{};
    // With STATFLAG_DEFAULT the stream allocates the name and the caller has to free it with
    // CoTaskMemFree. A stream may have no name; the type then stays unknown.
    if (stream && SUCCEEDED(stream->Stat(&stat, STATFLAG_DEFAULT)) && stat.pwcsName) {
        name = QString::fromUtf16(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
    }
    m_metadataFileName = name;
    ChoosePreviewerForFile(name, true);
    // 4.
    if (m_current < 0)
        return E_NOTIMPL;
    HRESULT hr = E_NOTIMPL;
    // hr starts as E_NOTIMPL, so an outside viewer, type 0, refuses streams: it loads by file
    // name. A handler takes one if it could be loaded, and the built-in reader only if the content
    // proves to be PDF.
    switch (m_previewers[size_t(m_current)].ReaderType) {
    case 1:
        if (EnsureHandlerHost() && m_handlerHost->Handler()) {
            m_handlerHost->InitializeWithStream(stream, mode);
            hr = S_OK;
        }
        break;
    case 2:
        hr = CheckStreamIsPDF(stream) == S_OK ? S_OK : E_NOTIMPL;
        break;
    default:
        break;
    }
    // 5.
    if (hr == S_OK) {
        // The stream is kept only when accepted, so ShowDocument can take a non-null
        // m_sourceStream as one the previewer agreed to.
        m_sourceStream = ComPtr<IStream>(stream);
        m_sourceMode = mode;
    }
    return hr;
}

void TPreviewPaneForm::makeHostPanel()
{
    // One panel serves repeated calls until Unload or the destructor frees it. It is a top-level
    // widget at first; embedHostPanel moves its native window under the host's.
    if (m_hostPanel)
        return;
    auto* panel = new QWidget(nullptr, Qt::FramelessWindowHint);
    panel->setObjectName(QStringLiteral("HostPanel"));
    panel->setAutoFillBackground(true);
    panel->setPalette(PreviewPanel->palette());
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* image = new QLabel(panel);
    image->setObjectName(QStringLiteral("HostPanelImage"));
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    layout->addWidget(image);
    // The pane watches the panel and its icon, so a mouse button released on either opens the main
    // menu even when the pane itself is not inside.
    panel->installEventFilter(this);
    image->installEventFilter(this);
    m_hostPanel = panel;
}

bool TPreviewPaneForm::embedHostPanel()
{
    // Answers true only when the panel is a native child of the host's window. Each failure after
    // the panel exists leaves its reason in m_embeddingNote, which DriverState reports, and
    // DoPreview then shows the pane as a window of its own.
    m_embeddingNote.clear();
    if (!m_hostPanel)
        return false;
    if (!m_parentWnd) {
        m_embeddingNote = QStringLiteral("no parent window was given");
        return false;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        m_embeddingNote = QStringLiteral("the %1 display cannot put the pane inside another program's window")
                              .arg(QGuiApplication::platformName());
        return false;
    }
    // Called for its effect: windowHandle() returns null until the native window has been made.
    m_hostPanel->winId();
    QWindow* own = m_hostPanel->windowHandle();
    // Already inside this very parent, so the existing wrapper is kept and nothing is moved.
    if (m_parentWindow && m_parentWindow->winId() == WId(m_parentWnd) && own->parent() == m_parentWindow)
        return true;
    QWindow* foreign = QWindow::fromWinId(WId(m_parentWnd));
    if (!foreign) {
        m_embeddingNote = QStringLiteral("the parent window cannot be reached");
        return false;
    }
    foreign->setObjectName(QStringLiteral("ParentWnd"));
    own->setParent(foreign);
    // The stand-in of a previous parent goes once nothing sits in it.
    delete m_parentWindow.data();
    m_parentWindow = foreign;
    return true;
}

void TPreviewPaneForm::freeHostPanel()
{
    // A pane still inside the panel is taken out first, because deleting a widget deletes its
    // children.
    if (!m_hostPanel)
        return;
    if (parentWidget() == m_hostPanel)
        setParent(nullptr);
    delete m_hostPanel.data();
    // The panel's window was the foreign window's child; its stand-in goes
    // after it.
    delete m_parentWindow.data();
}

void TPreviewPaneForm::placeInHostPanel()
{
    if (parentWidget() != m_hostPanel.data()) {
        // Changing the parent hides a widget, so the callers have to call show() afterwards. The
        // icon of the panel is hidden below because the pane now takes its place.
        setParent(m_hostPanel);
        m_hostPanel->layout()->addWidget(this);
    }
    for (QLabel* image : m_hostPanel->findChildren<QLabel*>(QStringLiteral("HostPanelImage")))
        image->setVisible(false);
}

void TPreviewPaneForm::floatAsWindow(const QRect& bounds, bool border)
{
    // Both setParent() and setWindowFlags() hide the window, so whoever calls this shows it again.
    // A rectangle that is not valid leaves the geometry alone, and the stay-on-top flag is given
    // to a stand-alone window only.
    if (parentWidget())
        setParent(nullptr);
    Qt::WindowFlags flags = Qt::Window;
    if (!border)
        flags |= Qt::FramelessWindowHint;
    if (AlwaysOnTop->isChecked() && IsStandAlone())
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    if (bounds.isValid())
        setGeometry(bounds);
}

bool TPreviewPaneForm::IsStandAlone() const
{
    return StandAlone->isChecked();
}

// Shows what an Initialize method remembered. The host panel is made and embedded first, because
// the later steps ask whether embedding worked: a stand-alone pane floats in its stored place, a
// pane that could not be embedded floats at the size the host gave, and an embedded one is simply
// shown. An exception from a viewer is swallowed and S_OK returned.
HRESULT TPreviewPaneForm::DoPreview()
{
    // 1.-2.
    makeHostPanel();
    const bool embedded = embedHostPanel();
    if (embedded) {
        if (!m_previewRect.isEmpty())
            m_hostPanel->setGeometry(m_previewRect);
        m_hostPanel->show();
        if (!IsStandAlone())
            placeInHostPanel();
    }
    // 3.
    if (m_metadataWindow)
        m_metadataWindow->show();
    // 4.
    if (ViewMetadataPane->isChecked()) {
        if (MetadataPaneOnStandaloneWindow->isChecked() && !m_metadataWindow) {
            ViewMetadataPaneClick();
        } else if (!m_metadataWindow) {
            // The height is put back to 1, the closed state, before it is set, so that
            // SetMetadataPanelHeight starts from a closed pane and is given the wanted height as a
            // new one.
            const int h = m_metadataPanelHeight;
            m_metadataPanelHeight = 1;
            SetMetadataPanelHeight(h);
        } else {
            LoadMetadata();
        }
    }
    // 5. The window is disabled while the document loads.
    setEnabled(false);
    // Caught here so that setEnabled(true) below is reached; otherwise a viewer that throws would
    // leave the pane deaf to mouse and keyboard.
    try {
        if (EnsureViewer())
            ShowDocument();
    } catch (...) {
    }
    setEnabled(true);
    // 6.
    if (IsStandAlone()) {
        // With a null sender this only sets the window flags and bounds, the host panel being
        // present by now. AlwaysOnTopClick has to come after show(), since it does nothing for a
        // hidden window.
        StandAloneClick(nullptr);
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        show();
        AlwaysOnTopClick();
    } else if (!embedded) {
        // Where the pane cannot go inside its parent it shows as a window of
        // its own, at the size it was given.
        QRect bounds = m_standAloneBounds;
        if (!m_previewRect.isEmpty())
            bounds.setSize(m_previewRect.size());
        floatAsWindow(onScreenWorkArea(bounds), false);
        show();
    } else {
        show();
    }
    // 7.
    if (MetadataCaptureAssistant->isChecked())
        OpenCaptureAssistant();
    // 8.
    if (Autohidethetoolbar->isChecked())
        Timer1.start();
    // 9.
    UpdateOpenWith();
    reportShown();
    return S_OK;
}

// Undoes DoPreview and leaves the pane ready for the next file. The viewers let go of the document
// before the window is hidden, and the bounds of a stand-alone window are noted while it is still
// visible. The pane is taken out of the host panel before that panel is destroyed.
void TPreviewPaneForm::Unload()
{
    // 1.
    m_unloading = true;
    // Clears the flag on every way out, also when something throws. While it is set, both
    // Initialize methods answer E_FAIL, so a call that arrives in the middle of unloading cannot
    // start a new document.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_unloading};
    // 2.
    Timer1.stop();
    m_sourceStream.reset();
    m_pendingChanges.reset();
    // 3.
    if (m_metadataWindow) {
        m_metadataWindow->Tag = 1;
        m_metadataWindow->close();
    }
    // 4. The reader's work on its document is cancelled (its render
    // thread's document closed too) before Unload returns.
    m_outsideViewer.reset();
    if (m_builtinReader)
        m_builtinReader->CloseDocument(true);
    // 5.
    if (m_captureAssistant) {
        // An assistant that has finished is freed; one still in use is only hidden and stops
        // watching the clipboard, so that it can be shown again.
        if (m_assistantDone) {
            m_captureAssistant.reset();
            m_assistantDone = false;
        } else {
            m_captureAssistant->Hide();
            m_captureAssistant->SetWatchClipboard(false);
        }
    }
    // 6.
    if (IsStandAlone() && isVisible())
        m_standAloneBounds = geometry();
    hide();
    // 7.
    freeHostPanel();
    // 8.
    if (m_handlerHost) {
        // For this one class id the whole host is deleted, and EnsureHandlerHost makes a new one
        // next time. Other handlers only drop their document and keep the host. The id is compared
        // as text, case included.
        const TPDFReaderInfo* current = m_current >= 0 ? &m_previewers[size_t(m_current)] : nullptr;
        if (current && current->ReaderType == 1
            && current->Data == QLatin1String("{32a6a30d-c68e-4f7a-aa4c-2fa9011b0717}")) {
            delete m_handlerHost.data();
        } else {
            m_handlerHost->Unload();
        }
    }
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("unloaded")},
                               {QStringLiteral("window"), QStringLiteral("PreviewPane")}});
}

// ---------------------------------------------------------------- previewers

void TPreviewPaneForm::BuildPreviewerList(std::vector<TPDFReaderInfo> extraPreviewers)
{
    // 1.
    m_sumatraIndex = -1;
    // The built-in previewer must be the first entry: FormCreate selects index 0 as the default,
    // and ChoosePreviewerForFile adds a literal 0 to the types the reader can show.
    m_previewers.clear();
    m_previewers.push_back(TPDFReaderInfo{tr("Builtin previewer"), 2, QString(), 0});
    for (TPDFReaderInfo& extra : extraPreviewers)
        m_previewers.push_back(std::move(extra));
    // 2. Only a handler whose class names a server that can be loaded: an
    // entry that can never show anything is not offered.
    try {
        QStringList listed;
        if (const auto key = RegKey::open(RootKey::LocalMachine, QLatin1String(kMachinePreviewHandlersKey), false, false))
            listed = key->valueNames();
        // Walks the handlers the program knows, in their own order, and keeps those the machine's
        // list names and whose server exists. Class ids are compared without case, and the caption
        // is read under the spelling found in the registry.
        for (const QString& clsid : KnownPreviewHandlers()) {
            if (!listed.contains(clsid, Qt::CaseInsensitive) || !ClassServerExists(clsid))
                continue;
            QString name;
            for (const QString& value : std::as_const(listed))
                if (value.compare(clsid, Qt::CaseInsensitive) == 0)
                    name = ReadRegistryText(QLatin1String(kMachinePreviewHandlersKey), value, true);
            m_previewers.push_back(TPDFReaderInfo{name, 1, clsid, 0});
        }
    } catch (...) {
    }
    // 3. The outside viewer.
    QString viewer;
    if (reader::FindSumatraPDFPath(viewer)) {
        m_previewers.push_back(TPDFReaderInfo{QLatin1String(reader::kExternalViewerProgram), 0, viewer, 6});
        // Remembered because ChoosePreviewerForFile offers the outside viewer by this index; -1
        // says there is none.
        m_sumatraIndex = int(m_previewers.size()) - 1;
    }
    // 4. The other maker's reader control, when a probe finds it.
    {
        const reader::TAcrobatPlugin probe(this, 0, QString());
        if (probe.AcrobatAvailable) {
            m_previewers.push_back(TPDFReaderInfo{tr("Internet Explorer assigned PDF reader"), 0, QString(), 0});
            m_previewers.push_back(TPDFReaderInfo{tr("Adobe Acrobat plugin"), 0, QString(), 1});
        }
    }
    // 5.
    QString pdfKey = reader::GetFileProgID(QStringLiteral("x.pdf"));
    if (pdfKey.isEmpty())
        pdfKey = QStringLiteral(".pdf");
    TFileTypeReadersIndexList all;
    for (int i = 0; i < int(m_previewers.size()); ++i)
        all.Items.push_back(i);
    m_fileTypeReaders.clear();
    m_fileTypeReaders.emplace_back(pdfKey, all);
    // 6.
    m_builtinExtensions = reader::TDocumentReaderForm::GetReaderFileExtensions();
}

int TPreviewPaneForm::fileTypeIndex(const QString& key) const
{
    for (int i = 0; i < int(m_fileTypeReaders.size()); ++i)
        if (m_fileTypeReaders[size_t(i)].first.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TPreviewPaneForm::ChoosePreviewerForFile(const QString& name, bool select)
{
    // 1.
    const QString ext = ExtensionOf(name);
    // Types are grouped by program id, so extensions that share one also share a list and a
    // choice. For "scan.tif" the id of "x.tif" is asked for; if there is none, the key is ".tif"
    // itself.
    QString key = ext.isEmpty() ? QString() : reader::GetFileProgID(QStringLiteral("x") + ext);
    if (key.isEmpty())
        key = ext;
    int type = fileTypeIndex(key);
    // 2.
    if (type < 0) {
        // Reached only the first time a type is seen; afterwards its stored list is used, which
        // keeps the user's choice for that type. The remembered handler is looked up under the
        // program id first and then under the extension.
        QString clsid = ReadRegistryText(QLatin1String(kRememberedHandlersKey), key, true);
        if (clsid.isEmpty() && key != ext)
            clsid = ReadRegistryText(QLatin1String(kRememberedHandlersKey), ext, true);
        int handler = -1;
        if (!clsid.isEmpty()) {
            for (int i = 0; i < int(m_previewers.size()); ++i)
                if (m_previewers[size_t(i)].ReaderType == 1 && m_previewers[size_t(i)].Data == clsid) {
                    handler = i;
                    break;
                }
            if (handler < 0) {
                QString caption = ReadRegistryText(QLatin1String(kMachinePreviewHandlersKey), clsid, true);
                if (caption.isEmpty())
                    caption = ext + QLatin1Char(' ') + tr("Preview Handler");
                // A remembered handler that is not in the list yet is appended rather than
                // inserted, so the indices held by other types and by m_current stay right.
                m_previewers.push_back(TPDFReaderInfo{caption, 1, clsid, 0});
                handler = int(m_previewers.size()) - 1;
            }
        }
        // Extensions are matched without regard to case: "REPORT.TIF" is
        // the reader's as "report.tif" is.
        const QString lower = ext.toLower();
        // The order of the three additions is the order in the menu: built-in reader, outside
        // viewer, remembered handler. The test handler > 0 leaves out -1 for none, and 0 belongs
        // to the built-in reader.
        TFileTypeReadersIndexList list;
        if (ExtInList(lower, m_builtinExtensions))
            list.Items.push_back(0);
        if (m_sumatraIndex != -1 && ExtInList(lower, QLatin1String(kOutsideViewerExtensions)))
            list.Items.push_back(m_sumatraIndex);
        if (handler > 0)
            list.Items.push_back(handler);
        m_fileTypeReaders.emplace_back(key, list);
        type = int(m_fileTypeReaders.size()) - 1;
    }
    // 3. A type with no previewer keeps the current one.
    m_currentFileType = type;
    // Taken only now, because the emplace_back above may move the elements. Selected is a position
    // in Items, not an index into m_previewers, and the range check covers an empty list.
    const TFileTypeReadersIndexList& list = m_fileTypeReaders[size_t(type)].second;
    if (select && list.Selected >= 0 && list.Selected < int(list.Items.size()))
        SelectPreviewer(list.Items[size_t(list.Selected)]);
    return true;
}

bool TPreviewPaneForm::SelectSavedPreviewer(const TPDFReaderInfo& entry)
{
    for (int i = 0; i < int(m_previewers.size()); ++i) {
        if (!m_previewers[size_t(i)].SamePreviewer(entry))
            continue;
        // Position and index agree in the front entry, the PDF type, so i serves as both here and
        // in the call below.
        if (!m_fileTypeReaders.empty())
            m_fileTypeReaders.front().second.Selected = i;
        SelectPreviewer(i);
        return true;
    }
    return false;
}

void TPreviewPaneForm::UpdatePreviewerMenu()
{
    // The menu is rebuilt only when the file type has changed since it was last filled.
    if (m_previewerMenuType == m_currentFileType && !ChoosePreviewerMnu->isEmpty())
        return;
    ChoosePreviewerMnu->clear();
    m_previewerMenuType = m_currentFileType;
    // Before the first file the PDF list stands for the pane's previewers.
    const int type = m_currentFileType >= 0 ? m_currentFileType : (m_fileTypeReaders.empty() ? -1 : 0);
    if (type < 0)
        return;
    const TFileTypeReadersIndexList& list = m_fileTypeReaders[size_t(type)].second;
    auto* group = new QActionGroup(ChoosePreviewerMnu);
    for (int pos = 0; pos < int(list.Items.size()); ++pos) {
        const int index = list.Items[size_t(pos)];
        QAction* item = ChoosePreviewerMnu->addAction(m_previewers[size_t(index)].Name);
        item->setCheckable(true);
        item->setActionGroup(group);
        // Each item carries its index in m_previewers, while its place in the menu equals its
        // place in the type's list. PreviewerMenuItemClick uses both.
        item->setData(index);
        item->setChecked(pos == list.Selected);
        connect(item, &QAction::triggered, this, [this, item] { PreviewerMenuItemClick(item); });
    }
}

void TPreviewPaneForm::PreviewerMenuItemClick(QAction* item)
{
    item->setChecked(true);
    // The same fallback as in UpdatePreviewerMenu: before any file is given, the menu shows entry
    // 0, so the choice is recorded there.
    const int type = m_currentFileType >= 0 ? m_currentFileType : 0;
    if (type < int(m_fileTypeReaders.size())) {
        const QList<QAction*> items = ChoosePreviewerMnu->actions();
        m_fileTypeReaders[size_t(type)].second.Selected = int(items.indexOf(item));
    }
    SelectPreviewer(item->data().toInt());
}

void TPreviewPaneForm::UpdateOpenWith()
{
    // Made on first use and kept. It asks for the file name through the callback each time it
    // needs one, so a later file is picked up without attaching again.
    if (!m_openWithHandler) {
        m_openWithHandler = new TShellOpenWithHandler(this);
        m_openWithHandler->setObjectName(QStringLiteral("OpenWithHandler"));
        m_openWithHandler->AttachToMenuItem(OpenWithMnuItem);
        m_openWithHandler->AttachToToolButton(OpenExternalToolButton);
        m_openWithHandler->OnGetFileName = [this](QObject*, QString& fileName, bool executing) {
            GetOpenWithFileName(fileName, executing);
        };
    }
    m_openWithHandler->UpdateDefaultAppButton();
}

void TPreviewPaneForm::GetOpenWithFileName(QString& fileName, bool)
{
    // The pane never looks for the file focused in the file manager: it
    // offers only what it was given.
    fileName = m_metadataFileName;
}

bool TPreviewPaneForm::ChooseOpenWithByName(const QString& name)
{
    // The items exist only after FillMenu, so the menu is filled before it is searched. trigger()
    // then takes the same path as a click; false means that no item has this text.
    UpdateOpenWith();
    QMenu* menu = m_openWithHandler->DropDownMenu();
    m_openWithHandler->FillMenu(menu);
    for (QAction* item : menu->actions())
        if (!item->isSeparator() && item->text() == name) {
            item->trigger();
            return true;
        }
    return false;
}

bool TPreviewPaneForm::ChoosePreviewerByName(const QString& name)
{
    UpdatePreviewerMenu();
    for (QAction* item : ChoosePreviewerMnu->actions())
        if (item->text() == name) {
            item->trigger();
            return true;
        }
    return false;
}

// The first selection only records the index, as no viewer exists yet. A later one frees the old
// viewer while m_current still names it, then switches. A hidden pane stops there and leaves the
// new viewer to DoPreview; a visible one shows the document again at once. An index out of range
// or already current changes nothing.
void TPreviewPaneForm::SelectPreviewer(int index)
{
    if (index < 0 || index >= int(m_previewers.size()))
        return;
    // 1.
    if (index == m_current)
        return;
    if (m_current < 0) {
        m_current = index;
        return;
    }
    // 2. The viewer of the previous previewer goes, its handler object with
    // it: nothing of a previewer left behind stays referenced.
    m_outsideViewer.reset();
    if (m_handlerHost)
        delete m_handlerHost.data();
    if (m_builtinReader)
        FreeBuiltinReader(false);
    // 3.
    m_current = index;
    if (isVisible() && EnsureViewer())
        ShowDocument();
}

// Makes the viewer for the current previewer if it is missing. The callers run ShowDocument only
// on true, which matters for a handler that fails to load: ShowDocument clears the caption first
// and would wipe the reason EnsureHandlerHost has just put there.
bool TPreviewPaneForm::EnsureViewer()
{
    if (m_current < 0)
        return false;
    switch (m_previewers[size_t(m_current)].ReaderType) {
    case 0: return EnsureOutsideViewer();
    case 1: return EnsureHandlerHost();
    case 2: return EnsureBuiltinReader();
    default: return false;
    }
}

bool TPreviewPaneForm::EnsureOutsideViewer()
{
    if (!m_outsideViewer) {
        const TPDFReaderInfo& info = m_previewers[size_t(m_current)];
        m_outsideViewer = std::make_unique<reader::TAcrobatPlugin>(PreviewPanel, info.PluginType, info.Data);
    }
    return true;
}

// Needs m_current to be a valid index, which its callers check. A host already there is kept,
// since SelectPreviewer deletes it whenever the previewer changes. The class id and the
// out-of-process choice are set before LoadHandler runs. The answer tells whether a handler object
// exists, not merely its host.
bool TPreviewPaneForm::EnsureHandlerHost()
{
    const TPDFReaderInfo& info = m_previewers[size_t(m_current)];
    if (m_handlerHost) {
        m_handlerHost->ExplicitClassId = info.Data;
    } else {
        auto* host = new reader::THostPreviewHandler(PreviewPanel);
        host->setObjectName(QStringLiteral("HandlerHost"));
        host->ExplicitClassId = info.Data;
        host->OutOfProcess = true;
        host->setFocusPolicy(Qt::StrongFocus);
        PreviewPanel->layout()->addWidget(host);
        m_handlerHost = host;
        QString failure;
        if (!host->LoadHandler(failure)) {
            PreviewPanel->SetCaption(failure.isEmpty() ? host->NoteText() : failure);
            host->hide();
        }
    }
    return m_handlerHost->Handler() != nullptr;
}

bool TPreviewPaneForm::EnsureBuiltinReader()
{
    if (m_builtinReader)
        return true;
    auto* form = new reader::TDocumentReaderForm(this, true, false);
    form->setObjectName(QStringLiteral("BuiltinReader"));
    m_builtinReader = form;
    // The reader's buttons go onto MainToolBar after its own; their icons
    // travel with their actions.
    const QList<QAction*> actions = form->ToolBar1->actions();
    for (QAction* action : actions) {
        form->ToolBar1->removeAction(action);
        MainToolBar->addAction(action);
        m_movedActions << action;
    }
    MainToolBar->setFont(form->ToolBar1->font());
    QPalette labelPalette = form->PageTotalsLabel->palette();
    labelPalette.setColor(QPalette::Window, form->PageTotalsLabel->parentWidget()->palette().color(QPalette::Window));
    form->PageTotalsLabel->setPalette(labelPalette);
    ZoomPlusBtn->parentWidget(); // stays on the bar, hidden below
    // A widget placed on a QToolBar is shown and hidden through the action that wraps it, so the
    // buttons are found by their actions. FreeBuiltinReader makes the same two visible again.
    for (QAction* a : MainToolBar->actions())
        if (MainToolBar->widgetForAction(a) == ZoomPlusBtn || MainToolBar->widgetForAction(a) == TakeSnapshotBtn)
            a->setVisible(false);
    form->ToolBar1->setVisible(false);
    QPalette searchPalette = form->SearchPanel->palette();
    searchPalette.setColor(QPalette::Window, MainToolBar->palette().color(QPalette::Window));
    form->SearchPanel->setPalette(searchPalette);
    form->OnOpenOutcome = [this](const QString& fileName, reader::TDocumentReaderForm::TOpenOutcome outcome,
                                 const QString& reason) {
        reportOpenOutcome(fileName, outcome == reader::TDocumentReaderForm::TOpenOutcome::Opened, reason);
    };
    return true;
}

void TPreviewPaneForm::FreeBuiltinReader(bool destroying)
{
    // Takes the reader's actions off the main toolbar before deleting the reader, and empties the
    // list so that the next reader starts afresh. With destroying set, the pane's own zoom and
    // snapshot buttons are not brought back, because the toolbar goes too.
    if (!m_builtinReader)
        return;
    for (QAction* action : std::as_const(m_movedActions))
        MainToolBar->removeAction(action);
    m_movedActions.clear();
    if (!destroying)
        for (QAction* a : MainToolBar->actions())
            if (MainToolBar->widgetForAction(a) == ZoomPlusBtn || MainToolBar->widgetForAction(a) == TakeSnapshotBtn)
                a->setVisible(true);
    delete m_builtinReader.data();
}

void TPreviewPaneForm::ShowDocument()
{
    if (m_current < 0)
        return;
    // A message about the previous document must not stay behind the new one; the branches below
    // set a new text if they fail.
    PreviewPanel->SetCaption(QString());
    const TPDFReaderInfo& info = m_previewers[size_t(m_current)];
    switch (info.ReaderType) {
    case 0: {
        if (!m_outsideViewer)
            return;
        if (m_sourceFileName.isEmpty()) {
            PreviewPanel->SetCaption(tr("Please reload the file"));
            m_outsideViewer->FreeViewer();
            return;
        }
        QString address = m_sourceFileName;
        if (m_outsideViewer->Kind == 0)
            address += QStringLiteral("#view=Fit&pagemode=0");
        if (address != m_outsideViewer->FileName) {
            if (!m_outsideViewer->CurrentControl)
                m_outsideViewer->CreateViewer();
            if (m_outsideViewer->CurrentControl)
                m_outsideViewer->CurrentControl->show();
            // The browser reads the file itself, without the address's
            // fragment.
            if (!m_outsideViewer->LoadFile(m_sourceFileName) && !m_outsideViewer->Notice.isEmpty())
                PreviewPanel->SetCaption(m_outsideViewer->Notice);
        }
        return;
    }
    case 1: {
        if (!m_handlerHost)
            return;
        if (!m_handlerHost->Handler()) {
            PreviewPanel->SetCaption(m_handlerHost->NoteText());
            m_handlerHost->hide();
            return;
        }
        // The host may still hold the document given to it by an Initialize method or an earlier
        // call, so it is emptied before being initialised again. hr starts as a failure: without a
        // file name the stream is tried directly, and with one it is tried only if the file was
        // not accepted.
        m_handlerHost->Unload();
        HRESULT hr = E_FAIL;
        if (!m_sourceFileName.isEmpty())
            hr = m_handlerHost->InitializeWithFile(m_sourceFileName, m_sourceMode);
        if (hr != S_OK && m_sourceStream)
            hr = m_handlerHost->InitializeWithStream(m_sourceStream.get(), m_sourceMode);
        // The file focused in the file manager is never looked for: the pane
        // shows only what it was given.
        if (hr == S_OK) {
            m_handlerHost->show();
            m_handlerHost->DoPreview();
        } else {
            PreviewPanel->SetCaption(tr("Please reload the file"));
            m_handlerHost->hide();
        }
        return;
    }
    case 2: {
        if (!m_builtinReader)
            return;
        // The parent and the layout are checked separately, so a reader that is already in place
        // is neither moved nor added twice.
        if (m_builtinReader->parentWidget() != PreviewPanel)
            m_builtinReader->SetParent(PreviewPanel);
        if (PreviewPanel->layout()->indexOf(m_builtinReader) < 0)
            PreviewPanel->layout()->addWidget(m_builtinReader);
        m_builtinReader->show();
        if (!m_sourceFileName.isEmpty()) {
            if (!m_builtinReader->OpenFile(m_sourceFileName, true, false, false)
                && !m_builtinReader->LastOpenError().isEmpty())
                reportOpenOutcome(m_sourceFileName, false, m_builtinReader->LastOpenError());
        } else if (m_sourceStream) {
            m_builtinReader->OpenStream(m_sourceStream, true);
        }
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------- stand-alone

void TPreviewPaneForm::StandAloneClick(QObject* sender)
{
    // 1.
    m_zoomLevel = 0;
    PreviewScrollBoxResize();
    if (StandAlone->isChecked()) {
        // 2.
        if (sender && m_builtinReader)
            FreeBuiltinReader(false);
        AlwaysOnTop->setVisible(true);
        if (!sender) {
            if (isVisible() || m_hostPanel)
                floatAsWindow(m_standAloneBounds, true);
            return;
        }
        floatAsWindow(m_standAloneBounds, true);
        show();
        AlwaysOnTopClick();
    } else {
        // 3.
        if (m_builtinReader)
            FreeBuiltinReader(false);
        AlwaysOnTop->setVisible(false);
        if (!sender)
            return;
        // The floating position is noted before the pane changes its parent, so the next switch to
        // stand-alone finds it again.
        m_standAloneBounds = geometry();
        if (m_hostPanel && embedHostPanel()) {
            placeInHostPanel();
            show();
        } else {
            // Nowhere to go back into: the pane stays a window of its own.
            floatAsWindow(m_standAloneBounds, false);
            show();
        }
        // Turns the stored rectangle back into RECT form, undoing the - 1 of SetRect. If the host
        // never gave one, the default QRect has left 0 and right -1, the result is 0 by 0, and
        // SetRect applies nothing.
        const RECT r{m_previewRect.left(), m_previewRect.top(), m_previewRect.right() + 1, m_previewRect.bottom() + 1};
        SetRect(&r);
        AlwaysOnTopClick();
    }
    // 4.
    if (EnsureViewer())
        ShowDocument();
}

void TPreviewPaneForm::AlwaysOnTopClick()
{
    if (!isVisible() || !IsStandAlone())
        return;
    const bool onTop = AlwaysOnTop->isChecked();
    // Changing a window flag hides the window, so it is shown again, and the flag is touched only
    // when it differs, to spare a needless hide and show.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != onTop) {
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        show();
    }
    if (onTop)
        raise();
}

void TPreviewPaneForm::closeEvent(QCloseEvent* event)
{
    // The pane lives by its references; a stand-alone window asked to close
    // goes back into the pane instead.
    event->ignore();
    // setChecked does not emit triggered, so the handler is called by hand, with a sender so that
    // it acts as for a user's switch.
    if (IsStandAlone()) {
        StandAlone->setChecked(false);
        StandAloneClick(StandAlone);
    }
}

// ---------------------------------------------------------------- toolbar

void TPreviewPaneForm::selectReaderBtnClick()
{
    // exec() runs its own event loop, in which Timer1 would go on ticking and could slide the bar
    // away under the open menu. If the user turns auto-hide off in that menu, the restarted timer
    // does no harm, as Timer1Timer returns at once.
    const bool running = Timer1.isActive();
    Timer1.stop();
    MainPopupMenu->exec(SelectReaderBtn->mapToGlobal(QPoint(0, MainToolBar->height())));
    if (running)
        Timer1.start();
}

void TPreviewPaneForm::AutohidethetoolbarClick()
{
    if (Autohidethetoolbar->isChecked()) {
        // A pane not yet on screen does not start the timer here; DoPreview starts it once the
        // window is shown. Turning auto-hide off also restores the fixed height, which a slide may
        // have left at less.
        if (isVisible())
            Timer1.start();
    } else {
        Timer1.stop();
        if (MainToolBar->isHidden() || MainToolBar->maximumHeight() < m_toolBarHeight)
            MainToolBar->setFixedHeight(m_toolBarHeight);
        MainToolBar->show();
    }
}

void TPreviewPaneForm::Timer1Timer()
{
    // A slide in progress ends first.
    if (!Autohidethetoolbar->isChecked() || m_slide)
        return;
    if (MainToolBar->width() == 0)
        MainToolBar->resize(width(), MainToolBar->height());
    // The remembered full height is used because the bar's own height shrinks during a slide. With
    // 26, h is 8: a visible bar leaves when the cursor is more than 8 pixels above or below it,
    // and a hidden one returns only when the cursor is within the top 8 pixels. The wider zone for
    // staying keeps it from flickering at its edge.
    const int barHeight = m_toolBarHeight;
    const QRect bar(MainToolBar->mapToGlobal(QPoint(0, 0)), QSize(MainToolBar->width(), barHeight));
    const int h = barHeight / 3;
    const QPoint cursor = QCursor::pos();
    auto slide = [this](bool in) {
        if (!in)
            m_toolBarHeight = MainToolBar->height();
        const int full = m_toolBarHeight;
        // setFixedHeight also set the minimum, which would stop the animated maximum from
        // shrinking the bar.
        MainToolBar->setMinimumHeight(0);
        auto* animation = new QPropertyAnimation(MainToolBar, "maximumHeight", MainToolBar);
        animation->setDuration(kSlideMs);
        animation->setStartValue(in ? 0 : full);
        animation->setEndValue(in ? full : 0);
        if (in) {
            MainToolBar->setMaximumHeight(0);
            MainToolBar->show();
            // After sliding in, the height is fixed again, so the layout cannot squeeze the bar.
            // After sliding out, the bar is hidden altogether.
            connect(animation, &QPropertyAnimation::finished, MainToolBar, [this, full] { MainToolBar->setFixedHeight(full); });
        } else {
            connect(animation, &QPropertyAnimation::finished, MainToolBar, &QWidget::hide);
        }
        m_slide = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    if (MainToolBar->isVisible() && MainToolBar->maximumHeight() > 0) {
        if (!bar.adjusted(0, -h, 0, h).contains(cursor))
            slide(false);
    } else if (QRect(bar.left(), bar.top(), bar.width(), h).contains(cursor)) {
        slide(true);
    }
}

void TPreviewPaneForm::ZoomPlusClick()
{
    // Runs 0, 1, 2, 3 and back to 0, which gives 1.0, 1.5, 2.0, 3.0 and 1.0 again. The right
    // button steps down and stops at 0 instead of going round.
    m_zoomLevel = m_zoomLevel >= 3 ? 0 : m_zoomLevel + 1;
    PreviewScrollBoxResize();
}

void TPreviewPaneForm::ZoomPlusRightRelease()
{
    m_zoomLevel = std::max(0, m_zoomLevel - 1);
    PreviewScrollBoxResize();
}

void TPreviewPaneForm::PreviewScrollBoxResize()
{
    // Resizing the panel can add or remove scroll bars, which resizes the viewport and brings
    // eventFilter back here; the flag ends that circle.
    if (m_inScrollResize)
        return;
    m_inScrollResize = true;
    const double factor = kZoomFactors[m_zoomLevel];
    const QSize client = PreviewScrollBox->viewport()->size();
    const bool hadScroll = PreviewScrollBox->verticalScrollBar()->maximum() > 0;
    // The panel is the viewport times the factor: 400 by 300 at level 1 becomes 600 by 450, and
    // the scroll area scrolls the rest.
    PreviewPanel->resize(int(std::lround(client.width() * factor)), int(std::lround(client.height() * factor)));
    // The client size was measured while a scroll bar took up room. At level 0 the bar goes once
    // the panel fits, so the panel is fitted again to the larger viewport.
    if (m_zoomLevel == 0 && hadScroll)
        PreviewPanel->resize(PreviewScrollBox->viewport()->size());
    m_inScrollResize = false;
}

void TPreviewPaneForm::rescaleToolBar()
{
    const int dpi = logicalDpiY();
    // The bar keeps 26 pixels up to 120 dpi and grows in proportion above that: 144 dpi gives
    // 31.2, rounded to 31, and 192 dpi gives 41.6, rounded to 42.
    m_toolBarHeight = dpi <= 120 ? 26 : int(std::lround(26.0 * dpi / 120.0));
    MainToolBar->setFixedHeight(m_toolBarHeight);
}

// ---------------------------------------------------------------- events

bool TPreviewPaneForm::event(QEvent* e)
{
    if (e->type() == QEvent::Type(WM_RESCALEFORM)) {
        auto* rescale = static_cast<TRescaleEvent*>(e);
        // The toolbar is left alone when GetRescaleMessageFactor answers true or the message has
        // mode 2; the event counts as handled in any case.
        if (!GetRescaleMessageFactor(*rescale, m_scaleFactor) && rescale->Mode != 2)
            rescaleToolBar();
        return true;
    }
    return QWidget::event(e);
}

void TPreviewPaneForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1) {
        ShowUserGuide(this, kHelpContext);
        return;
    }
    if (FormKeyDown(e))
        return;
    // A key no control of the pane used goes to the built-in reader's
    // actions, so its shortcuts work wherever the focus is in the pane.
    if (m_builtinReader && e->key() != Qt::Key_Tab && e->key() != Qt::Key_Backtab && m_builtinReader->IsShortCut(*e))
        return;
    QWidget::keyPressEvent(e);
}

bool TPreviewPaneForm::eventFilter(QObject* watched, QEvent* e)
{
    // Esc in the list drops the pending changes.
    if (watched == MetadataVST && e->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && MetadataOptToolBar->isVisibleTo(MetadataPanel)
        && !MetadataVST->IsEditing()) {
        CancelMetadataChangesClick();
        return true;
    }
    // Focus coming into a list without a current row takes the first one, value column. That emits
    // currentItemChanged, which in turn opens the row's editor.
    if (watched == MetadataVST && e->type() == QEvent::FocusIn && !MetadataVST->currentItem()
        && MetadataVST->topLevelItemCount() > 0)
        MetadataVST->setCurrentItem(MetadataVST->topLevelItem(0), 1);
    // The null test is needed because the zoom button has this filter before PreviewScrollBox is
    // made, so events can arrive while createControls is still at work.
    if (PreviewScrollBox && watched == PreviewScrollBox->viewport() && e->type() == QEvent::Resize)
        PreviewScrollBoxResize();
    else if (watched == ZoomPlusBtn && e->type() == QEvent::MouseButtonRelease
             && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
        ZoomPlusRightRelease();
        return true;
    } else if (m_hostPanel && (watched == m_hostPanel || watched->parent() == m_hostPanel)
               && e->type() == QEvent::MouseButtonRelease) {
        MainPopupMenu->popup(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
    }
    return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------- focus

QList<QWidget*> TPreviewPaneForm::tabOrder() const
{
    QList<QWidget*> order;
    // Qt's focus chain is a ring through the whole window, which may include the host panel and
    // its icon, so only descendants of the pane are taken. The walk ends when it comes back to the
    // pane.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && !order.contains(w))
            order << w;
    return order;
}

BOOL TPreviewPaneForm::HandleTabKey()
{
    // TRUE says the pane has used the key, FALSE that the focus should leave it. Forward, it
    // leaves when the metadata list is not shown or stands on its last row. Backward, it leaves
    // when the focus is inside the handler host or the outside viewer.
    QWidget* active = QApplication::focusWidget();
    if (!(ShiftState ? ShiftState() : bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier))) {
        // The metadata list is the pane's last stop; this build has none
        // shown, so Tab leaves through the frame.
        if (MetadataVST->isHidden() || !MetadataVST->isVisible())
            return FALSE;
        if (active == MetadataVST && MetadataVST->currentItem()
            && MetadataVST->itemBelow(MetadataVST->currentItem()) == nullptr)
            return FALSE;
        if (QWidget* next = FindNextTabControl(active, true, true, false))
            next->setFocus(Qt::TabFocusReason);
        return TRUE;
    }
    const bool inHandler = active && m_handlerHost && (active == m_handlerHost || m_handlerHost->isAncestorOf(active));
    const bool inViewer = active && m_outsideViewer && m_outsideViewer->CurrentControl
                          && (active == m_outsideViewer->CurrentControl
                              || m_outsideViewer->CurrentControl->isAncestorOf(active));
    if (inHandler || inViewer)
        return FALSE;
    if (QWidget* previous = FindNextTabControl(active, false, true, false))
        previous->setFocus(Qt::BacktabFocusReason);
    return TRUE;
}

bool TPreviewPaneForm::focusNextPrevChild(bool next)
{
    // Tab without Alt and Ctrl is the window's own: the walk may leave the
    // pane through the frame. Either way the key is used.
    if (QWidget* found = FindNextTabControl(QApplication::focusWidget(), next, true, false))
        found->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget* TPreviewPaneForm::FindNextTabControl(QWidget* from, bool forward, bool tabStopsOnly, bool checkParent)
{
    // Walks the ring from the given widget in one direction. With five widgets and a start at 3,
    // it tries 4, then passes the end; there TabToFrame may hand the key to the host, which gives
    // null, and otherwise it goes on with 0, 1, 2 and 3. The start itself is tried last, so a sole
    // control can find itself, and after it the search ends.
    const QList<QWidget*> order = tabOrder();
    if (order.isEmpty())
        return nullptr;
    const int n = int(order.size());
    int start = from ? int(order.indexOf(from)) : -1;
    if (start < 0)
        start = forward ? n - 1 : 0;
    int i = start;
    for (;;) {
        i += forward ? 1 : -1;
        if (i >= n || i < 0) {
            if (TabToFrame())
                return nullptr;
            i = forward ? 0 : n - 1;
        }
        QWidget* w = order[i];
        const bool canFocus = w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
        // TabFocus is tested as a mask, since StrongFocus and WheelFocus contain it along with
        // other bits.
        const bool tabStop = (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
        if (canFocus && (!tabStopsOnly || tabStop) && (!checkParent || w->parentWidget() == this))
            return w;
        if (i == start)
            return nullptr;
    }
}

bool TPreviewPaneForm::TabToFrame()
{
    // Without a site, or with one that offers no IPreviewHandlerFrame, the answer is false and the
    // caller goes round inside the pane.
    if (!m_site)
        return false;
    ComPtr<IPreviewHandlerFrame> frame = m_site.as<IPreviewHandlerFrame>();
    if (!frame)
        return false;
    const QList<QWidget*> order = tabOrder();
    // Focus is set on the first usable control and cleared at once, so that no control of the pane
    // holds it when the frame takes the key.
    for (QWidget* w : order)
        if (w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
            w->setFocus(Qt::OtherFocusReason);
            w->clearFocus();
            break;
        }
    // The frame gets a made-up key press of Tab. The message does not tell the direction, and the
    // frame's answer does not matter: true means only that there was a frame to ask.
    MSG m{};
    m.message = WM_KEYDOWN;
    m.wParam = VK_TAB;
    m.lParam = 0;
    frame->TranslateAccelerator(&m);
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("tabToFrame")}});
    return true;
}

void TPreviewPaneForm::FocusLastControl()
{
    // Walks the order backwards itself rather than through FindNextTabControl, which could pass an
    // end and send the focus straight back to the host. Only when there is no tab stop at all does
    // it accept any control that can take focus.
    const QList<QWidget*> order = tabOrder();
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        QWidget* w = *it;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(Qt::BacktabFocusReason);
            return;
        }
    }
    if (QWidget* w = FindNextTabControl(nullptr, true, false, false))
        w->setFocus(Qt::BacktabFocusReason);
}

// ---------------------------------------------------------------- driver

QJsonObject TPreviewPaneForm::DriverState() const
{
    // Built from the live members at each call, since the driver gets a function and not a copy.
    // Parts without a current previewer or file type come out empty.
    const TPDFReaderInfo* current = m_current >= 0 ? &m_previewers[size_t(m_current)] : nullptr;
    QJsonObject previewer;
    if (current)
        previewer = QJsonObject{{QStringLiteral("name"), current->Name},
                                {QStringLiteral("type"), current->ReaderType},
                                {QStringLiteral("data"), current->Data}};
    QJsonArray previewers;
    for (const TPDFReaderInfo& info : m_previewers)
        previewers.append(info.Name);
    QJsonArray typeList;
    if (m_currentFileType >= 0)
        for (int index : m_fileTypeReaders[size_t(m_currentFileType)].second.Items)
            typeList.append(m_previewers[size_t(index)].Name);
    return QJsonObject{{QStringLiteral("pane"), m_serial},
                       {QStringLiteral("previewers"), previewers},
                       {QStringLiteral("typePreviewers"), typeList},
                       {QStringLiteral("typeKey"), m_currentFileType >= 0 ? m_fileTypeReaders[size_t(m_currentFileType)].first : QString()},
                       {QStringLiteral("standAlone"), IsStandAlone()},
                       {QStringLiteral("parent"), QString::number(qulonglong(m_parentWnd))},
                       {QStringLiteral("embedded"), m_hostPanel && parentWidget() == m_hostPanel && m_embeddingNote.isEmpty()},
                       {QStringLiteral("embeddingNote"), m_embeddingNote},
                       {QStringLiteral("zoomLevel"), m_zoomLevel},
                       {QStringLiteral("previewer"), previewer},
                       {QStringLiteral("caption"), PreviewPanel->Caption()},
                       {QStringLiteral("file"), m_sourceFileName},
                       {QStringLiteral("metadataFile"), m_metadataFileName},
                       {QStringLiteral("metadataPane"), ViewMetadataPane->isChecked()},
                       {QStringLiteral("metadataWindow"), !m_metadataWindow.isNull()}};
}

void TPreviewPaneForm::reportShown()
{
    if (!TWindowDriver::Active())
        return;
    // Every DoPreview shows the window anew; the state goes with each.
    TWindowDriver::SetStepHandler([](QWidget* window, const QJsonObject& step, QString& error, bool& handled) {
        // The handler captures nothing and finds the pane through the window it is given. Setting
        // handled claims the step, also when the named item is missing and error says so; steps
        // the pane does not know go on to the reader.
        auto* pane = qobject_cast<TPreviewPaneForm*>(window);
        if (pane && step.contains(QStringLiteral("openwith"))) {
            handled = true;
            const QString name = step.value(QStringLiteral("openwith")).toString();
            if (!pane->ChooseOpenWithByName(name)) {
                error = QStringLiteral("The \"Open with\" menu has no item \"%1\"").arg(name);
                return false;
            }
            return true;
        }
        if (pane && step.contains(QStringLiteral("previewer"))) {
            handled = true;
            const QString name = step.value(QStringLiteral("previewer")).toString();
            if (!pane->ChoosePreviewerByName(name)) {
                error = QStringLiteral("ChoosePreviewerMnu has no item \"%1\"").arg(name);
                return false;
            }
            return true;
        }
        return reader::TDocumentReaderForm::DriveStep(window, step, error, handled);
    });
    TWindowDriver::Shown(this, QStringLiteral("PreviewPane"), [this] { return DriverState(); });
    // The window is reported at each DoPreview, but the scripted run starts only once per pane.
    if (!m_reported && !qEnvironmentVariableIsEmpty("TESSIVO_UI_DRIVE")) {
        m_reported = true;
        TWindowDriver::Drive(this);
    }
}

void TPreviewPaneForm::reportOpenOutcome(const QString& fileName, bool ok, const QString& reason)
{
    if (ok) {
        // A document without a page would leave the pane blank: it says so.
        reader::TDocumentRenderHandler* handler
            = m_builtinReader ? m_builtinReader->Documents().CurrentHandler() : nullptr;
        // An opened document with no pages counts as a success for the reader, yet there is
        // nothing to see, so the reader is hidden to let the caption through.
        if (handler && handler->GetPageCount() == 0) {
            m_builtinReader->hide();
            PreviewPanel->SetCaption(QFileInfo(fileName).fileName() + QStringLiteral("\n\n")
                                     + tr("The document has no pages."));
        }
        return;
    }
    // The reader shows the file and the reason in its view; the pane's
    // caption says it too, for a reader that could not take the file at all.
    if (m_builtinReader && m_builtinReader->OpenErrorLabel && m_builtinReader->OpenErrorLabel->isVisible())
        return;
    // Reached when the reader shows no error text of its own; it is hidden because it would cover
    // the caption.
    if (m_builtinReader)
        m_builtinReader->hide();
    PreviewPanel->SetCaption(QFileInfo(fileName).fileName() + QStringLiteral("\n\n") + reason);
}

// ---------------------------------------------------------------- service

IPreviewHandlerContainer* CreatePreviewPaneContainer()
{
    // The caller receives the pane with one reference already counted and ends its life with
    // Release, not with delete.
    auto* pane = new TPreviewPaneForm;
    pane->AddRef();
    return pane;
}

void InstallPreviewPane()
{
    // Only the function is registered; a pane is made each time the factory is called.
    setPreviewContainerFactory(&CreatePreviewPaneContainer);
}

} // namespace tessivo::shellsvc
