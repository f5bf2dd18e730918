/*
 * Builds two small per-user files, a D-Bus activation file and a thumbnailer entry, and installs
 * or removes them under the data home. Writing makes the program path absolute, builds the text
 * and hands it to WriteSmallFile. Removing builds the same text again and deletes the file only
 * when its bytes match, so a change to the wording makes files written before it count as foreign.
 * An empty text stands for a path that cannot be written, and both directions check for it.
 */
#include "shellsvc/bus/ServiceActivation.h"

#include "core/files/SafeOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tessivo::shellsvc {

namespace {

// The bus splits Exec like a shell: a word in double quotes keeps its spaces;
// inside, '"', '\\', '$' and '`' take a backslash.
QString quoteExecWord(const QString& word)
{
    // Any character outside this list forces quotes, so a path with an accented letter is quoted
    // too, though nothing in it takes a backslash.
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%");
    // An empty word has to be quoted, or it would vanish when the line is split.
    bool needed = word.isEmpty();
    for (QChar c : word)
        if (!plain.contains(c))
            needed = true;
    if (!needed)
        return word;
    QString out = QStringLiteral("\"");
    // For example, /opt/my $app becomes "/opt/my \$app".
    for (QChar c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

QString DataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString ServiceActivationFile(const QString& serviceName)
{
    return DataHome() + QStringLiteral("/dbus-1/services/") + serviceName + QStringLiteral(".service");
}

QByteArray ServiceActivationText(const QString& serviceName, const QString& program)
{
    // A line break would end the Exec line early and turn the rest of the path into a line of its
    // own.
    if (program.contains('\n') || program.contains('\r') || program.contains(QChar(0)))
        return {};
    return "[D-BUS Service]\nName=" + serviceName.toUtf8() + "\nExec=" + quoteExecWord(program).toUtf8()
           + " -EMBEDDING\n";
}

bool WriteSmallFile(const QString& file, const QByteArray& text, QString* error)
{
    // mkpath also succeeds when the folder is already there.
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

bool RemoveSmallFile(const QString& name, QString* error)
{
    const QByteArray file = QFile::encodeName(name);
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink(file.constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = QStringLiteral("Cannot remove %1: %2")
                         .arg(QFile::decodeName(file), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool WriteServiceActivation(const QString& serviceName, const QString& program, QString* error)
{
    // A relative path would depend on the working directory of whoever starts the program.
    // RemoveServiceActivationOf makes the path absolute in the same way, or its text would not
    // match.
    const QString absolute = QDir(program).absolutePath();
    const QByteArray text = ServiceActivationText(serviceName, absolute);
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("The program path cannot be written into an activation file: ") + absolute;
        return false;
    }
    return WriteSmallFile(ServiceActivationFile(serviceName), text, error);
}

namespace {

// Removes file only while it holds exactly ours.
bool removeFileHolding(const QString& file, const QByteArray& ours)
{
    QFile f(file);
    if (!f.exists())
        return true;
    // Read a little past the longest text we write: a bigger file is not ours.
    if (ours.isEmpty() || !f.open(QIODevice::ReadOnly))
        return true;
    // With ours of 80 bytes, 81 are asked for: a file that begins with the same 80 bytes but goes
    // on yields 81 and fails the comparison.
    const QByteArray held = f.read(ours.size() + 1);
    f.close();
    if (held != ours)
        return true;
    return RemoveSmallFile(file, nullptr);
}

} // namespace

bool RemoveServiceActivationOf(const QString& serviceName, const QString& program)
{
    return removeFileHolding(ServiceActivationFile(serviceName),
                             ServiceActivationText(serviceName, QDir(program).absolutePath()));
}

QString ThumbnailerEntryFile()
{
    return DataHome() + QStringLiteral("/thumbnailers/pdf-tessivo.thumbnailer");
}

QByteArray ThumbnailerEntryText(const QString& thumbnailer)
{
    if (thumbnailer.contains('\n') || thumbnailer.contains('\r') || thumbnailer.contains(QChar(0)))
        return {};
    const QByteArray exec = quoteExecWord(thumbnailer).toUtf8();
    // The placeholders stay outside the quoted word; the file manager fills in the size, the
    // input's URI and the output file.
    return "[Thumbnailer Entry]\nTryExec=" + exec + "\nExec=" + exec + " -s %s %u %o\nMimeType=application/pdf;\n";
}

bool WriteThumbnailerEntry(const QString& thumbnailer, QString* error)
{
    const QByteArray text = ThumbnailerEntryText(QDir(thumbnailer).absolutePath());
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("The thumbnailer's path cannot be written into its entry: ") + thumbnailer;
        return false;
    }
    return WriteSmallFile(ThumbnailerEntryFile(), text, error);
}

bool RemoveThumbnailerEntryOf(const QString& thumbnailer)
{
    return removeFileHolding(ThumbnailerEntryFile(), ThumbnailerEntryText(QDir(thumbnailer).absolutePath()));
}

} // namespace tessivo::shellsvc
