// The previewers the preview pane offers per file type: the previewer
// entry's text form, the list built from the settings store (the host's
// sample preview handler registered under a known class id), the choice per
// type and the PDF choice kept across windows.

#include "shellsvc/previewpane/PreviewPaneForm.h"

#include "core/text/StrUtils.h"
#include "platform/com/Guid.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>

#include <functional>

using namespace tessivo;
using namespace tessivo::shellsvc;
using namespace tessivo::test;
using tessivo::platform::RegKey;
using tessivo::platform::RootKey;
using tessivo::platform::com::ComPtr;

namespace {

// Known class ids (their case as kept): the sample handler stands under the
// first; the second is listed without any class key; the third names a
// library that is not on disk.
const QString kKnown1 = QStringLiteral("{DC6EFB56-9CFA-464D-8880-44885D7DC193}");
const QString kKnown2 = QStringLiteral("{CF822AB4-6DB5-4FDA-BC28-E61DF36D2583}");
const QString kKnown4 = QStringLiteral("{32a6a30d-c68e-4f7a-aa4c-2fa9011b0717}");
// Must stay out of the list KnownPreviewHandlers() returns. Its letters are capitals, so toLower()
// gives a different text, which lets a test see in what case an id was kept.
const QString kUnknown = QStringLiteral("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

void ensureApplication()
{
    // Static because QApplication refers to argc and argv for its whole life. The application is
    // made once and shared by the tests of the process.
    static int argc = 1;
    static char name[] = "tessivo-previewerchoice-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

QString samplePdf(const QString& name = QStringLiteral("a.pdf"))
{
    const QString path = testTempDir() + QLatin1Char('/') + name;
    // The content stream fills a black rectangle 160 wide and 40 high from (20, 80), so it spans x
    // 20 to 180 and y 80 to 120 of the 200 by 200 page. No font is involved.
    EXPECT_TRUE(writeFileBytes(path, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                               StreamObject("0 0 0 rg 20 80 160 40 re f")})));
    return path;
}

// PATH holds only a folder of ours while a pane is made: the outside viewer
// is found exactly when the test puts its stand-in there.
class PathFixture {
public:
    // Must be constructed before the Pane that is to see it. As a local declared earlier it is
    // also destroyed later, so PATH comes back only after the pane has gone.
    explicit PathFixture(bool withViewer)
    {
        m_saved = qgetenv("PATH");
        const QString bin = testTempDir() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        const QString viewer = bin + QStringLiteral("/zathura");
        if (withViewer) {
            // Only the presence of an executable file of this name counts for the lists; the
            // script itself does nothing and reports success.
            writeFileBytes(viewer, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            QFile::remove(viewer);
        }
        qputenv("PATH", QFile::encodeName(bin) + ":/bin:/usr/bin:" + m_saved);
        if (!withViewer)
            qputenv("PATH", QFile::encodeName(bin));
    }
    ~PathFixture() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

// Holds the form twice: container keeps the object alive, and form gives access to the members of
// its class. With the arrow a test reaches the form, with the dot the helpers of this struct.
struct Pane {
    Pane()
    {
        ensureApplication();
        form = new TPreviewPaneForm;
        container = ComPtr<IPreviewHandlerContainer>(static_cast<IPreviewHandlerContainer*>(form));
    }
    TPreviewPaneForm* operator->() const { return form; }
    HRESULT initFile(const QString& path)
    {
        return container->InitializeWithFile(reinterpret_cast<LPCWSTR>(path.utf16()), STGM_READ);
    }
    QStringList menuNames() const
    {
        // Rebuilds the menu for the current file type before reading it. The checked entry gets a
        // star, so "Builtin previewer*" says both that it is offered and that it is the one in
        // use.
        form->UpdatePreviewerMenu();
        QStringList names;
        for (QAction* a : form->ChoosePreviewerMnu->actions())
            names << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
        return names;
    }
    // The index must be valid, since -1 would become a huge size_t. The result refers into the
    // form's own list, so it must be copied if it is to outlive the pane or an addition to that
    // list.
    const TPDFReaderInfo& current() const { return form->Previewers()[size_t(form->CurrentPreviewerIndex())]; }
    TPreviewPaneForm* form;
    ComPtr<IPreviewHandlerContainer> container;
};

QString sampleLibrary()
{
    return builtProgram(QStringLiteral("tests/tools/host/sample/libtessivo-shell-sample.so"));
}

// The sample handler's library under a known class id, listed among the
// machine's preview handlers.
void registerSampleAs(const QString& clsid, const QString& name)
{
    // Two separate records are needed before the pane offers a handler: the class key that leads
    // to the library, and the entry in the machine's list. listOnly() writes just the second.
    const auto guid = platform::guidFromString(clsid);
    ASSERT_TRUE(guid);
    ASSERT_EQ(platform::com::registerInprocServer(*guid, name, sampleLibrary()), S_OK);
    ASSERT_EQ(platform::com::registerPreviewHandlerListEntry(*guid, name), S_OK);
}

void listOnly(const QString& clsid, const QString& name)
{
    auto k = RegKey::open(RootKey::LocalMachine, QLatin1String(kMachinePreviewHandlersKey), true);
    ASSERT_TRUE(k && k->writeString(clsid, name));
}

void remember(const QString& typeKey, const QString& clsid)
{
    // Stored for the machine under the extension with its dot, for example ".pdf". saveInUse()
    // below writes to the current user's settings instead, and its text is what ToText() produces.
    auto k = RegKey::open(RootKey::LocalMachine, QLatin1String(kRememberedHandlersKey), true);
    ASSERT_TRUE(k && k->writeString(typeKey, clsid));
}

void saveInUse(const QString& text)
{
    auto k = RegKey::open(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey), true);
    ASSERT_TRUE(k && k->writeString(QStringLiteral("InUsePrvHandler"), text));
}

} // namespace

TEST(PreviewerEntry, TextFormRoundTripsAndReadsForgivingly)
{
    // Out and back again.
    const TPDFReaderInfo entries[] = {
        {QStringLiteral("Builtin previewer"), 2, QString(), 0},
        {QStringLiteral("Sample"), 1, kKnown4, 0},
        {QStringLiteral("zathura"), 0, QStringLiteral("/usr/bin/zathura"), 6},
        {QStringLiteral("Ünïcode name"), 0, QString(), 1},
    };
    // The four entries cover each reader type, empty and filled data, and a name outside ASCII.
    for (const TPDFReaderInfo& e : entries) {
        const TPDFReaderInfo back = TPDFReaderInfo::Create(e.ToText());
        EXPECT_EQ(back.ReaderType, e.ReaderType);
        EXPECT_EQ(back.PluginType, e.PluginType);
        EXPECT_EQ(back.Data, e.Data);
        EXPECT_EQ(back.Name, e.Name);
    }
    // Fixes the tags and their order, which a round trip alone would not notice if writer and
    // reader changed together.
    EXPECT_EQ(entries[2].ToText(), QStringLiteral("<rt>0</rt><ft>6</ft><data>/usr/bin/zathura</data><name>zathura</name>"));

    // Read back from what a store may hold.
    struct Case {
        const char* why;
        QString text;
        // Kept as int although the entry's own numbers wrap at 256: 258 is read as 258 - 256 = 2,
        // and -1 as 255.
        int rt, ft;
        QString data, name;
    } cases[] = {
        {"a nil text", QString(), 0, 0, {}, {}},
        {"an empty text", QStringLiteral(""), 0, 0, {}, {}},
        {"tags in another case", QStringLiteral("<RT>1</RT><Ft>0</Ft><DATA>{A}</DATA><Name>x</Name>"), 1, 0,
         QStringLiteral("{A}"), QStringLiteral("x")},
        {"spaces around the values", QStringLiteral("<rt> 2 </rt><ft> 0</ft><data>  </data><name>  Built in  </name>"),
         2, 0, {}, QStringLiteral("Built in")},
        {"numbers that are not numbers", QStringLiteral("<rt>one</rt><ft>6x</ft><data>d</data>"), 0, 0,
         QStringLiteral("d"), {}},
        {"a missing tag", QStringLiteral("<rt>1</rt>"), 1, 0, {}, {}},
        {"a byte that wraps", QStringLiteral("<rt>258</rt><ft>-1</ft>"), 2, 255, {}, {}},
    };
    // A number counts only as a whole, so "6x" gives 0 and not 6. Tags match in either case,
    // blanks around a value are dropped, and a missing tag leaves its field at 0 or empty.
    for (const Case& c : cases) {
        const TPDFReaderInfo e = TPDFReaderInfo::Create(c.text);
        EXPECT_EQ(e.ReaderType, c.rt) << c.why;
        EXPECT_EQ(e.PluginType, c.ft) << c.why;
        EXPECT_EQ(e.Data, c.data) << c.why;
        EXPECT_EQ(e.Name, c.name) << c.why;
    }
}

TEST(PreviewerEntry, SamePreviewerRule)
{
    struct Case {
        const char* why;
        TPDFReaderInfo a, b;
        bool same;
    } cases[] = {
        {"two built-in entries, names differ", {QStringLiteral("a"), 2, QStringLiteral("x"), 0},
         {QStringLiteral("b"), 2, QString(), 5}, true},
        {"handlers of one class id", {QStringLiteral("a"), 1, kKnown1, 0}, {QStringLiteral("b"), 1, kKnown1, 0}, true},
        {"class ids in another case", {{}, 1, kKnown4, 0}, {{}, 1, kKnown4.toUpper(), 0}, false},
        {"outside viewers of one kind, paths differ", {{}, 0, QStringLiteral("/a"), 6}, {{}, 0, QStringLiteral("/b"), 6},
         true},
        {"outside viewers of two kinds", {{}, 0, {}, 0}, {{}, 0, {}, 1}, false},
        {"a handler and the reader", {{}, 1, {}, 0}, {{}, 2, {}, 0}, false},
    };
    // The table shows what decides for each reader type: for 2 the type alone, for 1 the class id
    // with its case, for 0 the plugin type without regard to the path. Names never count. Both
    // directions are asked because the rule has to be symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.SamePreviewer(c.b), c.same) << c.why;
        EXPECT_EQ(c.b.SamePreviewer(c.a), c.same) << c.why;
    }
}

TEST(PreviewerList, KnownHandlersKeepTheirCase)
{
    const QStringList& known = KnownPreviewHandlers();
    // Fatal because positions 3 and 8 are read next. The mixed case of the ids matters, since the
    // comparison of two handler entries is case sensitive.
    ASSERT_EQ(known.size(), 13);
    EXPECT_EQ(known[3], kKnown4);
    EXPECT_EQ(known[8], QStringLiteral("{3D3B1846-CC43-42ae-BFF9-D914083C2BA3}"));
}

TEST(PreviewerList, OnlyTheBuiltinPreviewerWithNothingInstalled)
{
    PathFixture path(false);
    Pane pane;
    ASSERT_EQ(pane->Previewers().size(), 1u);
    EXPECT_EQ(pane->Previewers()[0].ReaderType, 2);
    // -1 stands for no outside viewer, so the value must be checked before it is used as an index.
    EXPECT_EQ(pane->SumatraIndex(), -1);
    EXPECT_EQ(pane.menuNames(), QStringList{QStringLiteral("Builtin previewer*")});
}

TEST(PreviewerList, OffersOnlyHandlersWhoseServerExists)
{
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    listOnly(kKnown2, QStringLiteral("Listed without a class"));
    // A class key whose library is gone.
    const auto guid4 = platform::guidFromString(kKnown4);
    // Registering succeeds although the file is missing. It is the pane that has to look for the
    // library when it builds its list.
    ASSERT_EQ(platform::com::registerInprocServer(*guid4, QStringLiteral("gone"), testTempDir() + "/gone.so"), S_OK);
    listOnly(kKnown4, QStringLiteral("Library gone"));
    // A listed class that is not among the known ones.
    registerSampleAs(kUnknown, QStringLiteral("Not known"));

    PathFixture path(true);
    Pane pane;
    QStringList names;
    for (const TPDFReaderInfo& e : pane->Previewers())
        names << e.Name;
    // Of the four handlers written above only the first passes. The order is fixed as well: the
    // reader, then the handlers, then the outside viewer, which makes its index 2.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Builtin previewer"), QStringLiteral("Sample preview"),
                                  QStringLiteral("zathura")}));
    EXPECT_EQ(pane->Previewers()[1].Data, kKnown1);
    EXPECT_EQ(pane->Previewers()[2].ReaderType, 0);
    EXPECT_EQ(pane->Previewers()[2].PluginType, 6);
    EXPECT_TRUE(pane->Previewers()[2].Data.endsWith(QStringLiteral("/bin/zathura")));
    EXPECT_EQ(pane->SumatraIndex(), 2);
    // The PDF type offers every previewer in order.
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    EXPECT_EQ(pane.menuNames(), (QStringList{QStringLiteral("Builtin previewer*"), QStringLiteral("Sample preview"),
                                             QStringLiteral("zathura")}));
}

TEST(PreviewerList, SavedChoiceThenTheMachinesPdfHandlerThenTheBuiltin)
{
    struct Case {
        const char* why;
        QString saved;      // "InUsePrvHandler"
        QString machinePdf; // the machine's remembered ".pdf" handler
        QString expected;   // the data of the previewer chosen
        int expectedType;
    } cases[] = {
        {"a saved handler that is installed", TPDFReaderInfo{QStringLiteral("x"), 1, kKnown1, 0}.ToText(), QString(),
         kKnown1, 1},
        {"a saved handler no longer installed, the machine's .pdf value",
         TPDFReaderInfo{QStringLiteral("x"), 1, kKnown2, 0}.ToText(), kKnown1, kKnown1, 1},
        {"a saved handler no longer installed, no .pdf value",
         TPDFReaderInfo{QStringLiteral("x"), 1, kKnown2, 0}.ToText(), QString(), QString(), 2},
        {"the .pdf value names nothing installed", QString(), kKnown2, QString(), 2},
        {"a saved outside viewer without one", TPDFReaderInfo{QStringLiteral("x"), 0, QString(), 6}.ToText(),
         QString(), QString(), 2},
    };
    // Only kKnown1 gets a server, so kKnown2 plays the handler that is no longer installed in the
    // cases above.
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    PathFixture path(false);
    for (const Case& c : cases) {
        // Both keys are cleared for each case, because the previous case, or the window it closed,
        // may have left values that would decide this one.
        RegKey::remove(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey));
        RegKey::remove(RootKey::LocalMachine, QLatin1String(kRememberedHandlersKey));
        // A null text means that the value is not written at all, which differs from storing an
        // empty one.
        if (!c.saved.isNull())
            saveInUse(c.saved);
        if (!c.machinePdf.isEmpty())
            remember(QStringLiteral(".pdf"), c.machinePdf);
        // Made only after the settings are in place. The choice is checked before a file is given,
        // so it must come from the construction of the form.
        Pane pane;
        EXPECT_EQ(pane.current().ReaderType, c.expectedType) << c.why;
        EXPECT_EQ(pane.current().Data, c.expected) << c.why;
        // The PDF list's choice agrees: the checked item is the current one.
        EXPECT_TRUE(pane.menuNames().contains(pane.current().Name + QStringLiteral("*"))) << c.why;
        pane->Unload();
    }
}

TEST(PreviewerList, TypesWithoutPreviewersAndRecordedHandlers)
{
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    // The sample recorded for two types; an unknown handler for two others.
    remember(QStringLiteral(".tif"), kKnown1);
    // Recorded in lower case on purpose: the entry added later must carry the id exactly as it
    // stands in the store.
    remember(QStringLiteral(".aaa"), kUnknown.toLower());
    remember(QStringLiteral(".bbb"), kUnknown.toLower());
    PathFixture path(true);
    Pane pane;
    const size_t before = pane->Previewers().size();
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    // Moves away from the default at index 0, so that the next step can tell a previewer that
    // stayed from one that was reset.
    ASSERT_TRUE(pane->SelectSavedPreviewer(pane->Previewers()[1]));

    // A type nothing shows: an empty list, and the previewer stays.
    ASSERT_TRUE(pane->ChoosePreviewerForFile(QStringLiteral("/x/notes.unknownext"), true));
    EXPECT_TRUE(pane->FileTypeReaders()[size_t(pane->CurrentFileType())].second.Items.empty());
    EXPECT_EQ(pane->CurrentPreviewerIndex(), 1);
    EXPECT_TRUE(pane.menuNames().isEmpty());

    // A recorded handler not among the known ones: appended once, offered
    // for each type that records it, named after the first type.
    ASSERT_TRUE(pane->ChoosePreviewerForFile(QStringLiteral("/x/one.aaa"), false));
    ASSERT_TRUE(pane->ChoosePreviewerForFile(QStringLiteral("/x/two.bbb"), false));
    // Two types recorded the same id, yet the list grew by one. The entry keeps the name it got
    // from .aaa, so the menu for .bbb shows that name too.
    ASSERT_EQ(pane->Previewers().size(), before + 1);
    const TPDFReaderInfo& added = pane->Previewers().back();
    EXPECT_EQ(added.Data, kUnknown.toLower());
    EXPECT_EQ(added.Name, QStringLiteral(".aaa Preview Handler"));
    EXPECT_EQ(pane.menuNames(), QStringList{QStringLiteral(".aaa Preview Handler*")});

    // Extensions without regard to case: the outside viewer is offered for
    // "REPORT.TIF" as for "report.tif", with the recorded handler after it.
    ASSERT_TRUE(pane->ChoosePreviewerForFile(QStringLiteral("/x/REPORT.TIF"), false));
    // Items holds indexes into Previewers(). With the viewer at 2 and the sample at 1 the expected
    // list is 2, 1, or 0, 2, 1 when the reader of this build shows .tif itself.
    const std::vector<int>& tif = pane->FileTypeReaders()[size_t(pane->CurrentFileType())].second.Items;
    const bool readerShowsTif = ExtInList(QStringLiteral(".tif"), pane->BuiltinExtensions());
    std::vector<int> expected;
    if (readerShowsTif)
        expected.push_back(0);
    expected.push_back(pane->SumatraIndex());
    expected.push_back(1);
    EXPECT_EQ(tif, expected);
}

TEST(PreviewerList, ANonPdfChoiceIsForgottenWithTheWindow)
{
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    remember(QStringLiteral(".tif"), kKnown1);
    PathFixture path(true);
    const QString tif = testTempDir() + QStringLiteral("/scan.tif");
    ASSERT_TRUE(writeFileBytes(tif, "II*\0"));
    {
        Pane pane;
        pane.initFile(tif);
        ASSERT_TRUE(pane->ChoosePreviewerByName(QStringLiteral("Sample preview")));
        EXPECT_EQ(pane.current().Data, kKnown1);
        // Another type and back: the choice holds while the window lives.
        ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
        // The PDF keeps its own choice, the reader, although the sample was picked for .tif a
        // moment before. Each type remembers separately.
        EXPECT_EQ(pane.current().ReaderType, 2);
        pane.initFile(tif);
        EXPECT_EQ(pane.current().Data, kKnown1);
        pane->Unload();
    }
    Pane again;
    again.initFile(tif);
    EXPECT_NE(again.current().Data, kKnown1) << "the choice for .tif went with the window";
    // The key itself must exist, since the first window wrote its other options there when it
    // went. That makes the missing value below meaningful.
    const auto key = RegKey::open(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey), false, false);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->valueExists(QStringLiteral("InUsePrvHandler"))) << "only a PDF's previewer is kept";
}

TEST(PreviewerList, ThePdfChoiceSurvivesARestart)
{
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    PathFixture path(true);
    const QString pdf = samplePdf();
    // In the second round the store already holds the first round's choice, so saving must also
    // replace an older value.
    for (const QString& name : {QStringLiteral("zathura"), QStringLiteral("Sample preview")}) {
        TPDFReaderInfo chosen;
        {
            Pane pane;
            ASSERT_EQ(pane.initFile(pdf), S_OK);
            ASSERT_TRUE(pane->ChoosePreviewerByName(name)) << name.toStdString();
            // A copy, because current() refers into the form, which is gone after this block.
            chosen = pane.current();
            pane->Unload();
        }
        // Another process reads the store, so the value must have been written out and not merely
        // be held in this one.
        const ProcessResult dump = runProbe(
            {QStringLiteral("settings-dump"), QStringLiteral("HKCU\\") + QLatin1String(kPreviewPaneSettingsKey)});
        ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
        // Each line of the dump is name, type and value with tabs between them; type 1 is a string
        // (REG_SZ).
        EXPECT_TRUE(QString::fromUtf8(dump.out).contains(QStringLiteral("InUsePrvHandler\t1\t") + chosen.ToText()))
            << dump.out.toStdString();
        Pane again;
        EXPECT_TRUE(again.current().SamePreviewer(chosen)) << name.toStdString();
        // Checked on its own, since SamePreviewer does not compare names.
        EXPECT_EQ(again.current().Name, name);
        ASSERT_EQ(again.initFile(pdf), S_OK);
        EXPECT_TRUE(again.current().SamePreviewer(chosen)) << "the PDF list keeps the saved choice";
        again->Unload();
    }
}

TEST(PreviewerList, ProbeListsPreviewersAndTypes)
{
    registerSampleAs(kKnown1, QStringLiteral("Sample preview"));
    // PATH is left alone here, so the list may also hold a viewer installed on the machine. The
    // checks therefore look for single pieces of text and not for a complete list.
    const ProcessResult run = runProbe({QStringLiteral("preview-pane"), samplePdf(), QStringLiteral("--previewers")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(QStringLiteral("\"previewers\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(kKnown1)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"selected\""))) << out.toStdString();
}
