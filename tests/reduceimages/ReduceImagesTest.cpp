// The image re-encoding of whole files: fixtures of every image kind, and
// qpdf's, pdfimages' and MuPDF's views of what the rewrite made of them.

#include "ReduceFixtures.h"

#include "support/TestSupport.h"
#include "imaging/filters/BitmapFilters.h"
#include "tools/reduceimages/PDFTweaks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::reduce;
using namespace tessivo::tweaks;

namespace {

bool haveOracles()
{
    return haveTool("qpdf") && haveTool("pdfimages") && haveTool("mutool");
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the caller running. The do-while makes it a single statement that takes a semicolon.
#define REDUCE_REQUIRE_ORACLES()                                                   \
    do {                                                                           \
        if (!haveOracles())                                                        \
            GTEST_SKIP() << "qpdf, pdfimages or mutool missing; test skipped";      \
    } while (0)

// One line of the pdfimages listing. A stencil has "-" as its colour, and enc is "image" for data
// that is not in an image format such as JPEG.
struct TImageRow {
    int page = 0;
    QString type;
    int width = 0, height = 0;
    QString color;
    int bpc = 0;
    QString enc;
    int object = 0;
};

std::vector<TImageRow> imageRows(const QString& file, const QString& password = {})
{
    QStringList args{"-list"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const ProcessResult r = runProcess("pdfimages", args << file);
    std::vector<TImageRow> rows;
    const QList<QByteArray> lines = r.out.split('\n');
    // The first two lines are headings. The empty piece after the last newline has too few columns
    // and is dropped by the size check.
    for (int i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 11)
            continue;
        // The columns are page, num, type, width, height, color, comp, bpc, enc, interp, object
        // and ID; num, comp and interp are not kept.
        rows.push_back({f[0].toInt(), QString::fromLatin1(f[2]), f[3].toInt(), f[4].toInt(), QString::fromLatin1(f[5]),
                        f[7].toInt(), QString::fromLatin1(f[8]), f[10].toInt()});
    }
    return rows;
}

// The type is needed besides the page, since an image and its soft mask are listed on the same
// page. The pointer goes into rows and holds as long as that vector is alive and unchanged;
// nullptr means no such row.
const TImageRow* rowOf(const std::vector<TImageRow>& rows, int page, const QString& type)
{
    for (const TImageRow& r : rows)
        if (r.page == page && r.type == type)
            return &r;
    return nullptr;
}

// qpdf's objects of a file without the cross-reference streams, the
// linearization dictionary and the trailer, which a rewrite replaces.
QJsonObject kernelObjects(const QString& file, const QString& password = {})
{
    QStringList args{"--json=2", "--json-key=qpdf"};
    if (!password.isEmpty())
        args << "--password=" + password;
    const ProcessResult r = runProcess("qpdf", args << file);
    const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
    // In version 2 of qpdf's JSON the first element describes the file and the second maps object
    // names to objects. A shorter array gives an empty result.
    QJsonObject objects = qpdf.size() > 1 ? qpdf[1].toObject() : QJsonObject();
    objects.remove("trailer");
    // keys() returns a list of its own, so entries can be removed while the loop runs.
    for (const QString& key : objects.keys()) {
        const QJsonObject o = objects.value(key).toObject();
        // Streams keep their dictionary under stream and dict, other objects directly under value.
        const QJsonObject dict = o.contains("stream") ? o.value("stream").toObject().value("dict").toObject()
                                                      : o.value("value").toObject();
        if (dict.value("/Type").toString() == "/XRef" || dict.contains("/Linearized"))
            objects.remove(key);
    }
    return objects;
}

// 0 means neither errors nor warnings; qpdf has separate nonzero codes for both, so a comparison
// with 0 rejects warnings as well.
int qpdfCheck(const QString& file, const QString& password = {})
{
    QStringList args{"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    return runProcess("qpdf", args << file).exitCode;
}

// Takes the same way as stored settings do, text to settings to options, so a test can state a run
// by its tags. Tags left out take the parser's defaults.
TPDFTweaksOptions optionsOf(const QByteArray& settingsText, const imaging::TReplaceSkipColorList* keep = nullptr,
                            const imaging::TReplaceSkipColorList* replace = nullptr)
{
    return OptionsFromSettings(ParsePDFTweaksSettingsText(settingsText), keep, replace);
}

pdf::engine::TDocOpenParams openParams()
{
    pdf::engine::TDocOpenParams p;
    p.Scope = 3;
    p.NoPrompt = 1;
    return p;
}

// Each test works in a folder named after it that starts with the unsigned fixture as Report.pdf.
// run makes one pass and leaves its outcome in the members below.
class ReduceImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        REDUCE_REQUIRE_ORACLES();
        dir = testTempDir() + "/" + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir().mkpath(dir);
        source = dir + "/Report.pdf";
        ASSERT_TRUE(writeFileBytes(source, ImagesFixturePdf()));
    }
    // The TPDFTweaks object ends with the call, so its error, count and report are copied out
    // first, after a failure too. The next call overwrites them.
    bool run(const QString& in, const QString& out, const QByteArray& settings, bool backup = false,
             const QString& password = {})
    {
        TPDFTweaks tweaks(openParams());
        if (!password.isEmpty())
            tweaks.Password = password;
        const bool ok = tweaks.OptimizeFile(in, out, backup, optionsOf(settings));
        lastError = tweaks.LastError;
        converted = tweaks.ConvertedCount;
        report = tweaks.Report;
        return ok;
    }
    // Hidden files are listed as well, so a temporary file with a leading dot would show up in the
    // exact lists the tests compare; subfolders are not listed.
    QStringList filesIn(const QString& folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    QString dir, source, lastError;
    int converted = 0;
    std::vector<TTweaksImageReport> report;
};

// The same document is stored plain, encrypted, with object streams and linearized, since each
// form is read in a different way. At 100 percent no image may be converted, and the objects qpdf
// sees must be equal before and after.
TEST_F(ReduceImages, AtFullSizeNothingChangesInAnyCopy)
{
    const QString plain = source;
    const QString aes = dir + "/aes.pdf", objstm = dir + "/objstm.pdf", linear = dir + "/linear.pdf";
    // A key length of 256 makes qpdf encrypt with AES; "user" is the password that opens the file
    // and "owner" the one for full rights.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", plain, aes}).exitCode, 0);
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", plain, objstm}).exitCode, 0);
    ASSERT_EQ(runProcess("qpdf", {"--linearize", plain, linear}).exitCode, 0);
    struct Case {
        QString file, password;
    };
    std::vector<Case> cases{{plain, {}}, {aes, "user"}, {objstm, {}}, {linear, {}}};
    // Runs along only where a corpus folder is set and holds the file.
    const QString hybrid = corpusDir().isEmpty() ? QString() : corpusDir() + "/hybrid-xref.pdf";
    if (!hybrid.isEmpty() && QFileInfo::exists(hybrid))
        cases.push_back({hybrid, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString out = dir + "/out-" + QFileInfo(c.file).fileName();
        ASSERT_TRUE(run(c.file, out, "<crp>100</crp>", false, c.password)) << lastError.toStdString();
        EXPECT_EQ(converted, 0);
        EXPECT_EQ(qpdfCheck(out, c.password), 0);
        // Objects are compared instead of bytes, because the layout of the file may change even
        // when no object does.
        EXPECT_EQ(kernelObjects(out, c.password), kernelObjects(c.file, c.password));
        const QByteArray bytes = readFileBytes(out);
        // One section in one style: no hybrid pointer, no linearization.
        EXPECT_FALSE(bytes.contains("/XRefStm"));
        EXPECT_FALSE(bytes.contains("/Linearized"));
        EXPECT_EQ(runProcess("qpdf", {"--show-npages", "--password=" + c.password, out}).out,
                  runProcess("qpdf", {"--show-npages", "--password=" + c.password, c.file}).out);
    }
}

TEST_F(ReduceImages, EachImageKindAtHalfSizeAsPdfimagesSeesIt)
{
    struct Row {
        int image;
        QString type;
        int width, height;
        QString color;
        int bpc;
        QString enc;
    };
    // What each page must show at 50 percent, 240 by 180 becoming 120 by 90. The soft mask has a
    // row of its own on the page of its image and must shrink with it. The stencil, the colour-key
    // image and the 2 by 2 image keep their size.
    const Row rows[] = {
        {fiDctRgb, "image", 120, 90, "rgb", 8, "jpeg"},
        {fiDctGray, "image", 120, 90, "gray", 8, "jpeg"},
        {fiFlateRgbSMask, "image", 120, 90, "rgb", 8, "image"},
        {fiFlateRgbSMask, "smask", 120, 90, "gray", 8, "image"},
        // Resampled into colours of their own, its bands would take more
        // room than its palette does: it stays.
        {fiIndexed, "image", 240, 180, "index", 8, "image"},
        {fiOneBit, "image", 120, 90, "gray", 1, "image"},
        {fiStencil, "stencil", 240, 180, "-", 1, "image"},
        {fiDecodeInverted, "image", 120, 90, "gray", 8, "image"},
        {fiColorKey, "image", 240, 180, "rgb", 8, "image"},
        {fiOptionalContent, "image", 120, 90, "rgb", 8, "image"},
        {fiTiny, "image", 2, 2, "rgb", 8, "image"},
    };
    const QString out = dir + "/half.pdf";
    ASSERT_TRUE(run(source, out, "<crp>50</crp>")) << lastError.toStdString();
    EXPECT_EQ(qpdfCheck(out), 0);
    const std::vector<TImageRow> listed = imageRows(out);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.image);
        // Images count from 0 and pages from 1, so fiFlateRgbSMask, value 2, is looked up on page
        // 3.
        const TImageRow* row = rowOf(listed, r.image + 1, r.type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->width, r.width);
        EXPECT_EQ(row->height, r.height);
        EXPECT_EQ(row->color, r.color);
        EXPECT_EQ(row->bpc, r.bpc);
        EXPECT_EQ(row->enc, r.enc);
    }
    // Companions stay: the optional content group and /Interpolate.
    const QByteArray oc = runProcess("qpdf", {"--show-object=" + QString::number(ImageObject(fiOptionalContent)), out}).out;
    EXPECT_TRUE(oc.contains("/OC 30 0 R")) << oc.toStdString();
    EXPECT_TRUE(oc.contains("/Interpolate true"));
    // Why the others stayed is told.
    int stencil = 0, colorKey = 0, indexed = 0;
    for (const TTweaksImageReport& r : report) {
        // Each sum adds 1 for a report that matches both the object and the outcome, so a total of
        // 1 also rules out a second report for the same image.
        indexed += r.Object == ImageObject(fiIndexed) && r.Why == "not smaller";
        stencil += r.Object == ImageObject(fiStencil) && !r.Converted;
        colorKey += r.Object == ImageObject(fiColorKey) && r.Why == "colour-key mask";
    }
    EXPECT_EQ(stencil, 1);
    EXPECT_EQ(colorKey, 1);
    EXPECT_EQ(indexed, 1);
}

// Converts at full size, as no tag sets a percentage, and follows the colour JPEG of page 1: grey
// stays a JPEG, while both black-and-white methods end in 1-bit data, which JPEG cannot hold.
TEST_F(ReduceImages, ConversionsToGreyAndBlackAndWhite)
{
    struct Case {
        QByteArray settings;
        QString color;
        int bpc;
        QString enc;
    } cases[] = {
        {"<ccm>1</ccm>", "gray", 8, "jpeg"},
        {"<ccm>2</ccm>", "gray", 1, "image"},
        {"<ccm>3</ccm>", "gray", 1, "image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.toStdString());
        // The same name serves all cases, so from the second one on the run must replace an
        // existing output file.
        const QString out = dir + "/conv.pdf";
        ASSERT_TRUE(run(source, out, c.settings)) << lastError.toStdString();
        EXPECT_EQ(qpdfCheck(out), 0);
        const std::vector<TImageRow> listed = imageRows(out);
        const TImageRow* dct = rowOf(listed, fiDctRgb + 1, "image");
        ASSERT_NE(dct, nullptr);
        EXPECT_EQ(dct->color, c.color);
        EXPECT_EQ(dct->bpc, c.bpc);
        EXPECT_EQ(dct->enc, c.enc);
        EXPECT_EQ(dct->width, 240);
        // A 1-bit image is never converted; the stencil never touched.
        const TImageRow* oneBit = rowOf(listed, fiOneBit + 1, "image");
        ASSERT_NE(oneBit, nullptr);
        EXPECT_EQ(oneBit->bpc, 1);
        for (const TTweaksImageReport& r : report) {
            if (r.Object == ImageObject(fiOneBit) || r.Object == ImageObject(fiStencil)) {
                EXPECT_FALSE(r.Converted);
            }
        }
    }
}

// Compares pages and not image data, so a wrong mask, palette or /Decode shows even if the listing
// looks right. The first output is judged on images stored with Flate, the second on the JPEG
// ones.
TEST_F(ReduceImages, RenderedPagesStayCloseToTheSource)
{
    const QString lossless = dir + "/lossless.pdf", lossy = dir + "/lossy.pdf";
    ASSERT_TRUE(run(source, lossless, "<crp>50</crp><cim>4</cim>")) << lastError.toStdString();
    ASSERT_TRUE(run(source, lossy, "<crp>50</crp><lcq>3</lcq>")) << lastError.toStdString();
    // Draws all pages of a file in one mutool call, which puts the page number in place of %d, and
    // returns a function that loads a page by number. That function holds copies of folder and
    // tag, because tag refers to an argument that is gone once render has returned.
    const auto render = [&](const QString& file, const QString& tag) {
        const QString pattern = dir + "/" + tag + "-%d.png";
        // At 72 dpi a page is 240 by 180 pixels whatever the size of its image, so halved images
        // are scaled up again and Psnr gets two pictures of equal size.
        EXPECT_EQ(runProcess("mutool", {"draw", "-q", "-r", "72", "-o", pattern, file}).exitCode, 0);
        const QString folder = dir;
        return [folder, tag](int page) { return QImage(folder + "/" + tag + "-" + QString::number(page) + ".png"); };
    };
    const auto before = render(source, "src");
    const auto flate = render(lossless, "flate");
    const auto jpeg = render(lossy, "jpeg");
    for (int image : {int(fiFlateRgbSMask), int(fiIndexed), int(fiDecodeInverted), int(fiOptionalContent)}) {
        SCOPED_TRACE(image);
        // 30 dB allows a mean squared error of about 65, some 8 levels per sample. A page that was
        // not drawn loads as a null image and scores 0.
        EXPECT_GE(Psnr(before(image + 1), flate(image + 1)), 30.0);
    }
    for (int image : {int(fiDctRgb), int(fiDctGray)}) {
        SCOPED_TRACE(image);
        // JPEG loss comes on top of the resampling, so the limit is lower: 25 dB is about 14
        // levels.
        EXPECT_GE(Psnr(before(image + 1), jpeg(image + 1)), 25.0);
    }
}

// The password that opens the source must open the output too, and the images inside must still
// have been reduced.
TEST_F(ReduceImages, EncryptedFileStaysEncryptedAndReadable)
{
    const QString aes = dir + "/aes.pdf", out = dir + "/aes-half.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", source, aes}).exitCode, 0);
    ASSERT_TRUE(run(aes, out, "<crp>50</crp>", false, "user")) << lastError.toStdString();
    EXPECT_EQ(qpdfCheck(out, "user"), 0);
    // Revision 6 is the security handler of AES-256, so the output must keep the strength of the
    // source and not fall back to an older scheme.
    EXPECT_NE(runProcess("qpdf", {"--show-encryption", "--password=user", out}).out.indexOf("R = 6"), -1);
    const std::vector<TImageRow> listed = imageRows(out, "user");
    const TImageRow* row = rowOf(listed, fiDctRgb + 1, "image");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->width, 120);
    EXPECT_EQ(row->enc, "jpeg");
}

TEST_F(ReduceImages, InPlaceWithBackupsAndIntoAnotherFolder)
{
    const QByteArray original = readFileBytes(source);
    // In place, no backup: the file replaced, nothing beside it.
    ASSERT_TRUE(run(source, source, "<crp>50</crp>")) << lastError.toStdString();
    EXPECT_NE(readFileBytes(source), original);
    // The exact list shows that neither a backup nor a temporary file stays behind.
    EXPECT_EQ(filesIn(dir), QStringList{"Report.pdf"});
    EXPECT_EQ(qpdfCheck(source), 0);

    // The full-size bytes are put back so that the backup can be compared with them.
    ASSERT_TRUE(writeFileBytes(source, original));
    ::chmod(QFile::encodeName(source).constData(), 0640);
    ASSERT_TRUE(run(source, source, "<crp>50</crp>", true));
    EXPECT_EQ(readFileBytes(dir + "/Report.bak.pdf"), original);
    // Qt's permission flags are hexadecimal digits, not an octal mode: 0x0777 covers user, group
    // and others and leaves out the separate owner digit 0x7000. The rewritten file and its backup
    // must agree in them.
    EXPECT_EQ(QFileInfo(source).permissions() & 0x0777, QFileInfo(dir + "/Report.bak.pdf").permissions() & 0x0777);
    // The second run starts from the result of the first, so its backup must hold these bytes. The
    // name Report.bak.pdf is taken by then, and the older backup is kept by numbering the new one
    // [1].
    const QByteArray once = readFileBytes(source);
    ASSERT_TRUE(run(source, source, "<crp>50</crp>", true));
    EXPECT_EQ(readFileBytes(dir + "/Report.bak[1].pdf"), once);
    // The file itself and two backups.
    EXPECT_EQ(filesIn(dir).size(), 3);

    const QString other = dir + "/out";
    QDir().mkpath(other);
    ASSERT_TRUE(writeFileBytes(source, original));
    ASSERT_TRUE(run(source, other + "/Report.pdf", "<crp>50</crp>"));
    // With a target in another folder the source must stay as it was, byte for byte.
    EXPECT_EQ(readFileBytes(source), original);
    EXPECT_EQ(qpdfCheck(other + "/Report.pdf"), 0);
}

TEST_F(ReduceImages, CancelledOrFailedRunsLeaveTheSource)
{
    const QByteArray original = readFileBytes(source);
    // Run with backups as well, since a cancelled run may not leave a backup behind either.
    for (bool backup : {false, true}) {
        TPDFTweaks tweaks(openParams());
        // Object 43, in the middle of the image objects 40 to 49, so images lie on both sides of
        // the point where the run is cancelled.
        tweaks.CancelAfterObjects = ImageObject(fiIndexed);
        EXPECT_FALSE(tweaks.OptimizeFile(source, source, backup, optionsOf("<crp>50</crp>")));
        EXPECT_EQ(readFileBytes(source), original);
        EXPECT_EQ(filesIn(dir), QStringList{"Report.pdf"});
    }
    // A progress receiver's cancel counts alike.
    TPDFTweaks tweaks(openParams());
    // cancel is a reference the receiver writes into; it becomes true from position 3 on.
    tweaks.OnProgress = [](int32_t, int32_t position, bool& cancel, const auto&) { cancel = position >= 3; };
    EXPECT_FALSE(tweaks.OptimizeFile(source, dir + "/other.pdf", false, optionsOf("<crp>50</crp>")));
    EXPECT_EQ(filesIn(dir), QStringList{"Report.pdf"});

    // A target folder that cannot be made: nothing written, the source kept.
    const QString blocked = dir + "/blocked";
    // A plain file already has the folder's name, so making the folder fails for every user, root
    // included.
    ASSERT_TRUE(writeFileBytes(blocked, "a file, not a folder"));
    TPDFTweaks refused(openParams());
    EXPECT_FALSE(refused.OptimizeFile(source, blocked + "/Report.pdf", false, optionsOf("<crp>50</crp>")));
    EXPECT_FALSE(refused.LastError.isEmpty());
    EXPECT_EQ(readFileBytes(source), original);

    if (::geteuid() == 0)
        return; // root writes into a read-only folder
    const QString locked = dir + "/locked";
    QDir().mkpath(locked);
    ASSERT_TRUE(writeFileBytes(locked + "/Report.pdf", original));
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    TPDFTweaks failing(openParams());
    // Without write permission on the folder neither a backup nor a new file can be created in it.
    // The run must report that and leave the one file untouched.
    EXPECT_FALSE(failing.OptimizeFile(locked + "/Report.pdf", locked + "/Report.pdf", true, optionsOf("<crp>50</crp>")));
    EXPECT_FALSE(failing.LastError.isEmpty());
    EXPECT_EQ(readFileBytes(locked + "/Report.pdf"), original);
    // EXPECT does not return on failure, so the chmod after it still gives the folder its write
    // permission back, without which its files could not be deleted.
    EXPECT_EQ(filesIn(locked), QStringList{"Report.pdf"});
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

TEST_F(ReduceImages, SignedFileIsRewrittenOnlyWhenConfirmed)
{
    const QString signedFile = dir + "/Signed.pdf";
    ASSERT_TRUE(writeFileBytes(signedFile, ImagesFixturePdf(true)));
    const QByteArray original = readFileBytes(signedFile);
    // No ConfirmSignedRewrite is set here, and a signed file is then refused with an error that
    // mentions the signatures.
    TPDFTweaks refused(openParams());
    EXPECT_FALSE(refused.OptimizeFile(signedFile, signedFile, false, optionsOf("<crp>50</crp>")));
    EXPECT_TRUE(refused.LastError.contains("signatures"));
    EXPECT_EQ(readFileBytes(signedFile), original);
    TPDFTweaks confirmed(openParams());
    int asked = 0;
    // Counts the question and answers yes in one expression; the count must end at 1, so a single
    // file asks once.
    confirmed.ConfirmSignedRewrite = [&] { return ++asked > 0; };
    EXPECT_TRUE(confirmed.OptimizeFile(signedFile, signedFile, false, optionsOf("<crp>50</crp>")));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(qpdfCheck(signedFile), 0);
}

TEST(ReduceImagesSettings, TextBothWays)
{
    struct Case {
        QByteArray text;
        int colorConvert, grayConvert, quality, saveMode;
        double colorPercent;
    } cases[] = {
        {"<ccm>9</ccm>", 3, 0, 2, 0, 100},
        {"<ccm>-4</ccm><lcq>7</lcq>", 0, 0, 4, 0, 100},
        {"<crp>abc</crp><gcm>3</gcm><lcq>1</lcq><fsm>2</fsm>", 0, 2, 1, 2, 100},
        {"<crp> 37.5 </crp><gcm>2</gcm><gcm>9</gcm>", 0, 1, 2, 0, 37.5},
        {"<gcm>1</gcm><fsm>9</fsm>", 0, 0, 2, 2, 100},
    };
    // Numbers out of range go to the nearest end: ccm 9 becomes 3, ccm -4 becomes 0, lcq 7 becomes
    // 4 and fsm 9 becomes 2. Text that is no number leaves 100 percent, blanks around a number are
    // ignored, and of two gcm tags the first counts. The grey codes are not the list items: gcm 2
    // is item 1 and gcm 3 is item 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const TPDFTweaksSettings s = ParsePDFTweaksSettingsText(c.text);
        EXPECT_EQ(s.ColorConvert, c.colorConvert);
        EXPECT_EQ(s.GrayConvert, c.grayConvert);
        EXPECT_EQ(s.QualityIndex, c.quality);
        EXPECT_EQ(s.FileSaveMode, c.saveMode);
        EXPECT_EQ(s.ColorPercent, c.colorPercent);
    }
    // A missing save mode keeps the current one.
    EXPECT_EQ(ParsePDFTweaksSettingsText("", 1).FileSaveMode, 1);
    // The grey list's items and codes, one table both ways.
    for (int item = 0; item < 3; ++item)
        EXPECT_EQ(GrayConvertItemOfCode(GrayConvertCodeOfItem(item)), item);
    EXPECT_EQ(GrayConvertCodeOfItem(1), 2);
    TPDFTweaksSettings s;
    s.ByImageType = true;
    s.ColorPercent = 50;
    s.GrayPercent = 33.333;
    s.GrayConvert = 2;
    s.FileSaveMode = 1;
    s.QualityIndex = 4;
    const QByteArray text = PDFTweaksSettingsText(s);
    // The whole text is compared, so the order of the tags and the two decimals of percentages are
    // fixed. GrayConvert 2 is written as code 3.
    EXPECT_EQ(text, "<bit>1</bit><crp>50.00</crp><grp>33.33</grp><bwrp>100.00</bwrp><ccm>0</ccm><gcm>3</gcm>"
                    "<cim>0</cim><gim>0</gim><bwim>0</bwim><fsm>1</fsm><lcq>4</lcq>");
    const TPDFTweaksSettings back = ParsePDFTweaksSettingsText(text);
    EXPECT_EQ(back.GrayConvert, 2);
    // 33.333 was cut to two decimals on writing, so the way back gives 33.33. From then on text
    // and settings convert into each other without further loss, as the last check shows.
    EXPECT_EQ(back.GrayPercent, 33.33);
    EXPECT_EQ(PDFTweaksSettingsText(back), text);
}

// The settings text must not depend on the locale. Where printf would write 50,00 the text still
// has to hold 50.00, and reading 62.50 must not stop at the point and give 62.
TEST(ReduceImagesSettings, NumbersKeepTheirPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    TPDFTweaksSettings s;
    s.ColorPercent = 50;
    EXPECT_TRUE(PDFTweaksSettingsText(s).contains("<crp>50.00</crp>"));
    EXPECT_EQ(ParsePDFTweaksSettingsText("<crp>62.50</crp>").ColorPercent, 62.5);
}

TEST(ReduceImagesSettings, CommandLineOptionsAndTheKeepList)
{
    // Options arrive as text: an interpolation mode that is no number counts as 0, and an empty
    // quality gives the default index 2.
    TPDFTweaksCfg cfg;
    cfg.ConvertTo = "grayscale";
    cfg.ResamplePercentage = "50";
    cfg.InterpolationMode = "x";
    cfg.LossyCompressionQuality = "";
    TPDFTweaksOptions o;
    ParsePDFTweaksOptions(cfg, o);
    EXPECT_EQ(o.ColorConversion, tcGray);
    EXPECT_EQ(o.GrayConversion, tcNone); // grey has no grey conversion
    EXPECT_EQ(o.ColorScale, 50);
    // ByColorType is not set, so the one percentage applies to black-and-white images too.
    EXPECT_EQ(o.BWScale, 50);
    EXPECT_EQ(o.ColorInterpolation, 0);
    EXPECT_EQ(o.QualityIndex, 2);
    // From here each class has its own values. The same o is filled again, and BWScale must go
    // back from 50 to 100 because no percentage was given for that class.
    cfg.ByColorType = 1;
    cfg.ConvertGrayTo = "BW2";
    cfg.GrayResamplePercentage = "25";
    ParsePDFTweaksOptions(cfg, o);
    EXPECT_EQ(o.GrayConversion, tcBWAdaptive);
    EXPECT_EQ(o.GrayScale, 25);
    EXPECT_EQ(o.BWScale, 100);

    imaging::TReplaceSkipColorList keep;
    keep.AddColor(255, 0x1FFFFFFF, 5);
    for (int ccm = 0; ccm < 4; ++ccm) {
        TPDFTweaksSettings s;
        s.ColorConvert = ccm;
        const TPDFTweaksOptions run = OptionsFromSettings(s, &keep, nullptr);
        // The list of colours to keep is handed on for conversions 1 and 2 alone; with 0 and 3 the
        // pointer stays null although a list was given.
        EXPECT_EQ(run.KeepColors != nullptr, ccm == 1 || ccm == 2) << ccm;
    }
}

TEST_F(ReduceImages, ProbeReportsEachImage)
{
    const QString out = dir + "/probe.pdf";
    const ProcessResult r = runProbe({"reduce-images", source, out, "--settings", "<ccm>1</ccm>", "--keep", "FF0000:10",
                                      "--replace", "0000FF:00FF00:5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = probeJsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    // The last line sums up the run and the lines before it stand for one image each, which is why
    // the loop stops one short of the end.
    const QJsonObject end = lines.back();
    EXPECT_TRUE(end.value("result").toBool());
    int converted = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject& l = lines[i];
        if (l.value("object").toInt() == ImageObject(fiDctRgb)) {
            EXPECT_EQ(l.value("class").toString(), "color");
            // The inner parentheses are needed, as the macro would otherwise split its arguments
            // at the commas within the braces.
            EXPECT_EQ(l.value("from").toArray(), (QJsonArray{240, 180, "DCTDecode"}));
            EXPECT_EQ(l.value("to").toArray(), (QJsonArray{240, 180, "DCTDecode"}));
        }
        if (l.value("object").toInt() == ImageObject(fiColorKey)) {
            // A null "to" marks an image that was left as it is; the count below relies on this
            // too.
            EXPECT_TRUE(l.value("to").isNull());
        }
        converted += !l.value("to").isNull();
    }
    // The total the probe states must agree with the lines it printed.
    EXPECT_EQ(end.value("converted").toInt(), converted);
    EXPECT_GT(converted, 3);
    EXPECT_EQ(qpdfCheck(out), 0);
}

} // namespace
