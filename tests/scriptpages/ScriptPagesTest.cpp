// Scripts on pages and documents, run in a script thread of the probe as a
// "My Scripts" run does: sizes, boxes and rotation against pdfinfo, their
// commit against pdfinfo, qpdf and the bytes of the file; text against
// pdftotext and pdffonts; rendering against mutool; the merger against qpdf
// and pdfinfo; outline, attachments and annotations against qpdf and
// pdfdetach.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "scripting/lists/ActiveScripts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;

using namespace tessivo::test;

// Builds small PDFs in memory, writes them to a shared scriptpages folder under the test temp
// folder, runs a script over them through the probe and compares what it echoes with fixed texts
// and with what outside PDF tools say of the same files. A run saves the script as a one-entry
// list, passes the list and the files to the probe, and picks the echoes out of its output by
// their message code. Tests share the folder, so each uses file and script names of its own.
// QString gets a printer here so that a failed comparison shows readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QByteArray num(double v) { return QByteArray::number(v); }

// The parent is fixed as object 2, so the page tree node must be the second entry of the list
// given to BuildPdf.
QByteArray page(const QByteArray& extra) { return "<< /Type /Page /Parent 2 0 R " + extra + " >>"; }

// Four pages under a node with an A4 MediaBox: /Rotate 90 with a CropBox,
// /Rotate -90, /Rotate 450 with a TrimBox, and a page of its own MediaBox
// with a CropBox, text and two annotations.
QByteArray pagesPdf()
{
    // The script test relies on these figures: the first run starts at x 72 in 24 point, the
    // second uses the other font, and together they make two text runs.
    const QByteArray text = "BT /F1 24 Tf 72 400 Td (Hello scripted world) Tj ET\n"
                            "BT /F2 12 Tf 72 300 Td (Second line of words) Tj ET";
    // References count the entries from 1 in list order: catalog 1, page tree 2, pages 3 to 6, the
    // content stream 7, Helvetica 8, annotations 9 and 10, Courier 11. An entry put in the middle
    // shifts every later number, and the references must follow.
    return BuildPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 595 842] >>",
        page("/Rotate 90 /CropBox [0 0 595 842] /Contents 7 0 R /Resources << /Font << /F1 8 0 R /F2 11 0 R >> >>"),
        page("/Rotate -90"),
        page("/Rotate 450 /TrimBox [10 20 585 822]"),
        page("/MediaBox [0 0 400 500] /CropBox [20 30 380 480] /Annots [9 0 R 10 0 R] /Contents 7 0 R "
             "/Resources << /Font << /F1 8 0 R /F2 11 0 R >> >>"),
        StreamObject(text),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Text /Rect [50 60 70 80] /Contents (A note) /T (Ann) /NM (n1) "
        "/M (D:20240102030405Z) >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 100 40] /Contents (Go) /T (Nobody) /M (yesterday) >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    });
}

// A file left by an earlier run is removed before writing. A failed write is recorded as a test
// failure, but the path is still returned, so the caller goes on.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString dir = testTempDir() + "/scriptpages";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile::remove(path);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// The script's name is also the name of its list file, so two scripts of the same name would
// overwrite each other's list.
QString writeScriptList(const QString& name, const QString& language, const QString& code)
{
    TActiveScriptsList list;
    list.AddScript(name, language, code);
    const QString path = testTempDir() + "/" + name + ".dat";
    QString error;
    EXPECT_TRUE(list.SaveToFile(path, false, &error)) << error.toStdString();
    return path;
}

QStringList echoes(const QByteArray& out)
{
    QStringList texts;
    // Each output line is parsed by itself. A line that is not a JSON object gives an empty
    // object, whose missing code reads as 0, so it is skipped instead of failing the test.
    for (const QByteArray& line : out.split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("code").toInt() == 4)
            texts << o.value("text").toString();
    return texts;
}

// Runs code in a script thread over files; the echoed texts.
QStringList run(const QString& name, const QString& language, const QString& code, const QStringList& files,
                QByteArray* out = nullptr)
{
    const QString list = writeScriptList(name, language, code);
    QStringList args = {"script", "thread", list, "0"};
    for (const QString& f : files)
        args << "--file" << f;
    const ProcessResult r = runProbe(args);
    // EXPECT is used because the fatal ASSERT forms need a function returning void. The caller
    // therefore still gets a list after a failure and should check its size before indexing it.
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    if (out)
        *out = r.out + r.err;
    // A script error is a message of its own; the script echoes its results.
    if (echoes(r.out).isEmpty())
        ADD_FAILURE() << "no echo: " << r.out.constData();
    return echoes(r.out);
}

// pdfinfo -box: per page (from 1) and box name, the four numbers.
std::map<std::pair<int, QString>, std::vector<double>> pdfinfoBoxes(const QString& path)
{
    // A line such as "Page    3 MediaBox:      0.00     0.00   300.00   200.00" becomes the key
    // {3, "MediaBox"} with {0, 0, 300, 200}. Lines of another shape are passed over, so a failed
    // pdfinfo run gives an empty map and the callers' at() throws, which fails the test.
    std::map<std::pair<int, QString>, std::vector<double>> boxes;
    const auto r = runProcess("pdfinfo", {"-box", "-f", "1", "-l", "9999", path});
    static const QRegularExpression line(QStringLiteral("^Page\\s+(\\d+)\\s+(\\w+):\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"));
    for (const QString& l : QString::fromUtf8(r.out).split('\n'))
        if (const auto m = line.match(l); m.hasMatch())
            boxes[{m.captured(1).toInt(), m.captured(2)}] = {m.captured(3).toDouble(), m.captured(4).toDouble(),
                                                             m.captured(5).toDouble(), m.captured(6).toDouble()};
    return boxes;
}

bool qpdfCheck(const QString& path)
{
    const auto r = runProcess("qpdf", {"--check", path});
    // qpdf exits with 0 when it finds neither errors nor warnings, so a file it merely warns about
    // fails here too.
    return r.exitCode == 0;
}

QJsonObject qpdfJson(const QString& path)
{
    const auto r = runProcess("qpdf", {"--json", path});
    return QJsonDocument::fromJson(r.out).object();
}

// Output that is not a number reads as 0 pages.
int qpdfPages(const QString& path) { return runProcess("qpdf", {"--show-npages", path}).out.trimmed().toInt(); }

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A missing file reads as empty bytes, which then differ from the non-empty content a test
    // expects.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// ---- Sizes, boxes and rotation, in both languages

TEST(ScriptPagesBoxes, SizesBoxesAndRotationInBothLanguages)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // Both scripts must echo the same three texts, so one set of expectations serves both
    // languages. They differ in how they catch the refused rotation and in the test for no object:
    // null in JScript, Nothing in VBScript.
    struct Case {
        const char* language;
        const char* code;
    };
    // Per page: width x height in whole millimetres, rotation, the TrimBox
    // left and bottom; then a refused rotation and its error.
    const Case cases[] = {
        {"JScript",
         "var p = SelectedFiles(0).Pages; var s = '';"
         "for (var i = 0; i < p.Count; i++) { var g = p(i);"
         "  s += Math.round(g.Width) + 'x' + Math.round(g.Height) + '/' + g.Rotation + '/' + g.TrimBox.Left + ','"
         "       + g.TrimBox.Bottom + ';'; }"
         "Echo(s);"
         "try { p(0).Rotation = 45; Echo('taken'); } catch (e) { Echo(e.message); }"
         "Echo(p.Item(4) === null ? 'none' : 'some');"},
        {"VBScript",
         "Set p = SelectedFiles.Item(0).Pages : s = \"\"\n"
         "For i = 0 To p.Count - 1\n"
         "  Set g = p(i)\n"
         "  s = s & Round(g.Width) & \"x\" & Round(g.Height) & \"/\" & g.Rotation & \"/\" & g.TrimBox.Left & \",\" & "
         "g.TrimBox.Bottom & \";\"\n"
         "Next\n"
         "Echo s\n"
         "On Error Resume Next\n"
         "p(0).Rotation = 45\n"
         "If Err.Number <> 0 Then Echo Err.Description Else Echo \"taken\"\n"
         "On Error GoTo 0\n"
         "If p.Item(4) Is Nothing Then Echo \"none\" Else Echo \"some\"\n"},
    };
    const QString path = writeFile("sizes.pdf", pagesPdf());
    for (const Case& c : cases) {
        // The language is part of the script name, which keeps the two list files apart. In the
        // first echo, page 4 has a crop box of 360 x 450 points, that is 127 x 158.75 mm, echoed
        // as 127x159; having no TrimBox, it reports the crop box's corner 20,30.
        const QStringList got = run(QStringLiteral("Sizes") + c.language, c.language, c.code, {path});
        ASSERT_EQ(3, got.size()) << c.language << ": " << got.join('|').toStdString();
        // A4 turned a quarter is 297 x 210 mm whether /Rotate says 90, -90 or 450.
        EXPECT_EQ("297x210/90/0,0;297x210/270/0,0;297x210/90/10,20;127x159/0/20,30;", got[0]) << c.language;
        EXPECT_EQ("Rotation: 45 is not a multiple of 90", got[1]) << c.language;
        // Index 4 is one past the last of the four pages; asking for it gives no object instead of
        // an error.
        EXPECT_EQ("none", got[2]) << c.language;
    }
    // The boxes read equal pdfinfo's (its TrimBox falls back as ours does).
    const auto boxes = pdfinfoBoxes(path);
    // pdfinfo counts pages from 1 and the script from 0, so these are the script's pages 2 and 3.
    EXPECT_EQ((std::vector<double>{10, 20, 585, 822}), boxes.at({3, "TrimBox"}));
    EXPECT_EQ((std::vector<double>{20, 30, 380, 480}), boxes.at({4, "TrimBox"}));
}

// Every case starts from a fresh copy of the same bytes, makes the same two changes and varies
// just the commit call. Checking the result against the original bytes shows both that the changes
// arrived and that the rest was left as it was.
TEST(ScriptPagesCommit, ChangesReachTheFileAndNothingElse)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QByteArray original = pagesPdf();
    // toItself says whether the source takes the changes, backup whether a copy of the old file
    // must appear, and other whether the output is a second file. In each case either toItself or
    // other is set, not both.
    struct Case {
        const char* name;
        const char* commit; // the call after CropBox.Left = 40 and page 2 turned
        bool toItself, backup, other;
    };
    const Case cases[] = {
        {"omitted", "p.CommitChanges()", true, false, false},
        {"empty", "p.CommitChanges('')", true, false, false},
        {"backup", "p.CommitChanges('', true)", true, true, false},
        {"other", "p.CommitChanges(SelectedFiles(0).Filename + '.out.pdf')", false, false, true},
    };
    for (const Case& c : cases) {
        const QString path = writeFile(QStringLiteral("commit-%1.pdf").arg(c.name), original);
        // Leftovers would spoil the existence checks below. Dropping the four characters of ".pdf"
        // turns commit-backup.pdf into commit-backup.bak.pdf.
        QFile::remove(path.chopped(4) + ".bak.pdf");
        QFile::remove(path + ".out.pdf");
        // The changes are made through objects the script keeps, while the echo asks the file for
        // its pages anew and so shows what a fresh reading gives. The rotation is set as -180 and
        // reads back as 180.
        const QString code = QStringLiteral(
                                 "var f = SelectedFiles(0); var p = f.Pages; var r = p(0).CropBox; r.Left = 40;"
                                 "var q = p(1); q.Rotation = -180; var ok = %1;"
                                 "Echo(ok + '/' + f.Pages(0).CropBox.Left + '/' + f.Pages(1).Rotation);")
                                 .arg(QString::fromLatin1(c.commit));
        // With another output name the source stays as it was, so the fresh pages still give the
        // old left edge 0 and the old rotation of -90, read as 270.
        const QStringList got = run(QStringLiteral("Commit-") + c.name, "JScript", code, {path});
        ASSERT_EQ(1, got.size()) << c.name;
        // After a commit to the file itself, new pages read the new values.
        EXPECT_EQ(c.toItself ? "true/40/180" : "true/0/270", got[0]) << c.name;
        const QString written = c.other ? path + ".out.pdf" : path;
        EXPECT_TRUE(qpdfCheck(written)) << c.name;
        const auto boxes = pdfinfoBoxes(written);
        EXPECT_EQ((std::vector<double>{40, 0, 595, 842}), boxes.at({1, "CropBox"})) << c.name;
        // An update appends: the file as it was stays a prefix.
        EXPECT_TRUE(fileBytes(written).startsWith(original)) << c.name;
        // Page 2 here is the script's page 1, the one that was turned.
        const auto rot = runProcess("pdfinfo", {"-f", "2", "-l", "2", written});
        EXPECT_TRUE(rot.out.contains("rot:   180")) << c.name << rot.out.constData();
        // The backup is named as every backup of the program: "name.bak.pdf".
        const QString backup = path.chopped(4) + ".bak.pdf";
        // Comparing with the flag works both ways: the backup must exist where it was asked for
        // and must be absent in the other cases.
        EXPECT_EQ(c.backup, QFileInfo::exists(backup)) << c.name;
        if (c.backup)
            EXPECT_EQ(original, fileBytes(backup));
        if (c.other)
            EXPECT_EQ(original, fileBytes(path)) << "another name leaves the source alone";
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path() + "/\\")) << "no file named \\";
    }
}

// Reading sizes and boxes, and changes that are refused, must leave nothing to commit. A commit
// with nothing pending still reports success but does not touch the file.
TEST(ScriptPagesCommit, NothingChangedOrRefusedLeavesTheBytes)
{
    const QByteArray original = pagesPdf();
    const QString path = writeFile("unchanged.pdf", original);
    // After both layers of escaping, the second commit gets a single backslash as its name. The
    // last result is "True" with a capital because a lone boolean is turned into text by Echo,
    // while joining it to a string in JScript gives "true".
    const QStringList got = run(
        "Unchanged", "JScript",
        "var p = SelectedFiles(0).Pages; var w = p(0).Width + p(2).TrimBox.Right;"
        "try { p(1).Rotation = 45; } catch (e) {}"
        "try { p(1).CropBox.Left = NaN; Echo('taken'); } catch (e) { Echo('nan refused'); }"
        "Echo(p.CommitChanges() + '/' + p.CommitChanges('\\\\'));"
        "var r = p(3).MediaBox; Echo(p.CommitChanges());",
        {path});
    EXPECT_EQ(QStringList({"nan refused", "true/true", "True"}), got);
    EXPECT_EQ(original, fileBytes(path));
}

// ---- Text and rendering

TEST(ScriptPagesText, TextAndRunsEqualPopplersAndMupdfsReading)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdffonts");
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("compare");
    const QString path = writeFile("text.pdf", pagesPdf());
    const QString dir = QFileInfo(path).path();
    const QString png = dir + "/page1.png";
    const QString bmp = dir + "/page1.bmp";
    // Both pictures must be gone before the run: the script saves the BMP twice, and only the
    // second save is meant to meet an existing file.
    QFile::remove(png);
    QFile::remove(bmp);
    // The script makes eight echoes, checked by position below. It renders the first page and
    // reads text from the fourth, and it uses an object's keys as a set, so each font name comes
    // out once.
    const QStringList got = run(
        "Text", "JScript",
        "var g = SelectedFiles(0).Pages(0); var h = SelectedFiles(0).Pages(3); Echo(h.Text);"
        "var t = h.TextEx; var fonts = {}; for (var i = 0; i < t.count; i++) fonts[t.Item(i).FontName] = 1;"
        "var names = []; for (var n in fonts) names.push(n); Echo(names.sort().join(','));"
        "Echo(t.Item(0).Text + '/' + Math.round(t.Item(0).Left) + '/' + Math.round(t.Item(0).FontSize));"
        "try { t.Item(t.count); } catch (e) { Echo(e.message); }"
        "Echo(g.RenderToFile('" + png + "', 72) + '/' + g.RenderToFile('" + dir + "/x.xyz', 72));"
        "var im = g.RenderToImage(10); var d = im.FileData.BinaryData.toArray();"
        "Echo(String.fromCharCode(d[0], d[1]) + '/' + im.FileExtension + '/' + im.Width + 'x' + im.Height);"
        "im.SaveFile('" + bmp + "'); try { im.SaveFile('" + bmp + "'); } catch (e) { Echo(e.message); }"
        "var t0 = new Date(); Echo(g.RenderToFile('" + dir + "/huge.png', 100000) + '/' + (g.RenderToImage(100000) === null)"
        "  + '/' + (new Date() - t0 < 5000));",
        {path});
    ASSERT_EQ(8, got.size()) << got.join('|').toStdString();
    // The words pdftotext reads on the page.
    const QStringList words = QString::fromUtf8(runProcess("pdftotext", {"-f", "4", "-l", "4", path, "-"}).out)
                                  .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    EXPECT_EQ(words, got[0].split(QRegularExpression("\\s+"), Qt::SkipEmptyParts));
    // The fonts pdffonts lists for the page.
    QStringList fonts;
    // The first two lines of pdffonts are the column heads and a rule, hence mid(2); the font name
    // is what stands before the first space.
    for (const QByteArray& line : runProcess("pdffonts", {"-f", "4", "-l", "4", path}).out.split('\n').mid(2))
        if (!line.trimmed().isEmpty())
            fonts << QString::fromLatin1(line.split(' ').first());
    // The script sorts its names before joining them, so this list needs the same order.
    fonts.sort();
    EXPECT_EQ(fonts.join(','), got[1]);
    // Left is measured from the crop box's left edge (72 - 20).
    EXPECT_EQ("Hello scripted world/52/24", got[2]);
    // The page has two text runs, so the count itself, 2, is the first index out of range.
    EXPECT_EQ("Item: index 2 is out of range (0 to 1)", got[3]);
    // The PNG is rendered, while the unknown extension .xyz gives false and no exception. For the
    // image checked next, 842 points at 10 dpi are 116.9 pixels and 595 are 82.6, hence 117x83.
    EXPECT_EQ("true/false", got[4]);
    // A4 at 10 dpi, turned a quarter.
    EXPECT_EQ("BM/bmp/117x83", got[5]);
    EXPECT_TRUE(got[6].startsWith("File already exists")) << got[6].toStdString() << ": SaveFile never replaces a file";
    // At this resolution an A4 page would be over a million pixels wide. The third value says that
    // both calls together came back in under five seconds.
    EXPECT_EQ("false/true/true", got[7]) << "100,000 dpi renders nothing, quickly";
    EXPECT_TRUE(fileBytes(bmp).startsWith("BM"));
    // The page as MuPDF draws it.
    const QString reference = dir + "/page1-mutool.png";
    ASSERT_EQ(0, runProcess("mutool", {"draw", "-q", "-r", "72", "-o", reference, path, "1"}).exitCode);
    // The sizes must agree first, since the comparison below sets the two pictures against each
    // other pixel by pixel.
    EXPECT_EQ(runProcess("identify", {"-format", "%wx%h", reference}).out,
              runProcess("identify", {"-format", "%wx%h", png}).out);
    // AE counts the pixels that differ by more than the 25% tolerance, which absorbs differences
    // in edge smoothing. compare writes the count to standard error and exits with 1 for pictures
    // that differ, so the exit code is not tested.
    const auto cmp = runProcess("compare", {"-metric", "AE", "-fuzz", "25%", png, reference, "null:"});
    // Two per cent of 842 x 595 pixels allows about 10,020 of them to differ.
    EXPECT_LT(cmp.err.trimmed().toDouble(), 842.0 * 595.0 * 0.02) << cmp.err.constData();
}

// ---- The merger

TEST(ScriptMerger, RangesPagesBlanksAndBookmarksMakeTheDocument)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString a = writeFile("merge-a.pdf", pagesPdf());
    const QString b = writeFile("merge-b.pdf", BlankPagesPdf(5, "[0 0 300 400]"));
    const QString dir = QFileInfo(a).path();
    const QString out = dir + "/merged.pdf";
    QFile::remove(out);
    // The folder carries the user's id; the end of the test looks in it for working folders left
    // behind.
    const QString tmp = QDir::tempPath() + "/PDFTessivo-" + QString::number(::getuid());
    // One merger goes through a save with nothing in it, a mix of accepted and refused additions,
    // a save into a missing folder, and a save that works. The array is evaluated from left to
    // right, so the LastError inside it belongs to the MergePage call just before, which was given
    // a file and not a page.
    const QStringList got = run(
        "Merge", "JScript",
        "var m = CreateDocumentMerger(); m.KeepBookmarks = true; m.GroupBookmarksByDocument = true;"
        "m.BookmarkAll1stPages = true;"
        "Echo(m.EndAndSaveTo('" + out + "') + '/' + m.LastError);"
        "var p = SelectedFiles(0).Pages(3); p.Rotation = 90; var r = p.CropBox; r.Right = 200;"
        "Echo([m.MergeDocument(SelectedFiles(1).Filename, '2-3'), m.MergePage(p), m.MergePage(SelectedFiles(0)),"
        "      m.LastError, m.MergeBlankPage(), m.MergeBlankPage(100, 50), m.MergeBlankPage(0, 10),"
        "      m.MergeDocument('" + dir + "/missing.pdf'), m.MergeDocument(SelectedFiles(0).Filename)].join('/'));"
        "Echo(m.EndAndSaveTo('" + dir + "/no/such/folder/x.pdf') + '/' + (m.LastError != ''));"
        "Echo(m.MergeDocument(SelectedFiles(1).Filename, '1') + '/' + m.EndAndSaveTo('" + out + "'));",
        {a, b});
    ASSERT_EQ(4, got.size()) << got.join('|').toStdString();
    EXPECT_EQ("false/Nothing was merged", got[0]);
    // The refusals are the file passed as a page, the blank page of width 0 and the missing
    // document. None of them keeps the later additions from succeeding.
    EXPECT_EQ("true/true/false/Not a page object/true/true/false/false/true", got[1]);
    EXPECT_EQ("false/true", got[2]);
    EXPECT_EQ("true/true", got[3]);
    EXPECT_TRUE(qpdfCheck(out));
    // The additions before the failed save came to nine pages: 2 from the range, 1 page, 2 blanks
    // and 4 of the whole document. Had they been kept, the file would hold 10.
    EXPECT_EQ(1, qpdfPages(out)) << "the failed output went; the next one holds one page";
    // A new file's mode, not the temporary's.
    struct stat st {};
    ASSERT_EQ(0, ::stat(out.toUtf8().constData(), &st));
    // umask can be read only by setting it, so it is set to 0 for a moment and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, this expects 0644.
    EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
    // No temporary output stays behind.
    EXPECT_TRUE(QDir(tmp).entryList({"scripts-*"}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The same kinds of addition as before, now without refusals, so that the pages of the saved file
// can be checked one by one against the order of the calls.
TEST(ScriptMerger, TheMergedFileHoldsWhatWasAsked)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString a = writeFile("merge2-a.pdf", pagesPdf());
    const QString b = writeFile("merge2-b.pdf", BlankPagesPdf(5, "[0 0 300 400]"));
    const QString out = QFileInfo(a).path() + "/merged2.pdf";
    QFile::remove(out);
    // The fourth page is turned and its crop box narrowed, but nothing is committed, so the
    // changes can reach the output only through the page object given to MergePage.
    const QStringList got = run(
        "Merge2", "JScript",
        "var m = CreateDocumentMerger(); m.KeepBookmarks = true; m.GroupBookmarksByDocument = true;"
        "m.BookmarkAll1stPages = true;"
        "var p = SelectedFiles(0).Pages(3); p.Rotation = 90; var r = p.CropBox; r.Right = 200;"
        "Echo([m.MergeDocument(SelectedFiles(1).Filename, '2-3'), m.MergePage(p), m.MergeBlankPage(),"
        "      m.MergeBlankPage(100, 50), m.MergeDocument(SelectedFiles(0).Filename), m.EndAndSaveTo('" + out + "')]"
        "  .join('/'));",
        {a, b});
    ASSERT_EQ(1, got.size());
    EXPECT_EQ("true/true/true/true/true/true", got[0]);
    EXPECT_TRUE(qpdfCheck(out));
    // The range gives 2 pages, the single page 1, the blanks 2 and the whole document 4, which
    // makes 9.
    EXPECT_EQ(2 + 1 + 2 + 4, qpdfPages(out));
    const auto boxes = pdfinfoBoxes(out);
    EXPECT_EQ((std::vector<double>{0, 0, 300, 400}), boxes.at({1, "MediaBox"}));
    EXPECT_EQ((std::vector<double>{20, 30, 200, 480}), boxes.at({3, "CropBox"})) << "the changed page";
    EXPECT_EQ((std::vector<double>{0, 0, 595, 842}), boxes.at({4, "MediaBox"})) << "an A4 blank page";
    // The blank page's size is given in millimetres: 100 mm are 283.46 points and 50 mm are
    // 141.73, rounded to whole points.
    EXPECT_EQ((std::vector<double>{0, 0, 283, 142}), boxes.at({5, "MediaBox"}));
    // Page 3 had no rotation in the source file, so the 90 comes from the uncommitted change.
    const auto info = runProcess("pdfinfo", {"-f", "3", "-l", "3", out});
    EXPECT_TRUE(info.out.contains("rot:   90")) << info.out.constData();
    // Begun as 1.6; a source of a later version raises it.
    const auto version = QRegularExpression("PDF version:\\s+(\\d\\.\\d)").match(QString::fromUtf8(runProcess("pdfinfo", {out}).out));
    ASSERT_TRUE(version.hasMatch());
    EXPECT_GE(version.captured(1).toDouble(), 1.6);
    // Bookmarks grouped by document: one top item per merged document.
    const QJsonArray outlines = qpdfJson(out).value("outlines").toArray();
    EXPECT_GE(outlines.size(), 2) << QJsonDocument(outlines).toJson().constData();
}

// ---- Outline, attachments and annotations

namespace {

// The pages are objects 7 and 8, so One leads to page index 1 and Two to index 0, while One.A has
// no destination at all.
QByteArray outlinePdf()
{
    // 3: root of the outline; 4 and 5 its items, 6 the child of 4; 5's
    // /Next leads back to 4, which the reading ends.
    return BuildPdf({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>",
        "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
        "<< /Type /Outlines /First 4 0 R /Last 5 0 R /Count 3 >>",
        "<< /Title (One) /Parent 3 0 R /Next 5 0 R /First 6 0 R /Last 6 0 R /Count 1 /Dest [8 0 R /Fit] >>",
        "<< /Title (Two) /Parent 3 0 R /Prev 4 0 R /Next 4 0 R /Dest [7 0 R /Fit] >>",
        "<< /Title (One.A) /Parent 4 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
    });
}

// The name tree lists three files: a plain name, one that climbs two folders and an absolute path.
// Objects 10 and 11 hold a fourth file that the tree does not mention, for the script's
// EmbeddedFiles list.
QByteArray attachmentsPdf()
{
    return BuildPdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 4 0 R (../../evil.txt) 6 0 R "
        "(/tmp/abs.txt) 8 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Filespec /F (a.txt) /UF (a.txt) /Desc (The first) /EF << /F 5 0 R >> >>",
        StreamObject("alpha", "/Type /EmbeddedFile"),
        "<< /Type /Filespec /F (../../evil.txt) /EF << /F 7 0 R >> >>",
        StreamObject("evil", "/Type /EmbeddedFile"),
        "<< /Type /Filespec /F (/tmp/abs.txt) /EF << /F 9 0 R >> >>",
        StreamObject("absolute", "/Type /EmbeddedFile"),
        "<< /Type /Filespec /F (loose.bin) /EF << /F 11 0 R >> >>",
        StreamObject("loose", "/Type /EmbeddedFile"),
    });
}

} // namespace

TEST(ScriptOutline, BookmarksEqualQpdfsOutline)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString path = writeFile("outline.pdf", outlinePdf());
    const QString noOutline = writeFile("no-outline.pdf", BlankPagesPdf(1));
    // The walk puts one more dash before a name for each level down and treats null Children as
    // the end of a branch.
    const QStringList got = run(
        "Outline", "JScript",
        "function walk(b, depth) { var s = ''; var c = b.Children; if (c === null) return '';"
        "  for (var i = 0; i < c.Count; i++) { var k = c(i); s += depth + k.Name + '@' + k.DestPageIndex + ';'"
        "    + walk(k, depth + '-'); } return s; }"
        "var root = SelectedFiles(0).BookmarkRoot; Echo(walk(root, '') + '|' + root.Name + '|' + root.DestPageIndex);"
        "Echo((root.Children(0).Children(0).Children === null) + '/' + (root.Children(5) === null) + '/'"
        "  + (SelectedFiles(1).BookmarkRoot === null));",
        {path, noOutline});
    ASSERT_EQ(2, got.size()) << got.join('|').toStdString();
    // One comes first, then its child with -1 for no destination, then Two. The looping /Next adds
    // no further item. The root itself has an empty name and the index -1, which leaves "||-1" at
    // the end.
    EXPECT_EQ("One@1;-One.A@-1;Two@0;||-1", got[0]);
    // An item without children gives null and not an empty list, an index past the end gives null,
    // and so does the root of a file without an outline.
    EXPECT_EQ("true/true/true", got[1]);
    // qpdf reads the same titles in the same order.
    QStringList titles;
    // A std::function is needed because the lambda calls itself by name.
    std::function<void(const QJsonArray&)> walk = [&](const QJsonArray& items) {
        for (const QJsonValue& v : items) {
            titles << v.toObject().value("title").toString();
            walk(v.toObject().value("kids").toArray());
        }
    };
    walk(qpdfJson(path).value("outlines").toArray());
    // Just the first three titles are compared, so it does not matter how qpdf deals with the
    // /Next that leads back.
    EXPECT_EQ(QStringList({"One", "One.A", "Two"}), titles.mid(0, 3));
}

TEST(ScriptOutline, AttachmentsListAndSaveInsideTheFolder)
{
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const QString path = writeFile("attach.pdf", attachmentsPdf());
    const QString target = testTempDir() + "/scriptpages/saved";
    // The folder is emptied first, because files from an earlier run would change the numbered
    // names expected below.
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    // This file takes the name of the first attachment, so saving that one has to find another
    // name.
    writeFileBytes(target + "/a.txt", "kept");
    const QStringList got = run(
        "Attach", "JScript",
        "var f = SelectedFiles(0); var root = f.AttachmentRoot; var c = root.Children; var s = [];"
        "for (var i = 0; i < c.Count; i++) s.push(c(i).Name + ':' + c(i).AttType + ':' + c(i).Description);"
        "Echo(root.AttType + '|' + root.Name + '|' + s.join(';'));"
        "for (var i = 0; i < c.Count; i++) c(i).SaveTo('" + target + "');"
        "Echo(c(0).Children === null); var o = f.EmbeddedFiles; var n = [];"
        "for (var i = 0; i < o.Count; i++) n.push(o(i).Name); Echo(n.join(';'));"
        "Echo(root.SaveTo('" + target + "/missing'));",
        {path});
    ASSERT_EQ(4, got.size()) << got.join('|').toStdString();
    // Names are listed just as the PDF gives them, folders included; they are reduced to a plain
    // file name when saved. The root has type 0 and the files type 1.
    EXPECT_EQ("0|Root|a.txt:1:The first;../../evil.txt:1:;/tmp/abs.txt:1:", got[0]);
    EXPECT_EQ("True", got[1]);
    // The file outside the name tree is found through EmbeddedFiles, though it is not among the
    // root's children.
    EXPECT_TRUE(got[2].contains("loose.bin")) << got[2].toStdString();
    // Saving into a folder that does not exist reports failure and raises no error.
    EXPECT_EQ("False", got[3]);
    // pdfdetach lists the three of the name tree.
    const QByteArray listed = runProcess("pdfdetach", {"-list", path}).out;
    EXPECT_TRUE(listed.startsWith("3 embedded files")) << listed.constData();
    // Everything landed inside the folder; the existing file was kept.
    EXPECT_EQ("kept", fileBytes(target + "/a.txt"));
    // The name was taken, so a number is added before the extension.
    EXPECT_EQ("alpha", fileBytes(target + "/a (1).txt"));
    EXPECT_EQ("evil", fileBytes(target + "/evil.txt"));
    EXPECT_EQ("absolute", fileBytes(target + "/abs.txt"));
    // Two folders up from the target is the test temp folder, where the climbing name would have
    // landed if it had been used as it is.
    EXPECT_FALSE(QFileInfo::exists(testTempDir() + "/evil.txt"));
}

TEST(ScriptOutline, AnnotationsByPageAndSubtypeEqualQpdf)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString path = writeFile("annots.pdf", pagesPdf());
    // L joins each annotation's fields with colons and turns Nothing into "none". It is called
    // without arguments, with a page index and a subtype in lower case, and with a page index
    // alone.
    const QStringList got = run("Annots", "VBScript",
                                "Set f = SelectedFiles.Item(0)\n"
                                "Function L(a)\n"
                                "  If a Is Nothing Then\n"
                                "    L = \"none\"\n"
                                "  Else\n"
                                "    s = \"\"\n"
                                "    For i = 0 To a.Count - 1\n"
                                "      Set x = a.Item(i)\n"
                                "      If i > 0 Then s = s & \";\"\n"
                                "      s = s & x.Type & \":\" & x.Contents & \":\" & x.Name & \":\" & x.Date & \":\" & "
                                "x.Author & \":\" & x.Rect.Left & \",\" & x.Rect.Top\n"
                                "    Next\n"
                                "    L = s\n"
                                "  End If\n"
                                "End Function\n"
                                "Echo L(f.Annotations)\n"
                                "Echo L(f.Annotations(3, \"link\"))\n"
                                "Echo L(f.Annotations(0))\n",
                                {path});
    ASSERT_EQ(3, got.size()) << got.join('|').toStdString();
    // Top is the upper edge in PDF coordinates: 80 from [50 60 70 80] and 40 from [10 10 100 40].
    // The note's date comes out in ISO form. The link's name, date and author are empty, although
    // the file gives it /T and /M entries.
    EXPECT_EQ("Text:A note:n1:2024-01-02T03:04:05Z:Ann:50,80;Link:Go::::10,40", got[0])
        << "the link is no markup annotation";
    EXPECT_EQ("Link:Go::::10,40", got[1]);
    // The first page has no annotations, and the answer is no object instead of an empty list.
    EXPECT_EQ("none", got[2]);
    // qpdf's objects: the same two annotations with the same subtypes.
    const auto r = runProcess("qpdf", {"--json", "--json-key=qpdf", path});
    // In qpdf's JSON the "qpdf" entry is an array whose second element maps object names to
    // objects.
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
    QStringList subtypes;
    for (const QJsonValue& o : objects) {
        // Streams carry no "value" member, so they give an empty object here and are passed over.
        const QJsonObject value = o.toObject().value("value").toObject();
        if (value.value("/Type").toString() == "/Annot")
            subtypes << value.value("/Subtype").toString().mid(1);
    }
    // The object names are ordered as text, which puts object 10 before object 9, so the subtypes
    // are sorted before the comparison.
    subtypes.sort();
    EXPECT_EQ(QStringList({"Link", "Text"}), subtypes);
}
