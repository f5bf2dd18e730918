// Fuzz entry of the update index reader: the input as index text, every
// section and line looked up again, each line's tags read in one pass and
// compared with GetTagValueW's reading of each (a difference stops the run),
// the version test, the user's guide of every name the index lists (which
// reads each entry's tags, checksum and archive address), and the input's
// first line as a signature of the rest. Nothing may crash, read out of
// bounds or hang.

#include "core/text/StrUtils.h"
#include "manager/updates/UpdateCheck.h"

#include <cstdlib>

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
            const TEntryTags tags = ReadEntryTags(line.second);
            for (int k = 0; k < etTagCount; ++k)
                if (tags[k] != tessivo::GetTagValueW(line.second, EntryTagName(k), true))
                    std::abort();
            TUpdateItem item;
            item.Key = line.first;
            item.Value = line.second;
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
