#pragma once
// OLE2 compound files (structured storage) read through libgsf: the streams
// of the root storage by name. Reading is bounded: a stream gives at most
// MaxOleStreamBytes, and a stream whose chain ends early (or loops, or claims
// more than the file holds) gives the bytes that could be read.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessivo {

inline constexpr qint64 MaxOleStreamBytes = qint64(16) << 20;

class TOleStorage {
public:
    ~TOleStorage();
    TOleStorage(const TOleStorage&) = delete;
    TOleStorage& operator=(const TOleStorage&) = delete;

    // Null when the file cannot be opened or is no compound file.
    static std::unique_ptr<TOleStorage> OpenFile(const QString& fileName);
    // The same over bytes in memory (copied).
    static std::unique_ptr<TOleStorage> OpenMemory(const QByteArray& data);

    // The names of the root storage's entries.
    QStringList StreamNames() const;
    // The bytes of a stream of the root storage, its name compared without
    // regard to case; nullopt when there is no such stream.
    std::optional<QByteArray> ReadStream(const QString& name) const;

private:
    struct Impl;
    explicit TOleStorage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace tessivo
