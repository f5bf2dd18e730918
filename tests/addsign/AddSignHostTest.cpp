// The add-signature window opened by the real program from the file
// manager's menu (and by the command-line export), driven as a person uses
// it: every save mode for one and two files, a preview, a time stamp from a
// local authority, a template's visible signature placed three ways, and a
// cancelled batch. pdfsig, openssl, qpdf and pdftoppm judge the files.

#include "../mixtools/MixToolsTestSupport.h"
#include "../net/LocalServers.h"
#include "../shellext32/ProgramMenuHost.h"
#include "../signing/SigningFixtures.h"
#include "TransparencyFixtures.h"

#include "core/base/Registry.h"
#include "core/files/TempFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;
namespace sig = tessivo::test::signing;

namespace {

const QString kItem = QStringLiteral("PDF-Tessivo/Add digital signature...");
// steps() chooses this entry by its text, so the constant has to follow the program's own wording.
const QString kOpenPfx = QStringLiteral("Open a digital ID file (PFX)...");

// Fixture for runs of the real program with no person at it: a test writes a JSON array of steps
// to the drive file, starts the program, then reads back the events in the report and judges the
// PDF files left on disk. The steps come first because the program takes its input from them while
// it runs.
class AddSignHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // A fatal assertion in the base's SetUp returns from that function alone, so without this
        // test the set-up below would carry on with a half-made fixture.
        if (HasFatalFailure())
            return;
        TESSIVO_REQUIRE_TOOL("openssl");
        TESSIVO_REQUIRE_TOOL("qpdf");
        TESSIVO_REQUIRE_TOOL("pdfsig");
        QString why;
        // This also leaves the private key in id/ec.key, which the pkcs12 export below packs
        // together with the certificate.
        const auto made = sig::EcIdFromOpenssl(inst + "/id", &why);
        ASSERT_TRUE(made.has_value()) << why.toStdString();
        id = *made;
        // A password no other text of a run could hold by chance.
        id.Password = QStringLiteral("Zq7-s3cret-Kx");
        // The same key and certificate are packed again under the password set above. Password and
        // Pfx therefore change together, while id.Certificate stays the one signatures are judged
        // against.
        id.Pfx = inst + "/id/secret.pfx";
        ASSERT_EQ(runProcess("openssl", {"pkcs12", "-export", "-inkey", inst + "/id/ec.key", "-in", id.Certificate,
                                         "-out", id.Pfx, "-passout", "pass:" + id.Password})
                      .exitCode,
                  0);
    }

    // The steps that open the test's ID, then the rest.
    QByteArray steps(const QJsonArray& rest) const
    {
        // The file and its password stand before the combo choice because that choice is what asks
        // for them: answers are queued ahead of the step that needs them. With one more step in
        // rest, the drive file holds four steps.
        QJsonArray all{QJsonObject{{"file", id.Pfx}}, QJsonObject{{"input", id.Password}},
                         QJsonObject{{"set", QJsonObject{{"CertsListComboBox", kOpenPfx}}}}};
        // Appended one by one, since appending rest itself would nest it as a single array
        // element.
        for (const QJsonValue& s : rest)
            all.append(s);
        return QJsonDocument(all).toJson();
    }

    // Writes a document into the working folder and returns its full path. EXPECT is used because
    // a function that returns a value cannot hold a fatal ASSERT; a failed write is recorded and
    // the path still comes back.
    QString put(const QString& leaf, const QByteArray& bytes)
    {
        EXPECT_TRUE(writeFileBytes(docs + '/' + leaf, bytes));
        return docs + '/' + leaf;
    }

    // Parsed afresh from disk at each call, so call it after the run it is to describe; a list
    // kept from before does not follow a later run.
    QList<QJsonObject> lines() const { return reportLines(report); }
    // Joins the report and the files at any depth under the configuration root into one text, so
    // that a single search for a password covers both. It finds the password as plain text.
    QString everything() const
    {
        QString all = QString::fromUtf8(readFileBytes(report));
        QDirIterator it(qEnvironmentVariable("TESSIVO_CONFIG_ROOT"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all += QString::fromUtf8(readFileBytes(it.next()));
        return all;
    }

    // An entry of the file's (last) signature dictionary, by qpdf.
    static QString signatureEntry(const QString& file, const QString& key)
    {
        // The loop does not stop at a match, so with several signature dictionaries the last in
        // the JSON object's key order wins. The result is empty when there is no such dictionary
        // or the key is absent. Text strings keep qpdf's prefix, hence "u:Approved" in the checks.
        const QJsonObject objects = sig::QpdfObjects(file);
        QString value;
        for (auto it = objects.begin(); it != objects.end(); ++it)
            if (it.value().toObject().value("/Type").toString() == "/Sig")
                value = it.value().toObject().value(key).toString();
        return value;
    }

    // Filled in by SetUp for each test. The steps open its Pfx with its Password, and JudgeSigned
    // gets the whole record to compare the signature with.
    sig::SigningId id;
};

TEST_F(AddSignHost, EverySaveModeSignsOneAndTwoFiles)
{
    // The two sources differ, so with two files a result written under the wrong name does not
    // pass for the right one.
    const QByteArray one = sig::OnePagePdf(), three = sig::ThreePagesWithTotalPdf();
    const QString out = docs + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    struct Case {
        // As the checks below expect: 0 replaces the source and leaves no backup, 1 replaces it
        // and keeps a .bak.pdf, 2 writes to a place that the steps name, with a backup when that
        // place is the source itself.
        int mode;
        QStringList files;
        // In mode 2 a single file is answered with a file name and two files with a folder; modes
        // 0 and 1 need no answer.
        QJsonArray steps; // after the mode is set
    };
    const Case cases[] = {
        {0, {"a.pdf"}, {}},
        {0, {"a.pdf", "b.pdf"}, {}},
        {1, {"a.pdf"}, {}},
        {1, {"a.pdf", "b.pdf"}, {}},
        {2, {"a.pdf"}, {QJsonObject{{"file", out + "/a.pdf"}}}},
        {2, {"a.pdf", "b.pdf"}, {QJsonObject{{"folder", out}}}},
        // Into the sources' own folder: each keeps its backup.
        {2, {"a.pdf", "b.pdf"}, {QJsonObject{{"folder", docs}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1, %2 files, %3")
                         .arg(c.mode)
                         .arg(c.files.size())
                         .arg(QJsonDocument(c.steps).toJson(QJsonDocument::Compact))
                         .toStdString());
        // Results of the case before must go: the single-file case leaves out/a.pdf, which the
        // folder case after it writes again.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // Backups from an earlier case would break the check that no backup exists. After mode 1,
        // for instance, a.bak.pdf is still there when the first case into the out folder runs.
        for (const QString& bak : QDir(docs).entryList({"*.bak*.pdf"}))
            QFile::remove(docs + '/' + bak);
        const QList<QByteArray> sources{one, three};
        // Modes 0 and 1 sign in place, so each case has to start from the unsigned bytes again.
        for (int i = 0; i < c.files.size(); ++i)
            put(c.files[i], sources[i]);
        QJsonArray rest{QJsonObject{{"set", QJsonObject{{"FileSaveMode", c.mode}}}},
                        QJsonObject{{"set", QJsonObject{{"SignersReason", "Approved"}}}}};
        // The case's own answers go in ahead of the click, since the click starts the signing that
        // asks for the file or folder.
        for (const QJsonValue& s : c.steps)
            rest.append(s);
        rest.append(QJsonObject{{"click", "Button1"}});
        ASSERT_TRUE(writeFileBytes(drive, steps(rest)));
        EXPECT_EQ(invoke(kItem, c.files), 0) << readFileBytes(report).toStdString();
        const QList<QJsonObject> l = lines();
        // Two files still share one window. The check is fatal because the next line takes element
        // 0, which an empty list does not have.
        ASSERT_EQ(eventsOf(l, "shown").size(), 1);
        EXPECT_EQ(eventsOf(l, "shown")[0].value("window").toString(), "AddSignature");
        ASSERT_EQ(eventsOf(l, "closed").size(), 1);
        EXPECT_EQ(eventsOf(l, "closed")[0].value("result").toString(), "ok");
        // Tells the two folder cases apart by the path inside their steps: docs + "/out" matches,
        // docs alone does not. This needs a docs path that has no "/out" of its own.
        const bool intoOut = c.mode == 2 && QJsonDocument(c.steps).toJson().contains("/out");
        for (int i = 0; i < c.files.size(); ++i) {
            SCOPED_TRACE(c.files[i].toStdString());
            const QString source = docs + '/' + c.files[i];
            const QString signedFile = intoOut ? out + '/' + c.files[i] : source;
            // An empty string is the passing verdict; anything else is text that the failure
            // message prints. The source bytes go in so that the signed file is judged against its
            // own original.
            EXPECT_EQ(sig::JudgeSigned(signedFile, sources[i], 1, id), QString());
            EXPECT_EQ(signatureEntry(signedFile, "/Reason"), "u:Approved");
            // The backup lies beside the source wherever the result goes: "a.pdf" gives
            // "a.bak.pdf" in docs.
            const QString bak = docs + '/' + QFileInfo(c.files[i]).completeBaseName() + ".bak.pdf";
            // A backup is due in mode 1, and in mode 2 when the chosen folder is the sources' own.
            // Mode 0 also overwrites the source but keeps none, so it falls to the other branch
            // together with the cases into the out folder.
            if (c.mode == 1 || (c.mode == 2 && !intoOut)) {
                EXPECT_EQ(readFileBytes(bak), sources[i]) << "the backup is the original";
            } else {
                EXPECT_FALSE(QFileInfo::exists(bak));
            }
            if (intoOut) {
                EXPECT_EQ(readFileBytes(source), sources[i]) << "the source stays as it was";
            }
        }
    }
}

TEST_F(AddSignHost, OneFileIntoAFolderProposesAFreeNameAndTheSourceOnlyWhenConfirmed)
{
    const QByteArray one = sig::OnePagePdf();
    const QString a = put("a.pdf", one);
    // The save dialog's proposal is never the source.
    ASSERT_TRUE(writeFileBytes(drive, steps({QJsonObject{{"set", QJsonObject{{"FileSaveMode", 2}}}},
                                                   QJsonObject{{"cancel", true}}, QJsonObject{{"click", "Button1"}}})));
    invoke(kItem, {"a.pdf"});
    // The report holds messages of several kinds, so the save dialogs are picked out by kind.
    // Exactly one is expected for the one file.
    QList<QJsonObject> saves;
    for (const QJsonObject& m : eventsOf(lines(), "message"))
        if (m.value("kind").toString() == "save")
            saves << m;
    ASSERT_EQ(saves.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(saves[0].value("answer").toString(), "cancel");
    EXPECT_EQ(readFileBytes(a), one) << "cancelled: nothing written";
    // The source chosen: asked first, then replaced with its backup kept.
    ASSERT_TRUE(writeFileBytes(drive, steps({QJsonObject{{"set", QJsonObject{{"FileSaveMode", 2}}}},
                                                   QJsonObject{{"file", a}}, QJsonObject{{"answer", "yes"}},
                                                   QJsonObject{{"click", "Button1"}}})));
    // Two answers are queued in the order they are asked for: the source's own path for the save
    // dialog, then "yes" for the question about replacing it.
    EXPECT_EQ(invoke(kItem, {"a.pdf"}), 0);
    EXPECT_EQ(sig::JudgeSigned(a, one, 1, id), QString());
    EXPECT_EQ(readFileBytes(docs + "/a.bak.pdf"), one);
    // Just one question may be asked: the single "yes" in the steps answers one confirmation.
    QList<QJsonObject> confirms;
    for (const QJsonObject& m : eventsOf(lines(), "message"))
        if (m.value("kind").toString() == "confirm")
            confirms << m;
    EXPECT_EQ(confirms.size(), 1);
}

TEST_F(AddSignHost, APreviewOpensAPrivateCopyAndReplacesTheOneBefore)
{
    const QByteArray one = sig::OnePagePdf();
    const QString a = put("a.pdf", one);
    // Nothing here clicks the signing button, so the source must keep its bytes. The dump after
    // the two previews yields the one "state" event checked below, which a closed window could not
    // give.
    ASSERT_TRUE(writeFileBytes(drive, steps({QJsonObject{{"click", "PreviewBtn"}},
                                                   QJsonObject{{"click", "PreviewBtn"}}, QJsonObject{{"dump", true}}})));
    invoke(kItem, {"a.pdf"});
    const QList<QJsonObject> l = lines();
    const QList<QJsonObject> opened = eventsOf(l, "open");
    ASSERT_EQ(opened.size(), 2) << readFileBytes(report).toStdString();
    // Different paths show that the second preview is a new file and not the first one written
    // over.
    EXPECT_NE(opened[0].value("path").toString(), opened[1].value("path").toString());
    EXPECT_EQ(eventsOf(l, "state").size(), 1) << "the window stays open after a preview";
    // Both previews went: the first when replaced, the second at close.
    for (const QJsonObject& o : opened)
        EXPECT_FALSE(QFileInfo::exists(o.value("path").toString())) << o.value("path").toString().toStdString();
    // absolutePath() leaves out the file name, so the prefix has to be in the folder's path.
    EXPECT_TRUE(QFileInfo(opened[1].value("path").toString()).absolutePath().contains("PDFTessivo-"))
        << "in the private folder";
    EXPECT_EQ(readFileBytes(a), one);
    EXPECT_FALSE(everything().contains(id.Password)) << "no password in the report or the settings";
}

TEST_F(AddSignHost, ATimeStampFromTheLocalAuthorityIsInTheSignature)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    {
        // The inner block ends the registry object's life before the program is started further
        // down.
        TRegistry reg(true);
        ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\Options\\Network", true));
        reg.WriteString("AdditionalTrustedCertificates", s.caFile());
    }
    const QByteArray one = sig::OnePagePdf();
    const QString a = put("a.pdf", one);
    // The option page is switched to 2 ahead of the time-stamp settings and back to 0 ahead of the
    // signer's hash. Index 0 of SignHashAlg is SHA-1, as the digest checks below confirm.
    ASSERT_TRUE(writeFileBytes(drive, steps({QJsonObject{{"set", QJsonObject{{"FileSaveMode", 0}}}},
                                                   QJsonObject{{"set", QJsonObject{{"OptionsPageControl", 2}}}},
                                                   QJsonObject{{"set", QJsonObject{{"AddTimeStamp", true}}}},
                                                   QJsonObject{{"set", QJsonObject{{"TSAUrl", s.url("http", "/tsa")}}}},
                                                   QJsonObject{{"set", QJsonObject{{"TSAHashAlg", 1}}}},
                                                   QJsonObject{{"set", QJsonObject{{"OptionsPageControl", 0}}}},
                                                   QJsonObject{{"set", QJsonObject{{"SignHashAlg", 0}}}},
                                                   QJsonObject{{"click", "Button1"}}})));
    EXPECT_EQ(invoke(kItem, {"a.pdf"}), 0) << readFileBytes(report).toStdString();
    EXPECT_EQ(sig::JudgeSigned(a, one, 1, id), QString());
    const sig::LastSignature last = sig::ReadLastSignature(readFileBytes(a));
    ASSERT_TRUE(last.Error.isEmpty()) << last.Error.toStdString();
    // openssl reads the signature from a file, so the DER bytes taken out of the PDF are written
    // out first.
    const QString der = inst + "/sig.der";
    ASSERT_TRUE(writeFileBytes(der, last.Der));
    // This prints the CMS structure and verifies nothing; the validity of the signature was judged
    // by JudgeSigned above. The time-stamp token shows up under OpenSSL's name for that attribute.
    const ProcessResult print = runProcess("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", der});
    EXPECT_TRUE(print.out.contains("id-smime-aa-timeStampToken")) << print.out.left(2000).toStdString();
    EXPECT_TRUE(print.out.contains("algorithm: sha1")) << "the signer's digest as chosen";
    // Both weak hashes were warned about as they were chosen.
    QStringList warnings;
    // One warning is expected for TSAHashAlg and one for SignHashAlg, so a missing or repeated
    // warning changes the count of 2.
    for (const QJsonObject& m : eventsOf(lines(), "message"))
        if (m.value("kind").toString() == "warning")
            warnings << m.value("text").toString();
    EXPECT_EQ(warnings.size(), 2) << warnings.join('|').toStdString();
    EXPECT_TRUE(QString::fromUtf8(runProcess("pdfsig", {a}).out).contains("Signing Hash Algorithm: SHA1"));
    // The token in the file shows that a stamp was received; the server's log shows that it was
    // asked for at the local address.
    EXPECT_TRUE(s.requestLog().contains("POST /tsa")) << s.requestLog().toStdString();
}

TEST_F(AddSignHost, CancelStopsBetweenFilesAndLeavesTheRestAsTheyWere)
{
    const QByteArray one = sig::OnePagePdf();
    const QStringList names{"a.pdf", "b.pdf", "c.pdf"};
    // The three files get the same bytes, so one comparison with the original tells for each
    // whether it was signed.
    for (const QString& n : names)
        put(n, one);
    // The cancelling step is tied to a progress event and has to be in place before the click that
    // starts the run. It presses CancelBtn at progress count 1, while files are still waiting.
    ASSERT_TRUE(writeFileBytes(drive, steps({QJsonObject{{"set", QJsonObject{{"FileSaveMode", 0}}}},
                                                   QJsonObject{{"on", "progress"}, {"count", 1}, {"click", "CancelBtn"}},
                                                   QJsonObject{{"click", "Button1"}}})));
    invoke(kItem, names);
    int signedCount = 0;
    for (const QString& n : names) {
        const QByteArray now = readFileBytes(docs + '/' + n);
        // A signature changes the file, so equal bytes mean this one was not reached. A changed
        // file must be a complete, valid signed document, which rules out one cut off halfway.
        if (now == one)
            continue;
        ++signedCount;
        EXPECT_EQ(sig::JudgeSigned(docs + '/' + n, one, 1, id), QString()) << n.toStdString();
    }
    // One or two signed files both pass, because the test does not fix how soon the cancel takes
    // hold. If only a.pdf was signed the count is 1; if b.pdf was finished as well it is 2.
    EXPECT_GE(signedCount, 1);
    EXPECT_LT(signedCount, 3) << "the run stopped before the last file";
    EXPECT_EQ(readFileBytes(docs + "/c.pdf"), one);
}

// The command-line export: a template's placement and embedded picture
// draw a visible signature; a template that does not exist ends the
// program with no window.
TEST_F(AddSignHost, TheExportAppliesItsTemplateAndPassword)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    const QByteArray three = sig::ThreePagesWithTotalPdf();
    const QString png = inst + "/look.png";
    // At 40 by 20 the picture has the same 2:1 shape as the 72 by 36 pt signature, so it fits the
    // rectangle without distortion. Its centre is what gets sampled later.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(png));
    struct Case {
        // Serves as the trace text and the PDF's file name, and selects the position checks below.
        const char* name;
        QJsonObject spec;
        int page; // from 1
        // Left, bottom, right and top in points, used by the "absolute" case alone; the zeros
        // elsewhere are not compared. There X 25.4 mm is 72 pt and Y 50.8 mm is 144 pt, and adding
        // the 72 by 36 pt size gives 144 and 180.
        std::array<double, 4> rect;
    };
    // Millimetre lengths: 72 x 36 pt is 25.4 x 12.7 mm; the page's crop box
    // is its media box (612 x 792) in this fixture.
    const Case cases[] = {
        {"absolute", {{"SignPositionType", 0}, {"SignatureX", "25.4"}, {"SignatureY", "50.8"}, {"SignPosPageIndex", 3}},
         3, {72, 144, 144, 180}},
        {"grid", {{"SignPositionType", 1}, {"RelativeMainPosition", "recPBottomRight"}, {"SignPosPageIndex", 1}},
         1, {0, 0, 0, 0}},
        {"keyword", {{"SignPositionType", 1}, {"RelativeToKeywordPosition", true}, {"RelativeKeyword", "Total"},
                     {"SignPosPagesList", "1-3"}, {"RelativeMainPosition", "recPTopRight"}},
         2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = put(QStringLiteral("%1.pdf").arg(c.name), three);
        QJsonObject spec = c.spec;
        // The settings from here on are common to the three cases; only position and page come
        // from the case.
        spec["AppearanceType"] = 1;
        spec["SignatureWidth"] = "25.4";
        spec["SignatureHeight"] = "12.7";
        // Value 0 signs in place, so pdf is both the input and the file judged below. The template
        // names this setting FileSaveModeType, while the window's control is FileSaveMode.
        spec["FileSaveModeType"] = 0;
        spec["SignersName"] = "Export Signer";
        ASSERT_TRUE(writeFileBytes(inst + "/spec.json", QJsonDocument(spec).toJson()));
        const QString sigFile = inst + "/t.sig";
        const ProcessResult built = runProbe({"sigtemplate", "build", inst + "/spec.json", sigFile, "--cert", id.Pfx,
                                              "--password", id.Password, "--appearance", png, "--embed"});
        ASSERT_EQ(built.exitCode, 0) << built.err.toStdString();
        // Written without steps(), because the ID comes from the template and its password from
        // the command line. The click on the signing button is all that is left to drive.
        ASSERT_TRUE(writeFileBytes(drive, R"([{"click":"Button1"}])"));
        // exit.txt holds the exit code of the run before, so it is removed to make the code read
        // below belong to this run.
        QFile::remove(inst + "/exit.txt");
        const ProcessResult r = host({"--export", library, "AddSignature",
                                      QStringLiteral("Template=%1 Password=%2 %3").arg(sigFile, id.Password, pdf)});
        // The host's exit code and the program's are two separate results: the host reports its
        // own, and the end of the program it started is awaited on the next line.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(waitForProgramEnd(), 0) << readFileBytes(report).toStdString();
        EXPECT_EQ(sig::JudgeSigned(pdf, three, 1, id), QString()) << readFileBytes(report).toStdString();
        const QJsonObject objects = sig::QpdfObjects(pdf);
        // This is the form field (/FT /Sig), which carries the page reference and the rectangle.
        // The signature dictionary read by signatureEntry (/Type /Sig) is another object.
        QJsonObject field;
        for (auto it = objects.begin(); it != objects.end(); ++it)
            if (it.value().toObject().value("/FT").toString() == "/Sig")
                field = it.value().toObject();
        ASSERT_FALSE(field.isEmpty());
        const std::vector<int> pages = sig::QpdfPageObjects(pdf);
        ASSERT_EQ(pages.size(), 3u);
        // c.page counts from 1 and the vector from 0, so page 3 is pages[2]. qpdf writes a
        // reference as object number, generation and R.
        EXPECT_EQ(field.value("/P").toString(), QStringLiteral("%1 0 R").arg(pages[size_t(c.page - 1)]));
        const std::array<double, 4> rect = sig::JsonRect(field);
        // The size is the same in all three cases; the small tolerance allows for the conversion
        // from millimetres.
        EXPECT_NEAR(rect[2] - rect[0], 72, 0.01);
        EXPECT_NEAR(rect[3] - rect[1], 36, 0.01);
        // Wrapped in QString to compare the text and not the pointers. The grid case expects the
        // rectangle 540, 0, 612, 36 on a 612 pt wide page. The keyword case has no fixed
        // coordinates: its page, size and picture are what is checked.
        if (QString(c.name) == "absolute") {
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(rect[size_t(i)], c.rect[size_t(i)], 0.01);
        } else if (QString(c.name) == "grid") {
            EXPECT_NEAR(rect[2], 612, 0.01) << "right edge on the page's";
            EXPECT_NEAR(rect[1], 0, 0.01) << "bottom edge on the page's";
        }
        EXPECT_EQ(signatureEntry(pdf, "/Name"), "u:Export Signer");
        // The rectangle shows the blue picture.
        const QString shot = inst + "/shot";
        // At 72 dpi one pixel is one point, so the rectangle's numbers serve as pixel positions.
        // With -singlefile the output is named shot.png, with no page number added.
        ASSERT_EQ(runProcess("pdftoppm", {"-png", "-r", "72", "-f", QString::number(c.page), "-l",
                                          QString::number(c.page), "-singlefile", pdf, shot})
                      .exitCode,
                  0);
        const QImage page(shot + ".png");
        ASSERT_FALSE(page.isNull());
        // PDF measures up from the bottom and the image down from the top, so y is turned over.
        // For the absolute case the centre is x (72 + 144) / 2 = 108 and y 792 - (144 + 180) / 2 =
        // 630.
        const QPoint centre(int((rect[0] + rect[2]) / 2), int(page.height() - (rect[1] + rect[3]) / 2));
        const QColor seen = page.pixelColor(centre);
        // The limits leave room for small colour shifts in rendering, yet white paper fails on its
        // red and green of 255.
        EXPECT_TRUE(seen.blue() > 200 && seen.red() < 60 && seen.green() < 60)
            << seen.name().toStdString() << " at " << centre.x() << "," << centre.y();
        EXPECT_FALSE(everything().contains(id.Password)) << "no password in the report or the settings";
        EXPECT_FALSE(r.err.contains(id.Password.toUtf8()));
    }
    // A damaged template is told and nothing is signed.
    const QString damagedPdf = put("damaged-template.pdf", three);
    const QString damagedSig = inst + "/damaged.sig";
    ASSERT_TRUE(writeFileBytes(damagedSig, "SIG-1.0 but no settings follow"));
    ASSERT_TRUE(writeFileBytes(drive, R"([{"click":"Button1"}])"));
    // Without this the error messages counted below could include some from the runs above.
    QFile::remove(report);
    QFile::remove(inst + "/exit.txt");
    // Neither exit code is looked at here; the one error message and the unchanged file decide.
    host({"--export", library, "AddSignature", QStringLiteral("Template=%1 Password=x %2").arg(damagedSig, damagedPdf)});
    waitForProgramEnd();
    QStringList errors;
    for (const QJsonObject& m : eventsOf(lines(), "message"))
        if (m.value("kind").toString() == "error")
            errors << m.value("text").toString();
    ASSERT_EQ(errors.size(), 1) << readFileBytes(report).toStdString();
    // Only the fixed beginning is compared, as the reason after the dash depends on the damage.
    EXPECT_TRUE(errors[0].startsWith("The template cannot be read - ")) << errors[0].toStdString();
    EXPECT_EQ(readFileBytes(damagedPdf), three);
    // A missing template: exit 1, no window, the file untouched.
    const QString pdf = put("untouched.pdf", three);
    // A "shown" event left by the damaged-template run would make the check for no window fail.
    QFile::remove(report);
    QFile::remove(inst + "/exit.txt");
    const ProcessResult r = host({"--export", library, "AddSignature",
                                  QStringLiteral("Template=%1 Password=x %2").arg(inst + "/none.sig", pdf)});
    EXPECT_EQ(waitForProgramEnd(), 1) << r.err.toStdString();
    EXPECT_TRUE(eventsOf(lines(), "shown").isEmpty());
    EXPECT_EQ(readFileBytes(pdf), three);
}

} // namespace

// "Create a new digital ID..." in the combo opens the digital-ID dialog,
// which takes the steps that follow: the new ID (in a PFX file with its
// password) is listed and chosen; a second visit cancelled leaves the combo
// on the ID chosen before; the new ID then signs, judged by pdfsig, mutool
// and openssl against the certificate of the file the dialog wrote.
TEST_F(AddSignHost, ANewIdFromTheComboIsListedAndSignsAndCancelKeepsTheChoice)
{
    const QString kCreate = QStringLiteral("Create a new digital ID...");
    // Differs from the fixture's password, so that the search at the end can tell which of the two
    // turned up.
    const QString newPassword = QStringLiteral("Nw9-fresh-Pq4");
    const QString newPfx = inst + "/made/new.pfx";
    ASSERT_TRUE(QDir().mkpath(inst + "/made"));
    // The program's standard error, kept beside it.
    const QString errFile = inst + "/stderr.txt";
    // Stands in for the program under inst: it passes all arguments on, sends standard error to a
    // file and then stores the exit code. The echo must directly follow the program's line, as $?
    // holds the status of the last command. The path stands in single quotes, so it may contain
    // none itself.
    const QString script = QStringLiteral("#!/bin/sh\n'%1' \"$@\" 2>\"$(dirname \"$0\")/stderr.txt\"\n"
                                          "echo $? > \"$(dirname \"$0\")/exit.txt\"\n")
                               .arg(programPath());
    ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
    const QByteArray one = sig::OnePagePdf();
    const QString a = put("a.pdf", one);
    const QJsonObject dump{{"dump", true}};
    // The window key names the window a step is meant for. The new PFX path is queued before
    // CreateItBtn, which asks for it. The three dumps fall after the new ID, after index 0 is
    // chosen and after the cancelled dialog; then the new ID is picked by name and signs.
    ASSERT_TRUE(writeFileBytes(
        drive, steps({QJsonObject{{"set", QJsonObject{{"CertsListComboBox", kCreate}}}},
                      QJsonObject{{"window", "CreateDigitalID"}, {"set", QJsonObject{{"ID_Name", "Fresh Signer"}}}},
                      QJsonObject{{"set", QJsonObject{{"ID_Email", "fresh@example.org"}}}},
                      QJsonObject{{"set", QJsonObject{{"StoreInPKCSFile", true}}}},
                      QJsonObject{{"set", QJsonObject{{"PKCSFilePassword", newPassword}}}},
                      QJsonObject{{"file", newPfx}}, QJsonObject{{"click", "CreateItBtn"}},
                      QJsonObject{{"window", "AddSignature"}, {"dump", true}},
                      QJsonObject{{"set", QJsonObject{{"CertsListComboBox", 0}}}}, dump,
                      QJsonObject{{"set", QJsonObject{{"CertsListComboBox", kCreate}}}},
                      QJsonObject{{"window", "CreateDigitalID"}, {"click", "CancelBtn"}},
                      QJsonObject{{"window", "AddSignature"}, {"dump", true}},
                      QJsonObject{{"set", QJsonObject{{"CertsListComboBox", "Fresh Signer"}}}},
                      QJsonObject{{"set", QJsonObject{{"FileSaveMode", 0}}}}, QJsonObject{{"click", "Button1"}}})));
    EXPECT_EQ(invoke(kItem, {"a.pdf"}), 0) << readFileBytes(report).toStdString() << readFileBytes(errFile).toStdString();
    const QList<QJsonObject> l = lines();
    const QList<QJsonObject> shown = eventsOf(l, "shown");
    // One signing window and two visits to the dialog make three.
    ASSERT_EQ(shown.size(), 3) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "AddSignature");
    EXPECT_EQ(shown[1].value("window").toString(), "CreateDigitalID");
    EXPECT_EQ(shown[2].value("window").toString(), "CreateDigitalID");
    QStringList closed;
    for (const QJsonObject& c : eventsOf(l, "closed"))
        closed << c.value("result").toString();
    EXPECT_EQ(closed, (QStringList{"ok", "cancel", "ok"})) << "the new ID, the cancelled dialog, the signing window";
    QList<QJsonObject> saves;
    for (const QJsonObject& m : eventsOf(l, "message"))
        if (m.value("kind").toString() == "save")
            saves << m;
    // The one save dialog is that of the new PFX file, since FileSaveMode 0 signs in place without
    // asking for a name.
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0].value("text").toString(), newPfx);

    // The states after the new ID, after choosing the first, after Cancel.
    const QList<QJsonObject> states = eventsOf(l, "state");
    ASSERT_EQ(states.size(), 3);
    // Picks the combo's items, index and text out of one dump. i must stay below the three states
    // asserted just above.
    const auto combo = [&](int i) { return states[i].value("controls").toObject().value("CertsListComboBox").toObject(); };
    for (const QJsonObject& s : states)
        EXPECT_EQ(s.value("window").toString(), "AddSignature");
    const QJsonArray items = combo(0).value("items").toArray();
    // The ID opened first is at 0, the new one at 1 and the create entry at 2; a fourth entry
    // follows them.
    ASSERT_EQ(items.size(), 4) << QJsonDocument(items).toJson().toStdString();
    EXPECT_EQ(items[1].toString(), "Fresh Signer");
    EXPECT_EQ(items[2].toString(), kCreate);
    EXPECT_EQ(combo(0).value("index").toInt(), 1) << "the new ID is chosen";
    // Index 0 is chosen on purpose before the second visit. Had the new ID stayed chosen, a combo
    // left on it after Cancel could not be told from one that goes back to the earlier choice.
    EXPECT_EQ(combo(1).value("index").toInt(), 0);
    EXPECT_EQ(combo(2).value("items").toArray(), items) << "Cancel adds nothing";
    EXPECT_EQ(combo(2).value("index").toInt(), 0) << "Cancel keeps the ID chosen before";
    EXPECT_EQ(combo(2).value("text").toString(), items[0].toString());

    // The new ID is a PFX file opened by its password; it signed the file.
    sig::SigningId made;
    // Built by hand from the file the dialog wrote, so the signature is judged against the new
    // certificate and not the fixture's.
    made.Pfx = newPfx;
    made.Password = newPassword;
    made.Certificate = inst + "/made/new.pem";
    // -nokeys and -clcerts leave just the owner's certificate in the output. The command succeeds
    // only if the password given in the dialog opens the file.
    const ProcessResult cert = runProcess("openssl", {"pkcs12", "-in", newPfx, "-nokeys", "-clcerts", "-passin",
                                                      "pass:" + newPassword, "-out", made.Certificate});
    ASSERT_EQ(cert.exitCode, 0) << cert.err.toStdString();
    EXPECT_EQ(sig::JudgeSigned(a, one, 1, made), QString());
    const QString pdfsig = QString::fromUtf8(runProcess("pdfsig", {a}).out);
    EXPECT_TRUE(pdfsig.contains("Signature is Valid.")) << pdfsig.toStdString();
    EXPECT_TRUE(pdfsig.contains("Fresh Signer")) << pdfsig.toStdString();

    const QByteArray err = readFileBytes(errFile);
    // Both passwords went through the program in this run: the fixture's to open the first ID, the
    // new one to protect the PFX file.
    for (const QString& secret : {newPassword, id.Password}) {
        EXPECT_FALSE(everything().contains(secret)) << "no password in the report or the settings";
        EXPECT_FALSE(err.contains(secret.toUtf8())) << "no password on standard error";
    }
}

// The digital-ID dialog holds the steps while it is open: a step addressed
// to the signing window then is refused (exit code 4, nothing signed), and
// a drive file that ends inside the dialog closes it, then the window.
TEST_F(AddSignHost, TheNewIdDialogHoldsTheStepsUntilItCloses)
{
    const QByteArray one = sig::OnePagePdf();
    const QString a = put("a.pdf", one);
    const QJsonObject create{{"set", QJsonObject{{"CertsListComboBox", "Create a new digital ID..."}}}};
    struct Case {
        const char* name;
        QJsonArray steps;
        int exitCode;
        // Compared only for a run that ends with exit code 0; it stays empty in the refused case,
        // where the closing events are not judged.
        QStringList closed;
    };
    // In the first case the click on Button1 is meant for the signing window while the dialog is
    // in front, so the run ends with 4. In the second the steps run out inside the dialog, and
    // both windows close with "cancel", the dialog first.
    const Case cases[] = {
        {"addressed to the window behind", {create, QJsonObject{{"window", "AddSignature"}, {"click", "Button1"}}}, 4, {}},
        {"the drive file ends in the dialog", {create}, 0, {"cancel", "cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileBytes(drive, steps(c.steps)));
        EXPECT_EQ(invoke(kItem, {"a.pdf"}), c.exitCode) << readFileBytes(report).toStdString();
        const QList<QJsonObject> l = lines();
        // The second "shown" event proves that the dialog was really open when the run ended.
        ASSERT_EQ(eventsOf(l, "shown").size(), 2) << readFileBytes(report).toStdString();
        EXPECT_EQ(eventsOf(l, "shown")[1].value("window").toString(), "CreateDigitalID");
        QStringList closed;
        for (const QJsonObject& e : eventsOf(l, "closed"))
            closed << e.value("result").toString();
        if (c.exitCode == 0)
            EXPECT_EQ(closed, c.closed);
        // The file is put in place once, before the loop, so a signature made in the first case
        // would still be seen in the second.
        EXPECT_EQ(readFileBytes(a), one) << "nothing signed";
    }
}

namespace {

// A picture chosen on the appearance page, its key colour picked from the
// preview with the pointer, and the green page signed: the page shows
// through exactly the pixels the preview cleared.
TEST_F(AddSignHost, APictureWithATransparentColourIsSignedAsPreviewed)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    // A temporary folder of the test's own: what is left in it is the run's.
    ASSERT_TRUE(QDir().mkpath(docs + "/tmp"));
    // Set before the program starts, as a child process takes over the environment it is started
    // with. The folder lies under docs and begins with no files of other programs.
    qputenv("TMPDIR", (docs + "/tmp").toUtf8());
    const QByteArray green = GreenPagePdf();
    const QString doc = put("green.pdf", green);
    const QString png = docs + "/look.png";
    ASSERT_TRUE(SignaturePicture().save(png));
    // The 6:1 picture fills the preview's width; its first column (the key
    // colour) lies left of x 30 around the middle row.
    QJsonArray rest{QJsonObject{{"set", QJsonObject{{"OptionsPageControl", 3}}}},
                    QJsonObject{{"file", png}},
                    QJsonObject{{"click", "GraphicImageFile"}},
                    QJsonObject{{"wait", "idle"}},
                    QJsonObject{{"set", QJsonObject{{"TransparentColorTolerance", 50}}}},
                    QJsonObject{{"click", "SetTransparentColorBtn"}},
                    QJsonObject{{"point", QJsonObject{{"on", "PaintBox1"}, {"x", 10}, {"y", 65}}}},
                    QJsonObject{{"dump", true}},
                    QJsonObject{{"set", QJsonObject{{"OptionsPageControl", 1}}}},
                    QJsonObject{{"set", QJsonObject{{"PositionTypeTabControl", 0}}}},
                    QJsonObject{{"click", "Points1"}},
                    QJsonObject{{"set", QJsonObject{{"FileSaveMode", 0}}}}};
    // Each entry pairs a control's name with its value. They are appended after the steps that
    // open the position page and select Points1, so that the values are entered with those choices
    // already made.
    for (auto it = kSignatureBox.begin(); it != kSignatureBox.end(); ++it)
        rest.append(QJsonObject{{"set", QJsonObject{{it.key(), it.value()}}}});
    rest.append(QJsonObject{{"click", "Button1"}});
    // In the list, the pointer step follows the click on SetTransparentColorBtn, which starts the
    // picking. The dump comes right after the pick, before the page changes, so the state holds
    // the picked colour.
    ASSERT_TRUE(writeFileBytes(drive, steps(rest)));
    EXPECT_EQ(invoke(kItem, {"green.pdf"}), 0) << readFileBytes(report).toStdString();
    const QList<QJsonObject> states = eventsOf(lines(), "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    const QJsonObject controls = states[0].value("controls").toObject();
    // The picked key colour is a grey of 20 in each channel (hex 14), read back from the dump
    // taken before signing.
    EXPECT_EQ(controls.value("TransparentColorView").toObject().value("color").toString(), "#141414");
    // No step clicks this button, so its checked state comes from the other actions.
    EXPECT_TRUE(controls.value("ShowFancyCanvasBtn").toObject().value("checked").toBool());
    EXPECT_EQ(sig::JudgeSigned(doc, green, 1, id), QString());
    // The signature was judged on the line above; this one judges the picture as it appears on the
    // green page.
    EXPECT_EQ(JudgeTransparentPicture(doc, docs + "/shown"), QString());
    // The run's transparent copy is gone with the program.
    EXPECT_TRUE(QDir(GetTempFolder()).entryList({"*.png"}).isEmpty());
    // The environment belongs to the whole test process, so tests that run later would otherwise
    // be given this test's folder.
    qunsetenv("TMPDIR");
}

} // namespace
