// The "InfoEdit" block both ways through real named memory: the shell
// libraries' writer publishes a request, the program's loader reads it and
// answers into the area the request reserved, and the writer reads the
// answer back from that area only.

#include "core/params/InfoEditHandOff.h"
#include "core/params/ToolConfigLoaders.h"

#include <QCoreApplication>
#include <QtEndian>

#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace tessivo;

QStringList longPaths(int count, int length)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        const QString head = QStringLiteral("/docs/%1/").arg(i, 3, 10, QLatin1Char('0'));
        // Each path gets exactly the requested length: for 300, the head "/docs/007/" takes 10
        // characters, the filler 286 and ".pdf" 4. The filler is not ASCII, so characters and
        // UTF-8 bytes differ in number. The length must be at least that of head and ending
        // together.
        out << head + QString(length - head.size() - 4, QChar(0x00e9)) + QStringLiteral(".pdf");
    }
    return out;
}

// The process id keeps test programs running side by side apart, and the counter keeps the
// mappings of one run apart, so no case opens another's memory.
QString uniqueName()
{
    static int n = 0;
    return QStringLiteral("ietest%1x%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

TEST(InfoEditCodec, AnswersFitTheAreaTheRequestReserves)
{
    const QStringList paths = longPaths(200, 300);
    QStringList reordered = paths;
    std::reverse(reordered.begin(), reordered.end());
    const QString value1100 = QString(1100, QLatin1Char('v'));
    const QString largest = QString(TInfoEditCfg::MaxValueChars, QChar(0x4e2d));
    // One line per path with a 500-character reason gives 200 lines of more than 800 characters,
    // over 160,000 in all, as a heavy load for the batch area.
    QString longFailures;
    for (const QString& p : paths)
        longFailures += InfoEditFailureLine(p, QString(500, QLatin1Char('r')));

    struct Case {
        const char* what;
        int mode;
        QString text;
        QStringList files;
        // The program's side.
        bool confirm;
        QString newText;
        // No value means that the answer carries no file list, which is not the same as a list in
        // unchanged order.
        std::optional<QStringList> newOrder;
        QString failures; // mode 1: empty means every file was written
        bool fits;        // the answer is written
    };
    // The two rows around the limit differ by one character: the largest text fits even with 200
    // paths, while the largest text plus "!" is refused although its file list is short.
    const Case cases[] = {
        {"mode 0, confirmed, order kept", 0, "[Title] x", {"/a.pdf"}, true, "[Title] (rev)", std::nullopt, {}, true},
        {"mode 0, cancelled", 0, "old", {"/a.pdf", "/b.pdf"}, false, {}, std::nullopt, {}, true},
        {"mode 0, 1,100 characters and 200 reordered paths", 0, value1100, paths, true, value1100 + "!", reordered, {},
         true},
        {"mode 0, the largest text and 200 reordered paths", 0, "x", paths, true, largest, reordered, {}, true},
        {"mode 0, a text past the largest and the files", 0, "x", {"/a.pdf"}, true, largest + "!",
         QStringList{"/a.pdf"}, {}, false},
        {"mode 1, every file written", 1, {}, paths, true, {}, std::nullopt, {}, true},
        {"mode 1, every file failed with a long reason", 1, {}, paths, true, {}, std::nullopt, longFailures, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInfoEditCfg request;
        request.Mode = std::uint8_t(c.mode);
        request.OwnerWindow = 77;
        request.Text = c.text;
        // The value is set in both modes but marked as changed only in mode 1. The check on
        // cfg.Values below expects it to arrive in mode 1 and to stay empty in mode 0.
        request.Changed[3] = c.mode == 1;
        request.Values[3] = QString::fromUtf8("M\xc3\xbcller");
        TSharedMemoryStream writer;
        ASSERT_TRUE(WriteInfoEditBlock(writer, request, c.files));
        // The reserved size follows from the mode and the file list alone, so it is fixed before
        // the program has produced its text or failures.
        const std::int32_t area = InfoEditAnswerSize(c.mode, c.files);
        ASSERT_GE(writer.Size(), qint64(area) + 1);
        const QString name = uniqueName();
        ASSERT_TRUE(writer.SaveToMapping(name));

        // The program's side.
        TInfoEditCfg cfg;
        ASSERT_TRUE(ReadInfoEditCfg(name, std::int32_t(writer.Size()), cfg));
        EXPECT_EQ(cfg.AnswerSize, area);
        EXPECT_EQ(cfg.OwnerWindow, 77);
        EXPECT_EQ(BatchFileNames(cfg.Files), c.files);
        EXPECT_EQ(cfg.Text, c.text);
        EXPECT_EQ(cfg.Values[3], c.mode == 1 ? request.Values[3] : QString());
        // The area is cleared before the answer is tried, so a refused answer leaves a readable
        // cancel behind and not leftover bytes.
        ClearInfoEditAnswerArea(cfg);
        const QByteArray answer = c.mode == 0 ? InfoEditValueAnswer(c.confirm, c.newText, c.newOrder ? &*c.newOrder : nullptr)
                                              : InfoEditBatchAnswer(c.failures.isEmpty(), c.failures);
        EXPECT_EQ(WriteInfoEditAnswer(cfg, answer), c.fits);
        // The program's side lets go of the memory first; the answer must still be there through
        // the writer's own stream.
        cfg.Stream.reset();

        // The writer's side, inside the area only.
        TInfoEditAnswer got;
        // The area lies at the front of the block. Cutting the bytes to its length proves that the
        // answer needs nothing of the request behind it.
        ASSERT_TRUE(ReadInfoEditAnswer(writer.Bytes().left(area), c.mode, got));
        if (!c.fits) {
            // Nothing was written: the cleared area reads as a cancel.
            EXPECT_FALSE(got.Confirmed);
            continue;
        }
        if (c.mode == 0) {
            EXPECT_EQ(got.Confirmed, c.confirm);
            // A cancelled edit brings back no text, even though the request had sent "old".
            EXPECT_EQ(got.Text, c.confirm ? c.newText : QString());
            EXPECT_EQ(got.HasFiles, c.newOrder.has_value());
            EXPECT_EQ(got.Files, c.newOrder.value_or(QStringList()));
        } else {
            EXPECT_EQ(got.Result, c.failures.isEmpty() ? 1 : 0);
            EXPECT_EQ(got.Failures, c.failures);
            if (!c.failures.isEmpty()) {
                const QStringList lines = SplitFileListText(got.Failures);
                // The counts must agree before the loop indexes c.files with the line numbers.
                ASSERT_EQ(lines.size(), c.files.size());
                for (int i = 0; i < lines.size(); ++i)
                    EXPECT_TRUE(lines[i].startsWith(c.files[i] + ": r")) << i;
            }
        }
    }
}

TEST(InfoEditCodec, DamagedBlocksGiveNoAnswer)
{
    TInfoEditCfg request;
    request.Mode = 0;
    request.Text = "t";
    TSharedMemoryStream w;
    ASSERT_TRUE(WriteInfoEditBlock(w, request, {"/a.pdf"}));
    const QByteArray full = w.Bytes();

    // An area larger than the block (its size field made huge) takes no
    // answer: the program writes nothing outside the block.
    {
        QByteArray damaged = full;
        // The size field is a little-endian 32-bit number at byte 6. One more than the block's
        // length is the smallest size that no longer fits.
        qToLittleEndian<std::int32_t>(std::int32_t(full.size()) + 1, damaged.data() + 6);
        TSharedMemoryStream s;
        s.LoadFromBytes(damaged);
        const QString name = uniqueName();
        ASSERT_TRUE(s.SaveToMapping(name));
        TInfoEditCfg cfg;
        // The request itself still loads; only the answer size is turned to 0, and with it the
        // write below is refused.
        ASSERT_TRUE(ReadInfoEditCfg(name, std::int32_t(damaged.size()), cfg));
        EXPECT_EQ(cfg.AnswerSize, 0);
        EXPECT_FALSE(WriteInfoEditAnswer(cfg, InfoEditValueAnswer(true, "x", nullptr)));
        cfg.Stream.reset();
        // The comparison covers the whole block, so even a single stray byte written by the
        // refused answer would show.
        EXPECT_EQ(s.Bytes(), damaged);
    }
    // Answers cut short, or naming more than they hold, are no answers.
    const QStringList order {"/b.pdf", "/a.pdf"};
    const QByteArray value = InfoEditValueAnswer(true, "neu", &order);
    // Each proper prefix is tried, from one byte to one short of the full length; the empty answer
    // follows after the loops. Confirmed must stay false even when the cut comes after the part
    // that says so.
    for (qsizetype cut = 1; cut < value.size(); ++cut) {
        TInfoEditAnswer a;
        EXPECT_FALSE(ReadInfoEditAnswer(value.left(cut), 0, a)) << cut;
        EXPECT_FALSE(a.Confirmed);
    }
    const QByteArray failed = InfoEditBatchAnswer(false, "/a.pdf: no\r\n");
    for (qsizetype cut = 1; cut < failed.size(); ++cut) {
        TInfoEditAnswer a;
        EXPECT_FALSE(ReadInfoEditAnswer(failed.left(cut), 1, a)) << cut;
    }
    TInfoEditAnswer a;
    EXPECT_FALSE(ReadInfoEditAnswer({}, 0, a));
    // These bytes are a complete mode 0 answer, so the unknown mode alone is the reason for the
    // refusal.
    EXPECT_FALSE(ReadInfoEditAnswer(value, 2, a));
    // A too-long value is refused by the writer, mode 1 as mode 0.
    TInfoEditCfg tooLong;
    tooLong.Mode = 1;
    tooLong.Changed[1] = true;
    // One character over the limit, in a field marked as changed so that the writer has to
    // consider it.
    tooLong.Values[1] = QString(TInfoEditCfg::MaxValueChars + 1, QLatin1Char('x'));
    TSharedMemoryStream t;
    EXPECT_FALSE(WriteInfoEditBlock(t, tooLong, {"/a.pdf"}));
    // The refusal leaves the stream empty, so no half-written block can be published.
    EXPECT_EQ(t.Size(), 0);
}

} // namespace
