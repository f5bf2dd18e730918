// The process-wide HTTP client over QtNetwork: one access manager and one
// TLS configuration for the life of the application.

#include "core/net/HttpClient.h"

#include "core/base/Registry.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <vector>

namespace tessivo::net {

namespace {

// Send checks the count before it follows a redirect: the first five are followed and the sixth is
// refused, so at most six requests go out.
constexpr int MaxRedirects = 5;

QString& runTrustFile()
{
    static QString file;
    return file;
}
// Kept apart from the text so that an empty file name set for this run still overrides the stored
// option.
bool& runTrustFileSet()
{
    static bool set = false;
    return set;
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QByteArray environmentValue(const char* lower, const char* upper)
{
    QByteArray v = qgetenv(lower);
    if (v.trimmed().isEmpty())
        v = qgetenv(upper);
    return v.trimmed();
}

// no_proxy: names separated by commas (or blanks); "*" is every host; a
// name matches itself and the names below it; a leading "." or "*." is the
// same as none; a ":port" limits it to that port.
bool bypassesProxy(const QUrl& url)
{
    const QByteArray list = environmentValue("no_proxy", "NO_PROXY");
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    for (QByteArray entry : list.split(',')) {
        for (QByteArray item : entry.simplified().split(' ')) {
            QString e = QString::fromLatin1(item).trimmed().toLower();
            if (e.isEmpty())
                continue;
            if (e == QLatin1String("*"))
                return true;
            int entryPort = -1;
            const int colon = int(e.lastIndexOf(':'));
            // One colon and no "]" means name and port: "example.com:8080" becomes "example.com"
            // and 8080, while "::1" keeps its colons. Text after the colon that is no number is
            // dropped, and the entry then holds for every port.
            if (colon > 0 && !e.contains(QLatin1String("]")) && e.count(':') == 1) {
                bool ok = false;
                entryPort = e.mid(colon + 1).toInt(&ok);
                if (!ok)
                    entryPort = -1;
                e.truncate(colon);
            }
            if (e.startsWith(QLatin1String("*.")))
                e.remove(0, 2);
            else if (e.startsWith('.'))
                e.remove(0, 1);
            if (e.startsWith('[') && e.endsWith(']'))
                e = e.mid(1, e.size() - 2);
            if (entryPort >= 0 && entryPort != port)
                continue;
            if (host == e || host.endsWith('.' + e))
                return true;
        }
    }
    return false;
}

// The proxies that requests in flight chose themselves, by address: the
// network code asks the factory with the address alone. A nested request
// (the wait runs an event loop) to the same address with another choice
// stacks on top and is removed when it ends.
struct TChosenProxy {
    QUrl url;
    QNetworkProxy proxy;
};
std::vector<TChosenProxy>& chosenProxies()
{
    static std::vector<TChosenProxy> chosen;
    return chosen;
}

// Joins the two sources of a proxy: the newest matching choice of a request in flight goes first,
// else the environment variables are read afresh for this query.
class TEnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const std::vector<TChosenProxy>& chosen = chosenProxies();
        for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
            if (it->url.matches(query.url(), QUrl::RemoveUserInfo | QUrl::RemoveFragment))
                return {it->proxy};
        return {THttpClient::ProxyFor(query.url())};
    }
};

// Keeps a request's own proxy on the stack while the scope lives. The destructor pops the last
// entry without a search; that is its own, because a nested request ends before the outer one's
// event loop returns. A copy would pop twice.
class TChosenProxyScope {
public:
    TChosenProxyScope(const THttpRequest& request) : active_(request.Proxy.has_value())
    {
        if (active_)
            chosenProxies().push_back({request.Url, *request.Proxy});
    }
    ~TChosenProxyScope()
    {
        if (active_)
            chosenProxies().pop_back();
    }
    TChosenProxyScope(const TChosenProxyScope&) = delete;
    TChosenProxyScope& operator=(const TChosenProxyScope&) = delete;

private:
    bool active_;
};

QString statusReason(QNetworkReply* reply)
{
    return QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
}

} // namespace

THttpClient::THttpClient()
    : QObject(QCoreApplication::instance()), manager_(new QNetworkAccessManager(this))
{
    manager_->setProxyFactory(new TEnvironmentProxyFactory);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Credentials go with the request itself, never from a prompt or a cache.
    connect(manager_, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply*, QAuthenticator*) {});
}

// The manager is deleted by hand, not left to the parent's clean-up, so that settle can still
// deliver the deletions it leaves behind.
THttpClient::~THttpClient()
{
    manager_->clearConnectionCache();
    delete manager_;
    settle();
}

// The network code closes connections in queued calls and deferred
// deletions; they run here, while the application still stands, and not at
// an event loop that may never run again.
void THttpClient::settle()
{
    // Handling one event may post another, hence several rounds. Deferred deletions are asked for
    // by type because the plain call can leave them queued. Events of other objects in this thread
    // are delivered too, so unrelated slots may run in here.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Creates the client on first use as a child of the application object, so the first call belongs
// in that object's thread. The QPointer turns null when the client is destroyed, which lets a
// later call create a new one. Throws std::logic_error without an application object.
THttpClient& THttpClient::Instance()
{
    static QPointer<THttpClient> client;
    if (!client) {
        if (!QCoreApplication::instance())
            throw std::logic_error("the HTTP client needs the application object");
        client = new THttpClient;
        // Post routines run first thing when the application object goes,
        // while the event machinery the connections need is still whole.
        qAddPostRoutine([] { delete client.data(); });
    }
    return *client;
}

QByteArray THttpClient::DefaultUserAgent()
{
    return QByteArrayLiteral("Mozilla/4.0 (compatible; pdf-tessivo)");
}

QString THttpClient::AdditionalTrustedCertificatesFile()
{
    if (runTrustFileSet())
        return runTrustFile();
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\PDFTessivo\\Options\\Network")))
            return reg.ReadString(QStringLiteral("AdditionalTrustedCertificates"));
    } catch (const std::exception&) {
    }
    return {};
}

void THttpClient::SetAdditionalTrustedCertificatesFile(const QString& file)
{
    runTrustFile() = file;
    runTrustFileSet() = true;
}

// Picks the proxy for one address from the environment. No host, a no_proxy match, an unset
// variable and an invalid proxy address each lead to a direct connection.
QNetworkProxy THttpClient::ProxyFor(const QUrl& url)
{
    if (url.host().isEmpty() || bypassesProxy(url))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QByteArray text = https ? environmentValue("https_proxy", "HTTPS_PROXY") : environmentValue("http_proxy", "HTTP_PROXY");
    if (text.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // Without a scheme, QUrl would take the host name in "proxy.local:3128" for the scheme.
    if (!text.contains("://"))
        text.prepend("http://");
    const QUrl proxy(QString::fromLocal8Bit(text));
    if (!proxy.isValid() || proxy.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = proxy.scheme().toLower();
    const auto type = scheme.startsWith(QLatin1String("socks5")) ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    return QNetworkProxy(type, proxy.host(), quint16(proxy.port(type == QNetworkProxy::Socks5Proxy ? 1080 : 8080)),
                         proxy.userName(QUrl::FullyDecoded), proxy.password(QUrl::FullyDecoded));
}

// Returns the reason for a refusal, or an empty string when the request may go out. User name and
// password are cut from the addresses shown, so that messages do not spread them.
QString THttpClient::CheckRequest(const THttpRequest& request)
{
    const QUrl& url = request.Url;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("only http and https addresses can be requested: %1")
            .arg(url.toDisplayString(QUrl::RemoveUserInfo));
    if (url.host().isEmpty())
        return QStringLiteral("the address names no host: %1").arg(url.toDisplayString(QUrl::RemoveUserInfo));
    if (!url.userInfo().isEmpty())
        return QStringLiteral("the address carries a user name or password; give them as credentials instead");
    const bool credentials = !request.UserName.isEmpty() || !request.Password.isEmpty();
    if (credentials && scheme == QLatin1String("http") && !request.AllowPlainCredentials)
        return QStringLiteral("credentials are not sent over plain http, where anyone on the way could read them: "
                              "use an https address, or allow plain credentials for %1")
            .arg(url.host());
    return {};
}

// Builds the configuration once per file name; new content under an unchanged name is not read.
// tls_, tlsFile_ and tlsReady_ must change together.
const QSslConfiguration& THttpClient::tlsConfiguration()
{
    const QString file = AdditionalTrustedCertificatesFile();
    if (tlsReady_ && file == tlsFile_)
        return tls_;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (!file.isEmpty())
        cas += QSslCertificate::fromPath(file, QSsl::Pem);
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    tls_ = conf;
    tlsFile_ = file;
    tlsReady_ = true;
    return tls_;
}

// Follows one request to its final answer, blocking the caller while sendOnce runs an event loop.
// Failures come back in Error; an HTTP error status such as 404 is an ordinary answer.
THttpResponse THttpClient::Send(const THttpRequest& request)
{
    THttpResponse response;
    if (QThread::currentThread() != thread()) {
        response.Error = QStringLiteral("the HTTP client is used from its own thread only");
        return response;
    }
    response.Error = CheckRequest(request);
    if (!response.Error.isEmpty())
        return response;

    // Redirects are followed here, not by the network code, so that each
    // target is checked before anything, credentials above all, goes there.
    THttpRequest current = request;
    const bool credentials = !request.UserName.isEmpty() || !request.Password.isEmpty();
    // sendOnce attaches the credentials to each hop, so a request that has them must stay on the
    // first address even if the caller did not ask for it.
    const bool sameHostOnly = request.SameHostOnly || credentials;
    const auto portOf = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    for (int redirects = 0;; ++redirects) {
        response = sendOnce(current);
        const int status = response.Status;
        // Other 3xx answers, such as 304, and a redirect without a Location go back to the caller
        // as they are.
        const bool redirect = response.Ok() && (status == 301 || status == 302 || status == 303 || status == 307 ||
                                                status == 308) && !response.Location.isEmpty();
        if (!redirect)
            return response;
        const QUrl target = current.Url.resolved(QUrl(response.Location));
        const QString scheme = target.scheme().toLower();
        // The first rule that applies names the refusal. The address rule compares with
        // request.Url, not with the current hop, so a chain cannot drift away step by step.
        QString refusal;
        if (redirects >= MaxRedirects)
            refusal = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
        else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            refusal = QStringLiteral("a redirect to a non-HTTP address was refused");
        else if (current.Url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            refusal = QStringLiteral("a redirect from https to plain http was refused");
        else if (sameHostOnly && (target.host().compare(request.Url.host(), Qt::CaseInsensitive) != 0 ||
                                  portOf(target) != portOf(request.Url) ||
                                  scheme != request.Url.scheme().toLower()))
            refusal = QStringLiteral("a redirect to another address than %1 was refused").arg(request.Url.host());
        if (!refusal.isEmpty()) {
            THttpResponse refused;
            refused.Error = refusal;
            return refused;
        }
        current.Url = target;
        // 303 turns any method into GET, 301 and 302 only POST; 307 and 308 repeat the method and
        // body. The content type goes with the body it described.
        if (status == 303 || ((status == 301 || status == 302) && current.Method == "POST")) {
            current.Method = "GET";
            current.Body.clear();
            current.ContentType.clear();
        }
    }
}

// Makes one exchange and waits for it in a local event loop. The slots below capture this frame's
// variables by reference, so the reply they hang on must be gone before the function returns. The
// check is repeated because each redirect target comes through here.
THttpResponse THttpClient::sendOnce(const THttpRequest& request)
{
    THttpResponse response;
    response.Error = CheckRequest(request);
    if (!response.Error.isEmpty())
        return response;
    QNetworkRequest req(request.Url);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  request.UserAgent.isEmpty() ? DefaultUserAgent() : request.UserAgent);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cookie of one server travels to the next request.
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!request.ContentType.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, request.ContentType);
    // The order matters, since setRawHeader replaces a header of the same name: an entry here
    // overrides the user agent and content type set above, while the credentials below override an
    // entry.
    for (const auto& h : request.Headers)
        req.setRawHeader(h.first, h.second);
    // Basic credentials go out with the request, without waiting for a 401. User "a" with password
    // "b" gives "a:b", sent as "Basic YTpi".
    if (!request.UserName.isEmpty() || !request.Password.isEmpty()) {
        QByteArray pair = request.UserName.toUtf8() + ':' + request.Password.toUtf8();
        QByteArray header = "Basic " + pair.toBase64();
        req.setRawHeader("Authorization", header);
        wipe(pair);
        wipe(header);
    }
    if (request.Url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        req.setSslConfiguration(tlsConfiguration());

    // Must stand before the request is started, so that the proxy factory finds the choice, and
    // must live until the reply is done.
    const TChosenProxyScope chosenProxy(request);
    // A HEAD answer has no body, whatever length it announces: Qt reads it
    // so only for its own head request, not for a custom verb.
    QNetworkReply* reply = request.Method == "HEAD" ? manager_->head(req)
                                                    : manager_->sendCustomRequest(req, request.Method, request.Body);
    QString ownError;
    QStringList tlsErrors;
    bool timedOut = false;

    // The first reason is kept. It is stored before abort(), because abort() makes the reply
    // finish and the slots that run then must see it.
    const auto stop = [&](const QString& why) {
        if (ownError.isEmpty())
            ownError = why;
        if (!reply->isFinished())
            reply->abort();
    };
    const auto isRedirect = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 300 && status < 400;
    };
    // Moves what has arrived to the sink or into Body, on each readyRead and once more after the
    // loop for a last remainder. After a stop it takes nothing more.
    const auto take = [&] {
        if (!ownError.isEmpty())
            return;
        const QByteArray piece = reply->readAll();
        if (piece.isEmpty() || isRedirect()) // a redirect's body is nobody's data
            return;
        response.Size += piece.size();
        // MaxBodySize does not apply to a sink, which ends the transfer by returning false.
        if (request.Sink) {
            if (!request.Sink(piece))
                stop(QStringLiteral("the received data could not be written"));
            return;
        }
        // Tested before the piece is appended, so Body stays within the limit: with 100 accepted
        // and 90 held, a piece of 20 makes Size 110 and is dropped.
        if (response.Size > request.MaxBodySize) {
            stop(QStringLiteral("the answer is larger than the %1 bytes accepted").arg(request.MaxBodySize));
            return;
        }
        response.Body += piece;
    };

    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, reply, [&] {
        timedOut = true;
        stop(QStringLiteral("no answer within %1 seconds").arg((request.TimeoutMs + 999) / 1000));
    });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!isRedirect() && length.isValid())
            response.ContentLength = length.toLongLong();
        // An announced length over the limit ends the request early, which also keeps the reserve
        // below within MaxBodySize. take still counts, as the length may be missing.
        if (!request.Sink && !isRedirect() && length.isValid() && length.toLongLong() > request.MaxBodySize)
            stop(QStringLiteral("the answer is larger than the %1 bytes accepted").arg(request.MaxBodySize));
        else if (!request.Sink && !isRedirect() && length.isValid() && response.Body.isEmpty())
            response.Body.reserve(qsizetype(length.toLongLong())); // one block, not a copy for every doubling
    });
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Each piece restarts the clock, so the limit covers a silence. Otherwise the single start
        // below bounds the entire request.
        if (request.TimeoutIsIdle)
            timer.start(request.TimeoutMs);
        take();
    });
    // The errors are only noted. As nothing here ignores them, Qt breaks off the handshake, and
    // the texts explain the failure afterwards.
    connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            tlsErrors << e.errorString();
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QMetaObject::Connection quitting = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, reply,
                                               [&] { stop(QStringLiteral("the program is ending")); });
    timer.start(request.TimeoutMs);
    // The function handed out uses the reply and this frame: it must be called in this thread, and
    // not after the empty function below has replaced it.
    if (request.OnAbortable)
        request.OnAbortable([&] {
            response.Aborted = true;
            stop(QStringLiteral("stopped on request"));
        });
    // An abort from within OnAbortable may have finished the reply already; its finished signal is
    // then past, and the loop would have nothing to end it.
    if (!reply->isFinished())
        loop.exec();
    if (request.OnAbortable)
        request.OnAbortable({});
    timer.stop();
    disconnect(quitting);
    take();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.TimedOut = timedOut;
    // The order decides what is reported: a stop made here beats a status already received, so a
    // timeout in the middle of a 200 answer is an error.
    if (!ownError.isEmpty()) {
        response.Error = ownError;
    } else if (status.isValid() && status.toInt() > 0) {
        response.Error.clear();
        response.Answered = true;
        response.Status = status.toInt();
        response.Reason = statusReason(reply);
        response.Location = QString::fromUtf8(reply->rawHeader("Location"));
    } else if (!tlsErrors.isEmpty()) {
        response.Error = QStringLiteral("the server's certificate was not accepted: %1").arg(tlsErrors.join(QLatin1String("; ")));
    } else {
        response.Error = reply->errorString();
        if (response.Error.isEmpty())
            response.Error = QStringLiteral("the request failed");
    }
    if (!response.Answered) {
        response.Status = 0;
        response.Body.clear();
    }
    // Deleting at once, not with deleteLater, also cuts the slots that refer to local variables;
    // settle then handles what the network code left queued.
    delete reply;
    settle();
    return response;
}

// Translates the object's fields into a THttpRequest, sends it and stores the outcome back. The
// results are stored before EHttpError is thrown, so a caller that catches it can still read them.
void TMyHTTPCli::DoRequestSync(THttpRequestKind kind)
{
    // kind is the index, so the order must follow THttpRequestKind.
    static const char* const methods[] = {"GET", "POST", "PUT", "HEAD", "DELETE"};
    THttpRequest request;
    request.Method = methods[kind];
    request.Url = QUrl(URL);
    request.UserName = Username;
    request.Password = Password;
    request.AllowPlainCredentials = AllowPlainCredentials;
    request.UserAgent = Agent.toUtf8();
    request.TimeoutMs = TimeoutSeconds > 0 ? TimeoutSeconds * 1000 : 30000;
    request.MaxBodySize = MaxBodySize;
    request.Proxy = Proxy;
    if (!Reference.isEmpty())
        request.Headers << qMakePair(QByteArrayLiteral("Referer"), Reference.toUtf8());
    if ((kind == httpPOST || kind == httpPUT)) {
        request.ContentType = ContentTypePost.toUtf8();
        if (SendStream)
            request.Body = SendStream->readAll();
    }
    RcvdData.clear();
    RcvdCount = 0;
    // A memory stream is memory all the same: it takes the body once the
    // capped request is done; a file or other device is written as data comes.
    auto* memory = qobject_cast<QBuffer*>(RcvdStream);
    if (RcvdStream && !memory)
        request.Sink = [this](const QByteArray& piece) { return RcvdStream->write(piece) == piece.size(); };
    const THttpResponse r = THttpClient::Instance().Send(request);
    StatusCode = r.Status;
    ReasonPhrase = r.Reason;
    RcvdCount = r.Size;
    if (memory)
        memory->write(r.Body);
    else if (!RcvdStream)
        RcvdData = r.Body;
    // Tested before Answered, because a timed-out request is unanswered too. It is reported as 404
    // with a fixed text and the cause, as in "Connection aborted on request (no answer within 30
    // seconds)".
    if (r.TimedOut) {
        StatusCode = 404;
        ReasonPhrase = QStringLiteral("Connection aborted on request");
        throw EHttpError(ReasonPhrase + QStringLiteral(" (%1)").arg(r.Error), StatusCode);
    }
    if (!r.Answered)
        throw EHttpError(r.Error, 0);
    // 401 and 407 do not throw, so the caller can read StatusCode and come back with credentials.
    if (StatusCode > 399 && StatusCode != 401 && StatusCode != 407)
        throw EHttpError(ReasonPhrase.isEmpty() ? QStringLiteral("HTTP status %1").arg(StatusCode) : ReasonPhrase,
                         StatusCode);
}

// Fetches url into stream and turns a std::exception into a false result. error, when given, is
// overwritten on success too, with an empty text.
bool WinInetGet(const QString& url, QIODevice* stream, int timeoutSeconds, const QString& userAgent, QString* error)
{
    QString why;
    bool ok = false;
    try {
        THttpRequest request;
        request.Url = QUrl(url, QUrl::StrictMode);
        request.UserAgent = userAgent.toUtf8();
        request.TimeoutMs = (timeoutSeconds > 0 ? timeoutSeconds : 30) * 1000;
        request.TimeoutIsIdle = true;
        // Without a stream the data is counted and discarded. As a sink is set, no size limit
        // applies.
        request.Sink = [stream](const QByteArray& piece) { return !stream || stream->write(piece) == piece.size(); };
        const THttpResponse r = THttpClient::Instance().Send(request);
        // By this point the body of an error answer has already been written to stream.
        if (!r.Answered)
            why = r.Error;
        else if (r.Status >= 400)
            why = QStringLiteral("HTTP status %1 %2").arg(r.Status).arg(r.Reason).trimmed();
        else
            ok = true;
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    if (error)
        *error = why;
    return ok;
}

} // namespace tessivo::net
