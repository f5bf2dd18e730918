// The reader form's commands on the shown document: fit and layout modes,
// the page number box, rotation, snapshots, the page view's menu with its
// image command, Save As and the open dialog.

#include "reader/form/ReaderForm.h"

#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QToolBar>
#include <QToolButton>

namespace tessivo::reader {

namespace {

// The rotation step of each rotate action, in degrees.
const char* const kTag = "Tag";
// The action a drop-down item stands for.
const char* const kTarget = "targetAction";

// Reads back the action stored by setTarget. A null item, or one whose property was not set, gives
// null, which swapMenuAction tests for before it changes a button.
QAction* targetOf(QAction* item) { return item ? item->property(kTarget).value<QAction*>() : nullptr; }

// Makes a drop-down item stand in for another action: the item keeps its own signal connection and
// borrows the target's text and icon. The copy is taken once, so a later change to the target's
// text does not reach the item until setTarget runs again.
void setTarget(QAction* item, QAction* target)
{
    item->setProperty(kTarget, QVariant::fromValue(target));
    item->setText(target->text());
    item->setIcon(target->icon());
}

// A picture of a letter for the buttons whose tools have no drawn icon.
QIcon letterIcon(const QString& letter)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The palette's button text colour is taken when the icon is made, so the letter matches the
    // theme of that moment and is not redrawn if the palette changes.
    painter.setPen(QApplication::palette().color(QPalette::ButtonText));
    painter.drawRect(0, 0, 15, 15);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

// The folder of this process's own temporary files that tabs open: it goes
// with the process.
QString privateFolder()
{
    // Made on the first call and kept in a static, so later calls share one folder; Qt replaces
    // the X's with unique characters. A folder that could not be created yields an empty string,
    // which ReaderViewImageMnuClick takes as a reason to stop.
    static QTemporaryDir folder(GetTempFolder() + QStringLiteral("ViewImage-XXXXXX"));
    return folder.isValid() ? folder.path() + QLatin1Char('/') : QString();
}

bool isPdf(TDocumentRenderHandler* handler) { return dynamic_cast<TPDFDocumentHandler*>(handler) != nullptr; }

QString translated(const char* text) { return TranslateText(QString::fromUtf8(text)); }

} // namespace

// Builds the toolbar controls and ties them to their commands. The actions for the full page,
// tile, two-page, rotate and Save As commands must already exist, as must ToolBar1 and the page
// number widgets, since they are used here without being created.
void TDocumentReaderForm::createActionControls()
{
    FitToWindowAction = new QAction(translated("Fit width"), this);
    FitToWindowAction->setObjectName(QStringLiteral("FitToWindowAction"));
    FitHeightScrollHorizontallyAction = new QAction(translated("Fit height, pages in a row"), this);
    FitHeightScrollHorizontallyAction->setObjectName(QStringLiteral("FitHeightScrollHorizontallyAction"));
    FitToWindowAction->setIcon(letterIcon(QStringLiteral("W")));
    FitHeightScrollHorizontallyAction->setIcon(letterIcon(QStringLiteral("H")));
    // Checking one mode unchecks the others; the checked one may be
    // unchecked, which clears the fit.
    auto* modes = new QActionGroup(this);
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* action : {FitToWindowAction, FitHeightScrollHorizontallyAction, FitFullPageAction,
                            ViewTileModeAction, ViewTwoPagesAction}) {
        action->setCheckable(true);
        action->setToolTip(action->text());
        modes->addAction(action);
        // The triggered signal comes from a click or a shortcut but not from setChecked. That lets
        // ViewChanged set the check marks from the reader's state without starting this command
        // again.
        connect(action, &QAction::triggered, this, [this, action] { ChangeViewModeActionExecute(action); });
    }
    ToolBar1->addAction(FitToWindowAction);
    ToolBar1->addAction(FitHeightScrollHorizontallyAction);
    ToolBar1->addAction(FitFullPageAction);

    // The multi-page modes share a drop-down button.
    ViewMultipleModeToolButton = new QToolButton(ToolBar1);
    ViewMultipleModeToolButton->setObjectName(QStringLiteral("ViewMultipleModeToolButton"));
    ViewMultipleModeToolButton->setDefaultAction(ViewTwoPagesAction);
    ViewMultipleModeToolButton->setPopupMode(QToolButton::MenuButtonPopup);
    MultiPagesViewPopupMenu = new QMenu(ViewMultipleModeToolButton);
    MultiPagesViewPopupMenu->setObjectName(QStringLiteral("MultiPagesViewPopupMenu"));
    // The item starts with no text because setTarget fills in the text and icon of the mode it
    // currently offers. At first the button holds the two-page mode and this item the tile mode.
    ViewMultipleModeMnu = MultiPagesViewPopupMenu->addAction(QString());
    ViewMultipleModeMnu->setObjectName(QStringLiteral("ViewMultipleModeMnu"));
    setTarget(ViewMultipleModeMnu, ViewTileModeAction);
    MultiPagesViewPopupMenu->addSeparator();
    ShowCoverPageSeparatelyMnu = MultiPagesViewPopupMenu->addAction(translated("Show the cover page separately"));
    ShowCoverPageSeparatelyMnu->setObjectName(QStringLiteral("ShowCoverPageSeparatelyMnu"));
    ShowCoverPageSeparatelyMnu->setCheckable(true);
    ViewMultipleModeToolButton->setMenu(MultiPagesViewPopupMenu);
    connect(MultiPagesViewPopupMenu, &QMenu::aboutToShow, this, [this] { MultiPagesViewPopupMenuPopup(); });
    connect(ViewMultipleModeMnu, &QAction::triggered, this, [this] {
        QAction* target = targetOf(ViewMultipleModeMnu);
        // The item is not checkable itself, so the target's check is flipped by hand. Picking a
        // mode that is already on switches it off, and the command below then clears the fit. As
        // setChecked raises no triggered signal, the command has to be called here explicitly.
        target->setChecked(!target->isChecked());
        ChangeViewModeActionExecute(target, ViewMultipleModeMnu);
    });
    connect(ShowCoverPageSeparatelyMnu, &QAction::triggered, this, [this] { ShowCoverPageSeparatelyMnuClick(); });
    ToolBar1->addWidget(ViewMultipleModeToolButton);

    // Rotation: clockwise on the button, the other way in its drop-down.
    RotateCWAction->setProperty(kTag, 90);
    RotateCCWAction->setProperty(kTag, -90);
    RotateToolButton = new QToolButton(ToolBar1);
    RotateToolButton->setObjectName(QStringLiteral("RotateToolButton"));
    RotateToolButton->setDefaultAction(RotateCWAction);
    RotateToolButton->setPopupMode(QToolButton::MenuButtonPopup);
    RotatePopupMenu = new QMenu(RotateToolButton);
    RotatePopupMenu->setObjectName(QStringLiteral("RotatePopupMenu"));
    RotateToolButton->setMenu(RotatePopupMenu);
    connect(RotatePopupMenu, &QMenu::aboutToShow, this, [this] { RotatePopupMenuPopup(); });
    for (QAction* action : {RotateCWAction, RotateCCWAction})
        connect(action, &QAction::triggered, this, [this, action] {
            // Ctrl, or the left button still held, turns the current page.
            const bool current = (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) ||
                                 (QGuiApplication::mouseButtons() & Qt::LeftButton);
            RotateCWAndCCWActionExecute(action, current);
        });
    ToolBar1->addWidget(RotateToolButton);

    // Snapshot mode and the magnifier.
    TakeSnapshotAction = new QAction(translated("Take a snapshot"), this);
    TakeSnapshotAction->setObjectName(QStringLiteral("TakeSnapshotAction"));
    TakeSnapshotAction->setCheckable(true);
    TakeSnapshotAction->setIcon(letterIcon(QStringLiteral("S")));
    TakeSnapshotAction->setToolTip(TakeSnapshotAction->text());
    connect(TakeSnapshotAction, &QAction::triggered, this, [this] { TakeSnapshotActionExecute(); });
    ToolBar1->addAction(TakeSnapshotAction);
    ShowMagnifierAction = new QAction(translated("Magnifier"), this);
    ShowMagnifierAction->setObjectName(QStringLiteral("ShowMagnifierAction"));
    ShowMagnifierAction->setCheckable(true);
    ShowMagnifierAction->setIcon(letterIcon(QStringLiteral("M")));
    ShowMagnifierAction->setToolTip(ShowMagnifierAction->text());
    connect(ShowMagnifierAction, &QAction::triggered, this, [this] { ShowMagnifierActionExecute(); });
    ToolBar1->addAction(ShowMagnifierAction);
    // The toolbar makes its own button for an added action; that button is looked up here to give
    // it an object name. The cast gives null if the widget is of another type, and the name is
    // then left out.
    if (auto* button = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(ShowMagnifierAction)))
        button->setObjectName(QStringLiteral("MagnifierToolButton"));
    ReadOutLoudAction = new QAction(translated("Read aloud"), this);
    ReadOutLoudAction->setObjectName(QStringLiteral("ReadOutLoudAction"));
    ReadOutLoudAction->setVisible(false);
    ReadOutLoudAction->setEnabled(false);

    connect(SaveAsAction, &QAction::triggered, this, [this] { SaveAsActionExecute(); });
    // Stays off until SaveAsActionUpdate finds a loaded document outside preview mode.
    SaveAsAction->setEnabled(false);

    // The page number box.
    PageTotalsLabel->installEventFilter(this);
    // The label is the tab stop while the number is just shown. PageEditEnter takes this focus
    // policy away for the time of editing and PageEditExit gives it back.
    PageTotalsLabel->setFocusPolicy(Qt::TabFocus);
    PageEdit->installEventFilter(this);
}

// ---------------------------------------------------------------- view modes

void TDocumentReaderForm::ChangeViewModeActionExecute(QAction* sender, QAction* fromMenu)
{
    // The mode is read from the check marks, not from the sender, so they must be up to date
    // before this is called. The action group keeps at most one of them checked, which makes the
    // order of these tests irrelevant; with none checked the last branch drops the fit.
    if (FitToWindowAction->isChecked())
        m_reader->SetViewMode(fmWidth, smAllPages, soVert);
    else if (FitHeightScrollHorizontallyAction->isChecked())
        m_reader->SetViewMode(fmHeight, smAllPages, soHorz);
    else if (FitFullPageAction->isChecked())
        m_reader->SetViewMode(fmPage, smAllPages, soVert);
    else if (ViewTileModeAction->isChecked())
        m_reader->SetViewMode(fmTiles, smTilePages, soVert);
    else if (ViewTwoPagesAction->isChecked())
        m_reader->SetViewMode(fmTwoPages, smAllPages, soVert);
    else
        m_reader->ClearFitMode();
    if (sender != ViewTileModeAction && sender != ViewTwoPagesAction)
        return;
    // A mode chosen in the drop-down moves onto the button, and the mode it replaces moves into
    // the drop-down. A click on the button itself passes no menu item and leaves both where they
    // are.
    if (fromMenu)
        swapMenuAction(ViewMultipleModeToolButton, fromMenu);
}

// Exchanges the button's action with the one the item stands for. With Two pages on the button and
// Tile in the menu, choosing Tile puts Tile on the button and makes the item offer Two pages.
// Nothing moves if either side is missing or both are already the same action.
void TDocumentReaderForm::swapMenuAction(QToolButton* button, QAction* item)
{
    QAction* chosen = targetOf(item);
    QAction* had = button->defaultAction();
    if (!chosen || !had || chosen == had)
        return;
    // The item gets the former action, which was saved in had before the button changes; asking
    // the button after setDefaultAction would return the chosen one instead.
    setTarget(item, had);
    // The button keeps its drop-down.
    QMenu* menu = button->menu();
    button->setDefaultAction(chosen);
    button->setMenu(menu);
}

void TDocumentReaderForm::MultiPagesViewPopupMenuPopup()
{
    // The cover page choice is offered while the two-page mode is the one on the button, whether
    // or not that mode is checked at the time.
    ShowCoverPageSeparatelyMnu->setEnabled(ViewMultipleModeToolButton->defaultAction() == ViewTwoPagesAction);
}

void TDocumentReaderForm::ShowCoverPageSeparatelyMnuClick()
{
    m_reader->SetShowCoverPageSeparately(ShowCoverPageSeparatelyMnu->isChecked());
}

// Brings the controls in line with the reader after a change there, one kind of change at a time.
// This is the return path of the commands above: they alter the reader, and the check marks, page
// number and tool states are then set from what the reader says.
void TDocumentReaderForm::ViewChanged(TChangeKind kind)
{
    if (!m_documents)
        return;
    switch (kind) {
    case ckView: {
        // A fixed zoom overrides the width, height and page fits, so their buttons show unchecked
        // although FitMode may still name one. The two-page and tile buttons ignore it, and tile
        // is recognised by the scroll mode instead of the fit.
        const bool fixed = m_reader->ZoomFixed();
        const TFitMode fit = m_reader->FitMode();
        const std::pair<QAction*, bool> states[] = {
            {FitToWindowAction, fit == fmWidth && !fixed},
            {FitHeightScrollHorizontallyAction, fit == fmHeight && !fixed},
            {FitFullPageAction, fit == fmPage && !fixed},
            {ViewTwoPagesAction, fit == fmTwoPages},
            {ViewTileModeAction, m_reader->ScrollMode() == smTilePages},
        };
        // Unchecked first: the group keeps one checked action at most.
        for (const auto& [action, on] : states)
            if (!on)
                action->setChecked(false);
        for (const auto& [action, on] : states)
            if (on)
                action->setChecked(true);
        break;
    }
    case ckPage: {
        if (!m_previewMode && m_reader->Document())
            showReaderSheet();
        const int count = m_reader->PageCount();
        // The reader counts pages from 0 and people from 1. Without pages the number stays empty,
        // which also selects the shorter label text below.
        const QString number = count > 0 ? QString::number(m_reader->CurrentPage() + 1) : QString();
        // While someone is typing in the box, neither it nor the label is overwritten.
        // PageEditExit asks for this same update afterwards, so a page change in the meantime
        // still shows up.
        if (!PageEdit->hasFocus()) {
            PageEdit->setText(number);
            // A document of no page reads "/ 0".
            PageTotalsLabel->setText(number.isEmpty() ? QStringLiteral("/ %1").arg(count)
                                                      : QStringLiteral("%1 / %2").arg(number).arg(count));
        }
        // The panel is sized for the widest text this document can need. With 120 pages there are
        // 3 digits and room for 2 * 3 + 4 = 10 zeros, while "120 / 120" takes 9 characters.
        // Negative counts are raised to 0 so that a minus sign is not counted as a digit.
        const int digits = int(QString::number(std::max(count, 0)).size());
        const QFontMetrics metrics(PageNumbersPanel->parentWidget() ? PageNumbersPanel->parentWidget()->font()
                                                                    : PageNumbersPanel->font());
        PageNumbersPanel->setFixedWidth(metrics.horizontalAdvance(QString(2 * digits + 4, QLatin1Char('0'))));
        if (!m_previewMode && FavoritesToolButton) {
            TDocumentRenderHandler* handler = m_documents->CurrentHandler();
            // Favourites are looked up by file name, a question mark and the page counted from 0,
            // so the fifth page of a.pdf is "a.pdf?4". Code that stores favourites has to build
            // the key the same way or the star will not match.
            const QString key = handler ? handler->FileName + QLatin1Char('?') + QString::number(m_reader->CurrentPage())
                                        : QString();
            const bool favourite = handler && TReaderLists::Shared().Favorites().FindItem(key) != nullptr;
            FavoritesToolButton->setProperty("imageIndex", favourite ? 21 : 20);
        }
        break;
    }
    case ckTools:
        // The comparison limits this to real changes: other tool updates, such as one for snapshot
        // mode, leave the frame decoder alone. It is released both when the magnifier appears and
        // when it goes.
        if (ShowMagnifierAction->isChecked() != m_reader->MagnifierShown) {
            ShowMagnifierAction->setChecked(m_reader->MagnifierShown);
            if (TDocumentRenderHandler* handler = m_documents->CurrentHandler())
                handler->ReleaseFrameDecoder();
        }
        TakeSnapshotAction->setChecked(m_reader->SnapshotMode());
        break;
    }
}

// ---------------------------------------------------------------- page number box

int TDocumentReaderForm::CurrentPageNumber() const { return m_reader->CurrentPage() + 1; }

// Turns the number people see into the reader's index, the reverse of CurrentPageNumber. No range
// is checked here; PageEditKeyDown clamps the number before the call.
void TDocumentReaderForm::SetCurrentPageNumber(int number) { m_reader->GotoPage(number - 1); }

void TDocumentReaderForm::PageTotalsLabelClick()
{
    if (!PageEdit->isEnabled())
        return;
    PageEdit->setVisible(true);
    // The flag is down just while setFocus runs and is raised again straight after, so it marks a
    // focus change made by this click as opposed to one from elsewhere.
    m_toolBarEnterOn = false;
    PageEdit->setFocus(Qt::MouseFocusReason);
    m_toolBarEnterOn = true;
}

// Turns the label and box into their editing form: the label shrinks to the total, such as "/120",
// and the box takes over the current number.
void TDocumentReaderForm::PageEditEnter()
{
    const int count = m_reader->PageCount();
    PageTotalsLabel->setText(QStringLiteral("/%1").arg(count));
    PageTotalsLabel->setFocusPolicy(Qt::NoFocus);
    const int digits = int(QString::number(std::max(count, 0)).size());
    // Room for the digits of the page count and three more characters: 120 pages give a box 6
    // zeros wide.
    PageEdit->setFixedWidth(PageEdit->fontMetrics().horizontalAdvance(QString(digits + 3, QLatin1Char('0'))));
    PageEdit->setText(QString::number(m_reader->CurrentPage() + 1));
    // Selected so that the first key typed replaces the old number.
    PageEdit->selectAll();
}

// Undoes PageEditEnter. The box is hidden before the update is requested, because ViewChanged
// leaves the texts alone while the box has the focus; the label then goes from "/120" back to
// something like "7 / 120".
void TDocumentReaderForm::PageEditExit()
{
    PageEdit->setFixedWidth(1);
    PageEdit->setVisible(false);
    PageTotalsLabel->setFocusPolicy(Qt::TabFocus);
    ViewChanged(ckPage);
}

// Returns true for keys it has dealt with. Enter goes to the page and Escape does not, but both
// hand the focus back to the reader.
bool TDocumentReaderForm::PageEditKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bool ok = false;
        const int number = PageEdit->text().trimmed().toInt(&ok);
        // Numbers out of range go to the nearest page: with 120 pages, 250 becomes 120 and 0
        // becomes 1. Text that is no number changes nothing. The page count is tested first
        // because std::clamp needs an upper bound that is not below the lower one.
        if (ok && m_reader->PageCount() > 0)
            SetCurrentPageNumber(std::clamp(number, 1, m_reader->PageCount()));
        m_reader->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (key == Qt::Key_Escape) {
        m_reader->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- rotation, snapshot

void TDocumentReaderForm::RotateCWAndCCWActionExecute(QAction* sender, bool currentOnly, QAction* fromMenu)
{
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    // The reader must be showing this very document, because the current page comes from the
    // reader while the rotation is stored in the handler. During a switch of tabs the two can
    // differ.
    if (handler && handler->Loaded && handler->GetPageCount() > 0 && m_reader->Document() == handler) {
        // Page -1 addresses the whole document, for reading the rotation as well as for setting
        // it. The sum is passed on as it is: 270 and a step of 90 give 360, with no reduction to a
        // single turn here.
        const int page = currentOnly ? m_reader->CurrentPage() : -1;
        handler->SetRotation(page, handler->GetRotation(page) + sender->property(kTag).toInt());
    }
    // The swap happens even if no page could be turned, so the button shows the direction last
    // picked.
    if (fromMenu)
        swapMenuAction(RotateToolButton, fromMenu);
}

void TDocumentReaderForm::RotatePopupMenuPopup()
{
    // The item is made the first time the menu opens and kept. Building it again would add a
    // second entry and lose the direction that swapMenuAction has put there since.
    if (RotateMnu)
        return;
    RotateMnu = RotatePopupMenu->addAction(QString());
    RotateMnu->setObjectName(QStringLiteral("RotateMnu"));
    setTarget(RotateMnu, RotateCCWAction);
    connect(RotateMnu, &QAction::triggered, this, [this] {
        const bool current = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
        // The target is looked up at the time of the click, as the item may stand for either
        // direction by then.
        RotateCWAndCCWActionExecute(targetOf(RotateMnu), current, RotateMnu);
    });
}

void TDocumentReaderForm::ShowMagnifierActionExecute()
{
    m_reader->ShowMagnifier(ShowMagnifierAction->isChecked());
    // Focus goes back to the page view, provided it can take it, so that keys reach the reader
    // instead of the toolbar.
    if (m_reader->isEnabled() && m_reader->isVisible())
        m_reader->setFocus();
}

void TDocumentReaderForm::TakeSnapshotActionExecute() { m_reader->SetSnapshotMode(TakeSnapshotAction->isChecked()); }

void TDocumentReaderForm::OnTakeSnapshot(const QImage& bitmap)
{
    m_lastSnapshot = bitmap.size();
    // A deep copy is handed over, so the clipboard's picture does not depend on pixel memory the
    // caller may reuse.
    QGuiApplication::clipboard()->setImage(bitmap.copy());
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("snapshot")},
                               {QStringLiteral("w"), bitmap.width()},
                               {QStringLiteral("h"), bitmap.height()}});
}

// ---------------------------------------------------------------- page menu

bool TDocumentReaderForm::ReaderPopupMenuPopup(const QPoint& at)
{
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!isPdf(handler) || m_reader->Document() != handler)
        return false;
    EditCopyUpdate();
    if (SearchForSelectedTextMnu->isEnabled()) {
        QString text;
        // Sixteen characters are requested so that a longer selection can be told from one of
        // exactly fifteen. Fifteen are shown whole; sixteen are cut to fifteen and followed by
        // dots.
        static_cast<TPDFDocumentHandler*>(handler)->GetSelectedText(16, 0, text);
        if (text.size() > 15)
            text = text.left(15) + QStringLiteral("...");
        // The placeholder is replaced after translation, so the lookup uses the fixed phrase and
        // not one that varies with the selection.
        SearchForSelectedTextMnu->setText(translated("Search for \"%s\"").replace(QStringLiteral("%s"), text));
        SearchForSelectedTextMnu->setVisible(true);
    } else {
        SearchForSelectedTextMnu->setVisible(false);
    }
    // Forgets the image of the previous menu. Without this a click on empty space would still
    // offer the picture found last time.
    m_viewImage[0] = m_viewImage[1] = -1;
    const int page = m_reader->PageAtPoint(at.x(), at.y());
    int object = -1;
    if (page >= 0) {
        // The plain cast relies on the PDF test at the top of this method. The page itself may
        // still be missing, hence the null test below.
        auto* target = static_cast<TPDFDocPage*>(handler->GetPage(page));
        const QRect rect = m_reader->PageLayout(page).ScreenRect;
        if (target && target->FindImageObjectAt(rect, at.x(), at.y(), 3, object)) {
            m_viewImage[0] = page;
            m_viewImage[1] = object;
        }
    }
    ReaderViewImageMnu->setVisible(m_viewImage[1] >= 0);
    return true;
}

// Writes the image found by ReaderPopupMenuPopup to a temporary PNG and opens it. Page and object
// index are set together there, so testing the object index covers both.
void TDocumentReaderForm::ReaderViewImageMnuClick()
{
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(m_documents->CurrentHandler());
    if (!handler || m_viewImage[1] < 0)
        return;
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return;
    QString name;
    try {
        name = GetUniqueTempFileName(folder, QStringLiteral(".png"));
    } catch (const ETempFileNameError&) {
        return;
    }
    QString error;
    if (!handler->SaveImageObject(m_viewImage[0], m_viewImage[1], name, error)) {
        // Nothing opens; the empty name goes.
        QFile::remove(name);
        return;
    }
    OpenFile(name, true, true, true);
}

// ---------------------------------------------------------------- save as

void TDocumentReaderForm::SaveAsActionUpdate()
{
    // Loading decides the icon, while the command also needs to be outside preview mode. In a
    // preview the icon can therefore be the one for a loaded document with the action still
    // disabled.
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    const bool has = handler && handler->Loaded;
    SaveAsAction->setEnabled(has && !m_previewMode);
    SaveAsAction->setProperty("imageIndex", has ? 14 : 18);
}

void TDocumentReaderForm::SaveAsActionExecute()
{
    // The state is worked out afresh, since the document may have changed after the action was
    // last updated.
    SaveAsActionUpdate();
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!SaveAsAction->isEnabled() || !handler)
        return;
    // A picture document starts with its own name made a PDF's.
    QString proposed;
    if (!isPdf(handler)) {
        const QFileInfo info(handler->FileName);
        // Just the last suffix is dropped: scan.v2.tif is offered as scan.v2.pdf in the same
        // folder. For a PDF the proposal stays empty.
        proposed = info.dir().filePath(info.completeBaseName() + QStringLiteral(".pdf"));
    }
    TPrompter prompter(this);
    QString target = prompter.AskSaveFile(QStringLiteral("Save as"), proposed);
    if (target.isEmpty())
        return;
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".pdf");
    QString error;
    if (!SaveAs(target, error))
        prompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"), error);
}

void TDocumentReaderForm::reportSaved(const QString& path, bool ok, const QString& error)
{
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("saved")},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("ok"), ok},
                               {QStringLiteral("error"), error}});
}

// Writes the document to the named file as a PDF and reports failure through error. A PDF is
// copied by its own handler; anything else is assembled from its pictures. SaveAs calls it either
// with the final name or with a temporary name beside the target.
bool TDocumentReaderForm::writeCopy(TDocumentRenderHandler* handler, const QString& name, QString& error)
{
    if (auto* pdf = dynamic_cast<TPDFDocumentHandler*>(handler)) {
        // The view keeps its turns and the document stays as read, whatever
        // happens after the copy: a later save turns each page once.
        const bool saved = pdf->SaveCopy(name, error, true);
        if (saved)
            pdf->OutlineModified = false;
        // Done after a failed copy too, so that the pages on screen match the document again in
        // either case.
        if (m_reader->Document() == handler)
            m_reader->UpdatePages();
        return saved;
    }
    // Pictures, TIFF and comic books: one page per picture, never asking for
    // a password.
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    pdf::engine::TSplitMergeAppend assembler(params);
    // The output is begun, filled and ended in that order, and the file counts as written only
    // when all three succeed. Where the assembler gives no reason, a general message takes its
    // place so that error is not left empty.
    if (!assembler.BeginOutput(name, 16, nullptr)) {
        error = assembler.LastError.isEmpty() ? translated("The file could not be created") : assembler.LastError;
        return false;
    }
    if (!assembler.AppendFile(handler->FileName, QString(), 1, nullptr, QByteArrayLiteral("1-"), QByteArray())) {
        // A picture that cannot be decoded stops the save: no short PDF.
        error = QStringLiteral("%1: %2").arg(QFileInfo(handler->FileName).fileName(),
                                            assembler.LastError.isEmpty() ? translated("The pictures could not be read")
                                                                          : assembler.LastError);
        assembler.Answer = pdf::engine::smaCancel;
        return false;
    }
    if (!assembler.EndOutput()) {
        error = assembler.LastError.isEmpty() ? translated("The file could not be written") : assembler.LastError;
        return false;
    }
    return true;
}

// Saves the current document under the target name. If no tab shows the target, it is written
// directly; otherwise a full copy is made first, the tabs release the file, and the copy then
// takes its place. Outcomes are passed to reportSaved, including the early failures.
bool TDocumentReaderForm::SaveAs(const QString& target, QString& error)
{
    error.clear();
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!handler || !handler->Loaded) {
        error = translated("No document is open");
        reportSaved(target, false, error);
        return false;
    }
    // The tabs of both views that show the target.
    struct Shown {
        TDocumentReaderForm* view;
        int index;
        bool active;
    };
    std::vector<Shown> shown;
    const auto look = [&](TDocumentReaderForm* view) {
        if (!view)
            return;
        int index = -1;
        TDocumentRenderHandler* found = view->FindDocumentTab(target, index);
        // An index without a handler is a tab that has no document yet and still counts. A tab
        // with a document other than a PDF counts only if its file really is the target.
        if (index >= 0 && (!found || isPdf(found) || IsSameFile(target, found->FileName)))
            shown.push_back({view, index, view->DocumentTabs->ActiveIndex() == index});
    };
    look(this);
    // The second view is searched just from the main one, and not if it is this same form, so a
    // tab is not listed twice.
    if (!m_splitView && SecondView && SecondView != this)
        look(SecondView.data());
    const bool deleteOnClose = handler->DeleteOnClose;

    if (shown.empty()) {
        if (!writeCopy(handler, target, error)) {
            reportSaved(target, false, error);
            return false;
        }
        // A temporary document is now a file of the person's: shown from there.
        if (deleteOnClose)
            OpenFile(target, true, false, false);
        reportSaved(target, true, QString());
        return true;
    }

    // The target is open: the complete copy is made beside it first, and the
    // documents let go only then.
    const QFileInfo info(target);
    QTemporaryFile placeholder(info.absoluteDir().filePath(QStringLiteral(".tessivo-saveas-XXXXXX.pdf")));
    // Removal is in this method's hands from here on: the finished file must outlive the
    // placeholder object, so the failure paths below delete it by name.
    placeholder.setAutoRemove(false);
    if (!placeholder.open()) {
        error = placeholder.errorString();
        reportSaved(target, false, error);
        return false;
    }
    const QString written = placeholder.fileName();
    // Closed before writeCopy opens the same name for its own output; the placeholder has served
    // to reserve a unique name.
    placeholder.close();
    if (!writeCopy(handler, written, error)) {
        QFile::remove(written);
        reportSaved(target, false, error);
        return false;
    }
    // The current document may itself be among those released, so its handler is not used after
    // this loop. The tab index is looked up again for each entry instead of relying on the one
    // stored earlier.
    for (const Shown& s : shown) {
        int index = -1;
        TDocumentRenderHandler* tabHandler = s.view->FindDocumentTab(target, index);
        s.view->ReleaseTabDocument(tabHandler, index, target);
    }
    int code = 0;
    // A failed replacement does not return early: the tabs have already let the target go, so the
    // active ones must be reopened in either case.
    const bool replaced = CommitFileSafely(written, target, {}, &code);
    if (!replaced) {
        QFile::remove(written);
        error = translated("Unable to replace file") + QStringLiteral(": ") + SystemErrorText(code);
    }
    // Where the tab was active the target shows again: the new file, or the
    // old one when it could not be replaced.
    for (const Shown& s : shown)
        if (s.active && s.index < s.view->DocumentTabs->Count()) {
            s.view->DocumentTabs->SetActiveIndex(s.index);
            s.view->OpenFile(target, true, false, false);
        }
    reportSaved(target, replaced, error);
    return replaced;
}

} // namespace tessivo::reader
