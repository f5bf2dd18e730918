/*
 * Builds the reader form and takes documents through its tabs. A file either goes straight to
 * OpenDocument or waits in its tab as a ToLoad record, which becomes an open when the tab turns
 * active; the outcome comes back later through passwordNeeded or openSettled. One page view serves
 * the tabs in turn, so DocumentTabsTabChange saves the state of the document left and brings back
 * that of the one entered. Answers are matched to tabs by their handler, since the person may have
 * moved on meanwhile. The first view of the main mode also reads the pinned tabs at its start and
 * writes them at its end.
 */
#include "reader/startpage/StartPage.h"
#include "reader/form/ReaderForm.h"
#include "reader/form/ReaderToolIcons.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/shell/ShellFunctions.h"
#include "core/text/StrUtils.h"
#include "core/ui/FormBase.h"
#include "core/ui/Gauge.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pictures/ImageFileDialogFilter.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/favourites/ReaderSmallForms.h"
#include "reader/pdf/PdfDestination.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace tessivo::reader {

namespace {

// The reader's registry root. ReadPinned looks for the list directly in it when the Pinned key
// below it does not exist.
const QString kOptionsKey = QStringLiteral("\\Software\\PDFTessivo\\Options");

// The largest font size from 7 to 50 at which "0" fits in the box; 2 when
// not even 7 fits.
int fitFontSize(QFont font, const QSize& box)
{
    int best = 2;
    for (int size = 7; size <= 50; ++size) {
        font.setPointSize(size);
        const QFontMetrics metrics(font);
        // Tries one point more each time and stops at the first size that is too large. Only a
        // single digit is measured across, so in a wide box the height decides.
        if (metrics.horizontalAdvance(QLatin1Char('0')) > box.width() || metrics.height() > box.height())
            break;
        best = size;
    }
    return best;
}

// A panel's row or column with no margins of its own.
template <class Layout>
Layout* bareLayout(QWidget* panel)
{
    // A layout made with a widget as parent is installed on it at once, and the panel then owns
    // it.
    auto* layout = new Layout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// The owner decides more than lifetime: IsShortCut searches the form's direct child actions, so a
// shortcut works there only if the form itself is passed here. Without a hint Qt shows the caption
// as the tooltip.
QAction* makeAction(QObject* owner, const char* name, const QString& caption, const QString& hint = QString())
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        action->setToolTip(hint);
    return action;
}

QWidget* makeSeparator(QWidget* parent, const char* name)
{
    auto* separator = new QFrame(parent);
    separator->setObjectName(QString::fromLatin1(name));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    return separator;
}

} // namespace

// ---------------------------------------------------------------- settings

QString TReaderSettings::PinnedKey() { return kOptionsKey + QStringLiteral("\\TheReader\\Pinned"); }

// Splits at the last bar, and only when the whole text is no file but the part before the bar is
// one. C:\a.pdf|x becomes C:\a.pdf with the destination x. When the file is missing the whole text
// comes back as the name, so nothing is cut off by guesswork.
TPinnedTab TReaderSettings::SplitOldValue(const QString& text)
{
    const int bar = text.lastIndexOf(u'|');
    if (bar < 0 || QFileInfo::exists(text))
        return {text, QString()};
    const QString before = text.left(bar);
    if (!QFileInfo::exists(before))
        return {text, QString()};
    return {before, text.mid(bar + 1)};
}

std::vector<TPinnedTab> TReaderSettings::ReadPinned()
{
    std::vector<TPinnedTab> tabs;
    TRegistry registry(false);
    // Whether the reader's own key exists settles both where the names are read and whether
    // separate destination values count.
    const bool own = registry.KeyExists(PinnedKey());
    if (!registry.OpenKeyReadOnly(own ? PinnedKey() : kOptionsKey))
        return tabs;
    // The list ends at the first missing number: with str0, str1 and str3 present, str3 is not
    // read.
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("str%1").arg(i);
        if (!registry.ValueExists(name))
            break;
        QByteArray data;
        try {
            data = registry.ReadBinaryData(name);
        } catch (const ERegistryException&) {
            // A value of another type was not written by the reader.
            data = registry.ReadString(name).toUtf8();
        }
        const QString text = QString::fromUtf8(data);
        const QString destName = QStringLiteral("dest%1").arg(i);
        // Destinations have values of their own in the own key alone. Without one the text may
        // still carry its destination after a bar.
        if (own && registry.ValueExists(destName)) {
            tabs.push_back({text, QString::fromUtf8(registry.ReadBinaryData(destName))});
        } else {
            tabs.push_back(SplitOldValue(text));
        }
    }
    return tabs;
}

// Writes the tabs as str0, str1 and so on, with destN beside strN where there is a destination. An
// empty list removes the numbered values but leaves the key, and the key being there keeps
// ReadPinned from falling back to the values in the options key.
void TReaderSettings::WritePinned(const std::vector<TPinnedTab>& tabs)
{
    TRegistry registry(true);
    if (!registry.OpenKey(PinnedKey(), true))
        return;
    int i = 0;
    for (const TPinnedTab& tab : tabs) {
        registry.WriteBinaryData(QStringLiteral("str%1").arg(i), tab.FileName.toUtf8());
        const QString destName = QStringLiteral("dest%1").arg(i);
        // A destination left from an earlier list must go, or the tab now in this place would take
        // on another tab's destination.
        if (tab.Destination.isEmpty())
            registry.DeleteValue(destName);
        else
            registry.WriteBinaryData(destName, tab.Destination.toUtf8());
        ++i;
    }
    // Every value after the last goes, also past a gap an older list left.
    for (const QString& name : registry.GetValueNames()) {
        const bool dest = name.startsWith(QLatin1String("dest"));
        if (!dest && !name.startsWith(QLatin1String("str")))
            continue;
        bool number = false;
        // After two tabs i is 2, so str2 and dest5 are deleted while str1 stays. A name such as
        // "strict" has no number after its prefix and is left alone.
        const int n = name.mid(dest ? 4 : 3).toInt(&number);
        if (number && n >= i)
            registry.DeleteValue(name);
    }
}

// ---------------------------------------------------------------- splitter

TSideSplitter::TSideSplitter(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LeftSplitter"));
    setFixedWidth(4);
    setCursor(Qt::SplitHCursor);
}

void TSideSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !Panel)
        return;
    // Screen coordinates are kept because the splitter moves along with the panel it resizes,
    // which would shift positions measured inside it.
    m_pressX = int(event->globalPosition().x());
    m_pressWidth = Panel->width();
}

void TSideSplitter::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressX < 0)
        return;
    // Reckoned from the press and not from the last move, so rounding does not add up. Pressed at
    // 500 with a panel of 240, the mouse at 530 gives 270, and at 200 it gives 0 and not -60.
    const int width = std::max(0, m_pressWidth + int(event->globalPosition().x()) - m_pressX);
    if (OnMoving)
        OnMoving(width);
}

void TSideSplitter::mouseReleaseEvent(QMouseEvent*)
{
    if (m_pressX < 0)
        return;
    // The drag is marked as over before the callback runs, so later moves are ignored.
    m_pressX = -1;
    if (OnMoved)
        OnMoved();
}

// ---------------------------------------------------------------- prompt

TPasswordPrompt::TPasswordPrompt(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PasswordPrompt"));
    setFrameShape(QFrame::StyledPanel);
    // The prompt lies over the page view outside its layout; without a filled background the view
    // would show through it.
    setAutoFillBackground(true);
    // The layout orders the contents. The prompt's own place in the window comes from FormResize.
    auto* layout = new QVBoxLayout(this);
    FileLabel = new QLabel(this);
    FileLabel->setObjectName(QStringLiteral("PasswordFileLabel"));
    FileLabel->setAlignment(Qt::AlignCenter);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("PasswordMessageLabel"));
    MessageLabel->setAlignment(Qt::AlignCenter);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(TranslateText(QStringLiteral("OK")), this);
    OKButton->setObjectName(QStringLiteral("PasswordOKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(TranslateText(QStringLiteral("Cancel")), this);
    CancelButton->setObjectName(QStringLiteral("PasswordCancelButton"));
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    layout->addWidget(FileLabel);
    layout->addWidget(MessageLabel);
    layout->addWidget(PasswordEdit);
    layout->addLayout(buttons);
}

// ---------------------------------------------------------------- form

TDocumentReaderForm::TDocumentReaderForm(QWidget* owner, bool previewMode, bool splitView)
    : QWidget(owner), m_previewMode(previewMode)
{
    // 1. The mode is known before the controls are made.
    setObjectName(QStringLiteral("ReaderForm"));
    // The controls come first: FormCreate sets the height of the bars and picks a page of the
    // stack, and the steps after it reach into the panels.
    createControls();
    FormCreate();
    m_splitView = splitView;
    m_documents = std::make_unique<TReaderDocuments>(this);

    // 2. The side panel starts hidden and empty.
    m_sidePanelWidth = width() / 3;
    ShowSidePanel(false);
    LeftPanelsPanel->setMinimumWidth(LeftPanelSelector->width());
    // Collapsed means a width of 0, not a hidden panel; code that asks whether the panel is open
    // tests for a width above 1.
    LeftPanelPageControl->setFixedWidth(0);

    // 3. The page view, disabled until a document opens.
    m_reader = new TDocReader(ViewerPanel);
    m_reader->setObjectName(QStringLiteral("DocReader"));
    // The view shares this layout with the error label, and showOpenError and hideOpenError show
    // one and hide the other.
    ViewerPanel->layout()->addWidget(m_reader);
    m_reader->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_reader, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // While the magnifier is shown its menu is the view's.
                if (QMenu* menu = m_reader->GetPopupMenu()) {
                    menu->popup(m_reader->mapToGlobal(at));
                    return;
                }
                if (ReaderPopupMenuPopup(at))
                    ReaderPopupMenu->popup(m_reader->mapToGlobal(at));
            });
    m_reader->OnChange = [this](TChangeKind kind) { ViewChanged(kind); };
    m_reader->OnTakeSnapshot = [this](const QImage& bitmap) { OnTakeSnapshot(bitmap); };
    m_reader->OnHoverChange = [](Qt::CursorShape cursor, const QString& hint) {
        if (TWindowDriver::Active())
            TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("linkhover")},
                                   {QStringLiteral("cursor"), cursor == Qt::PointingHandCursor ? QStringLiteral("hand")
                                                              : cursor == Qt::IBeamCursor     ? QStringLiteral("ibeam")
                                                                                              : QStringLiteral("arrow")},
                                   {QStringLiteral("hint"), hint}});
    };
    m_reader->setEnabled(false);
    m_documents->View = m_reader;
    m_documents->OnPasswordNeeded = [this](const TWorkTaskPtr& task) { passwordNeeded(task); };
    m_documents->OnAddToRecentDocuments = [this](const QString& fileName) { AddToRecentDocuments(fileName); };
    m_documents->OnOpenSettled = [this] { openSettled(); };
    m_documents->OnActiveDocumentChange = [this] {
        SaveAsActionUpdate();
        if (OnActiveDocumentChange)
            OnActiveDocumentChange();
    };
    m_documents->OnFillOutline = [this](TDocumentRenderHandler&) { FillOutlineTree(); };
    // The outline is worth reading only while someone can see it. isVisibleTo(this) also holds
    // before the form itself is on the screen, so a document opened with the window is not missed.
    m_documents->OutlineWanted = [this] {
        return !m_previewMode && LeftPanelsPanel->isVisibleTo(this) && LeftPanelPageControl->width() > 1;
    };
    m_documents->OnPageControlsEnabled = [this](bool enabled) {
        PageEdit->setEnabled(enabled);
        PageTotalsLabel->setEnabled(enabled);
    };

    // 4. Captions and hints.
    PageTotalsLabel->clear();
    for (QAction* action : {ViewTwoPagesAction, ViewTileModeAction, AddToFavoritesAction})
        action->setToolTip(action->text());
    // The rotate actions were made with a hint and no caption, so the caption is taken from the
    // hint.
    for (QAction* action : {RotateCWAction, RotateCCWAction})
        action->setText(action->toolTip());

    // 5. The search panel's close button at its top right corner.
    const int side = std::max(SearchPanel->height() / 2, 16);
    CloseSearchPanelButton->setFixedSize(side, side);

    // 6. No document yet.
    CloseDocument(false);

    if (m_previewMode) {
        // 7. A preview pane opens and saves nothing and has no tabs.
        for (QAction* action : {OpenFileAction, SaveAsAction}) {
            action->setEnabled(false);
            action->setVisible(false);
        }
        // A toolbar's widgets show and hide through their actions.
        m_sideButtonAction->setVisible(false);
        m_fileSeparatorAction->setVisible(false);
        CreateBookmarkFromSelectedTextMnu->setVisible(false);
        AddBookmarkToFavoritesMnu->setVisible(false);
        for (QAction* action : {NewTabAction, AddToFavoritesAction, NextTabAction, PrevTabAction})
            action->setEnabled(false);
        // The actions own their widgets.
        delete m_favoritesAction;
        m_favoritesAction = nullptr;
        // Null from here on in a preview pane, so code that uses the star button has to rule out
        // preview mode or test the pointer first.
        FavoritesToolButton = nullptr;
        delete m_sep2Action;
        m_sep2Action = nullptr;
        SepToolButton2 = nullptr;
        DocumentTabs->setVisible(false);
    } else {
        // 8. The tab strip, and the start sheet first until a document opens.
        NewTabAction->setToolTip(TranslateText(QStringLiteral("New tab")));
        DocumentTabs->AddButton()->setToolTip(NewTabAction->toolTip());
        DocumentTabs->OnAddClick = [this] { DocumentTabsAddClick(); };
        DocumentTabs->OnChange = [this] { DocumentTabsTabChange(); };
        DocumentTabs->OnCloseQuery = [this](int index, bool& canClose) { DocumentTabsCloseTab(index, canClose); };
        DocumentTabs->OnContextPopup = [this](int index, const QPoint& at) {
            if (index >= 0)
                BuildTabMenu(index)->popup(at);
        };
        // Tab images are the file-type icons the file lists show; a tab
        // without an extension shows the program's own.
        m_fileTypeIcons = std::make_unique<TFileAssociationIcons>();
        // The key an image is asked for by when a tab has no file extension;
        // DocumentTabsGetImageIndex uses the same name.
        m_fileTypeIcons->AddIconIndex(QStringLiteral("_OpenFile_"), ProgramImageIndex);
        DocumentTabs->OnGetImage = [this](int index) { return TabImage(DocumentTabsGetImageIndex(index)); };
        DocumentTabs->setVisible(true);
        // The lines say what the keys do: Ctrl adds under the focused item,
        // Shift beside its parent.
        AddBookmarkButton->setToolTip(CreateBookmarkFromSelectedTextMnu->text() + QStringLiteral("\n") +
                                      TranslateText(QStringLiteral("+Ctrl to add as child")) + QStringLiteral("\n") +
                                      TranslateText(QStringLiteral("+Shift to add as parent sibling")));
        // There is nothing for the tools to act on yet. showReaderSheet brings the bar back when a
        // document opens.
        ToolBar1->setVisible(false);
        ShowStartPage();
    }

    // 10. Pinned tabs, in main mode only.
    if (!m_previewMode && !m_splitView)
        restorePinnedTabs();
}

// Takes the form down in a fixed order: lists and pinned tabs are saved, timers and pending opens
// are stopped, the handlers end, and the page view goes last. The later steps rely on the earlier
// ones, so a new member that calls back into the form should be stopped before the documents are
// reset.
TDocumentReaderForm::~TDocumentReaderForm()
{
    // Settings first, while the tabs still hold their documents.
    // The start pages go before the lists they show.
    for (TDocumentReaderForm* view : {this, SecondView.data()})
        if (view && view->m_newTabHandler) {
            // Only the first view in main mode saves; a second view's start page is just deleted.
            if (view == this && !m_previewMode && !m_splitView)
                view->m_newTabHandler->SaveSettings();
            // The member is emptied before the deletion, so code reached from it finds no start
            // page and not a half-deleted one.
            delete std::exchange(view->m_newTabHandler, nullptr);
        }
    if (!m_previewMode && !m_splitView) {
        savePinnedTabs();
        // The favourites and recent documents belong to the first view; the
        // second view of a split shares them.
        TPrompter prompter(this);
        TReaderLists::Shared().Save(&prompter);
        TReaderLists::Shared().Reset();
    }
    OutlineTimer.stop();
    // The results list lives in the window and calls the form back.
    delete m_resultsList;
    SearchPollTimer.stop();
    SearchStartTimer.stop();
    FirstTabTimer.stop();
    freePrompt();
    if (TWorkTaskPtr pending = m_documents->PendingOpenTask()) {
        // The flag is set on the shared task before it is forgotten, so whoever still holds the
        // task can see that it was given up.
        pending->Cancelled = true;
        m_documents->ForgetPendingOpenTask();
    }
    m_openTask.reset();
    // Every handler ends (cancel, then join) before the page view goes, so
    // no rendering or notice reaches a freed view.
    for (const auto& handler : m_documents->Handlers())
        handler->CancelAll();
    // The view's last notices come while the documents go: nobody hears them.
    m_reader->OnChange = nullptr;
    m_reader->OnTakeSnapshot = nullptr;
    // The documents hold a pointer to the view, so they go first.
    m_documents.reset();
    // Deleted here and not left to the widget's own clean-up of its children, which would come
    // after the form's members are gone.
    delete m_reader;
    m_reader = nullptr;
}

// Makes the actions, the toolbar, the tab strip and the stacked sheets, and connects them.
// Callbacks may test m_documents and m_reader, which do not exist yet while this runs.
void TDocumentReaderForm::createControls()
{
    auto* layout = bareLayout<QVBoxLayout>(this);
    layout->setSpacing(0);

    // Actions and the toolbar.
    OpenFileAction = makeAction(this, "OpenFileAction", TranslateText(QStringLiteral("Open")),
                                TranslateText(QStringLiteral("Open a document")));
    SaveAsAction = makeAction(this, "SaveAsAction", TranslateText(QStringLiteral("Save as")),
                              TranslateText(QStringLiteral("Save a copy of the document")));
    NewTabAction = makeAction(this, "NewTabAction", TranslateText(QStringLiteral("New tab")));
    AddToFavoritesAction = makeAction(this, "AddToFavoritesAction", TranslateText(QStringLiteral("Add to favourites")));
    NextTabAction = makeAction(this, "NextTabAction", TranslateText(QStringLiteral("Next tab")));
    PrevTabAction = makeAction(this, "PrevTabAction", TranslateText(QStringLiteral("Previous tab")));
    NextSearchResultAction = makeAction(this, "NextSearchResultAction", TranslateText(QStringLiteral("Next result")));
    PrevSearchResultAction = makeAction(this, "PrevSearchResultAction", TranslateText(QStringLiteral("Previous result")));
    ViewTwoPagesAction = makeAction(this, "ViewTwoPagesAction", TranslateText(QStringLiteral("Two pages")));
    ViewTileModeAction = makeAction(this, "ViewTileModeAction", TranslateText(QStringLiteral("Tiles")));
    RotateCWAction = makeAction(this, "RotateCWAction", QString(), TranslateText(QStringLiteral("Rotate clockwise")));
    RotateCCWAction = makeAction(this, "RotateCCWAction", QString(),
                                 TranslateText(QStringLiteral("Rotate counter-clockwise")));
    FitFullPageAction = makeAction(this, "FitFullPageAction", TranslateText(QStringLiteral("Fit page")));
    // The step to the neighbouring tab, which NextPrevTabActionExecute adds to the active index.
    NextTabAction->setData(1);
    PrevTabAction->setData(-1);
    // The keys the hosting window passes on (IsShortCut); only that path
    // runs them, so a form docked inside another never competes for a key.
    OpenFileAction->setShortcut(QKeySequence::Open);
    NewTabAction->setShortcut(QKeySequence::AddTab);
    NextTabAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    PrevTabAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    for (QAction* action : {OpenFileAction, NewTabAction, NextTabAction, PrevTabAction})
        action->setShortcutContext(Qt::WidgetShortcut);
    PreviewsViewAction = makeAction(this, "PreviewsViewAction", TranslateText(QStringLiteral("Previous view")));
    NextViewAction = makeAction(this, "NextViewAction", TranslateText(QStringLiteral("Next view")));
    PreviewsViewAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    NextViewAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    for (QAction* action : {PreviewsViewAction, NextViewAction}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        // There is no history before a document is shown, so both start disabled.
        action->setEnabled(false);
        addAction(action);
    }
    connect(PreviewsViewAction, &QAction::triggered, this, [this] { PreviewsViewActionExecute(); });
    connect(NextViewAction, &QAction::triggered, this, [this] { NextViewActionExecute(); });

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ApplicationSideContractExpandToolButton = new QToolButton(ToolBar1);
    ApplicationSideContractExpandToolButton->setObjectName(QStringLiteral("ApplicationSideContractExpandToolButton"));
    ApplicationSideContractExpandToolButton->setText(TranslateText(QStringLiteral("Side panel")));
    m_sideButtonAction = ToolBar1->addWidget(ApplicationSideContractExpandToolButton);
    ToolBar1->addAction(OpenFileAction);
    ToolBar1->addAction(SaveAsAction);
    FileToolButtonsSeparator = makeSeparator(ToolBar1, "FileToolButtonsSeparator");
    m_fileSeparatorAction = ToolBar1->addWidget(FileToolButtonsSeparator);
    FavoritesToolButton = new QToolButton(ToolBar1);
    FavoritesToolButton->setObjectName(QStringLiteral("FavoritesToolButton"));
    // A click opens the favourites menu, whose first item is the add command.
    connect(FavoritesToolButton, &QToolButton::clicked, this, [this] { FavoritesToolButtonClick(); });
    connect(AddToFavoritesAction, &QAction::triggered, this, [this] { AddToFavoritesActionExecute(false); });
    m_favoritesAction = ToolBar1->addWidget(FavoritesToolButton);
    SepToolButton2 = makeSeparator(ToolBar1, "SepToolButton2");
    m_sep2Action = ToolBar1->addWidget(SepToolButton2);
    PageNumbersPanel = new QWidget(ToolBar1);
    PageNumbersPanel->setObjectName(QStringLiteral("PageNumbersPanel"));
    auto* pages = bareLayout<QHBoxLayout>(PageNumbersPanel);
    PageEdit = new QLineEdit(PageNumbersPanel);
    PageEdit->setObjectName(QStringLiteral("PageEdit"));
    PageEdit->setFixedWidth(1);
    PageEdit->setVisible(false);
    PageTotalsLabel = new QLabel(PageNumbersPanel);
    PageTotalsLabel->setObjectName(QStringLiteral("PageTotalsLabel"));
    pages->addWidget(PageEdit);
    pages->addWidget(PageTotalsLabel);
    ToolBar1->addWidget(PageNumbersPanel);
    createActionControls();
    for (QAction* action : {PrevSearchResultAction, NextSearchResultAction})
        ToolBar1->addAction(action);
    // The buttons are a picture wide: each shows its picture alone and tells
    // its caption as a tooltip.
    const QSize iconSize(16, 16);
    const std::pair<QAction*, TReaderTool> pictures[] = {
        {OpenFileAction, TReaderTool::Open},           {SaveAsAction, TReaderTool::SaveAs},
        {AddToFavoritesAction, TReaderTool::Favourites}, {FitFullPageAction, TReaderTool::FitPage},
        {ViewTwoPagesAction, TReaderTool::TwoPages},   {ViewTileModeAction, TReaderTool::Tiles},
        {RotateCCWAction, TReaderTool::RotateCCW},     {RotateCWAction, TReaderTool::RotateCW},
        {PrevSearchResultAction, TReaderTool::PreviousResult}, {NextSearchResultAction, TReaderTool::NextResult}};
    for (const auto& [action, tool] : pictures)
        action->setIcon(ReaderToolIcon(tool, iconSize));
    ApplicationSideContractExpandToolButton->setIcon(ReaderToolIcon(TReaderTool::SidePanel, iconSize));
    // Copies the add command's picture, so it has to come after the loop that sets the pictures.
    FavoritesToolButton->setIcon(AddToFavoritesAction->icon());
    FavoritesToolButton->setToolTip(AddToFavoritesAction->text());
    ApplicationSideContractExpandToolButton->setToolTip(ApplicationSideContractExpandToolButton->text());
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QToolButton* button : {ApplicationSideContractExpandToolButton, FavoritesToolButton}) {
        // As the bar's own buttons: flat until pointed at, the picture alone.
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    for (QAction* action : {NewTabAction, NextTabAction, PrevTabAction})
        addAction(action);
    layout->addWidget(ToolBar1);

    DocumentTabs = new TDocumentTabStrip(this);
    layout->addWidget(DocumentTabs);

    ReaderOrLoaderPageControl = new QStackedWidget(this);
    ReaderOrLoaderPageControl->setObjectName(QStringLiteral("ReaderOrLoaderPageControl"));
    layout->addWidget(ReaderOrLoaderPageControl, 1);
    // Pages get their index in the order of these calls. FormCreate picks index 0, so the reader
    // sheet must stay the first.
    auto sheet = [this](const char* name) {
        auto* page = new QWidget(ReaderOrLoaderPageControl);
        page->setObjectName(QString::fromLatin1(name));
        ReaderOrLoaderPageControl->addWidget(page);
        return page;
    };
    // The reader proper is the first page: a preview pane never switches.
    ReaderTabSheet = sheet("ReaderTabSheet");
    LoaderMRUTabSheet = sheet("LoaderMRUTabSheet");
    LoaderWSExplorerTabSheet = sheet("LoaderWSExplorerTabSheet");
    GenericProgressTabSheet = sheet("GenericProgressTabSheet");

    connect(OpenFileAction, &QAction::triggered, this, [this] { openFileAction(); });
    connect(NewTabAction, &QAction::triggered, this, [this] { DocumentTabsAddClick(); });
    for (QAction* action : {NextTabAction, PrevTabAction})
        connect(action, &QAction::triggered, this, [this, action] { NextPrevTabActionExecute(action); });

    // The reader sheet: side panel, splitter, viewer, search panel.
    auto* readerLayout = bareLayout<QVBoxLayout>(ReaderTabSheet);
    readerLayout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    readerLayout->addLayout(row, 1);
    LeftPanelsPanel = new QWidget(ReaderTabSheet);
    LeftPanelsPanel->setObjectName(QStringLiteral("LeftPanelsPanel"));
    auto* panel = bareLayout<QHBoxLayout>(LeftPanelsPanel);
    panel->setSpacing(0);
    LeftPanelSelector = new QWidget(LeftPanelsPanel);
    LeftPanelSelector->setObjectName(QStringLiteral("LeftPanelSelector"));
    LeftPanelSelector->setFixedWidth(4);
    LeftPanelPageControl = new QTabWidget(LeftPanelsPanel);
    LeftPanelPageControl->setObjectName(QStringLiteral("LeftPanelPageControl"));
    // Made without a parent; adding it as a tab further down gives it one.
    BookmarksTabSheet = new QWidget;
    BookmarksTabSheet->setObjectName(QStringLiteral("BookmarksTabSheet"));
    auto* bookmarks = bareLayout<QVBoxLayout>(BookmarksTabSheet);
    BookmarksToolbarPanel = new QWidget(BookmarksTabSheet);
    BookmarksToolbarPanel->setObjectName(QStringLiteral("BookmarksToolbarPanel"));
    auto* bmTools = bareLayout<QHBoxLayout>(BookmarksToolbarPanel);
    AddBookmarkButton = new QToolButton(BookmarksToolbarPanel);
    AddBookmarkButton->setObjectName(QStringLiteral("AddBookmarkButton"));
    AddBookmarkButton->setText(QStringLiteral("+"));
    BMTextStyleCB = new QComboBox(BookmarksToolbarPanel);
    BMTextStyleCB->setObjectName(QStringLiteral("BMTextStyleCB"));
    BMColorBox = new QComboBox(BookmarksToolbarPanel);
    BMColorBox->setObjectName(QStringLiteral("BMColorBox"));
    BMLauchActionTextEdit = new QLineEdit(BookmarksToolbarPanel);
    BMLauchActionTextEdit->setObjectName(QStringLiteral("BMLauchActionTextEdit"));
    for (QWidget* w : std::initializer_list<QWidget*>{AddBookmarkButton, BMTextStyleCB, BMColorBox, BMLauchActionTextEdit})
        bmTools->addWidget(w);
    Button1 = new QToolButton(BookmarksToolbarPanel);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setText(TranslateText(QStringLiteral("Reload")));
    bmTools->addWidget(Button1);
    connect(Button1, &QToolButton::clicked, this, [this] { Button1Click(); });
    BookmarksTree = new TBookmarksTree(BookmarksTabSheet);
    BookmarksTree->setObjectName(QStringLiteral("BookmarksTree"));
    BookmarksTree->setHeaderHidden(true);
    BookmarksTree->OnActivate = [this](QTreeWidgetItem* node) { ActivateOutlineNode(node); };
    connect(BookmarksTree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { outlineNodeExpanded(node, true); });
    connect(BookmarksTree, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* node) { outlineNodeExpanded(node, false); });
    connect(BookmarksTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node) { outlineNodeRenamed(node); });
    // Titles are renamed in place by F2 (and a new untitled item) only.
    BookmarksTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(AddBookmarkButton, &QToolButton::clicked, this,
            [this] { AddNewBookmarkClick(QApplication::keyboardModifiers()); });
    EditAction = new QAction(TranslateText(QStringLiteral("Rename")), BookmarksTree);
    EditAction->setObjectName(QStringLiteral("EditAction"));
    EditAction->setShortcut(Qt::Key_F2);
    // F2 works while the outline itself has the focus. The action belongs to the tree and not to
    // the form, so IsShortCut does not find it.
    EditAction->setShortcutContext(Qt::WidgetShortcut);
    BookmarksTree->addAction(EditAction);
    connect(EditAction, &QAction::triggered, this, [this] { EditActionExecute(); });
    bookmarks->addWidget(BookmarksToolbarPanel);
    bookmarks->addWidget(BookmarksTree, 1);
    createOutlineEditor();
    LeftPanelPageControl->addTab(BookmarksTabSheet, TranslateText(QStringLiteral("Outline")));
    panel->addWidget(LeftPanelSelector);
    panel->addWidget(LeftPanelPageControl);
    LeftSplitter = new TSideSplitter(ReaderTabSheet);
    LeftSplitter->Panel = LeftPanelPageControl;
    // While the mouse moves, only the width changes. The outline is read once on release, through
    // OnMoved.
    LeftSplitter->OnMoving = [this](int width) {
        LeftPanelPageControl->setFixedWidth(width);
        LeftPanelPageControlResize();
    };
    LeftSplitter->OnMoved = [this] { LeftSplitterMoved(); };
    ViewerPanel = new QWidget(ReaderTabSheet);
    ViewerPanel->setObjectName(QStringLiteral("ViewerPanel"));
    auto* viewer = bareLayout<QVBoxLayout>(ViewerPanel);
    row->addWidget(LeftPanelsPanel);
    row->addWidget(LeftSplitter);
    row->addWidget(ViewerPanel, 1);
    OpenErrorLabel = new QLabel(ViewerPanel);
    OpenErrorLabel->setObjectName(QStringLiteral("OpenErrorLabel"));
    OpenErrorLabel->setAlignment(Qt::AlignCenter);
    OpenErrorLabel->setWordWrap(true);
    // Hidden until an open fails; it then stands where the page view was.
    OpenErrorLabel->setVisible(false);
    viewer->addWidget(OpenErrorLabel);

    SearchPanel = new QWidget(ReaderTabSheet);
    SearchPanel->setObjectName(QStringLiteral("SearchPanel"));
    auto* search = new QHBoxLayout(SearchPanel);
    search->setContentsMargins(2, 2, 2, 2);
    SearchFindEdit = new QLineEdit(SearchPanel);
    SearchFindEdit->setObjectName(QStringLiteral("SearchFindEdit"));
    CloseSearchPanelButton = new QToolButton(SearchPanel);
    CloseSearchPanelButton->setObjectName(QStringLiteral("CloseSearchPanelButton"));
    CloseSearchPanelButton->setText(QStringLiteral("×"));
    search->addWidget(SearchFindEdit, 1);
    createSearchControls(search);
    search->addWidget(CloseSearchPanelButton, 0, Qt::AlignTop | Qt::AlignRight);
    SearchPanel->setVisible(false);
    readerLayout->addWidget(SearchPanel);
    connect(CloseSearchPanelButton, &QToolButton::clicked, this, [this] { CloseSearchPanelClick(); });

    ReaderPopupMenu = new QMenu(this);
    ReaderPopupMenu->setObjectName(QStringLiteral("ReaderPopupMenu"));
    CreateBookmarkFromSelectedTextMnu = ReaderPopupMenu->addAction(TranslateText(QStringLiteral("Create a bookmark from the selected text")));
    CreateBookmarkFromSelectedTextMnu->setObjectName(QStringLiteral("CreateBookmarkFromSelectedTextMnu"));
    connect(CreateBookmarkFromSelectedTextMnu, &QAction::triggered, this,
            [this] { AddNewBookmarkClick(QApplication::keyboardModifiers()); });
    AddBookmarkToFavoritesMnu = ReaderPopupMenu->addAction(TranslateText(QStringLiteral("Add the bookmark to favourites")));
    AddBookmarkToFavoritesMnu->setObjectName(QStringLiteral("AddBookmarkToFavoritesMnu"));
    // Passing false takes the place from the view, not from the current outline item.
    connect(AddBookmarkToFavoritesMnu, &QAction::triggered, this, [this] { AddToFavoritesActionExecute(false); });
    ReaderPopupMenu->addAction(SearchForSelectedTextMnu);
    ReaderPopupMenu->addAction(EditCopy);
    ReaderPopupMenu->addAction(EditSelectAll);
    ReaderViewImageMnu = ReaderPopupMenu->addAction(TranslateText(QStringLiteral("View image")));
    ReaderViewImageMnu->setObjectName(QStringLiteral("ReaderViewImageMnu"));
    ReaderViewImageMnu->setVisible(false);
    connect(ReaderViewImageMnu, &QAction::triggered, this, [this] { ReaderViewImageMnuClick(); });
    connect(ReaderPopupMenu, &QMenu::aboutToShow, this, [this] { EditCopyUpdate(); });

    connect(ApplicationSideContractExpandToolButton, &QToolButton::clicked, this,
            [this] { ApplicationSideContractExpandToolButtonClick(); });
    // The search poll is missing here on purpose: it has to repeat, at 250 ms, until it is
    // stopped.
    for (QTimer* timer : {&OutlineTimer, &SearchStartTimer, &FirstTabTimer})
        timer->setSingleShot(true);
    // The short wait lets a person pass quickly through several tabs: each change stops the timer,
    // so the outline is read for the tab they stay on.
    OutlineTimer.setInterval(100);
    SearchPollTimer.setInterval(250);
    SearchStartTimer.setInterval(1);
    // One millisecond is enough to put the first tab off until the show event has been handled.
    FirstTabTimer.setInterval(1);
    connect(&OutlineTimer, &QTimer::timeout, this, [this] { FillOutlineTree(); });
    connect(&SearchPollTimer, &QTimer::timeout, this, [this] {
        if (OnSearchPoll)
            OnSearchPoll();
    });
    connect(&SearchStartTimer, &QTimer::timeout, this, [this] {
        if (OnSearchStart)
            OnSearchStart();
    });
    connect(&FirstTabTimer, &QTimer::timeout, this, [this] { firstTabTick(); });
    ToolBar1->installEventFilter(this);
}

// One filter serves several widgets. Returning true swallows the event; what is not swallowed goes
// on to the base class or to the widget, so most branches act and let the event pass.
bool TDocumentReaderForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == BmTitleEdit && event->type() == QEvent::KeyPress) {
        // The title is one line: Return without Ctrl never goes into it.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ControlModifier) && !BmTitleEdit->property("WantReturns").toBool())
            return true;
    }
    if (watched == m_floatingForm && event->type() == QEvent::Close) {
        // The close button drops pending changes first; the next close
        // closes the panel.
        if (BMCancelChangesBtn && !BMCancelChangesBtn->isHidden()) {
            BMCancelChangesBtnClick();
            event->ignore();
            return true;
        }
        // Put off until the close event has been dealt with, since the panel is still inside its
        // own close here.
        QTimer::singleShot(0, this, [this] { floatingFormClosed(); });
        return false;
    }
    if (watched == ToolBar1 && event->type() == QEvent::FocusIn && m_toolBarEnterOn)
        ToolBar1Enter();
    if (watched == PageTotalsLabel &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
        PageTotalsLabelClick();
        // A click on the label is used up, but gaining the focus is not, so the label still gets
        // its focus event.
        return event->type() == QEvent::MouseButtonPress;
    }
    if (watched == PageEdit) {
        switch (event->type()) {
        case QEvent::FocusIn: PageEditEnter(); break;
        case QEvent::FocusOut: PageEditExit(); break;
        case QEvent::KeyPress:
            // The box takes Enter and Esc; their characters go nowhere.
            if (PageEditKeyDown(static_cast<QKeyEvent*>(event)->key()))
                return true;
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDocumentReaderForm::FormCreate()
{
    ReaderOrLoaderPageControl->setCurrentIndex(0);
    // The bars have their heights before the form is first laid out: set
    // only by the rescale after it is shown, they would change the page
    // view's size under a document opened with the window, and its first
    // page would be drawn twice.
    setBarHeights(barHeight(screenPixelsPerInch(), screenPixelsPerInch(), m_rescaleFactor));
}

int TDocumentReaderForm::screenPixelsPerInch() const
{
    // Falls back to 96, the usual 100% resolution on Windows, when the widget has no screen.
    return screen() ? int(std::lround(screen()->logicalDotsPerInch())) : 96;
}

// A fixed 29 up to 120 pixels per inch, above that a scaled margin plus the button height. Adding
// 60 before dividing by 120 rounds to the nearest: 168 gives (3696 + 60) / 120 = 31, for an exact
// 30.8. Rescale uses the same sum for the buttons, and the two must stay alike or the buttons no
// longer fit the bar.
int TDocumentReaderForm::barHeight(int parentPixelsPerInch, int ownPixelsPerInch, double factor)
{
    if (parentPixelsPerInch <= 120)
        return 29;
    return ScaleByFactor(5, true, factor) + (22 * ownPixelsPerInch + 60) / 120;
}

void TDocumentReaderForm::setBarHeights(int height)
{
    // Tools and tabs share one height, here as in Rescale.
    ToolBar1->setFixedHeight(height);
    DocumentTabs->setFixedHeight(height);
}

void TDocumentReaderForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
    SendRescale(this, 0, m_rescaleFactor);
}

void TDocumentReaderForm::FormShow()
{
    if (!m_previewMode)
        FirstTabTimer.start();
}

// Runs just after the form is shown. It settles what the active tab shows, because tab changes
// made while the form was hidden did not switch any document.
void TDocumentReaderForm::firstTabTick()
{
    FirstTabTimer.stop();
    if (m_previewMode)
        return;
    // Equal counts mean there are no tabs besides the pinned ones, or none at all. Two pinned tabs
    // then get an empty third, which becomes active, so no pinned file is loaded unasked.
    if (DocumentTabs->Count() == DocumentTabs->PinnedCount()) {
        const int index = DocumentTabs->AddTab(TranslateText(QStringLiteral("New tab")));
        DocumentTabs->SetActiveIndex(index);
    } else {
        // A file was given a tab before the form was visible; running the change again now opens
        // or shows it.
        DocumentTabsTabChange();
    }
}

void TDocumentReaderForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// Centres the password prompt over its sheet and does nothing without one. A sheet of 600 by 400
// and a prompt 120 high give a width of 590 at x 5, y 140. passwordNeeded calls it too, after
// setting the texts the height depends on.
void TDocumentReaderForm::FormResize()
{
    if (!m_prompt)
        return;
    QWidget* host = m_prompt->parentWidget();
    const int width = std::max(0, host->width() - 10);
    const int height = m_prompt->sizeHint().height();
    m_prompt->setGeometry((host->width() - width) / 2, (host->height() - height) / 2, width, height);
}

bool TDocumentReaderForm::event(QEvent* event)
{
    if (event->type() == QEvent::Type(WM_RESCALEFORM)) {
        const auto& rescale = static_cast<const TRescaleEvent&>(*event);
        double factor = m_rescaleFactor;
        // A message that is taken this way changes the stored factor and nothing on the screen.
        if (GetRescaleMessageFactor(rescale, factor)) {
            m_rescaleFactor = factor;
            return true;
        }
        // Mode 0 lays the form out again with its own factor; other modes use the factor from the
        // message.
        Rescale(rescale.Mode == 0 ? m_rescaleFactor : factor);
        return true;
    }
    return QWidget::event(event);
}

// Sets bar, button and font sizes for a factor and two resolutions. A resolution of 0 or less
// stands for the screen's. It can run again and again, since each size is worked out from fixed
// numbers and not from the size before.
void TDocumentReaderForm::Rescale(double factor, int parentPixelsPerInch, int ownPixelsPerInch)
{
    m_rescaleFactor = factor;
    const int screenPpi = screenPixelsPerInch();
    if (parentPixelsPerInch <= 0)
        parentPixelsPerInch = screenPpi;
    if (ownPixelsPerInch <= 0)
        ownPixelsPerInch = screenPpi;
    // The outline's rows follow its font.
    const QFontMetrics treeMetrics(BookmarksTree->font());
    BookmarksTree->setProperty("DefaultNodeHeight", 2 + treeMetrics.height());
    int buttonHeight = 22, buttonWidth = 23;
    if (parentPixelsPerInch > 120) {
        buttonHeight = (22 * ownPixelsPerInch + 60) / 120;
        // Above 120 pixels per inch the buttons turn square: 192 gives (4224 + 60) / 120 = 35 both
        // ways.
        buttonWidth = buttonHeight;
    }
    ToolBar1->setIconSize(QSize(buttonWidth - 6, buttonHeight - 6));
    ToolBar1->setProperty("ButtonWidth", buttonWidth);
    ToolBar1->setProperty("ButtonHeight", buttonHeight);
    // Finds the buttons the bar made for its actions as well as the ones added as widgets.
    for (QToolButton* button : ToolBar1->findChildren<QToolButton*>())
        button->setFixedSize(buttonWidth, buttonHeight);
    const int bar = barHeight(parentPixelsPerInch, ownPixelsPerInch, factor);
    ToolBar1->setFixedHeight(bar);
    // The neighbours in the outline's bar take the height of the style box, so the row stays even.
    BMLauchActionTextEdit->setFixedHeight(BMTextStyleCB->sizeHint().height());
    BMColorBox->setFixedHeight(BMTextStyleCB->sizeHint().height());
    // Starts from the parent's font, so an earlier fit does not feed into this one.
    QFont font = parentWidget() ? parentWidget()->font() : this->font();
    // So wide that the panel's height alone limits the font. The height is at least 1 because the
    // panel may not have been laid out yet.
    const QSize box(1000, std::max(1, PageNumbersPanel->height()));
    font.setPointSize(fitFontSize(font, box));
    ToolBar1->setFont(font);
    DocumentTabs->setFixedHeight(bar);
}

// Shows or hides the panel, its splitter and the use of its button together. The width is left
// alone, so a collapsed panel is shown collapsed.
void TDocumentReaderForm::ShowSidePanel(bool show)
{
    ApplicationSideContractExpandToolButton->setEnabled(show);
    LeftPanelsPanel->setVisible(show);
    LeftSplitter->setVisible(show);
}

void TDocumentReaderForm::ApplicationSideContractExpandToolButtonClick()
{
    const int current = LeftPanelPageControl->width();
    if (current > 1) {
        // Remembers the width for the next opening, but not one too narrow to use. In a form 1200
        // wide a panel of 120 is remembered as 200; in one 450 wide it is remembered as 150.
        m_sidePanelWidth = std::max(std::min(width() / 3, 200), current);
        LeftPanelPageControl->setFixedWidth(0);
    } else {
        LeftPanelPageControl->setFixedWidth(m_sidePanelWidth);
        // A collapsed panel's outline is not read, so it is fetched on opening.
        FillOutlineTree();
    }
    LeftPanelPageControlResize();
}

void TDocumentReaderForm::LeftPanelPageControlResize()
{
    const bool open = LeftPanelPageControl->width() > 1;
    ApplicationSideContractExpandToolButton->setProperty("ImageIndex", open ? 17 : 16);
    // A tree of no width would still be reached with Tab, and the focus would seem lost;
    // collapsed, it takes none.
    BookmarksTree->setFocusPolicy(open ? Qt::StrongFocus : Qt::NoFocus);
    BookmarksToolbarPanel->setVisible(open);
}

void TDocumentReaderForm::LeftSplitterMoved()
{
    if (LeftPanelPageControl->width() > 1)
        FillOutlineTree();
}

// Fills the tree with the top level of the current document's outline. It may be called at any
// time: it does nothing in a preview pane, for a filled tree, or before the document has loaded. A
// tab change and a close empty the tree, which is what lets it be filled again.
void TDocumentReaderForm::FillOutlineTree()
{
    // A call from elsewhere makes a waiting timer needless.
    OutlineTimer.stop();
    if (m_previewMode || BookmarksTree->topLevelItemCount() > 0)
        return;
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || !handler->Loaded)
        return;
    // The tree's nodes come with the outline model; its root count is
    // what the document's outline has at the top.
    TPDFiumBookmark* root = handler->GetOutlineRoot();
    // The tree stays empty, so a later call tries again.
    if (root == nullptr)
        return;
    ShowSidePanel(true);
    TBookmarks* top = root->GetChildren();
    // The tree tells of a changed item for text set by code as well as by a person; the flag marks
    // these changes as filling.
    m_fillingOutline = true;
    for (int i = 0; i < top->Count(); ++i) {
        auto* node = new QTreeWidgetItem(BookmarksTree);
        initOutlineNode(node, top->Items(i));
    }
    m_fillingOutline = false;
}

void TDocumentReaderForm::ToolBar1Enter()
{
    if (!m_toolBarEnterOn)
        return;
    focusNextChild();
}

void TDocumentReaderForm::SetParent(QWidget* parent)
{
    // A null parent is ignored, so the form cannot be made a window of its own through this call.
    if (!parent)
        return;
    setParent(parent);
    // The handlers' notices follow the form wherever it is docked.
    for (const auto& handler : m_documents->Handlers())
        handler->NotifyWindow = this;
}

// Lists the extensions the reader can open on this machine. PDF is named only if its engine loads;
// a failure there is swallowed, so the picture and comic formats are still offered.
QString TDocumentReaderForm::GetReaderFileExtensions()
{
    QString pdf;
    try {
        if (imaging::EnsurePdfiumLoaded(true))
            pdf = QStringLiteral(".pdf");
    } catch (const imaging::PdfiumError&) {
    }
    // The second decoder family adds nothing in this build.
    QString known;
    imaging::TFileFormatInfoArray formats;
    imaging::GetGdiPlusDecoderFormats(known, formats);
    return pdf + ComicBookExtensions() + Jpeg2000Extensions() + ReaderPictureExtensions() + known;
}

QString TDocumentReaderForm::GetDocumentFileName() const
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    // While a document loads, or after its open failed, the view does not hold it and the name
    // stays empty.
    if (!handler || m_reader->Document() != handler)
        return QString();
    return handler->FileName;
}

// ---------------------------------------------------------------- documents

int TDocumentReaderForm::trailingEmptyTab() const
{
    const int last = DocumentTabs->Count() - 1;
    if (last < 0 || DocumentTabs->Tab(last).HasObject() || DocumentTabs->Tab(last).Pinned)
        return -1;
    return last;
}

bool TDocumentReaderForm::activeTabInUse() const
{
    if (m_reader->Document())
        return true;
    const int active = DocumentTabs->ActiveIndex();
    if (active < 0)
        return false;
    // A document still loading is not in the view yet, but the tab is
    // taken: another file must not replace it. A tab whose open failed is
    // free for the next file.
    const TDocumentTab& tab = DocumentTabs->Tab(active);
    const TWorkTaskPtr pending = m_documents->PendingOpenTask();
    return tab.ToLoad || (tab.Handler && pending && pending->Owner == tab.Handler);
}

int TDocumentReaderForm::tabOfHandler(const TDocumentRenderHandler* handler) const
{
    // A null handler is turned away by the loop's condition; otherwise it would match the first
    // tab that has no document.
    for (int i = 0; handler && i < DocumentTabs->Count(); ++i)
        if (DocumentTabs->Tab(i).Handler == handler)
            return i;
    return -1;
}

// An empty answer means the file may be opened. It looks only at the file and its kind, so an open
// can still fail later.
QString TDocumentReaderForm::OpenRefusal(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return QStringLiteral("file not found");
    QString why;
    if (GetHandlerClassForFile(fileName, &why) != THandlerKind::None)
        return {};
    // The reason follows a file name and a colon in the message, so it starts with a small letter.
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    return why;
}

// Puts a file into the active tab, or into a tab of its own when that one is pinned, or is in use
// and a new tab was asked for. True means the file was taken on, not that it opened: the outcome
// comes through openSettled, often after this has returned. False leaves the reason in
// m_lastOpenError in the refused case.
bool TDocumentReaderForm::OpenFile(const QString& fileName, bool inBackground, bool inNewTab, bool deleteOnClose)
{
    QString why;
    if (GetHandlerClassForFile(fileName, &why) == THandlerKind::None) {
        // A PDF refused because the engine is missing says why the engine
        // could not be loaded.
        if (QFileInfo(fileName).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0 ||
            StartsLikePdf(fileName)) {
            try {
                imaging::EnsurePdfiumLoaded(false);
            } catch (const imaging::PdfiumError& error) {
                why = QString::fromStdString(error.what());
            }
        }
        m_lastOpenError = why;
        tellOpenFailure(fileName, why);
        return false;
    }
    platform::com::ComPtr<IStream> stream;
    std::uint64_t size = 0;
    if (m_previewMode && GetHandlerClassForFile(fileName) == THandlerKind::Pdf) {
        // The preview pane reads from a shared stream, so the file stays
        // free for its owner to change or delete; sizes take 64 bits.
        const HRESULT hr = DynSHCreateStreamOnFileEx(fileName, STGM_READ | STGM_SHARE_DENY_NONE, 0, false, nullptr,
                                                     stream.put());
        if (FAILED(hr) || !stream)
            return false;
        size = quint64(QFileInfo(fileName).size());
    }
    const int active = DocumentTabs->ActiveIndex();
    if (m_previewMode ||
        (active >= 0 && !DocumentTabs->Tab(active).Pinned && (!inNewTab || !activeTabInUse()))) {
        // A refusal here has already been shown and reported by OpenDocument, so true is returned
        // and the caller does not tell it again. The size goes in two halves: 5 GB, 0x140000000,
        // becomes 0x40000000 and 1.
        if (!OpenDocument(fileName, stream, deleteOnClose, nullptr, inBackground, std::uint32_t(size & 0xffffffffu),
                          std::uint32_t(size >> 32)))
            return true;
    } else {
        int index = trailingEmptyTab();
        if (index < 0)
            index = DocumentTabs->AddTab(fileName);
        TDocumentTab& tab = DocumentTabs->Tab(index);
        tab.ToLoad = std::make_unique<TDocumentToLoadInfoObj>();
        tab.ToLoad->FileName = fileName;
        tab.ToLoad->Stream = stream;
        tab.ToLoad->StreamSize = size;
        tab.ToLoad->DeleteOnClose = deleteOnClose;
        tab.DestinationText.clear();
        DocumentTabs->SetTabText(index, fileName);
        // Making the tab active is what starts the open: DocumentTabsTabChange finds the record
        // and takes it. The record therefore has to be complete before this call.
        DocumentTabs->SetActiveIndex(index);
    }
    m_reader->setEnabled(true);
    if (!m_previewMode && m_reader->focusPolicy() != Qt::NoFocus)
        m_reader->setFocus();
    return true;
}

// Opens the first file that passes the checks in view and gives the others tabs that load when
// they are chosen. The list comes back holding the ones refused, while the result gives their
// reasons as text.
QStringList TDocumentReaderForm::OpenFiles(QStringList& files, bool asPinned)
{
    struct TLine {
        QString FileName, Destination;
    };
    std::vector<TLine> accepted;
    QStringList rejected, reasons;
    for (const QString& line : std::as_const(files)) {
        // "|" may stand in a file name: a pinned line is split only where
        // the files say there is a destination.
        const TPinnedTab parts = asPinned ? TReaderSettings::SplitOldValue(line) : TPinnedTab{line, QString()};
        const QString why = OpenRefusal(parts.FileName);
        if (why.isEmpty()) {
            accepted.push_back({parts.FileName, parts.Destination});
        } else {
            rejected << line;
            reasons << parts.FileName + QStringLiteral(": ") + why;
        }
    }
    for (size_t i = 0; i < accepted.size(); ++i) {
        const TLine& line = accepted[i];
        const int active = DocumentTabs->ActiveIndex();
        // Of three files, the second and third just get tabs. The first goes into the active tab
        // if that is free, or else into a tab that is made active.
        if (i > 0) {
            AddDocumentTab(line.FileName, line.Destination, false, asPinned);
        } else if (active < 0 || activeTabInUse() || DocumentTabs->Tab(active).Pinned) {
            AddDocumentTab(line.FileName, line.Destination, true, asPinned);
        } else if (OpenFile(line.FileName, true, false, false)) {
            // The tab the file went into is pinned or not as asked.
            const int index = DocumentTabs->ActiveIndex();
            // Set after the open, and before the pinning, which may move the tab to another index.
            DocumentTabs->Tab(index).DestinationText = line.Destination;
            DocumentTabs->SetPinned(index, asPinned);
        } else {
            rejected << line.FileName;
            reasons << line.FileName + QStringLiteral(": ") + m_lastOpenError;
        }
    }
    files = rejected;
    // One message for all of them: a drop of many files asks no question
    // per file.
    if (!reasons.isEmpty() && !m_previewMode)
        TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")), reasons.join(u'\n'));
    return reasons;
}

// The file name and size come from the stream itself, and the name decides which kind of document
// it is taken for. A stream that cannot describe itself is not opened.
void TDocumentReaderForm::OpenStream(const platform::com::ComPtr<IStream>& stream, bool inBackground)
{
    if (!stream)
        return;
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)))
        return;
    QString name;
    if (stat.pwcsName) {
        name = QString::fromUtf16(stat.pwcsName);
        // Stat hands the name over to its caller, who has to free it once it is copied.
        CoTaskMemFree(stat.pwcsName);
    }
    OpenDocument(name, stream, false, nullptr, inBackground, std::uint32_t(stat.cbSize.QuadPart & 0xffffffffu), std::uint32_t(stat.cbSize.QuadPart >> 32));
    m_reader->setEnabled(true);
}

void TDocumentReaderForm::showReaderSheet()
{
    ToolBar1->setVisible(true);
    ReaderOrLoaderPageControl->setCurrentWidget(ReaderTabSheet);
}

// Clears away the document in view, hands the file to m_documents and ties the handler to the
// active tab. It returns false when the open was refused outright, after telling so in the view
// and to the person. Otherwise the result follows in openSettled, which may already have run by
// the time this returns.
bool TDocumentReaderForm::OpenDocument(const QString& fileName, const platform::com::ComPtr<IStream>& stream,
                                       bool deleteOnClose, const TPDFLink* destination, bool inBackground,
                                       std::uint32_t streamSizeLow, std::uint32_t streamSizeHigh)
{
    if (!m_previewMode) {
        showReaderSheet();
        if (m_reader->focusPolicy() != Qt::NoFocus)
            m_reader->setFocus();
    }
    // Asked before CloseDocument, which takes the document out of the view.
    const bool wasShown = m_reader->Document() != nullptr;
    m_openClock.start();
    m_openFile = fileName;
    // Otherwise the watch for the former document could report its pages under the new one.
    m_renderedWatch.stop();
    CloseDocument(!inBackground);
    PageEdit->setEnabled(false);
    PageTotalsLabel->setEnabled(false);
    // After CloseDocument, which sets it; the next close would return at once if it stayed set.
    m_documentClosed = false;
    m_lastOpenError.clear();
    hideOpenError();
    m_reader->ShowLoading(true, wasShown ? TranslateText(QStringLiteral("Unloading")) : QString());
    const THandlerKind kind = GetHandlerClassForFile(fileName);
    if (!m_previewMode)
        ShowSidePanel(kind == THandlerKind::Pdf || kind == THandlerKind::None);
    // The tab is told its handler before the open runs, since a synchronous
    // open settles inside the call.
    QString error;
    const bool accepted = m_documents->OpenDocument(fileName, stream, deleteOnClose, destination, inBackground,
                                                    streamSizeLow, streamSizeHigh, &error);
    if (!accepted) {
        // The view must not go on showing that it loads when nothing will arrive to end it.
        m_reader->ShowLoading(false, QString());
        m_lastOpenError = error;
        reportOpened(false, fileName, error);
        showOpenError(fileName, error);
        tellOpenFailure(fileName, error);
        return false;
    }
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    // A handler may serve several opens one after another. The unique connection keeps a notice
    // from arriving twice, and it needs a member function as its target, since Qt cannot compare
    // lambdas.
    if (handler)
        connect(handler, &TDocumentRenderHandler::readerNotify, this, &TDocumentReaderForm::handlerNotified,
                Qt::UniqueConnection);
    if (handler && !handler->SearchCapable) {
        NextSearchResultAction->setEnabled(false);
        PrevSearchResultAction->setEnabled(false);
    }
    if (!m_previewMode && DocumentTabs->Count() > 0) {
        const int active = DocumentTabs->ActiveIndex();
        DocumentTabs->Tab(active).Handler = handler;
        // With the record left in place, the next change to this tab would open the file over
        // again.
        DocumentTabs->Tab(active).ToLoad.reset();
        DocumentTabs->Tab(active).PendingDestination = TPDFLink();
        DocumentTabs->Tab(active).OpenError.clear();
        DocumentTabs->SetTabText(active, fileName);
    }
    return true;
}

// Empties the view, the search and the outline, and gives up an open that is still pending. The
// handler keeps its document unless closeInThread is set. Calls after the first do nothing until
// OpenDocument clears the flag.
void TDocumentReaderForm::CloseDocument(bool closeInThread)
{
    if (m_documentClosed)
        return;
    // The view lets go of the document first, so it does not draw from one that is being closed.
    if (m_reader)
        m_reader->SetDocument(nullptr, nullptr);
    freePrompt();
    m_documentClosed = true;
    SearchPollTimer.stop();
    SearchStartTimer.stop();
    // Its search stops and goes with it.
    if (TDocumentRenderHandler* searched = m_documents ? m_documents->CurrentHandler() : nullptr) {
        searched->StopSearch();
        searched->ClearSearchResults();
    }
    m_searchPolling = false;
    m_searchIndex = -1;
    m_lastSearchText.clear();
    delete m_resultsList;
    // The labels of the search bar may not have been made, so one of them is tested for the three.
    if (SearchResulsInfoLabel) {
        SearchResulsInfoLabel->setText(QStringLiteral(" "));
        SearchResultsInfoButton->setVisible(false);
        SearchInfoGauge->setVisible(false);
    }
    closeOutlineEditor();
    BookmarksTree->clear();
    NextSearchResultAction->setEnabled(true);
    PrevSearchResultAction->setEnabled(true);
    if (!m_documents)
        return;
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (handler)
        handler->HistoryIndex = 0;
    UpdateHistoryActions();
    if (TWorkTaskPtr pending = m_documents->PendingOpenTask()) {
        // Whatever is pending is cancelled here. A load that should go on behind another tab has
        // to be forgotten before this is reached, as DocumentTabsTabChange does.
        pending->Cancelled = true;
        m_documents->ForgetPendingOpenTask();
    }
    if (closeInThread && handler)
        handler->Close();
}

// Gives a file a tab without reading it; the open starts when the tab becomes active. This is how
// many files or pinned tabs cost little at the start.
void TDocumentReaderForm::AddDocumentTab(const QString& fileName, const QString& destination, bool activate,
                                         bool asPinned)
{
    int index = trailingEmptyTab();
    if (index < 0)
        index = DocumentTabs->AddTab(fileName);
    TDocumentTab& tab = DocumentTabs->Tab(index);
    tab.ToLoad = std::make_unique<TDocumentToLoadInfoObj>();
    tab.ToLoad->FileName = fileName;
    if (!destination.isEmpty())
        ParseDestinationText(destination, tab.ToLoad->Destination);
    // Kept as text beside the parsed form, because savePinnedTabs writes the text.
    tab.DestinationText = destination;
    DocumentTabs->SetTabText(index, fileName);
    // Pinning can move the tab, so the index it returns is the one to activate.
    index = DocumentTabs->SetPinned(index, asPinned);
    if (activate)
        DocumentTabs->SetActiveIndex(index);
}

// The result alone does not say whether a tab was found: null with an index of 0 or more is a tab
// whose file is not loaded yet, null with -1 is no tab. The name has to match exactly, upper and
// lower case included.
TDocumentRenderHandler* TDocumentReaderForm::FindDocumentTab(const QString& fileName, int& index) const
{
    // Pins are the strip's flag, so a pinned tab's text is its file name
    // like any other's.
    for (index = 0; index < DocumentTabs->Count(); ++index) {
        const TDocumentTab& tab = DocumentTabs->Tab(index);
        if (tab.Text == fileName)
            return tab.Handler;
    }
    index = -1;
    return nullptr;
}

QString TDocumentReaderForm::GetTabFileName(int index) const
{
    if (index < 0 || index >= DocumentTabs->Count())
        return QString();
    // A handler's tab is named by the open that put the document there:
    // while a reopen in the same handler runs, or after it failed, the
    // handler still knows the previous file.
    const TDocumentTab& tab = DocumentTabs->Tab(index);
    // A record that waits is what the tab will show next, so its name comes before the handler's.
    if (tab.ToLoad)
        return tab.ToLoad->FileName;
    if (tab.Handler)
        return tab.Text.isEmpty() ? tab.Handler->FileName : tab.Text;
    return QString();
}

// Frees the file a tab holds. The tab in view ends up empty, while one behind it gets a record
// again and reopens the file when it is next chosen.
void TDocumentReaderForm::ReleaseTabDocument(TDocumentRenderHandler* handler, int index, const QString& fileName)
{
    if (!handler || index < 0 || index >= DocumentTabs->Count())
        return;
    TDocumentTab& tab = DocumentTabs->Tab(index);
    if (handler == m_documents->CurrentHandler()) {
        // Cleared before the release, so nothing finds the released handler as the current one;
        // CloseDocument then has no handler to act on.
        m_documents->SetCurrentHandler(nullptr);
        m_documents->ReleaseDocumentHandler(handler, true);
        CloseDocument(true);
        tab.Handler = nullptr;
        tab.ToLoad.reset();
        return;
    }
    m_documents->ReleaseDocumentHandler(handler, true);
    tab.Handler = nullptr;
    tab.ToLoad = std::make_unique<TDocumentToLoadInfoObj>();
    tab.ToLoad->FileName = fileName;
}

void TDocumentReaderForm::AddToRecentDocuments(const QString& fileName)
{
    if (!m_previewMode)
        TReaderLists::Shared().RecordOpened(fileName, false);
}

void TDocumentReaderForm::DocumentTabsAddClick()
{
    const int last = DocumentTabs->Count() - 1;
    // An empty tab at the end is used again, so repeated clicks do not pile up empty tabs.
    if (last >= 0 && !DocumentTabs->Tab(last).HasObject()) {
        DocumentTabs->SetActiveIndex(last);
        return;
    }
    DocumentTabs->SetActiveIndex(DocumentTabs->AddTab(TranslateText(QStringLiteral("New tab"))));
}

// Turns an open that waits for a password back into a record in its tab, to be asked again later.
// The task is taken by value because callers pass m_openTask, which is reset further down while
// the task is still being read.
void TDocumentReaderForm::requeueAsToLoad(TDocumentRenderHandler* handler, TWorkTaskPtr task)
{
    const int index = tabOfHandler(handler);
    if (task == m_openTask)
        freePrompt();
    task->Cancelled = true;
    if (m_documents->PendingOpenTask() == task)
        m_documents->ForgetPendingOpenTask();
    if (m_openTask == task)
        m_openTask.reset();
    // The tab may have been closed meanwhile; then the open is just given up.
    if (index >= 0) {
        TDocumentTab& tab = DocumentTabs->Tab(index);
        tab.Handler = nullptr;
        tab.ToLoad = std::make_unique<TDocumentToLoadInfoObj>();
        tab.ToLoad->FileName = task->FileName;
        tab.ToLoad->Stream = task->Stream;
        // Joins the halves again: 1 and 0x40000000 give 0x140000000, which is 5 GB.
        tab.ToLoad->StreamSize = (std::uint64_t(task->StreamSizeHigh) << 32) | task->StreamSizeLow;
        tab.ToLoad->DeleteOnClose = handler->DeleteOnClose;
        if (!tab.DestinationText.isEmpty())
            ParseDestinationText(tab.DestinationText, tab.ToLoad->Destination);
    }
    if (m_documents->CurrentHandler() == handler)
        m_documents->SetCurrentHandler(nullptr);
    // Comes last, since the handler is still read above.
    m_documents->ReleaseDocumentHandler(handler, true);
}

// Receives the notices of the handlers by their kind. The handler is found through sender(), so
// this works only as a slot called by a signal, not as a plain call.
void TDocumentReaderForm::handlerNotified(int kind, const QVariant& payload)
{
    auto* handler = qobject_cast<TDocumentRenderHandler*>(sender());
    // The worker has begun to read the file the view waits for. A document
    // loading behind another tab leaves that tab's view alone.
    if (kind == 1 && handler && handler == m_documents->CurrentHandler()) {
        m_reader->SetLoadingText(TranslateText(QStringLiteral("Loading")));
        return;
    }
    if (kind == 0 || kind == 3) {
        ReaderNotice(kind, payload, handler);
        return;
    }
    if (kind != 4 || !handler || !payload.canConvert<TPDFLink>())
        return;
    const TPDFLink link = payload.value<TPDFLink>();
    if (link.Kind != 1)
        return;
    if (handler == m_documents->CurrentHandler()) {
        // A place for the current document is followed only when the view really holds that
        // document.
        if (m_reader->Document() == handler)
            handler->GoToDestination(link, m_reader);
        return;
    }
    // A tab left while its document loaded is not pulled back to the front:
    // it shows the place when the person returns to it. A closed one drops it.
    const int index = tabOfHandler(handler);
    // DocumentTabsTabChange follows it once the tab is shown with its document loaded.
    if (index >= 0)
        DocumentTabs->Tab(index).PendingDestination = link;
}

// Brings the view in line with the active tab. It compares three things: what the tab holds, which
// handler is current, and which document the view shows. Where they agree already, only the last
// steps have an effect, so it can be called at any time to refresh.
void TDocumentReaderForm::DocumentTabsTabChange()
{
    // Whatever the tab shows, the outline's buttons follow it.
    const auto refreshButtons = qScopeGuard([this] { BookmarksTreeChange(); });
    const int active = DocumentTabs->ActiveIndex();
    // A hidden form switches nothing. firstTabTick calls again once it is shown.
    if (isVisible() && active >= 0) {
        TDocumentTab& tab = DocumentTabs->Tab(active);
        TDocumentRenderHandler* current = m_documents->CurrentHandler();
        // 1. A change counts when the tab holds another document than the
        // current one, or is empty while the view still shows one.
        const bool counts = tab.ToLoad || tab.Handler != current || (!tab.Handler && m_reader->Document());
        if (counts) {
            // 2. Leaving: an open that waits for its password goes back into
            // its tab to be asked again when the tab returns; a document in
            // view keeps its view and side panel; one still loading goes on
            // loading in its own thread.
            searchLeaving(current);
            if (current) {
                // Only the open that the prompt on the screen belongs to goes back; one that is
                // still reading is left to run.
                if (m_prompt && m_openTask && m_openTask->Owner == current) {
                    requeueAsToLoad(current, m_openTask);
                } else {
                    if (m_reader->Document() == current) {
                        if (!current->SavedViewState)
                            current->SavedViewState = std::make_unique<TDocReaderState>();
                        // Has to happen while the view still holds the document; the steps below
                        // replace it.
                        m_reader->SaveState(*current->SavedViewState);
                        current->SidePanelWidth = LeftPanelPageControl->width();
                    }
                    const TWorkTaskPtr pending = m_documents->PendingOpenTask();
                    // Forgotten but not cancelled. OpenDocument below cancels whatever is still
                    // pending, and that would end the load of the tab just left.
                    if (pending && pending->Owner == current)
                        m_documents->ForgetPendingOpenTask();
                }
            }
            // 3. The outline and any error shown were the document's left.
            closeOutlineEditor();
    BookmarksTree->clear();
            OutlineTimer.stop();
            hideOpenError();
            m_lastOpenError = tab.OpenError;
            // 4. Entering.
            if (tab.HasObject() && !m_previewMode)
                showReaderSheet();
            if (tab.ToLoad) {
                // Moved out of the tab first: OpenDocument clears the tab's record, and the
                // destination passed to it points into this one, which must last until the call
                // returns.
                std::unique_ptr<TDocumentToLoadInfoObj> record = std::move(tab.ToLoad);
                // With no current handler, the close inside OpenDocument finds nothing to act on,
                // so the document of the tab left keeps its history and its search is not touched
                // twice.
                m_documents->SetCurrentHandler(nullptr);
                OpenDocument(record->FileName, record->Stream, record->DeleteOnClose,
                             record->Destination.Kind ? &record->Destination : nullptr, true,
                             std::uint32_t(record->StreamSize & 0xffffffffu), std::uint32_t(record->StreamSize >> 32));
                m_reader->setEnabled(true);
                FitFullPageAction->setChecked(true);
                ChangeViewModeActionExecute(FitFullPageAction);
                // The open's end tells the active document's change.
                return;
            }
            m_documents->SetCurrentHandler(tab.Handler);
            // An empty tab takes the old document out of the view, which then leads to the start
            // page below.
            if (!tab.Handler)
                m_reader->SetDocument(nullptr, nullptr);
            // 5. The side panel is a PDF's, at the width it had.
            if (tab.Handler && dynamic_cast<TPDFDocumentHandler*>(tab.Handler) && !m_previewMode) {
                ShowSidePanel(true);
                // A negative width means none has been saved for this document, so the panel keeps
                // the one it has.
                if (tab.Handler->SidePanelWidth >= 0) {
                    LeftPanelPageControl->setFixedWidth(tab.Handler->SidePanelWidth);
                    LeftPanelPageControlResize();
                }
                // Through the timer, so passing over this tab quickly does not read its outline.
                if (LeftPanelPageControl->width() > 1)
                    OutlineTimer.start();
            } else {
                ShowSidePanel(false);
            }
        }
        // 6. The view shows the current document as it was left; nothing
        // current and nothing shown is the start sheet.
        TDocumentRenderHandler* handler = m_documents->CurrentHandler();
        if (handler && m_reader->Document() != handler) {
            if (handler->Loaded) {
                m_reader->SetDocument(handler, handler->SavedViewState.get());
                ViewChanged(ckPage);
                TPDFLink& pending = DocumentTabs->Tab(active).PendingDestination;
                if (pending.Kind) {
                    // Taken out of the tab before it is followed, so it is not followed again at
                    // the next return.
                    const TPDFLink link = std::exchange(pending, TPDFLink());
                    handler->GoToDestination(link, m_reader);
                }
            } else {
                // Still loading (in its own thread since its tab was left),
                // or failed: then it still says why.
                const TDocumentTab& shown = DocumentTabs->Tab(active);
                // An empty error means the document is still on its way. Otherwise the loading
                // sign is taken away and the error is shown in its place.
                m_reader->ShowLoading(shown.OpenError.isEmpty(), QString());
                if (!shown.OpenError.isEmpty())
                    showOpenError(shown.Text, shown.OpenError);
            }
        } else if (!handler && !m_reader->Document() && !m_previewMode) {
            ShowStartPage();
        }
        searchEntered(handler);
    }
    // The back and forward actions are the history of the document shown.
    UpdateHistoryActions();
    // 7. Told also while hidden or without tabs (the caption follows).
    if (OnActiveDocumentChange)
        OnActiveDocumentChange();
}

// Decides whether the strip may remove a tab, and releases what the tab holds. canClose is set to
// false where the tab has to stay: unsaved outline changes were not settled, or it is the last
// one.
void TDocumentReaderForm::DocumentTabsCloseTab(int index, bool& canClose)
{
    if (index < 0 || index >= DocumentTabs->Count())
        return;
    TDocumentTab& tab = DocumentTabs->Tab(index);
    // Outline changes not saved are asked about first.
    if (tab.Handler && !AskOutlineChanges(tab.Handler)) {
        canClose = false;
        return;
    }
    if (DocumentTabs->Count() == 1 && m_splitView && m_firstView) {
        // The second view closes with its last tab.
        canClose = false;
        // The handler is let go before CloseDocument, which then just clears the view.
        releaseTabHandler(tab, true);
        tab.ToLoad.reset();
        CloseDocument(true);
        m_firstView->releaseSecondView();
        return;
    }
    if (DocumentTabs->Count() == 1) {
        // The last tab stays, emptied.
        canClose = false;
        if (!tab.HasObject())
            return;
        // The record must go before the change below, or the emptied tab would open its file
        // again.
        tab.ToLoad.reset();
        tab.DestinationText.clear();
        DocumentTabs->SetPinned(0, false);
        DocumentTabs->SetTabText(0, TranslateText(QStringLiteral("New tab")));
        releaseTabHandler(tab, true);
        CloseDocument(true);
        ShowSidePanel(false);
        // By now tab, current handler and view are all empty, so the change goes straight to
        // showing the start page.
        DocumentTabsTabChange();
        return;
    }
    releaseTabHandler(tab, false);
    tab.ToLoad.reset();
}

// Takes the handler out of its tab and gives it back to m_documents. The tab is emptied first, so
// a look-up by handler during the release no longer finds it. It does nothing for a tab without a
// handler.
void TDocumentReaderForm::releaseTabHandler(TDocumentTab& tab, bool lastTab)
{
    TDocumentRenderHandler* handler = std::exchange(tab.Handler, nullptr);
    if (!handler)
        return;
    const bool current = m_documents->CurrentHandler() == handler;
    if (current)
        m_documents->SetCurrentHandler(nullptr);
    // A password panel belongs to the document in view; with the last tab
    // nothing else is left to ask for.
    if (current || lastTab) {
        freePrompt();
        m_openTask.reset();
    }
    m_documents->ReleaseDocumentHandler(handler, true);
}

int TDocumentReaderForm::DocumentTabsGetImageIndex(int index)
{
    if (!m_fileTypeIcons || index < 0 || index >= DocumentTabs->Count())
        return ProgramImageIndex;
    // An empty tab's text is its caption, so only a file's name counts.
    const TDocumentTab& tab = DocumentTabs->Tab(index);
    // In small letters, so A.PDF and a.pdf share the image of *.pdf. A name without an extension
    // gets the program's own.
    const QString suffix = tab.HasObject() ? QFileInfo(tab.Text).suffix().toLower() : QString();
    return m_fileTypeIcons->GetIconIndex(suffix.isEmpty() ? QStringLiteral("_OpenFile_")
                                                          : QStringLiteral("*.") + suffix);
}

QIcon TDocumentReaderForm::TabImage(int imageIndex) const
{
    // This index stands for the program's icon and is not a place in the system's image list, so
    // it must not reach the list.
    if (imageIndex == ProgramImageIndex || !m_fileTypeIcons)
        return QApplication::windowIcon();
    return m_fileTypeIcons->SystemImages().Icon(imageIndex);
}

void TDocumentReaderForm::NextPrevTabActionExecute(QAction* action)
{
    const int count = DocumentTabs->Count();
    if (!action || count == 0)
        return;
    // Wraps round at both ends: with three tabs, 2 + 1 = 3 becomes 0 and 0 - 1 becomes 2.
    int index = DocumentTabs->ActiveIndex() + action->data().toInt();
    if (index < 0)
        index = count - 1;
    else if (index >= count)
        index = 0;
    DocumentTabs->SetActiveIndex(index);
}

void TDocumentReaderForm::openFileAction()
{
    if (m_previewMode)
        return;
    const QString filter = imaging::BuildImageFileDialogNameFilter(QString());
    QStringList files = TPrompter(this).AskOpenFiles(QStringLiteral("Select the file(s) to open"), filter,
                                                     GetDocumentFileName());
    // Only files that exist are taken, as the dialog allows.
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString& f) { return !QFileInfo::exists(f); }),
                files.end());
    // Nothing is opened when the dialog was cancelled or no chosen file is left.
    if (!files.isEmpty())
        OpenFiles(files, false);
}

// ---------------------------------------------------------------- open outcome

void TDocumentReaderForm::passwordNeeded(const TWorkTaskPtr& task)
{
    // The document is there; its open now waits for a person.
    if (OnOpenOutcome)
        OnOpenOutcome(task->FileName, TOpenOutcome::AsksPassword, QString());
    if (task->Owner && task->Owner != m_documents->CurrentHandler()) {
        // A tab left while its document loaded asks when it is shown again.
        // The handler goes after the done list is through, which may still
        // hold its tasks.
        QTimer::singleShot(0, this, [this, task] {
            // The handler may have been deleted in the meantime, so its address is looked for in
            // the list before it is used.
            const auto& handlers = m_documents->Handlers();
            const bool alive = std::any_of(handlers.begin(), handlers.end(),
                                           [&](const auto& h) { return h.get() == task->Owner; });
            if (!alive || task->Cancelled)
                return;
            // The person came back to the tab during the delay, so it asks now and does not go
            // back into a record.
            if (task->Owner == m_documents->CurrentHandler())
                passwordNeeded(task);
            else
                requeueAsToLoad(task->Owner, task);
        });
        return;
    }
    m_reader->ShowLoading(false, QString());
    // A prompt that is still there was answered before, since passwordAnswered keeps it while the
    // password is tried. Being asked again therefore means the answer was wrong.
    const bool again = m_prompt != nullptr;
    if (!m_prompt) {
        m_prompt = new TPasswordPrompt(ReaderTabSheet);
        connect(m_prompt->OKButton, &QPushButton::clicked, this, [this] { passwordAnswered(true); });
        connect(m_prompt->CancelButton, &QPushButton::clicked, this, [this] { passwordAnswered(false); });
        connect(m_prompt->PasswordEdit, &QLineEdit::returnPressed, this, [this] { passwordAnswered(true); });
    }
    // The prompt speaks for this one task; passwordAnswered works on it and nothing else.
    m_openTask = task;
    m_prompt->FileLabel->setText(QFileInfo(task->FileName).fileName());
    m_prompt->MessageLabel->setText(again || !task->Password.isEmpty()
                                        ? TranslateText(QStringLiteral("The password is not correct. Try again."))
                                        : TranslateText(QStringLiteral("This document is protected by a password.")));
    m_prompt->PasswordEdit->clear();
    // It was disabled while the last answer was being tried.
    m_prompt->setEnabled(true);
    m_prompt->show();
    m_prompt->raise();
    // After the texts are set, because the height comes from the prompt's size hint.
    FormResize();
    m_prompt->PasswordEdit->setFocus();
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("password")},
                               {QStringLiteral("file"), task->FileName},
                               {QStringLiteral("again"), again}});
}

// Handles OK, Cancel and Return in the prompt. OK puts the password into the task and queues the
// same task again, so a wrong one comes back through passwordNeeded. Cancel ends the open as a
// failure that says a password is needed.
void TDocumentReaderForm::passwordAnswered(bool ok)
{
    if (!m_prompt || !m_openTask)
        return;
    TWorkTaskPtr task = m_openTask;
    if (!ok) {
        const QString fileName = task->FileName;
        freePrompt();
        task->Cancelled = true;
        m_documents->ForgetPendingOpenTask();
        m_lastOpenError = TranslateText(QStringLiteral("The document needs a password to open."));
        // Kept in the tab, so the reason is shown again when the person leaves and returns.
        if (const int index = tabOfHandler(task->Owner); index >= 0)
            DocumentTabs->Tab(index).OpenError = m_lastOpenError;
        showOpenError(fileName, m_lastOpenError);
        reportOpened(false, fileName, m_lastOpenError);
        return;
    }
    // The password goes to this open only; the prompt keeps no copy.
    task->Password = m_prompt->PasswordEdit->text();
    m_prompt->PasswordEdit->clear();
    // Disabled but kept: a second OK cannot queue the task twice, and the prompt still being there
    // tells passwordNeeded that this was a try.
    m_prompt->setEnabled(false);
    // The outcome of the last try must not be taken for that of the next.
    task->Error = 0;
    task->ErrorText.clear();
    m_reader->ShowLoading(true, QString());
    task->Owner->QueueTask(task);
}

// Removes the prompt, wiping the password typed into it first. It may be called from the prompt's
// own buttons, so the deletion waits for the event loop, and the member is cleared at once so the
// form counts as not asking.
void TDocumentReaderForm::freePrompt()
{
    if (!m_prompt)
        return;
    m_prompt->PasswordEdit->clear();
    m_prompt->hide();
    m_prompt->deleteLater();
    m_prompt = nullptr;
}

// Ends an open, good or bad. The settled task is compared with the current handler: when they
// differ, the open belonged to a tab that was left, and the view on the screen is not touched.
void TDocumentReaderForm::openSettled()
{
    TWorkTaskPtr task = m_documents->SettledOpenTask();
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (task && task->Owner && task->Owner != handler) {
        // The open of a tab that was left meanwhile: its view comes with
        // the tab; only a failure is told now.
        task->Password.clear();
        if (task->Owner->Loaded) {
            if (OnOpenOutcome)
                OnOpenOutcome(task->FileName, TOpenOutcome::Opened, QString());
        } else if (!m_previewMode) {
            QString reason = task->ErrorText;
            if (reason.isEmpty())
                reason = TranslateText(QStringLiteral("The document could not be opened."));
            const int index = tabOfHandler(task->Owner);
            // The view shows another document now. The change back to this tab reads the reason
            // from here.
            if (index >= 0)
                DocumentTabs->Tab(index).OpenError = reason;
            if (OnOpenOutcome)
                OnOpenOutcome(task->FileName, TOpenOutcome::Failed, reason);
            tellOpenFailure(task->FileName, reason);
        }
        return;
    }
    // The question is settled either way, so prompt and task go before the outcome is shown.
    freePrompt();
    m_openTask.reset();
    if (task)
        task->Password.clear();
    if (handler && handler->Loaded) {
        hideOpenError();
        m_lastOpenError.clear();
        // A document moved or cloned here shows the view it had.
        const int active = DocumentTabs->ActiveIndex();
        if (active >= 0 && DocumentTabs->Tab(active).PendingState && m_reader->Document() == handler) {
            // Taken out of the tab, so the state is put back once and not at a later open.
            const std::unique_ptr<TDocReaderState> state = std::move(DocumentTabs->Tab(active).PendingState);
            m_reader->RestoreState(*state, true, true);
        }
        ViewChanged(ckPage);
        reportOpened(true, handler->FileName, QString());
        watchRendered();
        return;
    }
    // A failure is never a blank view: it says which file and why, and the
    // tab keeps its handler for the next open.
    QString reason = task ? task->ErrorText : QString();
    // There may be no task or no text from it; the person still gets a sentence and not an empty
    // message.
    if (reason.isEmpty())
        reason = TranslateText(QStringLiteral("The document could not be opened."));
    const QString fileName = task ? task->FileName : (handler ? handler->FileName : QString());
    m_lastOpenError = reason;
    // The tab keeps the reason as well as the label, because the label is cleared at the next tab
    // change.
    if (const int index = tabOfHandler(handler); index >= 0)
        DocumentTabs->Tab(index).OpenError = reason;
    m_reader->ShowLoading(false, QString());
    showOpenError(fileName, reason);
    reportOpened(false, fileName, reason);
    tellOpenFailure(fileName, reason);
}

void TDocumentReaderForm::tellOpenFailure(const QString& fileName, const QString& reason)
{
    // A preview pane raises no message box; there the label in the view is all that tells of a
    // failure.
    if (!m_previewMode)
        TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                             QFileInfo(fileName).fileName() + QStringLiteral("\n") + reason);
}

void TDocumentReaderForm::showOpenError(const QString& fileName, const QString& reason)
{
    OpenErrorLabel->setText(QFileInfo(fileName).fileName() + QStringLiteral("\n\n") + reason);
    OpenErrorLabel->setVisible(true);
    // The view is hidden so the label takes its place; hideOpenError must run before another
    // document can be seen.
    m_reader->setVisible(false);
}

void TDocumentReaderForm::hideOpenError()
{
    OpenErrorLabel->setVisible(false);
    OpenErrorLabel->clear();
    if (m_reader)
        m_reader->setVisible(true);
}

// ---------------------------------------------------------------- driver

void TDocumentReaderForm::reportOpened(bool ok, const QString& fileName, const QString& error)
{
    // The outline's buttons follow the document shown.
    BookmarksTreeChange();
    if (OnOpenOutcome)
        OnOpenOutcome(fileName, ok ? TOpenOutcome::Opened : TOpenOutcome::Failed, error);
    // What follows is the report for a driven run; the callback above is told in either case.
    if (!TWindowDriver::Active())
        return;
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    // The time counts from the start of the last OpenDocument. The page count is 0 for an open
    // that failed.
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("opened")},
                           {QStringLiteral("tab"), DocumentTabs->ActiveIndex()},
                           {QStringLiteral("file"), fileName},
                           {QStringLiteral("ok"), ok},
                           {QStringLiteral("kind"), HandlerKindName(GetHandlerClassForFile(fileName))},
                           {QStringLiteral("pages"), ok && handler ? handler->GetPageCount() : 0},
                           {QStringLiteral("error"), error},
                           {QStringLiteral("ms"), m_openClock.isValid() ? m_openClock.elapsed() : 0}});
}

// Reports to a driven run when the pages in sight are drawn. Two things check for it, the painting
// and a timer every 5 ms, and whichever comes first stops the timer so the other stays silent.
void TDocumentReaderForm::watchRendered()
{
    if (!TWindowDriver::Active())
        return;
    // Told once, when every page in sight is drawn from its own rendering:
    // checked as renderings are painted, and by a timer for pages that were
    // drawn sharp without a new rendering.
    m_renderedWatch.setInterval(5);
    // Without this each open would add one more connection, and a single tick would check several
    // times.
    m_renderedWatch.disconnect(this);
    connect(&m_renderedWatch, &QTimer::timeout, this, [this] { reportIfRendered(); });
    m_reader->OnPagesDrawn = [this] {
        if (m_renderedWatch.isActive())
            reportIfRendered();
    };
    // Started before the first check, since that check may already succeed and has to be able to
    // stop it.
    m_renderedWatch.start();
    reportIfRendered();
}

// True once the report has gone out. False means either that it is too early, with the watch still
// running, or that the document is no longer in view, which ends the watch.
bool TDocumentReaderForm::reportIfRendered()
{
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!handler || m_reader->Document() != handler) {
        m_renderedWatch.stop();
        return false;
    }
    // Drawn from its own rendering: a page that keeps a rendering of the size
    // it is drawn at asks for no other (render state 0). The pages fetched
    // ahead around it, and the text read after a rendering, are not waited for.
    // A window the display has not shown yet has painted nothing: a page that
    // arrives before it is told once the window is on the screen.
    const QWindow* shownIn = window()->windowHandle();
    // No page listed does not count as finished: the layout may simply not have been made yet.
    if (m_reader->VisibleCount() == 0 || !m_reader->PendingPages().empty() || !shownIn || !shownIn->isExposed())
        return false;
    for (int k = 0; k < m_reader->VisibleCount(); ++k) {
        IGenericPage* page = handler->GetPage(m_reader->ListedPages()[size_t(k)]);
        if (!page || page->GetRenderState() != 0)
            return false;
    }
    m_renderedWatch.stop();
    QJsonArray rects;
    for (int k = 0; k < m_reader->VisibleCount(); ++k) {
        const QRect r = m_reader->PageLayout(m_reader->ListedPages()[size_t(k)]).ScreenRect;
        // Right and bottom are one past the last pixel: a left of 10 and a width of 100 give 110,
        // where QRect::right() would say 109.
        rects.append(QJsonArray{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    const QPoint global = m_reader->viewport()->mapToGlobal(QPoint(0, 0));
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("rendered")},
                           {QStringLiteral("tab"), DocumentTabs->ActiveIndex()},
                           {QStringLiteral("file"), handler->FileName},
                           {QStringLiteral("rects"), rects},
                           {QStringLiteral("global"), QJsonArray{global.x(), global.y()}},
                           {QStringLiteral("ms"), m_openClock.elapsed()}});
    return true;
}

// Carries out one step of a driven run. handled says whether the step was meant for the reader,
// and the result whether it worked; a failure sets error. A step is tested by the names it holds,
// in the order below, so the first name that matches decides.
bool TDocumentReaderForm::DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    auto* form = qobject_cast<TDocumentReaderForm*>(window);
    if (!form)
        for (TDocumentReaderForm* each : window->findChildren<TDocumentReaderForm*>())
            if (!each->SplitView() || !each->FirstView()) {
                form = each;
                break;
            }
    // handled stays as it was, which leaves the step to someone else.
    if (!form)
        return false;
    handled = true;
    if (step.contains(QStringLiteral("startpage"))) {
        if (!form->m_newTabHandler || form->ReaderOrLoaderPageControl->currentWidget() != form->LoaderMRUTabSheet) {
            error = QStringLiteral("the start page is not shown");
            return false;
        }
        return form->m_newTabHandler->DriveStep(step.value(QStringLiteral("startpage")).toObject(), error);
    }
    if (step.contains(QStringLiteral("type")) && !step.contains(QStringLiteral("on"))) {
        // Typed where the focus is, as a person types into the window.
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != window->window())
            target = window->focusWidget();
        if (!target)
            target = form->ReaderOrLoaderPageControl->currentWidget();
        for (const QChar ch : step.value(QStringLiteral("type")).toString()) {
            // Looked up anew for each character, because the key before it may have moved the
            // focus.
            QWidget* receiver = QApplication::focusWidget() && QApplication::focusWidget()->window() == window->window()
                                    ? QApplication::focusWidget()
                                    : target;
            // Qt names letter keys by their capital, so "a" is sent as key A with the text "a".
            QKeyEvent press(QEvent::KeyPress, ch.isLetter() ? int(ch.toUpper().unicode()) : int(ch.unicode()),
                            Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(receiver, &press);
            QKeyEvent release(QEvent::KeyRelease, ch.isLetter() ? int(ch.toUpper().unicode()) : int(ch.unicode()),
                              Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(receiver, &release);
        }
        return true;
    }
    if (step.contains(QStringLiteral("tabmenu")))
        return form->driveTabMenu(step.value(QStringLiteral("tabmenu")).toObject(), error);
    if (step.contains(QStringLiteral("open"))) {
        // Each file gets a tab of its own unless the active one is free. A refusal inside OpenFile
        // sends no report, so it is sent here.
        for (const QJsonValue& file : step.value(QStringLiteral("open")).toArray())
            if (!form->OpenFile(file.toString(), true, true, false))
                form->reportOpened(false, file.toString(), form->LastOpenError());
        return true;
    }
    if (step.contains(QStringLiteral("tab"))) {
        // A value that is no number becomes -1 and is refused with the other indexes out of range.
        const int index = step.value(QStringLiteral("tab")).toInt(-1);
        if (form->m_previewMode || index < 0 || index >= form->DocumentTabs->Count()) {
            error = QStringLiteral("DocumentTabs has no tab %1 to choose").arg(index);
            return false;
        }
        form->DocumentTabs->SetActiveIndex(index);
        return true;
    }
    if (step.contains(QStringLiteral("password"))) {
        // The prompt is disabled while an answer is tried, so a second password is turned away
        // until it asks again.
        if (!form->m_prompt || !form->m_prompt->isEnabled()) {
            error = QStringLiteral("no password is asked");
            return false;
        }
        form->m_prompt->PasswordEdit->setText(step.value(QStringLiteral("password")).toString());
        // Goes through the button, so the step takes the same way as a person's answer.
        form->m_prompt->OKButton->click();
        return true;
    }
    if (step.contains(QStringLiteral("pin")) || step.contains(QStringLiteral("unpin"))) {
        const bool pin = step.contains(QStringLiteral("pin"));
        const int index = step.value(pin ? QStringLiteral("pin") : QStringLiteral("unpin")).toInt(-1);
        if (form->m_previewMode || index < 0 || index >= form->DocumentTabs->Count()) {
            error = QStringLiteral("DocumentTabs has no tab %1 to pin").arg(index);
            return false;
        }
        form->DocumentTabs->SetPinned(index, pin);
        return true;
    }
    if (step.contains(QStringLiteral("bookmark"))) {
        const QString path = step.value(QStringLiteral("bookmark")).toString();
        // The outline is read when the panel first shows it; a driven run
        // may name an item before that.
        form->FillOutlineTree();
        QTreeWidgetItem* node = form->OutlineNodeAt(path);
        if (!node) {
            error = QStringLiteral("BookmarksTree has no item %1").arg(path);
            return false;
        }
        form->ActivateOutlineNode(node);
        return true;
    }
    if (step.contains(QStringLiteral("focusbookmark")) || step.contains(QStringLiteral("renamebookmark")) ||
        step.contains(QStringLiteral("dragbookmark"))) {
        form->FillOutlineTree();
        const auto nodeAt = [&](const QString& path) {
            QTreeWidgetItem* node = form->OutlineNodeAt(path);
            if (!node)
                error = QStringLiteral("BookmarksTree has no item %1").arg(path);
            return node;
        };
        if (step.contains(QStringLiteral("focusbookmark"))) {
            QTreeWidgetItem* node = nodeAt(step.value(QStringLiteral("focusbookmark")).toString());
            if (!node)
                return false;
            form->BookmarksTree->setFocus();
            form->BookmarksTree->setCurrentItem(node);
            form->BookmarksTree->scrollToItem(node);
            return true;
        }
        if (step.contains(QStringLiteral("renamebookmark"))) {
            const QJsonObject rename = step.value(QStringLiteral("renamebookmark")).toObject();
            QTreeWidgetItem* node = nodeAt(rename.value(QStringLiteral("path")).toString());
            if (!node)
                return false;
            // As the in-place editor ends: the node's text is set.
            form->BookmarksTree->setCurrentItem(node);
            // Setting the text makes the tree tell of a changed item, which leads to
            // outlineNodeRenamed.
            node->setText(0, rename.value(QStringLiteral("text")).toString());
            return true;
        }
        const QJsonObject drag = step.value(QStringLiteral("dragbookmark")).toObject();
        const QStringList modes{QStringLiteral("above"), QStringLiteral("on"), QStringLiteral("below")};
        // The place in the list is the mode: above is 0, on is 1, below is 2, and an unknown word
        // gives -1.
        const int mode = modes.indexOf(drag.value(QStringLiteral("mode")).toString());
        QTreeWidgetItem* from = nodeAt(drag.value(QStringLiteral("from")).toString());
        // Looked for only when the first was found, so the error names the first item that is
        // missing.
        QTreeWidgetItem* to = from ? nodeAt(drag.value(QStringLiteral("to")).toString()) : nullptr;
        if (!from || !to)
            return false;
        if (mode < 0) {
            error = QStringLiteral("a dragbookmark mode is above, on or below");
            return false;
        }
        form->BookmarksTree->setCurrentItem(from);
        QString why;
        const bool ok = form->BookmarksTreeDragDrop(from, to, mode, why);
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkdrop")},
                               {QStringLiteral("ok"), ok},
                               {QStringLiteral("error"), why}});
        // The step counts as done even when the drop was refused; the report tells how it went.
        return true;
    }
    if (step.contains(QStringLiteral("mouse")))
        return form->driveMouse(step.value(QStringLiteral("mouse")).toObject(), error);
    if (step.contains(QStringLiteral("menu")))
        return form->driveMenu(step.value(QStringLiteral("menu")).toObject(), error);
    if (step.contains(QStringLiteral("rotate"))) {
        const QString way = step.value(QStringLiteral("rotate")).toString();
        if (way != QLatin1String("cw") && way != QLatin1String("ccw")) {
            error = QStringLiteral("a rotate step is \"cw\" or \"ccw\"");
            return false;
        }
        QAction* action = way == QLatin1String("cw") ? form->RotateCWAction : form->RotateCCWAction;
        form->RotateCWAndCCWActionExecute(action, step.value(QStringLiteral("ctrl")).toBool());
        return true;
    }
    if (step.contains(QStringLiteral("rescale"))) {
        const int dpi = step.value(QStringLiteral("rescale")).toInt();
        if (dpi < 48 || dpi > 960) {
            error = QStringLiteral("no rescale to %1 dpi").arg(dpi);
            return false;
        }
        // 144 dpi becomes a factor of 1.5, with both resolutions set to 144.
        form->Rescale(dpi / 96.0, dpi, dpi);
        return true;
    }
    handled = false;
    return false;
}

// Runs the form's action that matches a key and tells whether there was one. A false lets the
// hosting window use the key itself.
bool TDocumentReaderForm::IsShortCut(const QKeyEvent& event)
{
    // Copy is offered exactly while text is selected.
    if (EditCopy)
        EditCopyUpdate();
    QList<QKeyCombination> keys{event.keyCombination()};
    // Shift+Tab arrives as Backtab; the shortcuts name Tab.
    if (event.key() == Qt::Key_Backtab)
        keys << QKeyCombination(event.modifiers() | Qt::ShiftModifier, Qt::Key_Tab);
    // Direct children only: actions of the tree and of the menus are left out and keep their keys
    // to themselves.
    for (QAction* action : findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
        // A disabled action does not use up its key, so the search goes on.
        if (!action->isEnabled())
            continue;
        // Only shortcuts of a single stroke can match, since one key event is all there is to
        // compare.
        for (const QKeySequence& shortcut : action->shortcuts())
            if (shortcut.count() == 1 && keys.contains(shortcut[0])) {
                action->trigger();
                return true;
            }
    }
    return false;
}

// ---------------------------------------------------------------- pinned tabs

void TDocumentReaderForm::restorePinnedTabs()
{
    // None of the tabs is made active, so no pinned file is read until its tab is chosen.
    for (const TPinnedTab& pinned : TReaderSettings::ReadPinned())
        AddDocumentTab(pinned.FileName, pinned.Destination, false, true);
}

void TDocumentReaderForm::savePinnedTabs() const
{
    std::vector<TPinnedTab> tabs;
    for (int i = 0; i < DocumentTabs->Count(); ++i) {
        const TDocumentTab& tab = DocumentTabs->Tab(i);
        if (!tab.Pinned)
            continue;
        // A pinned tab that has not been loaded still has its name in the record. If neither
        // record nor handler gives one, the tab's text is written so the pin is not lost.
        const QString fileName = GetTabFileName(i);
        tabs.push_back({fileName.isEmpty() ? tab.Text : fileName, tab.DestinationText});
    }
    TReaderSettings::WritePinned(tabs);
}

} // namespace tessivo::reader
