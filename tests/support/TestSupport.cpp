/*
 * Runs other programs for the tests and gathers what they print, next to helpers for paths, files,
 * locales and small PDFs. A run takes one of three ways to the same ProcessResult: a fresh child
 * read through pipes, an answer kept on disk from an earlier run, or a request to one long-lived
 * probe process. Compiled locales and kept answers live in the build tree, shared by test
 * processes, so both are finished under a temporary name and then renamed. The locale helper
 * changes the environment of the whole process, and children started later inherit that.
 */
#include "TestSupport.h"
#include "platform/system/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDateTime>
#include <QCryptographicHash>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIVO_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits on a line of its own because a compiler without __has_feature could not
// parse the call in the condition above.
#define TESSIVO_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef TESSIVO_ALLOCATION_HOOKS
// Exported by the sanitizer runtimes (sanitizer/allocator_interface.h, which
// GCC does not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace tessivo::test {

// A non-empty TESSIVO_CORPUS replaces the default place altogether: when it names no folder the
// result is empty, with no second try at the default.
QString corpusDir()
{
    const QByteArray env = qgetenv("TESSIVO_CORPUS");
    QString dir = env.isEmpty() ? QStringLiteral(TESSIVO_SOURCE_DIR "/../shared/corpus")
                                : QString::fromLocal8Bit(env);
    QFileInfo fi(dir);
    return fi.isDir() ? fi.canonicalFilePath() : QString();
}

QString qpdfCorpusDir()
{
    const QString c = corpusDir();
    // Without this stop an empty corpus path would turn into /qpdf at the root of the file system.
    if (c.isEmpty())
        return {};
    QFileInfo fi(c + "/qpdf");
    return fi.isDir() ? fi.canonicalFilePath() : QString();
}

bool haveTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// The steps depend on each other: the locale must exist on disk before LOCPATH and LC_ALL name it,
// and both must be set before setlocale reads them. The changes stay in force for the rest of the
// process, for later tests in it as well.
QString useDecimalCommaLocale()
{
    const QString name = QStringLiteral("de_DE.UTF-8");
    const QString root = QStringLiteral(TESSIVO_BINARY_DIR "/tests/locales");
    // LC_NUMERIC stands for the whole locale, since the folder only comes into place complete, by
    // the rename below.
    if (!QFileInfo::exists(root + "/" + name + "/LC_NUMERIC")) {
        if (!haveTool("localedef"))
            return QStringLiteral("localedef is not installed");
        if (!QFileInfo::exists("/usr/share/i18n/locales/de_DE"))
            return QStringLiteral("the locale source de_DE is not installed (package locales)");
        QDir().mkpath(root);
        // Built beside the final place and renamed into it, so that test
        // processes running at once never see half a locale.
        QTemporaryDir tmp(root + "/build-XXXXXX");
        if (!tmp.isValid())
            return QStringLiteral("cannot make a folder for the locale");
        const QString built = tmp.path() + "/" + name;
        const ProcessResult r = runProcess("localedef", {"-i", "de_DE", "-f", "UTF-8", built}, 300000);
        // The file decides, not the exit code, because localedef can report warnings with a
        // non-zero code and still write the locale.
        if (!QFileInfo::exists(built + "/LC_NUMERIC"))
            return QStringLiteral("localedef failed: ") + QString::fromLocal8Bit(r.err).trimmed();
        // Renaming onto a folder that has content fails, which happens when another test process
        // was faster. Its locale serves just as well, so the failure counts only if LC_NUMERIC is
        // still absent.
        if (std::rename(QFile::encodeName(built).constData(), QFile::encodeName(root + "/" + name).constData()) != 0
            && !QFileInfo::exists(root + "/" + name + "/LC_NUMERIC"))
            return QStringLiteral("cannot put the compiled locale in place");
    }
    // LOCPATH sends the C library to the private folder, and LC_ALL outranks LANG and the single
    // LC_ variables the user may have set.
    qputenv("LOCPATH", QFile::encodeName(root));
    qputenv("LC_ALL", name.toLatin1());
    if (!std::setlocale(LC_ALL, ""))
        return QStringLiteral("the C library does not take the compiled locale ") + name;
    // setlocale can succeed without the number format being the wanted one, so a real conversion
    // is the proof.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", 1.5);
    if (qstrcmp(buf, "1,5") != 0)
        return QStringLiteral("the compiled locale ") + name + " does not write a decimal comma";
    return {};
}

QString builtProgram(const QString& relativePath)
{
    return QStringLiteral(TESSIVO_BINARY_DIR "/") + relativePath;
}

QString probePath() { return builtProgram("tests/tools/probe/tessivo-probe-all"); }
QString smallProbePath() { return builtProgram("tests/tools/probe/tessivo-probe"); }
QString programPath() { return builtProgram("program/PDF-Tessivo"); }

QString testTempDir()
{
    // Set up by TestMain for every test process.
    return QString::fromLocal8Bit(qgetenv("TESSIVO_TEST_TMP"));
}

// The socket is bound but does not listen. bind creates the name itself, so a path that already
// exists gives -1, as does one that is too long.
int bindUnixSocket(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // A name as long as the array is refused too, which leaves room for the zero byte that the
    // cleared address already holds after the copy.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// Children start through posix_spawn, not QProcess, in every build: under
// ThreadSanitizer a forked child's calls left the parent thread's sanitizer
// state unbalanced (false races, a later thread stopping the process), and
// posix_spawn runs no code of the test process in the child.
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QByteArray& stdinData, const QStringList& extraEnv)
{
    // Until a child has run, the exit code stays at its default of -1, so a return from the
    // failures below cannot pass for an exit with 0.
    ProcessResult r;
    platform::ArgumentVector argv(QStringList{program} + args);
    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e) {
        const QByteArray kv(*e);
        // The key keeps its equals sign so that only whole names match: an extra LC_ALL=C drops
        // the inherited LC_ALL=de_DE.UTF-8 but not LC_ALLOW=1. Inherited entries are left out
        // rather than followed by a second one, since a name given twice would leave it to the
        // child which value counts.
        const QByteArray key = kv.left(kv.indexOf('=') + 1);
        bool replaced = false;
        for (const QString& x : extraEnv)
            replaced = replaced || x.toLocal8Bit().startsWith(key);
        if (!replaced)
            envStore.push_back(kv);
    }
    for (const QString& x : extraEnv)
        envStore.push_back(x.toLocal8Bit());
    // These pointers lead into the byte arrays of envStore, which must stay alive and unchanged
    // until the spawn has returned. The null pointer marks the end of the list.
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return r;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return r;
    }
    // All pipe ends are close-on-exec, while the copies made at 0, 1 and 2 are not, so the program
    // keeps its three standard streams and none of the other ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    // posix_spawnp looks a bare name up on PATH and returns the error number itself instead of
    // setting errno.
    const int rc = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    // The child's ends are closed here next. If the parent kept a write end of out or err, reading
    // would not come to an end of file after the child is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        r.err = "could not start " + program.toLocal8Bit();
        return r;
    }
    // A child that ends without reading its input must not end the tests.
    signal(SIGPIPE, SIG_IGN);
    qsizetype written = 0;
    int inFd = in[1];
    // With nothing to send, the input is closed at once, so that a child reading it sees the end
    // instead of waiting.
    if (stdinData.isEmpty()) {
        ::close(inFd);
        inFd = -1;
    }
    QElapsedTimer clock;
    clock.start();
    // Counts the output pipes that have not ended yet. Both are served in one loop, since a child
    // that fills one pipe would stall while the parent waited on the other.
    int open = 2;
    while (open > 0 || inFd >= 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            r.timedOut = true;
            break;
        }
        // A finished pipe has its descriptor set to -1, which poll skips and reports with no
        // events, so the array can keep its three fixed places.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, int(std::min<qint64>(left, 1000))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN. It still has to lead to a read, because the read
            // of 0 bytes is what closes the pipe and lowers open.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        // When the child has closed its input, the write fails with EPIPE and the rest of the data
        // is dropped; the child's output is still collected.
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, stdinData.constData() + written, size_t(stdinData.size() - written));
            if (n > 0)
                written += n;
            if (n < 0 || written == stdinData.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    // Descriptors remain here only when the loop was left early, by the time limit or a failed
    // poll.
    for (int fd : {inFd, out[0], err[0]})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    // A child that closed its output may still run: it keeps the same bound.
    while (!r.timedOut) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR))
            break;
        if (w == 0) {
            if (clock.elapsed() >= timeoutMs)
                r.timedOut = true;
            else
                usleep(1000);
        }
    }
    // After SIGKILL the wait may block, as the child cannot hold out against the signal; it also
    // keeps the child from staying behind as a zombie.
    if (r.timedOut) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // For a child ended by a signal, exitCode holds the signal's number: a segmentation fault
    // gives 11 with crashed set, while the kill after a timeout gives 9 with crashed left false.
    if (WIFSIGNALED(status)) {
        r.crashed = !r.timedOut;
        r.exitCode = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    return r;
}

ProcessResult runProcessRecordingLoads(const QString& program, const QStringList& args, QByteArray& loads,
                                       const QStringList& extraEnv)
{
    // The counter gives each call in this process a folder of its own, so the records of two runs
    // do not mix.
    static std::atomic<int> runs{0};
    const QString folder = testTempDir() + QStringLiteral("/loads-%1").arg(++runs);
    QDir().mkpath(folder);
    // The loader appends its process number to the name; a program that
    // becomes another keeps its number, and the record goes on.
    const ProcessResult r = runProcess(program, args, 120000, {},
                                       extraEnv + QStringList{"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + folder + "/ld"});
    // Processes with other numbers, such as children of the program, leave files of their own;
    // they are joined in the order of their names.
    loads.clear();
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        loads += readFileBytes(folder + '/' + name);
    return r;
}

namespace {

// The record of a kept answer: a head line "exit crashed out-size err-size",
// then the output and the error output.
QByteArray answerRecord(const ProcessResult& r)
{
    // An exit with 0, the output "ab" and no error output becomes "0 0 2 0", a line break and
    // "ab". A timeout has no field, because such answers are not stored.
    return QByteArray::number(r.exitCode) + ' ' + QByteArray::number(r.crashed ? 1 : 0) + ' ' +
           QByteArray::number(r.out.size()) + ' ' + QByteArray::number(r.err.size()) + '\n' + r.out + r.err;
}

// Leaves r untouched unless the record is whole. An absent file arrives here as empty bytes, has
// no line break and is refused like a damaged one.
bool readAnswerRecord(const QByteArray& record, ProcessResult& r)
{
    const qsizetype eol = record.indexOf('\n');
    const QList<QByteArray> head = record.left(eol).split(' ');
    if (eol < 0 || head.size() != 4)
        return false;
    const qsizetype outSize = head[2].toLongLong(), errSize = head[3].toLongLong();
    // The sizes must account for every byte: "0 0 2 0" has its line break at 7, so with 2 bytes of
    // output the record must be 7 + 1 + 2 + 0 = 10 long. A record cut short or with bytes to spare
    // fails.
    if (outSize < 0 || errSize < 0 || record.size() != eol + 1 + outSize + errSize)
        return false;
    r.exitCode = head[0].toInt();
    r.crashed = head[1] == "1";
    r.out = record.mid(eol + 1, outSize);
    r.err = record.mid(eol + 1 + outSize, errSize);
    return true;
}

} // namespace

ProcessResult oracleAnswer(const QString& program, const QStringList& args, const QString& input, int timeoutMs)
{
    const QFileInfo tool(QStandardPaths::findExecutable(program));
    const QByteArray bytes = readFileBytes(input);
    // Without a tool file or input bytes there is nothing to form a key from, so the run goes
    // ahead uncached and its result tells what happened.
    if (!tool.exists() || bytes.isEmpty())
        return runProcess(program, args, timeoutMs);
    // The answer must depend on nothing beyond what enters this key. The environment and further
    // files named in the arguments do not enter it, so a change in them would still bring back the
    // old answer. The zero bytes keep neighbouring parts apart: the arguments "ab", "c" and "a",
    // "bc" give different keys.
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QFile::encodeName(tool.canonicalFilePath()) + '\0' + QByteArray::number(tool.size()) + '\0' +
                QByteArray::number(tool.lastModified().toMSecsSinceEpoch()) + '\0');
    for (const QString& a : args)
        key.addData(a.toUtf8() + '\0');
    key.addData(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    const QString folder = QStringLiteral(TESSIVO_BINARY_DIR "/tests/oracle-answers");
    const QString path = folder + "/" + QString::fromLatin1(key.result().toHex()) + ".answer";
    ProcessResult r;
    if (readAnswerRecord(readFileBytes(path), r))
        return r;
    r = runProcess(program, args, timeoutMs);
    if (r.crashed || r.timedOut)
        return r;
    // Written beside its place and renamed into it: a test that asks at the
    // same time reads a whole answer or none.
    QDir().mkpath(folder);
    QTemporaryFile file(path + ".XXXXXX");
    // The flush comes before the rename so that the final name does not appear with data still in
    // the buffer. If storing fails, the caller still gets the answer and a later call runs the
    // tool again.
    if (file.open() && file.write(answerRecord(r)) >= 0 && file.flush())
        std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData());
    return r;
}

ProcessResult runProbe(const QStringList& args, int timeoutMs)
{
    return runProcess(probePath(), args, timeoutMs);
}

namespace {

// One probe process that forks a child per run ("tessivo-probe serve"): a
// sweep of the corpus pays the program's start (loading, the sanitizers'
// set-up and exit checks of a large program) once instead of once a file.
class ProbeServer {
public:
    ~ProbeServer() { stop(); }

    ProcessResult run(const QStringList& args, int timeoutMs)
    {
        // Requests and answers share one pair of pipes and carry no number, so a second thread has
        // to wait until the whole answer is read.
        const std::lock_guard<std::mutex> lock(mutex);
        ProcessResult r;
        // The server starts with the first request, and again after a stop: a broken one costs the
        // run that met it, and the next run gets a new process.
        if (pid <= 0 && !start()) {
            r.err = "could not start the probe server";
            return r;
        }
        QJsonArray words;
        for (const QString& a : args)
            words.append(a);
        // A request is one line, such as {"args":["a"],"timeout":5000}. Compact JSON escapes line
        // breaks inside arguments, so the one added here is the only one and ends the request.
        const QByteArray request =
            QJsonDocument(QJsonObject{{"args", words}, {"timeout", timeoutMs}}).toJson(QJsonDocument::Compact) + '\n';
        // The server enforces the run's bound; this one only catches a server
        // that stops answering.
        QElapsedTimer clock;
        clock.start();
        // One clock covers the head and the body together: a timeout of 120000 ms gives 180000 ms
        // for the whole answer.
        const qint64 bound = qint64(timeoutMs) + 60000;
        QByteArray head;
        if (!writeAll(request) || !readUntil([&] { return buffer.contains('\n'); }, clock, bound)) {
            stop();
            r.crashed = true;
            r.err = "the probe server ended";
            return r;
        }
        head = buffer.left(buffer.indexOf('\n'));
        buffer.remove(0, head.size() + 1);
        const QList<QByteArray> f = head.split(' ');
        // The head reads "run", exit code, crashed, timed out, output size, error size. After "run
        // 0 0 0 5 2" come 5 bytes of output and 2 of error output. With another form the place of
        // the next answer in the stream is unknown, so the server is given up.
        if (f.size() != 6 || f[0] != "run") {
            stop();
            r.crashed = true;
            r.err = "the probe server answered: " + head.left(200);
            return r;
        }
        const qsizetype outSize = f[4].toLongLong(), errSize = f[5].toLongLong();
        if (!readUntil([&] { return buffer.size() >= outSize + errSize; }, clock, bound)) {
            stop();
            r.crashed = true;
            r.err = "the probe server ended in an answer";
            return r;
        }
        r.exitCode = f[1].toInt();
        r.crashed = f[2] == "1";
        r.timedOut = f[3] == "1";
        r.out = buffer.left(outSize);
        r.err = buffer.mid(outSize, errSize);
        // The buffer must stand at the start of the next answer when the lock is released.
        buffer.remove(0, outSize + errSize);
        return r;
    }

private:
    bool start()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        QByteArray program = QFile::encodeName(probePath());
        QByteArray verb = "serve";
        char* argv[] = {program.data(), verb.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The server gets the environment as it is at this moment; variables changed later do not
        // reach its runs. Its error stream is not redirected and stays that of the test program.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            // A failed spawn leaves pid unspecified, and run and stop both take a positive value
            // for a living server.
            pid = 0;
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        signal(SIGPIPE, SIG_IGN);
        requests = in[1];
        answers = out[0];
        // Bytes left from a stopped server would otherwise be read as the start of the new one's
        // first answer.
        buffer.clear();
        return true;
    }

    void stop()
    {
        // pid also tells whether the two descriptors are open, which keeps a second stop from
        // closing numbers that may belong to something else by then.
        if (pid <= 0)
            return;
        ::close(requests);
        ::close(answers);
        int status = 0;
        // A server that does not end on the end of its input is stopped.
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(100000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = 0;
    }

    bool writeAll(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A pipe may take only part of the bytes, so done moves on by what was accepted.
            // SIGPIPE is ignored since start, which lets a dead server show as a failed write.
            const ssize_t n = ::write(requests, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    template <typename Enough>
    bool readUntil(Enough enough, const QElapsedTimer& clock, qint64 bound)
    {
        // The condition is tested before reading, since an earlier read may already have brought
        // the bytes. Reading goes by chunks, and what lies beyond the wanted part stays in buffer
        // for the next call.
        while (!enough()) {
            const qint64 left = bound - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd fd{answers, POLLIN, 0};
            const int p = poll(&fd, 1, int(std::min<qint64>(left, 1000)));
            if (p < 0 && errno != EINTR)
                return false;
            if (p <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(answers, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
        }
        return true;
    }

    std::mutex mutex;
    pid_t pid = 0;
    int requests = -1, answers = -1;
    QByteArray buffer;
};

} // namespace

ProcessResult runProbeServed(const QStringList& args, int timeoutMs)
{
    // Lives until the program exits, when its destructor ends the server.
    static ProbeServer server;
    return server.run(args, timeoutMs);
}

#ifdef TESSIVO_ALLOCATION_HOOKS
namespace {
// The hooks stay installed, so this flag limits the measuring to the body. Both values are atomic
// because allocations can come from several threads.
std::atomic<bool> recording{false};
std::atomic<std::size_t> largest{0};

void onAllocation(const volatile void*, std::size_t size)
{
    if (!recording.load(std::memory_order_relaxed))
        return;
    // Raises the maximum without a lock. A failed exchange loads the current value into seen, and
    // the loop ends once that is no smaller than size. The function runs inside the allocator, so
    // it must not allocate.
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void onFree(const volatile void*) {}
} // namespace
#endif

std::int64_t largestAllocationDuring(const std::function<void()>& body)
{
#ifdef TESSIVO_ALLOCATION_HOOKS
    // Static, so that repeated calls do not add the hooks again. A result of 0 means the runtime
    // did not take them.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
    if (!installed)
        return -1;
    // The destructor ends the recording even if body throws. Calls must not be nested or overlap,
    // as each one resets the shared maximum; allocations of other threads during body count as
    // well.
    struct Recording {
        Recording() { largest = 0, recording = true; }
        ~Recording() { recording = false; }
    };
    {
        const Recording during;
        body();
    }
    return std::int64_t(largest.load());
#else
    (void)body;
    return -1;
#endif
}

QStringList busServerEnvironment(const QString& dataHome)
{
    // These have the form runProcess takes as extraEnv, where they replace the inherited values,
    // the data folder set by TestMain included.
    return {"XDG_DATA_HOME=" + dataHome, QStringLiteral("TESSIVO_SERVICE_IDLE_MS=4000")};
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened and an empty file give the same result, so a caller that must
    // tell them apart has to check beforehand.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

std::vector<QJsonObject> probeJsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    // A line that is not a JSON object still adds an empty object, so the count matches the
    // non-blank lines.
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

QByteArray onePagePdf(const QByteArray& content, int width, int height)
{
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + ' ' + QByteArray::number(height)
            + "] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    QByteArray pdf = "%PDF-1.4\n", xref = "xref\n0 5\n0000000000 65535 f \n";
    for (int i = 0; i < 4; ++i) {
        // The offset is taken before the object is appended: the first object follows the 9 bytes
        // of the header line, so its entry is 0000000009. The table comes right after the last
        // object, which makes the size of pdf the startxref value too.
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    return pdf + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(pdf.size())
           + "\n%%EOF\n";
}

size_t commonWordCount(const QStringList& a, const QStringList& b)
{
    // Two rows of the usual table are enough, as each row needs only the one before. The extra
    // first column stays 0 and makes an empty list give 0. For "one two three" against "one three"
    // the rows are 0 1 1, 0 1 1 and 0 1 2, so the answer is 2.
    std::vector<size_t> prev(size_t(b.size()) + 1, 0), cur(prev.size(), 0);
    for (const QString& x : a) {
        for (qsizetype j = 0; j < b.size(); ++j)
            cur[size_t(j) + 1] = x == b[j] ? prev[size_t(j)] + 1 : std::max(prev[size_t(j) + 1], cur[size_t(j)]);
        std::swap(prev, cur);
    }
    return prev.back();
}

} // namespace tessivo::test
