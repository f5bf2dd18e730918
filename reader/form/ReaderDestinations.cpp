// The reader form's places: the view shown taken as a destination, and
// outline items added for it (titled by the selected text, or "Untitled"
// and opened for renaming).

#include "reader/form/ReaderForm.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"
#include "tools/docjs/DocumentJSEditorForm.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>

#include <cmath>
#include <mutex>

namespace tessivo::reader {

namespace {

using imaging::Pdfium;
using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;


} // namespace

// Describes the spot now at the top left of the view. False means there is no loaded document with
// pages; true may still mean a bare page number, since the position is added only for a PDF page
// that is laid out and loaded. The link is reset first, so nothing the caller put in it survives.
bool TDocumentReaderForm::CaptureViewDestination(TPDFLink& link) const
{
    link = TPDFLink{};
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || !handler->Loaded || m_reader->PageCount() <= 0)
        return false;
    int page = std::max(m_reader->CurrentPage(), 0);
    link.Kind = 1;
    link.PageIndex = page;
    auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler);
    if (!pdf)
        return true;  // other documents: the page alone
    const int dpi = int(std::lround(m_reader->PixelsPerInch()));
    // The page before, still showing at the view's top, is the place.
    if (page > 0) {
        const QRect before = m_reader->GetPageScreenRect(page - 1, dpi);
        // The rectangles are in view coordinates, where 0 is the top edge. If the earlier page
        // starts at -500 and is 790 high, its lower end lies at 290, still in sight, so that page
        // is taken instead of the current one.
        if (!before.isEmpty() && before.top() + before.height() > 0) {
            --page;
            link.PageIndex = page;
        }
    }
    const QRect rect = m_reader->GetPageScreenRect(page, dpi);
    auto* docPage = dynamic_cast<TPDFDocPage*>(pdf->GetPage(page));
    if (rect.isEmpty() || !docPage)
        return true;
    // The view's top-left corner on the page; a page whose edge lies inside
    // the view gives that edge (a point above the page is not on it).
    const int deviceX = std::max(0, -rect.left());
    // A page starting at -200 has 200 pixels scrolled away, so the point is 200 down the page. One
    // starting at 12 lies wholly below the edge and gives 0, its own top.
    const int deviceY = std::max(0, -rect.top());
    double x = 0, y = 0;
    {
        // The engine lock covers loading the page and converting the point, and is released before
        // the link is filled in.
        EngineGuard guard(imaging::PdfiumLock());
        FPDF_PAGE handle = docPage->LoadedPage();
        // The rectangle's size carries the zoom and the rotation code the turn, so the result is
        // in page units whatever the view looks like. If the conversion fails, the link keeps its
        // page and has no position.
        if (!handle || !Pdfium.FPDF_DeviceToPage(handle, 0, 0, rect.width(), rect.height(),
                                                 RotationToCode(docPage->EffectiveRotation()), deviceX, deviceY, &x, &y))
            return true;
    }
    // A fitted width needs just the height on the page, because the zoom follows from the window
    // of whoever opens it.
    if (!m_reader->ZoomFixed() && m_reader->FitMode() == fmWidth) {
        link.ViewKind = 3;  // FitH
        link.HasParam[0] = true;
        link.Params[0] = float(y);
    } else if (!m_reader->ZoomFixed() && m_reader->FitMode() == fmPage && std::abs(rect.top()) / 5 == 0) {
        link.ViewKind = 2;  // Fit
    } else {
        link.ViewKind = 1;  // XYZ
        // The horizontal position counts when the page begins at or left of the view's edge. A
        // page centred with its left side at 40 pixels stores 0. The fourth value is unused, as
        // its flag says.
        link.Params = {rect.left() < 1 ? float(x) : 0.0f, float(y), float(m_reader->GetZoomPercent()), 0.0f};
        link.HasParam = {true, true, true, false};
    }
    return true;
}

// Adds the item to the document first and to the tree second, so a failure in the engine leaves
// the tree untouched. Returns the new node, or null when no node came of it. An empty title adds
// the item as untitled and opens it for renaming.
QTreeWidgetItem* TDocumentReaderForm::AddBookmarkAtView(QTreeWidgetItem* parentNode, const QString& title,
                                                         QString& error)
{
    error.clear();
    // Changes waiting in the panel go in before the new item.
    if (m_editBookmark && BMApplyChangesBtn && !BMApplyChangesBtn->isHidden())
        BMApplyChangesBtnClick(false);
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(m_documents ? m_documents->CurrentHandler() : nullptr);
    // Stays null for a missing, unloaded or non-PDF document, which lets a single test below
    // refuse all of these.
    TPDFiumBookmark* root = handler && handler->Loaded ? handler->GetOutlineRoot() : nullptr;
    if (!root || !handler->Document()) {
        error = TranslateText(QStringLiteral("Only a PDF document takes bookmarks."));
        return nullptr;
    }
    // No node means the top level. A node that carries no PDF outline item is treated the same
    // way.
    auto* parent = parentNode ? dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(parentNode)) : root;
    if (!parent)
        parent = root;
    TPDFLink destination;
    // The view is captured before this method takes the engine lock, as CaptureViewDestination
    // takes it on its own.
    CaptureViewDestination(destination);
    EngineGuard guard(imaging::PdfiumLock());
    FPDF_BOOKMARK handle = AddBookmarkWithDestination(handler->Document()->Document, parent->Handle, destination, error);
    if (!handle)
        return nullptr;
    const QString shown = title.isEmpty() ? TranslateText(QStringLiteral("Untitled")) : title;
    auto item = std::make_unique<TPDFiumBookmark>(handler->Document()->Document, parent, handle);
    // A plain pointer is kept because ownership moves to the parent further down, while the tree
    // node still has to be tied to the item.
    TPDFiumBookmark* added = item.get();
    if (!added->SetTitle(shown)) {
        // Nothing is told as added that the document does not hold.
        Pdfium.FPDFBookmark_Delete(handler->Document()->Document, handle);
        error = TranslateText(QStringLiteral("The outline could not be changed (the title)"));
        return nullptr;
    }
    QTreeWidgetItem* node = nullptr;
    // Setting up nodes changes their text, which would look like a rename. outlineNodeRenamed
    // returns at once while this flag is up. The former value is restored, not simply false, so a
    // caller already filling the tree stays covered.
    const bool filling = std::exchange(m_fillingOutline, true);
    // If the parent's children are already in memory, the new item joins them. If not, adding it
    // alone would make the list look complete, so the other branch reads them all from the
    // document. That branch implies a parentNode, since without one the parent is the root.
    if (parent == root || parent->Children) {
        parent->AddChild(std::move(item));
        node = parentNode ? new QTreeWidgetItem(parentNode) : new QTreeWidgetItem(BookmarksTree);
        initOutlineNode(node, added);
        if (parentNode) {
            parentNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            parentNode->setData(0, OutlineFilledRole, true);
            parentNode->setExpanded(true);
        }
    } else {
        // Children not read yet: they are read now, the new item with them.
        item.reset();
        parent->HasChildrenFlag = true;
        parentNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        parentNode->setExpanded(true);
        fillOutlineChildren(parentNode);
        // The new item is taken to be the last child just read.
        if (parentNode->childCount() > 0)
            node = parentNode->child(parentNode->childCount() - 1);
    }
    m_fillingOutline = filling;
    if (parentNode && parent->Handle && !parent->GetExpanded())
        parent->SetExpanded(true);
    if (!node)
        return nullptr;
    handler->OutlineModified = true;
    BookmarksTree->setCurrentItem(node);
    BookmarksTree->scrollToItem(node);
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkadded")},
                               {QStringLiteral("title"), shown},
                               {QStringLiteral("dest"), DestinationToText(destination)}});
    // Renaming starts after m_fillingOutline has been put back, so that the typed title can get
    // through outlineNodeRenamed to the document.
    if (!title.isEmpty()) {
        BookmarksTree->setFocus();
    } else {
        BookmarksTree->setFocus();
        BookmarksTree->editItem(node, 0);
    }
    return node;
}

// Places the new item by the keys held. With C chosen in A > B > C, a plain click adds beside C,
// under B; Ctrl adds under C; Shift adds beside B, under A. Ctrl wins if both are held. With
// nothing chosen the item goes to the top level.
void TDocumentReaderForm::AddNewBookmarkClick(Qt::KeyboardModifiers keys)
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler)
        return;
    QString title;
    handler->GetSelectedText(128, 0, title);
    // Line breaks and runs of spaces in the selection become single spaces. A selection of nothing
    // but spaces ends up empty and is treated as no title.
    title = title.simplified().left(128);
    // A width of 1 or less means the side panel is folded away; it is opened so the new item can
    // be seen and renamed.
    if (LeftPanelPageControl->width() <= 1)
        ApplicationSideContractExpandToolButtonClick();
    FillOutlineTree();
    // Read after the tree has been filled, so that the chosen node belongs to the tree as it now
    // stands.
    QTreeWidgetItem* focused = BookmarksTree->currentItem();
    QTreeWidgetItem* parent = nullptr;
    if (keys & Qt::ControlModifier)
        parent = focused;
    else if (keys & Qt::ShiftModifier)
        parent = focused && focused->parent() ? focused->parent()->parent() : nullptr;
    else
        parent = focused ? focused->parent() : nullptr;
    QString error;
    // A null result with an empty error is passed over without a message.
    if (!AddBookmarkAtView(parent, title, error) && !error.isEmpty())
        ShowMessage({QString(), error, MsgDlgType::Error});
}

void TDocumentReaderForm::EditActionExecute()
{
    QTreeWidgetItem* node = BookmarksTree->currentItem();
    if (!node)
        return;
    BookmarksTree->scrollToItem(node);
    if (m_floatingForm && m_floatingForm->isVisible())
        BmTitleEdit->selectAll();
    BookmarksTree->editItem(node, 0);
}

void TDocumentReaderForm::EditActionUpdate()
{
    EditAction->setEnabled(BookmarksTree->hasFocus() && BookmarksTree->currentItem() != nullptr);
}

// Carries a title typed in the tree to the document, then to the properties panel. Text equal to
// the stored title ends it early, so leaving the editor without a change does not mark the outline
// as changed.
void TDocumentReaderForm::outlineNodeRenamed(QTreeWidgetItem* node)
{
    if (m_fillingOutline)
        return;
    TBookmark* bookmark = OutlineNodeBookmark(node);
    if (!bookmark || node->text(0) == bookmark->GetTitle())
        return;
    // The document keeps the title or the node shows the old one again.
    const bool filling = std::exchange(m_fillingOutline, true);
    const bool renamed = bookmark->SetTitle(node->text(0));
    // The refused text is replaced while m_fillingOutline is up; otherwise putting the old title
    // back would call this method again.
    if (!renamed)
        node->setText(0, bookmark->GetTitle());
    m_fillingOutline = filling;
    if (renamed)
        outlineChanged();
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("bookmarkrenamed")},
                               {QStringLiteral("title"), bookmark->GetTitle()},
                               {QStringLiteral("ok"), renamed}});
    // The panel's title edit shows the item's new title.
    if (bookmark == m_editBookmark && BmTitleEdit) {
        // The FillingPanel bit marks the text as set by code, not typed. The saved state is put
        // back before OnBookmarkEdited is called, so that call sees the panel in its usual state.
        const auto state = std::exchange(m_outlineState, m_outlineState | FillingPanel);
        BmTitleEdit->setText(bookmark->GetTitle());
        m_outlineState = state;
        OnBookmarkEdited();
    }
}

// ---- Actions added to an item ------------------------------------------------------------------------

bool TDocumentReaderForm::AppendOutlineAction(QTreeWidgetItem* node, int type, const TPDFLink& link, QString& error)
{
    // Both casts may give null, for a document that is no PDF or a node without a PDF item. The
    // method called below turns either into its error message.
    return appendOutlineAction(dynamic_cast<TPDFDocumentHandler*>(m_documents ? m_documents->CurrentHandler() : nullptr),
                               dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(node)), type, link, error);
}

// Adds one action after those the item already has and commits at once. This is the direct way
// into the document; an item open in the properties panel goes through AddEditAction instead and
// waits there to be applied.
bool TDocumentReaderForm::appendOutlineAction(TPDFDocumentHandler* handler, TPDFiumBookmark* bookmark, int type,
                                              const TPDFLink& link, QString& error)
{
    error.clear();
    TPDFiumBookmarkEditHelper* helper = handler ? handler->GetBookmarkEditHelper() : nullptr;
    if (!bookmark || !bookmark->Handle || !helper || !handler->Document()) {
        error = TranslateText(QStringLiteral("No outline item is chosen."));
        return false;
    }
    EngineGuard guard(imaging::PdfiumLock());
    helper->BeginEdit(bookmark);
    auto action = std::make_shared<TPDFiumAction>();
    action->Document = handler->Document()->Document;
    action->Type = type;
    action->Link = link;
    action->LinkLoaded = true;
    // The new action hangs on the last existing one, or on nothing if it is the first. The list is
    // read after BeginEdit, which has been given the item, and before AddAction, or the action
    // would become its own parent.
    action->Parent = helper->Actions.empty() ? nullptr : helper->Actions.back().get();
    helper->AddAction(action);
    QStringList errors;
    // A commit that returns true but lists errors still counts as failed. The helper is cleared in
    // both cases, so the next edit starts empty.
    const bool ok = helper->Commit(errors) && errors.isEmpty();
    helper->Clear();
    if (!ok)
        error = errors.isEmpty() ? TranslateText(QStringLiteral("The outline could not be changed")) : errors.join('\n');
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("actionadded")},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("ok"), ok},
                               {QStringLiteral("error"), error}});
    return ok;
}

// Opens the window in which the person browses to a place, possibly in another tab, and returns
// it, or null if no item or document is current. The document and item of this moment are kept by
// the callbacks, because the current ones may change while the window is open.
QWidget* TDocumentReaderForm::ShowSetDestinationWindow(bool forNewAction)
{
    QTreeWidgetItem* node = BookmarksTree->currentItem();
    TDocumentRenderHandler* openedFor = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!node || !openedFor)
        return nullptr;
    auto* bookmark = OutlineNodeBookmark(node);
    QWidget* window = CreateSetDestinationWindow(
        this, forNewAction, true,
        [this, openedFor, bookmark] {
            returnToTabOf(openedFor);
            // The item edited is found again and focused, the panel as it was.
            const auto state = std::exchange(m_outlineState, m_outlineState | FillingPanel);
            // The item is searched for by comparing pointers, and if it is no longer in the tree
            // the selection stays as it is.
            QTreeWidgetItemIterator it(BookmarksTree);
            for (; *it; ++it)
                if (OutlineNodeBookmark(*it) == bookmark) {
                    BookmarksTree->setCurrentItem(*it);
                    BookmarksTree->scrollToItem(*it);
                    break;
                }
            m_outlineState = state;
        },
        [this] {
            // Reverses what opening the window did: the picking state ends, the tree can be used
            // again, and a suspended properties panel comes back if it still has an item to edit.
            m_outlineState &= ~PickingDestination;
            BookmarksTree->setEnabled(true);
            if (m_floatingForm && m_floatingForm->Suspended() && m_editBookmark)
                m_floatingForm->SetSuspended(false);
            BookmarksTreeChange();
        },
        [this, openedFor, bookmark](int tag) {
            TDocumentRenderHandler* handler = m_documents->CurrentHandler();
            // A negative tag leaves m_pendingAction as it was, so no action follows from it.
            if (tag < 0 || !handler)
                return;
            TPDFLink link;
            CaptureViewDestination(link);
            int type = 1;
            if (handler != openedFor) {
                // Another document: a place there (a PDF) or the file itself.
                link.Text = handler->FileName;
                const bool pdf = QFileInfo(handler->FileName).suffix().toLower() == QLatin1String("pdf");
                type = pdf ? 2 : 5;
                link.Kind = pdf ? 2 : 4;
            }
            // Only noted here. AddActionMenuClick makes the action when the window is destroyed.
            m_pendingAction = {type, link, bookmark, openedFor};
        });
    // Near the side panel's edge inside the reader.
    placeSetDestinationWindow(window, nullptr);
    // The picking state is set before BookmarksTreeChange runs, so that the update already sees
    // it.
    m_outlineState |= PickingDestination;
    // The properties panel keeps its edit out of the way meanwhile.
    if (m_floatingForm && m_floatingForm->isVisible())
        m_floatingForm->SetSuspended(true);
    BookmarksTreeChange();
    window->show();
    return window;
}

// Collects what the chosen type of action needs, then hands it on at the end: to the panel's edit
// if this item is open there, otherwise straight into the document. Type 1 leaves early, since its
// answer comes later from a window, and unknown types do nothing.
void TDocumentReaderForm::AddActionMenuClick(int type)
{
    QTreeWidgetItem* node = BookmarksTree->currentItem();
    if (!node)
        return;
    TPDFLink link;
    QString error;
    switch (type) {
    case 1: {
        // Cleared beforehand so that a place noted by an earlier window cannot be used for this
        // one.
        m_pendingAction = {};
        QWidget* window = ShowSetDestinationWindow(true);
        if (!window)
            return;
        // The action is made once the window went, the item's tab shown.
        connect(window, &QObject::destroyed, this, [this] {
            // Taken and emptied in one step. A type of 0 means the window closed without a place
            // being noted.
            const TPendingAction pending = std::exchange(m_pendingAction, {});
            if (!pending.Type)
                return;
            // The item's document may have closed meanwhile.
            auto* handler = tabOfHandler(pending.Handler) >= 0 ? dynamic_cast<TPDFDocumentHandler*>(pending.Handler)
                                                                : nullptr;
            // The item edited in the panel takes it into the edit, applied
            // with the rest; any other goes into the document at once.
            if (handler && handler == m_editHandler && pending.Bookmark == m_editBookmark) {
                TPDFLink link = pending.Link;
                link.Owner = nullptr;
                AddEditAction(pending.Type, link);
                return;
            }
            QString failure;
            if (!appendOutlineAction(handler, dynamic_cast<TPDFiumBookmark*>(pending.Bookmark), pending.Type,
                                     pending.Link, failure))
                ShowMessage({QString(), failure, MsgDlgType::Error});
        });
        return;
    }
    case 5: {
        // The panel's own chooser writes to the panel's field, so the field and the button's Tag
        // are saved, borrowed and restored. FillingActionFields is up throughout, marking these
        // changes as not typed by the person, and it comes down before the early return for an
        // empty choice.
        if (m_editBookmark && m_editBookmark == OutlineNodeBookmark(node)) {
            // The editor's file chooser, all files, from an empty field.
            m_outlineState |= FillingActionFields;
            const QString before = BMLauchActionTextEdit->text();
            const QVariant tag = BMSelectFileBtn->property("Tag");
            BMSelectFileBtn->setProperty("Tag", 1);
            BMLauchActionTextEdit->clear();
            BMSelectFileBtnClick();
            const QString chosen = BMLauchActionTextEdit->text();
            BMLauchActionTextEdit->setText(before);
            BMSelectFileBtn->setProperty("Tag", tag);
            m_outlineState &= ~FillingActionFields;
            if (chosen.isEmpty())
                return;
            link.Kind = 4;
            link.Text = chosen;
            break;
        }
        m_outlineState |= FillingActionFields;
        TFileDialogSetup dialog;
        dialog.Title = TranslateText(QStringLiteral("Select file to open"));
        dialog.Filter = TranslateText(QStringLiteral("All files")) + QStringLiteral(" (*.*)|*");
        dialog.Options = ofFileMustExist | ofPathMustExist;
        dialog.Owner = this;
        TDocumentRenderHandler* handler = m_documents->CurrentHandler();
        const QString folder = handler ? QFileInfo(handler->FileName).absolutePath() : QString();
        dialog.InitialDir = folder;
        const bool chosen = ExecuteOpenDialogW(dialog);
        // Lowered before the result is looked at, so that a cancelled dialog does not leave the
        // flag up.
        m_outlineState &= ~FillingActionFields;
        if (!chosen || dialog.FileName.isEmpty())
            return;
        // A file in the document's folder or below it is kept relative.
        QString file = QFileInfo(dialog.FileName).absoluteFilePath();
        // The slash keeps similar names apart. From the folder /docs/a, the file /docs/a/img/x.png
        // is kept as img/x.png, while /docs/ab/x.png does not match and stays absolute.
        if (!folder.isEmpty() && file.startsWith(folder + QLatin1Char('/')))
            file = QDir(folder).relativeFilePath(file);
        link.Kind = 4;
        link.Text = file;
        break;
    }
    case 7: {
        QString uri;
        const QFont readerFont = font();
        // Cancelling and entering just spaces both end the command without an action.
        if (!InputQueryTranslated(&readerFont, TranslateText(QStringLiteral("URI")),
                                  TranslateText(QStringLiteral("Type the URI to launch")), uri) ||
            uri.trimmed().isEmpty())
            return;
        link.Kind = 3;
        link.Text = uri.trimmed();
        break;
    }
    case 15: {
        QString script;
        if (!EditJavaScript(script))
            return;
        link.Text = script;
        break;
    }
    default:
        return;
    }
    // Shared by the types that reach this point. An item being edited takes the action into its
    // pending changes, so it is applied or dropped together with them.
    if (m_editBookmark && m_editBookmark == OutlineNodeBookmark(node)) {
        AddEditAction(type, link);
        return;
    }
    if (!AppendOutlineAction(node, type, link, error))
        ShowMessage({QString(), error, MsgDlgType::Error});
}

// Runs the script editor as a modal dialog with its name fields hidden, since an action's script
// has no name to enter. The caller's text is replaced only on acceptance; after a cancel it is
// unchanged and the result is false.
bool TDocumentReaderForm::EditJavaScript(QString& script)
{
    auto editor = std::make_unique<docjs::TDocumentJSEditorForm>(this);
    editor->SetEditorOnly(script, QString());
    editor->ScriptName->hide();
    if (editor->ScriptNameLabel)
        editor->ScriptNameLabel->hide();
    if (editor->exec() != QDialog::Accepted)
        return false;
    // Kept as written.
    script = editor->Editor->text();
    return true;
}

} // namespace tessivo::reader
