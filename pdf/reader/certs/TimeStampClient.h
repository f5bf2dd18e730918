#pragma once
// RFC 3161 time stamps: the request a signer sends to the time-stamp
// authority the user named, the answer read and checked, and the token that
// TCertSignData::GetEncodedSignature adds to its signer.
//
// A token is used only when the answer grants it, its imprint is the digest
// sent with the hash sent, its nonce is the one sent, and its signature
// chains to a trusted certificate (the system's authorities and the user's
// additional trusted certificates) that may sign time stamps. The address
// is reached over http or https only, with no redirect to another host.

#include "pdf/reader/certs/Certificates.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tessivo {
namespace net {
class TMyHTTPCli;
}
}

namespace tessivo::pdf {

// Why no time stamp was had: the authority refused, the answer is damaged or
// fails a check, or the request failed.
class ETimeStampError : public ECertError {
public:
    using ECertError::ECertError;
};

// Imprint hashes: 0 MD5, 1 SHA-1, 2 SHA-256.
enum TTimeStampHash : uint8_t { tshMD5 = 0, tshSHA1 = 1, tshSHA256 = 2 };
// The digest's length of a hash kind; 0 for an unknown one.
int TimeStampDigestLength(int hashKind);

// The DER TimeStampReq: version 1, the imprint (algorithm without
// parameters), the nonce as a positive INTEGER in its shortest form (nonce
// is its unsigned big-endian value) and certReq TRUE; no policy, no
// extensions. Empty when the digest's length does not fit the kind or the
// nonce is empty.
QByteArray TimeStampRequestBytes(int hashKind, const QByteArray& digest, const QByteArray& nonce);

// What a TimeStampResp holds, read with bounds: never more than the bytes.
struct TTimeStampAnswer {
    bool Readable = false;  // a TimeStampResp in DER, nothing after it
    int Status = -1;        // PKIStatus: 0 granted, 1 with modifications, 2 rejection, ...
    QString StatusText;     // every statusString text, joined by "; ", control characters as blanks
    QStringList FailureInfo; // names of the failInfo bits set
    QByteArray Token;       // the TimeStampToken (a ContentInfo) in DER, when present
    QString Error;          // why the bytes are not readable
};
TTimeStampAnswer ReadTimeStampResponse(const QByteArray& der);

// Of a checked token.
struct TTimeStampInfo {
    QString Time;      // genTime, ISO 8601 UTC, its fraction kept
    QString Serial;    // upper-case hexadecimal
    QString Policy;    // the policy's dotted identifier
    QString Authority; // the authority's name, when it gives one
};

// Checks an answer against its request (both DER): granted, imprint and
// nonce equal, the signature chains to a trusted certificate allowed to sign
// time stamps. Returns the token's DER; raises ETimeStampError saying which
// check failed.
QByteArray VerifyTimeStampResponse(const QByteArray& response, const QByteArray& request, TTimeStampInfo* info = nullptr);

// Gives an HTTP client the address of a time-stamp authority: http or https
// only, else false with the client's URL unchanged. For an https address the
// process's one TLS context, which the process-wide client owns, is made
// ready.
bool SetTimeStampURL(net::TMyHTTPCli& client, const QString& url);

struct TTimeStampOptions {
    // Credentials over plain http, which the user allowed for this address.
    bool AllowPlainCredentials = false;
    int TimeoutMs = 30000;
    // The largest answer taken.
    int64_t MaxResponseSize = 1024 * 1024;
};

class TTimeStampClient {
public:
    // Keeps the settings and makes one probe request with a digest of blanks,
    // whose answer's size is ResponseSize (0 when the authority answered
    // with another status than 200 and no reason). Raises ETimeStampError
    // when the address is unusable or the probe fails.
    TTimeStampClient(const QString& url, int hashKind, const QString& userName, const QString& password,
                     const TTimeStampOptions& options = {});
    ~TTimeStampClient();
    TTimeStampClient(const TTimeStampClient&) = delete;
    TTimeStampClient& operator=(const TTimeStampClient&) = delete;

    // Sends a request for digest (of the hash kind's length) with a fresh
    // random nonce. True on status 200 with the answer in response. Another
    // status raises ETimeStampError with its reason phrase, or gives false
    // without one; a failed request (time-out, TLS, too large) raises too.
    bool RequestTimeStamp(const QByteArray& digest, QByteArray& response);

    // The checked token for data (a signature value): hashed with the hash
    // kind, requested, verified. Raises ETimeStampError.
    QByteArray TimeStampToken(const QByteArray& data);

    QString URL;
    QString UserName, Password;
    int32_t ResponseSize = 0;
    uint8_t HashKind = tshSHA256;
    TTimeStampOptions Options;
    // What makes the time stamp weak (an MD5 imprint).
    QStringList Warnings;

    // The last request sent and its nonce; the last token's details.
    QByteArray LastRequest, LastNonce;
    TTimeStampInfo LastToken;
    // Replaces the random nonce of the following requests (tests).
    QByteArray FixedNonce;

private:
    QByteArray nextNonce() const;
};

} // namespace tessivo::pdf
