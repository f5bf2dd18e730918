#pragma once
// The local HTTP, HTTPS and time-stamp servers of a test (local_servers.py):
// started on 127.0.0.1 with a fresh PKI in the test's folder, ended when the
// object goes (their standard input closes and the process is waited for).

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace tessivo::test {

class LocalServers {
public:
    LocalServers()
    {
        // The servers are reached directly, whatever proxy the run's
        // environment names; a test that wants one sets it afterwards.
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
            qunsetenv(name);
        dir_ = testTempDir() + "/servers";
        process_.setProgram("python3");
        process_.setArguments({QStringLiteral(TESSIVO_LOCAL_SERVERS_SCRIPT), dir_});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(30000))
            return;
        while (!process_.canReadLine() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(60000);
        ports_ = QJsonDocument::fromJson(process_.readLine()).object();
        if (ports_.isEmpty())
            error_ = QString::fromUtf8(process_.readAllStandardError());
    }
    ~LocalServers()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }
    bool ok() const { return !ports_.isEmpty(); }
    QString error() const { return error_; }
    // "http", "https", "selfsigned", "wronghost", "unknownca"
    QString url(const QString& listener, const QString& path) const
    {
        const QString scheme = listener == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("https");
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(ports_[listener].toInt()).arg(path);
    }
    int port(const QString& listener) const { return ports_[listener].toInt(); }
    // The trusted authority's certificate (PEM), and the folder's other files.
    QString caFile() const { return dir_ + "/ca.pem"; }
    QString file(const QString& name) const { return dir_ + "/" + name; }
    // The requests the servers received, one "METHOD PATH auth|-" a line.
    QByteArray requestLog() const { return readFileBytes(dir_ + "/requests.log"); }

private:
    QProcess process_;
    QString dir_;
    QString error_;
    QJsonObject ports_;
};

// Every probe run's output of the test, for the check that no secret shows.
inline QByteArray& everyOutput()
{
    static QByteArray all;
    return all;
}

// The probe, trusting the servers' authority unless told otherwise.
inline ProcessResult probe(const LocalServers& s, QStringList args, bool trusted = true)
{
    if (trusted)
        args << "--ca-file" << s.caFile();
    ProcessResult r = runProbe(args);
    everyOutput() += r.out + r.err;
    return r;
}

inline QJsonObject firstJson(const QByteArray& out)
{
    return QJsonDocument::fromJson(out.trimmed().split('\n').value(0)).object();
}

#define TESSIVO_START_LOCAL_SERVERS(servers)                                                   \
    TESSIVO_REQUIRE_TOOL("python3");                                                           \
    TESSIVO_REQUIRE_TOOL("openssl");                                                           \
    ::tessivo::test::LocalServers servers;                                                     \
    ASSERT_TRUE(servers.ok()) << "local servers did not start: " << servers.error().toStdString()

} // namespace tessivo::test
