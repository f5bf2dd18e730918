/*
 * Starts other programs in three ways: detached, waited for with a cancel question, or with
 * standard output captured under size and time limits. The first two choose between running the
 * file and handing it to the desktop's opener, then use the platform's start routines; the capture
 * drives QProcess directly. RunExternalAppCapture builds on the capture: it reads a tagged entry,
 * splits the parameters before replacing macros, runs the program, decodes its bytes and turns the
 * way it stopped into a text, a flag or an error.
 */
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
#include <iterator>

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
    // A name that does not exist as a file, such as "gimp", is taken for a program. An existing
    // "report.pdf" without execute permission goes to the opener, and so does a folder, because
    // its execute bit does not make it a program.
    if (!fi.exists() || (fi.isFile() && fi.isExecutable())) {
        // A bare name is looked up on PATH by the start routine.
        program = file;
        args = params;
    } else {
        program = QStringLiteral("xdg-open");
        // The parameters are dropped here, since xdg-open accepts just the one file.
        args = QStringList{file};
    }
}
} // namespace

bool ShellOpenFileW(const QString& file, const QString& parameters)
{
    QString program;
    QStringList args;
    programAndArgs(file, SplitParameters(parameters), program, args);
    // True says that the start worked, not that the program succeeded.
    return platform::startDetached(program, args).has_value();
}

// For program P with arguments A and B the result is the terminal's path, its option, sh, -c, the
// script, sh, P, A, B. The second sh fills $0, so "$@" expands to P, A and B with each argument
// intact.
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
    // The first terminal found wins. Its option must stand directly before the command, because
    // the terminal takes what follows as the command to run.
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
    // Set before anything can fail, so the early returns below leave -1 without writing it again.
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
            // The file name goes in after translation, so a translated text has to keep the %s.
            m.text = TranslateText(QStringLiteral("No terminal emulator was found to run %s")).replace("%s", file);
            m.type = MsgDlgType::Error;
            ShowMessage(m);
            return false;
        }
        // From here on the child is the terminal, so the wait, the exit code and a cancel apply to
        // it and not to the program inside.
        program = command.takeFirst();
        args = command;
    }
    platform::StartOptions options;
    options.elevated = verb.compare(QLatin1String("runas"), Qt::CaseInsensitive) == 0;
    const std::optional<pid_t> pid = platform::startChild(program, args, options);
    if (!pid)
        return false;
    // The wait is cut into slices of 100 ms so that cancel and the caller's events get their turn.
    // The end is tested before cancel, so a program found finished in a round counts as finished
    // even if a cancel is pending.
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
            // SIGKILL cannot be caught or ignored, so after a successful kill the child is bound
            // to end, and the wait then collects it.
            if (::kill(child, SIGKILL) == 0) {
                platform::waitForProgram(child, -1);
            } else {
                // An elevated program runs as another user and cannot be
                // ended from here; it is reaped in the background when it
                // ends, so it leaves no zombie behind.
                QThread* reaper = QThread::create([child] { platform::waitForProgram(child, -1); });
                // This function returns while the thread may still be waiting, so the thread holds
                // only a copy of the process id and has itself deleted when it finishes.
                QObject::connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
                reaper->start();
            }
            return false;
        }
        // Handlers of the caller can run in here while this loop is still active, so they must
        // cope with being entered during the wait.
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
    // A program that tries to read input sees the end of the file at once instead of waiting for a
    // person.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QIODevice::ReadOnly);
    // A failed start returns the defaults: started false, exitCode -1 and no output.
    if (!p.waitForStarted(10000))
        return result;
    result.started = true;
    QElapsedTimer clock;
    clock.start();
    // The default of 150 polls gives (150 + 1) * 100 = 15100 ms. Elapsed time is compared and
    // rounds are not counted, because a program that prints often ends its waits early.
    const qint64 timeLimitMs = qint64(limits.maxPolls + 1) * 100;
    qint64 total = 0;
    for (;;) {
        // Taken before the read, so that a program which ends during a round gets one more round
        // for its last output. Asking after the read could lose that tail.
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(100);
        const QByteArray chunk = p.readAllStandardOutput();
        total += chunk.size();
        // total counts all bytes read, output only those kept. With maxBytes 10, 8 bytes kept and
        // a chunk of 5, two more are kept and total becomes 13, which is over the limit; exactly
        // 10 bytes would not be.
        result.output += chunk.left(limits.maxBytes - result.output.size());
        if (total > limits.maxBytes) {
            result.limitHit = true;
            break;
        }
        if (!running)
            break;
        if (limits.onPoll && limits.onPoll()) {
            result.cancelled = true;
            break;
        }
        if (clock.elapsed() >= timeLimitMs) {
            result.limitHit = true;
            break;
        }
    }
    // A program that has already ended by itself is not killed, and its real exit code is still
    // taken below. A killed one keeps exitCode -1.
    if ((result.limitHit || result.cancelled) && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return result;
    }
    // After a crash the code from QProcess has no meaning, so -1 stays.
    if (p.exitStatus() == QProcess::NormalExit)
        result.exitCode = p.exitCode();
    return result;
}

QStringList ExpandExternalAppParams(const QString& params, const QString& fileName, int pageNumber)
{
    // For one file the list macros are the file's own full name and name.
    const QString name = QFileInfo(fileName).fileName();
    // The order must follow ExternalAppParamMacros, because values are picked by the same index.
    // The assertion checks only the number of entries, not their order.
    const QString values[] = {fileName, name, fileName, name, QString::number(pageNumber)};
    static_assert(std::size(values) == ExternalAppParamMacros.size());
    // Splitting before replacing keeps a name with blanks in one argument: "-p $PageNum $AFFull"
    // with page 3 and "/a/my file.pdf" gives the three arguments -p, 3 and /a/my file.pdf.
    QStringList args = SplitParameters(params);
    for (QString& a : args) {
        // One pass: what a macro puts in (a file named "$PageNum.pdf") is
        // never read again as a macro.
        QString out;
        qsizetype i = 0;
        while (i < a.size()) {
            bool matched = false;
            // The first match in table order wins, so a macro that begins with the text of another
            // would have to be listed before it. A "$" that starts no macro is copied as it is.
            for (size_t m = 0; m < ExternalAppParamMacros.size() && !matched; ++m) {
                const QLatin1String macro(ExternalAppParamMacros[m]);
                if (QStringView(a).mid(i).startsWith(macro)) {
                    out += values[m];
                    i += macro.size();
                    matched = true;
                }
            }
            if (!matched)
                out += a.at(i++);
        }
        a = out;
    }
    return args;
}

// Cuts everything up to code 32 at both ends, including NUL and other control characters that
// QString::trimmed leaves in place. A text of nothing else becomes empty.
static QString trimControls(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

namespace {

// Length of the valid UTF-8 sequence at i, 0 when there is none.
int utf8SequenceLength(const QByteArray& b, qsizetype i)
{
    // char may be signed, so bytes are compared as unsigned values; otherwise those from 0x80 up
    // could be negative.
    const auto at = [&](qsizetype k) { return uint8_t(b.at(k)); };
    const uint8_t c = at(i);
    int n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a sequence, so
    // none of them is accepted as a start.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data counts as invalid.
    if (i + n > b.size())
        return 0;
    for (int k = 1; k < n; ++k) {
        const uint8_t d = at(i + k);
        if ((d & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 130 and then 8364,
        // which is U+20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

// Alternates between the longest valid UTF-8 run and one single byte in the ANSI code page. For
// the bytes 41 E9 42, "A" is a valid run, E9 announces three bytes that are not there and is read
// alone as "é", and "B" starts the next run.
QString DecodeProgramOutput(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        qsizetype j = i;
        int n;
        while (j < bytes.size() && (n = utf8SequenceLength(bytes, j)) > 0)
            j += n;
        if (j > i)
            out += QString::fromUtf8(bytes.constData() + i, j - i);
        if (j < bytes.size())
            out += CodePageToWideStr(bytes.mid(j, 1), kAnsiCodePage);
        // Steps over the byte just decoded, so each round moves forward; after the last run it
        // goes one past the end, which also stops the loop.
        i = j + 1;
    }
    return out;
}

TExternalAppText RunExternalAppCapture(const QByteArray& entry, const QString& fileName, int pageNumber,
                                       const TCaptureLimits& limits)
{
    TExternalAppText r;
    const QString app = CodePageToWideStr(GetTagValue(entry, "app", true), kAnsiCodePage).trimmed();
    QString workDir = CodePageToWideStr(GetTagValue(entry, "WorkDir", true), kAnsiCodePage).trimmed();
    const QString params = CodePageToWideStr(GetTagValue(entry, "params", true), kAnsiCodePage).trimmed();
    // Only a value that is exactly "$AFDir" is replaced, not one inside a longer path.
    if (workDir == QLatin1String("$AFDir"))
        workDir = QFileInfo(fileName).absolutePath() + '/';
    if (app.isEmpty()) {
        r.error = QStringLiteral("the outside program entry names no program");
        return r;
    }
    // Tested before the start so that the error can name the folder.
    if (!workDir.isEmpty() && !QFileInfo(workDir).isDir()) {
        r.error = QStringLiteral("%1 cannot start: the work folder %2 does not exist").arg(app, workDir);
        return r;
    }
    const TCaptureResult c = RunConsoleCapture(app, ExpandExternalAppParams(params, fileName, pageNumber), workDir, limits);
    // The capture says only that nothing started, so the reason is worked out afterwards: a name
    // without a slash is looked up on PATH, a path is tested for existence and then for being
    // executable. When none applies, the plain sentence is used.
    if (!c.started) {
        QString why;
        if (!app.contains('/'))
            why = QStandardPaths::findExecutable(app).isEmpty() ? QStringLiteral("no such program on the path") : QString();
        else if (!QFileInfo::exists(app))
            why = QStringLiteral("no such file");
        else if (!QFileInfo(app).isExecutable() || QFileInfo(app).isDir())
            why = QStringLiteral("not an executable file");
        r.error = why.isEmpty() ? QStringLiteral("%1 cannot start").arg(app)
                                : QStringLiteral("%1 cannot start: %2").arg(app, why);
        return r;
    }
    // Filled before the stop reasons are tested, so a cancelled or timed-out run still hands back
    // what was printed, with ok left false.
    r.text = trimControls(DecodeProgramOutput(c.output));
    if (c.cancelled) {
        r.error = QStringLiteral("%1 was ended: the run was cancelled").arg(app);
        return r;
    }
    // limitHit covers both bounds, and the size tells them apart: output below maxBytes means that
    // the time ran out. With 150 polls the message says 15.1 s.
    if (c.limitHit && c.output.size() < limits.maxBytes) {
        r.error = QStringLiteral("%1 did not end within %2 s").arg(app).arg((limits.maxPolls + 1) / 10.0);
        return r;
    }
    // A program that prints without end is stopped at the cap; what it
    // printed up to there is its output.
    r.truncated = c.limitHit;
    // A run stopped at the size cap also counts as ok, so exitCode can be -1 here.
    r.ok = true;
    r.exitCode = c.exitCode;
    return r;
}

QString RunExternalAppForText(const QByteArray& entry, const QString& fileName, int pageNumber)
{
    // Drops ok and error: the caller gets an empty text when the program could not start and a
    // partial one when it was stopped.
    return RunExternalAppCapture(entry, fileName, pageNumber, TCaptureLimits()).text;
}

} // namespace tessivo
