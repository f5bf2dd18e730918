// The standalone reader window in process (offscreen): files opened each in
// a tab of its own with the refused ones named with their reason, files
// dropped from the file manager, the stored place brought back onto a work
// area, and the reader form's tabs.

#include "ReaderTestSupport.h"

#include "core/shell/FileAssociationIcons.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "reader/window/ReaderMainForm.h"
#include "support/CorpusPasswords.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTabBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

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
    // Nobody answers here: the message is one line on standard error. The
    // drop ends first; the files open from the event loop.
    testing::internal::CaptureStderr();
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(window.IsBusy());
    const bool opened = test::serveUntil([&] { return !window.IsBusy(); });
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    // The PDF and the TIFF have their tabs; the unknown file is named with
    // the reason.
    EXPECT_EQ(loadedOrToLoad(window), 2);
    QStringList texts;
    for (int i = 0; i < window.ReaderForm()->DocumentTabs->Count(); ++i)
        if (window.ReaderForm()->DocumentTabs->Tab(i).HasObject())
            texts << window.ReaderForm()->DocumentTabs->Tab(i).Text;
    EXPECT_EQ(texts, (QStringList{pdf, tiff}));
    EXPECT_NE(told.find((unknown + QStringLiteral(": no viewer for files of type .xyz")).toStdString()),
              std::string::npos)
        << told;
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
    const QString missing = test::testTempDir() + QStringLiteral("/not-there.pdf");
    const QString report = test::testTempDir() + QStringLiteral("/report.jsonl");
    const QString drive = writeFile(QStringLiteral("drive.json"), R"([{"wait":"idle"},{"close":true}])");
    // A first argument that names no file is told, and the others open; the
    // files it could not open fail the run.
    const test::ProcessResult r =
        test::runProcess(test::programPath(), {missing, pdf, unknown}, 120000, {},
                         {QStringLiteral("TESSIVO_UI_REPORT=") + report, QStringLiteral("TESSIVO_UI_DRIVE=") + drive, kNoBus});
    ASSERT_EQ(r.exitCode, 1) << r.err.constData();
    QStringList events;
    for (const QByteArray& line : test::readFileBytes(report).split('\n'))
        if (!line.isEmpty())
            events << QString::fromUtf8(line);
    const auto has = [&](const QString& part) {
        return std::any_of(events.cbegin(), events.cend(), [&](const QString& e) { return e.contains(part); });
    };
    EXPECT_TRUE(has(QStringLiteral("\"window\":\"Reader\""))) << events.join('\n').toStdString();
    QStringList messages;
    for (const QString& e : std::as_const(events)) {
        const QJsonObject event = QJsonDocument::fromJson(e.toUtf8()).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("message"))
            messages << event.value(QLatin1String("text")).toString();
    }
    EXPECT_EQ(messages, QStringList{missing + QStringLiteral(": file not found\n") + unknown +
                                    QStringLiteral(": no viewer for files of type .xyz")});
    EXPECT_TRUE(has(QStringLiteral("{\"event\":\"title\",\"text\":\"PDF-Tessivo Reader - ") + pdf + '"'))
        << events.join('\n').toStdString();
    const test::ProcessResult dump = test::runProcess(
        test::probePath(), {QStringLiteral("settings-dump"), QString::fromLatin1(ReaderWindowPlacementKey).mid(1)});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
    for (const char* value : {"Left\t", "Top\t", "Width\t", "Height\t", "State\t"})
        EXPECT_TRUE(dump.out.contains(value)) << value << "\n" << dump.out.constData();
}

// With nobody present the window closes once it is shown, but not before
// the files named on the command line have opened: a run with a file it
// could not open (not there, or a damaged PDF) tells it on standard error
// and ends with exit code 1; a run whose file opened ends with 0.
TEST(ReaderWindowProgram, WithNobodyPresentAFileThatDidNotOpenFailsTheRun)
{
    const QString good = writeFile(QStringLiteral("fine.pdf"),
                                   "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                   "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                   "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                                   "trailer<</Root 1 0 R>>\n%%EOF\n");
    const QString damaged = writeFile(QStringLiteral("damaged.pdf"), "%PDF-1.4\nnothing of a document here\n");
    const QString missing = test::testTempDir() + QStringLiteral("/MISSING.pdf");
    const struct {
        QString file;
        int exitCode;
        const char* told;
    } cases[] = {
        {missing, 1, "MISSING.pdf: file not found"},
        {damaged, 1, "damaged.pdf The file is not a PDF document or it is damaged"},
        {good, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const test::ProcessResult r = test::runProcess(test::programPath(), {c.file}, 120000, {},
                                                       {QStringLiteral("TESSIVO_NONINTERACTIVE=1"), kNoBus});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        if (c.told)
            EXPECT_TRUE(r.err.contains(c.told)) << r.err.constData();
        else
            EXPECT_FALSE(r.err.contains(QFileInfo(c.file).fileName().toUtf8())) << r.err.constData();
    }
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
    // The empty tab left shows the recent documents' pictures, drawn by
    // threads that end once every picture is in.
    steps.append(QJsonObject{{"wait", "thumbs"}, {"count", 1}, {"ms", 60000}});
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

namespace {

// The report's events, in order.
std::vector<QJsonObject> reportEvents(const QString& report)
{
    std::vector<QJsonObject> events;
    for (const QByteArray& line : test::readFileBytes(report).split('\n'))
        if (!line.trimmed().isEmpty())
            events.push_back(QJsonDocument::fromJson(line).object());
    return events;
}

std::vector<QJsonObject> eventsNamed(const std::vector<QJsonObject>& events, const char* name)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : events)
        if (e.value(QLatin1String("event")).toString() == QLatin1String(name))
            out.push_back(e);
    return out;
}

QJsonObject controlOf(const QJsonObject& state, const char* name)
{
    return state.value(QLatin1String("controls")).toObject().value(QLatin1String(name)).toObject();
}

} // namespace

// Damaged documents the engine opens with no page, each in a tab of the
// program's window: the view says that no page can be shown and why (what
// the catalog and the page tree hold), the page number stays empty beside
// "/ 0"; a tab with a page shows it without the notice.
TEST(ReaderWindowProgram, ADocumentOfNoPageSaysSoAndWhyInTheView)
{
    const QByteArray catalog = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n";
    const QByteArray end = "trailer<</Root 1 0 R>>\n%%EOF\n";
    const struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;  // empty: a document with its page
    } cases[] = {
        {"kids-empty.pdf", catalog + "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n" + end,
         "The document's page tree lists no page."},
        {"kids-missing.pdf", catalog + "2 0 obj<</Type/Pages/Count 0>>endobj\n" + end,
         "The document's page tree has no list of pages."},
        {"tree-missing.pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\n" + end,
         "The document's catalog names no page tree."},
        {"kid-not-a-page.pdf", catalog + "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj 42 endobj\n" + end,
         "No entry of the document's page tree leads to a page that can be read."},
        {"one-page.pdf", catalog + "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n" + end, ""},
    };
    QStringList files;
    QJsonArray steps{QJsonObject{{"wait", "idle"}}};
    for (const Case& c : cases) {
        files << writeFile(QString::fromLatin1(c.name), c.bytes);
        steps.append(QJsonObject{{"tab", int(files.size() - 1)}});
        steps.append(QJsonObject{{"wait", "idle"}});
        steps.append(QJsonObject{{"dump", true}});
    }
    if (test::haveTool(QStringLiteral("qpdf"))) {
        // Empty for every reader, not only for ours.
        const test::ProcessResult npages =
            test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), files[0]});
        EXPECT_EQ(npages.out.trimmed(), "0") << npages.err.constData();
    }
    const QString drive = writeFile(QStringLiteral("drive-nopage.json"), QJsonDocument(steps).toJson());
    const QString report = test::testTempDir() + QStringLiteral("/report-nopage.jsonl");
    const test::ProcessResult r =
        test::runProcess(test::programPath(), files, 120000, {},
                         {QStringLiteral("TESSIVO_UI_REPORT=") + report, QStringLiteral("TESSIVO_UI_DRIVE=") + drive, kNoBus});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::vector<QJsonObject> events = reportEvents(report);
    const std::vector<QJsonObject> states = eventsNamed(events, "state");
    ASSERT_EQ(states.size(), std::size(cases)) << test::readFileBytes(report).constData();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject& state = states[i];
        EXPECT_EQ(state.value(QLatin1String("documentFile")).toString(), files[int(i)]);
        const QJsonObject notice = controlOf(state, "NoPageLabel");
        const QJsonObject view = controlOf(state, "DocReader");
        EXPECT_TRUE(view.value(QLatin1String("visible")).toBool());
        // Opened, not refused: no error in place of the view.
        EXPECT_FALSE(controlOf(state, "OpenErrorLabel").value(QLatin1String("visible")).toBool());
        if (*c.reason) {
            EXPECT_TRUE(notice.value(QLatin1String("visible")).toBool()) << QJsonDocument(notice).toJson().constData();
            EXPECT_EQ(notice.value(QLatin1String("text")).toString(),
                      QStringLiteral("The document has no page that can be shown.\n") + QLatin1String(c.reason));
            EXPECT_EQ(controlOf(state, "PageEdit").value(QLatin1String("text")).toString(), QString());
            EXPECT_EQ(controlOf(state, "PageTotalsLabel").value(QLatin1String("text")).toString(), QStringLiteral("/ 0"));
        } else {
            EXPECT_FALSE(notice.value(QLatin1String("visible")).toBool());
            EXPECT_EQ(controlOf(state, "PageEdit").value(QLatin1String("text")).toString(), QStringLiteral("1"));
            EXPECT_EQ(controlOf(state, "PageTotalsLabel").value(QLatin1String("text")).toString(), QStringLiteral("1 / 1"));
        }
    }
    // Each opened: the empty ones with no page, none refused with a message.
    int empty = 0;
    for (const QJsonObject& opened : eventsNamed(events, "opened")) {
        EXPECT_TRUE(opened.value(QLatin1String("ok")).toBool()) << QJsonDocument(opened).toJson().constData();
        empty += opened.value(QLatin1String("pages")).toInt(-1) == 0 ? 1 : 0;
    }
    EXPECT_EQ(empty, int(std::size(cases)) - 1);
    EXPECT_TRUE(eventsNamed(events, "message").empty()) << test::readFileBytes(report).constData();
}

// A document that asks for its password waits for a person, not for its
// work: a drive's wait for the idle window ends at once and says so, the
// prompt is in the view, and the password step then opens the document.
TEST(ReaderWindowProgram, AWaitForIdleEndsAtAPasswordQuestion)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString encrypted = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("c-r2.pdf"));
    const QString password = test::corpusPassword(QStringLiteral("c-r2.pdf"));
    ASSERT_FALSE(password.isEmpty());
    const QJsonArray steps{QJsonObject{{"wait", "idle"}}, QJsonObject{{"dump", true}},
                           QJsonObject{{"password", password}}, QJsonObject{{"wait", "idle"}},
                           QJsonObject{{"dump", true}}};
    const QString drive = writeFile(QStringLiteral("drive-password.json"), QJsonDocument(steps).toJson());
    const QString report = test::testTempDir() + QStringLiteral("/report-password.jsonl");
    const test::ProcessResult r =
        test::runProcess(test::programPath(), {encrypted}, 120000, {},
                         {QStringLiteral("TESSIVO_UI_REPORT=") + report, QStringLiteral("TESSIVO_UI_DRIVE=") + drive, kNoBus});
    ASSERT_FALSE(r.timedOut) << "the wait for the idle window never ended";
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::vector<QJsonObject> events = reportEvents(report);
    QStringList order;
    for (const QJsonObject& e : events)
        order << e.value(QLatin1String("event")).toString();
    const std::vector<QJsonObject> waiting = eventsNamed(events, "waiting");
    ASSERT_EQ(waiting.size(), 1u) << test::readFileBytes(report).constData();
    EXPECT_EQ(waiting[0].value(QLatin1String("wait")).toString(), QStringLiteral("idle"));
    EXPECT_EQ(waiting[0].value(QLatin1String("for")).toString(), QStringLiteral("password"));
    // Asked, the wait ended, the state shows the question; then the open.
    const qsizetype asked = order.indexOf(QStringLiteral("password"));
    const qsizetype ended = order.indexOf(QStringLiteral("waiting"));
    const qsizetype firstState = order.indexOf(QStringLiteral("state"));
    const qsizetype opened = order.indexOf(QStringLiteral("opened"));
    EXPECT_TRUE(asked >= 0 && asked < ended && ended < firstState && firstState < opened) << order.join(' ').toStdString();
    const std::vector<QJsonObject> states = eventsNamed(events, "state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(controlOf(states[0], "PasswordPrompt").value(QLatin1String("visible")).toBool());
    EXPECT_FALSE(controlOf(states[1], "PasswordPrompt").value(QLatin1String("visible")).toBool());
    const QJsonObject open = eventsNamed(events, "opened").front();
    EXPECT_TRUE(open.value(QLatin1String("ok")).toBool());
    EXPECT_GT(open.value(QLatin1String("pages")).toInt(), 0);
    EXPECT_FALSE(test::readFileBytes(report).contains(password.toUtf8())) << "a password is never reported";
}

// ---------------------------------------------------------------- tabs
//
// The reader form's tabs in the window, offscreen: where opened files go,
// what each tab keeps when it is left, closing, moving round, finding a
// file's tab and each tab's image.

namespace {

// A PDF of pages pages of w x h points (the engine rebuilds the missing
// cross-reference table, as it does for files damaged that way).
QByteArray pagesPdf(int pages, int w = 300, int h = 400)
{
    QByteArray kids, objects;
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(3 + i) + " 0 R ";
        objects += QByteArray::number(3 + i) + " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 " +
                   QByteArray::number(w) + ' ' + QByteArray::number(h) + "]>>endobj\n";
    }
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[" + kids +
           "]/Count " + QByteArray::number(pages) + ">>endobj\n" + objects + "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// The reader form docked and shown as the window docks it (the window
// itself ends a run at once when nobody drives it), its first tab made.
struct TShownWindow {
    // Pinned tabs another case left are cleared unless kept.
    explicit TShownWindow(bool keepPinned = false)
    {
        test::ensureReaderApplication();
        if (!keepPinned)
            TReaderSettings::WritePinned({});
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 700);
        auto* layout = new QVBoxLayout(Window.get());
        m_form = new TDocumentReaderForm(Window.get(), false, false);
        layout->addWidget(m_form);
        Window->show();
        EXPECT_TRUE(test::serveUntil([&] { return !Form().FirstTabTimer.isActive(); }));
        QCoreApplication::processEvents();
    }
    ~TShownWindow() { delete m_form; }
    TDocumentReaderForm& Form() { return *m_form; }
    TDocumentTabStrip& Tabs() { return *m_form->DocumentTabs; }
    // Until the active tab shows fileName loaded.
    bool WaitShown(const QString& fileName)
    {
        return test::serveUntil([&] {
            TDocumentRenderHandler* h = Form().Documents().CurrentHandler();
            return (h && h->Loaded && Form().Reader()->Document() == h && h->FileName == fileName) ||
                   !Form().LastOpenError().isEmpty();
        }) && Form().LastOpenError().isEmpty();
    }
    // Each tab as "caption state", state H (a loaded or loading document),
    // W (waiting to load) or E (empty), "^" pinned, "*" active.
    std::string Summary()
    {
        QStringList parts;
        for (int i = 0; i < Tabs().Count(); ++i) {
            const TDocumentTab& tab = Tabs().Tab(i);
            QString part = Tabs().Bar()->tabText(i) + u' ' + (tab.Handler ? u'H' : tab.ToLoad ? u'W' : u'E');
            if (tab.Pinned)
                part += u'^';
            if (i == Tabs().ActiveIndex())
                part += u'*';
            parts << part;
        }
        return parts.join(QStringLiteral(", ")).toStdString();
    }
    std::unique_ptr<QWidget> Window;

private:
    TDocumentReaderForm* m_form = nullptr;
};

QString fixture(const QString& name, int pages = 1)
{
    return writeFile(name, pagesPdf(pages));
}

} // namespace

TEST(ReaderWindowTabPlacement, OpenedFilesGoWhereTheTabsAllow)
{
    const QString a = fixture(QStringLiteral("a.pdf")), b = fixture(QStringLiteral("b.pdf"));
    const QString c = fixture(QStringLiteral("c.pdf"));
    const QString unknown = writeFile(QStringLiteral("u.xyz"), "words");
    const QString missing = test::testTempDir() + QStringLiteral("/missing.pdf");
    struct Case {
        const char* name;
        std::function<void(TShownWindow&)> setup, act;
        const char* expected;
    };
    const auto showA = [&](TShownWindow& w) {
        ASSERT_TRUE(w.Form().OpenFile(a, true, false, false));
        ASSERT_TRUE(w.WaitShown(a));
    };
    const Case cases[] = {
        {"empty tab, in place", {}, [&](TShownWindow& w) { w.Form().OpenFile(a, true, false, false); }, "a.pdf H*"},
        {"empty tab, new tab asked: the empty tab takes it", {},
         [&](TShownWindow& w) { w.Form().OpenFile(a, true, true, false); }, "a.pdf H*"},
        {"document shown, in place: replaced", showA,
         [&](TShownWindow& w) { w.Form().OpenFile(b, true, false, false); }, "b.pdf H*"},
        {"document shown, new tab", showA, [&](TShownWindow& w) { w.Form().OpenFile(b, true, true, false); },
         "a.pdf H, b.pdf H*"},
        {"document shown, the trailing empty tab is filled first",
         [&](TShownWindow& w) {
             showA(w);
             w.Form().DocumentTabsAddClick();
             w.Tabs().SetActiveIndex(0);
         },
         [&](TShownWindow& w) { w.Form().OpenFile(b, true, true, false); }, "a.pdf H, b.pdf H*"},
        {"active tab pinned: a new tab even in place",
         [&](TShownWindow& w) {
             showA(w);
             w.Tabs().SetPinned(0, true);
         },
         [&](TShownWindow& w) { w.Form().OpenFile(b, true, false, false); }, "a.pdf H^, b.pdf H*"},
        {"a document still loading is not replaced by a new-tab open",
         [&](TShownWindow& w) { w.Form().OpenFile(a, true, false, false); },
         [&](TShownWindow& w) { w.Form().OpenFile(b, true, true, false); }, "a.pdf H, b.pdf H*"},
        {"several files: the first in the empty tab, the others wait", {},
         [&](TShownWindow& w) {
             QStringList files{a, unknown, missing, b, c};
             const QStringList refused = w.Form().OpenFiles(files, false);
             EXPECT_EQ(files, (QStringList{unknown, missing}));
             EXPECT_EQ(refused, (QStringList{unknown + QStringLiteral(": no viewer for files of type .xyz"),
                                             missing + QStringLiteral(": file not found")}));
         },
         "a.pdf H*, b.pdf W, c.pdf W"},
        {"several files while a document is shown: the first in a new active tab", showA,
         [&](TShownWindow& w) {
             QStringList files{b, c};
             EXPECT_TRUE(w.Form().OpenFiles(files, false).isEmpty());
             EXPECT_TRUE(files.isEmpty());
         },
         "a.pdf H, b.pdf H*, c.pdf W"},
        {"several files as pinned tabs, one with a destination", {},
         [&](TShownWindow& w) {
             QStringList files{b, c + QStringLiteral("|1 /Fit")};
             EXPECT_TRUE(w.Form().OpenFiles(files, true).isEmpty());
             EXPECT_EQ(w.Tabs().Tab(1).ToLoad->FileName, c);
             EXPECT_EQ(w.Tabs().Tab(1).ToLoad->Destination.ViewKind, 2);
             EXPECT_EQ(w.Tabs().Tab(1).DestinationText, QStringLiteral("1 /Fit"));
         },
         "b.pdf H^*, c.pdf W^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TShownWindow w;
        ASSERT_EQ(w.Summary(), std::string("New tab E*"));
        if (c.setup)
            c.setup(w);
        c.act(w);
        EXPECT_EQ(w.Summary(), std::string(c.expected));
        // Whatever took the active tab opens there.
        const QString active = w.Form().GetTabFileName(w.Tabs().ActiveIndex());
        EXPECT_TRUE(w.WaitShown(active)) << active.toStdString();
        EXPECT_EQ(w.Form().GetDocumentFileName(), active);
    }
}

TEST(ReaderWindowTabChange, EachDocumentKeepsItsPageAndZoom)
{
    const QString a = fixture(QStringLiteral("five.pdf"), 5), b = fixture(QStringLiteral("seven.pdf"), 7);
    const QString c = fixture(QStringLiteral("three.pdf"), 3), d = fixture(QStringLiteral("two.pdf"), 2);
    TShownWindow w;
    TDocReader& view = *w.Form().Reader();
    struct Wanted {
        QString file;
        int page;
        double zoom;
        int pageCount;
        int sidePanel;  // the outline panel's width
    };
    Wanted wanted[] = {{a, 3, 1.5, 5, 150}, {b, 1, 0.75, 7, 0}};
    ASSERT_TRUE(w.Form().OpenFile(a, true, false, false));
    ASSERT_TRUE(w.WaitShown(a));
    ASSERT_TRUE(w.Form().OpenFile(b, true, true, false));
    ASSERT_TRUE(w.WaitShown(b));
    // A document opened in a new tab starts at the full page.
    EXPECT_EQ(view.FitMode(), fmPage);
    for (int tab : {0, 1}) {
        w.Tabs().SetActiveIndex(tab);
        ASSERT_TRUE(w.WaitShown(wanted[tab].file));
        view.SetZoomPercent(wanted[tab].zoom);
        view.GotoPage(wanted[tab].page);
        ASSERT_EQ(view.CurrentPage(), wanted[tab].page);
        w.Form().LeftPanelPageControl->setFixedWidth(wanted[tab].sidePanel);
    }
    for (int tab : {0, 1, 0, 1}) {
        SCOPED_TRACE(tab);
        w.Tabs().SetActiveIndex(tab);
        ASSERT_TRUE(w.WaitShown(wanted[tab].file));
        EXPECT_EQ(view.PageCount(), wanted[tab].pageCount);
        EXPECT_EQ(view.CurrentPage(), wanted[tab].page);
        EXPECT_DOUBLE_EQ(view.ZoomPercent(), wanted[tab].zoom);
        EXPECT_EQ(w.Form().PageTotalsLabel->text(),
                  QStringLiteral("%1 / %2").arg(wanted[tab].page + 1).arg(wanted[tab].pageCount));
        EXPECT_TRUE(w.Form().LeftPanelsPanel->isVisible());
        EXPECT_EQ(w.Form().LeftPanelPageControl->width(), wanted[tab].sidePanel);
    }

    // A tab left while its document loads is not cancelled by the next
    // tab's open: it goes on loading and shows when it comes back, at the
    // place it was opened for.
    w.Form().AddDocumentTab(c, QStringLiteral("2 /Fit"), false, false);
    w.Form().AddDocumentTab(d, QString(), false, false);
    ASSERT_EQ(w.Summary(), std::string("five.pdf H, seven.pdf H*, three.pdf W, two.pdf W"));
    w.Tabs().SetActiveIndex(2);
    w.Tabs().SetActiveIndex(3);
    ASSERT_TRUE(w.WaitShown(d));
    // Loaded, and the open handed to the window thread: the place waits in
    // the tab.
    ASSERT_TRUE(test::serveUntil([&] { return w.Tabs().Tab(2).PendingDestination.Kind != 0; }));
    w.Tabs().SetActiveIndex(2);
    ASSERT_TRUE(w.WaitShown(c));
    EXPECT_EQ(view.PageCount(), 3);
    EXPECT_TRUE(test::serveUntil([&] { return view.CurrentPage() == 2; }));
    EXPECT_EQ(w.Summary(), std::string("five.pdf H, seven.pdf H, three.pdf H*, two.pdf H"));

    // A tab whose document failed to open says why whenever it is shown;
    // the other tabs show their documents.
    const QString damaged = writeFile(QStringLiteral("damaged.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog\nnonsense");
    ASSERT_TRUE(w.Form().OpenFile(damaged, true, true, false));
    ASSERT_TRUE(test::serveUntil([&] { return !w.Form().LastOpenError().isEmpty(); }));
    const QString reason = w.Form().LastOpenError();
    EXPECT_EQ(w.Tabs().ActiveIndex(), 4);
    for (int tab : {0, 4}) {
        SCOPED_TRACE(tab);
        w.Tabs().SetActiveIndex(tab);
        if (tab == 0)
            ASSERT_TRUE(w.WaitShown(a));
        EXPECT_EQ(w.Form().LastOpenError(), tab == 0 ? QString() : reason);
        EXPECT_EQ(w.Form().OpenErrorLabel->isVisible(), tab == 4);
        EXPECT_EQ(w.Form().OpenErrorLabel->text().contains(QStringLiteral("damaged.pdf")), tab == 4);
    }
    // Each tab keeps its own handler, the failed one too.
    EXPECT_EQ(w.Form().Documents().Handlers().size(), 5u);
}

// An encrypted document asks for its password only in its own tab: left
// before it asks, or while it asks, it waits in its tab to open again, and
// asks when the tab comes back.
TEST(ReaderWindowTabChange, AnOpenWaitingForItsPasswordAsksInItsOwnTab)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString encrypted = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("20-pages.pdf"));
    const QString b = fixture(QStringLiteral("b.pdf"));
    TShownWindow w;
    ASSERT_TRUE(w.Form().OpenFile(encrypted, true, false, false));
    // Left at once: the question comes while another tab is shown.
    ASSERT_TRUE(w.Form().OpenFile(b, true, true, false));
    ASSERT_TRUE(w.WaitShown(b));
    ASSERT_TRUE(test::serveUntil([&] { return w.Tabs().Tab(0).ToLoad != nullptr; }));
    EXPECT_EQ(w.Summary(), std::string("20-pages.pdf W, b.pdf H*"));
    EXPECT_EQ(w.Form().PasswordPrompt(), nullptr);
    EXPECT_EQ(w.Form().Documents().Handlers().size(), 1u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w.Tabs().SetActiveIndex(0);
        ASSERT_TRUE(test::serveUntil([&] { return w.Form().PasswordPrompt() != nullptr; }));
        EXPECT_EQ(w.Form().PasswordPrompt()->FileLabel->text(), QStringLiteral("20-pages.pdf"));
        if (round == 1)
            break;
        // Left while it asks: the prompt goes with the tab's handler.
        w.Tabs().SetActiveIndex(1);
        ASSERT_TRUE(w.WaitShown(b));
        EXPECT_EQ(w.Form().PasswordPrompt(), nullptr);
        EXPECT_EQ(w.Summary(), std::string("20-pages.pdf W, b.pdf H*"));
    }
    w.Form().PasswordPrompt()->PasswordEdit->setText(test::corpusPassword(QStringLiteral("20-pages.pdf")));
    w.Form().PasswordPrompt()->OKButton->click();
    ASSERT_TRUE(w.WaitShown(encrypted));
    EXPECT_EQ(w.Form().Reader()->PageCount(), 20);
}

TEST(ReaderWindowCloseTab, TheLastTabStaysAsAnEmptyNewTabOnTheStartSheet)
{
    const QString a = fixture(QStringLiteral("a.pdf")), b = fixture(QStringLiteral("b.pdf"));
    struct Case {
        const char* name;
        std::function<void(TShownWindow&)> setup;
    };
    const Case cases[] = {
        {"already empty", {}},
        {"a document shown",
         [&](TShownWindow& w) {
             w.Form().OpenFile(a, true, false, false);
             ASSERT_TRUE(w.WaitShown(a));
         }},
        {"a pinned document shown",
         [&](TShownWindow& w) {
             w.Form().OpenFile(a, true, false, false);
             ASSERT_TRUE(w.WaitShown(a));
             w.Tabs().SetPinned(0, true);
         }},
        {"a document still loading", [&](TShownWindow& w) { w.Form().OpenFile(a, true, false, false); }},
        {"the other tab closed first",
         [&](TShownWindow& w) {
             w.Form().OpenFile(a, true, false, false);
             ASSERT_TRUE(w.WaitShown(a));
             w.Form().OpenFile(b, true, true, false);
             ASSERT_TRUE(w.WaitShown(b));
             // Closing the active one of two shows the other with its document.
             emit w.Tabs().Bar()->tabCloseRequested(1);
             ASSERT_EQ(w.Summary(), std::string("a.pdf H*"));
             ASSERT_TRUE(w.WaitShown(a));
             EXPECT_EQ(w.Form().Documents().Handlers().size(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TShownWindow w;
        if (c.setup)
            c.setup(w);
        emit w.Tabs().Bar()->tabCloseRequested(0);
        EXPECT_EQ(w.Summary(), std::string("New tab E*"));
        EXPECT_EQ(w.Form().Documents().Handlers().size(), 0u);
        EXPECT_EQ(w.Form().Reader()->Document(), nullptr);
        EXPECT_EQ(w.Form().ReaderOrLoaderPageControl->currentWidget(), w.Form().LoaderMRUTabSheet);
        EXPECT_FALSE(w.Form().LeftPanelsPanel->isVisible());
        EXPECT_TRUE(w.Form().GetDocumentFileName().isEmpty());
        // The emptied tab takes the next file in place.
        ASSERT_TRUE(w.Form().OpenFile(b, true, true, false));
        EXPECT_TRUE(w.WaitShown(b));
        EXPECT_EQ(w.Summary(), std::string("b.pdf H*"));
    }
}

namespace {

// One page of paths filled one by one: a long drawing at any size.
QByteArray pathsPdf(int paths)
{
    QByteArray content;
    content.reserve(qsizetype(paths) * 24);
    for (int i = 0; i < paths; ++i)
        content += QByteArray::number(i % 590) + ' ' + QByteArray::number((i / 590) % 790) + " 2 2 re f\n";
    return test::onePagePdf(content);
}

} // namespace

// A tab closed while its page of 200,000 paths is being drawn: the drawing
// is given up, and the document's worker and bitmaps go with the tab; the
// window goes on with the other tab or the empty one. (That the worker is
// not waited for is shown on the framework's own tasks; how long the close
// takes is measured by bench/reader_window.)
TEST(ReaderWindowCloseTab, ATabClosedWhileItsHeavyPageIsDrawnStopsTheDrawing)
{
    const QString heavy = writeFile(QStringLiteral("paths200000.pdf"), pathsPdf(200000));
    const QString light = fixture(QStringLiteral("light.pdf"));
    for (const bool lastTab : {true, false}) {
        SCOPED_TRACE(lastTab ? "the only tab" : "one of two tabs");
        TShownWindow w;
        if (!lastTab) {
            ASSERT_TRUE(w.Form().OpenFile(light, true, false, false));
            ASSERT_TRUE(w.WaitShown(light));
        }
        ASSERT_TRUE(w.Form().OpenFile(heavy, true, true, false));
        const int index = w.Tabs().ActiveIndex();
        // Until the worker runs the first page's drawing: loaded, the page
        // waits for its rendering, and nothing else is queued or done.
        TDocumentRenderHandler* handler = nullptr;
        TWorkTaskPtr drawing;
        ASSERT_TRUE(test::serveUntil([&] {
            handler = w.Form().Documents().CurrentHandler();
            IGenericPage* page = handler && handler->Loaded ? handler->GetPage(0) : nullptr;
            if (!page)
                return false;
            {
                std::lock_guard<TQueueLock> lock(handler->QueueLock());
                drawing = page->GetObject()->PendingTask;
            }
            return drawing && handler->RunningTask() && handler->QueuedCount() == 0 && handler->DoneCount() == 0;
        }));
        ASSERT_TRUE(handler->RunningTask());
        emit w.Tabs().Bar()->tabCloseRequested(index);

        // Given up, and nothing of it kept.
        EXPECT_TRUE(drawing->Cancelled);
        const auto& task = static_cast<const TPDFiumTask&>(*drawing);
        EXPECT_EQ(task.Rendering.Bitmap, nullptr);
        EXPECT_TRUE(task.Rendering.Image.isNull());
        const auto& handlers = w.Form().Documents().Handlers();
        EXPECT_TRUE(std::none_of(handlers.cbegin(), handlers.cend(),
                                 [&](const auto& h) { return h.get() == handler; }));
        if (lastTab) {
            EXPECT_EQ(w.Summary(), std::string("New tab E*"));
            EXPECT_TRUE(handlers.empty());
            EXPECT_EQ(TPDFDocumentHandler::LiveBitmaps(), 0);
        } else {
            EXPECT_EQ(w.Summary(), std::string("light.pdf H*"));
            EXPECT_TRUE(w.WaitShown(light));
        }
    }
}

TEST(ReaderWindowNextPrevTab, MovesRoundTheEnds)
{
    TShownWindow w;
    for (int i = 0; i < 2; ++i)
        w.Tabs().AddTab(QStringLiteral("New tab"));
    struct Step {
        int from;
        QAction* action;
        int to;
    };
    const Step steps[] = {{0, w.Form().NextTabAction, 1}, {2, w.Form().NextTabAction, 0},
                          {0, w.Form().PrevTabAction, 2}, {2, w.Form().PrevTabAction, 1}};
    for (const Step& step : steps) {
        w.Tabs().SetActiveIndex(step.from);
        step.action->trigger();
        EXPECT_EQ(w.Tabs().ActiveIndex(), step.to) << step.from << " " << step.action->objectName().toStdString();
    }
    // One tab moves onto itself.
    TShownWindow one;
    one.Form().PrevTabAction->trigger();
    EXPECT_EQ(one.Tabs().ActiveIndex(), 0);
}

// The same file may stand in two tabs; the tab of a file is found whether
// the tab is pinned or not, and a "!" leading a file name is part of it.
TEST(ReaderWindowFindTab, PinnedTabsAndTheSameFileTwice)
{
    const QString a = fixture(QStringLiteral("a.pdf"));
    const QString bang = fixture(QStringLiteral("!b.pdf"));
    const QString plainB = test::testTempDir() + QStringLiteral("/b.pdf");
    const QString pinned = fixture(QStringLiteral("pinned.pdf"), 2);
    // A pinned tab from the last run waits in its tab until it is shown,
    // and then shows the place it was pinned with.
    TReaderSettings::WritePinned({{pinned, QStringLiteral("1 /Fit")}});
    TShownWindow w(true);
    ASSERT_EQ(w.Summary(), std::string("pinned.pdf W^, New tab E*"));
    EXPECT_TRUE(w.Form().Documents().Handlers().empty());

    ASSERT_TRUE(w.Form().OpenFile(a, true, false, false));
    ASSERT_TRUE(w.WaitShown(a));
    ASSERT_TRUE(w.Form().OpenFile(a, true, true, false));
    ASSERT_TRUE(w.WaitShown(a));
    w.Form().AddDocumentTab(bang, QString(), false, false);
    ASSERT_EQ(w.Summary(), std::string("pinned.pdf W^, a.pdf H, a.pdf H*, !b.pdf W"));
    EXPECT_NE(w.Tabs().Tab(1).Handler, w.Tabs().Tab(2).Handler);
    struct Case {
        QString file;
        int index;
        TDocumentRenderHandler* handler;
    };
    const Case cases[] = {
        {pinned, 0, nullptr},  // pinned, not loaded yet
        {a, 1, w.Tabs().Tab(1).Handler},
        {bang, 3, nullptr},
        {plainB, -1, nullptr},
        {QStringLiteral("a.pdf"), -1, nullptr},  // the whole name only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        int index = -2;
        EXPECT_EQ(w.Form().FindDocumentTab(c.file, index), c.handler);
        EXPECT_EQ(index, c.index);
        if (c.index >= 0)
            EXPECT_EQ(w.Form().GetTabFileName(c.index), c.file);
    }
    EXPECT_TRUE(w.Form().GetTabFileName(99).isEmpty());

    // Shown, the pinned tab loads its document and is found with it.
    w.Tabs().SetActiveIndex(0);
    ASSERT_TRUE(w.WaitShown(pinned));
    EXPECT_EQ(w.Form().Reader()->PageCount(), 2);
    EXPECT_TRUE(test::serveUntil([&] { return w.Form().Reader()->CurrentPage() == 1; }));
    int index = -2;
    TDocumentRenderHandler* found = w.Form().FindDocumentTab(pinned, index);
    EXPECT_EQ(index, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, w.Form().Documents().CurrentHandler());
    EXPECT_TRUE(w.Tabs().Tab(0).Pinned);

    // A document let go to replace its file: an inactive tab keeps the file
    // to load again, the active tab is emptied.
    w.Form().ReleaseTabDocument(w.Tabs().Tab(1).Handler, 1, a);
    EXPECT_EQ(w.Summary(), std::string("pinned.pdf H^*, a.pdf W, a.pdf H, !b.pdf W"));
    w.Form().ReleaseTabDocument(found, 0, pinned);
    EXPECT_FALSE(w.Tabs().Tab(0).HasObject());
    EXPECT_EQ(w.Form().Reader()->Document(), nullptr);
    EXPECT_EQ(w.Form().Documents().Handlers().size(), 1u);
}

TEST(ReaderWindowTabImages, EachTabShowsTheIconOfItsFileType)
{
    TShownWindow w;
    const QString dir = test::testTempDir();
    for (const char* name : {"a.pdf", "b.PDF", "c.png", "d.cbz", "noextension"})
        w.Form().AddDocumentTab(dir + u'/' + QLatin1String(name), QString(), false, false);
    w.Form().DocumentTabsAddClick();
    const QMimeDatabase mime;
    struct Case {
        int tab;
        const char* type;  // null: the program's own image
    };
    const Case cases[] = {{0, "application/pdf"}, {1, "application/pdf"}, {2, "image/png"},
                          {3, "application/vnd.comicbook+zip"}, {4, nullptr},
                          {5, nullptr}};  // the empty "New tab"
    ASSERT_EQ(w.Summary(), std::string("a.pdf W, b.PDF W, c.png W, d.cbz W, noextension W, New tab E*"));
    TFileAssociationIcons icons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        const int image = w.Form().DocumentTabsGetImageIndex(c.tab);
        if (!c.type) {
            EXPECT_EQ(image, TDocumentReaderForm::ProgramImageIndex);
            continue;
        }
        ASSERT_GE(image, 0);
        const QMimeType type = mime.mimeTypeForName(QString::fromLatin1(c.type));
        ASSERT_TRUE(type.isValid());
        EXPECT_TRUE(IconNamesOfType(type).contains(icons.SystemImages().IconName(image)))
            << icons.SystemImages().IconName(image).toStdString();
    }
    EXPECT_EQ(w.Form().DocumentTabsGetImageIndex(0), w.Form().DocumentTabsGetImageIndex(1));
    EXPECT_NE(w.Form().DocumentTabsGetImageIndex(0), w.Form().DocumentTabsGetImageIndex(2));
}
