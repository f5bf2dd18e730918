// Fuzz entry for the CF_HDROP copy of the 64-bit handlers: any block a data
// object hands over. Every name lies within the block, holds no terminator,
// and the names counted are the names handed out.

#include "shellext64/ShellExtInit64.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessivo::TFilesHDrop drop;
    drop.LoadBlock(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (std::size_t(drop.Block().size()) != size)
        std::abort();
    QStringList all;
    drop.AppendTo(all);
    if (all.size() != drop.Count() || !drop.Name(drop.Count()).isEmpty())
        std::abort();
    for (int i = 0; i < drop.Count(); ++i) {
        const QString name = drop.Name(i);
        if (name.isEmpty() || name != all[i] || name.contains(QChar(0)) || std::size_t(name.size()) > size)
            std::abort();
    }
    return 0;
}
