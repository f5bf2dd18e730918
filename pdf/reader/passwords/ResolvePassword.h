#pragma once
// The one routine through which every tool opens a password-protected PDF:
// it tries the password the caller has, the one remembered for the file,
// every remembered password, and then asks the user. It knows nothing of
// PDF: the caller passes the check that tries one password on its open
// document.

#include <QObject>
#include <QString>
#include <functional>

namespace tessivo::pdf {

// Tries one password; true when it opens the document. Sets unsupported when
// the document's encryption cannot be handled at all.
using TTryPassword = std::function<bool(const QString& password, bool& unsupported)>;

struct TPasswordPromptRequest {
    QObject* owner = nullptr;
    QString fileName;
    bool allowIgnore = false; // the second button reads "Ignore"
};
struct TPasswordPromptAnswer {
    bool ok = false;        // false: cancelled (or ignored)
    QString password;
    bool remember = false;  // "remember the password" was ticked
};
// The prompt asked when no known password opens the document; the windowed
// program installs its password window. Without one, or with nobody to
// answer (TESSIVO_NONINTERACTIVE=1), the prompt answers cancel.
using TPasswordPrompt = std::function<TPasswordPromptAnswer(const TPasswordPromptRequest&)>;
void SetPasswordPrompt(TPasswordPrompt prompt);

enum class TPasswordSource { None, Given, Remembered, AllRemembered, Prompt };
const char* PasswordSourceName(TPasswordSource source); // "given", "remembered", "all remembered", "prompt", ""

// What every tool says of a document that no known password opened.
QString PasswordNotAcceptedText();

// True when some password opened the document; source tells which step.
bool ResolveDocumentPassword(QObject* owner, const QString& fileName, bool noPrompt, const TTryPassword& tryPassword,
                             bool allowIgnore, const QString& firstPassword,
                             TPasswordSource* source = nullptr);

} // namespace tessivo::pdf
