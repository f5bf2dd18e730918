// The handler data module: the extension filter and the selection filter
// (the facts belong to each request), the feature check with its refusal,
// the configuration reload (custom fields, the indexer's host, property
// keys, the language), the manager's semaphore, and reloads while eight
// threads read the configuration (meant for the ThreadSanitizer preset too).

#include "ShellExtTestSupport.h"

#include "core/config/ConfigurationMan.h"
#include "core/text/TextHash.h"
#include "core/ui/Translator.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "core/config/ConfigSignal.h"
#include "platform/propsys/PropSys.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/ShellHandlers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

// These subkeys carry no hive. The first argument of the setDWord, setString and setBinary helpers
// picks it: true writes to the machine's settings, false to the user's.
const QString kFeatures = QStringLiteral("Software\\PDFTessivo\\Options\\FeaturesState");
// The value FieldsDef under this key holds one definition per line, such as "Due=DueDate", and is
// written as binary data, not as a string.
const QString kCustomFields = QStringLiteral("Software\\PDFTessivo\\Options\\CustomFields");
const QString kPropertiesMap = QStringLiteral("Software\\PDFTessivo\\Options\\PropertiesMap");

// Each test makes its own module and frees it, whatever happens.
struct Module {
    // The module is global to the process and this struct holds no data, so two of them must not
    // overlap in scope. Settings a test wants in the first configuration have to be written before
    // this line runs; later changes need a reload.
    Module() { CreateShellExtDataModule(); }
    ~Module() { FreeShellExtDataModule(); }
    // The raw pointer keeps nothing alive. A thread that uses it has to be joined before the
    // Module leaves its scope.
    TShellExtDataModule* operator->() const { return ShellExtDataModule().get(); }
};

// Every test starts from settings without the program's keys, also when the
// tests share one process.
class DataModule : public ::testing::Test {
protected:
    // Both hives are emptied because the tests cover settings that come from the machine, from the
    // user, or from one when the other has none. The image extension list is cached outside the
    // settings, so removing the keys alone would leave a list from an earlier test.
    void SetUp() override
    {
        RegKey::remove(RootKey::CurrentUser, "Software\\PDFTessivo");
        RegKey::remove(RootKey::LocalMachine, "Software\\PDFTessivo");
        ResetWICImageExtensionsCache();
    }
};

// An extension has to fill a whole entry between two dots, so ".tif" is not found in ".tiff.", and
// case is ignored on both sides. A name without extension matches where two dots stand together,
// as in ".pdf..txt.", but not in ".pdf.". An empty list matches nothing here; FilterSelection, in
// contrast, takes an empty filter to mean every file.
TEST_F(DataModule, MatchesExtensionList)
{
    struct Row {
        const char* extension;
        const char* filter;
        bool in;
    };
    const Row rows[] = {
        {"", ".pdf.", false},         {"", ".pdf..txt.", true},    {"", "..", true},
        {".pdf", ".pdf.", true},      {".pdf", ".pdf.txt.", true}, {".txt", ".pdf.txt.", true},
        {".pd", ".pdf.", false},      {".df", ".pdf.", false},     {".PDF", ".pdf.", true},
        {".pdf", ".PDF.TXT.", true},  {".tif", ".tiff.", false},   {".tiff", ".tif.tiff.", true},
        {".pdf", "", false},          {".pdfx", ".pdf.", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MatchesExtensionList(row.extension, row.filter), row.in)
            << "'" << row.extension << "' in '" << row.filter << "'";
}

class Selection : public DataModule {
protected:
    void SetUp() override
    {
        // The base fixture goes first so that the settings are clean; overriding SetUp would
        // otherwise skip it.
        DataModule::SetUp();
        dir = testTempDir() + "/sel";
        // A folder whose name looks like a PDF file, next to one without extension, shows where
        // the filter treats folders by their name and where by being folders.
        ASSERT_TRUE(QDir().mkpath(dir + "/x.pdf"));
        ASSERT_TRUE(QDir().mkpath(dir + "/plain"));
        // The files hold a single byte, so the kinds the tests expect can come from the names
        // alone, not from the content.
        for (const char* name : {"a.pdf", "B.PDF", "c.jpg", "d.gif", "e.epub", "f", "g.txt", "h.heic"})
            ASSERT_TRUE(writeFileBytes(dir + "/" + name, "x"));
    }
    // The result keeps the order of the names. It builds both the input and the expected list, so
    // comparing the two checks the order of the kept entries as well.
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& n : names)
            out << dir + "/" + n;
        return out;
    }
    QString dir;
};

TEST_F(Selection, FilterKeepsAndClassifies)
{
    Module module;
    // An entry names a file or folder of the fixture. The fields from kept onwards are
    // expectations: the remaining list, the combined kind bits, the class, the extension of the
    // first kept entry, and whether a kept entry was a folder.
    struct Row {
        const char* what;
        QStringList entries;
        const char* filter;
        bool folders;
        QStringList kept;
        int kinds;
        int selClass;
        const char* firstExt;
        bool folderFound;
    };
    // The facts describe what was kept, not what was passed in. With c.jpg, a.pdf, f and B.PDF
    // under the PDF filter, a.pdf and B.PDF remain, so Kinds has no image bit and FirstExt is
    // ".pdf" although a JPEG came first. SelClass follows the first kept entry: 1 for a PDF name,
    // 2 for an image, 0 for anything else. Folders pass or fail by the flag and skip the extension
    // filter, which is why "plain" survives ".pdf.".
    const Row rows[] = {
        {"two folders, folders not kept", {"x.pdf", "plain"}, "", false, {}, 0, 0, "", false},
        {"two folders kept", {"x.pdf", "plain"}, "", true, {"x.pdf", "plain"}, skPDF, 1, ".pdf", true},
        {"the PDF filter", {"c.jpg", "a.pdf", "f", "B.PDF"}, PDFFilter, false, {"a.pdf", "B.PDF"}, skPDF, 1, ".pdf", false},
        {"no filter keeps every file", {"a.pdf", "c.jpg", "d.gif", "e.epub", "f"}, "", false,
         {"a.pdf", "c.jpg", "d.gif", "e.epub", "f"}, skPDF | skImage | skConvertible, 1, ".pdf", false},
        {"an image first", {"c.jpg", "a.pdf"}, "", false, {"c.jpg", "a.pdf"}, skPDF | skImage, 2, ".jpg", false},
        {"a GIF is image and convertible", {"d.gif"}, "", false, {"d.gif"}, skImage | skConvertible, 2, ".gif", false},
        {"a convertible non-image first", {"e.epub", "c.jpg"}, "", false, {"e.epub", "c.jpg"}, skImage | skConvertible,
         0, ".epub", false},
        {"a list with two dots keeps names without extension", {"f", "g.txt", "a.pdf"}, ".pdf..", false, {"f", "a.pdf"},
         skPDF, 0, "", false},
        {"folders and a filter", {"plain", "g.txt", "x.pdf", "a.pdf"}, ".pdf.", true, {"plain", "x.pdf", "a.pdf"},
         skPDF, 0, "", true},
        {"nothing kept clears the first extension", {"g.txt", "plain"}, ".pdf.", false, {}, 0, 0, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QStringList list = paths(row.entries);
        TSelectionFacts facts;
        // Leftover values are planted on purpose: the row that keeps nothing must come back with
        // an empty extension and no kinds, which shows that the facts are reset and not merely
        // added to.
        facts.FirstExt = "stale";
        facts.Kinds = 0xFF;
        // The list is filtered in place and the return value is its new length, so each row needs
        // a list of its own.
        const int n = module->FilterSelection(list, QString::fromLatin1(row.filter), row.folders, facts);
        EXPECT_EQ(list, paths(row.kept));
        EXPECT_EQ(n, row.kept.size());
        EXPECT_EQ(facts.Kinds, row.kinds);
        EXPECT_EQ(facts.SelClass, row.selClass);
        EXPECT_EQ(facts.FirstExt, QString::fromLatin1(row.firstExt));
        EXPECT_EQ(facts.FolderFound, row.folderFound);
    }
}

TEST_F(Selection, TheImageListOfTheSettingsCounts)
{
    setString(false, "Software\\PDFTessivo\\PDFTools\\Merge", "WICImgFileExts", ".heic.");
    // The setting has just changed, and a list cached before that would not contain ".heic.".
    ResetWICImageExtensionsCache();
    Module module;
    QStringList list = paths({"h.heic"});
    TSelectionFacts facts;
    EXPECT_EQ(module->FilterSelection(list, {}, false, facts), 1);
    EXPECT_EQ(facts.Kinds, skImage);
    EXPECT_EQ(facts.SelClass, 2);
    // Drops the list with ".heic." so that later code in the same process does not classify by
    // this test's setting.
    ResetWICImageExtensionsCache();
}

// Two menus built at once: each request keeps the facts of its own selection.
TEST_F(Selection, FactsBelongToTheirRequest)
{
    Module module;
    std::atomic<int> wrong{0};
    // The list and the facts are local to each round; the module is the one object both threads
    // share. Mismatches are counted in an atomic and checked after the joins.
    auto run = [&](const QStringList& entries, int kinds, const QString& firstExt) {
        for (int i = 0; i < 300; ++i) {
            QStringList list = paths(entries);
            TSelectionFacts facts;
            module->FilterSelection(list, {}, false, facts);
            if (facts.Kinds != kinds || facts.FirstExt != firstExt)
                ++wrong;
        }
    };
    // The two threads expect opposite facts, so a value that leaked from one request into the
    // other would be counted as wrong.
    std::thread a(run, QStringList{"a.pdf"}, int(skPDF), QStringLiteral(".pdf"));
    std::thread b(run, QStringList{"c.jpg"}, int(skImage), QStringLiteral(".jpg"));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DataModule, CheckFeatureReadsTheMachinesSwitches)
{
    struct Row {
        const char* what;
        // A bit number, not a mask: CheckFeature takes it as it is, while Features is tested with
        // 1u shifted by it.
        int bit;
        std::function<void()> set;
        bool on;
    };
    // A feature is on unless the machine's settings hold a DWORD of exactly 0 under its name.
    // Other types do not switch it off, even when they look like zero, and neither does the user's
    // hive.
    const Row rows[] = {
        {"DWORD 0 is off", ftMerge, [] { setDWord(true, kFeatures, "Merge", 0); }, false},
        {"DWORD 1 is on", ftSplit, [] { setDWord(true, kFeatures, "Split", 1); }, true},
        {"any other DWORD is on", ftStamp, [] { setDWord(true, kFeatures, "Stamp", 7); }, true},
        {"the string \"0\" is on", ftRename, [] { setString(true, kFeatures, "Rename", "0"); }, true},
        {"a binary zero is on", ftRotate, [] { setBinary(true, kFeatures, "Rotate", QByteArray(4, '\0')); }, true},
        {"no value is on", ftInsert, [] {}, true},
        {"the user's DWORD 0 does not count", ftAnonymize, [] { setDWord(false, kFeatures, "Anonymize", 0); }, true},
        {"names compare without regard to case", ftExtractText,
         [] { setDWord(true, kFeatures, "extracttext", 0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Settings of earlier rows stay in place, so every row uses a different feature. The probe
        // calls after the loop rely on this too: Merge is still 0 and Split still 1.
        row.set();
        QString message;
        // No module exists at this point of the round, so the answer has to come straight from the
        // settings. The same question is asked again below once a module has loaded its
        // configuration.
        EXPECT_EQ(TShellExtDataModule::CheckFeature(row.bit, false, false, &message), row.on) << "without a module";
        // The message is filled on refusal and stays empty when the feature is on.
        EXPECT_EQ(message.isEmpty(), row.on);
        Module module;
        EXPECT_EQ(TShellExtDataModule::CheckFeature(row.bit, false, false), row.on) << "from the module";
        EXPECT_EQ(bool(module->Config()->Features & (1u << row.bit)), row.on);
    }
    // Through the probe, as one line.
    ProcessResult r = runProbeWith({"shellext", "feature", QString::number(ftMerge)});
    EXPECT_EQ(r.out, "0 You don't have permissions to execute this operation\n");
    r = runProbeWith({"shellext", "feature", QString::number(ftSplit)});
    EXPECT_EQ(r.out, "1\n");
}

// The second argument asks for a fresh read. Stamp starts on; after the DWORD 0 is written, the
// plain check still answers from the loaded configuration, the fresh one already refuses, and the
// reload brings the two into line.
TEST_F(DataModule, CheckFeatureFreshOrFromTheConfiguration)
{
    Module module;
    EXPECT_TRUE(TShellExtDataModule::CheckFeature(ftStamp, false, false));
    setDWord(true, kFeatures, "Stamp", 0);
    EXPECT_TRUE(TShellExtDataModule::CheckFeature(ftStamp, false, false)) << "the module's set until a reload";
    EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftStamp, true, false)) << "fresh reads the settings";
    module->ReloadConfiguration();
    EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftStamp, false, false));
}

TEST_F(DataModule, TheRefusalIsTranslatedAndShown)
{
    // A language beside the library, chosen in the settings.
    const QString folder = testTempDir() + "/program/";
    ASSERT_TRUE(QDir().mkpath(folder + "Lang"));
    // Translations are looked up by the hash of the English text, so the keys are computed here
    // instead of written out. The byte FC is "ü" in code page 1252; the test later expects it as
    // proper Unicode, which proves that the Codepage line is obeyed.
    ASSERT_TRUE(writeFileBytes(folder + "Lang/German.lng",
                               "[Config]\r\nCodepage=1252\r\nLanguage=Deutsch\r\n[InfoFields]\r\n"
                                   + TextHashKey(QByteArray(FeatureRefusedText)).toLatin1()
                                   + "=\"Keine Berechtigung f\xfcr diese Aktion\"\r\n"
                                   + TextHashKey(QByteArray("Error")).toLatin1() + "=\"Fehler\"\r\n"));
    Translator().SetProgramFolder(folder);
    setDWord(true, kFeatures, "Merge", 0);
    Module module;
    QString message;
    EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftMerge, false, false, &message));
    // No language is chosen yet, so the English source text comes back although the German file is
    // already in place.
    EXPECT_EQ(message, QLatin1String(FeatureRefusedText));

    // The settings helper gets the key without its first character, while ReloadFromRegistry takes
    // it whole. The value joins the file's base name with the Language entry of its [Config]
    // section.
    setString(false, QString(TranslatorKey).mid(1), "LangFile", "German [Deutsch]");
    module->ReloadConfiguration();
    EXPECT_EQ(Translator().LanguageName(), "German [Deutsch]");
    EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftMerge, false, false, &message));
    EXPECT_EQ(message, QString::fromUtf8("Keine Berechtigung für diese Aktion"));
    // The same language again loads nothing.
    EXPECT_FALSE(Translator().ReloadFromRegistry(QLatin1String(TranslatorKey)));

    // Shown, with nobody to answer, as one line on standard error; the same
    // without a widget application when a person could answer.
    for (const char* interactive : {"1", "0"}) {
        qputenv("TESSIVO_NONINTERACTIVE", interactive);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftMerge, false, true));
        // The caption in front of the colon is the translation of "Error", so both entries of the
        // language file are used.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fehler: Keine Berechtigung für diese Aktion\n");
    }
    // The loop ended with "0"; later tests in this process must not inherit that.
    qputenv("TESSIVO_NONINTERACTIVE", "1");

    // Switching back must drop the loaded German texts, not just stop loading new ones.
    setString(false, QString(TranslatorKey).mid(1), "LangFile", "embedded [English]");
    module->ReloadConfiguration();
    EXPECT_FALSE(TShellExtDataModule::CheckFeature(ftMerge, false, false, &message));
    EXPECT_EQ(message, QLatin1String(FeatureRefusedText));
}

// The published keys of the eleven standard columns.
const QStringList kStandardKeys = {
    "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 2",   "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 3",
    "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 4",   "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 5",
    "{E09F9154-B6DC-4880-933B-C965A848B489} 100", "{E09F9154-B6DC-4880-933B-C965A848B489} 101",
    "{E09F9154-B6DC-4880-933B-C965A848B489} 102", "{E09F9154-B6DC-4880-933B-C965A848B489} 103",
    "{E09F9154-B6DC-4880-933B-C965A848B489} 104", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 14",
    "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE} 4",
};

// A column without a key is written as "null" instead of being skipped, so positions in the list
// still match the column indexes.
QStringList keysOf(const QJsonObject& config)
{
    QStringList out;
    for (const QJsonValue& v : config.value("propertyKeys").toArray())
        out << (v.isNull() ? QStringLiteral("null") : v.toString());
    return out;
}

QStringList customFields(const QJsonObject& config)
{
    QStringList out;
    for (const QJsonValue& v : config.value("fields").toArray())
        out << v.toString();
    // Nine standard fields come before the custom ones. The key list has eleven standard entries,
    // so the two lists do not share the same offset.
    return out.mid(9);
}

TEST_F(DataModule, ReloadTakesFieldsFromTheMachineElseTheUser)
{
    struct Row {
        const char* what;
        const char* machine; // custom field definitions; nullptr: none
        const char* user;
        bool indexerHost;
        QStringList fields;
    };
    // The hives are never merged: with definitions in both, the machine's win and "Mine"
    // disappears. In the indexer's host the user's are ignored even when the machine has none,
    // which leaves an empty list.
    const Row rows[] = {
        {"machine first", "Due=DueDate\r\nClient=Client", "Mine=Mine", false, {"Due", "Client"}},
        {"the user's when the machine has none", nullptr, "Mine=Mine\r\nOther=Other", false, {"Mine", "Other"}},
        {"none at all", nullptr, nullptr, false, {}},
        {"the indexer's host: the machine's", "Due=DueDate", "Mine=Mine", true, {"Due"}},
        {"the indexer's host never takes the user's", nullptr, "Mine=Mine", true, {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A settings root for each row keeps the definitions of one row from showing up in the
        // next, notably in the rows where a hive must have none.
        const QString root = testTempDir() + QStringLiteral("/root%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(root));
        QStringList env{"TESSIVO_CONFIG_ROOT=" + root};
        if (row.indexerHost)
            env << "TESSIVO_INDEXER_HOST=1";
        for (const auto& [hive, defs] : {std::pair("HKLM", row.machine), std::pair("HKCU", row.user)}) {
            // A null pointer means that the value is absent, which is not the same as writing an
            // empty one.
            if (!defs)
                continue;
            // The definitions travel as hex because the value is binary and contains line breaks.
            const ProcessResult set = runProbeWith(
                {"settings-set", QString(hive) + "\\" + kCustomFields, "FieldsDef", "hex", QByteArray(defs).toHex()}, env);
            ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
        }
        const ProcessResult r = runProbeWith({"shellext", "config"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject config = jsonOf(r);
        EXPECT_EQ(config.value("indexerHost"), row.indexerHost);
        EXPECT_EQ(customFields(config), row.fields);
        EXPECT_EQ(config.value("customCount"), int(row.fields.size()));
        // Custom fields have no key until a property schema describes them.
        QStringList keys = kStandardKeys;
        // With "Due" and "Client" the list has 13 entries, the eleven standard keys and then two
        // nulls.
        for (int i = 0; i < row.fields.size(); ++i)
            keys << "null";
        EXPECT_EQ(keysOf(config), keys);
    }
}

TEST_F(DataModule, PropertyKeysFollowTheMapAndTheSchemas)
{
    setBinary(true, kCustomFields, "FieldsDef", "Reviewer=Reviewer\r\nDue=DueDate");
    // The first custom field described by a registered schema.
    const QString schema = testTempDir() + "/custom.propdesc";
    ASSERT_TRUE(writeFileBytes(
        schema, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<schema xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">"
                "<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">"
                "<propertyDescription name=\"PDFTessivo.PDF.Reviewer\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\""
                " propID=\"105\"><typeInfo type=\"String\"/></propertyDescription>"
                "</propertyDescriptionList></schema>"));
    // The schema is registered before the module is made, so the first configuration can already
    // resolve the key of the Reviewer field.
    ASSERT_EQ(PSRegisterPropertySchema(reinterpret_cast<LPCWSTR>(schema.utf16())), S_OK);
    // The map sends the title's column to the subject and the version's to a
    // name the catalogue lacks.
    setString(true, kPropertiesMap, "System.Title", "System.Subject");
    setString(true, kPropertiesMap, "System.FileVersion", "No.Such.Property");

    Module module;
    const auto config = module->Config();
    ASSERT_EQ(config->CustomCount, 2);
    // Eleven standard columns and two custom ones: Reviewer is column 11 and Due column 12.
    ASSERT_EQ(config->PropertyKeys.size(), 13u);
    auto key = [](const char* fmtid, DWORD pid) { return PROPERTYKEY{*guidFromString(std::string_view(fmtid)), pid}; };
    const PROPERTYKEY subject = key("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 3);
    // The title's column now has the subject's key, and the subject's own column keeps it, so
    // columns 0 and 1 hold the same key.
    EXPECT_EQ(config->PropertyKeys[0], std::optional<PROPERTYKEY>(subject));
    EXPECT_EQ(config->PropertyKeys[1], std::optional<PROPERTYKEY>(subject));
    // A mapped name that cannot be resolved leaves the column without a key; it does not fall back
    // to the column's standard one.
    EXPECT_FALSE(config->PropertyKeys[10]);
    const PROPERTYKEY reviewer = key("{E09F9154-B6DC-4880-933B-C965A848B489}", 105);
    EXPECT_EQ(config->PropertyKeys[11], std::optional<PROPERTYKEY>(reviewer));
    EXPECT_FALSE(config->PropertyKeys[12]);

    struct Row {
        PROPERTYKEY key;
        int index;
    };
    // The search returns the first column with an equal key and -1 when there is none. Columns 10
    // and 12 have no key at this point, and an all-zero key must not be taken for one of them.
    const Row rows[] = {
        {subject, 0}, // the first column that has it
        {key("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 4), 2},
        {key("{E09F9154-B6DC-4880-933B-C965A848B489}", 104), 8},
        {reviewer, 11},
        {key("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 2), -1}, // the title's key was mapped away
        {key("{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 4), -1},
        {PROPERTYKEY{}, -1}, // an empty column is no key
    };
    for (const Row& row : rows)
        EXPECT_EQ(module->IndexOfPropertyKey(row.key), row.index) << guidToStdString(row.key.fmtid) << " " << row.key.pid;
    // Takes the schema out again so that the Reviewer key does not stay known to later tests.
    PSUnregisterPropertySchema(reinterpret_cast<LPCWSTR>(schema.utf16()));
}

TEST_F(DataModule, InfoTipOptionsAreReadOncePerConfiguration)
{
    Module module;
    // This variable holds on to the first configuration across the reload below. A reload puts a
    // new object in place and leaves the old one to its readers.
    auto config = module->Config();
    EXPECT_FALSE(config->InfoTipOptionsLoaded());
    EXPECT_EQ(config->InfoTipOptions().CustomFields.size(), 0u);
    // The options are loaded by the first call to InfoTipOptions, not with the configuration, and
    // the flag records that.
    EXPECT_TRUE(config->InfoTipOptionsLoaded());
    setBinary(true, kCustomFields, "FieldsDef", "A=A\r\nB=B");
    module->ReloadConfiguration();
    const auto fresh = module->Config();
    EXPECT_FALSE(fresh->InfoTipOptionsLoaded());
    EXPECT_EQ(fresh->InfoTipOptions().CustomFields.size(), 2u);
    // The reader of the old configuration still has its own.
    EXPECT_EQ(config->InfoTipOptions().CustomFields.size(), 0u);
}

TEST_F(DataModule, TheManagersLockKeepsTheMonitorAway)
{
    {
        // Declared before the module so that the lock is still held when the module is made and
        // when it is freed.
        TManagerInitLock manager;
        ASSERT_TRUE(manager.Held());
        Module module;
        EXPECT_EQ(module->Monitor(), TMonitorState::SuppressedByManager);
        EXPECT_EQ(jsonOf(runProbeWith({"shellext", "config"})).value("monitor"), "suppressed");
    }
    Module module;
    // The first module stayed suppressed; a module made after the lock is released starts its
    // monitor.
    EXPECT_EQ(module->Monitor(), TMonitorState::Running);
}

// A snapshot of one reload of the states the reload tests switch between:
// no custom fields and Merge on, or customCount fields and Merge off.
bool isWhole(const TShellExtConfig& c, int customCount)
{
    // True when the snapshot shows the state with custom fields. Any count other than 0 or
    // customCount already fails the check below.
    const bool set = c.CustomCount == customCount;
    // Every part must agree with the same count. For customCount 3 a snapshot has either 3 custom
    // fields, 12 fields in total and Merge off, or none, 9 fields and Merge on. Three fields with
    // Merge still on would be a mix of two reloads.
    return (c.CustomCount == 0 || set) && c.Fields->Count() == 9 + c.CustomCount
           && int(c.PropertyKeys.size()) == StandardPropertyKeyCount + c.CustomCount
           && bool(c.Features & (1u << ftMerge)) != set && c.Menu
           && int(c.InfoTipOptions().CustomFields.size()) == c.CustomCount;
}

// Readers on eight threads while the configuration is reloaded: each
// snapshot is whole, with the fields, keys and switches of one reload.
TEST_F(DataModule, ReloadWhileEightThreadsRead)
{
    // The two values are written one after the other, so the state is complete only once both
    // calls are done; the reload must come after them.
    auto setState = [](bool b) {
        setBinary(true, kCustomFields, "FieldsDef", b ? "A=A\r\nB=B\r\nC=C" : "");
        setDWord(true, kFeatures, "Merge", b ? 0 : 1);
    };
    setState(false);
    Module module;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The whole check runs on one snapshot. Asking the module again for each
                // comparison could mix two configurations and report a tear that is not there.
                if (!isWhole(*module->Config(), 3))
                    ++torn;
                // The results of these three calls are ignored. They are made so that the feature
                // check, the key search and the translator run while the reload replaces what they
                // read.
                TShellExtDataModule::CheckFeature(ftMerge, false, false);
                module->IndexOfPropertyKey(PROPERTYKEY{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 2});
                TranslateText(QLatin1String(FeatureRefusedText));
                ++reads;
                // Eight spinning readers must not starve the reloading thread
                // on a machine with two cores.
                std::this_thread::yield();
            }
        });
    for (int i = 0; i < 16; ++i) {
        // Even rounds set three fields and switch Merge off, odd rounds undo both, so each reload
        // really changes the configuration.
        setState(i % 2 == 0);
        module->ReloadConfiguration();
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    // Without this the test would also pass if no reader had ever run.
    EXPECT_GT(reads.load(), 0);
}

// The same readers while the monitor thread reloads on settings signals:
// each signal is waited for through the library's reload report, and every
// snapshot read meanwhile is whole.
TEST_F(DataModule, MonitorReloadsWhileThreadsRead)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The library gets the number of the pipe's write end through the environment, so this must be
    // set before the module is made.
    qputenv("TESSIVO_MONITOR_REPORT", QByteArray::number(report[1]));
    auto setState = [](bool b) {
        setBinary(true, kCustomFields, "FieldsDef", b ? "A=A\r\nB=B" : "");
        setDWord(true, kFeatures, "Merge", b ? 0 : 1);
    };
    setState(false);
    // Reads byte by byte so that nothing of a following report is swallowed. The call blocks until
    // a line is complete, which is how the test waits for the monitor.
    auto readLine = [&] {
        QByteArray line;
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    };
    {
        Module module;
        // Waits until the monitor is running before the first signal is sent.
        ASSERT_EQ(readLine(), R"({"monitor":"running"})");
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0}, reads{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    if (!isWhole(*module->Config(), 2))
                        ++torn;
                    module->IndexOfPropertyKey(PROPERTYKEY{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 2});
                    ++reads;
                    std::this_thread::yield();
                }
            });
        for (int i = 0; i < 6; ++i) {
            setState(i % 2 == 0);
            // Both settings are written before the signal, so the reload it causes sees a finished
            // state.
            ASSERT_TRUE(SignalConfigurationChanged());
            const QByteArray line = readLine();
            EXPECT_TRUE(line.contains("\"generation\":" + QByteArray::number(ConfigurationGeneration()))) << line.constData();
            // The report arrives after the reload, so the new configuration must already be in
            // place: two fields in round 0, none in round 1, and so on.
            EXPECT_EQ(module->Config()->CustomCount, i % 2 == 0 ? 2 : 0);
        }
        stop = true;
        for (auto& t : readers)
            t.join();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_GT(reads.load(), 0);
    }
    // The block above has freed the module by now, so its monitor no longer needs the pipe, and
    // later modules in this process must not be given its number.
    qunsetenv("TESSIVO_MONITOR_REPORT");
    ::close(report[0]);
    ::close(report[1]);
}

} // namespace
