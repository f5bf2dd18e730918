#pragma once
// The desktop side of the scripts' root object: the clipboard, the file
// dialogs and bringing a window to the front, on the window thread.

#include "scripting/model/QuorObject.h"

namespace tessivo::scripting {

class TQuorDesktopServices final : public TQuorUiServices {
public:
    QString ClipboardText() override;
    void SetClipboardText(const QString& text) override;
    bool ExecuteFileDialog(TFileDialogSettings& settings, bool save) override;
    // window: a top-level window's id; an unknown id changes nothing.
    void BringWindowToFront(std::uint32_t window, bool keepAlwaysOnTop) override;
};

} // namespace tessivo::scripting
