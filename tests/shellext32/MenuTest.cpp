// The PDF context menu of the 32-bit library: the separator tidying, the
// template and a request's copy over selections, feature switches, scripts,
// tools and recent stamp templates (ids always 0..n-1 in pre-order over the
// visible items), the reload of a changed tool list, and the handler's
// QueryContextMenu, GetCommandString and InvokeCommand in this process.

#include "ShellExtTestSupport.h"
#include "ScriptListFixture.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "platform/com/ComPtr.h"
#include "platform/propsys/PropVariant.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellMenu.h"
#include "scripting/lists/ActiveScripts.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ContextMenuHandler.h"
#include "shellext32/ShellHandlers.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QFile>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::platform::shell;
using namespace tessivo::test;

namespace {

// --- HideRedundantSeparators ---------------------------------------------------

// One character per child: 'a'..'w' a visible item, 'x'..'z' a hidden one,
// '-' a visible separator, '_' a hidden one.
std::unique_ptr<TEasyContextMenuItem> menuOf(const QString& pattern)
{
    // The menu returned owns its children; they are added in the order of the pattern's
    // characters.
    auto menu = std::make_unique<TEasyContextMenuItem>();
    for (const QChar c : pattern) {
        auto i = std::make_unique<TEasyContextMenuItem>();
        const bool separator = c == '-' || c == '_';
        i->Caption = separator ? QStringLiteral("-") : QString(c);
        // A separator is visible only for '-', and a letter only when it comes before 'x'.
        i->Visible = c == '-' || (!separator && c < 'x');
        menu->Add(std::move(i));
    }
    return menu;
}

// Reads a menu back into the notation of menuOf. A letter is printed from its caption whatever its
// visibility, so differences between input and output concern the separators.
QString patternOf(const TEasyContextMenuItem& menu)
{
    QString out;
    for (int i = 0; i < menu.Count(); ++i) {
        const TEasyContextMenuItem* c = menu.Item(i);
        out += c->IsSeparator() ? QChar(c->Visible ? '-' : '_') : c->Caption[0];
    }
    return out;
}

// In a run of separators between two visible items only the last is shown: "a--b" becomes "a_-b".
// Separators at either end are hidden, and hidden items count as absent, so "a-x-b" is treated
// like "a--b".
TEST(ShellMenu, HideRedundantSeparatorsAsATable)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"--", "__"},
        {"-a-", "_a_"},
        {"a--b", "a_-b"},
        {"a_b", "a-b"},          // one hidden in the form data is shown between two items
        {"a-x-b", "a_x-b"},      // a hidden item between two separators
        {"a-xb", "a-xb"},
        {"x-a-x", "x_a_x"},
        {"xx", "xx"},
        {"-x-", "_x_"},
        {"a-b--c-", "a-b_-c_"},
        {"--a_-_b--", "__a__-b__"},
    };
    for (const auto& c : cases) {
        // The function changes the menu in place, so each row builds its own.
        auto menu = menuOf(QString::fromLatin1(c.in));
        HideRedundantSeparators(*menu);
        EXPECT_EQ(patternOf(*menu), QString::fromLatin1(c.out)) << c.in;
    }
}

// --- the menu over selections ----------------------------------------------------

TFeatureSet allBut(std::initializer_list<int> off)
{
    // Starts with every bit set and clears the listed ones; allBut({}) therefore means all
    // features on.
    TFeatureSet f = ~TFeatureSet(0);
    for (int bit : off)
        f &= ~(TFeatureSet(1) << bit);
    return f;
}

// The visible tree: captions joined by '|', a submenu's visible items in [].
QString rendered(const TEasyContextMenuItem& menu)
{
    QStringList parts;
    for (int i = 0; i < menu.Count(); ++i) {
        const TEasyContextMenuItem* c = menu.Item(i);
        // A hidden item is left out together with everything below it, whatever the visibility of
        // its children.
        if (!c->Visible)
            continue;
        QString text = c->Caption;
        // The brackets depend on there being children at all, so a submenu whose children are all
        // hidden is written with "[]".
        if (c->Count() > 0)
            text += '[' + rendered(*c) + ']';
        parts << text;
    }
    return parts.join('|');
}

// Pre-order offsets of the visible items; -1 for any hidden item met.
void collectOffsets(const TEasyContextMenuItem& menu, QList<int>& offsets, bool& hiddenNumbered)
{
    for (int i = 0; i < menu.Count(); ++i) {
        const TEasyContextMenuItem* c = menu.Item(i);
        if (!c->Visible) {
            // Numbering must skip a hidden item's whole subtree, so this goes down through it and
            // raises the flag for any offset of 0 or more, even on a child that is itself marked
            // visible.
            std::function<void(const TEasyContextMenuItem&)> check = [&](const TEasyContextMenuItem& x) {
                hiddenNumbered = hiddenNumbered || x.CommandOffset >= 0;
                for (int k = 0; k < x.Count(); ++k)
                    check(*x.Item(k));
            };
            check(*c);
            continue;
        }
        // The item's own offset comes before those of its children, which is the order the
        // numbering is compared with.
        offsets << c->CommandOffset;
        collectOffsets(*c, offsets, hiddenNumbered);
    }
}

// The main submenu for a PDF file with all features on and no scripts, tools or recent templates.
// Several rows below are made from it by replacing a part, so a changed caption here has to keep
// matching those parts.
const QString kFullPdfMain = QStringLiteral(
    "Anonymize...|-|Rotate pages...|Split/Extract pages...|Delete pages...|Merge/Rearrange pages...|"
    "Insert/Append pages...|Create/Edit PDF package...|-|Attachments...|Set open options...|Password security...|"
    "Add digital signature...|Document JavaScripts...|Optimize Images...|-|Stamp/Watermark...|-|"
    "Extract text content...|Extract images...|-|Rename...|Find duplicates...|-|My Scripts[Manage...|-]|-|"
    "Help...|Settings...|Check for updates...|About...");

// Gives each test a folder with files of various extensions and one subfolder, and clears the
// script and tool lists after it.
class ShellMenuCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testTempDir() + "/sel";
        QDir().mkpath(folder + "/dir");
        // The contents are a single letter, so the expected menus can only follow from the names
        // and from being a file or a folder.
        for (const char* f : {"a.pdf", "b.jpg", "c.jpg", "notes.txt", "noext", "t1.tsm", "t2.tsm"})
            ASSERT_TRUE(writeFileBytes(folder + '/' + f, "x"));
    }
    void TearDown() override
    {
        // The lists are stored in the user data folder, outside the test's own folder, and would
        // otherwise show up in the menus of the next test.
        for (const char* f : {"MyScripts.dat", "MyScriptsSamples.dat", "MyTools.dat"})
            QFile::remove(GetUserDataFolder() + f);
    }
    QString folder;
};

TEST_F(ShellMenuCases, RequestMenusAsATable)
{
    // Each case gives the selection, the switches, the lists and one subtree to compare. Tools are
    // filtered by the selection only outside the PDF menu: "Tool" for .txt appears for a.pdf,
    // while notes.txt with b.jpg keeps "Txt tool" and drops "Jpg tool".
    const struct Case {
        const char* name;
        QStringList files;
        TFeatureSet features;
        bool inlineScripts;
        QList<ScriptDef> scripts;
        QList<ScriptDef> tools;
        std::optional<QStringList> recents; // nullopt: the key cannot be read
        QString subtree;                    // the item whose visible children are compared
        QString expected;
    } cases[] = {
        {"all tools off", {"a.pdf"}, 0, false, {}, {}, QStringList{}, menuitem::Root,
         "-|PDF-Tessivo[Help...|Settings...|Check for updates...|About...]|-"},
        {"PDF, Stamp on, no recents", {"a.pdf"}, allBut({}), false, {}, {}, QStringList{}, menuitem::Main,
         kFullPdfMain},
        {"PDF, recents unreadable", {"a.pdf"}, allBut({}), false, {}, {}, std::nullopt, menuitem::Main, kFullPdfMain},
        {"PDF, two recents", {"a.pdf"}, allBut({}), false, {}, {}, QStringList{"$/t1.tsm", "$/t2.tsm"},
         menuitem::RecentlyUsed, "$/t1.tsm...|$/t2.tsm..."},
        {"PDF, Stamp off", {"a.pdf"}, allBut({ftStamp}), false, {}, {}, QStringList{"$/t1.tsm"}, menuitem::Main,
         QString(kFullPdfMain).replace("Optimize Images...|-|Stamp/Watermark...|-|", "Optimize Images...|-|")},
        {"JPEG files, Merge on", {"b.jpg", "c.jpg"}, allBut({}), false, {}, {}, QStringList{}, menuitem::Root,
         "-|Convert to PDF...|Pack in a PDF Package...|-"},
        {"JPEG files, Merge off", {"b.jpg", "c.jpg"}, allBut({ftMerge}), false, {}, {}, QStringList{}, menuitem::Root,
         "-|Pack in a PDF Package...|-"},
        {"a folder alone", {"dir"}, allBut({}), false, {}, {}, QStringList{}, menuitem::Root,
         "-|Pack in a PDF Package...|Find duplicates...|-"},
        {"a folder alone, no package, no duplicates", {"dir"}, allBut({ftCreateEditPDFPackage, ftFindDuplicates}),
         false, {}, {}, QStringList{}, menuitem::Root, "-|-"},
        {"txt script, PDF", {"a.pdf"}, allBut({}), false, {{"Txt script", ".txt"}}, {}, QStringList{},
         menuitem::MyScripts, "Manage...|-"},
        {"txt script, txt file", {"notes.txt"}, allBut({}), false, {{"Txt script", ".txt"}}, {}, QStringList{},
         menuitem::Root, "-|Pack in a PDF Package...|Txt script|-"},
        {"no extension", {"noext"}, allBut({}), false,
         {{"Dots", ".txt."}, {"Txt", ".txt"}, {"Any", ""}, {"Unlisted", "", false}}, {}, QStringList{},
         menuitem::Root, "-|Pack in a PDF Package...|Dots|Any|-"},
        {"scripts switched off", {"notes.txt"}, allBut({ftMyScripts}), false, {{"Txt script", ".txt"}}, {},
         QStringList{}, menuitem::Root, "-|Pack in a PDF Package...|-"},
        {"tools, PDF (not filtered)", {"a.pdf"}, allBut({}), false, {}, {{"Tool", ".txt"}}, QStringList{},
         menuitem::Main, "Tool|-|" + kFullPdfMain},
        {"tools, txt file (filtered)", {"notes.txt", "b.jpg"}, allBut({}), false, {},
         {{"Txt tool", ".txt"}, {"Jpg tool", ".jpg"}}, QStringList{}, menuitem::Root,
         "-|Convert to PDF...|Pack in a PDF Package...|Txt tool|-"},
        {"ShowScriptsInMainMenu, PDF", {"a.pdf"}, allBut({}), true, {{"Pdf script", ".pdf"}, {"Txt script", ".txt"}},
         {}, QStringList{}, menuitem::Main,
         QString(kFullPdfMain).replace("My Scripts[Manage...|-]", "Pdf script")},
        {"ShowScriptsInMainMenu, no script matches", {"a.pdf"}, allBut({}), true, {{"Txt script", ".txt"}}, {},
         QStringList{}, menuitem::Main,
         QString(kFullPdfMain).replace("|-|My Scripts[Manage...|-]|-|", "|-|")},
        {"ShowScriptsInMainMenu, txt file", {"notes.txt"}, allBut({}), true, {{"Txt script", ".txt"}}, {},
         QStringList{}, menuitem::Root, "-|Pack in a PDF Package...|Txt script|-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are written for every row, even when empty, so that nothing from the row
        // before remains in them.
        writeList("MyScripts.dat", c.scripts);
        writeList("MyTools.dat", c.tools);
        // The template is built in the order tree, script and tool items, then the update from the
        // feature switches. Its rendering is kept to show later that the request worked on a copy
        // only.
        auto tmpl = CreateMenuTemplateTree();
        RebuildScriptItems(*tmpl, c.features, c.inlineScripts);
        UpdateMenuItems(*tmpl, c.features);
        const QString before = rendered(*tmpl);

        auto copy = tmpl->Clone();
        QStringList files;
        for (const QString& f : c.files)
            files << folder + '/' + f;
        TMenuRequestContext context;
        context.Features = c.features;
        context.ShowScriptsInMainMenu = c.inlineScripts;
        context.FilterSelection = &TShellExtDataModule::FilterSelection;
        // Stands in for the stored list of recent templates. "$" in a row is replaced by the
        // test's folder, which is known only at run time; nullopt is passed on as it is, to keep
        // an unreadable key apart from an empty list.
        context.RecentTemplates = [&]() -> std::optional<QStringList> {
            if (!c.recents)
                return std::nullopt;
            QStringList out;
            for (const QString& r : *c.recents)
                out << QString(r).replace("$", folder);
            return out;
        };
        TSelectionFacts facts;
        // Adapts the copy to the selection; this is the step that decides which items are visible
        // for these files.
        PDFTessivoContextMenuHandlerBeforeBuildMenu(*copy, files, context, facts);
        // Tidying has to come before numbering, because only visible items are numbered: a
        // separator hidden afterwards would keep its number and leave a gap in the menu shown.
        HideRedundantSeparators(*copy->Find(menuitem::Main));
        const int count = NumberMenuItems(*copy);

        const TEasyContextMenuItem* sub = copy->Find(c.subtree);
        ASSERT_TRUE(sub);
        EXPECT_EQ(rendered(*sub), QString(c.expected).replace("$", folder));
        // The request never changes the template.
        EXPECT_EQ(rendered(*tmpl), before);

        QList<int> offsets;
        bool hiddenNumbered = false;
        collectOffsets(*copy, offsets, hiddenNumbered);
        // Exactly count offsets are expected, 0 to count - 1, so the number returned is checked
        // together with the order.
        QList<int> expectedOffsets;
        for (int i = 0; i < count; ++i)
            expectedOffsets << i;
        EXPECT_EQ(offsets, expectedOffsets);
        EXPECT_FALSE(hiddenNumbered);
    }
}

TEST_F(ShellMenuCases, ScriptItemsCarryTheirListPositionAndTheSamplesBase)
{
    // The first script is not listed in the menu but still counts in the file, which makes the
    // list position of "Shown" 1.
    writeList("MyScripts.dat", {{"Hidden", "", false}, {"Shown", "", true, QColor(200, 10, 10)}});
    writeList("MyScriptsSamples.dat", {{"Sample", ""}});
    auto tmpl = CreateMenuTemplateTree();
    RebuildScriptItems(*tmpl, allBut({}), false);
    const TEasyContextMenuItem* scripts = tmpl->Find(menuitem::MyScripts);
    // The four are "Manage...", the separator, "Shown" and "Sample"; the hidden script gets no
    // item.
    ASSERT_EQ(scripts->Count(), 4);
    EXPECT_EQ(scripts->Item(2)->Caption, "Shown");
    // The tag is the script's position in its list, not in the menu, so it still points to the
    // right script when others are hidden.
    EXPECT_EQ(scripts->Item(2)->Tag, 1);
    EXPECT_EQ(scripts->Item(2)->OnInvokeCommand, TMenuCommand::MyScript);
    // Samples are counted from 1000, which keeps their tags apart from those of the user's own
    // scripts: the first sample is 1000 + 0.
    EXPECT_EQ(scripts->Item(3)->Tag, 1000);
    // A script's own icon becomes its bitmap; one without an icon has none.
    UpdateMenuItems(*tmpl, allBut({}));
    // These are ASSERTs because the next check reads a pixel of the bitmap.
    ASSERT_TRUE(scripts->Item(2)->HasBitmap);
    ASSERT_FALSE(scripts->Item(2)->IconBmp.isNull());
    EXPECT_EQ(QColor(scripts->Item(2)->IconBmp.pixel(8, 8)), QColor(200, 10, 10));
    EXPECT_FALSE(scripts->Item(3)->HasBitmap);
    EXPECT_TRUE(scripts->Item(3)->IconBmp.isNull());

    // A second rebuild replaces the items instead of adding to them, inline too.
    RebuildScriptItems(*tmpl, allBut({}), false);
    EXPECT_EQ(scripts->Count(), 4);
    writeList("MyTools.dat", {{"Tool", ""}});
    // The last argument puts the scripts directly into the main menu. It is called twice because
    // those items then stand among fixed ones, and the rebuild has to find and remove just its
    // own.
    RebuildScriptItems(*tmpl, allBut({}), true);
    RebuildScriptItems(*tmpl, allBut({}), true);
    const TEasyContextMenuItem* main = tmpl->Find(menuitem::Main);
    // The submenu is back to its two fixed items, as the scripts have moved out of it.
    EXPECT_EQ(scripts->Count(), 2);
    EXPECT_EQ(main->Item(0)->Caption, "Tool");
    EXPECT_TRUE(main->Item(1)->IsSeparator());
    EXPECT_EQ(main->Item(2)->Name, menuitem::Anonymize);
    // Inline scripts go between the submenu's own item, which is now hidden, and the separator
    // item AfterMyScripts, in the order user scripts first, then samples.
    const int at = main->IndexOf(scripts);
    EXPECT_EQ(main->Item(at + 1)->Caption, "Shown");
    EXPECT_EQ(main->Item(at + 2)->Caption, "Sample");
    EXPECT_EQ(main->Item(at + 3)->Name, menuitem::AfterMyScripts);
    EXPECT_FALSE(scripts->Visible);
}

TEST_F(ShellMenuCases, AToolAddedToTheListShowsAfterAReload)
{
    // The module is shared by the process, so the test has to free it again at its end.
    CreateShellExtDataModule();
    const auto module = ShellExtDataModule();
    ASSERT_TRUE(module);
    // This holds on to the configuration in use before the reload. A reload puts a new one in its
    // place instead of changing this one, so a request already under way can go on reading its
    // menu.
    const auto first = module->Config();
    EXPECT_EQ(first->Menu->Find(menuitem::Main)->Item(0)->Name, menuitem::Anonymize);

    writeList("MyTools.dat", {{"New tool", ""}});
    // The changed file is picked up by this call, so the list must be written before it.
    module->ReloadConfiguration();
    const auto second = module->Config();
    const TEasyContextMenuItem* main = second->Menu->Find(menuitem::Main);
    EXPECT_EQ(main->Item(0)->Caption, "New tool");
    EXPECT_EQ(main->Item(0)->OnInvokeCommand, TMenuCommand::MyTool);
    // The separator between the tools and the fixed items must also be visible now; together they
    // move "Anonymize..." from position 0 to 2.
    EXPECT_TRUE(main->Item(1)->IsSeparator() && main->Item(1)->Visible);
    EXPECT_EQ(main->Item(2)->Name, menuitem::Anonymize);
    // The configuration a reader held stays as it was.
    EXPECT_EQ(first->Menu->Find(menuitem::Main)->Item(0)->Name, menuitem::Anonymize);
    FreeShellExtDataModule();
}

TEST_F(ShellMenuCases, RecentTemplatesAreExistingFilesOnly)
{
    // Only t1.tsm and t2.tsm should remain: gone.tsm does not exist, "dir" is a folder, and the
    // value "other" is not one of the numbered names, or t2.tsm would appear twice.
    const QString key = QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
    setString(false, key, "str0", folder + "/t1.tsm");
    setString(false, key, "str1", folder + "/gone.tsm");
    setString(false, key, "str2", folder + "/dir");
    setString(false, key, "str3", folder + "/t2.tsm");
    setString(false, key, "other", folder + "/t2.tsm");
    const std::optional<QStringList> recents = LoadRecentStampTemplates();
    ASSERT_TRUE(recents);
    EXPECT_EQ(*recents, QStringList({folder + "/t1.tsm", folder + "/t2.tsm"}));
    // With the key gone the answer is nullopt, not an empty list.
    RegKey::remove(RootKey::CurrentUser, "Software\\PDFTessivo\\PDFTools\\Stamp");
    EXPECT_FALSE(LoadRecentStampTemplates());
}

// --- the handler in this process ---------------------------------------------------

struct HandlerUnderTest {
    // Two interfaces of the same handler object, each pointer holding a reference of its own.
    ComPtr<IShellExtInit> init;
    ComPtr<IContextMenu> menu;
};

// Follows the order in which a shell uses such a handler: create it, hand it the selection through
// Initialize, then ask the same object for its menu interface. The data object's local reference
// ends with this function, so the handler cannot count on it later.
HandlerUnderTest handlerFor(const QStringList& files)
{
    HandlerUnderTest h;
    EXPECT_EQ(CreateContextMenuHandler(IShellExtInit::iid, reinterpret_cast<void**>(h.init.put())), S_OK);
    ComPtr<IDataObject> data;
    EXPECT_EQ(createFileDataObject(files, data.put()), S_OK);
    EXPECT_EQ(h.init->Initialize(nullptr, data.get(), nullptr), S_OK);
    EXPECT_EQ(h.init->QueryInterface(IContextMenu::iid, reinterpret_cast<void**>(h.menu.put())), S_OK);
    return h;
}

TEST_F(ShellMenuCases, QueryContextMenuNumbersFromIdFirstAndStopsAtIdLast)
{
    // The module is made before any handler and freed after the inner blocks, whose ends release
    // the handlers first.
    CreateShellExtDataModule();
    {
        // Flags the menu does not serve add nothing.
        HandlerUnderTest h = handlerFor({folder + "/b.jpg"});
        HMENU m = CreatePopupMenu();
        // The return value carries the number of items in a success code, so 0 here means success
        // with nothing added. CMF_DEFAULTONLY is refused only on its own: below, together with
        // CMF_EXPLORE, the menu is served.
        EXPECT_EQ(h.menu->QueryContextMenu(m, 0, 10, 100, CMF_DEFAULTONLY), MAKE_HRESULT_SUCCESS(0));
        EXPECT_EQ(h.menu->QueryContextMenu(m, 0, 10, 100, CMF_VERBSONLY), MAKE_HRESULT_SUCCESS(0));
        EXPECT_EQ(GetMenuItemCount(m), 0);
        DestroyMenu(m);
    }
    {
        HandlerUnderTest h = handlerFor({folder + "/b.jpg"});
        HMENU m = CreatePopupMenu();
        // An entry of another owner stands in the menu first, and the handler is asked to insert
        // at position 1, behind it.
        InsertMenuW(m, 0, MF_BYPOSITION | MF_STRING, 1, u"theirs");
        // Four items (separator, "Convert to PDF...", the package item,
        // separator); the last would take id 13, past idLast.
        EXPECT_EQ(h.menu->QueryContextMenu(m, 1, 10, 12, CMF_EXPLORE | CMF_DEFAULTONLY), MAKE_HRESULT_SUCCESS(4));
        // The call reports four items although only three fit between 10 and 12, so the size is 4
        // with the foreign entry included.
        const auto items = shell::menuItems(m);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].text, "theirs");
        EXPECT_TRUE(items[1].separator);
        // An item's id is idFirst plus its offset: the separator has 10 + 0, "Convert to PDF..."
        // 10 + 1 and the package item 10 + 2.
        EXPECT_EQ(items[1].id, 10u);
        EXPECT_EQ(items[2].text, "Convert to PDF...");
        EXPECT_EQ(items[2].id, 11u);
        EXPECT_NE(items[2].bitmap, 0u);
        EXPECT_EQ(items[3].text, "Pack in a PDF Package...");
        EXPECT_EQ(items[3].id, 12u);

        WCHAR text[64];
        // GetCommandString takes the offset, not the menu id, so 1 means "Convert to PDF...".
        EXPECT_EQ(h.menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(text), 64), S_OK);
        EXPECT_EQ(fromWide(text), "Convert selected documents to a PDF file");
        EXPECT_EQ(h.menu->GetCommandString(1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(text), 64), S_OK);
        // An item without a verb answers S_OK with an empty text, not an error.
        EXPECT_EQ(fromWide(text), "");
        char narrow[8];
        EXPECT_EQ(h.menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, narrow, 8), S_OK);
        // The buffer holds eight characters, so the help text is cut to seven and a terminator.
        EXPECT_STREQ(narrow, "Convert");
        // The item past idLast keeps its number.
        EXPECT_EQ(h.menu->GetCommandString(3, GCS_VALIDATEW, nullptr, nullptr, 0), S_OK);
        // Offsets run from 0 to 3, so 4 is the first one past the end. The answer then depends on
        // the question: S_FALSE for validation, E_INVALIDARG for the wide help text and E_NOTIMPL
        // for the narrow one.
        EXPECT_EQ(h.menu->GetCommandString(4, GCS_VALIDATEW, nullptr, nullptr, 0), S_FALSE);
        EXPECT_EQ(h.menu->GetCommandString(4, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(text), 64),
                  E_INVALIDARG);
        EXPECT_EQ(h.menu->GetCommandString(4, GCS_HELPTEXTA, nullptr, narrow, 8), E_NOTIMPL);
        // Here the item is valid and the kind of question is not known.
        EXPECT_EQ(h.menu->GetCommandString(1, 0x77, nullptr, narrow, 8), E_INVALIDARG);

        CMINVOKECOMMANDINFO info;
        // A verb given as a string is not matched to any item and fails.
        info.lpVerb = "convert";
        EXPECT_EQ(h.menu->InvokeCommand(&info), E_FAIL);
        // A number packed into the verb pointer is taken as an offset; 9 lies beyond the four
        // items, so the call fails without running a command.
        info.lpVerb = MAKEINTRESOURCEA(9);
        EXPECT_EQ(h.menu->InvokeCommand(&info), E_FAIL);
        DestroyMenu(m);
    }
    FreeShellExtDataModule();
}

} // namespace
