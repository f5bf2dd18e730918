// tessivo-probe vbs corpus DIR [--filter RE] [--jobs N] [--timeout MS]
// [--locale L] [--tz Z] [--deviations FILE]: runs every NAME.vbs under DIR
// (its sub-folders too) and compares what it gives with the file beside it:
//   NAME.out   the exact bytes the script writes, each error reported as a
//              line {"error":{...}} as script run prints it (a script
//              that prints nothing where output is expected fails);
//   NAME.err   "NUMBER LINE COLUMN" and the source line of the first error
//              reported (line and column zero-based);
//   NAME.tree  the syntax tree as `vbs parse --text` gives it.
// Each script's leading comment names the rule it pins ("' Rule: ...") and
// the oracle of its expectation ("' Oracle: ..."); an oracle that is one of
// our rulings needs an entry in deviations.json, whose entries may also skip
// a script. A line "' Run: locale=de_DE tz=Europe/Berlin" runs the script
// under that locale and time zone (otherwise --locale, default en_US, and
// --tz, default UTC).
// Scripts of one locale and time zone run one after the other in child
// processes (--jobs of them at a time), each in a fresh site with a private
// home, configuration, data, cache and temporary folder as its working
// folder; one past --timeout (default 10000 ms) is stopped and fails, and
// a child that crashes fails its script and is replaced. Prints one JSON
// line per script in name order, {"name","ok","ms","diff"} (diff: null, or
// {"line","expected","actual"} at the first differing line, 1-based, or
// {"reason"}), then {"passed","failed","deviations"}. Exit 0 when every
// script passed, 3 when one failed or none was found.

#include "Probe.h"

#include "scripting/vbscript/VbsParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessivo::probe {

int runScriptCaptured(const QString& code, const QString& language, int timeoutMs, QByteArray* out);

namespace {

struct Deviation {
    QString ruling;
    QString issue;
    bool skip = false;
};

struct Script {
    QString name; // relative to the corpus root, without ".vbs"
    QString path;
    QString base; // path without ".vbs"
    QString locale;
    QString tz;
    bool hasRule = false;
    bool hasOracle = false;
    bool ruling = false; // the oracle is one of our rulings
};

struct Result {
    bool ok = false;
    qint64 ms = 0;
    QJsonValue diff = QJsonValue::Null;
    bool deviation = false;
    bool skipped = false;
};

QByteArray readAll(const QString& path, bool* exists = nullptr)
{
    QFile f(path);
    const bool open = f.open(QIODevice::ReadOnly);
    if (exists)
        *exists = open;
    return open ? f.readAll() : QByteArray();
}

// The leading comment lines: the rule, the oracle and the run's settings.
void readHeader(Script& s)
{
    QByteArray bytes = readAll(s.path);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QStringList lines = QString::fromUtf8(bytes).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.startsWith('\''))
            line = line.mid(1).trimmed();
        else if (line.startsWith(QLatin1String("Rem "), Qt::CaseInsensitive))
            line = line.mid(4).trimmed();
        else
            break;
        if (i == 0 && line.startsWith(QLatin1String("Rule:")))
            s.hasRule = line.size() > 6;
        if (const int at = line.indexOf(QLatin1String("Oracle:")); at >= 0) {
            const QString oracle = line.mid(at + 7).trimmed();
            s.hasOracle = !oracle.isEmpty();
            s.ruling = oracle.contains(QLatin1String("ruling"), Qt::CaseInsensitive);
        }
        if (line.startsWith(QLatin1String("Run:"))) {
            for (const QString& part : line.mid(4).split(' ', Qt::SkipEmptyParts)) {
                const int eq = part.indexOf('=');
                if (eq <= 0)
                    continue;
                const QString key = part.left(eq), value = part.mid(eq + 1);
                if (key == QLatin1String("locale"))
                    s.locale = value;
                else if (key == QLatin1String("tz"))
                    s.tz = value;
            }
        }
    }
}

QJsonObject reason(const QString& text) { return QJsonObject{{"reason", text}}; }

// The first line at which the two texts differ, both sides.
QJsonValue firstDifference(const QByteArray& expected, const QByteArray& actual)
{
    if (expected == actual)
        return QJsonValue::Null;
    const QList<QByteArray> e = expected.split('\n'), a = actual.split('\n');
    const qsizetype n = std::max(e.size(), a.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QByteArray* x = i < e.size() ? &e[i] : nullptr;
        const QByteArray* y = i < a.size() ? &a[i] : nullptr;
        if (x && y && *x == *y)
            continue;
        return QJsonObject{{"line", int(i + 1)},
                           {"expected", x ? QJsonValue(QString::fromUtf8(*x)) : QJsonValue(QJsonValue::Null)},
                           {"actual", y ? QJsonValue(QString::fromUtf8(*y)) : QJsonValue(QJsonValue::Null)}};
    }
    return QJsonObject{{"line", int(n)}, {"expected", QString::fromUtf8(expected.right(40))},
                       {"actual", QString::fromUtf8(actual.right(40))}};
}

QString errorText(const QJsonObject& e)
{
    return QStringLiteral("%1 %2 %3\n%4\n")
        .arg(e["number"].toInt())
        .arg(e["line"].toInt())
        .arg(e.contains("pos") ? e["pos"].toInt() : e["column"].toInt())
        .arg(e["source"].toString());
}

enum class Kind { Run, Tree, Expression };

Kind kindOf(const Script& s)
{
    if (!QFile::exists(s.base + ".tree"))
        return Kind::Run;
    return QFileInfo(s.path).fileName().startsWith(QLatin1String("expr-")) ? Kind::Expression : Kind::Tree;
}

// What a child answered for one script.
struct Outcome {
    bool done = false;
    QByteArray out;
    int code = 0;
    qint64 ms = 0;
    QString failure; // stopped, crashed: the script fails with this
};

// Judges one script's outcome against the files beside it.
Result judge(const Script& s, const Outcome& o)
{
    Result r;
    r.ms = o.ms;
    if (!o.failure.isEmpty()) {
        r.diff = reason(o.failure);
        return r;
    }
    bool hasOut = false, hasErr = false, hasTree = false;
    const QByteArray expectedOut = readAll(s.base + ".out", &hasOut);
    const QByteArray expectedErr = readAll(s.base + ".err", &hasErr);
    const QByteArray expectedTree = readAll(s.base + ".tree", &hasTree);
    if (hasTree) {
        r.diff = firstDifference(expectedTree.trimmed(), o.out.trimmed());
        r.ok = r.diff.isNull();
        return r;
    }
    if (o.code != 0 && o.code != 3) {
        r.diff = reason(o.code == 4 ? QStringLiteral("stopped") : QStringLiteral("the run ended with %1").arg(o.code));
        return r;
    }
    QList<QJsonObject> errors;
    for (const QByteArray& line : o.out.split('\n'))
        if (line.startsWith("{\"error\":{"))
            errors.append(QJsonDocument::fromJson(line).object()["error"].toObject());
    if (hasErr) {
        if (errors.isEmpty()) {
            r.diff = QJsonObject{{"line", 1}, {"expected", QString::fromUtf8(expectedErr.split('\n')[0])},
                                 {"actual", QStringLiteral("(no error)")}};
            return r;
        }
        r.diff = firstDifference(expectedErr, errorText(errors[0]).toUtf8());
        if (!r.diff.isNull())
            return r;
    }
    if (hasOut) {
        if (!expectedOut.isEmpty() && o.out.isEmpty()) {
            r.diff = reason(QStringLiteral("printed nothing"));
            return r;
        }
        r.diff = firstDifference(expectedOut, o.out);
    }
    r.ok = r.diff.isNull();
    return r;
}

// Runs scripts of one locale and time zone in child processes, one after
// the other in each child; a child that crashes or outlives a script's time
// by far is replaced and goes on after that script, which fails.
void runBatch(const std::vector<const Script*>& batch, const QString& locale, const QString& tz, int timeoutMs,
              std::vector<Outcome>& outcomes)
{
    QTemporaryDir home;
    std::size_t first = 0;
    while (first < batch.size()) {
        QFile list(QDir(home.path()).filePath("list.txt"));
        if (!home.isValid() || !list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (std::size_t i = first; i < batch.size(); ++i)
                outcomes[i].failure = QStringLiteral("cannot make a private folder");
            return;
        }
        for (std::size_t i = first; i < batch.size(); ++i)
            list.write(QStringLiteral("%1\t%2\n").arg(int(kindOf(*batch[i]))).arg(batch[i]->path).toUtf8());
        list.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", locale + QStringLiteral(".UTF-8"));
        env.insert("LANG", locale + QStringLiteral(".UTF-8"));
        env.remove("LC_NUMERIC");
        env.remove("LC_TIME");
        env.insert("TZ", tz);
        env.insert("HOME", home.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(QCoreApplication::applicationFilePath(),
                      {"vbs", "corpus-batch", list.fileName(), "--timeout", QString::number(timeoutMs)});
        if (!process.waitForStarted(30000)) {
            for (std::size_t i = first; i < batch.size(); ++i)
                outcomes[i].failure = QStringLiteral("cannot start the runner");
            return;
        }
        std::size_t current = first; // the script the child works on
        bool running = true;
        QElapsedTimer sinceStart;
        sinceStart.start();
        while (running) {
            while (process.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(process.readLine()).object();
                if (o.contains("start")) {
                    current = first + std::size_t(o["start"].toInt());
                    sinceStart.restart();
                } else if (o.contains("done")) {
                    Outcome& out = outcomes[first + std::size_t(o["done"].toInt())];
                    out.done = true;
                    out.out = o["out"].toString().toUtf8();
                    out.code = o["code"].toInt();
                    out.ms = qint64(o["ms"].toDouble());
                    current = first + std::size_t(o["done"].toInt()) + 1;
                }
            }
            if (process.state() == QProcess::NotRunning) {
                if (!process.canReadLine())
                    running = false;
                continue;
            }
            // The child stops a script at its time-out itself; one that
            // does not answer long after is killed.
            if (!process.waitForReadyRead(500) && sinceStart.elapsed() > qint64(timeoutMs) + 5000) {
                process.kill();
                process.waitForFinished(5000);
                if (current < batch.size() && !outcomes[current].done) {
                    outcomes[current].failure = QStringLiteral("stopped after %1 ms").arg(timeoutMs);
                    outcomes[current].ms = sinceStart.elapsed();
                }
                running = false;
            }
        }
        process.waitForFinished(5000);
        const bool crashed = process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0;
        if (current < batch.size() && !outcomes[current].done && outcomes[current].failure.isEmpty()) {
            outcomes[current].failure =
                crashed ? QStringLiteral("crashed: %1")
                              .arg(QString::fromUtf8(process.readAllStandardError().right(300)).trimmed())
                        : QStringLiteral("no answer");
            outcomes[current].ms = sinceStart.elapsed();
        }
        first = current + 1;
        // Everything before the script that ended the child is answered.
        while (first < batch.size() && outcomes[first].done)
            ++first;
    }
}

bool loadDeviations(const QString& path, std::map<QString, Deviation>& out, QString* error)
{
    bool exists = false;
    const QByteArray bytes = readAll(path, &exists);
    if (!exists)
        return true;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("%1: not a JSON object (%2)").arg(path, pe.errorString());
        return false;
    }
    for (const QJsonValue& v : doc.object()["deviations"].toArray()) {
        const QJsonObject o = v.toObject();
        const QString script = o["script"].toString();
        if (script.isEmpty() || o["ruling"].toString().isEmpty() || o["issue"].toString().isEmpty()) {
            *error = QStringLiteral("%1: an entry needs \"script\", \"ruling\" and \"issue\"").arg(path);
            return false;
        }
        out[script] = Deviation{o["ruling"].toString(), o["issue"].toString(), o["skip"].toBool()};
    }
    return true;
}

} // namespace

int runVbsCorpus(const Args& args)
{
    const QString dirPath = QDir(args.positional[1]).absolutePath();
    if (!QFileInfo(dirPath).isDir())
        return cannotOpen(args.positional[1]);
    bool ok = true;
    const int jobs = args.value("jobs").value_or("1").toInt(&ok);
    if (!ok || jobs < 1 || jobs > 64)
        return fail("--jobs needs 1 to 64");
    const int timeoutMs = args.value("timeout").value_or("10000").toInt(&ok);
    if (!ok || timeoutMs < 1)
        return fail("--timeout needs milliseconds");
    QRegularExpression filter;
    if (auto f = args.value("filter")) {
        filter.setPattern(*f);
        if (!filter.isValid())
            return fail("--filter is not a regular expression: " + filter.errorString());
    }
    const QString locale = args.value("locale").value_or("en_US");
    const QString tz = args.value("tz").value_or("UTC");

    // The corpus root holds deviations.json: DIR itself, or its parent for a
    // group's folder. Names are relative to it.
    QString deviationsPath = args.value("deviations").value_or(QString());
    QString root = dirPath;
    if (deviationsPath.isEmpty()) {
        if (QFile::exists(QDir(dirPath).filePath("deviations.json")))
            deviationsPath = QDir(dirPath).filePath("deviations.json");
        else if (const QString up = QFileInfo(dirPath).dir().filePath("deviations.json"); QFile::exists(up)) {
            deviationsPath = up;
            root = QFileInfo(dirPath).dir().absolutePath();
        }
    } else if (!QFile::exists(deviationsPath)) {
        return cannotOpen(deviationsPath);
    } else {
        const QString parent = QFileInfo(deviationsPath).absolutePath();
        if (dirPath.startsWith(parent))
            root = parent;
    }
    std::map<QString, Deviation> deviations;
    QString error;
    if (!deviationsPath.isEmpty() && !loadDeviations(deviationsPath, deviations, &error))
        return fail(error);

    std::vector<Script> scripts;
    QDirIterator it(dirPath, {"*.vbs"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        Script s;
        s.path = it.next();
        s.base = s.path.chopped(4);
        s.name = QDir(root).relativeFilePath(s.base);
        if (filter.isValid() && !filter.pattern().isEmpty() && !filter.match(s.name).hasMatch())
            continue;
        readHeader(s);
        scripts.push_back(s);
    }
    std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) { return a.name < b.name; });

    // Scripts of one locale and time zone share child processes; each group
    // is cut into as many batches as there are jobs.
    std::vector<Result> results(scripts.size());
    struct Batch {
        QString locale, tz;
        std::vector<std::size_t> indexes;
    };
    std::map<std::pair<QString, QString>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const Script& s = scripts[i];
        Result& r = results[i];
        const auto dev = deviations.find(s.name);
        r.deviation = dev != deviations.end();
        if (r.deviation && dev->second.skip) {
            r.ok = true;
            r.skipped = true;
        } else if (s.ruling && !r.deviation) {
            r.diff = reason(QStringLiteral("the expectation is a ruling without an entry in deviations.json"));
        } else if (!s.hasRule || !s.hasOracle) {
            r.diff = reason(QStringLiteral("the first comment does not name the rule (' Rule:) and the oracle (' Oracle:)"));
        } else if (!QFile::exists(s.base + ".out") && !QFile::exists(s.base + ".err") &&
                   !QFile::exists(s.base + ".tree")) {
            r.diff = reason(QStringLiteral("no .out, .err or .tree beside the script"));
        } else {
            groups[{s.locale.isEmpty() ? locale : s.locale, s.tz.isEmpty() ? tz : s.tz}].push_back(i);
        }
    }
    std::vector<Batch> batches;
    for (const auto& [key, indexes] : groups) {
        const std::size_t size = std::max<std::size_t>(1, (indexes.size() + std::size_t(jobs) - 1) / std::size_t(jobs));
        for (std::size_t at = 0; at < indexes.size(); at += size)
            batches.push_back(Batch{key.first, key.second,
                                    std::vector<std::size_t>(indexes.begin() + qsizetype(at),
                                                             indexes.begin() + qsizetype(std::min(at + size, indexes.size())))});
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    const auto worker = [&] {
        for (;;) {
            const std::size_t b = next.fetch_add(1);
            if (b >= batches.size())
                return;
            const Batch& batch = batches[b];
            std::vector<const Script*> list;
            for (std::size_t i : batch.indexes)
                list.push_back(&scripts[i]);
            std::vector<Outcome> outcomes(list.size());
            runBatch(list, batch.locale, batch.tz, timeoutMs, outcomes);
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t k = 0; k < list.size(); ++k) {
                const bool deviation = results[batch.indexes[k]].deviation;
                Outcome& o = outcomes[k];
                if (!o.done && o.failure.isEmpty())
                    o.failure = QStringLiteral("not run");
                results[batch.indexes[k]] = judge(*list[k], o);
                results[batch.indexes[k]].deviation = deviation;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < std::min<int>(jobs, int(batches.size())); ++j)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();

    int passed = 0, failed = 0, deviationCount = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const Result& r = results[i];
        QJsonObject line{{"name", scripts[i].name}, {"ok", r.ok}, {"ms", double(r.ms)}, {"diff", r.diff}};
        if (r.skipped)
            line["skipped"] = true;
        printJson(line);
        (r.ok ? passed : failed) += 1;
        deviationCount += r.deviation ? 1 : 0;
    }
    printJson(QJsonObject{{"passed", passed}, {"failed", failed}, {"deviations", deviationCount}});
    return failed == 0 && !scripts.empty() ? Ok : 3;
}

// The child of the runner: runs each script of LISTFILE ("KIND\tPATH" a
// line) in a fresh site with a private home, and answers {"start":I}
// before and {"done":I,"out","code","ms"} after each.
int runVbsCorpusBatch(const Args& args)
{
    QFile list(args.positional[1]);
    if (!list.open(QIODevice::ReadOnly))
        return cannotOpen(args.positional[1]);
    bool ok = true;
    const int timeoutMs = args.value("timeout").value_or("10000").toInt(&ok);
    if (!ok || timeoutMs < 1)
        return fail("--timeout needs milliseconds");
    const QList<QByteArray> lines = list.readAll().split('\n');
    int index = 0;
    for (const QByteArray& line : lines) {
        const int tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        const Kind kind = Kind(line.left(tab).toInt());
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        printJson(QJsonObject{{"start", index}});
        std::fflush(stdout);
        QElapsedTimer clock;
        clock.start();
        QByteArray bytes = readAll(path);
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        const QString code = QString::fromUtf8(bytes);
        QByteArray out;
        int exit = Ok;
        if (kind != Kind::Run) {
            scripting::vbs::VbsParseOptions options;
            options.expression = kind == Kind::Expression;
            scripting::vbs::VbsSyntaxError error;
            const auto tree = scripting::vbs::VbsParse(code, options, error);
            out = tree ? scripting::vbs::VbsTreeText(*tree).toUtf8()
                       : QStringLiteral("%1 %2 %3").arg(error.number).arg(error.line).arg(error.column).toUtf8();
        } else {
            // A fresh home, configuration, data, cache and temporary folder,
            // also the working folder, for each script.
            QTemporaryDir home;
            QDir dir(home.path());
            for (const char* sub : {"config", "data", "cache", "tmp"})
                dir.mkpath(QLatin1String(sub));
            qputenv("HOME", home.path().toUtf8());
            qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
            qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
            qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
            qputenv("TMPDIR", dir.filePath("tmp").toUtf8());
            const QString previous = QDir::currentPath();
            QDir::setCurrent(home.path());
            exit = runScriptCaptured(code, QStringLiteral("VBScript"), timeoutMs, &out);
            QDir::setCurrent(previous);
        }
        printJson(QJsonObject{
            {"done", index}, {"out", QString::fromUtf8(out)}, {"code", exit}, {"ms", double(clock.elapsed())}});
        std::fflush(stdout);
        ++index;
    }
    return Ok;
}

} // namespace tessivo::probe
