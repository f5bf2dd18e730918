#pragma once
// The program's small dialogs: message boxes with translated buttons and
// remembered answers, save dialogs with one extra check box or button, file
// and folder pickers, an input box. With nobody to answer
// (TESSIVO_NONINTERACTIVE=1) every one of them writes its text as one line on
// standard error and takes the answer that keeps the user's files
// (KeepingAnswerFor; file and folder pickers and the input box: cancel).

#include "core/base/Messages.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QImage>
#include <functional>

class QFileDialog;
class QLineEdit;
class QWidget;

namespace tessivo {

// Buttons beyond those of Messages.h, and their answers.
enum : int { mbAll = 0x080, mbNoToAll = 0x100, mbYesToAll = 0x200, mbHelp = 0x400 };
enum : int { mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrHelp = -1 };
// Set in the answer of MessageDlgDontShowAgain when the caller stores it.
inline constexpr int DontShowAgainChecked = 0x80;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The task-dialog style is the only one here.
bool IsWindowsVistaOrLater();

// The default button of a box a person sees: OK, else Yes, else Retry, else
// the first button in the set.
int DefaultAnswerFor(int buttons);
// The answer a box takes when nobody can answer it: the one that leaves the
// user's files as they are and changes nothing more. A box of one button
// takes it; a question takes Cancel, else Abort, else No, else Ignore, and
// only a set without any of them its default button.
int KeepingAnswerFor(int buttons);

// A message box with a title (main text), a text and one caption per button
// of the set, in the order Yes, No, OK, Cancel, Abort, Retry, Ignore, All,
// NoToAll, YesToAll, Help. The answer is the button's modal result.
// defaultAnswer (a ModalResult, 0: DefaultAnswerFor) is the default button.
int TaskMessageDlg(const QString& caption, const QString& title, const QString& text, TMsgDlgType type,
                   int buttons, const QStringList& captions, const QFont* font = nullptr, int defaultAnswer = 0);

// A message with a "Don't show me again." box. A checked answer (not Cancel)
// is remembered under root + "DialogsState", value "DV" + TextHashKey(text),
// and returned at once the next time; with callerStores it is not stored but
// returned with DontShowAgainChecked set.
int MessageDlgDontShowAgain(const QString& caption, const QString& text, int buttons, bool callerStores,
                            const QString& rootPath);

// A message with a check box; checked receives its state.
int MessageDlgWithCheckBox(const QString& caption, const QString& message, const QString& checkCaption,
                           bool& checked, int buttons);

// The handler of ShowMessage (core/base) in the windowed program.
int ShowMessageDialog(const MessageRequest& request);

// ---- File dialogs ------------------------------------------------------------------

enum TOpenOption : int {
    ofOverwritePrompt = 0x1,
    ofAllowMultiSelect = 0x2,
    ofFileMustExist = 0x4,
    ofPathMustExist = 0x8,
    ofNoChangeDir = 0x10,
    ofForceShowHidden = 0x20,
    ofNoDereferenceLinks = 0x40,
};

// A file dialog as the caller sets it up: its objectName (the translator
// looks the title up by it), a filter of "description|patterns" pairs, the
// 1-based filter index, and the chosen name(s) afterwards.
struct TFileDialogSetup {
    QString Name;
    QString Title;
    QString Filter;
    int FilterIndex = 1;
    QString DefaultExt;
    QString InitialDir;
    QString FileName;
    QStringList Files;
    int Options = ofOverwritePrompt | ofPathMustExist;
    QWidget* Owner = nullptr;
};

// "Text files (*.txt)|*.txt|All|*" -> the dialog's name filters; blanks in
// descriptions stay.
QStringList FilterToNameFilters(const QString& filter);

// The dialog as built for a set-up (for callers that add their own parts).
QFileDialog* CreateFileDialog(const TFileDialogSetup& setup, bool save);

// A save dialog with one more check box below the file-type box.
bool ExecuteSaveDialogWithCheckBox(TFileDialogSetup& dialog, const QString& checkCaption, bool& checked);
// A save dialog with one more push button; a click calls onClick with the dialog.
bool ExecuteSaveDialogWithButton(TFileDialogSetup& dialog, const QString& buttonCaption,
                                 const std::function<void(QFileDialog*)>& onClick);
// A save dialog that opens in the folder of fileName (not InitialDir).
bool ExecuteSaveDialogW(TFileDialogSetup& dialog, QString& fileName);
// An open dialog; Files holds the chosen names and FileName the first.
bool ExecuteOpenDialogW(TFileDialogSetup& dialog);

// Picks a folder, starting at folder when it exists; folder receives the
// choice without a trailing '/'.
bool BrowseForFolderW(const QString& title, const QString& rootFolder, QString& folder, bool newStyle = true);
bool BrowseForFolder(const QString& title, const QString& rootFolder, QString& folder, bool newStyle = true);

// Centres a window on the screen of the active form (the main form when none
// is active), a third of the free height from the top.
void CenterDialogOnMonitor(QWidget* window);

// An input box with translated buttons; value changes only on OK.
bool InputQueryTranslated(const QFont* font, const QString& caption, const QString& prompt, QString& value);

// The standard edit menu of an edit, at its centre (from the keyboard) or at
// the mouse: Undo when the edit can undo; Cut, Copy and Delete with text
// selected; Paste when the clipboard holds text (also on a read-only edit,
// which then keeps its text); Select All when there is text. The chosen
// command is carried out on the edit.
void ShowEditContextMenu(QLineEdit* edit, bool fromKeyboard);

} // namespace tessivo

namespace tessivo {

// Average width of the letters A-Z and a-z and their height in a font: the
// dialog-unit base of the small dialogs.
QSize GetAverageCharSize(const QFont& font);

// An open dialog for pictures with a preview of the selected file beside the
// list ("PictureLabel" with its size, "PaintPanel" with the picture, or
// "(None)"), and a "Preview" button that shows it in a window of its own
// ("PreviewForm", closed by Escape). Captions are translated.
bool ExecuteOpenPictureDialog(TFileDialogSetup& dialog);
// Pictures the dialog's own readers do not know (the picture classes a
// window registers while it lives): the loader answers the picture of a
// file, or a null image. An empty loader removes it.
using TPicturePreviewLoader = std::function<QImage(const QString& fileName)>;
void SetPicturePreviewLoader(TPicturePreviewLoader loader);

} // namespace tessivo
