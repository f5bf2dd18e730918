// The extract-images window opened by the real program for a job from the
// file manager's menu (tessivo-host invokes the item, the program shows the
// window offscreen, the window driver drags, copies and opens thumbnails),
// judged by pdfimages, pdftoppm and ImageMagick.

#include "ExtractImagesFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QUrl>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::extractimages;

namespace {

// Runs one window per script and judges it from outside. A test writes its PDFs or pictures into
// docs and a JSON list of steps into drive, then invoke picks the menu item and the program plays
// the steps. What happened is read back from the report as events, which each test stores in lines
// before it looks at them. Files written are compared with what pdfimages, pdftoppm or ImageMagick
// make of the same source. Steps and events pair up by order: the first dump gives states[0], the
// second states[1], so a step added in between shifts the indexes checked below.
class ExtractImagesHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is asked for
        // here; otherwise the lines below would go on with docs not ready.
        if (HasFatalFailure())
            return;
        TESSIVO_REQUIRE_TOOL("pdfimages");
        TESSIVO_REQUIRE_TOOL("convert");
        TESSIVO_REQUIRE_TOOL("compare");
        out = docs + "/dropped";
        ASSERT_TRUE(QDir().mkpath(out));
    }
    // The report of the run: its lines, the last state's thumbs.
    QList<QJsonObject> lines;
    // Valid only after lines was filled from the report. Without a state event it gives an empty
    // object, whose numbers read as 0 and whose strings are empty, so a caller needs one check
    // that such an object cannot pass.
    QJsonObject lastThumbs() const
    {
        const QList<QJsonObject> states = eventsOf(lines, "state");
        return states.isEmpty() ? QJsonObject() : states.last().value("thumbs").toObject();
    }
    // The pixels of a picture file as 8-bit RGBA rows, hashed.
    static QString pixelsSha(const QString& file)
    {
        // Raw samples carry no header, so the picture's format and compression do not count, only
        // its pixels. Alpha is switched on and the depth fixed to give every picture four bytes a
        // pixel; an RGB file and an RGBA file of the same opaque picture then hash alike.
        const ProcessResult r = runProcess("convert", {file, "-alpha", "on", "-depth", "8", "rgba:-"});
        return QString::fromLatin1(QCryptographicHash::hash(r.out, QCryptographicHash::Sha256).toHex());
    }
    // Keeps the order of the URIs, since the tests match position i with the i-th row dragged or
    // copied.
    static QStringList localFiles(const QJsonArray& uris)
    {
        QStringList files;
        for (const QJsonValue& u : uris)
            files << QUrl(u.toString()).toLocalFile();
        return files;
    }
    // Receives the files of drags with a "to" and of batch runs into a chosen folder. It lies
    // below docs but apart from the sources, so a listing of it shows results alone.
    QString out;
};

TEST_F(ExtractImagesHost, ThumbnailsAreDraggedOutCopiedAndOpened)
{
    // Filled by imagesPdf with the image object numbers: image i is object 5 + 3i, so here 5, 8
    // and 11. The thumbnails' file names are built from them: f_5.png, f_8.jpg, f_11.png.
    QList<int> objects;
    ASSERT_TRUE(writeFileBytes(docs + "/f.pdf",
                               imagesPdf({{40, 20, false}, {300, 150, true}, {120, 240, false}}, &objects)));
    const QString dragTo = out;
    // The order of the steps decides the names checked below, as each drag or copy takes the next
    // free name of its image. The first drag takes f_8.jpg, the second f_8[1].jpg, the cancelled
    // one f_8[2].jpg. The selection is set again after the activate step, so that Extract gets
    // rows 0 and 2 whatever the activation selected.
    const QString steps = QStringLiteral(R"([{"wait":"idle"},{"dump":true},
        {"dragout":{"rows":[0,1,2],"format":"text/uri-list","result":"copy","to":"%1"}},
        {"dragout":{"rows":[0,1,2],"format":"text/uri-list","result":"copy"}},
        {"dragout":{"rows":[1,2],"format":"text/uri-list","result":"cancel"}},
        {"dragout":{"rows":[2],"format":"image/png","result":"copy"}},
        {"select":{"list":"ImagesThumbNailsListView","rows":[0,2]}},
        {"copy":true},
        {"activate":{"list":"ImagesThumbNailsListView","row":1}},
        {"select":{"list":"ImagesThumbNailsListView","rows":[0,2]}},
        {"click":"ExtractBtn"},
        {"dump":true}])").arg(dragTo);
    ASSERT_TRUE(writeFileBytes(drive, steps.toUtf8()));
    // The checks for removed files further down need the window to be gone once this returns.
    EXPECT_EQ(invoke("PDF-Tessivo/Extract images...", {"f.pdf"}), 0);
    lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "ExtractImages");
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2);
    // Taken from the first dump, after idle and before the drags, so the counts describe the
    // freshly decoded list. The folder's path is kept from here too, for the checks after the
    // window has gone.
    const QJsonObject thumbs = states[0].value("thumbs").toObject();
    EXPECT_EQ(thumbs.value("count").toInt(), 3);
    EXPECT_EQ(thumbs.value("decoded").toInt(), 3);
    EXPECT_FALSE(thumbs.value("running").toBool());
    EXPECT_EQ(thumbs.value("captions").toArray().size(), 3);
    EXPECT_TRUE(thumbs.value("captions").toArray()[1].toString().startsWith("(300x150)"))
        << thumbs.value("captions").toArray()[1].toString().toStdString();
    const QString folder = thumbs.value("folder").toString();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(QDir::tempPath())) << folder.toStdString();

    // One event for each dragout step, in script order: dropped into out, copied, cancelled,
    // picture only.
    const QList<QJsonObject> drags = eventsOf(lines, "dragdata");
    ASSERT_EQ(drags.size(), 4) << readFileBytes(report).toStdString();
    // Three files named after the source and the image numbers, then "[1]".
    const QStringList first = localFiles(drags[0].value("uris").toArray());
    const QStringList second = localFiles(drags[1].value("uris").toArray());
    ASSERT_EQ(first.size(), 3) << readFileBytes(report).toStdString();
    ASSERT_EQ(second.size(), 3);
    const QStringList extensions{"png", "jpg", "png"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QFileInfo(first[i]).fileName(), QStringLiteral("f_%1.%2").arg(objects[i]).arg(extensions[i]));
        EXPECT_EQ(QFileInfo(second[i]).fileName(), QStringLiteral("f_%1[1].%2").arg(objects[i]).arg(extensions[i]));
        // The reported folder ends in a slash and QFileInfo::path() does not, hence the added one.
        EXPECT_EQ(QFileInfo(first[i]).path() + '/', folder);
        EXPECT_FALSE(QFileInfo::exists(first[i])) << "removed with the window";
    }
    // What the folder received equals pdfimages' images: JPEG bytes as
    // stored, deflated images in pixels.
    ASSERT_EQ(runProcess("pdfimages", {"-all", docs + "/f.pdf", docs + "/all"}).exitCode, 0);
    // Both runs number the images from 000 in page order, so number i is row i. The -all run keeps
    // a JPEG as its stored bytes and serves the byte comparison; the -png run turns each image
    // into PNG and serves the pixel comparisons.
    ASSERT_EQ(runProcess("pdfimages", {"-png", docs + "/f.pdf", docs + "/png"}).exitCode, 0);
    // Byte for byte, not by pixels: a JPEG that was decoded and saved again would look much the
    // same but fail here.
    EXPECT_EQ(runProcess("cmp", {out + QStringLiteral("/f_%1.jpg").arg(objects[1]), docs + "/all-001.jpg"}).exitCode, 0);
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        const QString dropped = out + QStringLiteral("/f_%1.png").arg(objects[i]);
        ASSERT_TRUE(QFileInfo::exists(dropped));
        // Pads the index to three digits as pdfimages does: 0 becomes png-000.png, 2 becomes
        // png-002.png. Only pixels are compared, since two PNG writers may pack the same picture
        // differently.
        EXPECT_EQ(pixelsSha(dropped), pixelsSha(docs + QStringLiteral("/png-%1.png").arg(i, 3, 10, QChar('0'))));
    }
    // A cancelled drag made files and left none.
    const QStringList cancelled = localFiles(drags[2].value("uris").toArray());
    // The report still lists the URIs offered, although the drag was cancelled. Rows 1 and 2 had
    // used their plain and [1] names by then, so row 1 comes as f_8[2].jpg.
    ASSERT_EQ(cancelled.size(), 2);
    EXPECT_EQ(QFileInfo(cancelled[0]).fileName(), QStringLiteral("f_%1[2].jpg").arg(objects[1]));
    // The picture format: the decoded image itself.
    const QJsonObject image = drags[3].value("image").toObject();
    EXPECT_EQ(image.value("w").toInt(), 120);
    EXPECT_EQ(image.value("h").toInt(), 240);
    // The reported hash must cover the same bytes as pixelsSha: 8-bit RGBA rows without padding,
    // here 120 * 240 * 4 = 115200 bytes.
    EXPECT_EQ(image.value("sha256").toString(), pixelsSha(docs + "/png-002.png"));
    // The copy offers files and the picture; the files are the selection's.
    const QList<QJsonObject> clip = eventsOf(lines, "clipboard");
    ASSERT_EQ(clip.size(), 1);
    EXPECT_TRUE(clip[0].value("formats").toArray().contains("text/uri-list"));
    EXPECT_TRUE(clip[0].value("formats").toArray().contains("image/png"));
    const QStringList copied = localFiles(clip[0].value("uris").toArray());
    ASSERT_EQ(copied.size(), 2);
    // The cancelled drag left row 0 out, so its names in use are f_5.png and f_5[1].png, and the
    // copy gets f_5[2].png.
    EXPECT_EQ(QFileInfo(copied[0]).fileName(), QStringLiteral("f_%1[2].png").arg(objects[0]));
    // The double click opens one file of the window's folder.
    const QList<QJsonObject> opened = eventsOf(lines, "open");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QFileInfo(opened[0].value("path").toString()).path() + '/', folder);
    // The cancelled drag's name is free again: its file went at once.
    EXPECT_EQ(QFileInfo(opened[0].value("path").toString()).fileName(), QStringLiteral("f_%1[2].jpg").arg(objects[1]));
    // Extract takes the two thumbnails selected, beside the source.
    EXPECT_TRUE(eventsOf(lines, "message").isEmpty()) << readFileBytes(report).toStdString();
    const QList<QJsonObject> outputs = eventsOf(lines, "output");
    ASSERT_EQ(outputs.size(), 2) << readFileBytes(report).toStdString();
    // Extract numbers what it writes, not the rows: rows 0 and 2 become 0000 and 0001. That is why
    // Image_0001.png is compared with png-002.png below.
    EXPECT_EQ(outputs[0].value("path").toString(), docs + "/Image_0000.png");
    EXPECT_EQ(outputs[1].value("path").toString(), docs + "/Image_0001.png");
    EXPECT_EQ(pixelsSha(docs + "/Image_0000.png"), pixelsSha(docs + "/png-000.png"));
    EXPECT_EQ(pixelsSha(docs + "/Image_0001.png"), pixelsSha(docs + "/png-002.png"));
    const QJsonObject naming = states[1].value("naming").toObject();
    EXPECT_EQ(naming.value("base").toString(), docs + "/Image_");
    // Counts the two files written, as the base and count describe the state after the run.
    EXPECT_EQ(naming.value("count").toInt(), 2);
    // Everything of the window went with it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Several files give the options alone; the folder chosen, the prefix and
// the other settings are kept for the next window, whose run the Cancel
// button stops between two images.
TEST_F(ExtractImagesHost, SeveralFilesGoIntoAChosenFolderAndCancelStopsBetweenImages)
{
    // The JPEG in the middle shows that the extension follows each image: png, jpg, png for every
    // file.
    const QList<ImageSpec> three{{40, 20, false}, {30, 30, true}, {20, 40, false}};
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        ASSERT_TRUE(writeFileBytes(docs + '/' + name, imagesPdf(three)));
    // The "folder" step stands before the choice of the browse entry, so the answer is there when
    // the folder is asked for.
    ASSERT_TRUE(writeFileBytes(drive, QStringLiteral(R"([{"dump":true},{"folder":"%1"},
        {"set":{"OutputFolder":"Browse for a folder..."}},{"set":{"NamePrefix":"[F]_"}},
        {"click":"ExtractBtn"},{"wait":"idle"},{"dump":true}])").arg(out).toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Extract images...", {"a.pdf", "b.pdf"}), 0);
    lines = reportLines(report);
    QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    // With more than one source there are no thumbnails to show, so the panel is hidden.
    EXPECT_FALSE(states[0].value("controls").toObject().value("ImgsViewPanel").toObject().value("visible").toBool());
    EXPECT_EQ(states[0].value("folders").toArray(), (QJsonArray{"Source file's folder", "Browse for a folder..."}));
    // The folder chosen goes to the front, with a slash at its end, and the two fixed entries stay
    // behind it. The second window's index 0 relies on this place.
    EXPECT_EQ(states[1].value("folders").toArray(),
              (QJsonArray{out + '/', "Source file's folder", "Browse for a folder..."}));
    QStringList written;
    for (const QJsonObject& o : eventsOf(lines, "output"))
        written << o.value("path").toString();
    QStringList expected;
    for (const char* name : {"a_0000.png", "a_0001.jpg", "a_0002.png", "b_0000.png", "b_0001.jpg", "b_0002.png"})
        expected << out + '/' + name;
    // Compares whole lists, so the order counts as well: files as they were given, then images by
    // page. [F] stands for the source's base name, and numbers begin at 0000 for each source.
    EXPECT_EQ(written, expected) << readFileBytes(report).toStdString();
    for (const QString& f : expected)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    const QJsonObject naming = states[1].value("naming").toObject();
    // Describes the last source only: b_ with its 3 images, not the 6 of the whole run.
    EXPECT_EQ(naming.value("base").toString(), out + "/b_");
    EXPECT_EQ(naming.value("count").toInt(), 3);

    // The next window reads the settings; Cancel, pressed as the run
    // begins, ends it before the first file is done.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"on":"progress","count":2,"click":"CancelBtn"},{"dump":true},
        {"click":"ExtractBtn"},{"wait":"idle"},{"dump":true}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Extract images...", {"a.pdf", "b.pdf", "c.pdf"}), 0);
    lines = reportLines(report);
    states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    const QJsonObject controls = states[0].value("controls").toObject();
    // Read from the first dump, before any control was touched, so both values can only come from
    // the kept settings. The prefix is kept as typed, with [F] in it, not as the last name made
    // from it.
    EXPECT_EQ(controls.value("OutputFolder").toObject().value("index").toInt(), 0);
    EXPECT_EQ(controls.value("NamePrefix").toObject().value("text").toString(), "[F]_");
    // Counts the report's events because out still holds the first run's files of a.pdf and b.pdf.
    // Only c.pdf is new to this run, so its file alone can be checked on disk.
    EXPECT_LE(eventsOf(lines, "output").size(), 1) << readFileBytes(report).toStdString();
    EXPECT_FALSE(QFileInfo::exists(out + "/c_0000.png"));
    const QJsonObject after = states[1].value("controls").toObject();
    EXPECT_TRUE(after.value("ExtractBtn").toObject().value("visible").toBool());
    EXPECT_EQ(after.value("CancelBtn").toObject().value("text").toString(), "Close");
}

TEST_F(ExtractImagesHost, RenderedPagesMatchPdftoppm)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    // Uses the smooth ramps, where neighbouring pixels differ by about one level, so a renderer
    // that samples half a pixel aside stays within the comparison's tolerance.
    ASSERT_TRUE(writeFileBytes(docs + "/p.pdf", imagesPdf({{200, 100, false, true}, {100, 200, true, true}})));
    // At 72 DPI one point is one pixel, so the pages come out as 200 x 100 and 100 x 200. The
    // second idle wait lets the page thumbnails finish after the switch from images and the new
    // DPI.
    ASSERT_TRUE(writeFileBytes(drive, QStringLiteral(R"([{"wait":"idle"},{"click":"ExtractTypePages"},{"set":{"PageExtractDPIs":72}},
        {"wait":"idle"},{"dump":true},
        {"dragout":{"rows":[0,1],"format":"text/uri-list","result":"copy","to":"%1"}}])").arg(out).toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Extract images...", {"p.pdf"}), 0);
    lines = reportLines(report);
    EXPECT_EQ(lastThumbs().value("captions").toArray(), (QJsonArray{"Page 1", "Page 2"}));
    ASSERT_EQ(runProcess("pdftoppm", {"-r", "72", "-png", docs + "/p.pdf", docs + "/ppm"}).exitCode, 0);
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        // The file names count pages from 0, while the captions and pdftoppm count from 1: p_0.png
        // belongs to ppm-1.png.
        const QString got = out + QStringLiteral("/p_%1.png").arg(page);
        ASSERT_TRUE(QFileInfo::exists(got)) << readFileBytes(report).toStdString();
        // With the AE metric compare prints the number of differing pixels on stderr, and -fuzz
        // lets small colour differences pass as equal. Its exit code is not checked, because it is
        // nonzero for pictures that merely differ.
        const ProcessResult cmp = runProcess(
            "compare", {"-metric", "AE", "-fuzz", "5%", got, docs + QStringLiteral("/ppm-%1.png").arg(page + 1), "null:"});
        bool ok = false;
        // Only the first word is the count; an error message there fails the conversion and stops
        // the test instead of reading as 0.
        const double differing = cmp.err.trimmed().split(' ').value(0).toDouble(&ok);
        ASSERT_TRUE(ok) << cmp.err.toStdString();
        // Allows 200 * 100 / 50 = 400 pixels, 2% of the 20000 that either page has.
        EXPECT_LE(differing, 200 * 100 / 50.0) << "a few edge pixels at most";
    }
}

TEST_F(ExtractImagesHost, ATiffShowsItsPagesAndTheSizeKeepsItsBounds)
{
    const QString tiff = docs + "/t.tif";
    // Three pictures of different sizes written to one .tif become its three pages.
    ASSERT_EQ(runProcess("convert", {"-size", "64x32", "gradient:red-blue", "-size", "32x64", "gradient:green-white",
                                     "-size", "20x20", "xc:orange", tiff}).exitCode, 0);
    // Tries each end of the size range: a Ctrl step up from 800 has to stay at 800, a Ctrl step
    // down from 55 has to end at 50. The idle waits let the thumbnails be rebuilt before each
    // dump.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"wait":"idle"},{"dump":true},
        {"set":{"ThumbSizeTrackBar":800}},{"wheel":{"on":"ImagesThumbNailsListView","steps":1,"ctrl":true}},
        {"wait":"idle"},{"dump":true},
        {"set":{"ThumbSizeTrackBar":55}},{"wheel":{"on":"ImagesThumbNailsListView","steps":-1,"ctrl":true}},
        {"wait":"idle"},{"dump":true},
        {"wheel":{"on":"ImagesThumbNailsListView","steps":-1,"ctrl":false}},{"dump":true}])"));
    // A picture file's menu has the item at its top.
    EXPECT_EQ(invoke("Extract images...", {"t.tif"}), 0);
    lines = reportLines(report);
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 4) << readFileBytes(report).toStdString();
    const QJsonObject first = states[0].value("thumbs").toObject();
    EXPECT_EQ(first.value("decoded").toInt(), 3);
    EXPECT_EQ(first.value("count").toInt(), 3);
    const QJsonObject controls = states[0].value("controls").toObject();
    // A picture file offers no choice between images and pages: the group is disabled with images
    // checked.
    EXPECT_FALSE(controls.value("ExtractType").toObject().value("enabled").toBool());
    EXPECT_TRUE(controls.value("ExtractTypeImages").toObject().value("checked").toBool());
    EXPECT_EQ(states[1].value("thumbs").toObject().value("size").toInt(), 800);
    EXPECT_EQ(states[2].value("thumbs").toObject().value("size").toInt(), 50);
    EXPECT_EQ(states[2].value("thumbs").toObject().value("decoded").toInt(), 3) << "rebuilt at the new size";
    EXPECT_EQ(states[3].value("thumbs").toObject().value("size").toInt(), 50) << "without Ctrl the wheel scrolls";
}

TEST_F(ExtractImagesHost, AnEncryptedFileAsksOnceAndOnlyTheRightPasswordShowsItsImages)
{
    ASSERT_TRUE(writeFileBytes(docs + "/plain.pdf", imagesPdf({{40, 20, false}})));
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", docs + "/plain.pdf",
                                  docs + "/locked.pdf"}).exitCode, 0);
    // The cancelled case gives no "text" step, so the question ends as "cancel"; the other hands
    // over the password before it waits for idle.
    const struct {
        const char* name;
        const char* drive;
        const char* answer;
        int thumbs;
    } cases[] = {
        {"cancelled", R"([{"wait":"idle"},{"dump":true}])", "cancel", 0},
        {"the user password", R"([{"text":"user-pw"},{"wait":"idle"},{"dump":true}])", "ok", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileBytes(drive, c.drive));
        const QByteArray nonInteractive = qgetenv("TESSIVO_NONINTERACTIVE");
        // The variable is away only for the invoke, as this test needs the password question to be
        // asked. It is put back before the first check, since a failing ASSERT would leave the
        // function and later tests would run without it.
        qunsetenv("TESSIVO_NONINTERACTIVE");
        const int code = invoke("PDF-Tessivo/Extract images...", {"locked.pdf"});
        qputenv("TESSIVO_NONINTERACTIVE", nonInteractive);
        EXPECT_EQ(code, 0);
        lines = reportLines(report);
        // The question comes once the window is there, so a drive file's
        // answer reaches it.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.front().value("event").toString(), "shown") << readFileBytes(report).toStdString();
        const QList<QJsonObject> asked = eventsOf(lines, "message");
        ASSERT_EQ(asked.size(), 1) << readFileBytes(report).toStdString();
        EXPECT_EQ(asked[0].value("kind").toString(), "password");
        EXPECT_EQ(asked[0].value("answer").toString(), c.answer);
        // value(0) gives an empty object when no state was reported, and its zero counts would fit
        // the cancelled case. The label check below tells the two apart: there it must be visible
        // and have a text.
        const QJsonObject state = eventsOf(lines, "state").value(0);
        const QJsonObject thumbs = state.value("thumbs").toObject();
        EXPECT_EQ(thumbs.value("count").toInt(), c.thumbs);
        EXPECT_EQ(thumbs.value("decoded").toInt(), c.thumbs);
        EXPECT_FALSE(thumbs.value("running").toBool());
        const QJsonObject label = state.value("controls").toObject().value("ThumbsMessageLabel").toObject();
        EXPECT_EQ(label.value("visible").toBool(), c.thumbs == 0);
        EXPECT_EQ(label.value("text").toString().isEmpty(), c.thumbs != 0);
    }
}

// The batch over an encrypted file with a page range asks for its password
// once; a file whose password is refused is named at the end.
TEST_F(ExtractImagesHost, ARangeOfAnEncryptedFileAsksOnceAndARefusedFileIsNamed)
{
    ASSERT_TRUE(writeFileBytes(docs + "/plain.pdf", imagesPdf({{40, 20, false}, {30, 30, true}})));
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", docs + "/plain.pdf",
                                  docs + "/locked.pdf"}).exitCode, 0);
    // Page 2 of both sources holds the JPEG image, so each file that opens gives one .jpg. In the
    // second case plain.pdf still gets 0000: the refused file uses up no number.
    const struct {
        const char* name;
        const char* password;
        QStringList written;
    } cases[] = {
        {"the user password", "user-pw", {"Image_0000.jpg", "Image_0001.jpg"}},
        {"a wrong one", "wrong", {"Image_0000.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the folder between the cases, so the listing at the end shows this run alone and
        // the numbers start at 0000 again.
        QDir(out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out));
        // The password is %1 and the folder %2, though the folder comes first in the script. Both
        // are filled in by one arg call, so a percent sign in one value is not taken for the
        // other's place.
        ASSERT_TRUE(writeFileBytes(drive, QStringLiteral(R"([{"folder":"%2"},
            {"set":{"OutputFolder":"Browse for a folder..."}},{"text":"%1"},{"click":"ExtractImagesFromPages"},
            {"set":{"ExtractImagesFromPagesRange":"2"}},{"click":"ExtractBtn"},{"wait":"idle"},{"dump":true}])")
                                              .arg(c.password, out)
                                              .toUtf8()));
        const QByteArray nonInteractive = qgetenv("TESSIVO_NONINTERACTIVE");
        qunsetenv("TESSIVO_NONINTERACTIVE");
        // The locked file goes first, so the second case also shows that a refusal does not end
        // the batch.
        const int code = invoke("PDF-Tessivo/Extract images...", {"locked.pdf", "plain.pdf"});
        qputenv("TESSIVO_NONINTERACTIVE", nonInteractive);
        EXPECT_EQ(code, 0);
        lines = reportLines(report);
        int asked = 0;
        QStringList warnings;
        for (const QJsonObject& m : eventsOf(lines, "message")) {
            if (m.value("kind").toString() == "password")
                ++asked;
            else if (m.value("kind").toString() == "warning")
                warnings << m.value("text").toString();
        }
        // QByteArray compares the characters; two plain char pointers would be compared by
        // address.
        if (QByteArray(c.password) == "user-pw") {
            EXPECT_EQ(asked, 1) << readFileBytes(report).toStdString();
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        } else {
            // A refused password may be asked for again, so only a lower bound is set here.
            EXPECT_GE(asked, 1);
            ASSERT_EQ(warnings.size(), 1) << readFileBytes(report).toStdString();
            EXPECT_TRUE(warnings[0].contains(docs + "/locked.pdf")) << warnings[0].toStdString();
            EXPECT_FALSE(warnings[0].contains("plain.pdf"));
        }
        // QDir sorts by name unless told otherwise, so the listing can be compared with the table
        // as it stands.
        EXPECT_EQ(QDir(out).entryList(QDir::Files), c.written) << readFileBytes(report).toStdString();
    }
}

// Closing while thousands of images decode: the thread is stopped, the
// window and its folder go, nothing of the thread outlives the program
// (the sanitizer builds judge the rest).
TEST_F(ExtractImagesHost, ClosingDuringDecodingStopsTheThreadAndCleansUp)
{
    QList<ImageSpec> many;
    // Tiny images keep the PDF small; their number is what keeps the decoding busy.
    for (int i = 0; i < 2000; ++i)
        many << ImageSpec{8, 8, false};
    ASSERT_TRUE(writeFileBytes(docs + "/many.pdf", imagesPdf(many)));
    // Closes after 100 progress reports, early in a list of 2000. The dump has to come before the
    // close, as it supplies the folder's path for the last check.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"wait":"progress","count":100,"ms":120000},{"dump":true},
        {"close":true}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Extract images...", {"many.pdf"}), 0);
    lines = reportLines(report);
    EXPECT_TRUE(eventsOf(lines, "timeout").isEmpty()) << "decoding reported its progress";
    const QJsonObject thumbs = lastThumbs();
    // Also proves that a state was found: without one the folder below would be an empty path,
    // which does not exist either.
    EXPECT_GT(thumbs.value("decoded").toInt(), 0);
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(thumbs.value("folder").toString()));
}

} // namespace
