// The 32-bit library's filter extender as the search index meets it: made
// the persistent handler of ".pdf" by its registration, found there by
// tessivo-host and driven with the index's calls, in front of the sample
// library's filter or alone. Chunk lists are compared with golden files;
// the registration keeps and gives back the handler it replaced.

#include "PropsTestSupport.h"
#include "../com/ComTestSupport.h"
#include "shellext64/ShellExt64TestSupport.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace props_test;
using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

const QString kExtender = QStringLiteral("{F0F37A20-75CC-4977-BE37-06BF51407171}");
const QString kOurHandler = QStringLiteral("{C324C7F0-E6C2-4071-A7ED-28F69912C8E1}");
const QString kSampleHandler = QStringLiteral("{630AC576-9682-4763-BDB3-B4ABE678DCB4}");
const QString kSampleFilter = QStringLiteral("{035D1009-31B9-4C00-A7B8-1403E91FFB50}");

ProcessResult host32(const QStringList& args)
{
    return runProcess(hostToolPath(), QStringList{"--json", "--view", "32"} + args, 120000);
}

QJsonObject filterExt(const QString& mode)
{
    const ProcessResult r = runProcess(probePath(), {"filterext", mode, library32Path()});
    EXPECT_EQ(r.exitCode, 0) << mode.toStdString() << r.err.toStdString();
    return firstJson(r.out);
}

QJsonArray goldenChunks(const QString& name)
{
    const QByteArray bytes =
        readFileBytes(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/shellprops64/golden/filter_") + name + ".json");
    return QJsonDocument::fromJson(bytes).array();
}

// The chunks of a --filter run; the run must have ended its chunks cleanly.
QJsonArray chunksOf(const QString& path, const QStringList& extra)
{
    const ProcessResult r = host32(QStringList{"--filter", path} + extra);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QJsonObject h = handlerOf(r);
    EXPECT_EQ(callResult(h, "IFilter::Init"), "0x00000000") << r.out.toStdString();
    return h.value("result").toArray();
}

class HostFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& lib : {sampleLibraryPath(), library32Path()}) {
            const ProcessResult r = host32({"--register", lib});
            ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        }
    }
    // The extender alone: nothing was registered for ".pdf" before it.
    static void withoutInnerFilter()
    {
        ASSERT_EQ(host32({"--unregister", sampleLibraryPath()}).exitCode, 0);
    }
};

} // namespace

TEST_F(HostFilter, RegisteringTwiceKeepsTheOldHandlerAndUnregisteringGivesItBack)
{
    const QJsonObject before = filterExt("status");
    EXPECT_EQ(before.value("persistentHandler").toString(), kSampleHandler);
    EXPECT_FALSE(before.value("registered").toBool());
    for (int round = 0; round < 2; ++round) {
        const QJsonObject s = filterExt("register");
        EXPECT_EQ(s.value("persistentHandler").toString(), kOurHandler) << round;
        EXPECT_EQ(s.value("oldPersistentHandler").toString(), kSampleHandler) << round;
        EXPECT_EQ(s.value("thirdPartyFilter32").toString(), kSampleFilter) << round;
        EXPECT_TRUE(s.value("registered").toBool()) << round;
    }
    // The persistent handler names the extender, in the 32-bit view only.
    EXPECT_EQ(RegKey::open(RootKey::ClassesRoot, "CLSID\\" + kOurHandler + "\\PersistentAddinsRegistered\\" +
                                                     guidToString(com::IID_IFilter),
                           false, false, RegistryView::View32)
                  ->readString(QString()),
              std::optional<QString>(kExtender));
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "CLSID\\" + kOurHandler, RegistryView::View64));

    const QJsonObject after = filterExt("unregister");
    EXPECT_EQ(after.value("persistentHandler").toString(), kSampleHandler);
    EXPECT_FALSE(after.value("registered").toBool());
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "CLSID\\" + kOurHandler, RegistryView::View32));
    // The sample's filter is the filter of ".pdf" again.
    const QJsonArray chunks = chunksOf(writeDoc("back.pdf", document(kEveryField)), {});
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].toObject().value("text").toString(), "%PDF-1.6");
}

TEST_F(HostFilter, ChunkListsInFrontOfTheSampleFilterAndAlone)
{
    filterExt("register");
    const QString every = writeDoc("every.pdf", document(kEveryField));
    const QString locked = docinfo_test::encryptedCopy(writeDoc("locked.pdf", document(kEveryField)), ".enc.pdf",
                                                       {"secret", "owner", "256"});
    QByteArray longLine(4000, 'w');
    for (int i = 0; i < longLine.size(); i += 10)
        longLine[i] = char('0' + i / 10 % 10);
    const QString damaged = writeDoc("damaged.pdf", longLine + "\nnot a document\n");
    struct Case {
        const char* golden;
        QString path;
        QStringList args;
    };
    const std::vector<Case> cases = {
        // Own values first, the sample's text after them, its Title dropped.
        {"index", every, {}},
        {"index", every, {"--reinit"}},
        {"text_only", every, {"--attrs", ""}},
        {"contents_title", every, {"--attrs", "contents,System.Title"}},
        // Without the user password no value is read; the text still passes.
        {"locked", locked, {"--attrs", "contents,System.Title"}},
        // Information that cannot be read at all still lets the text through,
        // whole, however small the caller's buffer.
        {"damaged", damaged, {"--attrs", "contents,System.Title", "--text-buffer", "7"}},
    };
    for (const Case& c : cases) {
        const QJsonArray got = chunksOf(c.path, c.args);
        EXPECT_EQ(got, goldenChunks(c.golden))
            << c.golden << ' ' << c.args.join(' ').toStdString() << '\n'
            << QJsonDocument(got).toJson().toStdString();
    }
    const QJsonArray damagedChunks = chunksOf(damaged, {"--attrs", "contents", "--text-buffer", "7"});
    ASSERT_EQ(damagedChunks.size(), 1);
    EXPECT_EQ(damagedChunks[0].toObject().value("text").toString(), QString::fromLatin1(longLine));

    // Alone, by each road in: the values, no text.
    withoutInnerFilter();
    for (const char* road : {"persist-file", "persist-stream", "file", "stream"})
        EXPECT_EQ(chunksOf(every, {"--init", road}), goldenChunks("alone")) << road;
    EXPECT_EQ(chunksOf(every, {"--attrs", "contents,System.Title"}), goldenChunks("alone_title"));
}

TEST_F(HostFilter, AThirdPartyFilterNamingTheExtenderIsNoInnerFilter)
{
    filterExt("register");
    for (const QString& self : {kExtender, kOurHandler}) {
        {
            auto k = RegKey::open(RootKey::LocalMachine, "Software\\PDFTessivo\\Options\\FilterHandler", true, true,
                                  RegistryView::View32);
            ASSERT_TRUE(k);
            ASSERT_TRUE(k->writeString("ThirdPartyFilter32", self));
        }
        EXPECT_EQ(chunksOf(writeDoc("self.pdf", document(kEveryField)), {}), goldenChunks("alone"))
            << self.toStdString();
    }
}
