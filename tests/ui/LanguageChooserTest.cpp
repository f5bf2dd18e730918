// The language chooser: what it lists, the live preview on open windows,
// Cancel and OK, and a picture of it for people to look at.

#include "SampleForm.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/ui/LanguageSelection.h"
#include "core/ui/Translator.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

using namespace tessivo;
using namespace tessivo::test;

namespace {
// Every test starts from embedded English and a program folder from makeProgramFolder. The
// translator is shared by the whole process, and a test such as the one for SelectLanguage leaves
// another language loaded.
class LanguageChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        folder = makeProgramFolder();
        Translator().LoadLanguage(QLatin1String(EmbeddedEnglish));
        Translator().SetProgramFolder(folder);
    }
    // Used as folder + "Lang", so it has to end with a separator.
    QString folder;
};

// Gives the first row whose text starts with the prefix, or -1 if there is none. Passed to
// setCurrentRow, -1 selects nothing, so a missing language shows up as failed checks later in the
// test.
int rowOf(const TLanguageSelectionForm& f, const QString& prefix)
{
    for (int i = 0; i < f.LanguagesListBox->count(); ++i)
        if (f.LanguagesListBox->item(i)->text().startsWith(prefix))
            return i;
    return -1;
}
} // namespace

TEST_F(LanguageChooserTest, ListsLanguagesWithFlagsAndLooksRight)
{
    TLanguageSelectionForm chooser(nullptr, "Russian [Whatever]");
    ASSERT_EQ(chooser.LanguagesListBox->count(), 3);
    EXPECT_EQ(chooser.LanguagesListBox->item(0)->text(), "embedded [English]");
    EXPECT_EQ(chooser.LanguagesListBox->item(1)->text(), "German [Deutsch]");
    EXPECT_EQ(chooser.LanguagesListBox->item(2)->text(), QString::fromUtf8("Russian [Русский]"));
    EXPECT_EQ(chooser.StartIndex(), 2) << "the name up to \" [\" selects the entry";
    // The flags are the GIF pictures; English has none and shows a blank.
    const QImage flag = chooser.LanguagesListBox->item(1)->icon().pixmap(27, 17).toImage();
    ASSERT_FALSE(flag.isNull());
    // Both samples come from column 13, the middle of the 27 pixel wide flag: row 1 lies in the
    // top stripe and row 15 in the bottom one of 17 rows.
    EXPECT_EQ(QColor(flag.pixel(13, 1)), QColor(0, 0, 0)) << "German flag: black on top";
    EXPECT_EQ(QColor(flag.pixel(13, 15)), QColor(255, 206, 0)) << "gold at the bottom";

    chooser.resize(360, 300);
    chooser.show();
    QCoreApplication::processEvents();
    const QString shot = testTempDir() + "/language-chooser.png";
    ASSERT_TRUE(chooser.grab().save(shot));
    const QImage image(shot);
    // The grabbed picture is in device pixels: a window of 360 by 300 gives 720 by 600 at a ratio
    // of 2.
    ASSERT_EQ(image.size(), chooser.size() * chooser.devicePixelRatio());
    // The flag column shows the German flag's gold stripe (its row is not
    // selected, so the flag is drawn as it is).
    bool gold = false;
    // Only the left third is searched, since the flags stand before the names. The gold test in
    // both loop conditions ends the whole search at the first match.
    for (int y = 0; y < image.height() && !gold; ++y)
        for (int x = 0; x < image.width() / 3 && !gold; ++x)
            gold = QColor(image.pixel(x, y)) == QColor(255, 206, 0);
    EXPECT_TRUE(gold) << "picture at " << shot.toStdString();
    // Without this variable the picture exists only in the temporary directory of the test.
    const QString keep = qEnvironmentVariable("TESSIVO_UI_SCREENSHOT_DIR");
    if (!keep.isEmpty())
        QFile::copy(shot, keep + "/language-chooser.png");
}

TEST_F(LanguageChooserTest, WithoutLanguageFilesOnlyEnglishWithoutFlags)
{
    QDir(folder + "Lang").removeRecursively();
    // The folder is set again after its files are gone, so the chooser built next works from the
    // emptied folder.
    Translator().SetProgramFolder(folder);
    TLanguageSelectionForm chooser(nullptr, "German [Deutsch]");
    ASSERT_EQ(chooser.LanguagesListBox->count(), 1);
    EXPECT_EQ(chooser.LanguagesListBox->item(0)->text(), "embedded [English]");
    EXPECT_TRUE(chooser.LanguagesListBox->item(0)->icon().isNull());
    // The German name passed in is no longer in the list, so the start falls back to the first
    // entry.
    EXPECT_EQ(chooser.StartIndex(), 0);
}

TEST_F(LanguageChooserTest, ClickPreviewsAndCancelRestores)
{
    SampleForm open;
    allowDialogs();
    // What the windows showed during the preview is noted in flags, because by the time exec
    // returns Cancel has already restored English.
    bool sawGerman = false, sawChooserGerman = false;
    // The handler must be in place before exec, which blocks until the handler presses a button.
    whenModalShows([&](QWidget* w) {
        auto* chooser = static_cast<TLanguageSelectionForm*>(w);
        // Changing the current row is enough to start the preview; no button is needed for it.
        chooser->LanguagesListBox->setCurrentRow(rowOf(*chooser, "German"));
        sawGerman = open.windowTitle() == "Beispielfenster";
        sawChooserGerman = Translator().LanguageName() == "German [Deutsch]";
        chooser->Button2->click();
    });
    {
        TLanguageSelectionForm chooser(nullptr, Translator().LanguageName());
        EXPECT_EQ(chooser.exec(), QDialog::Rejected);
    }
    EXPECT_TRUE(sawGerman) << "an open window shows the language at once";
    EXPECT_TRUE(sawChooserGerman);
    EXPECT_EQ(Translator().LanguageName(), "embedded [English]");
    EXPECT_EQ(open.windowTitle(), "Sample window");
}

TEST_F(LanguageChooserTest, SelectLanguageKeepsAndStoresTheChoice)
{
    allowDialogs();
    whenModalShows([&](QWidget* w) {
        auto* chooser = static_cast<TLanguageSelectionForm*>(w);
        chooser->LanguagesListBox->setCurrentRow(rowOf(*chooser, "Russian"));
        chooser->Button1->click();
    });
    // SelectLanguage shows the chooser itself and returns once the handler above has pressed
    // Button1.
    Translator().SelectLanguage();
    EXPECT_EQ(Translator().LanguageName(), QString::fromUtf8("Russian [Русский]"));
    EXPECT_TRUE(Translator().LanguageChosen());
    // Reading the registry rather than the translator shows that the choice was really stored,
    // under the full name as listed.
    TRegistry reg(false);
    ASSERT_TRUE(reg.OpenKeyReadOnly(TranslatorKey));
    EXPECT_EQ(reg.ReadString("LangFile"), QString::fromUtf8("Russian [Русский]"));
    EXPECT_TRUE(reg.ReadBool("V"));
}
