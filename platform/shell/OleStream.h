#pragma once
// TOLEStream: the byte stream over a caller's IStream, so that the PDF
// reader, the document information reader and writer, and the picture
// readers work on what the shell hands over like on any other device. No
// buffer: every read and write goes to the stream, at the device's position,
// which the stream's seek pointer follows. The device holds a reference to
// the stream for its lifetime and starts where the stream stood.
//
// A failing call raises TOLEStreamError with the operation and the code's
// name ("TOLEStream - Error while reading: STG_E_REVERTED"): a read or seek
// fails on a failure code, a write or size change on anything but S_OK, so
// a short read at the end (S_FALSE) is no error while a short write is.
// Readers that cannot take an exception make the device quiet: a failure
// is then a short count or false, as a Qt device reports it.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QIODevice>

#include <stdexcept>

namespace tessivo::platform::shell {

class TOLEStreamError : public std::runtime_error {
public:
    TOLEStreamError(const QString& message, HRESULT code);
    HRESULT Code() const { return m_code; }
    QString Message() const { return QString::fromUtf8(what()); }

private:
    HRESULT m_code;
};

class TOLEStream : public QIODevice {
public:
    enum class Failures { Raise, Quiet };

    explicit TOLEStream(IStream* stream, bool writable = false, Failures failures = Failures::Raise);
    ~TOLEStream() override;

    bool isSequential() const override { return false; }
    // The stream's size from its statistics; 0 when it gives none.
    qint64 size() const override;
    bool seek(qint64 pos) override;

    // The stream's own moves, 64-bit: origin 0 begin, 1 current, 2 end;
    // answers the new position.
    qint64 Seek(qint64 offset, DWORD origin);
    void SetSize(quint64 size);
    IStream* Stream() const { return m_stream.get(); }

    // The name a failure's message gives a code ("Unknow error" for any
    // code outside the known ones, so spelled in every message we wrote).
    static QString CodeName(HRESULT code);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Raises (or, quiet, answers false) for a failed call of operation.
    bool check(HRESULT hr, bool strict, const char* operation) const;
    // The stream's seek pointer to the device's position.
    bool toDevicePosition();

    platform::com::ComPtr<IStream> m_stream;
    Failures m_failures;
};

} // namespace tessivo::platform::shell
