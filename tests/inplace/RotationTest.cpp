// TPDFInfo.RotatePages on files made here: the entries it writes, where
// (in place or in the update), what it leaves alone, and when it refuses.

#include "InPlaceJudges.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace inplace_test;
using namespace tessivo::pdf::engine;
using tessivo::test::readFileBytes;
using tessivo::test::writeFileBytes;

namespace {

bool rotate(const QString& path, const std::vector<int32_t>& pages, bool resize, float angle,
            const QString& target = {}, TPDFInfo* with = nullptr)
{
    TPDFInfo own;
    TPDFInfo& info = with ? *with : own;
    info.promptForPassword = false;
    return info.RotatePages(path, pages, resize, angle, target);
}

// The text of object number in the file as its newest revision has it.
QByteArray objectText(const QString& path, int number, const QByteArray& password = {})
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    security::InstallStandardSecurityHandler();
    TPDFStruct doc;
    if (OpenPDFStruct(doc, &f, &password) != TPDFOpenStatus::Ok)
        return {};
    QByteArray text;
    GetObjectText(doc, number, text);
    return text;
}

} // namespace

TEST(RotatePages, RightAnglesOnTheNodesThatHoldThem)
{
    const QByteArray original = rotationFixture();
    const QString path = fixtureFile("right.pdf", original);
    ASSERT_TRUE(rotate(path, {}, false, 90));
    const QByteArray after = readFileBytes(path);
    ASSERT_GT(after.size(), original.size());
    // Unchanged lengths are written in place: page 1's /Rotate 0 goes (it
    // inherits the root's turn), page 3's 270 becomes 360, never 0.
    const int one = int(original.indexOf("3 0 obj"));
    const int three = int(original.indexOf("6 0 obj"));
    EXPECT_EQ(after.mid(one, 80), QByteArray(original.mid(one, 80)).replace("/Rotate 0", "         "));
    EXPECT_EQ(after.mid(three, 60), QByteArray(original.mid(three, 60)).replace("/Rotate 270", "/Rotate 360"));
    // Everything else of the original stays.
    QByteArray expectedPrefix = original;
    expectedPrefix.replace(one, 80, after.mid(one, 80));
    expectedPrefix.replace(three, 60, after.mid(three, 60));
    EXPECT_EQ(after.left(original.size()), expectedPrefix);
    // The root gets 90 written three wide; the node's 90 becomes 180.
    const QByteArray update = after.mid(original.size());
    EXPECT_TRUE(update.contains("2 0 obj\r\n<</Rotate  90/Type/Pages")) << update.toStdString();
    EXPECT_TRUE(update.contains("4 0 obj\r\n<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2/Rotate 180>>"))
        << update.toStdString();
    EXPECT_TRUE(update.contains("\r\ntrailer\r\n<<"));
    EXPECT_TRUE(update.endsWith("%%EOF\r\n"));
    EXPECT_EQ(pdfinfoRotations(path, {}), (std::vector<int>{90, 180, 0, 90}));
}

TEST(RotatePages, ListedPagesInAnyOrderKeepWhatTheyInherit)
{
    const QByteArray original = rotationFixture();
    for (const auto& pages : {std::vector<int32_t>{3, 1}, std::vector<int32_t>{1, 3, 1}}) {
        const QString path = fixtureFile("listed.pdf", original);
        ASSERT_TRUE(rotate(path, pages, false, 90));
        // Page 2 inherited 90 from its node: it shows 180 now.
        EXPECT_EQ(pdfinfoRotations(path, {}), (std::vector<int>{0, 180, 270, 90}));
        EXPECT_TRUE(objectText(path, 5).contains("/Rotate 180"));
        EXPECT_TRUE(objectText(path, 7).contains("/Rotate  90"));
        // Nodes and unlisted pages are as they were.
        for (int n : {2, 3, 4, 6})
            EXPECT_EQ(objectText(path, n), objectText(fixtureFile("plain.pdf", original), n)) << n;
    }
    // Pages the file does not have change nothing.
    const QString path = fixtureFile("none.pdf", original);
    ASSERT_TRUE(rotate(path, {7, 9}, false, 90));
    EXPECT_EQ(readFileBytes(path), original);
}

// Pages the root gives in place (dictionaries in its /Kids): a turned one
// becomes an object of its own, which the root then names, and so do its
// siblings given in place; the original bytes stay in front.
TEST(RotatePages, PagesGivenInPlaceBecomeObjectsOfTheirOwn)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Count 3/MediaBox[0 0 200 300]/Kids[<</Type/Page/Parent 2 0 R/Contents 20 0 R>> 3 0 R "
             "<</Type/Page/Parent 2 0 R/Rotate 90/Contents 20 0 R/Note(third)>>]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Contents 20 0 R>>");
    b.stream(20, "", pageContent());
    b.classic(b.allInUse(21), "/Size 21/Root 1 0 R");
    const QByteArray original = b.bytes();
    struct Case {
        std::vector<int32_t> pages;
        std::vector<int> rotations;
    };
    for (const Case& c : {Case{{0}, {90, 0, 90}}, Case{{2}, {0, 0, 180}}, Case{{}, {90, 90, 180}}}) {
        SCOPED_TRACE(c.pages.empty() ? -1 : c.pages[0]);
        const QString path = fixtureFile("in-place-kids.pdf", original);
        ASSERT_TRUE(rotate(path, c.pages, false, 90));
        const QByteArray after = readFileBytes(path);
        EXPECT_EQ(after.left(original.size()), original);
        EXPECT_EQ(pdfinfoRotations(path, {}), c.rotations);
        const auto check = tessivo::test::runProcess("qpdf", {"--check", path});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        EXPECT_FALSE(check.err.contains("direct")) << check.err.constData();
        // The root's newest text names its kids; the third keeps its entries.
        const QByteArray root = objectText(path, 2);
        EXPECT_TRUE(QRegularExpression(R"(/Kids\[\s*\d+ 0 R \s*3 0 R \s*\d+ 0 R\s*\])")
                        .match(QString::fromLatin1(root))
                        .hasMatch())
            << root.constData();
        const auto pages = tessivo::test::runProcess("qpdf", {"--show-pages", path});
        EXPECT_EQ(pages.out.count("page "), 3) << pages.out.constData();
    }
}

// A damaged page dictionary that starts with a stray value (as fuzz-16214.pdf
// has): the turn is written where no reader that passes over the stray
// value takes it for part of the number written, ours and qpdf alike.
TEST(RotatePages, AStrayValueFirstInAPageLeavesTheTurnReadable)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 200 300]>>");
    b.obj(3, "<<     R/Type/Page/Parent 2 0 R/Contents 20 0 R>>");
    b.stream(20, "", pageContent());
    b.classic(b.allInUse(21), "/Size 21/Root 1 0 R");
    const QString path = fixtureFile("stray.pdf", b.bytes());
    ASSERT_TRUE(rotate(path, {0}, false, 90));
    TPDFDocument document;
    TDocOpenParams params;
    params.NoPrompt = 1;
    const QString empty;
    ASSERT_TRUE(document.OpenFile(path, params, &empty));
    ASSERT_EQ(document.GetPageCount(), 1);
    EXPECT_EQ(GetInheritedRotate(*document.PagesTree.GetPage(0)), 90);
    const tessivo::test::ProcessResult qpdf
        = tessivo::test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-object=3"), path});
    EXPECT_TRUE(qpdf.out.contains("/Rotate 90")) << qpdf.out.constData() << qpdf.err.constData();
}

TEST(RotatePages, FullTurnsWriteNothing)
{
    const QByteArray original = rotationFixture();
    const QString path = fixtureFile("full.pdf", original);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    for (float angle : {360.0f, 0.0f, -360.0f, 720.0f, 0.0005f}) {
        ASSERT_TRUE(rotate(path, {}, false, angle)) << angle;
        EXPECT_EQ(readFileBytes(path), original) << angle;
    }
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(RotatePages, WalksThatStopKeepTheFile)
{
    const struct {
        const char* name;
        QByteArray from, to;
    } cases[] = {
        {"missing kid", "/Kids[3 0 R 4 0 R 7 0 R]", "/Kids[3 0 R 4 0 R 9 0 R]"},
        {"kid that is no reference", "/Kids[5 0 R 6 0 R]", "/Kids[5 0 R 6]    "},
        {"kids cycle", "/Kids[5 0 R 6 0 R]", "/Kids[5 0 R 4 0 R]"},
        {"rotate that is no number", "/Rotate 270", "/Rotate/Odd"},
    };
    for (const auto& c : cases) {
        QByteArray bytes = rotationFixture();
        bytes.replace(c.from, c.to);
        const QString path = fixtureFile("stops.pdf", bytes);
        for (float angle : {90.0f, 2.5f}) {
            EXPECT_FALSE(rotate(path, {}, false, angle)) << c.name;
            EXPECT_FALSE(rotate(path, {0}, true, angle)) << c.name;
            EXPECT_EQ(readFileBytes(path), bytes) << c.name;
        }
    }
}

TEST(RotatePages, RestAnglesPrefixTheContentWithOneSharedMatrix)
{
    const QByteArray original = rotationFixture();
    for (bool resize : {false, true}) {
        const QString path = fixtureFile("rest.pdf", original);
        ASSERT_TRUE(rotate(path, {}, resize, 2.5f));
        const QByteArray update = readFileBytes(path).mid(original.size());
        static const QRegularExpression prefix(
            R"((\d+) 0 obj\r?\n<</Length \d+>>stream\r?\n(-?\d+(?:\.\d+)? ){6}cm\n\r?\nendstream)");
        std::vector<int> prefixes;
        auto it = prefix.globalMatch(QString::fromLatin1(update));
        while (it.hasNext())
            prefixes.push_back(it.next().captured(1).toInt());
        // Pages of one size share one matrix; fitted into the box, page 4's
        // (away from the origin) is its own.
        ASSERT_EQ(prefixes.size(), resize ? 2u : 1u) << update.toStdString();
        for (int page : {3, 5, 6, 7}) {
            const QByteArray text = objectText(path, page);
            const QRegularExpression first(R"(/Contents\s*\[\s*(\d+) 0 R)");
            const auto m = first.match(QString::fromLatin1(text));
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), m.captured(1).toInt()), prefixes.end());
            EXPECT_EQ(text.contains("/MediaBox"), !resize || page == 7) << page << text.toStdString();
        }
        // A turn by -2.5 degrees, content first: the 200 x 300 box grows to
        // 200 cos + 300 sin by 200 sin + 300 cos.
        if (!resize) {
            EXPECT_TRUE(objectText(path, 3).contains("/MediaBox[0 0 212.8955 308.4383]"))
                << objectText(path, 3).toStdString();
        }
    }
}

TEST(RotatePages, NumbersAreWrittenWithAPointUnderAnyLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QByteArray original = rotationFixture();
    const QString path = fixtureFile("comma.pdf", original);
    ASSERT_TRUE(rotate(path, {0}, false, -30.5f));
    const QByteArray update = readFileBytes(path).mid(original.size());
    EXPECT_TRUE(update.contains("0.8616 0.5075 -0.5075 0.8616 152.2615 0 cm")) << update.toStdString();
    EXPECT_FALSE(QString::fromLatin1(update).contains(QRegularExpression(R"(\d,\d)")));
}

TEST(RotatePages, SignedFilesGetOnlyAnUpdate)
{
    // Signed, and linearized as far as its first object says.
    const QByteArray linearized = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n30 0 obj\n<</Linearized 1/L 1/O 3/N 4>>\nendobj\n";
    const QByteArray bytes = rotationFixture(linearized, "/AcroForm<</SigFlags 3>>");
    const QString path = fixtureFile("signed.pdf", bytes);
    ASSERT_TRUE(rotate(path, {}, false, 90));
    const QByteArray after = readFileBytes(path);
    EXPECT_EQ(after.left(bytes.size()), bytes);
    EXPECT_EQ(pdfinfoRotations(path, {}), (std::vector<int>{90, 180, 0, 90}));
    // The same file unsigned loses its linearization dictionary.
    const QString other = fixtureFile("unsigned.pdf", rotationFixture(linearized, "/AcroForm<</SigFlags 0>>"));
    ASSERT_TRUE(rotate(other, {}, false, 90));
    EXPECT_FALSE(readFileBytes(other).contains("/Linearized"));
    EXPECT_TRUE(readFileBytes(other).contains("30 0 obj\nnull "));
}

TEST(RotatePages, TheResultKeepsModeAndOnRequestTheTimes)
{
    const QByteArray original = rotationFixture();
    const QString path = fixtureFile("mode.pdf", original);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
    TPDFInfo info;
    info.KeepFileTime = true;
    ASSERT_TRUE(rotate(path, {}, false, 180, {}, &info));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_NE(readFileBytes(path), original);

    // Another target: the source stays.
    const QString source = fixtureFile("source.pdf", original);
    const QString target = work("target.pdf");
    QFile::remove(target);
    ASSERT_TRUE(rotate(source, {0}, false, 90, target));
    EXPECT_EQ(readFileBytes(source), original);
    EXPECT_EQ(pdfinfoRotations(target, {}), (std::vector<int>{90, 90, 270, 0}));

    // A file the user may not write is not replaced.
    if (::geteuid() != 0) {
        const QString locked = fixtureFile("locked.pdf", original);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
        TPDFInfo refused;
        EXPECT_FALSE(rotate(locked, {}, false, 90, {}, &refused));
        EXPECT_EQ(refused.LastError, EACCES);
        EXPECT_EQ(readFileBytes(locked), original);
    }
}

TEST(RotatePages, PagesTakenOutOfEncryptedObjectStreams)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = fixtureFile("objstm-plain.pdf", rotationFixture());
    const QString path = work("objstm.pdf");
    QFile::remove(path);
    ASSERT_EQ(tessivo::test::runProcess("qpdf", {"--object-streams=generate", "--encrypt", "u", "o", "256", "--",
                                                 plain, path})
                  .exitCode,
              0);
    // The pages lie in an object stream, whose strings are not encrypted one
    // by one: written as plain objects they are encrypted for their numbers.
    ASSERT_TRUE(tessivo::test::runProcess("qpdf", {"--show-xref", "--password=u", path}).out.contains("compressed"));
    TPDFInfo info;
    info.Password = "u";
    ASSERT_TRUE(rotate(path, {}, false, 90, {}, &info));
    // qpdf numbered the objects anew: page 1 is the first of its page list.
    const QString pages = QString::fromUtf8(tessivo::test::runProcess("qpdf", {"--show-pages", "--password=u", path}).out);
    const auto first = QRegularExpression(R"(page 1: (\d+) (\d+) R)").match(pages);
    ASSERT_TRUE(first.hasMatch()) << pages.toStdString();
    const auto shown = tessivo::test::runProcess(
        "qpdf", {"--show-object=" + first.captured(1) + "," + first.captured(2), "--password=u", path});
    EXPECT_TRUE(shown.out.contains("(page one)")) << shown.out.toStdString();
    EXPECT_EQ(pdfinfoRotations(path, "u"), (std::vector<int>{90, 180, 0, 90}));
    EXPECT_EQ(qpdfProblems(path, "u"), QStringList());
}
