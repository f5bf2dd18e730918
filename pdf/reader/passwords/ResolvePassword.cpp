/*
 * Finds a password that opens a document by running the caller's check over candidates in a fixed
 * order: the one given, the one stored for the file name, the stored ones in turn, then the user's
 * answers. The first accepted candidate ends the search, and its step is reported through source.
 * Once the check sets unsupported, no further candidate is tried. The installed prompt is shared
 * between calls and guarded by a mutex.
 */
#include "pdf/reader/passwords/ResolvePassword.h"

#include "core/base/Messages.h"
#include "pdf/reader/passwords/PasswordStore.h"

#include <mutex>

namespace tessivo::pdf {

namespace {
std::mutex g_resolveMutex;
// Both callers hold g_resolveMutex while they use the returned reference.
TPasswordPrompt& promptHandler()
{
    static TPasswordPrompt p;
    return p;
}

TPasswordPromptAnswer ask(const TPasswordPromptRequest& request)
{
    TPasswordPrompt p;
    {
        // The prompt is copied under the lock and called after its release, so a window left open
        // does not block SetPasswordPrompt, and a prompt may itself install another.
        std::lock_guard<std::mutex> lock(g_resolveMutex);
        p = promptHandler();
    }
    if (!p || IsNonInteractive())
        return {};
    return p(request);
}
} // namespace

void SetPasswordPrompt(TPasswordPrompt prompt)
{
    std::lock_guard<std::mutex> lock(g_resolveMutex);
    promptHandler() = std::move(prompt);
}

const char* PasswordSourceName(TPasswordSource source)
{
    switch (source) {
    case TPasswordSource::Given: return "given";
    case TPasswordSource::Remembered: return "remembered";
    case TPasswordSource::AllRemembered: return "all remembered";
    case TPasswordSource::Prompt: return "prompt";
    default: return "";
    }
}

QString PasswordNotAcceptedText() { return QStringLiteral("the password was not accepted"); }

bool ResolveDocumentPassword(QObject* owner, const QString& fileName, bool noPrompt, const TTryPassword& tryPassword,
                             bool allowIgnore, const QString& firstPassword, TPasswordSource* source)
{
    // from can be written even when the caller passes no source; it stays None on every path that
    // returns false.
    TPasswordSource dummy;
    TPasswordSource& from = source ? *source : dummy;
    from = TPasswordSource::None;
    bool unsupported = false;
    if (tryPassword(firstPassword, unsupported)) {
        from = TPasswordSource::Given;
        return true;
    }
    if (!unsupported) {
        TPDFPasswordManager& store = PasswordManager();
        if (store.Count() > 0) {
            if (!fileName.isEmpty()) {
                const QString remembered = store.GetPassword(fileName);
                if (!remembered.isEmpty() && tryPassword(remembered, unsupported)) {
                    from = TPasswordSource::Remembered;
                    return true;
                }
            }
            if (!unsupported) {
                // The list may grow while it is walked (SetPassword appends).
                const int count = store.Count();
                for (int i = 0; i < count && !unsupported; ++i) {
                    // Held by value: a reference into the store's list might not survive the
                    // append that SetPassword can make.
                    const QString candidate = store.Value(i);
                    if (tryPassword(candidate, unsupported)) {
                        if (!fileName.isEmpty())
                            store.SetPassword(fileName, candidate);
                        from = TPasswordSource::AllRemembered;
                        return true;
                    }
                }
            }
        }
    }
    // With noPrompt neither the error message nor the password prompt appears.
    if (noPrompt)
        return false;
    if (unsupported) {
        MessageRequest m;
        m.caption = TranslateText(QStringLiteral("File protected by password"));
        m.text = TranslateText(QStringLiteral("Error")) + " - " + TranslateText(QStringLiteral("Encryption method not supported"));
        m.type = MsgDlgType::Error;
        ShowMessage(m);
        return false;
    }
    TPasswordPromptRequest request;
    request.owner = owner;
    request.fileName = fileName;
    request.allowIgnore = allowIgnore;
    // A rejected password asks again with the same request; cancelling, success or unsupported
    // ends the loop.
    for (;;) {
        const TPasswordPromptAnswer answer = ask(request);
        if (!answer.ok)
            return false;
        if (tryPassword(answer.password, unsupported)) {
            if (answer.remember)
                PasswordManager().SetPassword(fileName, answer.password);
            from = TPasswordSource::Prompt;
            return true;
        }
        if (unsupported)
            return false;
    }
}

} // namespace tessivo::pdf
