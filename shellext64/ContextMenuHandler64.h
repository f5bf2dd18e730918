#pragma once
// The context menu and drop handler of the 64-bit library
// (TPDFTVContextMnuHandler, for both the context-menu and the drop class
// ids). The menu is this library's own tree (MenuTree64), numbered and
// inserted by the walk the 32-bit library uses, so both give the same
// items, order and command offsets for a selection. A chosen command and
// every drop become a job record that TVo64 hands to the 32-bit library's
// TV64, which rebuilds its menu for the same files and runs the item at
// that offset; script items start the program from here.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/shell/ShellTypes.h"

namespace tessivo {

// Makes a handler object for clsid (either class row) and asks it for riid.
HRESULT CreateTVContextMnuHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo
