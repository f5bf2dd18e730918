#pragma once
// Routines that windows share: mouse and key state, placing and activating
// windows, enabling control trees, widening combo lists, and the clipboard
// as Unicode text.

#include <QJsonObject>
#include <QString>

#include <functional>

class QComboBox;
class QDialog;
class QFontMetrics;
class QWidget;

namespace tessivo {

class TOperationsOptionsForm;

// Virtual key numbers that IsKeyDown answers.
enum : int {
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04,
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
};

// Whether the logical button (0 left, 1 right) is down; other numbers: false.
bool IsMouseButtonDownAsync(int button);
bool IsMouseButtonDown(int button);

// Shift, Control and Alt (and their left and right forms) from the keyboard
// modifiers; other keys from the key events the program's own windows
// received (the window system tells no program about keys pressed
// elsewhere).
bool IsKeyDown(int virtualKey);
// The virtual key of a Qt key (0 when none stands for it).
int VirtualKeyOfQtKey(int qtKey);

// Centres the form over its owner's window (the main form when it has no
// owner); a negative left or top becomes 0; the size stays.
void CenterFormOnOwner(QWidget* form);

// Moves or widens a window so that at least 100 pixels of it stay on the
// work area of its screen (for a window: relative to the area's origin).
void KeepControlOnWorkArea(QWidget* control);

// Shows the window normal, raises and activates it; true when it is the
// active window once the events are processed (a window system may refuse).
bool ForceForegroundWindow(QWidget* window);

// A tool window has been shown: the application takes its caption, the
// window comes to the front on the work area, and the window driver (when
// active) reports it under driverName with the window's details.
void ToolWindowShown(QWidget* window, const QString& driverName, std::function<QJsonObject()> details);

// The control and every control inside it.
void SetEnabledRecursive(bool enabled, QWidget* control);

// Widens the drop-down list to its widest item + 12 pixels (+ a scroll bar
// when the list scrolls); with name=value items, the widest name.
void FitComboDropDownWidth(QComboBox* combo);

// The file name shortened to fit width pixels in the font: leading folders
// give way to "/.../" one by one, then only the name remains.
QString MinimizeName(const QString& fileName, const QFontMetrics& metrics, int width);

// The clipboard's text ("" when it holds none).
QString GetClipboardWideText();
// Puts the text on the clipboard; an empty text changes nothing.
void SetClipboardTextW(const QString& text);

// The drop-down of a window whose only operation option is keeping the
// files' dates: that check box alone, showing keepDates, placed to the right
// of button at its top and kept on the work area. onHide receives the
// check box's state when the drop-down hides; it closes then.
TOperationsOptionsForm* ShowFileDatesOptions(QWidget* owner, QWidget* button, bool keepDates, int helpContext,
                                             std::function<void(bool keepDates)> onHide);

// A tool window as the program's run: shown, driven when the window driver
// asks, and its message loop run until it closes. The exit code is the
// loop's, or 1 when failed says the last run left files undone.
int ExecToolWindow(QDialog* form, const std::function<bool()>& failed);

} // namespace tessivo
