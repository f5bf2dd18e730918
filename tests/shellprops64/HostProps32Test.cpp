// The 32-bit library's property handler as the file manager meets it: found
// for ".pdf" in the 32-bit view and driven by tessivo-host. Both libraries
// serve one store, so for the same file and settings the two views offer
// the same names, types, values and writability; writes land as one appended
// update that the oracles read back.

#include "PropsTestSupport.h"
#include "shellext64/ShellExt64TestSupport.h"

#include "core/base/Registry.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace props_test;
using namespace tessivo;
using namespace tessivo::test;

namespace {

ProcessResult host(const char* view, const QStringList& args)
{
    return runProcess(hostToolPath(), QStringList{"--json", "--view", view} + args, 120000);
}

// Keyed by name, so the order of the offer is lost here; a test that cares about order has to
// compare the arrays themselves.
std::map<QString, QJsonObject> propsOf(const QJsonObject& handler)
{
    std::map<QString, QJsonObject> out;
    for (const QJsonValue& v : handler.value("result").toArray())
        out[v.toObject().value("name").toString()] = v.toObject();
    return out;
}

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex();
}

class HostProps32 : public ::testing::Test {
protected:
    // Runs before each test, so that every one starts with both libraries registered and the same
    // custom fields defined. A fatal failure in here keeps the test body from running.
    void SetUp() override
    {
        for (const char* view : {"32", "64"}) {
            const ProcessResult r =
                host(view, {"--register", QString(view) == "32" ? library32Path() : library64Path()});
            ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        }
        registerCustomSchema();
        SaveCustomFieldsDef(*customFields(), false);
    }
    static void setKeepModifiedDate(bool on)
    {
        // Starts from default options each time, so a call saves the defaults plus this one choice
        // and nothing from an earlier call.
        TPropertyHandlerOpt o;
        o.KeepModifiedDate = on;
        SavePropertyHandlerSettings(o);
    }
};

} // namespace

TEST_F(HostProps32, BothViewsOfferOneStoreForEachKindOfDocument)
{
    int i = 0;
    for (const ReadCase& c : readCases()) {
        // The running number goes into the path together with the case, so i has to advance once
        // per case.
        const QString path = readCasePath(c, i++);
        const ProcessResult r32 = host("32", {"--props", path});
        const ProcessResult r64 = host("64", {"--props", path});
        ASSERT_EQ(r32.exitCode, 0) << c.what << r32.out.toStdString() << r32.err.toStdString();
        ASSERT_EQ(r64.exitCode, 0) << c.what << r64.out.toStdString();
        const QJsonObject h32 = handlerOf(r32);
        // Names the library that really answered; without it, equal results could come from one
        // library serving both views.
        EXPECT_EQ(h32.value("library").toString(), library32Path()) << c.what;
        EXPECT_EQ(h32.value("initialized").toString(), "stream") << c.what;
        const QJsonArray offered32 = h32.value("result").toArray();
        // Keeps the comparison below from passing on two empty offers.
        ASSERT_GE(offered32.size(), 3) << c.what;
        // Arrays compare element by element in order, so this covers names, types, values and
        // writability as well as the sequence of the properties.
        EXPECT_EQ(offered32, handlerOf(r64).value("result").toArray())
            << c.what << "\n32: " << QJsonDocument(offered32).toJson().toStdString()
            << "\n64: " << QJsonDocument(handlerOf(r64).value("result").toArray()).toJson().toStdString();

        // The texts are the oracles' texts, the security byte and page count theirs too.
        const auto props = propsOf(h32);
        // The oracle is given the user password, which the handler never gets, so it can read
        // files the handler cannot.
        const auto info = docinfo_test::pdfinfoValues(path, c.userPassword);
        // Goes through QVariant because toString() on a JSON number gives an empty string; this
        // way a number and a text both work.
        EXPECT_EQ(props.at("PDFTessivo.PDF.Security").value("value").toVariant().toString(),
                  QString::number(c.security))
            << c.what;
        // Checked before the password branch below: the security value and the page count are
        // expected even for a file that needs a user password.
        EXPECT_EQ(props.at("System.Document.PageCount").value("value").toString(), "1") << c.what;
        for (const auto& [name, oracle] : std::vector<std::pair<QString, QString>>{
                 {"System.Title", "Title"}, {"System.Subject", "Subject"}, {"PDFTessivo.PDF.Producer", "Producer"}}) {
            const auto it = info.find(oracle);
            // Without the user password nothing is read; the store never asks for it.
            if (!c.userPassword.isEmpty()) {
                // The property has to be absent from the offer, not present with an empty value.
                EXPECT_EQ(props.count(name), 0u) << c.what << ' ' << name.toStdString();
                continue;
            }
            if (it == info.end())
                continue;
            // Fatal, because at() in the next line would throw for a missing name.
            ASSERT_EQ(props.count(name), 1u) << c.what << ' ' << name.toStdString();
            EXPECT_EQ(props.at(name).value("value").toString(), it->second) << c.what << ' ' << name.toStdString();
        }
    }
}

TEST_F(HostProps32, WritesByFileAndByStreamAsOneAppendedUpdate)
{
    // Dates go into the file the same under a decimal-comma locale.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    for (const char* init : {"file", "stream"}) {
        SCOPED_TRACE(init);
        // A file for each way of initializing, so the second round does not start from what the
        // first one wrote.
        const QString path = writeDoc(QStringLiteral("write-%1.pdf").arg(init),
                                      document(kEveryField + " /Project (Apollo) /Due (D:20200101000000Z)"));
        // Both taken before the host runs, as the write changes this very file.
        const QByteArray before = fileBytes(path);
        const QString textBefore = pageText(path);
        // Fourteen values are set in one go: three are to be refused, and the other eleven must
        // still reach the file with the one commit. An empty value asks for the entry to be
        // removed. The title has characters beyond ASCII, hence fromUtf8.
        const ProcessResult r = host(
            "32", {"--props", path, "--init", init, "--set", QString::fromUtf8("System.Title=Neuer Titel – Größe"),
                   "--set", "System.Author=Ann; Bob", "--set", "PDFTessivo.PDF.Producer=Producer 4", "--set",
                   "System.Subject=Subject two", "--set", "System.Keywords=a; b", "--set",
                   "PDFTessivo.PDF.Creator=Creator 3", "--set", "PDFTessivo.PDF.Project=Gemini", "--set",
                   "PDFTessivo.PDF.CreationDate=", "--set", "PDFTessivo.PDF.ModDate=2024-03-05T10:20:30Z", "--set",
                   "PDFTessivo.PDF.Approved=false", "--set", "PDFTessivo.PDF.Due=", "--set",
                   "System.Document.PageCount=3", "--set", "System.FileVersion=2.0", "--set",
                   "PDFTessivo.PDF.Security=0", "--commit"});
        const QJsonObject h = handlerOf(r);
        EXPECT_EQ(h.value("initialized").toString(), init);
        // 0x00000001 is S_FALSE, a success code: the value is not taken, yet the call does not
        // count as an error and the commit further down still succeeds.
        for (const char* refused : {"System.Document.PageCount", "System.FileVersion", "PDFTessivo.PDF.Security"})
            EXPECT_EQ(callResult(h, QStringLiteral("IPropertyStore::SetValue(%1)").arg(refused)), "0x00000001")
                << refused;
        EXPECT_EQ(callResult(h, "IPropertyStore::SetValue(System.Title)"), "0x00000000");
        EXPECT_EQ(callResult(h, "IPropertyStore::Commit"), "0x00000000");

        EXPECT_TRUE(docinfo_test::qpdfClean(path));
        const QByteArray after = fileBytes(path);
        // The old revision has to remain as the beginning of the new file; a rewritten file could
        // be valid and still fail here.
        EXPECT_TRUE(after.startsWith(revisionBytes(before)));
        EXPECT_GT(after.size(), before.size());
        const auto info = docinfo_test::pdfinfoValues(path);
        EXPECT_EQ(get(info, "Title"), QString::fromUtf8("Neuer Titel – Größe"));
        // Several values end up in one entry joined by a bare semicolon, so "Ann; Bob" loses its
        // space.
        EXPECT_EQ(get(info, "Author"), "Ann;Bob");
        EXPECT_EQ(get(info, "Producer"), "Producer 4");
        EXPECT_EQ(get(info, "Subject"), "Subject two");
        EXPECT_EQ(get(info, "Keywords"), "a;b");
        EXPECT_EQ(get(info, "Creator"), "Creator 3");
        EXPECT_EQ(get(info, "Project"), "Gemini");
        // Compared as points in time, since pdfinfo may print the date in another zone than the
        // one it was set in.
        EXPECT_EQ(isoDate(get(info, "ModDate")), isoDate("2024-03-05T10:20:30Z"));
        EXPECT_EQ(info.count("CreationDate"), 0u);
        EXPECT_EQ(get(info, "Approved"), "False");
        // Due was in the document from the start, so a count of zero shows that the empty value
        // removed it instead of leaving an empty entry.
        EXPECT_EQ(info.count("Due"), 0u);
        // A second reader, so that the result does not rest on pdfinfo's view alone.
        const auto exif = exiftoolValues(path);
        EXPECT_EQ(get(exif, "[PDF]Title"), QString::fromUtf8("Neuer Titel – Größe"));
        EXPECT_EQ(get(exif, "[PDF]Approved"), "False");
        EXPECT_EQ(pageText(path), textBefore);
    }
}

TEST_F(HostProps32, KeptTimeNothingToCommitAndEditMetadataOff)
{
    const QString path = writeDoc("kept.pdf", document(kEveryField));
    ageFile(path);
    // Read back after aging, as this is the value each later check in nanoseconds must find again.
    const int64_t aged = mtimeNs(path);

    // Nothing set: the file stays byte for byte, time and all.
    const QByteArray hash = sha256(path);
    // A commit without any value set: even an update with unchanged content would alter the hash.
    ProcessResult r = host("32", {"--props", path, "--commit"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(sha256(path), hash);
    EXPECT_EQ(mtimeNs(path), aged);

    // With the time kept the handler sends the file manager to the path.
    setKeepModifiedDate(true);
    r = host("32", {"--props", path, "--set", "System.Subject=Kept in time", "--commit"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    QJsonObject h = handlerOf(r);
    // 0x80004001 is E_NOTIMPL. The host answers it by initializing with the file instead, which
    // the next line confirms.
    EXPECT_EQ(callResult(h, "IInitializeWithStream::Initialize"), "0x80004001");
    EXPECT_EQ(h.value("initialized").toString(), "file");
    EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Subject"), "Kept in time");
    EXPECT_EQ(mtimeNs(path), aged);
    EXPECT_TRUE(docinfo_test::qpdfClean(path));

    // With "CacheMetadata" the 32-bit handler takes the writable stream as it
    // comes, and the time is kept all the same.
    setKeepModifiedDate(true);
    {
        // The settings dialog never writes it: an administrator sets it.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(RegistryRoot) + "Options\\PropertyHandler", true));
        // Has to be stored before the next host run, which reads its settings in a process of its
        // own. With it the same kept-time option leads to "stream" where the run above ended at
        // "file".
        reg.WriteBool("CacheMetadata", true);
    }
    r = host("32", {"--props", path, "--set", "System.Subject=Kept through the stream", "--commit"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    h = handlerOf(r);
    EXPECT_EQ(h.value("initialized").toString(), "stream");
    EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Subject"), "Kept through the stream");
    EXPECT_EQ(mtimeNs(path), aged);
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
    // Switched off again so that the read-only check below runs under the ordinary time setting.
    setKeepModifiedDate(false);

    // "EditMetadata" off: every key read-only, nothing written.
    const ProcessResult off = runProcess(probePath(), {"settings-set", "HKLM\\Software\\PDFTessivo\\Options\\FeaturesState",
                                                       "EditMetadata", "dword", "0"});
    ASSERT_EQ(off.exitCode, 0) << off.err.toStdString();
    // Taken anew, because the two successful writes above have already changed the file.
    const QByteArray locked = fileBytes(path);
    r = host("32", {"--props", path, "--set", "System.Title=No", "--commit"});
    h = handlerOf(r);
    // 0x80030005 is STG_E_ACCESSDENIED, a real error, unlike the S_FALSE given for properties that
    // are read-only by nature.
    EXPECT_EQ(callResult(h, "IPropertyStore::SetValue(System.Title)"), "0x80030005");
    const QJsonArray offered = h.value("result").toArray();
    // Without this the loop below would pass on an empty offer.
    ASSERT_GE(offered.size(), 3);
    for (const QJsonValue& v : offered)
        EXPECT_FALSE(v.toObject().value("writable").toBool()) << v.toObject().value("name").toString().toStdString();
    EXPECT_EQ(fileBytes(path), locked);
}

TEST_F(HostProps32, AHundredAndOneCustomFieldsAreReadWithoutFault)
{
    // The document information holds 100 custom values: the 101st field has
    // no place and is left out of the offer, never read from elsewhere.
    QByteArrayList definitions;
    QByteArray schema = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<schema "
                        "xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" "
                        "schemaVersion=\"1.0\">\r\n<propertyDescriptionList publisher=\"QMX Software\" "
                        "product=\"PDF-Tessivo\">\r\n";
    QByteArray info = "/Title (Many)";
    // Field definition, schema entry and document value are built from one name in one pass, so
    // that they always match. The property ids run from 201 to 301; the format id is shared, which
    // leaves the id as the only thing that tells the fields apart.
    for (int i = 1; i <= 101; ++i) {
        const QByteArray name = "Field" + QByteArray::number(i);
        definitions << name + "=<pn>" + name + "</pn>";
        schema += "<propertyDescription name=\"PDFTessivo.PDF." + name +
                  "\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" propID=\"" + QByteArray::number(200 + i) +
                  "\"><typeInfo type=\"String\"/></propertyDescription>\r\n";
        info += " /" + name + " (value " + QByteArray::number(i) + ")";
    }
    schema += "</propertyDescriptionList>\r\n</schema>";
    const QString schemaPath = testTempDir() + "/Many.propdesc";
    ASSERT_TRUE(writeFileBytes(schemaPath, schema));
    // Needs the finished file on disk. The temporary UTF-16 string lives until the end of the
    // whole expression, so its pointer is valid during the call.
    ASSERT_EQ(PSRegisterPropertySchema(schemaPath.toStdU16String().c_str()), S_OK);
    SaveCustomFieldsDef(*docinfo_test::fieldList(definitions), false);

    const QString path = writeDoc("many.pdf", document(info));
    const ProcessResult r = host("32", {"--props", path});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const auto props = propsOf(handlerOf(r));
    // Stops at 100 on purpose. Each field carries its own number as its value, "value 7" for
    // Field7, so a shift by one place would show.
    for (int i = 1; i <= 100; ++i) {
        const QString name = QStringLiteral("PDFTessivo.PDF.Field%1").arg(i);
        ASSERT_EQ(props.count(name), 1u) << name.toStdString();
        EXPECT_EQ(props.at(name).value("value").toString(), QStringLiteral("value %1").arg(i));
    }
    EXPECT_EQ(props.count("PDFTessivo.PDF.Field101"), 0u);
    // The total is 104: the hundred fields, one for the title, and three more that do not come
    // from the information entries written here. An unexpected extra property fails the test too.
    EXPECT_EQ(props.size(), 3u + 1u + 100u);
}
