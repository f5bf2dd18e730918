#include "scripting/manager/StdOutPipe.h"

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace tessivo::scripting {

namespace {

std::atomic<bool> g_redirected{false};
constexpr int MaxLineBytes = 64 * 1024;

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

TStoReadPipeThread::TStoReadPipeThread(int readFd, int wakeFd, QObject* receiver, LineSink sink)
    : m_readFd(readFd), m_wakeFd(wakeFd), m_receiver(receiver), m_sink(std::move(sink))
{
    setObjectName(QStringLiteral("StdOutReader"));
    start();
}

TStoReadPipeThread::~TStoReadPipeThread()
{
    wait();
    closeFd(m_readFd);
    closeFd(m_wakeFd);
}

void TStoReadPipeThread::post(const QByteArray& bytes)
{
    QByteArray line = bytes;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return;
    QObject* receiver = m_receiver.data();
    if (!receiver)
        return;
    // Queued on the window's object: dropped by Qt when the window is gone
    // before it is delivered.
    QMetaObject::invokeMethod(receiver, [sink = m_sink, text = QString::fromUtf8(line)] { sink(text); },
                              Qt::QueuedConnection);
}

void TStoReadPipeThread::run()
{
    QByteArray pending;
    char buffer[4096];
    bool closing = false;
    for (;;) {
        pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Once the window closes, what is already in the pipe is still read;
        // the reader ends at the first moment nothing more is there.
        const int ready = ::poll(fds, closing ? 1 : 2, closing ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!closing && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            closing = true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the end of the pipe: every write end is closed
            pending.append(buffer, static_cast<int>(n));
            for (int at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
                post(pending.left(at));
                pending.remove(0, at + 1);
            }
            // Output that never ends its line still shows, in pieces.
            while (pending.size() >= MaxLineBytes) {
                post(pending.left(MaxLineBytes));
                pending.remove(0, MaxLineBytes);
            }
            continue;
        }
        if (closing)
            break;
    }
    post(pending);
}

std::unique_ptr<TStdOutRedirect> TStdOutRedirect::Install(QObject* receiver, TStoReadPipeThread::LineSink sink)
{
    // Without a descriptor 1 the pipe itself could take its number.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
        return nullptr;
    bool expected = false;
    if (!g_redirected.compare_exchange_strong(expected, true))
        return nullptr;
    int pipeFds[2] = {-1, -1};
    int wakeFds[2] = {-1, -1};
    std::unique_ptr<TStdOutRedirect> r(new TStdOutRedirect);
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(wakeFds, O_CLOEXEC) != 0) {
        for (int fd : {pipeFds[0], pipeFds[1], wakeFds[0], wakeFds[1]})
            if (fd >= 0)
                ::close(fd);
        g_redirected = false;
        return nullptr;
    }
    std::fflush(stdout);
    std::cout.flush();
    r->m_savedFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (r->m_savedFd < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0) {
        closeFd(r->m_savedFd);
        for (int fd : {pipeFds[0], pipeFds[1], wakeFds[0], wakeFds[1]})
            ::close(fd);
        g_redirected = false;
        return nullptr;
    }
    r->m_writeFd = pipeFds[1];
    r->m_wakeWriteFd = wakeFds[1];
    r->m_reader = std::make_unique<TStoReadPipeThread>(pipeFds[0], wakeFds[0], receiver, std::move(sink));
    return r;
}

TStdOutRedirect::~TStdOutRedirect()
{
    std::fflush(stdout);
    std::cout.flush();
    if (m_savedFd >= 0)
        ::dup2(m_savedFd, STDOUT_FILENO);
    closeFd(m_savedFd);
    closeFd(m_writeFd);
    // A program started meanwhile may still hold the pipe: the reader is
    // told to end instead of waiting for the pipe's end.
    if (m_wakeWriteFd >= 0) {
        const char byte = 1;
        while (::write(m_wakeWriteFd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    m_reader.reset();
    closeFd(m_wakeWriteFd);
    g_redirected = false;
}

bool TStdOutRedirect::Active()
{
    return g_redirected.load();
}

} // namespace tessivo::scripting
