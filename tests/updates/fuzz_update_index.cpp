// Fuzz entry of the update index reader: the input as index text, every
// section and line looked up again, the version test, the user's guide of
// every name the index lists (which reads each entry's tags, checksum and
// archive address), and the input's first line as a signature of the rest.
// Nothing may crash, read out of bounds or hang.

#include "manager/updates/UpdateCheck.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::manager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TUpdateIndex index = TUpdateIndex::Parse(bytes);
    TUpdateCheckContext ctx;
    ctx.VersionText = ctx.FileVersion = QStringLiteral("5.2.0.10");
    bool oldVersion = false;
    CheckIndexVersion(index, ctx, oldVersion);
    std::vector<TUpdateItem> items;
    for (const TUpdateIndex::Section& s : index.Sections()) {
        index.Value(s.Name, QStringLiteral("redirect"));
        for (const auto& line : s.Lines) {
            index.Value(s.Name, line.first);
            TUpdateItem item;
            item.Entry = line.first + QLatin1Char('=') + line.second;
            CollectManualItems(index, item.Tag(QStringLiteral("name")), QStringLiteral("https://example.test/u/"),
                               items, ctx);
        }
    }
    const qsizetype newline = bytes.indexOf('\n');
    if (newline > 0) {
        QString reason;
        VerifyUpdateIndexSignature(bytes.mid(newline + 1), bytes.left(newline), {QByteArray(32, '\x11')}, reason);
    }
    return 0;
}
