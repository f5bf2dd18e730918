#pragma once
// The PDF context menu of the 32-bit shell library.
//
// The template is a tree of menu items built from the data module's form
// data whenever the configuration loads: translated captions and
// descriptions, visibility by feature switch, the user's scripts and tools,
// separators and menu bitmaps. Each menu request works on its own copy,
// which PDFTessivoContextMenuHandlerBeforeBuildMenu adjusts to the selected
// files. The visible items of a copy are numbered depth first, an item
// before its children, from 0: the 64-bit menu numbers its items the same
// way, so that its replay here runs the command that was chosen there.

#include "core/config/ConfigurationMan.h"
#include "platform/shell/MenuNumbering.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

struct TSelectionFacts;
class TActiveScriptsList;

// What choosing an item does (the item's OnInvokeCommand).
enum class TMenuCommand : std::uint8_t {
    None,
    SplitMerge,     // the MixTools items and "Convert to PDF..."
    Anonymize,
    Stamp,
    RecentStamp,
    Rotate,
    FindDuplicates,
    AddSignature,
    DocumentJS,
    ExtractImages,
    Rename,
    OptimizeImages,
    MyScript,
    MyTool,
    Help,
    PrefManager,
};

// One item of the menu tree; a script or tool item is a
// TMyScriptEasyContextMenuItem (IsScriptItem set).
class TEasyContextMenuItem {
public:
    QString Name;        // the component name; empty for items made at run time
    QString Caption;     // "-" makes a separator
    QString Description; // the help text
    bool Visible = true;
    int ImageIndex = -1; // icon resource ImageIndex + 100 (script items: their own icon)
    int Tag = 0;
    TMenuCommand OnInvokeCommand = TMenuCommand::None;

    // TMyScriptEasyContextMenuItem
    bool IsScriptItem = false;
    QString AvailableToFileExtenssions;
    QImage ScriptIcon;

    // AssignMenuBitmaps: the item has a bitmap; IconBmp holds it (premultiplied 32-bit).
    bool HasBitmap = false;
    QImage IconBmp;

    // The numbering of the last request: the offset, or -1 for an item not numbered.
    int CommandOffset = -1;

    bool IsSeparator() const { return Caption == QLatin1String("-"); }
    TEasyContextMenuItem* Parent() const { return m_parent; }
    int Count() const { return int(m_items.size()); }
    TEasyContextMenuItem* Item(int index) const;
    int IndexOf(const TEasyContextMenuItem* item) const;
    // Adds at the end, or at index (clamped); returns the item.
    TEasyContextMenuItem* Add(std::unique_ptr<TEasyContextMenuItem> item);
    TEasyContextMenuItem* Insert(int index, std::unique_ptr<TEasyContextMenuItem> item);
    std::unique_ptr<TEasyContextMenuItem> Take(int index);
    void Delete(int index);
    // Depth first from this item (itself included); null when none.
    TEasyContextMenuItem* Find(const QString& name);
    const TEasyContextMenuItem* Find(const QString& name) const;
    // The item numbered offset in the last numbering; null when none.
    TEasyContextMenuItem* FindByOffset(int offset);
    // The whole subtree.
    std::unique_ptr<TEasyContextMenuItem> Clone() const;

private:
    TEasyContextMenuItem* m_parent = nullptr;
    std::vector<std::unique_ptr<TEasyContextMenuItem>> m_items;
};

// The Tags of the manager items: the manager's page each opens, and a Tag
// of its own for the scripts' "Manage...", which opens the script list.
inline constexpr int kManagerTabSettings = 0;
inline constexpr int kManagerTabUpdates = 1;
inline constexpr int kManagerTabAbout = 2;
inline constexpr int kMyScriptsManageTag = 100;

// Names of the form data's items the menu logic addresses.
namespace menuitem {
inline const QString Root = QStringLiteral("PDFTessivoContextMenuHandler");
inline const QString Main = QStringLiteral("EasyContextMenuItem1");
inline const QString Anonymize = QStringLiteral("AnonymizeContextMenuItem");
inline const QString Stamp = QStringLiteral("StampMenuItem");
inline const QString RecentlyUsed = QStringLiteral("RecentlyUsedMenuItem");
inline const QString PackInPackage = QStringLiteral("PackInPDFPackageContextMenuItem");
inline const QString FindDuplicates = QStringLiteral("FindDuplicatesMenuItem");
inline const QString ExtractImages = QStringLiteral("ExtractImagesMenuItem");
inline const QString MyScripts = QStringLiteral("MyScriptsMenuItem");
inline const QString MyScriptsManage = QStringLiteral("MyScriptsManagetMenuItem");
inline const QString AfterMyScripts = QStringLiteral("AfterMyScriptsMenuItem");
} // namespace menuitem

// The form data: the handler's root with its children, English captions,
// every item visible.
std::unique_ptr<TEasyContextMenuItem> CreateMenuTemplateTree();

// No separator leads, trails or follows another among menu's direct
// children; every separator between two visible items is shown.
void HideRedundantSeparators(TEasyContextMenuItem& menu);

// Applies the translated texts and the feature visibility to the template,
// tidies the main submenu and assigns the menu bitmaps.
void UpdateMenuItems(TEasyContextMenuItem& root, TFeatureSet features);
// Marks every item with an icon as having a bitmap and makes it: a script
// item's own icon, else the library's icon resource ImageIndex + 100 at the
// small icon size.
void AssignMenuBitmaps(TEasyContextMenuItem& root);
// The side of menu icons: the small shell icon size, 16 when that is 20 or less.
int MenuIconSize();
// A menu bitmap (premultiplied 32-bit) of the library's icon resource
// iconNumber at size, or of scriptIcon when iconNumber is negative.
QImage MakeMenuBitmap(int iconNumber, const QImage& scriptIcon, int size);

// Replaces the script and tool items of the template by the ones of
// "MyScripts.dat", "MyScriptsSamples.dat" and "MyTools.dat".
void RebuildScriptItems(TEasyContextMenuItem& root, TFeatureSet features, bool showScriptsInMainMenu);
// One item per script of list with ShowInToolsMenu: inserted into the main
// submenu at insertPos (which moves on) when showInMain, else appended to
// "My Scripts". Returns the number of items made.
int AddScriptItems(TEasyContextMenuItem& root, const TActiveScriptsList& list, int& insertPos, bool showInMain,
                   int tagBase, bool translate, TMenuCommand handler);

// The existing files among the recent stamp templates ("RecentItems");
// nullopt when the key cannot be opened.
std::optional<QStringList> LoadRecentStampTemplates();

// What BeforeBuildMenu needs of the data module.
struct TMenuRequestContext {
    TFeatureSet Features = ~TFeatureSet(0);
    bool ShowScriptsInMainMenu = false;
    // FilterSelection of the data module (list pruned in place).
    std::function<int(QStringList&, const QString&, bool, TSelectionFacts&)> FilterSelection;
    // The recent templates (LoadRecentStampTemplates by default).
    std::function<std::optional<QStringList>()> RecentTemplates;
};

// Adjusts a request's copy of the template to the files; facts receives what
// the selection filter found.
void PDFTessivoContextMenuHandlerBeforeBuildMenu(TEasyContextMenuItem& root, QStringList& files,
                                                 const TMenuRequestContext& context, TSelectionFacts& facts);

// The one numbering walk (platform/shell), for TEasyContextMenuItem trees.
using platform::shell::NumberMenuItems;

// What a menu command's record says of the menu it came from, so that its
// replay runs a command only on the same menu: the number of numbered items
// and the CRC-32 (zlib's) of the UTF-8 text with one line per numbered item
// in offset order, "offset\tcaption\n" ("-" for a separator).
struct TMenuFingerprint {
    std::uint32_t Count = 0;
    std::uint32_t Crc = 0;
    bool operator==(const TMenuFingerprint&) const = default;
};
// Of the last numbering below root.
TMenuFingerprint MenuFingerprint(const TEasyContextMenuItem& root);
// Of the lines text (count of them).
TMenuFingerprint MenuFingerprintOf(const QByteArray& lines, std::uint32_t count);
// Of the last numbering of any menu tree (Count(), Item(i), CommandOffset, Caption).
template <class Item>
TMenuFingerprint MenuTreeFingerprint(const Item& root)
{
    struct Walk {
        static void lines(const Item& item, QByteArray& text, std::uint32_t& count)
        {
            for (int i = 0; i < item.Count(); ++i) {
                const Item* c = item.Item(i);
                if (c->CommandOffset < 0)
                    continue;
                text += QByteArray::number(c->CommandOffset) + '\t' + c->Caption.toUtf8() + '\n';
                ++count;
                lines(*c, text, count);
            }
        }
    };
    QByteArray text;
    std::uint32_t count = 0;
    Walk::lines(root, text, count);
    return MenuFingerprintOf(text, count);
}

} // namespace tessivo
