/*
 * Gives the tool windows their shared helpers: key and mouse state, placement, activation, combo
 * widths, clipboard text and the frame around a window's run. Key state rests on one shared event
 * filter that records presses and releases as Qt delivers them; IsKeyDown combines it with the
 * modifiers and mouse buttons Qt reports. A window run through ExecToolWindow is shown, handed to
 * the window driver and kept in the event loop until it finishes. ToolWindowShown builds on the
 * activation and placement helpers and reports to the driver last, after the window has been
 * placed. Calls belong on the GUI thread.
 */
#include "WindowRoutines.h"

#include "FormBase.h"
#include "PDFOperationsOptionsFrm.h"
#include "WindowDriver.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStringList>
#include <QThread>

namespace tessivo {

namespace {

// The state is the one Qt knows from the events it has handled so far, so it does not change
// inside a long loop that processes no events.
bool logicalButtonDown(int button)
{
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    switch (button) {
    case 0: return buttons & Qt::LeftButton;
    case 1: return buttons & Qt::RightButton;
    default: return false;
    }
}

// Keys that the program's windows saw go down and not yet up.
class KeyStateTracker : public QObject {
public:
    // Holds virtual key numbers, not Qt keys; a key that VirtualKeyOfQtKey answers with 0 is not
    // entered.
    QSet<int> down;

    // Installed on the application object, so it sees events before the widgets do; it only
    // records and returns false, so nothing is withheld from them.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        // A key taken as a shortcut can arrive as ShortcutOverride with no KeyPress after it, so
        // both count as down; a second insert into the set changes nothing.
        case QEvent::ShortcutOverride: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (const int vk = VirtualKeyOfQtKey(key->key()))
                down.insert(vk);
            break;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Some window systems send release and press pairs while a key is held; skipping the
            // auto-repeated releases keeps such a key down.
            if (!key->isAutoRepeat())
                down.remove(VirtualKeyOfQtKey(key->key()));
            break;
        }
        case QEvent::ApplicationDeactivate:
            // Releases outside the program are never seen.
            down.clear();
            break;
        default: break;
        }
        return false;
    }
};

KeyStateTracker* tracker = nullptr;

// Runs at application start and again from IsKeyDown; the pointer check keeps it to one filter,
// and without an application object it does nothing.
void installKeyTracker()
{
    if (tracker || !QCoreApplication::instance())
        return;
    tracker = new KeyStateTracker;
    QCoreApplication::instance()->installEventFilter(tracker);
}

} // namespace

// Key events count from the start of the application.
Q_COREAPP_STARTUP_FUNCTION(installKeyTracker)

bool IsMouseButtonDownAsync(int button) { return logicalButtonDown(button); }
bool IsMouseButtonDown(int button) { return logicalButtonDown(button); }

int VirtualKeyOfQtKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x41 + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0x30 + (key - Qt::Key_0);
    // The ranges are mapped by offset: C gives 0x41 + 2 = 0x43, and F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    // Qt reports Shift+Tab as Key_Backtab, so both must answer as the one Tab key.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
    }
}

bool IsKeyDown(int vk)
{
    installKeyTracker();
    // This asks the window system itself, so a modifier pressed while another program was active
    // is seen too, which the tracker would miss.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    switch (vk) {
    // Qt's modifier flags do not tell left from right, so the three forms share one answer.
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return mods & Qt::ShiftModifier;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return mods & Qt::ControlModifier;
    case VK_MENU: case VK_LMENU: case VK_RMENU: return mods & Qt::AltModifier;
    case VK_LBUTTON: return logicalButtonDown(0);
    case VK_RBUTTON: return logicalButtonDown(1);
    case VK_MBUTTON: return QGuiApplication::mouseButtons() & Qt::MiddleButton;
    default: return tracker && tracker->down.contains(vk);
    }
}

void CenterFormOnOwner(QWidget* form)
{
    if (!form)
        return;
    // An owned form is centred over the top-level window that holds its parent, not over the
    // parent widget; the main form is not centred on itself.
    QWidget* reference = form->parentWidget() ? form->parentWidget()->window() : MainForm();
    if (!reference || reference == form)
        return;
    const QRect ref = reference->frameGeometry();
    const QRect own = form->frameGeometry();
    // Over an owner at left 100 and 800 wide, a form 300 wide goes to 100 + 250 = 350; one 1200
    // wide would get -100, which becomes 0 below.
    int left = ref.left() + (ref.width() - own.width()) / 2;
    int top = ref.top() + (ref.height() - own.height()) / 2;
    form->move(std::max(left, 0), std::max(top, 0));
}

void KeepControlOnWorkArea(QWidget* control)
{
    if (!control)
        return;
    QScreen* screen = control->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window is placed against the work area; a control inside a window
    // against its parent's coordinates, which start at 0.
    const QPoint origin = control->isWindow() ? area.topLeft() : QPoint(0, 0);
    int left = control->x() - origin.x();
    int top = control->y() - origin.y();
    int width = control->width();
    const int w = area.width(), h = area.height();
    // A control that starts even 1 pixel left of the area is set 100 pixels in, not at the edge;
    // the top is treated alike.
    if (left < 0)
        left = 100;
    // With left 20 and width 50 the right end lies at 70, so the width becomes 80. On an area 1920
    // wide, a left of 1900 becomes 1820.
    if (left + width < 100)
        width = 100 - left;
    else if (left > w - 100)
        left = w - 100;
    if (top < 0)
        top = 100;
    if (top > h - 100)
        top = h - 100;
    if (width != control->width())
        control->resize(width, control->height());
    control->move(left + origin.x(), top + origin.y());
}

bool ForceForegroundWindow(QWidget* window)
{
    if (!window)
        return false;
    window = window->window();
    if (window->isMinimized())
        window->showNormal();
    if (window->isVisible() && window->isActiveWindow())
        return true;
    if (!window->isVisible())
        window->showNormal();
    window->raise();
    window->activateWindow();
    // Activation arrives as an event from the window system; Wayland
    // compositors may refuse it, which then answers false.
    const QDeadlineTimer deadline(500);
    // Waits half a second at most. Other events are delivered meanwhile, so handlers of any window
    // can run before this function returns.
    while (!window->isActiveWindow() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window->isActiveWindow())
            QThread::msleep(5);
    }
    return window->isActiveWindow();
}

// Each widget gets its own flag, so children that were disabled one by one are enabled again too,
// which enabling the parent alone would not do.
void SetEnabledRecursive(bool enabled, QWidget* control)
{
    if (!control)
        return;
    control->setEnabled(enabled);
    // Dialogs and other child windows are left as they are, along with what they hold.
    for (QWidget* child : control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            SetEnabledRecursive(enabled, child);
}

void FitComboDropDownWidth(QComboBox* combo)
{
    if (!combo || combo->count() == 0)
        return;
    int width = combo->width();
    if (combo->count() > combo->maxVisibleItems())
        width += combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
    const QFontMetrics fm(combo->font());
    // The first item decides for the whole list: with "A4=210x297" first, the items are measured
    // up to their first '=', and one without '=' counts as empty.
    const bool names = combo->itemText(0).contains(u'=');
    for (int i = 0; i < combo->count(); ++i) {
        QString text = combo->itemText(i);
        if (names) {
            const qsizetype eq = text.indexOf(u'=');
            text = eq >= 0 ? text.left(eq) : QString();
        }
        width = std::max(width, fm.horizontalAdvance(text) + 12);
    }
    if (width > combo->width())
        combo->view()->setMinimumWidth(width);
}

QString GetClipboardWideText()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void SetClipboardTextW(const QString& text)
{
    if (text.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QString MinimizeName(const QString& fileName, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(fileName) <= width)
        return fileName;
    const qsizetype slash = fileName.lastIndexOf('/');
    // A bare name has no folders to give up, so it is returned whole even when it is too wide.
    if (slash < 0)
        return fileName;
    const QString name = fileName.mid(slash + 1);
    // The folders after the root, the first given up first.
    QStringList folders = fileName.left(slash).split('/', Qt::SkipEmptyParts);
    const QString root = fileName.startsWith('/') ? QStringLiteral("/") : QString();
    // "/home/work/docs/a.pdf" is tried as "/.../work/docs/a.pdf", "/.../docs/a.pdf" and
    // "/.../a.pdf"; the first that fits is returned.
    while (!folders.isEmpty()) {
        folders.removeFirst();
        QString shortened = root + QStringLiteral(".../");
        if (root.isEmpty())
            shortened = QStringLiteral(".../");
        for (const QString& f : folders)
            shortened += f + '/';
        shortened += name;
        if (metrics.horizontalAdvance(shortened) <= width)
            return shortened;
    }
    return name;
}

// The form deletes itself when it closes, so the returned pointer must not be used after that;
// button must not be null.
TOperationsOptionsForm* ShowFileDatesOptions(QWidget* owner, QWidget* button, bool keepDates, int helpContext,
                                             std::function<void(bool keepDates)> onHide)
{
    auto* drop = new TOperationsOptionsForm(owner);
    drop->setAttribute(Qt::WA_DeleteOnClose);
    drop->HelpContext = helpContext;
    drop->HidePageTabs();
    for (QWidget* w : std::initializer_list<QWidget*>{
             drop->KeepLayersCheckBox, drop->GroupLayersByDocumentCheckBox, drop->KeepBookmarksCheckBox,
             drop->GroupBookmarksByDocumentCheckBox, drop->AlwaysAddBookmarksCheckBox, drop->BookmarkName,
             drop->BookmarkNameLabel, drop->BookmarkNameEditBtn, drop->AddBlankPageToOddNPagesPDFs, drop->Bevel1,
             drop->Bevel2, drop->ScalePageWithImagesDPI, drop->DefaultImagesDPI, drop->DefaultImagesDPILabel})
        w->setVisible(false);
    drop->DontChangeFileDateAttributesCheckBox->setVisible(true);
    drop->DontChangeFileDateAttributesCheckBox->setChecked(keepDates);
    drop->OnHide = [onHide = std::move(onHide)](TOperationsOptionsForm* f) {
        if (onHide)
            onHide(f->DontChangeFileDateAttributesCheckBox->isChecked());
    };
    // The size is taken after the other controls are hidden, so the drop-down shrinks to what is
    // left and is placed with that size.
    drop->adjustSize();
    drop->move(button->mapToGlobal(QPoint(button->width(), 0)));
    KeepControlOnWorkArea(drop);
    drop->show();
    return drop;
}

// An empty failed is not allowed, as it is called whenever the loop ends with 0; another code,
// such as ExitDriveError, is passed on unchanged.
int ExecToolWindow(QDialog* form, const std::function<bool()>& failed)
{
    // Calling quit while no loop runs has no effect; the queued connection leaves it to the event
    // loop, so a form that finishes before exec starts can still end the run.
    QObject::connect(form, &QDialog::finished, qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    form->show();
    TWindowDriver::Drive(form);
    const int code = QApplication::exec();
    // Files the last run could not do are said in the window and the run
    // log, and in the exit code.
    return code == 0 && failed() ? 1 : code;
}

void ToolWindowShown(QWidget* window, const QString& driverName, std::function<QJsonObject()> details)
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo - ") + window->windowTitle());
    // Activation comes first because it can restore a minimized window, whose position is then
    // checked.
    ForceForegroundWindow(window);
    KeepControlOnWorkArea(window);
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(window, driverName, std::move(details));
}

} // namespace tessivo
