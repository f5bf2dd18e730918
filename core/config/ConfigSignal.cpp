#include "core/config/ConfigSignal.h"

#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessivo {

using namespace platform;

namespace {

const QString kGenerationKey = QStringLiteral("Software\\PDFTessivo");
const QString kGenerationValue = QStringLiteral("ConfigGeneration");

quint64 generationOf(RootKey root)
{
    const auto k = RegKey::open(root, kGenerationKey, false, false);
    return k ? k->readQWord(kGenerationValue).value_or(0) : 0;
}

int openLockFile(const QString& path, int flags)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int lockFd(int fd, int operation)
{
    int r;
    do
        r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return r;
}

// The descriptor of path (made when missing) holding an exclusive lock,
// waiting for it; -1 when either fails.
int lockedFile(const QString& path)
{
    const int fd = openLockFile(path, O_RDWR | O_CREAT);
    if (fd >= 0 && lockFd(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serialises the read and raise of one root's generation among processes.
class TFileLock {
public:
    explicit TFileLock(const QString& path) : fd_(lockedFile(path)) {}
    ~TFileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

QString UserConfigSignalFolder() { return userConfigFolder(); }
QString MachineConfigSignalFolder() { return machineConfigFolder(); }

quint64 ConfigurationGeneration()
{
    return generationOf(RootKey::CurrentUser) + generationOf(RootKey::LocalMachine);
}

bool SignalConfigurationChanged(bool machine)
{
    const QString folder = machine ? MachineConfigSignalFolder() : UserConfigSignalFolder();
    if (!QDir().mkpath(folder))
        return false;
    const QString signalFile = folder + QLatin1String(ConfigSignalFileName);
    TFileLock lock(signalFile + QStringLiteral(".lock"));
    if (!lock.Held())
        return false;
    const RootKey root = machine ? RootKey::LocalMachine : RootKey::CurrentUser;
    auto k = RegKey::open(root, kGenerationKey, true, true);
    if (!k)
        return false;
    const quint64 next = k->readQWord(kGenerationValue).value_or(0) + 1;
    if (!k->writeQWord(kGenerationValue, next))
        return false;
    k.reset();
    // The rename is what watchers wake on; the generation is already stored.
    const QString temp = signalFile + QStringLiteral(".new");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QByteArray::number(next) + '\n');
    f.close();
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(signalFile).constData()) == 0;
}

TManagerInitLock::TManagerInitLock()
{
    const QString folder = UserConfigSignalFolder();
    if (!QDir().mkpath(folder))
        return;
    fd_ = lockedFile(folder + QLatin1String(ManagerLockFileName));
}

TManagerInitLock::~TManagerInitLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TManagerInitLock::IsHeld()
{
    const int fd = openLockFile(UserConfigSignalFolder() + QLatin1String(ManagerLockFileName), O_RDONLY);
    if (fd < 0)
        return false;
    // A lock of our own on another open description of the file conflicts
    // with the holder's, in this process as in any other.
    const bool held = lockFd(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace tessivo
