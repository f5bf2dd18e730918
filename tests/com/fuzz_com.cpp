// Fuzz entry for the texts and blocks the COM layer reads from outside its
// own code: GUID texts (from the settings store and callers) and CF_HDROP
// blocks (from whatever data object a handler is given).

#include "platform/com/Guid.h"
#include "platform/shell/ShellData.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tessivo::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto g = guidFromString(text)) {
        // Whatever parses must print back to a text that parses to the same GUID.
        if (guidFromString(guidToStdString(*g)) != g)
            std::abort();
    }
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    (void)guidFromString(QStringView(wide));

    HGLOBAL block = GlobalAlloc(0, size);
    if (!block)
        return 0;
    if (size)
        std::memcpy(block, data, size);
    const UINT count = DragQueryFileW(block, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count && i < 256; ++i) {
        const UINT len = DragQueryFileW(block, i, nullptr, 0);
        std::vector<WCHAR> buf(static_cast<std::size_t>(len) + 1);
        if (DragQueryFileW(block, i, buf.data(), len + 1) != len)
            std::abort();
    }
    GlobalFree(block);
    // Either width: every name read lies within the block.
    for (const QString& name : tessivo::platform::shell::filesFromHDropBlock(data, size))
        if (std::size_t(name.size()) > size)
            std::abort();
    return 0;
}
