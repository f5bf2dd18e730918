#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>

namespace tessivo::test {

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
    if (c.isEmpty())
        return {};
    QFileInfo fi(c + "/qpdf");
    return fi.isDir() ? fi.canonicalFilePath() : QString();
}

bool haveTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QString useDecimalCommaLocale()
{
    const QString name = QStringLiteral("de_DE.UTF-8");
    const QString root = QStringLiteral(TESSIVO_BINARY_DIR "/tests/locales");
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
        if (!QFileInfo::exists(built + "/LC_NUMERIC"))
            return QStringLiteral("localedef failed: ") + QString::fromLocal8Bit(r.err).trimmed();
        if (std::rename(QFile::encodeName(built).constData(), QFile::encodeName(root + "/" + name).constData()) != 0
            && !QFileInfo::exists(root + "/" + name + "/LC_NUMERIC"))
            return QStringLiteral("cannot put the compiled locale in place");
    }
    qputenv("LOCPATH", QFile::encodeName(root));
    qputenv("LC_ALL", name.toLatin1());
    if (!std::setlocale(LC_ALL, ""))
        return QStringLiteral("the C library does not take the compiled locale ") + name;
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

QString probePath() { return builtProgram("tests/tools/probe/tessivo-probe"); }
QString programPath() { return builtProgram("program/PDF-Tessivo"); }

QString testTempDir()
{
    // Set up by TestMain for every test process.
    return QString::fromLocal8Bit(qgetenv("TESSIVO_TEST_TMP"));
}

ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QByteArray& stdinData, const QStringList& extraEnv)
{
    ProcessResult r;
    QProcess p;
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : extraEnv) {
            const int eq = kv.indexOf('=');
            env.insert(kv.left(eq), kv.mid(eq + 1));
        }
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    if (!p.waitForStarted(30000)) {
        r.err = "could not start " + program.toLocal8Bit();
        return r;
    }
    if (!stdinData.isEmpty())
        p.write(stdinData);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    return r;
}

ProcessResult runProbe(const QStringList& args, int timeoutMs)
{
    return runProcess(probePath(), args, timeoutMs);
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace tessivo::test
