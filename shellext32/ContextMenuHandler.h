#pragma once
// The context-menu handler of the 32-bit library ({E3FD95C1-...}, for ".pdf"
// and "*") and the tool jobs its MixTools items hand to the program.

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigs.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/shell/ShellTypes.h"

#include <QString>
#include <QStringList>

namespace tessivo {

class TEasyContextMenuItem;

// Makes a handler object and asks it for riid (the handler list's Create).
HRESULT CreateContextMenuHandler(REFIID riid, void** object);

// Hands the block to the program: in GUI mode (the verb text split at
// blanks, then size and name) true only when the program said it read the
// block within the hand-off time; in console mode true when the program ran
// to its end. False when the block could not be published or the program not
// started. The owner window is not used here: the program's windows have no
// owner in another process.
bool RunMainProgramTool(HWND ownerWindow, const QString& verb, bool guiMode, const TSharedMemoryStream& stream);

// The "MixTools" job of config (its operation in Options3.Operation, show in
// ShowErrors, console in RunDirectly): feature check, the AttachmentsEdit
// byte, the block, the hand-off. True when the program confirmed.
bool RunMixToolsJob(TMixToolsCfg config, HWND ownerWindow);

// A MixTools item chosen: the operation is the low byte of the item's Tag;
// files (the request's selection) is filtered in place.
bool SplitMergeContextMenuItemInvokeCommand(const TEasyContextMenuItem& sender, HWND wnd, const QString& directory,
                                            QStringList& files);

} // namespace tessivo
