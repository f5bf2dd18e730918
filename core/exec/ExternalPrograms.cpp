#include "core/exec/ExternalPrograms.h"

#include "core/base/Messages.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "platform/system/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

namespace tessivo {

QStringList SplitParameters(const QString& parameters)
{
    return QProcess::splitCommand(parameters);
}

namespace {
// How a file is started: an executable runs itself, anything else goes to
// the desktop's opener.
void programAndArgs(const QString& file, const QStringList& params, QString& program, QStringList& args)
{
    const QFileInfo fi(file);
    if (!fi.exists() || (fi.isFile() && fi.isExecutable())) {
        // A bare name is looked up on PATH by the start routine.
        program = file;
        args = params;
    } else {
        program = QStringLiteral("xdg-open");
        args = QStringList{file};
    }
}
} // namespace

bool ShellOpenFileW(const QString& file, const QString& parameters)
{
    QString program;
    QStringList args;
    programAndArgs(file, SplitParameters(parameters), program, args);
    return platform::startDetached(program, args).has_value();
}

QStringList TerminalCommandFor(const QString& program, const QStringList& args)
{
    // The window stays open after the program ends, as the command file's
    // "pause" did; the script is fixed text, the program and its arguments
    // reach it as positional parameters only.
    const QStringList inner = QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("\"$@\"; printf '\\nPress Enter to close.'; read _"),
                                          QStringLiteral("sh"), program} + args;
    struct Term {
        const char* name;
        const char* execOption;
    };
    static const Term terminals[] = {{"x-terminal-emulator", "-e"}, {"xterm", "-e"}, {"konsole", "-e"},
                                     {"xfce4-terminal", "-x"}, {"gnome-terminal", "--"}};
    for (const Term& t : terminals) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(t.name));
        if (!path.isEmpty())
            return QStringList{path, QLatin1String(t.execOption)} + inner;
    }
    return {};
}

bool ShellExecuteAndWaitW(const QString& file, const QString& parameters, const QString& verb,
                          bool viaCommandFile, const TCancelCallback& cancel, bool pumpMessages,
                          int* exitCode)
{
    if (exitCode)
        *exitCode = -1;
    QString program;
    QStringList args;
    programAndArgs(file, SplitParameters(parameters), program, args);
    if (viaCommandFile) {
        QStringList command = TerminalCommandFor(program, args);
        if (command.isEmpty()) {
            MessageRequest m;
            m.caption = TranslateText(QStringLiteral("Error"));
            m.text = TranslateText(QStringLiteral("No terminal emulator was found to run %s")).replace("%s", file);
            m.type = MsgDlgType::Error;
            ShowMessage(m);
            return false;
        }
        program = command.takeFirst();
        args = command;
    }
    platform::StartOptions options;
    options.elevated = verb.compare(QLatin1String("runas"), Qt::CaseInsensitive) == 0;
    const std::optional<pid_t> pid = platform::startChild(program, args, options);
    if (!pid)
        return false;
    for (;;) {
        const platform::ProgramWaitResult r = platform::waitForProgram(*pid, 100);
        if (r.finished) {
            if (exitCode)
                *exitCode = r.crashed ? -1 : r.exitCode;
            return true;
        }
        if (cancel && cancel()) {
            // A cancelled run ends the program: nothing it still does can
            // be waited for or reported any more.
            const pid_t child = *pid;
            if (::kill(child, SIGKILL) == 0) {
                platform::waitForProgram(child, -1);
            } else {
                // An elevated program runs as another user and cannot be
                // ended from here; it is reaped in the background when it
                // ends, so it leaves no zombie behind.
                QThread* reaper = QThread::create([child] { platform::waitForProgram(child, -1); });
                QObject::connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
                reaper->start();
            }
            return false;
        }
        if (pumpMessages && QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

TCaptureResult RunConsoleCapture(const QString& program, const QStringList& args,
                                 const QString& workingFolder, const TCaptureLimits& limits)
{
    TCaptureResult result;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(10000))
        return result;
    result.started = true;
    QElapsedTimer clock;
    clock.start();
    const qint64 timeLimitMs = qint64(limits.maxPolls + 1) * 100;
    qint64 total = 0;
    for (;;) {
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(100);
        const QByteArray chunk = p.readAllStandardOutput();
        total += chunk.size();
        result.output += chunk.left(limits.maxBytes - result.output.size());
        if (total > limits.maxBytes) {
            result.limitHit = true;
            break;
        }
        if (!running)
            break;
        if (clock.elapsed() >= timeLimitMs) {
            result.limitHit = true;
            break;
        }
    }
    if (result.limitHit && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return result;
    }
    if (p.exitStatus() == QProcess::NormalExit)
        result.exitCode = p.exitCode();
    return result;
}

QStringList ExpandExternalAppParams(const QString& params, const QString& fileName, int pageNumber)
{
    QStringList args = SplitParameters(params);
    for (QString& a : args) {
        a.replace(QLatin1String(ExternalAppParamMacros[0]), fileName);
        a.replace(QLatin1String(ExternalAppParamMacros[4]), QString::number(pageNumber));
    }
    return args;
}

static QString trimControls(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QString RunExternalAppForText(const QByteArray& entry, const QString& fileName, int pageNumber)
{
    const QString app = CodePageToWideStr(GetTagValue(entry, "app", true), kAnsiCodePage).trimmed();
    QString workDir = CodePageToWideStr(GetTagValue(entry, "WorkDir", true), kAnsiCodePage).trimmed();
    const QString params = CodePageToWideStr(GetTagValue(entry, "params", true), kAnsiCodePage).trimmed();
    if (workDir == QLatin1String("$AFDir"))
        workDir = QFileInfo(fileName).absolutePath() + '/';
    if (app.isEmpty())
        return {};
    const TCaptureResult r = RunConsoleCapture(app, ExpandExternalAppParams(params, fileName, pageNumber), workDir);
    return trimControls(QString::fromLocal8Bit(r.output));
}

} // namespace tessivo
