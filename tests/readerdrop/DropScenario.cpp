// Scenarios of the reader's drop target, each on a session bus of its own
// (run under dbus-run-session). "serve" is a process that owns the drop
// target with a window stand-in that takes every file but those of type
// .xyz and prints what it opened; the others check what a peer sees and
// what a second start of the real program does. Failures are told on
// standard error with exit code 1.

#include "shellsvc/busclient/BusClient.h"
#include "shellsvc/readerdrop/ReaderDropBus.h"
#include "shellsvc/readerdrop/ReaderDropService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace tessivo::shellsvc;

namespace {

int failures = 0;

void check(bool ok, const QString& what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
        ++failures;
    }
}

int serve()
{
    TReaderDropHost host;
    host.Drop = [](const QStringList& files, QPoint pointer, bool, TDropAnswer answer) {
        QStringList refused;
        for (const QString& f : files) {
            if (f.endsWith(QLatin1String(".xyz")))
                refused << f + QStringLiteral(": no viewer for files of type .xyz");
            else
                std::printf("opened %s at %d,%d\n", qPrintable(f), pointer.x(), pointer.y());
        }
        std::fflush(stdout);
        answer(refused);
    };
    auto* service = new ReaderDropTargetService(QDBusConnection::sessionBus(), host, qApp);
    QString error;
    if (!service->start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    service->setWindowOpen(true);
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Run {
    int code = -1;
    QString out, err;
};

Run run(const QString& program, const QStringList& args, const QString& dir = {})
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The window stand-in in another process, once it owns the name.
struct Server {
    QProcess process;
    explicit Server(const QString& self)
    {
        process.start(self, {QStringLiteral("serve")});
        while (process.waitForReadyRead(30000) && !process.canReadLine()) {
        }
        check(process.readLine().trimmed() == "ready", QStringLiteral("the stand-in owns the drop target"));
    }
    QString output()
    {
        process.terminate();
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

// A second start of the real program hands its files over and ends: 1 and
// the refused file named when one is refused, 0 when all were taken; names
// relative to its working folder arrive absolute.
int secondStart(const QString& self, const QString& program)
{
    QTemporaryDir dir;
    Server server(self);
    const QString b = dir.filePath(QStringLiteral("b.pdf"));
    Run r = run(program, {QStringLiteral("b.pdf"), QStringLiteral("x.xyz")}, dir.path());
    check(r.code == 1, QStringLiteral("exit code 1 with a refused file, got %1 (%2)").arg(r.code).arg(r.err));
    check(r.err.trimmed() == dir.filePath(QStringLiteral("x.xyz")) + QStringLiteral(": no viewer for files of type .xyz"),
          QStringLiteral("the refused file is named: ") + r.err);
    r = run(program, {b}, dir.path());
    check(r.code == 0 && r.err.isEmpty(), QStringLiteral("exit code 0 when all are taken: ") + r.err);
    const QString out = server.output();
    check(out == QStringLiteral("opened %1 at 0,0\nopened %1 at 0,0\n").arg(b),
          QStringLiteral("the window got b.pdf twice: ") + out);
    return failures ? 1 : 0;
}

// Another peer sees the interface on an instance and cannot use someone
// else's instance.
int introspect(const QString& self)
{
    Server server(self);
    // The instance stays while its maker is on the bus: this process makes it.
    QString path;
    check(CreateBusInstance(QLatin1String(readerdropbus::kServiceName), QLatin1String(readerdropbus::kFactoryPath),
                            &path) == 0,
          QStringLiteral("CreateInstance"));
    check(path.startsWith(QLatin1String("/ReaderDropTarget/")), QStringLiteral("instance path: ") + path);
    const Run seen = run(QStringLiteral("gdbus"), {"introspect", "--session", "--dest", readerdropbus::kServiceName,
                                                   "--object-path", path});
    check(seen.out.contains(QLatin1String("interface org.pdftessivo.ReaderDropTarget")),
          QStringLiteral("interface: ") + seen.out);
    // Each method with its arguments' types, directions and names, as a
    // peer without our headers reads them.
    const QString methods = seen.out.simplified();
    for (const char* m : {"DragEnter(in as files, in u keys, in i x, in i y, out i hr, out u effect);",
                          "DragOver(in as files, in u keys, in i x, in i y, out i hr, out u effect);",
                          "DragLeave(out i hr);",
                          "Drop(in as files, in u keys, in i x, in i y, out i hr, out u effect, out as refused);",
                          "Release(out i hr);"})
        check(methods.contains(QLatin1String(m)), QStringLiteral("method %1 in %2").arg(m, seen.out));
    // The class factory a peer calls first, at the service's own path, names
    // its arguments too; no argument anywhere goes without a name.
    const Run factory = run(QStringLiteral("gdbus"), {"introspect", "--session", "--dest", readerdropbus::kServiceName,
                                                      "--object-path", readerdropbus::kFactoryPath});
    const QString factoryMethods = factory.out.simplified();
    for (const char* m : {"CreateInstance(out i hr, out o path);", "LockServer(in b lock, out i hr);"})
        check(factoryMethods.contains(QLatin1String(m)), QStringLiteral("method %1 in %2").arg(m, factory.out));
    for (const Run* r : {&seen, &factory})
        check(!r->out.isEmpty() && !r->out.contains(QLatin1String("arg_")),
              QStringLiteral("every argument named: ") + r->out);
    // Another peer cannot drop through this process's instance.
    const Run foreign = run(QStringLiteral("gdbus"),
                            {"call", "--session", "--dest", readerdropbus::kServiceName, "--object-path", path,
                             "--method", "org.pdftessivo.ReaderDropTarget.Drop", "['/tmp/b.pdf']", "0", "0", "0"});
    check(foreign.code != 0 && foreign.err.contains(QLatin1String("AccessDenied")),
          QStringLiteral("a foreign Drop is refused: ") + foreign.out + foreign.err);
    QStringList refused;
    const HRESULT hr = DropFilesOnRunningReader({QStringLiteral("/tmp/a.pdf"), QStringLiteral("rel.pdf")}, &refused);
    check(hr == 0, QStringLiteral("Drop through a fresh instance"));
    check(refused == QStringList{QStringLiteral("rel.pdf: not an absolute file name")},
          QStringLiteral("relative names are refused: ") + refused.join('|'));
    const QString out = server.output();
    check(out == QStringLiteral("opened /tmp/a.pdf at 0,0\n"), QStringLiteral("opened: ") + out);
    return failures ? 1 : 0;
}

// The program registers the drop target's activation file; a server it
// starts for a Drop says what it cannot do instead of losing the files.
int activated(const QString& program)
{
    Run r = run(program, {QStringLiteral("-REGSERVER")});
    check(r.code == 0, QStringLiteral("-REGSERVER: ") + r.err);
    const QString file = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services/")
                         + readerdropbus::kServiceName + QStringLiteral(".service");
    QFile f(file);
    check(f.open(QIODevice::ReadOnly), QStringLiteral("activation file ") + file);
    const QByteArray text = f.readAll();
    check(text.contains(QByteArray("Name=") + readerdropbus::kServiceName) && text.contains(" -EMBEDDING\n"),
          QStringLiteral("activation file text: ") + QString::fromUtf8(text));
    const QString launcher = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/PDF-Tessivo.desktop");
    QFile l(launcher);
    check(l.open(QIODevice::ReadOnly) && l.readAll().contains("\nExec=" + QFileInfo(program).absoluteFilePath().toUtf8() + " -Manager\n"),
          QStringLiteral("the launcher offers the manager: ") + launcher);
    // The activated server has no window yet: the drop makes one, which
    // names the file it cannot open.
    const QString gone = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/gone.pdf");
    QStringList refused;
    const HRESULT hr = DropFilesOnRunningReader({gone}, &refused);
    check(hr == 0, QStringLiteral("Drop on an activated server: %1").arg(hr));
    check(refused == QStringList{gone + QStringLiteral(": file not found")}, QStringLiteral("refused: ")
                                                                               + refused.join('|'));
    QFile report(qEnvironmentVariable("TESSIVO_UI_REPORT"));
    check(report.open(QIODevice::ReadOnly) && report.readAll().contains("\"window\":\"Reader\""),
          QStringLiteral("the drop opened the reader window"));
    r = run(program, {QStringLiteral("-UNREGSERVER")});
    check(r.code == 0 && !QFileInfo::exists(file) && !QFileInfo::exists(launcher),
          QStringLiteral("-UNREGSERVER removes ") + file + QStringLiteral(" and the launcher"));
    return failures ? 1 : 0;
}

QString nextLine(QProcess& p)
{
    while (!p.canReadLine() && p.waitForReadyRead(30000)) {
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

// The program's Reader branch (with a window stand-in): the first start
// takes the name and opens its argument, a second start of the real
// program hands its files to it, and SIGTERM or SIGINT closes its window as
// the close button does and ends the run.
int branch(const QString& self, const QString& program)
{
    QTemporaryDir dir;
    const QString standIn = QFileInfo(self).dir().filePath(QStringLiteral("tessivo-reader-branch-standin"));
    // SIGTERM once a second start has handed files over; SIGINT (Ctrl+C in
    // the terminal that started it) on a first start alone.
    for (const int signal : {SIGTERM, SIGINT}) {
        const QString name = signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
        QProcess first;
        first.setWorkingDirectory(dir.path());
        first.start(standIn, {QStringLiteral("a.pdf")});
        check(nextLine(first) == QStringLiteral("opened ") + dir.filePath(QStringLiteral("a.pdf")),
              QStringLiteral("the first start opens its argument"));
        if (signal == SIGTERM) {
            const Run r = run(program, {QStringLiteral("b.pdf"), QStringLiteral("x.xyz")}, dir.path());
            check(r.code == 1 && r.err.contains(dir.filePath(QStringLiteral("x.xyz"))),
                  QStringLiteral("the second start ends with 1 naming x.xyz: %1 %2").arg(r.code).arg(r.err));
            check(nextLine(first) == QStringLiteral("opened ") + dir.filePath(QStringLiteral("b.pdf")),
                  QStringLiteral("the first window gets b.pdf"));
        }
        ::kill(pid_t(first.processId()), signal);
        check(first.waitForFinished(60000) && first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
              name + QStringLiteral(" ends the run normally"));
        check(nextLine(first) == QStringLiteral("closed"), name + QStringLiteral(" closes the window"));
    }
    return failures ? 1 : 0;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the report file has a line holding every part.
bool reportHasLine(const QString& report, const QList<QByteArray>& parts)
{
    QFile f(report);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (std::all_of(parts.cbegin(), parts.cend(), [&](const QByteArray& p) { return line.contains(p); }))
                return true;
    return false;
}

// The same, waiting while the process runs (at most a minute).
bool reportHas(QProcess& process, const QString& report, const QList<QByteArray>& parts)
{
    for (int turn = 0; turn < 3000 && process.state() == QProcess::Running; ++turn) {
        if (reportHasLine(report, parts))
            return true;
        process.waitForFinished(20);
    }
    return reportHasLine(report, parts);
}

// The real program's window, in a person's run, is handed b.pdf and x.xyz
// by a second start: the second start is answered and ends at once, while
// the window's message about x.xyz waits for the person to read it; the
// window has b.pdf, and SIGTERM still ends it.
int asking(const QString& program)
{
    QTemporaryDir dir;
    const QByteArray page = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n";
    for (const char* name : {"a.pdf", "b.pdf", "x.xyz"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        const QByteArray bytes = QByteArray(name).endsWith(".pdf") ? page : QByteArray("words");
        check(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), QStringLiteral("fixture ") + name);
    }
    const QString report = dir.filePath(QStringLiteral("first.jsonl"));
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    first.setProcessEnvironment(environment);
    first.start(program, {dir.filePath(QStringLiteral("a.pdf"))});
    check(first.waitForStarted(), QStringLiteral("the first start runs"));
    check(reportHas(first, report, {"\"window\":\"Reader\""}), QStringLiteral("the first start shows its window"));
    const Run second = run(program, {QStringLiteral("b.pdf"), QStringLiteral("x.xyz")}, dir.path());
    check(second.code == 1 && second.err.trimmed() == dir.filePath(QStringLiteral("x.xyz"))
                                                         + QStringLiteral(": no viewer for files of type .xyz"),
          QStringLiteral("the second start ends with 1 naming x.xyz: %1 %2").arg(second.code).arg(second.err));
    check(reportHas(first, report, {"\"event\":\"title\"", dir.filePath(QStringLiteral("b.pdf")).toUtf8()}),
          QStringLiteral("the first window shows b.pdf"));
    ::kill(pid_t(first.processId()), SIGTERM);
    check(first.waitForFinished(30000) && first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
          QStringLiteral("SIGTERM ends the first window's run"));
    check(reportHasLine(report, {"\"event\":\"message\"", "x.xyz: no viewer for files of type .xyz"}),
          QStringLiteral("the first window told of x.xyz"));
    return failures ? 1 : 0;
}

// Second starts hand files to the real program's window, in a person's run:
// each start ends once the window has opened its files, with exit code 1
// and the file named with the reason when its open failed (a damaged PDF,
// which the window too shows), 0 when it opened or waits for its password;
// the window's message about the failure does not hold the answer.
int answered(const QString& program)
{
    QTemporaryDir dir;
    const QByteArray page = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n";
    const struct {
        const char* name;
        QByteArray bytes;
    } fixtures[] = {{"a.pdf", page}, {"b.pdf", page}, {"damaged.pdf", "%PDF-1.4\nnothing of a document here\n"}};
    for (const auto& f : fixtures) {
        QFile file(dir.filePath(QLatin1String(f.name)));
        check(file.open(QIODevice::WriteOnly) && file.write(f.bytes) == f.bytes.size(),
              QStringLiteral("fixture ") + f.name);
    }
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    const bool haveQpdf = !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty();
    if (haveQpdf) {
        const Run made = run(QStringLiteral("qpdf"), {"--encrypt", "user", "owner", "256", "--",
                                                      dir.filePath(QStringLiteral("a.pdf")), locked});
        check(QFileInfo(locked).size() > 0, QStringLiteral("qpdf encrypts the fixture: ") + made.err);
    } else {
        std::fprintf(stderr, "qpdf is not installed: the password case is left out\n");
    }
    const QString report = dir.filePath(QStringLiteral("first.jsonl"));
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    first.setProcessEnvironment(environment);
    first.start(program, {dir.filePath(QStringLiteral("a.pdf"))});
    check(first.waitForStarted(), QStringLiteral("the first start runs"));
    check(reportHas(first, report, {"\"window\":\"Reader\""}), QStringLiteral("the first start shows its window"));

    Run second = run(program, {QStringLiteral("b.pdf")}, dir.path());
    check(second.code == 0 && second.err.isEmpty(),
          QStringLiteral("a file that opens ends the second start with 0: %1 %2").arg(second.code).arg(second.err));
    check(reportHasLine(report, {"\"event\":\"opened\"", dir.filePath(QStringLiteral("b.pdf")).toUtf8(), "\"ok\":true"}),
          QStringLiteral("b.pdf had opened before the second start ended: ") + QString::fromUtf8(readAll(report)));
    if (haveQpdf) {
        second = run(program, {locked});
        check(second.code == 0 && second.err.isEmpty(),
              QStringLiteral("a file waiting for its password is taken: %1 %2").arg(second.code).arg(second.err));
        check(reportHasLine(report, {"\"event\":\"password\"", locked.toUtf8()}),
              QStringLiteral("the window asked for the password before the second start ended: ")
                  + QString::fromUtf8(readAll(report)));
    }
    // Last: the window's message about it waits for the person until the end.
    const QString damaged = dir.filePath(QStringLiteral("damaged.pdf"));
    second = run(program, {QStringLiteral("damaged.pdf")}, dir.path());
    check(second.code == 1 && second.err == damaged + QStringLiteral(": the file is not a PDF document or it is damaged\n"),
          QStringLiteral("a damaged file fails the second start, named: %1 %2").arg(second.code).arg(second.err));
    check(reportHasLine(report, {"\"event\":\"opened\"", damaged.toUtf8(), "\"ok\":false"}),
          QStringLiteral("the window tried the damaged file: ") + QString::fromUtf8(readAll(report)));
    ::kill(pid_t(first.processId()), SIGTERM);
    check(first.waitForFinished(30000) && first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
          QStringLiteral("SIGTERM ends the first window's run"));
    return failures ? 1 : 0;
}

// A server started for a drop, in a person's session, is ended by SIGTERM
// (a logout) while its reader window shows the dropped file: the window
// closes as its close button closes it, so its place and the recent
// documents are kept.
int serverSigterm(const QString& program, const QString& probe)
{
    Run r = run(program, {QStringLiteral("-REGSERVER")});
    check(r.code == 0, QStringLiteral("-REGSERVER: ") + r.err);
    // The server the bus starts is a person's, whose window stays open.
    r = run(QStringLiteral("gdbus"), {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                      "/org/freedesktop/DBus", "--method",
                                      "org.freedesktop.DBus.UpdateActivationEnvironment",
                                      "{'TESSIVO_NONINTERACTIVE': '0'}"});
    check(r.code == 0, QStringLiteral("UpdateActivationEnvironment: ") + r.err);
    const QString file = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/kept.pdf");
    QFile f(file);
    check(f.open(QIODevice::WriteOnly)
              && f.write("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                         "trailer<</Root 1 0 R>>\n%%EOF\n") > 0,
          QStringLiteral("fixture ") + file);
    f.close();
    QStringList refused;
    check(DropFilesOnRunningReader({file}, &refused) == 0 && refused.isEmpty(),
          QStringLiteral("Drop on an activated server: ") + refused.join('|'));
    const QString report = qEnvironmentVariable("TESSIVO_UI_REPORT");
    bool shown = false;
    for (int turn = 0; turn < 3000 && !shown; ++turn) {
        shown = reportHasLine(report, {"\"event\":\"title\"", file.toUtf8()});
        if (!shown)
            QThread::msleep(20);
    }
    check(shown, QStringLiteral("the server's window shows the file"));
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QLatin1String(readerdropbus::kServiceName));
    check(pid.isValid() && pid.value() > 0, QStringLiteral("the server's process"));
    if (!pid.isValid() || pid.value() == 0)
        return 1;
    ::kill(pid_t(pid.value()), SIGTERM);
    bool gone = false;
    for (int turn = 0; turn < 3000 && !gone; ++turn) {
        gone = ::kill(pid_t(pid.value()), 0) != 0;
        if (!gone)
            QThread::msleep(20);
    }
    check(gone, QStringLiteral("SIGTERM ends the server"));
    const Run place =
        run(probe, {QStringLiteral("settings-dump"), QStringLiteral("Software\\PDFTessivo\\Options\\TheReader\\Window")});
    check(place.out.contains(QLatin1String("Width\t")), QStringLiteral("the window's place is kept: ") + place.out + place.err);
    const Run recent =
        run(probe, {QStringLiteral("settings-dump"), QStringLiteral("Software\\PDFTessivo\\Options\\TheReader\\MRU")});
    check(recent.out.contains(file), QStringLiteral("the file is among the recent documents: ") + recent.out + recent.err);
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString scenario = a.value(1);
    if (scenario == QLatin1String("serve"))
        return serve();
    if (scenario == QLatin1String("second-start"))
        return secondStart(a[0], a.value(2));
    if (scenario == QLatin1String("introspect"))
        return introspect(a[0]);
    if (scenario == QLatin1String("branch"))
        return branch(a[0], a.value(2));
    if (scenario == QLatin1String("activated"))
        return activated(a.value(2));
    if (scenario == QLatin1String("asking"))
        return asking(a.value(2));
    if (scenario == QLatin1String("answered"))
        return answered(a.value(2));
    if (scenario == QLatin1String("server-sigterm"))
        return serverSigterm(a.value(2), a.value(3));
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(scenario));
    return 2;
}
