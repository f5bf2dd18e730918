#include "shellsvc/preview/PreviewServer.h"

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

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// The bus splits Exec like a shell: a word in double quotes keeps its spaces;
// inside, '"', '\\', '$' and '`' take a backslash.
QString quoteExecWord(const QString& word)
{
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%");
    bool needed = word.isEmpty();
    for (QChar c : word)
        if (!plain.contains(c))
            needed = true;
    if (!needed)
        return word;
    QString out = QStringLiteral("\"");
    for (QChar c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + '"';
}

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
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

bool writeSmallFile(const QString& file, const QByteArray& text, QString* error)
{
    if (!QDir().mkpath(QFileInfo(file).path())) {
        if (error)
            *error = QStringLiteral("Cannot create the folder of ") + file;
        return false;
    }
    int err = 0;
    if (!WriteFileSafely(file, text, {}, &err)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    return true;
}

bool removeFileIfThere(const QString& name, QString* error)
{
    const QByteArray file = QFile::encodeName(name);
    if (::unlink(file.constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = QStringLiteral("Cannot remove %1: %2")
                         .arg(QFile::decodeName(file), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

const char* const kServedNames[] = {thumbnailbus::kServiceName, previewbus::kServiceName, automationbus::kServiceName,
                                    readerdropbus::kServiceName};

} // namespace

QString ServiceActivationFile(const QString& serviceName)
{
    return dataHome() + QStringLiteral("/dbus-1/services/") + serviceName + QStringLiteral(".service");
}

QByteArray ServiceActivationText(const QString& serviceName, const QString& program)
{
    if (program.contains('\n') || program.contains('\r') || program.contains(QChar(0)))
        return {};
    return "[D-BUS Service]\nName=" + serviceName.toUtf8() + "\nExec=" + quoteExecWord(program).toUtf8()
           + " -EMBEDDING\n";
}

bool RegisterServices(const QString& program, QString* error)
{
    const QString absolute = QDir(program).absolutePath();
    for (const char* name : kServedNames) {
        const QString service = QLatin1String(name);
        const QByteArray text = ServiceActivationText(service, absolute);
        if (text.isEmpty()) {
            if (error)
                *error = QStringLiteral("The program path cannot be written into an activation file: ") + absolute;
            return false;
        }
        if (!writeSmallFile(ServiceActivationFile(service), text, error))
            return false;
    }
    return true;
}

bool UnregisterServices(QString* error)
{
    for (const char* name : kServedNames)
        if (!removeFileIfThere(ServiceActivationFile(QLatin1String(name)), error))
            return false;
    return true;
}

QString ReaderLauncherFile()
{
    return dataHome() + QStringLiteral("/applications/PDF-Tessivo.desktop");
}

QByteArray ReaderLauncherText(const QString& program, const QString& managerName)
{
    if (program.contains('\n') || program.contains('\r') || program.contains(QChar(0)))
        return {};
    QString name = managerName;
    name.replace('\n', ' ').replace('\r', ' ');
    const QByteArray exec = quoteLauncherExecWord(program).toUtf8();
    return "[Desktop Entry]\nType=Application\nName=PDF-Tessivo Reader\nExec=" + exec
           + " %F\nActions=Manager;\n\n[Desktop Action Manager]\nName=" + name.toUtf8() + "\nExec=" + exec
           + " -Manager\n";
}

bool RegisterReaderLauncher(const QString& program, const QString& managerName, QString* error)
{
    const QString absolute = QDir(program).absolutePath();
    const QByteArray text = ReaderLauncherText(absolute, managerName);
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("The program path cannot be written into a launcher: ") + absolute;
        return false;
    }
    return writeSmallFile(ReaderLauncherFile(), text, error);
}

bool UnregisterReaderLauncher(QString* error)
{
    return removeFileIfThere(ReaderLauncherFile(), error);
}

bool StartPreviewService(QString* error)
{
    auto* service = new PreviewHandlerService(QDBusConnection::sessionBus(), QCoreApplication::instance());
    if (!service->start(error)) {
        delete service;
        return false;
    }
    QObject::connect(service, &PreviewHandlerService::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

} // namespace tessivo::shellsvc
