// The digital-ID dialog as a person uses it, under the offscreen platform:
// fields typed, the save dialog and questions answered through the window
// driver's steps. The IDs it makes are judged by openssl: subjects with
// separators, quotes and non-ASCII letters read back value by value, key
// size and signature algorithm, an existing file kept unless replacing it
// is confirmed, and the store of digital IDs. One run of the probe drives
// the dialog through a drive file as the signing tool's tests will.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/files/SafeOutput.h"
#include "core/ui/WindowDriver.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/ui/CountryCodes.h"
#include "tools/signing/ui/CreateDigitalIDForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::signing;
using tessivo::pdf::TCertStore;

namespace {

class DigitalIdDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        dir = testTempDir() + QStringLiteral("/digid%1/").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        TCertStore::SetMyStoreFolder(dir + "store");
        // Answers nobody took must not carry over from a test before.
        while (TWindowDriver::TakeAnswer()) {
        }
    }
    void TearDown() override
    {
        TCertStore::SetMyStoreFolder({});
        qunsetenv("TESSIVO_UI_REPORT");
    }

    std::unique_ptr<TCreateDigitalIDForm> open(bool sha2 = true)
    {
        auto f = std::make_unique<TCreateDigitalIDForm>(nullptr);
        f->SHA2Capable = sha2;
        f->show();
        QCoreApplication::processEvents();
        return f;
    }
    bool run(QWidget& w, const QJsonObject& step)
    {
        const bool ok = TWindowDriver::RunStep(&w, step, lastError);
        QCoreApplication::processEvents();
        return ok;
    }
    void set(QWidget& w, const QString& name, const QJsonValue& value)
    {
        EXPECT_TRUE(run(w, {{"set", QJsonObject{{name, value}}}})) << name.toStdString() << ": "
                                                                     << lastError.toStdString();
    }
    void fill(TCreateDigitalIDForm& f, const QString& name, const QString& email, const QString& password)
    {
        set(f, "ID_Name", name);
        set(f, "ID_Email", email);
        set(f, "PKCSFilePassword", password);
    }
    // Creates into a file: the save dialog's answer is the file, the
    // answers after it those of the questions that follow.
    void createInto(TCreateDigitalIDForm& f, const QString& file, const QStringList& answers = {})
    {
        EXPECT_TRUE(run(f, {{"file", file}}));
        for (const QString& a : answers)
            EXPECT_TRUE(run(f, {{"answer", a}}));
        EXPECT_TRUE(run(f, {{"click", "CreateItBtn"}})) << lastError.toStdString();
    }

    // The certificate of a PKCS#12 file as openssl reads it with the password.
    static QString certificateText(const QString& pfx, const QString& password)
    {
        const ProcessResult p = runProcess("openssl", {"pkcs12", "-in", pfx, "-nodes", "-passin", "pass:" + password});
        EXPECT_EQ(p.exitCode, 0) << p.err.toStdString();
        EXPECT_TRUE(p.out.contains("-----BEGIN PRIVATE KEY-----")) << "the file holds the ID's key";
        const ProcessResult x = runProcess("openssl", {"x509", "-noout", "-text"}, 60000, p.out);
        EXPECT_EQ(x.exitCode, 0) << x.err.toStdString();
        return QString::fromUtf8(x.out);
    }
    static QString subjectOf(const QString& pfx, const QString& password, const QString& nameopt)
    {
        const ProcessResult p =
            runProcess("openssl", {"pkcs12", "-in", pfx, "-nokeys", "-clcerts", "-passin", "pass:" + password});
        EXPECT_EQ(p.exitCode, 0) << p.err.toStdString();
        const ProcessResult x = runProcess("openssl", {"x509", "-noout", "-subject", "-nameopt", nameopt}, 60000, p.out);
        EXPECT_EQ(x.exitCode, 0) << x.err.toStdString();
        return QString::fromUtf8(x.out).trimmed();
    }
    // The message events of the report file, in order.
    static std::vector<QJsonObject> messages(const QString& report)
    {
        std::vector<QJsonObject> out;
        for (const QByteArray& line : readFileBytes(report).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["event"].toString() == "message")
                out.push_back(o);
        }
        return out;
    }

    QString dir;
    QString lastError;
    static inline int counter = 0;
};

} // namespace

// CreateItBtn needs the name, the e-mail and the password, in either choice
// of storage (both keep the key in an encrypted PKCS#12 file); the password
// edit is open in both.
TEST_F(DigitalIdDialog, CreateButtonFollowsTheFieldsInBothStorageChoices)
{
    auto f = open();
    EXPECT_EQ(f->objectName(), "CreateDigitalIDForm");
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        bool file;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", "", true, false},          {"Jane", "", "pw", true, false}, {"", "j@example.org", "pw", true, false},
        {"Jane", "j@example.org", "", true, false}, {"Jane", "j@example.org", "pw", true, true},
        {"Jane", "j@example.org", "", false, false}, {"Jane", "", "pw", false, false},
        {"Jane", "j@example.org", "pw", false, true}, {" ", " ", " ", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1|%2|%3|%4").arg(c.name, c.email, c.password).arg(c.file).toStdString());
        set(*f, c.file ? "StoreInPKCSFile" : "StoreInWindowsStore", true);
        fill(*f, c.name, c.email, c.password);
        EXPECT_EQ(f->StoreInPKCSFile->isChecked(), c.file);
        EXPECT_EQ(f->StoreInWindowsStore->isChecked(), !c.file);
        EXPECT_TRUE(f->PKCSFilePassword->isEnabled());
        EXPECT_EQ(f->CreateItBtn->isEnabled(), c.enabled);
    }
    EXPECT_EQ(f->StoreInWindowsStore->text(), "Store in my digital IDs");
    // A disabled button takes no click: the driver refuses it as a person could not.
    fill(*f, "Jane", "", "pw");
    EXPECT_FALSE(run(*f, {{"click", "CreateItBtn"}}));
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->CreatedCertificate);
}

// 255 items: "<none>" first and selected, then the 254 lines of the
// resource, which are Debian's ISO 3166-1 codes without BL, BQ, CW, PM, SX
// and TL and with the eleven older or reserved ones, in the order of the
// names; the country adds C= only when one is chosen.
TEST_F(DigitalIdDialog, CountryListAndItsPartOfTheSubject)
{
    auto f = open();
    QComboBox* cb = f->ID_LocationCB;
    ASSERT_EQ(cb->count(), 255);
    EXPECT_EQ(cb->itemText(0), "<none>");
    EXPECT_EQ(cb->currentIndex(), 0);
    EXPECT_EQ(QString::fromUtf8(ISO3166CountryCodes).count("\r\n"), 253);
    QStringList lines, codes;
    for (int i = 1; i < cb->count(); ++i) {
        lines << cb->itemText(i);
        ASSERT_EQ(cb->itemText(i).mid(2, 3), " - ") << cb->itemText(i).toStdString();
        codes << cb->itemText(i).left(2);
    }
    EXPECT_TRUE(lines.contains("DE - Germany"));
    EXPECT_TRUE(lines.contains("GB - Great Britain (UK)"));
    EXPECT_TRUE(lines.contains("UK - United Kingdom"));
    EXPECT_TRUE(lines.contains("YU - Serbia and Montenegro (former)"));
    for (const char* gone : {"BL", "BQ", "CW", "PM", "SX", "TL"})
        EXPECT_FALSE(codes.contains(gone)) << gone;
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), 254) << "no code twice";
    EXPECT_LT(lines.indexOf("AF - Afghanistan"), lines.indexOf("AX - \u00C5land Islands"));
    EXPECT_LT(lines.indexOf("AX - \u00C5land Islands"), lines.indexOf("AL - Albania"));
    EXPECT_LT(lines.indexOf("ZM - Zambia"), lines.indexOf("ZW - Zimbabwe"));

    // Debian's list is the oracle of the rest: its codes and names, but for
    // the changes above.
    QFile iso("/usr/share/iso-codes/json/iso_3166-1.json");
    if (iso.open(QIODevice::ReadOnly)) {
        QStringList expected;
        for (const QJsonValue& v : QJsonDocument::fromJson(iso.readAll()).object()["3166-1"].toArray()) {
            const QString code = v["alpha_2"].toString();
            if (QStringList{"BL", "BQ", "CW", "PM", "SX", "TL"}.contains(code))
                continue;
            expected << code + " - " + (code == "GB" ? QStringLiteral("Great Britain (UK)") : v["name"].toString());
        }
        for (const char* added : {"AC - Ascension Island", "AN - Netherlands Antilles", "CS - Czechoslovakia (former)",
                                  "EU - European Union", "FX - France, Metropolitan", "NT - Neutral Zone",
                                  "SU - USSR (former)", "TP - East Timor", "UK - United Kingdom", "XK - Kosovo",
                                  "YU - Serbia and Montenegro (former)"})
            expected << QString::fromUtf8(added);
        QStringList sortedLines = lines, sortedExpected = expected;
        sortedLines.sort();
        sortedExpected.sort();
        EXPECT_EQ(sortedLines, sortedExpected);
    } else {
        ADD_FAILURE() << "iso-codes is not installed: /usr/share/iso-codes/json/iso_3166-1.json";
    }

    fill(*f, "Jane", "j@example.org", "pw");
    set(*f, "ID_OU", "Sales");
    using A = pdf::TNameAttributes;
    EXPECT_EQ(f->Subject(), (A{{"CN", "Jane"}, {"Email", "j@example.org"}, {"OU", "Sales"}}));
    set(*f, "ID_LocationCB", "DE - Germany");
    set(*f, "ID_ON", "Org");
    EXPECT_EQ(f->Subject(),
              (A{{"CN", "Jane"}, {"Email", "j@example.org"}, {"O", "Org"}, {"OU", "Sales"}, {"C", "DE"}}));
}

// Usage item 2 (data encipherment only) cannot sign: it is shown greyed
// with its reason and cannot be chosen, by the keyboard nor by a step; the
// three others can.
TEST_F(DigitalIdDialog, EnciphermentOnlyUsageIsShownDisabledWithItsReason)
{
    auto f = open();
    QComboBox* usage = f->UsageCB;
    ASSERT_EQ(usage->count(), 4);
    const auto* model = qobject_cast<QStandardItemModel*>(usage->model());
    ASSERT_TRUE(model);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(model->item(i)->isEnabled(), i != 2) << i;
    const QString reason = TCreateDigitalIDForm::EnciphermentOnlyReason();
    EXPECT_TRUE(usage->itemText(2).contains(reason)) << usage->itemText(2).toStdString();
    EXPECT_EQ(usage->itemData(2, Qt::ToolTipRole).toString(), reason);

    set(*f, "UsageCB", 1);
    usage->setFocus();
    QTest::keyClick(usage, Qt::Key_Down);
    EXPECT_EQ(usage->currentIndex(), 3) << "the keyboard steps over the item";
    set(*f, "UsageCB", 1);
    set(*f, "UsageCB", 2);
    EXPECT_EQ(usage->currentIndex(), 1) << "set from outside, the choice goes back";
    EXPECT_FALSE(f->WarningLabel->text().contains("cannot sign"));
}

// Subjects go to OpenSSL field by field: a comma, an equals sign, a plus,
// quotes and non-ASCII letters stay inside their value, as openssl reads
// it back; no organisation and country item 0 add nothing.
TEST_F(DigitalIdDialog, SubjectsKeepEveryValueWhole)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    struct Case {
        QString name, email, org, unit, country;
        QString utf8;     // -nameopt utf8
        QStringList rdns; // -nameopt utf8,sep_multiline, one attribute a line
    };
    const std::vector<Case> cases = {
        {"Doe, Jane", "jane@example.org", "", "Sales", "DE - Germany",
         "subject=CN=Doe, Jane, emailAddress=jane@example.org, OU=Sales, C=DE",
         {"CN=Doe, Jane", "emailAddress=jane@example.org", "OU=Sales", "C=DE"}},
        {"A=B + C", "x@example.org", "O \"Quoted\" Ltd; Co", "", "",
         "subject=CN=A=B + C, emailAddress=x@example.org, O=O \"Quoted\" Ltd; Co",
         {"CN=A=B + C", "emailAddress=x@example.org", "O=O \"Quoted\" Ltd; Co"}},
        {QString::fromUtf8("J\u00FCrgen \u0141\u00F3d\u017A \u5C71\u7530"), "j@example.org",
         QString::fromUtf8("B\u00E9ton & Fils"), QString::fromUtf8("\u00C9quipe"), "FR - France",
         QString::fromUtf8("subject=CN=J\u00FCrgen \u0141\u00F3d\u017A \u5C71\u7530, emailAddress=j@example.org, "
                           "O=B\u00E9ton & Fils, OU=\u00C9quipe, C=FR"),
         {QString::fromUtf8("CN=J\u00FCrgen \u0141\u00F3d\u017A \u5C71\u7530"), "emailAddress=j@example.org",
          QString::fromUtf8("O=B\u00E9ton & Fils"), QString::fromUtf8("OU=\u00C9quipe"), "C=FR"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto f = open();
        fill(*f, c.name, c.email, "pw");
        set(*f, "ID_ON", c.org);
        set(*f, "ID_OU", c.unit);
        if (!c.country.isEmpty())
            set(*f, "ID_LocationCB", c.country);
        set(*f, "KeyAlgorithmCB", 0); // quick to make; the size is judged below
        const QString pfx = dir + QStringLiteral("subject%1.pfx").arg(++n);
        createInto(*f, pfx);
        ASSERT_TRUE(f->CreatedCertificate) << "the dialog ended with an ID";
        EXPECT_EQ(f->result(), QDialog::Accepted);
        EXPECT_EQ(f->CreatedCertificate->SubjectName, c.name);
        EXPECT_EQ(f->CreatedCertificate->Email, c.email);
        EXPECT_EQ(subjectOf(pfx, "pw", "utf8"), c.utf8);
        EXPECT_EQ(subjectOf(pfx, "pw", "utf8,sep_multiline").split('\n').mid(1).replaceInStrings(
                      QRegularExpression("^ +"), QString()),
                  c.rdns);
    }

    // An e-mail address is passed as typed; one the name cannot encode (an
    // IA5 string) is the certificate code's error, and the dialog stays open.
    const QString report = dir + "report.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    auto f = open();
    fill(*f, "Umlaut Mail", QString::fromUtf8("j\u00FCrgen@example.org"), "pw");
    createInto(*f, dir + "never.pfx");
    EXPECT_FALSE(f->CreatedCertificate);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(QFile::exists(dir + "never.pfx"));
    const std::vector<QJsonObject> told = messages(report);
    ASSERT_EQ(told.size(), 1u) << "no save dialog: the ID was never made";
    EXPECT_EQ(told[0]["kind"].toString(), "error");
    EXPECT_TRUE(told[0]["text"].toString().startsWith("could not encode subject name for self signed cert: "))
        << told[0]["text"].toString().toStdString();
}

// The default key is RSA 2048 bits, signed with SHA-256 when the caller
// can sign with SHA-2; without it SHA-1, and RSA 1024 stays selectable,
// each with its warning shown before the ID is made. The file opens with
// its password only and becomes the ID's PFX file.
TEST_F(DigitalIdDialog, KeySizeAndSignatureAlgorithmAsOpensslReadsThem)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    struct Case {
        bool sha2;
        int key; // -1: the default
        int bits;
        const char* algorithm;
        int usage;
        const char* usageText;
        int warnings;
    };
    const Case cases[] = {
        {true, -1, 2048, "sha256WithRSAEncryption", -1, "Digital Signature, Data Encipherment", 0},
        {true, 1, 2048, "sha256WithRSAEncryption", 1, "Digital Signature", 0},
        {false, 0, 1024, "sha1WithRSAEncryption", 3, "Digital Signature, Data Encipherment", 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        auto f = open(c.sha2);
        EXPECT_EQ(f->KeyAlgorithmCB->currentIndex(), 1);
        fill(*f, "Key Tester", "k@example.org", "s3cret");
        if (c.key >= 0)
            set(*f, "KeyAlgorithmCB", c.key);
        if (c.usage >= 0)
            set(*f, "UsageCB", c.usage);
        const QStringList shown = f->WarningLabel->text().split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(shown.size(), c.warnings) << f->WarningLabel->text().toStdString();
        EXPECT_EQ(f->WarningLabel->isVisible(), c.warnings > 0);
        const QString pfx = dir + QStringLiteral("key%1.pfx").arg(++n);
        createInto(*f, pfx);
        ASSERT_TRUE(f->CreatedCertificate);
        EXPECT_EQ(f->CreatedCertificate->PFXFileName, pfx);
        EXPECT_TRUE(f->CreatedCertificate->KeyOpen());
        const QString text = certificateText(pfx, "s3cret");
        EXPECT_TRUE(text.contains(QStringLiteral("Public-Key: (%1 bit)").arg(c.bits))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Signature Algorithm: %1").arg(c.algorithm))) << text.toStdString();
        EXPECT_TRUE(text.contains(QRegularExpression("X509v3 Key Usage: *\\n *" +
                                                     QRegularExpression::escape(c.usageText) + "\\n")))
            << text.toStdString();
        EXPECT_NE(runProcess("openssl", {"pkcs12", "-in", pfx, "-nodes", "-passin", "pass:wrong"}).exitCode, 0);
        pdf::TCertificate reopened;
        EXPECT_TRUE(reopened.LoadFromPFXFile(pfx, "s3cret"));
        EXPECT_EQ(reopened.SerialNumber, f->CreatedCertificate->SerialNumber);
    }
}

// A file chosen in the save dialog that exists already is another ID
// perhaps: it is replaced only after Yes to a question whose default is
// No; No or nobody to answer keep it and the dialog open. A failing export
// leaves the old file whole and no temporary file beside it.
TEST_F(DigitalIdDialog, ExistingFileIsKeptUnlessReplacingItIsConfirmed)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString report = dir + "report.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    const QString pfx = dir + "Existing.pfx";
    const QByteArray old = "the bytes of another digital ID";
    ASSERT_TRUE(writeFileBytes(pfx, old));
    auto f = open();
    fill(*f, "Replacer", "r@example.org", "pw");

    createInto(*f, pfx, {"no"});
    EXPECT_EQ(readFileBytes(pfx), old);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->CreatedCertificate);
    std::vector<QJsonObject> asked = messages(report);
    ASSERT_EQ(asked.size(), 2u) << "the save dialog and the question";
    EXPECT_EQ(asked[0]["kind"].toString(), "save");
    EXPECT_EQ(asked[1]["kind"].toString(), "confirm");
    EXPECT_TRUE(asked[1]["text"].toString().contains(pfx));
    EXPECT_EQ(asked[1]["answer"].toString(), "no");

    // Nobody answers: the file stays.
    createInto(*f, pfx);
    EXPECT_EQ(readFileBytes(pfx), old);
    EXPECT_EQ(messages(report).back()["answer"].toString(), "no");

    // Yes, but the writing fails: the old file is whole, nothing else is left.
    SetSafeOutputFaultHook([](TSafeOutputStep step, const QString&) { return step == TSafeOutputStep::Write ? ENOSPC : 0; });
    createInto(*f, pfx, {"yes"});
    SetSafeOutputFaultHook(nullptr);
    EXPECT_EQ(readFileBytes(pfx), old);
    EXPECT_FALSE(f->CreatedCertificate);
    EXPECT_EQ(messages(report).back()["kind"].toString(), "error");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"Existing.pfx", "report.jsonl"}));

    createInto(*f, pfx, {"yes"});
    ASSERT_TRUE(f->CreatedCertificate);
    EXPECT_EQ(f->result(), QDialog::Accepted);
    EXPECT_TRUE(certificateText(pfx, "pw").contains("Subject: CN = Replacer"));
    EXPECT_EQ((QFile::permissions(pfx) & (QFile::ReadGroup | QFile::ReadOther)).toInt(), 0);

    // A cancelled save dialog leaves the dialog open with nothing written.
    auto g = open();
    fill(*g, "Cancelled", "c@example.org", "pw");
    EXPECT_TRUE(run(*g, {{"cancel", true}}));
    EXPECT_TRUE(run(*g, {{"click", "CreateItBtn"}}));
    EXPECT_TRUE(g->isVisible());
    EXPECT_FALSE(g->CreatedCertificate);
}

// "Store in my digital IDs" adds the ID to the store folder "digital-ids"
// as a PKCS#12 file under the password typed, which the store lists; the
// same ID a second time is refused with the store's message.
TEST_F(DigitalIdDialog, StoreChoiceAddsTheIdToMyDigitalIds)
{
    // The per-user store of this test's own settings root.
    TCertStore::SetMyStoreFolder({});
    const QString folder = TCertStore::SystemStoreFolder("My");
    ASSERT_TRUE(folder.endsWith("/PDF-Tessivo/digital-ids/")) << folder.toStdString();
    ASSERT_TRUE(QDir(folder).entryList({"*.pfx"}, QDir::Files).isEmpty());

    auto f = open();
    fill(*f, "Store Tester", "s@example.org", "store-pw");
    set(*f, "StoreInWindowsStore", true);
    EXPECT_TRUE(run(*f, {{"click", "CreateItBtn"}})) << lastError.toStdString();
    ASSERT_TRUE(f->CreatedCertificate);
    const pdf::TCertificate& id = *f->CreatedCertificate;
    EXPECT_TRUE(id.InStore);
    EXPECT_TRUE(id.PFXFileName.startsWith(folder)) << id.PFXFileName.toStdString();
    EXPECT_EQ(QDir(folder).entryList({"*.pfx"}, QDir::Files).size(), 1);
    EXPECT_EQ(QDir(folder).entryList({"*.pem"}, QDir::Files).size(), 1);

    TCertStore store;
    store.LoadSystemStore("My");
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.GetCertificate(0)->SerialNumber, id.SerialNumber);
    pdf::TCertificate opened;
    EXPECT_TRUE(opened.LoadFromPFXFile(id.PFXFileName, "store-pw"));
    EXPECT_THROW(opened.LoadFromPFXFile(id.PFXFileName, "wrong"), pdf::ECertError);

    // The store refuses the same ID twice.
    EXPECT_THROW(TCertStore::AddToSystemStore(id, "My", "store-pw"), pdf::ECertError);
}

// The probe shows the dialog under the window driver: a drive file fills
// it in, answers the save dialog and clicks Create; the probe prints the
// new ID's record as `cert show` prints it. A dialog closed without an ID
// is exit 1 with one line.
TEST_F(DigitalIdDialog, ProbeDrivesTheDialogThroughTheWindowDriver)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString pfx = dir + "Driven.pfx";
    const QString drive = dir + "drive.json";
    const QString report = dir + "probe-report.jsonl";
    const QJsonArray steps{QJsonObject{{"set", QJsonObject{{"ID_Name", QString::fromUtf8("Zo\u00EB Driven, PhD")},
                                                            {"ID_Email", "zoe@example.org"},
                                                            {"ID_ON", "Tessivo Tests"},
                                                            {"ID_LocationCB", "DE - Germany"},
                                                            {"PKCSFilePassword", "probe-pw"}}}},
                           QJsonObject{{"file", pfx}}, QJsonObject{{"click", "CreateItBtn"}}};
    ASSERT_TRUE(writeFileBytes(drive, QJsonDocument(steps).toJson(QJsonDocument::Compact)));
    const ProcessResult r = runProcess(probePath(), {"digital-id", "--sha2", "1", "--store", dir + "store"}, 120000, {},
                                       {"TESSIVO_UI_DRIVE=" + drive, "TESSIVO_UI_REPORT=" + report,
                                        "QT_QPA_PLATFORM=offscreen"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = probeJsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out.toStdString();
    const QJsonObject& rec = lines[0];
    EXPECT_EQ(rec["subject"].toString(), QString::fromUtf8("Zo\u00EB Driven, PhD"));
    EXPECT_EQ(rec["email"].toString(), "zoe@example.org");
    EXPECT_EQ(rec["key_bits"].toInt(), 2048);
    EXPECT_EQ(rec["sigalg"].toString(), "sha256WithRSAEncryption");
    EXPECT_EQ(rec["pfx"].toString(), pfx);
    EXPECT_TRUE(rec["has_key"].toBool());
    EXPECT_FALSE(r.out.contains("probe-pw")) << "the password is never printed";
    EXPECT_EQ(subjectOf(pfx, "probe-pw", "utf8"),
              QString::fromUtf8("subject=CN=Zo\u00EB Driven, PhD, emailAddress=zoe@example.org, O=Tessivo Tests, C=DE"));

    QStringList events;
    for (const QByteArray& line : readFileBytes(report).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        events << o["event"].toString();
        if (o["event"] == "shown") {
            EXPECT_EQ(o["window"].toString(), "CreateDigitalID");
            EXPECT_EQ(o["controls"]["ID_LocationCB"]["items"].toArray().size(), 255);
            EXPECT_TRUE(o["sha2"].toBool());
        }
        if (o["event"] == "closed") {
            EXPECT_EQ(o["result"].toString(), "ok");
        }
    }
    EXPECT_TRUE(events.contains("shown") && events.contains("closed")) << events.join(',').toStdString();
    EXPECT_FALSE(readFileBytes(report).contains("probe-pw"));

    // Closed without an ID.
    const QString cancel = dir + "cancel.json";
    ASSERT_TRUE(writeFileBytes(cancel, R"([{"click":"CancelBtn"}])"));
    const ProcessResult c = runProcess(probePath(), {"digital-id", "--store", dir + "store"}, 120000, {},
                                       {"TESSIVO_UI_DRIVE=" + cancel, "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_TRUE(c.out.isEmpty());
    // One line of its own, after whatever the offscreen platform says.
    EXPECT_TRUE(c.err.trimmed().endsWith("\nno digital ID was created: the dialog was cancelled") ||
                c.err.trimmed() == "no digital ID was created: the dialog was cancelled")
        << c.err.toStdString();
}
