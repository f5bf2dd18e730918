/*
 * Carries out the scripts' desktop requests through the shared clipboard, dialog and window
 * routines. For a file dialog the settings are copied into a setup record, and the file name and
 * filter index are copied back only if the dialog succeeds. Windows are looked up among the
 * application's own top-level widgets.
 */
#include "scripting/ui/QuorDesktop.h"

#include "core/ui/Dialogs.h"
#include "core/ui/WindowRoutines.h"

#include <QApplication>
#include <QWidget>

namespace tessivo::scripting {

QString TQuorDesktopServices::ClipboardText() { return GetClipboardWideText(); }

void TQuorDesktopServices::SetClipboardText(const QString& text) { SetClipboardTextW(text); }

bool TQuorDesktopServices::ExecuteFileDialog(TFileDialogSettings& settings, bool save)
{
    TFileDialogSetup setup;
    setup.Name = settings.Name;
    setup.Title = settings.Title;
    setup.Filter = settings.Filter;
    setup.FilterIndex = settings.FilterIndex;
    setup.DefaultExt = settings.DefaultExt;
    setup.InitialDir = settings.InitialDir;
    setup.FileName = settings.FileName;
    setup.Options = settings.Options;
    setup.Owner = QApplication::activeWindow();
    QWidget* before = setup.Owner;
    bool ok = false;
    if (save) {
        // The save dialog returns the name through its own argument; storing it in the setup lets
        // both kinds of dialog share the copying back below.
        QString name = settings.FileName;
        ok = ExecuteSaveDialogW(setup, name);
        if (ok)
            setup.FileName = name;
    } else {
        // The window that was active stays disabled while the dialog runs.
        if (before)
            before->setEnabled(false);
        ok = ExecuteOpenDialogW(setup);
        if (before)
            before->setEnabled(true);
    }
    // Done after a cancelled dialog too, so the user returns to the window that was active before.
    if (before) {
        before->raise();
        before->activateWindow();
    }
    if (ok) {
        settings.FileName = setup.FileName;
        settings.FilterIndex = setup.FilterIndex;
    }
    return ok;
}

void TQuorDesktopServices::BringWindowToFront(std::uint32_t window, bool keepAlwaysOnTop)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (static_cast<std::uint32_t>(w->internalWinId()) != window)
            continue;
        if (keepAlwaysOnTop) {
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            // Qt hides a widget when its window flags change, so it has to be shown again.
            w->show();
        } else {
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            ForceForegroundWindow(w);
        }
        return;
    }
}

} // namespace tessivo::scripting
