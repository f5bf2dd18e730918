// The stamp window opened by the real program from the file manager's menu
// (tessivo-host invokes the item, the program shows the window offscreen
// under the window driver), with a template of the "Recently used" submenu,
// its settings read back through the probe, a run into a chosen folder; the
// "Stamp" export's hidden runs; and template thumbnails as the
// open dialog draws them, which never start a template's programs.

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"
#include "../support/PdfFixtures.h"
#include "core/text/CommandLineParser.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Gives s as a JSON string literal, its own quote marks included, so callers put it into a step
// list or spec without adding any. A one-element array is serialized and its brackets cut off: a"b
// becomes ["a\"b"] and then "a\"b". Paths with quotes or backslashes therefore cannot break the
// surrounding JSON.
QString quoted(const QString& s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Writes the JSON as a spec file and lets the probe build the .stp from it. Failures are only
// recorded with EXPECT, so the path comes back even when no template was built. Both files take
// their name from the name argument, so two templates in one folder need different names.
QString buildTemplate(const QString& dir, const QString& name, const QString& json)
{
    const QString spec = dir + "/" + name + ".json";
    EXPECT_TRUE(writeFileBytes(spec, json.toUtf8()));
    const QString out = dir + "/" + name + ".stp";
    const ProcessResult r = runProbe({"stampmodel", "build", spec, out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return out;
}

// Reads the object captions from a "state" event in the order the list view shows them. Missing
// keys turn into empty JSON values, so an event without that list gives an empty result, which the
// callers' comparisons then reject.
QStringList captions(const QJsonObject& state)
{
    QStringList out;
    for (const QJsonValue& r : state["rows"].toObject()["StampObjectsListView"].toArray())
        out << r.toObject()["caption"].toString();
    return out;
}

// Base of the window tests: each writes its steps to the drive file, invokes a menu item and then
// judges the events in the report. The steps are fixed before the program starts, so answers to
// dialogs have to stand in the list ahead of the click that asks for them.
class StampWindowHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // An ASSERT in the base SetUp leaves only that function, so without this check the set-up
        // would go on with folders that may not exist.
        if (HasFatalFailure())
            return;
        // The page counts matter to the tests: 2 and 12 give the default rules "1-2" and "1-12",
        // and b.pdf is long enough to have unstamped pages after a rule such as "2-3".
        ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", BlankPagesPdf(2)));
        ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", BlankPagesPdf(12)));
    }
};

TEST_F(StampWindowHost, TheMenuItemOpensTheWindowWithTheFilesAndItsObjects)
{
    // The state is dumped before any object exists and again after the clicks, which gives the two
    // "state" events checked below. The last step closes the window, as nothing is run here that
    // would end it.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true},{"click":"CreateNewTextObject"},{"click":"CreateNewShapeObj"},
        {"click":"CreateNewBarcodeBtn"},{"click":"SpeedButton10"},{"dump":true},{"close":true}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Stamp/Watermark...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    // Fatal, because the checks below index shown[0]; the whole report is printed to show how far
    // the program came.
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0]["window"].toString(), "StampWatermark");
    EXPECT_EQ(shown[0]["jobFiles"].toArray(), QJsonArray({docs + "/a.pdf", docs + "/b.pdf"}));
    const QJsonArray files = shown[0]["rows"].toObject()["FilesListView"].toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject()["rule"].toString(), "1-2");
    EXPECT_EQ(files[1].toObject()["rule"].toString(), "1-12");
    EXPECT_EQ(files[1].toObject()["pages"].toString(), "12");
    EXPECT_EQ(shown[0]["saveMode"].toInt(), 1) << "mode 1 while no default is stored";
    const QJsonObject controls = shown[0]["controls"].toObject();
    for (const char* name : {"StampObjectsListView", "CreateNewTextObject", "CreateNewIMGObject", "TemplateOpen",
                             "SaveTemplate", "PaintBox1", "Button2"})
        EXPECT_TRUE(controls[name].toObject()["visible"].toBool()) << name;
    EXPECT_FALSE(controls["Button1"].toObject()["enabled"].toBool()) << "nothing to stamp yet";
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2);
    // The objects were created as Text, Shape, Barcode, and new ones go to the end of the list.
    // SpeedButton10 then moved the newest one up a place, which gives Text, Barcode, Shape.
    EXPECT_EQ(captions(states[1]), (QStringList{"Text", "Barcode", "Shape"}));
    // The same button was disabled in the "shown" event; having objects in the list is what
    // enables it.
    EXPECT_TRUE(states[1]["controls"].toObject()["Button1"].toObject()["enabled"].toBool());
}

// The whole road from the menu: a recent template, the files' page rules, a
// folder chosen in the dialog, the run with its progress and the window
// closing after it.
TEST_F(StampWindowHost, ARecentTemplateStampsTheFilesIntoAChosenFolder)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The source pages are blank, so any DRAFTMARK that pdftotext finds later can only come from
    // the stamp.
    const QString templ = buildTemplate(docs, "draft", R"({"objects":[{"kind":0,"text":"DRAFTMARK","size":18,"rotation":0}]})");
    // The submenu item invoked below carries this path in its name, so the template has to be in
    // the stored list before the menu is asked for.
    setString(false, QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems"), "str0", templ);
    const QString out = docs + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    // Taken before the run, to prove at the end that stamping into a folder left the source alone.
    const QByteArray a = readFileBytes(docs + "/a.pdf");
    // Rows count from 0, so row 1 is b.pdf and a.pdf keeps its default rule "1-2". The folder
    // answer is queued before Button1 starts the run. There is no "close" step: the single
    // "closed" event expected below must come from the window itself.
    ASSERT_TRUE(writeFileBytes(drive, QString(R"([{"tab":1},{"set":{"FileSaveMode":2}},
        {"edit":{"list":"FilesListView","row":1,"column":"rule","text":"2-3"}},{"folder":%1},{"click":"Button1"}])")
                                          .arg(quoted(out))
                                          .toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/   Recently used/" + templ + "...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    QStringList outputs;
    for (const QJsonObject& o : eventsOf(lines, "output"))
        outputs << o["path"].toString();
    // One output for each source, under its own name in the chosen folder and in the order the
    // files were given.
    EXPECT_EQ(outputs, (QStringList{out + "/a.pdf", out + "/b.pdf"})) << readFileBytes(report).toStdString();
    QStringList bars;
    // Progress comes many times for each bar, so only the distinct names are kept; the test asks
    // that both bars moved, not how often.
    for (const QJsonObject& o : eventsOf(lines, "progress"))
        if (!bars.contains(o["bar"].toString()))
            bars << o["bar"].toString();
    EXPECT_TRUE(bars.contains("ProgressBar1") && bars.contains("ProgressBar2")) << bars.join(' ').toStdString();
    const QList<QJsonObject> closed = eventsOf(lines, "closed");
    ASSERT_EQ(closed.size(), 1);
    // Pages 2 and 3 of b carry the stamp, page 1 does not.
    const auto page = [](const QString& file, int n) {
        // The same number as first and last page limits pdftotext to one page, and "-" sends the
        // text to standard output.
        return runProcess("pdftotext", {"-f", QString::number(n), "-l", QString::number(n), file, "-"}).out;
    };
    EXPECT_TRUE(page(out + "/a.pdf", 1).contains("DRAFTMARK"));
    EXPECT_TRUE(page(out + "/a.pdf", 2).contains("DRAFTMARK"));
    // Pages 1 and 4 are the neighbours just outside the rule "2-3", so a range shifted or widened
    // by one page fails on one of them.
    EXPECT_FALSE(page(out + "/b.pdf", 1).contains("DRAFTMARK"));
    EXPECT_TRUE(page(out + "/b.pdf", 2).contains("DRAFTMARK"));
    EXPECT_TRUE(page(out + "/b.pdf", 3).contains("DRAFTMARK"));
    EXPECT_FALSE(page(out + "/b.pdf", 4).contains("DRAFTMARK"));
    // A readable stamp does not prove a sound file; qpdf ends with 0 only when it finds neither
    // errors nor warnings.
    for (const QString& f : outputs)
        EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0) << f.toStdString();
    EXPECT_EQ(readFileBytes(docs + "/a.pdf"), a) << "the source stays as it was";
}

TEST_F(StampWindowHost, ARecentlyUsedTemplateOpensInTheWindowAndANewOneJoinsTheList)
{
    // Kind 2 shows up as "Shape" and kind 0 as "Text", and the list keeps the template's order.
    // The range "2" differs from both files' defaults, so finding it in the rows proves that it
    // came from the template.
    const QString templ = buildTemplate(docs, "t1", "{\"objects\":[{\"kind\":2},{\"kind\":0,\"text\":\"Hi\"}],"
                                                    "\"pagesRange\":\"2\"}");
    const QString key = QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
    setString(false, key, "str0", templ);
    const QString saved = docs + "/saved.stp";
    // The file name is queued before SaveTemplate, which asks for it.
    ASSERT_TRUE(writeFileBytes(drive, QString(R"([{"dump":true},{"file":%1},{"click":"SaveTemplate"},{"close":true}])")
                                          .arg(quoted(saved))
                                          .toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/   Recently used/" + templ + "...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0]["template"].toString(), templ);
    EXPECT_EQ(captions(states[0]), (QStringList{"Shape", "Text"}));
    // The template's range is every file's rule.
    for (const QJsonValue& r : states[0]["rows"].toObject()["FilesListView"].toArray())
        EXPECT_EQ(r.toObject()["rule"].toString(), "2");
    // The same model; only where the designer drew the objects may differ.
    const auto objects = [](const QString& file) {
        const ProcessResult r = runProbe({"stampmodel", "dump", file});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QJsonArray list;
        for (const QJsonValue& v : o["objects"].toArray()) {
            QJsonObject object = v.toObject();
            object.remove("designRect");
            list.append(object);
        }
        // The loop worked on copies, so the reduced list has to be put back into the model.
        o["objects"] = list;
        return o;
    };
    EXPECT_EQ(objects(templ), objects(saved));
    // Two empty models would also be equal, so the count shows that the comparison above had
    // something to compare.
    EXPECT_EQ(objects(saved)["objects"].toArray().size(), 2);
    // The list is read back from the stored settings by a separate process, so it was really saved
    // and not just held by the window.
    const ProcessResult dump = runProbe({"settings-dump", "HKCU\\" + key});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QString text = QString::fromUtf8(dump.out);
    EXPECT_TRUE(text.contains("str0\t") && text.contains(templ)) << text.toStdString();
    // Saving under a new name adds an entry and drops none: two slots exist and both paths are
    // found. Which path sits in which slot is left open.
    EXPECT_TRUE(text.contains("str1\t") && text.contains(saved)) << text.toStdString();
}

TEST_F(StampWindowHost, OneObjectOfEachKindIsListedAndDrawn)
{
    QImage picture(60, 40, QImage::Format_RGB32);
    // Green 160 is 0xA0, so a pixel of this picture reads 0x00A000, the value counted in the grab
    // below.
    picture.fill(QColor(0, 160, 0));
    ASSERT_TRUE(picture.save(docs + "/pic.png"));
    // The content is plain text, so listing and drawing the object must not depend on a playable
    // film.
    ASSERT_TRUE(writeFileBytes(docs + "/movie.mp4", "not really a film"));
    const QString shot = docs + "/window.png";
    // Each "file" answer precedes the click that uses it: the picture for the image object, b.pdf
    // for the page object. The multimedia object is filled in through its own fields and confirmed
    // with OKBtn instead. All four paths go through one arg call, which replaces them in a single
    // pass, so a path that itself holds something like %2 is not expanded again.
    const QString steps = QString(R"([{"click":"CreateNewTextObject"},{"click":"CreateNewBarcodeBtn"},
        {"click":"CreateNewShapeObj"},{"file":%1},{"click":"CreateNewIMGObject"},{"file":%2},
        {"click":"CreateNewPdfPageObject"},{"click":"CreateNewMultimediaObject"},{"set":{"FilePathOrURL":%3}},
        {"click":"OKBtn"},{"dump":true},{"grab":%4},{"close":true}])")
                              .arg(quoted(docs + "/pic.png"), quoted(docs + "/b.pdf"), quoted(docs + "/movie.mp4"),
                                   quoted(shot));
    ASSERT_TRUE(writeFileBytes(drive, steps.toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Stamp/Watermark...", {"a.pdf"}), 0);
    const QList<QJsonObject> states = eventsOf(reportLines(report), "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(captions(states[0]), (QStringList{"Text", "Barcode", "Shape", "Image", "PDF page", "Multimedia"}));
    EXPECT_TRUE(states[0]["controls"].toObject()["Button1"].toObject()["enabled"].toBool());
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The picture object's green and the selection's red frame are drawn.
    int green = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so only the colour is compared. The match is exact:
            // blended edge pixels do not count, and the thresholds below are kept low for that
            // reason and because the window scales the page.
            const QRgb p = image.pixel(x, y) & 0xFFFFFF;
            green += p == 0x00A000;
            red += p == 0xFF0000;
        }
    EXPECT_GT(green, 50);
    EXPECT_GT(red, 20);
}

// ---- the command line ----------------------------------------------------------------------------

// The "Stamp" export runs the program, which with "-s" shows no window: the
// outputs judged by qpdf and pdftotext, the answer by the export's result
// (1 when the program ended with 0), the reasons by standard error.
class StampRunExport : public StampWindowHost {
protected:
    void SetUp() override
    {
        StampWindowHost::SetUp();
        if (HasFatalFailure())
            return;
        TESSIVO_REQUIRE_TOOL("pdftotext");
        TESSIVO_REQUIRE_TOOL("qpdf");
        // The program's own exit code reaches the library.
        const QString script = QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        // No steps are to be played in these tests; the program has to act on its command line
        // alone.
        qunsetenv("TESSIVO_UI_DRIVE");
        templ = buildTemplate(docs, "draft", R"({"objects":[{"kind":0,"text":"DRAFTMARK","size":18,"rotation":0}]})");
    }
    // Calls the export through the host and returns its number, with the process left in the
    // second argument for its error text. When the answer is no number the result is -1, which
    // matches neither the 0 nor the 1 that callers expect.
    int exportRun(const QString& commandLine, ProcessResult& process)
    {
        process = host({"--export", library, "Stamp", commandLine}, 300000);
        // A missing handler or key yields an undefined value all along this chain, so a host that
        // failed early ends in the isDouble check rather than in a crash.
        const QJsonValue v = jsonOf(process).value("handlers").toArray().at(0).toObject().value("result").toObject().value(
            "returned");
        EXPECT_TRUE(v.isDouble()) << process.out.toStdString() << process.err.toStdString();
        return v.isDouble() ? v.toInt() : -1;
    }
    // True when qpdf accepts the file and its first page carries the text; later pages are not
    // looked at. A missing file gives false, since qpdf fails on it.
    static bool stamped(const QString& file)
    {
        return runProcess("qpdf", {"--check", file}).exitCode == 0
               && runProcess("pdftotext", {"-f", "1", "-l", "1", file, "-"}).out.contains("DRAFTMARK");
    }
    QString templ;
};

TEST_F(StampRunExport, HiddenRunsStampInEachModeOrSayWhyNot)
{
    // As from a console: nobody reports the program's windows either.
    qunsetenv("TESSIVO_UI_REPORT");
    const QString D = docs + '/';
    // The header line is right but nothing behind it is a PDF structure, so the file fails when it
    // is read, not because of its name.
    ASSERT_TRUE(writeFileBytes(D + "bad.pdf", "%PDF-1.4\nnot really\n"));
    // The in-place cases overwrite their sources, so these copies serve both to restore the files
    // and to compare them.
    const QByteArray a = readFileBytes(D + "a.pdf"), b = readFileBytes(D + "b.pdf");
    struct Case {
        const char* name;
        QString args;
        // 1 when the whole job succeeded, 0 as soon as one file failed, even if others were
        // stamped.
        int returned;
        QStringList stampedFiles; // relative to the documents' folder
        // Compared byte for byte: b.pdf with its original, out/a.pdf with what lay there before
        // the run, and any other name with the original a.pdf. That is how a.bak.pdf is shown to
        // hold the unstamped source.
        QStringList unchanged;
        const char* said; // on standard error ("" for nothing asked)
    };
    const QString T = "Template=" + TCommandLineParser::Quote(templ);
    // A template whose text runs an outside program nobody allowed.
    const QString entry = "<Name>Echo</Name><app>/bin/echo</app><WorkDir></WorkDir><params>hi</params>";
    const QString app = buildTemplate(docs, "app", "{\"objects\":[{\"kind\":0,\"text\":\"[X1]\",\"dynamic\":1,"
                                                   "\"externalApps\":[" + quoted(entry) + "]}]}");
    // A file that needs a password nobody remembered.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "u", "o", "256", "--", D + "a.pdf", D + "locked.pdf"}).exitCode, 0);
    // The mixed jobs put the failing file last in one case (bad.pdf) and first in another
    // (locked.pdf). In both a.pdf must still be stamped while the job returns 0, so one failure
    // neither stops the files after it nor undoes those before it.
    const Case cases[] = {
        {"in place", "-s " + T + " " + D + "a.pdf;" + D + "b.pdf", 1, {"a.pdf", "b.pdf"}, {}, ""},
        {"with a backup", "-s -CreateBackup " + T + " " + D + "a.pdf", 1, {"a.pdf"}, {"a.bak.pdf"}, ""},
        {"into a folder", "-s " + T + " OutputPath=" + D + "out/ " + D + "a.pdf;" + D + "b.pdf", 1,
         {"out/a.pdf", "out/b.pdf"}, {"a.pdf", "b.pdf"}, ""},
        {"a missing template", "-s Template=" + D + "none.stp " + D + "a.pdf", 0, {}, {"a.pdf"},
         "Template file not found"},
        {"a missing folder", "-s " + T + " OutputPath=" + D + "gone/ " + D + "a.pdf", 0, {}, {"a.pdf"},
         "output folder does not exist"},
        {"a damaged file", "-s " + T + " OutputPath=" + D + "out/ " + D + "a.pdf;" + D + "bad.pdf", 0, {"out/a.pdf"},
         {"a.pdf"}, "bad.pdf"},
        {"a target that exists", "-s " + T + " OutputPath=" + D + "out/ " + D + "a.pdf", 0, {}, {"a.pdf", "out/a.pdf"},
         "not replaced"},
        {"an outside program", "-s Template=" + TCommandLineParser::Quote(app) + " " + D + "a.pdf", 0, {}, {"a.pdf"},
         "was not allowed to run"},
        {"a password", "-s " + T + " OutputPath=" + D + "out/ " + D + "locked.pdf;" + D + "a.pdf", 0, {"out/a.pdf"},
         {"a.pdf"}, "locked.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.args.toStdString());
        // Each case starts from the same state: an empty output folder, no backup and the original
        // sources. Without this a result left by one case could satisfy the checks of the next, or
        // block it as an existing target.
        QDir(D + "out").removeRecursively();
        QDir().mkpath(D + "out");
        QFile::remove(D + "a.bak.pdf");
        ASSERT_TRUE(writeFileBytes(D + "a.pdf", a));
        ASSERT_TRUE(writeFileBytes(D + "b.pdf", b));
        // b's bytes under a's name: the file differs from the source a.pdf and from its stamped
        // form, so any replacement would show.
        if (std::string(c.name) == "a target that exists")
            ASSERT_TRUE(writeFileBytes(D + "out/a.pdf", b));
        // Empty when no such file exists; only the case that lists out/a.pdf as unchanged uses it.
        const QByteArray outBefore = readFileBytes(D + "out/a.pdf");
        ProcessResult p;
        EXPECT_EQ(exportRun(c.args, p), c.returned) << p.err.toStdString();
        for (const QString& f : c.stampedFiles)
            EXPECT_TRUE(stamped(D + f)) << f.toStdString();
        for (const QString& f : c.unchanged) {
            const QByteArray expected = f == "b.pdf" ? b : f == "out/a.pdf" ? outBefore : a;
            EXPECT_EQ(readFileBytes(D + f), expected) << f.toStdString();
        }
        if (*c.said)
            EXPECT_TRUE(p.err.contains(c.said)) << p.err.toStdString();
        // With no stamped file expected, the folder must hold nothing, not even a partial output.
        // The existing-target case is left out because the test itself put a file there.
        if (c.stampedFiles.isEmpty() && std::string(c.name) != "a target that exists")
            EXPECT_TRUE(QDir(D + "out").isEmpty()) << "nothing written";
    }
}

// Without "-s" the window shows and runs its batch by itself; nobody
// answering, it closes after the run.
TEST_F(StampRunExport, WithoutSilenceTheWindowRunsTheJobItself)
{
    // The report variable stays set in this test, unlike in the hidden runs, because the window's
    // events are what is checked.
    const QString out = docs + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    ProcessResult p;
    EXPECT_EQ(exportRun("Template=" + TCommandLineParser::Quote(templ) + " OutputPath=" + out + "/ " + docs + "/a.pdf;"
                            + docs + "/b.pdf",
                        p),
              1)
        << p.err.toStdString();
    EXPECT_TRUE(stamped(out + "/a.pdf"));
    EXPECT_TRUE(stamped(out + "/b.pdf"));
    const QList<QJsonObject> lines = reportLines(report);
    ASSERT_EQ(eventsOf(lines, "shown").size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(eventsOf(lines, "output").size(), 2);
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_TRUE(eventsOf(lines, "closed")[0]["result"].toString() == "ok");
}

TEST_F(StampRunExport, NamesWithBlanksQuotesAndSemicolonsAreStamped)
{
    qunsetenv("TESSIVO_UI_REPORT");
    // The third name holds the character that otherwise separates files on the command line: in a
    // plain list "semi;colon.pdf" would fall apart into "semi" and "colon.pdf".
    const QStringList leaves{"with blank.pdf", "it's \"quoted\".pdf", "semi;colon.pdf"};
    QStringList paths;
    for (const QString& leaf : leaves) {
        ASSERT_TRUE(writeFileBytes(docs + '/' + leaf, BlankPagesPdf(1)));
        paths << docs + '/' + leaf;
    }
    // The output folder gets a blank and a semicolon too, so the option's value is tested as well
    // as the file names.
    const QString out = docs + "/o u t;";
    ASSERT_TRUE(QDir().mkpath(out));
    // A leading byte-order mark makes the list one name a line.
    const QString list = QChar(0xFEFF) + paths.join('\n');
    ProcessResult p;
    // Quoting is used in two forms: around the value alone for Template, and around the whole
    // "OutputPath=..." argument. Both have to be understood.
    EXPECT_EQ(exportRun("-s Template=" + TCommandLineParser::Quote(templ) + " "
                            + TCommandLineParser::Quote("OutputPath=" + out + "/") + " "
                            + TCommandLineParser::Quote(list),
                        p),
              1)
        << p.err.toStdString();
    for (const QString& leaf : leaves)
        EXPECT_TRUE(stamped(out + '/' + leaf)) << leaf.toStdString() << p.err.toStdString();
}

// ---- thumbnails ---------------------------------------------------------------------------------

class StampWindowThumbnail : public ::testing::Test {
protected:
    // The folder is emptied first, so a picture left by an earlier run cannot pass for a new one.
    void SetUp() override
    {
        dir = testTempDir() + "/stampthumb";
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    // Has the probe draw the template into png, checks the size and the emptiness flags it prints,
    // and returns the picture read back from the file. If nothing was written the image is null,
    // which the callers' own size or pixel checks catch.
    QImage thumbnail(const QString& templ, const QString& png)
    {
        const ProcessResult r = runProbe({"stamptemplate", "thumbnail", templ, png});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(o["width"].toInt(), 232);
        EXPECT_EQ(o["height"].toInt(), 326);
        EXPECT_TRUE(o["emptyBeforeDrawing"].toBool());
        EXPECT_FALSE(o["emptyAfterDrawing"].toBool());
        return QImage(png);
    }
    QString dir;
};

TEST_F(StampWindowThumbnail, ThePageIsFramedGuidedAndTextShowsFilename)
{
    // The three templates differ in one thing each: "[F]" as dynamic text, the plain word
    // "Filename", and no object at all. Size, anchor and margins are equal, so the pictures can be
    // compared pixel for pixel.
    const QString named = buildTemplate(dir, "named", "{\"objects\":[{\"kind\":0,\"text\":\"[F]\",\"dynamic\":1,"
                                                      "\"size\":40,\"anchor\":4}],\"margins\":[20,20,20,20],\"marginUnit\":4}");
    const QString literal = buildTemplate(dir, "literal", "{\"objects\":[{\"kind\":0,\"text\":\"Filename\",\"size\":40,"
                                                          "\"anchor\":4}],\"margins\":[20,20,20,20],\"marginUnit\":4}");
    const QString empty = buildTemplate(dir, "empty", "{\"objects\":[],\"margins\":[20,20,20,20],\"marginUnit\":4}");
    const QImage a = thumbnail(named, dir + "/named.png");
    const QImage b = thumbnail(literal, dir + "/literal.png");
    const QImage c = thumbnail(empty, dir + "/empty.png");
    ASSERT_EQ(a.size(), QSize(232, 326));
    // In a picture of 232 by 326 the last pixel is (231, 325), so these are the four corners plus
    // a point on the top edge and one on the left, all of them black frame.
    for (const QPoint p : {QPoint(0, 0), QPoint(231, 0), QPoint(0, 325), QPoint(231, 325), QPoint(100, 0), QPoint(0, 200)})
        EXPECT_EQ(a.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    // The margin guides: dashed lines in 09C0FF inside the frame.
    int guide = 0;
    // The guides are counted in the template without objects, where no text can cover them. The
    // loops run from 1 to 230 and 1 to 324, which leaves out the frame.
    for (int x = 1; x < 231; ++x)
        for (int y = 1; y < 325; ++y)
            guide += (c.pixel(x, y) & 0xFFFFFF) == 0x09C0FF;
    EXPECT_GT(guide, 4 * 100) << "four dashed lines";
    // "[F]" shows the word "Filename", and the drawing is not blank.
    EXPECT_EQ(a, b);
    // Without this, a text that is never drawn would make the first two pictures equal and pass
    // the check above.
    EXPECT_NE(a, c);
}

TEST_F(StampWindowThumbnail, ATemplatesProgramIsNeverStartedToDrawIt)
{
    TESSIVO_REQUIRE_TOOL("strace");
    const QString marker = dir + "/ran";
    const QString program = dir + "/marker.sh";
    ASSERT_TRUE(writeFileBytes(program, QString("#!/bin/sh\ntouch '%1'\necho marked\n").arg(marker).toUtf8()));
    // The script must be executable: otherwise it could not run in any case, and the test would
    // pass without proving anything.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString entry = "<Name>Marker</Name><app>" + program + "</app><WorkDir></WorkDir><params></params>";
    const QString templ = buildTemplate(dir, "program", "{\"objects\":[{\"kind\":0,\"text\":\"[X1]\",\"dynamic\":1,"
                                                        "\"externalApps\":[" + quoted(entry) + "]}]}");
    const QString trace = dir + "/trace.txt";
    // The leak checker cannot run under a tracer.
    const ProcessResult r = runProcess("strace", {"-f", "-e", "trace=execve", "-o", trace, "env",
                                                  "ASAN_OPTIONS=detect_leaks=0", probePath(), "stamptemplate",
                                                  "thumbnail", templ, dir + "/p.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray calls = readFileBytes(trace);
    // An empty trace would also lack the script's name, so the recording itself is checked first.
    ASSERT_TRUE(calls.contains("execve(")) << "strace saw the probe start";
    // The trace shows even an attempt that failed, while the marker file shows a script that ran;
    // both have to be absent.
    EXPECT_FALSE(calls.contains("marker.sh")) << calls.toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Refusing the program must not cost the thumbnail: it is still drawn at full size.
    EXPECT_EQ(QImage(dir + "/p.png").size(), QSize(232, 326));
}

TEST_F(StampWindowThumbnail, TheOpenCommandShowsTheModelTheWindowOpened)
{
    // A barcode is stored as a text object, kind 0, with textKind 1, so the caption "Barcode"
    // shows that the second field is taken into account.
    const QString templ = buildTemplate(dir, "two", "{\"objects\":[{\"kind\":2},{\"kind\":0,\"text\":\"A\","
                                                    "\"textKind\":1}],\"pagesRange\":\"3\"}");
    const ProcessResult r = runProbe({"stamptemplate", "open", templ});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o["objects"].toArray().size(), 2);
    EXPECT_EQ(o["pagesRange"].toString(), "3");
    EXPECT_EQ(o["rows"].toArray()[1].toObject()["caption"].toString(), "Barcode");
    // A damaged one is named with its reason.
    QByteArray bytes = readFileBytes(templ);
    // Only the last 20 bytes are cut off, so the file still begins like a template and the damage
    // shows up while reading it.
    ASSERT_TRUE(writeFileBytes(dir + "/cut.stp", bytes.left(bytes.size() - 20)));
    const ProcessResult cut = runProbe({"stamptemplate", "open", dir + "/cut.stp"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(cut.err.contains("cut.stp")) << cut.err.toStdString();
}

} // namespace

namespace {

// The designer driven as a person uses it in the program opened from the
// menu: a drag moves the object (saved in the template), the margins
// dialog sets and cancels, and the preview shows page 2 of the second file.
class StampDesignerHost : public StampWindowHost {};

TEST_F(StampDesignerHost, DragMarginsAndPreviewInTheProgram)
{
    // A shape as large as the page: any place of the page picks it.
    const QString templ = buildTemplate(docs, "sheet", R"({"objects":[{"kind":2,"width":0,"height":0}]})");
    setString(false, QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems"), "str0", templ);
    const QString saved = docs + "/saved.stp";
    // The five dumps become states[0] to states[4]: after the drag, inside the margins dialog,
    // after Cancel, after OK, and in the preview. The drag keeps x at 40 and goes from y 60 to 40,
    // 20 pixels up. Row 1 is b.pdf, picked on the other tab before the preview is switched on.
    ASSERT_TRUE(writeFileBytes(drive, QString(R"([
        {"mouse":{"on":"PaintBox1","path":[[40,60],[40,57],[40,51],[40,40]]}},{"dump":true},
        {"click":"SetMarginsBtn"},{"set":{"LeftMargin":"12"}},{"dump":true},{"click":"CancelBtn"},{"dump":true},
        {"click":"SetMarginsBtn"},{"set":{"TopMargin":"7"}},{"click":"OKBtn"},{"dump":true},
        {"tab":1},{"select":{"list":"FilesListView","rows":[1]}},{"tab":0},
        {"click":"ShowPreviewButton"},{"set":{"PreviewPageNumEdit":2}},{"dump":true},
        {"file":%1},{"click":"SaveTemplate"},{"close":true}])")
                                          .arg(quoted(saved))
                                          .toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/   Recently used/" + templ + "...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 5) << readFileBytes(report).toStdString();
    const QJsonObject dragged = states[0]["PaintBox1"].toObject();
    const double scaleY = dragged["scaleY"].toDouble();
    // The scale is a divisor further down, so a missing or zero value has to stop the test here.
    ASSERT_GT(scaleY, 0.1);
    // With the dialog open, the dump describes the dialog and not the main window, which proves
    // that the margin fields were set there.
    EXPECT_EQ(states[1]["window"].toString(), "PageMargins");
    EXPECT_EQ(states[2]["PaintBox1"].toObject()["margins"].toObject()["values"].toArray(), QJsonArray({0, 0, 0, 0}))
        << "Cancel puts the margins back";
    // The top margin is the second value. The first is still 0, so the 12 typed before Cancel did
    // not come back when the dialog was opened again.
    EXPECT_EQ(states[3]["PaintBox1"].toObject()["margins"].toObject()["values"].toArray(), QJsonArray({0, 7, 0, 0}));
    const QJsonObject preview = states[4]["PaintBox1"].toObject()["preview"].toObject();
    EXPECT_TRUE(preview["on"].toBool());
    // The preview follows the row selected in the file list, not the first file of the job.
    EXPECT_EQ(preview["file"].toString(), docs + "/b.pdf");
    EXPECT_EQ(preview["page"].toInt(), 2);
    EXPECT_EQ(preview["pages"].toInt(), 12);
    EXPECT_EQ(preview["error"].toString(), "");

    // The saved template holds the dragged offsets and the margins.
    const ProcessResult dump = runProbe({"stampmodel", "dump", saved});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonObject model = QJsonDocument::fromJson(dump.out).object();
    const QJsonObject object = model["objects"].toArray()[0].toObject();
    EXPECT_EQ(object["offsetX"].toInt(), 0);
    EXPECT_GT(object["offsetY"].toInt(), 0) << "dragged upwards";
    // The scale is pixels per template unit, so the 20 pixel drag is divided by it: at a scale of
    // 0.5 the offset would be 40. Upward counts as positive, although y grows downward on the
    // screen.
    EXPECT_EQ(object["offsetY"].toInt(), std::lround(20 / scaleY));
    EXPECT_EQ(model["margins"].toArray(), QJsonArray({0, 7, 0, 0}));
}

} // namespace
