// The standalone reader window in process (offscreen): files opened each in
// a tab of its own with the refused ones named with their reason, files
// dropped from the file manager, and the stored place brought back onto a
// work area.

#include "ReaderTestSupport.h"

#include "reader/window/ReaderMainForm.h"
#include "support/TestSupport.h"

#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QMimeData>
#include <QUrl>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = test::testTempDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
}

int loadedOrToLoad(TReaderMainForm& window)
{
    int n = 0;
    for (int i = 0; i < window.ReaderForm()->DocumentTabs->Count(); ++i)
        n += window.ReaderForm()->DocumentTabs->Tab(i).HasObject() ? 1 : 0;
    return n;
}

// The program's runs here have no session bus: each shows its own window
// (as a run without a bus does) instead of handing its files to another
// test's window.
const QString kNoBus = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");

} // namespace

TEST(ReaderWindowOpenFiles, EachFileGetsATabAndTheRefusedAreNamedWithTheirReason)
{
    test::ensureReaderApplication();
    const QString pdf = writeFile(QStringLiteral("a.pdf"), "%PDF-1.4\n");
    const QString other = writeFile(QStringLiteral("b.pdf"), "%PDF-1.4\n");
    const QString unknown = writeFile(QStringLiteral("x.xyz"), "words");
    const QString missing = test::testTempDir() + QStringLiteral("/gone.pdf");
    TReaderMainForm window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("PDF-Tessivo Reader"));
    const QStringList refused = window.OpenFiles({pdf, unknown, missing, other});
    EXPECT_EQ(refused, (QStringList{unknown + QStringLiteral(": no viewer for files of type .xyz"),
                                    missing + QStringLiteral(": file not found")}));
    // Both PDFs have a tab; nothing else took one.
    EXPECT_EQ(loadedOrToLoad(window), 2);
    QStringList texts;
    for (int i = 0; i < window.ReaderForm()->DocumentTabs->Count(); ++i)
        texts << window.ReaderForm()->DocumentTabs->Tab(i).Text;
    EXPECT_TRUE(texts.contains(pdf) && texts.contains(other)) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(unknown) || texts.contains(missing));
    EXPECT_EQ(TReaderMainForm::Instance(), &window);
}

TEST(ReaderWindowDrop, ThreeFileUrlsOpenTheTwoTheReaderShows)
{
    test::ensureReaderApplication();
    const QString pdf = writeFile(QStringLiteral("dropped.pdf"), "%PDF-1.4\n");
    const QString tiff = test::testTempDir() + QStringLiteral("/dropped.tif");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    if (!picture.save(tiff, "TIFF"))
        GTEST_SKIP() << "no TIFF writer among Qt's image plugins";
    const QString unknown = writeFile(QStringLiteral("dropped.xyz"), "words");
    TReaderMainForm window;
    window.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(tiff), QUrl::fromLocalFile(unknown)});
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(loadedOrToLoad(window), 2);
    // Text without file URLs is no drop of files.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    QDragEnterEvent words(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &words);
    EXPECT_FALSE(words.isAccepted());
}

TEST(ReaderWindowPlacement, AStoredPlaceComesBackOntoAWorkArea)
{
    const QList<QRect> areas = {QRect(0, 0, 1000, 700), QRect(1000, 0, 800, 600)};
    struct Case {
        QRect stored, expected;
    } cases[] = {
        {{10, 20, 500, 400}, {10, 20, 500, 400}},          // on the first screen: kept
        {{1200, 100, 500, 400}, {1200, 100, 500, 400}},    // on the second: kept
        {{950, 100, 500, 400}, {950, 100, 500, 400}},      // across both: kept
        {{5000, 5000, 500, 400}, {250, 150, 500, 400}},    // on none: centred on the first
        {{-2000, 0, 3000, 2000}, {-2000, 0, 3000, 2000}},  // larger than all, partly shown: kept
        {{4000, 0, 3000, 2000}, {0, 0, 1000, 700}},        // larger and on none: bounded and centred
        {{10, 10, 50, 40}, {10, 10, 700, 560}},            // too small: grown
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnWorkArea(c.stored, areas), c.expected) << c.stored.x() << "," << c.stored.y();
}

// The real program opens the reader for its arguments: the window reports
// itself, names the file it cannot open with the reason, shows the document
// in its caption, and keeps its place when it closes.
TEST(ReaderWindowProgram, OpensItsArgumentsAndKeepsItsPlace)
{
    const QString pdf = writeFile(QStringLiteral("one.pdf"),
                                  "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                  "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                  "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                                  "trailer<</Root 1 0 R>>\n%%EOF\n");
    const QString unknown = writeFile(QStringLiteral("one.xyz"), "words");
    const QString report = test::testTempDir() + QStringLiteral("/report.jsonl");
    const QString drive = writeFile(QStringLiteral("drive.json"), R"([{"wait":"idle"},{"close":true}])");
    const test::ProcessResult r =
        test::runProcess(test::programPath(), {pdf, unknown}, 120000, {},
                         {QStringLiteral("TESSIVO_UI_REPORT=") + report, QStringLiteral("TESSIVO_UI_DRIVE=") + drive, kNoBus});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList events;
    for (const QByteArray& line : test::readFileBytes(report).split('\n'))
        if (!line.isEmpty())
            events << QString::fromUtf8(line);
    const auto has = [&](const QString& part) {
        return std::any_of(events.cbegin(), events.cend(), [&](const QString& e) { return e.contains(part); });
    };
    EXPECT_TRUE(has(QStringLiteral("\"window\":\"Reader\""))) << events.join('\n').toStdString();
    EXPECT_TRUE(has(QStringLiteral("\"text\":\"") + unknown + QStringLiteral(": no viewer for files of type .xyz\"")))
        << events.join('\n').toStdString();
    EXPECT_TRUE(has(QStringLiteral("{\"event\":\"title\",\"text\":\"PDF-Tessivo Reader - ") + pdf + '"'))
        << events.join('\n').toStdString();
    const test::ProcessResult dump = test::runProcess(
        test::probePath(), {QStringLiteral("settings-dump"), QString::fromLatin1(ReaderWindowPlacementKey).mid(1)});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
    for (const char* value : {"Left\t", "Top\t", "Width\t", "Height\t", "State\t"})
        EXPECT_TRUE(dump.out.contains(value)) << value << "\n" << dump.out.constData();
}

// Twenty documents opened by the program and their tabs closed one after
// the other with the window driver: every close is reported, the last one
// leaves the empty tab, and no document's worker stays behind.
TEST(ReaderWindowProgram, TwentyTabsOpenedAndClosedLeaveNoWorker)
{
    const QByteArray page = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n";
    QStringList files;
    for (int i = 0; i < 20; ++i)
        files << writeFile(QStringLiteral("tab%1.pdf").arg(i), page);
    QJsonArray steps{QJsonObject{{"wait", "idle"}}, QJsonObject{{"dump", true}}};
    for (int i = 0; i < 20; ++i) {
        steps.append(QJsonObject{{"closetab", 0}});
        steps.append(QJsonObject{{"wait", "idle"}});
    }
    steps.append(QJsonObject{{"dump", true}});
    const QString drive = writeFile(QStringLiteral("drive20.json"), QJsonDocument(steps).toJson());
    const QString report = test::testTempDir() + QStringLiteral("/report20.jsonl");
    const test::ProcessResult r =
        test::runProcess(test::programPath(), files, 120000, {},
                         {QStringLiteral("TESSIVO_UI_REPORT=") + report, QStringLiteral("TESSIVO_UI_DRIVE=") + drive, kNoBus});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    std::vector<QJsonObject> states;
    int closed = 0;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        const QString kind = e.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("shown") || kind == QLatin1String("state"))
            states.push_back(e);
        if (kind == QLatin1String("tabclosed")) {
            EXPECT_EQ(e.value(QLatin1String("index")).toInt(-1), 0);
            EXPECT_TRUE(e.contains(QLatin1String("ms")));
            ++closed;
        }
    }
    EXPECT_EQ(closed, 20);
    ASSERT_EQ(states.size(), 3u) << test::readFileBytes(report).constData();
    EXPECT_EQ(states[0].value(QLatin1String("workers")).toInt(-1), 0);
    EXPECT_EQ(states[1].value(QLatin1String("tabs")).toInt(), 20);
    // The first document is open with its worker; the others wait in
    // their tabs without one.
    EXPECT_EQ(states[1].value(QLatin1String("workers")).toInt(), 1);
    EXPECT_EQ(states[2].value(QLatin1String("tabs")).toInt(), 1);
    EXPECT_EQ(states[2].value(QLatin1String("workers")).toInt(-1), 0);
    // The workers' threads went with them.
    EXPECT_LT(states[2].value(QLatin1String("threads")).toInt(), states[1].value(QLatin1String("threads")).toInt());
}
