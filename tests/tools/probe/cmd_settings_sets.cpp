// strlist save KEY ITEM...   stores the items as "str0", "str1", ... of
//                            HKCU "\Software\PDFTessivo\" + KEY (following
//                            numbered values deleted)
// strlist load KEY           prints the stored items, one a line
// quicksettings KEY [--last-used TEXT] [--save-set NAME=TEXT]... [--secret TAG,...]
//   stores as a tool window does after a completed run (secret elements
//   removed), then a fresh TQuickSettings of the key prints "last-used<TAB>TEXT"
//   and "set<TAB>CAPTION<TAB>TEXT" per saved set.

#include "Probe.h"

#include "core/config/SettingsLists.h"
#include "core/ui/QuickSettings.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

std::unique_ptr<TINIRegistry> openKey(const QString& key)
{
    auto store = std::make_unique<TINIRegistry>(QString(), QStringLiteral("\\Software\\PDFTessivo\\"), false, true);
    if (!store->OpenKey(QStringLiteral("\\Software\\PDFTessivo\\") + key, true))
        return nullptr;
    return store;
}

int runStrList(const Args& a)
{
    const QString verb = a.positional[0];
    if (verb == "save" && a.positional.size() >= 2) {
        auto store = openKey(a.positional[1]);
        if (!store)
            return fail("cannot open key " + a.positional[1]);
        SaveStringsToSettings(*store, a.positional.mid(2));
        return Ok;
    }
    if (verb == "load" && a.positional.size() == 2) {
        auto store = openKey(a.positional[1]);
        if (!store)
            return fail("cannot open key " + a.positional[1]);
        std::unique_ptr<QStringList> list;
        LoadStringsFromSettings(*store, list);
        if (list)
            for (const QString& item : *list)
                writeOut(item + '\n');
        return Ok;
    }
    return fail("usage: strlist save KEY ITEM... | strlist load KEY");
}

int runQuickSettings(const Args& a)
{
    const QString key = a.positional[0];
    QStringList secrets;
    for (const QString& s : a.values("secret"))
        secrets += s.split(',', Qt::SkipEmptyParts);
    const QStringList sets = a.values("save-set");
    const std::optional<QString> lastUsed = a.value("last-used");
    if (lastUsed || !sets.isEmpty()) {
        QToolButton button;
        TQuickSettings qs(key, &button, secrets);
        QString current;
        qs.OnGetSettings = [&](QObject*, QString& t) { t = current; };
        for (const QString& s : sets) {
            const qsizetype eq = s.indexOf('=');
            if (eq <= 0)
                return fail("--save-set takes NAME=TEXT");
            qs.AddSavedSet(s.left(eq), s.mid(eq + 1));
        }
        if (lastUsed) {
            current = *lastUsed;
            qs.StoreLastUsed();
            qs.Completed = true;
        }
    }
    QToolButton button;
    TQuickSettings fresh(key, &button, secrets);
    const QString last = fresh.Item(TQuickSettings::LastUsedItem)->data().toString();
    if (!last.isEmpty())
        writeOut("last-used\t" + last + '\n');
    for (QAction* item : fresh.SavedSets())
        writeOut("set\t" + item->text() + '\t' + item->data().toString() + '\n');
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"strlist", "strlist save KEY ITEM... | strlist load KEY", runStrList, 2, -1});
TESSIVO_PROBE_COMMAND({"quicksettings",
                       "quicksettings KEY [--last-used TEXT] [--save-set NAME=TEXT]... [--secret TAG,...]",
                       runQuickSettings, 1, 1, {"last-used", "save-set", "secret"}, false, true});
