// Fuzz entry of script text: the bytes are added as a code block (compiled,
// queued, never run, so no input can loop) and an error of any kind must
// come back through the error event with a line inside the block.

#include "scripting/host/ActiveScriptSite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lines = code.count(QLatin1Char('\n')) + 1;
    TvrtActiveScriptSite site;
    site.OnError = [lines](TvrtActiveScriptSite*, int line, int pos, const QString&, const QString& description,
                           DWORD cookie) {
        if (line < 0 || line >= lines || pos != 0 || cookie != 1000 || description.isEmpty())
            std::abort();
    };
    site.AddCodeBlock(QString(), QStringLiteral("JScript"), 1000, {}, code);
    return 0;
}
