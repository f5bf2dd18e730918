#pragma once
// Starting the main program for a download and waiting for it, and the
// user's guide of the interface language.

#include <QString>

class QWidget;

namespace tessivo {

// Runs the main program with the parameters and waits for it, keeping the
// window responsive; nothing when the program file is missing. Its exit code,
// or -1 when it did not run. A build whose program cannot download yet says
// so in a message.
int RunMainProgramAndWait(QWidget* owner, const QString& parameters);

// Opens the user's guide at a help context. When the language names a guide
// of its own that is not installed, asks first (the answer can be
// remembered): Yes fetches it, No opens the English guide, Cancel nothing.
void ShowUserGuide(QWidget* owner, int helpContext);

// Offers to download a missing module through the main program.
void AskDownloadModule(QWidget* owner, const QString& moduleName);
// Hides the owner, lets the main program fetch a module's add-ons, shows it again.
void GetAddOnModule(QWidget* owner, const QString& moduleName);

} // namespace tessivo
