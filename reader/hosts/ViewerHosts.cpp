/*
 * Shows a file inside one of the program's windows, either in a text browser or by running an
 * outside viewer process that draws into a frame's X11 window. TAcrobatPlugin picks between the
 * two by Kind: LoadFile makes the control through CreateViewer when there is none, then passes the
 * name to loadInBrowser or to the frame's Run. Run ends the earlier viewer before starting the
 * next. FillParent keeps the control as large as its parent, and FrameResize passes the frame's
 * new size on to the viewer's window. LoadFile stores the file name when it succeeds, which lets
 * SetParentControl load it again.
 */
#include "reader/hosts/ViewerHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tessivo::reader {

namespace {

// Keeps a control the size of its parent's client area, as long as both live.
class FillParent final : public QObject {
public:
    // The filter is a child of the control, so it is freed with it and Qt then drops it from the
    // watched parent.
    explicit FillParent(QWidget* control) : QObject(control), m_control(control)
    {
        setObjectName(QStringLiteral("FillParent"));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // After a move the filter is still installed on the former parent; comparing with the
        // present parent makes the control ignore resizes of the old one.
        if (event->type() == QEvent::Resize && watched == m_control->parentWidget())
            m_control->setGeometry(m_control->parentWidget()->rect());
        // False lets the parent handle its own event as usual.
        return false;
    }

private:
    QWidget* m_control;
};

// Null on a platform other than xcb, which the callers take as "no X11 here".
xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool isRemoteAddress(const QString& name)
{
    if (name.contains(QLatin1String("//")))
        return true;
    const QUrl url(name);
    return url.isValid() && url.scheme().size() > 1 && url.scheme() != QLatin1String("file");
}

// A local file named as given, or with a "#…" fragment after the name (the
// preview pane adds one) left off.
QString localFileOf(const QString& name)
{
    QString path = name;
    if (path.startsWith(QLatin1String("file:")))
        path = QUrl(path).toLocalFile();
    // The whole name is tried first, so a file that really has a "#" in its name is found before
    // the rest is cut off.
    if (QFileInfo(path).isFile())
        return path;
    const int hash = path.indexOf(QLatin1Char('#'));
    if (hash > 0 && QFileInfo(path.left(hash)).isFile())
        return path.left(hash);
    return {};
}

// Other suffixes, ".xml" for instance, are shown by loadInBrowser as plain text.
bool isWebPage(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("htm") || suffix == QLatin1String("html") || suffix == QLatin1String("xhtml");
}

} // namespace

// ---- helpers -------------------------------------------------------------

bool FindSumatraPDFPath(QString& path)
{
    path = QStandardPaths::findExecutable(QLatin1String(kExternalViewerProgram));
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool StartProcessInJob(QProcess& process, const QString& program, const QStringList& arguments, qint64& pid)
{
    pid = 0;
    // Taken before the fork, so that the child can compare it with its actual parent.
    const pid_t parent = ::getpid();
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers a parent that dies after prctl; this check covers one that died
        // before it, when the child already has another parent.
        if (::getppid() != parent)
            ::_exit(127);
    });
    process.start();
    if (!process.waitForStarted()) {
        // With a timeout of 0, a child that is still starting when the wait gives up gets SIGKILL
        // right after SIGTERM.
        EndProcessInJob(process, 0);
        return false;
    }
    pid = process.processId();
    return pid > 0;
}

void EndProcessInJob(QProcess& process, int timeoutMs)
{
    const qint64 pid = process.processId();
    // The test on pid matters for more than speed: kill with 0 would signal the program's own
    // process group.
    if (pid <= 0 || process.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(pid), SIGTERM);
    // The negative pid addresses the group that setpgid made in the child, whose id equals the
    // child's pid. The last wait has no limit, so the child has been reaped on return.
    if (!process.waitForFinished(timeoutMs)) {
        ::kill(-pid_t(pid), SIGKILL);
        process.waitForFinished(-1);
    }
}

// The suffix is what follows the last dot, so "a.pdf#pagemode=none" gives 0; a fragment has to be
// cut off first.
int GetViewerFileKind(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return 1;
    if (suffix == QLatin1String("chm"))
        return 2;
    return 0;
}

QString GUIDToText(const GUID& guid)
{
    return platform::guidToString(guid);
}

QList<quint64> X11ChildWindows(quint64 window)
{
    QList<quint64> out;
    xcb_connection_t* c = x11Connection();
    if (!c || window == 0)
        return out;
    // This waits for the X server's answer. The reply is null on an error, for example when the
    // window no longer exists, and the list is then empty.
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window)), nullptr);
    if (!reply)
        return out;
    // The array lies inside the reply, so the ids are copied before the reply is freed.
    const xcb_window_t* children = xcb_query_tree_children(reply);
    for (int i = 0, n = xcb_query_tree_children_length(reply); i < n; ++i)
        out << children[i];
    free(reply);
    return out;
}

// ---- TSumatraPDFFrame ----------------------------------------------------

TSumatraPDFFrame::TSumatraPDFFrame(QWidget* owner, const QString& programPath)
    : QFrame(owner), ProgramPath(programPath)
{
    // The frame needs an X11 window of its own, because its id is what the viewer program is given
    // to draw in.
    setAttribute(Qt::WA_NativeWindow);
}

TSumatraPDFFrame::~TSumatraPDFFrame()
{
    // An empty name ends the viewer's group while the frame's window still exists.
    Run(QString());
}

bool TSumatraPDFFrame::ReparentingAvailable()
{
    return x11Connection() != nullptr;
}

bool TSumatraPDFFrame::Run(const QString& fileName)
{
    // This comes before the checks, so the earlier viewer ends even if the new file cannot be
    // started.
    if (m_process) {
        EndProcessInJob(*m_process);
        m_process.reset();
        m_pid = 0;
    }
    if (fileName.isEmpty() || !ReparentingAvailable())
        return false;
    m_xid = quint64(winId());
    auto process = std::make_unique<QProcess>();
    qint64 pid = 0;
    // The window id is passed in decimal, 0x3200007 as "52428807". The "--" ends the options, so a
    // file name that begins with a dash is not read as one.
    const QStringList args{QStringLiteral("--reparent=%1").arg(m_xid), QStringLiteral("--"), fileName};
    if (!StartProcessInJob(*process, ProgramPath, args, pid))
        return false;
    m_process = std::move(process);
    m_pid = pid;
    return true;
}

void TSumatraPDFFrame::FrameResize()
{
    xcb_connection_t* c = x11Connection();
    if (!c || m_xid == 0)
        return;
    // The viewer makes its window some time after its process starts; until then there is no child
    // and this call does nothing.
    const QList<quint64> children = X11ChildWindows(m_xid);
    if (children.isEmpty())
        return;
    // The values stand in the order of the mask bits: x, y, width, height. X11 refuses a width or
    // height of 0, hence the minimum of 1.
    const uint32_t values[] = {0, 0, uint32_t(qMax(1, width())), uint32_t(qMax(1, height()))};
    xcb_configure_window(c, xcb_window_t(children.first()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // xcb buffers requests, so without the flush the new size could wait for some later request.
    xcb_flush(c);
}

void TSumatraPDFFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    FrameResize();
}

// ---- TAcrobatPlugin ------------------------------------------------------

TAcrobatPlugin::TAcrobatPlugin(QWidget* parentControl, int kind, const QString& sumatraPath)
    : SumatraPath(sumatraPath), ParentControl(parentControl)
{
    // The other maker's reader control never exists here, so its kind falls
    // back to the browser.
    Kind = kind == 6 ? 6 : (kind == 1 && AcrobatAvailable ? 1 : 0);
}

TAcrobatPlugin::~TAcrobatPlugin()
{
    // The widgets belong to their Qt parent and may have gone with it; the QPointers are then null
    // and the deletes do nothing.
    delete m_browser.data();
    delete m_frame.data();
}

void TAcrobatPlugin::fillParent(QWidget* control)
{
    if (!control || !control->parentWidget())
        return;
    control->setGeometry(control->parentWidget()->rect());
    // The filter is found again by name, so moving a control between parents reuses one filter
    // instead of adding another.
    QObject* filler = control->findChild<QObject*>(QStringLiteral("FillParent"), Qt::FindDirectChildrenOnly);
    if (!filler)
        filler = new FillParent(control);
    control->parentWidget()->installEventFilter(filler);
}

// Makes or reuses the control for Kind and shows it at its parent's size. No viewer process starts
// here; that happens in LoadFile.
bool TAcrobatPlugin::CreateViewer()
{
    Notice.clear();
    if (Kind == 6) {
        if (!TSumatraPDFFrame::ReparentingAvailable()) {
            Notice = QString::fromLatin1(kExternalViewerUnavailable);
            return false;
        }
        if (!m_frame) {
            m_frame = new TSumatraPDFFrame(ParentControl, SumatraPath);
            m_frame->setObjectName(QString());
        }
        CurrentControl = m_frame.data();
    } else {
        if (!m_browser) {
            m_browser = new QTextBrowser(ParentControl);
            m_browser->setObjectName(QStringLiteral("WebBrowser"));
            // Links to other local pages work; nothing leaves the machine.
            m_browser->setOpenExternalLinks(false);
        }
        CurrentControl = m_browser.data();
    }
    fillParent(CurrentControl);
    CurrentControl->show();
    return true;
}

void TAcrobatPlugin::FreeViewer()
{
    if (!CurrentControl)
        return;
    delete m_browser.data();
    delete m_frame.data();
    CurrentControl = nullptr;
}

void TAcrobatPlugin::SetParentControl(QWidget* newParent)
{
    if (!CurrentControl || CurrentControl->parentWidget() == newParent)
        return;
    ParentControl = newParent;
    if (Kind == 6 && !FileName.isEmpty() && !m_frame && !CreateViewer())
        return;
    QWidget* control = CurrentControl;
    // Qt hides a widget when its parent changes, which is why show() follows.
    control->setParent(newParent);
    fillParent(control);
    control->show();
    // For the viewer program this goes through Run, which ends the old process and starts one with
    // the window id the frame has now.
    if (!FileName.isEmpty() && newParent && newParent->isVisible())
        LoadFile(FileName, ExtraText, false);
}

void TAcrobatPlugin::showNotice(const QString& text)
{
    Notice = text;
    if (Kind == 0 && m_browser)
        m_browser->setPlainText(text);
}

bool TAcrobatPlugin::loadInBrowser(const QString& fileName)
{
    if (!m_browser)
        return false;
    if (fileName.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0) {
        m_browser->clear();
        return true;
    }
    if (isRemoteAddress(fileName) && !fileName.startsWith(QLatin1String("file:"))) {
        showNotice(QStringLiteral("Web addresses are not opened here: %1").arg(fileName));
        return false;
    }
    const QString path = localFileOf(fileName);
    if (path.isEmpty()) {
        showNotice(QStringLiteral("The file cannot be found: %1").arg(fileName));
        return false;
    }
    // The path no longer has a fragment here, so the suffix test works for "a.pdf#pagemode=none"
    // too.
    switch (GetViewerFileKind(path)) {
    case 1:
        showNotice(QStringLiteral("PDF files are not shown by this viewer: %1").arg(path));
        return false;
    case 2:
        showNotice(QStringLiteral("Compiled help files cannot be shown here: %1").arg(path));
        return false;
    default:
        break;
    }
    m_browser->setEnabled(false);
    bool ok = true;
    if (isWebPage(path)) {
        // The browser reads local files only and has no script engine.
        m_browser->setSource(QUrl::fromLocalFile(path), QTextDocument::HtmlResource);
    } else {
        QFile f(path);
        ok = f.open(QIODevice::ReadOnly);
        if (ok)
            m_browser->setPlainText(QString::fromUtf8(f.readAll()));
        else
            showNotice(QStringLiteral("The file cannot be opened: %1").arg(path));
    }
    m_browser->setEnabled(true);
    if (ok && ParentControl && QGuiApplication::platformName() != QLatin1String("offscreen"))
        ParentControl->window()->raise();
    return ok;
}

// An empty name is recorded and counts as success, but the control and what it shows stay as they
// are. A failed load leaves FileName and ExtraText at their former values.
bool TAcrobatPlugin::LoadFile(const QString& fileName, const QString& extraText, bool hideNavigation)
{
    Notice.clear();
    if (fileName.isEmpty()) {
        FileName = fileName;
        ExtraText = extraText;
        return true;
    }
    if (!CurrentControl) {
        FreeViewer();
        if (!CreateViewer())
            return false;
    }
    bool ok = false;
    if (Kind == 6) {
        if (!m_frame)
            return false;
        if (m_frame->parentWidget()) {
            fillParent(m_frame);
            ok = m_frame->Run(fileName);
            if (!ok)
                Notice = QStringLiteral("The viewer program cannot be started: %1").arg(m_frame->ProgramPath);
        } else {
            ok = true; // shown when the frame gets a parent
        }
    } else {
        QString address = fileName;
        // For example "x.pdf" becomes "x.pdf#pagemode=none"; localFileOf takes the fragment off
        // again when it looks for the file.
        if (hideNavigation && GetViewerFileKind(fileName) == 1)
            address += QLatin1String("#pagemode=none");
        ok = loadInBrowser(address);
    }
    if (ok) {
        FileName = fileName;
        ExtraText = extraText;
    }
    return ok;
}

} // namespace tessivo::reader
