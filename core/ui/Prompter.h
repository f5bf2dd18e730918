#pragma once
// Every message and question of a tool window goes through its prompter,
// which answers for whoever can: a person in a message box; a driven answer
// (see WindowDriver.h) when a drive file gives one. Without either (the
// window runs hidden, or nobody can answer: TESSIVO_NONINTERACTIVE=1, or a
// drive file that gives no answer) a question takes the answer that keeps
// the user's files (KeepingAnswerFor, or the caller's own), never one that
// replaces or deletes something, and the run log says which answer was
// taken; with TESSIVO_NONINTERACTIVE=1 the message is also one line on
// standard error. Every message is reported to the window driver.

#include "core/base/Messages.h"
#include "core/ui/WindowDriver.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace tessivo {

enum class TPromptKind { Error, Warning, Confirm, Info };

class TPrompter {
public:
    explicit TPrompter(QWidget* window = nullptr) : Window(window) {}

    QWidget* Window;
    // The window runs hidden: messages become run-log lines.
    bool NoWindow = false;
    // Receives the run-log line of a message shown while hidden.
    std::function<void(const QString&)> OnRunLog;

    // Shows a message with the buttons (Messages.h and Dialogs.h) and
    // returns the answer, a ModalResult. The title is the box's caption
    // ("Error", "Please confirm", ...). unanswered (a ModalResult, 0:
    // KeepingAnswerFor) is the answer when nobody can give one; a caller
    // whose question has another answer that keeps every file (a new name in
    // place of a replaced file) names it. captions, when given, are the
    // buttons' own captions in the order of TaskMessageDlg. defaultAnswer
    // (0: DefaultAnswer) is the default button a person sees, for a question
    // whose usual answer would destroy something.
    int Ask(TPromptKind kind, const QString& title, const QString& text, int buttons, int unanswered = 0,
            const QStringList& captions = {}, int defaultAnswer = 0);
    // A question with a check box (for "do the same next time"); checked
    // receives its state: a driven answer's, else unchecked without a person.
    int AskWithCheck(TPromptKind kind, const QString& title, const QString& text, const QString& checkCaption,
                     bool& checked, int buttons, int unanswered = 0);
    // The folder and save dialogs: the chosen name, empty when cancelled or
    // when nobody can choose.
    QString AskFolder(const QString& title, const QString& startFolder);
    QString AskSaveFile(const QString& title, const QString& proposed);
    // A line of text (a name): the typed text, empty when cancelled or when
    // nobody can type; a driven answer is a {"text":…} step.
    QString AskText(const QString& title, const QString& prompt, const QString& proposed);
    // A secret line (a password) in a masked box: the typed text, nothing
    // when cancelled or when nobody can type. Reported as a message of kind
    // "input" with the prompt, never the text; a driven answer is an
    // {"input":…} step.
    std::optional<QString> AskSecret(const QString& title, const QString& prompt);
    // The open dialog with multiple selection (filter in Qt's form): the
    // chosen files, none when cancelled or when nobody can choose.
    QStringList AskOpenFiles(const QString& title, const QString& filter, const QString& startFolder);
    // A message with one OK button.
    void Tell(TPromptKind kind, const QString& title, const QString& text) { Ask(kind, title, text, mbOK); }

    // The default button of a box a person sees: OK, else Yes, else Retry,
    // else the first button.
    static int DefaultAnswer(int buttons);
    // What a question answers without a person (KeepingAnswerFor).
    static int UnansweredAnswer(int buttons);
    static QString KindName(TPromptKind kind);

private:
    // The driven answer AskWithCheck took, handed on to Ask.
    std::optional<TDrivenAnswer> pushBack_;
};

} // namespace tessivo
