// Fuzz target of the favourites library reader: any bytes loaded as the
// library, then the tree walked, changed and saved to memory as the reader
// does when it closes.

#include "reader/favourites/Favourites.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::reader;

namespace {

void walk(TPathFolder* folder, size_t& count)
{
    for (int i = 0; i < folder->ItemCount(); ++i)
        count += size_t(folder->Items(i)->GetActionNumber() & 1) + size_t(folder->Items(i)->Key().size());
    for (int i = 0; i < folder->FolderCount(); ++i)
        walk(folder->Folders(i), count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFavoritesTree tree;
    bool damaged = false;
    if (!tree.LoadFavoritesFromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                    QStringLiteral("Bookmarks"), damaged))
        return 0;
    size_t count = 0;
    walk(&tree, count);
    if (tree.FolderCount() > 0)
        tree.MoveFolder(tree.Folders(0), tree.Folders(tree.FolderCount() - 1));
    tree.UpdateChecksum();
    const QByteArray saved = tree.SaveToData();
    // What was saved must read back.
    TFavoritesTree again;
    if (!again.LoadFavoritesFromData(saved, QStringLiteral("Bookmarks"), damaged) || damaged)
        __builtin_trap();
    return int(count & 0);
}
