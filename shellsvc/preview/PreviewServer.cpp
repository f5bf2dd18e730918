/*
 * Writes and removes the files through which the session bus and the desktop start the program,
 * and starts the preview handler's own bus service. One name table drives both bus registration
 * and its removal, so the two cover the same services. The launcher is built as text first and
 * written afterwards; an empty text is the sign that the path was refused. A failure stops the
 * work and comes back as false, with the reason in error.
 */
#include "shellsvc/preview/PreviewServer.h"

#include "shellsvc/bus/ServiceActivation.h"

#include "core/files/SafeOutput.h"
#include "shellsvc/automation/AutomationBus.h"
#include "shellsvc/preview/PreviewBus.h"
#include "shellsvc/preview/PreviewService.h"
#include "shellsvc/readerdrop/ReaderDropBus.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <QFileInfo>
#include <unistd.h>

namespace tessivo::shellsvc {

namespace {

// A launcher's Exec word: reserved characters put the word in double
// quotes, where '"', '`', '$' and '\\' take a backslash; the value itself then
// doubles every backslash, and '%' is written "%%" (field codes).
QString quoteLauncherExecWord(const QString& word)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool needed = word.isEmpty();
    for (QChar c : word)
        if (reserved.contains(c))
            needed = true;
    QString quoted = word;
    if (needed) {
        quoted = QStringLiteral("\"");
        for (QChar c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // This must follow the quoting above, so that the backslashes added there are doubled too: a
    // '$' in the word becomes \$ and then \\$.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

const char* const kServedNames[] = {thumbnailbus::kServiceName, previewbus::kServiceName, automationbus::kServiceName,
                                    readerdropbus::kServiceName};

} // namespace

bool RegisterServices(const QString& program, QString* error)
{
    // The first failure ends the loop; activation files written before it stay in place.
    for (const char* name : kServedNames)
        if (!WriteServiceActivation(QLatin1String(name), program, error))
            return false;
    return true;
}

bool UnregisterServices(QString* error)
{
    for (const char* name : kServedNames)
        if (!RemoveSmallFile(ServiceActivationFile(QLatin1String(name)), error))
            return false;
    return true;
}

QString ReaderLauncherFile()
{
    return DataHome() + QStringLiteral("/applications/PDF-Tessivo.desktop");
}

QByteArray ReaderLauncherText(const QString& program, const QString& managerName)
{
    // A line break would end the Exec line early and turn the rest of the path into launcher lines
    // of its own.
    if (program.contains('\n') || program.contains('\r') || program.contains(QChar(0)))
        return {};
    QString name = managerName;
    // The name is display text, so a line break in it becomes a space instead of a refusal.
    name.replace('\n', ' ').replace('\r', ' ');
    const QByteArray exec = quoteLauncherExecWord(program).toUtf8();
    return "[Desktop Entry]\nType=Application\nName=PDF-Tessivo Reader\nExec=" + exec
           + " %F\nMimeType=" + ReaderMimeTypes + "\nActions=Manager;\n\n[Desktop Action Manager]\nName="
           + name.toUtf8() + "\nExec=" + exec
           + " -Manager\n";
}

bool RegisterReaderLauncher(const QString& program, const QString& managerName, QString* error)
{
    // A relative path is resolved against the current directory now, since the launcher may later
    // be started from another one.
    const QString absolute = QDir(program).absolutePath();
    const QByteArray text = ReaderLauncherText(absolute, managerName);
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("The program path cannot be written into a launcher: ") + absolute;
        return false;
    }
    return WriteSmallFile(ReaderLauncherFile(), text, error);
}

bool UnregisterReaderLauncher(QString* error)
{
    return RemoveSmallFile(ReaderLauncherFile(), error);
}

bool StartPreviewService(QString* error)
{
    auto* service = new PreviewHandlerService(QDBusConnection::sessionBus(), QCoreApplication::instance());
    if (!service->start(error)) {
        delete service;
        return false;
    }
    // Queued, so that quit runs from the event loop after the code that emitted finished has
    // returned.
    QObject::connect(service, &PreviewHandlerService::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

} // namespace tessivo::shellsvc
