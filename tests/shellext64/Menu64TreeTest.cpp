// The 64-bit library's menu tree against the 32-bit library's request menu,
// both built in this process from the same selection, switches, menu
// settings, script and tool lists and recent stamp templates: the visible
// items must agree one by one (caption, offset, separator, help text,
// bitmap, script position and extensions, nesting), since a command chosen
// in one is replayed in the other by its offset.

#include "ShellExtTestSupport.h"
#include "ScriptListFixture.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/MenuNumbering.h"
#include "scripting/lists/ActiveScripts.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ShellHandlers.h"
#include "shellext64/MenuTree64.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

// Turns both menu trees into lines of text and compares them for every mix of script set, feature
// switches, inline setting and selection. The 32-bit side clones a template, prepares it for one
// request, tidies its separators and numbers it; the 64-bit side filters the selection, builds its
// tree in one call and numbers that. Numbering comes last on both sides because hidden items must
// not get an offset. Both sides share the list files in the user data folder and the recent stamp
// templates in the registry, so these are written before a tree is built and removed in TearDown.
// A separate test sets the two separator routines against each other on small rows.
QString bitmapOf(const QImage& bmp)
{
    if (bmp.isNull())
        return QStringLiteral("none");
    // Brings both libraries' bitmaps to one pixel format, so that equal pictures give equal bytes
    // however they were stored.
    const QImage b = bmp.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray bytes;
    // Taken row by row at four bytes a pixel, so that padding at the end of a scan line cannot get
    // into the hash.
    for (int y = 0; y < b.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(b.constScanLine(y)), b.width() * 4);
    // The size stands in front because the hash covers pixels alone: 2x8 and 4x4 images of a
    // single colour would hash alike.
    return QString::number(b.width()) + 'x' + QString::number(b.height()) + ':'
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));
}

// One line per visible item in pre-order: depth, offset, caption, help
// text, bitmap, and for script and tool items their list position and
// extensions. Hidden items must carry no number.
void linesOf(const TEasyContextMenuItem& menu, int depth, QStringList& out)
{
    for (int i = 0; i < menu.Count(); ++i) {
        const TEasyContextMenuItem* c = menu.Item(i);
        if (!c->Visible) {
            // Written into the output instead of asserted here, so the stray number shows up in
            // the comparison beside its neighbours. Children of a hidden item are not visited.
            if (c->CommandOffset >= 0)
                out << QStringLiteral("hidden but numbered: ") + c->Caption;
            continue;
        }
        // Two spaces for each level: a root item's line begins with its offset, and an item of the
        // main submenu has two spaces first. The checks on the first and last line and the search
        // for inline scripts rely on this.
        QString line = QString(depth * 2, ' ') + QString::number(c->CommandOffset) + ' '
            + (c->IsSeparator() ? QStringLiteral("-") : c->Caption) + " | " + c->Description + " | "
            + bitmapOf(c->IconBmp);
        if (c->IsScriptItem)
            line += " | #" + QString::number(c->Tag) + ' ' + c->AvailableToFileExtenssions;
        out << line;
        linesOf(*c, depth + 1, out);
    }
}

// The same format for the 64-bit tree, whose fields differ: HelpText stands for Description, and a
// ScriptIndex of 0 or more marks what IsScriptItem and Tag tell on the other side. The two
// overloads must change together, or every row differs.
void linesOf(const TMyMenuItem& menu, int depth, QStringList& out)
{
    for (int i = 0; i < menu.Count(); ++i) {
        const TMyMenuItem* c = menu.Item(i);
        if (!c->Visible) {
            if (c->CommandOffset >= 0)
                out << QStringLiteral("hidden but numbered: ") + c->Caption;
            continue;
        }
        QString line = QString(depth * 2, ' ') + QString::number(c->CommandOffset) + ' '
            + (c->IsSeparator() ? QStringLiteral("-") : c->Caption) + " | " + c->HelpText + " | "
            + bitmapOf(c->IconBmp);
        if (c->ScriptIndex >= 0)
            line += " | #" + QString::number(c->ScriptIndex) + ' ' + c->Extensions;
        out << line;
        linesOf(*c, depth + 1, out);
    }
}

// Begins with all bits set and clears the listed ones. The arguments are bit positions, not masks:
// allBut({}) leaves everything on, and allBut({ftStamp}) clears the one bit 1 << ftStamp.
TFeatureSet allBut(std::initializer_list<int> off)
{
    TFeatureSet f = ~TFeatureSet(0);
    for (int bit : off)
        f &= ~(TFeatureSet(1) << bit);
    return f;
}

class ShellMenu64Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testTempDir() + "/sel64";
        // mkpath creates the parent folder along the way. The file gone.tsm is left out on
        // purpose, as the test registers it as a template that no longer exists.
        QDir().mkpath(folder + "/dir");
        for (const char* f : {"a.pdf", "b.jpg", "c.txt", "e.cbz", "noext", "t1.tsm"})
            ASSERT_TRUE(writeFileBytes(folder + '/' + f, "x"));
    }
    // The lists and the stamp key lie outside the test's own folder and would turn up in the menus
    // of later tests.
    void TearDown() override
    {
        for (const char* f : {"MyScripts.dat", "MyScriptsSamples.dat", "MyTools.dat"})
            QFile::remove(GetUserDataFolder() + f);
        RegKey::remove(RootKey::CurrentUser, "Software\\PDFTessivo\\PDFTools\\Stamp");
    }
    QString folder;
};

// Three script sets, six switch rows, two inline settings and seven selections make 252 menus for
// each library.
TEST_F(ShellMenu64Tree, BothLibrariesBuildTheSameMenuAsATable)
{
    // Recent stamp templates through the registry reader both sides use;
    // the second file is gone.
    const QString recent = QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
    setString(false, recent, "str0", folder + "/t1.tsm");
    setString(false, recent, "str1", folder + "/gone.tsm");
    // The entries marked false must stay out of the menu. Their names begin with Unlisted, which
    // is what the check further down looks for.
    writeList("MyTools.dat", {{"Lister", ""}, {"Txt tool", ".txt"}, {"Unlisted tool", "", false}});

    const struct ScriptSet {
        const char* name;
        QList<ScriptDef> scripts;
        QList<ScriptDef> samples;
    } scriptSets[] = {
        {"four scripts and a sample",
         {{"Any", "", true, QColor(200, 10, 10)}, {"Texts", ".txt"}, {"Pdfs", ".pdf"}, {"Dots", ".."},
          {"Unlisted", "", false}},
         {{"Sample", ""}}},
        {"one txt script", {{"Texts", ".txt"}}, {}},
        {"no scripts", {}, {}},
    };
    const QList<QStringList> selections
        = {{"a.pdf"}, {"a.pdf", "b.jpg"}, {"b.jpg"}, {"dir"}, {"c.txt"}, {"e.cbz"}, {"noext"}};
    const struct Switches {
        const char* name;
        TFeatureSet features;
    } switches[] = {
        {"all on", allBut({})},
        {"Stamp off", allBut({ftStamp})},
        {"MyScripts off", allBut({ftMyScripts})},
        {"Merge off", allBut({ftMerge})},
        {"CreateEditPDFPackage off", allBut({ftCreateEditPDFPackage})},
        {"all off", 0},
    };

    // These two count how often the conditional checks really applied, so the table cannot pass
    // without having tested a recent template or an inline script.
    int pdfRowsWithRecent = 0;
    int rowsWithInlineScript = 0;
    for (const ScriptSet& set : scriptSets) {
        // Neither builder is handed the scripts; both get them from these files, so the files are
        // written before the template is made.
        writeList("MyScripts.dat", set.scripts);
        writeList("MyScriptsSamples.dat", set.samples);
        for (const Switches& sw : switches)
            for (const bool inlineScripts : {false, true}) {
                // The 32-bit side: the template of a configuration load,
                // then one request on a copy of it.
                auto tmpl = CreateMenuTemplateTree();
                // The script items have to be in the template before the switches are applied to
                // it.
                RebuildScriptItems(*tmpl, sw.features, inlineScripts);
                UpdateMenuItems(*tmpl, sw.features);
                for (const QStringList& selection : selections) {
                    SCOPED_TRACE(std::string(set.name) + " / " + sw.name + (inlineScripts ? " / inline" : "")
                                 + " / " + selection.join(',').toStdString());
                    QStringList files;
                    for (const QString& f : selection)
                        files << folder + '/' + f;

                    // The request changes the tree it is given. A clone keeps one selection's
                    // hidden items out of the next, while the template serves all seven.
                    auto menu32 = tmpl->Clone();
                    // The list is passed by reference and may be changed by the filter, so each
                    // side starts from its own copy.
                    QStringList files32 = files;
                    TMenuRequestContext context;
                    context.Features = sw.features;
                    context.ShowScriptsInMainMenu = inlineScripts;
                    // The same filter that the 64-bit side calls directly below, so a difference
                    // in the lines comes from the menus and not from how the files were sorted
                    // out.
                    context.FilterSelection = &TShellExtDataModule::FilterSelection;
                    TSelectionFacts facts32;
                    PDFTessivoContextMenuHandlerBeforeBuildMenu(*menu32, files32, context, facts32);
                    // After the request has settled what is visible and before the numbering: a
                    // separator hidden later would keep its offset and shift all that follow.
                    HideRedundantSeparators(*menu32->Find(menuitem::Main));
                    const int count32 = NumberMenuItems(*menu32);

                    TMenuTree64Input input;
                    QStringList files64 = files;
                    TShellExtDataModule::FilterSelection(files64, QString(), true, input.Facts);
                    input.Features = sw.features;
                    input.ShowScriptsInMainMenu = inlineScripts;
                    auto menu64 = BuildMenuTree64(input);
                    const int count64 = platform::shell::NumberMenuItems(*menu64);

                    QStringList lines32, lines64;
                    linesOf(*menu32, 0, lines32);
                    linesOf(*menu64, 0, lines64);
                    EXPECT_EQ(lines64.join('\n').toStdString(), lines32.join('\n').toStdString());
                    EXPECT_EQ(count64, count32);
                    // One line for each number given out. A visible item without a number or a
                    // number without a line would upset this.
                    EXPECT_EQ(lines64.size(), count64);
                    // A replay is accepted only when the fingerprints agree, so equal lines alone
                    // are not enough for a command to pass from one library to the other.
                    EXPECT_EQ(MenuFingerprint64(*menu64), MenuFingerprint(*menu32));
                    // Every menu has its two root separators at least.
                    ASSERT_GE(lines64.size(), 2);
                    EXPECT_TRUE(lines64.first().startsWith("0 -"));
                    // With a count of 30 the last line has to begin with "29 -".
                    EXPECT_TRUE(lines64.last().startsWith(QString::number(count64 - 1) + " -"));

                    // The rows hold what they are meant to.
                    const QString text = lines64.join('\n');
                    EXPECT_FALSE(text.contains("gone.tsm"));
                    EXPECT_FALSE(text.contains("Unlisted"));
                    // Tests the Stamp bit itself, so the row with everything off is left out along
                    // with the Stamp row.
                    if (selection.first() == "a.pdf" && (sw.features & (TFeatureSet(1) << ftStamp))) {
                        EXPECT_TRUE(text.contains("t1.tsm..."));
                        EXPECT_TRUE(text.contains("Lister"));
                        ++pdfRowsWithRecent;
                    }
                    // A script shown inline stands in the main submenu, not below "My Scripts".
                    if (inlineScripts && selection.first() == "a.pdf"
                        && lines64.filter(QRegularExpression("^  \\d+ Pdfs ")).size() == 1)
                        ++rowsWithInlineScript;
                }
            }
    }
    EXPECT_GT(pdfRowsWithRecent, 0);
    EXPECT_GT(rowsWithInlineScript, 0);
}

// The help text a file manager shows beside the open options item, as both
// libraries give it for a PDF: read by people, so spelt as written.
template <typename Item>
const Item* itemCaptioned(const Item& menu, const QString& caption)
{
    // Depth first: an item is tested before its children and the first match in menu order wins.
    // The pointer belongs to the tree and is valid only as long as the tree is.
    for (int i = 0; i < menu.Count(); ++i) {
        const Item* c = menu.Item(i);
        if (c->Caption == caption)
            return c;
        if (const Item* inner = itemCaptioned(*c, caption))
            return inner;
    }
    return nullptr;
}

TEST_F(ShellMenu64Tree, OpenOptionsHelpTextIsSpeltRight)
{
    const QString expected = QStringLiteral(
        "Set Reader initial open state (Viewer Preferences, Page Layout, Page Mode, Magnification, etc.)");
    const TFeatureSet features = allBut({});
    const QStringList files{folder + "/a.pdf"};

    // There is a single request, so the template is used without a clone. Tidying and numbering
    // are left out because neither bears on the help text.
    auto menu32 = CreateMenuTemplateTree();
    RebuildScriptItems(*menu32, features, false);
    UpdateMenuItems(*menu32, features);
    QStringList files32 = files;
    TMenuRequestContext context;
    context.Features = features;
    context.FilterSelection = &TShellExtDataModule::FilterSelection;
    TSelectionFacts facts32;
    PDFTessivoContextMenuHandlerBeforeBuildMenu(*menu32, files32, context, facts32);
    const TEasyContextMenuItem* item32 = itemCaptioned(*menu32, QStringLiteral("Set open options..."));
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(item32, nullptr);
    EXPECT_EQ(item32->Description.toStdString(), expected.toStdString());

    TMenuTree64Input input;
    QStringList files64 = files;
    TShellExtDataModule::FilterSelection(files64, QString(), true, input.Facts);
    input.Features = features;
    auto menu64 = BuildMenuTree64(input);
    const TMyMenuItem* item64 = itemCaptioned(*menu64, QStringLiteral("Set open options..."));
    ASSERT_NE(item64, nullptr);
    EXPECT_EQ(item64->HelpText.toStdString(), expected.toStdString());
}

// Both tidying routines over every row of up to seven children: visible and
// hidden items, visible and hidden separators.
TEST(ShellMenu64TidySeparators, AgreesWithTheTemplateRoutineOnEveryShortRow)
{
    // In order: a visible item, a hidden item, a visible separator and a hidden separator.
    const char kinds[] = {'a', 'x', '-', '_'};
    // Lengths 0 to 7 give 1 + 4 + 16 and so on up to 16384, in all 21845 rows. Length 0 is the
    // empty menu.
    for (int length = 0; length <= 7; ++length) {
        int rows = 1;
        for (int k = 0; k < length; ++k)
            rows *= 4;
        for (int row = 0; row < rows; ++row) {
            TEasyContextMenuItem menu32;
            TMyMenuItem menu64;
            QString pattern;
            // Reads the row number as base-4 digits, lowest first. Row 6 at length 3 has the
            // digits 2, 1, 0 and becomes "-xa", so every pattern of a length occurs exactly once.
            for (int k = 0, r = row; k < length; ++k, r /= 4) {
                const char kind = kinds[r % 4];
                pattern += QLatin1Char(kind);
                auto i32 = std::make_unique<TEasyContextMenuItem>();
                auto i64 = std::make_unique<TMyMenuItem>();
                // The caption "-" is what makes an item a separator in either tree.
                i32->Caption = i64->Caption = (kind == '-' || kind == '_') ? QStringLiteral("-") : QStringLiteral("i");
                i32->Visible = i64->Visible = kind == 'a' || kind == '-';
                // The menu takes the item over and the pointer is empty afterwards, so caption and
                // visibility are set first.
                menu32.Add(std::move(i32));
                menu64.Add(std::move(i64));
            }
            HideRedundantSeparators(menu32);
            TidySeparators(menu64);
            // Hidden entries are kept as dots, so the place of each separator counts: if "a--a"
            // became "a-.a" on one side and "a.-a" on the other, the comparison would fail.
            QString shown32, shown64;
            for (int k = 0; k < length; ++k) {
                shown32 += menu32.Item(k)->Visible ? (menu32.Item(k)->IsSeparator() ? '-' : 'a') : '.';
                shown64 += menu64.Item(k)->Visible ? (menu64.Item(k)->IsSeparator() ? '-' : 'a') : '.';
            }
            ASSERT_EQ(shown64.toStdString(), shown32.toStdString()) << pattern.toStdString();
            // No leading, trailing or doubled separator among what shows.
            const QString visible = QString(shown64).remove('.');
            // The dots are taken out first because a hidden item does not part two separators:
            // "a-x-a" with both left standing would read "a--a" to the user.
            EXPECT_FALSE(visible.startsWith('-') || visible.endsWith('-') || visible.contains("--"))
                << pattern.toStdString();
        }
    }
}

} // namespace
