// The reduce-images window in this process, driven as a person uses it:
// the run buttons follow the settings, colour rules are edited in their
// cells, the preview's private file lives as long as the window, a batch
// into a folder writes every file, a signed file is left unless the
// question is answered yes, and the settings text is stored after a run.

#include "ReduceFixtures.h"

#include "../ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include "core/ui/FloatSpinEdit.h"
#include "core/ui/WindowDriver.h"
#include "tools/reduceimages/ReduceImagesSizeForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::reduce;
using tessivo::reduceimages::TReduceImagesSizeForm;

namespace {

// Each test builds real TReduceImagesSizeForm objects over small PDF fixtures and judges them
// partly by traces outside the form. SetUp gives the test its own folder and points
// TESSIVO_UI_REPORT at a JSON-lines file in it, job() makes the configuration, and step() sends
// edits through the window driver. What happened is then read back with reportEvents(),
// firstImageWidth() and storedOptions(). Clicks are followed at once by the checks, so the tests
// rely on a run being finished when click() returns.
QList<QJsonObject> reportEvents(const QString& path, const QString& event)
{
    QList<QJsonObject> out;
    for (const QByteArray& line : readFileBytes(path).split('\n'))
        if (!line.trimmed().isEmpty()) {
            // A line that is not a JSON object parses to an empty one, whose event is "", so it
            // drops out instead of failing the test.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == event)
                out << o;
        }
    return out;
}

// The 50 given here takes effect in the tests that pass fromCommandLine as true. Without it the
// form starts with nothing to do, and a test sets its percentage through step().
TPDFTweaksCfg job(const QStringList& files, bool fromCommandLine = false, const QString& folder = {})
{
    TPDFTweaksCfg cfg;
    cfg.Files = files.join("\r\n");
    cfg.RunDirectly = fromCommandLine ? 1 : 0;
    cfg.ShowErrors = 1;
    cfg.ResamplePercentage = "50";
    cfg.OutputFolder = folder;
    return cfg;
}

class ReduceImagesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        if (!haveTool("pdfimages") || !haveTool("qpdf"))
            GTEST_SKIP() << "pdfimages or qpdf missing; test skipped";
        // The counter is shared by all tests of the process, so folders become win1, win2 and so
        // on, and no test reads the report or output of an earlier one.
        static int n = 0;
        dir = testTempDir() + QStringLiteral("/win%1").arg(++n);
        QDir().mkpath(dir);
        report = dir + "/report.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    // The variable belongs to the whole process; left set, it would send later tests' events into
    // this test's report.
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    QString fixture(const QString& name, bool signed_ = false)
    {
        const QString path = dir + "/" + name;
        EXPECT_TRUE(writeFileBytes(path, ImagesFixturePdf(signed_)));
        return path;
    }
    // A failed step is recorded but does not stop the test, so later expectations may fail as a
    // consequence of it.
    static void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }
    // pdfimages -list prints two heading lines, so lines[2] is the first image, and its columns
    // start with page, num, type, width. simplified() collapses the padding to make width field 3.
    // Without the headings the result is -1; with headings but no image it is 0.
    static int firstImageWidth(const QString& file)
    {
        const QList<QByteArray> lines = runProcess("pdfimages", {"-list", file}).out.split('\n');
        return lines.size() > 2 ? lines[2].simplified().split(' ').value(3).toInt() : -1;
    }
    QByteArray storedOptions()
    {
        return runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\OptimizeImages"}).out;
    }

    QString dir, report;
};

TEST_F(ReduceImagesWindow, RunButtonsFollowTheSettingsAndTheRules)
{
    TReduceImagesSizeForm form;
    ASSERT_TRUE(form.ApplyConfig(job({fixture("a.pdf")})));
    form.show();
    // job() carries 50 percent, but this is not a command-line start, so the run stays disabled
    // until the step below sets the percentage.
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_FALSE(form.PreviewBtn->isEnabled());
    step(form, {{"set", QJsonObject{{"ColorResamplePercentage", 50}}}});
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.PreviewBtn->isEnabled());
    step(form, {{"set", QJsonObject{{"ColorResamplePercentage", 100}}}});
    EXPECT_FALSE(form.Button1->isEnabled());
    // The keep list shows with grey and black and white by threshold only.
    form.ColorConvertMethod->setCurrentIndex(1);
    // The percentage is still 100 here, so the conversion alone is what enables the run.
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.ColorImageOptPageControl->isTabVisible(0));
    form.ColorConvertMethod->setCurrentIndex(3);
    EXPECT_FALSE(form.ColorImageOptPageControl->isTabVisible(0));
    // Back to no conversion at 100 percent, so that the rule added next is the only possible
    // reason for an enabled button.
    form.ColorConvertMethod->setCurrentIndex(0);
    EXPECT_FALSE(form.Button1->isEnabled());

    // A replacement rule alone enables the run; its cells take colours and
    // tolerances as typed.
    form.AddReplaceRule();
    EXPECT_TRUE(form.Button1->isEnabled());
    step(form, {{"edit", QJsonObject{{"list", "ReplaceColorsListTree"}, {"row", 0}, {"column", "replacement"},
                                     {"text", "#00FF00"}}}});
    step(form, {{"edit", QJsonObject{{"list", "ReplaceColorsListTree"}, {"row", 0}, {"column", "tolerance"},
                                     {"text", "250"}}}});
    // Pending events are handled before the rules are read back, so an edit that finishes through
    // the event loop is seen too.
    QCoreApplication::processEvents();
    // The typed 250 is held to 100, and #FF0000 is the colour AddReplaceRule() began with, as only
    // the replacement cell was edited.
    EXPECT_EQ(form.DriverDetails().value("replace").toArray(), (QJsonArray{QJsonArray{"#FF0000", "#00FF00", 100}}))
        << QJsonDocument(form.DriverDetails()).toJson().toStdString();
    step(form, {{"edit", QJsonObject{{"list", "ReplaceColorsListTree"}, {"row", 0}, {"column", "tolerance"},
                                     {"text", "abc"}}}});
    QCoreApplication::processEvents();
    EXPECT_EQ(form.ReplaceRules().at(0).Tolerance, 100) << "an invalid text keeps the old value";
    EXPECT_EQ(form.ReplaceColorsListTree->topLevelItemCount(), 2) << "the rule and the \"+\" row";
    // The keep list's tab is hidden without a conversion, so one is chosen and the tab opened
    // before a rule is added.
    form.ColorConvertMethod->setCurrentIndex(1);
    form.ColorImageOptPageControl->setCurrentIndex(0);
    form.AddKeepRule();
    step(form, {{"edit", QJsonObject{{"list", "SkipColorsListTree"}, {"row", 0}, {"column", "color"},
                                     {"text", "#123456"}}}});
    QCoreApplication::processEvents();
    // Only the colour was typed; the tolerance of 5 comes from AddKeepRule().
    EXPECT_EQ(form.DriverDetails().value("keep").toArray(), (QJsonArray{QJsonArray{"#123456", 5}}));
    EXPECT_TRUE(form.DriverDetails().value("settings").toString().startsWith("<bit>0</bit><crp>100.00</crp>"))
        << form.DriverDetails().value("settings").toString().toStdString();
}

TEST_F(ReduceImagesWindow, PreviewFileLivesAsLongAsTheWindowAndSettingsAreStored)
{
    const QString a = fixture("a.pdf");
    const QByteArray before = readFileBytes(a);
    QString preview;
    {
        // The inner block ends the form's life before the checks below it, which need the window
        // to be gone.
        TReduceImagesSizeForm form;
        ASSERT_TRUE(form.ApplyConfig(job({a})));
        form.show();
        step(form, {{"set", QJsonObject{{"ColorResamplePercentage", 50}}}});
        form.PreviewBtn->click();
        const QList<QJsonObject> opened = reportEvents(report, "open");
        ASSERT_EQ(opened.size(), 1) << readFileBytes(report).toStdString();
        preview = opened[0].value("path").toString();
        EXPECT_TRUE(QFile::exists(preview));
        // The fixture's image is 240 wide, so 50 percent gives 120.
        EXPECT_EQ(firstImageWidth(preview), 120);
        EXPECT_EQ(form.PreviewFiles(), QStringList{preview});
        EXPECT_TRUE(form.isVisible()) << "a preview keeps the window open";
    }
    EXPECT_FALSE(QFile::exists(preview));
    // The preview works on its own file; the source must stay the same byte for byte.
    EXPECT_EQ(readFileBytes(a), before);
    EXPECT_TRUE(storedOptions().contains("<crp>50.00</crp>")) << storedOptions().toStdString();
}

TEST_F(ReduceImagesWindow, ThreeFilesIntoAFolder)
{
    const QString out = dir + "/out";
    QDir().mkpath(out);
    const QStringList files{fixture("a.pdf"), fixture("b.pdf"), fixture("c.pdf")};
    TReduceImagesSizeForm form;
    ASSERT_TRUE(form.ApplyConfig(job(files, true, out)));
    // Giving an output folder in the configuration selects entry 2 of the save mode.
    EXPECT_EQ(form.FileSaveMode->currentIndex(), 2);
    form.show();
    form.Button1->click();
    EXPECT_EQ(form.WrittenFiles(), 3);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(reportEvents(report, "output").size(), 3);
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        EXPECT_EQ(firstImageWidth(out + "/" + name), 120) << name;
        // The sources keep their 240 pixels, which shows that the halved images went to the folder
        // only.
        EXPECT_EQ(firstImageWidth(dir + "/" + name), 240) << name;
    }
}

TEST_F(ReduceImagesWindow, ASignedFileIsLeftByTheDefaultAnswer)
{
    const QString signedFile = fixture("signed.pdf", true);
    const QByteArray before = readFileBytes(signedFile);
    TReduceImagesSizeForm form;
    ASSERT_TRUE(form.ApplyConfig(job({signedFile}, true)));
    form.show();
    form.Button1->click();
    // No answer is prepared for the question, so the default one applies: the file is untouched
    // and counts as failed.
    EXPECT_EQ(readFileBytes(signedFile), before);
    EXPECT_EQ(form.FailedFiles(), 1);
    const QList<QJsonObject> asked = reportEvents(report, "message");
    // More messages may follow, but the question has to be the first; the assertion also guards
    // asked[0].
    ASSERT_GE(asked.size(), 1);
    EXPECT_EQ(asked[0].value("kind").toString(), "confirm");
    EXPECT_TRUE(asked[0].value("text").toString().contains("signatures will no longer verify"));
}

TEST_F(ReduceImagesWindow, StoredNumbersKeepTheirPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    {
        TReduceImagesSizeForm form;
        ASSERT_TRUE(form.ApplyConfig(job({fixture("a.pdf")})));
        form.show();
        // Here the settings come as text instead of through the controls, and the preview click
        // then stores them. Formatting with the locale would turn 50.00 into 50,00.
        form.ApplySettingsText("<crp>50</crp><fsm>2</fsm>");
        form.PreviewBtn->click();
    }
    const QByteArray stored = storedOptions();
    EXPECT_TRUE(stored.contains("<crp>50.00</crp>")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("<fsm>2</fsm>"));
    // This form gets no configuration, so its values can only come from what was stored; it checks
    // the reading side as the lines above check the writing side.
    TReduceImagesSizeForm again;
    EXPECT_EQ(again.ColorResamplePercentage->Value(), 50.0f);
    EXPECT_EQ(again.FileSaveMode->currentIndex(), 2);
}

} // namespace
