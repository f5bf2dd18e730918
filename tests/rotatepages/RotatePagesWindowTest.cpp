// The rotate-pages window in this process: angles and page ranges turn the
// pages pdfinfo says they turn, free angles match ImageMagick's turn of the
// page as MuPDF draws it, the deskew straightens a scanned page as
// ImageMagick measures it, and the window's preview, settings and error
// dialogs behave as a person sees them.

#include "RotatePagesTestSupport.h"

#include "../ui/UiTestSupport.h"

#include "core/files/TempFiles.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/WindowDriver.h"
#include "tools/rotate/RotatePagesForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <gtest/gtest.h>
#include <cmath>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::rotate;
using tessivo::rotate::TRotatePagesForm;

namespace {

// The tests write small PDFs into a fresh folder, describe a run as a TRotateCfg, apply it to a
// rotate window and call the handler of Button1, which does the whole run before it returns. What
// happened is then read by other means: page rotations, page texts, file hashes, drawings compared
// by ImageMagick, settings dumped by a probe process, and the JSON lines report named by
// TESSIVO_UI_REPORT. The runs edit their files in place, so hashes, texts and bytes to compare
// with are taken before the run. Dialog answers and clicks are queued before the run too, since
// the test has no turn while it lasts. The fixture owns the folder, the report path and the loader
// to restore.
TRotateCfg job(const QStringList& files, const QByteArray& angle, const QByteArray& pages = {}, bool resize = false,
               bool keepDates = false, bool showErrors = true)
{
    TRotateCfg cfg;
    cfg.Files = files;
    cfg.Angle = angle;
    cfg.Pages = pages;
    // 1 fits the turned content into the unchanged page and 0 lets the page grow: at 30 degrees a
    // 300 x 400 page stays 300 x 400 with the first and becomes about 460 wide with the second.
    cfg.ResizeMethod = resize ? 1 : 0;
    cfg.KeepTimestamps = keepDates;
    // The runs made with SetNoWindow pass false and are judged by RunLog, while the dialog tests
    // keep the default true because they read the messages from the report.
    cfg.ShowErrors = showErrors;
    cfg.RunDirectly = 1;
    return cfg;
}

// googletest builds a new fixture object for each test, so the paths and the saved loader start
// afresh, but the environment variable and the loader belong to the whole process and have to be
// put back in TearDown.
class RotatePagesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows no widget before the application object exists, so this comes ahead of the
        // forms the tests build.
        ensureApplication();
        ASSEMBLER_REQUIRE_ORACLES();
        // The counter is static because a member would start at 0 again with each fixture object,
        // and the tests of one process would then share the folder rot1.
        static int n = 0;
        dir = assembler::freshDir(QStringLiteral("rot%1").arg(++n));
        report = dir + "/report.jsonl";
        // Since the report lies in this test's own folder, counts such as one output or one
        // message see no events of earlier tests.
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        // The loader is shared by all windows of the process. One test replaces it with a function
        // that returns false, and without this line later deskew tests would take the library for
        // absent and skip.
        TRotatePagesForm::ImagingLibraryLoader() = savedLoader;
    }

    // The caller owns the window, and tests that check what goes with it end its life themselves,
    // by a block or by reset().
    std::unique_ptr<TRotatePagesForm> form(const TRotateCfg& cfg)
    {
        auto f = std::make_unique<TRotatePagesForm>();
        // EXPECT and not ASSERT: the fatal macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(f->ApplyConfig(cfg));
        return f;
    }

    // A step either acts at once, such as a key press, or waits for its moment, such as a dialog
    // answer or a click on the first progress event. The waiting ones must be given before
    // Button1Click.
    static void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }

    QString dir, report;
    // Initialised while the fixture is constructed, before SetUp and the test body, so it holds
    // the loader as it was before a test could replace it.
    std::function<bool()> savedLoader = TRotatePagesForm::ImagingLibraryLoader();
};

TEST_F(RotatePagesWindow, AnglesAndRangesTurnTheChosenPages)
{
    using Sizes = std::vector<std::pair<int, int>>;
    // The parentheses choose the constructor that takes a count and a value: three pages of 300 x
    // 400.
    const Sizes three(3, {300, 400});
    // A right angle shows in the rotation of the page, with -90 kept as 270. A free angle turns
    // the content instead, so "45deg" expects rotations of 0 in a file that did change, which is
    // different from an empty list. In the counted range "_2" means the second page from the end,
    // so of four pages the third one turns.
    const struct {
        const char* name;
        QByteArray angle, range;
        Sizes pages;
        std::vector<int> rotations; // empty: the file stays byte for byte
    } cases[] = {
        {"item 90", "90", "", three, {90, 90, 90}},
        {"item -90 turns by 270", "-90", "", three, {270, 270, 270}},
        {"item 180", "180", "2", three, {0, 180, 0}},
        {"free text with letters after the number", "45deg", "", three, {0, 0, 0}},
        {"free text starting with a letter", "x45", "", three, {}},
        {"a whole turn", "360", "", three, {}},
        {"a page the file lacks", "90", "5", three, {}},
        {"every rule of the range", "90", "1-3;7-9", Sizes(10, {300, 400}), {90, 90, 90, 0, 0, 0, 90, 90, 90, 0}},
        {"last", "90", "last", three, {0, 0, 90}},
        {"landscape", "90", "landscape", Sizes{{300, 400}, {500, 300}, {300, 400}}, {0, 90, 0}},
        {"counted from the end", "90", "_2", Sizes(4, {300, 400}), {0, 0, 90, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after the case, and the pdfinfo check after the loop opens one of
        // these files by name, so renaming the "45deg" case means changing that path too.
        const QString file = pagesFile(dir, QStringLiteral("%1.pdf").arg(c.name).replace(' ', '_'), c.pages);
        const QByteArray before = sha256Of(file);
        const auto textsBefore = assembler::pageTexts(file);
        auto f = form(job({file}, c.angle, c.range));
        f->Button1Click(f->Button1);
        EXPECT_EQ(f->FailedFiles(), 0) << f->RunLog().join('\n').toStdString();
        EXPECT_FALSE(f->RunRefused());
        EXPECT_EQ(f->result(), QDialog::Accepted) << "a run that did every file closes the window";
        // The text "x45" reads as 0, 360 is a whole turn and page 5 is not among three pages. All
        // three count as a successful run with nothing to write, which is why the checks above
        // already asked for no failures and an accepted window.
        if (c.rotations.empty()) {
            EXPECT_EQ(sha256Of(file), before) << "nothing to turn: the file is as it was";
            continue;
        }
        EXPECT_EQ(pageRotations(file), c.rotations);
        EXPECT_TRUE(assembler::qpdfClean(file));
        // No page, and no page's content, is lost on the way. Text turned
        // by a free angle comes out of pdftotext in pieces: its letters
        // are compared.
        const auto letters = [](QStringList texts) {
            // Whitespace is dropped and the characters of each page are sorted, so "Page 1"
            // becomes "1Paeg" wherever the pieces were cut. The pages stay separate entries, so a
            // letter that moved to another page still shows.
            for (QString& t : texts) {
                t.remove(QRegularExpression(QStringLiteral("\\s")));
                std::sort(t.begin(), t.end());
            }
            return texts;
        };
        // 360 needs no place in this list, because that case leaves the loop before it gets here.
        const bool rightAngle = QByteArrayList{"90", "-90", "180"}.contains(c.angle);
        if (rightAngle)
            EXPECT_EQ(assembler::pageTexts(file), textsBefore);
        else
            EXPECT_EQ(letters(assembler::pageTexts(file)), letters(textsBefore));
        // Guards the comparison itself: if no text had been read either before or after the run,
        // two empty lists would agree and prove nothing.
        EXPECT_EQ(textsBefore.size(), qsizetype(c.pages.size()));
    }
    // The free 45 degrees grew every page to hold its turned content:
    // 300 x 400 turned by 45 degrees needs 495 x 495.
    const ProcessResult info = runProcess("pdfinfo", {dir + "/free_text_with_letters_after_the_number.pdf"});
    EXPECT_TRUE(info.out.contains("Page size:       494.975 x 494.975 pts")) << info.out.toStdString();
}

// The parser tells two kinds of bad text apart. Text without a leading number gives 0, which turns
// nothing and lets the run go on, while a number that is not finite gives no value and refuses the
// run before a file is touched.
TEST_F(RotatePagesWindow, AFreeAngleMustBeAFiniteNumber)
{
    using tessivo::rotate::ParseAngleText;
    EXPECT_EQ(ParseAngleText("45deg"), 45.0);
    EXPECT_EQ(ParseAngleText("x45"), 0.0);
    EXPECT_EQ(ParseAngleText("-12.5 Degree(s)"), -12.5);
    EXPECT_EQ(ParseAngleText("1e2"), 100.0);
    // An exponent without digits is not part of the number, so reading ends before the "e" and
    // leaves 1, whereas "1e2" is read whole as 100.
    EXPECT_EQ(ParseAngleText("1e"), 1.0);
    // The first two overflow a double and the others spell a value that is not finite. Letter case
    // and sign make no difference to the refusal.
    for (const char* bad : {"1e999", "-1e999", "nan", "NaN", "inf", "-Infinity"})
        EXPECT_FALSE(ParseAngleText(bad).has_value()) << bad;

    const QString file = portraitPages(dir, "a.pdf", 2);
    const QByteArray before = sha256Of(file);
    for (const QByteArray angle : {"1e999", "nan"}) {
        SCOPED_TRACE(angle.constData());
        auto f = form(job({file}, angle, {}, false, false, false));
        f->SetNoWindow(true);
        f->Button1Click(f->Button1);
        EXPECT_TRUE(f->RunRefused());
        // ASSERT because first() on an empty list is not allowed, so the test has to stop here
        // when nothing was logged.
        ASSERT_FALSE(f->RunLog().isEmpty());
        EXPECT_TRUE(f->RunLog().first().contains("Malformed angle")) << f->RunLog().join('\n').toStdString();
        EXPECT_EQ(sha256Of(file), before);
    }
    // A malformed range refuses the run too, with the caret at the fault.
    auto f = form(job({file}, "90", "1-3;zz"));
    f->show();
    f->Button1Click(f->Button1);
    EXPECT_TRUE(f->RunRefused());
    // The caret counts from 0 and "1-3;" takes the places 0 to 3, so the faulty rule "zz" begins
    // at 4.
    EXPECT_EQ(f->PageRange->cursorPosition(), 4);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(sha256Of(file), before);
    const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().value("text").toString().startsWith("Malformed rule"));
}

// 30 degrees: the page drawn by MuPDF before, turned by ImageMagick, is what
// MuPDF draws of the turned page, enlarged or fitted into the page.
TEST_F(RotatePagesWindow, ThirtyDegreesEnlargedAndFittedMatchTheTurnedDrawing)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("compare");
    // Large dark shapes away from the middle, so that a page not turned, or
    // turned the other way, differs in thousands of pixels.
    const QByteArray content = "0 0 0 rg 30 220 160 150 re f 0.5 g 200 40 70 120 re f";
    const QByteArray pdf = BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]/Contents 4 0 R>>",
                                     StreamObject(content)});
    // This file is drawn and never rotated. Both runs below get a copy of the same bytes, because
    // a run changes its file in place.
    const QString original = dir + "/original.pdf";
    ASSERT_TRUE(writeFileBytes(original, pdf));
    ASSERT_TRUE(drawFirstPage(original, dir + "/original.png"));
    // ImageMagick turns clockwise for a positive angle and keeps an offset of the enlarged canvas
    // in the picture. "+repage" drops that offset, so the resizing and centring below work on the
    // plain picture.
    ASSERT_EQ(runProcess("convert", {dir + "/original.png", "-background", "white", "-rotate", "30", "+repage",
                                     dir + "/turned.png"}).exitCode, 0);
    for (const bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "fitted" : "enlarged");
        const QString file = dir + (fitted ? "/fitted.pdf" : "/enlarged.pdf");
        ASSERT_TRUE(writeFileBytes(file, pdf));
        auto f = form(job({file}, "30", {}, fitted));
        f->Button1Click(f->Button1);
        ASSERT_EQ(f->FailedFiles(), 0) << f->RunLog().join('\n').toStdString();
        const QString drawn = file + ".png";
        ASSERT_TRUE(drawFirstPage(file, drawn));
        const QSize size = pictureSize(drawn);
        ASSERT_TRUE(size.isValid());
        if (fitted)
            EXPECT_EQ(size, QSize(300, 400)) << "the page keeps its size";
        else
            EXPECT_NEAR(size.width(), 460, 2) << "300 x 400 turned by 30 degrees needs 460 x 496";
        // The expected picture takes the size of the drawn one, because the two are compared pixel
        // by pixel.
        const QString geometry = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const QString expected = file + ".expected.png";
        // Fitted, the 460 x 496 picture shrinks by the smaller factor 300 / 460 = 0.65 to about
        // 300 x 324 and is centred on a white 300 x 400 page. Enlarged, the "!" forces the exact
        // size and so takes away a rounding difference of a pixel.
        const QStringList fit = fitted ? QStringList{"-resize", geometry, "-gravity", "center", "-extent", geometry}
                                       : QStringList{"-resize", geometry + "!"};
        ASSERT_EQ(runProcess("convert", QStringList{dir + "/turned.png", "-background", "white"} + fit
                                            + QStringList{"-flatten", expected}).exitCode, 0);
        // The same size drawings of the page unturned and of nothing.
        const QString unturned = file + ".unturned.png", blank = file + ".blank.png";
        ASSERT_EQ(runProcess("convert", {dir + "/original.png", "-resize", geometry + "!", unturned}).exitCode, 0);
        ASSERT_EQ(runProcess("convert", {"-size", geometry, "xc:white", blank}).exitCode, 0);
        const long long pixels = size.width() * size.height();
        const long long off = differingPixels(drawn, expected);
        // A negative count would slip under the upper limit that follows, so it is ruled out
        // first.
        ASSERT_GE(off, 0);
        EXPECT_LT(off, pixels / 50) << "the turned page matches ImageMagick's turn";
        // For the fitted page of 120000 pixels a match may differ in fewer than 2400, while the
        // unturned and the blank page must each differ in more than 12000. The gap keeps a
        // comparison that hardly sees anything from passing.
        EXPECT_GT(differingPixels(unturned, expected), pixels / 10) << "the check tells an unturned page";
        EXPECT_GT(differingPixels(blank, expected), pixels / 10) << "the check tells a blank page";
    }
}

// Three windows follow one another: the first stores the settings by a run, the second shows them
// and runs with the deskew on, and the third must find both the deskew flag and the angle of the
// first.
TEST_F(RotatePagesWindow, SettingsComeBackAfterAShownRunAndDeskewKeepsTheAngle)
{
    const QString file = portraitPages(dir, "a.pdf", 2);
    {
        // The block destroys this window before the probe looks at the settings.
        auto f = form(job({file}, "22.5", "2", true, true));
        f->show();
        f->Button1Click(f->Button1);
        EXPECT_EQ(f->FailedFiles(), 0);
    }
    const QString key = "Software\\PDFTessivo\\PDFTools\\RotatePages";
    // The probe is another process, so it sees what was really stored and not what this process
    // still holds in memory.
    ProcessResult dump = runProbe({"settings-dump", key});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    for (const char* line : {"RotAngle\t1\t22.5", "PagesRange\t1\t2", "ResContent\t4\t1", "AutoDeskew\t4\t0",
                             "DonChangeFileDates\t4\t1"})
        EXPECT_TRUE(dump.out.contains(line)) << line << "\n" << dump.out.toStdString();

    // A window shows them; with the deskew on the angle box says "Auto" and
    // the angle stays in the settings.
    {
        auto f = std::make_unique<TRotatePagesForm>();
        // Only the file list is set. The angle, range and flags of the configuration stay at their
        // defaults, so what the window shows next can only come from the settings.
        ASSERT_TRUE(f->ApplyConfig([&] {
            TRotateCfg c;
            c.Files = {file};
            return c;
        }()));
        EXPECT_EQ(f->PageRange->text(), "2");
        EXPECT_TRUE(f->ResizeContentRB->isChecked());
        EXPECT_TRUE(f->KeepFileDates());
        // With true the angle comes back as entered, and with false it is brought into the full
        // turn: the locale test gets -90 and 270 for the same angle.
        EXPECT_EQ(f->GetAngle(true), 22.5);
        f->show();
        // click() acts as a person does and emits clicked, which setChecked() would not. The
        // stored flag was 0, so this click turns the deskew on.
        f->AutoDeskewCheckBox->click();
        EXPECT_EQ(f->RotationAngle->currentText(), "Auto");
        EXPECT_FALSE(f->RotationAngle->isEnabled());
        // The skip ends the whole test, so it stands after the checks of the boxes, which need no
        // imaging library.
        if (!TRotatePagesForm::ImagingLibraryLoader()())
            GTEST_SKIP() << "the imaging library (package liblept5) is not installed";
        f->Button1Click(f->Button1);
        EXPECT_EQ(f->FailedFiles(), 0) << f->RunLog().join('\n').toStdString();
    }
    dump = runProbe({"settings-dump", key});
    // The box read "Auto" during this run, yet the number of the first run must still be stored.
    EXPECT_TRUE(dump.out.contains("RotAngle\t1\t22.5")) << dump.out.toStdString();
    EXPECT_TRUE(dump.out.contains("AutoDeskew\t4\t1")) << dump.out.toStdString();
    // No configuration is applied here, so the constructor alone has to load the settings.
    auto f = std::make_unique<TRotatePagesForm>();
    EXPECT_TRUE(f->AutoDeskewCheckBox->isChecked());
    EXPECT_EQ(f->RotationAngle->currentText(), "Auto");
    f->show();
    f->AutoDeskewCheckBox->click();
    EXPECT_EQ(f->GetAngle(true), 22.5) << "unchecking brings the kept angle back";
    EXPECT_TRUE(f->RotationAngle->isEnabled());
}

// In such a locale the C library's number functions write and expect "12,25", so a careless
// conversion would show a comma or stop reading at the point and give 12.
TEST_F(RotatePagesWindow, NumbersIgnoreADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    auto f = std::make_unique<TRotatePagesForm>();
    f->SetAngle("12.25");
    // A free angle is shown with six decimals and its unit, and entering the box replaces that by
    // the bare number, ready for editing.
    EXPECT_EQ(f->RotationAngle->currentText(), "12.250000 Degree(s)");
    EXPECT_EQ(f->GetAngle(true), 12.25);
    f->RotationAngleEnter();
    EXPECT_EQ(f->RotationAngle->currentText(), "12.25");
    f->SetAngle("-90");
    // -90 is one of the list's own items, so SetAngle selects that item and does not write free
    // text.
    EXPECT_EQ(f->RotationAngle->currentIndex(), 1);
    EXPECT_EQ(f->GetAngle(true), -90.0);
    EXPECT_EQ(f->GetAngle(false), 270.0);
}

// The range's help names the orientation rules and the counting from the
// end; Enter in the range runs.
TEST_F(RotatePagesWindow, TheRangeHintAndEnterInTheRange)
{
    const QString file = portraitPages(dir, "a.pdf", 3);
    // The pause is shared by the process, so it is noted before the window exists and compared
    // again after the window is gone.
    const int pauseBefore = HintHidePause();
    auto f = form(job({file}, "180", "_1"));
    f->show();
    EXPECT_EQ(HintHidePause(), 16000) << "the range help stays long enough to read";
    const QString hint = f->RotatePagesRangeHint->toolTip();
    const qsizetype last = hint.indexOf("Rotate the last page.");
    const qsizetype landscape = hint.indexOf("Rotate all the landscape oriented pages");
    const qsizetype portrait = hint.indexOf("Rotate all the portrait oriented pages");
    const qsizetype fromEnd = hint.indexOf("_10-_1 selects the last 10 pages");
    // indexOf gives -1 for a missing text, so the rising chain that starts above 0 proves both
    // that all four sentences are there and that they stand in this order.
    EXPECT_TRUE(last > 0 && last < landscape && landscape < portrait && portrait < fromEnd) << hint.toStdString();
    EXPECT_FALSE(hint.contains("/n")) << "the escapes are expanded for the hint window";
    EXPECT_FALSE(hint.contains('|'));
    // The range "_1" means the last page, so of three pages only the third turns.
    step(*f, {{"key", "Enter"}, {"on", "PageRange"}});
    EXPECT_EQ(pageRotations(file), (std::vector<int>{0, 0, 180}));
    EXPECT_EQ(f->result(), QDialog::Accepted);
    // The window is destroyed here and not at the end of the test, because the next line checks
    // what its destruction restores.
    f.reset();
    EXPECT_EQ(HintHidePause(), pauseBefore) << "the window puts the pause back";
}

// The options drop-down offers only the file dates, which the next run keeps.
TEST_F(RotatePagesWindow, TheOptionsDropDownKeepsTheFileDates)
{
    const QString file = portraitPages(dir, "a.pdf", 1);
    // Two days back cannot be mistaken for the time of the run, which a rewritten file would
    // otherwise carry.
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    {
        // setFileTime needs an open file, and the block closes it before the window works on the
        // same path.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    auto f = form(job({file}, "90"));
    f->show();
    EXPECT_FALSE(f->KeepFileDates());
    f->AdditionalOptionsBtn->click();
    // The drop-down is a child of the window and is looked up after the click that opens it.
    auto* drop = f->findChild<TOperationsOptionsForm*>();
    ASSERT_NE(drop, nullptr);
    QStringList shown;
    // isVisibleTo(drop) asks whether a box would show with the drop-down itself, so boxes hidden
    // on purpose are told apart whether or not the drop-down is on screen.
    for (QCheckBox* box : drop->findChildren<QCheckBox*>())
        if (box->isVisibleTo(drop))
            shown << box->objectName();
    EXPECT_EQ(shown, QStringList{"DontChangeFileDateAttributesCheckBox"});
    drop->DontChangeFileDateAttributesCheckBox->setChecked(true);
    drop->hide();
    EXPECT_TRUE(f->KeepFileDates());
    f->Button1Click(f->Button1);
    EXPECT_EQ(pageRotations(file), std::vector<int>{90});
    // Compared in whole seconds, because the file system may store times more coarsely than
    // QDateTime does.
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

// A page scanned 3 degrees askew (bars standing for lines of text, drawn
// and turned by ImageMagick, wrapped as a JPEG page): after the deskew
// ImageMagick measures it straight.
TEST_F(RotatePagesWindow, DeskewStraightensAScannedPage)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("mutool");
    if (!TRotatePagesForm::ImagingLibraryLoader()())
        GTEST_SKIP() << "the imaging library (package liblept5) is not installed";
    QStringList draw{"-size", "1240x1754", "xc:white", "-fill", "black"};
    // This gives 35 bars, from y = 150 to y = 1578. The remainder makes the right edge ragged like
    // real lines: at y = 150, 5550 % 300 = 150 and the bar ends at 950, and at y = 192 it ends at
    // 896.
    for (int y = 150; y < 1600; y += 42) {
        const int right = 1100 - (y * 37 % 300);
        draw << "-draw" << QStringLiteral("rectangle 120,%1 %2,%3").arg(y).arg(right).arg(y + 16);
    }
    const QString scan = dir + "/scan.jpg";
    // Turning by 3 degrees enlarges the picture, and the centred extent cuts it back to the page
    // size. It must be grey, since the PDF below declares an image of one component, DeviceGray.
    ASSERT_EQ(runProcess("convert", draw + QStringList{"-background", "white", "-rotate", "3", "-gravity", "center",
                                                       "-extent", "1240x1754", "-colorspace", "Gray", "-quality",
                                                       "90", scan}).exitCode, 0);
    const QSize size = pictureSize(scan);
    ASSERT_TRUE(size.isValid());
    const QByteArray jpeg = readFileBytes(scan);
    // 150 pixels per inch.
    const QByteArray w = QByteArray::number(size.width() * 72.0 / 150, 'f', 2);
    const QByteArray h = QByteArray::number(size.height() * 72.0 / 150, 'f', 2);
    const QString file = dir + "/scan.pdf";
    // An object's number is its place in this list, so the page tree's 3 and 6 are the first and
    // the last page. Both draw content 4 and image 5, and an object put in between would shift
    // these references.
    ASSERT_TRUE(writeFileBytes(
        file, BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 6 0 R]/Count 2>>",
                        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + ' ' + h
                            + "]/Resources<</XObject<</Im0 5 0 R>>>>/Contents 4 0 R>>",
                        StreamObject("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q"),
                        StreamObject(jpeg, "/Type/XObject/Subtype/Image/Width " + QByteArray::number(size.width())
                                               + "/Height " + QByteArray::number(size.height())
                                               + "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/DCTDecode"),
                        // The same scan again: the deskew's gauge counts two pages.
                        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + ' ' + h
                            + "]/Resources<</XObject<</Im0 5 0 R>>>>/Contents 4 0 R>>"})));
    // Measures the first page in degrees. When ImageMagick prints no number the 1000 cannot pass
    // as straight, and the failed EXPECT marks the test even where a large angle is wanted.
    auto skew = [&](const QString& pdf) {
        const QString png = pdf + ".png";
        EXPECT_TRUE(drawFirstPage(pdf, png, 100, true));
        const ProcessResult r = runProcess("convert", {png, "-deskew", "40%", "-format", "%[deskew:angle]", "info:"});
        bool ok = false;
        const double a = r.out.trimmed().toDouble(&ok);
        EXPECT_TRUE(ok) << r.out.toStdString() << r.err.toStdString();
        return ok ? a : 1000.0;
    };
    EXPECT_GT(std::fabs(skew(file)), 2.5) << "the scan is measured askew before";
    const QByteArray original = readFileBytes(file);
    // The word "autodeskew" in place of an angle switches the deskew on, and another test passes
    // it as "AutoDeskew", so letter case does not matter.
    auto f = form(job({file}, "autodeskew", {}, true));
    EXPECT_TRUE(f->AutoDeskewCheckBox->isChecked());
    f->Button1Click(f->Button1);
    ASSERT_EQ(f->FailedFiles(), 0) << f->RunLog().join('\n').toStdString();
    // The same function measures before and after, so the fall from above 2.5 to below 0.3 degrees
    // is the work of the run.
    EXPECT_LT(std::fabs(skew(file)), 0.3);
    EXPECT_TRUE(assembler::qpdfClean(file));
    EXPECT_TRUE(readFileBytes(file).startsWith(original)) << "the straightening is an appended change";
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> outputs = eventsOf(lines, "output");
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_EQ(outputs[0].value("path").toString(), file);
    QStringList deskewProgress;
    // ProgressBar2 is the gauge that counts the pages of the deskew, and other bars are left out.
    // The shared image is still counted once for each page, hence 1/2 and 2/2.
    for (const QJsonObject& p : eventsOf(lines, "progress"))
        if (p.value("bar").toString() == "ProgressBar2")
            deskewProgress << QStringLiteral("%1/%2").arg(p.value("pos").toInt()).arg(p.value("max").toInt());
    EXPECT_EQ(deskewProgress, (QStringList{"1/2", "2/2"}));
}

TEST_F(RotatePagesWindow, WithoutTheImagingLibraryTheDeskewDoesNotStart)
{
    // Replaces the loader for the whole process, and TearDown puts the saved one back.
    TRotatePagesForm::ImagingLibraryLoader() = [] { return false; };
    const QString file = portraitPages(dir, "a.pdf", 1);
    const QByteArray before = sha256Of(file);
    // The window names the package to install and stays.
    {
        auto f = form(job({file}, "AutoDeskew"));
        f->show();
        f->Button1Click(f->Button1);
        EXPECT_TRUE(f->RunRefused());
        EXPECT_TRUE(f->isVisible());
        const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].value("text").toString().contains("\"liblept5\""))
            << messages[0].value("text").toString().toStdString();
    }
    // A hidden run logs it and ends with 1.
    TRotateCfg hidden = job({file}, "autodeskew", {}, false, false, false);
    auto f = form(hidden);
    f->SetNoWindow(true);
    f->Button1Click(f->Button1);
    EXPECT_EQ(f->RunLog(), QStringList{"Missing module"});
    // The same configuration also goes through the job function, so the refusal is checked both as
    // a log entry and as a return value, and the hash that follows covers all three attempts.
    EXPECT_EQ(tessivo::rotate::RunRotatePagesJob(hidden, 20), 1);
    EXPECT_EQ(sha256Of(file), before);
}

TEST_F(RotatePagesWindow, PreviewTurnsAPrivateCopyThatGoesWithTheWindow)
{
    const QString file = portraitPages(dir, "a.pdf", 2);
    const QString second = portraitPages(dir, "b.pdf", 1);
    const QByteArray before = sha256Of(file);
    // Declared outside the block so that the path outlives the window and can be checked after it.
    QString copy;
    {
        auto f = form(job({file, second}, "180"));
        f->show();
        f->PreviewBtn->click();
        const QList<QJsonObject> opened = eventsOf(reportLines(report), "open");
        // Two files are listed but a preview opens one, the copy of the first.
        ASSERT_EQ(opened.size(), 1);
        copy = opened[0].value("path").toString();
        EXPECT_TRUE(copy.startsWith(GetTempFolder())) << copy.toStdString();
        EXPECT_TRUE(copy.endsWith(".pdf"));
        // The copy holds the content of a private document, so neither the group nor other users
        // may read the folder it lies in.
        EXPECT_EQ(QFileInfo(GetTempFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        EXPECT_EQ(pageRotations(copy), (std::vector<int>{180, 180}));
        EXPECT_EQ(sha256Of(file), before) << "the original stays as it was";
        EXPECT_EQ(pageRotations(second), (std::vector<int>{0}));
        EXPECT_TRUE(f->isVisible()) << "the window stays after a preview";
        EXPECT_FALSE(f->PreviewBtn->isHidden());
        EXPECT_EQ(f->PreviewFiles(), QStringList{copy});
    }
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the copy goes with the window";
}

// Each case differs in whether the failure has an error code and whether the failing file is the
// last one, since these two decide the buttons offered. An answer that is not offered ends as
// another one in the report, and this shows that the button was missing.
TEST_F(RotatePagesWindow, ErrorDialogsOfferTheirButtonsPerCase)
{
    const QString missing = dir + "/missing.pdf"; // fails with an error code
    const QString damaged = damagedFile(dir, "damaged.pdf"); // fails without one
    auto good = [&](const char* leaf) { return portraitPages(dir, leaf, 1); };
    const struct {
        const char* name;
        // A function and not a list, so the good file of a case is written only when its turn
        // comes.
        std::function<QStringList()> files;
        QStringList answers;         // driven, in order
        // Driving "retry" where it is not offered reports "ignore", and driving "ignore" at the
        // last file reports "cancel". In the first case the two lists agree, with two messages
        // because the missing file fails twice.
        QStringList reported;        // the answers the messages report
        // Empty where the last file is the missing or damaged one, whose pages cannot be read. {0}
        // is a real check: after an abort the good file must be unturned.
        std::vector<int> turnedLast; // the last file's rotations afterwards
        bool windowStays;
    } cases[] = {
        // Abort, Retry, Ignore before the last file of an error code.
        {"retry then ignore", [&] { return QStringList{missing, good("g1.pdf")}; }, {"retry", "ignore"},
         {"retry", "ignore"}, {90}, true},
        // Abort and Ignore without a code: Retry is not offered.
        {"no retry without a code", [&] { return QStringList{damaged, good("g2.pdf")}; }, {"retry"}, {"ignore"}, {90},
         true},
        // Cancel and Retry for the last file: Ignore is not offered.
        {"last file", [&] { return QStringList{good("g3.pdf"), missing}; }, {"ignore"}, {"cancel"}, {}, true},
        // Abort at the first file ends the run with the window open.
        {"abort at the first", [&] { return QStringList{missing, good("g4.pdf")}; }, {"abort"}, {"abort"}, {0}, true},
        // OK alone for the only file without a code.
        {"only file", [&] { return QStringList{damaged}; }, {}, {"ok"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the messages of the earlier cases would be counted again.
        QFile::remove(report);
        const QStringList files = c.files();
        auto f = form(job(files, "90"));
        f->show();
        // The answers wait in order for the dialogs, which open inside Button1Click where the test
        // cannot step in.
        for (const QString& a : c.answers)
            step(*f, {{"answer", a}});
        f->Button1Click(f->Button1);
        const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
        QStringList answers;
        for (const QJsonObject& m : messages) {
            answers << m.value("answer").toString();
            EXPECT_EQ(m.value("kind").toString(), "error");
            EXPECT_TRUE(m.value("text").toString().startsWith("Unable to edit file - ")) << m.value("text").toString().toStdString();
        }
        EXPECT_EQ(answers, c.reported);
        if (!c.turnedLast.empty()) {
            EXPECT_EQ(pageRotations(files.last()), c.turnedLast);
        }
        EXPECT_EQ(f->isVisible(), c.windowStays);
        EXPECT_FALSE(f->Button1->isHidden());
        EXPECT_GT(f->FailedFiles(), 0);
        // The window shows which files were not done.
        EXPECT_TRUE(f->RunLogMemo->isVisible());
        // Each case holds exactly one of the two bad files, so the one it lists is the name to
        // look for.
        EXPECT_TRUE(f->RunLogMemo->toPlainText().contains(QFileInfo(files.contains(missing) ? missing : damaged).fileName()));
    }
}

TEST_F(RotatePagesWindow, StopEndsTheRunAfterTheCurrentFile)
{
    const QStringList files{portraitPages(dir, "a.pdf", 1), portraitPages(dir, "b.pdf", 1), portraitPages(dir, "c.pdf", 1)};
    auto f = form(job(files, "90"));
    f->show();
    // Close pressed while the first file is under way.
    step(*f, {{"on", "progress"}, {"count", 1}, {"click", "Button2"}});
    f->Button1Click(f->Button1);
    EXPECT_TRUE(f->StopRequested());
    // The file under way is finished and counted as the single output, and the stop takes hold
    // before the second one begins.
    EXPECT_EQ(pageRotations(files[0]), std::vector<int>{90});
    EXPECT_EQ(pageRotations(files[1]), std::vector<int>{0});
    EXPECT_EQ(pageRotations(files[2]), std::vector<int>{0});
    EXPECT_EQ(eventsOf(reportLines(report), "output").size(), 1);
}

// A signed file gets its turn as an appended change: every byte it had stays
// where it was. The dates stay when asked.
TEST_F(RotatePagesWindow, ASignedFileKeepsEverySignedByte)
{
    // Object 5 is both the form field and the page's annotation, and its value is the signature
    // dictionary 6. SigFlags 3 declares that signatures exist and that the file may only be
    // appended to. The test judges kept bytes and not the signature's validity.
    const QByteArray pdf = BuildPdf(
        {"<</Type/Catalog/Pages 2 0 R/AcroForm<</SigFlags 3/Fields[5 0 R]>>>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
         "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]/Contents 4 0 R/Annots[5 0 R]>>",
         StreamObject("0 0 0 rg 10 10 50 50 re f"),
         "<</Type/Annot/Subtype/Widget/FT/Sig/T(Signature1)/Rect[0 0 0 0]/P 3 0 R/V 6 0 R>>",
         "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 0 0 0]/Contents<00>>>"});
    const QString file = dir + "/signed.pdf";
    ASSERT_TRUE(writeFileBytes(file, pdf));
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    auto f = form(job({file}, "90", {}, false, true));
    f->Button1Click(f->Button1);
    ASSERT_EQ(f->FailedFiles(), 0) << f->RunLog().join('\n').toStdString();
    const QByteArray after = readFileBytes(file);
    // An untouched file would also start with its old bytes, so the growth is what shows that
    // something was appended.
    EXPECT_GT(after.size(), pdf.size());
    EXPECT_TRUE(after.startsWith(pdf)) << "the signed bytes stay a prefix";
    EXPECT_EQ(pageRotations(file), std::vector<int>{90});
    EXPECT_TRUE(assembler::qpdfClean(file));
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

} // namespace
