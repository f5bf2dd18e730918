/*
 * Builds the program's modal boxes and pickers, runs them, and turns what the user did into a
 * modal result or a changed set-up. Message boxes go through buildBox, which maps each button to
 * its result, and the map is read before the box is deleted. Save and open dialogs go from
 * CreateFileDialog to runFileDialog, which also destroys them. Message boxes test IsNonInteractive
 * and answer without a window, while pickers and the input box test TWindowDriver::Unattended and
 * take a prepared answer if there is one. Callers' values are written back only on acceptance,
 * except the check box state of MessageDlgWithCheckBox.
 */
#include "core/ui/Dialogs.h"

#include "core/base/Registry.h"
#include "core/ui/FormBase.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

namespace tessivo {

namespace {
// Ties a bit of a button set to the modal result it gives, the English caption handed to the
// translator, and the role by which Qt places the button.
struct ButtonKind {
    int button;
    int result;
    const char* english;
    QMessageBox::ButtonRole role;
};
// The order in which buttons appear and take their captions.
const ButtonKind kButtons[] = {
    {mbYes, mrYes, "Yes", QMessageBox::YesRole},
    {mbNo, mrNo, "No", QMessageBox::NoRole},
    {mbOK, mrOk, "OK", QMessageBox::AcceptRole},
    {mbCancel, mrCancel, "Cancel", QMessageBox::RejectRole},
    {mbAbort, mrAbort, "Abort", QMessageBox::RejectRole},
    {mbRetry, mrRetry, "Retry", QMessageBox::AcceptRole},
    {mbIgnore, mrIgnore, "Ignore", QMessageBox::AcceptRole},
    {mbAll, mrAll, "All", QMessageBox::YesRole},
    {mbNoToAll, mrNoToAll, "No to All", QMessageBox::NoRole},
    {mbYesToAll, mrYesToAll, "Yes to All", QMessageBox::YesRole},
    {mbHelp, mrHelp, "Help", QMessageBox::HelpRole},
};

// Writes one message as one line on standard error and flushes it at once. Without a caption the
// text stands alone, with no leading colon.
void writeLine(const QString& caption, const QString& text)
{
    QString line = caption.isEmpty() ? text : caption + ": " + text;
    // The pair \r\n goes first so that it becomes one blank; replacing the single characters first
    // would leave two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// A confirmation shares the information icon, and mtCustom falls to the default and shows none.
QMessageBox::Icon iconFor(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation:
    case mtConfirmation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QWidget* ownerWindow()
{
    if (QWidget* w = QApplication::activeWindow())
        return w;
    return MainForm();
}

// A message box with a button per kind in the set; the map gives each
// button's modal result.
struct Box {
    // Owned by whoever called buildBox: runBox deletes it, and callers that run the box themselves
    // must do so.
    QMessageBox* box;
    // The keys are buttons owned by the box, so a clicked button has to be looked up before the
    // box is deleted.
    std::map<QAbstractButton*, int> results;
};

// Makes the box but does not run it, so that callers can still add an informative text, a font or
// a check box. A button becomes the default when its result equals defaultAnswer.
Box buildBox(const QString& caption, const QString& text, TMsgDlgType type, int buttons,
             const QStringList& captions, int defaultAnswer)
{
    Box b;
    b.box = new QMessageBox(ownerWindow());
    b.box->setObjectName("MessageForm");
    b.box->setWindowTitle(caption);
    b.box->setText(text);
    b.box->setIcon(iconFor(type));
    int k = 0;
    for (const ButtonKind& kind : kButtons) {
        if (!(buttons & kind.button))
            continue;
        // k counts only the buttons in the set, so captions follow the order of kButtons, not of
        // the bits passed. With No and OK in the set and the one caption "Keep", No shows "Keep"
        // and OK falls back to its translated English word.
        const QString label = k < captions.size() ? captions[k] : TranslateText(QLatin1String(kind.english));
        ++k;
        QPushButton* pb = b.box->addButton(label, kind.role);
        b.results[pb] = kind.result;
        if (kind.result == defaultAnswer)
            b.box->setDefaultButton(pb);
        // Escape and the window's close button act as Cancel, or as No when the set has no Cancel.
        if (kind.button == mbCancel || (kind.button == mbNo && !(buttons & mbCancel)))
            b.box->setEscapeButton(pb);
    }
    return b;
}

// Runs the box, deletes it and answers the clicked button's result, or cancelled when no button of
// the map was clicked. The pointer in b is dangling afterwards.
int runBox(Box& b, int cancelled)
{
    b.box->exec();
    const auto it = b.results.find(b.box->clickedButton());
    const int r = it == b.results.end() ? cancelled : it->second;
    delete b.box;
    return r;
}
} // namespace

bool IsWindowsVistaOrLater() { return true; }

// The fixed preferences come before the table order: Yes with OK gives mrOk although Yes stands
// first in kButtons. An empty set gives mrNone.
int DefaultAnswerFor(int buttons)
{
    if (buttons & mbOK)
        return mrOk;
    if (buttons & mbYes)
        return mrYes;
    if (buttons & mbRetry)
        return mrRetry;
    for (const ButtonKind& kind : kButtons)
        if (buttons & kind.button)
            return kind.result;
    return mrNone;
}

int KeepingAnswerFor(int buttons)
{
    // The order of this list decides, not that of kButtons: Yes, No and Cancel together give
    // mrCancel although No precedes Cancel in the table. A set of OK alone matches nothing here
    // and gets mrOk from DefaultAnswerFor.
    for (const int button : {mbCancel, mbAbort, mbNo, mbIgnore})
        if (buttons & button)
            for (const ButtonKind& kind : kButtons)
                if (kind.button == button)
                    return kind.result;
    return DefaultAnswerFor(buttons);
}

int TaskMessageDlg(const QString& caption, const QString& title, const QString& text, TMsgDlgType type,
                   int buttons, const QStringList& captions, const QFont* font, int defaultAnswer)
{
    // A shell library may run in a host of another toolkit, where no widget
    // can be made: the text then goes where a non-interactive run puts it.
    if (IsNonInteractive() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        writeLine(caption, title.isEmpty() ? text : title + " " + text);
        return KeepingAnswerFor(buttons);
    }
    Box b = buildBox(caption, title, type, buttons, captions, defaultAnswer ? defaultAnswer : DefaultAnswerFor(buttons));
    b.box->setInformativeText(text);
    if (font)
        b.box->setFont(*font);
    // A box ended without a known button counts as Cancel only if Cancel was offered; otherwise
    // the caller gets mrNone and must be ready for it.
    return runBox(b, (buttons & mbCancel) ? mrCancel : mrNone);
}

int MessageDlgDontShowAgain(const QString& caption, const QString& text, int buttons, bool callerStores,
                            const QString& rootPath)
{
    // The value name comes from the text before translation, so a remembered answer still applies
    // after the language is changed. Changing the source text makes it a new question.
    const QString valueName = "DV" + TextHashKey(text);
    QString root = rootPath;
    if (!root.endsWith('\\'))
        root += '\\';
    const QString key = root + "DialogsState";
    // The stored answer is looked up before the non-interactive test, so a remembered choice also
    // holds when nobody can answer. A read that throws counts as nothing remembered, and the
    // question is asked.
    if (!callerStores) {
        TRegistry reg(false);
        try {
            if (reg.OpenKeyReadOnly(key) && reg.ValueExists(valueName))
                return reg.ReadInteger(valueName);
        } catch (const std::exception&) {
        }
    }
    QString shown = TranslateText(text);
    // Message texts write a line break as "/n" in either case. It is replaced after the
    // translation, since the translator must see the text as it was written.
    shown.replace(QRegularExpression(QStringLiteral("/n"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("\n"));
    if (IsNonInteractive()) {
        writeLine(caption, shown);
        return KeepingAnswerFor(buttons);
    }
    Box b = buildBox(caption, shown, mtCustom, buttons, {}, DefaultAnswerFor(buttons));
    auto* check = new QCheckBox(TranslateText(QStringLiteral("Don't show me again.")));
    check->setObjectName("DontShowAgainCheckBox");
    // The message box takes ownership of the check box, so its state has to be read before the box
    // is deleted below.
    b.box->setCheckBox(check);
    b.box->exec();
    const auto it = b.results.find(b.box->clickedButton());
    const int result = it == b.results.end() ? mrCancel : it->second;
    const bool checked = check->isChecked();
    delete b.box;
    // Cancel is never remembered, even with the box ticked; otherwise the question would cancel
    // itself from then on.
    if (result == mrCancel || !checked)
        return result;
    // The flag is added to the result in one integer: mrAll (8) with 0x80 comes back as 0x88, and
    // the caller has to separate the two.
    if (callerStores)
        return result | DontShowAgainChecked;
    TRegistry reg(true);
    try {
        if (reg.OpenKey(key, true))
            reg.WriteInteger(valueName, result);
    } catch (const std::exception&) {
        // Nothing is stored when the key cannot be written.
    }
    return result;
}

// The message and the check caption are shown as passed in; only the buttons are translated here.
// In a non-interactive run checked keeps the value it came with.
int MessageDlgWithCheckBox(const QString& caption, const QString& message, const QString& checkCaption,
                           bool& checked, int buttons)
{
    if (IsNonInteractive()) {
        writeLine(caption, message);
        return KeepingAnswerFor(buttons);
    }
    Box b = buildBox(caption, message, mtCustom, buttons, {}, DefaultAnswerFor(buttons));
    auto* check = new QCheckBox(checkCaption);
    check->setObjectName("MessageCheckBox");
    check->setChecked(checked);
    b.box->setCheckBox(check);
    b.box->exec();
    const auto it = b.results.find(b.box->clickedButton());
    const int result = it == b.results.end() ? mrCancel : it->second;
    // The state is handed back whichever button was pressed, Cancel included, so callers should
    // look at the result before they use it.
    checked = check->isChecked();
    delete b.box;
    return result;
}

// Unlike the other message boxes, this one answers an unattended run with the request's own
// defaultAnswer, not with KeepingAnswerFor. The same value is the answer when a box without Cancel
// ends with no known button.
int ShowMessageDialog(const MessageRequest& r)
{
    if (IsNonInteractive() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        writeLine(r.caption, r.text);
        return r.defaultAnswer;
    }
    // Request types not listed in the switch are shown as information.
    TMsgDlgType type = mtInformation;
    switch (r.type) {
    case MsgDlgType::Warning: type = mtWarning; break;
    case MsgDlgType::Error: type = mtError; break;
    case MsgDlgType::Confirmation: type = mtConfirmation; break;
    default: break;
    }
    Box b = buildBox(r.caption, r.text, type, r.buttons, {}, r.defaultAnswer);
    return runBox(b, (r.buttons & mbCancel) ? mrCancel : r.defaultAnswer);
}

// ---- File dialogs ------------------------------------------------------------------

QStringList FilterToNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    // Parts are taken in pairs, so a last description without patterns is dropped and an empty
    // filter gives an empty list. "Images|*.png;*.bmp" becomes "Images (*.png *.bmp)", because Qt
    // separates patterns by blanks.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << parts[i] + " (" + patterns.simplified() + ")";
    }
    return out;
}

// Builds the dialog without showing it. The caller owns the result; in this code runFileDialog
// deletes it.
QFileDialog* CreateFileDialog(const TFileDialogSetup& s, bool save)
{
    auto* d = new QFileDialog(s.Owner ? s.Owner : ownerWindow());
    // Our own dialog: the extra controls need its layout.
    d->setOption(QFileDialog::DontUseNativeDialog, true);
    d->setObjectName(s.Name.isEmpty() ? QStringLiteral("FileDialog") : s.Name);
    d->setWindowTitle(s.Title);
    d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (save)
        d->setFileMode(QFileDialog::AnyFile);
    else
        d->setFileMode((s.Options & ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Qt's option is the negative of ours: the question before overwriting is asked when
    // ofOverwritePrompt is set, as it is by default.
    d->setOption(QFileDialog::DontConfirmOverwrite, !(s.Options & ofOverwritePrompt));
    d->setOption(QFileDialog::DontResolveSymlinks, (s.Options & ofNoDereferenceLinks) != 0);
    if (s.Options & ofForceShowHidden)
        d->setFilter(d->filter() | QDir::Hidden);
    const QStringList filters = FilterToNameFilters(s.Filter);
    if (!filters.isEmpty()) {
        d->setNameFilters(filters);
        // FilterIndex counts from 1, so 2 selects filters[1]. An index of 0 is raised to the first
        // filter, and one past the end falls back to the first as well.
        d->selectNameFilter(filters.value(std::max(0, s.FilterIndex - 1), filters.front()));
    }
    QString ext = s.DefaultExt;
    // The set-up may give the extension as ".txt" or "txt"; one leading dot is dropped.
    if (ext.startsWith('.'))
        ext.remove(0, 1);
    d->setDefaultSuffix(ext);
    if (!s.InitialDir.isEmpty())
        d->setDirectory(s.InitialDir);
    // Only the name part is proposed, and a folder in FileName is ignored here. ExecuteSaveDialogW
    // and ExecuteOpenDialogW therefore carry that folder over into InitialDir beforehand.
    if (!s.FileName.isEmpty())
        d->selectFile(QFileInfo(s.FileName).fileName());
    // The title is an item of the form that owns the dialog.
    if (!s.Name.isEmpty()) {
        const QWidget* ownerForm = s.Owner ? s.Owner->window() : nullptr;
        if (ownerForm)
            d->setWindowTitle(Translator().TranslateItem(FormOwnerName(ownerForm->objectName()), s.Name, s.Title));
    }
    return d;
}

namespace {
// Runs the dialog, or takes the prepared answer when unattended, and deletes d on either path, so
// callers must not touch d or its children afterwards. s changes only when the answer is true.
bool runFileDialog(TFileDialogSetup& s, QFileDialog* d)
{
    if (TWindowDriver::Unattended()) {
        // The files of a drive file's answer, as for the prompter's dialogs.
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        QStringList chosen;
        if (driven && driven->answer == mrOk)
            chosen = driven->paths;
        else if (!driven && IsNonInteractive())
            writeLine(d->windowTitle(), TranslateText(QStringLiteral("A file dialog was cancelled: nobody can answer it")));
        // The dialog's extra check box as the answer ticks it.
        if (driven && driven->check) {
            // Ticking the box emits toggled just as a click would, which is how the state reaches
            // ExecuteSaveDialogWithCheckBox.
            if (auto* box = d->findChild<QCheckBox*>(QStringLiteral("ExtraCheckBox")))
                box->setChecked(*driven->check);
        }
        // Empty names do not count as a choice: an OK answer whose only path is empty is reported
        // and returned as a cancel.
        chosen.removeAll(QString());
        // The report reads the mode and title from the dialog, so it has to come before the
        // delete.
        TWindowDriver::ReportMessage(d->acceptMode() == QFileDialog::AcceptSave ? QStringLiteral("save")
                                                                                 : QStringLiteral("open"),
                                     d->windowTitle(), chosen.join(QLatin1Char('\n')), chosen.isEmpty() ? mrCancel : mrOk);
        delete d;
        if (chosen.isEmpty())
            return false;
        s.Files = chosen;
        s.FileName = chosen.front();
        return true;
    }
    const bool ok = d->exec() == QDialog::Accepted && !d->selectedFiles().isEmpty();
    if (ok) {
        s.Files = d->selectedFiles();
        s.FileName = s.Files.front();
        // Turned back into the 1-based index: the second filter is found at 1 and stored as 2.
        // Without name filters the search gives -1 and FilterIndex stays as it was.
        const int index = int(d->nameFilters().indexOf(d->selectedNameFilter()));
        if (index >= 0)
            s.FilterIndex = index + 1;
    }
    delete d;
    return ok;
}

// Qt's own file dialog lays its parts out in a grid; the widget gets a new last row across all
// columns. With another layout it is simply appended.
void addBelow(QFileDialog* d, QWidget* w)
{
    if (auto* grid = qobject_cast<QGridLayout*>(d->layout()))
        grid->addWidget(w, grid->rowCount(), 0, 1, grid->columnCount());
    else if (d->layout())
        d->layout()->addWidget(w);
}
} // namespace

bool ExecuteSaveDialogWithCheckBox(TFileDialogSetup& dialog, const QString& checkCaption, bool& checked)
{
    QFileDialog* d = CreateFileDialog(dialog, true);
    auto* box = new QCheckBox(checkCaption, d);
    box->setObjectName("ExtraCheckBox");
    box->setChecked(checked);
    addBelow(d, box);
    // runFileDialog destroys the check box along with the dialog, so its state is followed in a
    // local variable that outlives both. It starts equal to checked because toggled reports
    // changes only.
    bool state = checked;
    QObject::connect(box, &QCheckBox::toggled, box, [&state](bool on) { state = on; });
    const bool ok = runFileDialog(dialog, d);
    // A cancelled dialog leaves the caller's flag alone, even if the box was toggled meanwhile.
    if (ok)
        checked = state;
    return ok;
}

bool ExecuteSaveDialogWithButton(TFileDialogSetup& dialog, const QString& buttonCaption,
                                 const std::function<void(QFileDialog*)>& onClick)
{
    QFileDialog* d = CreateFileDialog(dialog, true);
    auto* button = new QPushButton(buttonCaption, d);
    button->setObjectName("ExtraButton");
    addBelow(d, button);
    // With d as the context, the connection ends with the dialog; onClick is copied into the
    // handler and may be empty.
    QObject::connect(button, &QPushButton::clicked, d, [d, onClick] {
        if (onClick)
            onClick(d);
    });
    return runFileDialog(dialog, d);
}

bool ExecuteSaveDialogW(TFileDialogSetup& dialog, QString& fileName)
{
    // A copy is worked on so that the changed InitialDir does not stay in the caller's set-up.
    TFileDialogSetup s = dialog;
    // The dialog opens where the proposed name is, not in InitialDir.
    s.InitialDir = fileName.isEmpty() ? QString() : QFileInfo(fileName).absolutePath();
    s.FileName = fileName;
    QFileDialog* d = CreateFileDialog(s, true);
    const bool ok = runFileDialog(s, d);
    if (ok) {
        fileName = s.FileName;
        dialog.FileName = s.FileName;
        dialog.FilterIndex = s.FilterIndex;
    }
    return ok;
}

bool ExecuteOpenDialogW(TFileDialogSetup& dialog)
{
    TFileDialogSetup s = dialog;
    // A given InitialDir wins; the folder of FileName is used only when there is none.
    if (s.InitialDir.isEmpty() && !s.FileName.isEmpty())
        s.InitialDir = QFileInfo(s.FileName).absolutePath();
    QFileDialog* d = CreateFileDialog(s, false);
    const bool ok = runFileDialog(s, d);
    if (ok) {
        dialog.Files = s.Files;
        dialog.FileName = s.FileName;
        dialog.FilterIndex = s.FilterIndex;
    }
    return ok;
}

bool BrowseForFolderW(const QString& title, const QString& rootFolder, QString& folder, bool newStyle)
{
    QString start = folder;
    // The length test keeps the root "/" from being trimmed to nothing, while "/data/scans//"
    // becomes "/data/scans".
    while (start.size() > 1 && start.endsWith('/'))
        start.chop(1);
    // A folder that no longer exists is not used as the start; the dialog then opens in
    // rootFolder, or in the home folder if that is empty too.
    if (!QFileInfo(start).isDir())
        start.clear();
    if (TWindowDriver::Unattended()) {
        // A drive file's folder answer, whenever it was given, is this
        // dialog's; without one nobody is there to choose.
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        QString chosen;
        if (driven && driven->answer == mrOk && !driven->paths.isEmpty())
            chosen = driven->paths.front();
        else if (!driven && IsNonInteractive())
            writeLine(title, TranslateText(QStringLiteral("A folder dialog was cancelled: nobody can answer it")));
        while (chosen.size() > 1 && chosen.endsWith('/'))
            chosen.chop(1);
        // Reported after the trimming, so the report names the same path that the caller receives.
        // An empty choice is a cancel and leaves folder unchanged.
        TWindowDriver::ReportMessage(QStringLiteral("folder"), title, chosen, chosen.isEmpty() ? mrCancel : mrOk);
        if (chosen.isEmpty())
            return false;
        folder = chosen;
        return true;
    }
    QFileDialog d(ownerWindow());
    d.setObjectName("BrowseForFolderDialog");
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly, true);
    d.setWindowTitle(title);
    d.setDirectory(!start.isEmpty() ? start : (rootFolder.isEmpty() ? QDir::homePath() : rootFolder));
    if (!start.isEmpty())
        CenterDialogOnMonitor(&d);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return false;
    folder = d.selectedFiles().front();
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return true;
}

bool BrowseForFolder(const QString& title, const QString& rootFolder, QString& folder, bool newStyle)
{
    return BrowseForFolderW(title, rootFolder, folder, newStyle);
}

void CenterDialogOnMonitor(QWidget* window)
{
    QWidget* reference = QApplication::activeWindow();
    if (!reference)
        reference = MainForm();
    // Without an active window or a main form, the primary screen is used.
    QScreen* screen = reference ? reference->screen() : QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    const QRect g = screen->geometry();
    const QSize size = window->frameGeometry().size();
    // On a screen 1080 high starting at 0, a window of height 480 is placed at (1080 - 480) / 3 =
    // 200. Adding left and top keeps it on its own screen when several are joined.
    window->move(g.left() + (g.width() - size.width()) / 2, g.top() + (g.height() - size.height()) / 3);
}

bool InputQueryTranslated(const QFont* font, const QString& caption, const QString& prompt, QString& value)
{
    if (TWindowDriver::Unattended()) {
        // A drive file's {"text":…} answers the box; without one nobody can.
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        // An OK answer without any text counts as a cancel, and value then stays as it was.
        const bool typed = driven && driven->answer == mrOk && !driven->paths.isEmpty();
        if (!driven && IsNonInteractive())
            writeLine(caption, prompt);
        // Cut to the same 255 characters that the edit field allows, so a prepared answer cannot
        // exceed a typed one.
        if (typed)
            value = driven->paths.front().left(255);
        TWindowDriver::ReportMessage(QStringLiteral("text"), caption, typed ? value : QString(),
                                     typed ? mrOk : mrCancel);
        return typed;
    }
    QDialog d(ownerWindow());
    d.setObjectName("InputQueryForm");
    d.setWindowTitle(caption);
    if (font)
        d.setFont(*font);
    auto* label = new QLabel(prompt, &d);
    auto* edit = new QLineEdit(value, &d);
    edit->setObjectName("InputEdit");
    edit->setMaxLength(255);
    edit->selectAll();
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* ok = buttons->addButton(TranslateText(QStringLiteral("OK")), QDialogButtonBox::AcceptRole);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(TranslateText(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName("CancelButton");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    // At least 45 average characters wide, measured in the dialog's font, which is why the
    // caller's font is set beforehand.
    const int width = QFontMetrics(d.font()).averageCharWidth() * 45;
    d.setMinimumWidth(width);
    SetFormPosition(&d, poScreenCenter);
    if (d.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

void ShowEditContextMenu(QLineEdit* edit, bool fromKeyboard)
{
    if (!edit)
        return;
    const bool selected = edit->hasSelectedText();
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Not the edit's child: it lives on this stack and the edit may go
    // while the menu is open.
    QMenu menu;
    menu.setObjectName(QStringLiteral("EditContextMenu"));
    // Adds a translated command and returns its action. The choice is later compared by action, so
    // it does not depend on the captions.
    auto add = [&](const char* text, bool enabled) {
        QAction* a = menu.addAction(TranslateText(QLatin1String(text)));
        a->setEnabled(enabled);
        return a;
    };
    QAction* undo = add("&Undo", edit->isUndoAvailable());
    menu.addSeparator();
    QAction* cut = add("Cu&t", selected);
    QAction* copy = add("&Copy", selected);
    QAction* paste = add("&Paste", clipboard && !clipboard->text().isEmpty());
    QAction* del = add("&Delete", selected);
    menu.addSeparator();
    QAction* all = add("Select &All", !edit->text().isEmpty());
    const QPoint at = fromKeyboard ? edit->mapToGlobal(edit->rect().center()) : QCursor::pos();
    // The menu runs its own event loop, in which the edit may be destroyed; the QPointer then
    // turns null and the command is dropped.
    const QPointer<QLineEdit> target(edit);
    QAction* chosen = menu.exec(at);
    if (!chosen || !target)
        return;
    // A read-only edit takes the commands as it takes keys: what would
    // change its text changes nothing, a cut still copies.
    const bool readOnly = edit->isReadOnly();
    if (chosen == undo && !readOnly)
        edit->undo();
    else if (chosen == cut)
        readOnly ? edit->copy() : edit->cut();
    else if (chosen == copy)
        edit->copy();
    else if (chosen == paste && !readOnly)
        edit->paste();
    else if (chosen == del && !readOnly)
        edit->del();
    else if (chosen == all)
        edit->selectAll();
}

} // namespace tessivo
