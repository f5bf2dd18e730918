#pragma once
// The one plain message routine of the non-window code, and the run-time
// text translation entry. The UI kit installs a handler that shows real,
// translated dialogs; until then, and always when nobody can answer
// (TESSIVO_NONINTERACTIVE=1), a message is one line on standard error and
// takes its default answer.

#include <QString>
#include <functional>

namespace tessivo {

enum class MsgDlgType { Warning, Error, Information, Confirmation };

// Buttons and answers share the values of the class library's message dialog.
enum MsgButton : int {
    mbYes = 0x001,
    mbNo = 0x002,
    mbOK = 0x004,
    mbCancel = 0x008,
    mbAbort = 0x010,
    mbRetry = 0x020,
    mbIgnore = 0x040,
};
enum ModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

struct MessageRequest {
    QString caption;
    QString text;
    MsgDlgType type = MsgDlgType::Information;
    int buttons = mbOK;
    int defaultAnswer = mrOk;
};

using MessageHandler = std::function<int(const MessageRequest&)>;

// True when no person can answer (TESSIVO_NONINTERACTIVE=1).
bool IsNonInteractive();

// Shows a message through the installed handler; the answer is a ModalResult.
int ShowMessage(const MessageRequest& request);
// Installs the handler of the windowed program (empty: back to standard error).
void SetMessageHandler(MessageHandler handler);

// Translation of a run-time text into the interface language; the built-in
// English until a language is loaded.
QString TranslateText(const QString& text);
using TranslateHandler = std::function<QString(const QString&)>;
void SetTranslateHandler(TranslateHandler handler);

} // namespace tessivo
