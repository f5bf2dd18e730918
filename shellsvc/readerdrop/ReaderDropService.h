#pragma once
// The reader's drop target served on the session bus: files dropped on the
// program from outside, and the files of a second start, open in the one
// reader window of the process that owns the name. /ReaderDropTarget is the
// class factory; each target lives at /ReaderDropTarget/N and answers only
// the peer that created it:
//   DragEnter(as files, u keys, i x, i y) -> (i hr, u effect)
//   DragOver(as files, u keys, i x, i y) -> (i hr, u effect)
//   DragLeave() -> i
//   Drop(as files, u keys, i x, i y) -> (i hr, u effect, as refused)
//   Release() -> i
// effect is always copy. Drop is answered once the window has opened the
// files (at most some 10 s later): refused holds one line per file that
// could not be opened, naming it and why.

#include "shellsvc/bus/BusClassService.h"

#include <QPoint>
#include <QStringList>
#include <functional>

namespace tessivo::shellsvc {

// The refused lines of files handed to the reader, each naming its file and why.
using TDropAnswer = std::function<void(const QStringList& refused)>;

// What the drop target does with files: the program's reader window.
struct TReaderDropHost {
    // Opens the files in the reader window: makes the window on the screen
    // under pointer when none is open (for a drop even where the window's
    // kept place lies on another screen), restores a minimised one, shows and
    // raises it. Calls answer once (perhaps before it returns) with the
    // refused lines: the files the reader cannot open and those whose open
    // failed; a file still opening after 10 s counts as opened.
    std::function<void(const QStringList& files, QPoint pointer, bool dropped, TDropAnswer answer)> Drop;
    // The window open now, or null: a server started for a drop stays while
    // the window it made is open (until the object is destroyed).
    std::function<QObject*()> Window;
};

class ReaderDropTargetService : public BusInstanceService {
    Q_OBJECT
public:
    ReaderDropTargetService(QDBusConnection connection, TReaderDropHost host, QObject* parent = nullptr);

    // A reader window open in this process keeps the service (and a server
    // started for it) alive until it closes.
    void setWindowOpen(bool open);

    // Files as a call passed them: each must be an absolute path the bus
    // accepts; the others are refused with the reason. answer receives the
    // refused lines once the window has opened the rest.
    void dropFiles(const QStringList& files, QPoint pointer, TDropAnswer answer);

protected:
    std::unique_ptr<BusInstanceObject> makeInstance(const QString& peer, quint64 id, HRESULT* hr) override;
    bool hasInstances() const override { return m_windowOpen || BusInstanceService::hasInstances(); }

private:
    TReaderDropHost m_host;
    bool m_windowOpen = false;
};

// The client side of a second start: hands the files (absolute paths) to
// the drop target of the process that owns the name, never starting one.
// S_OK with the refused lines; RPC_E_DISCONNECTED when nobody serves it.
HRESULT DropFilesOnRunningReader(const QStringList& files, QStringList* refused);

// True when another process owns the drop target's name on the session bus.
bool ReaderDropTargetOwnedElsewhere();

} // namespace tessivo::shellsvc
