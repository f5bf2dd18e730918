/*
 * Builds and runs the reader's start page: a grid of document thumbnails fed by recent files,
 * favourites or an index search. One displayed list is the source; the toggles, a search or a list
 * change pick or alter it, and LayoutItems then rebuilds the grid, reusing buttons and asking a
 * thread pool for missing pictures. Changes that come in bursts go through RequestLayout's timer.
 * Thumbnails and search results return through callbacks, which check that the handler lives and
 * that the task still counts. Buttons and surface turn mouse, key and drag events into handler
 * calls, and DriveStep makes the same item calls from JSON steps.
 */
#include "reader/startpage/StartPage.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/FormBase.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "reader/favourites/FavouritesDialogs.h"
#include "shellsvc/searchindex/IndexQuery.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace tessivo::reader {

using namespace tessivo::shellsvc;
using namespace tessivo::searchindex;

namespace {

// Bounds the shown and the hidden buttons together, but only hidden ones are deleted to meet it,
// so a list longer than this still gets a button for each entry.
constexpr int MaxKeptButtons = 100;
const char* const kSettingsKey = "\\Software\\PDFTessivo\\Options\\TheReader";
// Marks a drag as one that began on a grid button. The data is the button's index as text, but the
// drop handlers here test only that the format is present.
const char* const kItemFormat = "application/x-tessivo-startpage-item";

// Goes through double, so the product cannot overflow an int, and rounds to the nearest whole
// number: 18 at 144 of 120 gives 21.6 and so 22.
int mulDiv(int value, int numerator, int denominator)
{
    return int(std::lround(double(value) * numerator / denominator));
}

QString translated(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// An entry without a name of its own is labelled with its file's name, without the folder.
QString entryLabel(const TCustomFileReferenceItem* item)
{
    const QString name = item->GetName();
    return name.isEmpty() ? QFileInfo(item->GetFileName()).fileName() : name;
}

QJsonArray rectJson(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

} // namespace

// --- sizes and the grid ---------------------------------------------------------------

TStartPageMetrics TStartPageMetrics::At(int ppi)
{
    // The defaults hold for 120 pixels per inch. The tree's indent is scaled in both directions
    // (18 becomes 14 at 96), while the other sizes only grow above 120 and keep their defaults
    // below it.
    TStartPageMetrics m;
    m.TreeIndent = mulDiv(18, ppi, 120);
    if (ppi <= 120)
        return m;
    for (int* v : {&m.Gap, &m.ToggleSide, &m.ButtonSide, &m.MinItem, &m.BevelWidth, &m.SliderWidth, &m.SliderHeight,
                   &m.DotsWidth, &m.DotsHeight})
        *v = mulDiv(*v, ppi, 120);
    return m;
}

// Finds the largest item size, not above the slider's, at which enough items are visible without
// scrolling, then places the rows. It works from its arguments alone and touches no widget, so the
// same input gives the same grid.
TStartPageGrid LayoutStartPageGrid(int count, int sliderSize, int monitorWidth, int clientWidth, int clientHeight,
                                   int gridStart, int gridTop, int leftMargin, const TStartPageMetrics& m)
{
    TStartPageGrid g;
    // An empty list gets the default grid. LayoutItems tests the column count before it divides by
    // it.
    if (count <= 0)
        return g;
    // The number of items that should be in sight at once: what one row across the monitor would
    // hold at the slider's size, but at most 4. It rests on the monitor and not on the window, so
    // narrowing the window does not lower the goal.
    const int minimum = std::min(4, std::max(0, (monitorWidth - 2 * m.ToggleSide) / std::max(1, sliderSize + m.Gap)));
    const int w = clientWidth - gridStart - 2 * m.ToggleSide;
    const int h = clientHeight - gridTop;
    int size = std::max(1, sliderSize);
    int columns = 0;
    // Shrinks pixel by pixel until the goal is met, all entries fit or the smallest size is
    // reached. With w 700, h 300, a gap of 10 and a goal of 4, size 256 shows 2 items in 1 row;
    // the first size to show 4 is 175, with 4 columns in 1 row.
    for (;; --size) {
        columns = std::max(0, w) / size;
        const int fitting = (std::max(0, h) / (size + m.Gap)) * columns;
        if (fitting >= minimum || fitting >= count || size <= m.MinItem)
            break;
    }
    // The area can be narrower than a single item, and with a goal of 0 the loop stops at once
    // even then. One column of the smallest size keeps the column count above zero for the
    // callers.
    if (columns <= 0) {
        columns = 1;
        size = m.MinItem;
    }
    // Fewer entries than columns make a single row, and count then equals columns, which the next
    // test takes as one row.
    columns = std::min(columns, count);
    g.Size = size;
    g.Columns = columns;
    // Several rows are centred in the page; a single row starts at the left margin, in line with
    // the buttons above. A page 1,200 wide with 3 columns of 256 and gaps of 10 has rows of 788
    // and starts at 206.
    if (count > columns) {
        const int rowWidth = columns * size + (columns - 1) * m.Gap;
        g.Left = (clientWidth - rowWidth) / 2;
    } else {
        g.Left = leftMargin;
    }
    // Centring is done over the whole page, so the result can fall under the folder tree; this
    // moves it to the right of the tree and its bevel.
    g.Left = std::max(g.Left, gridStart);
    return g;
}

// --- cache keys -----------------------------------------------------------------------

namespace {

// Hashes the file name's UTF-8 bytes followed directly by the action number's digits, so "a.pdf"
// with action 0 hashes "a.pdf0". The result is 32 hex digits, which are valid in a file name
// whatever the path holds. Two actions on one file get different digests.
QString nameDigest(const QString& fileName, int actionNumber)
{
    const QByteArray text = fileName.toUtf8() + QByteArray::number(actionNumber);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

} // namespace

QString StartPageThumbnailKey(const QString& fileName, int actionNumber)
{
    // The digest names the entry, and the size and time after it name the file's state. A changed
    // file therefore gets a new key and its old picture is not found again. When the stamp cannot
    // be read, the key is the digest alone.
    QString key = nameDigest(fileName, actionNumber);
    TThumbnailFileStamp stamp;
    if (ThumbnailFileStamp(fileName, stamp))
        key += QLatin1Char('-') + QString::number(stamp.size) + QLatin1Char('-') + QString::number(stamp.mtimeNs);
    return key;
}

// Removes the pictures kept for one file and action in every size class and for every earlier
// state of the file. It matches on the digest alone, so it works for files that are already gone
// and cannot be stamped.
void DeleteStartPageThumbnails(const TThumbnailCache& cache, const QString& fileName, int actionNumber)
{
    const QString digest = nameDigest(fileName, actionNumber);
    // An entry's name is the size class (none, or one digit) and the key.
    auto matches = [&digest](const QString& name, int offset) {
        // The digest must be followed by the end of the name or by the dash before the stamp.
        // Reading the character after it stays in range, because the digest has matched in full
        // and the name is not exactly that long.
        return name.mid(offset, digest.size()) == digest &&
               (name.size() == offset + digest.size() || name.at(offset + digest.size()) == QLatin1Char('-'));
    };
    // The folder must end with a slash for the second path to come out right; the handler's Cache
    // adds one when it is absent.
    for (const QString& folder : {cache.Folder, cache.Folder + QStringLiteral("fail/")}) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            // Offset 0 is tried first because a digest may itself begin with a digit, so a leading
            // digit does not prove a size class.
            if (matches(name, 0) || (name.size() > 1 && name.at(0) >= u'1' && name.at(0) <= u'9' && matches(name, 1)))
                QFile::remove(dir.filePath(name));
        }
    }
}

// --- the index search -------------------------------------------------------------------

TNewTabWSearchTask::TNewTabWSearchTask(const QString& text) : Text(text)
{
    Query.Columns = {QStringLiteral("System.ItemURL")};
    Query.UserQuery = text;
    Query.MaxResults = MaxResults;
    // No folders, PDF files only: the index's type filter.
    TIndexConditionGroup types = FileTypesCondition({QStringLiteral(".pdf")});
    Query.Where.Terms.push_back({QStringLiteral("System.FileAttributes"), TIndexOp::NotEqual, 16});
    Query.Where.Groups.push_back(types);
    ExtraCondition = QStringLiteral("AND (System.FileAttributes<>16) AND (System.FileExtension='.pdf')");
    Run = RunNewTabWSearch;
}

// Turns the task's query into a statement, runs it and gathers the paths. The outcome is left in
// the task: Succeeded with Files, or Error with the manager's message. It touches no widget;
// searchDone reads the task afterwards.
void RunNewTabWSearch(TExecuteQueryThread& thread, TCustomExecuteQueryTask& base)
{
    auto* task = dynamic_cast<TNewTabWSearchTask*>(&base);
    if (!task)
        return;
    TSearchCatalogManager& manager = thread.Manager();
    // Set before anything can fail, so each early return below leaves the task marked as failed.
    task->Succeeded = false;
    TIndexStatement statement;
    if (!manager.GenerateSQL(task->Query, statement)) {
        task->Error = manager.LastError();
        return;
    }
    std::unique_ptr<TIndexRecordset> rows;
    // The callback lets a running query see the Cancelled flag that another thread may set.
    task->Succeeded =
        manager.ExecuteQuery(statement, rows, [task](TSearchCatalogManager&) { return task->Cancelled.load(); });
    if (!task->Succeeded) {
        task->Error = manager.LastError();
        return;
    }
    // A cancel in mid-read leaves Succeeded true with only part of the files. That does no harm,
    // since searchDone drops cancelled tasks before it looks at the result.
    for (rows->MoveFirst(); !rows->Eof() && !task->Cancelled; rows->MoveNext()) {
        const QString path = IndexItemPath(rows->Fields(0).toString());
        // The index can lag behind the disk, so paths that no longer lead to a file are left out
        // and get no button.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            task->Files << path;
    }
}

// --- the item buttons -----------------------------------------------------------------

TStartPageItemButton::TStartPageItemButton(TReaderNewTabHandler* handler, QWidget* parent)
    : TNewTabItemButton(parent), m_handler(handler)
{
    setCursor(Qt::PointingHandCursor);
    // Each button is also a drop target, as the grid is reordered by dragging one button over
    // others.
    setAcceptDrops(true);
}

TStartPageItemButton::~TStartPageItemButton()
{
    // A cancelled task never touches its button.
    if (Task)
        Task->Cancelled = true;
}

bool TStartPageItemButton::event(QEvent* event)
{
    // The file's info tip is looked up when the hint is first shown, not
    // for every button laid out.
    if (event->type() == QEvent::ToolTip && !m_hintComplete) {
        // Set before the lookup, so that it is made once per button whatever comes of it. The base
        // class then shows the tip with the new text.
        m_hintComplete = true;
        SetFileHint(FileName);
    }
    return TNewTabItemButton::event(event);
}

// The left button is handled here without the base class, so opening depends on m_pressed and the
// release below rather than on the button's own click. The press may still become a drag.
void TStartPageItemButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        DragStart = event->position().toPoint();
        ItemDragging = false;
        m_pressed = true;
        setDown(true);
        event->accept();
        return;
    }
    TNewTabItemButton::mousePressEvent(event);
}

void TStartPageItemButton::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed && !ItemDragging && (event->buttons() & Qt::LeftButton)) {
        const QPoint d = event->position().toPoint() - DragStart;
        const int threshold = QApplication::startDragDistance();
        // Each axis is tested by itself against the system's drag distance: with a distance of 10,
        // a move of 10 across and 10 down is still a click, and 11 across starts a drag.
        if (std::abs(d.x()) > threshold || std::abs(d.y()) > threshold) {
            // Cleared before the drag begins, because the drag may run its own event loop and the
            // release that ends it must not open the document. After BeginItemDrag returns, this
            // method uses only the event, as the button may have been deleted meanwhile.
            m_pressed = false;
            setDown(false);
            if (m_handler)
                m_handler->BeginItemDrag(this);
        }
        event->accept();
        return;
    }
    TNewTabItemButton::mouseMoveEvent(event);
}

void TStartPageItemButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        setDown(false);
        // A release outside the button opens nothing, which lets the user back out of a press.
        if (!ItemDragging && rect().contains(event->position().toPoint()) && m_handler)
            m_handler->OpenItem(this, (event->modifiers() & Qt::ControlModifier) != 0);
        event->accept();
        return;
    }
    TNewTabItemButton::mouseReleaseEvent(event);
}

void TStartPageItemButton::keyPressEvent(QKeyEvent* event)
{
    // The keys act on the press and do not reach the base class, where Space would click only on
    // its release. Ctrl has the same meaning as with the mouse.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_handler) {
        m_handler->OpenItem(this, (event->modifiers() & Qt::ControlModifier) != 0);
        event->accept();
        return;
    }
    TNewTabItemButton::keyPressEvent(event);
}

void TStartPageItemButton::contextMenuEvent(QContextMenuEvent* event)
{
    // An empty text means the current view has no item command, as with search results, and no
    // menu opens.
    if (!m_handler || m_handler->ItemMenuText().isEmpty())
        return;
    // One menu serves all buttons, so its text is set for the current view each time it opens.
    m_handler->ItemMenuAction->setText(m_handler->ItemMenuText());
    if (m_handler->ItemPopupMenu->exec(event->globalPos()) == m_handler->ItemMenuAction)
        m_handler->ItemMenuCommand(this);
}

void TStartPageItemButton::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts only a drag that this handler began. The reordering happens here, on entering a
    // button, and not at the drop: the dragged button moves into this place and so comes under the
    // pointer.
    if (m_handler && m_handler->DraggedButton() && event->mimeData()->hasFormat(QString::fromLatin1(kItemFormat))) {
        m_handler->DragOverItem(m_handler->DraggedButton(), this);
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void TStartPageItemButton::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_handler && m_handler->DraggedButton() && event->mimeData()->hasFormat(QString::fromLatin1(kItemFormat)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TStartPageItemButton::dropEvent(QDropEvent* event)
{
    // Since DragOverItem has moved the dragged button under the pointer, a drop in the grid lands
    // on that button itself. The property carries this to BeginItemDrag, which reads it once the
    // drag's loop has ended.
    if (m_handler && m_handler->DraggedButton() == this) {
        setProperty("droppedOnItself", true);
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

// --- the surface ----------------------------------------------------------------------

TStartPageSurface::TStartPageSurface(TReaderNewTabHandler* handler, QWidget* parent)
    : QWidget(parent), m_handler(handler)
{
    setObjectName(QStringLiteral("StartPage"));
    setMouseTracking(true);
}

QJsonObject TStartPageSurface::driverState() const { return m_handler ? m_handler->DriverState() : QJsonObject(); }

void TStartPageSurface::showEvent(QShowEvent* event)
{
    // LayoutItems does nothing while the page is hidden, so whatever changed in that time is
    // caught up with here, at once and without the timer.
    QWidget::showEvent(event);
    if (m_handler)
        m_handler->LayoutItems();
}

void TStartPageSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Goes through the timer, as a window being resized sends many of these events.
    if (m_handler)
        m_handler->RequestLayout();
}

void TStartPageSurface::mousePressEvent(QMouseEvent* event)
{
    // The bevel lets mouse events through, so a press on it arrives here. During the drag only
    // SplitterX changes; the tree gets its new width at the release.
    if (m_handler && event->button() == Qt::LeftButton && m_handler->OverBevel(event->position().toPoint())) {
        m_handler->SplitterDragging = true;
        m_handler->SplitterX = m_handler->LimitSplitter(event->position().toPoint().x());
        update();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TStartPageSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_handler)
        return;
    if (m_handler->SplitterDragging) {
        m_handler->SplitterX = m_handler->LimitSplitter(event->position().toPoint().x());
        update();
        return;
    }
    // The bevel is shown only while the pointer is over its place. The test uses its geometry, so
    // it works while the bevel is hidden.
    const bool over = m_handler->OverBevel(event->position().toPoint());
    setCursor(over ? Qt::SplitHCursor : Qt::ArrowCursor);
    if (m_handler->SplitterBevel)
        m_handler->SplitterBevel->setVisible(over);
}

void TStartPageSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_handler && m_handler->SplitterDragging) {
        m_handler->SplitterDragging = false;
        // The width is taken from the release position under the same limits as during the drag,
        // and SetFolderTreeWidth lays the page out once.
        m_handler->SetFolderTreeWidth(m_handler->LimitSplitter(event->position().toPoint().x()));
        update();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TStartPageSurface::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_handler || !m_handler->SplitterDragging || !m_handler->FolderTree)
        return;
    // The drag line: a checkered stripe of the bevel's width over the tree.
    QPainter painter(this);
    const int width = std::max(2, m_handler->SplitterBevel ? m_handler->SplitterBevel->width() : 4);
    const QRect tree = m_handler->FolderTree->geometry();
    painter.fillRect(QRect(m_handler->SplitterX - width / 2, tree.top(), width, tree.height()),
                     QBrush(Qt::black, Qt::Dense4Pattern));
}

// --- the handler ----------------------------------------------------------------------

TReaderNewTabHandler::TReaderNewTabHandler(QObject* owner) : QObject(owner)
{
    // The order matters: createControls makes the widgets that LoadSettings and the timers'
    // callbacks use. The callbacks run only from the event loop, so setting up the timers first is
    // harmless.
    setObjectName(QStringLiteral("ReaderNewTabHandler"));
    m_layoutTimer.setSingleShot(true);
    m_layoutTimer.setInterval(100);
    connect(&m_layoutTimer, &QTimer::timeout, this, [this] { LayoutItems(); });
    SearchDelayTimer.setSingleShot(true);
    // Typing restarts this timer, so an index query starts only after half a second without a key.
    SearchDelayTimer.setInterval(500);
    connect(&SearchDelayTimer, &QTimer::timeout, this, [this] { SearchIndexed(SearchBox->Text()); });
    createControls();
    LoadSettings();
}

TReaderNewTabHandler::~TReaderNewTabHandler()
{
    *m_alive = false;
    // With the alive flag already false, callbacks that hold it do nothing from here on. Tasks are
    // cancelled and the pool is ended while the buttons still exist, and the page goes last.
    m_layoutTimer.stop();
    SearchDelayTimer.stop();
    if (m_task) {
        // Its completion comes while the thread is waited for; it finds
        // the handler going and does nothing.
        searchindex::TQueryTaskPtr task = std::move(m_task);
        FreeQueryTask(task);
    }
    for (TStartPageItemButton* b : m_buttons)
        if (b->Task && m_pool)
            m_pool->CancelTask(b->Task);
    for (TStartPageItemButton* b : m_spare)
        if (b->Task && m_pool)
            m_pool->CancelTask(b->Task);
    m_pool.reset();
    if (m_favTree)
        m_favTree->OnDeleteItem = nullptr;
    // The displayed list may belong to someone else or be freed with the members; clearing the
    // pointer first means nothing compares against it while the page is torn down.
    m_displayed = nullptr;
    // Deletes the controls and the grid's buttons, shown and spare, as they are children of the
    // page or of the scroll box's content.
    delete m_page;
}

// Makes the widgets without placing them: positions and most sizes come from LayoutItems. The page
// has no parent until SetHostSheet puts it on a sheet.
void TReaderNewTabHandler::createControls()
{
    m_page = new TStartPageSurface(this, nullptr);
    QWidget* page = m_page;
    auto iconButton = [page](const char* name, const QString& hint, const char* icon) {
        auto* b = new TIconButton(page);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setAccessibleName(hint);
        if (icon)
            b->SetIconName(QString::fromLatin1(icon));
        return b;
    };
    OpenButton = iconButton("StartPageOpenButton", translated("Open..."), "x_icon_folder");
    OpenButton->setCursor(Qt::PointingHandCursor);
    connect(OpenButton, &QPushButton::clicked, this, [this] {
        if (OnOpenClick)
            OnOpenClick();
    });
    WSExplorerButton = iconButton("StartPageWSExplorerButton", translated("Search index browser"), "x_icon_searchfolder");
    WSExplorerButton->setCursor(Qt::PointingHandCursor);
    connect(WSExplorerButton, &QPushButton::clicked, this, [this] {
        if (OnWindowsSearchClick)
            OnWindowsSearchClick();
    });
    SearchBox = new TUnicodeComboBoxEx(page);
    SearchBox->setObjectName(QStringLiteral("StartPageSearchBox"));
    SearchBox->setInsertPolicy(QComboBox::NoInsert);
    SearchBox->lineEdit()->setPlaceholderText(translated("Search indexed documents"));
    // The filter sits on both the box and its line edit, so Enter and Escape are caught whichever
    // of the two gets the key.
    SearchBox->lineEdit()->installEventFilter(this);
    SearchBox->installEventFilter(this);
    // The signal textEdited comes from the user's typing and not from text set by the program, so
    // clearing the box in CancelSearch starts no search.
    connect(SearchBox->lineEdit(), &QLineEdit::textEdited, this, [this] { SearchDelayTimer.start(); });
    SearchButton = iconButton("StartPageSearchButton", QString(), "x_icon_search");
    SearchButton->setProperty("Tag", 0);
    connect(SearchButton, &QPushButton::clicked, this, [this] {
        // The button has two uses and the Tag property tells which: 0 searches, 1 cancels the
        // running search. setSearchButton keeps the property, icon and hint in step.
        if (SearchButton->property("Tag").toInt() == 1)
            CancelSearch();
        else
            SearchIndexed(SearchBox->Text());
    });

    auto toggle = [this, page](const char* name, const QString& hint, const char* icon, TView view) {
        auto* t = new TToggleButton(page);
        t->setObjectName(QString::fromLatin1(name));
        t->setToolTip(hint);
        t->setAccessibleName(hint);
        t->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
        t->SetGroupIndex(1);
        // Runs for a toggle's change in either direction; toggleClicked ignores the one that was
        // switched off.
        t->OnClick = [this, t, view] { toggleClicked(t, view); };
        return t;
    };
    RecentsToggle = toggle("StartPageRecentsToggle", translated("Recents"), "x_icon_history", Recents);
    FavoritesToggle = toggle("StartPageFavoritesToggle", translated("Favorites"), "x_icon_favorites", Favorites);
    SearchResultsToggle = toggle("StartPageSearchResultsToggle", translated("Search results"), "x_icon_search_info",
                                 SearchResults);
    SearchResultsToggle->setVisible(false);

    SizeSlider = new TTrackBarEx(Qt::Horizontal, page);
    SizeSlider->setObjectName(QStringLiteral("StartPageSlider"));
    SizeSlider->setRange(128, 1280);
    SizeSlider->setValue(256);
    SizeSlider->setSingleStep(64);
    SizeSlider->setPageStep(64);
    SizeSlider->setTickPosition(QSlider::NoTicks);
    // Moving the slider fires for each step, so the layout waits for a pause. The value is the
    // largest size wanted; the grid may choose a smaller one.
    connect(SizeSlider, &QSlider::valueChanged, this, [this] { RequestLayout(); });

    DotsButton = new TIconButton(page);
    DotsButton->setObjectName(QStringLiteral("StartPageDotsButton"));
    DotsButton->setText(QStringLiteral("..."));
    auto* dotsMenu = new QMenu(DotsButton);
    ShowLabelsItem = dotsMenu->addAction(translated("Show labels"));
    ShowLabelsItem->setObjectName(QStringLiteral("ShowLabelsItem"));
    ShowLabelsItem->setCheckable(true);
    ShowLabelsItem->setChecked(true);
    connect(ShowLabelsItem, &QAction::toggled, this, [this] { RequestLayout(); });
    connect(DotsButton, &QPushButton::clicked, this,
            [this, dotsMenu] { dotsMenu->popup(DotsButton->mapToGlobal(QPoint(0, DotsButton->height()))); });

    ItemsScrollBox = new TMyScrollBox(page);
    ItemsScrollBox->setObjectName(QStringLiteral("StartPageItems"));
    ItemsScrollBox->setFrameShape(QFrame::NoFrame);
    ItemsScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // LayoutItems sizes the content itself from the number of rows, so the scroll box must not fit
    // it to the view.
    ItemsScrollBox->setWidgetResizable(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("StartPageItemsContent"));
    ItemsScrollBox->setWidget(content);

    FolderTree = new QTreeView(page);
    FolderTree->setObjectName(QStringLiteral("StartPageFolderTree"));
    FolderTree->setFrameShape(QFrame::NoFrame);
    FolderTree->setHeaderHidden(true);
    FolderTree->setVisible(false);
    FolderTree->setDragDropMode(QAbstractItemView::DropOnly);
    // The tree width the user wants. LayoutItems limits the actual width to a third of the page
    // without changing this value, so the wanted width comes back when the window grows.
    m_treeTag = 200;

    SplitterBevel = new QFrame(page);
    SplitterBevel->setObjectName(QStringLiteral("StartPageSplitterBevel"));
    SplitterBevel->setFrameShape(QFrame::Box);
    SplitterBevel->setVisible(false);
    // Without this the bevel would take the mouse events that the surface needs to start the drag
    // and to set the cursor.
    SplitterBevel->setAttribute(Qt::WA_TransparentForMouseEvents);

    MessageLabel = new QLabel(page);
    MessageLabel->setObjectName(QStringLiteral("StartPageMessage"));
    MessageLabel->setVisible(false);

    ItemPopupMenu = new QMenu(page);
    ItemMenuAction = ItemPopupMenu->addAction(translated("Forget"));
}

// A PixelsPerInch above zero wins over the screen; otherwise the page's screen decides, then the
// primary one. Without any screen the value is 96.
int TReaderNewTabHandler::pixelsPerInch() const
{
    if (PixelsPerInch > 0)
        return PixelsPerInch;
    const QScreen* s = m_page && m_page->screen() ? m_page->screen() : QGuiApplication::primaryScreen();
    return s ? int(std::lround(s->logicalDotsPerInch())) : 96;
}

// Moves the page, with its buttons and pictures, onto another sheet. A null sheet leaves the page
// where it is, and LayoutItems does nothing until a new sheet is set.
void TReaderNewTabHandler::SetHostSheet(QWidget* sheet)
{
    if (sheet == m_sheet)
        return;
    if (m_sheet)
        m_sheet->removeEventFilter(this);
    m_sheet = sheet;
    // Makes the next layout run its first-time step again on the new sheet.
    m_placed = false;
    if (!sheet)
        return;
    m_page->setParent(sheet);
    m_page->setGeometry(sheet->rect());
    // Changing a widget's parent hides it, so it must be shown again.
    m_page->show();
    sheet->installEventFilter(this);
    LayoutItems();
}

bool TReaderNewTabHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sheet && event->type() == QEvent::Resize && m_page) {
        // The new geometry sends the surface a resize event, which asks for the layout. Returning
        // false lets the sheet handle its own resize too.
        m_page->setGeometry(m_sheet->rect());
        return false;
    }
    if ((watched == SearchBox || (SearchBox && watched == SearchBox->lineEdit())) && event->type() == QEvent::KeyPress) {
        bool handled = false;
        searchBoxKey(static_cast<QKeyEvent*>(event), handled);
        return handled;
    }
    return QObject::eventFilter(watched, event);
}

void TReaderNewTabHandler::searchBoxKey(QKeyEvent* event, bool& handled)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter searches now, so the waiting timer is stopped; otherwise the same text would be
        // searched a second time.
        SearchDelayTimer.stop();
        SearchIndexed(SearchBox->Text());
        handled = true;
    } else if (event->key() == Qt::Key_Escape) {
        SearchDelayTimer.stop();
        CancelSearch();
        handled = true;
    }
}

// Adds the change notification once per list. The lists are shown again and again as the user
// changes views, and without the set each change would add another handler.
void TReaderNewTabHandler::hookList(TFileReferenceItemList* list)
{
    if (!list || m_hooked.count(list))
        return;
    m_hooked.insert(list);
    // The handler may go before the list: the notification asks whether
    // it still lives and whether the list is still the one shown.
    std::weak_ptr<bool> alive = m_alive;
    list->ChangeHandlers.push_back([alive, this, list] {
        if (auto a = alive.lock(); a && *a && m_displayed == list)
            RequestLayout();
    });
}

void TReaderNewTabHandler::SetRecentList(TMRUDocumentsList* list)
{
    if (list == m_recent)
        return;
    m_recent = list;
    SetDisplayedList(list);
}

// Only switches the source and its notifications. The grid keeps the old buttons until the caller
// lays out, and the cleared flag lets the new list's thumbnails be reported once.
void TReaderNewTabHandler::SetDisplayedList(TFileReferenceItemList* list)
{
    if (list == m_displayed)
        return;
    m_displayed = list;
    hookList(list);
    m_thumbsReported = false;
}

// Starting a running timer restarts it, so a burst of changes leads to one layout 100 ms after the
// last of them.
void TReaderNewTabHandler::RequestLayout() { m_layoutTimer.start(); }

TReaderNewTabHandler::TView TReaderNewTabHandler::View() const
{
    if (FavoritesToggle->Checked())
        return Favorites;
    if (SearchResultsToggle->Checked())
        return SearchResults;
    return Recents;
}

void TReaderNewTabHandler::ShowView(TView view)
{
    TToggleButton* t = view == Favorites ? FavoritesToggle : view == SearchResults ? SearchResultsToggle : RecentsToggle;
    // A toggle that is already checked would not change and so raise no click; its work is called
    // directly. Otherwise this counts on SetChecked to raise OnClick.
    if (t->Checked())
        toggleClicked(t, view);
    else
        t->SetChecked(true);
}

void TReaderNewTabHandler::toggleClicked(TToggleButton* toggle, TView view)
{
    if (!toggle->Checked())
        return;
    switch (view) {
    case Recents:
        SetDisplayedList(m_recent);
        FolderTree->setVisible(false);
        break;
    case Favorites:
        // The favourites tree is fetched and hooked on the first visit to this view. If there is
        // none, the method returns with the displayed list unchanged, and the next click tries
        // again.
        if (!m_favHelper) {
            m_favTree = OnGetFavoritesTree ? OnGetFavoritesTree() : nullptr;
            if (!m_favTree)
                return;
            m_favHelper = new TFavoritesTreeViewHelper(this, m_favTree);
            std::weak_ptr<bool> alive = m_alive;
            // The tree's earlier deletion handler is kept and still called first, so hooking in
            // here does not cut it off.
            auto previous = m_favTree->OnDeleteItem;
            m_favTree->OnDeleteItem = [alive, this, previous](TFavoriteItem* item) {
                if (previous)
                    previous(item);
                if (auto a = alive.lock(); a && *a)
                    favouriteDeleted(item);
            };
            m_favHelper->SetView(FolderTree);
            FolderTree->setIndentation(TStartPageMetrics::At(pixelsPerInch()).TreeIndent);
        }
        SetDisplayedList(&m_favHelper->ItemList());
        FolderTree->setVisible(true);
        break;
    case SearchResults:
        // The view can be opened without a search; it then shows an empty list.
        if (!m_results)
            m_results = std::make_unique<TMRUDocumentsList>();
        SetDisplayedList(m_results.get());
        FolderTree->setVisible(false);
        break;
    }
    LayoutItems();
}

bool TReaderNewTabHandler::ShowLabels() const { return ShowLabelsItem->isChecked(); }

void TReaderNewTabHandler::SetShowLabels(bool show) { ShowLabelsItem->setChecked(show); }

void TReaderNewTabHandler::LoadSettings()
{
    // Leaves the default in place when the value is absent or is not a DWORD. Any number but 0
    // shows the labels.
    try {
        TRegistry store(false);
        if (store.OpenKeyReadOnly(QString::fromLatin1(kSettingsKey)) &&
            store.GetDataType(QStringLiteral("ShowLabels")) == platform::RegType::DWord)
            ShowLabelsItem->setChecked(store.ReadInteger(QStringLiteral("ShowLabels")) != 0);
    } catch (...) {
        // A store that cannot be read keeps the labels shown.
    }
}

void TReaderNewTabHandler::SaveSettings() const
{
    try {
        TRegistry store(true);
        if (store.OpenKey(QString::fromLatin1(kSettingsKey), true))
            store.WriteInteger(QStringLiteral("ShowLabels"), ShowLabels() ? 1 : 0);
    } catch (...) {
    }
}

bool TReaderNewTabHandler::FocusStartPageSearch()
{
    // Tells the caller whether the focus was taken. It is refused outside the recents view and
    // while the page is out of sight.
    if (!RecentsToggle->Checked() || !SearchBox->isVisible())
        return false;
    SearchBox->setFocus(Qt::OtherFocusReason);
    return true;
}

// Makes the cache on first use and keeps it. A null result means that no cache can be had, and
// each caller must test for it. CacheFolder, when set, replaces the folder under the user's data.
shellsvc::TThumbnailCache* TReaderNewTabHandler::Cache()
{
    if (m_cache || m_cacheFailed)
        return m_cache.get();
    QString folder = CacheFolder;
    if (folder.isEmpty()) {
        const QString data = GetUserDataFolder();
        if (!data.isEmpty())
            folder = data + QStringLiteral("Thumbnails/");
    }
    try {
        // Thrown to share the path below with a cache that fails to open: one message, and the
        // flag that stops further tries.
        if (folder.isEmpty())
            throw EStructuredStorage(QStringLiteral("the per-user data folder cannot be made"));
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        m_cache = std::make_shared<TThumbnailCache>(folder);
    } catch (const EStructuredStorage& e) {
        // Told once; the page goes on without a cache.
        m_cacheFailed = true;
        TPrompter(m_page).Tell(TPromptKind::Error, translated("Error"), e.Message());
    }
    return m_cache.get();
}

int TReaderNewTabHandler::FolderTreeWidth() const { return FolderTree->isVisible() ? FolderTree->width() : 0; }

int TReaderNewTabHandler::LimitSplitter(int x) const
{
    const int left = FolderTree->x();
    // The upper limit is applied first so that the lower one wins on a narrow page. With the tree
    // at 0 on a page of 1,200, 500 becomes 400 and 50 becomes 120; on a page of 300 the result is
    // 120, though a third is only 100.
    x = std::min(x, m_page->width() / 3);
    return std::max(x, left + 120);
}

void TReaderNewTabHandler::SetFolderTreeWidth(int width)
{
    // Stored as the wanted width; LayoutItems takes the final width from it and moves the grid to
    // match.
    m_treeTag = width;
    FolderTree->resize(width, FolderTree->height());
    LayoutItems();
}

bool TReaderNewTabHandler::OverBevel(const QPoint& pos) const
{
    return FolderTree->isVisible() && SplitterBevel->geometry().contains(pos);
}

void TReaderNewTabHandler::LayoutItems()
{
    // This layout serves any request that was waiting, so the timer must not run a second one.
    m_layoutTimer.stop();
    if (!m_sheet || !m_page)
        return;
    // A page out of sight asks for no pictures: it lays out when shown.
    if (!m_page->isVisible())
        return;
    ++m_layouts;
    // Holds back painting while dozens of widgets move. It is switched on again at the end, so the
    // code between must not return early.
    m_page->setUpdatesEnabled(false);
    const int ppi = pixelsPerInch();
    const TStartPageMetrics m = TStartPageMetrics::At(ppi);
    const int cw = m_page->width(), ch = m_page->height();
    // 2. First time on this sheet.
    if (!m_placed) {
        m_placed = true;
        if (!RecentsToggle->Checked() && !FavoritesToggle->Checked() && !SearchResultsToggle->Checked()) {
            // The click handler would switch the list and call LayoutItems again from within this
            // layout.
            RecentsToggle->ClicksDisabled = true;
            RecentsToggle->SetChecked(true);
            RecentsToggle->ClicksDisabled = false;
        }
        FolderTree->resize(FolderTree->width(), ch);
        SearchBox->lineEdit()->setPlaceholderText(translated("Search indexed documents"));
    }
    // 3.
    OpenButton->setFixedSize(m.ButtonSide, m.ButtonSide);
    for (TToggleButton* t : {RecentsToggle, FavoritesToggle, SearchResultsToggle})
        t->setFixedSize(m.ToggleSide, m.ToggleSide);
    // The toggle is offered for as long as a result list exists, which is until the search is
    // cancelled.
    SearchResultsToggle->setVisible(bool(m_results));
    // 4.
    const bool hasEntries = m_displayed && m_displayed->Count() > 0;
    int openTop, leftMargin;
    // With no recent files to show, the controls move to a tenth of the page from the top and
    // left: a page of 1,000 by 800 has them at 100 and 80. Other views stay at the top even when
    // empty, so the controls do not jump during a search.
    if (hasEntries || m_displayed != m_recent) {
        openTop = std::max(10, ScaleByFactor(10, true, ScaleFactor));
        leftMargin = m.ToggleSide;
    } else {
        openTop = ch / 10;
        leftMargin = cw / 10;
    }
    OpenButton->move(leftMargin, openTop);
    // 5.
    const int toggleTop = openTop + m.ButtonSide + m.Gap;
    RecentsToggle->move(leftMargin, toggleTop);
    FavoritesToggle->move(leftMargin + m.ToggleSide, toggleTop);
    SearchResultsToggle->move(leftMargin + 2 * m.ToggleSide, toggleTop);
    const int togglesBottom = toggleTop + m.ToggleSide;
    // 6.
    int gridStart = 0;
    if (FolderTree->isVisibleTo(m_page)) {
        const int treeTop = togglesBottom + 3 * m.Gap;
        // A wanted width of 200 gives 160 on a page of 480 and 200 again on one of 900. The lower
        // bound of 1 covers a page with hardly any width.
        const int width = std::max(1, std::min(m_treeTag, cw / 3));
        FolderTree->setGeometry(0, treeTop, width, std::max(0, ch - treeTop));
        // Placed even while it is hidden, since OverBevel tests this geometry to decide when to
        // show it.
        SplitterBevel->setGeometry(width, treeTop, m.BevelWidth, std::max(0, ch - treeTop));
        gridStart = width + m.BevelWidth;
    } else {
        SplitterBevel->setVisible(false);
    }
    // 7.
    WSExplorerButton->setGeometry(OpenButton->geometry().right() + 1, openTop, m.ButtonSide, m.ButtonSide);
    const int boxWidth = std::max(std::max(100, ScaleByFactor(100, true, ScaleFactor)),
                                  cw - 3 * m.ButtonSide - 2 * leftMargin);
    // QRect's right() is the last column inside the rectangle, so one more is the first free
    // column and the controls touch without overlapping. The box takes what the three buttons and
    // both margins leave, but keeps its minimum on a narrow page.
    SearchBox->setGeometry(WSExplorerButton->geometry().right() + 1, openTop + 1, boxWidth, m.ButtonSide - 7);
    SearchButton->setGeometry(SearchBox->geometry().right() + 1, openTop, m.ButtonSide, m.ButtonSide);
    // 12. Slider and "...".
    const int sliderRight = std::max(SearchButton->geometry().right() + 1,
                                     SearchResultsToggle->geometry().right() + 1 + m.SliderWidth);
    // The right edge is the search button's, or further right if the toggles need the room: it
    // lies at least a slider's width past the last toggle, so the slider cannot cover one.
    SizeSlider->setGeometry(sliderRight - m.SliderWidth, toggleTop, m.SliderWidth, m.SliderHeight);
    DotsButton->setGeometry(sliderRight - m.DotsWidth, toggleTop + m.SliderHeight, m.DotsWidth, m.DotsHeight);
    // 8. The grid.
    const int gridTop = togglesBottom + 3 * m.Gap;
    const int s = SizeSlider->value();
    const int count = m_displayed ? m_displayed->Count() : 0;
    const QScreen* screen = m_page->screen() ? m_page->screen() : QGuiApplication::primaryScreen();
    const int monitor = MonitorWidth > 0 ? MonitorWidth : (screen ? screen->geometry().width() : cw);
    const TStartPageGrid grid = LayoutStartPageGrid(count, s, monitor, cw, ch, gridStart, gridTop, leftMargin, m);
    // 9. The scroll box and the buttons.
    const int boxLeft = count > 0 ? grid.Left : std::max(leftMargin, gridStart);
    ItemsScrollBox->setGeometry(boxLeft, gridTop, std::max(0, cw - boxLeft), std::max(0, ch - gridTop));
    QWidget* content = ItemsScrollBox->widget();
    // 10. Buttons reused by file name, action number and size.
    std::vector<TStartPageItemButton*> old = std::move(m_buttons);
    // The shown buttons are put before the spare ones in the pool to reuse, so those already in
    // the grid are tried first.
    m_buttons.clear();
    for (TStartPageItemButton* b : m_spare)
        old.push_back(b);
    m_spare.clear();
    bool requested = false;
    const bool labels = ShowLabels();
    int x = 0, y = 0, column = 0;
    for (int i = 0; i < count; ++i) {
        TCustomFileReferenceItem* entry = m_displayed->Item(i);
        const QString file = entry->GetFileName();
        const int action = entry->GetActionNumber();
        TStartPageItemButton* button = nullptr;
        for (auto it = old.begin(); it != old.end(); ++it)
            if ((*it)->FileName == file && (*it)->ActionNumber == action && (*it)->SliderSize >= s) {
                // A picture made for the same or a larger slider value can be shown smaller. The
                // slider's value is compared and not the grid's size, so resizing the window asks
                // for no new pictures, while raising the slider from 256 to 512 does.
                button = *it;
                // A taken button leaves the pool, so a file that is listed twice gets two buttons.
                old.erase(it);
                break;
            }
        if (!button) {
            button = new TStartPageItemButton(this, content);
            button->FileName = file;
            button->ActionNumber = action;
            button->SliderSize = s;
            button->setToolTip(file);
            requestThumbnail(button, s);
            requested = true;
        }
        button->setParent(content);
        button->Index = i;
        // A pointer into the displayed list, set anew at each layout because the button may have
        // served another entry or list before.
        button->Entry = entry;
        button->OpenAction = entry->GetOpenAction();
        button->setObjectName(QStringLiteral("StartPageItem%1").arg(i));
        button->setGeometry(x, y, grid.Size, grid.Size);
        // The caption is the button's neighbour in the content and not its child, so it can reach
        // below the button's edge. It must therefore be placed, shown and raised separately.
        button->CaptionLabel()->setParent(content);
        button->CaptionLabel()->setGeometry(x, y + grid.Size - 2 * m.Gap, grid.Size,
                                            button->CaptionLabel()->sizeHint().height());
        button->CaptionLabel()->SetCaption(labels ? entryLabel(entry).toUtf8() : QByteArray());
        button->show();
        button->CaptionLabel()->setVisible(labels);
        button->CaptionLabel()->raise();
        m_buttons.push_back(button);
        x += grid.Size + m.Gap;
        // Rows are two gaps apart, leaving room for captions. With 3 columns of 256 and a gap of
        // 10, items start at x 0, 266 and 532, and the fourth goes to x 0, y 276.
        if (++column >= grid.Columns) {
            column = 0;
            x = 0;
            y += grid.Size + 2 * m.Gap;
        }
    }
    // Rounds up, so 7 entries in 3 columns need 3 rows; the test guards the division for an empty
    // list.
    const int rows = grid.Columns > 0 ? (count + grid.Columns - 1) / grid.Columns : 0;
    content->resize(std::max(1, grid.Columns * (grid.Size + m.Gap)), std::max(1, rows * (grid.Size + 2 * m.Gap)));
    // Tab order of the grid follows the entries.
    for (size_t i = 1; i < m_buttons.size(); ++i)
        QWidget::setTabOrder(m_buttons[i - 1], m_buttons[i]);
    // 11. Buttons not reused are kept hidden for reuse, at most 100 in all.
    for (TStartPageItemButton* b : old) {
        b->hide();
        b->CaptionLabel()->hide();
        m_spare.push_back(b);
    }
    // With 90 shown and 30 spare, 20 spare ones are deleted. If the shown ones alone pass the
    // limit, all the spare ones go.
    while (!m_spare.empty() && int(m_buttons.size() + m_spare.size()) > MaxKeptButtons) {
        TStartPageItemButton* b = m_spare.front();
        m_spare.pop_front();
        // The task is cancelled before its button is deleted, so the pool does no work for a
        // picture that nobody will show.
        if (b->Task && m_pool)
            m_pool->CancelTask(b->Task);
        b->Task.reset();
        delete b;
    }
    // The page's message: a failed search says why.
    if (!m_searchError.isEmpty() && View() == SearchResults) {
        MessageLabel->setText(translated("the search failed: %1").arg(m_searchError));
        MessageLabel->setGeometry(boxLeft, gridTop, std::max(0, cw - boxLeft), MessageLabel->sizeHint().height());
        MessageLabel->setVisible(true);
        MessageLabel->raise();
    } else {
        MessageLabel->setVisible(false);
    }
    // 12. Tab order on the page.
    QWidget* order[] = {OpenButton, WSExplorerButton, SearchBox,        SearchButton, RecentsToggle,
                        FavoritesToggle, SearchResultsToggle, SizeSlider, DotsButton,  FolderTree};
    // Links each pair in turn, so the Tab key follows this array: the top row, the toggles, the
    // slider and then the tree.
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    m_page->setUpdatesEnabled(true);
    m_page->update();
    // New requests open a new round, which is reported once when its last picture is in.
    if (requested)
        m_thumbsReported = false;
    // Needed here too: when all buttons were reused or show type icons, no thumbnail will arrive
    // to trigger the report.
    reportThumbsIfDone();
}

// Gives a new button its picture: a type icon at once, or a task for the pool. The callback holds
// only a weak reference to the alive flag, so a task that ends after the handler is gone does
// nothing.
void TReaderNewTabHandler::requestThumbnail(TStartPageItemButton* button, int size)
{
    // A file that is gone has no picture to draw: its type's icon shows.
    if (!QFileInfo(button->FileName).isFile()) {
        showTypeIcon(button);
        return;
    }
    if (!m_pool)
        m_pool = std::make_unique<TGetShellFileThumbnailTaskExecuteThreadPool>();
    std::weak_ptr<bool> alive = m_alive;
    auto task = std::make_shared<TCustomGetShellFileThumbnailTask>(
        button->FileName, size, size,
        [alive, this](const TThumbnailTaskPtr& done) {
            if (auto a = alive.lock(); a && *a)
                thumbnailDone(done);
        },
        button->ActionNumber, 0);
    task->ProgramOnly = true;
    // Without a cache the task still runs and the picture is simply not kept. The key includes the
    // file's size and time at this moment.
    if (Cache()) {
        task->Cache = m_cache;
        task->CacheKey = StartPageThumbnailKey(button->FileName, button->ActionNumber);
    }
    // Set before the task is queued, because thumbnailDone finds the button by comparing tasks.
    button->Task = task;
    ++m_requests;
    m_pool->AddTask(task);
}

// Finds the button by its task and not by a stored pointer, so a button deleted in the meantime is
// just not found. Spare buttons are searched too: their picture is kept for when they are reused.
void TReaderNewTabHandler::thumbnailDone(const TThumbnailTaskPtr& task)
{
    if (task->Cancelled)
        return;
    TStartPageItemButton* button = nullptr;
    for (TStartPageItemButton* b : m_buttons)
        if (b->Task == task)
            button = b;
    for (TStartPageItemButton* b : m_spare)
        if (b->Task == task)
            button = b;
    if (!button)
        return;
    // Cleared before the report below, which counts a button with a task as still waiting.
    button->Task.reset();
    if (task->Status == S_OK && !task->Bitmap.isNull()) {
        button->ShowsTypeIcon = false;
        button->setProperty("thumbSource", QString::fromLatin1(ThumbnailSourceName(task->Source)));
        button->SetSourceBitmap(task->Bitmap);
    } else if (!QFileInfo(button->FileName).isFile()) {
        showTypeIcon(button);
    }
    reportThumbsIfDone();
}

void TReaderNewTabHandler::showTypeIcon(TStartPageItemButton* button)
{
    // The FileTypeIcon hook comes first, and Qt's general file icon fills in when there is no hook
    // or it gives none.
    QIcon icon = FileTypeIcon ? FileTypeIcon(button->FileName) : QIcon();
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    // Half the slider's size, but at least 16: a slider at 256 asks for an icon of 128.
    const int side = std::max(16, button->SliderSize / 2);
    QImage image = icon.pixmap(side, side).toImage();
    if (image.isNull())
        return;
    button->ShowsTypeIcon = true;
    button->setProperty("thumbSource", QStringLiteral("typeicon"));
    button->SetSourceBitmap(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

int TReaderNewTabHandler::PendingThumbnails() const
{
    // Counts the shown buttons only; a spare button's task does not hold back the thumbs report.
    return int(std::count_if(m_buttons.begin(), m_buttons.end(), [](const auto* b) { return bool(b->Task); }));
}

void TReaderNewTabHandler::reportThumbsIfDone()
{
    // With every picture in, the pool's threads end; a later request makes
    // a new pool.
    const bool idle = std::none_of(m_buttons.begin(), m_buttons.end(), [](const auto* b) { return bool(b->Task); }) &&
                      std::none_of(m_spare.begin(), m_spare.end(), [](const auto* b) { return bool(b->Task); });
    // The pool is ended from the event loop because this method may be running inside the
    // completion of one of the pool's own tasks.
    if (idle && m_pool)
        QTimer::singleShot(0, this, [this] {
            // Asked again, since a layout may have queued new tasks before this call came. Spare
            // buttons count here, as their tasks use the pool as well.
            if (std::none_of(m_buttons.begin(), m_buttons.end(), [](const auto* b) { return bool(b->Task); }) &&
                std::none_of(m_spare.begin(), m_spare.end(), [](const auto* b) { return bool(b->Task); }))
                m_pool.reset();
        });
    // One report per round: none while a shown picture is still missing, and none for an empty
    // grid.
    if (m_thumbsReported || m_buttons.empty() || PendingThumbnails() > 0)
        return;
    m_thumbsReported = true;
    int count = 0;
    // Type icons count as pictures; a button whose thumbnail failed without an icon does not.
    for (const TStartPageItemButton* b : m_buttons)
        count += b->SourceBitmap().isNull() ? 0 : 1;
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("thumbs")}, {QStringLiteral("count"), count}});
}

// --- items ----------------------------------------------------------------------------

void TReaderNewTabHandler::OpenItem(TStartPageItemButton* button, bool ctrl)
{
    if (button && OnOpenDocument)
        OnOpenDocument(button->FileName, button->OpenAction, ctrl);
}

QString TReaderNewTabHandler::ItemMenuText() const
{
    switch (View()) {
    case Recents: return translated("Forget");
    case Favorites: return translated("Delete bookmark");
    case SearchResults: break;
    }
    return {};
}

// Acts on the entry by the view it is in. The lists' change handlers only start the layout timer,
// so the button is not deleted while its own menu handler is still running.
void TReaderNewTabHandler::ItemMenuCommand(TStartPageItemButton* button)
{
    if (!button)
        return;
    const QString file = button->FileName;
    if (View() == Recents && m_displayed == m_recent && m_recent) {
        m_recent->RemoveFile(file);
        // The file's pictures are deleted with the entry, under action number 0. Without a cache
        // there is nothing to delete.
        if (Cache())
            DeleteStartPageThumbnails(*m_cache, file, 0);
    } else if (View() == Favorites && m_favTree) {
        // Its picture goes with it (the tree's deletion hook).
        if (auto* item = dynamic_cast<TFavoriteItem*>(button->Entry))
            m_favTree->DeleteItem(item);
    }
}

void TReaderNewTabHandler::favouriteDeleted(TFavoriteItem* item)
{
    if (item && Cache())
        DeleteStartPageThumbnails(*m_cache, item->GetFileName(), item->GetActionNumber());
}

// Starts a drag and remembers the order in case it comes to nothing. With the left mouse button
// down it runs the whole drag and ends it; otherwise it returns with the drag open, and the caller
// must call EndItemDrag.
void TReaderNewTabHandler::BeginItemDrag(TStartPageItemButton* button)
{
    // One drag at a time: m_dragged stays set until EndItemDrag clears it.
    if (!button || m_dragged)
        return;
    m_dragged = button;
    m_orderBeforeDrag = m_buttons;
    button->ItemDragging = true;
    button->SetDragging(true);
    button->setProperty("droppedOnItself", false);
    // A person's drag runs its own loop; the window driver's steps call the
    // parts of it one by one.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
        QDrag* drag = TFavortiteItemDragDropObject::Create(button, button->DragStart.x(), button->DragStart.y(),
                                                           dynamic_cast<TFavoriteItem*>(button->Entry));
        drag->mimeData()->setData(QString::fromLatin1(kItemFormat), QByteArray::number(button->Index));
        // The drag's loop handles other events, including layouts that can delete this button, so
        // the pointer is tested before it is used again.
        QPointer<TStartPageItemButton> guard(button);
        const Qt::DropAction result = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        if (!guard)
            return;
        const bool onItself = button->property("droppedOnItself").toBool();
        // A drop that another target accepted counts as elsewhere; an ignored one makes both flags
        // false, and the old order returns.
        EndItemDrag(button, onItself, !onItself && result != Qt::IgnoreAction);
    }
}

void TReaderNewTabHandler::DragOverItem(TStartPageItemButton* dragged, TStartPageItemButton* over)
{
    if (!dragged || !over || dragged == over)
        return;
    auto from = std::find(m_buttons.begin(), m_buttons.end(), dragged);
    auto to = std::find(m_buttons.begin(), m_buttons.end(), over);
    if (from == m_buttons.end() || to == m_buttons.end())
        return;
    // Taken before the erase, which makes both iterators invalid. In A B C D, dragging A over C
    // has target 2 and gives B C A D; dragging D over B has target 1 and gives A D B C.
    const int target = int(to - m_buttons.begin());
    // The buttons between shift by one place towards the dragged one's old
    // place: the places stay, the order of the buttons in them changes.
    std::vector<QPoint> places;
    for (TStartPageItemButton* b : m_buttons)
        places.push_back(b->pos());
    m_buttons.erase(from);
    m_buttons.insert(m_buttons.begin() + target, dragged);
    const TStartPageMetrics m = TStartPageMetrics::At(pixelsPerInch());
    // Gives each place to the button now at that position, with the caption at the same offset as
    // in LayoutItems. Index is left alone, since EndItemDrag needs the place where the drag began.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->move(places[i]);
        m_buttons[i]->CaptionLabel()->move(places[i].x(), places[i].y() + m_buttons[i]->height() - 2 * m.Gap);
    }
}

void TReaderNewTabHandler::EndItemDrag(TStartPageItemButton* button, bool onItself, bool elsewhere)
{
    if (!button || button != m_dragged)
        return;
    m_dragged = nullptr;
    button->ItemDragging = false;
    button->SetDragging(false);
    // Index still holds the entry's place in the list, and the position in m_buttons is where the
    // drag has taken it. The two together are the move to make.
    const int from = button->Index;
    const int to = int(std::find(m_buttons.begin(), m_buttons.end(), button) - m_buttons.begin());
    if (onItself) {
        m_orderBeforeDrag.clear();
        // The list is changed only for a real move with both ends in range, as it may have become
        // shorter during the drag. The list's change notification then asks for the layout;
        // without a move the layout is made here.
        if (m_displayed && from >= 0 && from < m_displayed->Count() && to < int(m_buttons.size()) && from != to)
            m_displayed->Move(from, to);
        else
            LayoutItems();
        return;
    }
    if (!elsewhere) {
        // Dropped nowhere: the old order returns.
        m_buttons = std::move(m_orderBeforeDrag);
        m_orderBeforeDrag.clear();
        LayoutItems();
    }
}

// --- search ---------------------------------------------------------------------------

void TReaderNewTabHandler::setSearchButton(bool searching)
{
    SearchButton->setProperty("Tag", searching ? 1 : 0);
    SearchButton->SetIconName(searching ? QStringLiteral("x_icon_cancel") : QStringLiteral("x_icon_search"));
    SearchButton->setToolTip(searching ? translated("Cancel") : QString());
}

void TReaderNewTabHandler::freeResults()
{
    // The pointer is cleared before the list is freed, so that no layout reads a deleted list.
    if (m_displayed == m_results.get() && m_results)
        m_displayed = nullptr;
    // A later result list can be allocated at the same address. If the old address stayed in the
    // set, hookList would take the new list for one already hooked and its changes would not be
    // seen.
    if (m_results)
        m_hooked.erase(m_results.get());
    m_results.reset();
}

// Starts an index query and shows the results view, empty at first, while it runs. A new call
// replaces the running query, and the answer comes through searchDone.
void TReaderNewTabHandler::SearchIndexed(const QString& text)
{
    SearchDelayTimer.stop();
    // An empty text in the recents view would only take the user away from the list, so nothing
    // happens. In the other views it does go on to a query.
    if (text.trimmed().isEmpty() && View() == Recents)
        return;
    if (m_task) {
        CancelQueryTask(m_task);
        m_task.reset();
    }
    m_searchError.clear();
    if (!m_results)
        m_results = std::make_unique<TMRUDocumentsList>();
    else
        m_results->Clear();
    SearchResultsToggle->setVisible(true);
    // The click handler is kept quiet, so its work of setting the list and hiding the tree is done
    // by hand below, with one layout after it.
    SearchResultsToggle->ClicksDisabled = true;
    SearchResultsToggle->SetChecked(true);
    SearchResultsToggle->ClicksDisabled = false;
    SetDisplayedList(m_results.get());
    FolderTree->setVisible(false);
    setSearchButton(true);
    LayoutItems();
    m_lastQuery = text;
    auto task = std::make_shared<TNewTabWSearchTask>(text);
    task->DatabasePath = DatabasePath;
    // The stamp must be set before the query starts; searchDone uses it to tell this query from
    // older ones.
    m_generations.Stamp(*task, 1);
    if (SearchTaskHook)
        SearchTaskHook(*task);
    // Stored before the start so that searchDone can find and clear it, and so that the page
    // counts as searching from this point.
    m_task = task;
    StartQueryTask(task, this, [this](const TQueryTaskPtr& done) { searchDone(done); });
}

void TReaderNewTabHandler::searchDone(const TQueryTaskPtr& done)
{
    if (!*m_alive)
        return;
    // An older or cancelled query changes nothing of a newer one.
    if (!m_generations.IsCurrent(*done) || done->Cancelled)
        return;
    auto* task = dynamic_cast<TNewTabWSearchTask*>(done.get());
    if (!task)
        return;
    // Cleared before the layout and the report, so the driver state no longer says that a search
    // is running.
    if (m_task == done)
        m_task.reset();
    if (!m_results)
        m_results = std::make_unique<TMRUDocumentsList>();
    // The list is cleared and filled as one update. Files a, b, c are added as c, b, a and so end
    // up as a, b, c.
    m_results->BeginUpdate();
    m_results->Clear();
    QString result;
    if (task->Succeeded) {
        // In the index's order: each new file goes first, so the last
        // comes in first.
        for (auto it = task->Files.crbegin(); it != task->Files.crend(); ++it)
            m_results->AddRecent(*it);
        result = QStringLiteral("ok");
    } else if (task->Error.isEmpty()) {
        // A failure without a message is reported as no result, and the page shows no error text
        // for it. A query that succeeds without finding a file is "ok" with a count of 0.
        result = QStringLiteral("none");
    } else {
        m_searchError = task->Error;
        result = QStringLiteral("failed: ") + task->Error;
    }
    m_results->EndUpdate();
    // The user may have gone to another view while the query ran; the results are then kept for
    // later and that view stays.
    if (SearchResultsToggle->Checked())
        SetDisplayedList(m_results.get());
    setSearchButton(false);
    m_thumbsReported = false;
    LayoutItems();
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("startsearch")},
                           {QStringLiteral("query"), task->Text},
                           {QStringLiteral("count"), m_results->Count()},
                           {QStringLiteral("result"), result}});
}

// Returns to the recents view as if no search had been made. The query is cancelled first, so a
// late answer is dropped by searchDone and does not bring the results back.
void TReaderNewTabHandler::CancelSearch()
{
    SearchDelayTimer.stop();
    if (m_task) {
        CancelQueryTask(m_task);
        m_task.reset();
    }
    SearchBox->blockSignals(true);
    SearchBox->SetText(QString());
    SearchBox->blockSignals(false);
    m_searchError.clear();
    RecentsToggle->ClicksDisabled = true;
    RecentsToggle->SetChecked(true);
    RecentsToggle->ClicksDisabled = false;
    FolderTree->setVisible(false);
    // The results go before the recent list is set, and the layout at the end replaces the
    // buttons' pointers to the freed entries.
    freeResults();
    SetDisplayedList(m_recent);
    SearchResultsToggle->setVisible(false);
    setSearchButton(false);
    LayoutItems();
}

// --- the window driver ----------------------------------------------------------------

QJsonObject TReaderNewTabHandler::DriverState() const
{
    // Indexed by the view's number, so the order must match that of TView.
    static const char* const views[] = {"recents", "favorites", "search"};
    QJsonArray items;
    for (const TStartPageItemButton* b : m_buttons) {
        // Mapped to the page, so the rectangle includes the scroll position and can lie outside
        // the visible area.
        const QRect r(b->mapTo(m_page, QPoint(0, 0)), b->size());
        items.append(QJsonObject{{QStringLiteral("file"), b->FileName},
                                 {QStringLiteral("label"), QString::fromUtf8(b->CaptionLabel()->Caption())},
                                 {QStringLiteral("rect"), rectJson(r)},
                                 {QStringLiteral("thumb"), b->SourceBitmap().isNull()
                                                               ? QString()
                                                               : b->property("thumbSource").toString()}});
    }
    // The grid's actual item size, which can be smaller than the slider's value; 0 for an empty
    // grid.
    const int size = m_buttons.empty() ? 0 : m_buttons.front()->width();
    return QJsonObject{
        {QStringLiteral("view"), QString::fromLatin1(views[int(View())])},
        {QStringLiteral("size"), size},
        {QStringLiteral("open"), rectJson(OpenButton->geometry())},
        {QStringLiteral("items"), items},
        {QStringLiteral("search"),
         QJsonObject{{QStringLiteral("text"), SearchBox->Text()},
                     {QStringLiteral("running"), bool(m_task)},
                     {QStringLiteral("error"), m_searchError}}},
        {QStringLiteral("treeWidth"), FolderTreeWidth()}};
}

// Carries out one click, drag or menu step given as JSON. It returns false with a reason in error
// when the item, the menu text or the step is unknown.
bool TReaderNewTabHandler::DriveStep(const QJsonObject& step, QString& error)
{
    // A waiting layout is made first, so the step's item numbers refer to the current list and not
    // to the old buttons.
    if (m_layoutTimer.isActive())
        LayoutItems();
    auto button = [this, &error](const QJsonValue& v) -> TStartPageItemButton* {
        // A value that is absent or not a number becomes -1 and is refused like any number out of
        // range.
        const int i = v.toInt(-1);
        if (i < 0 || i >= int(m_buttons.size())) {
            error = QStringLiteral("the start page has no item %1").arg(i);
            return nullptr;
        }
        return m_buttons[size_t(i)];
    };
    if (step.contains(QStringLiteral("click"))) {
        TStartPageItemButton* b = button(step.value(QStringLiteral("click")));
        if (!b)
            return false;
        OpenItem(b, step.value(QStringLiteral("ctrl")).toBool());
        return true;
    }
    if (step.contains(QStringLiteral("drag"))) {
        const QJsonArray pair = step.value(QStringLiteral("drag")).toArray();
        TStartPageItemButton* from = button(pair.at(0));
        TStartPageItemButton* to = from ? button(pair.at(1)) : nullptr;
        if (!from || !to)
            return false;
        // Runs the three parts of a drag in the order a real one does and ends it as a drop in the
        // grid, so the list itself is reordered.
        BeginItemDrag(from);
        DragOverItem(from, to);
        EndItemDrag(from, true, false);
        return true;
    }
    if (step.contains(QStringLiteral("menu"))) {
        TStartPageItemButton* b = button(step.value(QStringLiteral("menu")));
        if (!b)
            return false;
        const QString text = ItemMenuText();
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("menu")},
                               {QStringLiteral("items"), text.isEmpty() ? QJsonArray() : QJsonArray{text}}});
        const QString choose = step.value(QStringLiteral("choose")).toString();
        // Without a choice the step only reports the menu's contents and changes nothing.
        if (choose.isEmpty())
            return true;
        // The choice is compared with the translated text, so it must be given in the language of
        // the user interface. In the search view the menu is empty and any choice fails here.
        if (choose != text) {
            error = QStringLiteral("the item's menu has no \"%1\"").arg(choose);
            return false;
        }
        ItemMenuCommand(b);
        return true;
    }
    error = QStringLiteral("unknown start page step");
    return false;
}

} // namespace tessivo::reader
