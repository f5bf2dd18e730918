// tessivo-host: the file manager's stand-in. See Host.h and the usage text.

#include "Host.h"

#include "platform/settings/SettingsStore.h"
#include "platform/com/ComLoader.h"
#ifdef TESSIVO_HOST_WINDOW_DRIVER
#include "core/ui/WindowDriver.h"
#endif
#include "platform/shell/ShellMenu.h"
#include "platform/shell/ShellPages.h"
#include "shellsvc/previewproxy/PreviewHandlerProxy.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

using namespace tessivo::host;
using namespace tessivo::platform;
using namespace tessivo::platform::shell;

namespace {

// Turns the command line into one Options value, runs the mode it names and prints the outcome as
// one line of JSON, with the exit code telling how it went. main parses before an application
// object exists, because the options decide whether widgets are needed, and sets the registry view
// and environment variables before the mode runs. When windows are to be shown, makeDisplay
// supplies callbacks for menus, the property sheet and the preview window; the preview callbacks
// share one window that main owns. The self test instead builds its own list of Options and runs
// them without a display, inside a temporary settings root.
const char kUsage[] =
    "usage: tessivo-host MODE [--clsid {CLSID}] [--json] [--view 32|64] [--indexer-host] [--settle MS]\n"
    "  --register LIB | --unregister LIB\n"
    "  --list-handlers EXT\n"
    "  --menu FILE... [--cmf FLAG,...] [--id-last N] [--invoke CAPTION/PATH|VERB|#OFFSET [--keys ctrl] [--directory DIR]]\n"
    "  --infotip FILE\n"
    "  --props FILE [--set NAME=VALUE]... (NAME= clears) [--commit] [--init file|stream]\n"
    "  --sheet FILE... [--window]  (--window: the sheet as a window, driven by\n"
    "    TESSIVO_UI_DRIVE; each apply's verdict goes into \"applies\")\n"
    "  --drop TARGET FILE... [--keys ctrl,shift,alt]\n"
    "  --thumb FILE SIZE OUT.png [--init file|stream]\n"
    "  --preview FILE [--window [--init file|stream] [--size WxH] [--hold MS] [--then OP]...]\n"
    "      (OP: rect:WxH, unload, preview:FILE, hold:MS, focus, tab, shift-tab; each printed with its HRESULT)\n"
    "  --filter FILE [--init file|stream|persist-file|persist-stream] [--attrs NAME,...] [--text-buffer N]\n"
    "      [--reinit]  (--attrs: catalogue names or contents; '' asks for text only)\n"
    "  --columns FILE... [--update-item] [--key {FMTID},PID]  (one provider asked for every file, in\n"
    "    order; --update-item: the data asked with SHCDF_UPDATEITEM; --key: a column id also asked)\n"
    "  --export LIB NAME CMDLINE\n"
    "  --selftest [LIB]\n"
    "exit: 0 done, 1 other, 2 unreadable input, 3 nothing registered, 4 a call failed,\n"
    "      5 the library did not unload\n"
    "--settle MS: a library still busy after its handler is gone (a job kept in the\n"
    "  background) is asked again until it agrees to unload, at most MS ms\n";

// The path need not exist, so an output file still to be written goes through here as well.
// Relative paths are taken from the current directory; symbolic links are not resolved.
QString absolute(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Works in two passes: the loop takes options and sets the other words aside, then the mode
// decides how many of those words it needs and which fields they fill. On false, error holds the
// text for the user and o may be partly filled, so the caller must not use it.
bool parse(const QStringList& args, Options& o, QString& error)
{
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves i on to the next argument, so the loop does not see that word again. The word is
        // taken whatever it looks like: after --invoke, even a text that starts with two dashes
        // becomes the value. At the end of the list it sets error and returns false, and callers
        // return at once.
        auto value = [&](QString& into) {
            if (i + 1 >= args.size()) {
                error = a + QStringLiteral(" needs a value");
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--commit")) {
            o.commit = true;
        } else if (a == QLatin1String("--window")) {
            o.window = true;
        } else if (a == QLatin1String("--indexer-host")) {
            o.indexerHost = true;
        } else if (a == QLatin1String("--settle")) {
            QString v;
            if (!value(v))
                return false;
            bool ok = false;
            o.settleMs = v.toInt(&ok);
            // A text that is no number leaves ok false; zero is accepted and equals the default.
            if (!ok || o.settleMs < 0) {
                error = QStringLiteral("--settle takes a number of milliseconds");
                return false;
            }
        } else if (a == QLatin1String("--view")) {
            QString v;
            if (!value(v))
                return false;
            if (v != QLatin1String("32") && v != QLatin1String("64")) {
                error = QStringLiteral("--view takes 32 or 64");
                return false;
            }
            o.view = v.toInt();
        } else if (a == QLatin1String("--init")) {
            if (!value(o.init))
                return false;
            static const QStringList roads = {QStringLiteral("file"), QStringLiteral("stream"),
                                              QStringLiteral("persist-file"), QStringLiteral("persist-stream")};
            if (!roads.contains(o.init)) {
                error = QStringLiteral("--init takes file, stream, persist-file or persist-stream");
                return false;
            }
        } else if (a == QLatin1String("--attrs")) {
            QString s;
            if (!value(s))
                return false;
            // An empty value leaves the list empty, just as if the option had not been given.
            // attrsGiven keeps the two cases apart.
            o.attrs = s.split(QLatin1Char(','), Qt::SkipEmptyParts);
            o.attrsGiven = true;
        } else if (a == QLatin1String("--text-buffer")) {
            QString v;
            if (!value(v))
                return false;
            bool ok = false;
            o.textBuffer = v.toInt(&ok);
            // The shift binds tighter than the comparison, so the upper limit is 1048576, the
            // number the message names.
            if (!ok || o.textBuffer < 1 || o.textBuffer > 1 << 20) {
                error = QStringLiteral("--text-buffer takes a number of characters from 1 to 1048576");
                return false;
            }
        } else if (a == QLatin1String("--update-item")) {
            o.updateItem = true;
        } else if (a == QLatin1String("--key")) {
            if (!value(o.columnKey))
                return false;
            const QStringList parts = o.columnKey.split(QLatin1Char(','));
            // The number is looked at only when there are exactly two parts, so a value without a
            // comma is refused before parts[1] would be read out of range. The value is kept as
            // text; the conversions here only check it.
            bool ok = parts.size() == 2;
            if (ok)
                parts[1].toUInt(&ok);
            if (!ok || !guidFromString(parts[0])) {
                error = QStringLiteral("--key takes {FMTID},PID");
                return false;
            }
        } else if (a == QLatin1String("--reinit")) {
            o.reinit = true;
        } else if (a == QLatin1String("--invoke")) {
            if (!value(o.invoke))
                return false;
        } else if (a == QLatin1String("--cmf")) {
            QString s;
            if (!value(s))
                return false;
            o.cmf = s.split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString& f : o.cmf)
                if (f != QLatin1String("defaultonly") && f != QLatin1String("verbsonly") && f != QLatin1String("explore")) {
                    error = QStringLiteral("--cmf takes defaultonly, verbsonly, explore");
                    return false;
                }
        } else if (a == QLatin1String("--id-last")) {
            QString s;
            if (!value(s))
                return false;
            bool ok = false;
            o.idLast = s.toInt(&ok);
            // Zero is refused because it is the field's value for an option that was not given,
            // where the host's own limit applies.
            if (!ok || o.idLast < 1) {
                error = QStringLiteral("--id-last takes a positive number");
                return false;
            }
        } else if (a == QLatin1String("--directory")) {
            if (!value(o.directory))
                return false;
        } else if (a == QLatin1String("--clsid")) {
            if (!value(o.clsid))
                return false;
        } else if (a == QLatin1String("--set")) {
            QString s;
            if (!value(s))
                return false;
            if (!s.contains(QLatin1Char('='))) {
                error = QStringLiteral("--set takes NAME=VALUE");
                return false;
            }
            o.sets << s;
        } else if (a == QLatin1String("--size")) {
            QString s;
            if (!value(s))
                return false;
            const QStringList wh = s.split(QLatin1Char('x'));
            // toInt gives 0 for a text that is no number, so the one test refuses 0x480, -5x480
            // and ax480 alike. 800x600 splits into 800 and 600.
            if (wh.size() != 2 || wh[0].toInt() <= 0 || wh[1].toInt() <= 0) {
                error = QStringLiteral("--size takes WxH");
                return false;
            }
            o.previewWidth = wh[0].toInt();
            o.previewHeight = wh[1].toInt();
        } else if (a == QLatin1String("--hold")) {
            QString s;
            if (!value(s))
                return false;
            bool ok = false;
            o.holdMs = s.toInt(&ok);
            if (!ok || o.holdMs < 0) {
                error = QStringLiteral("--hold takes a number of milliseconds");
                return false;
            }
        } else if (a == QLatin1String("--then")) {
            QString s;
            if (!value(s))
                return false;
            static const QStringList plain = {QStringLiteral("unload"), QStringLiteral("focus"), QStringLiteral("tab"),
                                              QStringLiteral("shift-tab")};
            // Only the name of the step is checked here. What follows the colon stays text, and
            // the steps are kept in the order given, repeats included.
            if (!plain.contains(s) && !s.startsWith(QLatin1String("rect:")) && !s.startsWith(QLatin1String("preview:"))
                && !s.startsWith(QLatin1String("hold:"))) {
                error = QStringLiteral("--then takes rect:WxH, unload, preview:FILE, hold:MS, focus, tab or shift-tab");
                return false;
            }
            o.then << s;
        } else if (a == QLatin1String("--keys")) {
            QString s;
            if (!value(s))
                return false;
            o.keys = s.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (a.startsWith(QLatin1String("--"))) {
            static const QStringList modes = {
                QStringLiteral("register"), QStringLiteral("unregister"), QStringLiteral("list-handlers"),
                QStringLiteral("menu"),     QStringLiteral("infotip"),    QStringLiteral("props"),
                QStringLiteral("sheet"),    QStringLiteral("drop"),       QStringLiteral("thumb"),
                QStringLiteral("preview"),  QStringLiteral("filter"),     QStringLiteral("columns"),
                QStringLiteral("export"),   QStringLiteral("selftest")};
            // The mode's name is the option without its two dashes, so --menu is stored as menu;
            // the branches below and the rest of the host compare against that form.
            const QString m = a.mid(2);
            if (!modes.contains(m) || !o.mode.isEmpty()) {
                error = o.mode.isEmpty() ? QStringLiteral("unknown option ") + a : QStringLiteral("one mode at a time");
                return false;
            }
            o.mode = m;
        } else {
            // Words that belong to no option are collected wherever they stand: --menu a --json b
            // gives the files a and b, in that order.
            positional << a;
        }
    }
    if (o.mode.isEmpty()) {
        error = QStringLiteral("no mode given");
        return false;
    }
    // A copy from before the paths are made absolute, for arguments that are not paths. In /tmp
    // the size 128 would otherwise turn into /tmp/128 and no longer read as a number.
    const QStringList raw = positional;
    // Handlers get absolute paths, as from the file manager.
    for (QString& p : positional)
        if (!p.startsWith(QLatin1Char('.')) || o.mode != QLatin1String("list-handlers"))
            p = absolute(p);
    const QString& m = o.mode;
    // Passes the verdict through, so each branch can test it and return; the message is written
    // only on failure.
    auto need = [&](bool ok) {
        if (!ok)
            error = QStringLiteral("wrong arguments for --") + m;
        return ok;
    };
    if (m == QLatin1String("register") || m == QLatin1String("unregister")) {
        if (!need(positional.size() == 1))
            return false;
        o.library = positional[0];
    } else if (m == QLatin1String("list-handlers")) {
        // An extension given with its dot was left alone by the loop above. One without it, such
        // as pdf, has become an absolute path by now, starts with a slash and is refused here.
        if (!need(positional.size() == 1 && positional[0].startsWith(QLatin1Char('.'))))
            return false;
        o.extension = positional[0];
    } else if (m == QLatin1String("thumb")) {
        bool ok = false;
        if (!need(positional.size() == 3))
            return false;
        o.files = {positional[0]};
        // The size comes from the raw words, the input and output from the absolute ones. The
        // count was checked first, so all three indexes exist. Sizes from 1 to 4096 are accepted.
        o.thumbSize = raw[1].toInt(&ok);
        o.output = positional[2];
        if (!need(ok && o.thumbSize > 0 && o.thumbSize <= 4096))
            return false;
    } else if (m == QLatin1String("export")) {
        if (!need(positional.size() == 3))
            return false;
        o.library = positional[0];
        // The export's name and its command line are passed on exactly as typed; only the library
        // is a path.
        o.exportName = raw[1];
        o.commandLine = raw[2];
    } else if (m == QLatin1String("selftest")) {
        if (!need(positional.size() <= 1))
            return false;
        // Without an argument the library stays empty, which selfTest reads as a request for the
        // sample.
        if (!positional.isEmpty())
            o.library = positional[0];
    } else if (m == QLatin1String("menu") || m == QLatin1String("sheet") || m == QLatin1String("columns")) {
        if (!need(!positional.isEmpty()))
            return false;
        o.files = positional;
    } else if (m == QLatin1String("drop")) {
        if (!need(positional.size() >= 2))
            return false;
        // Order is kept: the first path is the drop target and the rest are the files dropped on
        // it, hence at least two.
        o.files = positional;
    } else {
        // The modes left over are infotip, props, preview and filter, which take exactly one file.
        if (!need(positional.size() == 1))
            return false;
        o.files = positional;
    }
    return true;
}

// ---- windows ------------------------------------------------------------

QMenu* buildMenu(HMENU menu, QWidget* parent, int depth = 0)
{
    // Each submenu has the menu above it as parent, so deleting the top menu deletes the whole
    // tree. The top one gets the caller's parent; given null, the caller must delete it.
    auto* m = new QMenu(parent);
    // Bounds the recursion should a menu contain itself or nest very deeply: the levels at depth 0
    // to 16 are filled, and a menu at depth 17 comes back empty.
    if (depth > 16)
        return m;
    for (const MenuItemView& item : menuItems(menu)) {
        if (item.separator) {
            m->addSeparator();
        } else if (item.submenu) {
            QMenu* sub = buildMenu(item.submenu, m, depth + 1);
            sub->setTitle(item.text);
            m->addMenu(sub);
        } else {
            QAction* a = m->addAction(item.text);
            // Stores the command's offset rather than its id. Ids count from 1 here, so the item
            // with id 3 carries 2, and offset 0 stays distinct from the -1 that stands for no
            // choice.
            a->setData(static_cast<int>(item.id) - 1);
            a->setEnabled(!(item.state & MFS_GRAYED));
        }
    }
    return m;
}

// The preview callbacks hold a reference to the caller's pointer, not the window itself, so the
// pointer must outlive the returned object. It may be null until makeWindow has run, which the
// other callbacks check for.
HostDisplay makeDisplay(std::unique_ptr<QWidget>& previewWindow)
{
    HostDisplay d;
    d.menu = [](HMENU menu) {
        std::unique_ptr<QMenu> m(buildMenu(menu, nullptr));
        QAction* chosen = m->exec(QCursor::pos());
        // exec returns null when the menu is dismissed. The offset is read while the menu still
        // lives, since the chosen action belongs to it.
        return chosen ? chosen->data().toInt() : -1;
    };
    d.sheet = [](const QList<HPROPSHEETPAGE>& pages) {
        // The file manager's sheet: its pages as tabs, OK, Cancel and Apply;
        // Apply is enabled while a page says it holds changes.
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("PropertySheet"));
        dialog.setWindowTitle(QStringLiteral("Properties"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* tabs = new QTabWidget(&dialog);
        layout->addWidget(tabs);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setObjectName(QStringLiteral("OKBtn"));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
        cancel->setObjectName(QStringLiteral("CancelBtn"));
        auto* apply = new QPushButton(QStringLiteral("Apply"), &dialog);
        apply->setObjectName(QStringLiteral("ApplyBtn"));
        apply->setEnabled(false);
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        buttons->addWidget(apply);
        layout->addLayout(buttons);
        // One set shared by the callbacks of all pages, each of which holds its own reference to
        // it. If two pages report changes and one takes them back, the set still has one entry and
        // Apply stays enabled; it is disabled once the second does the same.
        auto changedPages = std::make_shared<QSet<HPROPSHEETPAGE>>();
        for (HPROPSHEETPAGE p : pages) {
            auto* page = new QWidget(tabs);
            // Giving the page as parent installs the layout on it and hands over ownership, so no
            // variable is needed. It is in place before the page's content is created.
            new QVBoxLayout(page);
            createPropertySheetPageContent(p, page);
            tabs->addTab(page, propertySheetPageTitle(p));
            setPropertySheetPageSite(p, [p, apply, changedPages](bool changed) {
                if (changed)
                    changedPages->insert(p);
                else
                    changedPages->remove(p);
                apply->setEnabled(!changedPages->isEmpty());
            });
        }
        auto activate = [pages](int index) {
            // The tab widget reports index -1 when no tab is current, and a sheet without pages
            // has no index 0; both are ignored.
            if (index >= 0 && index < pages.size())
                notifyPropertySheetPage(pages[index], PSN_SETACTIVE);
        };
        QObject::connect(tabs, &QTabWidget::currentChanged, &dialog, activate);
        QJsonArray verdicts;
        // Every page is asked; the sheet stays open when one refuses.
        auto applyAll = [&pages, &verdicts, apply]() {
            bool all = true;
            // The call stands left of the && so that it is made even after an earlier page
            // refused; the other way round, the remaining pages would be skipped. With two pages
            // where the first refuses, both are notified and the verdict is false.
            for (HPROPSHEETPAGE p : pages)
                all = notifyPropertySheetPage(p, PSN_APPLY) == PSNRET_NOERROR && all;
            verdicts.append(all);
#ifdef TESSIVO_HOST_WINDOW_DRIVER
            tessivo::TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("apply")},
                                            {QStringLiteral("verdict"), all}});
#endif
            if (all)
                apply->setEnabled(false);
            return all;
        };
        QObject::connect(apply, &QPushButton::clicked, &dialog, [&applyAll] { applyAll(); });
        QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
            // With Apply disabled there is nothing to save, so the sheet closes without notifying
            // the pages and adds no verdict. Otherwise it closes only if every page accepts.
            if (!apply->isEnabled() || applyAll())
                dialog.accept();
        });
        QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
            bool refused = false;
            // As when applying, the call comes first so that each page is asked even after a
            // refusal. Any answer other than 0 keeps the sheet open.
            for (HPROPSHEETPAGE p : pages)
                refused = notifyPropertySheetPage(p, PSN_QUERYCANCEL) != 0 || refused;
            if (!refused)
                dialog.reject();
        });
        // The first tab became current while the tabs were being added, before the signal was
        // connected, so its page has to be told here.
        activate(0);
        dialog.resize(420, 480);
        dialog.show();
#ifdef TESSIVO_HOST_WINDOW_DRIVER
        tessivo::TWindowDriver::Shown(&dialog, QStringLiteral("PropertySheet"), nullptr);
        tessivo::TWindowDriver::Drive(&dialog);
#endif
        // Blocks until the sheet is closed. The button handlers refer to local variables of this
        // function, which therefore have to live until this returns.
        dialog.exec();
#ifdef TESSIVO_HOST_WINDOW_DRIVER
        tessivo::TWindowDriver::ReportClosed(dialog.result() == QDialog::Accepted);
#endif
        // One entry for each time the pages were asked to apply, in order; empty when that never
        // happened.
        return verdicts;
    };
    // A second call replaces the window and destroys the one before, so a handle from an earlier
    // call is no longer valid.
    d.makeWindow = [&previewWindow]() -> HWND {
        previewWindow = std::make_unique<QWidget>();
        previewWindow->setWindowTitle(QStringLiteral("Preview"));
        previewWindow->resize(640, 480);
        // Asking for the id creates the native window even though the widget is still hidden, so a
        // handler can be given its parent before anything is on the screen.
        return static_cast<HWND>(previewWindow->winId());
    };
    // A nested event loop rather than a sleep, so windows go on painting and taking input while
    // the time passes.
    d.hold = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    d.present = [&previewWindow]() {
        if (!previewWindow)
            return;
        previewWindow->show();
        // The file manager's window is on the screen before its preview.
        QEventLoop loop;
        // A zero timer fires once the events already waiting have been handled, so the loop makes
        // a short pass and returns to the caller.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Maps the client area's top left corner, so the window's frame is not counted. Without a
    // window the result is 0,0.
    d.windowOrigin = [&previewWindow]() { return previewWindow ? previewWindow->mapToGlobal(QPoint(0, 0)) : QPoint(); };
    d.resizeWindow = [&previewWindow](int width, int height) {
        if (previewWindow)
            previewWindow->resize(width, height);
    };
    d.showWindow = [&previewWindow]() {
        if (!previewWindow)
            return;
        previewWindow->show();
        QEventLoop loop;
        // Blocks until the user has closed the last visible window. Only this local loop is ended,
        // and the caller carries on from there.
        QObject::connect(qApp, &QApplication::lastWindowClosed, &loop, &QEventLoop::quit);
        loop.exec();
    };
    return d;
}

// ---- self test ------------------------------------------------------------

QString defaultSampleLibrary()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sample/libtessivo-shell-sample.so");
}

// Points the settings store at another root while it exists and puts the
// previous one back.
class PrivateSettingsRoot {
public:
    // The old value is saved before it is overwritten, along with whether it was set at all,
    // because an empty variable and a missing one read the same. Connections are reset after the
    // change so that later ones are opened under the new root.
    explicit PrivateSettingsRoot(const QString& root)
        : had_(qEnvironmentVariableIsSet("TESSIVO_CONFIG_ROOT")), saved_(qgetenv("TESSIVO_CONFIG_ROOT"))
    {
        qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root));
        resetSettingsStoreConnections();
    }
    // Connections to the private root are dropped before the variable changes back. A variable
    // that was not set before is removed rather than left empty.
    ~PrivateSettingsRoot()
    {
        resetSettingsStoreConnections();
        if (had_)
            qputenv("TESSIVO_CONFIG_ROOT", saved_);
        else
            qunsetenv("TESSIVO_CONFIG_ROOT");
    }
    // A copy would put the old value back a second time, possibly in the middle of another
    // object's life.
    PrivateSettingsRoot(const PrivateSettingsRoot&) = delete;
    PrivateSettingsRoot& operator=(const PrivateSettingsRoot&) = delete;

private:
    bool had_;
    QByteArray saved_;
};

} // namespace

namespace tessivo::host {

// Variables that are set but empty count as missing. The platform name is compared by its
// beginning because options may follow it, as in offscreen:something, which is still a run without
// visible windows.
bool interactive(const Options& options)
{
    if (options.json || !qEnvironmentVariableIsEmpty("TESSIVO_NONINTERACTIVE"))
        return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    return qpa.isEmpty() || (!qpa.startsWith("offscreen") && !qpa.startsWith("minimal"));
}

// Runs the steps through runMode in this process and keeps only each one's exit code; their own
// output is dropped. These Options do not pass through parse, so paths are made absolute and
// fields filled in here.
int selfTest(const Options& options, QJsonObject& out)
{
    const QString library = QFileInfo(options.library.isEmpty() ? defaultSampleLibrary() : options.library)
                                .absoluteFilePath();
    // Declared before the private settings root and therefore destroyed after it: the store's
    // connections are reset before the directory beneath them is deleted.
    QTemporaryDir dir;
    if (!dir.isValid())
        return ExitOther;
    // Always a private store: the self test registers the library and
    // unregisters it at the end, which would take away a registration the
    // caller's store (the user's, or one a caller chose) already had.
    PrivateSettingsRoot privateRoot(dir.filePath(QStringLiteral("config")));
    const QString a = dir.filePath(QStringLiteral("a.pdf")), b = dir.filePath(QStringLiteral("b.pdf")),
                  target = dir.filePath(QStringLiteral("target.pdf"));
    for (const QString& f : {a, b, target}) {
        QFile file(f);
        // A header and a comment line are all these files hold, so handlers see the .pdf extension
        // but no document with pages.
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n%selftest\n") < 0)
            return ExitOther;
    }
    struct Step {
        QString mode;
        QStringList files;
        int expected;
    };
    auto opts = [&](const QString& mode, const QStringList& files) {
        Options o;
        o.mode = mode;
        o.files = files;
        o.json = true;
        o.library = library;
        return o;
    };
    QList<Options> steps;
    // The order matters: the steps in between find the library only through what this one
    // registers, and the last step removes it again. The props step commits a title, so the later
    // steps on the same file run after that write.
    steps << opts(QStringLiteral("register"), {});
    Options list = opts(QStringLiteral("list-handlers"), {});
    list.extension = QStringLiteral(".pdf");
    steps << list;
    Options menu = opts(QStringLiteral("menu"), {a, b});
    menu.invoke = QStringLiteral("sample1");
    steps << menu;
    steps << opts(QStringLiteral("infotip"), {a});
    Options props = opts(QStringLiteral("props"), {a});
    props.sets = {QStringLiteral("System.Title=Self test")};
    props.commit = true;
    steps << props;
    steps << opts(QStringLiteral("sheet"), {a, b});
    Options drop = opts(QStringLiteral("drop"), {target, a, b});
    drop.keys = {QStringLiteral("ctrl")};
    steps << drop;
    Options thumb = opts(QStringLiteral("thumb"), {a});
    thumb.thumbSize = 32;
    thumb.output = dir.filePath(QStringLiteral("thumb.png"));
    steps << thumb;
    steps << opts(QStringLiteral("preview"), {a});
    steps << opts(QStringLiteral("filter"), {a});
    steps << opts(QStringLiteral("columns"), {a});
    steps << opts(QStringLiteral("unregister"), {});

    QJsonArray results;
    int worst = ExitOk;
    bool ranAny = false;
    for (const Options& o : steps) {
        QJsonObject stepOut;
        const int code = runMode(o, stepOut);
        results.append(QJsonObject{{QStringLiteral("mode"), o.mode}, {QStringLiteral("exit"), code}});
        // A kind the library does not serve is absent, not a failure.
        if (code == ExitNothingRegistered && o.mode != QLatin1String("register"))
            continue;
        ranAny = ranAny || code == ExitOk;
        // Keeps the first failure, not the highest code: if thumb gives 4 and filter later gives
        // 1, the result stays 4.
        if (code != ExitOk && worst == ExitOk)
            worst = code;
    }
    // After unregistering, nothing of it may be left to find.
    Options after = list;
    QJsonObject afterOut;
    const int left = runMode(after, afterOut);
    results.append(QJsonObject{{QStringLiteral("mode"), QStringLiteral("list-handlers")}, {QStringLiteral("exit"), left}});
    // Here finding nothing is the success. A lookup that still finds a handler turns an otherwise
    // good run into ExitOther.
    if (left != ExitNothingRegistered && worst == ExitOk)
        worst = ExitOther;
    const bool unloaded = !tessivo::platform::com::isLibraryMapped(library);
    out[QStringLiteral("mode")] = QStringLiteral("selftest");
    out[QStringLiteral("library")] = library;
    out[QStringLiteral("steps")] = results;
    out[QStringLiteral("unloaded")] = unloaded;
    // A library still mapped decides the exit code only when every earlier check passed; the
    // output object tells it in either case.
    if (worst == ExitOk && !unloaded)
        worst = ExitNotUnloaded;
    if (!ranAny && worst == ExitOk)
        worst = ExitNothingRegistered;
    return worst;
}

} // namespace tessivo::host

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString error;
    // On bad arguments the message and usage go to stderr, and nothing is written to stdout, so a
    // caller reading JSON gets no output at all.
    if (!parse(args, options, error)) {
        std::fprintf(stderr, "tessivo-host: %s\n%s", qPrintable(error), kUsage);
        return ExitOther;
    }
    // As a file manager of that bitness: its handlers are found in its view.
    setDefaultRegistryView(options.view == 32 ? RegistryView::View32 : RegistryView::View64);
    // The sample library registers in the view the host was asked for.
    qputenv("TESSIVO_HOST_VIEW", QByteArray::number(options.view));
    // Libraries read this when they load, as they do in the indexer's host.
    if (options.indexerHost)
        qputenv("TESSIVO_INDEXER_HOST", "1");
    // A preview window asked for is a real window also in a hidden run; it
    // needs a display (the offscreen one serves).
    const bool show = interactive(options)
                      || ((options.mode == QLatin1String("preview") || options.mode == QLatin1String("sheet"))
                          && options.window
                          && (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")));
    // Declared before the preview window so that it is destroyed after it: widgets need a living
    // QApplication. Runs without windows make do with the core application, which needs no
    // display.
    std::unique_ptr<QCoreApplication> app;
    if (show)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    // As the file manager would, reach handlers served out of process.
    tessivo::shellsvc::RegisterPreviewHandlerProxy();
    tessivo::shellsvc::RegisterThumbnailProviderProxy();

    QJsonObject out;
    int code;
    std::unique_ptr<QWidget> previewWindow;
    // Tested first, so the self test runs its steps without a display even when windows could be
    // shown.
    if (options.mode == QLatin1String("selftest")) {
        code = selfTest(options, out);
    } else if (show) {
        const HostDisplay display = makeDisplay(previewWindow);
        code = runMode(options, out, &display);
    } else {
        code = runMode(options, out);
    }
    // Closes the preview window before the result is printed, while the application still exists.
    previewWindow.reset();
    // Printed after failed modes too, and whether or not --json was given. The compact form has no
    // line breaks, so the output is exactly one line.
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    return code;
}
