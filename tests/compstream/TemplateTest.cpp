// Settings templates: zlib files of the template's component stream with a
// descendant's data after it.

#include "core/streaming/CfgTemplatesUtils.h"
#include "core/streaming/ZStreams.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace tessivo {

// Tests saving a template to a compressed file and loading it back, including the data a
// descendant appends. TTestTemplate's properties travel in the component stream; its two hooks
// then write or read further bytes through TemplateStream, which is set only while a save or load
// runs. The tests inflate the saved file to inspect it, load it into a fresh object, and then try
// newer, damaged and oversized streams. The last test makes a save fail and checks that the
// existing file survives.
class TTestTemplate : public TCfgCustomTemplate {
    Q_OBJECT
    Q_CLASSINFO("secret:TSAPassword", "")
    Q_PROPERTY(QByteArray SignersName MEMBER signersName)
    Q_PROPERTY(int GraphicPageIndex MEMBER graphicPageIndex)
    Q_PROPERTY(QByteArray SignatureWidth MEMBER signatureWidth)
    Q_PROPERTY(QByteArray TSAPassword MEMBER tsaPassword)
public:
    QByteArray signersName;
    int graphicPageIndex = 1;
    // Not empty, so that a value missing from the file can be told from one that was read.
    QByteArray signatureWidth = "100";
    QByteArray tsaPassword;
    QByteArray appearance;     // written after the component
    QByteArray readAppearance;
    bool streamDuringHook = false;

    // Runs once the component is written and while the stream is still open. The bytes go out
    // without a length, so they must be the last thing in the file.
    void AfterSave() override
    {
        streamDuringHook = TemplateStream != nullptr;
        if (!appearance.isEmpty())
            TemplateStream->write(appearance);
    }
    // Takes whatever follows the component, which is why AfterSave needs no length. It relies on
    // the component reader stopping exactly at the component's end.
    void AfterLoad() override
    {
        streamDuringHook = TemplateStream != nullptr;
        readAppearance = TemplateStream->readAll();
    }
};

// The same template as a newer version writes it.
class TNewerTemplate : public TCfgCustomTemplate {
    Q_OBJECT
    Q_PROPERTY(QByteArray SignersName MEMBER signersName)
    Q_PROPERTY(QByteArray FutureOption MEMBER futureOption)
    Q_PROPERTY(double FutureScale MEMBER futureScale)
    Q_PROPERTY(int GraphicPageIndex MEMBER graphicPageIndex)
public:
    QByteArray signersName = "Newer";
    QByteArray futureOption = "x";
    // Declared before GraphicPageIndex, so a reader has to step over two unknown values of
    // different kinds to reach the page index.
    double futureScale = 2.5;
    int graphicPageIndex = 9;
};

} // namespace tessivo

TEST(SettingsTemplates, SaveAndLoadKeepTheDataAfterTheComponent)
{
    const QString file = testTempDir() + "/a.tpl";
    TTestTemplate a;
    a.signersName = "Signer";
    a.graphicPageIndex = 3;
    // Emptiness does not survive the round trip: the text is left out, and the loading object
    // keeps its own "100".
    a.signatureWidth = "";
    a.tsaPassword = "secret-pw";
    // Longer than a few small reads, with a distinct tail that shows whether the end was lost.
    a.appearance = QByteArray(5000, 'A') + "END";
    a.SaveToFile(file);
    EXPECT_TRUE(a.streamDuringHook);
    EXPECT_EQ(a.TemplateStream, nullptr);

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TZDecompressionStream z(f);
    const QByteArray plain = z.readAll();
    EXPECT_TRUE(plain.startsWith("TPF0\x0dTTestTemplate\x00"));
    EXPECT_FALSE(plain.contains("TSAPassword"));
    EXPECT_FALSE(plain.contains("secret-pw"));
    EXPECT_FALSE(plain.contains("SignatureWidth")); // an empty text is not stored
    EXPECT_TRUE(plain.endsWith(a.appearance));

    TTestTemplate b;
    b.LoadFromFile(file);
    EXPECT_EQ(b.signersName, "Signer");
    EXPECT_EQ(b.graphicPageIndex, 3);
    EXPECT_EQ(b.signatureWidth, "100"); // absent: the default stays
    EXPECT_TRUE(b.tsaPassword.isEmpty());
    EXPECT_EQ(b.readAppearance, a.appearance);
    EXPECT_TRUE(b.streamDuringHook);
    EXPECT_EQ(b.TemplateStream, nullptr);
}

TEST(SettingsTemplates, ATemplateOfANewerVersionLoads)
{
    const QString file = testTempDir() + "/newer.tpl";
    TNewerTemplate newer;
    newer.SaveToFile(file);
    TTestTemplate t;
    // The stored class name is TNewerTemplate, so loading does not require it to match the
    // target's class.
    t.LoadFromFile(file);
    EXPECT_EQ(t.signersName, "Newer");
    EXPECT_EQ(t.graphicPageIndex, 9); // read after the unknown properties
    EXPECT_TRUE(t.readAppearance.isEmpty());
}

TEST(SettingsTemplates, DamageFailsInsteadOfLoadingHalf)
{
    const QString dir = testTempDir();
    TTestTemplate a;
    a.signersName = "Signer";
    a.SaveToFile(dir + "/good.tpl");

    TTestTemplate missing;
    EXPECT_THROW(missing.LoadFromFile(dir + "/none.tpl"), ETemplateError);

    // The component signature alone is not enough: the bytes must be zlib data.
    ASSERT_TRUE(writeFileBytes(dir + "/notzlib.tpl", "TPF0 plain bytes"));
    TTestTemplate notZlib;
    EXPECT_THROW(notZlib.LoadFromFile(dir + "/notzlib.tpl"), ETemplateError);

    const QByteArray good = readFileBytes(dir + "/good.tpl");
    // A zlib stream ends in a four-byte checksum, so dropping five bytes also takes one byte of
    // compressed data. The load has to fail even if most of the component can still be inflated.
    ASSERT_TRUE(writeFileBytes(dir + "/cut.tpl", good.left(good.size() - 5)));
    TTestTemplate cut;
    EXPECT_THROW(cut.LoadFromFile(dir + "/cut.tpl"), ETemplateError);

    // A component stream whose text length runs past its end.
    QBuffer bad;
    bad.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the compression stream, and so finishes the zlib data, before
        // bad.data() is used.
        TZCompressionStream z(bad);
        // The length bytes 00 00 01 00 stand for 65536, far more than the stream holds.
        z.write(QByteArray("TPF0\x0dTTestTemplate\x00\x0bSignersName\x0c\x00\x00\x01\x00" "ab", 36));
    }
    ASSERT_TRUE(writeFileBytes(dir + "/bad.tpl", bad.data()));
    TTestTemplate damaged;
    try {
        damaged.LoadFromFile(dir + "/bad.tpl");
        ADD_FAILURE() << "a damaged template loaded";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Property, "SignersName");
    }
}

// The shape of a 600 KB template whose binary value declares 2 GiB over
// 600 MiB of zeros, here over 16 MiB: the length passes what the stream may
// inflate to, so the template fails on it before any of the zeros is held.
TEST(SettingsTemplates, AValueLongerThanTheCapFailsBeforeItsDataIsRead)
{
    QBuffer bomb;
    bomb.open(QIODevice::WriteOnly);
    {
        TZCompressionStream z(bomb, 9);
        // The declared length F0 FF FF 7F is 2147483632, about four times the cap of 536870912.
        // Blob is no property of TTestTemplate, so the limit also holds for values that would
        // merely be skipped.
        z.write(QByteArray("TPF0\x0dTTestTemplate\x00\x04" "Blob\x0a\xf0\xff\xff\x7f", 29));
        const QByteArray zeros(1 << 20, '\0');
        for (int i = 0; i < 16; ++i)
            z.write(zeros);
    }
    // Reads bomb's own array instead of a copy, so bomb must outlive it and stay unchanged.
    QBuffer in(&bomb.buffer());
    in.open(QIODevice::ReadOnly);
    TTestTemplate t;
    QByteArray property;
    std::string reason;
    // Only the load is measured; building the compressed input happens before. The exception is
    // caught inside the lambda, and its details are copied out for the checks below.
    const std::int64_t largest = largestAllocationDuring([&] {
        try {
            t.LoadFromStream(in);
        } catch (const EReadError& e) {
            property = e.Property;
            reason = e.Reason;
        }
    });
    EXPECT_EQ(property, "Blob");
    EXPECT_NE(reason.find("beyond what the stream may inflate to (536870912 bytes)"), std::string::npos) << reason;
    // A negative result skips the size check. Otherwise the largest single allocation must stay
    // below 1 MiB, a sixteenth of the zeros present.
    if (largest >= 0) {
        EXPECT_LT(largest, 1 << 20);
    }
}

TEST(SettingsTemplates, AFailedSaveLeavesTheFileAsItWas)
{
    const QString dir = testTempDir() + "/failed-save";
    // A folder of its own, so the file count below sees nothing from other tests.
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/keep.tpl";
    ASSERT_TRUE(writeFileBytes(file, "old contents"));
    // Throws from the hook, when the component has already been written, so the failure comes late
    // in the save.
    struct Throwing : TTestTemplate {
        void AfterSave() override { throw ETemplateError("appearance could not be read"); }
    } t;
    EXPECT_THROW(t.SaveToFile(file), ETemplateError);
    EXPECT_EQ(readFileBytes(file), "old contents");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left

    TTestTemplate ok;
    // Saving does not create missing folders.
    EXPECT_THROW(ok.SaveToFile(dir + "/no/such/folder/x.tpl"), ETemplateError);
}

#include "TemplateTest.moc"
