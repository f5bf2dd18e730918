// The reader form's find bar and selection commands: the search box with
// its options, the counter and its drop-down list of every hit, the gauge
// of the pages searched, the 250 ms poll of the document's search thread,
// Enter and Shift+Enter through the hits, and select all, copy and "search
// for the selected text" of the page view.

#include "reader/startpage/StartPage.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"
#include "reader/form/ReaderForm.h"

#include "core/base/Messages.h"
#include "core/ui/Gauge.h"
#include "core/ui/WindowDriver.h"
#include "reader/favourites/ReaderSmallForms.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QStackedWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

namespace tessivo::reader {

namespace {

// The keys of the search box: Enter and Shift+Enter walk the hits, Esc
// stops or closes; everything else is the box's own.
class TSearchKeys : public QObject {
public:
    // The form is also the parent object, so the filter is deleted along with it.
    TSearchKeys(TDocumentReaderForm* form) : QObject(form), m_form(form) {}

protected:
    // Returning true keeps the event from the box. The casts of the watched object hold because
    // the filter is installed on SearchFindEdit, a QLineEdit.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A context menu asked for with the mouse doesn't match and is left to the box itself.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            // The menu key opens the box's edit menu at its centre.
            auto* edit = static_cast<QLineEdit*>(watched);
            // The caller owns this menu, and popup returns without waiting for a choice, so the
            // menu has to delete itself on closing.
            QMenu* menu = edit->createStandardContextMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->setObjectName(QStringLiteral("SearchFindEditMenu"));
            menu->popup(edit->mapToGlobal(edit->rect().center()));
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_form->NextPrevSearchResultActionExecute(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_form->SearchEscape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TDocumentReaderForm* m_form;
};

// A result's row: the text before, the search term in bold, the text after,
// drawn one after the other without clipping.
class TResultDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The style draws the row's background and selection, then the three parts are painted over it
    // by hand, since one item text can't mix plain and bold.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // Must follow initStyleOption, which fills in the item's text; left there, the style would
        // draw it beneath the parts.
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter);
        const QStringList parts = index.data(Qt::UserRole).toStringList();
        // A hit without surrounding text carries an empty list, and its row stays blank.
        if (parts.size() != 3)
            return;
        painter->save();
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        int x = option.rect.left() + 2;
        for (int i = 0; i < 3; ++i) {
            QFont font = option.font;
            font.setBold(i == 1);
            painter->setFont(font);
            const QFontMetrics metrics(font);
            // The y value is the baseline that centres the text. With a row height of 20, an
            // ascent of 12 and a descent of 4 it lies 14 below the top, so the glyphs span 2 to
            // 18.
            painter->drawText(QPoint(x, option.rect.top() + (option.rect.height() + metrics.ascent() -
                                                             metrics.descent()) / 2),
                              parts[i]);
            // Measured with the font just used, because the bold term is wider than the same text
            // in plain type.
            x += metrics.horizontalAdvance(parts[i]);
        }
        painter->restore();
    }
};

} // namespace

// SearchPanel, SearchFindEdit and the next and previous actions must exist before this call, as it
// uses them without a check.
void TDocumentReaderForm::createSearchControls(QHBoxLayout* row)
{
    SearchOptionsBitBtn = new QToolButton(SearchPanel);
    SearchOptionsBitBtn->setObjectName(QStringLiteral("SearchOptionsBitBtn"));
    SearchOptionsBitBtn->setText(TranslateText(QStringLiteral("Options")));
    SearchOptionsPopupMenu = new QMenu(SearchOptionsBitBtn);
    SearchOptionsPopupMenu->setObjectName(QStringLiteral("SearchOptionsPopupMenu"));
    SearchOptions_CaseSensitive = SearchOptionsPopupMenu->addAction(TranslateText(QStringLiteral("Match case")));
    SearchOptions_CaseSensitive->setObjectName(QStringLiteral("SearchOptions_CaseSensitive"));
    SearchOptions_WholeWordsOnly =
        SearchOptionsPopupMenu->addAction(TranslateText(QStringLiteral("Whole words only")));
    SearchOptions_WholeWordsOnly->setObjectName(QStringLiteral("SearchOptions_WholeWordsOnly"));
    for (QAction* option : {SearchOptions_CaseSensitive, SearchOptions_WholeWordsOnly}) {
        option->setCheckable(true);
        // The triggered signal comes from a person's choice, not from setChecked, so setting an
        // option in code doesn't clear the results.
        connect(option, &QAction::triggered, this, [this] { SearchOptionsChangeClick(); });
    }
    // Drops down at the button's bottom-left corner.
    SearchOptionsBitBtn->setMenu(SearchOptionsPopupMenu);
    SearchOptionsBitBtn->setPopupMode(QToolButton::InstantPopup);

    // The counter: a click shows the current hit again, its arrow drops the
    // list of every hit down.
    SearchResultsInfoButton = new QToolButton(SearchPanel);
    SearchResultsInfoButton->setObjectName(QStringLiteral("SearchResultsInfoButton"));
    SearchResultsInfoButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto* arrowMenu = new QMenu(SearchResultsInfoButton);
    SearchResultsInfoButton->setMenu(arrowMenu);
    // The signal comes before the menu is on screen, when there is nothing to close yet. Both
    // calls are therefore queued, the close ahead of the list.
    connect(arrowMenu, &QMenu::aboutToShow, this, [this, arrowMenu] {
        // The list is its own window: the menu itself never opens.
        QMetaObject::invokeMethod(arrowMenu, &QMenu::close, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { ShowSearchResultsList(); }, Qt::QueuedConnection);
    });
    connect(SearchResultsInfoButton, &QToolButton::clicked, this, [this] { SearchResultsInfoButtonClick(); });
    SearchResultsInfoButton->setVisible(false);
    SearchResulsInfoLabel = new QLabel(SearchPanel);
    SearchResulsInfoLabel->setObjectName(QStringLiteral("SearchResulsInfoLabel"));
    SearchInfoGauge = new TGauge(SearchPanel);
    SearchInfoGauge->setObjectName(QStringLiteral("SearchInfoGauge"));
    SearchInfoGauge->SetKind(gkHorizontalBar);
    SearchInfoGauge->setFixedWidth(80);
    SearchInfoGauge->setVisible(false);
    row->addWidget(SearchOptionsBitBtn);
    row->addWidget(SearchResultsInfoButton);
    row->addWidget(SearchResulsInfoLabel);
    row->addWidget(SearchInfoGauge);

    SearchFindEdit->installEventFilter(new TSearchKeys(this));
    connect(SearchFindEdit, &QLineEdit::textChanged, this, [this] { SearchFindEditChange(); });

    SearchFindAction = new QAction(TranslateText(QStringLiteral("Find")), this);
    SearchFindAction->setObjectName(QStringLiteral("SearchFindAction"));
    SearchFindAction->setShortcut(QKeySequence::Find);
    EditSelectAll = new QAction(TranslateText(QStringLiteral("Select all")), this);
    EditSelectAll->setObjectName(QStringLiteral("EditSelectAll"));
    EditSelectAll->setShortcut(QKeySequence::SelectAll);
    EditCopy = new QAction(TranslateText(QStringLiteral("Copy")), this);
    EditCopy->setObjectName(QStringLiteral("EditCopy"));
    EditCopy->setShortcut(QKeySequence::Copy);
    // The shortcuts work only while a widget carrying the action has the focus. With a wider
    // context, Ctrl+A and Ctrl+C would compete with text boxes such as the search box.
    for (QAction* action : {SearchFindAction, EditSelectAll, EditCopy})
        action->setShortcutContext(Qt::WidgetShortcut);
    SearchForSelectedTextMnu = new QAction(TranslateText(QStringLiteral("Search for the selected text")), this);
    SearchForSelectedTextMnu->setObjectName(QStringLiteral("SearchForSelectedTextMnu"));
    connect(SearchFindAction, &QAction::triggered, this, [this] { SearchFindActionExecute(); });
    connect(EditSelectAll, &QAction::triggered, this, [this] { EditSelectAllExecute(); });
    connect(EditCopy, &QAction::triggered, this, [this] { EditCopyExecute(); });
    connect(SearchForSelectedTextMnu, &QAction::triggered, this, [this] { SearchForSelectedTextMnuClick(); });
    NextSearchResultAction->setData(1);
    PrevSearchResultAction->setData(-1);
    connect(NextSearchResultAction, &QAction::triggered, this, [this] { NextPrevSearchResultActionExecute(1); });
    connect(PrevSearchResultAction, &QAction::triggered, this, [this] { NextPrevSearchResultActionExecute(-1); });
    OnSearchPoll = [this] { SearchPollTick(); };
    OnSearchStart = [this] { SearchStartTick(); };
}

// The one test for a document that can be searched: null without a document, for one that is not a
// PDF, and for one not loaded yet. The search methods call it afresh each time instead of keeping
// the pointer, since the current document can change between two ticks or clicks.
TPDFDocumentHandler* TDocumentReaderForm::searchDocument() const
{
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(m_documents ? m_documents->CurrentHandler() : nullptr);
    return handler && handler->Loaded ? handler : nullptr;
}

void TDocumentReaderForm::EditSelectAllExecute()
{
    if (TDocumentRenderHandler* handler = m_documents->CurrentHandler()) {
        handler->SelectAll();
        m_reader->UpdatePages();
    }
}

// Both actions share one state. Without a document the text stays empty, so both are disabled.
void TDocumentReaderForm::EditCopyUpdate()
{
    QString text;
    if (TDocumentRenderHandler* handler = m_documents->CurrentHandler())
        handler->GetSelectedText(1, 0, text);
    EditCopy->setEnabled(!text.isEmpty());
    SearchForSelectedTextMnu->setEnabled(!text.isEmpty());
}

void TDocumentReaderForm::EditCopyExecute()
{
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!handler)
        return;
    handler->CopySelection();
    // The driver is told the number of characters, not the text, and the selection is read again
    // just for that.
    if (TWindowDriver::Active()) {
        QString text;
        handler->GetSelectedText(0, 0, text);
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("copied")},
                               {QStringLiteral("chars"), int(text.size())}});
    }
}

// The tab page in front decides which search box gets the focus. On pages other than the three
// handled here the command does nothing.
void TDocumentReaderForm::SearchFindActionExecute()
{
    // The index browser's box, or the start page's.
    if (m_wsBrowser && ReaderOrLoaderPageControl->currentWidget() == LoaderWSExplorerTabSheet) {
        // Even when the browser has no box the command ends here, so the reader's own bar doesn't
        // open behind it.
        if (m_wsBrowser->SearchEditBox)
            m_wsBrowser->SearchEditBox->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (m_newTabHandler && ReaderOrLoaderPageControl->currentWidget() == LoaderMRUTabSheet) {
        m_newTabHandler->SearchBox->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (ReaderOrLoaderPageControl->currentWidget() != ReaderTabSheet)
        return;
    SearchPanel->setVisible(true);
    SearchFindEdit->setFocus(Qt::ShortcutFocusReason);
    // A selection replaces the text of the box. If the text differs, setText leads to
    // SearchFindEditChange, which drops the old hits; equal text leaves them in place.
    if (TDocumentRenderHandler* handler = m_documents->CurrentHandler(); handler && handler->HasSelection()) {
        QString text;
        handler->GetSelectedText(100, 0, text);
        // One line in the box: line breaks of the selection become spaces.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        // The pairs have been replaced above, so a CR LF break gives one space and not two.
        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (!text.isEmpty())
            SearchFindEdit->setText(text);
    }
    // Selecting the whole text lets the next typed character replace it.
    if (SearchFindEdit->text().isEmpty())
        SearchFindEdit->deselect();
    else
        SearchFindEdit->selectAll();
}

// Starts the search for the text now in the box. The timer is stopped first, so one start of it
// gives one search.
void TDocumentReaderForm::SearchStartTick()
{
    SearchStartTimer.stop();
    TPDFDocumentHandler* handler = searchDocument();
    if (!handler)
        return;
    m_searchClock.start();
    handler->StartSearch(SearchFindEdit->text(), SearchOptions_CaseSensitive->isChecked(),
                         SearchOptions_WholeWordsOnly->isChecked());
    ShowSearchInfo(TranslateText(QStringLiteral("Searching")));
    // Kept at 1 or more, so that a document reporting no pages doesn't give the gauge an empty
    // range.
    SearchInfoGauge->SetMaxValue(std::max(handler->GetPageCount(), 1));
    SearchInfoGauge->SetProgress(0);
    SearchInfoGauge->setVisible(true);
    // No hit is chosen yet; SearchPollTick takes this as leave to jump to the first one that
    // arrives.
    m_searchIndex = -1;
    // Disabled until SearchPollTick sees a hit or CloseSearch ends the search.
    NextSearchResultAction->setEnabled(false);
    PrevSearchResultAction->setEnabled(false);
    if (!m_searchPolling) {
        m_searchPolling = true;
        SearchPollTimer.start();
    }
}

// Each tick carries the progress of the search into the bar. It ends the polling itself, either
// when the document can no longer be searched or when the search is finished.
void TDocumentReaderForm::SearchPollTick()
{
    TPDFDocumentHandler* handler = searchDocument();
    if (!handler || !m_searchPolling) {
        SearchPollTimer.stop();
        m_searchPolling = false;
        return;
    }
    SearchInfoGauge->SetProgress(handler->SearchedPages());
    const int count = handler->SearchResultCount();
    if (count == 0) {
        ShowSearchInfo(TranslateText(QStringLiteral("Searching")));
    } else {
        // An empty text stands for the counter rather than a message.
        ShowSearchInfo(QString());
        NextSearchResultAction->setEnabled(true);
        PrevSearchResultAction->setEnabled(true);
        // Goes to the first hit as soon as there is one. Both tests are needed so that later ticks
        // don't pull a person away from the hit they have moved to.
        if (handler->CurrentSearchResult.PageIndex < 0 && m_searchIndex < 0)
            NextPrevSearchResultActionExecute(1);
        // An open list is filled again only when its row count is out of date, since each refill
        // clears the model and sets the current row anew.
        if (m_resultsList && m_resultsList->isVisible())
            if (auto* model = qobject_cast<QStandardItemModel*>(m_resultsList->ListTree->model());
                model && model->rowCount() != count)
                ShowSearchResultsList();
    }
    if (handler->SearchFinished()) {
        m_searchPolling = false;
        SearchPollTimer.stop();
        SearchInfoGauge->setVisible(false);
        if (count == 0)
            ShowSearchInfo(TranslateText(QStringLiteral("No results")));
        // The time counts from the last SearchStartTick and is 0 if the clock was never started.
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("searchdone")},
                               {QStringLiteral("count"), count},
                               {QStringLiteral("ms"), m_searchClock.isValid() ? m_searchClock.elapsed() : 0}});
    }
}

// A text is shown alone, with the counter button hidden. An empty text shows the counter instead,
// or changes nothing while there are no hits.
void TDocumentReaderForm::ShowSearchInfo(const QString& text)
{
    if (!text.isEmpty()) {
        SearchResulsInfoLabel->setText(text);
        SearchResultsInfoButton->setVisible(false);
        return;
    }
    TPDFDocumentHandler* handler = searchDocument();
    const int count = handler ? handler->SearchResultCount() : 0;
    if (count <= 0)
        return;
    SearchResulsInfoLabel->setText(TranslateText(QStringLiteral("of %1 matches")).arg(count));
    // The index counts from 0 and the button from 1: index 4 of 12 hits reads "5" and "of 12
    // matches". With no hit chosen, -1 + 1 is raised to 1.
    SearchResultsInfoButton->setText(QString::number(std::max(1, m_searchIndex + 1)));
    SearchResultsInfoButton->setVisible(true);
}

// Tells the driver where the current hit lies on the screen. Nothing is reported if the page is
// missing or the hit's rectangle can't be mapped to the screen.
void TDocumentReaderForm::reportSearchResult(TPDFDocumentHandler& handler)
{
    if (!TWindowDriver::Active())
        return;
    const TPDFSearchResult& hit = handler.CurrentSearchResult;
    auto* page = static_cast<TPDFDocPage*>(handler.GetPage(hit.PageIndex));
    QRect onScreen;
    if (!page || !m_reader->PageRectToScreen(hit.PageIndex, QRectF(page->GetSearchResultBounds()), onScreen))
        return;
    const QRect pageRect = m_reader->PageLayout(hit.PageIndex).ScreenRect;
    const auto array = [](const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; };
    // The index counts from 0, as in m_searchIndex, but the page from 1.
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("searchresult")},
                           {QStringLiteral("index"), m_searchIndex},
                           {QStringLiteral("page"), hit.PageIndex + 1},
                           {QStringLiteral("rect"), array(onScreen)},
                           {QStringLiteral("pagerect"), array(pageRect)}});
}

// Moves to another hit, or starts the search when there are none, which is why Enter serves for
// both. The step is 1 or -1.
void TDocumentReaderForm::NextPrevSearchResultActionExecute(int step)
{
    TPDFDocumentHandler* handler = searchDocument();
    if (!handler)
        return;
    const int count = handler->SearchResultCount();
    if (count == 0) {
        // With the bar hidden it is opened first, which may also put the selection into the box.
        // While a search is running without hits, nothing is started again.
        if (!SearchPanel->isVisible())
            SearchFindActionExecute();
        if (!SearchFindEdit->text().isEmpty() && !m_searchPolling)
            SearchStartTimer.start();
        return;
    }
    // With a current hit the step is added; without one the step is ignored and the move lands on
    // m_searchIndex itself. From index 4 a step of 1 goes to 5 in the first case and stays at 4 in
    // the second. SearchResultsInfoButtonClick and the result list rely on this by emptying
    // CurrentSearchResult first.
    int index = handler->CurrentSearchResult.PageIndex >= 0 ? m_searchIndex + step : std::max(0, m_searchIndex);
    if (index >= count) {
        // More hits may still come while the search runs.
        if (!handler->SearchFinished())
            return;
        // Wraps round once the search is finished: with 12 hits, 11 + 1 goes to 0, and below 0 - 1
        // goes to 11.
        index = 0;
    } else if (index < 0) {
        if (!handler->SearchFinished())
            return;
        index = count - 1;
    }
    // Stored before ShowSearchInfo and reportSearchResult, which both read it.
    m_searchIndex = index;
    handler->GoToSearchResult(index, m_reader);
    m_reader->UpdatePages();
    ShowSearchInfo(QString());
    reportSearchResult(*handler);
}

// Ends the polling and the search. The two flags are independent: the bar can stay open with its
// hits gone, or close with the hits kept for the next and previous actions.
void TDocumentReaderForm::CloseSearch(bool hidePanel, bool clearResults)
{
    SearchPollTimer.stop();
    m_searchPolling = false;
    if (TPDFDocumentHandler* handler = searchDocument()) {
        handler->StopSearch();
        if (clearResults) {
            handler->ClearSearchResults();
            SearchResulsInfoLabel->setText(QStringLiteral(" "));
            SearchResultsInfoButton->setVisible(false);
            m_searchIndex = -1;
            m_reader->UpdatePages();
        } else if (handler->SearchResultCount() == 0) {
            // No counter will take the place of a "Searching" message here, so it is wiped.
            SearchResulsInfoLabel->setText(QStringLiteral(" "));
        }
        // SearchStartTick disabled them. They are enabled even without hits, because then they
        // start a new search.
        NextSearchResultAction->setEnabled(true);
        PrevSearchResultAction->setEnabled(true);
    }
    SearchInfoGauge->setVisible(false);
    if (hidePanel) {
        SearchPanel->setVisible(false);
        // Gives the keyboard back to the page view, as the box that had it is now hidden.
        m_reader->setFocus(Qt::OtherFocusReason);
    }
}

// Neither press clears the hits found so far.
void TDocumentReaderForm::SearchEscape()
{
    // A running search stops with the bar open; a second Esc closes it.
    if (m_searchPolling)
        CloseSearch(false, false);
    else
        CloseSearch(true, false);
}

// Runs for text set in code as well as typed text. A real change drops the hits of the old text
// but starts no search; that waits for Enter or one of the actions.
void TDocumentReaderForm::SearchFindEditChange()
{
    if (SearchFindEdit->text() == m_lastSearchText)
        return;
    m_lastSearchText = SearchFindEdit->text();
    CloseSearch(false, true);
}

void TDocumentReaderForm::CloseSearchPanelClick() { CloseSearch(true, false); }

void TDocumentReaderForm::SearchOptionsChangeClick()
{
    // Read before CloseSearch, which resets it. A search that was running starts again with the
    // new options, as the hits are gone and the step finds none; a finished one is just cleared.
    const bool wasPolling = m_searchPolling;
    CloseSearch(false, true);
    if (wasPolling)
        NextPrevSearchResultActionExecute(1);
}

void TDocumentReaderForm::SearchForSelectedTextMnuClick()
{
    // Clearing first matters when the selection equals the text already in the box. The text then
    // doesn't change, the old hits would remain, and the last call would step through them instead
    // of searching.
    CloseSearch(false, true);
    SearchFindActionExecute();
    NextPrevSearchResultActionExecute(1);
}

void TDocumentReaderForm::SearchResultsInfoButtonClick()
{
    if (TPDFDocumentHandler* handler = searchDocument()) {
        // Without a current hit the step lands on m_searchIndex, so the same hit is shown again.
        handler->CurrentSearchResult = TPDFSearchResult();
        NextPrevSearchResultActionExecute(1);
    }
}

// Fills the list afresh on each call and shows it. SearchPollTick also calls it to bring an open
// list up to date.
void TDocumentReaderForm::ShowSearchResultsList()
{
    TPDFDocumentHandler* handler = searchDocument();
    if (!handler)
        return;
    if (!m_resultsList) {
        m_resultsList = new TSearchResultsListForm(window());
        // The form is made once and used again, so closing it must not delete it while
        // m_resultsList still points to it.
        m_resultsList->setAttribute(Qt::WA_DeleteOnClose, false);
        m_resultsList->ListTree->setModel(new QStandardItemModel(m_resultsList));
        m_resultsList->ListTree->setItemDelegate(new TResultDelegate(m_resultsList));
        m_resultsList->OnNodeClick = [this](const QModelIndex& index) {
            // Looked up at the click, since the current document may have changed after the list
            // was filled.
            TPDFDocumentHandler* current = searchDocument();
            if (!current)
                return;
            current->CurrentSearchResult = TPDFSearchResult();
            // Rows stand in the order of the hits, one for each, so the row is the hit's index.
            // With CurrentSearchResult emptied, the step below lands on exactly this one.
            m_searchIndex = index.row();
            NextPrevSearchResultActionExecute(1);
            m_resultsList->hide();
        };
    }
    auto* model = static_cast<QStandardItemModel*>(m_resultsList->ListTree->model());
    const int count = handler->SearchResultCount();
    // The bold part is the term as typed, so with "Match case" off it may differ in case from the
    // document.
    const QString term = SearchFindEdit->text();
    model->clear();
    for (int i = 0; i < count; ++i) {
        QString before, after;
        const bool has = handler->GetSearchResultText(i, before, after);
        // A hit without text still gets a row. Otherwise the rows would no longer match the hit
        // indexes, and the row count that SearchPollTick compares would stay different.
        auto* item = new QStandardItem(has ? before + term + after : QString());
        item->setData(has ? QStringList{before, term, after} : QStringList(), Qt::UserRole);
        item->setEditable(false);
        model->appendRow(item);
    }
    const QModelIndex current = model->index(std::max(0, m_searchIndex), 0);
    m_resultsList->ListTree->setCurrentIndex(current);
    // Below the counter; kept on the work area of the reader's screen.
    QPoint at = SearchResultsInfoButton->mapToGlobal(QPoint(0, SearchResultsInfoButton->height()));
    const QScreen* screen = window()->screen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    // Each hit counts 20 in height plus 8 in all, held between 60 and 300: 2 hits give 60, 10 give
    // 208 and 15 give 300. The width is half the reader's but at least 300.
    const QSize size(std::max(300, width() / 2), std::min(300, std::max(60, 20 * count + 8)));
    m_resultsList->resize(size);
    // QRect's right() is the last pixel inside, hence the + 1. On a work area from 0 to 1919, a
    // list 500 wide at x 1600 moves to 1420.
    if (at.x() + size.width() > work.right() + 1)
        at.setX(std::max(0, work.right() + 1 - size.width()));
    if (at.y() + size.height() > work.bottom() + 1)
        at.setY(std::max(0, work.bottom() + 1 - size.height()));
    m_resultsList->move(at);
    m_resultsList->show();
    m_resultsList->ListTree->setFocus();
}

// Notes in the document whether it was being polled, so that searchEntered can take it up again.
// The search itself isn't stopped here. The index is dropped because it belongs to the hits of the
// document being left.
void TDocumentReaderForm::searchLeaving(TDocumentRenderHandler* handler)
{
    if (auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler))
        pdf->SearchPolled = m_searchPolling;
    SearchPollTimer.stop();
    m_searchPolling = false;
    m_searchIndex = -1;
}

void TDocumentReaderForm::searchEntered(TDocumentRenderHandler* handler)
{
    auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler);
    if (!pdf || !pdf->Loaded) {
        SearchResulsInfoLabel->setText(QStringLiteral(" "));
        SearchResultsInfoButton->setVisible(false);
        return;
    }
    // Hits alone are reason enough to poll: the next tick enables the next and previous actions,
    // and if the search is finished it stops the timer again.
    if (pdf->SearchPolled || pdf->SearchResultCount() > 0) {
        m_searchPolling = true;
        SearchPollTimer.start();
    }
    ShowSearchInfo(QString());
}

// Plays a click or drag on the page view by sending mouse events to its viewport, in the
// viewport's own coordinates. On failure it returns false with the reason in error.
bool TDocumentReaderForm::driveMouse(const QJsonObject& mouse, QString& error)
{
    const QString on = mouse.value(QStringLiteral("on")).toString(QStringLiteral("DocReader"));
    if (on != m_reader->objectName() || !m_reader->isVisible() || !m_reader->isEnabled()) {
        error = QStringLiteral("\"%1\" is not a page view a person can reach").arg(on);
        return false;
    }
    // Missing coordinates read as 0.
    const auto point = [](const QJsonValue& v) {
        const QJsonArray a = v.toArray();
        return QPointF(a.at(0).toDouble(), a.at(1).toDouble());
    };
    const QPointF press = point(mouse.value(QStringLiteral("press")));
    // Without a release point the button comes up where it went down, which makes a plain click.
    const QPointF release =
        mouse.contains(QStringLiteral("release")) ? point(mouse.value(QStringLiteral("release"))) : press;
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    if (mouse.value(QStringLiteral("shift")).toBool())
        keys |= Qt::ShiftModifier;
    if (mouse.value(QStringLiteral("ctrl")).toBool())
        keys |= Qt::ControlModifier;
    QWidget* target = m_reader->viewport();
    // sendEvent returns after the event has been handled, so the event can live on the stack.
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, keys);
        QCoreApplication::sendEvent(target, &event);
    };
    const int clicks = std::clamp(mouse.value(QStringLiteral("clicks")).toInt(1), 1, 4);
    // The second press is sent as a double click, the form Qt gives it. The last click gets no
    // release here: three clicks send press, release, double click, release, press, and the button
    // stays down for the moves that follow.
    for (int click = 1; click <= clicks; ++click) {
        send(click == 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, press, Qt::LeftButton,
             Qt::LeftButton);
        if (click < clicks)
            send(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
    }
    // A move names no button of its own but reports the left one as held, as in a drag.
    for (const QJsonValue& move : mouse.value(QStringLiteral("moves")).toArray())
        send(QEvent::MouseMove, point(move), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton);
    // The keys that follow go to the page view, as after a person's click.
    m_reader->setFocus(Qt::MouseFocusReason);
    return true;
}

// Opens the named menu and triggers the item whose text is asked for. Asking for none is a success
// in itself; an item that can't be found gives false and an error.
bool TDocumentReaderForm::driveMenu(const QJsonObject& menu, QString& error)
{
    const QString on = menu.value(QStringLiteral("on")).toString(QStringLiteral("DocReader"));
    if (on == QLatin1String("FavoritesToolButton"))
        return driveFavouritesMenu(menu, error);
    if (on == QLatin1String("BMAddActionButton")) {
        // The add-action menu: its items reported, one chosen by its text.
        if (!BMAddActionButton->isVisible() || !BMAddActionButton->isEnabled()) {
            error = QStringLiteral("BMAddActionButton is not a button a person can reach");
            return false;
        }
        BMAddActionButtonClick();
        const QString choose = menu.value(QStringLiteral("choose")).toString();
        if (choose.isEmpty())
            return true;
        // The first item with the text wins, and the loop is left right after the trigger, whose
        // effects may reach the menu.
        for (QAction* item : AddActionPopupMenu->actions())
            if (item->text() == choose) {
                item->trigger();
                return true;
            }
        error = QStringLiteral("AddActionPopupMenu has no item \"%1\"").arg(choose);
        return false;
    }
    if (on != m_reader->objectName() || !m_reader->isVisible() || !m_reader->isEnabled()) {
        error = QStringLiteral("\"%1\" is not a page view a person can reach").arg(on);
        return false;
    }
    const QJsonArray at = menu.value(QStringLiteral("at")).toArray();
    const QPoint point(at.at(0).toInt(), at.at(1).toInt());
    QJsonArray items;
    // If no menu comes up, the report carries an empty list and a choice fails with the last error
    // below.
    const bool shown = ReaderPopupMenuPopup(point);
    if (shown) {
        // What a person sees: the menu's visible items, as aboutToShow leaves them.
        EditCopyUpdate();
        for (QAction* item : ReaderPopupMenu->actions())
            if (item->isVisible() && !item->isSeparator())
                items.append(item->text());
    }
    // Sent before the choice, so the driver learns the items even when the choice then fails.
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("menu")}, {QStringLiteral("items"), items}});
    const QString choose = menu.value(QStringLiteral("choose")).toString();
    if (choose.isEmpty())
        return true;
    for (QAction* item : ReaderPopupMenu->actions())
        if (shown && item->isVisible() && item->text() == choose) {
            // Triggering a disabled action does nothing, so without this test the choice would
            // look like a success.
            if (!item->isEnabled()) {
                error = QStringLiteral("the item %1 is disabled").arg(choose);
                return false;
            }
            item->trigger();
            return true;
        }
    error = QStringLiteral("the page view's menu has no item \"%1\"").arg(choose);
    return false;
}

} // namespace tessivo::reader
