// Fuzz target: icon groups read from a program file's resources (outside
// input) and rewritten as an icon file.

#include "core/graphics/IconUtils.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryFile>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QTemporaryFile file;
    if (!file.open())
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.flush();
    const QString name = file.fileName();
    for (const QString& group : tessivo::EnumIconGroupNames(name)) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        tessivo::ExtractIconGroup(name, out, group);
    }
    return 0;
}
