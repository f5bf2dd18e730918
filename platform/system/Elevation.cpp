#include "platform/system/Elevation.h"

#include "platform/settings/SettingsStore.h"
#include "platform/system/Process.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessivo::platform {

namespace {

QString systemErrorText(int code)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

QString functionErrorMessage(const QString& functionName, int errorCode)
{
    return QStringLiteral("Function %1 failed with message: %2 - %3")
        .arg(functionName, QString::number(errorCode), systemErrorText(errorCode));
}

// Whether this process (its effective ids) may make and change entries in
// folder; a missing folder counts by its nearest existing parent, in which
// it could be made.
bool canWriteOrMakeFolder(const QString& folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        if (::stat(name.constData(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) == 0;
        if (errno != ENOENT || path == QLatin1String("/"))
            return false;
        path = QFileInfo(path).path();
    }
}

// The child's standard output as it comes: the first line is held back until
// it is known not to be the marker; everything else is passed on to ours.
class OutputRelay {
public:
    OutputRelay(int fd, pid_t pid)
        : m_fd(fd), m_marker(QByteArray(ElevatedMarker) + ' ' + QByteArray::number(qint64(pid)))
    {
    }

    // Takes what the pipe holds now, at most limit bytes (-1: no limit);
    // false at its end or on a read error.
    bool read(qsizetype limit = -1)
    {
        char buffer[4096];
        for (qsizetype taken = 0; limit < 0 || taken < limit;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                take(buffer, qsizetype(n));
                taken += n;
            } else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }

    // The output is over: a first line without its line break is judged as it is.
    void finish()
    {
        if (!m_firstLineDone)
            judgeFirstLine(m_head.size(), m_head.size());
    }

    bool announced() const { return m_announced; }

private:
    void take(const char* data, qsizetype size)
    {
        if (m_firstLineDone) {
            passOn(QByteArray::fromRawData(data, size));
            return;
        }
        m_head.append(data, size);
        const qsizetype eol = m_head.indexOf('\n');
        if (eol >= 0)
            judgeFirstLine(eol, eol + 1);
        else if (m_head.size() > m_marker.size())
            judgeFirstLine(m_head.size(), m_head.size());
    }

    void judgeFirstLine(qsizetype lineLength, qsizetype lineEnd)
    {
        m_firstLineDone = true;
        m_announced = m_head.first(lineLength) == m_marker;
        passOn(m_announced ? m_head.mid(lineEnd) : m_head);
        m_head.clear();
    }

    static void passOn(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }

    int m_fd;
    QByteArray m_marker;
    QByteArray m_head;
    bool m_firstLineDone = false;
    bool m_announced = false;
};

struct ChildEnd {
    int status = 0;
    int waitError = 0; // errno of a failed waitpid
    bool announced = false;
};

// Runs a local event loop until the child has ended; reads its output on
// the way. Takes over the pipe's reading end and closes it.
ChildEnd waitInEventLoop(pid_t pid, int outputFd)
{
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    OutputRelay relay(outputFd, pid);
    ChildEnd end;
    // The child's end wakes the loop through its pidfd; where the kernel
    // has none, the loop asks every 20 ms.
    const int pidFd = ::pidfd_open(pid, 0);
    {
        QEventLoop loop;
        std::unique_ptr<QSocketNotifier> exitNotifier;
        QTimer poll;
        bool ended = false;
        const auto reap = [&] {
            if (ended)
                return;
            int status = 0;
            pid_t got;
            do
                got = ::waitpid(pid, &status, WNOHANG);
            while (got < 0 && errno == EINTR);
            if (got == 0)
                return;
            const int waitErrno = errno;
            ended = true;
            // An outer wait's child may end while an inner wait runs: its
            // notifier must not keep firing there.
            if (exitNotifier)
                exitNotifier->setEnabled(false);
            poll.stop();
            if (got < 0)
                end.waitError = waitErrno;
            else
                end.status = status;
            loop.quit();
        };
        QSocketNotifier output(outputFd, QSocketNotifier::Read);
        QObject::connect(&output, &QSocketNotifier::activated, &loop, [&] {
            if (!relay.read())
                output.setEnabled(false);
        });
        if (pidFd >= 0) {
            exitNotifier = std::make_unique<QSocketNotifier>(pidFd, QSocketNotifier::Read);
            QObject::connect(exitNotifier.get(), &QSocketNotifier::activated, &loop, reap);
        } else {
            QObject::connect(&poll, &QTimer::timeout, &loop, reap);
            poll.start(20);
        }
        // A quit before exec would be lost.
        reap();
        if (!ended)
            loop.exec();
    }
    if (pidFd >= 0)
        ::close(pidFd);
    // What the child wrote before it ended is in the pipe now, at most the
    // pipe's capacity; what a process it left behind writes is not waited for.
    const int capacity = ::fcntl(outputFd, F_GETPIPE_SZ);
    relay.read(capacity > 0 ? capacity : 65536);
    relay.finish();
    ::close(outputFd);
    end.announced = relay.announced();
    return end;
}

} // namespace

bool IsUserInGroup(int rid)
{
    if (rid == AdministratorsGroupRid)
        return isRunningAsRoot();
    return rid == UsersGroupRid;
}

bool IsUserAdministrator() { return IsUserInGroup(AdministratorsGroupRid); }

int GetProcessElevationType() { return isRunningAsRoot() ? ElevationTypeFull : ElevationTypeLimited; }

bool IsElevationNeeded(bool force)
{
    if (IsUserAdministrator())
        return false;
    if (force)
        return true;
    return !canWriteOrMakeFolder(machineConfigFolder())
           || !canWriteOrMakeFolder(QFileInfo(currentModulePath()).path());
}

EFunctionError::EFunctionError(const QString& functionName, int errorCode)
    : std::runtime_error(functionErrorMessage(functionName, errorCode).toStdString()), m_errorCode(errorCode)
{
}

void RaiseFunctionError(const QString& functionName, int errorCode) { throw EFunctionError(functionName, errorCode); }

void RaiseLastFunctionError(const QString& functionName) { RaiseFunctionError(functionName, errno); }

void AnnounceElevatedRun()
{
    std::printf("%s %lld\n", ElevatedMarker, static_cast<long long>(::getpid()));
    std::fflush(stdout);
}

bool ShellExecuteAndWait(const QString& file, const QStringList& arguments, int& exitCode, const QString& verb)
{
    const bool runas = verb.compare(QLatin1String("runas"), Qt::CaseInsensitive) == 0;
    if (!runas && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        throw EStartError(QStringLiteral("Unknown verb \"%1\" to start %2").arg(verb, file));
    const bool throughPkexec = runas && !isRunningAsRoot();
    QString program = file;
    QStringList args = arguments;
    if (throughPkexec) {
        program = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (program.isEmpty())
            throw EStartError(QStringLiteral("Elevation needs the program pkexec (Debian package pkexec)"));
        args.prepend(file);
    }

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        RaiseLastFunctionError(QStringLiteral("pipe2"));
    StartOptions options;
    options.standardOutput = output[1];
    const std::optional<pid_t> pid = startChild(program, args, options);
    const int startError = errno;
    ::close(output[1]);
    if (!pid) {
        ::close(output[0]);
        RaiseFunctionError(QStringLiteral("posix_spawn"), startError);
    }

    const ChildEnd end = waitInEventLoop(*pid, output[0]);
    if (end.waitError != 0)
        RaiseFunctionError(QStringLiteral("waitpid"), end.waitError);
    if (WIFSIGNALED(end.status))
        throw EStartError(QStringLiteral("%1 was ended by signal %2 (%3)")
                              .arg(file, QString::number(WTERMSIG(end.status)),
                                   QString::fromLocal8Bit(sigdescr_np(WTERMSIG(end.status)))));
    const int code = WEXITSTATUS(end.status);
    // Unannounced, these two are pkexec's own; pkexec passes every other
    // code on from the program it became.
    if (throughPkexec && !end.announced) {
        if (code == 126)
            throw EAbort();
        if (code == 127)
            throw EStartError(QStringLiteral("pkexec refused to start %1").arg(file));
    }
    exitCode = code;
    return true;
}

bool RunElevatedAndWait(const QString& file, const QStringList& arguments, int& exitCode)
{
    return ShellExecuteAndWait(file, arguments, exitCode, QStringLiteral("runas"));
}

} // namespace tessivo::platform
