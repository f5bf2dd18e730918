// The extract-images window in this process: a job's settings applied and
// clamped (and then not saved), the folder list, the settings kept for the
// next window, and a run that the window neither closes under nor lets go
// on after Escape.

#include "ExtractImagesFixtures.h"

#include "../ui/UiTestSupport.h"

#include "core/config/IniCfgHelper.h"
#include "core/ui/WindowDriver.h"
#include "tools/extractimages/ExtractImagesForm.h"

#include <QComboBox>
#include <QDir>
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

const QString kKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\ExtractImages");

QString storedPrefix()
{
    auto store = TINIRegistry::CreateDefault();
    if (!store || !store->OpenKey(kKey, false))
        return QStringLiteral("<no key>");
    return store->ReadString(QStringLiteral("NamePrefix"), QStringLiteral("<none>"));
}

void chooseFolder(TExtractImagesForm& form, const QJsonObject& answer)
{
    QString error;
    ASSERT_TRUE(TWindowDriver::RunStep(&form, answer, error)) << error.toStdString();
    form.OutputFolder->setCurrentIndex(form.OutputFolder->count() - 1);
}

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
        cfg.ImageType = 99;
        cfg.JpegQuality = 1000;
        ASSERT_TRUE(form.ApplyConfig(cfg));
        EXPECT_TRUE(form.Configured());
        EXPECT_TRUE(form.ExtractTypeImages->isChecked());
        EXPECT_EQ(form.Notebook1->currentIndex(), 1);
        EXPECT_EQ(form.ChosenFolder(), dir + '/');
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
        EXPECT_FALSE(form.JpegQualityGroup->isEnabled()) << "only for JPEG";
        EXPECT_FALSE(form.ImgsViewPanel->isVisibleTo(&form)) << "two files: the options alone";
    }
    {
        TExtractImagesForm form;
        TExtractImagesCfg cfg;
        cfg.Files = {dir + "/a.pdf"};
        cfg.ExtractType = 0;
        cfg.PagesRange = "1;3";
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
        EXPECT_FALSE(form.ApplyConfig(TExtractImagesCfg{}));
    }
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
        form.SetFiles({dir + "/a.pdf", dir + "/b.pdf"});
        for (const QString& f : folders)
            chooseFolder(form, {{"folder", f}});
        EXPECT_EQ(form.OutputFolder->count(), 3);
        EXPECT_EQ(form.OutputFolder->itemText(0), folders.last() + '/');
        EXPECT_EQ(form.OutputFolder->currentIndex(), 0);
        form.OutputFolder->setCurrentIndex(1);
        chooseFolder(form, {{"cancel", true}});
        EXPECT_EQ(form.OutputFolder->currentIndex(), 1) << "a cancelled choice restores the selection";
        EXPECT_TRUE(form.SourceFolderSelected());
        form.OutputFolder->setCurrentIndex(0);
        form.NamePrefix->setText("Kept_");
        form.ExtractTypePages->setChecked(true);
        form.PageExtractDPIs->setValue(99);
        form.ReplaceSkipNameNextFree->setChecked(true);
    }
    EXPECT_EQ(storedPrefix(), "Kept_");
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
        if (value <= 0)
            return;
        last = value;
        if (value == 9) {
            form.close();
            stayed = form.isVisible() && form.Running();
            EXPECT_EQ(form.CancelBtn->text(), "Cancel");
            QTest::keyClick(&form, Qt::Key_Escape);
        }
    });
    form.ExtractBtn->click();
    EXPECT_TRUE(stayed) << "the window stays while its run writes";
    EXPECT_EQ(last, 9) << "Escape ends the run before the next image";
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"Image_0000.png", "Image_0001.jpg"}));
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.CancelBtn->text(), "Close");
    form.close();
    EXPECT_FALSE(form.isVisible());
}

} // namespace
