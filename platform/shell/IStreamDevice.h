#pragma once
// A Qt device over a COM-like IStream, so that pictures and documents the
// shell hands over as a stream read it like any other device. Read-only
// unless made for writing. The device holds a reference to the stream for
// its lifetime; its positions are the stream's, starting where the stream
// stood when the device was made.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QIODevice>

namespace tessivo::platform::shell {

class TIStreamDevice : public QIODevice {
public:
    explicit TIStreamDevice(IStream* stream, bool writable = false);
    ~TIStreamDevice() override;

    bool isSequential() const override { return false; }
    // The stream's size from its statistics; 0 when it gives none.
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    platform::com::ComPtr<IStream> m_stream;
};

} // namespace tessivo::platform::shell
