#pragma once
// The menu tree of the 64-bit context-menu handler. It is built from the
// feature switches, the menu settings, the selection, the user's tools and
// scripts and the recent stamp templates, once per handler, and numbered by
// the walk the 32-bit library and its replay use: a command chosen here is
// replayed there by its offset, so both trees must hold the same visible
// items in the same order.

#include "core/config/ConfigurationMan.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ShellHandlers.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

// What choosing an item does here; every other item is handed to 32-bit code.
enum class TMyMenuClick : std::uint8_t { None, RunScriptItem };

class TMyMenuItem {
public:
    QString Caption;  // "-" makes a separator
    QString HelpText; // the status-bar help
    QString Verb;     // no item has one
    int IconNumber = -1; // the library's icon resource; -1: none (or ScriptIcon)
    QImage ScriptIcon;   // a script's or tool's own icon
    QImage IconBmp;      // the menu bitmap, premultiplied 32-bit; null: none
    int CommandOffset = -1; // of the last numbering; -1: not numbered
    int ScriptIndex = -1;   // position in its list, + 1000 for the samples
    QString Extensions;     // AvailableToFileExtenssions of a script or tool
    bool Visible = true;
    TMyMenuClick OnClick = TMyMenuClick::None;

    bool IsSeparator() const { return Caption == QLatin1String("-"); }
    TMyMenuItem* Parent() const { return m_parent; }
    int Count() const { return int(m_children.size()); }
    TMyMenuItem* Item(int index) const;
    int IndexOf(const TMyMenuItem* item) const;
    // At the end, or at index (clamped); returns the item.
    TMyMenuItem* Add(std::unique_ptr<TMyMenuItem> item);
    TMyMenuItem* Insert(int index, std::unique_ptr<TMyMenuItem> item);
    // The item numbered offset below this one (depth first); null when none.
    TMyMenuItem* FindByOffset(int offset);

private:
    TMyMenuItem* m_parent = nullptr;
    std::vector<std::unique_ptr<TMyMenuItem>> m_children;
};

// What the tree is built from.
struct TMenuTree64Input {
    TSelectionFacts Facts; // of the selection; SelClass 1 makes the PDF menu
    TFeatureSet Features = ~TFeatureSet(0);
    bool ShowScriptsInMainMenu = false;
    // The recent stamp templates (LoadRecentStampTemplates when unset).
    std::function<std::optional<QStringList>()> RecentTemplates;
};

// The whole tree, its bitmaps made, numbered from 0.
std::unique_ptr<TMyMenuItem> BuildMenuTree64(const TMenuTree64Input& input);

// Among menu's direct children: no leading or trailing visible separator and
// at most one between two visible items.
void TidySeparators(TMyMenuItem& menu);

// The fingerprint of the last numbering below root.
TMenuFingerprint MenuFingerprint64(const TMyMenuItem& root);

} // namespace tessivo
