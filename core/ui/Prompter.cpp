/*
 * Asks questions and picks names by one of three routes. With NoWindow set, a question gets its
 * fallback answer and a pick stays empty; in an unattended run the next answer comes from
 * TWindowDriver; otherwise a dialog opens. Whichever route is taken, the outcome is passed to
 * TWindowDriver::ReportMessage before the caller gets it. Questions with buttons meet in Ask, and
 * AskWithCheck hands it an answer already taken through pushBack_. When nobody answers a real
 * question, OnRunLog receives a line naming the answer that was used.
 */
#include "Prompter.h"

#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

#include <cstdio>

namespace tessivo {

namespace {

TMsgDlgType dialogType(TPromptKind kind)
{
    switch (kind) {
    case TPromptKind::Error: return mtError;
    case TPromptKind::Warning: return mtWarning;
    case TPromptKind::Confirm: return mtConfirmation;
    case TPromptKind::Info: return mtInformation;
    }
    return mtInformation;
}

// The button captions of a set, in the order TaskMessageDlg takes them.
QStringList captionsOf(int buttons)
{
    // The table fixes the order, whatever order the flags were combined in: mbCancel | mbNo |
    // mbYes gives Yes, No, Cancel. The table in answerCaption follows the same order and has to
    // change with this one.
    static const struct {
        int flag;
        const char* caption;
    } kButtons[] = {{mbYes, "Yes"},       {mbNo, "No"},         {mbOK, "OK"},
                    {mbCancel, "Cancel"}, {mbAbort, "Abort"},   {mbRetry, "Retry"},
                    {mbIgnore, "Ignore"}, {mbAll, "All"},       {mbNoToAll, "No to All"},
                    {mbYesToAll, "Yes to All"}};
    QStringList captions;
    for (const auto& b : kButtons)
        if (buttons & b.flag)
            captions << TranslateText(QString::fromLatin1(b.caption));
    return captions;
}

// A driven answer counts only when it is one of the buttons offered.
bool offered(int answer, int buttons)
{
    // Pairs each result with the flag of its button. A result outside this list is refused, so a
    // new button needs a line here as well as in both caption tables.
    switch (answer) {
    case mrOk: return buttons & mbOK;
    case mrCancel: return buttons & mbCancel;
    case mrYes: return buttons & mbYes;
    case mrNo: return buttons & mbNo;
    case mrAbort: return buttons & mbAbort;
    case mrRetry: return buttons & mbRetry;
    case mrIgnore: return buttons & mbIgnore;
    case mrAll: return buttons & mbAll;
    case mrNoToAll: return buttons & mbNoToAll;
    case mrYesToAll: return buttons & mbYesToAll;
    default: return false;
    }
}

} // namespace

int TPrompter::DefaultAnswer(int buttons) { return DefaultAnswerFor(buttons); }

int TPrompter::UnansweredAnswer(int buttons) { return KeepingAnswerFor(buttons); }

namespace {

// More than one button: a question, whose answer the run log names.
bool isQuestion(int buttons) { return (buttons & (buttons - 1)) != 0; }

QString oneLine(QString text)
{
    // The pair goes first so that a Windows line break becomes one space; replacing the single
    // characters first would leave two.
    return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
}

// The caption of an answer's button: the caller's own, else the standard one.
QString answerCaption(int answer, int buttons, const QStringList& captions)
{
    static const struct {
        int flag;
        int result;
        const char* caption;
    } kOrder[] = {{mbYes, mrYes, "Yes"},          {mbNo, mrNo, "No"},          {mbOK, mrOk, "OK"},
                  {mbCancel, mrCancel, "Cancel"}, {mbAbort, mrAbort, "Abort"}, {mbRetry, mrRetry, "Retry"},
                  {mbIgnore, mrIgnore, "Ignore"}, {mbAll, mrAll, "All"},       {mbNoToAll, mrNoToAll, "No to All"},
                  {mbYesToAll, mrYesToAll, "Yes to All"}};
    // Counts only the buttons on offer, so that it matches the caller's captions by position. With
    // Yes, No and Cancel offered and the captions "Replace" and "Skip", mrNo has index 1 and gives
    // "Skip", while mrCancel has index 2, past the end, and gives the standard "Cancel".
    int index = 0;
    for (const auto& b : kOrder) {
        if (!(buttons & b.flag))
            continue;
        if (b.result == answer)
            return index < captions.size() ? captions[index] : TranslateText(QString::fromLatin1(b.caption));
        ++index;
    }
    return TWindowDriver::AnswerName(answer);
}

// The run-log line of a question nobody answered: what was asked and which
// answer the run took for the person who was not there.
QString unansweredLine(const QString& caption, const QString& text, int answer, int buttons,
                       const QStringList& captions)
{
    // Gives, for example: Save: Keep the file? -> "Yes" (nobody to answer). Without a caption the
    // line starts with the text.
    return oneLine(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text) + QStringLiteral(" -> \"")
        + answerCaption(answer, buttons, captions) + QStringLiteral("\" (")
        + TranslateText(QStringLiteral("nobody to answer")) + QLatin1Char(')');
}

} // namespace

QString TPrompter::KindName(TPromptKind kind)
{
    // These words are the kind passed to ReportMessage and stay untranslated, unlike the caption
    // and text beside them.
    switch (kind) {
    case TPromptKind::Error: return QStringLiteral("error");
    case TPromptKind::Warning: return QStringLiteral("warning");
    case TPromptKind::Confirm: return QStringLiteral("confirm");
    case TPromptKind::Info: return QStringLiteral("info");
    }
    return {};
}

namespace {

// A dialog that picks a name: a driven answer's first name when the run is
// unattended, the dialog otherwise. Reported like a message.
QString pickName(bool noWindow, const QString& kind, const QString& title,
                 const std::function<QString()>& dialog)
{
    // An empty name means that nothing was chosen and is reported as mrCancel. The dialog callback
    // runs only on the last route, so the other two create no window. A driven answer is used up
    // even when it is not mrOk or carries no path.
    QString chosen;
    if (noWindow) {
        // Nobody to choose: the caller goes on without a name.
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        if (driven && driven->answer == mrOk && !driven->paths.isEmpty())
            chosen = driven->paths.front();
    } else {
        chosen = dialog();
    }
    TWindowDriver::ReportMessage(kind, TranslateText(title), chosen, chosen.isEmpty() ? mrCancel : mrOk);
    return chosen;
}

} // namespace

QString TPrompter::AskText(const QString& title, const QString& prompt, const QString& proposed)
{
    // Clearing the field and pressing OK gives the same empty result as Cancel. The proposed text
    // is only the dialog's starting value; an unattended run without a fitting answer returns an
    // empty string, not the proposal.
    return pickName(NoWindow, QStringLiteral("text"), title, [&] {
        QString value = proposed;
        return InputQueryTranslated(nullptr, TranslateText(title), TranslateText(prompt), value) ? value : QString();
    });
}

std::optional<QString> TPrompter::AskSecret(const QString& title, const QString& prompt)
{
    // Optional, unlike the result of pickName, so that an empty entry confirmed with OK differs
    // from a cancel.
    std::optional<QString> typed;
    if (NoWindow) {
        // Nobody to type.
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        if (driven && driven->answer == mrOk && !driven->paths.isEmpty())
            typed = driven->paths.front();
    } else {
        bool ok = false;
        const QString text = QInputDialog::getText(Window, TranslateText(title), TranslateText(prompt),
                                                   QLineEdit::Password, QString(), &ok);
        if (ok)
            typed = text;
    }
    // Reports the prompt where pickName reports the choice: what was typed must not appear in the
    // report.
    TWindowDriver::ReportMessage(QStringLiteral("input"), TranslateText(title), TranslateText(prompt),
                                 typed ? mrOk : mrCancel);
    return typed;
}

QString TPrompter::AskFolder(const QString& title, const QString& startFolder)
{
    return pickName(NoWindow, QStringLiteral("folder"), title, [&] {
        return QFileDialog::getExistingDirectory(Window, TranslateText(title), startFolder);
    });
}

QString TPrompter::AskSaveFile(const QString& title, const QString& proposed)
{
    // Qt's save dialog asks before it accepts an existing file; a driven path comes back without
    // that question, so the caller cannot count on it.
    return pickName(NoWindow, QStringLiteral("save"), title, [&] {
        return QFileDialog::getSaveFileName(Window, TranslateText(title), proposed,
                                            TranslateText(QStringLiteral("PDF files (*.pdf)")));
    });
}

// Takes all the paths of a driven answer, where pickName takes the first. The filter is used as
// given, so the caller translates it. An mrOk without paths is reported as a cancel.
QStringList TPrompter::AskOpenFiles(const QString& title, const QString& filter, const QString& startFolder)
{
    QStringList chosen;
    if (NoWindow) {
        // Nobody to choose.
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        if (driven && driven->answer == mrOk)
            chosen = driven->paths;
    } else {
        chosen = QFileDialog::getOpenFileNames(Window, TranslateText(title), startFolder, filter);
    }
    TWindowDriver::ReportMessage(QStringLiteral("open"), TranslateText(title), chosen.join(QLatin1Char('\n')),
                                 chosen.isEmpty() ? mrCancel : mrOk);
    return chosen;
}

int TPrompter::AskWithCheck(TPromptKind kind, const QString& title, const QString& text,
                            const QString& checkCaption, bool& checked, int buttons, int unanswered)
{
    // An output only: the caller's earlier value is dropped, and without a usable answer the check
    // stays off.
    checked = false;
    if (NoWindow || TWindowDriver::Unattended()) {
        // Ask takes a driven answer from the front; its check goes with it.
        std::optional<TDrivenAnswer> driven;
        // NoWindow leaves the driver's answers untouched for later questions.
        if (!NoWindow)
            driven = TWindowDriver::TakeAnswer();
        // Either branch fills pushBack_, because an answer has already been taken for this
        // question. Were it left unset, Ask would take a second one that belongs to the next
        // question.
        if (driven && offered(driven->answer, buttons)) {
            checked = driven->check.value_or(false);
            pushBack_ = driven;
        } else {
            // Taken, and not for this question: nobody answers it.
            pushBack_ = TDrivenAnswer{};
        }
        const int answer = Ask(kind, title, text, buttons, unanswered);
        // Ask reads pushBack_ without clearing it; left set, it would answer the next question
        // too.
        pushBack_.reset();
        return answer;
    }
    const QString caption = TranslateText(title);
    const QString shown = TranslateText(text);
    const int answer = MessageDlgWithCheckBox(caption, shown, TranslateText(checkCaption), checked, buttons);
    // This route does not pass through Ask, so it makes its own report.
    TWindowDriver::ReportMessage(KindName(kind), caption, shown, answer);
    return answer;
}

int TPrompter::Ask(TPromptKind kind, const QString& title, const QString& text, int buttons, int unanswered,
                   const QStringList& captions, int defaultAnswer)
{
    // The caller's choice holds only if its button is on offer: mrCancel for a Yes/No question
    // gives way to UnansweredAnswer.
    const int fallback = unanswered != 0 && offered(unanswered, buttons) ? unanswered : UnansweredAnswer(buttons);
    const QString caption = TranslateText(title);
    const QString shown = TranslateText(text);
    int answer;
    if (NoWindow) {
        answer = fallback;
        // Without a window the log gets plain messages too, as shown, while a question is logged
        // with the answer taken.
        if (OnRunLog)
            OnRunLog(isQuestion(buttons) ? unansweredLine(caption, shown, answer, buttons, captions) : shown);
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = pushBack_ ? pushBack_ : TWindowDriver::TakeAnswer();
        // An answer for a button that is not offered is used up and ignored; the fallback replaces
        // it.
        const bool answered = driven && offered(driven->answer, buttons);
        answer = answered ? driven->answer : fallback;
        // A single button, such as OK alone, leaves nothing to decide, so a missing answer is not
        // worth a log line on this route.
        const bool nobody = !answered && isQuestion(buttons);
        if (IsNonInteractive()) {
            // One line, whatever the message's own line breaks; a question
            // nobody answered with the answer taken.
            const QString line = nobody ? unansweredLine(caption, shown, answer, buttons, captions)
                                        : oneLine(caption + QStringLiteral(": ") + shown);
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
            std::fflush(stderr);
        }
        if (nobody && OnRunLog)
            OnRunLog(unansweredLine(caption, shown, answer, buttons, captions));
    } else {
        // The caller's captions replace the whole standard set and must follow the same button
        // order. A default that is not among the buttons is passed as 0.
        answer = TaskMessageDlg(caption, QString(), shown, dialogType(kind), buttons,
                                captions.isEmpty() ? captionsOf(buttons) : captions, nullptr,
                                offered(defaultAnswer, buttons) ? defaultAnswer : 0);
    }
    TWindowDriver::ReportMessage(KindName(kind), caption, shown, answer);
    return answer;
}

} // namespace tessivo
