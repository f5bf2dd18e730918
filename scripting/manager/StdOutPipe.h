#pragma once
// The process's standard output shown in the manager's console. While a
// manager window lives, descriptor 1 is the write end of a pipe whose reader
// thread posts each non-empty line to the window; at the window's close the
// original descriptor comes back, the reader drains what is left and ends,
// and later output reaches wherever it went before.

#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

namespace tessivo::scripting {

// Reads the pipe line by line and hands each non-empty line to the window's
// thread; never waits for the window.
class TStoReadPipeThread final : public QThread {
public:
    using LineSink = std::function<void(const QString& line)>;
    // readFd and wakeFd are owned by the thread from here on; it starts at
    // once. sink runs on receiver's thread, while receiver lives.
    TStoReadPipeThread(int readFd, int wakeFd, QObject* receiver, LineSink sink);
    ~TStoReadPipeThread() override;

protected:
    void run() override;

private:
    void post(const QByteArray& line);

    int m_readFd;
    int m_wakeFd;
    QPointer<QObject> m_receiver;
    LineSink m_sink;
};

// The redirection of descriptor 1 for one window. Only one window of the
// process redirects at a time; another one while it lives gets none.
class TStdOutRedirect {
public:
    // Nothing is redirected when the pipe cannot be made or another window
    // holds the redirection.
    static std::unique_ptr<TStdOutRedirect> Install(QObject* receiver, TStoReadPipeThread::LineSink sink);
    // Restores descriptor 1 and ends the reader after it has read what was
    // written before.
    ~TStdOutRedirect();
    // Whether the process's standard output goes through a window's pipe now.
    static bool Active();
    TStoReadPipeThread* Reader() const { return m_reader.get(); }

private:
    TStdOutRedirect() = default;
    int m_savedFd = -1;
    int m_writeFd = -1;
    int m_wakeWriteFd = -1;
    std::unique_ptr<TStoReadPipeThread> m_reader;
};

} // namespace tessivo::scripting
