// The reader form's outline editor: items renamed in place, moved by
// dragging, deleted, and edited in the floating properties panel (title,
// style, colour and the chain of actions), whose changes reach the document
// by Apply or by leaving the item.

#include "reader/form/ReaderForm.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

namespace tessivo::reader {

namespace {

using imaging::Pdfium;
using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;

// Style box entries are the PDF flag values (italic 1, bold 2).
int entryOfStyle(int style)
{
    // The result is also the index in BMTextStyleCB: 0 plain, 1 italic, 2 bold, 3 bold italic. A
    // style with both flags gives 2 | 1 = 3.
    return ((style & BookmarkBold) ? 2 : 0) | ((style & BookmarkItalic) ? 1 : 0);
}

// The inverse of entryOfStyle, taking the index apart bit by bit: entry 3 has both bits and gives
// bold and italic together. panelStyle clamps the index first, since -1 has every bit set and
// would read as bold italic.
int styleOfEntry(int entry)
{
    return ((entry & 2) ? BookmarkBold : 0) | ((entry & 1) ? BookmarkItalic : 0);
}

// Red sits in the lowest byte and blue in the third, the reverse of the "#rrggbb" text: 0x0080FF
// has red 255, green 128 and blue 0, and shows as "#ff8000". valueOf packs the same way, so the
// two undo each other; alpha is not carried.
QColor colorOf(std::uint32_t color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

std::uint32_t valueOf(const QColor& color)
{
    return std::uint32_t(color.red()) | (std::uint32_t(color.green()) << 8) | (std::uint32_t(color.blue()) << 16);
}

// Zero means no colour of its own, so black, whose packed value is also zero, reads as "none".
QString colorText(std::uint32_t color)
{
    return color ? colorOf(color).name() : QStringLiteral("none");
}

// A node counts as within itself, since the walk starts at the node and not at its parent. A null
// node is within nothing.
bool isWithin(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor)
{
    for (const QTreeWidgetItem* p = node; p; p = p->parent())
        if (p == ancestor)
            return true;
    return false;
}

// Only the part after the last dot counts, in either case: "a.PDF" is taken, "a.pdf.txt" is not.
bool isPdfName(const QString& text)
{
    return QFileInfo(text).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// The colour box: "none" (no /C) and the standard colours; a colour the
// item has that is not among them is added. The driver sets "#rrggbb" or
// "none".
class TBookmarkColorBox : public QComboBox, public TDrivenValue {
public:
    explicit TBookmarkColorBox(QWidget* parent) : QComboBox(parent)
    {
        addItem(TranslateText(QStringLiteral("none")), 0u);
        // Black is what no colour shows as: "none" stands for it.
        for (Qt::GlobalColor c : {Qt::red, Qt::darkRed, Qt::green, Qt::darkGreen, Qt::blue, Qt::darkBlue, Qt::cyan,
                                  Qt::darkCyan, Qt::magenta, Qt::darkMagenta, Qt::yellow, Qt::darkYellow, Qt::gray,
                                  Qt::darkGray, Qt::lightGray, Qt::white})
            addColor(valueOf(QColor(c)));
    }
    // Colours are found by their packed value, so asking twice for the same one gives the same
    // index and no second entry. A colour that is new to the box is appended, which leaves the
    // indexes of the earlier entries as they were.
    int addColor(std::uint32_t color)
    {
        const int found = findData(color);
        if (found >= 0)
            return found;
        QPixmap swatch(12, 12);
        swatch.fill(colorOf(color));
        addItem(QIcon(swatch), colorOf(color).name(), color);
        return count() - 1;
    }
    std::uint32_t Color() const { return currentIndex() < 0 ? 0 : currentData().toUInt(); }
    // Zero goes to entry 0, so "none" has to stay the first item. A driver's "#000000" packs to
    // zero as well and therefore selects "none".
    void SetColor(std::uint32_t color) { setCurrentIndex(color ? addColor(color) : 0); }
    QJsonObject DrivenState() const override
    {
        return {{QStringLiteral("text"), currentText()}, {QStringLiteral("color"), colorText(Color())},
                {QStringLiteral("index"), currentIndex()}};
    }
    bool SetDrivenValue(const QJsonValue& value, QString& error) override
    {
        const QString text = value.toString();
        if (text == QLatin1String("none")) {
            setCurrentIndex(0);
            return true;
        }
        const QColor color(text);
        // QColor also understands names such as "red"; the "#" test keeps those out. A refused
        // value leaves the selection alone and explains itself in error.
        if (!text.startsWith(u'#') || !color.isValid()) {
            error = QStringLiteral("BMColorBox takes \"#rrggbb\" or \"none\", not \"%1\"").arg(text);
            return false;
        }
        SetColor(valueOf(color));
        return true;
    }
};

} // namespace

// ---- The tree's drag and drop, keys and menu -------------------------------------------------------

void TBookmarksTree::dragMoveEvent(QDragMoveEvent* event)
{
    // The base class runs first, because it works out the drop indicator that dropEvent reads
    // later and may accept the event. The tests after it can then only withdraw that acceptance,
    // for a drag from elsewhere or a target the form refuses.
    QTreeWidget::dragMoveEvent(event);
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // Over the empty space the target is null, which BookmarksTreeDragOver refuses.
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (OnDragOver && !OnDragOver(currentItem(), target))
        event->ignore();
}

// The base class's dropEvent is not called, because the form has to ask the document before a node
// may move. The indicator's place becomes a mode: 0 before the target, 1 as its child, 2 after it.
// With -1, over the empty space, the form is not called at all.
void TBookmarksTree::dropEvent(QDropEvent* event)
{
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    QTreeWidgetItem* source = currentItem();
    int mode = -1;
    switch (dropIndicatorPosition()) {
    case QAbstractItemView::AboveItem:
        mode = 0;
        break;
    case QAbstractItemView::OnItem:
        mode = 1;
        break;
    case QAbstractItemView::BelowItem:
        mode = 2;
        break;
    default:
        break;  // the empty space: nowhere
    }
    if (event->source() == this && source && target && mode >= 0 && OnDragDrop)
        OnDragDrop(source, target, mode);
    // The form moved the node itself: the view must not take the dragged
    // rows away as a finished move would.
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
    // These three steps are what the base class would do at the end of a drop. Since it was
    // skipped, the view would otherwise stay in its dragging state.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}

void TBookmarksTree::contextMenuEvent(QContextMenuEvent* event)
{
    if (Renaming() || !OnContextPopup)
        return;
    OnContextPopup(event->globalPos());
}

// ---- Building the editor --------------------------------------------------------------------------

void TDocumentReaderForm::createOutlineEditor()
{
    auto* tools = qobject_cast<QHBoxLayout*>(BookmarksToolbarPanel->layout());
    // The placeholders of the toolbar go into the panel below.
    for (QWidget* w : std::initializer_list<QWidget*>{BMTextStyleCB, BMColorBox, BMLauchActionTextEdit}) {
        // The three members point to deleted widgets from here until their replacements are
        // created further down, so nothing in between may use them.
        tools->removeWidget(w);
        delete w;
    }
    const auto toolButton = [this](QWidget* parent, const char* name, const QString& text, const QString& tip) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setToolTip(tip);
        return button;
    };
    BookmarkPropertiesButton = toolButton(BookmarksToolbarPanel, "BookmarkPropertiesButton", QStringLiteral("…"),
                                          TranslateText(QStringLiteral("Bookmark properties")));
    DeleteBookmarkButton = toolButton(BookmarksToolbarPanel, "DeleteBookmarkButton", QStringLiteral("×"),
                                      TranslateText(QStringLiteral("Delete bookmark")));
    tools->insertWidget(1, BookmarkPropertiesButton);
    tools->insertWidget(2, DeleteBookmarkButton);
    AddNewBookmarkAction = new QAction(TranslateText(QStringLiteral("Add bookmark")), this);
    AddNewBookmarkAction->setObjectName(QStringLiteral("AddNewBookmarkAction"));
    EditBookmarkPropertiesAction = new QAction(TranslateText(QStringLiteral("Bookmark properties")), this);
    EditBookmarkPropertiesAction->setObjectName(QStringLiteral("EditBookmarkPropertiesAction"));
    DeleteBookmarkAction = new QAction(TranslateText(QStringLiteral("Delete bookmark")), this);
    DeleteBookmarkAction->setObjectName(QStringLiteral("DeleteBookmarkAction"));
    connect(AddNewBookmarkAction, &QAction::triggered, this,
            [this] { AddNewBookmarkClick(QApplication::keyboardModifiers()); });
    connect(EditBookmarkPropertiesAction, &QAction::triggered, this, [this] { BookmarkPropertiesClick(); });
    connect(DeleteBookmarkAction, &QAction::triggered, this, [this] { DeleteBookmarkClick(); });
    // The buttons only trigger the actions, so toolbar and menu share one path.
    // BookmarksTreeChange keeps each action's enabled state equal to its button's.
    connect(BookmarkPropertiesButton, &QToolButton::clicked, EditBookmarkPropertiesAction, &QAction::trigger);
    connect(DeleteBookmarkButton, &QToolButton::clicked, DeleteBookmarkAction, &QAction::trigger);

    BookmarksPopupMenu = new QMenu(BookmarksTree);
    BookmarksPopupMenu->setObjectName(QStringLiteral("BookmarksPopupMenu"));
    BookmarksPopupMenu->addAction(AddNewBookmarkAction);
    BookmarksPopupMenu->addAction(EditBookmarkPropertiesAction);
    BookmarksPopupMenu->addAction(DeleteBookmarkAction);
    BookmarksPopupMenu->addSeparator();
    AddThisBookmarkToFavorites = BookmarksPopupMenu->addAction(TranslateText(QStringLiteral("Add to favorites")));
    AddThisBookmarkToFavorites->setObjectName(QStringLiteral("AddThisBookmarkToFavorites"));
    connect(AddThisBookmarkToFavorites, &QAction::triggered, this, [this] { AddThisBookmarkToFavoritesClick(); });
    connect(BookmarksPopupMenu, &QMenu::aboutToShow, this, [this] { BookmarksPopupMenuPopup(); });

    // The tree: moves inside it by dragging, Delete, the menu.
    BookmarksTree->setDragEnabled(true);
    BookmarksTree->setAcceptDrops(true);
    BookmarksTree->setDropIndicatorShown(true);
    BookmarksTree->setDragDropMode(QAbstractItemView::InternalMove);
    BookmarksTree->OnDragOver = [this](QTreeWidgetItem* s, QTreeWidgetItem* t) { return BookmarksTreeDragOver(s, t); };
    // A refused move shows a message only when it comes with a text; without one it ends silently.
    BookmarksTree->OnDragDrop = [this](QTreeWidgetItem* s, QTreeWidgetItem* t, int mode) {
        QString error;
        if (!BookmarksTreeDragDrop(s, t, mode, error) && !error.isEmpty())
            ShowMessage({QString(), error, MsgDlgType::Error});
    };
    BookmarksTree->OnDeleteKey = [this] {
        if (DeleteBookmarkButton->isEnabled())
            DeleteBookmarkButton->click();
    };
    BookmarksTree->OnContextPopup = [this](const QPoint& at) { BookmarksPopupMenu->popup(at); };
    // When this runs the tree already has its new current node, but the panel and m_editBookmark
    // still belong to the old one, so the apply writes to the item being left. FillingPanel is
    // raised while this form deletes or moves nodes itself; then nothing is applied or loaded, and
    // only the buttons are updated.
    connect(BookmarksTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                // Leaving the edited node applies its changes first.
                if (!(m_outlineState & FillingPanel) && m_editBookmark && previous != current &&
                    BMApplyChangesBtn->isVisible())
                    BMApplyChangesBtnClick(false);
                if (!(m_outlineState & FillingPanel))
                    loadBookmarkPanel();
                BookmarksTreeChange();
            });

    // The properties panel, at home in the outline's sheet until floated.
    BookmarkOptionsPanel = new QWidget(BookmarksTabSheet);
    BookmarkOptionsPanel->setObjectName(QStringLiteral("BookmarkOptionsPanel"));
    BookmarkOptionsPanel->setWindowTitle(TranslateText(QStringLiteral("Bookmark properties")));
    BookmarkOptionsPanel->hide();
    auto* options = new QVBoxLayout(BookmarkOptionsPanel);
    BookmarkEditPanel = new TBookmarkEditPanel(BookmarkOptionsPanel);
    BookmarkEditPanel->setObjectName(QStringLiteral("BookmarkEditPanel"));
    BookmarkEditPanel->State = [this] { return BookmarkEditPanelState(); };
    options->addWidget(BookmarkEditPanel);
    auto* edit = new QVBoxLayout(BookmarkEditPanel);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->addWidget(new QLabel(TranslateText(QStringLiteral("Title")), BookmarkEditPanel));
    BmTitleEdit = new QLineEdit(BookmarkEditPanel);
    BmTitleEdit->setObjectName(QStringLiteral("BmTitleEdit"));
    BmTitleEdit->installEventFilter(this);
    edit->addWidget(BmTitleEdit);
    auto* looks = new QHBoxLayout;
    BMTextStyleCB = new QComboBox(BookmarkEditPanel);
    BMTextStyleCB->setObjectName(QStringLiteral("BMTextStyleCB"));
    // The position of each text is the number styleOfEntry decodes, so reordering the list would
    // change which style is written.
    BMTextStyleCB->addItems({TranslateText(QStringLiteral("Plain")), TranslateText(QStringLiteral("Italic")),
                             TranslateText(QStringLiteral("Bold")), TranslateText(QStringLiteral("Bold italic"))});
    BMColorBox = new TBookmarkColorBox(BookmarkEditPanel);
    BMColorBox->setObjectName(QStringLiteral("BMColorBox"));
    looks->addWidget(BMTextStyleCB);
    looks->addWidget(BMColorBox);
    edit->addLayout(looks);
    edit->addWidget(new QLabel(TranslateText(QStringLiteral("Actions")), BookmarkEditPanel));
    PDFActionsListTree = new QTreeWidget(BookmarkEditPanel);
    PDFActionsListTree->setObjectName(QStringLiteral("PDFActionsListTree"));
    PDFActionsListTree->setHeaderHidden(true);
    PDFActionsListTree->setRootIsDecorated(false);
    PDFActionsListTree->setUniformRowHeights(false);
    PDFActionsListTree->setWordWrap(true);
    PDFActionsListTree->setMinimumHeight(90);
    edit->addWidget(PDFActionsListTree, 1);
    auto* actionButtons = new QHBoxLayout;
    BMAddActionButton = toolButton(BookmarkEditPanel, "BMAddActionButton", QStringLiteral("+"),
                                   TranslateText(QStringLiteral("Add action")));
    BMDeleteActionBtn = toolButton(BookmarkEditPanel, "BMDeleteActionBtn", QStringLiteral("−"),
                                   TranslateText(QStringLiteral("Delete action")));
    BMMoveActionUpButton = toolButton(BookmarkEditPanel, "BMMoveActionUpButton", QStringLiteral("▲"),
                                      TranslateText(QStringLiteral("Move up")));
    BMMoveActionDownButton = toolButton(BookmarkEditPanel, "BMMoveActionDownButton", QStringLiteral("▼"),
                                        TranslateText(QStringLiteral("Move down")));
    // BMMoveActionUpDownButtonClick serves both buttons and tells them apart by this property:
    // anything but 0 means down.
    BMMoveActionDownButton->setProperty("Tag", 1);
    BMMoveActionUpButton->setProperty("Tag", 0);
    for (QToolButton* b : {BMAddActionButton, BMDeleteActionBtn, BMMoveActionUpButton, BMMoveActionDownButton})
        actionButtons->addWidget(b);
    actionButtons->addStretch(1);
    edit->addLayout(actionButtons);

    // The pages are reached by number from the action handlers, so the order in which they are
    // added below matters: 0 no options, 1 destination, 2 file or URI, 3 script. They are created
    // without a parent and become the notebook's when added.
    BMActionOptionsNotebook = new QStackedWidget(BookmarkEditPanel);
    BMActionOptionsNotebook->setObjectName(QStringLiteral("BMActionOptionsNotebook"));
    auto* nothing = new QWidget;
    nothing->setObjectName(QStringLiteral("BMNoOptionsPage"));
    auto* destPage = new QWidget;
    destPage->setObjectName(QStringLiteral("BMDestinationPage"));
    auto* destLayout = new QHBoxLayout(destPage);
    BMSetDestinationBtn = new QPushButton(TranslateText(QStringLiteral("Set destination")), destPage);
    BMSetDestinationBtn->setObjectName(QStringLiteral("BMSetDestinationBtn"));
    destLayout->addWidget(BMSetDestinationBtn);
    destLayout->addStretch(1);
    auto* filePage = new QWidget;
    filePage->setObjectName(QStringLiteral("BMFilePage"));
    auto* fileLayout = new QVBoxLayout(filePage);
    PDFActionsGotoRURILauchGroupBox = new QGroupBox(filePage);
    PDFActionsGotoRURILauchGroupBox->setObjectName(QStringLiteral("PDFActionsGotoRURILauchGroupBox"));
    fileLayout->addWidget(PDFActionsGotoRURILauchGroupBox);
    auto* group = new QVBoxLayout(PDFActionsGotoRURILauchGroupBox);
    BMEditFieldLabel = new QLabel(PDFActionsGotoRURILauchGroupBox);
    BMEditFieldLabel->setObjectName(QStringLiteral("BMEditFieldLabel"));
    group->addWidget(BMEditFieldLabel);
    auto* fieldRow = new QHBoxLayout;
    BMLauchActionTextEdit = new QLineEdit(PDFActionsGotoRURILauchGroupBox);
    BMLauchActionTextEdit->setObjectName(QStringLiteral("BMLauchActionTextEdit"));
    BMSelectFileBtn = toolButton(PDFActionsGotoRURILauchGroupBox, "BMSelectFileBtn", QStringLiteral("…"),
                                 TranslateText(QStringLiteral("Select file to open")));
    fieldRow->addWidget(BMLauchActionTextEdit, 1);
    fieldRow->addWidget(BMSelectFileBtn);
    group->addLayout(fieldRow);
    auto* checkRow = new QHBoxLayout;
    PDFActionOpenInNewWindowChk = new QCheckBox(TranslateText(QStringLiteral("Open in new window")),
                                                PDFActionsGotoRURILauchGroupBox);
    PDFActionOpenInNewWindowChk->setObjectName(QStringLiteral("PDFActionOpenInNewWindowChk"));
    PDFActionGotoRSetDestBtn = new QPushButton(TranslateText(QStringLiteral("Set destination")),
                                               PDFActionsGotoRURILauchGroupBox);
    PDFActionGotoRSetDestBtn->setObjectName(QStringLiteral("PDFActionGotoRSetDestBtn"));
    checkRow->addWidget(PDFActionOpenInNewWindowChk);
    checkRow->addStretch(1);
    checkRow->addWidget(PDFActionGotoRSetDestBtn);
    group->addLayout(checkRow);
    auto* scriptPage = new QWidget;
    scriptPage->setObjectName(QStringLiteral("BMScriptPage"));
    auto* scriptLayout = new QHBoxLayout(scriptPage);
    BMJSEditBtn = new QPushButton(TranslateText(QStringLiteral("Edit JavaScript")), scriptPage);
    BMJSEditBtn->setObjectName(QStringLiteral("BMJSEditBtn"));
    scriptLayout->addWidget(BMJSEditBtn);
    scriptLayout->addStretch(1);
    for (QWidget* page : {nothing, destPage, filePage, scriptPage})
        BMActionOptionsNotebook->addWidget(page);
    edit->addWidget(BMActionOptionsNotebook);
    auto* applyRow = new QHBoxLayout;
    applyRow->addStretch(1);
    BMApplyChangesBtn = new QPushButton(TranslateText(QStringLiteral("Apply")), BookmarkEditPanel);
    BMApplyChangesBtn->setObjectName(QStringLiteral("BMApplyChangesBtn"));
    BMCancelChangesBtn = new QPushButton(TranslateText(QStringLiteral("Cancel")), BookmarkEditPanel);
    BMCancelChangesBtn->setObjectName(QStringLiteral("BMCancelChangesBtn"));
    applyRow->addWidget(BMApplyChangesBtn);
    applyRow->addWidget(BMCancelChangesBtn);
    edit->addLayout(applyRow);
    BMApplyChangesBtn->hide();
    BMCancelChangesBtn->hide();

    // textEdited reports typing only, but the two combo boxes also signal when code sets their
    // index. That is why BmEdited has to test FillingPanel.
    connect(BmTitleEdit, &QLineEdit::textEdited, this, [this] { BmEdited(); });
    connect(BMTextStyleCB, &QComboBox::currentIndexChanged, this, [this] { BmEdited(); });
    connect(BMColorBox, &QComboBox::currentIndexChanged, this, [this] { BmEdited(); });
    connect(BMApplyChangesBtn, &QPushButton::clicked, this, [this] { BMApplyChangesBtnClick(true); });
    connect(BMCancelChangesBtn, &QPushButton::clicked, this, [this] { BMCancelChangesBtnClick(); });
    // The current row may become null when rows are removed; the option page is then left to
    // whoever removed them.
    connect(PDFActionsListTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
        if (row)
            PDFActionsListTreeAddToSelection(PDFActionsListTree->indexOfTopLevelItem(row));
    });
    connect(BMAddActionButton, &QToolButton::clicked, this, [this] { BMAddActionButtonClick(); });
    connect(BMDeleteActionBtn, &QToolButton::clicked, this, [this] { BMDeleteActionBtnClick(); });
    connect(BMMoveActionUpButton, &QToolButton::clicked, this,
            [this] { BMMoveActionUpDownButtonClick(BMMoveActionUpButton); });
    connect(BMMoveActionDownButton, &QToolButton::clicked, this,
            [this] { BMMoveActionUpDownButtonClick(BMMoveActionDownButton); });
    connect(BMSelectFileBtn, &QToolButton::clicked, this, [this] { BMSelectFileBtnClick(); });
    // textChanged also fires when code sets the text, so a file chosen in the dialog reaches the
    // action by the same path as typing. Loading the fields fires it too, which
    // FillingActionFields filters out.
    connect(BMLauchActionTextEdit, &QLineEdit::textChanged, this, [this] { BMLauchActionTextEditChange(); });
    connect(PDFActionOpenInNewWindowChk, &QCheckBox::toggled, this, [this] { BMLauchActionTextEditChange(); });
    connect(BMSetDestinationBtn, &QPushButton::clicked, this, [this] { BMSetDestinationBtnClick(); });
    connect(PDFActionGotoRSetDestBtn, &QPushButton::clicked, this, [this] { PDFActionGotoRSetDestBtnClick(); });
    connect(BMJSEditBtn, &QPushButton::clicked, this, [this] { BMJSEditBtnClick(); });
    BookmarksTreeChange();
}

// ---- Helpers ----------------------------------------------------------------------------------------

TPDFDocumentHandler* TDocumentReaderForm::outlineHandler() const
{
    // Gives null unless the shown document is a PDF that is loaded and still has its engine
    // document. The outline commands use this as their test of whether editing is possible.
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(m_documents ? m_documents->CurrentHandler() : nullptr);
    return handler && handler->Loaded && handler->Document() ? handler : nullptr;
}

// Finds the tree node of an item by position instead of searching the tree. For the third child of
// the second top item the climb collects 2, then 1, and the descent reads them backwards: top node
// 1, then its child 2. A null item, or a child whose node has not been filled in yet, gives null,
// so callers must test the result.
QTreeWidgetItem* TDocumentReaderForm::nodeOfBookmark(const TBookmark* bookmark) const
{
    if (!bookmark)
        return nullptr;
    // The path of indexes from the top, as the model holds it: the nodes
    // mirror the items one to one.
    std::vector<int> path;
    for (const TBookmark* b = bookmark; b && b->Parent; b = b->Parent) {
        TBookmarks* siblings = const_cast<TBookmark*>(b->Parent)->GetChildren();
        const int index = siblings->IndexOf(b);
        if (index < 0)
            return nullptr;
        path.push_back(index);
    }
    QTreeWidgetItem* node = nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const int count = node ? node->childCount() : BookmarksTree->topLevelItemCount();
        if (*it >= count)
            return nullptr;
        node = node ? node->child(*it) : BookmarksTree->topLevelItem(*it);
    }
    // If tree and model have drifted apart, the path may end at another item's node. Comparing the
    // items turns that into null instead of a wrong node.
    return OutlineNodeBookmark(node) == bookmark ? node : nullptr;
}

// The node is looked up at each call and not stored, so moving or deleting nodes leaves no stale
// pointer behind.
QTreeWidgetItem* TDocumentReaderForm::EditedOutlineNode() const { return nodeOfBookmark(m_editBookmark); }

// Without a selection the index is -1 and is read as 0, plain.
int TDocumentReaderForm::panelStyle() const { return styleOfEntry(std::max(BMTextStyleCB->currentIndex(), 0)); }

std::uint32_t TDocumentReaderForm::panelColor() const
{
    // The cast is unchecked: it holds only once createOutlineEditor has replaced the toolbar's
    // placeholder with a TBookmarkColorBox.
    return static_cast<TBookmarkColorBox*>(BMColorBox)->Color();
}

void TDocumentReaderForm::setPanelColor(std::uint32_t color)
{
    static_cast<TBookmarkColorBox*>(BMColorBox)->SetColor(color);
}

void TDocumentReaderForm::paintOutlineNode(QTreeWidgetItem* node)
{
    TBookmark* bookmark = OutlineNodeBookmark(node);
    if (!bookmark)
        return;
    // The item under edit is painted from the panel's fields, which makes the tree a live preview
    // of changes not yet applied. Once the panel is hidden or another item is edited, the same
    // call shows the item's own values again.
    const bool edited = bookmark == m_editBookmark && BookmarkOptionsPanel->isVisible();
    const QString title = edited ? BmTitleEdit->text() : bookmark->GetTitle();
    const std::uint32_t color = edited ? panelColor() : bookmark->GetColor();
    const int style = edited ? panelStyle() : bookmark->GetStyle();
    // The old flag is kept and put back, not simply cleared, so a call from within another fill
    // leaves the outer one still marked.
    const bool filling = std::exchange(m_fillingOutline, true);
    node->setText(0, title);
    // Without a colour the role is emptied instead of set to black, so the node follows the tree's
    // own text colour.
    if (color)
        node->setForeground(0, colorOf(color));
    else
        node->setData(0, Qt::ForegroundRole, QVariant());
    // Starting from the tree's font, not the node's, lets bold and italic disappear again when a
    // style is taken away.
    QFont font = BookmarksTree->font();
    font.setBold((style & BookmarkBold) != 0);
    font.setItalic((style & BookmarkItalic) != 0);
    node->setFont(0, font);
    m_fillingOutline = filling;
}

void TDocumentReaderForm::outlineChanged()
{
    if (TPDFDocumentHandler* handler = outlineHandler())
        handler->OutlineModified = true;
}

// Rows of the list and entries of the helper's Actions share their order, so the row number is the
// index. The bounds test covers a list that is longer than the chain. The helper owns the action,
// so the pointer is good only until the chain is changed.
TPDFiumAction* TDocumentReaderForm::selectedEditAction() const
{
    TPDFDocumentHandler* handler = m_editHandler;
    if (!handler || !m_editBookmark)
        return nullptr;
    const int row = PDFActionsListTree->currentItem()
                        ? PDFActionsListTree->indexOfTopLevelItem(PDFActionsListTree->currentItem())
                        : -1;
    TPDFiumBookmarkEditHelper* helper = handler->GetBookmarkEditHelper();
    return row >= 0 && row < int(helper->Actions.size()) ? helper->Actions[size_t(row)].get() : nullptr;
}

TPDFiumAction* TDocumentReaderForm::GetLastEditAction() const
{
    if (!m_editHandler)
        return nullptr;
    TPDFiumBookmarkEditHelper* helper = m_editHandler->GetBookmarkEditHelper();
    return helper->Actions.empty() ? nullptr : helper->Actions.back().get();
}

// ---- Tree handlers ----------------------------------------------------------------------------------

void TDocumentReaderForm::BookmarksTreeChange()
{
    // Selection signals may arrive before createOutlineEditor has built the buttons.
    if (!DeleteBookmarkButton)
        return;
    const bool picking = (m_outlineState & PickingDestination) != 0;
    const bool focused = BookmarksTree->currentItem() != nullptr || !BookmarksTree->selectedItems().isEmpty();
    const bool pdf = outlineHandler() != nullptr;
    // Changing or deleting needs a chosen node in a PDF, while adding needs just an open document.
    // While a destination is being picked all three are off, so the outline keeps its shape
    // meanwhile.
    BookmarkPropertiesButton->setEnabled(!picking && focused && pdf);
    DeleteBookmarkButton->setEnabled(!picking && focused && pdf);
    AddBookmarkButton->setEnabled(!picking && m_documents && m_documents->CurrentHandler());
    EditBookmarkPropertiesAction->setEnabled(BookmarkPropertiesButton->isEnabled());
    DeleteBookmarkAction->setEnabled(DeleteBookmarkButton->isEnabled());
    AddNewBookmarkAction->setEnabled(AddBookmarkButton->isEnabled());
    // With no current node there is nothing for the panel to show, so its window closes.
    if (!BookmarksTree->currentItem() && m_floatingForm && m_floatingForm->isVisible())
        m_floatingForm->close();
}

void TDocumentReaderForm::BookmarksPopupMenuPopup()
{
    // The menu shares its actions with the toolbar, so their state is worked out again just before
    // it opens.
    BookmarksTreeChange();
    AddThisBookmarkToFavorites->setEnabled(BookmarksTree->currentItem() != nullptr ||
                                           !BookmarksTree->selectedItems().isEmpty());
}

// The document deletes first, and only its success lets the tree and the model follow, so a
// refusal leaves all three alike. The editor is closed before the item goes, then the node is
// deleted, then its item is taken from the parent. Returns false when nothing was deleted.
bool TDocumentReaderForm::DeleteBookmarkClick()
{
    QTreeWidgetItem* node = BookmarksTree->currentItem();
    auto* bookmark = dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(node));
    TPDFDocumentHandler* handler = outlineHandler();
    if (!node || !bookmark || !bookmark->Handle || !handler)
        return false;
    bool deleted = false;
    {
        // The engine lock covers just this call and is released before the message box or the tree
        // work, which may run for long or call back into the form.
        EngineGuard guard(imaging::PdfiumLock());
        deleted = Pdfium.FPDFBookmark_Delete(handler->Document()->Document, bookmark->Handle) != 0;
    }
    LastOutlineError.clear();
    if (!deleted) {
        // The document refused: the tree stays as it is.
        LastOutlineError = TranslateText(QStringLiteral("The bookmark could not be deleted."));
        ShowMessage({QString(), LastOutlineError, MsgDlgType::Error});
        return false;
    }
    // The panel must not keep an item that goes now.
    for (const TBookmark* b = m_editBookmark; b; b = b->Parent)
        if (b == bookmark) {
            // The edited item is the deleted one or lies below it, so its unapplied changes are
            // dropped with it and not written first.
            closeOutlineEditor();
            break;
        }
    if (m_pendingAction.Bookmark == bookmark)
        m_pendingAction = {};
    QTreeWidgetItem* parentNode = node->parent();
    // Deleting the node moves the tree's current item, and that signal would apply or load the
    // panel while the model still holds the deleted item. The flag suppresses this;
    // loadBookmarkPanel below then loads the new current item once the model is in order.
    const bool filling = std::exchange(m_outlineState, m_outlineState | FillingPanel);
    delete node;
    m_outlineState = filling;
    if (bookmark->Parent)
        bookmark->Parent->RemoveChild(bookmark);
    if (parentNode && parentNode->childCount() == 0)
        parentNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    handler->OutlineModified = true;
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkdeleted")}});
    loadBookmarkPanel();
    BookmarksTreeChange();
    return true;
}

// The source itself is accepted as a target here, and the drop on it then changes nothing. With B
// inside A, dragging A onto B is refused, while dragging B onto A is allowed.
bool TDocumentReaderForm::BookmarksTreeDragOver(QTreeWidgetItem* source, QTreeWidgetItem* target) const
{
    // Into its own subtree it cannot go.
    return source && target && (target == source || !isWithin(target, source));
}

// Moves an item in the document, the model and the tree, in that order. A false result with a text
// is a refusal to be shown; with an empty text the arguments or the document did not fit. True
// also covers drops that leave everything where it was.
bool TDocumentReaderForm::BookmarksTreeDragDrop(QTreeWidgetItem* source, QTreeWidgetItem* target, int mode,
                                                 QString& error)
{
    error.clear();
    if (!source || !target || mode < 0 || mode > 2)
        return false;
    if (target == source)
        return true;
    if (!BookmarksTreeDragOver(source, target)) {
        error = TranslateText(QStringLiteral("A bookmark cannot go inside itself."));
        return false;
    }
    TPDFDocumentHandler* handler = outlineHandler();
    auto* bookmark = dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(source));
    TPDFiumBookmark* root = handler ? handler->GetOutlineRoot() : nullptr;
    if (!bookmark || !root)
        return false;
    // A null parentNode stands for the top level, whose model parent is the outline's root.
    QTreeWidgetItem* parentNode = mode == 1 ? target : target->parent();
    int index = 0;
    if (mode == 1) {
        // The target's children may not have nodes yet. They are filled in first so that
        // childCount is the real number of children and the item lands after the last one.
        fillOutlineChildren(target);
        index = target->childCount();
    } else {
        index = parentNode ? parentNode->indexOfChild(target) : BookmarksTree->indexOfTopLevelItem(target);
        if (mode == 2)
            ++index;
    }
    QTreeWidgetItem* oldParentNode = source->parent();
    // With siblings A, B and C, dropping A below C gives index 2 + 1 = 3, less one for A's own
    // departure, so 2, and the order becomes B, C, A. Dropping A above B gives 1 less one, which
    // is 0 and A's old place. When the parents differ nothing is subtracted.
    const int oldIndex =
        oldParentNode ? oldParentNode->indexOfChild(source) : BookmarksTree->indexOfTopLevelItem(source);
    // The index counts the new parent's children once the node left.
    if (oldParentNode == parentNode && oldIndex < index)
        --index;
    // The item is already there: the document is not asked and is not marked as changed.
    if (oldParentNode == parentNode && oldIndex == index)
        return true;
    auto* parent = parentNode ? dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(parentNode)) : root;
    if (!parent)
        return false;
    parent->GetChildren();
    // NodeMoved: the document first; the model and the tree follow only
    // when it took the move.
    bool moved = false;
    {
        EngineGuard guard(imaging::PdfiumLock());
        moved = Pdfium.FPDFBookmark_Move(bookmark->Handle, handler->Document()->Document, parent->Handle, index) != 0;
    }
    if (!moved) {
        error = LastOutlineError = TranslateText(QStringLiteral("The bookmark could not be moved."));
        return false;
    }
    LastOutlineError.clear();
    auto* from = static_cast<TPDFiumBookmark*>(bookmark->Parent);
    // Ownership passes through held from the old parent's list to the new one, so the item is
    // never without an owner. Taking it out before inserting also makes the corrected index fit
    // when both parents are the same.
    std::unique_ptr<TBookmark> held = from->GetChildren()->Extract(bookmark);
    from->HasChildrenFlag = from->GetChildren()->Count() > 0;
    parent->InsertChild(index, std::move(held));
    if (parent->Handle)
        parent->Load();
    // Taking the node out changes the current item. Without these flags the handler would apply
    // the panel's pending values or load another item in the middle of the move. The old values
    // are kept so that an outer fill stays marked.
    const auto filling = std::exchange(m_outlineState, m_outlineState | FillingPanel);
    const bool fillingOutline = std::exchange(m_fillingOutline, true);
    // A node forgets that it was expanded when it leaves the tree, so the state is read here and
    // restored after the insert.
    const bool expanded = source->isExpanded();
    QTreeWidgetItem* taken = oldParentNode ? oldParentNode->takeChild(oldIndex)
                                           : BookmarksTree->takeTopLevelItem(oldIndex);
    if (parentNode) {
        parentNode->insertChild(index, taken);
        parentNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        parentNode->setExpanded(true);
    } else {
        BookmarksTree->insertTopLevelItem(index, taken);
    }
    taken->setExpanded(expanded);
    if (oldParentNode && oldParentNode->childCount() == 0)
        oldParentNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    m_fillingOutline = fillingOutline;
    // The moved node becomes current while FillingPanel is still raised; loadBookmarkPanel at the
    // end loads it once, when everything is in place.
    BookmarksTree->setCurrentItem(taken);
    m_outlineState = filling;
    BookmarksTree->scrollToItem(taken);
    handler->OutlineModified = true;
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkmoved")}, {QStringLiteral("index"), index}});
    loadBookmarkPanel();
    return true;
}

// ---- The floating panel -----------------------------------------------------------------------------

void TDocumentReaderForm::FloatPanel(QWidget* panel, const std::function<void()>& afterFloat)
{
    // The window is created on first use, and again after floatingFormClosed has let it go. It
    // does not delete itself on closing: the panel inside is its child and would be deleted with
    // it, so floatingFormClosed first sends the panel home and then deletes the window.
    if (!m_floatingForm) {
        m_floatingForm = new TFloatingPanelForm(this);
        m_floatingForm->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(m_floatingForm);
        layout->setContentsMargins(0, 0, 0, 0);
        m_floatingForm->installEventFilter(this);
        m_floatingForm->OnEscape = [this] { m_floatingForm->close(); };
    }
    if (m_outlineState & PickingDestination)
        return;
    // The window holds one such panel at a time: another that remembers a home is hidden and sent
    // back first. A panel that is already inside skips this block, otherwise the window itself
    // would be recorded as its home.
    if (panel->parentWidget() != m_floatingForm) {
        for (QWidget* other : m_floatingForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other != panel && other->property("HomeParent").isValid()) {
                other->hide();
                other->setParent(other->property("HomeParent").value<QWidget*>());
            }
        panel->setProperty("HomeParent", QVariant::fromValue(panel->parentWidget()));
        m_floatingForm->setWindowTitle(panel->windowTitle());
        panel->setParent(m_floatingForm);
        m_floatingForm->layout()->addWidget(panel);
        // A widget is hidden by a change of parent, so it has to be shown again explicitly.
        panel->show();
    }
    // Only a window that is just appearing is sized and moved to the viewer's corner; one already
    // open stays where the user put it.
    if (!m_floatingForm->isVisible()) {
        m_floatingForm->adjustSize();
        m_floatingForm->move(ViewerPanel->mapToGlobal(QPoint(0, 0)));
        m_floatingForm->SetSuspended(false);
        m_floatingForm->show();
    }
    // This comes last because loadBookmarkPanel, which is passed here, does nothing while the
    // panel is not visible.
    if (afterFloat)
        afterFloat();
}

void TDocumentReaderForm::DockPanel()
{
    if (!m_floatingForm)
        return;
    // The window is hidden before its panels leave it. Only children with a remembered home are
    // moved, so the window's other children are left alone.
    m_floatingForm->hide();
    for (QWidget* panel : m_floatingForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (panel->property("HomeParent").isValid()) {
            panel->hide();
            panel->setParent(panel->property("HomeParent").value<QWidget*>());
        }
}

// The order matters: the node is looked up while m_editBookmark still names the item, and painted
// after that is cleared, so it shows the item's own title again and not the panel's. deleteLater
// keeps the window alive until control is back in the event loop, so a close still in progress
// does not end in a deleted object.
void TDocumentReaderForm::floatingFormClosed()
{
    // The edit is dropped with its panel; the node shows its item again.
    QTreeWidgetItem* node = EditedOutlineNode();
    if (m_editHandler)
        m_editHandler->GetBookmarkEditHelper()->Clear();
    m_editBookmark = nullptr;
    m_editHandler = nullptr;
    PDFActionsListTree->clear();
    DockPanel();
    if (node)
        paintOutlineNode(node);
    if (m_floatingForm)
        m_floatingForm->deleteLater();
    m_floatingForm = nullptr;
}

// Drops the edit without applying it, as deleting the item and discarding the document's changes
// both need. The edit pointers are cleared before the window closes, so the handling of that close
// finds nothing left to edit. The buttons may not exist yet, hence the test.
void TDocumentReaderForm::closeOutlineEditor()
{
    if (m_editHandler)
        m_editHandler->GetBookmarkEditHelper()->Clear();
    m_editBookmark = nullptr;
    m_editHandler = nullptr;
    if (BMApplyChangesBtn) {
        BMApplyChangesBtn->hide();
        BMCancelChangesBtn->hide();
    }
    if (m_floatingForm && m_floatingForm->isVisible())
        m_floatingForm->close();
}

void TDocumentReaderForm::BookmarkPropertiesClick()
{
    if (!BookmarksTree->currentItem() || !outlineHandler())
        return;
    FloatPanel(BookmarkOptionsPanel, [this] { loadBookmarkPanel(); });
}

// ---- Loading the panel ------------------------------------------------------------------------------

void TDocumentReaderForm::loadBookmarkPanel()
{
    QTreeWidgetItem* node = BookmarksTree->currentItem();
    // Callers invoke this after almost any change of the current node; the test makes it do
    // nothing while the panel is hidden or its window suspended. The previous edit then stays as
    // it is.
    if (!m_floatingForm || !node || !BookmarkOptionsPanel->isVisible() || m_floatingForm->Suspended())
        return;
    auto* bookmark = dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(node));
    TPDFDocumentHandler* handler = outlineHandler();
    if (!bookmark || !handler)
        return;
    // Setting the fields fires the same signals as a user's change. Under this flag they are
    // ignored, so a half-filled panel is neither compared with the item nor painted into the tree.
    const auto filling = std::exchange(m_outlineState, m_outlineState | FillingPanel);
    // The old node has to be found before m_editBookmark is replaced, because it is looked up
    // through that member.
    QTreeWidgetItem* previous = EditedOutlineNode();
    // The edit helper belongs to the document's handler. After a switch of documents the old one
    // would otherwise keep its unfinished chain.
    if (m_editHandler && m_editHandler != handler)
        m_editHandler->GetBookmarkEditHelper()->Clear();
    m_editBookmark = bookmark;
    m_editHandler = handler;
    BookmarkEditPanel->setProperty("Node", QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    BmTitleEdit->setText(bookmark->GetTitle());
    BmTitleEdit->setCursorPosition(0);
    BMTextStyleCB->setCurrentIndex(entryOfStyle(bookmark->GetStyle()));
    setPanelColor(bookmark->GetColor());
    BMApplyChangesBtn->hide();
    BMCancelChangesBtn->hide();
    {
        EngineGuard guard(imaging::PdfiumLock());
        handler->GetBookmarkEditHelper()->BeginEdit(bookmark);
    }
    fillActionRows();
    // Now that another item is edited, this paints the previous node from its own item and removes
    // any preview left on it.
    if (previous && previous != node)
        paintOutlineNode(previous);
    paintOutlineNode(node);
    // The flag is restored before the last call, because OnBookmarkEdited returns at once while it
    // is raised.
    m_outlineState = filling;
    // A chain read again straight (it looped) counts as a change.
    OnBookmarkEdited();
}

// Rebuilds one row for each action, in the chain's order, which selectedEditAction relies on. An
// item without actions shows the empty page and has delete and both move buttons switched off;
// adding stays possible.
void TDocumentReaderForm::fillActionRows()
{
    TPDFiumBookmarkEditHelper* helper = m_editHandler ? m_editHandler->GetBookmarkEditHelper() : nullptr;
    // Clearing and selecting would call the selection handler with rows half built. Signals are
    // blocked, and the handler is called directly for the first row at the end.
    const QSignalBlocker block(PDFActionsListTree);
    PDFActionsListTree->clear();
    if (!helper || !helper->RootAction) {
        BMActionOptionsNotebook->setCurrentIndex(0);
        BMDeleteActionBtn->setEnabled(false);
        BMMoveActionUpButton->setEnabled(false);
        BMMoveActionDownButton->setEnabled(false);
        return;
    }
    for (const auto& action : helper->Actions) {
        auto* row = new QTreeWidgetItem(PDFActionsListTree);
        row->setText(0, GetActionDisplayText(*action));
    }
    PDFActionsListTree->setCurrentItem(PDFActionsListTree->topLevelItem(0));
    PDFActionsListTreeAddToSelection(0);
}

void TDocumentReaderForm::PDFActionsListTreeAddToSelection(int row)
{
    TPDFiumBookmarkEditHelper* helper = m_editHandler ? m_editHandler->GetBookmarkEditHelper() : nullptr;
    if (!helper || row < 0 || row >= int(helper->Actions.size()))
        return;
    TPDFiumAction& action = *helper->Actions[size_t(row)];
    // The link is read from the document when its row is first shown. If reading fails, LinkLoaded
    // stays false and the next selection tries again.
    if (!action.LinkLoaded)
        action.LinkLoaded = action.ReadLink(action.Link);
    // Without this flag the first field set would write all of them back. Setting the check box,
    // for example, would store the text still standing in the edit field, which belongs to the
    // previously shown action, in this one.
    const auto filling = std::exchange(m_outlineState, m_outlineState | FillingActionFields);
    int page = 0;
    // The action's type picks the page: 1 the destination, 2, 5 and 7 the shared file page with a
    // different label and controls, 15 the script. For other types page 0 stays, so such an action
    // can be moved or deleted but not edited.
    switch (action.Type) {
    case 1:
        page = 1;
        break;
    case 2:
        BMEditFieldLabel->setText(TranslateText(QStringLiteral("Document to open")));
        PDFActionOpenInNewWindowChk->setVisible(true);
        PDFActionOpenInNewWindowChk->setChecked(action.Link.NewWindow);
        BMSelectFileBtn->setVisible(true);
        // BMSelectFileBtnClick reads this to choose its filter: 0 offers PDF files, anything else
        // all files.
        BMSelectFileBtn->setProperty("Tag", 0);
        BMLauchActionTextEdit->setText(action.Link.Text);
        PDFActionGotoRSetDestBtn->setVisible(true);
        page = 2;
        break;
    case 5:
        BMEditFieldLabel->setText(TranslateText(QStringLiteral("File to launch")));
        BMSelectFileBtn->setVisible(true);
        BMSelectFileBtn->setProperty("Tag", 1);
        // Opening in a new window makes sense for a PDF only. BMLauchActionTextEditChange repeats
        // this test as the name is typed, so the box comes and goes with the extension.
        PDFActionOpenInNewWindowChk->setVisible(isPdfName(action.Link.Text));
        PDFActionOpenInNewWindowChk->setChecked(action.Link.NewWindow);
        BMLauchActionTextEdit->setText(action.Link.Text);
        PDFActionGotoRSetDestBtn->setVisible(false);
        page = 2;
        break;
    case 7:
        BMEditFieldLabel->setText(TranslateText(QStringLiteral("URI")));
        PDFActionOpenInNewWindowChk->setVisible(false);
        BMSelectFileBtn->setVisible(false);
        BMLauchActionTextEdit->setText(action.Link.Text);
        PDFActionGotoRSetDestBtn->setVisible(false);
        page = 2;
        break;
    case 15:
        page = 3;
        break;
    default:
        break;
    }
    BMActionOptionsNotebook->setCurrentIndex(page);
    BMDeleteActionBtn->setEnabled(true);
    // The first row cannot go up and the last cannot go down. With three rows, row 2 gives 2 + 1 <
    // 3, which is false, so down is disabled.
    BMMoveActionUpButton->setEnabled(row > 0);
    BMMoveActionDownButton->setEnabled(row + 1 < int(helper->Actions.size()));
    m_outlineState = filling;
}

void TDocumentReaderForm::showActionRow(int row)
{
    if (row < 0 || row >= PDFActionsListTree->topLevelItemCount())
        return;
    PDFActionsListTree->setCurrentItem(PDFActionsListTree->topLevelItem(row));
    // Selecting a row that is already current sends no signal, so the handler is called here as
    // well. When the signal did come, the fields are merely filled twice with the same values.
    PDFActionsListTreeAddToSelection(row);
}

// ---- Change tracking, apply and cancel --------------------------------------------------------------

void TDocumentReaderForm::BmEdited()
{
    if (m_outlineState & FillingPanel)
        return;
    // The node is painted at every keystroke, so the tree shows the new title, style or colour
    // before it is applied.
    if (QTreeWidgetItem* node = EditedOutlineNode())
        paintOutlineNode(node);
    OnBookmarkEdited();
}

// Compares the fields with the item instead of keeping a flag, so typing a letter and removing it
// again hides the buttons. Their visibility is the record of unapplied changes that the tree's
// handler and the close questions rely on.
void TDocumentReaderForm::OnBookmarkEdited()
{
    if ((m_outlineState & FillingPanel) || !m_editBookmark || !m_editHandler)
        return;
    const bool differs = BmTitleEdit->text() != m_editBookmark->GetTitle() ||
                         panelStyle() != m_editBookmark->GetStyle() || panelColor() != m_editBookmark->GetColor() ||
                         m_editHandler->GetBookmarkEditHelper()->IsModified();
    BMApplyChangesBtn->setVisible(differs);
    BMCancelChangesBtn->setVisible(differs);
}

// Writes the panel's values into the document. True means that everything was taken or nothing was
// being edited; false means that something was refused and the panel still holds the request.
// fromButton tells whether the user stays on the item, so that the panel is loaded again, or is
// leaving it.
bool TDocumentReaderForm::BMApplyChangesBtnClick(bool fromButton)
{
    TPDFiumBookmark* bookmark = m_editBookmark;
    TPDFDocumentHandler* handler = m_editHandler;
    if (!bookmark || !handler)
        return true;
    // Each part is tried even after another was refused, so one failure does not hold back the
    // rest; the first error is the one shown.
    QStringList errors;
    if (!bookmark->SetTitle(BmTitleEdit->text()))
        errors << TranslateText(QStringLiteral("The outline could not be changed (the title)"));
    // The style counts as stored only if both the call's answer and a fresh reading equal what was
    // asked.
    const int style = panelStyle();
    if (bookmark->SetStyle(style) != style || bookmark->GetStyle() != style)
        errors << TranslateText(QStringLiteral("The outline could not be changed (the style)"));
    if (!bookmark->SetColor(panelColor()))
        errors << TranslateText(QStringLiteral("The outline could not be changed (the colour)"));
    TPDFiumBookmarkEditHelper* helper = handler->GetBookmarkEditHelper();
    {
        EngineGuard guard(imaging::PdfiumLock());
        // An unchanged chain is not written. The helper is cleared in either case, so every path
        // below that keeps the panel open has to begin a new edit.
        if (helper->IsModified())
            helper->Commit(errors);
        helper->Clear();
    }
    // Set even if some parts failed, because others may have reached the document.
    handler->OutlineModified = true;
    // The item as the document holds it now.
    bookmark->Load();
    QTreeWidgetItem* node = nodeOfBookmark(bookmark);
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkapplied")},
                               {QStringLiteral("ok"), errors.isEmpty()},
                               {QStringLiteral("error"), errors.value(0)}});
    LastOutlineError = errors.value(0);
    if (!errors.isEmpty()) {
        // The panel keeps what was asked, Apply stays; the node shows the
        // document's item.
        {
            EngineGuard guard(imaging::PdfiumLock());
            helper->BeginEdit(bookmark);
        }
        // The chain is shown as the document now has it, while the title, style and colour fields
        // keep what the user asked for.
        fillActionRows();
        // With m_editBookmark set, paintOutlineNode would take the refused values from the panel.
        // It is cleared for this one painting and then restored, so that Apply can be tried again.
        m_editBookmark = nullptr;
        if (node)
            paintOutlineNode(node);
        m_editBookmark = bookmark;
        BMApplyChangesBtn->show();
        BMCancelChangesBtn->show();
        ShowMessage({QString(), errors.first(), MsgDlgType::Error});
        return false;
    }
    if (node)
        paintOutlineNode(node);
    if (fromButton) {
        if (node) {
            // The node again from its item (children may have appeared).
            node->setChildIndicatorPolicy(bookmark->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                                  : QTreeWidgetItem::DontShowIndicator);
        }
        // The helper was cleared above, so the panel begins a new edit of the same item. When
        // leaving, the caller loads the next one or closes the editor.
        loadBookmarkPanel();
    } else {
        BMApplyChangesBtn->hide();
        BMCancelChangesBtn->hide();
    }
    return true;
}

void TDocumentReaderForm::BMCancelChangesBtnClick()
{
    // The changed chain is thrown away first; loadBookmarkPanel then fills every field from the
    // item and begins a new edit.
    if (m_editHandler)
        m_editHandler->GetBookmarkEditHelper()->Clear();
    loadBookmarkPanel();
    if (QTreeWidgetItem* node = EditedOutlineNode())
        paintOutlineNode(node);
}

// ---- Actions ----------------------------------------------------------------------------------------

void TDocumentReaderForm::BMAddActionButtonClick()
{
    // The menu is built once. Each caption is the first line of the text that a sample action of
    // that type would show in the list, so menu and list use the same words; LinkLoaded is set
    // because the sample has no document to read from.
    if (!AddActionPopupMenu) {
        AddActionPopupMenu = new QMenu(BMAddActionButton);
        AddActionPopupMenu->setObjectName(QStringLiteral("AddActionPopupMenu"));
        for (int type : {1, 5, 7, 15}) {
            TPDFiumAction sample;
            sample.Type = type;
            sample.LinkLoaded = true;
            const QString caption = GetActionDisplayText(sample).section(u'\n', 0, 0);
            QAction* item = AddActionPopupMenu->addAction(caption);
            item->setData(type);
            connect(item, &QAction::triggered, this, [this, type] { AddActionMenuClick(type); });
        }
        // This relies on type 1 being the first in the list above.
        AddActionPopupMenu->actions().first()->setText(TranslateText(QStringLiteral("Go to a page view")));
    }
    if (TWindowDriver::Active()) {
        // A driven run chooses with a "menu" step; nothing waits here.
        QJsonArray items;
        for (QAction* item : AddActionPopupMenu->actions())
            items.append(QJsonObject{{QStringLiteral("text"), item->text()}, {QStringLiteral("type"), item->data().toInt()}});
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("menu")},
                               {QStringLiteral("menu"), QStringLiteral("AddActionPopupMenu")},
                               {QStringLiteral("items"), items}});
        return;
    }
    AddActionPopupMenu->popup(BMAddActionButton->mapToGlobal(QPoint(0, BMAddActionButton->height())));
}

// Appends an action to the chain under edit and selects its new row. The document itself is not
// changed before Apply. Does nothing when no item is being edited.
void TDocumentReaderForm::AddEditAction(int type, const TPDFLink& link)
{
    TPDFDocumentHandler* handler = m_editHandler;
    if (!handler || !m_editBookmark)
        return;
    TPDFiumBookmarkEditHelper* helper = handler->GetBookmarkEditHelper();
    auto action = std::make_shared<TPDFiumAction>();
    action->Document = handler->Document()->Document;
    action->Type = type;
    action->Link = link;
    action->LinkLoaded = true;
    // The last action is asked for before the new one joins the list: after a and b, a new c gets
    // b as its parent, and the first action of an item gets none.
    action->Parent = GetLastEditAction();
    helper->AddAction(action);
    auto* row = new QTreeWidgetItem(PDFActionsListTree);
    row->setText(0, GetActionDisplayText(*action));
    showActionRow(PDFActionsListTree->topLevelItemCount() - 1);
    OnBookmarkEdited();
}

// Files in the document's folder or below are stored relative to it, others by their absolute
// path. With /docs/a.pdf, /docs/sub/b.pdf becomes "sub/b.pdf". /docs2/b.pdf stays absolute,
// because whole components are compared and "docs2" is not "docs".
QString TDocumentReaderForm::StoredLaunchPath(const QString& documentFile, const QString& chosen)
{
    const QString folder = QFileInfo(documentFile).absolutePath();
    // Canonical paths follow symbolic links, so both sides are compared by where they really are.
    // They are empty for something that does not exist, and the absolute path is then used.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QString realFile = QFileInfo(chosen).canonicalFilePath();
    if (!realFolder.isEmpty() && !realFile.isEmpty()) {
        // By whole components, as the file system tells them apart: case
        // counts.
        const QStringList base = realFolder.split(u'/', Qt::SkipEmptyParts);
        const QStringList file = realFile.split(u'/', Qt::SkipEmptyParts);
        if (file.size() > base.size() && file.mid(0, base.size()) == base)
            return file.mid(base.size()).join(u'/');
    }
    return QFileInfo(chosen).absoluteFilePath();
}

// The way back from StoredLaunchPath, used to start the file dialog: with /docs/a.pdf, "sub\b.pdf"
// becomes "/docs/sub/b.pdf". An absolute name is kept, and an empty one stays empty so that the
// caller can fall back on the document's folder.
QString TDocumentReaderForm::ResolvedLaunchPath(const QString& documentFile, const QString& text)
{
    QString name = text;
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/'))
        return name;
    return QDir(QFileInfo(documentFile).absolutePath()).absoluteFilePath(name);
}

void TDocumentReaderForm::BMSelectFileBtnClick()
{
    TPDFDocumentHandler* handler = m_editHandler ? m_editHandler : outlineHandler();
    TFileDialogSetup dialog;
    dialog.Title = TranslateText(QStringLiteral("Select file to open"));
    dialog.Filter = BMSelectFileBtn->property("Tag").toInt() != 0
                        ? TranslateText(QStringLiteral("All files")) + QStringLiteral(" (*.*)|*")
                        : TranslateText(QStringLiteral("Adobe PDF files")) + QStringLiteral(" (*.pdf)|*.pdf");
    dialog.Options = ofFileMustExist | ofPathMustExist;
    dialog.Owner = m_floatingForm ? static_cast<QWidget*>(m_floatingForm.data()) : this;
    const QString document = handler ? handler->FileName : QString();
    const QString start = ResolvedLaunchPath(document, BMLauchActionTextEdit->text());
    if (!start.isEmpty()) {
        dialog.InitialDir = QFileInfo(start).absolutePath();
        dialog.FileName = QFileInfo(start).fileName();
    } else if (!document.isEmpty()) {
        dialog.InitialDir = QFileInfo(document).absolutePath();
    }
    if (!ExecuteOpenDialogW(dialog) || dialog.FileName.isEmpty())
        return;
    // Setting the text fires textChanged, and through it BMLauchActionTextEditChange stores the
    // path in the action; nothing more is needed here.
    BMLauchActionTextEdit->setText(document.isEmpty() ? QFileInfo(dialog.FileName).absoluteFilePath()
                                                      : StoredLaunchPath(document, dialog.FileName));
}

void TDocumentReaderForm::BMLauchActionTextEditChange()
{
    // The edit field and the check box share this handler, and each call stores both values. While
    // an action's fields are being loaded they are a mixture of two actions, so nothing may be
    // stored.
    if (m_outlineState & FillingActionFields)
        return;
    TPDFiumAction* action = selectedEditAction();
    if (!action)
        return;
    action->Link.Text = BMLauchActionTextEdit->text();
    action->Link.NewWindow = PDFActionOpenInNewWindowChk->isChecked();
    if (QTreeWidgetItem* row = PDFActionsListTree->currentItem())
        row->setText(0, GetActionDisplayText(*action));
    if (action->Type == 5)
        PDFActionOpenInNewWindowChk->setVisible(isPdfName(action->Link.Text));
    OnBookmarkEdited();
}

// Opens the window for picking a place and takes the result when that window is destroyed.
// Whatever m_pendingAction holds at that moment is the answer, so it is emptied first to keep an
// older pick from being used. Closing the window without a pick leaves its type at zero and the
// action unchanged.
void TDocumentReaderForm::pickDestinationFor(const std::shared_ptr<TPDFiumAction>& action)
{
    m_pendingAction = {};
    QWidget* window = ShowSetDestinationWindow(false);
    if (!window)
        return;
    // The user may delete the action or leave the item while the window is open. The weak pointer
    // does not keep such an action alive, and the IndexOf test also rejects one that lives on but
    // is no longer in the chain under edit.
    std::weak_ptr<TPDFiumAction> weak = action;
    connect(window, &QObject::destroyed, this, [this, weak] {
        const TPendingAction pending = std::exchange(m_pendingAction, {});
        std::shared_ptr<TPDFiumAction> picked = weak.lock();
        if (!pending.Type || !picked || !m_editHandler ||
            m_editHandler->GetBookmarkEditHelper()->IndexOf(picked.get()) < 0)
            return;
        picked->Type = pending.Type;
        picked->Link = pending.Link;
        // The stored link keeps no pointer to the document handler it was picked in, which may be
        // closed before the action is used.
        picked->Link.Owner = nullptr;
        picked->LinkLoaded = true;
        const int row = m_editHandler->GetBookmarkEditHelper()->IndexOf(picked.get());
        if (QTreeWidgetItem* item = PDFActionsListTree->topLevelItem(row))
            item->setText(0, GetActionDisplayText(*picked));
        showActionRow(row);
        OnBookmarkEdited();
    });
}

void TDocumentReaderForm::BMSetDestinationBtnClick()
{
    TPDFiumAction* action = selectedEditAction();
    if (!action || !m_editHandler)
        return;
    TPDFiumBookmarkEditHelper* helper = m_editHandler->GetBookmarkEditHelper();
    // selectedEditAction gives a bare pointer, but a weak reference can only be made from the
    // shared one, so that is fetched from the helper's list.
    pickDestinationFor(helper->Actions[size_t(helper->IndexOf(action))]);
}

void TDocumentReaderForm::PDFActionGotoRSetDestBtnClick()
{
    TPDFiumAction* action = selectedEditAction();
    if (!action || !m_editHandler)
        return;
    TPDFiumBookmarkEditHelper* helper = m_editHandler->GetBookmarkEditHelper();
    // Holding the action here keeps it alive while the other document opens, whatever happens to
    // the chain in the meantime.
    std::shared_ptr<TPDFiumAction> held = helper->Actions[size_t(helper->IndexOf(action))];
    pickDestinationFor(held);
    // The target document opens in a tab of its own, where the place is
    // picked.
    TPDFLink link = held->Link;
    link.Kind = 2;
    link.NewWindow = true;
    link.Owner = m_editHandler;
    bool found = false, cancelled = false;
    FollowLink(link, true, false, found, cancelled, true);
}

void TDocumentReaderForm::BMJSEditBtnClick()
{
    TPDFiumAction* action = selectedEditAction();
    if (!action)
        return;
    // The script is edited as a copy, so leaving the editor without accepting changes nothing.
    QString script = action->Link.Text;
    if (!EditJavaScript(script))
        return;
    action->Link.Text = script;
    if (QTreeWidgetItem* row = PDFActionsListTree->currentItem())
        row->setText(0, GetActionDisplayText(*action));
    OnBookmarkEdited();
}

void TDocumentReaderForm::BMDeleteActionBtnClick()
{
    TPDFiumAction* action = selectedEditAction();
    if (!action || !m_editHandler)
        return;
    TPDFiumBookmarkEditHelper* helper = m_editHandler->GetBookmarkEditHelper();
    // The row has to be asked for before the action is deleted, since the helper can no longer
    // find it afterwards.
    const int row = helper->IndexOf(action);
    helper->DeleteAction(action);
    if (helper->RootAction) {
        {
            const QSignalBlocker block(PDFActionsListTree);
            delete PDFActionsListTree->takeTopLevelItem(row);
        }
        // The next action moves up into the freed row; after the last one was deleted, the new
        // last row is chosen. With three rows, deleting row 2 gives min(2, 1) = 1, and deleting
        // row 0 stays at 0.
        showActionRow(std::min(row, PDFActionsListTree->topLevelItemCount() - 1));
    } else {
        // The last action went: this clears the list and sets the empty state of page and buttons.
        fillActionRows();
    }
    OnBookmarkEdited();
}

void TDocumentReaderForm::BMMoveActionUpDownButtonClick(QToolButton* button)
{
    TPDFiumAction* action = selectedEditAction();
    if (!action || !m_editHandler)
        return;
    TPDFiumBookmarkEditHelper* helper = m_editHandler->GetBookmarkEditHelper();
    const bool down = button->property("Tag").toInt() != 0;
    if (down)
        helper->MoveActionDown(action);
    else
        helper->MoveActionUp(action);
    const int row = helper->IndexOf(action);
    {
        const QSignalBlocker block(PDFActionsListTree);
        // The rows stay in place and only their texts are written again from the chain, which
        // restores the match between row and index that selectedEditAction needs.
        for (int i = 0; i < PDFActionsListTree->topLevelItemCount() && i < int(helper->Actions.size()); ++i)
            PDFActionsListTree->topLevelItem(i)->setText(0, GetActionDisplayText(*helper->Actions[size_t(i)]));
    }
    showActionRow(row);
    OnBookmarkEdited();
}

// ---- The driver's view, and the close question ------------------------------------------------------

QJsonObject TDocumentReaderForm::BookmarkEditPanelState() const
{
    // isHidden tells whether a widget itself was hidden, whereas isVisible is also false when its
    // window is. The driver therefore gets the same answers while the panel is not on screen.
    QJsonObject buttons;
    for (QWidget* b : std::initializer_list<QWidget*>{BMAddActionButton, BMDeleteActionBtn, BMMoveActionUpButton,
                                                      BMMoveActionDownButton, BMApplyChangesBtn, BMCancelChangesBtn})
        buttons[b->objectName()] = b->isEnabled() && !b->isHidden();
    return {{QStringLiteral("title"), BmTitleEdit->text()},
            {QStringLiteral("style"), BMTextStyleCB->currentIndex()},
            {QStringLiteral("color"), colorText(panelColor())},
            {QStringLiteral("rows"), PDFActionsListTree->topLevelItemCount()},
            {QStringLiteral("row"), PDFActionsListTree->currentItem()
                                        ? PDFActionsListTree->indexOfTopLevelItem(PDFActionsListTree->currentItem())
                                        : -1},
            {QStringLiteral("page"), BMActionOptionsNotebook->currentIndex()},
            {QStringLiteral("apply"), !BMApplyChangesBtn->isHidden()},
            {QStringLiteral("newWindowVisible"),
             BMActionOptionsNotebook->currentIndex() == 2 && !PDFActionOpenInNewWindowChk->isHidden()},
            {QStringLiteral("buttons"), buttons}};
}

bool TDocumentReaderForm::AskOutlineChanges(TDocumentRenderHandler* handler)
{
    // Pending panel changes of this document count as well.
    if (handler && handler == m_editHandler && BMApplyChangesBtn && !BMApplyChangesBtn->isHidden())
        handler->OutlineModified = true;
    // Anything that is not a loaded PDF with a changed outline may close without a question.
    auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler);
    if (!pdf || !pdf->OutlineModified || !pdf->Loaded)
        return true;
    const QString file = QFileInfo(pdf->FileName).fileName();
    const QString text =
        TranslateText(QStringLiteral("The bookmarks of %1 were changed. Save them in a copy of the document?")).arg(file);
    // Nobody to ask: the changes are dropped, as the close asked.
    int answer = 0;
    if (TWindowDriver::Unattended()) {
        answer = 1;
        TWindowDriver::ReportMessage(QStringLiteral("confirm"), TranslateText(QStringLiteral("Bookmarks")), text, mrNo);
    } else {
        QMessageBox box(QMessageBox::Question, TranslateText(QStringLiteral("Bookmarks")), text, QMessageBox::NoButton,
                        this);
        QPushButton* save = box.addButton(TranslateText(QStringLiteral("Save As…")), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(TranslateText(QStringLiteral("Discard")), QMessageBox::DestructiveRole);
        box.addButton(TranslateText(QStringLiteral("Cancel")), QMessageBox::RejectRole);
        box.exec();
        // The answers are 2 for save, 1 for discard and 0 for cancel. Closing the box without a
        // choice matches neither button and counts as cancel, so the document stays open.
        answer = box.clickedButton() == save ? 2 : box.clickedButton() == discard ? 1 : 0;
    }
    if (answer == 0)
        return false;
    if (answer == 2) {
        // Save As works on the shown document, so a save cannot be carried out for another one and
        // the close is stopped.
        if (handler != m_documents->CurrentHandler())
            return false;
        // Changes still waiting in the panel are applied before the save, or the copy would lack
        // them. If the document refuses them, it stays open with the panel as it was asked.
        if (handler == m_editHandler && !BMApplyChangesBtn->isHidden() && !BMApplyChangesBtnClick(false))
            return false;
        SaveAsActionExecute();
        // A save that did not happen keeps the document open.
        if (pdf->OutlineModified)
            return false;
    }
    if (handler == m_editHandler)
        closeOutlineEditor();
    // With the flag down, a second question for the same document, such as one asked on closing
    // its tab after AskAllOutlineChanges, passes at once.
    pdf->OutlineModified = false;
    return true;
}

// Goes through the tabs of this form and then those of the second view, if there is one. The first
// refusal ends the round with false; documents already saved or discarded by then are not asked
// about again.
bool TDocumentReaderForm::AskAllOutlineChanges()
{
    for (TDocumentReaderForm* view : {this, SecondView.data()}) {
        if (!view)
            continue;
        for (int i = 0; i < view->DocumentTabs->Count(); ++i) {
            TDocumentRenderHandler* handler = view->DocumentTabs->Tab(i).Handler;
            // Unapplied panel changes do not yet show in OutlineModified. Each view has its own
            // editor, so they are looked for in the view whose tab is being examined.
            const bool pending = handler && handler == view->m_editHandler && view->BMApplyChangesBtn &&
                                 !view->BMApplyChangesBtn->isHidden();
            if (!handler || !(handler->OutlineModified || pending))
                continue;
            // Save As works on the shown document.
            if (view->DocumentTabs->ActiveIndex() != i)
                view->DocumentTabs->SetActiveIndex(i);
            if (!view->AskOutlineChanges(handler))
                return false;
        }
    }
    return true;
}

} // namespace tessivo::reader
