// Fuzz target: icon groups read from a program file's resources (outside
// input) and rewritten as an icon file.

#include "core/graphics/IconUtils.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray module = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Every extraction reads the whole group directory again: a few groups
    // cover the code, thousands would only slow each run down.
    const QStringList groups = tessivo::EnumIconGroupNamesFromData(module);
    for (const QString& group : groups.mid(0, 16)) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        tessivo::ExtractIconGroupFromData(module, out, group);
    }
    return 0;
}
