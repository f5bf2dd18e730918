// Every verb's block, packed byte by byte here, published in a real named
// block, read by the verb's loader and compared field by field; the
// project's writer must produce the same bytes.

#include "BlockPacker.h"
#include "core/params/ToolConfigLoaders.h"
#include "platform/ipc/NamedSemaphore.h"
#include "platform/ipc/SharedMemory.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessivo;
using tessivo::test::BlockPacker;
using tessivo::test::qs;
using tessivo::test::RawArea;

namespace {

// A block as a writer publishes it: the named memory and the block-read event.
struct Published {
    QString name;
    // This is the number handed to the loader in place of the size from the command line. It
    // equals the packed length, so a test can pass a larger one to provoke a refusal.
    std::int32_t size = 0;
    // Both objects are held as creators, so they keep their names alive until this record goes out
    // of scope. A loader has to run while it still exists.
    std::unique_ptr<platform::SharedMemory> shm;
    std::unique_ptr<platform::NamedEvent> event;

    // A zero wait asks without blocking, but it also resets the event, so a second call after one
    // read gives false. A missing event counts as not signalled.
    bool signalled() { return event && event->wait(0) == platform::WaitResult::Signalled; }
};

Published publish(const QByteArray& bytes)
{
    // Process id and counter give each block a name of its own, so blocks of one test, such as the
    // cuts made in a loop, don't collide while they are alive.
    static int counter = 0;
    Published p;
    p.name = QStringLiteral("golden-%1-%2").arg(getpid()).arg(++counter);
    p.size = static_cast<std::int32_t>(bytes.size());
    p.shm = platform::SharedMemory::create(p.name, static_cast<std::size_t>(bytes.size()));
    p.event = platform::NamedEvent::create(BlockReadEventName(p.name));
    // If the memory could not be created, the copy is skipped and the record goes back with a null
    // shm. The loader then finds no block and the caller's ASSERT_TRUE reports it, instead of a
    // crash here.
    if (p.shm)
        std::memcpy(p.shm->data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return p;
}

QByteArray written(const std::function<void(TSharedMemoryStream&)>& writer)
{
    // The writer fills a private stream that has no name, so its bytes can be compared without
    // publishing anything.
    TSharedMemoryStream s;
    writer(s);
    return s.Bytes();
}

// Each path ends in a line break, the last one too, yet kFiles has two entries: the final break
// must not yield an empty third name. The umlaut and the space check that names survive both the
// wide encoding and the splitting.
const std::u16string_view kFileText = u"/home/anna/Berichte/Q1.pdf\r\n/home/anna/Entw\u00fcrfe/b c.pdf\r\n";
const QStringList kFiles = {"/home/anna/Berichte/Q1.pdf", qs(u"/home/anna/Entw\u00fcrfe/b c.pdf")};

QStringList batchNames(const TBatchFileArray& batch)
{
    QStringList names;
    for (const TBatchFile& f : batch) {
        // Loaders fill in names only; the info object of every entry has to stay null. The check
        // is non-fatal, so the names are still collected and compared.
        EXPECT_EQ(f.InfoObj, nullptr);
        names << f.FileName;
    }
    return names;
}

} // namespace

TEST(ToolConfigLoaders, MyScripts)
{
    // The calls follow the order of the fields in the block, which carries no field names or tags.
    // A field moved in the writer or the loader would shift everything after it.
    const QByteArray golden =
        BlockPacker().i32(1003).narrow("Z\xE4hler").u8(1).u8(0).wide(kFileText).bytes();
    Published p = publish(golden);
    TMyScriptsCfg cfg;
    // The list starts with an old entry, so comparing it with kFiles also shows that the loader
    // replaces the contents and does not append.
    TBatchFileArray batch {TBatchFile {"stale", nullptr}};
    ASSERT_TRUE(ReadMyScriptsCfg(p.name, p.size, cfg, batch));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.ScriptIndex, 1003);
    EXPECT_EQ(cfg.ScriptName, QByteArray("Z\xE4hler"));
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.FindByName, 0);
    EXPECT_EQ(batchNames(batch), kFiles);
    // Writing the loaded values back must give the hand-packed bytes. Comparing writer and loader
    // only with each other would miss an error that both share.
    EXPECT_EQ(written([&](auto& s) { WriteMyScriptsBlock(s, cfg, BatchFileNames(batch)); }), golden);
}

TEST(ToolConfigLoaders, PDFTweaksWithAndWithoutColorTypes)
{
    // The byte after the output folder selects the layout. With 1, nine strings follow: three for
    // colour, three for gray, two for black and white, then the quality. The values differ in each
    // group, so a group read in the wrong place shows.
    const QByteArray byType = BlockPacker()
                                  .i32(0)
                                  .wide(u"/home/anna/Kleiner")
                                  .u8(1)
                                  .wide(u"JPEG")
                                  .wide(u"50")
                                  .wide(u"Bicubic")
                                  .wide(u"Gray")
                                  .wide(u"40")
                                  .wide(u"BiLinear")
                                  .wide(u"30")
                                  .wide(u"Nearest")
                                  .wide(u"High")
                                  .u8(1)
                                  .u8(1)
                                  .u8(0)
                                  .wide(kFileText)
                                  .bytes();
    Published p = publish(byType);
    TPDFTweaksCfg cfg;
    ASSERT_TRUE(ReadPDFTweaksCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Reserved, 0);
    EXPECT_EQ(cfg.OutputFolder, "/home/anna/Kleiner");
    EXPECT_EQ(cfg.ByColorType, 1);
    // Conversion and interpolation names arrive in mixed case and are lowered while loading, so
    // "BiLinear" is stored as "bilinear". Code that compares these fields can rely on lower case,
    // but not for the quality.
    EXPECT_EQ(cfg.ConvertTo, "jpeg");
    EXPECT_EQ(cfg.ResamplePercentage, "50");
    EXPECT_EQ(cfg.InterpolationMode, "bicubic");
    EXPECT_EQ(cfg.ConvertGrayTo, "gray");
    EXPECT_EQ(cfg.GrayResamplePercentage, "40");
    EXPECT_EQ(cfg.GrayInterpolationMode, "bilinear");
    EXPECT_EQ(cfg.BWResamplePercentage, "30");
    EXPECT_EQ(cfg.BWInterpolationMode, "nearest");
    EXPECT_EQ(cfg.LossyCompressionQuality, "High") << "not lower-cased";
    EXPECT_EQ(cfg.CreateBackup, 1);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 0);
    EXPECT_EQ(cfg.Files, qs(kFileText));
    // The writer writes what the loader read; the case of the lowered
    // fields went on the way in.
    TPDFTweaksCfg upper = cfg;
    // The lowered values could not reproduce the packed bytes, so the original spelling goes back
    // into a copy first. cfg itself stays as loaded and is used again below.
    upper.ConvertTo = "JPEG";
    upper.InterpolationMode = "Bicubic";
    upper.GrayInterpolationMode = "BiLinear";
    upper.ConvertGrayTo = "Gray";
    upper.BWInterpolationMode = "Nearest";
    EXPECT_EQ(written([&](auto& s) { WritePDFTweaksBlock(s, upper); }), byType);

    // Without separate colour types five strings fewer travel.
    const QByteArray plain = BlockPacker()
                                 .i32(0x0105)
                                 .wide(u"")
                                 .u8(0)
                                 .wide(u"Gray")
                                 .wide(u"75")
                                 .wide(u"Nearest")
                                 .wide(u"60")
                                 .u8(0)
                                 .u8(1)
                                 .u8(1)
                                 .wide(u"/a.pdf\r\n")
                                 .bytes();
    Published q = publish(plain);
    ASSERT_TRUE(ReadPDFTweaksCfg(q.name, q.size, cfg));
    // 0x0105 is 261; its low byte 05 remains and the 01 above it is dropped. cfg therefore can't
    // give this block back byte for byte.
    EXPECT_EQ(cfg.Reserved, 5) << "only the low byte of the first field is kept";
    EXPECT_EQ(cfg.ByColorType, 0);
    EXPECT_EQ(cfg.ConvertTo, "gray");
    EXPECT_EQ(cfg.ResamplePercentage, "75");
    EXPECT_EQ(cfg.InterpolationMode, "nearest");
    // cfg still held "gray", "40", "bilinear", "30" and "nearest" from the first block. Finding
    // these five empty shows that the loader clears fields the shorter layout doesn't carry.
    EXPECT_TRUE(cfg.ConvertGrayTo.isEmpty());
    EXPECT_TRUE(cfg.GrayResamplePercentage.isEmpty());
    EXPECT_TRUE(cfg.GrayInterpolationMode.isEmpty());
    EXPECT_TRUE(cfg.BWResamplePercentage.isEmpty());
    EXPECT_TRUE(cfg.BWInterpolationMode.isEmpty());
    EXPECT_EQ(cfg.LossyCompressionQuality, "60");
    EXPECT_EQ(cfg.CreateBackup, 0);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(cfg.Files, "/a.pdf\r\n");
}

// The answer area an InfoEdit request reserves: mode 0 the longest value and
// the file list again, mode 1 a line of 200 characters beside every name.
std::int32_t areaFor(int mode, const QStringList& files)
{
    // Characters are UTF-16 units of two bytes, and each name brings two more for its line break.
    // kFiles has names of 26 and 27 characters, so chars is 28 + 29 = 57.
    qint64 chars = 0;
    for (const QString& f : files)
        chars += f.size() + 2;
    // Each string costs a four-byte count plus two bytes per character, and one byte leads the
    // answer. For kFiles, mode 0 gives 5 + 65534 + 5 + 114 = 65658 bytes. Mode 1 adds 202
    // characters per file, 200 and a line break, and gives 5 + 2 * (57 + 404) = 927.
    return mode == 0 ? std::int32_t(1 + 4 + 2 * 32767 + 1 + 4 + 2 * chars)
                     : std::int32_t(1 + 4 + 2 * (chars + files.size() * 202));
}

// Zeros from the request's end to the area's end, then the closing byte.
QByteArray padded(const QByteArray& request, std::int32_t area)
{
    // A request longer than its area gets no zeros, since max keeps the count from going negative,
    // but it still gets the closing byte. The result is the larger of the two lengths plus one.
    return request + QByteArray(std::max<qsizetype>(0, area - request.size()), '\0') + QByteArray(1, '\0');
}

TEST(ToolConfigLoaders, InfoEditValueEditorKeepsTheBlockOpenForTheAnswer)
{
    const std::u16string_view value = u"Quartal \u20ac";
    const std::int32_t area = areaFor(0, kFiles);
    // The second byte is the mode, followed by the owner window and the answer size. This request
    // takes 150 bytes, so 65508 zeros fill the area of 65658 and the closing byte makes the block
    // 65659 long.
    const QByteArray golden =
        padded(BlockPacker().u8(0).u8(0).i32(4711).i32(area).wide(kFileText).wide(value).bytes(), area);
    Published p = publish(golden);
    TInfoEditCfg cfg;
    ASSERT_TRUE(ReadInfoEditCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Mode, 0);
    EXPECT_EQ(cfg.OwnerWindow, 4711);
    EXPECT_EQ(cfg.AnswerSize, area);
    EXPECT_EQ(batchNames(cfg.Files), kFiles);
    EXPECT_EQ(cfg.Text, qs(value));
    for (bool changed : cfg.Changed)
        EXPECT_FALSE(changed);
    // In this mode the loader hands its open mapping over in cfg.Stream, because the answer goes
    // back through the same block. Its size covers the whole area with the closing byte, not just
    // the request.
    ASSERT_NE(cfg.Stream, nullptr);
    EXPECT_EQ(cfg.Stream->Size(), golden.size());

    // The answer written into the kept block reaches the writer.
    cfg.Stream->SetPosition(0);
    // The answer starts at position 0 and overwrites the request, so everything needed from the
    // request must have been copied out before this point.
    WriteByteToStream(*cfg.Stream, 1);
    WriteWideStringToStream(*cfg.Stream, "neu");
    // p.shm is the writer's own mapping, so finding the answer there shows that both sides share
    // the memory. Eleven bytes are one flag, a four-byte count and three characters of two bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p.shm->data()), 11),
              BlockPacker().u8(1).wide(u"neu").bytes());

    // The request in shared memory is already partly overwritten here. Getting the original bytes
    // back shows that cfg keeps its own copies of the fields.
    EXPECT_EQ(written([&](auto& s) { WriteInfoEditBlock(s, cfg, BatchFileNames(cfg.Files)); }), golden);
}

TEST(ToolConfigLoaders, InfoEditBatchUpdate)
{
    const std::int32_t area = areaFor(1, kFiles);
    // After the file list come the console flag, the number of pairs, and then each pair as field
    // number and text. The numbers ascend, which is also the order in which the writer must emit
    // them to match. The request takes 231 bytes of an area of 927, and the closing byte makes
    // 928.
    const QByteArray golden = padded(BlockPacker()
                                         .u8(0)
                                         .u8(1)
                                         .i32(0)
                                         .i32(area)
                                         .wide(kFileText)
                                         .u8(1)
                                         .i32(3)
                                         .i32(1)
                                         .wide(u"[Title] - Entwurf")
                                         .i32(7)
                                         .wide(u"[Now]")
                                         .i32(109)
                                         .wide(u"letztes Feld \u00e9\u4e2d")
                                         .bytes(),
                                     area);
    Published p = publish(golden);
    TInfoEditCfg cfg;
    ASSERT_TRUE(ReadInfoEditCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Mode, 1);
    EXPECT_EQ(cfg.ConsoleRun, 1);
    EXPECT_EQ(cfg.AnswerSize, area);
    EXPECT_EQ(batchNames(cfg.Files), kFiles);
    EXPECT_TRUE(cfg.Text.isEmpty());
    // Walking every slot, not just the three that were sent, catches a value stored under a
    // neighbouring number. 109 is the highest field number this block uses.
    for (int f = 0; f <= TInfoEditCfg::MaxFieldNumber; ++f)
        EXPECT_EQ(cfg.Changed[f], f == 1 || f == 7 || f == 109) << f;
    EXPECT_EQ(cfg.Values[1], "[Title] - Entwurf");
    EXPECT_EQ(cfg.Values[7], "[Now]");
    EXPECT_EQ(cfg.Values[109], qs(u"letztes Feld \u00e9\u4e2d"));
    EXPECT_EQ(written([&](auto& s) { WriteInfoEditBlock(s, cfg, BatchFileNames(cfg.Files)); }), golden);
}

TEST(ToolConfigLoaders, InfoEditRefusesFieldNumbersOutsideTheSlots)
{
    struct Case {
        const char* what;
        std::int32_t count;
        std::vector<std::pair<std::int32_t, const char*>> pairs;
        std::vector<int> changed; // field numbers expected changed
    };
    // A refused pair must still have its text consumed; otherwise the pair for field 2 behind it
    // would be read from the wrong place. The count isn't trusted either: zero or less reads no
    // pair, and the huge one has to end with the data after a single pair.
    const std::vector<Case> cases = {
        {"field 0", 2, {{0, "null"}, {2, "ok"}}, {2}},
        {"field 110", 2, {{110, "past"}, {2, "ok"}}, {2}},
        {"field -1", 2, {{-1, "negative"}, {2, "ok"}}, {2}},
        {"no pairs", 0, {{2, "never read"}}, {}},
        {"negative count", -3, {{2, "never read"}}, {}},
        {"huge count", 0x7FFFFFFF, {{4, "one"}}, {4}},
        {"later pair overwrites", 2, {{3, "first"}, {3, "second"}}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockPacker b;
        // The answer size is 0 and no padding follows, so the block ends right after the last
        // pair. That is what stops the huge count: there are no zeros behind it that could be read
        // as more pairs.
        b.u8(0).u8(1).i32(0).i32(0).wide(u"/a.pdf\r\n").u8(0).i32(c.count);
        for (const auto& [field, value] : c.pairs)
        {
            // The view passed to wide points into q's buffer, so q has to be a named variable that
            // lives through the call.
            const QString q = QString::fromLatin1(value);
            b.i32(field).wide(std::u16string_view(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size())));
        }
        Published p = publish(b.bytes());
        TInfoEditCfg cfg;
        ASSERT_TRUE(ReadInfoEditCfg(p.name, p.size, cfg));
        for (int f = 0; f <= TInfoEditCfg::MaxFieldNumber; ++f) {
            const bool expected = std::find(c.changed.begin(), c.changed.end(), f) != c.changed.end();
            EXPECT_EQ(cfg.Changed[f], expected) << f;
            // A slot not marked as changed must be empty as well, so a refused text can't turn up
            // under some other number.
            if (!expected) {
                EXPECT_TRUE(cfg.Values[f].isEmpty()) << f;
            }
        }
        // Comparing through std::string compares the characters; two plain C strings would compare
        // their addresses. The later of two pairs for the same field wins.
        if (std::string(c.what) == "later pair overwrites") {
            EXPECT_EQ(cfg.Values[3], "second");
        }
    }
}

TEST(ToolConfigLoaders, MixToolsWithItsRawAreasByteForByte)
{
    // Offsets count from the start of a packed record: the four-byte DPI value sits at 266 without
    // alignment, and the last flag at 270 completes the 271 bytes. Byte 9 holds the length of the
    // bookmark name, whose text begins at 10.
    const QByteArray options = RawArea(271)
                                   .u8(3, 1)
                                   .u8(5, 1)
                                   .u8(7, 1)
                                   .u8(9, 9)
                                   .bytes(10, "[Title] \xE9")
                                   .u8(265, 1)
                                   .i32(266, 300)
                                   .u8(270, 1)
                                   .data();
    // Byte 0 is the delete flag and byte 1 the operation. From byte 2 on, the operation decides
    // how the bytes are read; here they are four integers and three flags for the security
    // settings.
    const QByteArray options3 = RawArea(29)
                                    .u8(1, 6)
                                    .i32(2, 3)
                                    .i32(6, 1)
                                    .i32(10, 2)
                                    .i32(14, 4)
                                    .u8(18, 1)
                                    .u8(19, 0)
                                    .u8(20, 1)
                                    .data();
    // The first three texts are wide, the nine strings after the raw options are narrow. Each
    // empty string still travels with its count and holds its place; without it the later ones
    // would move up.
    const QByteArray golden = BlockPacker()
                                  .wide(kFileText)
                                  .wide(u"/home/anna/anhang.txt\r\n")
                                  .wide(u"/home/anna/Ausgabe")
                                  .raw(options)
                                  .u8(2)
                                  .narrow("1-3")
                                  .narrow("[FileName]_[Part]")
                                  .narrow("")
                                  .narrow("\xF6" "ffnen")
                                  .narrow("rechte")
                                  .narrow("")
                                  .narrow("")
                                  .narrow("")
                                  .narrow("/home/anna/start.pdf")
                                  .raw(options3)
                                  .u8(1)
                                  .u8(1)
                                  .u8(1)
                                  .bytes();
    Published p = publish(golden);
    TMixToolsCfg cfg;
    ASSERT_TRUE(ReadMixToolsCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Files, qs(kFileText));
    EXPECT_EQ(cfg.Text2, "/home/anna/anhang.txt\r\n");
    EXPECT_EQ(cfg.Text3, "/home/anna/Ausgabe");
    EXPECT_EQ(cfg.Options.IncludeLayers, 1);
    EXPECT_EQ(cfg.Options.GroupLayers, 0);
    EXPECT_EQ(cfg.Options.IncludeBookmarks, 1);
    EXPECT_EQ(cfg.Options.GroupBookmarks, 0);
    EXPECT_EQ(cfg.Options.BookmarkAll, 1);
    EXPECT_EQ(cfg.Options.AddBlankPage, 0);
    EXPECT_EQ(cfg.Options.BookmarkName[0], 9);
    // The name starts with its length byte, so the comparison skips one and takes the nine
    // characters that byte announces.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cfg.Options.BookmarkName + 1), 9), "[Title] \xE9");
    EXPECT_EQ(cfg.Options.UseSourceDPI, 1);
    EXPECT_EQ(cfg.Options.DefaultDPI, 300);
    EXPECT_EQ(cfg.Options.KeepTimestamps, 1);
    EXPECT_EQ(cfg.OptionsKind, 2);
    EXPECT_EQ(cfg.Strings1, "1-3");
    EXPECT_EQ(cfg.Strings2, "[FileName]_[Part]");
    EXPECT_EQ(cfg.Strings3, "");
    // The literal is split after \xF6 because the next letter, f, is a hex digit and would
    // otherwise be taken into the escape.
    EXPECT_EQ(cfg.Strings4, "\xF6" "ffnen");
    EXPECT_EQ(cfg.Strings5, "rechte");
    EXPECT_EQ(cfg.Strings9, "/home/anna/start.pdf");
    EXPECT_EQ(cfg.Options3.DeleteSrcFiles, 0);
    EXPECT_EQ(cfg.Options3.Operation, 6);
    EXPECT_EQ(cfg.Options3.Security.EncLevel, 3);
    EXPECT_EQ(cfg.Options3.Security.EncObjects, 1);
    EXPECT_EQ(cfg.Options3.Security.PermPrint, 2);
    EXPECT_EQ(cfg.Options3.Security.PermChanges, 4);
    EXPECT_EQ(cfg.Options3.Security.PermCopy, 1);
    EXPECT_EQ(cfg.Options3.Security.PermTextAccess, 0);
    EXPECT_EQ(cfg.Options3.Security.CreateBackup, 1);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(cfg.Permitted, 1);
    // Byte equality also covers what has no check of its own above, such as Strings6 to Strings8
    // and the unset bytes in the raw areas.
    EXPECT_EQ(written([&](auto& s) { WriteMixToolsBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, MixToolsOperationValuesSitAtTheirOffsets)
{
    TMixToolsOptions3 o {};
    // Each load replaces the whole record, so nothing from the previous operation remains. The raw
    // area must be at least as large as the record, because the copy takes sizeof o bytes.
    auto load = [&](const QByteArray& raw) { std::memcpy(&o, raw.constData(), sizeof o); };

    // The views for the operations overlap: InsertPoint lies at offset 2, where the next loads
    // place the backup flag, the first open option, the encoding and the initial view. A field is
    // meaningful only under its own operation.
    load(RawArea(29).u8(0, 1).u8(1, 2).i32(2, 12).u8(6, 1).u8(7, 1).data());
    EXPECT_EQ(o.DeleteSrcFiles, 1);
    EXPECT_EQ(o.Insert.InsertPoint, 12);
    EXPECT_EQ(o.Insert.InsertBefore, 1);
    EXPECT_EQ(o.Insert.CreateBackup, 1);

    load(RawArea(29).u8(1, 8).u8(2, 1).data());
    EXPECT_EQ(o.Backup.CreateBackup, 1);

    // Six flag bytes fill offsets 2 to 7, five integers run from 8 to 27, and the backup flag at
    // 28 is the record's last byte. The flags 1, 0, 1, 0, 0, 1 show a shift by one place.
    load(RawArea(29).u8(1, 4).u8(2, 1).u8(4, 1).u8(7, 1).i32(8, 6).i32(12, 5).i32(16, 3).i32(20, 13).i32(24, 7).u8(28, 1).data());
    EXPECT_EQ(o.OpenOptions.VPHTB, 1);
    EXPECT_EQ(o.OpenOptions.VPHMB, 0);
    EXPECT_EQ(o.OpenOptions.VPHWC, 1);
    EXPECT_EQ(o.OpenOptions.VPRWIP, 0);
    EXPECT_EQ(o.OpenOptions.VPCW, 0);
    EXPECT_EQ(o.OpenOptions.VPDT, 1);
    EXPECT_EQ(o.OpenOptions.PageLayout, 6);
    EXPECT_EQ(o.OpenOptions.PageMode, 5);
    EXPECT_EQ(o.OpenOptions.NonFullScreenPMode, 3);
    EXPECT_EQ(o.OpenOptions.Magnification, 13);
    EXPECT_EQ(o.OpenOptions.OpenAtPage, 7);
    EXPECT_EQ(o.OpenOptions.CreateBackup, 1);

    load(RawArea(29).u8(1, 7).i32(2, 2).data());
    EXPECT_EQ(o.Text.encoding, 2);

    // A negative SplitArea has to come back as -1, so the field must stay signed.
    load(RawArea(29).u8(1, 9).i32(2, 3).i32(6, 2).i32(10, -1).u8(14, 1).data());
    EXPECT_EQ(o.Package.InitialView, 3);
    EXPECT_EQ(o.Package.SplitView, 2);
    EXPECT_EQ(o.Package.SplitArea, -1);
    EXPECT_EQ(o.Package.PackageFromList, 1);
}

TEST(ToolConfigLoaders, FindDuplicatesFillsOnlyTheBatchList)
{
    // The file list is the entire block for this verb; no options follow it.
    const QByteArray golden = BlockPacker().wide(kFileText).bytes();
    Published p = publish(golden);
    TBatchFileArray batch;
    ASSERT_TRUE(ReadFindDuplicatesCfg(p.name, p.size, batch));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(batchNames(batch), kFiles);
    EXPECT_EQ(written([&](auto& s) { WriteFindDuplicatesBlock(s, BatchFileNames(batch)); }), golden);
}

TEST(ToolConfigLoaders, Anonymize)
{
    const QByteArray golden = BlockPacker().wide(kFileText).u8(1).u8(0).u8(1).u8(0).u8(1).u8(1).bytes();
    Published p = publish(golden);
    TAnonymizeCfg cfg;
    ASSERT_TRUE(ReadAnonymizeCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    // Here the loader splits the text into a list, whereas the PDFTweaks and MixTools records keep
    // the raw text with its line breaks. The writer has to join the names again with a break after
    // each one.
    EXPECT_EQ(cfg.Files, kFiles);
    EXPECT_EQ(cfg.ClearInfoDictionary, 1);
    EXPECT_EQ(cfg.ClearDocumentXMP, 0);
    EXPECT_EQ(cfg.ClearComponentsXMP, 1);
    EXPECT_EQ(cfg.KeepTimestamps, 0);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(written([&](auto& s) { WriteAnonymizeBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, Rotate)
{
    // The angle travels as text because it can be a word like this one as well as a number such as
    // "90". The page range is text too and is passed through unparsed.
    const QByteArray golden =
        BlockPacker().wide(kFileText).wide(u"AutoDeskew").wide(u"1-3,7").i32(1).u8(1).u8(0).u8(1).bytes();
    Published p = publish(golden);
    TRotateCfg cfg;
    ASSERT_TRUE(ReadRotateCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Files, kFiles);
    EXPECT_EQ(cfg.Angle, "AutoDeskew");
    EXPECT_EQ(cfg.Pages, "1-3,7");
    EXPECT_EQ(cfg.ResizeMethod, 1);
    EXPECT_EQ(cfg.KeepTimestamps, 1);
    EXPECT_EQ(cfg.ShowErrors, 0);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(written([&](auto& s) { WriteRotateBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, AddSign)
{
    const QByteArray golden = BlockPacker()
                                  .wide(kFileText)
                                  .wide(u"/home/anna/Signiert \u00e9")
                                  .wide(u"/home/anna/sig.tpl")
                                  .wide(u"p\u00e4ss\u20ac")
                                  .u8(0)
                                  .u8(1)
                                  .u8(1)
                                  .bytes();
    Published p = publish(golden);
    TAddSignCfg cfg;
    ASSERT_TRUE(ReadAddSignCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Files, kFiles);
    EXPECT_EQ(cfg.OutputFolder, qs(u"/home/anna/Signiert \u00e9"));
    EXPECT_EQ(cfg.TemplateFile, "/home/anna/sig.tpl");
    // The password is wide in the block but narrow in the record: ä becomes E4 and the euro sign
    // 80. Writing it back restores the block because Windows-1252 contains each of these
    // characters.
    EXPECT_EQ(cfg.PFXPassword, "p\xE4ss\x80") << "narrowed to Windows-1252";
    EXPECT_EQ(cfg.CreateBackup, 0);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(written([&](auto& s) { WriteAddSignBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, DocumentJSBytesTravelInTheirOwnOrder)
{
    // Four flags close the block in the order timestamps, backup, errors, run directly. AddSign
    // has the same three texts but no timestamp byte, so the two layouts can't stand in for each
    // other.
    const QByteArray golden = BlockPacker()
                                  .wide(kFileText)
                                  .wide(u"/home/anna/js")
                                  .wide(u"/home/anna/open.js")
                                  .u8(1)
                                  .u8(0)
                                  .u8(1)
                                  .u8(1)
                                  .bytes();
    Published p = publish(golden);
    TDocumentJSCfg cfg;
    ASSERT_TRUE(ReadDocumentJSCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Files, kFiles);
    EXPECT_EQ(cfg.OutputFolder, "/home/anna/js");
    EXPECT_EQ(cfg.TemplateFile, "/home/anna/open.js");
    EXPECT_EQ(cfg.KeepTimestamps, 1);
    EXPECT_EQ(cfg.CreateBackup, 0);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(written([&](auto& s) { WriteDocumentJSBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, Renamer)
{
    const QByteArray golden = BlockPacker().wide(kFileText).wide(u"[Author] - [Title]").u8(1).u8(0).bytes();
    Published p = publish(golden);
    TRenamerCfg cfg;
    TBatchFileArray batch;
    ASSERT_TRUE(ReadRenamerCfg(p.name, p.size, cfg, batch));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(batchNames(batch), kFiles);
    // The placeholders arrive as they were written; loading doesn't expand them.
    EXPECT_EQ(cfg.RenameFormula, "[Author] - [Title]");
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 0);
    EXPECT_EQ(written([&](auto& s) { WriteRenamerBlock(s, cfg, BatchFileNames(batch)); }), golden);
}

TEST(ToolConfigLoaders, Stamp)
{
    const QByteArray golden = BlockPacker()
                                  .wide(kFileText)
                                  .wide(u"/home/anna/entwurf.stamp")
                                  .wide(u"/home/anna/Gestempelt")
                                  .wide(u"1,3-z")
                                  .wide(u"'Entwurf','Pr\u00fcfung \u20ac'")
                                  .wide(u"0001")
                                  .u8(1)
                                  .u8(1)
                                  .u8(0)
                                  .bytes();
    Published p = publish(golden);
    TStampCfg cfg;
    TBatchFileArray batch;
    ASSERT_TRUE(ReadStampCfg(p.name, p.size, cfg, batch));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(batchNames(batch), kFiles);
    EXPECT_EQ(cfg.TemplateFile, "/home/anna/entwurf.stamp");
    EXPECT_EQ(cfg.OutputFolder, "/home/anna/Gestempelt");
    EXPECT_EQ(cfg.StampRules, "1,3-z");
    // This text is narrowed like the signing password, ü to FC and the euro sign to 80. The
    // literal is split because the f after \xFC would extend the escape.
    EXPECT_EQ(cfg.DynCustomText, "'Entwurf','Pr\xFC" "fung \x80'");
    // The start number is kept as text, so its leading zeros survive.
    EXPECT_EQ(cfg.BatesStartNum, "0001");
    EXPECT_EQ(cfg.CreateBackup, 1);
    EXPECT_EQ(cfg.ShowErrors, 1);
    EXPECT_EQ(cfg.RunDirectly, 0);
    EXPECT_EQ(written([&](auto& s) { WriteStampBlock(s, cfg, BatchFileNames(batch)); }), golden);
}

TEST(ToolConfigLoaders, ExtractImages)
{
    // Path and file list are wide, prefix and page range narrow. The three integers in a row, 150,
    // 2 and 85, differ so that a swapped pair would show.
    const QByteArray golden = BlockPacker()
                                  .wide(kFileText)
                                  .wide(u"/home/anna/Bilder")
                                  .i32(1)
                                  .narrow("bild_")
                                  .u8(1)
                                  .narrow("1-5")
                                  .i32(150)
                                  .i32(2)
                                  .i32(85)
                                  .u8(0)
                                  .u8(1)
                                  .bytes();
    Published p = publish(golden);
    TExtractImagesCfg cfg;
    ASSERT_TRUE(ReadExtractImagesCfg(p.name, p.size, cfg));
    EXPECT_TRUE(p.signalled());
    EXPECT_EQ(cfg.Files, kFiles);
    EXPECT_EQ(cfg.OutputFolder, "/home/anna/Bilder");
    EXPECT_EQ(cfg.ExtractType, 1);
    EXPECT_EQ(cfg.NamePrefix, "bild_");
    EXPECT_EQ(cfg.SkipName, 1);
    EXPECT_EQ(cfg.PagesRange, "1-5");
    EXPECT_EQ(cfg.RenderDPIs, 150);
    EXPECT_EQ(cfg.ImageType, 2);
    EXPECT_EQ(cfg.JpegQuality, 85);
    EXPECT_EQ(cfg.ShowErrors, 0);
    EXPECT_EQ(cfg.RunDirectly, 1);
    EXPECT_EQ(written([&](auto& s) { WriteExtractImagesBlock(s, cfg); }), golden);
}

TEST(ToolConfigLoaders, MissingBlockLeavesTheRecordClearedAndSignalsNothing)
{
    const QString name = QStringLiteral("missing-%1").arg(getpid());
    // The event exists although the memory doesn't, so a loader that signalled without having read
    // a block would be caught at the end.
    auto event = platform::NamedEvent::create(BlockReadEventName(name));
    ASSERT_NE(event, nullptr);
    TRotateCfg rot;
    // Old values are put in first, because a failed read must still clear the record. Otherwise a
    // caller could go on with the files of an earlier job.
    rot.Files = QStringList {"old"};
    rot.ResizeMethod = 9;
    EXPECT_FALSE(ReadRotateCfg(name, 64, rot));
    EXPECT_TRUE(rot.Files.isEmpty());
    EXPECT_EQ(rot.ResizeMethod, 0);
    TBatchFileArray batch {TBatchFile {"old", nullptr}};
    TStampCfg stamp;
    EXPECT_FALSE(ReadStampCfg(name, 64, stamp, batch));
    EXPECT_TRUE(batch.empty());
    TInfoEditCfg info;
    EXPECT_FALSE(ReadInfoEditCfg(name, 64, info));
    EXPECT_EQ(info.Stream, nullptr);
    // One check covers the three failed reads before it, since a set event stays set until a wait
    // takes it.
    EXPECT_EQ(event->wait(0), platform::WaitResult::TimedOut);

    // A block smaller than the size on the command line is not read either.
    Published p = publish(BlockPacker().wide(u"/a.pdf\r\n").bytes());
    // The block really exists here, but the stated size is one byte too large. The loader refuses
    // it before signalling, so the writer isn't told that its block was read.
    EXPECT_FALSE(ReadFindDuplicatesCfg(p.name, p.size + 1, batch));
    EXPECT_FALSE(p.signalled());
}

TEST(ToolConfigLoaders, BlockCutInsideEachFieldKindKeepsWhatCameBeforeAndEmptiesTheRest)
{
    // The MixTools block with the offset where each field begins.
    BlockPacker b;
    // Offsets are noted while packing, so the cuts below stay on the intended fields if a text in
    // front of them changes length.
    b.wide(u"/docs/a.pdf\r\n");
    b.wide(u"/docs/att.txt\r\n").wide(u"/out");
    const int optionsAt = b.size();
    b.raw(RawArea(271).u8(3, 1).i32(266, 96).data()).u8(2).narrow("s1").narrow("s2").narrow("s3");
    const int strings4At = b.size();
    b.narrow("s4").narrow("").narrow("").narrow("").narrow("").narrow("s9");
    const int options3At = b.size();
    b.raw(RawArea(29).u8(1, 4).i32(24, 3).data()).u8(1).u8(1);
    const int permittedAt = b.size();
    b.u8(1);

    struct Cut {
        const char* what;
        int length;
        // The number marks how far the block is intact, and the expectations compare against it.
        // Level 2, for example, means that everything up to Strings3 must have its value and
        // everything from Strings4 on must be empty.
        int intactUpTo; // 0 nothing, 1 Text3, 2 Strings3, 3 Strings9, 4 RunDirectly
    };
    // A field arrives whole or not at all. Nine bytes hold the first count, two characters and
    // half of a third, yet Files must be empty. A cut at byte 25 of the operation values leaves
    // the operation byte intact, yet the whole area must read as zero.
    const std::vector<Cut> cuts = {
        {"inside the first wide string", 9, 0},
        {"inside a wide string's count", 2, 0},
        {"inside the raw options", optionsAt + 100, 1},
        {"inside a narrow string", strings4At + 5, 2},
        {"inside a narrow string's count", strings4At + 3, 2},
        {"inside the raw operation values", options3At + 25, 3},
        {"before the last byte", permittedAt, 4},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        // p.size is the cut length, so size and memory agree and the loader accepts the block. A
        // block that ends early counts as read and is signalled, unlike one smaller than its
        // stated size.
        Published p = publish(b.bytes().left(c.length));
        TMixToolsCfg cfg;
        ASSERT_TRUE(ReadMixToolsCfg(p.name, p.size, cfg));
        EXPECT_TRUE(p.signalled());
        EXPECT_EQ(cfg.Files, c.intactUpTo >= 1 ? "/docs/a.pdf\r\n" : "");
        EXPECT_EQ(cfg.Text3, c.intactUpTo >= 1 ? "/out" : "");
        EXPECT_EQ(cfg.Options.IncludeLayers, c.intactUpTo >= 2 ? 1 : 0);
        EXPECT_EQ(cfg.Options.DefaultDPI, c.intactUpTo >= 2 ? 96 : 0);
        EXPECT_EQ(cfg.OptionsKind, c.intactUpTo >= 2 ? 2 : 0);
        EXPECT_EQ(cfg.Strings3, c.intactUpTo >= 2 ? "s3" : "");
        EXPECT_EQ(cfg.Strings4, c.intactUpTo >= 3 ? "s4" : "");
        EXPECT_EQ(cfg.Strings9, c.intactUpTo >= 3 ? "s9" : "");
        EXPECT_EQ(cfg.Options3.Operation, c.intactUpTo >= 4 ? 4 : 0);
        EXPECT_EQ(cfg.Options3.OpenOptions.OpenAtPage, c.intactUpTo >= 4 ? 3 : 0);
        EXPECT_EQ(cfg.RunDirectly, c.intactUpTo >= 4 ? 1 : 0);
        // Each cut ends before the final byte, so the permission stays 0 throughout: a shortened
        // block can't grant it.
        EXPECT_EQ(cfg.Permitted, 0);
    }

    // An Int32 cut in the middle: ExtImgs with its DPI field cut.
    BlockPacker e;
    e.wide(u"/a.pdf\r\n").wide(u"/out").i32(0).narrow("p_").u8(1).narrow("2-4");
    const int dpiAt = e.size();
    e.i32(300).i32(1).i32(90).u8(1).u8(1);
    // On a little-endian machine the two bytes that remain of 300 are 2C 01, which alone would
    // already give 300. The expected 0 therefore shows that a partly present integer is dropped
    // instead of being completed with zeros.
    Published p = publish(e.bytes().left(dpiAt + 2));
    TExtractImagesCfg cfg;
    ASSERT_TRUE(ReadExtractImagesCfg(p.name, p.size, cfg));
    EXPECT_EQ(cfg.PagesRange, "2-4");
    EXPECT_EQ(cfg.SkipName, 1);
    EXPECT_EQ(cfg.RenderDPIs, 0);
    // Once one field is cut, the later ones stay at zero too; the reader doesn't pick up again
    // further on.
    EXPECT_EQ(cfg.JpegQuality, 0);
    EXPECT_EQ(cfg.RunDirectly, 0);
}

TEST(ToolConfigLoaders, EveryVerbReadsEveryCutOfItsBlockToTheEnd)
{
    // Blocks of every verb with every field filled, cut at every length: the
    // field readers stay inside the block and stop at its end.
    const QStringList files = {"/docs/a.pdf", "/docs/b.pdf"};
    auto narrow = QByteArray("wert");
    std::vector<std::pair<const char*, QByteArray>> blocks;
    // The blocks come from the project's writers, whose bytes the tests above compare with
    // hand-packed ones.
    auto add = [&](const char* verb, const std::function<void(TSharedMemoryStream&)>& w) {
        blocks.emplace_back(verb, written(w));
    };
    add("MyScripts", [&](auto& s) { WriteMyScriptsBlock(s, TMyScriptsCfg {3, narrow, 1, 1}, files); });
    add("PDFTweaks", [&](auto& s) {
        TPDFTweaksCfg c;
        c.ByColorType = 1;
        c.OutputFolder = "/out";
        c.ConvertTo = c.ConvertGrayTo = c.BWInterpolationMode = c.LossyCompressionQuality = narrow;
        c.Files = "/a.pdf\r\n";
        c.RunDirectly = 1;
        WritePDFTweaksBlock(s, c);
    });
    // InfoEdit has two layouts, so it appears twice. The digit at the end is the mode, which the
    // checks below read back from the name.
    add("InfoEdit0", [&](auto& s) {
        TInfoEditCfg c;
        c.Text = "Titel";
        WriteInfoEditBlock(s, c, files);
    });
    add("InfoEdit1", [&](auto& s) {
        TInfoEditCfg c;
        c.Mode = 1;
        c.Changed[1] = c.Changed[50] = true;
        c.Values[1] = c.Values[50] = QStringLiteral("wert");
        WriteInfoEditBlock(s, c, files);
    });
    add("MixTools", [&](auto& s) {
        TMixToolsCfg c;
        c.Files = "/a.pdf\r\n";
        c.Strings1 = c.Strings9 = narrow;
        c.Options3.Operation = 9;
        c.Permitted = 1;
        WriteMixToolsBlock(s, c);
    });
    add("FindDpl", [&](auto& s) { WriteFindDuplicatesBlock(s, files); });
    add("Anon", [&](auto& s) { WriteAnonymizeBlock(s, TAnonymizeCfg {files, 1, 1, 1, 1, 1, 1}); });
    add("Rot", [&](auto& s) { WriteRotateBlock(s, TRotateCfg {files, "90", "1-2", 1, 1, 1, 1}); });
    add("AddSgn", [&](auto& s) { WriteAddSignBlock(s, TAddSignCfg {files, "/o", "/t", narrow, 1, 1, 1}); });
    add("DocJS", [&](auto& s) { WriteDocumentJSBlock(s, TDocumentJSCfg {files, "/o", "/t", 1, 1, 1, 1}); });
    add("Ren", [&](auto& s) { WriteRenamerBlock(s, TRenamerCfg {"[Title]", 1, 1}, files); });
    add("Stamp", [&](auto& s) { WriteStampBlock(s, TStampCfg {"/t", "/o", narrow, narrow, narrow, 1, 1, 1}, files); });
    add("ExtImgs", [&](auto& s) {
        WriteExtractImagesBlock(s, TExtractImagesCfg {files, "/o", 1, narrow, 1, narrow, 150, 2, 85, 1, 1});
    });

    // This calls the field readers directly on a stream, without named memory or an event, and
    // returns the position where reading stopped. The records are thrown away. The last branch
    // takes whatever name is left, so a verb added to the list above needs its own branch here.
    auto readVerb = [](const QString& v, TSharedMemoryStream& s) {
        TBatchFileArray batch;
        if (v == "MyScripts") {
            TMyScriptsCfg c;
            ReadMyScriptsFields(s, c, batch);
        } else if (v == "PDFTweaks") {
            TPDFTweaksCfg c;
            ReadPDFTweaksFields(s, c);
        } else if (v.startsWith("InfoEdit")) {
            TInfoEditCfg c;
            ReadInfoEditFields(s, c);
        } else if (v == "MixTools") {
            TMixToolsCfg c;
            ReadMixToolsFields(s, c);
        } else if (v == "FindDpl") {
            ReadFindDuplicatesFields(s, batch);
        } else if (v == "Anon") {
            TAnonymizeCfg c;
            ReadAnonymizeFields(s, c);
        } else if (v == "Rot") {
            TRotateCfg c;
            ReadRotateFields(s, c);
        } else if (v == "AddSgn") {
            TAddSignCfg c;
            ReadAddSignFields(s, c);
        } else if (v == "DocJS") {
            TDocumentJSCfg c;
            ReadDocumentJSFields(s, c);
        } else if (v == "Ren") {
            TRenamerCfg c;
            ReadRenamerFields(s, c, batch);
        } else if (v == "Stamp") {
            TStampCfg c;
            ReadStampFields(s, c, batch);
        } else {
            TExtractImagesCfg c;
            ReadExtractImagesFields(s, c);
        }
        return s.Position();
    };
    auto streamOf = [](const QByteArray& bytes) {
        auto s = std::make_unique<TSharedMemoryStream>();
        s->WriteRaw(bytes.constData(), bytes.size());
        // Writing leaves the position at the end, so it has to go back to 0 before a reader can
        // start.
        s->SetPosition(0);
        return s;
    };

    for (const auto& [verb, full] : blocks) {
        SCOPED_TRACE(verb);
        // Where the reading of the whole block ends (the value editor's
        // request leaves the room reserved for its answer unread).
        const qint64 end = readVerb(verb, *streamOf(full));
        const QString v = verb;
        if (v.startsWith("InfoEdit")) {
            // The answer area, zeros, and the closing byte follow the request.
            EXPECT_EQ(full.size(), InfoEditAnswerSize(v.endsWith('1') ? 1 : 0, files) + 1);
            // Beyond the part the reader consumed, only zeros may follow. A reader that stopped
            // too early would leave request bytes in this tail and fail here.
            EXPECT_EQ(full.mid(end), QByteArray(full.size() - end, '\0'));
        } else {
            EXPECT_EQ(end, full.size());
        }
        // The full length was checked above, so most verbs stop one byte short of it. For InfoEdit
        // the bound is the end of the request, because a cut in the reserved area removes nothing
        // that is read.
        for (qsizetype length = 0; length <= std::min<qint64>(end, full.size() - 1); ++length) {
            const QByteArray cut(full.constData(), length);
            // Within these bounds the expected value is the cut length itself: even when the cut
            // falls inside a field, the reader must end exactly at the end of the data. The first
            // mismatch stops the test and names verb and length.
            ASSERT_EQ(readVerb(verb, *streamOf(cut)), std::min<qint64>(length, end)) << "cut at " << length;
        }
    }
}
