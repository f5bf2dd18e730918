/*
 * Connects the core's text and message hooks to the translator and the real dialogs, and turns on
 * form scaling.
 */
#include "core/ui/UserInterface.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"

namespace tessivo {

void InstallUserInterface()
{
    TTranslator& t = Translator();
    // With both left empty, Lookup uses its default section and the text's own hash.
    SetTranslateHandler([](const QString& text) { return Translator().Lookup(text, QString(), QString()); });
    SetMessageHandler([](const MessageRequest& r) { return ShowMessageDialog(r); });
    t.SetDPIScaling(true);
}

} // namespace tessivo
