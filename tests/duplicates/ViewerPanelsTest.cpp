// The viewer panels' manager: the settings read from the store (invalid
// reader ids skipped, the defaults without the key), the kind chosen by
// extension, a panel kept for the same kind, freed for an empty name, and a
// notice wherever no viewer of the kind exists here.

#include "DuplicatePdfs.h"

#include "../ui/UiTestSupport.h"

#include "core/base/Registry.h"
#include "reader/panels/QuorReaders.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::reader;
using namespace tessivo::test;

namespace {

void storeReaders(const QStringList& tags, std::optional<int> internalViewer = std::nullopt)
{
    TRegistry reg(true);
    reg.DeleteKey(QString::fromLatin1(ReadersSettingsKey));
    if (internalViewer && reg.OpenKey(QStringLiteral("\\Software\\PDFTessivo\\Options"), true)) {
        reg.WriteInteger(QStringLiteral("InternalViewer"), *internalViewer);
        reg.CloseKey();
    }
    if (tags.isEmpty())
        return;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(ReadersSettingsKey), true));
    for (qsizetype i = 0; i < tags.size(); ++i)
        reg.WriteString(QStringLiteral("str%1").arg(i), tags[i]);
}

TEST(ViewerPanels, TagsAndExtensions)
{
    EXPECT_EQ(ReaderExtensionOf("/d/x.PDF#page=2"), ".pdf");
    EXPECT_EQ(ReaderExtensionOf("/d.e/name"), "");
    EXPECT_EQ(ReaderExtensionOf("/d/a.tar.GZ"), ".gz");
    for (const char* bad : {"<rID>0</rID>", "<rID>10</rID>", "<rID>x</rID>", "<exts>.pdf</exts>"})
        EXPECT_FALSE(TQuorReaderSettingsObj::FromTag(bad).has_value()) << bad;
    const auto s = TQuorReaderSettingsObj::FromTag("<RID> 4 </RID><EXTS>.PDF.tif</EXTS>");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->ReaderId, 4);
    EXPECT_EQ(s->Exts, ".pdf.tif");
}

TEST(ViewerPanels, KindsChosenByExtension)
{
    ensureApplication();
    const QString dir = testTempDir() + "/panels";
    QDir().mkpath(dir);
    const QString pdf = dir + "/a.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, duplicates_test::pdfWithTitle("Panel")));
    const QString text = dir + "/a.txt";
    ASSERT_TRUE(writeFileBytes(text, "plain text"));
    const QString chm = dir + "/a.chm";
    ASSERT_TRUE(writeFileBytes(chm, "ITSF"));
    const QString other = dir + "/a.xyz";
    ASSERT_TRUE(writeFileBytes(other, "data"));

    storeReaders({"<rID>2</rID><exts>.txt</exts>", "<rID>0</rID><exts>.xyz</exts>", "<rID>9</rID><exts>.pdf</exts>",
                  "<rID>4</rID><exts>.pdf.djvu</exts><path>/nonexistent/viewer</path>"});
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    host.resize(400, 300);
    host.show();
    TQuorReadersManager manager(&host);
    manager.SetParent(&host);
    manager.SetPreviewMode(true);
    manager.LoadSettings();
    ASSERT_EQ(manager.Settings().size(), 3u);

    const struct {
        QString file;
        int kind;
        const char* notice; // a part of the panel's notice; "" for none
    } cases[] = {
        {text, 2, ""},
        {pdf, 9, ""},
        {pdf + "#page=1", 9, "cannot be shown"}, // matched as .pdf; no file of that name
        {chm, 1, "not available in this build"},
        {other, 8, "not available in this build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        manager.OpenFile(c.file, 0, -1);
        EXPECT_EQ(manager.CurrentKind(), c.kind);
        EXPECT_EQ(manager.GetCurrentFileName(), c.file);
        ASSERT_NE(manager.CurrentPanel(), nullptr);
        EXPECT_EQ(manager.CurrentPanel()->parentWidget(), &host);
        if (*c.notice)
            EXPECT_TRUE(manager.CurrentPanel()->Notice().contains(c.notice))
                << manager.CurrentPanel()->Notice().toStdString();
        else
            EXPECT_EQ(manager.CurrentPanel()->Notice(), "");
    }
    // The same kind keeps its panel; an empty name frees it.
    manager.OpenFile(pdf, 0, -1);
    TCustomQuorReader* panel = manager.CurrentPanel();
    manager.OpenFile(dir + "/b.pdf", 0, -1);
    EXPECT_EQ(manager.CurrentPanel(), panel);
    manager.OpenFile(QString(), 0, -1);
    EXPECT_EQ(manager.CurrentPanel(), nullptr);
    EXPECT_EQ(manager.GetCurrentFileName(), "");

    // A viewer program that is not there: the panel says so and the
    // program's reader shows the file.
    manager.OpenFile(pdf, 0, 2);
    EXPECT_EQ(manager.CurrentKind(), 4);
    EXPECT_TRUE(manager.CurrentPanel()->Notice().contains("/nonexistent/viewer"))
        << manager.CurrentPanel()->Notice().toStdString();
    EXPECT_NE(manager.BuiltinReader(), nullptr);
    manager.OpenFile(QString(), 0, -1);

    // Without the key: the built-in reader first; the browser once.
    storeReaders({}, 0);
    manager.LoadSettings();
    ASSERT_GE(manager.Settings().size(), 2u);
    EXPECT_EQ(manager.Settings().front().ReaderId, 9);
    int browsers = 0;
    for (const TQuorReaderSettingsObj& s : manager.Settings())
        browsers += s.ReaderId == 2;
    EXPECT_EQ(browsers, 1);
    EXPECT_EQ(manager.Settings().back().ReaderId, 2);
}

} // namespace
