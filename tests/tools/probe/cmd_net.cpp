// The HTTP client and the time-stamp client. Every command takes
// --ca-file FILE: the additional trusted certificates (PEM) of the run.
//
//   http request METHOD URL OUT [--body FILE] [--content-type T] [--user U --password P]
//        [--allow-plain-credentials] [--timeout S] [--user-agent UA]
//        TMyHTTPCli.DoRequestSync; prints {"status","reason","bytes"} when an answer came;
//        exit 0 for 2xx, 401 and 407, else 1 with one line on standard error.
//   http get URL OUT [--timeout S] [--user-agent UA]
//        WinInetGet streamed into OUT; prints {"bytes"}.
//   tsa request URL --hash 0|1|2 --digest HEX OUT.tsr [--user U --password P]
//        [--allow-plain-credentials] [--save-request FILE] [--nonce HEX] [--timeout S] [--verify]
//        the probe request, then one request for the digest; prints
//        {"status","reason","bytes","nonce","probe_bytes"} and with --verify the token's
//        "time" and "serial" (the answer checked against the request).
// Passwords are never printed.

#include "Probe.h"

#include "core/files/SafeOutput.h"
#include "core/net/HttpClient.h"
#include "pdf/reader/certs/TimeStampClient.h"

#include <QBuffer>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>

using namespace tessivo::probe;
using namespace tessivo::net;
using namespace tessivo::pdf;

namespace tessivo::probe {

// Both settings are process-wide: the log filter replaces rules set by an earlier setFilterRules
// call, and the certificate file goes through a static function of THttpClient, not through a
// client object. The commands therefore call this first, before they build a client or send
// anything. Without --ca-file the certificate setting stays untouched.
void UseCaFileOption(const Args& a)
{
    // Qt's TLS backend warns when it closes a socket whose handshake failed;
    // a failed command prints one line of its own.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    if (const auto file = a.value("ca-file"))
        THttpClient::SetAdditionalTrustedCertificatesFile(*file);
}

// Leaves seconds alone when the option is absent, so the caller's own default stands. A bad value
// does overwrite it ("abc" makes it 0) and gives a result other than Ok, so a caller must stop
// then and not use seconds.
int TimeoutOption(const Args& a, int& seconds)
{
    if (!a.has("timeout"))
        return Ok;
    bool ok = false;
    seconds = a.value("timeout")->toInt(&ok);
    return ok && seconds > 0 ? Ok : fail("--timeout needs a number of seconds above 0");
}

} // namespace tessivo::probe

namespace {

// Returns Ok or the code from fail, which has already reported the reason; callers only test for
// non-zero and pass it on.
int writeOutput(const QString& out, const QByteArray& bytes)
{
    int error = 0;
    if (!tessivo::WriteFileSafely(out, bytes, {}, &error))
        return fail(out + ": " + tessivo::SystemErrorText(error));
    return Ok;
}

int httpRequest(const Args& a)
{
    // The position in this list is cast to THttpRequestKind below, so the order must match that
    // enum. "post" is upper-cased, found at 1 and sent as kind 1; an unknown method gives -1 and
    // is refused.
    static const QStringList methods{"GET", "POST", "PUT", "HEAD", "DELETE"};
    const int kind = int(methods.indexOf(a.positional[1].toUpper()));
    if (kind < 0)
        return fail("http request: METHOD is one of GET, POST, PUT, HEAD, DELETE");
    int timeout = 30;
    if (TimeoutOption(a, timeout))
        return Failure;
    TMyHTTPCli cli;
    cli.URL = a.positional[2];
    cli.Username = a.value("user").value_or(QString());
    cli.Password = a.password().value_or(QString());
    cli.Agent = a.value("user-agent").value_or(QString());
    cli.AllowPlainCredentials = a.has("allow-plain-credentials");
    cli.TimeoutSeconds = timeout;
    if (const auto type = a.value("content-type"))
        cli.ContentTypePost = *type;
    // Declared outside the if because cli is given only its address and the file must still be
    // open while DoRequestSync runs.
    QFile body;
    if (const auto file = a.value("body")) {
        body.setFileName(*file);
        if (!body.open(QIODevice::ReadOnly))
            return cannotOpen(*file, body.errorString());
        cli.SendStream = &body;
    }
    QString error;
    try {
        cli.DoRequestSync(THttpRequestKind(kind));
    } catch (const EHttpError& e) {
        // An exception does not end the command here: the text is kept so that the status line can
        // still be printed first. With status 500 it becomes "HTTP 500: " and the message; without
        // a status it stays as it is.
        error = QString::fromUtf8(e.what());
        if (e.StatusCode > 0)
            error = QStringLiteral("HTTP %1: %2").arg(e.StatusCode).arg(error);
    }
    // No status means no answer came, and then no JSON is printed.
    if (cli.StatusCode > 0) {
        QJsonObject o;
        o["status"] = cli.StatusCode;
        o["reason"] = cli.ReasonPhrase;
        o["bytes"] = double(cli.RcvdCount);
        printJson(o);
    }
    if (!error.isEmpty())
        return fail(error);
    // The body is stored before the status is judged, so an answer such as 404 that raised no
    // exception still leaves its content in OUT although the command fails.
    if (const int rc = writeOutput(a.positional[3], cli.RcvdData))
        return rc;
    const bool success = (cli.StatusCode >= 200 && cli.StatusCode < 300) || cli.StatusCode == 401 || cli.StatusCode == 407;
    // Trimming drops the space left at the end when the server sent no reason phrase.
    return success ? Ok : fail(QStringLiteral("HTTP status %1 %2").arg(cli.StatusCode).arg(cli.ReasonPhrase).trimmed());
}

int httpGet(const Args& a)
{
    // A typed 0 is refused by TimeoutOption, so WinInetGet gets 0 only when the option is absent.
    int timeout = 0;
    if (TimeoutOption(a, timeout))
        return Failure;
    // Opened before the request, so an OUT that cannot be opened fails without any network
    // traffic.
    tessivo::TSafeOutputFile out(a.positional[2]);
    if (!out.Open())
        return fail(a.positional[2] + ": " + out.ErrorString());
    QString error;
    if (!WinInetGet(a.positional[1], out.Device(), timeout, a.value("user-agent").value_or(QString()), &error)) {
        // Drops what was streamed so far, so a broken download is never committed as OUT.
        out.Discard();
        return fail(error);
    }
    // The data was streamed, so the write position is the byte count; it is taken while the device
    // is still open, before Commit.
    const qint64 size = out.Device()->pos();
    if (!out.Commit())
        return fail(a.positional[2] + ": " + out.ErrorString());
    QJsonObject o;
    o["bytes"] = double(size);
    printJson(o);
    return Ok;
}

int runHttp(const Args& a)
{
    UseCaFileOption(a);
    const QString sub = a.positional[0];
    // The count includes the subcommand word: request METHOD URL OUT is 4, get URL OUT is 3. The
    // registration admits 3 or 4 for both, so the exact match is made here.
    const int n = int(a.positional.size());
    if (sub == "request" && n == 4)
        return httpRequest(a);
    if (sub == "get" && n == 3)
        return httpGet(a);
    return fail("usage: tessivo-probe http request METHOD URL OUT ... | http get URL OUT ...");
}

int tsaRequest(const Args& a)
{
    UseCaFileOption(a);
    if (a.positional[0] != "request" || a.positional.size() != 3 || !a.has("hash") || !a.has("digest"))
        return fail("usage: tessivo-probe tsa request URL --hash 0|1|2 --digest HEX OUT.tsr ...");
    bool ok = false;
    const int hash = a.value("hash")->toInt(&ok);
    if (!ok)
        return fail("--hash needs 0, 1 or 2");
    // fromHex skips characters that are not hex digits, so "AB:CD" gives the two bytes AB and CD.
    const QByteArray digest = QByteArray::fromHex(a.value("digest")->toLatin1());
    TTimeStampOptions options;
    options.AllowPlainCredentials = a.has("allow-plain-credentials");
    int timeout = 30;
    if (TimeoutOption(a, timeout))
        return Failure;
    options.TimeoutMs = timeout * 1000;
    // One handler covers the constructor, the request and the verification, as each of them is
    // inside this block.
    try {
        TTimeStampClient client(a.positional[1], hash, a.value("user").value_or(QString()),
                                a.password().value_or(QString()), options);
        // Has to be set before RequestTimeStamp, which builds the request.
        if (const auto nonce = a.value("nonce"))
            client.FixedNonce = QByteArray::fromHex(nonce->toLatin1());
        QByteArray response;
        const bool granted = client.RequestTimeStamp(digest, response);
        // Saved before the outcome is looked at, so the request can be examined even when it was
        // not granted.
        if (const auto file = a.value("save-request"))
            if (const int rc = writeOutput(*file, client.LastRequest))
                return rc;
        if (!granted)
            return fail("the time-stamp authority answered with another status than 200 and no reason");
        QJsonObject o;
        // Status and reason are fixed texts, since only a granted answer gets this far.
        o["status"] = 200;
        o["reason"] = QStringLiteral("OK");
        o["bytes"] = int(response.size());
        o["nonce"] = QString::fromLatin1(client.LastNonce.toHex().toUpper());
        o["probe_bytes"] = client.ResponseSize;
        // Runs before OUT is written: an ECertError thrown here leaves neither an output file nor
        // a JSON line.
        if (a.has("verify")) {
            TTimeStampInfo info;
            VerifyTimeStampResponse(response, client.LastRequest, &info);
            o["time"] = info.Time;
            o["serial"] = info.Serial;
        }
        // Written before printing, so a printed result means that the response was stored.
        if (const int rc = writeOutput(a.positional[2], response))
            return rc;
        printJson(o);
        return Ok;
    } catch (const ECertError& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

} // namespace

// The braces list options read with a value; allow-plain-credentials is only tested for presence,
// and the password comes through a.password(), so neither is listed.
TESSIVO_PROBE_COMMAND({"http",
                       "http request METHOD URL OUT [--body FILE] [--content-type T] [--user U --password P] "
                       "[--allow-plain-credentials] [--timeout S] [--user-agent UA] | "
                       "http get URL OUT [--timeout S] [--user-agent UA]   [--ca-file FILE]",
                       runHttp, 3, 4, {"ca-file", "body", "content-type", "user", "timeout", "user-agent"}});
TESSIVO_PROBE_COMMAND({"tsa",
                       "tsa request URL --hash 0|1|2 --digest HEX OUT.tsr [--user U --password P] "
                       "[--allow-plain-credentials] [--save-request FILE] [--nonce HEX] [--timeout S] [--verify] "
                       "[--ca-file FILE]",
                       tsaRequest, 3, 3, {"ca-file", "hash", "digest", "user", "save-request", "nonce", "timeout"}});
