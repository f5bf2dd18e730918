// The MixTools window's settings texts (writer, reader, Reset), what reaches
// the settings store, the split rules' history lists and the rule hints.

#include "MixToolsTestSupport.h"

#include "../engineassembler/AssemblerTestUtil.h"

#include "../ui/UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/ui/QuickSettings.h"
#include "support/TestSupport.h"
#include "tools/mixtools/MixToolsHints.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;

namespace {

// Feeds settings texts to TMixToolsForm windows and checks what the form reads, writes back and
// hands to the settings store. An empty text stands for Reset, while a text with elements is read
// element by element, and the tests pin down how the two differ. Window contents are checked in
// this process on a form built from a job that went through the block writer and reader. Stored
// values and history lists are checked through runProbe, whose output shows what has really been
// saved, so what one run leaves in the store is the starting point of the next.
class MixToolsSettings : public ::testing::Test {
protected:
    // Widgets cannot be constructed without a running application object, so this has to come
    // before the first form of each test.
    void SetUp() override { ensureApplication(); }

    // A window of the mode as the menu opens it, shown (offscreen).
    std::unique_ptr<TMixToolsForm> window(int mode, const QStringList& files = {"/docs/a.pdf"},
                                          const QString& output = "/out/")
    {
        TMixToolsCfg job = mixJob(mode, files);
        job.Text3 = output;
        job.Options3.Package.PackageFromList = 1;
        auto form = std::make_unique<TMixToolsForm>();
        // EXPECT rather than ASSERT, because the fatal kind returns from the function without a
        // value and so cannot be used in a helper that returns the form.
        EXPECT_TRUE(form->ApplyConfig(throughBlock(job)));
        // FormShow is called directly, without the show() and the wait for exposure that
        // openMixTools does. Tests on this fixture therefore look at texts, indexes, check marks
        // and enabled states instead of visibility.
        form->FormShow();
        return form;
    }
};

QStringList tagsOf(const QString& text)
{
    QStringList tags;
    // The back-reference ties each closing tag to its opening one and the lazy middle stops at the
    // first match, so "<kl>1</kl><gl></gl>" gives "kl", "gl". An empty value still counts as an
    // element. Since the search goes on after the closing tag, markup inside a value adds no tags.
    const QRegularExpression element(QStringLiteral("<([a-z0-9]+)>.*?</\\1>"));
    for (auto it = element.globalMatch(text); it.hasNext();)
        tags << it.next().captured(1);
    return tags;
}

TEST_F(MixToolsSettings, EachModeWritesItsElementsInItsOrder)
{
    // After Reset, so the values are the known ones; window sizes and places
    // depend on the screen and are compared by their tags only.
    const struct {
        int mode;
        // The exact text after Reset, or null where just the tags in their order can be compared.
        // In the split row <of> is empty although the window opened on "/out/": the folder a
        // window started with is not written as a setting.
        const char* golden;
        QStringList tags;
    } cases[] = {
        {0, "<sr>x1</sr><ofr></ofr><of></of><kl>1</kl><kb>1</kb>", {}},
        {1, nullptr,
         {"dsf", "kl", "gl", "kb", "gb", "aab", "fpbn", "abp", "spwidpi", "didpi", "ww", "wh", "l", "t"}},
        {2, nullptr,
         {"dcfda", "dsf", "kl", "gl", "kb", "insa", "fsm", "gb", "aab", "fpbn", "abp", "spwidpi", "didpi", "ww", "wh",
          "ss", "l", "t"}},
        {3, "<dcfda>0</dcfda>", {}},
        {4,
         "<dcfda>0</dcfda><cvp>1</cvp><cpl>1</cpl><coa>1</coa><cpm>1</cpm><vp>0</vp><nfpm>0</nfpm><rd>0</rd><pl>0</pl>"
         "<mag>Default</mag><oap>1</oap><pm>0</pm><cbf>1</cbf>",
         {}},
        {6,
         "<dcfda>0</dcfda><c>0</c><el>0</el><c2e>0</c2e><rpe>0</rpe><pr>0</pr><cr>0</cr><ca>0</ca><taa>1</taa>"
         "<npo>0</npo><cbf>1</cbf>",
         {}},
        {7, "<pr></pr><pb></pb><enc>1</enc>", {}},
        {8, "<dcfda>0</dcfda>", {}},
        {9, "<dcfda>0</dcfda><cs>0</cs><ccs></ccs><iv>1</iv><id>1</id><cbf>1</cbf>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto form = window(c.mode);
        // The empty text is what triggers Reset, which removes the influence of any "Last used"
        // set picked up when the window opened.
        form->ApplySettingsText(QString());
        const QString text = form->GetSettingsText();
        if (c.golden)
            EXPECT_EQ(text, QString::fromUtf8(c.golden));
        else
            EXPECT_EQ(tagsOf(text), c.tags) << text.toStdString();
        // Reading back what was written changes nothing.
        auto again = window(c.mode);
        // A second window takes the text, so a value the reader ignores cannot pass just because
        // it was already in the first one. For the rows without a golden text the reader still
        // runs, but its result is not compared.
        again->ApplySettingsText(text);
        if (c.golden)
            EXPECT_EQ(again->GetSettingsText(), text);
    }
}

TEST_F(MixToolsSettings, ReadingTakesMissingValuesAndBounds)
{
    auto merge = window(1, {"/d/a.pdf", "/d/b.pdf"});
    // The sign is dropped (-150 gives 150), and zero, unreadable or missing values become 72.
    // Other values are held between 10 and 5000, so 4 gives 10, while 0 takes the default and not
    // the lower bound. The source flag is on when its element is missing, and off for "0" as well
    // as for "yes".
    const struct {
        const char* text;
        std::int32_t dpi;
        bool sourceDpi;
    } dpis[] = {{"<didpi>-150</didpi>", 150, true},   {"<didpi>0</didpi>", 72, true},
                {"<didpi>abc</didpi>", 72, true},     {"<didpi>4</didpi>", 10, true},
                {"<didpi>99999</didpi>", 5000, true}, {"<kl>1</kl>", 72, true},
                {"<spwidpi>0</spwidpi>", 72, false},  {"<spwidpi>yes</spwidpi><didpi>300</didpi>", 300, false}};
    for (const auto& c : dpis) {
        // One form serves all rows on purpose: after the row that gives 5000, a text without
        // <didpi> must give 72 again and not keep the earlier number.
        merge->ApplySettingsText(QString::fromLatin1(c.text));
        EXPECT_EQ(std::int32_t(merge->NewDocOptions().DefaultDPI), c.dpi) << c.text;
        EXPECT_EQ(merge->NewDocOptions().UseSourceDPI != 0, c.sourceDpi) << c.text;
    }
    // The bookmark expression is read only when its tag is there; Reset gives "[F]".
    merge->ApplySettingsText("<fpbn>[Title]</fpbn>");
    // This text has no <fpbn>, so the expression set just before must survive it, unlike the
    // resolution, which falls back to its default when missing. The 2 in <gl> must come back as 0.
    merge->ApplySettingsText("<kl>1</kl><gl>2</gl>");
    EXPECT_TRUE(merge->GetSettingsText().contains("<fpbn>[Title]</fpbn>"));
    EXPECT_TRUE(merge->GetSettingsText().contains("<kl>1</kl><gl>0</gl>")) << "flags are true only for 1";
    merge->ApplySettingsText(QString());
    EXPECT_TRUE(merge->GetSettingsText().contains("<fpbn>[F]</fpbn>"));

    // Split: Reset restores what the window opened with.
    auto split = window(0, {"/docs/a.pdf"}, "/first/");
    // The text has no <kl> or <kb>, and both come back as 0. Reset turns the same two on, as the
    // checks after the empty text show, so a partial text is not the same as Reset followed by
    // changes.
    split->ApplySettingsText("<sr>2-3</sr><ofr>[F]x</ofr><of>/elsewhere/</of>");
    EXPECT_EQ(split->OutputPath(), "/elsewhere/");
    EXPECT_EQ(split->GetSettingsText(), "<sr>2-3</sr><ofr>[F]x</ofr><of>/elsewhere/</of><kl>0</kl><kb>0</kb>");
    split->ApplySettingsText("<sr>odd</sr>");
    EXPECT_EQ(split->OutputFolder->text(), "/first/") << "a missing folder is the one shown at first";
    split->ApplySettingsText(QString());
    EXPECT_EQ(split->SplitRules->currentText(), "x1");
    EXPECT_EQ(split->OutputFilenameRules->currentText(), "");
    EXPECT_EQ(split->OutputFolder->text(), "/first/");
    EXPECT_EQ(split->NewDocOptions().IncludeLayers, 1);
    EXPECT_EQ(split->NewDocOptions().IncludeBookmarks, 1);

    // Indexes stay within their lists; text extraction falls back to the
    // source's folder when the stored one is gone.
    auto text = window(7);
    // Index 9 is cut to 2, the highest one accepted here. The folder does not exist, so it is not
    // added to the list.
    text->ApplySettingsText("<enc>9</enc><of>/no/such/folder/</of>");
    EXPECT_EQ(text->Encoding->currentIndex(), 2);
    EXPECT_EQ(text->ExtractTextOutputFolder->currentIndex(), 0) << "the source's folder leads a list of two";
    const QString here = testTempDir() + "/";
    // An existing folder is put at the top of the list and selected, which moves the source's
    // folder from index 0 to 1. That is why the same fallback is checked against a different index
    // before and after this step.
    text->ApplySettingsText("<of>" + here + "</of>");
    EXPECT_EQ(text->ExtractTextOutputFolder->itemText(0), here);
    EXPECT_TRUE(text->GetSettingsText().endsWith("<of>" + here + "</of>"));
    text->ApplySettingsText("<of>/no/such/folder/</of>");
    EXPECT_EQ(text->ExtractTextOutputFolder->currentIndex(), 1) << "a folder of the user's leads a list of three";
    // With the source's folder selected no <of> is written, so the setting stays tied to whatever
    // source comes next instead of to a fixed path.
    EXPECT_FALSE(text->GetSettingsText().contains("<of>"));

    // Insert: "insa" 0 checks before; "st1" sets a single target's position.
    const QString target = assembler::writePages(assembler::freshDir("settings-insert"), "target.pdf", 4);
    auto insert = window(2, {target});
    // The file save mode is out of range and is cut from 7 to 2, like the encoding above. The
    // position must also be written back, which shows it reached the target and was not just
    // accepted.
    insert->ApplySettingsText("<insa>0</insa><st1>1</st1><fsm>7</fsm>");
    EXPECT_TRUE(insert->InsertBefore->isChecked());
    EXPECT_EQ(insert->FileSaveMode->currentIndex(), 2);
    EXPECT_TRUE(insert->GetSettingsText().contains("<st1>1</st1>"));
}

TEST_F(MixToolsSettings, ValuesOfAnyTextRoundTrip)
{
    // Texts that could break the element format: closing tags, a bare ampersand next to one that
    // already looks escaped, an opening tag, characters outside ASCII, and blanks alone, which
    // come back empty.
    const QString values[] = {"a</sr>b", "</pp>", "x & y &amp; z", "<b>", "分割 ページ", "  "};
    for (const QString& v : values) {
        auto form = window(7);
        form->PageBreakString->setText(v);
        // The added "1" makes the two fields differ, so a reader that swapped them or ran one into
        // the other would be noticed. For the blank value it also tests trimming in front of real
        // content: "  1" reads as "1".
        form->PageRange->setText(v + "1");
        const QString text = form->GetSettingsText();
        auto other = window(7);
        other->ApplySettingsText(text);
        // Values are trimmed as they are read.
        EXPECT_EQ(other->PageBreakString->text(), v.trimmed()) << text.toStdString();
        EXPECT_EQ(other->PageRange->text(), (v + "1").trimmed());
    }
    // A text written without escapes reads as it did.
    auto form = window(0);
    form->ApplySettingsText("<sr>1-3;5</sr><ofr>[F] & co</ofr>");
    EXPECT_EQ(form->OutputFilenameRules->currentText(), "[F] & co");
}

TEST_F(MixToolsSettings, PasswordsNeverReachTheStore)
{
    {
        // The inner block destroys the window before the probe looks at the store, so whatever is
        // saved on the way out is part of the dump.
        auto form = window(6);
        form->Compatibility->setCurrentIndex(3);
        form->EncryptLevelSelector->setCurrentIndex(3);
        form->NeedPassToOpen->setChecked(true);
        form->RestrictPrintAndEdits->setChecked(true);
        form->EncryptLevelSelectorClick();
        form->UserPassword->setText("open-s3cret");
        form->OwnerPassword->setText("owner-s3cret");
        const QString text = form->GetSettingsText();
        EXPECT_FALSE(text.contains("s3cret"));
        EXPECT_TRUE(text.contains("<el>3</el>"));
        // GetSettingsText has already left the passwords out, so they are added by hand here. This
        // checks that saving a named set removes them too and does not rely on the writer having
        // done so.
        form->QuickSettings()->AddSavedSet("Named", text + "<up>open-s3cret</up><pp>owner-s3cret</pp>");
        // A completed run hands "Last used" back.
        form->QuickSettings()->Completed = true;
    }
    const ProcessResult dump = runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\PassSecurity"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    // These positive checks come first for a reason: an empty dump would also contain no password,
    // and the last check would then prove nothing.
    EXPECT_TRUE(dump.out.contains("LastUsed")) << dump.out.toStdString();
    EXPECT_TRUE(dump.out.contains("<el>3</el>")) << dump.out.toStdString();
    EXPECT_TRUE(dump.out.contains("Named"));
    EXPECT_FALSE(dump.out.contains("s3cret")) << dump.out.toStdString();

    // A stored text that holds them is applied without them; the window's
    // own "Last used" shows up in the next window.
    auto next = window(6);
    EXPECT_EQ(next->EncryptLevelSelector->currentIndex(), 3);
    // Both passwords are in the text with the other security values, so the empty fields
    // afterwards show that the reader skips these two elements.
    next->ApplySettingsText("<c>3</c><el>1</el><npo>1</npo><up>typed</up><pp>typed</pp>");
    EXPECT_TRUE(next->UserPassword->text().isEmpty());
    EXPECT_TRUE(next->OwnerPassword->text().isEmpty());
}

TEST_F(MixToolsSettings, OpenOptionsWithTheJobsOwnOptionsKeepTheChangeBoxes)
{
    TMixToolsCfg job = mixJob(4, {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}, true);
    TMixToolsForm form;
    ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
    form.FormShow();
    EXPECT_EQ(form.QuickSettingsTag(), 1);
    // One box is cleared by hand so that the four differ. Each value in the following text is the
    // opposite of its box, and Reset would tick this one, so any box that followed either text
    // would flip.
    form.ChangePageLayout->setChecked(false);
    for (const QString& text : {QStringLiteral("<cvp>0</cvp><cpl>1</cpl><coa>0</coa><cpm>0</cpm><pl>2</pl>"), QString()}) {
        form.ApplySettingsText(text);
        EXPECT_TRUE(form.ChangeViewerPref->isChecked());
        EXPECT_FALSE(form.ChangePageLayout->isChecked());
        EXPECT_TRUE(form.ChangeOpenAction->isChecked());
        EXPECT_TRUE(form.ChangePageMode->isChecked());
    }
    // Without the job's options they follow the text.
    auto plain = window(4, {"/d/a.pdf", "/d/b.pdf"});
    // Two elements are 0 and two are 1, so the enabled states can be seen to follow the text: the
    // viewer preferences and the magnification go grey while the page layout stays usable.
    plain->ApplySettingsText("<cvp>0</cvp><cpl>1</cpl><coa>0</coa><cpm>1</cpm>");
    EXPECT_FALSE(plain->ChangeViewerPref->isChecked());
    EXPECT_FALSE(plain->ViewerPrefGroup->isEnabled());
    EXPECT_FALSE(plain->Magnification->isEnabled());
    EXPECT_TRUE(plain->PageLayout->isEnabled());
}

// Runs the probe with the given steps and parses the lists it prints. Nothing is cleared between
// calls, so each one continues from the lists the previous call stored. Output that is not a JSON
// object gives an empty object, which shows up as empty lists in the checks.
QJsonObject history(const QStringList& steps)
{
    const ProcessResult r = runProbe(QStringList{"mixtools", "history"} + steps);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

QStringList rules(const QJsonObject& h)
{
    QStringList out;
    for (const QJsonValue& v : h.value("SplitRules").toArray())
        out << v.toString();
    return out;
}

TEST_F(MixToolsSettings, HistoryKeepsTenMovesToTheTopAndDeletes)
{
    // Eleven different rules are run, one more than the list holds, so "1" drops out. The name
    // rules alternate between "[F]_1" and "[F]_0", and repeats are not stored twice, which leaves
    // two.
    QStringList steps;
    for (int i = 1; i <= 11; ++i)
        steps << "--run" << QString::number(i) << QStringLiteral("[F]_%1").arg(i % 2);
    QJsonObject h = history(steps);
    EXPECT_EQ(rules(h), (QStringList{"11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}));
    EXPECT_EQ(h.value("OutputFilenameRules").toArray().size(), 2);

    // The second entry moves to the top.
    h = history({"--run", "10", "[F]_0"});
    EXPECT_EQ(rules(h), (QStringList{"10", "11", "9", "8", "7", "6", "5", "4", "3", "2"}));

    // Delete takes an item from the list; running the top entry writes
    // nothing, so the store still holds it.
    h = history({"--delete", "2", "--run", "10", "[F]_0"});
    EXPECT_EQ(rules(h).size(), 10);
    EXPECT_TRUE(rules(h).contains("9"));

    // The next change writes the shortened list, and no removed rule comes back.
    h = history({"--delete", "2", "--delete", "2", "--run", "3", "[F]_0"});
    EXPECT_EQ(rules(h), (QStringList{"3", "10", "11", "7", "6", "5", "4", "2"}));
    const ProcessResult dump = runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\Split\\SplitRules"});
    int values = 0;
    // Counts the stored values by their line prefix. Eight entries are numbered from str0 to str7,
    // so a str8 would be left over from the longer list and could bring a removed rule back.
    for (const QByteArray& line : dump.out.split('\n'))
        values += line.startsWith("str") ? 1 : 0;
    EXPECT_EQ(values, 8) << dump.out.toStdString();
    EXPECT_FALSE(dump.out.contains("str8")) << dump.out.toStdString();
}

TEST_F(MixToolsSettings, RuleHintsOfTheModes)
{
    // Compared character by character, including the padding before each colon, the \r\n line ends
    // and the closing bar, so a change in the layout fails as surely as a change in the wording.
    const QString split =
        " >Enter in the \"Split rules\" field the pages of each output file\r\nExamples:\r\n"
        "5        : Extract page 5\r\n1,10,60  : Extract pages 1,10 and 60\r\n2-10     : Extract pages 2 to 10\r\n"
        "2,4,10-  : Extract pages 2,4, and all from page 10 until #Pages\r\nlast     : Extract the last page.\r\n"
        "landscape: Extract all the landscape oriented pages\r\nportrait : Extract all the portrait oriented pages\r\n"
        "odd      : Extract all odd pages\r\neven     : Extract all even pages\r\n"
        "5odd     : Extract all odd pages, beginning at page 5\r\nx3       : Split source documents every 3 pages\r\n"
        "1-3;4-6  : Two files, pages 1 to 3 and pages 4 to 6\r\n"
        "10s100k  : Split source documents into files with 100KB, beginning at page 10.\r\n"
        "          Start page number and the byte multiples specifier (k,m,g) are optional\r\n"
        "Bookmarks: Split source documents by top-level bookmarks.|\r\n";
    EXPECT_EQ(RuleHintText(0), split);
    // Ending shared by the merge and delete hints. The split hint has no such paragraph and closes
    // with its own bar.
    const QString underscore =
        "The page index reference can be changed to the end of the document by preceding\r\nit with an underscore "
        "character, e.g. _5 equals to the fifth page before the\r\nlast page, _1 references the last page, _10-_1 "
        "selects the last 10 pages, etc.|\r\n";
    const QString merge =
        " >Enter in the \"Pages\" column the pages of each document to include\r\nExamples:\r\n"
        "5        : Include page 5\r\n1,10,60  : Include pages 1,10 and 60\r\n2-10     : Include pages 2 to 10\r\n"
        "2,4,10-  : Include pages 2,4, and all from page 10 until #Pages\r\nlast     : Include the last page\r\n"
        "landscape: Include all the landscape oriented pages\r\nportrait : Include all the portrait oriented pages\r\n"
        "odd      : Include all odd pages\r\neven     : Include all even pages\r\n"
        "5odd     : Include all odd pages, beginning at page 5\r\n"
        + underscore;
    EXPECT_EQ(RuleHintText(1), merge);
    EXPECT_EQ(RuleHintText(2, DesignedPageRulesHint()), merge) << "insert lays its own text out as merge does";
    const QString deletion =
        " >Enter in the \"Pages to delete\" field the document pages you want to delete\r\nExamples:\r\n"
        "5        : Delete page 5\r\n1,10,60  : Delete pages 1,10 and 60\r\n2-10     : Delete pages 2 to 10\r\n"
        "2,4,10-  : Delete pages 2,4, and all from page 10 until #Pages\r\nlast     : Delete the last page.\r\n"
        "landscape: Delete all the landscape oriented pages\r\nportrait : Delete all the portrait oriented pages\r\n"
        "odd      : Delete all odd pages\r\neven     : Delete all even pages\r\n"
        "5odd     : Delete all odd pages, beginning at page 5\r\n"
        + underscore;
    EXPECT_EQ(RuleHintText(8), deletion);
    // A mode without page rules gives an empty text, not the hint of another mode.
    EXPECT_TRUE(RuleHintText(4).isEmpty());
    // The probe prints the same text.
    const ProcessResult r = runProbe({"mixtools", "hint", "8"});
    EXPECT_EQ(QString::fromUtf8(r.out), deletion);
}

} // namespace
