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

// The count of parents above the node: a top-level item gives 0 and the child of its child gives
// 2.
int levelOf(const QTreeWidgetItem* node)
{
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        ++level;
    return level;
}

// Parents go in before their children, and the children of a closed node are skipped, so the array
// follows the visible rows from top to bottom. The recursion adds to one flat array; the nesting
// can be read back from each entry's level.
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

// The base class runs first, so opening or closing a branch is done before the position is looked
// up. Following happens on the press, not on the release.
void TBookmarksTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    // A press on the item's label or icon counts; one on the branch sign
    // only opens or closes it.
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (!node || !visualItemRect(node).contains(event->position().toPoint()))
        return;
    // A press of any button makes the item current, but only the left one follows it.
    setCurrentItem(node);
    if (event->button() == Qt::LeftButton && OnActivate)
        OnActivate(node);
}

// Return and Enter are used up here when they follow an item. Delete is taken without modifiers
// and while no title is being renamed; otherwise the key goes on to the base class.
void TBookmarksTree::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() && OnActivate) {
        OnActivate(currentItem());
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && OnDeleteKey && !Renaming()) {
        OnDeleteKey();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- The tree -------------------------------------------------------------------------------------

void TDocumentReaderForm::initOutlineNode(QTreeWidgetItem* node, TBookmark* bookmark)
{
    // The node keeps a plain address and owns nothing, so the bookmark must outlive the node or
    // the node must go first. It is stored before setExpanded below, because outlineNodeExpanded
    // and fillOutlineChildren read it back.
    node->setData(0, OutlineBookmarkRole, QVariant::fromValue(reinterpret_cast<quintptr>(bookmark)));
    node->setData(0, OutlineFilledRole, false);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    node->setText(0, bookmark->GetTitle());
    // Red is in the lowest byte: 0xFF8040 gives red 64, green 128 and blue 255. A colour of 0
    // keeps the tree's own text colour.
    if (const std::uint32_t color = bookmark->GetColor())
        node->setForeground(0, QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)));
    QFont font = BookmarksTree->font();
    font.setBold((bookmark->GetStyle() & BookmarkBold) != 0);
    font.setItalic((bookmark->GetStyle() & BookmarkItalic) != 0);
    node->setFont(0, font);
    // Known without reading the children: they are made when it opens.
    node->setChildIndicatorPolicy(bookmark->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                          : QTreeWidgetItem::DontShowIndicator);
    // Comes last, since opening the node can make its children at once. The node must already be
    // in the tree, as setExpanded does nothing on an item without one.
    if (bookmark->HasChildren() && bookmark->GetExpanded())
        node->setExpanded(true);
}

// Makes one level of children, once per node. The flag is set before the work, so a repeated call
// returns at once instead of adding the same children twice.
void TDocumentReaderForm::fillOutlineChildren(QTreeWidgetItem* node)
{
    if (node->data(0, OutlineFilledRole).toBool())
        return;
    node->setData(0, OutlineFilledRole, true);
    TBookmark* bookmark = OutlineNodeBookmark(node);
    if (!bookmark)
        return;
    TBookmarks* children = bookmark->GetChildren();
    // Marks openings that come from the document's own state, so that outlineNodeExpanded doesn't
    // write them back. Fills can nest when a new child opens itself; putting the old value back,
    // rather than false, keeps the mark up until the outermost fill ends.
    const bool filling = std::exchange(m_fillingOutline, true);
    for (int i = 0; i < children->Count(); ++i)
        initOutlineNode(new QTreeWidgetItem(node), children->Items(i));
    m_fillingOutline = filling;
    // The branch sign was shown on the word of HasChildren; it is taken away if the list turns out
    // to be empty.
    if (children->Count() == 0)
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// The fill restores m_fillingOutline before it returns, so the test below still sees a person's
// own opening as such, while children opened during the fill are left out.
void TDocumentReaderForm::outlineNodeExpanded(QTreeWidgetItem* node, bool expanded)
{
    if (expanded)
        fillOutlineChildren(node);
    // A person's opening and closing is written into the document.
    if (!m_fillingOutline)
        if (TBookmark* bookmark = OutlineNodeBookmark(node))
            bookmark->SetExpanded(expanded);
}

void TDocumentReaderForm::Button1Click()
{
    closeOutlineEditor();
    // The nodes hold bare bookmark addresses, so they go before the outline root is reset and
    // FillOutlineTree builds new ones.
    BookmarksTree->clear();
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler)) {
        pdf->GetBookmarkEditHelper()->Clear();
        if (pdf->Document())
            pdf->Document()->ResetOutlineRoot();
    }
    FillOutlineTree();
}

// Walks zero-based indexes parted by slashes: "0/2" is the third child of the first top-level
// item. Empty parts are skipped, and an empty path gives null. A part that is no number or is out
// of range also gives null, but the nodes opened on the way stay open.
QTreeWidgetItem* TDocumentReaderForm::OutlineNodeAt(const QString& path)
{
    QTreeWidgetItem* node = nullptr;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int index = part.toInt(&ok);
        if (node) {
            // Children exist only after a fill. The direct call covers a node that is already
            // open, where setExpanded changes nothing, and costs nothing if the node has been
            // filled.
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
    // A node without a bookmark and a bookmark of another kind both end here, as the cast gives
    // null for either.
    auto* bookmark = dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(node));
    if (!bookmark)
        return;
    TLinkChain chain = ReadActionChain(bookmark->GetAction());
    // Each link gets the current document as its owner before the chain is followed.
    for (TPDFLink& link : chain.Links)
        link.Owner = m_documents->CurrentHandler();
    bool followed = false;
    FollowAction(chain, followed);
}

} // namespace tessivo::reader
