// The real program on a screen of its own (run under xvfb-run), driven as a
// person uses it: a start without a file shows the recent documents the
// probe lists, with their pictures; a click opens one; a favourite opens at
// its page; letters typed on the empty tab search the index.

#include "ProgramReport.h"
#include "SearchIndexFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Runs the program once with steps as its drive script and returns the events of its report in the
// order they were written. It returns a value, so it can only use EXPECT and not ASSERT: after a
// failed start or a non-zero exit it still hands back whatever the report holds, and the caller
// has to check for the events it needs.
std::vector<QJsonObject> runDriven(const QString& name, const QByteArray& steps)
{
    // The name goes into both paths. The three runs of the test share one directory, so they need
    // three different names to keep their scripts and reports apart.
    const QString report = testTempDir() + QStringLiteral("/") + name + QStringLiteral("-report.jsonl");
    const QString drive = testTempDir() + QStringLiteral("/") + name + QStringLiteral("-drive.json");
    EXPECT_TRUE(writeFileBytes(drive, steps));
    // On the display the test was given, not offscreen.
    QProcess program;
    program.setProcessEnvironment(drivenProgramEnvironment(report, drive));
    program.start(programPath(), {});
    EXPECT_TRUE(program.waitForStarted());
    // The limit covers the whole run, 120 seconds, while each wait step in the scripts names 60000
    // ms. A script that used up two of its waits would already fail here.
    EXPECT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
    std::vector<QJsonObject> events;
    // The newline at the end of the report leaves an empty last piece, which is skipped. A line
    // that is not a JSON object becomes an empty object, so it matches no kind in lastEvent.
    for (const QByteArray& line : readFileBytes(report).split('\n'))
        if (!line.isEmpty())
            events.push_back(QJsonDocument::fromJson(line).object());
    return events;
}

// The last event of the kind wins, so a report with several thumbs or state events yields the
// newest. With no such event the result is an empty object, whose values read as 0, false or an
// empty string; callers test isEmpty first where that would mislead.
QJsonObject lastEvent(const std::vector<QJsonObject>& events, const QString& kind)
{
    QJsonObject found;
    for (const QJsonObject& e : events)
        if (e.value("event").toString() == kind)
            found = e;
    return found;
}

// Puts the whole report into the failure messages. The text is only built when a check fails,
// because gtest does not evaluate the streamed part otherwise.
QString eventsText(const std::vector<QJsonObject>& events)
{
    QString text;
    for (const QJsonObject& e : events)
        text += QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)) + '\n';
    return text;
}

// Collects the files in the order of the items on the page. A key missing at any level reads as an
// empty object or array, so a state without a start page gives an empty list and no error.
QStringList itemFiles(const QJsonObject& state)
{
    QStringList files;
    for (const QJsonValue& item : state.value("controls").toObject().value("StartPage").toObject().value("items").toArray())
        files << item.toObject().value("file").toString();
    return files;
}

} // namespace

TEST(ReaderStartPageScreen, RecentsWithPicturesAClickAFavouriteAtItsPageAndTypingSearches)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no display to run the program on";
    const QString root = testTempDir() + QStringLiteral("/screen-tree");
    // The two alpha PDFs are the hits of the search at the end. The third PDF lacks the word and
    // the text file has it without being a PDF, so each tests one reason to be left out.
    const QString one = root + QStringLiteral("/alpha one.pdf");
    const QString two = root + QStringLiteral("/alpha two.pdf");
    const QString three = root + QStringLiteral("/three pages.pdf");
    writePdf(one, textPdf({QStringLiteral("alpha first")}));
    writePdf(two, textPdf({QStringLiteral("alpha second")}));
    writePdf(three, textPdf({QStringLiteral("page one"), QStringLiteral("page two"), QStringLiteral("page three")}));
    ASSERT_TRUE(writeFileBytes(root + QStringLiteral("/alpha.txt"), "alpha in text\n"));
    // The newest document goes to the front: adding one and then two gives the list two, one.
    ProcessResult r = runProbe({"recent", "add", one, "add", two, "save"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = runProbe({"recent", "load"});
    QStringList listed;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).object().value("recent").toArray())
        listed << v.toObject().value("file").toString();
    // Asserted, not just expected, because the clicks below count places in this order.
    ASSERT_EQ(listed, (QStringList{two, one}));
    r = runProbe({"favourites", "add", "", three, "2", "Third", "save-always"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    // A start with no file: the recent documents with their pictures; a
    // click on the second opens it.
    std::vector<QJsonObject> events = runDriven(
        "recents", R"([{"wait":"thumbs","count":1,"ms":60000},{"dump":true},{"startpage":{"click":1}},
                       {"wait":"opened","count":1,"ms":60000},{"close":true}])");
    const QJsonObject thumbs = lastEvent(events, "thumbs");
    ASSERT_FALSE(thumbs.isEmpty()) << eventsText(events).toStdString();
    EXPECT_EQ(thumbs.value("count").toInt(), 2);
    const QJsonObject dump = lastEvent(events, "state");
    EXPECT_EQ(itemFiles(dump), listed) << eventsText(events).toStdString();
    // The loop would pass on an empty page; the comparison with listed just above is what makes
    // sure that there are two items.
    for (const QJsonValue& item :
         dump.value("controls").toObject().value("StartPage").toObject().value("items").toArray())
        EXPECT_EQ(item.toObject().value("thumb").toString(), "provider");
    const QJsonObject opened = lastEvent(events, "opened");
    // The click counts from 0, so click 1 hits the second place, and the list two, one has one
    // there.
    EXPECT_EQ(opened.value("file").toString(), one) << eventsText(events).toStdString();
    EXPECT_TRUE(opened.value("ok").toBool());

    // The favourite opens at its page.
    events = runDriven("favourite", R"([{"wait":"thumbs","count":1,"ms":60000},{"click":"StartPageFavoritesToggle"},
                                        {"wait":"thumbs","count":2,"ms":60000},{"startpage":{"click":0}},
                                        {"wait":"rendered","count":1,"ms":60000},{"dump":true},{"close":true}])");
    // The script waits for a second thumbs event after the toggle, since the first belongs to the
    // recent documents. Clicking place 0 too early could still open one of those.
    const QJsonObject shown = lastEvent(events, "state");
    ASSERT_FALSE(shown.isEmpty()) << eventsText(events).toStdString();
    EXPECT_EQ(shown.value("documentFile").toString(), three);
    // The same 2 that was given to the probe when the favourite was added.
    EXPECT_EQ(shown.value("views").toArray().at(0).toObject().value("page").toInt(), 2)
        << eventsText(events).toStdString();

    // Letters typed on the empty tab search the index: its PDF files.
    ASSERT_EQ(runProbe({"index", "folders", root}).exitCode, 0);
    // The folders have to be set before the reset, which fills the index from them, and both must
    // be done before the program starts and searches it.
    r = runProbe({"index", "reset"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    events = runDriven("typing", R"([{"wait":"thumbs","count":1,"ms":60000},{"type":"alpha"},
                                     {"wait":"startsearch","count":1,"ms":60000},{"dump":true},{"close":true}])");
    const QJsonObject search = lastEvent(events, "startsearch");
    ASSERT_FALSE(search.isEmpty()) << eventsText(events).toStdString();
    EXPECT_EQ(search.value("query").toString(), "alpha");
    // Three files hold the word, but alpha.txt is not a PDF, so two remain.
    EXPECT_EQ(search.value("count").toInt(), 2);
    EXPECT_EQ(search.value("result").toString(), "ok");
    // Sorted because the order of the hits is not under test.
    QStringList found = itemFiles(lastEvent(events, "state"));
    found.sort();
    EXPECT_EQ(found, (QStringList{one, two}));
}
