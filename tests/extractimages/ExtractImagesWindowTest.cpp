// The extract-images window in this process: a job's settings applied and
// clamped (and then not saved), the folder list, the settings kept for the
// next window, and a run that the window neither closes under nor lets go
// on after Escape.

#include "ExtractImagesFixtures.h"

#include "../ui/UiTestSupport.h"

#include "core/config/IniCfgHelper.h"
#include "core/help/HelpBinding.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "tools/extractimages/ExtractImagesForm.h"

#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QScreen>
#include <QGroupBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::extractimages;
using namespace tessivo::test;
using namespace tessivo::test::extractimages;

namespace {

// The helpers below read and write the window's settings directly under this key, so it has to be
// the key the form itself uses. With another one, storedPrefix would report a missing key even
// after the form had saved.
const QString kKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\ExtractImages");

QString storedPrefix()
{
    auto store = TINIRegistry::CreateDefault();
    if (!store || !store->OpenKey(kKey, false))
        return QStringLiteral("<no key>");
    return store->ReadString(QStringLiteral("NamePrefix"), QStringLiteral("<none>"));
}

// The function has to return void, because a failed ASSERT_TRUE leaves it with a plain return.
// That ends only this helper: the failure is recorded, but the calling test goes on.
void storeIntegers(const QList<QPair<QString, int>>& values)
{
    auto store = TINIRegistry::CreateDefault();
    ASSERT_TRUE(store && store->OpenKey(kKey, true));
    for (const auto& [name, value] : values)
        store->WriteInteger(name, value);
}

// The result is -1 both when the key cannot be opened and when the value is missing, so a stored
// -1 could not be told from either.
int storedInteger(const QString& name)
{
    auto store = TINIRegistry::CreateDefault();
    if (!store || !store->OpenKey(kKey, false))
        return -1;
    return store->ReadInteger(name, -1);
}

// The answer is handed to the driver before the index changes, because selecting the entry is what
// asks for a folder and the question must find its answer waiting.
void chooseFolder(TExtractImagesForm& form, const QJsonObject& answer)
{
    QString error;
    ASSERT_TRUE(TWindowDriver::RunStep(&form, answer, error)) << error.toStdString();
    // The entry that asks for a folder is the last one, wherever that is: index 2 in a list of
    // three that already holds a chosen folder.
    form.OutputFolder->setCurrentIndex(form.OutputFolder->count() - 1);
}

// Each window lives in a block of its own, since what it stores is checked after it has been
// destroyed. The order of the blocks matters too: the configured windows come first, while no key
// exists, and only then a window that does save.
TEST(ExtractImagesWindow, AJobsSettingsAreClampedAndNotKept)
{
    ensureApplication();
    const QString dir = testTempDir() + "/job";
    ASSERT_TRUE(QDir().mkpath(dir));
    {
        TExtractImagesForm form;
        TExtractImagesCfg cfg;
        cfg.Files = {dir + "/a.pdf", dir + "/b.pdf"};
        cfg.ExtractType = 1;
        cfg.OutputFolder = dir;
        cfg.NamePrefix = "Job_";
        cfg.SkipName = 1;
        cfg.PagesRange = "2-";
        // Both values lie beyond their range on purpose. They are not refused: 99 ends as the last
        // image type and 1000 as the slider's maximum.
        cfg.ImageType = 99;
        cfg.JpegQuality = 1000;
        ASSERT_TRUE(form.ApplyConfig(cfg));
        EXPECT_TRUE(form.Configured());
        EXPECT_TRUE(form.ExtractTypeImages->isChecked());
        EXPECT_EQ(form.Notebook1->currentIndex(), 1);
        // The folder was given without a slash at its end and comes back with one, so comparisons
        // with ChosenFolder need it.
        EXPECT_EQ(form.ChosenFolder(), dir + '/');
        // The job's folder is put in front of the list and selected. With it the list has three
        // entries: the chosen folder, the source folder and the one that asks for a folder.
        EXPECT_EQ(form.OutputFolder->currentIndex(), 0);
        EXPECT_EQ(form.OutputFolder->count(), 3);
        EXPECT_FALSE(form.SourceFolderSelected());
        EXPECT_EQ(form.NamePrefix->text(), "Job_");
        EXPECT_TRUE(form.ReplaceSkipNameNextFree->isChecked());
        EXPECT_TRUE(form.ExtractImagesFromPages->isChecked());
        EXPECT_TRUE(form.ExtractImagesFromPagesRange->isEnabled());
        EXPECT_EQ(form.ExtractImagesFromPagesRange->text(), "2-");
        EXPECT_EQ(form.ImageType->currentIndex(), form.ImageType->count() - 1);
        EXPECT_EQ(form.JpegQuality->value(), form.JpegQuality->maximum());
        // The last image type is not JPEG, so the group is disabled, yet the quality inside it has
        // been clamped all the same.
        EXPECT_FALSE(form.JpegQualityGroup->isEnabled()) << "only for JPEG";
        EXPECT_FALSE(form.ImgsViewPanel->isVisibleTo(&form)) << "two files: the options alone";
    }
    {
        TExtractImagesForm form;
        TExtractImagesCfg cfg;
        cfg.Files = {dir + "/a.pdf"};
        cfg.ExtractType = 0;
        // PagesRange is one setting for both kinds of extraction. With ExtractType 0 it lands in
        // ExtractPagesRange, where the job above, with type 1, filled ExtractImagesFromPagesRange.
        cfg.PagesRange = "1;3";
        // This is the opposite end of the clamping: 5 is below what the box accepts and is raised
        // to its minimum.
        cfg.RenderDPIs = 5;
        cfg.ImageType = 2;
        ASSERT_TRUE(form.ApplyConfig(cfg));
        EXPECT_TRUE(form.ExtractTypePages->isChecked());
        EXPECT_EQ(form.Notebook1->currentIndex(), 0);
        EXPECT_TRUE(form.ExtractPagesPages->isChecked());
        EXPECT_TRUE(form.ExtractPagesRange->isEnabled());
        EXPECT_EQ(form.ExtractPagesRange->text(), "1;3");
        EXPECT_EQ(form.PageExtractDPIs->value(), form.PageExtractDPIs->minimum());
        EXPECT_TRUE(form.SourceFolderSelected()) << "no folder in the job";
    }
    {
        TExtractImagesForm form;
        // A configuration left at its defaults is turned down, and the caller learns it from the
        // return value.
        EXPECT_FALSE(form.ApplyConfig(TExtractImagesCfg{}));
    }
    // This has to stand before the next block, whose window saves its settings and so creates the
    // key.
    EXPECT_EQ(storedPrefix(), "<no key>") << "a job's settings are not saved";

    // A window of its own keeps its settings; the list holds at most one
    // chosen folder.
    QStringList folders;
    for (int i = 0; i < 3; ++i) {
        folders << dir + QStringLiteral("/d%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(folders.last()));
    }
    {
        TExtractImagesForm form;
        // The files come through SetFiles and not through ApplyConfig, which makes this a window
        // of its own whose settings are kept.
        form.SetFiles({dir + "/a.pdf", dir + "/b.pdf"});
        for (const QString& f : folders)
            chooseFolder(form, {{"folder", f}});
        // Each new folder takes the place of the one before, so the list stays at three entries
        // after three choices instead of growing to five.
        EXPECT_EQ(form.OutputFolder->count(), 3);
        EXPECT_EQ(form.OutputFolder->itemText(0), folders.last() + '/');
        EXPECT_EQ(form.OutputFolder->currentIndex(), 0);
        // Index 1 is the source folder. Selecting it first gives the cancelled choice something
        // other than the first entry to return to.
        form.OutputFolder->setCurrentIndex(1);
        chooseFolder(form, {{"cancel", true}});
        EXPECT_EQ(form.OutputFolder->currentIndex(), 1) << "a cancelled choice restores the selection";
        EXPECT_TRUE(form.SourceFolderSelected());
        // The chosen folder is selected again before the window goes, because the next window is
        // expected to open with it and not with the source folder.
        form.OutputFolder->setCurrentIndex(0);
        form.NamePrefix->setText("Kept_");
        form.ExtractTypePages->setChecked(true);
        form.PageExtractDPIs->setValue(99);
        form.ReplaceSkipNameNextFree->setChecked(true);
    }
    EXPECT_EQ(storedPrefix(), "Kept_");
    // Nothing is applied to this window and no files are set, so what it shows can only come from
    // the stored settings, read while it is constructed.
    TExtractImagesForm next;
    EXPECT_EQ(next.NamePrefix->text(), "Kept_");
    EXPECT_EQ(next.OutputFolder->itemText(0), folders.last() + '/');
    EXPECT_FALSE(next.SourceFolderSelected());
    EXPECT_TRUE(next.ExtractTypePages->isChecked());
    EXPECT_EQ(next.PageExtractDPIs->value(), 99);
    EXPECT_TRUE(next.ReplaceSkipNameNextFree->isChecked());
}

TEST(ExtractImagesWindow, ARunRefusesToCloseAndEscapeStopsItBetweenImages)
{
    ensureApplication();
    const QString dir = testTempDir() + "/run";
    const QString out = dir + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    // The second image is the one marked true and comes out as .jpg, the other two kinds as .png,
    // so the names in the output folder also show which images were written.
    const QList<ImageSpec> three{{40, 20, false}, {30, 30, true}, {20, 40, false}};
    ASSERT_TRUE(writeFileBytes(dir + "/a.pdf", imagesPdf(three)));
    ASSERT_TRUE(writeFileBytes(dir + "/b.pdf", imagesPdf(three)));
    TExtractImagesCfg cfg;
    cfg.Files = {dir + "/a.pdf", dir + "/b.pdf"};
    cfg.ExtractType = 1;
    cfg.OutputFolder = out;
    cfg.NamePrefix = "Image_";
    TExtractImagesForm form;
    ASSERT_TRUE(form.ApplyConfig(cfg));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The candidates are the file's object numbers; its images are 5, 8
    // and 11: the bar stands at 9 while the second image is written.
    int last = 0;
    bool stayed = false;
    QObject::connect(form.ProgressBar2, &QProgressBar::valueChanged, &form, [&](int value) {
        // Values of zero or less are no progress. Without this test, a bar put back to its start
        // would overwrite the last position reached.
        if (value <= 0)
            return;
        last = value;
        if (value == 9) {
            // The close is tried before Escape is sent, so it meets a run that no key has stopped
            // yet. The outcome goes into stayed, which starts as false and therefore also fails
            // the test if the bar never reaches 9.
            form.close();
            stayed = form.isVisible() && form.Running();
            EXPECT_EQ(form.CancelBtn->text(), "Cancel");
            QTest::keyClick(&form, Qt::Key_Escape);
        }
    });
    // The run takes place inside this call, and the handler above is called from within it. When
    // click returns the run is over, so the results can be checked at once.
    form.ExtractBtn->click();
    EXPECT_TRUE(stayed) << "the window stays while its run writes";
    EXPECT_EQ(last, 9) << "Escape ends the run before the next image";
    // The image in hand when Escape arrived is still finished, which gives two files. The third
    // image and the whole of b.pdf are left out.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"Image_0000.png", "Image_0001.jpg"}));
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.CancelBtn->text(), "Close");
    // The same call that was refused during the run now closes the window.
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST(ExtractImagesWindow, ItsSizeIsKeptItIsAtLeast624HighAndF1OpensTheGuide)
{
    ensureApplication();
    const QString dir = testTempDir() + "/size";
    ASSERT_TRUE(QDir().mkpath(dir + "/program/help"));
    ASSERT_TRUE(writeFileBytes(dir + "/a.pdf", imagesPdf({{40, 20, false}})));
    ASSERT_TRUE(writeFileBytes(dir + "/program/help/index.html", "<html>guide</html>"));
    ASSERT_TRUE(writeFileBytes(dir + "/program/help/anonymize.html", "<html>anonymize</html>"));
    // The map and its page are there as a wrong turn: if the window looked up a topic of another
    // one, it would find a page to open and the check on opened would fail.
    ASSERT_TRUE(writeFileBytes(dir + "/program/help/topics.map", "1003=anonymize.html\n"));
    // Two rectangles are needed: the size is limited by the whole monitor, but the window is
    // centred in the area left free by panels and bars.
    const QRect monitor = QGuiApplication::primaryScreen()->geometry();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();

    // The stored size comes back, within the monitor; a minimised window
    // comes back normal; the height is never below 624.
    struct Case {
        const char* what;
        // The state is 0 for a normal window, 1 for a minimised and 2 for a maximised one. The
        // wanted sizes of the maximised case are zeros that are not read, as the loop leaves that
        // case before comparing them.
        int state, width, height;
        bool maximised;
        int wantWidth, wantHeight;
    } cases[] = {
        {"minimised, low", 1, 700, 300, false, 700, 624},
        {"larger than the monitor", 0, 5000, 5000, false, monitor.width(), std::max(monitor.height(), 624)},
        {"maximised", 2, 500, 700, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The values must be written before the form is constructed, and anew in each round, since
        // the window of the round before has stored its own on leaving.
        storeIntegers({{"FormState", c.state}, {"FormWidth", c.width}, {"FormHeight", c.height}});
        TExtractImagesForm form;
        form.SetFiles({dir + "/a.pdf"});
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form)) << c.what;
        EXPECT_EQ(form.isMaximized(), c.maximised) << c.what;
        EXPECT_FALSE(form.isMinimized()) << c.what;
        if (c.maximised)
            continue;
        // The height is waited for, since the size may settle only after the window has been
        // exposed. In the first case the stored 300 has to become 624.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.height() == c.wantHeight; })) << c.what << " " << form.height();
        EXPECT_EQ(form.width(), c.wantWidth) << c.what;
        // On a work area 1280 wide that starts at 0, a window of 700 stands at (1280 - 700) / 2 =
        // 290.
        EXPECT_EQ(form.x(), work.left() + (work.width() - c.wantWidth) / 2) << c.what << ": centred";
    }

    // The window takes the system's font, whatever the program's is.
    const QFont programFont = QGuiApplication::font();
    // This font is in force only while the form is constructed and is put back right after, so
    // that a form which merely took over the program's font would be noticed.
    QGuiApplication::setFont(QFont(QStringLiteral("Designed Face")));
    storeIntegers({{"FormState", 0}, {"FormWidth", 700}, {"FormHeight", 300}});
    Translator().SetProgramFolder(dir + "/program/");
    QStringList opened;
    // Pages are recorded here instead of being opened, so the test can count them and compare
    // their paths.
    SetHelpPageOpener([&](const QString& page) {
        opened << page;
        return true;
    });
    QPoint placed;
    {
        TExtractImagesForm form;
        QGuiApplication::setFont(programFont);
        EXPECT_EQ(form.font().family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        form.SetFiles({dir + "/a.pdf"});
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.height() == 624; })) << form.height();

        // F1 and the help button open the guide at its start: this window
        // has no page of its own, and no other window's page opens.
        QTest::keyClick(form.ExtractBtn, Qt::Key_F1);
        // F1 with Shift must open nothing, which is why the list still holds a single page after
        // both keys.
        QTest::keyClick(form.ExtractBtn, Qt::Key_F1, Qt::ShiftModifier);
        EXPECT_EQ(opened, QStringList{dir + "/program/help/index.html"});
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QEvent helpButton(QEvent::EnterWhatsThisMode);
        QCoreApplication::sendEvent(&form, &helpButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }));
        EXPECT_EQ(opened.value(1), dir + "/program/help/index.html");

        // 650 is above the least height of 624, so the size is kept as given. The position is
        // noted while the window still exists, to be compared with what it stores on leaving.
        form.resize(720, 650);
        placed = form.pos();
    }
    // The opener refers to the list on this test's stack, so it is taken out before the test ends.
    SetHelpPageOpener({});
    EXPECT_EQ(storedInteger("FormState"), 0);
    EXPECT_EQ(storedInteger("FormWidth"), 720);
    EXPECT_EQ(storedInteger("FormHeight"), 650);
    EXPECT_EQ(storedInteger("FormLeft"), placed.x());
    EXPECT_EQ(storedInteger("FormTop"), placed.y());
    {
        TExtractImagesForm next;
        next.SetFiles({dir + "/a.pdf"});
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
        EXPECT_EQ(next.size(), QSize(720, 650)) << "the size comes back in the next window";
    }
    // The options-only dialog has no size to keep.
    {
        // Two files make this the options-only dialog. Its 900 x 700 differs from the 720 x 650
        // stored before, so a size saved by mistake would show in the last two checks.
        TExtractImagesForm options;
        options.SetFiles({dir + "/a.pdf", dir + "/b.pdf"});
        options.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&options));
        options.resize(900, 700);
    }
    EXPECT_EQ(storedInteger("FormWidth"), 720);
    EXPECT_EQ(storedInteger("FormHeight"), 650);
}

} // namespace
