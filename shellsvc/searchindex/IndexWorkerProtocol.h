#pragma once
// What the crawl and its worker processes say to each other over pipes:
// framed records (a 32-bit length, then the body), each side checking every
// length against what it allows.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessivo::searchindex {

// The largest body either side accepts: 8 MiB of text (twice that as
// UTF-16) and the properties.
inline constexpr uint32_t kMaxWorkerFrame = (48u << 20);

enum TItemState : int { itemRead = 0, itemEncrypted = 1, itemFailed = 2 };

struct TWorkerReply {
    int State = itemRead;
    QString Error;
    std::vector<std::pair<QString, QVariant>> Props; // canonical name, value
    QString Title, Author, Subject, Keywords;
    QString Text;
    bool Cut = false;  // the text was cut at the limit
};

QByteArray EncodeWorkerReply(const TWorkerReply& reply);
bool DecodeWorkerReply(const QByteArray& body, TWorkerReply& reply);

// Requests: the path in UTF-8 and the text limit.
QByteArray EncodeWorkerRequest(const QString& path, int64_t textLimit);
bool DecodeWorkerRequest(const QByteArray& body, QString& path, int64_t& textLimit);

// Blocking frame I/O on a descriptor; false at the end or on an error.
// On a socket, a peer that has gone gives false, never SIGPIPE.
bool WriteFrame(int fd, const QByteArray& body);
bool ReadFrame(int fd, QByteArray& body, uint32_t maxSize = kMaxWorkerFrame);

} // namespace tessivo::searchindex
