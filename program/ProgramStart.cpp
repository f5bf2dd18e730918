/*
 * Sets environment variables that Qt reads, so both functions must run before the application
 * object is created.
 */
#include "program/ProgramStart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo {

void UseNoDisplayWhenThereIsNone()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TESSIVO_NONINTERACTIVE", "1", 1);
}

void EnsureRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(::getuid());
    ::mkdir(dir.constData(), 0700);
    // The folder may already exist, so mkdir's result is not checked. lstat does not follow links:
    // only a real directory of this user with mode exactly 0700 is accepted.
    struct stat st {};
    if (::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0777) == 0700)
        setenv("XDG_RUNTIME_DIR", dir.constData(), 1);
}

} // namespace tessivo
