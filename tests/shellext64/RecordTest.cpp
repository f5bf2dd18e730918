// Job records and tool parameter blocks of the 64-bit library as bytes,
// against tables written out by hand; and the reading of the program's
// "InfoEdit" answer, which must never take request bytes for an answer.

#include "core/params/ToolConfigLoaders.h"
#include "shellext64/JobHandOff.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tessivo;

namespace {

QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

QByteArray bytesOf(const TSharedMemoryStream& s) { return s.Bytes(); }

// Each field set here has its own value, so two fields written in the wrong order show in the
// bytes. The window needs more than 32 bits and comes out as 9a78563412000000.
TCMInvokeCommandInfo64 sampleInvoke(std::uint32_t cbSize)
{
    TCMInvokeCommandInfo64 i;
    i.cbSize = cbSize;
    i.fMask = 0x4000;
    i.hwnd = 0x123456789A;
    i.lpVerb = 7;
    i.nShow = 1;
    i.lpTitle = 0x1111;
    i.lpVerbW = 0x2222;
    i.lpParametersW = 0x3333;
    i.lpDirectoryW = 0x4444;
    i.lpTitleW = 0x5555;
    i.ptInvokeX = 10;
    i.ptInvokeY = -2;
    return i;
}

// The first 56 bytes, low byte first: 38000000 is the record's own size, 56. The zero groups are
// fields that sampleInvoke leaves unset, which are written all the same to keep the later ones in
// place.
const char* const kInvoke56 = "38000000 00400000 9a78563412000000 0700000000000000 0000000000000000"
                              "0000000000000000 01000000 00000000 0000000000000000";
const char* const kInvokeExTail = "1111000000000000 2222000000000000 3333000000000000 4444000000000000"
                                  "5555000000000000 0a000000 feffffff";
// "/a.pdf" CR LF as a wide string.
const char* const kListA = "10000000 2f00 6100 2e00 7000 6400 6600 0d00 0a00";

TEST(JobRecord, MenuCommandsAndDropsAsBytes)
{
    struct Case {
        const char* what;
        QStringList files;
        std::uint32_t cbSize;
        QByteArray expected;
    };
    // The longer record repeats the short one except for the low byte of its size, 38 (56)
    // becoming 68 (104), and adds five 8-byte values and two 4-byte coordinates: 56 + 48 = 104.
    const QByteArray invoke104 = hex(kInvoke56).replace(0, 1, "\x68") + hex(kInvokeExTail);
    // A menu record is the byte 00, the file list and the invoke record. The list starts with its
    // length in bytes: "/a.pdf" CR LF is 8 characters, so 10000000 (16). Without files the length
    // is still there, as 0.
    const Case cases[] = {
        {"plain invoke record", {"/a.pdf"}, 56, hex("00") + hex(kListA) + hex(kInvoke56)},
        {"extended invoke record", {"/a.pdf"}, 104, hex("00") + hex(kListA) + invoke104},
        {"empty file list", {}, 56, hex("00 00000000") + hex(kInvoke56)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSharedMemoryStream s;
        ASSERT_TRUE(ShellJobRecord::WriteMenuCommand(s, c.files, sampleInvoke(c.cbSize)));
        EXPECT_EQ(bytesOf(s).toHex(' '), c.expected.toHex(' '));
    }
    EXPECT_EQ(hex(kInvoke56).size(), 56);
    EXPECT_EQ(invoke104.size(), 104);

    // A size this layout does not know writes nothing.
    for (std::uint32_t bad : {0u, 24u, 55u, 105u, 0xFFFFFFFFu}) {
        // 55 and 105 lie one beside an accepted size. A refusal must not leave the leading byte or
        // the file list in the stream either.
        TSharedMemoryStream s;
        EXPECT_FALSE(ShellJobRecord::WriteMenuCommand(s, {"/a.pdf"}, sampleInvoke(bad))) << bad;
        EXPECT_EQ(s.Size(), 0) << bad;
    }

    TSharedMemoryStream drop;
    // The two equal numbers expected here differ in meaning: the first 0c000000 is the value
    // passed in, the second the length of "/t.pdf", 6 characters of 2 bytes. The target has no CR
    // LF, but both listed files do: 2 x 16 = 32 bytes, 20000000.
    ASSERT_TRUE(ShellJobRecord::WriteDrop(drop, 0x0C, "/t.pdf", {"/x.pdf", "/y.pdf"}));
    EXPECT_EQ(bytesOf(drop).toHex(' '),
              hex("02 0c000000 0c000000 2f00 7400 2e00 7000 6400 6600"
                  "20000000 2f00 7800 2e00 7000 6400 6600 0d00 0a00 2f00 7900 2e00 7000 6400 6600 0d00 0a00")
                  .toHex(' '));
}

TEST(JobRecord, ToolBlocksAsBytes)
{
    TMyScriptsCfg scripts;
    scripts.ScriptIndex = 1002;
    TSharedMemoryStream my;
    WriteMyScriptsBlock(my, scripts, {"/a.pdf"});
    EXPECT_EQ(bytesOf(my).toHex(' '), (hex("ea030000 00000000 00 00") + hex(kListA)).toHex(' '));

    // Mode 0: the text, then the answer area (65,544 bytes without files:
    // flag, count, 32,767 characters, order flag, empty list count), zeros
    // to its end and a closing byte 0. A longer text is refused.
    for (int length : {2, 32767, 32768}) {
        SCOPED_TRACE(length);
        TInfoEditCfg cfg;
        cfg.Mode = 0;
        cfg.OwnerWindow = 0x11223344;
        cfg.Text = QString(length, QLatin1Char('a'));
        TSharedMemoryStream s;
        const bool ok = WriteInfoEditBlock(s, cfg, {});
        if (length > 32767) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.Size(), 0);
            continue;
        }
        EXPECT_TRUE(ok);
        QByteArray expected = hex("00 00 44332211 08000100 00000000");
        QByteArray count(4, '\0');
        qToLittleEndian<std::int32_t>(2 * length, count.data());
        expected += count;
        for (int i = 0; i < length; ++i)
            expected += hex("6100");
        // The zeros fill up to the area size counted from the block's start. Two characters make
        // 22 bytes so far and leave 65,522 zeros; 32,767 characters make 65,552 bytes, already
        // past the area, so only the closing byte follows.
        expected += QByteArray(std::max<qsizetype>(0, 65544 - expected.size()), '\0') + hex("00");
        EXPECT_EQ(bytesOf(s), expected);
    }

    // Mode 1: the values as wide text, the area a line of 200 characters
    // beside the one name (1 + 4 + 2 x (8 + 202) = 425 bytes).
    TInfoEditCfg cfg;
    cfg.Mode = 1;
    cfg.OwnerWindow = 5;
    cfg.Values[109] = QStringLiteral("\u00e9");
    cfg.Changed[109] = true;
    cfg.Values[1] = "T";
    cfg.Changed[1] = true;
    TSharedMemoryStream s;
    WriteInfoEditBlock(s, cfg, {"/a.pdf"});
    // a9010000 is the area size, 425. The request takes 55 bytes (10 of header, 20 of file list,
    // 25 for the values and what leads them), so 370 zeros and the closing byte follow. The values
    // stand by rising index, 1 before 109 (6d000000).
    QByteArray expected = hex("00 01 05000000 a9010000") + hex(kListA)
                          + hex("00 02000000 01000000 02000000 5400 6d000000 02000000 e900");
    expected += QByteArray(425 - expected.size(), '\0') + hex("00");
    EXPECT_EQ(bytesOf(s).toHex(' '), expected.toHex(' '));
}

TEST(JobRecord, InfoEditAnswersAreReadInsideTheBlock)
{
    // The field read is the expected return value. The other columns hold for refused blocks too,
    // where the answer must come out empty: a complete text "X" without its file-list flag gives
    // no text.
    struct Case {
        const char* what;
        int mode;
        QByteArray block;
        bool read;
        bool confirmed;
        QString text;
        bool hasFiles;
        QStringList files;
        int result;
    };
    const QByteArray request = hex("00 00 00000000 00000000 04000000 6100 6200 05000000 3f3f3f3f3f");
    // A count must fit the bytes left (ff000000 asks for 255 where 2 remain), be even for text and
    // not be negative (feffffff is -2). In mode 0 a first byte 0 is a whole answer; in mode 1 a
    // failure text must follow it, if only with length 0.
    const Case cases[] = {
        {"no answer written: the request's first byte is 0", 0, request, true, false, {}, false, {}, 0},
        {"confirmed text", 0, hex("01 04000000 4f00 4b00 00") + request.mid(8), true, true, "OK", false, {}, 0},
        {"confirmed text and files", 0, hex("01 02000000 5800 01") + hex(kListA), true, true, "X", true, {"/a.pdf"}, 0},
        {"text count past the block", 0, hex("01 ff000000 4f00"), false, false, {}, false, {}, 0},
        {"odd text count", 0, hex("01 03000000 4f004b 00"), false, false, {}, false, {}, 0},
        {"negative text count", 0, hex("01 feffffff 00"), false, false, {}, false, {}, 0},
        {"file-list flag past the block", 0, hex("01 02000000 5800"), false, false, {}, false, {}, 0},
        {"file list past the block", 0, hex("01 02000000 5800 01 10000000 2f00"), false, false, {}, false, {}, 0},
        {"mode 1 success", 1, hex("01") + request, true, false, {}, false, {}, 1},
        {"mode 1 failure naming a file", 1, hex("00 0a000000 2f00 6100 3a00 2000 7800"), true, false, {}, false, {}, 0},
        {"mode 1 failure cleared by the program", 1, QByteArray(16, '\0'), true, false, {}, false, {}, 0},
        {"mode 1 failure text past the block", 1, hex("00 0a000000 2f00"), false, false, {}, false, {}, 0},
        {"mode 1 failure without its text", 1, hex("00"), false, false, {}, false, {}, 0},
        {"empty block", 0, {}, false, false, {}, false, {}, 0},
        {"unknown mode", 2, hex("01"), false, false, {}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInfoEditAnswer a;
        a.Text = "stale";
        EXPECT_EQ(ReadInfoEditAnswer(c.block, c.mode, a), c.read);
        EXPECT_EQ(a.Confirmed, c.confirmed);
        EXPECT_EQ(a.Text, c.text);
        EXPECT_EQ(a.HasFiles, c.hasFiles);
        EXPECT_EQ(a.Files, c.files);
        EXPECT_EQ(int(a.Result), c.result);
        // The failure text has no column of its own. Two rows start with 00 0a, but one of them is
        // cut short and refused, so the expected text depends on the read column as well.
        EXPECT_EQ(a.Failures, QString(c.block.startsWith(hex("00 0a")) && c.read ? "/a: x" : ""));
    }
}

} // namespace
