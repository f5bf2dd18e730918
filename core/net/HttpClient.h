#pragma once
// The program's one HTTP client. Every request of the process goes through
// the client that the application owns (THttpClient::Instance), on the
// application's thread:
// - TLS always verifies the peer and its host name, against the system's
//   certificate authorities and the user's additional trusted certificates
//   (a PEM file named by the setting "AdditionalTrustedCertificates" under
//   "\Software\PDFTessivo\Options\Network");
// - proxies come from the environment (http_proxy, https_proxy, no_proxy,
//   also in upper case), as the system configures them;
// - every request ends: a time-out (from its start, or since the last data
//   arrived), a cap on the body kept in memory, at most five redirects and
//   never one from https to http, nor to another host when credentials go
//   with the request or it asks for its host only;
// - credentials are refused over plain http unless the request allows it.
// Waiting runs a local event loop, so windows stay responsive.

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace tessivo::net {

// What a request sends. The password is wiped from the client's own copies
// once the request is sent; it is never logged.
struct THttpRequest {
    QByteArray Method = "GET";
    QUrl Url;
    QByteArray Body;
    QByteArray ContentType;
    QString UserName, Password;
    // Basic credentials over plain http only when the user allowed it for
    // this address: they would otherwise travel readable by anyone between.
    bool AllowPlainCredentials = false;
    // Redirects only to the same scheme, host and port.
    bool SameHostOnly = false;
    // Milliseconds; from the request's start, or, with TimeoutIsIdle, since
    // data last arrived (downloads of any length that keep moving).
    int TimeoutMs = 30000;
    bool TimeoutIsIdle = false;
    // The most body bytes kept in memory; a longer answer fails. A request
    // with a Sink keeps nothing and is bounded by its time-out alone.
    qint64 MaxBodySize = 64 * 1024 * 1024;
    // Receives the body piece by piece in place of Body; false stops.
    std::function<bool(const QByteArray&)> Sink;
    // Called with a function that ends the request at once (a person's
    // Stop) when it is sent, and with an empty one when it has ended.
    std::function<void(std::function<void()>)> OnAbortable;
    QByteArray UserAgent; // empty: DefaultUserAgent()
    QList<QPair<QByteArray, QByteArray>> Headers;
    // The proxy of this request, chosen by the user (NoProxy: direct);
    // unset: the environment's, as for every other request.
    std::optional<QNetworkProxy> Proxy;
};

struct THttpResponse {
    // An HTTP answer arrived (of any status): Status and Reason are its.
    bool Answered = false;
    int Status = 0;
    QString Reason;
    QByteArray Body;  // without a Sink
    qint64 Size = 0;  // body bytes received
    qint64 ContentLength = -1; // the answer's Content-Length; -1 without one
    bool Aborted = false;      // ended by OnAbortable's function
    // Why the request failed: refused before sending, network, TLS,
    // time-out, too large, a refused redirect. Empty on an answer.
    QString Error;
    bool TimedOut = false;
    QString Location; // of a redirect that was not followed
    bool Ok() const { return Answered && Error.isEmpty(); }
};

class THttpClient : public QObject {
public:
    // The process-wide client, made on first use as a child of the
    // application object (which must exist), living as long as it.
    static THttpClient& Instance();

    // Sends the request and waits for its end in a local event loop; from
    // the client's thread only.
    THttpResponse Send(const THttpRequest& request);

    // "Mozilla/4.0 (compatible; pdf-tessivo)"
    static QByteArray DefaultUserAgent();

    // The PEM file of additional trusted certificates: the run's own choice
    // when one was set (the probe's --ca-file), else the setting.
    static QString AdditionalTrustedCertificatesFile();
    static void SetAdditionalTrustedCertificatesFile(const QString& file);

    // Makes the one TLS context of the process ready (it is made on the
    // first https request otherwise).
    void PrepareTls() { tlsConfiguration(); }

    // The proxy for a URL from the environment; NoProxy without one.
    static QNetworkProxy ProxyFor(const QUrl& url);

    // Which of a request's refusals applies before anything is sent, or
    // empty: a scheme other than http and https, no host, credentials in the
    // URL itself, credentials over plain http without leave.
    static QString CheckRequest(const THttpRequest& request);

private:
    THttpClient();
    ~THttpClient() override;
    const QSslConfiguration& tlsConfiguration();
    THttpResponse sendOnce(const THttpRequest& request);
    static void settle();

    QNetworkAccessManager* manager_;
    QSslConfiguration tls_;
    QString tlsFile_;
    bool tlsReady_ = false;
};

// The HTTP failure of TMyHTTPCli: the reason phrase and status code.
class EHttpError : public std::runtime_error {
public:
    EHttpError(const QString& reason, int statusCode)
        : std::runtime_error(reason.toStdString()), StatusCode(statusCode)
    {
    }
    int StatusCode;
};

enum THttpRequestKind { httpGET, httpPOST, httpPUT, httpHEAD, httpDELETE };

// The synchronous HTTP client of the update and module downloads and of
// tools: fields as the caller sets them, DoRequestSync over the
// process-wide client.
class TMyHTTPCli {
public:
    QString URL;
    QString Username, Password;
    QString Agent; // empty: the default
    QString ContentTypePost = QStringLiteral("application/x-www-form-urlencoded");
    QString Reference; // the Referer header, when set
    bool AllowPlainCredentials = false;
    int TimeoutSeconds = 30;
    qint64 MaxBodySize = 64 * 1024 * 1024;
    // The user's proxy for these requests; unset: the environment's.
    std::optional<QNetworkProxy> Proxy;
    class QIODevice* SendStream = nullptr; // the body of POST and PUT, from its position
    class QIODevice* RcvdStream = nullptr; // receives the body; null: kept in RcvdData
    QByteArray RcvdData;

    int StatusCode = 0;
    QString ReasonPhrase;
    qint64 RcvdCount = 0;

    // Sends and waits up to TimeoutSeconds from the start. A status above
    // 399 other than 401 and 407 raises EHttpError with the reason phrase
    // and the code; so does a request cut off by the time-out (404,
    // "Connection aborted on request"); a request that got no answer raises
    // EHttpError with code 0 and what failed.
    void DoRequestSync(THttpRequestKind kind);
};

// Streams a URL's body into stream (null: read and dropped). timeoutSeconds
// above 0 bounds the wait for data (else 30 s), over http and https alike.
// False, with the reason in error when asked, for an unusable URL, a
// failed connection or TLS check, a time-out, a status of 400 or above, or
// a failed write. Never raises.
bool WinInetGet(const QString& url, class QIODevice* stream, int timeoutSeconds, const QString& userAgent,
                QString* error = nullptr);

} // namespace tessivo::net
