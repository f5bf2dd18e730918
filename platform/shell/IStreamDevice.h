#pragma once
// TIStreamDevice: the quiet TOLEStream, for the picture and thumbnail readers,
// which take a failed read as the end of the data and never an exception.

#include "platform/shell/OleStream.h"

namespace tessivo::platform::shell {

class TIStreamDevice : public TOLEStream {
public:
    explicit TIStreamDevice(IStream* stream, bool writable = false)
        : TOLEStream(stream, writable, Failures::Quiet)
    {
    }
};

} // namespace tessivo::platform::shell
