// Fuzz entry: a hint text from a language file, its first byte the escape
// character, laid out as the tool windows do. Every laid-out hint ends its
// lines with CR LF, and expanding escapes never makes a text longer.

#include "core/ui/HintWindows.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QChar escape = QChar(data[0]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString expanded = tessivo::ExpandLineEscapes(text, escape);
    const QString hint = tessivo::FormatTabbedHint(text, escape);
    if (!hint.isEmpty() && !hint.endsWith(QStringLiteral("\r\n")))
        std::abort();
    if (expanded.size() > text.size())
        std::abort();
    return 0;
}
