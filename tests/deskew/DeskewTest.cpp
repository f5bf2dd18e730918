// The deskew on scans made here: turned pages come back straight as the
// system's Leptonica measures them after pdftoppm draws the result; the page
// boxes as pdfinfo reads them; what is left alone, byte for byte.

#include "DeskewFixtures.h"

#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "pdf/engine/deskew/PdfAutoDeskew.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <cmath>
#include <map>

using namespace tessivo::test;
using namespace tessivo::test::deskew;
using tessivo::pdf::engine::TDeskewMeasure;
using tessivo::pdf::engine::TDocOpenParams;
using tessivo::pdf::engine::TPDFAutoDeskew;

namespace {

constexpr double kPi = 3.14159265358979323846;

#define REQUIRE_DESKEW_TOOLS()                                                                                     \
    do {                                                                                                           \
        for (const char* tool : {"mutool", "convert", "pdftoppm", "pdfinfo", "qpdf", "pdftotext", "pdfimages"})    \
            TESSIVO_REQUIRE_TOOL(tool);                                                                            \
    } while (0)

// The scans of the tests: the text page turned clockwise by each angle.
std::vector<GreyImage> scans(const std::vector<double>& degrees)
{
    std::vector<GreyImage> pages;
    for (const double d : degrees) {
        GreyImage image;
        QString why;
        if (!turnedScan(d, image, why)) {
            ADD_FAILURE() << why.toStdString();
            return {};
        }
        pages.push_back(image);
    }
    return pages;
}

QString writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(path, bytes)) << path.toStdString();
    return path;
}

// The deskew with measurements given by the test, page by page (from 0);
// a page given none has no skew found.
class GivenSkew : public TPDFAutoDeskew {
public:
    GivenSkew() : TPDFAutoDeskew(noPrompt()) {}
    std::map<int32_t, TDeskewMeasure> Given;

    void Give(int32_t page, float angle, float confidence)
    {
        TDeskewMeasure m;
        m.Rendered = true;
        m.Measured = true;
        m.Angle = angle;
        m.Confidence = confidence;
        Given[page] = m;
    }

protected:
    TDeskewMeasure MeasurePage(tessivo::imaging::TpdfiumPageRender&, int32_t page) override
    {
        const auto found = Given.find(page);
        if (found != Given.end())
            return found->second;
        TDeskewMeasure none;
        none.Rendered = true;
        return none;
    }

private:
    static TDocOpenParams noPrompt()
    {
        TDocOpenParams p;
        p.NoPrompt = 1;
        return p;
    }
};

// qpdf's text of object number (with its stream's decoded data when data).
QByteArray qpdfObject(const QString& file, int number, bool data = false, const QString& password = {})
{
    QStringList args{"--show-object=" + QString::number(number)};
    if (data)
        args << "--filtered-stream-data";
    if (!password.isEmpty())
        args << "--password=" + password;
    const ProcessResult r = runProcess("qpdf", args << file);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out.trimmed();
}

// The object numbers of a page's /Contents as qpdf shows the page object.
QList<int> contentsOf(const QString& file, int pageObject, const QString& password = {})
{
    const QByteArray page = qpdfObject(file, pageObject, false, password);
    QList<int> refs;
    const QRegularExpression contents("/Contents (\\[[^\\]]*\\]|\\d+ \\d+ R)");
    const auto hit = contents.match(QString::fromLatin1(page));
    if (!hit.hasMatch())
        return refs;
    static const QRegularExpression ref("(\\d+) \\d+ R");
    QString items = hit.captured(1);
    if (!items.startsWith('[')) {
        // An array of its own object is read there.
        const QByteArray target = qpdfObject(file, ref.match(items).captured(1).toInt(), false, password);
        if (target.startsWith('['))
            items = QString::fromLatin1(target);
    }
    for (auto it = ref.globalMatch(items); it.hasNext();)
        refs << it.next().captured(1).toInt();
    return refs;
}

// The six numbers of a "cm" stream.
QList<double> matrixOf(const QByteArray& data)
{
    const QList<QByteArray> parts = data.simplified().split(' ');
    QList<double> values;
    if (parts.size() != 7 || parts[6] != "cm")
        return values;
    for (int i = 0; i < 6; ++i)
        values << parts[i].toDouble();
    return values;
}

void expectCheckedAndAppended(const QString& before, const QByteArray& original, const QString& after,
                              const QString& password = {})
{
    const QByteArray out = readFileBytes(after);
    EXPECT_GT(out.size(), original.size());
    EXPECT_TRUE(out.startsWith(original)) << "the original bytes are no longer a prefix of " << after.toStdString();
    QStringList args{"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    const ProcessResult check = runProcess("qpdf", args << after);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    // The pictures are still there, each as it was.
    QStringList list{"-list"};
    if (!password.isEmpty())
        list << "-upw" << password;
    // x-ppi and y-ppi follow the size the picture is drawn at, which a
    // page that keeps its size shrinks; every other column stays.
    const auto pictures = [&](const QString& file) {
        QStringList rows;
        for (const QByteArray& line : runProcess("pdfimages", list + QStringList{file}).out.split('\n')) {
            QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 16)
                fields.remove(12, 2);
            rows << QString::fromLatin1(fields.join(' '));
        }
        return rows;
    };
    const QStringList picturesBefore = pictures(before);
    EXPECT_GT(picturesBefore.size(), 3);
    EXPECT_EQ(picturesBefore, pictures(after));
}

double grownWidth(double w, double h, double degrees)
{
    const double t = degrees * kPi / 180;
    return std::fabs(w * std::cos(t)) + std::fabs(h * std::sin(t));
}

} // namespace

// Pages turned by 1.5, -1.5 and 3 degrees and a blank page, through the
// probe as a person runs it: the turned pages come back straight, the blank
// one is left, and the boxes grow or stay as asked.
TEST(DeskewProbe, TurnedScansComeBackStraight)
{
    REQUIRE_DESKEW_TOOLS();
    const std::vector<double> applied{1.5, -1.5, 3};
    std::vector<GreyImage> pages = scans(applied);
    ASSERT_EQ(pages.size(), 3u);
    pages.push_back(blankScan());
    struct Case {
        const char* name;
        bool keepSize;
        ContentsForm contents;
    };
    for (const Case& c : {Case{"grown", false, ContentsForm::Stream}, Case{"kept", true, ContentsForm::DirectArray}}) {
        SCOPED_TRACE(c.name);
        ScanPdfOptions options;
        options.Contents = c.contents;
        const QByteArray original = scanPdf(pages, options);
        const QString in = writeTemp(QStringLiteral("scan-%1.pdf").arg(c.name), original);
        const QString out = testTempDir() + QStringLiteral("/straight-%1.pdf").arg(c.name);

        // The oracle sees the turns before, so that it can see them gone.
        std::vector<double> before;
        QString why;
        ASSERT_TRUE(measuredByOracle(in, before, why)) << why.toStdString();
        ASSERT_EQ(before.size(), 4u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(std::fabs(before[i]), std::fabs(applied[i]), 0.2) << "page " << i + 1;

        QStringList args{"deskew", in, out};
        if (c.keepSize)
            args << "--keep-size";
        const ProcessResult r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(in), original) << "the file itself is left when OUT is given";
        const std::vector<QJsonObject> lines = probeJsonLines(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out.toStdString();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(lines[size_t(i)].value("page").toInt(), i + 1);
            // A turn clockwise measures as a negative angle.
            EXPECT_NEAR(lines[size_t(i)].value("angle").toDouble(), -applied[size_t(i)], 0.2);
            EXPECT_GT(lines[size_t(i)].value("confidence").toDouble(), 2.0);
            EXPECT_TRUE(lines[size_t(i)].value("corrected").toBool());
        }
        EXPECT_FALSE(lines[3].value("corrected").toBool()) << "the blank page";
        EXPECT_EQ(lines[4].value("changed"), QJsonValue(true));

        // The measurement alone gives the same angle.
        const ProcessResult skew = runProbe({"skew", in, "3"});
        ASSERT_EQ(skew.exitCode, 0) << skew.err.toStdString();
        EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(skew.out).object().value("angle").toDouble(),
                         lines[2].value("angle").toDouble());

        expectCheckedAndAppended(in, original, out);
        std::vector<double> after;
        ASSERT_TRUE(measuredByOracle(out, after, why)) << why.toStdString();
        ASSERT_EQ(after.size(), 4u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_LT(std::fabs(after[i]), 0.2) << "page " << i + 1 << " is still turned";

        const auto boxesIn = pageBoxes(in), boxesOut = pageBoxes(out);
        ASSERT_EQ(boxesIn.size(), 4u);
        ASSERT_EQ(boxesOut.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            const double w = boxesIn[i][2] - boxesIn[i][0], h = boxesIn[i][3] - boxesIn[i][1];
            const double r = i < 3 ? -lines[i].value("angle").toDouble() : 0;
            const double ew = c.keepSize ? w : grownWidth(w, h, r), eh = c.keepSize ? h : grownWidth(h, w, r);
            EXPECT_NEAR(boxesOut[i][0], boxesIn[i][0], 0.01);
            EXPECT_NEAR(boxesOut[i][1], boxesIn[i][1], 0.01);
            EXPECT_NEAR(boxesOut[i][2] - boxesOut[i][0], ew, 0.1);
            EXPECT_NEAR(boxesOut[i][3] - boxesOut[i][1], eh, 0.1);
        }
    }
}

// Failures through the probe: the exit code, one line on standard error,
// and the file as it was.
TEST(DeskewProbe, FailuresLeaveTheFileAndSaySo)
{
    REQUIRE_DESKEW_TOOLS();
    const QByteArray original = scanPdf(scans({1.5}));
    const QString in = writeTemp("one.pdf", original);
    const QString encrypted = testTempDir() + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", in, encrypted}).exitCode, 0);
    const QByteArray locked = readFileBytes(encrypted);
    struct Case {
        const char* name;
        QStringList args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"missing", {"deskew", testTempDir() + "/none.pdf"}, 2, "none.pdf"},
        {"no password", {"deskew", encrypted}, 2, "password"},
        {"wrong password", {"deskew", encrypted, "--password", "nope"}, 2, "password"},
        {"no such page", {"deskew", in, "--pages", "2"}, 1, "no page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runProbe(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(in), original);
        EXPECT_EQ(readFileBytes(encrypted), locked);
    }
}

// Which measurements turn a page: confidence above 2.0, an angle that is a
// number and not next to nothing; a page left alone leaves the file as it
// was, byte for byte.
TEST(Deskew, WhichMeasurementsTurnAPage)
{
    REQUIRE_DESKEW_TOOLS();
    const QByteArray original = scanPdf(scans({1.5}));
    struct Case {
        const char* name;
        float angle;
        float confidence;
        bool turned;
        const char* note;
    };
    const Case cases[] = {
        {"confidence 2.5", -1.5f, 2.5f, true, ""},
        {"confidence 2.0", -1.5f, 2.0f, false, ""},
        {"under a thousandth of a degree", 0.0009f, 9.0f, false, ""},
        {"no number", std::nanf(""), 9.0f, false, "no number"},
        {"endless", INFINITY, 9.0f, false, "no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeTemp("measured.pdf", original);
        GivenSkew deskew;
        deskew.Give(0, c.angle, c.confidence);
        ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
        EXPECT_EQ(deskew.Changed, c.turned);
        ASSERT_EQ(deskew.Results.size(), 1u);
        EXPECT_EQ(deskew.Results[0].Corrected, c.turned);
        EXPECT_TRUE(deskew.Results[0].Note.contains(c.note)) << deskew.Results[0].Note.toStdString();
        if (!c.turned) {
            EXPECT_EQ(readFileBytes(file), original);
            continue;
        }
        expectCheckedAndAppended(writeTemp("measured-before.pdf", original), original, file);
        // The turn stands first in the content: cos, sin of 1.5 degrees.
        const QList<int> contents = contentsOf(file, 4);
        ASSERT_EQ(contents.size(), 2);
        EXPECT_EQ(contents[1], 6) << "the old content follows";
        const QList<double> m = matrixOf(qpdfObject(file, contents[0], true));
        ASSERT_EQ(m.size(), 6);
        const double t = 1.5 * kPi / 180;
        EXPECT_NEAR(m[0], std::cos(t), 1e-4);
        EXPECT_NEAR(m[1], std::sin(t), 1e-4);
        EXPECT_NEAR(m[2], -std::sin(t), 1e-4);
        EXPECT_NEAR(m[3], std::cos(t), 1e-4);
    }

    // Measured for real: a blank page has no skew to turn.
    const QByteArray blank = scanPdf({blankScan()});
    const QString file = writeTemp("blank.pdf", blank);
    ASSERT_TRUE(tessivo::imaging::LoadLeptonicaLibrary(QString()));
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFAutoDeskew deskew(params);
    ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
    EXPECT_FALSE(deskew.Changed);
    EXPECT_EQ(readFileBytes(file), blank);
}

// The boxes of a turned page: grown about the box's own corner, written on
// the page itself, never on the parent that other pages share; kept as they
// were when the page keeps its size.
TEST(Deskew, BoxesOfTurnedPages)
{
    REQUIRE_DESKEW_TOOLS();
    const std::vector<GreyImage> page = scans({0});
    ASSERT_EQ(page.size(), 1u);
    struct Case {
        const char* name;
        QList<double> box;
        bool inherit;
        bool keepSize;
        float angle;
        QList<double> expected;
    };
    const Case cases[] = {
        {"612 x 792 by 2", {0, 0, 612, 792}, false, false, -2, {0, 0, 639.27, 812.87}},
        {"612 x 792 by -2", {0, 0, 612, 792}, false, false, 2, {0, 0, 639.27, 812.87}},
        {"away from the origin", {100, 100, 712, 892}, false, false, -2, {100, 100, 739.27, 912.87}},
        {"inherited", {0, 0, 612, 792}, true, false, -2, {0, 0, 639.27, 812.87}},
        {"kept size", {0, 0, 612, 792}, false, true, -2, {0, 0, 612, 792}},
        {"kept size, inherited", {0, 0, 612, 792}, true, true, -2, {0, 0, 612, 792}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanPdfOptions options;
        options.Box = c.box;
        options.InheritBoxes = c.inherit;
        const QByteArray original = scanPdf(page, options);
        const QString before = writeTemp("boxes-before.pdf", original);
        const QString file = writeTemp("boxes.pdf", original);
        const QByteArray parent = qpdfObject(file, 2);
        GivenSkew deskew;
        deskew.Give(0, c.angle, 5);
        ASSERT_TRUE(deskew.DeskewFile(file, {}, c.keepSize)) << deskew.LastError.toStdString();
        ASSERT_TRUE(deskew.Changed);
        expectCheckedAndAppended(before, original, file);
        for (const char* key : {"MediaBox", "CropBox"}) {
            const auto boxes = pageBoxes(file, key);
            ASSERT_EQ(boxes.size(), 1u) << key;
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(boxes[0][i], c.expected[i], 0.1) << key << " " << i;
        }
        EXPECT_EQ(qpdfObject(file, 2), parent) << "the parent's boxes serve every page";
        const QByteArray pageObject = qpdfObject(file, 4);
        EXPECT_EQ(pageObject.contains("/MediaBox"), !(c.inherit && c.keepSize)) << pageObject.toStdString();
    }
}

// A page whose box starts away from the origin is turned about that box:
// its words stay on the page where the same page at the origin has them.
TEST(Deskew, ABoxAwayFromTheOriginKeepsItsWords)
{
    REQUIRE_DESKEW_TOOLS();
    std::vector<OraclePage> words[2];
    const double origins[2] = {0, 100};
    for (int i = 0; i < 2; ++i) {
        const QString file = writeTemp(QStringLiteral("words%1.pdf").arg(i), textPagePdf(origins[i], origins[i]));
        const auto letters = [](const OraclePage& page) {
            qsizetype n = 0;
            for (const OracleWord& w : page.words)
                n += w.text.size();
            return n;
        };
        const qsizetype count = letters(oracleWords(file).at(0));
        GivenSkew deskew;
        deskew.Give(0, -2, 5);
        ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
        words[i] = oracleWords(file);
        ASSERT_EQ(words[i].size(), 1u);
        // The turned lines may be cut into words elsewhere; no letter is lost.
        ASSERT_EQ(letters(words[i][0]), count) << "letters lost at origin " << origins[i];
        ASSERT_GT(count, 1500);
        for (const OracleWord& w : words[i][0].words) {
            EXPECT_GE(w.xMin, 0);
            EXPECT_GE(w.yMin, 0);
            EXPECT_LE(w.xMax, words[i][0].width);
            EXPECT_LE(w.yMax, words[i][0].height);
        }
    }
    EXPECT_NEAR(words[1][0].width, words[0][0].width, 0.01);
    ASSERT_EQ(words[1][0].words.size(), words[0][0].words.size());
    for (size_t k = 0; k < words[0][0].words.size(); ++k) {
        const OracleWord& a = words[0][0].words[k];
        const OracleWord& b = words[1][0].words[k];
        ASSERT_EQ(a.text, b.text);
        EXPECT_NEAR(a.xMin, b.xMin, 0.5) << a.text.toStdString();
        EXPECT_NEAR(a.yMin, b.yMin, 0.5) << a.text.toStdString();
    }
}

// Content given in the forms a page may give it: one stream, an array of
// its own, an array object of the page alone, and one that pages share.
// Pages turned alike share one "cm" stream.
TEST(Deskew, ContentsInEveryFormGetTheTurnFirst)
{
    REQUIRE_DESKEW_TOOLS();
    const std::vector<GreyImage> two = scans({1.5, 1.5});
    ASSERT_EQ(two.size(), 2u);
    struct Case {
        const char* name;
        ContentsForm form;
        int pages;
        std::vector<float> angles; // given per page; 0: none measured
    };
    const Case cases[] = {
        {"streams, turned alike", ContentsForm::Stream, 2, {-1.5f, -1.5f}},
        {"arrays, turned apart", ContentsForm::DirectArray, 2, {-1.5f, 1.0f}},
        {"an array of one page", ContentsForm::SharedArray, 1, {-1.5f}},
        {"a shared array, one page turned", ContentsForm::SharedArray, 2, {-1.5f, 0}},
        {"a shared array, both turned", ContentsForm::SharedArray, 2, {-1.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<GreyImage> pages(two.begin(), two.begin() + c.pages);
        ScanPdfOptions options;
        options.Contents = c.form;
        const QByteArray original = scanPdf(pages, options);
        const QString before = writeTemp("forms-before.pdf", original);
        const QString file = writeTemp("forms.pdf", original);
        GivenSkew deskew;
        for (int p = 0; p < c.pages; ++p)
            if (c.angles[size_t(p)] != 0)
                deskew.Give(p, c.angles[size_t(p)], 5);
        ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
        expectCheckedAndAppended(before, original, file);
        std::vector<int> turns;
        for (int p = 0; p < c.pages; ++p) {
            SCOPED_TRACE(p + 1);
            const int pageObject = 4 + 3 * p;
            const QList<int> contents = contentsOf(file, pageObject);
            const int oldContent = c.form == ContentsForm::SharedArray ? 6 : pageObject + 2;
            if (c.angles[size_t(p)] == 0) {
                EXPECT_EQ(contentsOf(file, pageObject), contentsOf(before, pageObject));
                continue;
            }
            ASSERT_EQ(contents.size(), 2);
            EXPECT_EQ(contents[1], oldContent);
            const QList<double> m = matrixOf(qpdfObject(file, contents[0], true));
            ASSERT_EQ(m.size(), 6);
            EXPECT_NEAR(std::atan2(m[1], m[0]) * 180 / kPi, -c.angles[size_t(p)], 1e-2);
            turns.push_back(contents[0]);
        }
        if (c.form == ContentsForm::SharedArray) {
            // The array object changes only for a page that alone names it.
            const QByteArray array = qpdfObject(file, 3);
            if (c.pages == 1)
                EXPECT_EQ(array.simplified(), "[ " + QByteArray::number(turns.at(0)) + " 0 R 6 0 R ]");
            else
                EXPECT_EQ(array, qpdfObject(before, 3));
        }
        if (turns.size() == 2) {
            if (c.angles[0] == c.angles[1])
                EXPECT_EQ(turns[0], turns[1]) << "pages turned alike share one stream";
            else
                EXPECT_NE(turns[0], turns[1]);
        }
    }
}

// An encrypted file stays encrypted, its turn encrypted with it, and is
// left as it was without its password.
TEST(Deskew, EncryptedFilesStayEncrypted)
{
    REQUIRE_DESKEW_TOOLS();
    ASSERT_TRUE(tessivo::imaging::LoadLeptonicaLibrary(QString()));
    const QString plain = writeTemp("plain.pdf", scanPdf(scans({3})));
    const QString file = testTempDir() + "/aes.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "open", "owner", "256", "--", plain, file}).exitCode, 0);
    const QByteArray original = readFileBytes(file);
    const QString before = writeTemp("aes-before.pdf", original);
    TDocOpenParams params;
    params.NoPrompt = 1;
    {
        TPDFAutoDeskew deskew(params);
        EXPECT_FALSE(deskew.DeskewFile(file, {}, false));
        EXPECT_TRUE(deskew.LastError.contains("password")) << deskew.LastError.toStdString();
        EXPECT_EQ(readFileBytes(file), original);
    }
    TPDFAutoDeskew deskew(params);
    deskew.Password = QStringLiteral("open");
    ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
    ASSERT_TRUE(deskew.Changed);
    expectCheckedAndAppended(before, original, file, "open");
    const ProcessResult shown = runProcess("qpdf", {"--show-encryption", "--password=open", file});
    EXPECT_TRUE(shown.out.contains("R = 6")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("AESv3")) << shown.out.toStdString();
    // The turn cannot be read without the key, and reads as a turn with it.
    // qpdf numbered the objects anew when it encrypted the file.
    const ProcessResult shownPages = runProcess("qpdf", {"--show-pages", "--password=open", file});
    const auto page = QRegularExpression("page 1: (\\d+) 0 R").match(QString::fromLatin1(shownPages.out));
    ASSERT_TRUE(page.hasMatch()) << shownPages.out.toStdString();
    const QList<int> contents = contentsOf(file, page.captured(1).toInt(), "open");
    ASSERT_EQ(contents.size(), 2);
    // Not a whole "a b c d e f cm" in the clear: three bytes " cm" alone
    // turn up in enciphered data now and then.
    static const QRegularExpression clearTurn(QStringLiteral("(-?[0-9.]+ ){6}cm"));
    EXPECT_FALSE(clearTurn.match(QString::fromLatin1(readFileBytes(file))).hasMatch());
    EXPECT_EQ(matrixOf(qpdfObject(file, contents[0], true, "open")).size(), 6);
    std::vector<double> after;
    QString why;
    ASSERT_TRUE(measuredByOracle(file, after, why, "open")) << why.toStdString();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LT(std::fabs(after[0]), 0.2);
}

// Cancel while measuring: false, and nothing written anywhere.
TEST(Deskew, CancelWritesNothing)
{
    REQUIRE_DESKEW_TOOLS();
    const QByteArray original = scanPdf(scans({1.5, -1.5}));
    const QString folder = testTempDir() + "/cancel";
    QDir().mkpath(folder);
    const QString file = folder + "/scan.pdf";
    ASSERT_TRUE(writeFileBytes(file, original));
    GivenSkew deskew;
    deskew.Give(0, -1.5f, 5);
    deskew.Give(1, 1.5f, 5);
    std::vector<std::pair<int, int>> steps;
    deskew.OnProgress = [&](int32_t max, int32_t position, bool& cancel, const auto&) {
        steps.push_back({max, position});
        cancel = position == 2;
    };
    EXPECT_FALSE(deskew.DeskewFile(file, {}, false));
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    EXPECT_EQ(readFileBytes(file), original);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"scan.pdf"});
}

// Numbers go into the file with a point under a decimal-comma locale.
TEST(Deskew, NumbersAreWrittenWithAPointUnderADecimalCommaLocale)
{
    REQUIRE_DESKEW_TOOLS();
    ScanPdfOptions options;
    options.Box = {0, 0, 612, 792};
    const QByteArray original = scanPdf(scans({0}), options);
    const QString file = writeTemp("comma.pdf", original);
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    GivenSkew deskew;
    deskew.Give(0, -2, 5);
    ASSERT_TRUE(deskew.DeskewFile(file, {}, false)) << deskew.LastError.toStdString();
    const QByteArray update = readFileBytes(file).mid(original.size());
    EXPECT_TRUE(QRegularExpression("/MediaBox\\[0 0 639\\.2\\d* 812\\.8\\d*\\]")
                    .match(QString::fromLatin1(update))
                    .hasMatch())
        << update.toStdString();
    EXPECT_TRUE(update.contains(" cm")) << update.toStdString();
    EXPECT_FALSE(QRegularExpression("\\d,\\d").match(QString::fromLatin1(update)).hasMatch()) << update.toStdString();
}
