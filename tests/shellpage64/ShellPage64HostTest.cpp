// The "InfoEdit" page of the 64-bit library as the file manager shows it:
// tessivo-host opens the property sheet in the 64-bit view as a window, the
// window driver works the page (and the composer the real program shows),
// and pdfinfo, exiftool, qpdf, sha256sum and stat judge the files. The
// 32-bit library is registered beside it, as installed.

#include "../shellext32/ProgramMenuHost.h"
#include "../infoedit/InfoEditFixtures.h"

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/settings/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::test;
using tessivo::platform::RegistryView;
using tessivo::platform::RegKey;
using tessivo::platform::RootKey;

namespace {

// What identifies a file's bytes and its last write.
QString fileState(const QString& path)
{
    // The first 64 characters of sha256sum's output are the digest in hex; the path after it is
    // cut off. The %y time has fractions of a second, so a rewrite with the same bytes within one
    // second still shows as a change.
    return QString::fromUtf8(runProcess("sha256sum", {path}).out.left(64) + ' '
                             + runProcess("stat", {"-c", "%Y.%y", path}).out.trimmed());
}

QString exiftoolOf(const QString& path)
{
    // Tag names and values, without the file's own name.
    return QString::fromUtf8(runProcess("exiftool", {"-s", "-PDF:all", path}).out);
}

// What one host run gave. The arrays and addPages are taken from the JSON in run.out and stay
// empty where the host reported nothing.
struct Sheet {
    ProcessResult run;
    QJsonArray titles;  // the pages the handler added
    QJsonArray applies; // each apply's verdict
    QString addPages;   // AddPages' HRESULT
};

// Adds the 64-bit library and two sample documents to the base fixture's installation. Tests pass
// steps to sheet(), then compare its verdicts with the report and with the files on disk.
class ShellPage64Host : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        TESSIVO_REQUIRE_TOOL("qpdf");
        TESSIVO_REQUIRE_TOOL("exiftool");
        ProgramMenuHost::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
        // here, or the setup would carry on without its installation.
        if (HasFatalFailure())
            return;
        library64 = inst + "/libPDFTessivo64.so";
        // QFile::copy does not overwrite: a library already lying at the target would fail the
        // setup.
        ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo64.so"), library64));
        const ProcessResult r = in(64, {"--register", library64});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        a = docs + "/a.pdf";
        b = docs + "/b.pdf";
        // The two files differ in all three fields, so a value carried from one file to the other
        // would show.
        ASSERT_TRUE(writeFileBytes(a, pdfWithInfo("/Title (Alpha)/Subject (Sa)/Author (X)")));
        ASSERT_TRUE(writeFileBytes(b, pdfWithInfo("/Title (Beta)/Subject (Sb)/Author (Y)")));
        // Tests count the events in the report, so it must not hold any from before their first
        // sheet.
        QFile::remove(report);
    }
    void TearDown() override
    {
        in(64, {"--unregister", library64});
        ProgramMenuHost::TearDown();
    }

    static ProcessResult in(int view, const QStringList& args, const QStringList& env = {})
    {
        return runProcess(hostProgramPath(), QStringList{"--json", "--view", QString::number(view)} + args, 120000, {},
                          env);
    }

    // Writes the steps to the drive file, opens the sheet as a window and reads the first
    // handler's entry from the host's JSON. The file must be written before the host starts, and
    // each call replaces the earlier steps. The report is not cleared here: a test that reads it
    // after a second sheet removes it first. EXPECT is used because a function returning a value
    // cannot use ASSERT.
    Sheet sheet(int view, const QStringList& files, const QString& steps, const QStringList& env = {})
    {
        EXPECT_TRUE(writeFileBytes(drive, steps.toUtf8()));
        Sheet s;
        s.run = in(view, QStringList{"--sheet"} + files + QStringList{"--window"}, env);
        EXPECT_EQ(s.run.exitCode, 0) << s.run.out.toStdString() << s.run.err.toStdString();
        const QJsonObject h = jsonOf(s.run).value("handlers").toArray().at(0).toObject();
        s.titles = h.value("result").toArray();
        s.applies = h.value("applies").toArray();
        // A call is an array of its name and its result. If AddPages was not called, addPages
        // stays empty and matches no HRESULT.
        for (const QJsonValue& c : h.value("calls").toArray())
            if (c.toArray().at(0).toString() == "IShellPropSheetExt::AddPages")
                s.addPages = c.toArray().at(1).toString();
        return s;
    }

    // The controls of the last "dump" of the sheet.
    QJsonObject lastState() const
    {
        // Without any dump the result is an empty object, in which a control's text reads as empty
        // and its flags as false.
        const QList<QJsonObject> states = reportEvents(report, "state");
        return states.isEmpty() ? QJsonObject() : states.last().value("controls").toObject();
    }

    QString library64, a, b;
};

// The boxes cb1, cb2 and cb3 are Title, Subject and Author, which a.pdf holds as Alpha, Sa and X.
// The first sheet applies one real change; the second ends with the values the file already has.
TEST_F(ShellPage64Host, OneFileWritesWhatChangedAndNothingTwice)
{
    // A change, a change and back, and the file's own value retyped: only
    // the first is written.
    Sheet s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","set":{"cb1":"Alpha 漢字"}},
        {"window":"PropertySheet","set":{"cb3":"Other"}},
        {"window":"PropertySheet","set":{"cb3":"X"}},
        {"window":"PropertySheet","set":{"cb2":"Sa"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","set":{"cb1":"Alpha 漢字"}},
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","click":"OKBtn"}])json");
    EXPECT_EQ(s.titles, QJsonArray{"InfoEdit"});
    EXPECT_EQ(s.addPages, "0x00000000");
    // One verdict, from the Apply click. The title retyped after it equals what was just written,
    // so OK finds nothing pending and applies nothing.
    EXPECT_EQ(s.applies, QJsonArray{true});
    const auto info = pdfinfoOf(a);
    EXPECT_EQ(info.at("Title"), "Alpha 漢字");
    EXPECT_EQ(info.at("Author"), "X");
    EXPECT_EQ(info.at("Subject"), "Sa");
    EXPECT_TRUE(exiftoolOf(a).contains("Title                           : Alpha 漢字")) << exiftoolOf(a).toStdString();
    // qpdf --check exits with 0 only when it has neither errors nor warnings, so the written file
    // must still be well formed.
    EXPECT_EQ(runProcess("qpdf", {"--check", a}).exitCode, 0);
    // One file: no check boxes, no count; after the apply the written value
    // is the file's current one, so retyping it leaves Apply off.
    const QList<QJsonObject> states = reportEvents(report, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    // The first dump is taken before any step changes a box, so it shows the page as filled from
    // the file.
    const QJsonObject first = states[0].value("controls").toObject();
    EXPECT_FALSE(first.contains("chk1"));
    EXPECT_TRUE(first.value("cb1").toObject().value("enabled").toBool());
    EXPECT_EQ(first.value("cb1").toObject().value("text").toString(), "Alpha");
    EXPECT_FALSE(lastState().value("ApplyBtn").toObject().value("enabled").toBool());

    // A second sheet: values typed back to what the file holds write nothing.
    const QString before = fileState(a);
    QFile::remove(report);
    s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","set":{"cb3":"Z"}},
        {"window":"PropertySheet","set":{"cb3":"X"}},
        {"window":"PropertySheet","set":{"cb1":"Alpha 漢字"}},
        {"window":"PropertySheet","click":"OKBtn"}])json");
    EXPECT_TRUE(s.applies.isEmpty());
    // Digest and write time are both the same: the file was not even rewritten with equal content.
    EXPECT_EQ(fileState(a), before);
}

// With several files a field has to be checked before it is written. Author is checked and typed,
// Subject is checked with nothing typed, and Title is left alone, which covers setting, clearing
// and keeping in one apply.
TEST_F(ShellPage64Host, SeveralFilesWriteOnlyTheCheckedFields)
{
    const Sheet s = sheet(64, {a, b}, R"json([
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","set":{"chk3":true}},
        {"window":"PropertySheet","set":{"cb3":"Ana"}},
        {"window":"PropertySheet","set":{"chk2":true}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","dump":true}])json");
    EXPECT_EQ(s.applies, QJsonArray{true});
    const QList<QJsonObject> states = reportEvents(report, "state");
    ASSERT_EQ(states.size(), 2);
    const QJsonObject first = states[0].value("controls").toObject();
    EXPECT_EQ(first.value("FileNameInfo").toObject().value("text").toString(), "2 files selected");
    // Before any box is checked the value fields must be disabled. A name the dump does not have
    // is passed over.
    for (const char* n : {"cb1", "cb2", "cb3", "cb10"})
        if (first.contains(n))
            EXPECT_FALSE(first.value(n).toObject().value("enabled").toBool()) << n;
    EXPECT_FALSE(lastState().value("cb3").toObject().value("enabled").toBool()) << "disabled again after the apply";
    for (const QString& f : {a, b}) {
        SCOPED_TRACE(f.toStdString());
        const auto info = pdfinfoOf(f);
        EXPECT_EQ(info.at("Author"), "Ana");
        EXPECT_EQ(info.count("Subject"), 0u) << "an empty checked value clears the field";
        EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0);
        EXPECT_TRUE(exiftoolOf(f).contains("Author                          : Ana"));
    }
    // Title was not checked, so each file keeps its own: Alpha and Beta must not be made equal.
    EXPECT_EQ(pdfinfoOf(a).at("Title"), "Alpha");
    EXPECT_EQ(pdfinfoOf(b).at("Title"), "Beta");
}

TEST_F(ShellPage64Host, DatesInTheUsersFormatAndAnImpossibleOneRefused)
{
    struct Case {
        QString locale, typed, day;
    };
    // Both spellings mean 13 May 2021, day first in German and month first in American form. As 13
    // cannot be a month, reading one in the other's order could not give the expected day.
    for (const Case& c : {Case{"de_DE.UTF-8", "13.05.2021", "2021-05-13"}, Case{"en_US.UTF-8", "5/13/21", "2021-05-13"}}) {
        SCOPED_TRACE(c.locale.toStdString());
        // The file is written anew for each locale without a CreationDate, so the date found
        // afterwards comes from this round.
        ASSERT_TRUE(writeFileBytes(a, pdfWithInfo("/Title (Alpha)")));
        const Sheet s = sheet(64, {a},
                              QStringLiteral(R"json([
            {"window":"PropertySheet","set":{"cb7":"%1"}},
            {"window":"PropertySheet","click":"ApplyBtn"}])json")
                                  .arg(c.typed),
                              {"LC_ALL=" + c.locale, "TZ=UTC"});
        EXPECT_EQ(s.applies, QJsonArray{true}) << s.run.err.toStdString();
        // pdfinfo runs in the same zone as the sheet, or the day could shift across midnight.
        EXPECT_TRUE(pdfinfoOf(a, {"TZ=UTC"})["CreationDate"].startsWith(c.day)) << pdfinfoOf(a)["CreationDate"].toStdString();
    }
    const QString before = fileState(a);
    QFile::remove(report);
    // February 2024 has 29 days, so 31.02.2024 fits the German form but is no date. A valid title
    // change goes along with it: the refused date must hold that back too, which the unchanged
    // file state shows.
    const Sheet s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","set":{"cb1":"Changed"}},
        {"window":"PropertySheet","set":{"cb7":"31.02.2024"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","click":"CancelBtn"}])json",
                          {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(s.applies, QJsonArray{false});
    EXPECT_EQ(fileState(a), before);
    const QList<QJsonObject> messages = reportEvents(report, "message");
    ASSERT_EQ(messages.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(messages[0].value("text").toString(), "Invalid date");
    EXPECT_TRUE(lastState().value("ApplyBtn").toObject().value("enabled").toBool()) << "the page keeps its changes";
}

// Three sheets in turn: an expression typed into a field, one taken from the composer, and a
// composer that is cancelled. Each builds on the file as the one before left it.
TEST_F(ShellPage64Host, ExpressionsAndTheComposerGoToTheProgram)
{
    Sheet s = sheet(64, {a, b}, R"json([
        {"window":"PropertySheet","set":{"chk1":true}},
        {"window":"PropertySheet","set":{"cb1":"[Title] (rev)"}},
        {"window":"PropertySheet","click":"ApplyBtn"}])json");
    EXPECT_EQ(s.applies, QJsonArray{true});
    // [Title] is worked out for each file from its own title, so one expression gives two results:
    // Alpha becomes Alpha (rev) and Beta becomes Beta (rev).
    EXPECT_EQ(pdfinfoOf(a).at("Title"), "Alpha (rev)");
    EXPECT_EQ(pdfinfoOf(b).at("Title"), "Beta (rev)");
    // The first sheet's program run has to be over before its report and exit.txt are removed and
    // the next sheet starts.
    EXPECT_EQ(waitForProgramEnd(), 0);

    // The "." button: OK takes the composer's text (one program run a sheet:
    // every run reads the drive file from its start).
    QFile::remove(report);
    QFile::remove(inst + "/exit.txt");
    // btn3 opens the composer for cb3, the author. The title is Alpha (rev) since the first sheet,
    // so "[Title] by Ana" gives "Alpha (rev) by Ana".
    s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","click":"btn3"},
        {"window":"Composer","set":{"RenameFormula":"[Title] by Ana"}},
        {"window":"Composer","click":"Button1"},
        {"window":"PropertySheet","click":"ApplyBtn"}])json");
    EXPECT_EQ(s.applies, QJsonArray{true}) << s.run.err.toStdString();
    const QList<QJsonObject> shown = reportEvents(report, "shown", "Composer");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    // The composer must be handed the sheet's selection, here the one file.
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray{a});
    EXPECT_EQ(pdfinfoOf(a).at("Author"), "Alpha (rev) by Ana");

    // Cancel: the field keeps its text, nothing is pending or written.
    QFile::remove(report);
    const QString before = fileState(a);
    // Closing the composer's window counts as Cancel. Subject must still read Sa as set up, and
    // the OK that follows has nothing to apply.
    s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","click":"btn2"},
        {"window":"Composer","set":{"RenameFormula":"thrown away"}},
        {"window":"Composer","close":true},
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","click":"OKBtn"}])json");
    EXPECT_TRUE(s.applies.isEmpty());
    EXPECT_EQ(fileState(a), before);
    EXPECT_EQ(lastState().value("cb2").toObject().value("text").toString(), "Sa");
    EXPECT_FALSE(lastState().value("ApplyBtn").toObject().value("enabled").toBool());
}

// Files written before a later one failed do not make the apply a success:
// the page stays dirty and names the file left as it was.
TEST_F(ShellPage64Host, ALaterFileFailingKeepsThePageDirtyAndNamesTheFile)
{
    const QString damaged = docs + "/damaged.pdf", c = docs + "/c.pdf";
    // A PDF header with no objects after it: the file passes by name and first bytes, but its
    // information cannot be changed.
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.4\nno objects at all\n"));
    ASSERT_TRUE(writeFileBytes(c, pdfWithInfo("/Author (Z)")));
    const QString before = fileState(damaged);
    // The damaged file comes last, so a.pdf and c.pdf are already written when the apply fails.
    // Their new author stays; nothing is rolled back.
    const Sheet s = sheet(64, {a, c, damaged}, R"json([
        {"window":"PropertySheet","set":{"chk3":true}},
        {"window":"PropertySheet","set":{"cb3":"Ana"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","click":"CancelBtn"}])json");
    EXPECT_EQ(s.applies, QJsonArray{false});
    EXPECT_EQ(pdfinfoOf(a).at("Author"), "Ana");
    EXPECT_EQ(pdfinfoOf(c).at("Author"), "Ana");
    EXPECT_EQ(fileState(damaged), before);
    const QList<QJsonObject> messages = reportEvents(report, "message");
    // Two messages are expected: the first is just the damaged file's path, the second a text that
    // names this file and neither of the two written ones.
    ASSERT_EQ(messages.size(), 2) << readFileBytes(report).toStdString();
    EXPECT_EQ(messages[0].value("text").toString(), damaged);
    const QString named = messages[1].value("text").toString();
    EXPECT_TRUE(named.contains(damaged) && !named.contains(c) && !named.contains(a)) << named.toStdString();
    EXPECT_TRUE(lastState().value("ApplyBtn").toObject().value("enabled").toBool());
}

TEST_F(ShellPage64Host, WithoutEditMetadataThePageShowsButWritesNothing)
{
    // The setting has to be stored before the sheet opens, because the page runs in the host's own
    // process.
    ASSERT_EQ(runProbeWith({"settings-set", "HKLM\\Software\\PDFTessivo\\Options\\FeaturesState", "EditMetadata",
                            "dword", "0"})
                  .exitCode,
              0);
    const QString before = fileState(a);
    const Sheet s = sheet(64, {a}, R"json([
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","set":{"cb1":"Changed"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","click":"CancelBtn"}])json");
    // The Apply click gives the one refused verdict; Cancel adds none.
    EXPECT_EQ(s.applies, QJsonArray{false});
    EXPECT_EQ(fileState(a), before);
    // This dump comes before the change, so it shows that the page is still filled from the file
    // while editing is off.
    EXPECT_EQ(reportEvents(report, "state").at(0).value("controls").toObject().value("cb1").toObject().value("text"),
              "Alpha");
    const QList<QJsonObject> messages = reportEvents(report, "message");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("text").toString(), "You don't have permissions to execute this operation");
    runProbeWith({"settings-set", "HKLM\\Software\\PDFTessivo\\Options\\FeaturesState", "EditMetadata", "dword", "1"});
}

// Twelve authors are applied through the 64-bit page, then the box's list is read through both
// views.
TEST_F(ShellPage64Host, HistoriesAreOneListForBothViews)
{
    TInfoEditOpt o;
    o.MaxNumOfEntries = 10;
    SaveInfoEditSettings(o);
    QString steps = "[";
    // Each value gets its own Apply, so twelve entries reach the history one by one. Every pair
    // ends in a comma, which stays valid JSON because the OK step is added after the loop.
    for (int i = 1; i <= 12; ++i)
        steps += QStringLiteral(R"({"window":"PropertySheet","set":{"cb3":"v%1"}},)"
                                R"({"window":"PropertySheet","click":"ApplyBtn"},)")
                     .arg(i);
    steps += R"({"window":"PropertySheet","click":"OKBtn"}])";
    Sheet s = sheet(64, {a}, steps);
    EXPECT_EQ(s.applies.size(), 12);
    QJsonArray expected;
    // Newest first, from v12 down to v2. That is 11 entries, one more than MaxNumOfEntries; only
    // v1 has dropped out.
    for (int i = 12; i >= 2; --i)
        expected.append(QStringLiteral("v%1").arg(i));
    for (int view : {32, 64}) {
        SCOPED_TRACE(view);
        // Without this the second round could read the first view's dump and pass on it.
        QFile::remove(report);
        s = sheet(view, {a}, R"json([{"window":"PropertySheet","dump":true},
                                      {"window":"PropertySheet","click":"CancelBtn"}])json");
        EXPECT_EQ(lastState().value("cb3").toObject().value("items").toArray(), expected);
        EXPECT_EQ(lastState().value("cb3").toObject().value("text").toString(), "v12");
    }
}

// Two copies of one document get the same steps, one through each library, and other programs must
// then read the same information from both.
TEST_F(ShellPage64Host, CopiesEditedThroughEitherViewAgree)
{
    const auto fields = std::make_unique<TPDFMetadataFieldsList>();
    fields->AddStandardFields();
    fields->LoadDefinitions("Project=<pn>Project</pn>");
    fields->LoadDefinitions("Count=<pn>Count</pn><dt>1</dt>");
    fields->PrepareXMPMappings();
    // Saved before the sheets open, so that both libraries find the two custom fields, which the
    // steps reach as cb10 and cb11.
    SaveCustomFieldsDef(*fields, false);
    // All fields start with a value, so those the steps do not touch are compared as well.
    const QByteArray every = "/Title (T)/Subject (S)/Author (A)/Keywords (K)/Creator (C)/Producer (P)"
                             "/CreationDate (D:20200102030405Z)/ModDate (D:20200102030405Z)/Project (Old)/Count (1)";
    const QString c32 = docs + "/c32.pdf", c64 = docs + "/c64.pdf";
    ASSERT_TRUE(writeFileBytes(c32, pdfWithInfo(every)));
    ASSERT_TRUE(writeFileBytes(c64, pdfWithInfo(every)));
    // The steps replace a title with text outside Latin, clear the keywords, enter a date in PDF's
    // own notation with an offset, and fill the two custom fields.
    const QString steps = R"json([
        {"window":"PropertySheet","set":{"cb1":"Титул 標題"}},
        {"window":"PropertySheet","set":{"cb4":""}},
        {"window":"PropertySheet","set":{"cb7":"D:20240102030405+01'00'"}},
        {"window":"PropertySheet","set":{"cb10":"Apollo"}},
        {"window":"PropertySheet","set":{"cb11":"7"}},
        {"window":"PropertySheet","click":"OKBtn"}])json";
    // OK with changes pending applies them itself, so there is one verdict without an Apply click.
    EXPECT_EQ(sheet(32, {c32}, steps).applies, QJsonArray{true});
    EXPECT_EQ(sheet(64, {c64}, steps).applies, QJsonArray{true});
    auto info32 = pdfinfoOf(c32), info64 = pdfinfoOf(c64);
    EXPECT_EQ(info32.at("Title"), "Титул 標題");
    EXPECT_EQ(info32.count("Keywords"), 0u);
    // The fields must agree, not the length of the files, so the size is left out of the
    // comparison.
    info32.erase("File size");
    info64.erase("File size");
    EXPECT_EQ(info32, info64);
    EXPECT_EQ(exiftoolOf(c32), exiftoolOf(c64));
    EXPECT_TRUE(exiftoolOf(c64).contains("Apollo"));
    // An empty list takes the custom fields out again, so they do not reach later tests.
    SaveCustomFieldsDef(TPDFMetadataFieldsList(), false);
}

// Both libraries use these two keys. Removing one library must leave them for the other, and
// removing the second must delete them; both orders are tried.
TEST_F(ShellPage64Host, EitherLibraryUnregisteredFirstLeavesTheOthersEntries)
{
    const QString sheetKey = ".pdf\\ShellEx\\PropertySheetHandlers\\PDFTessivo";
    const QString columnKey = "Folder\\ShellEx\\ColumnHandlers\\{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}";
    for (bool thirtyTwoFirst : {true, false}) {
        SCOPED_TRACE(thirtyTwoFirst);
        const auto first = thirtyTwoFirst ? std::pair{32, library} : std::pair{64, library64};
        const auto second = thirtyTwoFirst ? std::pair{64, library64} : std::pair{32, library};
        ASSERT_EQ(in(first.first, {"--unregister", first.second}).exitCode, 0);
        for (const QString& k : {sheetKey, columnKey})
            EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, k)) << k.toStdString();
        // The other view still serves its page and its columns.
        const ProcessResult page = in(second.first, {"--sheet", a});
        // The page title tells which library answered: InfoEdit is the 64-bit one, PDF Metadata
        // the 32-bit one.
        EXPECT_EQ(jsonOf(page).value("handlers").toArray().at(0).toObject().value("result").toArray(),
                  QJsonArray{second.first == 64 ? "InfoEdit" : "PDF Metadata"})
            << page.out.toStdString();
        EXPECT_EQ(in(second.first, {"--columns", a}).exitCode, 0);
        EXPECT_NE(in(first.first, {"--columns", a}).exitCode, 0) << "nothing left in the unregistered view";
        ASSERT_EQ(in(second.first, {"--unregister", second.second}).exitCode, 0);
        for (const QString& k : {sheetKey, columnKey})
            EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, k)) << k.toStdString();
        // Both are registered again, so the next round starts from the same state and TearDown
        // finds what it has to undo.
        for (const auto& [view, lib] : {first, second})
            ASSERT_EQ(in(view, {"--register", lib}).exitCode, 0);
    }
}

} // namespace
