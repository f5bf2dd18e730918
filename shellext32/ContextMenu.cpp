/*
 * Builds and maintains the tree of items behind the shell's right-click menu and fits it to a
 * selection. CreateMenuTemplateTree makes the fixed items, RebuildScriptItems fills in scripts and
 * tools from data files, and UpdateMenuItems sets texts, visibility, separators and bitmaps; it
 * has to run after the scripts are in for their icons to be drawn.
 * PDFTessivoContextMenuHandlerBeforeBuildMenu then moves and deletes items for a single request,
 * so it needs a tree of its own, which Clone can give. Parents own their children, and items are
 * found by name or by position, so changing either in the template affects the later steps.
 */
#include "shellext32/ContextMenu.h"

#include "core/config/ConfigurationMan.h"
#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/ui/Translator.h"
#include "scripting/lists/ActiveScripts.h"
#include "shellext32/MenuIcons.h"
#include "shellext32/ShellHandlers.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPair>

#include <algorithm>

#include <zlib.h>

namespace tessivo {

namespace {

// Items of the form data whose texts and visibility the configuration sets.
struct TItemTexts {
    // Must equal the Name given in CreateMenuTemplateTree: UpdateMenuItems looks the item up by it
    // and skips an entry it cannot find.
    const char* Name;
    const char* Caption;
    const char* Description; // null: none
    // A bit number, not a mask; featureOn does the shift.
    int Feature;             // -1: visibility unchanged
};

// The order of the entries has no effect, as each is looked up by name. Several may hang on one
// feature: both package items follow ftCreateEditPDFPackage, and the recent templates go with
// ftStamp.
const TItemTexts kItemTexts[] = {
    {"SplitContextMenuItem", "Split/Extract pages...", "Split or extract pages from selected documents", ftSplit},
    {"DeleteContextMenuItem", "Delete pages...", "Delete page(s) from selected documents", ftDeletePages},
    {"MergeContextMenuItem", "Merge/Rearrange pages...", "Merge selected documents or rearrange their pages order",
     ftMerge},
    {"InsertAppendMenuItem", "Insert/Append pages...", "Insert pdf pages to selected documents", ftInsert},
    {"CreateEditPDFPackageMenuItem", "Create/Edit PDF package...", "Create, or edit, a PDF package",
     ftCreateEditPDFPackage},
    {"PackInPDFPackageContextMenuItem", "Pack in a PDF Package...", "Pack, in a PDF Package, all the selected files",
     ftCreateEditPDFPackage},
    {"AnonymizeContextMenuItem", "Anonymize...", "Remove metadata information from selected documents", ftAnonymize},
    {"RotatePagesMenuItem", "Rotate pages...", "Rotate defined pages, of selected documents, in 90-degree increments",
     ftRotate},
    {"StampMenuItem", "Stamp/Watermark...", "Stamp text, images, and geometric shapes in pdf document pages",
     ftStamp},
    {"RecentlyUsedMenuItem", "Recently used", nullptr, ftStamp},
    {"AttachmentsMenuItem", "Attachments...", "Add, remove and consult file attachments", ftAttachments},
    {"RenameMenuItem", "Rename...", "Rename pdf files using metadata fields to compose the new name", ftRename},
    {"FindDuplicatesMenuItem", "Find duplicates...", "Find duplicates among the selected files", ftFindDuplicates},
    {"OpenOptionstMenuItem", "Set open options...",
     "Set Reader initial open state (Viewer Preferences, Page Layout, Page Mode, Magnification, etc.)",
     ftSetOpenOptions},
    {"SetPasswordMenuItem", "Password security...", "Set/Reset the file password security and access permissions",
     ftSetResetSecurity},
    {"AddSignatureMenuItem", "Add digital signature...", "Add a digital signature to the document", ftAddSignature},
    {"DocumentJavascriptsMenuItem", "Document JavaScripts...", "View, edit and add JavaScripts", ftDocumentJS},
    {"OptimizeImagesMenuItem", "Optimize Images...", "Optimize the images, to reduce the file size",
     ftOptimizeImages},
    {"ExtractTextMenuItem", "Extract text content...", "Extract pages text content to a text file", ftExtractText},
    {"ExtractImagesMenuItem", "Extract images...", "Extract the embedded images to external files",
     ftExtractImages},
    {"MyScriptsManagetMenuItem", "Manage...", nullptr, -1},
    {"MyScriptsMenuItem", "My Scripts", nullptr, -1},
    {"HelpMenuItem", "Help...", nullptr, -1},
    {"PreferencesMenuItem", "Settings...", nullptr, -1},
    {"CheckUpdatesMenuItem", "Check for updates...", nullptr, -1},
    {"AboutMenuItem", "About...", nullptr, -1},
};

std::unique_ptr<TEasyContextMenuItem> item(const char* name, const char* caption, int icon = -1, int tag = 0,
                                           TMenuCommand command = TMenuCommand::None)
{
    auto i = std::make_unique<TEasyContextMenuItem>();
    i->Name = QString::fromLatin1(name);
    i->Caption = QString::fromLatin1(caption);
    // Callers pass the number of the icon resource, the item keeps it less 100: 117 is stored as
    // 17, and AssignMenuBitmaps adds the 100 again. A negative number means no icon.
    i->ImageIndex = icon < 0 ? -1 : icon - 100;
    i->Tag = tag;
    i->OnInvokeCommand = command;
    return i;
}

std::unique_ptr<TEasyContextMenuItem> separator(const char* name) { return item(name, "-"); }

// The 1 is made a TFeatureSet before the shift, so the shift has the width of the set and not that
// of int.
bool featureOn(TFeatureSet features, int bit) { return (features & (TFeatureSet(1) << bit)) != 0; }

// A script shows for the first extension when it names no types or the
// extension is among them.
bool scriptMatches(const TEasyContextMenuItem& script, const QString& firstExt)
{
    return script.AvailableToFileExtenssions.isEmpty()
        || MatchesExtensionList(firstExt, script.AvailableToFileExtenssions + QLatin1Char('.'));
}

// The script items that follow "My Scripts" in the main submenu (scripts
// shown inline), or the scripts inside "My Scripts" from position 2 on.
std::vector<TEasyContextMenuItem*> scriptCandidates(TEasyContextMenuItem& main, TEasyContextMenuItem& myScripts,
                                                    bool inline_)
{
    // The result is a snapshot of pointers, so a caller may move the items one by one without the
    // shifting positions upsetting its loop. The inline run ends at the first item that is not a
    // script; in the submenu, positions 0 and 1 are "Manage..." and its separator.
    std::vector<TEasyContextMenuItem*> out;
    if (inline_) {
        for (int i = main.IndexOf(&myScripts) + 1; i < main.Count() && main.Item(i)->IsScriptItem; ++i)
            out.push_back(main.Item(i));
    } else if (myScripts.Count() > 2) {
        for (int i = 2; i < myScripts.Count(); ++i)
            out.push_back(myScripts.Item(i));
    }
    return out;
}

// Moves item out of its parent into root just before root's last child.
void moveBeforeLast(TEasyContextMenuItem& root, TEasyContextMenuItem* item)
{
    // The item is taken out before root's count is read, so the position is right even if root was
    // its parent. Repeated calls keep their order: with root [a, z], moving x and then y gives [a,
    // x, y, z].
    TEasyContextMenuItem* parent = item->Parent();
    std::unique_ptr<TEasyContextMenuItem> taken = parent->Take(parent->IndexOf(item));
    root.Insert(std::max(0, root.Count() - 1), std::move(taken));
}

void forEachItem(TEasyContextMenuItem& menu, const std::function<void(TEasyContextMenuItem&)>& fn)
{
    // Visits parents before their children and leaves out the menu passed in. fn must not add or
    // remove items of the menu being walked, since the loop goes by index.
    for (int i = 0; i < menu.Count(); ++i) {
        fn(*menu.Item(i));
        forEachItem(*menu.Item(i), fn);
    }
}

} // namespace

// --- the tree ----------------------------------------------------------------

TEasyContextMenuItem* TEasyContextMenuItem::Item(int index) const
{
    return index >= 0 && index < Count() ? m_items[size_t(index)].get() : nullptr;
}

int TEasyContextMenuItem::IndexOf(const TEasyContextMenuItem* item) const
{
    // Looks at direct children only. The -1 for a stranger may go straight to Take, which answers
    // null for it.
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)].get() == item)
            return i;
    return -1;
}

TEasyContextMenuItem* TEasyContextMenuItem::Add(std::unique_ptr<TEasyContextMenuItem> item)
{
    return Insert(Count(), std::move(item));
}

TEasyContextMenuItem* TEasyContextMenuItem::Insert(int index, std::unique_ptr<TEasyContextMenuItem> item)
{
    // The tree takes ownership, and the raw pointer returned stays valid until the item is
    // deleted, also when it is moved to another parent. An index outside the range is clamped to
    // the nearer end; item itself must not be null, as it is dereferenced at once.
    item->m_parent = this;
    TEasyContextMenuItem* raw = item.get();
    m_items.insert(m_items.begin() + std::clamp(index, 0, Count()), std::move(item));
    return raw;
}

std::unique_ptr<TEasyContextMenuItem> TEasyContextMenuItem::Take(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    // Ownership passes to the caller together with the whole subtree. Clearing the parent keeps
    // the detached item from pointing at a menu that may be gone before it.
    std::unique_ptr<TEasyContextMenuItem> item = std::move(m_items[size_t(index)]);
    m_items.erase(m_items.begin() + index);
    item->m_parent = nullptr;
    return item;
}

// The pointer Take returns is dropped at once, which destroys the item and its subtree; an index
// out of range does nothing.
void TEasyContextMenuItem::Delete(int index) { Take(index); }

TEasyContextMenuItem* TEasyContextMenuItem::Find(const QString& name)
{
    // Depth first, starting with the item itself; with equal names the first in menu order wins.
    if (Name == name)
        return this;
    for (auto& c : m_items)
        if (TEasyContextMenuItem* found = c->Find(name))
            return found;
    return nullptr;
}

const TEasyContextMenuItem* TEasyContextMenuItem::Find(const QString& name) const
{
    // The cast only lets both versions share one search, which changes nothing in the tree.
    return const_cast<TEasyContextMenuItem*>(this)->Find(name);
}

TEasyContextMenuItem* TEasyContextMenuItem::FindByOffset(int offset)
{
    // Unlike Find, this does not test the item it is called on, only what lies below it.
    if (offset < 0)
        return nullptr;
    for (auto& c : m_items) {
        if (c->CommandOffset == offset)
            return c.get();
        if (TEasyContextMenuItem* found = c->FindByOffset(offset))
            return found;
    }
    return nullptr;
}

std::unique_ptr<TEasyContextMenuItem> TEasyContextMenuItem::Clone() const
{
    // Fields are copied one by one, so a field added to the class has to be added here too, or
    // copies lose it. The parent is not copied: the new root has none, and Add sets it for the
    // children.
    auto copy = std::make_unique<TEasyContextMenuItem>();
    copy->Name = Name;
    copy->Caption = Caption;
    copy->Description = Description;
    copy->Visible = Visible;
    copy->ImageIndex = ImageIndex;
    copy->Tag = Tag;
    copy->OnInvokeCommand = OnInvokeCommand;
    copy->IsScriptItem = IsScriptItem;
    copy->AvailableToFileExtenssions = AvailableToFileExtenssions;
    copy->ScriptIcon = ScriptIcon;
    copy->HasBitmap = HasBitmap;
    copy->IconBmp = IconBmp;
    copy->CommandOffset = CommandOffset;
    for (const auto& c : m_items)
        copy->Add(c->Clone());
    return copy;
}

// --- the form data -----------------------------------------------------------

std::unique_ptr<TEasyContextMenuItem> CreateMenuTemplateTree()
{
    using C = TMenuCommand;
    auto root = item("PDFTessivoContextMenuHandler", "");
    // The four children of root have fixed places that the request handling counts on: a separator
    // at 0, the main submenu at 1, the package item at 2, and a closing separator last, in front
    // of which scripts and tools are put.
    root->Add(separator("EasyContextMenuItem9"));
    TEasyContextMenuItem* main = root->Add(item("EasyContextMenuItem1", "PDF-Tessivo", 100));
    root->Add(item("PackInPDFPackageContextMenuItem", "Pack in a PDF Package...", 117, 9, C::SplitMerge));
    root->Add(separator("EasyContextMenuItem10"));

    // Items that share the SplitMerge command are told apart by their tag: 0 splits, 1 merges, 8
    // deletes pages, and so on. A tag must therefore not be reused for another job, while both
    // package items carry 9 on purpose, since they ask for the same one.
    main->Add(item("AnonymizeContextMenuItem", "Anonymize...", 101, 0, C::Anonymize));
    main->Add(separator("EasyContextMenuItem2"));
    main->Add(item("RotatePagesMenuItem", "Rotate pages...", 102, 0, C::Rotate));
    main->Add(item("SplitContextMenuItem", "Split/Extract pages...", 103, 0, C::SplitMerge));
    main->Add(item("DeleteContextMenuItem", "Delete pages...", 104, 8, C::SplitMerge));
    main->Add(item("MergeContextMenuItem", "Merge/Rearrange pages...", 105, 1, C::SplitMerge));
    main->Add(item("InsertAppendMenuItem", "Insert/Append pages...", 106, 2, C::SplitMerge));
    main->Add(item("CreateEditPDFPackageMenuItem", "Create/Edit PDF package...", 117, 9, C::SplitMerge));
    main->Add(separator("EasyContextMenuItem3"));
    main->Add(item("AttachmentsMenuItem", "Attachments...", 107, 3, C::SplitMerge));
    main->Add(item("OpenOptionstMenuItem", "Set open options...", 108, 4, C::SplitMerge));
    main->Add(item("SetPasswordMenuItem", "Password security...", 109, 6, C::SplitMerge));
    main->Add(item("AddSignatureMenuItem", "Add digital signature...", 119, 0, C::AddSignature));
    main->Add(item("DocumentJavascriptsMenuItem", "Document JavaScripts...", 122, 0, C::DocumentJS));
    main->Add(item("OptimizeImagesMenuItem", "Optimize Images...", 123, 0, C::OptimizeImages));
    main->Add(separator("EasyContextMenuItem4"));
    main->Add(item("StampMenuItem", "Stamp/Watermark...", 110, 0, C::Stamp));
    main->Add(item("RecentlyUsedMenuItem", "   Recently used"));
    main->Add(separator("EasyContextMenuItem5"));
    main->Add(item("ExtractTextMenuItem", "Extract text content...", 111, 7, C::SplitMerge));
    main->Add(item("ExtractImagesMenuItem", "Extract images...", 121, 0, C::ExtractImages));
    main->Add(separator("EasyContextMenuItem6"));
    main->Add(item("RenameMenuItem", "Rename...", 112, 0, C::Rename));
    main->Add(item("FindDuplicatesMenuItem", "Find duplicates...", 118, 0, C::FindDuplicates));
    main->Add(separator("BeforeMyScriptsMenuItem"));
    TEasyContextMenuItem* scripts = main->Add(item("MyScriptsMenuItem", "My Scripts", 120));
    // These two must stay the first children of "My Scripts": the code that collects or deletes
    // scripts starts at position 2.
    scripts->Add(item("MyScriptsManagetMenuItem", "Manage...", -1, kMyScriptsManageTag, C::PrefManager));
    scripts->Add(separator("EasyContextMenuItem7"));
    main->Add(separator("AfterMyScriptsMenuItem"));
    main->Add(item("HelpMenuItem", "Help...", 113, 0, C::Help));
    main->Add(item("PreferencesMenuItem", "Settings...", 114, kManagerTabSettings, C::PrefManager));
    main->Add(item("CheckUpdatesMenuItem", "Check for updates...", 115, kManagerTabUpdates, C::PrefManager));
    main->Add(item("AboutMenuItem", "About...", 116, kManagerTabAbout, C::PrefManager));
    return root;
}

// --- template upkeep ---------------------------------------------------------

void HideRedundantSeparators(TEasyContextMenuItem& menu)
{
    // Works in three passes over visible items: separators before the first one go, of several in
    // a row between two only the last stays, and those after the last one go. With B and D visible
    // and C hidden, "- B - C - D -" becomes "B - D". When nothing is visible, the first pass has
    // already hidden the separators.
    const int n = menu.Count();
    int start = 0;
    int i = 0;
    for (; i < n; ++i) {
        TEasyContextMenuItem* c = menu.Item(i);
        if (c->IsSeparator())
            c->Visible = false;
        else if (c->Visible)
            break;
    }
    if (i < n)
        start = i;
    TEasyContextMenuItem* pending = nullptr;
    int end = start;
    for (i = start; i < n; ++i) {
        TEasyContextMenuItem* c = menu.Item(i);
        if (c->IsSeparator()) {
            // No visible item came since the earlier separator, so it gives way to this one.
            if (pending && pending->Visible)
                pending->Visible = false;
            pending = c;
        } else if (c->Visible) {
            if (pending) {
                // Set explicitly, because an earlier run may have hidden this separator when other
                // items were visible.
                pending->Visible = true;
                pending = nullptr;
            }
            end = i;
        }
    }
    // Runs backwards from the end to the last visible item, which the second pass left in end.
    for (i = n - 1; i >= end; --i) {
        TEasyContextMenuItem* c = menu.Item(i);
        if (c->IsSeparator())
            c->Visible = false;
        else if (c->Visible)
            break;
    }
}

void UpdateMenuItems(TEasyContextMenuItem& root, TFeatureSet features)
{
    // Can be run again on the same tree: captions start from the English text of the table and not
    // from the item's present caption, so a change of language or features takes full effect.
    for (const TItemTexts& t : kItemTexts) {
        TEasyContextMenuItem* i = root.Find(QString::fromLatin1(t.Name));
        if (!i)
            continue;
        const QString caption = TranslateText(QString::fromLatin1(t.Caption));
        // The submenu of the recent templates stands indented under the stamp item.
        i->Caption = i->Name == menuitem::RecentlyUsed ? QStringLiteral("   ") + caption : caption;
        i->Description = t.Description ? TranslateText(QString::fromLatin1(t.Description)) : QString();
        if (t.Feature >= 0)
            i->Visible = featureOn(features, t.Feature);
    }
    // Separators can be judged only now that the loop above has settled which items are visible.
    if (TEasyContextMenuItem* main = root.Find(menuitem::Main))
        HideRedundantSeparators(*main);
    AssignMenuBitmaps(root);
}

int MenuIconSize()
{
    int w = 16, h = 16;
    GetSmallShellIconSize(w, h);
    // Sizes up to 20 fall back to 16, larger ones are used as they are: 20 gives 16, 24 gives 24.
    // The height is not looked at, as the bitmaps are square.
    return w <= 20 ? 16 : w;
}

QImage MakeMenuBitmap(int iconNumber, const QImage& scriptIcon, int size)
{
    // The built-in icons never change while the library is loaded: each is
    // decoded once per size, not at every right click.
    static QMutex cacheLock;
    static QHash<QPair<int, int>, QImage> cache;
    const QPair<int, int> key(iconNumber, size);
    // Script icons come in with a negative number and bypass the cache, since one key would
    // otherwise stand for the pictures of different scripts.
    if (iconNumber >= 0) {
        QMutexLocker locker(&cacheLock);
        if (const auto found = cache.constFind(key); found != cache.constEnd())
            return *found;
    }
    // The lock is not held while decoding. Two threads may decode the same icon at once; the later
    // insert then just replaces an equal entry.
    TIcon icon;
    if (iconNumber < 0)
        icon.Color = scriptIcon.convertToFormat(QImage::Format_ARGB32);
    else
        icon = LoadIconScaled(QStringLiteral(":/shellext32/icons/%1.ico").arg(iconNumber), size);
    QImage bmp = IconToBitmapPARGB32(icon);
    // At 16 a bitmap keeps the size it came with; from 21 up it is stretched to exactly size,
    // without regard to its proportions.
    if (size >= 21 && !bmp.isNull() && bmp.width() != size)
        bmp = bmp.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (iconNumber >= 0) {
        QMutexLocker locker(&cacheLock);
        cache.insert(key, bmp);
    }
    return bmp;
}

void AssignMenuBitmaps(TEasyContextMenuItem& root)
{
    const int size = MenuIconSize();
    forEachItem(root, [&](TEasyContextMenuItem& i) {
        // Items without an icon are left untouched, so a bitmap they already have is not cleared.
        if (i.ImageIndex < 0)
            return;
        i.HasBitmap = true;
        // For a script the index says only that there is an icon; the picture itself is in
        // ScriptIcon. Other items get their resource number back by adding 100.
        i.IconBmp = MakeMenuBitmap(i.IsScriptItem ? -1 : i.ImageIndex + 100, i.ScriptIcon, size);
    });
}

int AddScriptItems(TEasyContextMenuItem& root, const TActiveScriptsList& list, int& insertPos, bool showInMain,
                   int tagBase, bool translate, TMenuCommand handler)
{
    // Both items are required even though only one receives the scripts; without them nothing is
    // made and insertPos stays as it was.
    TEasyContextMenuItem* main = root.Find(menuitem::Main);
    TEasyContextMenuItem* myScripts = root.Find(menuitem::MyScripts);
    if (!main || !myScripts)
        return 0;
    int made = 0;
    for (int m = 0; m < list.Count(); ++m) {
        const TActiveScript* script = list.GetScript(m);
        if (!script || !script->ShowInToolsMenu)
            continue;
        auto i = std::make_unique<TEasyContextMenuItem>();
        i->IsScriptItem = true;
        i->Caption = translate ? TranslateStr(script->name, QStringLiteral("PDFTessivoPref")) : script->name;
        const QImage icon = script->GetIcon();
        if (!icon.isNull()) {
            i->ScriptIcon = icon;
            // Any index that is not negative will do here: it only makes AssignMenuBitmaps draw
            // ScriptIcon.
            i->ImageIndex = 0;
        }
        i->OnInvokeCommand = handler;
        // m counts the scripts not shown in the menu too, so the tag leads back to the place in
        // the list. With base 1000 and the first script hidden, the second one still gets 1001.
        i->Tag = tagBase + m;
        i->AvailableToFileExtenssions = script->AvailableToFileExtenssions;
        // insertPos moves on only in this branch. It keeps the scripts in list order and lets the
        // caller see from the position whether anything was put into the main menu.
        if (showInMain)
            main->Insert(insertPos++, std::move(i));
        else
            myScripts->Add(std::move(i));
        ++made;
    }
    return made;
}

void RebuildScriptItems(TEasyContextMenuItem& root, TFeatureSet features, bool showScriptsInMainMenu)
{
    TEasyContextMenuItem* main = root.Find(menuitem::Main);
    TEasyContextMenuItem* myScripts = root.Find(menuitem::MyScripts);
    TEasyContextMenuItem* after = root.Find(menuitem::AfterMyScripts);
    if (!main || !myScripts || !after)
        return;
    // The previous tools stand before the separator ahead of "Anonymize...".
    for (int p = main->IndexOf(main->Find(menuitem::Anonymize)) - 2; p >= 0 && main->Item(p)->IsScriptItem; --p)
        main->Delete(p);
    // How the tree looks now, not the new setting, tells where the old scripts are: with fewer
    // than three children "My Scripts" holds none, so they can only stand inline between it and
    // the separator that follows. Both loops run backwards so that a deletion does not shift the
    // positions still to come.
    if (myScripts->Count() < 3) {
        for (int p = main->IndexOf(after) - 1; p > main->IndexOf(myScripts); --p)
            main->Delete(p);
    } else {
        for (int p = myScripts->Count() - 1; p >= 2; --p)
            myScripts->Delete(p);
    }
    int w = 16, h = 16;
    GetSmallShellIconSize(w, h);
    if (w <= 20)
        w = h = 16;
    // The lists live only for the call they are passed to; items keep their own copies of the
    // name, the icon and the extensions, and the tag as the way back to the script.
    auto load = [&](const char* file) {
        auto list = std::make_unique<TActiveScriptsList>();
        list->IconWidth = w;
        list->IconHeight = h;
        list->LoadFromFile(LocateDataFile(QString::fromLatin1(file)));
        return list;
    };
    if (featureOn(features, ftMyScripts)) {
        // pos runs through both calls, so the samples follow the user's own scripts. The base of
        // 1000 marks their tags as belonging to the second list.
        int pos = main->IndexOf(myScripts) + 1;
        const int first = pos;
        AddScriptItems(root, *load("MyScripts.dat"), pos, showScriptsInMainMenu, 0, false, TMenuCommand::MyScript);
        AddScriptItems(root, *load("MyScriptsSamples.dat"), pos, showScriptsInMainMenu, 1000, true,
                       TMenuCommand::MyScript);
        // The submenu gives way only when scripts really were put inline. With none found it
        // stays, and "Manage..." can still be reached.
        myScripts->Visible = !(showScriptsInMainMenu && pos > first);
    } else {
        myScripts->Visible = false;
    }
    // Tools go to the very top of the main submenu and do not depend on ftMyScripts.
    int pos = 0;
    const int tools = AddScriptItems(root, *load("MyTools.dat"), pos, true, 0, false, TMenuCommand::MyTool);
    // Only when "Anonymize..." comes directly after the tools is a separator missing. On a later
    // rebuild the earlier one is still there: with two tools pos is 2 but "Anonymize..." is at 3,
    // so no second one is added.
    if (tools > 0 && main->IndexOf(main->Find(menuitem::Anonymize)) == pos)
        main->Insert(pos, separator(""));
}

std::optional<QStringList> LoadRecentStampTemplates()
{
    // No value means that the key is missing or reading it failed; an empty list means that it was
    // read but names no file that still exists. Exceptions end here and do not reach the menu
    // being built.
    try {
        TRegistry reg(false);
        reg.SetRootKey(RootKey::CurrentUser);
        if (!reg.OpenKeyReadOnly(QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems")))
            return std::nullopt;
        std::vector<std::pair<QString, int>> lines;
        LoadIndexedStringsFromRegistry(reg, lines);
        QStringList files;
        for (const auto& [path, number] : lines)
            if (!path.isEmpty() && QFileInfo(path).isFile())
                files << path;
        return files;
    } catch (...) {
        return std::nullopt;
    }
}

// --- one request -------------------------------------------------------------

void PDFTessivoContextMenuHandlerBeforeBuildMenu(TEasyContextMenuItem& root, QStringList& files,
                                                 const TMenuRequestContext& context, TSelectionFacts& facts)
{
    // Has to come first: it may shorten files, and it fills facts, on which the decisions below
    // rest.
    context.FilterSelection(files, QString(), true, facts);
    // Taken by position, see CreateMenuTemplateTree; child1 is the same item as main, reached in
    // two ways.
    TEasyContextMenuItem* child1 = root.Item(1);
    TEasyContextMenuItem* child2 = root.Item(2);
    TEasyContextMenuItem* main = root.Find(menuitem::Main);
    TEasyContextMenuItem* myScripts = root.Find(menuitem::MyScripts);
    if (!child1 || !child2 || !main || !myScripts)
        return;
    const bool scriptsOn = featureOn(context.Features, ftMyScripts);
    // This class keeps the full submenu, so items are only shown, hidden or added here and none
    // are moved.
    if (facts.SelClass == 1) {
        TEasyContextMenuItem* recent = root.Find(menuitem::RecentlyUsed);
        const TEasyContextMenuItem* stamp = root.Find(menuitem::Stamp);
        if (recent) {
            std::optional<QStringList> templates;
            // The list is read only when the stamp item is visible; otherwise templates has no
            // value and the submenu is hidden below. A callback in the context takes the place of
            // the registry.
            if (stamp && stamp->Visible)
                templates = context.RecentTemplates ? context.RecentTemplates() : LoadRecentStampTemplates();
            if (templates) {
                for (const QString& path : *templates) {
                    auto t = std::make_unique<TEasyContextMenuItem>();
                    // The caption is the only field that carries the path; the item gets no tag to
                    // tell it from its neighbours.
                    t->Caption = path + QStringLiteral("...");
                    t->OnInvokeCommand = TMenuCommand::RecentStamp;
                    recent->Add(std::move(t));
                }
                recent->Visible = recent->Count() > 0;
            } else {
                recent->Visible = false;
            }
        }
        child2->Visible = false;
        child1->OnInvokeCommand = TMenuCommand::None;
        child1->Tag = 0;
        if (scriptsOn) {
            const auto candidates = scriptCandidates(*main, *myScripts, context.ShowScriptsInMainMenu);
            int shown = 0;
            for (TEasyContextMenuItem* s : candidates) {
                s->Visible = scriptMatches(*s, facts.FirstExt);
                shown += s->Visible ? 1 : 0;
            }
            if (context.ShowScriptsInMainMenu) {
                // The item after the inline scripts is the separator that closes their group. With
                // scripts present but none matching, the separator before the group would meet
                // this one with nothing between, so it is hidden. With no scripts at all "My
                // Scripts" itself stands there and the separator is kept.
                const int next = main->IndexOf(myScripts) + 1 + int(candidates.size());
                if (TEasyContextMenuItem* first = main->Item(next))
                    first->Visible = shown > 0 || candidates.empty();
            }
        }
        return;
    }

    // Any other selection: a flat list of what applies to it.
    const bool convertible = (facts.Kinds & skImage) && featureOn(context.Features, ftMerge);
    // One image in the selection is enough. The main item is reused for this command, and its
    // submenu is removed at the end.
    child1->Visible = convertible;
    if (convertible) {
        child1->Caption = TranslateText(QStringLiteral("Convert to PDF..."));
        child1->Description = TranslateText(QStringLiteral("Convert selected documents to a PDF file"));
        // The same tag and command as the merge item: converting runs as a merge.
        child1->Tag = 1;
        child1->OnInvokeCommand = TMenuCommand::SplitMerge;
    }
    child2->Visible = featureOn(context.Features, ftCreateEditPDFPackage);
    if (scriptsOn) {
        // Scripts that do not match stay where they are and go with the submenu at the end.
        for (TEasyContextMenuItem* s : scriptCandidates(*main, *myScripts, context.ShowScriptsInMainMenu))
            if (scriptMatches(*s, facts.FirstExt)) {
                s->Visible = true;
                moveBeforeLast(root, s);
            }
    }
    // Both items below are inserted at this one position, so the second lands in front of the
    // first: the package item is followed by "Extract images...", "Find duplicates..." and then
    // the scripts moved above. The parent test makes sure that Take finds the item, as Insert
    // cannot take null.
    const int afterChild2 = root.IndexOf(child2) + 1;
    if (featureOn(context.Features, ftFindDuplicates) && (facts.FolderFound || (facts.Kinds & skPDF)))
        if (TEasyContextMenuItem* dup = main->Find(menuitem::FindDuplicates); dup && dup->Parent() == main)
            root.Insert(afterChild2, main->Take(main->IndexOf(dup)));
    if (featureOn(context.Features, ftExtractImages) && (facts.Kinds & skConvertible))
        if (TEasyContextMenuItem* ext = main->Find(menuitem::ExtractImages); ext && ext->Parent() == main)
            root.Insert(afterChild2, main->Take(main->IndexOf(ext)));
    // Collected before moving, because each move shortens the run at the head of main.
    std::vector<TEasyContextMenuItem*> tools;
    for (int i = 0; i < main->Count() && main->Item(i)->IsScriptItem; ++i)
        tools.push_back(main->Item(i));
    for (TEasyContextMenuItem* t : tools)
        if (scriptMatches(*t, facts.FirstExt)) {
            t->Visible = true;
            moveBeforeLast(root, t);
        }
    // Must come last, since the items wanted in the flat list had to be moved out first. Without
    // children the item is a plain command and no longer opens a submenu; pointers to what was
    // left in it, myScripts among them, are dead from here on.
    while (child1->Count() > 0)
        child1->Delete(child1->Count() - 1);
}

TMenuFingerprint MenuFingerprint(const TEasyContextMenuItem& root) { return MenuTreeFingerprint(root); }

TMenuFingerprint MenuFingerprintOf(const QByteArray& lines, std::uint32_t count)
{
    TMenuFingerprint f;
    f.Count = count;
    // The inner call returns zlib's starting value for the checksum. The count is stored beside
    // the sum and not mixed into it, so two fingerprints agree only if both fields do.
    f.Crc = std::uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(lines.constData()),
                                  uInt(lines.size())));
    return f;
}

} // namespace tessivo
