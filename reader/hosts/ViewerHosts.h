#pragma once
// Viewers the program does not contain, put into one of its windows:
//   kind 0, a text browser for local web pages and plain text (no scripts,
//        nothing fetched from the network);
//   kind 1, the reader control of another maker, which cannot exist here: a
//        request for it becomes kind 0;
//   kind 6, an outside PDF viewer program (zathura) that draws inside a
//        window of ours through X11 reparenting; on other displays the frame
//        cannot be made and says so.
// Viewer processes never outlive the program: each runs in its own process
// group with a parent-death signal and is ended (SIGTERM to its group, then
// SIGKILL) when the frame runs another file, runs nothing, or goes.

#include "platform/com/Guid.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextBrowser>

#include <memory>

class QProcess;


namespace tessivo::reader {

// The notice of kind 6 on a display without X11 reparenting.
inline constexpr const char* kExternalViewerUnavailable = "External viewer not available on this display";
// The program that stands in for the plug-in viewer.
inline constexpr const char* kExternalViewerProgram = "zathura";
// How long an ended viewer gets to go before it is killed.
inline constexpr int kViewerEndTimeoutMs = 5000;

// The viewer program found on PATH; true only when it exists.
bool FindSumatraPDFPath(QString& path);

// Starts program with an argument vector in a process group of its own, with
// SIGTERM as its parent-death signal (a child whose parent is already gone
// exits at once). Call it from the UI thread: the signal follows the thread
// that started the child. process receives the running child; pid its id.
bool StartProcessInJob(QProcess& process, const QString& program, const QStringList& arguments, qint64& pid);
// Ends a process started by StartProcessInJob with everything in its group:
// SIGTERM, at most timeoutMs for it to end, then SIGKILL.
void EndProcessInJob(QProcess& process, int timeoutMs = kViewerEndTimeoutMs);

// 1 for ".pdf", 2 for ".chm" (in any case), 0 otherwise.
int GetViewerFileKind(const QString& fileName);
// The braced registry form of a GUID.
QString GUIDToText(const GUID& guid);

// The X11 child windows of a window, in stacking order; empty without X11.
QList<quint64> X11ChildWindows(quint64 window);

class TSumatraPDFFrame : public QFrame {
public:
    TSumatraPDFFrame(QWidget* owner, const QString& programPath);
    ~TSumatraPDFFrame() override;

    QString ProgramPath;

    // Ends a running viewer; with a name, starts PROGRAM --reparent=XID --
    // FILE with this frame's window. False when nothing could be started.
    bool Run(const QString& fileName);
    qint64 ViewerPid() const { return m_pid; }
    quint64 Xid() const { return m_xid; }
    // Moves the viewer's window to fill the frame.
    void FrameResize();

    // Whether this display lets a viewer program draw inside our window.
    static bool ReparentingAvailable();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    quint64 m_xid = 0;
};

class TAcrobatPlugin {
public:
    TAcrobatPlugin(QWidget* parentControl, int kind, const QString& sumatraPath);
    ~TAcrobatPlugin();
    TAcrobatPlugin(const TAcrobatPlugin&) = delete;
    TAcrobatPlugin& operator=(const TAcrobatPlugin&) = delete;

    // The reader control of another maker does not exist here.
    bool AcrobatAvailable = false;
    int AcrobatVersion = 0;
    int Kind = 0;
    QString SumatraPath;
    QPointer<QWidget> ParentControl;
    QPointer<QWidget> CurrentControl;
    QString FileName;
    QString ExtraText;

    // Why the last CreateViewer or LoadFile gave false (also shown in the
    // viewer where it has one); empty after a success.
    QString Notice;

    bool CreateViewer();
    void FreeViewer();
    void SetParentControl(QWidget* newParent);
    bool LoadFile(const QString& fileName, const QString& extraText = {}, bool hideNavigation = false);

    QTextBrowser* Browser() const { return m_browser; }
    TSumatraPDFFrame* Frame() const { return m_frame; }

private:
    void fillParent(QWidget* control);
    bool loadInBrowser(const QString& fileName);
    void showNotice(const QString& text);

    QPointer<QTextBrowser> m_browser;
    QPointer<TSumatraPDFFrame> m_frame;
};

} // namespace tessivo::reader
