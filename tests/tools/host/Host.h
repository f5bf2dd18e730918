#pragma once
// tessivo-host: loads extension libraries only through their registrations and
// drives each handler with the file manager's call sequence, printing what
// happened as one JSON object.

#include "platform/com/ComLoader.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellPages.h"
#include "platform/shell/HandlerLookup.h"

#include <QJsonArray>
#include <QPoint>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessivo::host {

enum ExitCode {
    ExitOk = 0,
    ExitOther = 1,
    ExitUnreadable = 2,
    ExitNothingRegistered = 3,
    ExitCallFailed = 4,
    ExitNotUnloaded = 5,
};

struct Options {
    QString mode;          // "menu", "infotip", ...
    QStringList files;     // the mode's file arguments
    QString invoke;        // --invoke
    QStringList cmf;       // --cmf defaultonly,verbsonly,explore: QueryContextMenu's flags (else CMF_NORMAL)
    int idLast = 0;        // --id-last N: QueryContextMenu's idLast (else the host's own)
    QString directory;     // --directory: the invocation's lpDirectoryW
    QStringList sets;      // --set NAME=VALUE
    bool commit = false;   // --commit
    QStringList keys;      // --keys
    bool window = false;   // --window
    bool json = false;     // --json
    QString clsid;         // --clsid
    int thumbSize = 0;     // --thumb SIZE
    QString output;        // --thumb OUT.png
    QString init;          // --init file|stream (--thumb, --props), also persist-file|persist-stream (--filter)
    QStringList attrs;     // --attrs NAME,...: the properties --filter asks for
    bool attrsGiven = false;
    int textBuffer = 4096; // --text-buffer N: GetText's buffer in characters
    bool reinit = false;   // --reinit: Init twice, the second run listed
    QString library;       // --register/--unregister/--export/--selftest LIB
    QString exportName;    // --export NAME
    QString commandLine;   // --export CMDLINE
    QString extension;     // --list-handlers EXT
    int view = 64;         // --view 32|64: the registry view handlers are found in
    bool indexerHost = false; // --indexer-host: libraries load as in the search indexer's host
    int settleMs = 0;         // --settle MS: how long a busy library may take to agree to unload
    int previewWidth = 640;   // --size WxH: the preview window's client size
    int previewHeight = 480;
    bool updateItem = false;  // --update-item: column data asked with SHCDF_UPDATEITEM
    QString columnKey;        // --key FMTID,PID: a column id asked for besides the offered ones
    int holdMs = 0;           // --hold MS: how long the preview window stays after DoPreview
    QStringList then;         // --then OP: steps after the hold (rect:WxH, unload, preview:FILE, hold:MS,
                              // focus, tab, shift-tab)
};

// One handler's run: its calls in order, each with the HRESULT it gave.
struct HandlerRun {
    CLSID clsid{};
    bool hasClsid = true;
    QString library;
    QJsonArray calls;
    QJsonValue result;
    QJsonObject extra; // further members of the run's object ("initialized")
    bool failed = false;

    // Records a call; a failure (other than the codes that end a loop, which
    // the caller passes as expected) marks the run failed. Returns hr.
    HRESULT call(const QString& name, HRESULT hr, std::initializer_list<HRESULT> expected = {});
    QJsonObject toJson() const;
};

using platform::shell::FoundHandler;
using platform::shell::findHandlers;
using platform::shell::findHandlersOf;
QStringList handlerKinds();

// What a run with a display shows: real menus (the chosen command's offset,
// or -1), the sheet's pages, a preview window.
struct HostDisplay {
    std::function<int(HMENU)> menu;
    // Shows the sheet until it closes; the verdict of each apply (true: the
    // pages took it).
    std::function<QJsonArray(const QList<HPROPSHEETPAGE>&)> sheet;
    std::function<HWND()> makeWindow;
    std::function<void()> showWindow;
    // The preview window held open for --hold: events run for ms; its client
    // area's place on the screen; its client area resized.
    std::function<void(int ms)> hold;
    std::function<void()> present; // the window shown, the loop not entered
    std::function<QPoint()> windowOrigin;
    std::function<void(int width, int height)> resizeWindow;
};

// The modes; each returns the exit code and fills the output object.
int runMode(const Options& options, QJsonObject& out, const HostDisplay* display = nullptr);
// Every mode in turn on the library (the sample by default), from register to
// unregister, in a private settings store of its own whatever the caller's.
int selfTest(const Options& options, QJsonObject& out);

// Whether to show real windows: a display, no --json, not a hidden run.
bool interactive(const Options& options);

} // namespace tessivo::host
