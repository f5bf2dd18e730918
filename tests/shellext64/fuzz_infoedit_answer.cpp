// The program's "InfoEdit" answer as the 64-bit library reads it back from
// the block: the first input byte picks the mode, the rest is the block.

#include "shellext64/JobHandOff.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray block(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    tessivo::TInfoEditAnswer answer;
    if (tessivo::ReadInfoEditAnswer(block, data[0] % 3, answer) && answer.HasFiles)
        (void)answer.Files.join(QLatin1Char('|'));
    return 0;
}
