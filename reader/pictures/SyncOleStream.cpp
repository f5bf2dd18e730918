/*
 * Serves a Qt device's reads from a COM stream through one buffered window, refilled whenever the
 * wanted position falls outside it. One mutex covers the window, the read counter and the size
 * query, so calls from several threads take turns on them.
 */
#include "reader/pictures/SyncOleStream.h"

#include <algorithm>
#include <cstring>

namespace tessivo::reader {

TSyncOleStream::TSyncOleStream(const platform::com::ComPtr<IStream>& stream)
    : TIStreamDevice(stream.get()), m_stream(stream)
{
    if (!m_stream)
        return;
    m_buffer.resize(qsizetype(BufferSize));
    seek(0);
}

qint64 TSyncOleStream::size() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return TIStreamDevice::size();
}

int TSyncOleStream::StreamReads() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_streamReads;
}

bool TSyncOleStream::fill(qint64 at)
{
    // Emptied before the seek, so a failed seek leaves no stale bytes to match a later position.
    // The caller holds the mutex.
    m_bufferLength = 0;
    m_bufferStart = at;
    LARGE_INTEGER to{};
    to.QuadPart = at;
    if (FAILED(m_stream->Seek(to, STREAM_SEEK_SET, nullptr)))
        return false;
    ++m_streamReads;
    while (m_bufferLength < BufferSize) {
        ULONG got = 0;
        const HRESULT hr =
            m_stream->Read(m_buffer.data() + m_bufferLength, ULONG(BufferSize - m_bufferLength), &got);
        // Bytes gathered before the failure still count as a filled window.
        if (FAILED(hr))
            return m_bufferLength > 0;
        if (got == 0)
            break;
        m_bufferLength += got;
    }
    return true;
}

qint64 TSyncOleStream::readData(char* data, qint64 maxSize)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_stream)
        return -1;
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize) {
        if (at < m_bufferStart || at >= m_bufferStart + m_bufferLength) {
            if (!fill(at))
                return done > 0 ? done : -1;
            // An empty window after a good fill means end of stream.
            if (m_bufferLength == 0)
                break;
        }
        const qint64 offset = at - m_bufferStart;
        // With a window of 50 bytes at 100, a 30-byte read at 140 takes 10, then refills at 150.
        const qint64 take = std::min(maxSize - done, m_bufferLength - offset);
        std::memcpy(data + done, m_buffer.constData() + offset, size_t(take));
        done += take;
        at += take;
    }
    return done;
}

} // namespace tessivo::reader
