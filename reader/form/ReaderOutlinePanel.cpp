// The reader form's outline panel: the tree over the outline model, filled
// level by level as branches open, the following of an item's actions
// inside the document, and the back and forward history of the views
// visited.

#include "reader/form/ReaderForm.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>

namespace tessivo::reader {

namespace {

constexpr int kBookmarkRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

TBookmark* bookmarkOf(const QTreeWidgetItem* node)
{
    return node ? reinterpret_cast<TBookmark*>(node->data(0, kBookmarkRole).value<quintptr>()) : nullptr;
}

int levelOf(const QTreeWidgetItem* node)
{
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        ++level;
    return level;
}

void appendVisible(const QTreeWidgetItem* node, QJsonArray& items)
{
    items.append(QJsonObject{{QStringLiteral("title"), node->text(0)},
                             {QStringLiteral("level"), levelOf(node)},
                             {QStringLiteral("open"), node->isExpanded()}});
    if (node->isExpanded())
        for (int i = 0; i < node->childCount(); ++i)
            appendVisible(node->child(i), items);
}

} // namespace

// ---- TBookmarksTree -------------------------------------------------------------------------------

QJsonObject TBookmarksTree::driverState() const
{
    QJsonArray items;
    for (int i = 0; i < topLevelItemCount(); ++i)
        appendVisible(topLevelItem(i), items);
    return {{QStringLiteral("items"), items}};
}

void TBookmarksTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    // A press on the item's label or icon counts; one on the branch sign
    // only opens or closes it.
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (!node || !visualItemRect(node).contains(event->position().toPoint()))
        return;
    setCurrentItem(node);
    if (event->button() == Qt::LeftButton && OnActivate)
        OnActivate(node);
}

void TBookmarksTree::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() && OnActivate) {
        OnActivate(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- The tree -------------------------------------------------------------------------------------

void TDocumentReaderForm::initOutlineNode(QTreeWidgetItem* node, TBookmark* bookmark)
{
    node->setData(0, kBookmarkRole, QVariant::fromValue(reinterpret_cast<quintptr>(bookmark)));
    node->setData(0, kFilledRole, false);
    node->setText(0, bookmark->GetTitle());
    if (const std::uint32_t color = bookmark->GetColor())
        node->setForeground(0, QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)));
    QFont font = BookmarksTree->font();
    font.setBold((bookmark->GetStyle() & BookmarkBold) != 0);
    font.setItalic((bookmark->GetStyle() & BookmarkItalic) != 0);
    node->setFont(0, font);
    // Known without reading the children: they are made when it opens.
    node->setChildIndicatorPolicy(bookmark->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                          : QTreeWidgetItem::DontShowIndicator);
    if (bookmark->HasChildren() && bookmark->GetExpanded())
        node->setExpanded(true);
}

void TDocumentReaderForm::fillOutlineChildren(QTreeWidgetItem* node)
{
    if (node->data(0, kFilledRole).toBool())
        return;
    node->setData(0, kFilledRole, true);
    TBookmark* bookmark = bookmarkOf(node);
    if (!bookmark)
        return;
    TBookmarks* children = bookmark->GetChildren();
    const bool filling = std::exchange(m_fillingOutline, true);
    for (int i = 0; i < children->Count(); ++i)
        initOutlineNode(new QTreeWidgetItem(node), children->Items(i));
    m_fillingOutline = filling;
    if (children->Count() == 0)
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void TDocumentReaderForm::outlineNodeExpanded(QTreeWidgetItem* node, bool expanded)
{
    if (expanded)
        fillOutlineChildren(node);
    // A person's opening and closing is written into the document.
    if (!m_fillingOutline)
        if (TBookmark* bookmark = bookmarkOf(node))
            bookmark->SetExpanded(expanded);
}

void TDocumentReaderForm::Button1Click()
{
    BookmarksTree->clear();
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler)) {
        pdf->GetBookmarkEditHelper()->Clear();
        if (pdf->Document())
            pdf->Document()->ResetOutlineRoot();
    }
    FillOutlineTree();
}

QTreeWidgetItem* TDocumentReaderForm::OutlineNodeAt(const QString& path)
{
    QTreeWidgetItem* node = nullptr;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int index = part.toInt(&ok);
        if (node) {
            node->setExpanded(true);
            fillOutlineChildren(node);
        }
        const int count = node ? node->childCount() : BookmarksTree->topLevelItemCount();
        if (!ok || index < 0 || index >= count)
            return nullptr;
        node = node ? node->child(index) : BookmarksTree->topLevelItem(index);
    }
    return node;
}

// ---- Following ------------------------------------------------------------------------------------

void TDocumentReaderForm::ActivateOutlineNode(QTreeWidgetItem* node)
{
    auto* bookmark = dynamic_cast<TPDFiumBookmark*>(bookmarkOf(node));
    if (!bookmark)
        return;
    TPDFiumAction* first = bookmark->GetAction();
    // The chain depth first, each action before its sub-actions; a repeat
    // (a damaged chain) ends the walk there.
    QSet<const void*> seen;
    std::vector<TPDFiumAction*> stack;
    if (first)
        stack.push_back(first);
    while (!stack.empty()) {
        TPDFiumAction* action = stack.back();
        stack.pop_back();
        if (seen.contains(action->Handle))
            continue;
        seen.insert(action->Handle);
        TPDFLink link;
        if (action->ReadLink(link))
            FollowLink(link, false);
        const int count = action->GetSubActionCount();
        for (int i = count - 1; i >= 0; --i)
            if (TPDFiumAction* sub = action->GetSubAction(i))
                stack.push_back(sub);
    }
}

bool TDocumentReaderForm::FollowLink(const TPDFLink& link, bool noHistory)
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || m_reader->Document() != handler)
        return false;
    switch (link.Kind) {
    case 1:
        if (link.PageIndex < 0 || link.PageIndex >= handler->GetPageCount())
            return false;
        if (!noHistory)
            PushHistory();
        handler->GoToDestination(link, m_reader);
        reportNavigated();
        return true;
    case 5: {
        const int current = m_reader->CurrentPage(), last = handler->GetPageCount() - 1;
        int target = -1;
        if (link.Text == QLatin1String("NextPage"))
            target = current + 1;
        else if (link.Text == QLatin1String("PrevPage"))
            target = current - 1;
        else if (link.Text == QLatin1String("FirstPage"))
            target = 0;
        else if (link.Text == QLatin1String("LastPage"))
            target = last;
        else if (link.Text == QLatin1String("SaveAs")) {
            SaveAsAction->trigger();
            return false;
        }
        if (target < 0 || target > last)
            return false;
        TPDFLink page;
        page.Kind = 1;
        page.PageIndex = target;
        return FollowLink(page, noHistory);
    }
    case 2:
    case 3:
    case 4:
        // Other documents, addresses and programs are not followed from
        // here: the notice names where the link leads.
        TaskMessageDlg(TranslateText(QStringLiteral("Warning")),
                       TranslateText(QStringLiteral("Links out of the document are not available in this build")),
                       link.Text, mtInformation, mbOK, {});
        return false;
    default:
        return false;
    }
}

void TDocumentReaderForm::reportNavigated()
{
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("navigated")},
                               {QStringLiteral("page"), m_reader->CurrentPage()}});
}

// ---- History --------------------------------------------------------------------------------------

void TDocumentReaderForm::PushHistory()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler)
        return;
    auto entry = std::make_unique<TDocumentHistoryItem>();
    entry->State = std::make_unique<TDocReaderState>();
    m_reader->SaveState(*entry->State);
    handler->History.resize(size_t(std::clamp(handler->HistoryIndex, 0, int(handler->History.size()))));
    handler->History.push_back(std::move(entry));
    handler->HistoryIndex = int(handler->History.size());
    UpdateHistoryActions();
}

void TDocumentReaderForm::UpdateHistoryActions()
{
    if (!PreviewsViewAction)
        return;
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    const bool shown = handler && !m_documentClosed && m_reader->Document() == handler;
    const int position = handler ? handler->HistoryIndex : 0;
    const int count = handler ? int(handler->History.size()) : 0;
    PreviewsViewAction->setEnabled(shown && position > 0);
    NextViewAction->setEnabled(shown && position < count - 1);
}

void TDocumentReaderForm::restoreHistoryEntry(TDocumentRenderHandler& handler)
{
    const TDocumentHistoryItem& entry = *handler.History[size_t(handler.HistoryIndex)];
    // Views in other documents are followed with links into them.
    if (entry.State)
        m_reader->RestoreState(*entry.State, true, true);
    UpdateHistoryActions();
    reportNavigated();
}

void TDocumentReaderForm::PreviewsViewActionExecute()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || m_reader->Document() != handler || handler->HistoryIndex <= 0)
        return;
    const int count = int(handler->History.size());
    if (handler->HistoryIndex >= count) {
        // Past the last entry: the view shown becomes one, to come back to.
        PushHistory();
        handler->HistoryIndex = int(handler->History.size()) - 1;
    } else if (handler->History[size_t(handler->HistoryIndex)]->State) {
        m_reader->SaveState(*handler->History[size_t(handler->HistoryIndex)]->State);
    }
    --handler->HistoryIndex;
    restoreHistoryEntry(*handler);
}

void TDocumentReaderForm::NextViewActionExecute()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || m_reader->Document() != handler || handler->HistoryIndex >= int(handler->History.size()) - 1)
        return;
    if (handler->History[size_t(handler->HistoryIndex)]->State)
        m_reader->SaveState(*handler->History[size_t(handler->HistoryIndex)]->State);
    ++handler->HistoryIndex;
    restoreHistoryEntry(*handler);
}

} // namespace tessivo::reader
