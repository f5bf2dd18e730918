/*
 * Builds the menu tree for a selection and gives its items their command offsets. A PDF selection
 * gets one submenu with the built-in commands, while another selection gets the few fitting
 * commands directly at the top; both add the user's scripts and tools from their data files.
 * Visibility is settled first, then separators are tidied, and bitmaps and numbers come last, on
 * the finished tree. The order of items matters beyond looks, because a command is later found by
 * its offset alone and the fingerprint is taken from the same tree.
 */
#include "shellext64/MenuTree64.h"

#include "core/base/Messages.h"
#include "core/ui/Translator.h"
#include "platform/shell/MenuNumbering.h"
#include "scripting/lists/ActiveScripts.h"

#include <algorithm>

namespace tessivo {

namespace {

// The 1 is widened to TFeatureSet before the shift, so that bits beyond the width of int work too.
// A negative bit must not get here; builtIn tests for it first.
bool featureOn(TFeatureSet features, int bit) { return (features & (TFeatureSet(1) << bit)) != 0; }

// A built-in item: translated caption and help text, its icon resource,
// visible when its feature is on (feature -1: always).
std::unique_ptr<TMyMenuItem> builtIn(TFeatureSet features, const char* caption, const char* help, int icon,
                                     int feature = -1)
{
    auto i = std::make_unique<TMyMenuItem>();
    i->Caption = TranslateText(QString::fromLatin1(caption));
    if (help)
        i->HelpText = TranslateText(QString::fromLatin1(help));
    i->IconNumber = icon;
    // An item whose feature is off is hidden but stays in the tree, unlike in buildOtherMenu,
    // where it is not added at all.
    i->Visible = feature < 0 || featureOn(features, feature);
    return i;
}

std::unique_ptr<TMyMenuItem> separator()
{
    auto i = std::make_unique<TMyMenuItem>();
    i->Caption = QStringLiteral("-");
    return i;
}

// An item is shown for the first selected extension when its list is empty
// or holds the extension (".." for none).
bool shownFor(const QString& extensions, const QString& firstExt)
{
    return extensions.isEmpty() || MatchesExtensionList(firstExt, extensions + QLatin1Char('.'));
}

// Where the items of one list go: appended to target, or (insert mode)
// into target's parent at a running position that starts after target.
struct TScriptTarget {
    // In insert mode Target must already have a parent, since the items become its siblings.
    // Position moves on with each item and is not used when appending.
    TMyMenuItem* Target = nullptr;
    bool InsertMode = false;
    int Position = 0;
};

// One item per script of file with ShowInToolsMenu; returns how many.
int addScriptItems(const QString& file, int base, bool translate, TMyMenuClick click, bool filtered,
                   const QString& firstExt, TScriptTarget& where)
{
    const int size = MenuIconSize();
    TActiveScriptsList list;
    list.IconWidth = size;
    list.IconHeight = size;
    list.LoadFromFile(LocateDataFile(file));
    int made = 0;
    for (int m = 0; m < list.Count(); ++m) {
        const TActiveScript* script = list.GetScript(m);
        // A script left out here still uses up its index in the list, so m remains the position in
        // the file.
        if (!script || !script->ShowInToolsMenu)
            continue;
        auto i = std::make_unique<TMyMenuItem>();
        i->Caption = translate ? TranslateStr(script->name, QStringLiteral("PDFTessivoPref")) : script->name;
        i->Visible = !filtered || shownFor(script->AvailableToFileExtenssions, firstExt);
        // The base tells the lists apart: the third entry of the samples gets 1000 + 2 = 1002,
        // even when the first two are not shown in the menu.
        i->ScriptIndex = base + m;
        i->Extensions = script->AvailableToFileExtenssions;
        i->ScriptIcon = script->GetIcon();
        i->OnClick = click;
        // Counting Position up keeps the file's order: with a start at 27 the first script goes to
        // 27 and the second to 28. Inserting at a fixed place would turn the order round.
        if (where.InsertMode)
            where.Target->Parent()->Insert(where.Position++, std::move(i));
        else
            where.Target->Add(std::move(i));
        // Items hidden by the extension filter count as well, since they are in the tree.
        ++made;
    }
    return made;
}

// The user's scripts: their own list, then the samples.
int addScripts(const QString& firstExt, TScriptTarget& where)
{
    int made = addScriptItems(QStringLiteral("MyScripts.dat"), 0, false, TMyMenuClick::RunScriptItem, true,
                              firstExt, where);
    // The same target is passed on, so in insert mode the samples continue where the user's own
    // scripts ended. The base 1000 keeps the two index ranges apart as long as the first list has
    // no more than 1000 entries.
    made += addScriptItems(QStringLiteral("MyScriptsSamples.dat"), 1000, true, TMyMenuClick::RunScriptItem, true,
                           firstExt, where);
    return made;
}

void makeBitmaps(TMyMenuItem& menu, int size)
{
    for (int i = 0; i < menu.Count(); ++i) {
        TMyMenuItem& c = *menu.Item(i);
        // An item without an icon number and without a script icon keeps no bitmap, but its
        // children are still visited below.
        if (c.IconNumber >= 0 || !c.ScriptIcon.isNull())
            c.IconBmp = MakeMenuBitmap(c.IconNumber, c.ScriptIcon, size);
        makeBitmaps(c, size);
    }
}

void buildPdfMenu(TMyMenuItem& root, const TMenuTree64Input& in)
{
    const TFeatureSet f = in.Features;
    // The pointer stays usable while root grows, because the parent holds each item through its
    // own unique_ptr and only those pointers move.
    TMyMenuItem* main = root.Add(builtIn(f, "PDF-Tessivo", nullptr, 100));
    // User tools are not filtered by extension in the PDF menu.
    TScriptTarget tools {main, false, 0};
    // The click kind None sends a chosen tool through the record to the other side instead of
    // running it here as a script.
    addScriptItems(QStringLiteral("MyTools.dat"), 0, false, TMyMenuClick::None, false, in.Facts.FirstExt, tools);
    main->Add(separator());
    main->Add(builtIn(f, "Anonymize...", "Remove metadata information from selected documents", 101, ftAnonymize));
    main->Add(separator());
    main->Add(builtIn(f, "Rotate pages...", "Rotate defined pages, of selected documents, in 90-degree increments",
                      102, ftRotate));
    main->Add(builtIn(f, "Split/Extract pages...", "Split or extract pages from selected documents", 103, ftSplit));
    main->Add(builtIn(f, "Delete pages...", "Delete page(s) from selected documents", 104, ftDeletePages));
    main->Add(builtIn(f, "Merge/Rearrange pages...", "Merge selected documents or rearrange their pages order", 105,
                      ftMerge));
    main->Add(builtIn(f, "Insert/Append pages...", "Insert pdf pages to selected documents", 106, ftInsert));
    main->Add(builtIn(f, "Create/Edit PDF package...", "Create, or edit, a PDF package", 117,
                      ftCreateEditPDFPackage));
    main->Add(separator());
    main->Add(builtIn(f, "Attachments...", "Add, remove and consult file attachments", 107, ftAttachments));
    main->Add(builtIn(f, "Set open options...",
                      "Set Reader initial open state (Viewer Preferences, Page Layout, Page Mode, Magnification, etc.)",
                      108, ftSetOpenOptions));
    main->Add(builtIn(f, "Password security...", "Set/Reset the file password security and access permissions", 109,
                      ftSetResetSecurity));
    main->Add(builtIn(f, "Add digital signature...", "Add a digital signature to the document", 119,
                      ftAddSignature));
    main->Add(builtIn(f, "Document JavaScripts...", "View, edit and add JavaScripts", 122, ftDocumentJS));
    main->Add(builtIn(f, "Optimize Images...", "Optimize the images, to reduce the file size", 123,
                      ftOptimizeImages));
    main->Add(separator());
    main->Add(builtIn(f, "Stamp/Watermark...", "Stamp text, images, and geometric shapes in pdf document pages", 110,
                      ftStamp));
    TMyMenuItem* recent = main->Add(builtIn(f, "Recently used", nullptr, -1));
    // The indent is added after translation, so the lookup key stays free of the blanks.
    recent->Caption = QStringLiteral("   ") + recent->Caption;
    if (featureOn(f, ftStamp)) {
        // A callback in the input replaces the stored list of templates. An absent list is treated
        // as an empty one.
        const std::optional<QStringList> templates
            = in.RecentTemplates ? in.RecentTemplates() : LoadRecentStampTemplates();
        for (const QString& path : templates.value_or(QStringList())) {
            auto t = std::make_unique<TMyMenuItem>();
            t->Caption = path + QStringLiteral("...");
            recent->Add(std::move(t));
        }
    }
    // Without entries, or with the stamp feature off, the submenu would open empty, so it is
    // hidden.
    recent->Visible = recent->Count() > 0;
    main->Add(separator());
    main->Add(builtIn(f, "Extract text content...", "Extract pages text content to a text file", 111,
                      ftExtractText));
    main->Add(builtIn(f, "Extract images...", "Extract the embedded images to external files", 121,
                      ftExtractImages));
    main->Add(separator());
    main->Add(builtIn(f, "Rename...", "Rename pdf files using metadata fields to compose the new name", 112,
                      ftRename));
    main->Add(builtIn(f, "Find duplicates...", "Find duplicates among the selected files", 118, ftFindDuplicates));
    main->Add(separator());
    TMyMenuItem* myScripts = main->Add(builtIn(f, "My Scripts", nullptr, 120, ftMyScripts));
    myScripts->Add(builtIn(f, "Manage...", nullptr, -1));
    myScripts->Add(separator());
    main->Add(separator());
    main->Add(builtIn(f, "Help...", nullptr, 113));
    main->Add(builtIn(f, "Settings...", nullptr, 114));
    main->Add(builtIn(f, "Check for updates...", nullptr, 115));
    main->Add(builtIn(f, "About...", nullptr, 116));

    // Scripts are loaded only when their feature is on. With no tools in the menu My Scripts
    // stands at index 26, so in insert mode the first script goes to 27, ahead of the separator
    // and Help. Otherwise the position is ignored and the scripts follow Manage in the submenu.
    if (myScripts->Visible) {
        TScriptTarget where {myScripts, in.ShowScriptsInMainMenu, main->IndexOf(myScripts) + 1};
        // Scripts placed beside My Scripts take over its role, so the submenu is hidden. If none
        // was added it stays visible and still offers Manage.
        if (addScripts(in.Facts.FirstExt, where) > 0 && in.ShowScriptsInMainMenu)
            myScripts->Visible = false;
    }
    // This must follow the visibility changes above, because it decides by what is visible now. It
    // treats the direct children of main and does not go into submenus.
    TidySeparators(*main);
}

void buildOtherMenu(TMyMenuItem& root, const TMenuTree64Input& in)
{
    const TFeatureSet f = in.Features;
    const TSelectionFacts& facts = in.Facts;
    // Kinds is a set of bits, so a mixed selection can satisfy several of these tests and get
    // several commands.
    if ((facts.Kinds & skImage) && featureOn(f, ftMerge))
        root.Add(builtIn(f, "Convert to PDF...", "Convert selected documents to a PDF file", 100));
    if (featureOn(f, ftCreateEditPDFPackage))
        root.Add(builtIn(f, "Pack in a PDF Package...", "Pack, in a PDF Package, all the selected files", 117));
    if (featureOn(f, ftExtractImages) && (facts.Kinds & skConvertible))
        root.Add(builtIn(f, "Extract images...", "Extract the embedded images to external files", 121));
    if (featureOn(f, ftFindDuplicates) && (facts.FolderFound || (facts.Kinds & skPDF)))
        root.Add(builtIn(f, "Find duplicates...", "Find duplicates among the selected files", 118));
    // One append target serves both lists, so the tools come after the scripts.
    TScriptTarget where {&root, false, 0};
    if (featureOn(f, ftMyScripts))
        addScripts(facts.FirstExt, where);
    // Tools are filtered by the first extension here, whereas the PDF menu takes them unfiltered.
    addScriptItems(QStringLiteral("MyTools.dat"), 0, false, TMyMenuClick::None, true, facts.FirstExt, where);
}

} // namespace

TMyMenuItem* TMyMenuItem::Item(int index) const
{
    // An index outside the children gives null, and the size_t cast is reached only after the test
    // for a negative index.
    return index >= 0 && index < Count() ? m_children[size_t(index)].get() : nullptr;
}

int TMyMenuItem::IndexOf(const TMyMenuItem* item) const
{
    // Compares addresses among the direct children; an item deeper in the tree gives -1.
    for (int i = 0; i < Count(); ++i)
        if (m_children[size_t(i)].get() == item)
            return i;
    return -1;
}

TMyMenuItem* TMyMenuItem::Add(std::unique_ptr<TMyMenuItem> item) { return Insert(Count(), std::move(item)); }

TMyMenuItem* TMyMenuItem::Insert(int index, std::unique_ptr<TMyMenuItem> item)
{
    // The item must not be null. This node takes ownership, and the raw pointer is read before the
    // move so that callers can go on filling in the item.
    item->m_parent = this;
    TMyMenuItem* raw = item.get();
    // The index is held to the valid range: -1 inserts at the front, and one past the end appends,
    // as Add does with Count().
    m_children.insert(m_children.begin() + std::clamp(index, 0, Count()), std::move(item));
    return raw;
}

TMyMenuItem* TMyMenuItem::FindByOffset(int offset)
{
    // Searches depth first, each child before its own children, and the first match wins. The node
    // it is called on is not compared, so the root itself is never returned.
    for (auto& c : m_children) {
        if (c->CommandOffset == offset)
            return c.get();
        if (TMyMenuItem* found = c->FindByOffset(offset))
            return found;
    }
    return nullptr;
}

// Works in three passes that change only Visible. Take separator, hidden A, separator, B,
// separator, separator, C, separator at indexes 0 to 7. The first pass hides 0 and 2 and stops at
// B. The second hides 4 and shows 5, because C follows it. The third hides 7. If nothing is
// visible, the first pass hides all separators and the second has nothing left to do.
void TidySeparators(TMyMenuItem& menu)
{
    const int n = menu.Count();
    int i = 0;
    // (1) Hide the separators ahead of the first visible item.
    for (; i < n; ++i) {
        TMyMenuItem* c = menu.Item(i);
        if (!c->IsSeparator() && c->Visible)
            break;
        if (c->IsSeparator())
            c->Visible = false;
    }
    // (2) Of a run of separators only the last may stand, and it stands
    // when a visible item follows.
    TMyMenuItem* remembered = nullptr;
    // Goes on from the index where the first pass stopped. A hidden item does not end a run, so
    // two separators with only hidden items between them also leave one.
    for (; i < n; ++i) {
        TMyMenuItem* c = menu.Item(i);
        if (c->IsSeparator()) {
            if (remembered)
                remembered->Visible = false;
            remembered = c;
        } else if (c->Visible && remembered) {
            remembered->Visible = true;
            remembered = nullptr;
        }
    }
    // (3) Hide the separators after the last visible item.
    for (i = n - 1; i >= 0; --i) {
        TMyMenuItem* c = menu.Item(i);
        if (!c->IsSeparator() && c->Visible)
            break;
        if (c->IsSeparator())
            c->Visible = false;
    }
}

std::unique_ptr<TMyMenuItem> BuildMenuTree64(const TMenuTree64Input& input)
{
    auto root = std::make_unique<TMyMenuItem>();
    root->Add(separator());
    // Class 1 gets the PDF submenu; any other class gets the flat list.
    if (input.Facts.SelClass == 1)
        buildPdfMenu(*root, input);
    else
        buildOtherMenu(*root, input);
    // The separators at both ends set the items off from the rest of the shell's menu. They are
    // added outside the tidied submenu and are therefore not touched by TidySeparators.
    root->Add(separator());
    makeBitmaps(*root, MenuIconSize());
    // Numbering comes after the last change of structure or visibility. A later insertion would
    // leave offsets that no longer match the other side's menu.
    platform::shell::NumberMenuItems(*root);
    return root;
}

// Expects a tree as BuildMenuTree64 returns it, already numbered, because the count and the CRC
// stand for the numbered menu.
TMenuFingerprint MenuFingerprint64(const TMyMenuItem& root) { return MenuTreeFingerprint(root); }

} // namespace tessivo
