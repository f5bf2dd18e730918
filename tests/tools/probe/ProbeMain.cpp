#include "Probe.h"

#include "pdf/reader/parser/PdfRecovery.h"
#include "platform/system/Process.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESSIVO_PROBE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSIVO_PROBE_LEAK_CHECK 1
#endif
#endif
#ifdef TESSIVO_PROBE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using namespace tessivo::probe;

static void printUsage(FILE* to)
{
    std::fprintf(to, "usage: tessivo-probe SUBCOMMAND ARGS... [--password P]\nsubcommands:\n");
    std::vector<Command> list = commands();
    std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) {
        return std::string(a.name) < b.name;
    });
    for (const Command& c : list)
        std::fprintf(to, "  %s\n", c.usage);
    std::fprintf(to, "  serve   (runs for a test: a JSON request a line on standard input)\n");
}

static int runCommand(int argc, char** argv)
{
    // No run of the probe may wait for a person.
    setenv("TESSIVO_NONINTERACTIVE", "1", 1);
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);

    if (raw.size() < 2 || raw[1] == "help" || raw[1] == "--help") {
        // Every command is listed by the probe that has every command.
        if (const int rc = HandToFullProbe(argv); rc >= 0)
            return rc;
        printUsage(raw.size() < 2 ? stderr : stdout);
        return raw.size() < 2 ? Failure : Ok;
    }
    const QString name = raw[1];
    const Command* cmd = nullptr;
    for (const Command& c : commands())
        if (name == QLatin1String(c.name))
            cmd = &c;
    if (!cmd) {
        if (const int rc = HandToFullProbe(argv); rc >= 0)
            return rc;
        return fail("unknown subcommand: " + name);
    }

    // Widget commands (clipboard, windows) use the display when one is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", cmd->needsWidgets && !qEnvironmentVariableIsEmpty("DISPLAY") ? "xcb" : "offscreen", 1);
    const std::unique_ptr<QCoreApplication> app = MakeProbeApplication(*cmd, argc, argv);
    // What the reader repaired in a damaged file is said on standard error.
    tessivo::pdf::SetPDFWarningObserver(
        [](const QString& text) { std::fprintf(stderr, "warning: %s\n", text.toLocal8Bit().constData()); });

    Args args;
    bool optionsEnded = false;
    for (int i = 2; i < raw.size(); ++i) {
        const QString& a = raw[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        // A one-letter option a command takes a value for may also be
        // written with one dash ("-p 3"); any other word with one dash is
        // positional (negative numbers among them).
        bool shortOption = false;
        if (!optionsEnded && a.size() == 2 && a[0] == u'-' && a[1].isLetter())
            for (const char* v : cmd->valueOptions)
                shortOption = shortOption || a.mid(1) == QLatin1String(v);
        if (!shortOption && (optionsEnded || !a.startsWith("--") || a.size() == 2)) {
            args.positional << a;
            continue;
        }
        QString opt = a.mid(shortOption ? 1 : 2);
        const int eq = opt.indexOf('=');
        if (eq >= 0) {
            args.options[opt.left(eq)] = opt.mid(eq + 1);
            args.repeated[opt.left(eq)] << opt.mid(eq + 1);
            args.ordered.emplace_back(opt.left(eq), opt.mid(eq + 1));
            continue;
        }
        bool takesValue = opt == "password";
        int arity = 1;
        for (const char* v : cmd->valueOptions) {
            // "name*N": the option takes N values, kept in order in repeated.
            const QString spec = QLatin1String(v);
            const int star = spec.indexOf(u'*');
            if (star > 0 && opt == spec.left(star)) {
                takesValue = true;
                arity = spec.mid(star + 1).toInt();
            }
            takesValue = takesValue || opt == spec;
        }
        if (takesValue && arity > 1) {
            if (i + arity >= raw.size())
                return fail(QStringLiteral("option --%1 needs %2 values").arg(opt).arg(arity));
            QStringList values;
            for (int k = 0; k < arity; ++k)
                values << raw[++i];
            args.options[opt] = values.join(u'\n');
            args.repeated[opt] << values;
        } else if (takesValue) {
            if (i + 1 >= raw.size())
                return fail("option --" + opt + " needs a value");
            args.options[opt] = raw[++i];
            args.repeated[opt] << args.options[opt];
            args.ordered.emplace_back(opt, args.options[opt]);
        } else {
            args.options[opt] = QString();
            args.ordered.emplace_back(opt, QString());
        }
    }
    const int n = int(args.positional.size());
    if (n < cmd->minArgs || (cmd->maxArgs >= 0 && n > cmd->maxArgs))
        return fail(QStringLiteral("usage: tessivo-probe %1").arg(QLatin1String(cmd->usage)));
    const int rc = cmd->run(args);
    std::fflush(stdout);
    return rc;
}

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads what a pipe holds now, without waiting.
void drain(int fd, QByteArray& into)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            into.append(buf, n);
        else if (n == 0 || errno != EINTR)
            return;
    }
}

long long nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// One run of the served probe: a child forked from the server, so that it
// starts as a fresh probe would (its application object is made after the
// fork, from its own arguments) without loading the program again.
void serveOne(const char* program, const QStringList& words, int timeoutMs)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {devNull, out[0], out[1], err[0], err[1]})
            ::close(fd);
        tessivo::platform::ArgumentVector argv(QStringList{QString::fromLocal8Bit(program)} + words);
        const int rc = runCommand(argv.count(), argv.data());
        std::fflush(nullptr);
#ifdef TESSIVO_PROBE_LEAK_CHECK
        // The leak check a run makes at its end; the destructors of the
        // program's globals are left out (taking back the sanitizer's
        // records of every global costs more than most runs).
        __lsan_do_leak_check();
#endif
        _exit(rc);
    }
    ::close(out[1]);
    ::close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    QByteArray outBytes, errBytes;
    const long long deadline = nowMs() + timeoutMs;
    bool timedOut = false, exited = false;
    int status = 0;
    while (!exited) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const long long left = deadline - nowMs();
        if (left <= 0 && !timedOut) {
            timedOut = true;
            kill(pid, SIGKILL);
        }
        // Waits at most 50 ms at a time: a process the run started may hold
        // the pipes open after the run itself has ended.
        ::poll(fds, 2, int(std::min<long long>(std::max<long long>(left, 0), 50)));
        drain(out[0], outBytes);
        drain(err[0], errBytes);
        const pid_t w = waitpid(pid, &status, WNOHANG);
        exited = w == pid || (w < 0 && errno != EINTR);
    }
    drain(out[0], outBytes);
    drain(err[0], errBytes);
    ::close(out[0]);
    ::close(err[0]);
    const bool signalled = WIFSIGNALED(status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : signalled ? WTERMSIG(status) : -1;
    const QByteArray head = QByteArrayLiteral("run ") + QByteArray::number(code) + ' ' +
                            (signalled && !timedOut ? '1' : '0') + ' ' + (timedOut ? '1' : '0') + ' ' +
                            QByteArray::number(outBytes.size()) + ' ' + QByteArray::number(errBytes.size()) + '\n';
    if (!writeAll(1, head.constData(), size_t(head.size())) ||
        !writeAll(1, outBytes.constData(), size_t(outBytes.size())) ||
        !writeAll(1, errBytes.constData(), size_t(errBytes.size())))
        std::exit(Failure);
}

// Runs for a test that asks for many runs: each line on standard input is
// {"args": [...], "timeout": MS}; each answer is "run EXIT CRASHED TIMEDOUT
// OUTLEN ERRLEN" and a line break, then the run's standard output and error.
int serve(const char* program)
{
    std::signal(SIGPIPE, SIG_IGN);
    QByteArray pending;
    char buf[65536];
    for (;;) {
        const qsizetype nl = pending.indexOf('\n');
        if (nl < 0) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Ok;
            pending.append(buf, n);
            continue;
        }
        const QJsonObject request = QJsonDocument::fromJson(pending.left(nl)).object();
        pending.remove(0, nl + 1);
        QStringList words;
        for (const QJsonValue& v : request.value(QStringLiteral("args")).toArray())
            words << v.toString();
        serveOne(program, words, request.value(QStringLiteral("timeout")).toInt(120000));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) {
        // The served runs may ask for any command.
        if (const int rc = HandToFullProbe(argv); rc >= 0)
            return rc;
        return serve(argv[0]);
    }
    return runCommand(argc, argv);
}
