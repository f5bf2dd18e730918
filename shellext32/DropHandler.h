#pragma once
// The drop handler of the 32-bit library ({4A1E0517-...}, ".pdf"
// ShellEx\DropHandler): files dropped on a PDF are inserted into it, merged
// with it (Shift) or attached to it (Ctrl) by a "MixTools" job.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellTypes.h"

#include <QString>
#include <QStringList>

namespace tessivo {

// TEasyDropKeyStates, a bit set.
enum TEasyDropKeyState : unsigned {
    edksControl = 1u << 0,
    edksShift = 1u << 1,
    edksAlt = 1u << 2,
    edksButton = 1u << 3,
    edksLeftButton = 1u << 4,
    edksMiddleButton = 1u << 5,
    edksRightButton = 1u << 6,
};

// The key states of MK_ flags: only the flags themselves count.
unsigned EasyDropKeyStates(DWORD keyState);

// Filters dropped in place (any file with Ctrl, else PDF and pictures; no
// folders) and gives the effect: DROPEFFECT_COPY when a file remains, else
// DROPEFFECT_NONE.
DWORD PDFTessivoEasyDropHandlerDragEnter(QStringList& dropped, unsigned keyStates);

// The job of a drop on target (origin 1, console byte 1, show unless Alt):
// Shift merges target and dropped, Ctrl attaches dropped to target, else
// dropped is inserted into target. The program is handed the job in GUI mode
// (the drop thread waits for the block to be read, not for the tool). True
// when the program confirmed.
bool PDFTessivoEasyDropHandlerDragDrop(const QString& target, const QStringList& dropped, unsigned keyStates);

// The drag state of a drop target (this library's and the 64-bit one's).
// Every Enter takes the list anew from its data object, so a second call
// never doubles it.
struct TEasyDropState {
    QStringList Whole; // the files as the data object gave them
    QStringList Kept;  // those PDFTessivoEasyDropHandlerDragEnter kept
    DWORD Effect = DROPEFFECT_NONE;

    HRESULT Enter(IDataObject* data, DWORD keyState, DWORD* effect);
    HRESULT Over(DWORD* effect) const;
    void Leave();
};

// Makes a handler object and asks it for riid (the handler list's Create).
HRESULT CreateDropHandler(REFIID riid, void** object);

} // namespace tessivo
