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
    const QByteArray invoke104 = hex(kInvoke56).replace(0, 1, "\x68") + hex(kInvokeExTail);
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
        TSharedMemoryStream s;
        EXPECT_FALSE(ShellJobRecord::WriteMenuCommand(s, {"/a.pdf"}, sampleInvoke(bad))) << bad;
        EXPECT_EQ(s.Size(), 0) << bad;
    }

    TSharedMemoryStream drop;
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

    // Mode 0: the text, then "?" for 2024 - 2 x its length bytes of room.
    struct Mode0 {
        int length;
        int padding;
    };
    for (const Mode0& m : {Mode0{2, 2020}, Mode0{1011, 2}, Mode0{1012, 0}, Mode0{1500, 0}}) {
        SCOPED_TRACE(m.length);
        TInfoEditCfg cfg;
        cfg.Mode = 0;
        cfg.OwnerWindow = 0x11223344;
        cfg.Text = QString(m.length, QLatin1Char('a'));
        TSharedMemoryStream s;
        WriteInfoEditBlock(s, cfg, {});
        QByteArray expected = hex("00 00 44332211 00000000");
        QByteArray count(4, '\0');
        qToLittleEndian<std::int32_t>(2 * m.length, count.data());
        expected += count;
        for (int i = 0; i < m.length; ++i)
            expected += hex("6100");
        qToLittleEndian<std::int32_t>(m.padding, count.data());
        expected += count + QByteArray(m.padding, '?');
        EXPECT_EQ(bytesOf(s), expected);
    }

    TInfoEditCfg cfg;
    cfg.Mode = 1;
    cfg.OwnerWindow = 5;
    cfg.Values[109] = "\xe9";
    cfg.Changed[109] = true;
    cfg.Values[1] = "T";
    cfg.Changed[1] = true;
    TSharedMemoryStream s;
    WriteInfoEditBlock(s, cfg, {"/a.pdf"});
    EXPECT_EQ(bytesOf(s).toHex(' '), (hex("00 01 05000000") + hex(kListA)
                                      + hex("00 02000000 01000000 01000000 54 6d000000 01000000 e9"))
                                         .toHex(' '));
}

TEST(JobRecord, InfoEditAnswersAreReadInsideTheBlock)
{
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
        {"mode 1 failure", 1, hex("00"), true, false, {}, false, {}, 0},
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
    }
}

} // namespace
