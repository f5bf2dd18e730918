// Open options and page settings written as updates: the classes in process
// (their contract and edge cases, one table each) and through the probe,
// judged by qpdf's JSON of the catalog and the pages, pdfinfo's boxes and
// the rule that an update never changes a byte before it.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "pdf/engine/docsettings/PdfOpenOptions.h"
#include "pdf/engine/docsettings/PdfPageSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::pdf::engine;

namespace {

// Gives a name inside the current test's temporary folder. The table tests use one name for all
// their cases, so each case writes its source over the previous one.
QString path(const QString& name) { return testTempDir() + QLatin1Char('/') + name; }

// pages pages; the page tree gives a MediaBox of 0 0 500 500 that the pages
// inherit; page 2 has its own CropBox and /Rotate 90. extraCatalog goes into
// the catalog.
QByteArray pagesPdf(int pages, const QByteArray& extraCatalog = {})
{
    // The position in this list fixes the object number: the catalog is 1, the page tree 2 and the
    // pages follow from 3. Page n is therefore object n + 2, which the tests rely on when they
    // write a destination such as 6 0 R for page 4.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    // extraCatalog goes in unchanged, so a case can hand over broken or unknown values as well as
    // good ones.
    objects << "<< /Type /Catalog /Pages 2 0 R " + extraCatalog + " >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) +
                   " /MediaBox [0 0 500 500] >>";
    // Index 1 is page 2. A document of one page therefore has neither a CropBox nor a /Rotate, and
    // the other pages have nothing of their own but type and parent.
    for (int i = 0; i < pages; ++i)
        objects << (i == 1 ? QByteArray("<< /Type /Page /Parent 2 0 R /CropBox [10 10 400 400] /Rotate 90 >>")
                           : QByteArray("<< /Type /Page /Parent 2 0 R >>"));
    return BuildPdf(objects);
}

// A failed write is recorded by EXPECT and the path is still returned, so the caller carries on
// and its own checks decide how the test ends.
QString writeSource(const QString& name, const QByteArray& bytes)
{
    const QString p = path(name);
    EXPECT_TRUE(writeFileBytes(p, bytes));
    return p;
}

// The object qpdf reads under a reference of the trailer or catalog.
QJsonObject qpdfObjects(const QString& file)
{
    const ProcessResult r = runProcess(QStringLiteral("qpdf"),
                                       {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), file});
    // In qpdf's JSON version 2 the "qpdf" key holds an array of two: a header, then the map of
    // objects. If qpdf fails or prints no JSON, the array is empty and the result is an empty
    // object, so lookups give undefined values instead of crashing.
    const QJsonArray q = QJsonDocument::fromJson(r.out).object()[QStringLiteral("qpdf")].toArray();
    return q.size() < 2 ? QJsonObject() : q[1].toObject();
}

// Follows the trailer's /Root, a reference as text such as "1 0 R", to the key "obj:1 0 R". Since
// qpdf reads the file through its last update, this is the catalog as it stands after the write
// under test.
QJsonObject qpdfCatalog(const QString& file)
{
    const QJsonObject objects = qpdfObjects(file);
    const QString root = objects[QStringLiteral("trailer")].toObject()[QStringLiteral("value")].toObject()[QStringLiteral("/Root")].toString();
    return objects[QStringLiteral("obj:") + root].toObject()[QStringLiteral("value")].toObject();
}

// The page dictionaries in page order, as qpdf reads them.
std::vector<QJsonObject> qpdfPages(const QString& file)
{
    const QJsonObject objects = qpdfObjects(file);
    std::vector<QJsonObject> pages;
    const QString root = objects[QStringLiteral("trailer")].toObject()[QStringLiteral("value")].toObject()[QStringLiteral("/Root")].toString();
    const QString tree = objects[QStringLiteral("obj:") + root].toObject()[QStringLiteral("value")].toObject()[QStringLiteral("/Pages")].toString();
    // Takes the direct /Kids alone, which is enough for the flat tree of pagesPdf; a nested tree
    // node would be taken for a page. Inherited values are not merged in, so a missing /Rotate
    // stays visible as missing.
    for (const QJsonValue kid : objects[QStringLiteral("obj:") + tree].toObject()[QStringLiteral("value")].toObject()[QStringLiteral("/Kids")].toArray())
        pages.push_back(objects[QStringLiteral("obj:") + kid.toString()].toObject()[QStringLiteral("value")].toObject());
    return pages;
}

// Asks for both a zero exit code and the success line, so a run that ends with warnings or stops
// early does not pass.
bool qpdfCheckPasses(const QString& file)
{
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    return r.exitCode == 0 && r.out.contains("No syntax or stream encoding errors");
}

// pdfinfo's line for a box of page n ("0.00 0.00 612.00 792.00").
QString pdfinfoBox(const QString& file, int n, const QString& box)
{
    const ProcessResult r = runProcess(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), QStringLiteral("-f"),
                                                                 QString::number(n), QStringLiteral("-l"),
                                                                 QString::number(n), file});
    // pdfinfo pads the page number to four columns, as in "Page    1 MediaBox:", hence the field
    // width in arg. simplified() folds the column padding to single blanks so that the numbers
    // compare as text; a box that is not found gives an empty string.
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Page %1 %2:").arg(n, 4).arg(box)))
            return line.section(QLatin1Char(':'), 1).simplified();
    return {};
}

int qpdfObjectCount(const QString& file)
{
    int n = 0;
    const QJsonObject objects = qpdfObjects(file);
    // Keys without the "obj:" prefix, such as the trailer, are left out. The comparison adds 1 or
    // 0.
    for (auto it = objects.begin(); it != objects.end(); ++it)
        n += it.key().startsWith(QLatin1String("obj:"));
    return n;
}

// Asks for strictly more bytes after than before, so an unchanged copy fails, and so does a source
// that is empty or could not be read.
bool isPrefix(const QString& before, const QString& after)
{
    const QByteArray a = readFileBytes(before), b = readFileBytes(after);
    return !a.isEmpty() && b.size() > a.size() && b.startsWith(a);
}

// ---- Open options ------------------------------------------------------------------

TEST(OpenOptions, ReadsTheCatalogsSettings)
{
    // Holds what is put into the catalog, the page count that decides which references are real
    // pages, and the options the reader should then return.
    struct Case {
        const char* what;
        QByteArray catalog;
        int pages;
        TOpenOptions expected;
    };
    TOpenOptions none;
    TOpenOptions xyz;
    // Page 4 is object 6 in pagesPdf. The factor 1.25 becomes the text "125%", while the top
    // coordinate 792 of the destination has no place in the options.
    xyz.OpenPage = 4;
    xyz.Zoom = {zkPercent, "125%"};
    TOpenOptions all;
    // HideMenubar is left out on purpose: the source gives it as the number 1, which must not be
    // read as true.
    all.HideToolbar = all.FitWindow = all.DisplayDocTitle = all.DirectionR2L = true;
    all.NonFullScreenPageMode = 2;
    // The enumerated options are plain numbers. In this case layout 6 stands for /TwoPageRight,
    // mode 3 for /FullScreen and non-full-screen mode 2 for /UseThumbs.
    all.PageLayout = 6;
    all.PageMode = 3;
    all.OpenPage = 2;
    all.Zoom = {zkFitVisibleWidth, ""};
    TOpenOptions thirds;
    thirds.Zoom = {zkPercent, "133.3%"};
    // Expected for the case of unknown names. The names fall back to the defaults and 99 0 R is no
    // page, so OpenPage keeps its default too, yet the zoom kind of the same destination is still
    // taken from /FitBV.
    TOpenOptions height;
    height.Zoom = {zkFitHeight, ""};
    // The last two cases show which actions are not followed: a destination given by name and an
    // /OpenAction that is a bare array both read as if no action were there.
    const std::vector<Case> cases = {
        {"nothing", {}, 1, none},
        {"xyz on page 4", "/OpenAction << /S /GoTo /D [6 0 R /XYZ 0 792 1.25] >>", 10, xyz},
        {"every group",
         "/ViewerPreferences << /HideToolbar true /FitWindow true /DisplayDocTitle true /HideMenubar 1 "
         "/NonFullScreenPageMode /UseThumbs /Direction /R2L >> /PageLayout /TwoPageRight /PageMode /FullScreen "
         "/OpenAction << /S /GoTo /D [4 0 R /FitBH 700] >>",
         3, all},
        {"fractional zoom", "/OpenAction << /S /GoTo /D [3 0 R /XYZ null null 1.333] >>", 2, thirds},
        {"unknown names", "/PageLayout /Sideways /PageMode /Odd /OpenAction << /S /GoTo /D [99 0 R /FitBV 3] >>", 1, height},
        {"named destination", "/OpenAction << /S /GoTo /D (chapter) >>", 2, none},
        {"bare array", "/OpenAction [4 0 R /Fit]", 2, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = writeSource(QStringLiteral("read.pdf"), pagesPdf(c.pages, c.catalog));
        // Each case gets a new reader, so nothing from an earlier file can reach the next one.
        TPDFOpenOptions reader(TDocOpenParams{});
        TOpenOptions o;
        o.PageMode = 5; // cleared by the read
        // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECT
        // lines below report every differing field of one case.
        ASSERT_TRUE(reader.ReadOptions(file, o)) << reader.LastError.toStdString();
        const TOpenOptions& e = c.expected;
        EXPECT_EQ(o.HideToolbar, e.HideToolbar);
        EXPECT_EQ(o.HideMenubar, e.HideMenubar);
        EXPECT_EQ(o.FitWindow, e.FitWindow);
        EXPECT_EQ(o.DisplayDocTitle, e.DisplayDocTitle);
        EXPECT_EQ(o.NonFullScreenPageMode, e.NonFullScreenPageMode);
        EXPECT_EQ(o.DirectionR2L, e.DirectionR2L);
        EXPECT_EQ(o.PageLayout, e.PageLayout);
        EXPECT_EQ(o.PageMode, e.PageMode);
        EXPECT_EQ(o.OpenPage, e.OpenPage);
        EXPECT_EQ(o.Zoom.ZoomKind, e.Zoom.ZoomKind);
        EXPECT_EQ(o.Zoom.ZoomText, e.Zoom.ZoomText);
    }
    TPDFOpenOptions reader(TDocOpenParams{});
    TOpenOptions o;
    // A file that is not there makes the read return false.
    EXPECT_FALSE(reader.ReadOptions(path(QStringLiteral("missing.pdf")), o));
}

TEST(OpenOptions, WritesTheChosenGroupsAsAnUpdate)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    struct Case {
        const char* what;
        QByteArray catalog;
        int pages;
        // These flags are copied in this order to the writer's four Change switches. A group whose
        // flag is false must stay as the source has it, whatever the options say.
        bool viewer, layout, mode, action;
        TOpenOptions options;
        // Root keys as qpdf reads them afterwards (empty value: absent).
        std::vector<std::pair<QString, QJsonValue>> root;
    };
    TOpenOptions layout4;
    layout4.PageLayout = 4;
    TOpenOptions defaultView; // zoom 0 on page 1
    // There are only 10 pages in this case, so the page is out of range and the action must point
    // to the first page, object 3.
    TOpenOptions page999;
    page999.OpenPage = 999;
    page999.Zoom = {zkFitPage, ""};
    TOpenOptions noPercent;
    noPercent.OpenPage = 3;
    // Without a percent sign the text gives no zoom factor. The action is still written for page
    // 3, object 5, but its zoom is null, which leaves the viewer's zoom as it is.
    noPercent.Zoom = {zkPercent, "150"};
    TOpenOptions fitWidth;
    fitWidth.OpenPage = 2;
    fitWidth.Zoom = {zkFitWidth, ""};
    TOpenOptions prefs;
    prefs.HideToolbar = true;
    prefs.NonFullScreenPageMode = 1;
    prefs.DirectionR2L = true;
    TOpenOptions percent;
    percent.OpenPage = 2;
    // Blanks around the number and the sign are accepted: " 150 %" is written as the factor 1.5.
    percent.Zoom = {zkPercent, " 150 %"};
    // Undefined marks a key that must be missing. It differs from a JSON null, which the cases use
    // for values that are really written as null inside an array.
    const QJsonValue absent(QJsonValue::Undefined);
    // In the viewer preferences case the mode group is also chosen while its option is at the
    // default, so /PageMode is removed. /HideMenubar goes because the record holds it as off, and
    // /PrintScaling stays because the record does not know it.
    const std::vector<Case> cases = {
        {"page layout 4", {}, 2, false, true, false, false, layout4, {{"/PageLayout", "/TwoColumnRight"}}},
        {"default view removes the action", "/OpenAction << /S /GoTo /D [4 0 R /Fit] >>", 2, false, false, false, true,
         defaultView, {{"/OpenAction", absent}}},
        {"page 999 of 10 is the first", {}, 10, false, false, false, true, page999,
         {{"/OpenAction", QJsonObject{{"/D", QJsonArray{"3 0 R", "/Fit"}}, {"/S", "/GoTo"}}}}},
        {"zoom text without percent", {}, 4, false, false, false, true, noPercent,
         {{"/OpenAction", QJsonObject{{"/D", QJsonArray{"5 0 R", "/XYZ", QJsonValue(), QJsonValue(), QJsonValue()}},
                                      {"/S", "/GoTo"}}}}},
        // The current value is kept by null, never by a coordinate.
        {"fit width keeps the top", {}, 2, false, false, false, true, fitWidth,
         {{"/OpenAction", QJsonObject{{"/D", QJsonArray{"4 0 R", "/FitH", QJsonValue()}}, {"/S", "/GoTo"}}}}},
        {"percentage", {}, 2, false, false, false, true, percent,
         {{"/OpenAction", QJsonObject{{"/D", QJsonArray{"4 0 R", "/XYZ", QJsonValue(), QJsonValue(), 1.5}},
                                      {"/S", "/GoTo"}}}}},
        // Preferences the record does not hold stay.
        {"viewer preferences", "/ViewerPreferences << /PrintScaling /None /HideMenubar true >> /PageMode /UseOutlines",
         1, true, false, true, false, prefs,
         {{"/ViewerPreferences", QJsonObject{{"/PrintScaling", "/None"}, {"/HideToolbar", true},
                                             {"/NonFullScreenPageMode", "/UseOutlines"}, {"/Direction", "/R2L"}}},
          {"/PageMode", absent}}},
        {"no preference left", "/ViewerPreferences << /HideMenubar true >>", 1, true, false, false, false, TOpenOptions{},
         {{"/ViewerPreferences", absent}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = writeSource(QStringLiteral("oo-in.pdf"), pagesPdf(c.pages, c.catalog));
        const QString out = path(QStringLiteral("oo-out.pdf"));
        TPDFOpenOptions writer(TDocOpenParams{});
        writer.ChangeViewerPref = c.viewer;
        writer.ChangePageLayout = c.layout;
        writer.ChangePageMode = c.mode;
        writer.ChangeOpenAction = c.action;
        // The writer gets a copy it may correct. For page 999 the file reads back as page 1, so
        // the comparison at the end of the loop holds only if WriteOptions has put the page it
        // really used into this copy.
        TOpenOptions options = c.options;
        ASSERT_TRUE(writer.WriteOptions(in, out, options, false, false)) << writer.LastError.toStdString();
        // Removing a key is an update like any other: the old bytes stay in front and the file
        // still grows.
        EXPECT_TRUE(isPrefix(in, out));
        EXPECT_TRUE(qpdfCheckPasses(out));
        const QJsonObject root = qpdfCatalog(out);
        for (const auto& [key, value] : c.root) {
            // Puts the whole catalog into the failure message, since a wrong key is easier to
            // understand beside its neighbours.
            const std::string shown = key.toStdString() + " " + QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
            if (value.isUndefined())
                EXPECT_FALSE(root.contains(key)) << shown;
            else
                EXPECT_EQ(root.value(key), value) << shown;
        }
        // What is written reads back the same.
        TOpenOptions back;
        TPDFOpenOptions reader(TDocOpenParams{});
        ASSERT_TRUE(reader.ReadOptions(out, back));
        // Compared only where the case wrote the group; otherwise the file holds the source's
        // value and not the one in options.
        if (c.layout)
            EXPECT_EQ(back.PageLayout, options.PageLayout);
        if (c.action)
            EXPECT_EQ(back.OpenPage, options.OpenPage);
    }
}

TEST(OpenOptions, ZoomIsWrittenWithAPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString in = writeSource(QStringLiteral("comma.pdf"), pagesPdf(2));
    TPDFOpenOptions writer(TDocOpenParams{});
    writer.ChangeOpenAction = true;
    TOpenOptions options;
    options.OpenPage = 2;
    options.Zoom = {zkPercent, "137.5%"};
    // Source and target are the same path here, so the update is appended to the file it was read
    // from.
    ASSERT_TRUE(writer.WriteOptions(in, in, options, false, false)) << writer.LastError.toStdString();
    // 137.5% is the factor 1.375, written with two decimals as 1.38. A comma from the locale would
    // give "1,38", which is not a PDF number.
    EXPECT_TRUE(readFileBytes(in).contains("/XYZ null null 1.38"));
    EXPECT_TRUE(qpdfCheckPasses(in));
    TOpenOptions back;
    TPDFOpenOptions reader(TDocOpenParams{});
    ASSERT_TRUE(reader.ReadOptions(in, back));
    // The rounding shows on the way back: 1.38 is read as 138%, not as the 137.5% that was asked
    // for.
    EXPECT_EQ(back.Zoom.ZoomText, QByteArray("138%"));
}

TEST(OpenOptions, ProbeWritesOverItsSourceWithABackup)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // A folder of its own, so that the search for *.bak* below can find nothing but the backup of
    // this run.
    const QString dir = path(QStringLiteral("oo-probe"));
    QDir().mkpath(dir);
    const QString in = dir + QStringLiteral("/doc.pdf");
    ASSERT_TRUE(writeFileBytes(in, pagesPdf(3)));
    const QByteArray before = readFileBytes(in);
    // --set carries the values, while --mode and --layout choose the groups to write, as the
    // Change switches do in process.
    const ProcessResult r = runProbe({QStringLiteral("openoptions"), QStringLiteral("write"), in, in,
                                      QStringLiteral("--set"), QStringLiteral("{\"PageMode\":5,\"PageLayout\":2}"),
                                      QStringLiteral("--mode"), QStringLiteral("--layout"), QStringLiteral("--backup")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(in).startsWith(before));
    EXPECT_EQ(qpdfCatalog(in)[QStringLiteral("/PageMode")].toString(), QStringLiteral("/UseAttachments"));
    QStringList backups = QDir(dir).entryList({QStringLiteral("*.bak*")}, QDir::Files);
    // Exactly one backup, and it must hold the bytes from before the write, not those of the
    // updated file.
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFileBytes(dir + QLatin1Char('/') + backups.front()), before);
    const auto read = probeJsonLines(runProbe({QStringLiteral("openoptions"), QStringLiteral("read"), in}).out);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front()[QStringLiteral("PageMode")].toInt(), 5);
    EXPECT_EQ(read.front()[QStringLiteral("PageLayout")].toInt(), 2);
    // For a missing source the probe ends with exit code 2.
    EXPECT_EQ(runProbe({QStringLiteral("openoptions"), QStringLiteral("read"), dir + QStringLiteral("/none.pdf")}).exitCode, 2);
}

// ---- Page settings -------------------------------------------------------------------

TEST(PageSettings, RotationIsAMultipleOf90From0To270)
{
    // The angle is cut down to a multiple of 90 towards zero and then brought into one turn. So
    // 100 gives 90, 450 gives 90 and -90 gives 270, but -45 is cut to 0 and does not become 270.
    const std::vector<std::pair<int32_t, int32_t>> cases = {{0, 0},   {90, 90},  {100, 90}, {450, 90}, {-90, 270},
                                                            {-45, 0}, {359, 270}, {-360, 0}, {720, 0}, {-270, 90}};
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(NormalizedPageRotation(given), expected) << given;
}

TEST(PageSettings, ChangesBoxesAndRotationOfChosenPages)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // One call of SetPageSettings, with the page counted from 0. An empty optional means that the
    // value is not to be touched, which is different from a rotation of 0.
    struct Change {
        int32_t page;
        std::optional<TPDFRectRec> media, crop, trim;
        std::optional<int32_t> rotate;
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
        std::vector<int32_t> written; // pages from 0
        // (page from 1, box name, pdfinfo's numbers) afterwards.
        std::vector<std::tuple<int, QString, QString>> boxes;
        std::vector<std::pair<int, int>> rotations; // (page from 1, /Rotate qpdf reads; -1 absent)
    };
    // Values are compared with what the page has now, inherited boxes included and corners in
    // either order, so an equal box writes nothing. Rotation 450 is 90, which page 2 has already.
    // Rotation 0 on a page without the key does count as a change and is written out.
    const std::vector<Case> cases = {
        {"inherited box equal", {{0, TPDFRectRec{0, 0, 500, 500}, {}, {}, {}}}, {}, {}, {{1, -1}}},
        {"same box, other corners", {{0, TPDFRectRec{500, 500, 0, 0}, {}, {}, {}}}, {}, {}, {}},
        {"media box written left bottom right top",
         {{0, TPDFRectRec{0, 0, 612, 792}, {}, {}, {}}},
         {0},
         {{1, "MediaBox", "0.00 0.00 612.00 792.00"}, {2, "MediaBox", "0.00 0.00 500.00 500.00"}},
         {}},
        {"rotation 0 on a page without one", {{2, {}, {}, {}, 0}}, {2}, {}, {{3, 0}, {1, -1}}},
        {"rotation kept", {{1, {}, {}, {}, 450}}, {}, {}, {{2, 90}}},
        {"several pages and boxes",
         {{1, {}, TPDFRectRec{20, 30, 300, 310}, TPDFRectRec{1.5, 2.25, 100.125, 200}, -90}, {0, {}, {}, {}, 100}},
         {0, 1},
         {{2, "CropBox", "20.00 30.00 300.00 310.00"}, {2, "TrimBox", "1.50 2.25 100.12 200.00"}},
         {{2, 270}, {1, 90}}},
        {"one page twice in one update",
         {{0, {}, TPDFRectRec{5, 5, 50, 50}, {}, {}}, {0, {}, {}, {}, 180}},
         {0},
         {{1, "CropBox", "5.00 5.00 50.00 50.00"}},
         {{1, 180}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = writeSource(QStringLiteral("ps-in.pdf"), pagesPdf(3));
        const QByteArray before = readFileBytes(in);
        const QString out = path(QStringLiteral("ps-out.pdf"));
        QFile::remove(out);
        // The calls go in a fixed order: BeginUpdate opens the source, SetPageSettings gathers
        // changes, and EndUpdate writes them and leaves the result in WrittenPages.
        TPDFSetPageSettings settings(TDocOpenParams{});
        ASSERT_TRUE(settings.BeginUpdate(in)) << settings.LastError.toStdString();
        for (const Change& ch : c.changes) {
            TPDFPageCfg cfg;
            cfg.Boxes[pbMediaBox] = ch.media;
            cfg.Boxes[pbCropBox] = ch.crop;
            cfg.Boxes[pbTrimBox] = ch.trim;
            cfg.PageRotate = ch.rotate;
            // True means that the settings were accepted, not that they change anything; the cases
            // with an equal box return true as well.
            EXPECT_TRUE(settings.SetPageSettings(ch.page, &cfg));
        }
        ASSERT_TRUE(settings.EndUpdate(in, false, false)) << settings.LastError.toStdString();
        // Pages come in ascending order and once each: changes given for page 1 and then 0 yield
        // {0, 1}, and two changes to page 0 are joined into one entry with both the box and the
        // rotation kept.
        EXPECT_EQ(settings.WrittenPages, c.written);
        if (c.written.empty()) {
            // Nothing changed: no update is appended.
            EXPECT_EQ(readFileBytes(in), before);
            continue;
        }
        EXPECT_TRUE(readFileBytes(in).startsWith(before));
        EXPECT_TRUE(qpdfCheckPasses(in));
        // pdfinfo prints two decimals, so the 100.125 of the TrimBox case appears as 100.12.
        for (const auto& [page, box, numbers] : c.boxes)
            EXPECT_EQ(pdfinfoBox(in, page, box), numbers) << page << " " << box.toStdString();
        const auto pages = qpdfPages(in);
        for (const auto& [page, rotation] : c.rotations) {
            // The raw page dictionary is looked at, so -1 for a missing key can be told apart from
            // a written /Rotate 0. Pages count from 1 here, the vector from 0.
            const QJsonValue r = pages[size_t(page - 1)].value(QStringLiteral("/Rotate"));
            EXPECT_EQ(r.isUndefined() ? -1 : r.toInt(), rotation) << page;
        }
    }
}

TEST(PageSettings, ContractOfTheUpdater)
{
    const QString dir = path(QStringLiteral("contract"));
    QDir().mkpath(dir);
    const QString in = dir + QStringLiteral("/doc.pdf");
    ASSERT_TRUE(writeFileBytes(in, pagesPdf(2)));
    const QByteArray before = readFileBytes(in);
    TPDFPageCfg cfg;
    cfg.PageRotate = 90;
    {
        // One updater goes through all the refused calls and must still work afterwards: neither a
        // failed BeginUpdate nor a refused page may spoil the update that follows.
        TPDFSetPageSettings settings(TDocOpenParams{});
        // Nothing open.
        EXPECT_FALSE(settings.SetPageSettings(0, &cfg));
        EXPECT_FALSE(settings.EndUpdate(QString(), false, false));
        EXPECT_FALSE(settings.BeginUpdate(dir + QStringLiteral("/missing.pdf")));
        ASSERT_TRUE(settings.BeginUpdate(in));
        // The document has two pages, so 2 is the first index past the end.
        EXPECT_FALSE(settings.SetPageSettings(2, &cfg));
        EXPECT_FALSE(settings.SetPageSettings(-1, &cfg));
        EXPECT_FALSE(settings.SetPageSettings(0, nullptr));
        TPDFPageCfg bad;
        // NaN and infinity cannot be written as PDF numbers, so such a box is refused as a whole
        // when it is set and not first at EndUpdate.
        bad.Boxes[pbArtBox] = TPDFRectRec{0, std::nan(""), 1, 1};
        EXPECT_FALSE(settings.SetPageSettings(0, &bad));
        bad.Boxes[pbArtBox] = TPDFRectRec{0, 0, HUGE_VAL, 1};
        EXPECT_FALSE(settings.SetPageSettings(0, &bad));
        EXPECT_TRUE(settings.SetPageSettings(0, &cfg));
        // An empty target appends to the source, the old file kept.
        ASSERT_TRUE(settings.EndUpdate(QString(), true, false)) << settings.LastError.toStdString();
    }
    const QByteArray after = readFileBytes(in);
    EXPECT_TRUE(after.startsWith(before) && after.size() > before.size());
    const QStringList backups = QDir(dir).entryList({QStringLiteral("*.bak*")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFileBytes(dir + QLatin1Char('/') + backups.front()), before);
    // Another name writes a new file; the source stays.
    {
        TPDFSetPageSettings settings(TDocOpenParams{});
        ASSERT_TRUE(settings.BeginUpdate(in));
        cfg.PageRotate = 180;
        EXPECT_TRUE(settings.SetPageSettings(1, &cfg));
        ASSERT_TRUE(settings.EndUpdate(dir + QStringLiteral("/other.pdf"), false, false));
    }
    // The source is compared with its state after the first update, since that is what the second
    // updater opened.
    EXPECT_EQ(readFileBytes(in), after);
    EXPECT_TRUE(readFileBytes(dir + QStringLiteral("/other.pdf")).startsWith(after));
}

TEST(PageSettings, ProbeDiscardLeavesNothingAndASecondWriteAddsNoObject)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The probe gets this empty folder as TMPDIR, so any temporary file it leaves behind can be
    // seen without other programs' files getting in the way.
    const QString tmp = path(QStringLiteral("private-tmp"));
    QDir().mkpath(tmp);
    const QStringList env{QStringLiteral("TMPDIR=") + tmp};
    const QString in = writeSource(QStringLiteral("probe.pdf"), pagesPdf(3));
    const QByteArray before = readFileBytes(in);
    // Each --page opens a group for the options after it: page 2 gets the box and the rotation
    // -90, page 3 the rotation 90. The probe counts pages from 1, and reports them so in
    // "written".
    const QStringList change{QStringLiteral("--page"), QStringLiteral("2"), QStringLiteral("--box"),
                             QStringLiteral("MediaBox=0,0,300,400"), QStringLiteral("--rotate"), QStringLiteral("-90"),
                             QStringLiteral("--page"), QStringLiteral("3"), QStringLiteral("--rotate"),
                             QStringLiteral("90")};
    ProcessResult r = runProcess(probePath(), QStringList{QStringLiteral("pagesettings"), in, QString()} + change +
                                                  QStringList{QStringLiteral("--discard")},
                                 120000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(in), before);
    QDirIterator left(tmp, QDir::Files, QDirIterator::Subdirectories);
    // The message, and with it left.next(), is evaluated only when the check fails, so the
    // iterator is not moved past its end in the good case.
    EXPECT_FALSE(left.hasNext()) << left.next().toStdString();

    r = runProcess(probePath(), QStringList{QStringLiteral("pagesettings"), in, in} + change, 120000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(probeJsonLines(r.out).front()[QStringLiteral("written")].toArray(), (QJsonArray{2, 3}));
    EXPECT_TRUE(readFileBytes(in).startsWith(before));
    EXPECT_EQ(pdfinfoBox(in, 2, QStringLiteral("MediaBox")), QStringLiteral("0.00 0.00 300.00 400.00"));
    // Object count and a copy of the file after the first write are the measure for the second
    // one.
    const int objects = qpdfObjectCount(in);
    const QString once = path(QStringLiteral("probe-once.pdf"));
    QFile::copy(in, once);
    // The same change again, now with an empty target, which means the source. Everything matches
    // by now, the -90 included since it is stored as 270, so no page is written and the file must
    // stay the same byte for byte.
    r = runProcess(probePath(), QStringList{QStringLiteral("pagesettings"), in, QString()} + change, 120000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(probeJsonLines(r.out).front()[QStringLiteral("written")].toArray().isEmpty());
    EXPECT_EQ(readFileBytes(in), readFileBytes(once));
    EXPECT_EQ(qpdfObjectCount(in), objects);
    QDirIterator after(tmp, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(after.hasNext());
    // Not a number.
    EXPECT_EQ(runProbe({QStringLiteral("pagesettings"), in, in, QStringLiteral("--page"), QStringLiteral("1"),
                        QStringLiteral("--box"), QStringLiteral("CropBox=nan,0,1,1")})
                  .exitCode,
              1);
    // The refused command must not have touched the file it was told to write over.
    EXPECT_EQ(readFileBytes(in), readFileBytes(once));
}

TEST(PageSettings, BoxNumbersAreWrittenWithAPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString in = writeSource(QStringLiteral("comma-box.pdf"), pagesPdf(1));
    TPDFSetPageSettings settings(TDocOpenParams{});
    ASSERT_TRUE(settings.BeginUpdate(in));
    TPDFPageCfg cfg;
    // These fractions are exact in binary, so their shortest text is known and can be searched
    // for. With a decimal comma 0.5 would come out as "0,5" and break the array.
    cfg.Boxes[pbCropBox] = TPDFRectRec{0.5, 0.25, 100.75, 200.125};
    ASSERT_TRUE(settings.SetPageSettings(0, &cfg));
    ASSERT_TRUE(settings.EndUpdate(in, false, false));
    // The blank between the key and the array is optional in PDF, so both spellings are accepted.
    EXPECT_TRUE(readFileBytes(in).contains("/CropBox[0.5 0.25 100.75 200.125]") ||
                readFileBytes(in).contains("/CropBox [0.5 0.25 100.75 200.125]"));
}

} // namespace
