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

const TRemovalAsked kAskings[] = {
    {true, false, false, false}, {false, true, false, false}, {false, false, true, false},
    {true, true, true, false},   {true, true, false, true},
};

std::string asked(const TRemovalAsked& a) { return stripArgs(a).join(' ').toStdString(); }

} // namespace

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
            judgeRemoval(original, result, {}, a, std::string(f.name) + " " + asked(a));
        }
    }
}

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
    EXPECT_FALSE(readFileBytes(result).contains("/Linearized"));
    const auto check = tessivo::test::runProcess("qpdf", {"--check-linearization", result});
    EXPECT_TRUE((check.out + check.err).contains("not linearized")) << check.out.toStdString();
}

TEST(StripMeta, RefusalsLeaveTheFileAsItWas)
{
    PdfBuilder s("%PDF-1.4\n");
    s.obj(1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</SigFlags 3>>>>");
    s.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    s.obj(3, "<</Title(Signed)>>");
    s.classic(s.allInUse(4), "/Size 4/Root 1 0 R/Info 3 0 R");
    PdfBuilder c("%PDF-1.4\n");
    c.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    c.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    c.obj(3, "<</Title(Cycle)>>");
    c.classic(c.allInUse(4), "/Size 4/Root 1 0 R/Info 3 0 R/Prev " + QByteArray::number(c.size()));
    const struct {
        const char* name;
        QByteArray bytes;
        int exitCode;
        QByteArray out;
    } cases[] = {
        {"signed", s.bytes(), 3, "false\n"},
        {"cycle", c.bytes(), 1, "false\n"},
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
        EXPECT_EQ(QDir(work("")).entryList(QDir::Hidden | QDir::Files).filter(".tmp").size(), 0) << k.name;
    }
    EXPECT_EQ(runProbe({"strip-meta", work("missing.pdf"), "--info"}).exitCode, 2);
}

TEST(StripMeta, AnotherTargetAndTheModeKept)
{
    const QByteArray bytes = threeUpdates().bytes;
    const QString source = fixtureFile("source.pdf", bytes);
    const QString target = work("target.pdf");
    QFile::remove(target);
    ASSERT_EQ(runProbe({"strip-meta", source, target, "--info"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(source), bytes);
    EXPECT_EQ(readFileBytes(target).size(), bytes.size());
    EXPECT_NE(readFileBytes(target), bytes);

    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0604), 0);
    ASSERT_EQ(runProbe({"strip-meta", source, "--xmp"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_NE(readFileBytes(source), bytes);
}

// ---- Rotation drawn ------------------------------------------------------------------------------

namespace {

// Rotations the fixture's four pages show before any turn.
const std::vector<int> kFixtureRotations = {0, 90, 270, 0};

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

    const std::vector<QImage> ours = drawPages(result, password, firstDrawn, lastDrawn);
    const std::vector<QImage> plain = drawPages(source, password, firstDrawn, lastDrawn);
    const std::vector<QImage> reference = drawPages(source, password, firstDrawn, lastDrawn, t.angle);
    const std::vector<QImage> quarterTurned = drawPages(source, password, firstDrawn, lastDrawn, quarter);
    const bool rest = std::fabs(t.angle - 90 * (trunc / 90)) > 0.001;
    for (int p = firstDrawn; p <= lastDrawn; ++p) {
        const size_t i = size_t(p - firstDrawn);
        QString why;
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
                fixtureFile("turned.pdf", bytes);
                const auto r = runProbe(args);
                ASSERT_EQ(r.exitCode, 0) << context << r.err.toStdString();
                expectTurned(source, work("turned.pdf"), {}, t, kFixtureRotations, 1, 4, {2}, context);
            }
        }
    }
}

TEST(RotateProbe, ExitCodesAndTheFileLeftAlone)
{
    QByteArray broken = rotationFixture();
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
    EXPECT_EQ(rotated.err.trimmed(), locked.toUtf8() + ": not rotated: the password was not accepted");
    EXPECT_EQ(written.err.trimmed(), locked.toUtf8() + ": not written: the password was not accepted");
    EXPECT_EQ(readFileBytes(locked), before);
    EXPECT_EQ(runProbe({"rotate", locked, "90", "--password", "u"}).exitCode, 0);
}

// ---- The readers through the probe ---------------------------------------------------------------

TEST(ReadersProbe, InfoEntriesAndThePacket)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    b.obj(3, "<</Title(Report)/Created#20By(x)/Count 3/Kind/Draft#2f1>>");
    b.stream(4, "/Type/Metadata/Subtype/XML", packet("Gr\xC3\xBC\xC3\x9F"));
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R/Info 3 0 R");
    const QString path = fixtureFile("readers.pdf", b.bytes());
    const auto entries = runProbe({"info-entries", path});
    ASSERT_EQ(entries.exitCode, 0);
    EXPECT_EQ(entries.out, "Title=(Report)\nCreated#20By=(x)\nCount=3\nKind=/Draft/1\n");
    const auto xmp = runProbe({"read-xmp", path});
    ASSERT_EQ(xmp.exitCode, 0);
    EXPECT_EQ(xmp.out, packet("Gr\xC3\xBC\xC3\x9F"));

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
