#include "stamps/ui/DynTextScripts.h"

#include "core/ui/Prompter.h"

namespace tessivo::stamps {

QWidget* EditDynTextScripts(pdf::engine::TStampObjectList& model, QWidget* owner, TPrompter& prompter)
{
    (void)model;
    (void)owner;
    prompter.Tell(TPromptKind::Info, QStringLiteral("Function scripts"),
                  QStringLiteral("The script manager is not available in this build."));
    return nullptr;
}

} // namespace tessivo::stamps
