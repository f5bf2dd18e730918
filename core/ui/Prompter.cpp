#include "Prompter.h"

#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"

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

int TPrompter::Ask(TPromptKind kind, const QString& title, const QString& text, int buttons)
{
    const QString caption = TranslateText(title);
    const QString shown = TranslateText(text);
    int answer;
    if (NoWindow) {
        if (OnRunLog)
            OnRunLog(shown);
        answer = DefaultAnswer(buttons);
    } else if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        answer = driven && offered(driven->answer, buttons) ? driven->answer : DefaultAnswer(buttons);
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
