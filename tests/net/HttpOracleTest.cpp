// The process-wide HTTP client through the probe's http commands, against
// servers the test starts on 127.0.0.1: TLS verified for every request and
// for WinInetGet too, statuses as callers rely on them, credentials only
// over TLS unless allowed, the user agent, the proxy from the environment,
// redirects that never drop TLS, and requests that always end.

#include "LocalServers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::test;

namespace {

QJsonObject echoOf(const QString& file)
{
    return QJsonDocument::fromJson(readFileBytes(file)).object();
}

TEST(Http, TlsIsVerifiedForEveryRequestAndDownload)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    struct Case {
        const char* listener;
        bool trusted;
        const char* why; // empty: accepted
    } cases[] = {
        {"https", true, ""},
        {"https", false, "certificate was not accepted"}, // our authority is in no system store
        {"selfsigned", true, "self-signed"},
        {"wronghost", true, "host name"},
        {"unknownca", true, "certificate was not accepted"},
    };
    for (const Case& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(c.listener) + (c.trusted ? " trusted" : " untrusted") +
                         (download ? " WinInetGet" : " DoRequestSync"));
            QFile::remove(out);
            const QString url = s.url(c.listener, "/echo");
            const ProcessResult r = download ? probe(s, {"http", "get", url, out}, c.trusted)
                                             : probe(s, {"http", "request", "GET", url, out}, c.trusted);
            if (!*c.why) {
                EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_EQ(echoOf(out)["method"].toString(), "GET");
            } else {
                EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
                EXPECT_FALSE(QFile::exists(out));
            }
        }
    }
}

TEST(Http, StatusesRaiseAsCallersExpect)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    // DoRequestSync raises for statuses above 399 but 401 and 407;
    // WinInetGet fails for every status of 400 and above.
    const struct {
        int status;
        int requestExit;
        int getExit;
    } cases[] = {{200, 0, 0}, {204, 0, 0}, {401, 0, 1}, {407, 0, 1}, {404, 1, 1}, {500, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString url = s.url("http", QStringLiteral("/status/%1").arg(c.status));
        const ProcessResult r = probe(s, {"http", "request", "GET", url, out});
        EXPECT_EQ(r.exitCode, c.requestExit) << r.err.toStdString();
        EXPECT_EQ(firstJson(r.out)["status"].toInt(), c.status);
        if (c.requestExit)
            EXPECT_TRUE(r.err.contains(QByteArray::number(c.status))) << r.err.toStdString();
        const ProcessResult g = probe(s, {"http", "get", url, out});
        EXPECT_EQ(g.exitCode, c.getExit) << g.err.toStdString();
        if (c.getExit)
            EXPECT_TRUE(g.err.contains("HTTP status " + QByteArray::number(c.status))) << g.err.toStdString();
    }
}

TEST(Http, CredentialsTravelOnlyOverTlsUnlessAllowed)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    const QString basic = "Basic " + QByteArray("u:secret-pw").toBase64();

    const ProcessResult plain =
        probe(s, {"http", "request", "GET", s.url("http", "/echo"), out, "--user", "u", "--password", "secret-pw"});
    EXPECT_EQ(plain.exitCode, 1) << plain.err.toStdString();
    EXPECT_TRUE(plain.err.contains("not sent over plain http")) << plain.err.toStdString();
    EXPECT_FALSE(s.requestLog().contains("/echo")) << "the refused request reached the server";

    const ProcessResult allowed = probe(s, {"http", "request", "GET", s.url("http", "/echo"), out, "--user", "u",
                                            "--password", "secret-pw", "--allow-plain-credentials"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err.toStdString();
    EXPECT_EQ(echoOf(out)["authorization"].toString(), basic);

    const ProcessResult tls =
        probe(s, {"http", "request", "GET", s.url("https", "/echo"), out, "--user", "u", "--password", "secret-pw"});
    EXPECT_EQ(tls.exitCode, 0) << tls.err.toStdString();
    EXPECT_EQ(echoOf(out)["authorization"].toString(), basic);

    // Credentials never follow a redirect to another host, nor sit in the address.
    const ProcessResult inUrl = probe(
        s, {"http", "request", "GET", QStringLiteral("https://u:secret-pw@127.0.0.1:%1/echo").arg(s.port("https")), out});
    EXPECT_EQ(inUrl.exitCode, 1) << inUrl.err.toStdString();
    EXPECT_TRUE(inUrl.err.contains("give them as credentials")) << inUrl.err.toStdString();

    EXPECT_FALSE(everyOutput().contains("secret-pw")) << "a password was printed";
}

TEST(Http, RequestsCarryTheUserAgentAndBody)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    const QString body = testTempDir() + "/body";
    ASSERT_TRUE(writeFileBytes(body, QByteArray(1000, 'b')));

    ASSERT_EQ(probe(s, {"http", "request", "POST", s.url("https", "/echo"), out, "--body", body, "--content-type",
                        "application/x-test"})
                  .exitCode,
              0);
    QJsonObject e = echoOf(out);
    EXPECT_EQ(e["user_agent"].toString(), "Mozilla/4.0 (compatible; pdf-tessivo)");
    EXPECT_EQ(e["method"].toString(), "POST");
    EXPECT_EQ(e["body_len"].toInt(), 1000);
    EXPECT_EQ(e["content_type"].toString(), "application/x-test");

    ASSERT_EQ(probe(s, {"http", "get", s.url("http", "/echo"), out, "--user-agent", "Checker/2.0"}).exitCode, 0);
    EXPECT_EQ(echoOf(out)["user_agent"].toString(), "Checker/2.0");
}

TEST(Http, ProxyComesFromTheEnvironment)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    // The name resolves nowhere: only the proxy can answer for it.
    const QString url = "http://tsa.example.invalid/echo";
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(s.port("http")).toLatin1());
    const ProcessResult viaProxy = probe(s, {"http", "request", "GET", url, out});
    EXPECT_EQ(viaProxy.exitCode, 0) << viaProxy.err.toStdString();
    EXPECT_TRUE(echoOf(out)["proxied"].toBool());
    EXPECT_EQ(echoOf(out)["path"].toString(), url);
    const ProcessResult download = probe(s, {"http", "get", url, out});
    EXPECT_EQ(download.exitCode, 0) << download.err.toStdString();
    EXPECT_TRUE(echoOf(out)["proxied"].toBool());

    // no_proxy sends a name past the proxy: here to a port where nothing
    // listens (no name is looked up anywhere but in the hosts file).
    const QString local = "http://localhost:1/echo";
    ASSERT_EQ(probe(s, {"http", "request", "GET", local, out}).exitCode, 0);
    EXPECT_EQ(echoOf(out)["path"].toString(), local);
    qputenv("no_proxy", "example.org, .localhost,localhost");
    const ProcessResult bypassed = probe(s, {"http", "request", "GET", local, out});
    EXPECT_EQ(bypassed.exitCode, 1) << "no_proxy was not honoured";
    qunsetenv("no_proxy");
    qunsetenv("http_proxy");
}

TEST(Http, RedirectsNeverLeaveTls)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    const ProcessResult down = probe(s, {"http", "request", "GET", s.url("https", "/redirect-http"), out});
    EXPECT_EQ(down.exitCode, 1) << down.err.toStdString();
    EXPECT_TRUE(down.err.contains("from https to plain http was refused")) << down.err.toStdString();
    const ProcessResult downGet = probe(s, {"http", "get", s.url("https", "/redirect-http"), out});
    EXPECT_EQ(downGet.exitCode, 1) << downGet.err.toStdString();

    const ProcessResult up = probe(s, {"http", "request", "GET", s.url("http", "/redirect-https"), out});
    EXPECT_EQ(up.exitCode, 0) << up.err.toStdString();
    EXPECT_EQ(echoOf(out)["path"].toString(), "/echo");

    // Credentials never follow a redirect to another address (here another port).
    const ProcessResult away = probe(s, {"http", "request", "GET", s.url("http", "/redirect-https"), out, "--user",
                                         "u", "--password", "pw", "--allow-plain-credentials"});
    EXPECT_EQ(away.exitCode, 1) << away.err.toStdString();
    EXPECT_TRUE(away.err.contains("a redirect to another address than 127.0.0.1 was refused")) << away.err.toStdString();
    // A redirect that leads back to itself ends.
    const ProcessResult loop = probe(s, {"http", "get", s.url("http", "/redirect-loop"), out});
    EXPECT_EQ(loop.exitCode, 1) << loop.err.toStdString();
    EXPECT_TRUE(loop.err.contains("more than 5 redirects")) << loop.err.toStdString();
    EXPECT_EQ(s.requestLog().count("GET /redirect-loop"), 6);
}

TEST(Http, EveryRequestEnds)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString out = testTempDir() + "/out";
    // A server that never answers: cut off, as a 404 "Connection aborted on
    // request" for DoRequestSync; WinInetGet over plain http ends too.
    const ProcessResult r = probe(s, {"http", "request", "GET", s.url("http", "/hang"), out, "--timeout", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("HTTP 404: Connection aborted on request")) << r.err.toStdString();
    const ProcessResult g = probe(s, {"http", "get", s.url("http", "/hang"), out, "--timeout", "1"});
    EXPECT_EQ(g.exitCode, 1) << g.err.toStdString();
    EXPECT_TRUE(g.err.contains("no answer within 1 seconds")) << g.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    // Only http and https are ever requested.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        const ProcessResult f = probe(s, {"http", "get", url, out});
        EXPECT_EQ(f.exitCode, 1) << f.err.toStdString();
        EXPECT_TRUE(f.err.contains("only http and https")) << f.err.toStdString();
    }
}

} // namespace
