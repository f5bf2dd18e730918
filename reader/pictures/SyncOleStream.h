#pragma once
// TSyncOleStream: the read-only device over a caller's IStream that a
// document's worker reads. Every call into the stream is made under the
// device's own lock with 64-bit positions, so the worker never waits for the
// window thread and no position is cut; reads go through a buffer of
// 167,936 bytes, so a decoder's many small reads become few calls into the
// stream. Positions count from the stream's start.

#include "platform/shell/IStreamDevice.h"

#include <QByteArray>
#include <mutex>

namespace tessivo::reader {

class TSyncOleStream : public platform::shell::TIStreamDevice {
public:
    static constexpr qint64 BufferSize = 167936;

    explicit TSyncOleStream(const platform::com::ComPtr<IStream>& stream);

    qint64 size() const override;
    // How often the stream itself was read (the buffer's refills).
    int StreamReads() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    // Fills the buffer from the stream at position at (lock held).
    bool fill(qint64 at);

    mutable std::mutex m_mutex;
    platform::com::ComPtr<IStream> m_stream;
    QByteArray m_buffer;
    qint64 m_bufferStart = 0;
    qint64 m_bufferLength = 0;
    int m_streamReads = 0;
};

} // namespace tessivo::reader
