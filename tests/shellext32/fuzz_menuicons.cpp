// Icon files as the menus read them: the directory, every image decoded,
// made into a premultiplied bitmap and centred on a larger square.

#include "shellext32/MenuIcons.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<tessivo::TIconDirEntry> entries;
    if (!tessivo::ReadIconDirectory(bytes, entries))
        return 0;
    for (const tessivo::TIconDirEntry& e : entries) {
        const tessivo::TIcon icon = tessivo::DecodeIconImage(bytes, e);
        tessivo::IconToBitmapPARGB32(icon);
        tessivo::IconToBitmapPARGB32(tessivo::PadIconToSize(icon, 64));
    }
    return 0;
}
