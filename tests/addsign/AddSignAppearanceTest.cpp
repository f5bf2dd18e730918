// The add-signature window's appearance page, template commands and
// remembered settings, driven as a person uses them: pictures and PDF pages
// chosen and fitted into the preview, a colour picked from the preview and
// made transparent (the same pixels in the preview and in the signed file),
// load failures told, templates saved and opened again with every setting,
// digital IDs embedded, and the settings kept between runs without any
// password. Signed files are judged by pdfsig, pdfimages and pdftoppm.

#include "../signing/SigningFixtures.h"
#include "TransparencyFixtures.h"
#include "../support/PdfFixtures.h"
#include "../ui/UiTestSupport.h"

#include "core/config/IniCfgHelper.h"
#include "core/files/TempFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/SignStampImageObject.h"
#include "tools/signing/ui/AddSignatureForm.h"
#include "tools/signing/ui/DrawnBox.h"

#include <QAction>
#include <QBuffer>
#include <QColor>
#include <QComboBox>
#include <QRegularExpression>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace tessivo;
using namespace tessivo::signing;
using namespace tessivo::test;
namespace sig = tessivo::test::signing;

namespace {

// Builds a PDF with `count` pages of 200 by 100 points. Page i (from 0) takes object 3 + 2i and
// its content stream the object after it, so ten pages use objects 3 to 22. `extraCatalog` goes
// verbatim into the catalog dictionary.
QByteArray pagesPdf(int count, const QByteArray& extraCatalog = {})
{
    // The second entry stays empty until the loop has gathered the page references; it holds
    // object 2's place so that the page numbers counted from 3 come out right.
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R" + extraCatalog + ">>", {}};
    QByteArray kids;
    for (int i = 0; i < count; ++i) {
        // Page and content are appended in this order, one pair a round, so the number computed
        // here must keep step with the two appends below.
        const int page = 3 + 2 * i;
        kids += QByteArray::number(page) + " 0 R ";
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents " + QByteArray::number(page + 1)
                + " 0 R>>";
        // A filled box the wider the later the page: each page differs.
        objects << StreamObject("0 0 1 rg 0 0 " + QByteArray::number(100 + 9 * i) + " 100 re f");
    }
    // Fills the place kept for object 2, now that the list of kids is complete.
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + ">>";
    return BuildPdf(objects);
}

// Unpacks a zlib stream of unknown unpacked size by draining it in 64 KB pieces. Damaged or
// cut-off input is no failure here: what was unpacked up to that point is returned, and nothing at
// all if zlib cannot start. Bytes after the end of the stream are ignored.
QByteArray inflate(const QByteArray& data)
{
    QByteArray out;
    // Zeroed because zlib reads the allocator pointers before it does anything else; null ones
    // select its own allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    // The cast is there only because zlib's input pointer is not const; zlib does not write
    // through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    char buffer[65536];
    int r = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        // This is zlib's two-argument function, not a recursion: the helper of the same name hides
        // it from ordinary lookup, but the global type of the `z` argument brings it back in.
        r = inflate(&z, Z_NO_FLUSH);
        // Appended before the result is looked at, so the last piece is kept both at the end of
        // the stream and when an error stops the loop.
        out.append(buffer, int(sizeof buffer - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return out;
}

class AddSignAppearance : public ::testing::Test {
protected:
    // Gives each test its own folder, with the certificate store, temporary files, window report
    // and configuration all inside it. The environment variables must be set before a window is
    // opened or the probe is run, since both are meant to work on these folders.
    void SetUp() override
    {
        ensureApplication();
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        // The counter keeps the tests of one process apart; a folder left by an earlier run under
        // the same number is removed first.
        dir = testTempDir() + QStringLiteral("/appearance%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/store"));
        // A temporary folder of this test's own: what is left in it is ours.
        ASSERT_TRUE(QDir().mkpath(dir + "/tmp"));
        qputenv("TMPDIR", (dir + "/tmp").toUtf8());
        report = dir + "/report.jsonl";
        config = dir + "/config";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        qputenv("TESSIVO_CONFIG_ROOT", config.toUtf8());
        pdf::TCertStore::SetMyStoreFolder(dir + "/store");
    }
    // Takes back the folders that SetUp redirected. Tests that point the configuration root or the
    // store somewhere else halfway through rely on this too, and need not restore them.
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        qunsetenv("TESSIVO_CONFIG_ROOT");
        qunsetenv("TMPDIR");
        pdf::TCertStore::SetMyStoreFolder(QString());
    }

    // Writes a fixture into the test's folder and hands back its full path. A failed write is
    // recorded but does not stop the test, as a function that returns a value cannot use the
    // ASSERT macros.
    QString file(const QString& leaf, const QByteArray& bytes)
    {
        const QString path = dir + '/' + leaf;
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
    // Without a format Qt takes it from the file's suffix, so `leaf` needs one that Qt can write.
    QString picture(const QString& leaf, const QImage& image, const char* format = nullptr)
    {
        const QString path = dir + '/' + leaf;
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // Opens the window on the given files and returns once it is really on the screen, so that
    // geometry and preview can be read. The caller owns the window; several tests end a block to
    // destroy it before they look at what it left behind.
    std::unique_ptr<TAddSignatureForm> open(const QStringList& files)
    {
        auto form = std::make_unique<TAddSignatureForm>();
        TAddSignCfg cfg;
        cfg.Files = files;
        cfg.RunDirectly = 1;
        EXPECT_TRUE(form->ApplyConfig(cfg));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // Runs one driver step. A step that fails marks the test as failed with the driver's reason,
    // but the steps after it still run.
    void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }

    // Waits for the window's timers (file chooser, page change, repaint).
    void idle(QWidget& w)
    {
        // The window carries its own "busy" property while work is pending; the wait gives up
        // after 20 seconds and records a failure.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.property("busy").toBool(); }, 20000));
    }

    // Chooses the graphic as a person does: the appearance page, the
    // graphic's radio button (the chooser opens by itself) or the button.
    void choose(TAddSignatureForm& f, const QString& path)
    {
        step(f, {{"set", QJsonObject{{"OptionsPageControl", f.OptionsPageControl->indexOf(f.TabSheet2)}}}});
        // The answer for the file chooser is handed over before the click that opens the chooser;
        // there is no later moment to give it.
        step(f, {{"file", path}});
        // Clicking a radio button that is already checked changes nothing and so opens no chooser.
        // From the second picture on, the button beside it has to be used.
        if (!f.GraphicImageFile->isChecked())
            step(f, {{"click", "GraphicImageFile"}});
        else
            step(f, {{"click", "ChooseGraphicImageFileBtn"}});
        // Callers look at the preview and the controls right after this, so the loading has to be
        // finished here.
        idle(f);
    }

    // A snapshot of the controls: it does not follow the window, so it has to be taken again after
    // a step that may change something.
    QJsonObject controls(TAddSignatureForm& f)
    {
        return TWindowDriver::ControlsState(&f);
    }

    // Reads the whole report again on each call, and an empty `kind` selects all messages. Tests
    // that count the messages of one action remove the report file just before that action.
    QList<QJsonObject> messages(const QString& kind = {}) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            if (kind.isEmpty() || m.value("kind").toString() == kind)
                out << m;
        return out;
    }

    // The pixel of the preview at the centre of the picture's column c.
    QRgb previewAtColumn(TAddSignatureForm& f, int c)
    {
        // The rectangle is where the picture lies inside the preview, in the bitmap's own
        // coordinates, so it can be used for `PreviewBitmap()` as it is.
        const QJsonObject rect = controls(f).value("PaintBox1").toObject().value("rect").toObject();
        const int w = rect.value("width").toInt(), h = rect.value("height").toInt();
        const int columns = int(std::size(kDistances));
        // `c` is an index into `kDistances`, not a distance. Multiplying before dividing keeps the
        // rounding to one step: with eight columns in a picture 160 wide, column 3 is read at 7 *
        // 160 / 16 = 70 from the left edge, the middle of 60 to 80.
        const int x = rect.value("x").toInt() + (2 * c + 1) * w / (2 * columns);
        return f.PreviewBitmap().pixel(x, rect.value("y").toInt() + h / 2);
    }

    // The middle of the picture as it lies in the preview, not the middle of the preview itself.
    QPoint centre(TAddSignatureForm& f)
    {
        const QJsonObject rect = controls(f).value("PaintBox1").toObject().value("rect").toObject();
        return {rect.value("x").toInt() + rect.value("width").toInt() / 2,
                rect.value("y").toInt() + rect.value("height").toInt() / 2};
    }

    QString dir, report, config;
    // Shared by all tests of the fixture and of the fixtures derived from it, so no two of them in
    // one process get the same folder.
    static inline int counter = 0;
};

// ---- one tolerance rule --------------------------------------------------------------------

TEST(AddSignTransparency, ThePreviewAndTheOutputClearTheSamePixels)
{
    // A plain test without the fixture, so it makes its own folder and sets the temporary folder
    // itself.
    ensureApplication();
    const QString dir = testTempDir() + "/transparency";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString in = dir + "/distances.png";
    ASSERT_TRUE(distancePicture().save(in));
    ASSERT_TRUE(QDir().mkpath(dir + "/tmp"));
    // Set before the probe runs, because the temporary copy is expected below to lie in the folder
    // `GetTempFolder()` names.
    qputenv("TMPDIR", (dir + "/tmp").toUtf8());
    // The limit is inclusive: tolerance 50 clears distance 50 but not 51, and 100 clears 51 but
    // not 110. Tolerance 0 clears the key colour alone.
    const struct {
        int tolerance;
        QList<int> cleared;
    } cases[] = {{0, {0}}, {50, {0, 49, 50}}, {100, {0, 49, 50, 51}}, {221, {0, 49, 50, 51, 110, 111, 221}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        const QString out = dir + QStringLiteral("/out%1.png").arg(c.tolerance);
        const QString preview = dir + QStringLiteral("/preview%1.png").arg(c.tolerance);
        // One run of the probe writes both the output and the preview from the same colour and
        // tolerance, so the two pictures can be compared column by column.
        const ProcessResult r = runProbe({"sigtemplate", "transparent", in, "#141414", QString::number(c.tolerance),
                                          out, "--preview", preview});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject made = QJsonDocument::fromJson(r.out).object();
        const QImage written(out), shown(preview);
        ASSERT_FALSE(written.isNull());
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(written.size(), distancePicture().size()) << "the output has the picture's own size";
        EXPECT_EQ(clearedColumns(written), c.cleared);
        // Compared with the written picture and not just with the table, so a failure tells
        // whether the two ways of clearing have drifted apart.
        EXPECT_EQ(clearedColumns(shown), clearedColumns(written)) << "the preview shows what is written";
        // Every other pixel is opaque and keeps its colour.
        const QImage argb = written.convertToFormat(QImage::Format_ARGB32);
        // `col` is the column's index while `cleared` lists distances, hence the lookup through
        // `kDistances`.
        for (int col = 0; col < int(std::size(kDistances)); ++col)
            if (!c.cleared.contains(kDistances[col])) {
                // One pixel stands for the column, its first in the top row. The alpha is forced
                // only on the expected side, so a kept pixel that came out partly transparent
                // fails.
                EXPECT_EQ(argb.pixel(col * kColumn, 0), atDistance(kDistances[col]) | 0xFF000000u);
            }
        // The run's PNG: a private, unpredictable file that is gone with
        // the picture.
        const QString temporary = made.value("temporary").toString();
        EXPECT_TRUE(temporary.startsWith(GetTempFolder())) << temporary.toStdString();
        // Owner may read and write, nobody else may do anything: the copy holds a person's
        // signature picture in a shared temporary folder.
        EXPECT_EQ(made.value("mode").toString(), "0600");
        EXPECT_EQ(made.value("imageFile").toString(), temporary) << "the run reads the transparent copy";
        // The object still remembers the chosen file while it reads from the copy; without that it
        // could not go back to it after the run.
        EXPECT_EQ(made.value("original").toString(), in);
        EXPECT_FALSE(QFileInfo::exists(temporary));
    }
    qunsetenv("TMPDIR");
}

// Follows one picture object through its life: a transparent copy made and dropped, a second copy
// left for the destructor, and a preview changed and restored. A second object shows what happens
// with nothing to restore and with a file that is missing.
TEST(AddSignTransparency, ThePictureObjectForgetsItsCopyWhenGivenAFileAndWhenFreed)
{
    ensureApplication();
    const QString dir = testTempDir() + "/transparencyobject";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString in = dir + "/p.png";
    ASSERT_TRUE(distancePicture().save(in));
    // Declared outside the block because it is needed after the object has been destroyed.
    QString temporary;
    {
        TSignStampImageObject o(nullptr, 8);
        o.SetImageFileName(in);
        QString why;
        // With `false` the function works on the image file and makes a transparent copy; with
        // `true`, further down, it changes the preview bitmap in memory.
        ASSERT_TRUE(ApplyTransparentColor(o, RgbToColor(kKey), 10, false, &why)) << why.toStdString();
        temporary = o.FTempPNGFile;
        ASSERT_TRUE(QFileInfo::exists(temporary));
        EXPECT_EQ(o.ImageFileName, temporary);
        // After the run the original comes back and the copy goes.
        o.RestoreOriginalImageFile();
        EXPECT_EQ(o.ImageFileName, in);
        EXPECT_TRUE(o.FTempPNGFile.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(temporary));
        // A second copy is made on purpose and not restored, so that a file is still there when
        // the block ends and the destructor has something to remove.
        ASSERT_TRUE(ApplyTransparentColor(o, RgbToColor(kKey), 10, false, &why));
        temporary = o.FTempPNGFile;
        // A preview is kept whole: restoring gives back the untouched bitmap.
        o.Preview = distancePicture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage untouched = o.Preview;
        // The first change of the preview, with tolerance 60, clears the columns at distances 0,
        // 49, 50 and 51.
        ASSERT_TRUE(ApplyTransparentColor(o, RgbToColor(kKey), 60, true));
        EXPECT_NE(o.Preview, untouched);
        // Going from 60 down to 0 shows where the work starts. On the bitmap already changed, the
        // columns 49 to 51 would stay clear; from the untouched copy only column 0 is cleared.
        ASSERT_TRUE(ApplyTransparentColor(o, RgbToColor(kKey), 0, true));
        EXPECT_EQ(clearedColumns(o.Preview), QList<int>{0}) << "a lower tolerance starts from the backup";
        EXPECT_TRUE(RestorePreviewBitmap(o));
        EXPECT_EQ(o.Preview, untouched);
    }
    EXPECT_FALSE(QFileInfo::exists(temporary)) << "freed with the object";
    TSignStampImageObject none(nullptr, 8);
    // No preview was ever changed on this object, so there is no backup and the call reports that
    // it restored nothing.
    EXPECT_FALSE(RestorePreviewBitmap(none));
    none.SetImageFileName(dir + "/missing.png");
    QString why;
    EXPECT_FALSE(ApplyTransparentColor(none, RgbToColor(kKey), 10, false, &why));
    // The reason has to name the file, since it is what a person gets to read.
    EXPECT_TRUE(why.contains("missing.png")) << why.toStdString();
}

// ---- the appearance page ---------------------------------------------------------------------

TEST_F(AddSignAppearance, TheControlsFollowThePicture)
{
    // Small solid pictures of the same size: one without alpha, one half transparent throughout,
    // and one with a palette.
    QImage rgb(40, 20, QImage::Format_RGB32);
    rgb.fill(qRgb(200, 30, 30));
    QImage rgba(40, 20, QImage::Format_ARGB32);
    rgba.fill(qRgba(200, 30, 30, 128));
    // A palette PNG with one transparent entry carries a tRNS chunk.
    QImage indexed(40, 20, QImage::Format_Indexed8);
    // Entry 0 is fully transparent and entry 1 opaque red. Only the corner pixel uses entry 0, so
    // a single transparent pixel must be enough for the picture to count as transparent.
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(200, 30, 30)});
    indexed.fill(1);
    indexed.setPixel(0, 0, 0);
    QImage gif = indexed;
    const QString tiff = dir + "/three.tif";
    {
        // Three pages made by ImageMagick when it is there, else skipped.
        const QString a = picture("t1.png", rgb);
        // The middle page is blue between two red ones, so that turning to page 2 later changes
        // the colour at the centre.
        QImage blue = rgb;
        blue.fill(Qt::blue);
        const QString b = picture("t2.png", blue);
        const ProcessResult r = runProcess("convert", {a, b, a, tiff});
        if (r.exitCode != 0)
            GTEST_SKIP() << "ImageMagick's convert is needed for the TIFF fixture";
    }
    const QString gifFile = dir + "/t.gif";
    if (runProcess("convert", {picture("g.png", indexed), gifFile}).exitCode != 0)
        GTEST_SKIP() << "ImageMagick's convert is needed for the GIF fixture";
    const struct {
        const char* name;
        QString path;
        // Whether the controls for a transparent colour are offered: for the pictures without
        // transparency of their own, and not for PDF pages.
        bool group;
        int pages;
        const char* label;
    } cases[] = {
        {"RGB PNG", picture("rgb.png", rgb), true, 1, "Image"},
        {"RGBA PNG", picture("rgba.png", rgba), false, 1, "Image"},
        {"tRNS PNG", picture("trns.png", indexed), false, 1, "Image"},
        {"transparent GIF", gifFile, false, 1, "Image"},
        {"BMP", picture("b.bmp", rgb, "BMP"), true, 1, "Image"},
        {"3-page TIFF", tiff, true, 3, "Image"},
        {"10-page PDF", file("ten.pdf", pagesPdf(10)), false, 10, "Page"},
        {"1-page PDF", file("one.pdf", pagesPdf(1)), false, 1, "Page"},
    };
    // One window serves all the cases, so each case also checks that the state of the picture
    // before it is gone; the one-page PDF, for example, must hide the page control that the
    // ten-page one showed.
    auto f = open({file("doc.pdf", sig::OnePagePdf())});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choose(*f, c.path);
        ASSERT_NE(f->AppearanceObject(), nullptr);
        const QJsonObject s = controls(*f);
        EXPECT_EQ(s.value("SetTransparencyGroupBox").toObject().value("visible").toBool(), c.group);
        // The page control is hidden for a single page, yet its maximum is still set to the number
        // of pages.
        EXPECT_EQ(s.value("PageNum").toObject().value("visible").toBool(), c.pages > 1);
        EXPECT_EQ(s.value("PageNum").toObject().value("max").toInt(), c.pages);
        EXPECT_EQ(s.value("PageNum").toObject().value("text").toString(), "1");
        // The label goes with the page control, so its text is checked only when there is more
        // than one page.
        if (c.pages > 1) {
            EXPECT_EQ(f->PageImageLabel->text(), c.label);
        }
        // The graphic is fitted into the preview: something is drawn.
        const QJsonObject rect = s.value("PaintBox1").toObject().value("rect").toObject();
        EXPECT_GT(rect.value("width").toInt(), 10);
        EXPECT_GT(rect.value("height").toInt(), 10);
        // Cut down to the picture's rectangle, so that the white canvas around it does not weigh
        // in the count below.
        const QImage shown = f->PreviewBitmap().copy(rect.value("x").toInt(), rect.value("y").toInt(),
                                                     rect.value("width").toInt(), rect.value("height").toInt());
        int coloured = 0;
        // A grey value under 200 counts as drawn: opaque red gives 88, and half transparent red
        // over white about 171. The first PDF page has its box on half of its area, so asking for
        // a quarter leaves room for it.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                coloured += qGray(shown.pixel(x, y)) < 200 ? 1 : 0;
        EXPECT_GT(coloured, shown.width() * shown.height() / 4) << "the picture is shown";
    }
    // Another page is shown after the page change's delay.
    choose(*f, tiff);
    const QRgb firstPage = f->PreviewBitmap().pixel(centre(*f));
    step(*f, {{"set", QJsonObject{{"PageNum", 2}}}});
    // The new page is drawn only after a delay; read at once, the bitmap could still show page 1.
    idle(*f);
    EXPECT_NE(f->PreviewBitmap().pixel(centre(*f)), firstPage);
    // A template's page 12 of a 10-page PDF shows page 10.
    TSignTemplate t;
    // The template comes in directly through `ApplyTemplate`, because the page control would not
    // accept a 12 with a maximum of 10 from the user's side.
    t.AppearanceType = 1;
    t.AppearanceGraphicFilename = dir + "/ten.pdf";
    t.GraphicPageIndex = 12;
    f->ApplyTemplate(t);
    // The index is brought down to the last page instead of being refused, and the control shows
    // the page that is really drawn.
    EXPECT_EQ(f->PageNum->value(), 10);
    EXPECT_EQ(f->PageNum->maximum(), 10);
    EXPECT_TRUE(f->PageNum->isVisibleTo(f.get()));
}

// Goes through a pick from start to end: a press beside the picture, a press on it, a change of
// the tolerance, two ways to give a pick up, and what becomes of the colour when a picture is
// chosen again.
TEST_F(AddSignAppearance, AColourIsPickedFromThePreviewAndAPickCanBeGivenUp)
{
    // `scaled` without a mode repeats pixels and does not blend them, so the enlarged columns keep
    // their exact distances from the key colour.
    const QString png = picture("distances.png", distancePicture().scaled(24 * 8, 4 * 8));
    auto f = open({file("doc.pdf", sig::OnePagePdf())});
    choose(*f, png);
    ASSERT_TRUE(f->SetTransparencyGroupBox->isVisibleTo(f.get()));
    EXPECT_EQ(controls(*f).value("TransparentColorView").toObject().value("color").toString(), "none");
    // Set before any colour is picked, so the pick itself has to use it.
    step(*f, {{"set", QJsonObject{{"TransparentColorTolerance", 50}}}});
    // Read once and used for all later presses; this relies on the picture keeping its place in
    // the preview throughout the test.
    const QJsonObject rect = controls(*f).value("PaintBox1").toObject().value("rect").toObject();
    const int x0 = rect.value("x").toInt(), y = rect.value("y").toInt() + rect.value("height").toInt() / 2;
    const int columnWidth = rect.value("width").toInt() / int(std::size(kDistances));
    // A press outside the picture picks nothing; the pick goes on.
    step(*f, {{"click", "SetTransparentColorBtn"}});
    EXPECT_TRUE(f->Picking());
    // Point 1, 1 lies in the margin, as the picture does not start at the corner of the preview.
    step(*f, {{"point", QJsonObject{{"on", "PaintBox1"}, {"x", 1}, {"y", 1}}}});
    EXPECT_TRUE(f->Picking());
    // The first column's colour: the key.
    step(*f, {{"point", QJsonObject{{"on", "PaintBox1"}, {"x", x0 + columnWidth / 2}, {"y", y}}}});
    EXPECT_FALSE(f->Picking());
    EXPECT_EQ(controls(*f).value("TransparentColorView").toObject().value("color").toString(), "#141414");
    EXPECT_TRUE(controls(*f).value("ZoomViewPanel").toObject().value("visible").toBool()) << "the magnifier shows";
    EXPECT_TRUE(f->ShowFancyCanvasBtn->isChecked()) << "the checkerboard shows what is transparent";
    // Columns at distances 0, 49 and 50 show the checkerboard, the others
    // their colours.
    for (int c = 0; c < int(std::size(kDistances)); ++c) {
        SCOPED_TRACE(kDistances[c]);
        const QRgb p = previewAtColumn(*f, c);
        // Which of the two checkerboard colours is found depends on where the column's centre
        // falls, so either of them will do.
        if (kDistances[c] <= 50) {
            EXPECT_TRUE(p == pdf::engine::kCheckerboardLight || p == pdf::engine::kCheckerboardDark) << std::hex << p;
        } else {
            EXPECT_EQ(p | 0xFF000000u, atDistance(kDistances[c]) | 0xFF000000u);
        }
    }
    // A lower tolerance is applied at once, from the untouched preview.
    step(*f, {{"set", QJsonObject{{"TransparentColorTolerance", 0}}}});
    // Column 1 has distance 49 and was clear under tolerance 50. Its colour can come back only
    // from the untouched preview, as the changed one no longer has it.
    EXPECT_EQ(previewAtColumn(*f, 1) | 0xFF000000u, atDistance(49) | 0xFF000000u);
    // The right button and Esc give a pick up; the window stays.
    for (const QJsonObject& giveUp : {QJsonObject{{"point", QJsonObject{{"on", "PaintBox1"}, {"x", x0 + 2}, {"y", y},
                                                                           {"button", "right"}}}},
                                      QJsonObject{{"key", "Escape"}}}) {
        // The first round begins with the colour picked above, the second with none.
        step(*f, {{"click", "SetTransparentColorBtn"}});
        ASSERT_TRUE(f->Picking());
        step(*f, giveUp);
        EXPECT_FALSE(f->Picking());
        // Giving up leaves no colour at all; the one picked earlier does not come back.
        EXPECT_EQ(f->TransparentColor().Value, clNone);
        // Esc normally closes a dialog, so during a pick it must be used up by the pick.
        EXPECT_TRUE(f->isVisible());
    }
    // The same picture chosen again keeps a colour, a new one starts without.
    step(*f, {{"click", "SetTransparentColorBtn"}});
    step(*f, {{"point", QJsonObject{{"on", "PaintBox1"}, {"x", x0 + columnWidth / 2}, {"y", y}}}});
    ASSERT_NE(f->TransparentColor().Value, clNone);
    // The colour belongs to the picture's path: choosing the same file again keeps it, while the
    // file chosen after this one starts with none.
    choose(*f, png);
    EXPECT_EQ(QColor(ColorToRgb(f->TransparentColor())).name(), "#141414");
    choose(*f, picture("other.png", distancePicture()));
    EXPECT_EQ(f->TransparentColor().Value, clNone);
}

TEST_F(AddSignAppearance, LoadFailuresAreToldAndNothingIsDrawn)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = file("plain.pdf", pagesPdf(2));
    const QString locked = dir + "/locked.pdf";
    // A user password is set, not just an owner password, so the file cannot even be opened
    // without it.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", plain, locked}).exitCode, 0);
    const struct {
        const char* name;
        QString path;
        const char* reason;
    } cases[] = {
        {"missing", dir + "/missing.png", "does not exist"},
        {"garbage PNG", file("garbage.png", "this is no picture"), "cannot be read"},
        {"PDF with a password", locked, "password"},
        {"damaged PDF", file("damaged.pdf", "%PDF-1.4\nnothing here\n"), ""},
    };
    auto f = open({file("doc.pdf", sig::OnePagePdf())});
    const QString good = picture("good.png", distancePicture());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good picture is loaded first, so that each failure has to take a shown picture away;
        // an empty preview would prove nothing.
        choose(*f, good);
        ASSERT_NE(f->AppearanceObject(), nullptr);
        // Starts the report afresh, so that exactly one error can be asked for below.
        QFile::remove(report);
        choose(*f, c.path);
        EXPECT_EQ(f->AppearanceObject(), nullptr);
        const QList<QJsonObject> errors = messages("error");
        ASSERT_EQ(errors.size(), 1);
        const QString text = errors.first().value("text").toString();
        EXPECT_TRUE(text.contains(c.path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive)) << text.toStdString();
        // Only the white canvas and its frame.
        const QImage shown = f->PreviewBitmap().copy(5, 5, f->PreviewBitmap().width() - 10,
                                                     f->PreviewBitmap().height() - 10);
        // Each third pixel in both directions is enough to find a remaining picture. The ASSERT
        // ends the test at the first coloured pixel instead of reporting thousands of them.
        for (int yy = 0; yy < shown.height(); yy += 3)
            for (int xx = 0; xx < shown.width(); xx += 3)
                ASSERT_EQ(shown.pixel(xx, yy) | 0xFF000000u, 0xFFFFFFFFu) << xx << "," << yy;
        EXPECT_FALSE(f->SetTransparencyGroupBox->isVisibleTo(f.get()));
    }
}

// ---- templates -------------------------------------------------------------------------------------

class AddSignTemplates : public AddSignAppearance {
protected:
    // Has the probe read a template file and returns its content as JSON. `extra` is used only
    // when `sig` is empty, as for the last used settings; with a file given it is ignored.
    QJsonObject dump(const QString& sig, const QStringList& extra = {})
    {
        const ProcessResult r = runProbe(QStringList{"sigtemplate", "dump"} + (sig.isEmpty() ? extra : QStringList{sig}));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }
    // Opens a PKCS#12 file through the combo's last item.
    void openPfx(TAddSignatureForm& f, const QString& pfx, const QString& password)
    {
        // Both answers, the file and then its password, are in place before the combo's last item
        // opens the chooser. The item's index is worked out at that moment, since it moves when
        // IDs are added to the list.
        step(f, {{"file", pfx}});
        step(f, {{"input", password}});
        step(f, {{"set", QJsonObject{{"CertsListComboBox", f.CertsListComboBox->count() - 1}}}});
    }
    // The save dialog's answer, then the answers of what it asks next.
    void saveTemplate(TAddSignatureForm& f, const QString& sig, bool embed = false, const QList<QJsonObject>& then = {})
    {
        // The dialog's path and its embed box are one answer. The further answers are queued in
        // the order in which they will be asked, and the click comes last because it uses them all
        // up.
        step(f, {{"file", sig}, {"check", embed}});
        for (const QJsonObject& answer : then)
            step(f, answer);
        step(f, {{"click", "SaveTemplate"}});
    }
    void openTemplate(TAddSignatureForm& f, const QString& sig)
    {
        step(f, {{"file", sig}});
        step(f, {{"click", "TemplateOpen"}});
        idle(f);
    }
    // The window set up in every setting a template keeps.
    void fillEverything(TAddSignatureForm& f, const QString& png)
    {
        // The name has a letter outside ASCII, so the template and the settings are also checked
        // for keeping the encoding.
        step(f, {{"set", QJsonObject{{"SignersName", QString::fromUtf8("Jos\u00e9 Signer")}}}});
        step(f, {{"set", QJsonObject{{"SignersReason", "Approved"}}}});
        step(f, {{"set", QJsonObject{{"SignersLocation", "Lisbon"}}}});
        step(f, {{"set", QJsonObject{{"SignersContactInfo", "jose@example.org"}}}});
        step(f, {{"set", QJsonObject{{"SignHashAlg", 2}}}});
        // The tab is switched before its controls are set, as a person would have to do.
        step(f, {{"set", QJsonObject{{"OptionsPageControl", 1}}}});
        step(f, {{"set", QJsonObject{{"PosPageNumber", "1-3"}}}});
        step(f, {{"set", QJsonObject{{"SignatureWidth", "61"}}}});
        step(f, {{"set", QJsonObject{{"SignatureHeight", "23"}}}});
        step(f, {{"click", "SpeedButton3"}});
        step(f, {{"set", QJsonObject{{"SignatureXOffset", "4"}}}});
        step(f, {{"set", QJsonObject{{"SignatureYOffset", "-5"}}}});
        step(f, {{"set", QJsonObject{{"RelativeToKeyword", true}}}});
        step(f, {{"set", QJsonObject{{"RelativeSearchKeywordEdit", "Total"}}}});
        // The unit is a menu entry, so its action is triggered directly and not through a driver
        // step.
        f.UnitItems[TSignTemplate::uCM]->trigger();
        step(f, {{"set", QJsonObject{{"FileSaveMode", 1}}}});
        step(f, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
        step(f, {{"set", QJsonObject{{"AddTimeStamp", true}}}});
        // An address on the local machine, so a test that wrongly asked for a time stamp would not
        // reach out to the network.
        step(f, {{"set", QJsonObject{{"TSAUrl", "http://127.0.0.1:9/tsa"}}}});
        step(f, {{"set", QJsonObject{{"TSAUserName", "stamper"}}}});
        step(f, {{"set", QJsonObject{{"TSAPassword", kTsaPassword}}}});
        choose(f, png);
        // Under 49, the nearest other distance in the picture, so only the key colour is cleared.
        step(f, {{"set", QJsonObject{{"TransparentColorTolerance", 30}}}});
        step(f, {{"click", "SetTransparentColorBtn"}});
        const QPoint c = centre(f);
        const QJsonObject rect = controls(f).value("PaintBox1").toObject().value("rect").toObject();
        // Two pixels inside the left edge is still the first column, which has the key colour.
        step(f, {{"point", QJsonObject{{"on", "PaintBox1"}, {"x", rect.value("x").toInt() + 2}, {"y", c.y()}}}});
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on with
        // the window half set up.
        ASSERT_EQ(QColor(ColorToRgb(f.TransparentColor())).name(), "#141414");
    }

    // A distinctive text, so that finding it in a file can only mean that the password was written
    // there.
    static inline const QString kTsaPassword = QStringLiteral("Tsa-Zq8-s3cret");
};

// A round trip: everything is set, saved as the first template, opened in a window that remembers
// nothing, and saved again as the second. The two files must then hold the same properties.
TEST_F(AddSignTemplates, ASavedTemplateOpenedInAFreshConfigurationGivesEverySettingBack)
{
    const QString png = picture("look.png", distancePicture().scaled(24 * 4, 4 * 4));
    const QString a = dir + "/a.sig", b = dir + "/b.sig";
    {
        auto f = open({file("doc.pdf", sig::OnePagePdf())});
        fillEverything(*f, png);
        saveTemplate(*f, a);
        ASSERT_TRUE(QFileInfo::exists(a));
        EXPECT_EQ(f->TemplateOpen->toolTip(), a);
        ASSERT_EQ(f->RecentTemplatesPopupMenu->actions().size(), 1);
        EXPECT_EQ(f->RecentTemplatesPopupMenu->actions().first()->text(), a);
    }
    // Read by the probe and not by the window, so the saved file itself is checked before it is
    // opened again.
    const QJsonObject first = dump(a).value("properties").toObject();
    EXPECT_EQ(first.value("SignersName").toString(), QString::fromUtf8("Jos\u00e9 Signer"));
    EXPECT_EQ(first.value("AppearanceType").toInt(), 1);
    EXPECT_EQ(first.value("AppearanceGraphicFilename").toString(), png);
    // The tolerance belongs with the picked colour; without it the reopened picture would be
    // cleared differently.
    EXPECT_EQ(first.value("TransparentColorTolerance").toInt(), 30);
    // Nothing switched the checkerboard on directly; picking the transparent colour did that, and
    // the template keeps the result.
    EXPECT_EQ(first.value("PatternedCanvas").toBool(), true);
    EXPECT_EQ(first.value("RelativeKeyword").toString(), "Total");
    EXPECT_EQ(first.value("SignPosPagesList").toString(), "1-3");
    EXPECT_EQ(first.value("TSAUserName").toString(), "stamper");
    EXPECT_EQ(first.value("TSAPassword").toString(), "") << "a password is never written";
    EXPECT_EQ(first.value("EmbedResources").toBool(), false);
    // A fresh configuration: nothing remembered, the template alone.
    qputenv("TESSIVO_CONFIG_ROOT", (dir + "/fresh").toUtf8());
    // The path is given again without writing the file anew; only the configuration differs from
    // the first window.
    auto g = open({dir + "/doc.pdf"});
    openTemplate(*g, a);
    EXPECT_EQ(g->PendingGraphic(), png) << "loaded when the appearance page is shown";
    // Showing the page makes the window load the picture it has only noted so far. Without this
    // there would be no picture object to look at next.
    step(*g, {{"set", QJsonObject{{"OptionsPageControl", g->OptionsPageControl->indexOf(g->TabSheet2)}}}});
    ASSERT_NE(g->AppearanceObject(), nullptr);
    EXPECT_EQ(QColor(ColorToRgb(g->TransparentColor())).name(), "#141414");
    saveTemplate(*g, b);
    const QJsonObject second = dump(b).value("properties").toObject();
    // The fixed count catches a setting lost from both files, which a comparison of the two could
    // not see. It has to be raised when a template gains a property.
    EXPECT_EQ(second.size(), 32);
    // The loop names the property that differs; the comparison after it also catches a property
    // that only the second file has.
    for (auto it = first.begin(); it != first.end(); ++it)
        EXPECT_EQ(second.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(second, first);
}

// Embeds an ID from the certificate store in three attempts: one cancelled, one with an export
// that cannot be written, and one that works. The result is then opened where that store is not
// available.
TEST_F(AddSignTemplates, EmbeddingAStoreIdAsksForAPasswordAndAFailureSavesNothing)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const ProcessResult made = runProbe({"cert", "create", "--store", dir + "/store", "--subject", "CN=Stored Signer",
                                         "--key", "2048", "--sigalg", "1", "--usage", "0", "--password", "spw"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    auto f = open({file("doc.pdf", sig::OnePagePdf())});
    ASSERT_EQ(f->CertsListComboBox->currentText(), "Stored Signer");
    // The store's own password, needed to get at the key; the template gets a different one below.
    step(*f, {{"set", QJsonObject{{"PFXPasswordEdit", "spw"}}}});
    // Compared again after the successful save. Files that were there before do not matter, only
    // one left over by the export.
    const QStringList tempsBefore = QDir(GetTempFolder()).entryList({"*.tmp"});
    // An empty password asks again; Cancel saves nothing.
    const QString cancelled = dir + "/cancelled.sig";
    saveTemplate(*f, cancelled, true, {{{"input", ""}}, {{"cancel", true}}});
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    // One request for the empty answer and one for the cancelled one. The report has not been
    // cleared since the test began, so this also shows that nothing else was asked before.
    ASSERT_EQ(messages("input").size(), 2);
    for (const QJsonObject& m : messages("input"))
        EXPECT_EQ(m.value("text").toString(), "To embed the selected Digital ID you need to provide a protecting password");
    // A failed export is told and saves nothing.
    const QString folder = GetTempFolder();
    // The folder's path ends in a separator, which `chopped` removes: "/x/tmp/" becomes
    // "/x/tmp.aside".
    const QString aside = folder.chopped(1) + ".aside";
    ASSERT_TRUE(QDir().rename(folder, aside));
    // A plain file takes the folder's name, so the folder cannot simply be created again and the
    // export has nowhere to write.
    ASSERT_TRUE(writeFileBytes(folder.chopped(1), "in the way"));
    const QString failed = dir + "/failed.sig";
    saveTemplate(*f, failed, true, {{{"input", "tpw"}}});
    // The file must go before the folder can be renamed back to its place, and that before the
    // next attempt, which needs it.
    QFile::remove(folder.chopped(1));
    ASSERT_TRUE(QDir().rename(aside, folder));
    EXPECT_FALSE(QFileInfo::exists(failed));
    ASSERT_FALSE(messages("error").isEmpty());
    EXPECT_TRUE(messages("error").last().value("text").toString().startsWith("The digital ID cannot be exported"));
    // A password given: the ID is embedded under it, its export gone.
    const QString embedded = dir + "/embedded.sig";
    saveTemplate(*f, embedded, true, {{{"input", "tpw"}}});
    ASSERT_TRUE(QFileInfo::exists(embedded));
    EXPECT_EQ(QDir(GetTempFolder()).entryList({"*.tmp"}), tempsBefore) << "the exported ID is deleted";
    const QJsonObject d = dump(embedded);
    EXPECT_TRUE(d.value("properties").toObject().value("EmbedResources").toBool());
    // Checked through the probe, which reads the certificate out of the saved template without the
    // window's help.
    EXPECT_EQ(d.value("cert").toObject().value("subject").toString(), "Stored Signer");
    EXPECT_FALSE(d.value("cert").toObject().value("sha256").isNull());
    EXPECT_FALSE(readFileBytes(embedded).contains("spw"));
    // Opened elsewhere, the embedded ID opens with the template's password.
    qputenv("TESSIVO_CONFIG_ROOT", (dir + "/other").toUtf8());
    // Both the configuration and the store are replaced, so the ID found below can have come from
    // nowhere but the template.
    pdf::TCertStore::SetMyStoreFolder(dir + "/emptystore");
    auto g = open({dir + "/doc.pdf"});
    EXPECT_EQ(g->Certificates().Count(), 0);
    openTemplate(*g, embedded);
    ASSERT_EQ(g->Certificates().Count(), 1);
    EXPECT_EQ(g->CertsListComboBox->currentText(), "Stored Signer");
    // The ID was embedded under the password given while saving, so that one opens it here and not
    // the password it had in the store.
    step(*g, {{"set", QJsonObject{{"PFXPasswordEdit", "tpw"}}}});
    EXPECT_TRUE(g->EnsureCertificateOpened());
    EXPECT_TRUE(g->CurrentCertificate()->KeyOpen());
}

// Opens an embedding template, then a plain one, then two that cannot be read, and at last a
// listed one whose file is gone. One window is used throughout, because what each step leaves in
// it is what is being checked.
TEST_F(AddSignTemplates, AnEmbeddedIdComesAndGoesWithItsTemplateAndRecentTemplatesAreListed)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    QString why;
    const auto ec = sig::EcIdFromOpenssl(dir + "/ec", &why);
    ASSERT_TRUE(ec.has_value()) << why.toStdString();
    const QString png = picture("look.png", distancePicture());
    // Only the properties that matter are given; the probe builds the template files from these.
    ASSERT_TRUE(writeFileBytes(dir + "/embedded.json", R"({"SignersName":"Embedded","AppearanceType":1})"));
    ASSERT_TRUE(writeFileBytes(dir + "/plain.json", R"({"SignersName":"Plain"})"));
    const QString emb = dir + "/emb.sig", plain = dir + "/plain.sig";
    ProcessResult r = runProbe({"sigtemplate", "build", dir + "/embedded.json", emb, "--cert", ec->Pfx, "--password",
                                ec->Password, "--appearance", png, "--embed"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runProbe({"sigtemplate", "build", dir + "/plain.json", plain});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto f = open({file("doc.pdf", sig::OnePagePdf())});
    openTemplate(*f, emb);
    ASSERT_EQ(f->Certificates().Count(), 1);
    EXPECT_TRUE(f->CurrentCertificate()->DeletePFXFile) << "the template's ID is temporary";
    // The path is noted now, because opening the next template takes this certificate out of the
    // list.
    const QString unpacked = f->CurrentCertificate()->PFXFileName;
    EXPECT_TRUE(QFileInfo::exists(unpacked));
    // An embedded picture is there at once, without the appearance page being shown; a picture
    // known only by its path waits for that.
    ASSERT_NE(f->AppearanceObject(), nullptr) << "the embedded picture";
    EXPECT_EQ(f->SignersName->text(), "Embedded");
    openTemplate(*f, plain);
    EXPECT_EQ(f->Certificates().Count(), 0) << "another template removes it";
    EXPECT_FALSE(QFileInfo::exists(unpacked));
    EXPECT_EQ(f->SignersName->text(), "Plain");
    QStringList recent;
    for (QAction* a : f->RecentTemplatesPopupMenu->actions())
        recent << a->text();
    // The template opened last comes first.
    EXPECT_EQ(recent, (QStringList{plain, emb}));
    // A template that cannot be read leaves the window as it was.
    const QString garbage = file("garbage.sig", "SIG-1.0 but no zlib at all");
    const QString wrong = file("wrong.sig", "not a template");
    // The first file has the right opening mark but no compressed data after it, the second not
    // even the mark. In both cases the window must keep what the last good template set.
    for (const QString& bad : {garbage, wrong}) {
        QFile::remove(report);
        openTemplate(*f, bad);
        EXPECT_EQ(f->SignersName->text(), "Plain");
        ASSERT_EQ(messages("error").size(), 1);
        EXPECT_TRUE(messages("error").first().value("text").toString().contains(bad));
    }
    // The report was cleared in each round, so this looks at the message for the second file, the
    // one without the mark.
    EXPECT_TRUE(messages("error").first().value("text").toString().startsWith("Invalid template file"));
    // A recent template deleted since is told and leaves the list.
    ASSERT_TRUE(QFile::remove(emb));
    QFile::remove(report);
    // The last entry is the oldest, which is the template just deleted. The two unreadable files
    // were not added to the list, or there would be more than one entry left at the end.
    QAction* gone = f->RecentTemplatesPopupMenu->actions().last();
    gone->trigger();
    ASSERT_EQ(messages("error").size(), 1);
    EXPECT_EQ(messages("error").first().value("text").toString(), "The template file does not exist - " + emb);
    // The entry need not be gone when `trigger` returns, so pending events are run before the list
    // is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(f->RecentTemplatesPopupMenu->actions().size(), 1);
    EXPECT_EQ(f->SignersName->text(), "Plain");
}

// ---- remembered settings ---------------------------------------------------------------------------

class AddSignSettings : public AddSignTemplates {
protected:
    // Every byte the configuration root holds, with any remembered
    // template inflated.
    QList<QByteArray> configContents()
    {
        // Collects the raw bytes of each file, their hex-decoded form being searched for templates
        // as well, so that a secret inside compressed settings can be found too.
        QList<QByteArray> out;
        QDirIterator it(config, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray bytes = readFileBytes(it.next());
            out << bytes;
            // A binary value may be kept as hex text, so both forms are searched. The compressed
            // data starts right after the seven characters of the mark; where the mark is followed
            // by something else, the unpacking just yields little or nothing.
            for (const QByteArray& form : {bytes, QByteArray::fromHex(bytes)})
                for (qsizetype at = form.indexOf("SIG-1.0"); at >= 0; at = form.indexOf("SIG-1.0", at + 1))
                    out << inflate(form.mid(at + 7));
        }
        return out;
    }
    // Looks for a secret in all that the configuration folder holds, in the two encodings in which
    // text may have been written.
    void expectNowhere(const QString& secret)
    {
        const QByteArray utf8 = secret.toUtf8();
        // The UTF-16 bytes in the machine's own order and without a terminator, two for each unit:
        // a password of 14 characters gives 28 bytes.
        const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
        for (const QByteArray& b : configContents()) {
            EXPECT_FALSE(b.contains(utf8)) << secret.toStdString();
            EXPECT_FALSE(b.contains(utf16)) << secret.toStdString();
        }
    }
};

// Signs with one window, then opens further ones on the same configuration to see what they
// remember. Each block ends its window before the next is opened, since a window's settings are
// read by its successor, and the blocks depend on what the ones before them left behind.
TEST_F(AddSignSettings, TheWindowComesBackAsLeftWithoutAnyPassword)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    QString why;
    auto ec = sig::EcIdFromOpenssl(dir + "/ec", &why);
    ASSERT_TRUE(ec.has_value()) << why.toStdString();
    const QString pfxPassword = "Pfx-Kq4-s3cret";
    // The fixture's key and certificate are packed again under a distinctive password. The record
    // is changed to match, so that opening the ID and judging the signed file both use this new
    // file.
    ec->Password = pfxPassword;
    ec->Pfx = dir + "/ec/mine.pfx";
    ASSERT_EQ(runProcess("openssl", {"pkcs12", "-export", "-inkey", dir + "/ec/ec.key", "-in", ec->Certificate, "-out",
                                     ec->Pfx, "-passout", "pass:" + pfxPassword})
                  .exitCode,
              0);
    // A green page signed in place with the picture, its key colour
    // transparent.
    const QString doc = file("green.pdf", GreenPagePdf());
    // The document is signed in place, so its former bytes must be kept now to be compared with
    // the result.
    const QByteArray before = readFileBytes(doc);
    const QString png = picture("look.png", SignaturePicture());
    const QStringList tempsBefore = QDir(GetTempFolder()).entryList({"*.png", "*.tmp"});
    {
        auto f = open({doc});
        openPfx(*f, ec->Pfx, pfxPassword);
        ASSERT_NE(f->CurrentCertificate(), nullptr);
        // Sets everything, the time-stamp password included, so that there is something that could
        // leak. The steps after it change only what this run needs otherwise.
        fillEverything(*f, png);
        step(*f, {{"set", QJsonObject{{"TransparentColorTolerance", 50}}}});
        step(*f, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
        // The authority's address answers nothing, so the run goes without a stamp; its user name
        // stays in the window and must be remembered.
        step(*f, {{"set", QJsonObject{{"AddTimeStamp", false}}}});
        step(*f, {{"set", QJsonObject{{"FileSaveMode", 0}}}});
        step(*f, {{"set", QJsonObject{{"OptionsPageControl", 1}}}});
        step(*f, {{"set", QJsonObject{{"RelativeToPage", true}}}});
        // Replaces the range 1-3 set before, as only the first page is to be signed.
        step(*f, {{"set", QJsonObject{{"PosPageNumber", "1"}}}});
        step(*f, {{"set", QJsonObject{{"PositionTypeTabControl", 0}}}});
        // The unit is chosen before the numbers, since the box is given in points. Numbers entered
        // earlier would have been meant in centimetres.
        f->UnitItems[TSignTemplate::uPoints]->trigger();
        // The keys are the names of the controls, so each entry becomes one step.
        for (auto it = kSignatureBox.begin(); it != kSignatureBox.end(); ++it)
            step(*f, {{"set", QJsonObject{{it.key(), it.value()}}}});
        step(*f, {{"click", "Button1"}});
        EXPECT_EQ(f->SignedFiles(), 1) << f->LogText().toStdString();
        EXPECT_FALSE(f->isVisible()) << "a run that signed closes the window";
    }
    EXPECT_EQ(sig::JudgeSigned(doc, before, 1, *ec), QString());
    EXPECT_EQ(JudgeTransparentPicture(doc, dir + "/shown"), QString());
    // Checked only after the window is destroyed, so copies removed by its destructor count as
    // gone too.
    EXPECT_EQ(QDir(GetTempFolder()).entryList({"*.png", "*.tmp"}), tempsBefore) << "no temporary PNG is left";
    // Nothing secret was kept; the ID's file is named with its certificate.
    {
        auto store = TINIRegistry::CreateDefault();
        ASSERT_TRUE(store->OpenKeyReadOnly(TAddSignatureForm::SettingsKey()));
        // What is kept for an ID is its path and some of its certificate's details, enough to list
        // it again; the password has to be entered anew.
        const QString pfxs = store->ReadString("PFXs", "");
        EXPECT_TRUE(pfxs.startsWith("<fname>" + ec->Pfx + "</fname><iby>EC Signer</iby><ito>EC Signer</ito><serial>"))
            << pfxs.toStdString();
        EXPECT_FALSE(pfxs.contains('\n'));
        store->CloseKey();
    }
    // Done while the settings of the signing window are on disk, which is when either password
    // could have been written.
    expectNowhere(pfxPassword);
    expectNowhere(kTsaPassword);
    // The empty path makes `dump` use the extra argument, so the remembered settings are read in
    // place of a template file.
    const QJsonObject lastUsed = dump({}, {"--last-used"}).value("properties").toObject();
    EXPECT_EQ(lastUsed.value("SignersName").toString(), QString::fromUtf8("Jos\u00e9 Signer"));
    EXPECT_EQ(lastUsed.value("TSAPassword").toString(), "");
    // 50 is the value set last; the 30 from the general set-up must have been overwritten.
    EXPECT_EQ(lastUsed.value("TransparentColorTolerance").toInt(), 50);
    // The next window: the settings, the ID's file, the picture and its
    // colour are back; the time-stamp password is asked again.
    {
        auto g = open({doc});
        EXPECT_EQ(g->SignersName->text(), QString::fromUtf8("Jos\u00e9 Signer"));
        // The width comes from the signature box, in points, so it has meaning only together with
        // the unit checked next.
        EXPECT_EQ(g->SignatureWidth->text(), "240");
        EXPECT_EQ(g->Units(), TSignTemplate::uPoints);
        EXPECT_EQ(g->TSAUserName->text(), "stamper");
        EXPECT_EQ(g->TSAPassword->text(), "");
        ASSERT_EQ(g->Certificates().Count(), 1);
        EXPECT_EQ(g->Certificates().GetCertificate(0)->PFXFileName, ec->Pfx);
        // The remembered picture is only noted at first and is loaded when its page is shown, as
        // with a template.
        EXPECT_EQ(g->PendingGraphic(), png);
        step(*g, {{"set", QJsonObject{{"OptionsPageControl", g->OptionsPageControl->indexOf(g->TabSheet2)}}}});
        ASSERT_NE(g->AppearanceObject(), nullptr);
        EXPECT_EQ(QColor(ColorToRgb(g->TransparentColor())).name(), "#141414");
        EXPECT_TRUE(g->SetTransparencyGroupBox->isVisibleTo(g.get()));
        // The time-stamp password is asked for the run; Cancel signs nothing.
        const QByteArray signedOnce = readFileBytes(doc);
        step(*g, {{"set", QJsonObject{{"OptionsPageControl", 2}}}});
        // The user name is remembered but its password is not, so the run has to ask for it.
        step(*g, {{"set", QJsonObject{{"AddTimeStamp", true}}}});
        // Entered first, so that the question that follows can only be about the time stamp.
        step(*g, {{"set", QJsonObject{{"PFXPasswordEdit", pfxPassword}}}});
        // Queued before the run is started, as it answers the question the run will ask.
        step(*g, {{"cancel", true}});
        step(*g, {{"click", "Button1"}});
        EXPECT_EQ(g->SignedFiles(), 0);
        ASSERT_FALSE(messages("input").isEmpty());
        EXPECT_EQ(messages("input").last().value("text").toString(),
                  "The time stamp authority needs the password of the user \"stamper\"");
        EXPECT_EQ(readFileBytes(doc), signedOnce);
        // Switched off again, since this window's settings are remembered too when it closes.
        step(*g, {{"set", QJsonObject{{"AddTimeStamp", false}}}});
        // A maximized window comes back so.
        g->setWindowState(Qt::WindowMaximized);
        // Closing with this button still saves the settings: the next window finds the maximized
        // state set just before.
        step(*g, {{"click", "CancelBtn"}});
    }
    // A PKCS#12 file gone since is dropped, and forgotten at the next close.
    ASSERT_TRUE(QFile::remove(ec->Pfx));
    {
        auto g = open({doc});
        EXPECT_TRUE(g->windowState() & Qt::WindowMaximized);
        // The file was remembered by its path alone, so with the file gone there is nothing left
        // to list.
        EXPECT_EQ(g->Certificates().Count(), 0);
        // A minimized window comes back as a normal one.
        g->setWindowState(Qt::WindowMinimized);
        step(*g, {{"click", "CancelBtn"}});
    }
    {
        auto store = TINIRegistry::CreateDefault();
        ASSERT_TRUE(store->OpenKeyReadOnly(TAddSignatureForm::SettingsKey()));
        // "unread" would come back if the value were absent, so this tells an emptied value from
        // one that was never there.
        EXPECT_EQ(store->ReadString("PFXs", "unread"), "");
        store->CloseKey();
    }
    // Damaged remembered settings: the defaults.
    {
        auto store = TINIRegistry::CreateDefault();
        ASSERT_TRUE(store->OpenKey(TAddSignatureForm::SettingsKey(), false));
        // The mark and the two bytes of a usual zlib header are right and only the data after them
        // is not, so the damage shows up while unpacking and not at the first look.
        QByteArray garbage = "SIG-1.0\x78\x9c garbage";
        QBuffer buffer(&garbage);
        // The buffer has to be open for reading before it is handed over as the source of the
        // value.
        buffer.open(QIODevice::ReadOnly);
        store->WriteBinaryStream("LastUsed", buffer);
        store->CloseKey();
    }
    auto h = open({doc});
    // Also settles the window before this one, which was closed minimized: neither that state nor
    // the earlier maximized one comes back.
    EXPECT_FALSE(h->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized));
    EXPECT_EQ(h->SignersName->text(), "");
    // The default width, not the 240 of the signed box, so nothing of the former settings was
    // taken over.
    EXPECT_EQ(h->SignatureWidth->text(), "50");
    EXPECT_TRUE(h->GraphicInvisible->isChecked());
}

// Follows an embedding template over three windows. The first opens it and changes a name, the
// second gets its ID and picture back and replaces both, and the third must no longer bring back
// anything of the template.
TEST_F(AddSignSettings, TheLastEmbeddedTemplateBringsItsIdAndPictureBackUnlessChanged)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    QString why;
    const auto ec = sig::EcIdFromOpenssl(dir + "/ec", &why);
    ASSERT_TRUE(ec.has_value()) << why.toStdString();
    const QString png = picture("look.png", distancePicture());
    ASSERT_TRUE(writeFileBytes(dir + "/embedded.json", R"({"SignersName":"Embedded","AppearanceType":1})"));
    const QString emb = dir + "/emb.sig";
    const ProcessResult r = runProbe({"sigtemplate", "build", dir + "/embedded.json", emb, "--cert", ec->Pfx,
                                      "--password", ec->Password, "--appearance", png, "--embed"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    {
        auto f = open({file("doc.pdf", sig::OnePagePdf())});
        openTemplate(*f, emb);
        // Changed after the template was opened, so the next window shows whether the name is
        // taken from the template or from the remembered settings.
        step(*f, {{"set", QJsonObject{{"SignersName", "Changed after"}}}});
        // The settings are remembered on closing, even though nothing was signed.
        step(*f, {{"click", "CancelBtn"}});
    }
    // Kept outside the block, as the unpacked file can be checked only after its window is gone.
    QStringList unpacked;
    {
        auto g = open({dir + "/doc.pdf"});
        EXPECT_EQ(g->SignersName->text(), "Changed after") << "the rest from the remembered settings";
        ASSERT_EQ(g->Certificates().Count(), 1) << "the ID from the template";
        ASSERT_NE(g->CurrentCertificate(), nullptr);
        // The ID was unpacked afresh into a file that belongs to this window; the original file is
        // not what is listed here.
        EXPECT_TRUE(g->CurrentCertificate()->DeletePFXFile);
        unpacked << g->CurrentCertificate()->PFXFileName;
        ASSERT_NE(g->AppearanceObject(), nullptr) << "the picture from the template";
        // The picture changed meanwhile: the template is forgotten once an
        // own ID is chosen.
        step(*g, {{"click", "ClearGraphicMnu"}});
        // With the picture cleared and an own ID chosen, nothing of the template is in use any
        // more.
        openPfx(*g, ec->Pfx, ec->Password);
        step(*g, {{"click", "CancelBtn"}});
    }
    for (const QString& u : unpacked)
        EXPECT_FALSE(QFileInfo::exists(u)) << "an unpacked ID goes with the window";
    auto h = open({dir + "/doc.pdf"});
    EXPECT_EQ(h->AppearanceObject(), nullptr);
    EXPECT_TRUE(h->PendingGraphic().isEmpty());
    // Exactly one ID, and listed from its own file; a second one would mean that the template was
    // still being unpacked.
    ASSERT_EQ(h->Certificates().Count(), 1);
    EXPECT_EQ(h->Certificates().GetCertificate(0)->PFXFileName, ec->Pfx);
}

} // namespace
