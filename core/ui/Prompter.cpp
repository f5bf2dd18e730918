#include "Prompter.h"

#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"

#include <QFileDialog>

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
    static const struct {
        int flag;
        const char* caption;
    } kButtons[] = {{mbYes, "Yes"},     {mbNo, "No"},       {mbOK, "OK"},        {mbCancel, "Cancel"},
                    {mbAbort, "Abort"}, {mbRetry, "Retry"}, {mbIgnore, "Ignore"}};
    QStringList captions;
    for (const auto& b : kButtons)
        if (buttons & b.flag)
            captions << TranslateText(QString::fromLatin1(b.caption));
    return captions;
}

// A driven answer counts only when it is one of the buttons offered.
bool offered(int answer, int buttons)
{
    switch (answer) {
    case mrOk: return buttons & mbOK;
    case mrCancel: return buttons & mbCancel;
    case mrYes: return buttons & mbYes;
    case mrNo: return buttons & mbNo;
    case mrAbort: return buttons & mbAbort;
    case mrRetry: return buttons & mbRetry;
    case mrIgnore: return buttons & mbIgnore;
    default: return false;
    }
}

} // namespace

int TPrompter::DefaultAnswer(int buttons) { return DefaultAnswerFor(buttons); }

QString TPrompter::KindName(TPromptKind kind)
{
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
    return pickName(NoWindow, QStringLiteral("text"), title, [&] {
        QString value = proposed;
        return InputQueryTranslated(nullptr, TranslateText(title), TranslateText(prompt), value) ? value : QString();
    });
}

QString TPrompter::AskFolder(const QString& title, const QString& startFolder)
{
    return pickName(NoWindow, QStringLiteral("folder"), title, [&] {
        return QFileDialog::getExistingDirectory(Window, TranslateText(title), startFolder);
    });
}

QString TPrompter::AskSaveFile(const QString& title, const QString& proposed)
{
    return pickName(NoWindow, QStringLiteral("save"), title, [&] {
        return QFileDialog::getSaveFileName(Window, TranslateText(title), proposed,
                                            TranslateText(QStringLiteral("PDF files (*.pdf)")));
    });
}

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
                            const QString& checkCaption, bool& checked, int buttons)
{
    checked = false;
    if (NoWindow || TWindowDriver::Unattended()) {
        // Ask takes a driven answer from the front; its check goes with it.
        std::optional<TDrivenAnswer> driven;
        if (!NoWindow)
            driven = TWindowDriver::TakeAnswer();
        if (driven && offered(driven->answer, buttons)) {
            checked = driven->check.value_or(false);
            pushBack_ = driven;
        }
        const int answer = Ask(kind, title, text, buttons);
        pushBack_.reset();
        return answer;
    }
    const QString caption = TranslateText(title);
    const QString shown = TranslateText(text);
    const int answer = MessageDlgWithCheckBox(caption, shown, TranslateText(checkCaption), checked, buttons);
    TWindowDriver::ReportMessage(KindName(kind), caption, shown, answer);
    return answer;
}

int TPrompter::Ask(TPromptKind kind, const QString& title, const QString& text, int buttons, int unanswered)
{
    const int fallback = unanswered != 0 ? unanswered : DefaultAnswer(buttons);
    const QString caption = TranslateText(title);
    const QString shown = TranslateText(text);
    int answer;
    if (NoWindow) {
        if (OnRunLog)
            OnRunLog(shown);
        answer = fallback;
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = pushBack_ ? pushBack_ : TWindowDriver::TakeAnswer();
        answer = driven && offered(driven->answer, buttons) ? driven->answer : fallback;
        if (IsNonInteractive()) {
            // One line, whatever the message's own line breaks.
            QString line = caption + QStringLiteral(": ") + shown;
            line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
            std::fflush(stderr);
        }
    } else {
        answer = TaskMessageDlg(caption, QString(), shown, dialogType(kind), buttons, captionsOf(buttons));
    }
    TWindowDriver::ReportMessage(KindName(kind), caption, shown, answer);
    return answer;
}

} // namespace tessivo
