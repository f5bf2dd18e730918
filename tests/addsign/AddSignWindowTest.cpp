// The add-signature window in this process, driven as a person uses it:
// lengths and pages as typed, an existing field shown and the new field's
// texts restored, the digital-ID combo (passwords asked in a masked box,
// IDs without a key, forgetting a file), and the refusals that write
// nothing. Signed files are judged by pdfsig, openssl and qpdf.

#include "../mixtools/MixToolsTestSupport.h"
#include "../signing/SigningFixtures.h"
#include "../ui/UiTestSupport.h"

#include "SafeOutputFaults.h"
#include "core/files/TempFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/ui/AddSignatureForm.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::signing;
using namespace tessivo::test;
namespace sig = tessivo::test::signing;

namespace {

class AddSignWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        dir = testTempDir() + QStringLiteral("/addsign%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/store"));
        report = dir + "/report.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        pdf::TCertStore::SetMyStoreFolder(dir + "/store");
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        pdf::TCertStore::SetMyStoreFolder(QString());
    }

    QString file(const QString& leaf, const QByteArray& bytes)
    {
        const QString path = dir + '/' + leaf;
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    std::unique_ptr<TAddSignatureForm> open(const QStringList& files, int mode = 0, const QString& password = {})
    {
        auto form = std::make_unique<TAddSignatureForm>();
        TAddSignCfg cfg;
        cfg.Files = files;
        cfg.CreateBackup = mode == 1;
        cfg.PFXPassword = password.toLatin1();
        cfg.RunDirectly = 1;
        EXPECT_TRUE(form->ApplyConfig(cfg));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }

    // Opens the PFX file through the combo's last item, the password
    // answered by the driven input box(es).
    void openPfx(TAddSignatureForm& f, const QString& pfx, const QStringList& typed)
    {
        step(f, {{"file", pfx}});
        for (const QString& t : typed)
            step(f, t.isNull() ? QJsonObject{{"cancel", true}} : QJsonObject{{"input", t}});
        step(f, {{"set", QJsonObject{{"CertsListComboBox", f.CertsListComboBox->count() - 1}}}});
    }

    QList<QJsonObject> messages(const QString& kind = {}) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            if (kind.isEmpty() || m.value("kind").toString() == kind)
                out << m;
        return out;
    }

    sig::SigningId id()
    {
        QString why;
        const auto made = sig::EcIdFromOpenssl(dir + "/ec", &why);
        EXPECT_TRUE(made.has_value()) << why.toStdString();
        return made.value_or(sig::SigningId{});
    }

    QString dir, report;
    static inline int counter = 0;
};

TEST(AddSignLengths, TypedLengthsAreReadInTheChosenUnitsWhateverTheLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const struct {
        const char* text;
        TSignTemplate::Tunits units;
        double points;
    } cases[] = {
        {"12,5", TSignTemplate::uMM, 12.5 * 72 / 25.4},  {"12.5", TSignTemplate::uMM, 12.5 * 72 / 25.4},
        {"abc", TSignTemplate::uMM, 0},                   {"", TSignTemplate::uPoints, 0},
        {"1", TSignTemplate::uInches, 72},                {"2,54", TSignTemplate::uCM, 72},
        {"1", TSignTemplate::uPicas, 12},                 {"7,25", TSignTemplate::uPoints, 7.25},
        {"3x", TSignTemplate::uPoints, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(LengthTextToPoints(QString::fromLatin1(c.text), c.units), c.points, 1e-4);
    }
    // Shown back with '.', never the locale's comma.
    EXPECT_EQ(PointsToLengthText(72, TSignTemplate::uCM), "2.54");
    EXPECT_EQ(PointsToLengthText(36.5, TSignTemplate::uPoints), "36.5");
}

TEST_F(AddSignWindow, TypedPlacementBecomesTheSignersOptions)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    auto f = open({file("one.pdf", sig::OnePagePdf())});
    step(*f, {{"set", QJsonObject{{"OptionsPageControl", 1}}}});
    step(*f, {{"set", QJsonObject{{"PosPageNumber", "2-4"}}}});
    step(*f, {{"set", QJsonObject{{"PositionTypeTabControl", 0}}}});
    step(*f, {{"set", QJsonObject{{"SignatureX", "12,5"}}}});
    step(*f, {{"set", QJsonObject{{"SignatureY", "abc"}}}});
    step(*f, {{"set", QJsonObject{{"SignatureWidth", "1"}}}});
    step(*f, {{"set", QJsonObject{{"SignatureHeight", "0,5"}}}});
    f->UnitItems[TSignTemplate::uInches]->trigger();
    EXPECT_EQ(f->Units(), TSignTemplate::uInches);
    EXPECT_EQ(f->SignatureX->text(), "12,5") << "the typed numbers are not converted";
    pdf::engine::TSignDocumentOptions o;
    f->FillSignOptions(o);
    EXPECT_EQ(o.Position.SignPosPagesList, QByteArray("2-4"));
    EXPECT_EQ(o.Position.SignPosPageIndex, 1) << "a page rule is no page number";
    // Without an appearance the signature is invisible: nothing placed.
    EXPECT_EQ(o.Appearance, nullptr);
    EXPECT_EQ(o.Position.SignatureWidth, 0.f);
    EXPECT_TRUE(f->GraphicInvisible->isChecked());
    EXPECT_FALSE(f->ChooseGraphicImageFileBtn->isEnabled());
    // The anchors: a click takes the grid position and zeroes the offsets.
    step(*f, {{"set", QJsonObject{{"PositionTypeTabControl", 1}}}});
    step(*f, {{"set", QJsonObject{{"SignatureXOffset", "5"}}}});
    step(*f, {{"click", "SpeedButton9"}});
    EXPECT_EQ(f->Anchor(), TSignTemplate::recPBottomRight);
    EXPECT_EQ(f->SignatureXOffset->text(), "0");
    step(*f, {{"set", QJsonObject{{"RelativeToKeyword", true}}}});
    EXPECT_TRUE(f->RelativeSearchKeywordEdit->isVisibleTo(f.get()));
    EXPECT_EQ(f->PosPageLabel->text(), "Search on page(s)");
    step(*f, {{"set", QJsonObject{{"PositionTypeTabControl", 0}}}});
    EXPECT_TRUE(f->RelativeToPage->isChecked()) << "the absolute tab is relative to nothing";
    EXPECT_EQ(f->PosPageLabel->text(), "Page");
}

TEST_F(AddSignWindow, AnExistingFieldIsShownAndTheNewFieldsTextsComeBack)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    auto f = open({file("field.pdf", sig::EmptyFieldPdf())});
    ASSERT_TRUE(f->PositionExistingField->isEnabled());
    EXPECT_EQ(f->DriverDetails().value("fields").toArray(), QJsonArray{"Approval"});
    EXPECT_EQ(f->SignatureFieldNameCB->itemText(0), "Approval (Boss)");
    step(*f, {{"set", QJsonObject{{"OptionsPageControl", 1}}}});
    step(*f, {{"set", QJsonObject{{"PosPageNumber", "3"}}}});
    step(*f, {{"set", QJsonObject{{"SignatureWidth", "41"}}}});
    step(*f, {{"set", QJsonObject{{"PositionExistingField", true}}}});
    // The field's own place ([300 100 500 160] on page 1) in millimetres,
    // written with '.'.
    EXPECT_EQ(f->PosPageNumber->text(), "1");
    EXPECT_EQ(f->SignatureX->text(), "105.8333");
    EXPECT_EQ(f->SignatureY->text(), "35.2778");
    EXPECT_EQ(f->SignatureWidth->text(), "70.5556");
    EXPECT_EQ(f->SignatureHeight->text(), "21.1667");
    EXPECT_FALSE(f->PositionTypeTabControl->isEnabled());
    EXPECT_FALSE(f->PosPageNumber->isEnabled());
    pdf::engine::TSignDocumentOptions o;
    f->FillSignOptions(o);
    EXPECT_EQ(o.SignatureFieldName, "Approval");
    step(*f, {{"set", QJsonObject{{"PositionNewField", true}}}});
    EXPECT_EQ(f->PosPageNumber->text(), "3");
    EXPECT_EQ(f->SignatureWidth->text(), "41");
    EXPECT_TRUE(f->PositionTypeTabControl->isEnabled());
    EXPECT_EQ(f->PositionTypeTabControl->currentIndex(), 1) << "the tab chosen before";
}

TEST_F(AddSignWindow, DigitalIdsAreOpenedWithTheirPasswordsAndForgotten)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const sig::SigningId ec = id();
    auto f = open({file("one.pdf", sig::OnePagePdf())});
    EXPECT_EQ(f->CertsListComboBox->count(), 2) << "an empty store: the two fixed items";
    EXPECT_FALSE(f->Button1->isEnabled());
    // A wrong password asks again; the right one opens the ID.
    openPfx(*f, ec.Pfx, {"wrong", ec.Password});
    ASSERT_EQ(f->Certificates().Count(), 1);
    EXPECT_EQ(f->CertsListComboBox->currentIndex(), 0);
    ASSERT_NE(f->CurrentCertificate(), nullptr);
    EXPECT_TRUE(f->CurrentCertificate()->KeyOpen());
    EXPECT_TRUE(f->Button1->isEnabled());
    EXPECT_TRUE(f->IssuerLabel->text().startsWith("Issuer: ")) << f->IssuerLabel->text().toStdString();
    EXPECT_EQ(messages("input").size(), 2);
    for (const QJsonObject& m : messages("input"))
        EXPECT_EQ(m.value("text").toString(), "To use this Digital ID you need to provide its protecting password");
    // Cancel gives up: nothing added.
    openPfx(*f, ec.Pfx, {QString()});
    EXPECT_EQ(f->Certificates().Count(), 1);
    // A file without a key is no digital ID.
    const QString noKey = dir + "/nokey.pfx";
    ASSERT_EQ(runProcess("openssl", {"pkcs12", "-export", "-nokeys", "-in", ec.Certificate, "-out", noKey, "-passout",
                                     "pass:pw"})
                  .exitCode,
              0);
    openPfx(*f, noKey, {"pw"});
    EXPECT_EQ(f->Certificates().Count(), 1);
    ASSERT_FALSE(messages("error").isEmpty());
    EXPECT_EQ(messages("error").last().value("text").toString(), "Invalid digital ID");
    // Delete forgets a file's ID ...
    step(*f, {{"set", QJsonObject{{"CertsListComboBox", 0}}}});
    step(*f, {{"key", "Delete"}, {"on", "CertsListComboBox"}});
    EXPECT_EQ(f->Certificates().Count(), 0);
    EXPECT_EQ(f->CurrentCertificate(), nullptr);
    EXPECT_FALSE(f->Button1->isEnabled());
    // ... never an ID of the store, whose password row shows until opened.
    const ProcessResult made = runProbe({"cert", "create", "--store", dir + "/store", "--subject", "CN=Stored Signer",
                                         "--key", "2048", "--sigalg", "1", "--usage", "0", "--password", "spw"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    auto g = open({f->Files().first()});
    ASSERT_EQ(g->Certificates().Count(), 1);
    EXPECT_EQ(g->CertsListComboBox->currentText(), "Stored Signer");
    EXPECT_TRUE(g->PFXPasswordEdit->isVisibleTo(g.get()));
    step(*g, {{"key", "Delete"}, {"on", "CertsListComboBox"}});
    EXPECT_EQ(g->Certificates().Count(), 1);
    step(*g, {{"set", QJsonObject{{"PFXPasswordEdit", "spw"}}}});
    EXPECT_TRUE(g->EnsureCertificateOpened());
    EXPECT_TRUE(g->CurrentCertificate()->KeyOpen());
    EXPECT_FALSE(g->PFXPasswordEdit->isVisibleTo(g.get()));
    EXPECT_FALSE(readFileBytes(report).contains("spw")) << "no password in the report";
    EXPECT_FALSE(readFileBytes(report).contains("\"wrong\""));
    // A file's ID opened beside it is chosen; a later open cancelled or
    // refused goes back to the ID chosen before, never the last one.
    openPfx(*g, ec.Pfx, {ec.Password});
    ASSERT_EQ(g->Certificates().Count(), 2);
    EXPECT_EQ(g->CertsListComboBox->currentIndex(), 1);
    step(*g, {{"set", QJsonObject{{"CertsListComboBox", 0}}}});
    openPfx(*g, ec.Pfx, {QString()});
    EXPECT_EQ(g->CertsListComboBox->currentIndex(), 0);
    EXPECT_EQ(g->CertsListComboBox->currentText(), "Stored Signer");
    openPfx(*g, noKey, {"pw"});
    EXPECT_EQ(g->Certificates().Count(), 2);
    EXPECT_EQ(g->CertsListComboBox->currentText(), "Stored Signer");
}

TEST_F(AddSignWindow, RefusalsWriteNothing)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const sig::SigningId ec = id();
    const QString good = file("one.pdf", sig::OnePagePdf());
    const QString damaged = file("damaged.pdf", "%PDF-1.4\nthis is no PDF at all\n");
    const QByteArray before = readFileBytes(good);
    struct Case {
        const char* name;
        QStringList files;
        std::function<void(TAddSignatureForm&)> setUp;
        QString message;
    };
    const Case cases[] = {
        {"empty TSA URL", {good},
         [&](TAddSignatureForm& f) {
             step(f, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
             step(f, {{"set", QJsonObject{{"AddTimeStamp", true}}}});
             step(f, {{"set", QJsonObject{{"OptionsPageControl", 0}}}});
         },
         "Please enter the TSA server URL"},
        {"unreachable TSA", {good},
         [&](TAddSignatureForm& f) {
             step(f, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
             step(f, {{"set", QJsonObject{{"AddTimeStamp", true}}}});
             step(f, {{"set", QJsonObject{{"TSAUrl", "http://127.0.0.1:9/tsa"}}}});
         },
         {}},
        {"https without TLS", {good},
         [&](TAddSignatureForm& f) {
             TAddSignatureForm::TlsAvailable() = [] { return false; };
             step(f, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
             step(f, {{"set", QJsonObject{{"AddTimeStamp", true}}}});
             step(f, {{"set", QJsonObject{{"TSAUrl", "https://127.0.0.1:9/tsa"}}}});
         },
         "Time stamps over HTTPS need the TLS library, which is not installed. Please install the package "
         "\"libssl3\"."},
        {"wrong field", {good},
         [&](TAddSignatureForm& f) {
             // A template naming a field the file lacks: typed into the combo.
             TSignTemplate t;
             t.SignatureFieldName = "Nowhere";
             t.FileSaveModeType = 0;
             f.ApplyTemplate(t);
             EXPECT_TRUE(f.PositionExistingField->isChecked());
             EXPECT_EQ(f.SignatureFieldNameCB->currentText(), "Nowhere");
         },
         "Operation failed - Field \"Nowhere\" not found\n" + good},
        {"damaged PDF", {damaged}, [](TAddSignatureForm& f) { f.FileSaveMode->setCurrentIndex(0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(report);
        auto f = open(c.files);
        openPfx(*f, ec.Pfx, {ec.Password});
        c.setUp(*f);
        step(*f, {{"click", "Button1"}});
        TAddSignatureForm::TlsAvailable() = [] { return true; };
        EXPECT_EQ(f->SignedFiles(), 0);
        EXPECT_TRUE(f->isVisible()) << "the window stays";
        const QList<QJsonObject> errors = messages("error");
        ASSERT_FALSE(errors.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errors.last().value("text").toString(), c.message);
        }
        EXPECT_FALSE(errors.last().value("text").toString().contains("Unknown error"))
            << errors.last().value("text").toString().toStdString();
        if (QString(c.name) == "empty TSA URL") {
            EXPECT_EQ(f->OptionsPageControl->currentWidget(), f->TimeStampTabSheet);
        }
        EXPECT_EQ(readFileBytes(good), before);
        EXPECT_EQ(QDir(dir).entryList({"*.bak.pdf"}), QStringList());
    }
}

TEST_F(AddSignWindow, AKeywordFoundNowhereEndsAloneOrAsksInABatchAndCancelStopsTheSearch)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    const sig::SigningId ec = id();
    const QString a = file("a.pdf", sig::OnePagePdf()), b = file("b.pdf", sig::ThreePagesWithTotalPdf());
    const QByteArray aBytes = readFileBytes(a), bBytes = readFileBytes(b);
    // A keyword placement needs an appearance: a template's picture.
    const QString png = dir + "/look.png";
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(png));
    // A window on the files, placing the picture beside "Total", its ID open.
    auto keywordWindow = [&](const QStringList& files) {
        QFile::remove(report);
        auto f = open(files);
        TSignTemplate t;
        t.AppearanceType = 1;
        t.AppearanceGraphicFilename = png;
        t.SignPositionType = 1;
        t.RelativeToKeywordPosition = true;
        t.RelativeKeyword = "Total";
        t.SignPosPagesList = "1-3";
        t.FileSaveModeType = 0;
        f->ApplyTemplate(t);
        openPfx(*f, ec.Pfx, {ec.Password});
        return f;
    };
    auto keywordRun = [&](const QStringList& files, const QString& answer) {
        auto f = keywordWindow(files);
        if (!answer.isEmpty())
            step(*f, {{"answer", answer}});
        step(*f, {{"click", "Button1"}});
        return f;
    };
    // Alone: OK ends the run, nothing written.
    auto alone = keywordRun({a}, {});
    EXPECT_EQ(alone->SignedFiles(), 0);
    ASSERT_FALSE(messages("error").isEmpty());
    EXPECT_EQ(messages("error").last().value("text").toString(), "Positioning keyword not found\n" + a);
    EXPECT_EQ(readFileBytes(a), aBytes);
    // In a batch: Abort ends it before the file that has the word ...
    auto aborted = keywordRun({a, b}, "abort");
    EXPECT_EQ(aborted->SignedFiles(), 0);
    EXPECT_EQ(readFileBytes(b), bBytes);
    // ... Ignore goes on and signs it beside "Total" on page 2.
    auto ignored = keywordRun({a, b}, "ignore");
    EXPECT_EQ(ignored->SignedFiles(), 1);
    EXPECT_EQ(readFileBytes(a), aBytes);
    EXPECT_EQ(sig::JudgeSigned(b, bBytes, 1, ec), QString());
    const QJsonObject objects = sig::QpdfObjects(b);
    const std::vector<int> pages = sig::QpdfPageObjects(b);
    bool onPageTwo = false;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        if (o.value("/FT").toString() == "/Sig" && pages.size() == 3)
            onPageTwo = o.value("/P").toString() == QStringLiteral("%1 0 R").arg(pages[1]);
    }
    EXPECT_TRUE(onPageTwo);
    // Cancel during the keyword search ends the run quietly: nothing written.
    const QString c = file("c.pdf", sig::ThreePagesWithTotalPdf());
    const QByteArray cBytes = readFileBytes(c);
    auto f = keywordWindow({c});
    step(*f, {{"on", "progress"}, {"count", 1}, {"click", "CancelBtn"}});
    step(*f, {{"click", "Button1"}});
    EXPECT_EQ(f->SignedFiles(), 0);
    EXPECT_TRUE(messages("error").isEmpty()) << "a cancelled search is no failure";
    EXPECT_EQ(readFileBytes(c), cBytes);
}

// An AES-256 file whose user password is empty opens without a prompt and
// is signed in place; qpdf, pdfsig and openssl judge the result.
TEST_F(AddSignWindow, AnEncryptedFileIsSignedInPlace)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    const sig::SigningId ec = id();
    const QString plain = file("plain.pdf", sig::OnePagePdf());
    const QString locked = dir + "/aes.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "", "owner-pw", "256", "--", plain, locked}).exitCode, 0);
    const QByteArray before = readFileBytes(locked);
    auto f = open({locked});
    openPfx(*f, ec.Pfx, {ec.Password});
    step(*f, {{"set", QJsonObject{{"SignersName", "Encrypted Signer"}}}});
    step(*f, {{"click", "Button1"}});
    EXPECT_EQ(f->SignedFiles(), 1) << f->LogText().toStdString();
    EXPECT_EQ(sig::JudgeSigned(locked, before, 1, ec), QString());
}

// One file into a folder whose landing fails: the reason is told, nothing
// is counted, and the signed temporary copy is gone.
TEST_F(AddSignWindow, AFailedMoveIsReportedAndLeavesNoTemporary)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const sig::SigningId ec = id();
    const QString a = file("a.pdf", sig::OnePagePdf());
    const QByteArray before = readFileBytes(a);
    auto f = open({a});
    step(*f, {{"set", QJsonObject{{"FileSaveMode", 2}}}});
    openPfx(*f, ec.Pfx, {ec.Password});
    const QStringList tempsBefore = QDir(GetTempFolder()).entryList({"*.pdf"});
    const QString chosen = dir + "/chosen.pdf";
    {
        const TFailedLanding failing(QStringLiteral("chosen.pdf"));
        step(*f, {{"file", chosen}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(f->SignedFiles(), 0);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(QFileInfo::exists(chosen));
    ASSERT_FALSE(messages("error").isEmpty());
    EXPECT_EQ(messages("error").last().value("text").toString(),
              "Operation failed - " + SystemErrorText(EACCES) + "\n" + chosen);
    EXPECT_EQ(QDir(GetTempFolder()).entryList({"*.pdf"}), tempsBefore) << "the signed temporary was removed";
    EXPECT_EQ(readFileBytes(a), before);
}

// An RSA ID made by openssl signs as the EC one does.
TEST_F(AddSignWindow, AnRsaIdFromOpensslSigns)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    sig::SigningId rsa;
    rsa.Pfx = dir + "/rsa.pfx";
    rsa.Certificate = dir + "/rsa.pem";
    ASSERT_EQ(runProcess("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/rsa.key",
                                     "-out", rsa.Certificate, "-days", "30", "-subj", "/CN=RSA Signer", "-addext",
                                     "keyUsage=critical,digitalSignature"})
                  .exitCode,
              0);
    ASSERT_EQ(runProcess("openssl", {"pkcs12", "-export", "-inkey", dir + "/rsa.key", "-in", rsa.Certificate, "-out",
                                     rsa.Pfx, "-passout", "pass:pw"})
                  .exitCode,
              0);
    const QString a = file("a.pdf", sig::ThreePagesWithTotalPdf());
    const QByteArray before = readFileBytes(a);
    auto f = open({a});
    openPfx(*f, rsa.Pfx, {rsa.Password});
    EXPECT_EQ(f->CertsListComboBox->currentText(), "RSA Signer");
    step(*f, {{"set", QJsonObject{{"SignHashAlg", 3}}}});
    step(*f, {{"click", "Button1"}});
    EXPECT_EQ(f->SignedFiles(), 1) << f->LogText().toStdString();
    EXPECT_EQ(sig::JudgeSigned(a, before, 1, rsa), QString());
    EXPECT_TRUE(QString::fromUtf8(runProcess("pdfsig", {a}).out).contains("Signing Hash Algorithm: SHA-512"));
}

} // namespace
