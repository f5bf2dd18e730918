// The context menu of a document tab and what it starts: the file shown in
// the file manager or opened with another application, a document moved or
// cloned into the second view beside this one (the split view), and the
// documents of neighbouring tabs merged into one.

#include "core/base/Messages.h"
#include "core/shell/openwith/ShellOpenWith.h"
#include "core/ui/WindowDriver.h"
#include "platform/desktop/FileManager.h"
#include "platform/system/Process.h"
#include "reader/form/ReaderForm.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>

namespace tessivo::reader {

namespace {

// The splitter between the two views: the second view keeps its share of
// the width when the window is resized.
class TViewSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // Scales the second view's width with the window and gives the first view the rest. With a 5
    // pixel handle, a second view 400 wide in 1005 becomes 400 * 2005 / 1005 = 798 when the window
    // grows to 2005, and the first gets 2000 - 798 = 1202.
    void resizeEvent(QResizeEvent* event) override
    {
        // Read before the base class handles the event, because that call shares out the new width
        // in its own way.
        const QList<int> before = sizes();
        const int oldWidth = event->oldSize().width();
        QSplitter::resizeEvent(event);
        // The first resize has no valid old width to scale from, and with fewer than two panes
        // there is no share to keep. Qt's own layout then stands.
        if (count() != 2 || oldWidth <= 0 || before.size() != 2)
            return;
        const int total = event->size().width() - handleWidth();
        // Multiplying first keeps the fraction, and the 64 bit product cannot overflow.
        const int second = int(qint64(before[1]) * event->size().width() / oldWidth);
        setSizes({std::max(0, total - second), second});
    }
};

} // namespace

// Refills one menu that the form owns, so a caller must not delete it nor keep its actions past
// the next call. The index is remembered for TabMenuCommand and for the "Open with" handler. An
// index out of range gives an empty menu.
QMenu* TDocumentReaderForm::BuildTabMenu(int index)
{
    if (!m_tabMenu)
        m_tabMenu = new QMenu(this);
    m_tabMenu->clear();
    m_tabMenuIndex = index;
    if (index < 0 || index >= DocumentTabs->Count())
        return m_tabMenu;
    const TDocumentTab& tab = DocumentTabs->Tab(index);
    const auto add = [this](QMenu* menu, const QString& text, int tag) {
        QAction* item = menu->addAction(TranslateText(text));
        item->setData(tag);
        // Only the tag travels with the action. The tab is looked up through m_tabMenuIndex when
        // the item is chosen.
        connect(item, &QAction::triggered, this, [this, tag] { TabMenuCommand(tag); });
        return item;
    };
    if (tab.HasObject()) {
        // The only tab of an unsplit form or of the first view can be cloned but not moved, while
        // the second view may give up its last one.
        if (DocumentTabs->Count() > 1 || m_splitView)
            add(m_tabMenu, QStringLiteral("Move to other view"), 1);
        add(m_tabMenu, QStringLiteral("Clone to other view"), 2);
        m_tabMenu->addSeparator();
        if (!tab.Pinned) {
            bool merges = false;
            // The first tab has no left neighbour and the last no right one, so a lone tab gets
            // neither merge item nor their separator.
            if (index > 0 && !DocumentTabs->Tab(index - 1).Pinned) {
                add(m_tabMenu, QStringLiteral("Merge left"), 3);
                merges = true;
            }
            if (index < DocumentTabs->Count() - 1) {
                add(m_tabMenu, QStringLiteral("Merge right"), 4);
                merges = true;
            }
            if (merges)
                m_tabMenu->addSeparator();
        }
        add(m_tabMenu, QStringLiteral("Open file location"), 0);
        // The applications the desktop recommends for the file's type,
        // through the handler the preview pane uses too.
        if (!m_openWithHandler) {
            m_openWithHandler = new TShellOpenWithHandler(this);
            // The handler is made once and serves each later menu, so it asks for the name through
            // the remembered index instead of holding one. An index that no longer fits gives an
            // empty name.
            m_openWithHandler->OnGetFileName = [this](QObject*, QString& fileName, bool) {
                fileName = m_tabMenuIndex >= 0 && m_tabMenuIndex < DocumentTabs->Count() ? GetTabFileName(m_tabMenuIndex)
                                                                                         : QString();
            };
        }
        QAction* with = m_tabMenu->addAction(TranslateText(QStringLiteral("Open with")));
        with->setObjectName(QStringLiteral("OpenWithMnuItem"));
        m_openWithHandler->AttachToMenuItem(with);
        m_tabMenu->addSeparator();
    }
    // The strip's own items.
    QAction* pin = m_tabMenu->addAction(TranslateText(tab.Pinned ? QStringLiteral("Unpin tab")
                                                                 : QStringLiteral("Pin tab")));
    // This item is there for tabs without a document too. The pin is read again when the item is
    // chosen, and the index is checked in case tabs have gone since.
    connect(pin, &QAction::triggered, this, [this, index] {
        if (index < DocumentTabs->Count())
            DocumentTabs->SetPinned(index, !DocumentTabs->Tab(index).Pinned);
    });
    return m_tabMenu;
}

// Checks the remembered index again, since the tabs may have changed between building the menu and
// choosing from it.
void TDocumentReaderForm::TabMenuCommand(int tag)
{
    const int index = m_tabMenuIndex;
    if (index < 0 || index >= DocumentTabs->Count() || !DocumentTabs->Tab(index).HasObject())
        return;
    switch (tag) {
    case 0: {
        const QString file = GetTabFileName(index);
        // When the driver takes the folder, no outside program is started.
        if (TWindowDriver::ReportOpen(QFileInfo(file).absolutePath()))
            return;
        // If the file manager cannot be asked to show the file itself, its folder is opened
        // instead.
        if (!platform::ShowItemsInFileManager({file}))
            platform::startDetached(QStringLiteral("xdg-open"), {QFileInfo(file).absolutePath()});
        return;
    }
    case 1:
    case 2:
        moveOrClone(index, tag == 1);
        return;
    case 3:
    case 4:
        MergeTabs(tag == 3);
        return;
    default:
        return;
    }
}

// Gives the view on the other side of the split. From the second view that is the first. From the
// first it is the second, which is created on demand together with the splitter.
TDocumentReaderForm* TDocumentReaderForm::otherView()
{
    if (m_splitView)
        return m_firstView;
    if (SecondView)
        return SecondView;
    // The two views share the place this one had, split in halves.
    QWidget* place = parentWidget();
    // Taken before this form moves into the splitter. At least 2, so that each half gets a pixel
    // or more.
    const int width = std::max(this->width(), 2);
    auto* splitter = new TViewSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("ViewSplitter"));
    splitter->setHandleWidth(5);
    splitter->setChildrenCollapsible(false);
    if (auto* window = qobject_cast<QMainWindow*>(place); window && window->centralWidget() == this) {
        // The form has to be taken out first, because setCentralWidget would otherwise delete the
        // widget it replaces.
        window->takeCentralWidget();
        window->setCentralWidget(splitter);
    } else if (place && place->layout()) {
        // replaceWidget hands back the old layout item, which the caller owns. Deleting it leaves
        // this form alive.
        delete place->layout()->replaceWidget(this, splitter);
    } else {
        splitter->setParent(place);
        splitter->setGeometry(geometry());
    }
    // Adding the form makes the splitter its parent. It goes in first and so becomes the first
    // pane.
    splitter->addWidget(this);
    auto* second = new TDocumentReaderForm(splitter, false, true);
    second->setObjectName(QStringLiteral("OtherViewDocumentReaderFrame"));
    // The way back: otherView called on the second view returns this pointer.
    second->m_firstView = this;
    second->OnLinkEffect = OnLinkEffect;
    second->OnLinkQuestion = OnLinkQuestion;
    splitter->addWidget(second);
    // An odd pixel goes to the first view: 1001 is split into 501 and 500.
    splitter->setSizes({width - width / 2, width / 2});
    splitter->show();
    second->show();
    SecondView = second;
    return second;
}

// The pointer is cleared first, so that otherView no longer hands out a view on its way out.
// Deletion waits for the event loop, which lets a handler still running in that view finish.
void TDocumentReaderForm::releaseSecondView()
{
    TDocumentReaderForm* second = SecondView;
    SecondView = nullptr;
    if (second) {
        second->hide();
        second->deleteLater();
    }
}

// A tab not loaded yet passes on a copy of its load record. A loaded one is handed over live when
// it is moved. For a clone, or when the handover is refused, the other view opens the file anew
// from a record, with the saved view state if there is one.
void TDocumentReaderForm::moveOrClone(int index, bool move)
{
    TDocumentTab& tab = DocumentTabs->Tab(index);
    auto record = std::make_unique<TDocumentToLoadInfoObj>();
    std::unique_ptr<TDocReaderState> state;
    TDocumentRenderHandler* handler = tab.Handler;
    if (tab.ToLoad) {
        record->FileName = tab.ToLoad->FileName;
        record->Stream = tab.ToLoad->Stream;
        record->StreamSize = tab.ToLoad->StreamSize;
        record->Destination = tab.ToLoad->Destination;
        // Only one side may delete a temporary file. A clone leaves that duty with the original, a
        // move passes it on.
        record->DeleteOnClose = move && tab.ToLoad->DeleteOnClose;
    } else {
        // The tab is made active first, so that its document can be the one in the reader when the
        // view state is saved.
        if (index != DocumentTabs->ActiveIndex())
            DocumentTabs->SetActiveIndex(index);
        if (move && handOver(index))
            return;
        if (m_prompt && m_openTask && m_openTask->Owner == handler) {
            // Still asking for its password: the other view asks again.
            record->FileName = m_openTask->FileName;
        } else {
            record->FileName = GetTabFileName(index);
            // The reader's state describes this tab only if the reader shows its handler.
            // Otherwise the record travels without a state.
            if (m_reader->Document() == handler) {
                state = std::make_unique<TDocReaderState>();
                m_reader->SaveState(*state);
            }
        }
        // Must be read before the flag is cleared below, or the new record would lose it.
        record->DeleteOnClose = move && handler && handler->DeleteOnClose;
        // A temporary file moved goes with the view that now has it.
        if (move && handler)
            handler->DeleteOnClose = false;
    }
    TDocumentReaderForm* other = otherView();
    if (!other)
        return;
    other->AddDocumentToView(std::move(record), std::move(state));
    if (move) {
        // Cleared before the tab closes, since the record given to the other view now carries the
        // duty.
        if (tab.ToLoad)
            tab.ToLoad->DeleteOnClose = false;
        // Closing can be refused, and then the tab stays. The index is checked again because
        // closing may itself have changed the number of tabs.
        bool canClose = true;
        DocumentTabsCloseTab(index, canClose);
        if (canClose && index < DocumentTabs->Count())
            DocumentTabs->RemoveTab(index);
    }
    update();
    other->update();
}

// Moves the live handler to the other view, so the document is not opened again. On false the tab
// still has its handler and moveOrClone falls back to a record. A document waiting for its
// password is not handed over.
bool TDocumentReaderForm::handOver(int index)
{
    TDocumentTab& tab = DocumentTabs->Tab(index);
    TDocumentRenderHandler* handler = tab.Handler;
    TDocumentReaderForm* other = otherView();
    if (!other || !handler || (m_prompt && m_openTask && m_openTask->Owner == handler))
        return false;
    // The view goes with the handler: it is shown there as it was left here.
    std::unique_ptr<TDocReaderState> state;
    if (m_reader->Document() == handler) {
        state = std::make_unique<TDocReaderState>();
        m_reader->SaveState(*state);
    }
    // Asked for while the tab still has its handler, which is taken from it below.
    const QString file = GetTabFileName(index);
    if (!m_documents->TransferHandler(handler, *other->m_documents))
        return false;
    if (state) {
        // Stored on the handler only once the transfer has succeeded. A refused transfer drops
        // this state and leaves the handler's own untouched.
        handler->SavedViewState = std::move(state);
        handler->SidePanelWidth = LeftPanelPageControl->width();
    }
    // The tab lets go before it is closed, because the handler now belongs to the other view's
    // documents.
    tab.Handler = nullptr;
    other->showIncoming(file, [handler](TDocumentTab& to) { to.Handler = handler; });
    bool canClose = true;
    DocumentTabsCloseTab(index, canClose);
    if (canClose && index < DocumentTabs->Count())
        DocumentTabs->RemoveTab(index);
    update();
    return true;
}

// Puts a document into the active tab if that is empty, else into a new one, and shows it. The tab
// is filled before it is activated, so that the tab change finds the content in place. fill runs
// once, before this returns.
void TDocumentReaderForm::showIncoming(const QString& file, const std::function<void(TDocumentTab&)>& fill)
{
    int index = DocumentTabs->ActiveIndex();
    if (index < 0 || activeTabInUse())
        index = DocumentTabs->AddTab(file);
    fill(DocumentTabs->Tab(index));
    DocumentTabs->SetTabText(index, file);
    // The index does not change when the active tab is reused, so the change is handled by a
    // direct call.
    if (DocumentTabs->ActiveIndex() == index)
        DocumentTabsTabChange();
    else
        DocumentTabs->SetActiveIndex(index);
}

void TDocumentReaderForm::AddDocumentToView(std::unique_ptr<TDocumentToLoadInfoObj> document,
                                            std::unique_ptr<TDocReaderState> state)
{
    // The name is copied before the record is moved into the tab.
    const QString file = document->FileName;
    // Capturing by reference keeps the lambda copyable, as std::function requires. A captured
    // unique_ptr would not be. The references hold because fill is not kept.
    showIncoming(file, [&](TDocumentTab& tab) {
        tab.ToLoad = std::move(document);
        tab.PendingState = std::move(state);
    });
}

// Lists this view first and then the second, if there is one. A view without a document reports
// page -1 and zoom 0.
QJsonArray TDocumentReaderForm::ViewsState() const
{
    QJsonArray views;
    for (const TDocumentReaderForm* view : {this, static_cast<const TDocumentReaderForm*>(SecondView.data())}) {
        if (!view)
            continue;
        QJsonArray tabs;
        for (int i = 0; i < view->DocumentTabs->Count(); ++i)
            tabs.append(view->GetTabFileName(i));
        views.append(QJsonObject{{QStringLiteral("tabs"), tabs},
                                 {QStringLiteral("active"), view->DocumentTabs->ActiveIndex()},
                                 {QStringLiteral("page"), view->m_reader->Document() ? view->m_reader->CurrentPage() : -1},
                                 {QStringLiteral("zoom"), view->m_reader->Document() ? view->m_reader->Zoom() : 0.0}});
    }
    return views;
}

// Builds a tab's menu, reports its items and triggers the one asked for. View 1 is the second
// view, any other value this one. A step without a tab number gets -1 and fails with an error.
bool TDocumentReaderForm::driveTabMenu(const QJsonObject& step, QString& error)
{
    TDocumentReaderForm* view = step.value(QStringLiteral("view")).toInt() == 1 ? SecondView.data() : this;
    const int index = step.value(QStringLiteral("tab")).toInt(-1);
    if (!view || index < 0 || index >= view->DocumentTabs->Count()) {
        error = QStringLiteral("no tab %1 in view %2").arg(index).arg(step.value(QStringLiteral("view")).toInt());
        return false;
    }
    QMenu* menu = view->BuildTabMenu(index);
    QJsonArray items;
    for (QAction* item : menu->actions())
        if (!item->isSeparator())
            items.append(item->text());
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("menu")}, {QStringLiteral("items"), items}});
    const QString choose = step.value(QStringLiteral("choose")).toString();
    // With nothing to choose, the step only lists the menu and succeeds.
    if (choose.isEmpty())
        return true;
    // The choice must equal the item's text as shown, which is the translated one.
    for (QAction* item : menu->actions())
        if (!item->isSeparator() && item->text() == choose) {
            item->trigger();
            // Returns at once, so the actions are not walked any further after a command that may
            // have changed the tabs.
            return true;
        }
    error = QStringLiteral("the tab menu has no item \"%1\"").arg(choose);
    return false;
}

} // namespace tessivo::reader
