// The manager's about page and language display: the credits against what
// the build links, their scrolling, pausing and wheel, the links through a
// recording URL handler, the flag drawn and absent (judged by ImageMagick);
// and the real program's page through the window driver.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/ui/Translator.h"
#include "manager/window/AboutPage.h"
#include "manager/window/OptionsManagerForm.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWheelEvent>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::manager;
using namespace tessivo::test;

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

// The shared objects a built file names as needed.
QStringList neededLibraries(const QString& file)
{
    const ProcessResult r = runProcess("readelf", {"-d", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList out;
    for (const QString& line : QString::fromUtf8(r.out).split('\n'))
        if (line.contains("(NEEDED)")) {
            const int a = line.indexOf('['), b = line.indexOf(']');
            out << line.mid(a + 1, b - a - 1);
        }
    return out;
}

// The system's own run-times, which the credits leave out.
bool systemLibrary(const QString& soname)
{
    static const QStringList base{"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "libasan.so", "libubsan.so",
                                  "libtsan.so", "ld-linux", "libpthread.so", "libdl.so", "librt.so", "libGLX.so",
                                  "libOpenGL.so"};
    for (const QString& b : base)
        if (soname.startsWith(b))
            return true;
    return false;
}

} // namespace

// Every shared library the program, its desktop part and the shell library
// link is credited, and the credits name none they do not link; each
// linked one is found by the loader (ldd).
TEST(ManagerAbout, TheCreditsNameExactlyTheLinkedLibraries)
{
    const QString folder = QFileInfo(programPath()).absolutePath();
    QStringList linked;
    QByteArray resolved;
    for (const char* f : {"PDF-Tessivo", "PDF-Tessivo-desktop", "libPDFTessivo.so"}) {
        for (const QString& so : neededLibraries(folder + '/' + f))
            if (!systemLibrary(so) && !linked.contains(so))
                linked << so;
        resolved += runProcess("ldd", {folder + '/' + f}).out;
    }
    ASSERT_FALSE(linked.isEmpty());
    QStringList credited;
    for (const TCreditComponent& c : CreditComponents())
        for (const char* so : c.Libraries)
            credited << QString::fromLatin1(so);
    for (const QString& so : linked) {
        const bool found = std::any_of(credited.begin(), credited.end(), [&](const QString& c) { return so.startsWith(c + '.'); });
        EXPECT_TRUE(found) << "linked but not credited: " << so.toStdString();
        EXPECT_TRUE(resolved.contains(so.toUtf8() + " => /")) << so.toStdString();
    }
    for (const QString& c : credited) {
        const bool found = std::any_of(linked.begin(), linked.end(), [&](const QString& so) { return so.startsWith(c + '.'); });
        EXPECT_TRUE(found) << "credited but not linked: " << c.toStdString();
    }
}

class AboutPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        program = makeProgramFolder();
        Translator().SetProgramFolder(program);
    }
    QString program;
};

// The heading, a block per component (the versions the process has where
// the library tells them), the interface languages with their translators.
TEST_F(AboutPage, TheCreditsListComponentsAndTranslators)
{
    const std::vector<TCreditLine> lines = BuildCreditLines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0].Text, "This program uses the following copyrighted components and controls");
    EXPECT_EQ(lines[0].Style, TCreditLine::Heading);
    QStringList texts;
    for (const TCreditLine& l : lines)
        texts << l.Text;
    EXPECT_TRUE(texts.contains("Qt " + QString::fromLatin1(qVersion()))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("https://www.openssl.org/"));
    const int interface = texts.indexOf("Interface localizations Credits");
    const int guide = texts.indexOf("User's Guide Creation, or Localization, Credits");
    ASSERT_GT(interface, 0);
    ASSERT_GT(guide, interface);
    // The test languages, by language name.
    EXPECT_TRUE(texts.mid(interface, guide - interface).contains("Deutsch - PDF-Tessivo tests"))
        << texts.mid(interface).join('|').toStdString();
    EXPECT_TRUE(texts.mid(guide).contains("English - the PDF-Tessivo developers")) << texts.mid(guide).join('|').toStdString();
}

// The text enters from the middle and moves a pixel a tick; the mouse on
// the box stops the timer's ticks, the wheel still scrolls and then pauses
// for three ticks; the offset wraps at the text's height.
TEST_F(AboutPage, TheCreditsScrollPauseUnderTheMouseAndFollowTheWheel)
{
    QWidget page;
    page.resize(320, 240);
    auto* box = new TCreditsBox(&page);
    box->setGeometry(0, 40, 320, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    box->grab();
    ASSERT_TRUE(box->Built());
    EXPECT_EQ(box->Offset(), -100);
    box->Timer1Timer(true);
    box->Timer1Timer(true);
    EXPECT_EQ(box->Offset(), -98);

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 50));
    QApplication::sendEvent(box, &enter);
    box->Timer1Timer(true);
    EXPECT_EQ(box->Offset(), -98) << "the text stands still under the mouse";
    EXPECT_TRUE(box->DriverState()["paused"].toBool());

    QWheelEvent down(QPointF(10, 10), QPointF(10, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &down);
    EXPECT_EQ(box->Offset(), -98 + 10 + 1);
    EXPECT_FALSE(box->Wrap());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box, &leave);
    for (int i = 0; i < 3; ++i)
        box->Timer1Timer(true);
    EXPECT_EQ(box->Offset(), -87) << "three ticks of pause after the wheel";
    box->Timer1Timer(true);
    EXPECT_EQ(box->Offset(), -86);

    // Wrapping at the text's height.
    const int height = box->TextHeight();
    ASSERT_GT(height, 200);
    for (int i = 0; i < height + 86; ++i)
        box->Timer1Timer(true);
    EXPECT_EQ(box->Offset(), 0);
    EXPECT_EQ(box->DroppedTicks(), 0);

    // A line under the mouse that holds an address is a link.
    bool sawLink = false;
    for (int y = 0; y < box->height() && !sawLink; y += 2)
        sawLink = SafeLinkUrl(box->LinkAt(QPoint(160, y))).isValid();
    EXPECT_TRUE(sawLink);
}

// Links open only as http, https or mailto URLs, through the desktop's
// handler; the labels' context menu copies the link.
TEST_F(AboutPage, LinksOpenThroughTheUrlHandlerAndCopy)
{
    qunsetenv("TESSIVO_UI_REPORT");
    UrlRecorder recorder;
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    TOptionsManagerForm form(nullptr, {"PDF-Tessivo", "-Manager", "TabIdx", "2"});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.PageControl1->currentIndex(), mpAbout);
    EXPECT_TRUE(form.PaintBox1->Timer1->isActive());
    QTest::mouseClick(form.LabelUpdates2, Qt::LeftButton);
    QTest::mouseClick(form.MailingListLabel2, Qt::LeftButton);
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0], QUrl(form.LabelUpdates2->text()));
    EXPECT_EQ(recorder.urls[1].scheme(), "mailto");
    const QUrlQuery query(recorder.urls[1]);
    EXPECT_FALSE(query.queryItemValue("subject").isEmpty());
    EXPECT_FALSE(query.queryItemValue("body").isEmpty());

    form.PopupMenu1Popup(form.LabelBug2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "mailto:" + form.LabelBug2->text());
    EXPECT_TRUE(form.GetLinkTarget(form.ForumLabel1).isEmpty());

    // Leaving the page stops the credits.
    form.PageControl1->setCurrentIndex(mpSettings);
    EXPECT_FALSE(form.PaintBox1->Timer1->isActive());

    // What is no such URL is never handed on.
    for (const char* text : {"javascript:alert(1)", "file:///etc/passwd", "https://a b/", "-oProxyCommand=x",
                             "http:/relative", "mailto:nobody", "https://exa\nmple.org/"})
        EXPECT_FALSE(OpenLink(QString::fromLatin1(text))) << text;
    EXPECT_EQ(recorder.urls.size(), 2);
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
}

// The flag is drawn at the left, centred vertically, the name 5 pixels
// right of it; without a flag the name starts at the left. The flag's
// pixels are judged by ImageMagick against the picture file.
TEST_F(AboutPage, TheLanguageIsShownWithItsFlagOrAlone)
{
    if (!haveTool("compare"))
        GTEST_SKIP() << "ImageMagick's compare is not installed";
    const QString flagFile = program + "Lang/Flags/German.gif";
    const QImage flag(flagFile);
    ASSERT_FALSE(flag.isNull());
    TLanguageLabel label(nullptr);
    label.setText("Deutsch");
    label.resize(200, 30);
    label.LoadLanguageFlag("German");
    ASSERT_EQ(label.FlagFile(), flagFile);
    const QString shot = testTempDir() + "/flag.png";
    ASSERT_TRUE(label.grab().toImage().save(shot));
    const int top = (30 - flag.height()) / 2;
    const ProcessResult same = runProcess(
        "compare", {"-metric", "AE", QString("%1[%2x%3+0+%4]").arg(shot).arg(flag.width()).arg(flag.height()).arg(top),
                    flagFile, "null:"});
    EXPECT_EQ(QString::fromUtf8(same.err).trimmed(), "0") << same.err.toStdString();

    // The text begins 5 pixels right of the flag: nothing of it before.
    auto firstInk = [](const QImage& image, int from) {
        const QRgb background = image.pixel(image.width() - 1, 0);
        for (int x = from; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background)
                    return x;
        return -1;
    };
    const QImage withFlag = label.grab().toImage();
    const int textAt = firstInk(withFlag, flag.width());
    EXPECT_GE(textAt, flag.width() + 5);
    EXPECT_LE(textAt, flag.width() + 5 + 3);

    // No flag for the language: the name alone, from the left; the
    // picture differs from the one with the flag where the flag was.
    label.LoadLanguageFlag("Klingon");
    EXPECT_TRUE(label.Flag().isNull());
    const QString alone = testTempDir() + "/alone.png";
    ASSERT_TRUE(label.grab().toImage().save(alone));
    EXPECT_LE(firstInk(label.grab().toImage(), 0), 3);
    const ProcessResult differs = runProcess(
        "compare", {"-metric", "AE", QString("%1[%2x%3+0+%4]").arg(alone).arg(flag.width()).arg(flag.height()).arg(top),
                    flagFile, "null:"});
    EXPECT_NE(QString::fromUtf8(differs.err).trimmed(), "0");
    // A name that is a path is no language.
    label.LoadLanguageFlag("../Flags/German");
    EXPECT_TRUE(label.Flag().isNull());
}

// The real program's about page through the window driver: the credits
// move, a wheel step and two links are reported, the flag found beside the
// program.
TEST(ManagerAboutProgram, ThePageAsThePersonSeesIt)
{
    const QString folder = testTempDir() + "/program";
    ASSERT_TRUE(QDir().mkpath(folder + "/Lang/Flags"));
    const QString built = QFileInfo(programPath()).absolutePath();
    for (const char* f : {"PDF-Tessivo", "PDF-Tessivo-desktop", "libPDFTessivo.so"})
        ASSERT_TRUE(QFile::copy(built + '/' + f, folder + '/' + f)) << f;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/ui/lang/Flags/German.gif"),
                            folder + "/Lang/Flags/English.gif"));
    // A language in force, so that nothing is left to apply at the end.
    for (const QStringList& value : {QStringList{"LangFile", "sz", "embedded [English]"}, QStringList{"V", "dword", "1"}})
        ASSERT_EQ(runProcess(probePath(), QStringList{"settings-set", "HKCU\\Software\\PDFTessivo\\Translator"} + value).exitCode, 0);
    const QString report = testTempDir() + "/report.jsonl";
    const QString drive = testTempDir() + "/drive.json";
    const QJsonArray steps{QJsonObject{{"wait", "nothing"}, {"count", 1}, {"ms", 300}},
                           QJsonObject{{"dump", true}},
                           QJsonObject{{"wait", "nothing"}, {"count", 1}, {"ms", 1000}},
                           QJsonObject{{"dump", true}},
                           QJsonObject{{"wheel", "down"}},
                           QJsonObject{{"link", "ForumLabel2"}},
                           QJsonObject{{"link", "LabelBug2"}},
                           QJsonObject{{"dump", true}}};
    writeFileBytes(drive, QJsonDocument(steps).toJson());
    const ProcessResult r = runProcess(folder + "/PDF-Tessivo", {"-Manager", "TabIdx", "2"}, 120000, {},
                                       {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QJsonObject> dumps, links;
    for (const QByteArray& line : readFileBytes(report).split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e["event"] == "state" && e["window"] == "OptionsManagerForm")
            dumps.push_back(e);
        if (e["event"] == "link")
            links.push_back(e);
    }
    ASSERT_EQ(dumps.size(), 3u) << r.err.toStdString();
    const QJsonObject c0 = dumps[0]["credits"].toObject(), c1 = dumps[1]["credits"].toObject(),
                      c2 = dumps[2]["credits"].toObject();
    EXPECT_GT(c1["offset"].toInt(), c0["offset"].toInt()) << "the credits move while the page shows";
    EXPECT_TRUE(c2["paused"].toBool()) << "a wheel step pauses them";
    EXPECT_EQ(c0["lines"].toArray().at(0).toString(), "This program uses the following copyrighted components and controls");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["target"].toString(), "https://www.pdftessivo.org/forum/");
    EXPECT_EQ(links[1]["target"].toString(), "mailto:bugs@pdftessivo.org");
    EXPECT_EQ(dumps[0]["languageFlag"].toString(), folder + "/Lang/Flags/English.gif");
}

#include "ManagerAboutTest.moc"
