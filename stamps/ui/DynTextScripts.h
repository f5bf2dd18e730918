#pragma once
// Opening the script manager on the stamp's function scripts from the
// dynamic-text settings dialog.

#include "pdf/engine/stamp/StampObject.h"

class QWidget;

namespace tessivo {
class TPrompter;
}

namespace tessivo::stamps {

// The script manager over the model's function scripts, owned by owner
// and shown without waiting; null (the user told why) when this build has
// no script manager.
QWidget* EditDynTextScripts(pdf::engine::TStampObjectList& model, QWidget* owner, TPrompter& prompter);

} // namespace tessivo::stamps
