// The probe's strip-meta and rotate on files made here, as processes,
// judged by qpdf, pdfinfo and mutool; its exit codes; the file left as it
// was whenever the answer is no.

#include "InPlaceJudges.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace inplace_test;
using tessivo::test::readFileBytes;
using tessivo::test::runProbe;
using tessivo::test::writeFileBytes;

namespace {

// The flags stand in the order info, xmp, allXmp, linearization. The first three askings set one
// flag each, so the judge can tell when a kind that was not asked for changes too. The last asks
// for linearization on files without such a dictionary, which must still count as success.
const TRemovalAsked kAskings[] = {
    {true, false, false, false}, {false, true, false, false}, {false, false, true, false},
    {true, true, true, false},   {true, true, false, true},
};

// Names an asking in failure messages by its options: {true, true, false, true} reads "--info
// --xmp --linearization".
std::string asked(const TRemovalAsked& a) { return stripArgs(a).join(' ').toStdString(); }

} // namespace

// The original is written once per file and stays as the reference. The result is written anew for
// each asking, because strip-meta changes it in place and a second asking would otherwise start
// from a file already stripped.
TEST(StripMeta, MadeFilesLoseWhatWasAskedAndNothingElse)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"three updates", threeUpdates().bytes},
        {"info in an object stream", infoInObjectStream().bytes},
    };
    for (const auto& f : files) {
        const QString original = fixtureFile("original.pdf", f.bytes);
        for (const TRemovalAsked& a : kAskings) {
            const QString result = fixtureFile("stripped.pdf", f.bytes);
            const auto r = runProbe(QStringList{"strip-meta", result} + stripArgs(a));
            ASSERT_EQ(r.exitCode, 0) << f.name << asked(a) << r.err.toStdString();
            EXPECT_EQ(r.out, "true\n");
            // A fatal assertion inside the judge returns from the judge only, so the loop goes on
            // and the other askings are still reported.
            judgeRemoval(original, result, {}, a, std::string(f.name) + " " + asked(a));
        }
    }
}

// qpdf supplies the linearized file, so the dictionary to be removed is one a common tool writes.
// The result begins as a byte copy of it, as the judge compares the two files offset by offset.
TEST(StripMeta, LinearizedFilesMadeByQpdf)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = fixtureFile("plain.pdf", threeUpdates().bytes);
    const QString original = work("linearized.pdf");
    QFile::remove(original);
    ASSERT_EQ(tessivo::test::runProcess("qpdf", {"--linearize", plain, original}).exitCode, 0);
    const QString result = fixtureFile("delinearized.pdf", readFileBytes(original));
    const TRemovalAsked a{true, true, true, true};
    const auto r = runProbe(QStringList{"strip-meta", result} + stripArgs(a));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    judgeRemoval(original, result, {}, a, "linearized");
    // The judge accepts a null object in qpdf's JSON; here the key must be gone from the raw bytes
    // as well, and qpdf must no longer take the file for a linearized one.
    EXPECT_FALSE(readFileBytes(result).contains("/Linearized"));
    const auto check = tessivo::test::runProcess("qpdf", {"--check-linearization", result});
    EXPECT_TRUE((check.out + check.err).contains("not linearized")) << check.out.toStdString();
}

TEST(StripMeta, RefusalsLeaveTheFileAsItWas)
{
    PdfBuilder s("%PDF-1.4\n");
    // The file has no signature field; the /SigFlags entry in its AcroForm is the only mark of
    // signing, and it alone must bring the refusal. The Info title below gives the command
    // something to remove, so "false" cannot come from having no work to do.
    s.obj(1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</SigFlags 3>>>>");
    s.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    s.obj(3, "<</Title(Signed)>>");
    s.classic(s.allInUse(4), "/Size 4/Root 1 0 R/Info 3 0 R");
    // The two refusals differ: a file that is read but declined gives exit code 3 and "false",
    // while one that is no PDF gives 2 and prints nothing to standard output. Both must say
    // something on the error stream.
    const struct {
        const char* name;
        QByteArray bytes;
        int exitCode;
        QByteArray out;
    } cases[] = {
        {"signed", s.bytes(), 3, "false\n"},
        {"no PDF", "Just text, no header.\n", 2, ""},
    };
    for (const auto& k : cases) {
        const QString path = fixtureFile("refused.pdf", k.bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const auto r = runProbe({"strip-meta", path, "--info", "--xmp", "--all-xmp", "--linearization"});
        EXPECT_EQ(r.exitCode, k.exitCode) << k.name << r.err.toStdString();
        EXPECT_EQ(r.out, k.out) << k.name;
        EXPECT_FALSE(r.err.isEmpty()) << k.name;
        EXPECT_EQ(readFileBytes(path), k.bytes) << k.name;
        // Hidden files are listed too, since a temporary file whose name starts with a dot would
        // be missed otherwise. The count covers the whole work folder, so a .tmp file left there
        // by another test fails this one as well.
        EXPECT_EQ(QDir(work("")).entryList(QDir::Hidden | QDir::Files).filter(".tmp").size(), 0) << k.name;
    }
    EXPECT_EQ(runProbe({"strip-meta", work("missing.pdf"), "--info"}).exitCode, 2);
}

TEST(StripMeta, AnotherTargetAndTheModeKept)
{
    const QByteArray bytes = threeUpdates().bytes;
    const QString source = fixtureFile("source.pdf", bytes);
    const QString target = work("target.pdf");
    // Removed first, so that a target found afterwards was made by this run.
    QFile::remove(target);
    ASSERT_EQ(runProbe({"strip-meta", source, target, "--info"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(source), bytes);
    // Removal overwrites bytes at the same length, so the target differs from the source but is
    // exactly as long.
    EXPECT_EQ(readFileBytes(target).size(), bytes.size());
    EXPECT_NE(readFileBytes(target), bytes);

    // With one file name the command writes over its source. The mode 0604 is an unusual one that
    // a newly made file would hardly get by default, so finding it afterwards means it was kept or
    // carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0604), 0);
    ASSERT_EQ(runProbe({"strip-meta", source, "--xmp"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Without a real change to the file, the kept mode would prove nothing.
    EXPECT_NE(readFileBytes(source), bytes);
}

namespace {

// These must match the text in content streams 6 to 8 of repairFixture(), one entry per page and
// in page order.
const QStringList kRepairPages = {"Page one words", "Page two words", "Page three words"};

// Three pages of text, an image on page 2, an Info dictionary (object 11),
// the catalog's metadata stream (10) and page 1's (12).
PdfBuilder repairFixture()
{
    // The builder is returned before any cross-reference section is written, so each variant can
    // append its own, sound or damaged, after the same objects.
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    // All three pages name the image among their resources, but only page 2's content draws it,
    // and the test expects pdfimages to list it once.
    const QByteArray resources = " /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> /XObject << /Im1 13 0 R "
                                 ">> >> ";
    b.obj(3, "<< /Type /Page /Parent 2 0 R" + resources + "/Contents 6 0 R /Metadata 12 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R" + resources + "/Contents 7 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R" + resources + "/Contents 8 0 R >>");
    b.stream(6, "", "BT /F1 24 Tf 40 700 Td (Page one words) Tj ET");
    b.stream(7, "", "q 100 0 0 100 100 300 cm /Im1 Do Q BT /F1 24 Tf 40 700 Td (Page two words) Tj ET");
    b.stream(8, "", "BT /F1 24 Tf 40 700 Td (Page three words) Tj ET");
    b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(10, "/Type /Metadata /Subtype /XML", packet("Document title"));
    b.obj(11, "<< /Title (Secret title) /Author (Someone) >>");
    b.stream(12, "/Type /Metadata /Subtype /XML", packet("Page title"));
    // Two by two pixels with three one-byte components make 12 bytes. The length is passed
    // explicitly because the data holds zero bytes, at the first of which a plain C string would
    // end.
    b.stream(13, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             QByteArray("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80", 12));
    return b;
}

// The classic section of b's objects with object number's entry at offset.
QByteArray withEntry(PdfBuilder b, int number, long long offset)
{
    // The builder comes by value, so the section is added to a copy and the caller's stays open
    // for other variants. Entries are indexed by object number: passing object 1 its own offset
    // changes nothing and gives the sound file, while 5 with its offset plus 7 spoils page 3's
    // entry alone.
    auto entries = b.allInUse(14);
    entries[size_t(number)].f2 = offset;
    b.classic(entries, "/Size 14 /Root 1 0 R /Info 11 0 R");
    return b.bytes();
}

// pdftotext ends each page with a form feed, so three pages split into four pieces and the empty
// last one is dropped. Only one piece goes, so a blank page at the end still counts. Spacing is
// simplified so that layout does not affect the comparison.
QStringList pagesOfText(const QString& path, const QString& password)
{
    QStringList args = password.isEmpty() ? QStringList() : QStringList{"-upw", password};
    QStringList pages =
        QString::fromUtf8(tessivo::test::runProcess("pdftotext", args << path << "-").out).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString& p : pages)
        p = p.simplified();
    return pages;
}

// Counts newlines in the trimmed listing: two heading lines and one image hold two newlines, which
// gives 1. Headings alone give 0, and empty output would give -1, which the lower bound turns into
// 0.
int imagesListed(const QString& path, const QString& password)
{
    QStringList args{"-list"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const auto r = tessivo::test::runProcess("pdfimages", args << path);
    return std::max(0, int(r.out.trimmed().count('\n')) - 1); // two heading lines
}

} // namespace

// Files whose cross-reference table needs repair, changed where they stand
// by each writer that replaces bytes at the same lengths: the writer works
// on the objects where they really are (an entry that leads to another
// object's head never gets that object emptied) and appends a section that
// leads to every object, so qpdf reads the result without a warning and no
// page, text or image is lost. A copy to another name that changed nothing
// gets that section too.
TEST(StripMeta, TablesThatNeedRepairGetOneThatLeadsToEveryObject)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    const PdfBuilder b = repairFixture();
    // The undamaged file is measured first, so that a warning, page or image that differs later
    // can be put down to the damage or the writer and not to the fixture.
    const QByteArray sound = withEntry(b, 1, b.offset(1));
    const QString soundPath = fixtureFile("repair-sound.pdf", sound);
    ASSERT_TRUE(qpdfProblems(soundPath, {}).isEmpty());
    ASSERT_EQ(pagesOfText(soundPath, {}), kRepairPages);
    ASSERT_EQ(imagesListed(soundPath, {}), 1);

    // The same file encrypted by qpdf, with one entry moved five bytes on.
    const QString encryptedSound = work("repair-encrypted-sound.pdf");
    QFile::remove(encryptedSound);
    ASSERT_EQ(tessivo::test::runProcess("qpdf", {"--encrypt", "u", "o", "128", "--use-aes=y", "--", soundPath,
                                                 encryptedSound})
                  .exitCode,
              0);
    QByteArray encrypted = readFileBytes(encryptedSound);
    // A search that finds nothing returns -1, which becomes 0 here and is caught by the assertion
    // below.
    const qsizetype table = encrypted.lastIndexOf("\nxref\n") + 1;
    ASSERT_GT(table, 0);
    // A table entry is a ten-digit offset, a space, a five-digit generation, a space and a letter.
    // Entry 0 is free and ends in f, so the first match belongs to the first object in use, and
    // its offset is the ten bytes before the match.
    const qsizetype entry = encrypted.indexOf(" 00000 n", table);
    ASSERT_GT(entry, 10);
    // Padding back to ten digits keeps the length, so no other byte of the file moves: 0000000015
    // would become 0000000020.
    const QByteArray moved = QByteArray::number(encrypted.mid(entry - 10, 10).toLongLong() + 5).rightJustified(10, '0');
    encrypted.replace(entry - 10, 10, moved);

    // A /Prev that leads back to its own section.
    PdfBuilder cycle = b;
    // The size is taken before the section is appended, so it is the offset at which that section
    // begins.
    cycle.classic(cycle.allInUse(14), "/Size 14 /Root 1 0 R /Info 11 0 R /Prev " + QByteArray::number(cycle.size()));

    // The cut table ends 120 bytes after the line break before xref, while its 14 entries of 20
    // bytes need 280. The trailer is therefore lost, and with it the reference to the Info
    // dictionary, which is why only this variant has infoKept false.
    const struct {
        const char* name;
        QByteArray bytes;
        QString password;
        bool infoKept; // the damaged file still names its Info
    } variants[] = {
        {"a /Prev cycle", cycle.bytes(), {}, true},
        {"page 3's entry 7 bytes off", withEntry(b, 5, b.offset(5) + 7), {}, true},
        {"the Info's entry at page 1's head", withEntry(b, 11, b.offset(3)), {}, true},
        {"the page metadata's entry at the catalog's", withEntry(b, 12, b.offset(1)), {}, true},
        {"table cut", sound.left(sound.lastIndexOf("\nxref\n") + 120), {}, false},
        {"encrypted, an entry off", encrypted, "u", true},
    };
    const struct {
        const char* name;
        QStringList args; // SRC the damaged copy, OUT another name
        bool strips;
    } writers[] = {
        {"strip-meta", {"strip-meta", "SRC", "--info", "--xmp", "--all-xmp"}, true},
        {"removemeta", {"removemeta", "SRC", "--info", "--doc-xmp", "--all-xmp"}, true},
        {"rotate to another name, nothing turned", {"rotate", "SRC", "0", "OUT"}, false},
    };
    for (const auto& v : variants) {
        const QString damaged = fixtureFile("repair-damaged.pdf", v.bytes);
        // Guards the fixture: if qpdf found nothing wrong with the damaged copy, the checks below
        // would pass without a repair having taken place.
        ASSERT_FALSE(qpdfProblems(damaged, v.password).isEmpty()) << v.name << ": the fixture needs no repair";
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(v.name) + ", " + w.name);
            const QString src = fixtureFile("repair-src.pdf", v.bytes);
            const QString out = work("repair-out.pdf");
            QFile::remove(out);
            QStringList args = w.args;
            // The patterns are anchored, so only an argument that is exactly SRC or OUT is
            // replaced by a path.
            args.replaceInStrings(QRegularExpression("^SRC$"), src).replaceInStrings(QRegularExpression("^OUT$"), out);
            if (!v.password.isEmpty())
                args << "--password" << v.password;
            const auto r = runProbe(args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // Looks in w.args and not in args, where the placeholders have already been replaced.
            const QString result = w.args.contains("OUT") ? out : src;

            int exitCode = -1;
            const QStringList problems = qpdfProblems(result, v.password, &exitCode);
            EXPECT_EQ(exitCode, 0);
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
            EXPECT_EQ(pagesOfText(result, v.password), kRepairPages);
            EXPECT_EQ(imagesListed(result, v.password), 1);

            const QJsonObject json = qpdfJson(result, v.password);
            ASSERT_FALSE(json.isEmpty());
            // The trailer's value reads like "11 0 R", and qpdf keys that object as "obj:11 0 R".
            // Without an /Info entry the lookup finds nothing and infoDict stays empty.
            const QString info = json.value("trailer").toObject().value("value").toObject().value("/Info").toString();
            const QJsonObject infoDict = json.value("obj:" + info).toObject().value("value").toObject();
            int metadataStreams = 0;
            for (auto o = json.begin(); o != json.end(); ++o) {
                if (!isMetadataJson(o.value().toObject()))
                    continue;
                ++metadataStreams;
                const QByteArray data = jsonData(o.value().toObject());
                if (w.strips) {
                    EXPECT_EQ(data, QByteArray(data.size(), ' ')) << o.key().toStdString();
                } else {
                    EXPECT_TRUE(data.contains("title")) << o.key().toStdString();
                }
            }
            // The catalog's stream and page 1's. The count also fails a result that lost one of
            // them, which the loop alone would pass over in silence.
            EXPECT_EQ(metadataStreams, 2);
            if (w.strips) {
                // Stripping may either drop the trailer's reference or leave it pointing at an
                // emptied dictionary. A writer that does not strip must keep the title, unless the
                // damage had already cut off the trailer that named it.
                EXPECT_TRUE(info.isEmpty() || infoDict.isEmpty()) << info.toStdString();
            } else if (v.infoKept) {
                // qpdf's JSON puts "u:" before a string it gives as Unicode text.
                EXPECT_EQ(infoDict.value("/Title").toString(), "u:Secret title");
            }
        }
    }
}

// ---- Rotation drawn ------------------------------------------------------------------------------

namespace {

// Rotations the fixture's four pages show before any turn.
const std::vector<int> kFixtureRotations = {0, 90, 270, 0};

// The angle is in degrees clockwise and may be negative or fractional. Only its whole quarter
// turns are expected in the rotation pdfinfo reports; the drawings check the rest.
struct TTurn {
    double angle;
    bool resize;
    std::vector<int> pages; // 1-based; empty: every page
};

// The rotation pdfinfo should show after the turn and the angle by which
// mutool must turn the source's page to draw the same.
void expectTurned(const QString& source, const QString& result, const QString& password, const TTurn& t,
                  const std::vector<int>& before, int firstDrawn, int lastDrawn, const std::set<int>& cropped,
                  const std::string& context)
{
    // Whole quarter turns in the angle, brought into 0 to 270. Integer division rounds toward
    // zero, so 2.5 and -30 both give 0, 360 gives 0, and -90 gives -90, which becomes 270.
    const int trunc = int(t.angle);
    int quarter = ((trunc - 360 * (trunc / 360)) / 90) * 90;
    if (quarter < 0)
        quarter += 360;
    auto turned = [&](int page) {
        return t.pages.empty() || std::find(t.pages.begin(), t.pages.end(), page) != t.pages.end();
    };
    std::vector<int> expected = before;
    for (size_t i = 0; i < expected.size(); ++i)
        if (turned(int(i) + 1))
            expected[i] = (expected[i] + quarter) % 360;
    EXPECT_EQ(pdfinfoRotations(result, password), expected) << context;
    EXPECT_EQ(qpdfProblems(result, password), qpdfProblems(source, password)) << context;

    // Four sets of drawings: the result, the source as it is, the source turned by mutool through
    // the full angle, and the source turned through the quarter part only, which is needed just
    // for its size. The source's sets are remembered by drawPages, so repeated askings cost
    // nothing more.
    const std::vector<QImage> ours = drawPages(result, password, firstDrawn, lastDrawn);
    const std::vector<QImage> plain = drawPages(source, password, firstDrawn, lastDrawn);
    const std::vector<QImage> reference = drawPages(source, password, firstDrawn, lastDrawn, t.angle);
    const std::vector<QImage> quarterTurned = drawPages(source, password, firstDrawn, lastDrawn, quarter);
    // True when something is left beyond quarter turns: 2.5 leaves 2.5 and -30 leaves 30, while
    // 360 and -90 leave nothing. Without a rest, resizing is expected to make no difference.
    const bool rest = std::fabs(t.angle - 90 * (trunc / 90)) > 0.001;
    for (int p = firstDrawn; p <= lastDrawn; ++p) {
        const size_t i = size_t(p - firstDrawn);
        QString why;
        // Pages that were not asked for must still look as they did, which catches a turn written
        // to a shared tree node instead of the page.
        if (!turned(p)) {
            EXPECT_TRUE(sameDrawing(ours[i], plain[i], &why)) << context << " page " << p << ": " << why.toStdString();
            continue;
        }
        QImage want = reference[i];
        if (t.resize && rest) {
            // Fitted into the page as it shows after the right-angle part;
            // a crop box cuts the fitted drawing otherwise than mutool's turn.
            if (cropped.count(p))
                continue;
            want = fittedInto(reference[i], quarterTurned[i].size());
        }
        EXPECT_TRUE(sameDrawing(ours[i], want, &why)) << context << " page " << p << ": " << why.toStdString();
        // A check that also passes for the unturned page tells nothing.
        if (std::fmod(std::fabs(t.angle), 360) > 0.001) {
            // A full turn of 360 is left out by the remainder above, because there the turned page
            // ought to look like the plain one. For other angles the drawing must be asymmetric
            // enough to tell them apart.
            EXPECT_FALSE(sameDrawing(plain[i], want)) << context << " page " << p;
        }
    }
}

} // namespace

TEST(RotateProbe, MadeFileDrawnAsMutoolTurnsIt)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray bytes = rotationFixture();
    const QString source = fixtureFile("turn-source.pdf", bytes);
    for (double angle : {90.0, 180.0, 270.0, 360.0, -90.0, 2.5, -30.0}) {
        for (bool resize : {false, true}) {
            // Pages 4 and 2 are given out of order on purpose to the checks: page 2 inherits its
            // rotation from a node it shares with page 3, so turning 2 must leave 3 alone. The
            // list has to agree with the "4,2" passed below.
            for (const std::vector<int>& pages : {std::vector<int>{}, std::vector<int>{4, 2}}) {
                const TTurn t{angle, resize, pages};
                std::string context = "angle " + std::to_string(angle) + (resize ? " resized" : "");
                QStringList args{"rotate", work("turned.pdf"), QString::number(angle)};
                if (resize)
                    args << "--resize";
                if (!pages.empty()) {
                    args << "--pages" << "4,2";
                    context += " pages 4,2";
                }
                // Rotation works in place, so the file is restored before each run; otherwise the
                // turns would add up from one case to the next.
                fixtureFile("turned.pdf", bytes);
                const auto r = runProbe(args);
                ASSERT_EQ(r.exitCode, 0) << context << r.err.toStdString();
                // All four pages are drawn. Page 2 is named as cropped because it is the one with
                // a crop box, so its drawing is not compared when a resized turn has a rest.
                expectTurned(source, work("turned.pdf"), {}, t, kFixtureRotations, 1, 4, {2}, context);
            }
        }
    }
}

TEST(RotateProbe, ExitCodesAndTheFileLeftAlone)
{
    QByteArray broken = rotationFixture();
    // Makes node 4 one of its own children, a loop in the page tree. The replacement is as long as
    // the original text, so the offsets in the table stay right and the loop is the only damage.
    broken.replace("/Kids[5 0 R 6 0 R]", "/Kids[5 0 R 4 0 R]");
    const QString path = fixtureFile("broken.pdf", broken);
    const auto r = runProbe({"rotate", path, "90"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_EQ(readFileBytes(path), broken);
    EXPECT_EQ(runProbe({"rotate", work("missing.pdf"), "90"}).exitCode, 2);
    EXPECT_EQ(runProbe({"rotate", path, "ninety"}).exitCode, 1);
    EXPECT_EQ(runProbe({"rotate", path, "90", "--pages", "0"}).exitCode, 1);
    EXPECT_EQ(readFileBytes(path), broken);
}

// Rotation refuses as the other tools do and says why: a page tree 20,000
// levels deep (hostile_pdfs.py's deep-pagetree.pdf) is refused by the one
// walk at its depth limit, as the engine's page list refuses it; a file that
// needs a password gets setinfo's reason. The file stays as it was.
TEST(RotateProbe, RefusalsSayWhyAsTheOtherToolsDo)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    PdfBuilder deep("%PDF-1.7\n");
    deep.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Objects 2 to 20001 are the nested nodes, each with the next number as its only child, and
    // the single page is object 20002. The root, object 2, gets no /Parent. With entry 0 and the
    // catalog that makes /Size 20003.
    const int levels = 20000;
    for (int i = 0; i < levels; ++i) {
        const int n = 2 + i;
        deep.obj(n, "<< /Type /Pages /Kids [" + QByteArray::number(n + 1) + " 0 R] /Count 1 " +
                        (i ? "/Parent " + QByteArray::number(n - 1) + " 0 R " : QByteArray()) + ">>");
    }
    deep.obj(2 + levels, "<< /Type /Page /Parent " + QByteArray::number(1 + levels) + " 0 R /MediaBox [0 0 612 792] >>");
    deep.classic(deep.allInUse(3 + levels), "/Size " + QByteArray::number(3 + levels) + " /Root 1 0 R");
    const QString deepPath = fixtureFile("deep-pagetree.pdf", deep.bytes());
    const char* depth = "the page tree is more than 1000 levels deep";
    const auto turned = runProbe({"rotate", deepPath, "90"});
    EXPECT_EQ(turned.exitCode, 1);
    // The whole message is compared, path and prefix included. The page listing must give the same
    // reason but ends with exit code 2, where rotate ends with 1.
    EXPECT_EQ(turned.err.trimmed(), deepPath.toUtf8() + ": not rotated: " + depth);
    const auto listed = runProbe({"doc-pages", deepPath});
    EXPECT_EQ(listed.exitCode, 2);
    EXPECT_TRUE(listed.err.contains(depth)) << listed.err.toStdString();
    EXPECT_EQ(readFileBytes(deepPath), deep.bytes());

    const QString plain = fixtureFile("plain.pdf", rotationFixture());
    const QString locked = work("locked.pdf");
    QFile::remove(locked);
    ASSERT_EQ(tessivo::test::runProcess("qpdf", {"--encrypt", "u", "o", "256", "--", plain, locked}).exitCode, 0);
    const QByteArray before = readFileBytes(locked);
    const auto rotated = runProbe({"rotate", locked, "90"});
    const auto written = runProbe({"setinfo", locked, "Title=T", "--no-prompt"});
    EXPECT_EQ(rotated.exitCode, 1);
    EXPECT_EQ(written.exitCode, 1);
    // Both commands must give the same reason after their own prefix, "not rotated" or "not
    // written".
    EXPECT_EQ(rotated.err.trimmed(), locked.toUtf8() + ": not rotated: the password was not accepted");
    EXPECT_EQ(written.err.trimmed(), locked.toUtf8() + ": not written: the password was not accepted");
    EXPECT_EQ(readFileBytes(locked), before);
    // Comes last because it changes the file. That it succeeds with the password shows that the
    // missing password was the only obstacle.
    EXPECT_EQ(runProbe({"rotate", locked, "90", "--password", "u"}).exitCode, 0);
}

// ---- The readers through the probe ---------------------------------------------------------------

TEST(ReadersProbe, InfoEntriesAndThePacket)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    // In PDF names #20 stands for a space and #2f for a slash. The expected output keeps the key
    // as written, Created#20By, but shows the name value decoded, /Draft/1, and lists the entries
    // in the dictionary's order.
    b.obj(3, "<</Title(Report)/Created#20By(x)/Count 3/Kind/Draft#2f1>>");
    b.stream(4, "/Type/Metadata/Subtype/XML", packet("Gr\xC3\xBC\xC3\x9F"));
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R/Info 3 0 R");
    const QString path = fixtureFile("readers.pdf", b.bytes());
    const auto entries = runProbe({"info-entries", path});
    ASSERT_EQ(entries.exitCode, 0);
    EXPECT_EQ(entries.out, "Title=(Report)\nCreated#20By=(x)\nCount=3\nKind=/Draft/1\n");
    const auto xmp = runProbe({"read-xmp", path});
    ASSERT_EQ(xmp.exitCode, 0);
    // The packet must come out byte for byte, its UTF-8 title included, with no line break added.
    EXPECT_EQ(xmp.out, packet("Gr\xC3\xBC\xC3\x9F"));

    // A sound file with neither metadata nor Info: read-xmp reports that there is no packet with
    // exit code 1 and no output, which stays distinct from 2 for a file that is missing.
    PdfBuilder n("%PDF-1.4\n");
    n.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    n.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    n.classic(n.allInUse(3), "/Size 3/Root 1 0 R");
    const QString none = fixtureFile("none.pdf", n.bytes());
    const auto no = runProbe({"read-xmp", none});
    EXPECT_EQ(no.exitCode, 1);
    EXPECT_TRUE(no.out.isEmpty());
    EXPECT_EQ(runProbe({"info-entries", none}).out, "");
    EXPECT_EQ(runProbe({"read-xmp", work("missing.pdf")}).exitCode, 2);
}
