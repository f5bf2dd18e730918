// scriptlist dump FILE [--prefix P]
//   The list FILE as LoadFromFile reads it with folder prefix P (default
//   "#all#"): {"status": "ok"|"empty"|"damaged", "version": 100|101|null,
//   "modified", "scripts": [...], "otherFolderItems": [full names]}. Each script
//   {"name", "language", "code", "includes", "breakpoints": [{"condition",
//   "enabled", "line", "passCount"}], "icon": hex or null, "showInToolbar",
//   "showInToolsMenu", "shortCut", "hideOutputWindow",
//   "availableToFileExtenssions", "refreshGrid"}.
// scriptlist resave IN OUT [--prefix P] [--drop-merged]
// scriptlist build OUT            (a dump's JSON on standard input)
// scriptlist export FILE INDEX OUT   (the single-script file of script INDEX)
// scriptlist import FILE          (prints the script as dump does)
// scriptlist functions [--prefix P]  (default empty)
//   {"files": the four located files, "count", "names"} as the tools see them.
// Exit 2 when FILE cannot be opened.

#include "Probe.h"

#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

// Used by both dump and import. Its keys are the ones build reads back, so a dump can serve as
// build's input. Without an icon the key is still written, as null.
QJsonObject scriptJson(const TActiveScript& s)
{
    QJsonArray bps;
    for (int i = 0; i < s.BreakPoints().Count(); ++i) {
        const TBreakPoint* bp = s.BreakPoints().GetItem(i);
        bps.append(QJsonObject{{"condition", bp->Condition}, {"enabled", bp->Enabled}, {"line", bp->Line},
                               {"passCount", bp->PassCount()}});
    }
    return QJsonObject{
        {"name", s.name},
        {"language", s.language},
        {"code", s.code},
        {"includes", QJsonArray::fromStringList(s.Includes())},
        {"breakpoints", bps},
        {"icon", s.HasIcon() ? QJsonValue(QString::fromLatin1(s.IconData().toHex())) : QJsonValue()},
        {"showInToolbar", s.ShowInToolbar},
        {"showInToolsMenu", s.ShowInToolsMenu},
        {"shortCut", int(s.ShortCut)},
        {"hideOutputWindow", s.HideOutputWindow},
        {"availableToFileExtenssions", s.AvailableToFileExtenssions},
        {"refreshGrid", s.RefreshGrid},
    };
}

// Sets everything except name, language and code, which build has already given to AddScript. A
// missing key does not keep the script's present value: it reads as false, 0 or empty text.
// Breakpoints are appended, so the script should be a fresh one.
void applyJson(TActiveScript& s, const QJsonObject& o)
{
    QStringList includes;
    for (const QJsonValue& v : o["includes"].toArray())
        includes << v.toString();
    s.GetIncludes() = includes;
    for (const QJsonValue& v : o["breakpoints"].toArray()) {
        const QJsonObject b = v.toObject();
        TBreakPoint* bp = s.GetBreakPoints().Add();
        bp->Condition = b["condition"].toString();
        bp->Enabled = b["enabled"].toBool();
        bp->Line = b["line"].toInt();
        bp->SetPassCount(b["passCount"].toInt());
    }
    // A null icon, as scriptJson writes it, leaves the script's icon untouched. Text is read as
    // hex, two digits a byte: "ff00" gives two bytes.
    if (o["icon"].isString())
        s.SetIconData(QByteArray::fromHex(o["icon"].toString().toLatin1()));
    s.ShowInToolbar = o["showInToolbar"].toBool();
    s.ShowInToolsMenu = o["showInToolsMenu"].toBool();
    // Keeps the low 16 bits only, so 65537 would become 1.
    s.ShortCut = uint16_t(o["shortCut"].toInt());
    s.HideOutputWindow = o["hideOutputWindow"].toBool();
    s.AvailableToFileExtenssions = o["availableToFileExtenssions"].toString();
    s.RefreshGrid = o["refreshGrid"].toBool();
}

// Tries to open the file and closes it again on return. Calling this before a load reports a file
// that cannot be opened as such, while an empty or damaged one still reaches the loader.
bool readable(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly);
}

// The fallback stands in only for a missing option; a prefix given as empty text is kept.
QString prefixOf(const Args& a, const char* fallback)
{
    return a.value("prefix").value_or(QString::fromLatin1(fallback));
}

// The first positional word picks the verb and the rest are its operands. Each branch also tests
// the operand count, so "export FILE 2", one short, falls through to the usage message. A missing
// verb reads as empty text and ends there too.
int cmdScriptList(const Args& a)
{
    const QString verb = a.positional.value(0);
    const QStringList p = a.positional.mid(1);
    if (verb == "dump" && p.size() == 1) {
        if (!readable(p[0]))
            return cannotOpen(p[0]);
        TActiveScriptsList list(prefixOf(a, ScriptsAllFolders));
        list.LoadFromFile(p[0]);
        // Every result besides Ok and Damaged is shown as "empty", NoFile included.
        const char* status = list.LoadResult() == TScriptListLoad::Ok        ? "ok"
                             : list.LoadResult() == TScriptListLoad::Damaged ? "damaged"
                                                                             : "empty";
        QJsonArray scripts, others;
        for (int i = 0; i < list.Count(); ++i)
            scripts.append(scriptJson(*list.GetScript(i)));
        // Items outside the prefix's folder are listed by name alone, without their contents.
        for (const auto& s : list.GetOtherFolderItems())
            others.append(s->name);
        printJson(QJsonObject{
            {"status", status},
            {"version", list.LoadedVersion() ? QJsonValue(list.LoadedVersion()) : QJsonValue()},
            {"modified", list.IsModified()},
            {"scripts", scripts},
            {"otherFolderItems", others},
        });
        return Ok;
    }
    if (verb == "resave" && p.size() == 2) {
        if (!readable(p[0]))
            return cannotOpen(p[0]);
        TActiveScriptsList list(prefixOf(a, ScriptsAllFolders));
        list.LoadFromFile(p[0]);
        QString error;
        // The flag goes straight to SaveToFile; build passes false in its place.
        if (!list.SaveToFile(p[1], a.has("drop-merged"), &error))
            return fail(p[1] + ": " + error);
        return Ok;
    }
    if (verb == "build" && p.size() == 1) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return fail("cannot read standard input");
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &perr);
        // A top-level array is refused too, since the scripts are looked up under the "scripts"
        // key. An object without that key gives a list with no scripts, which is still saved.
        if (!doc.isObject())
            return fail("standard input is no JSON object: " + perr.errorString());
        TActiveScriptsList list(ScriptsAllFolders);
        for (const QJsonValue& v : doc.object()["scripts"].toArray()) {
            const QJsonObject o = v.toObject();
            // AddScript returns the new entry's index, through which applyJson then fills in the
            // remaining fields.
            const int i = list.AddScript(o["name"].toString(), o["language"].toString(), o["code"].toString());
            applyJson(*list.GetScript(i), o);
        }
        QString error;
        if (!list.SaveToFile(p[0], false, &error))
            return fail(p[0] + ": " + error);
        return Ok;
    }
    if (verb == "export" && p.size() == 3) {
        if (!readable(p[0]))
            return cannotOpen(p[0]);
        TActiveScriptsList list(prefixOf(a, ScriptsAllFolders));
        list.LoadFromFile(p[0]);
        bool ok = false;
        const int index = p[1].toInt(&ok);
        // Text that is no number, such as "2x", and an index GetScript does not know end in the
        // same message. The index counts from 0 in the order of dump's "scripts", so dump and
        // export need the same prefix to agree.
        const TActiveScript* s = ok ? list.GetScript(index) : nullptr;
        if (!s)
            return fail("no script " + p[1]);
        QString error;
        if (!s->SaveToScriptFile(p[2], &error))
            return fail(p[2] + ": " + error);
        return Ok;
    }
    if (verb == "import" && p.size() == 1) {
        if (!readable(p[0]))
            return cannotOpen(p[0]);
        TActiveScript s;
        // The script stands alone here, with no list around it. A file that opens but does not
        // load gets its own message, apart from the one for a file that cannot be opened.
        if (!s.LoadFromScriptFile(p[0]))
            return fail(p[0] + ": no complete single-script file");
        printJson(scriptJson(s));
        return Ok;
    }
    if (verb == "functions" && p.isEmpty()) {
        // The default prefix is empty here, unlike the other verbs, which fall back to
        // ScriptsAllFolders.
        const auto lists = LoadFunctionScriptsLists(prefixOf(a, ""));
        QJsonArray names;
        for (int i = 0; i < lists->GetCount(); ++i)
            names.append(lists->GetScript(i)->name);
        printJson(QJsonObject{{"files", QJsonArray::fromStringList(LocatedFunctionScriptFiles())},
                              {"count", lists->GetCount()},
                              {"names", names}});
        return Ok;
    }
    // Reached by an unknown verb as well as by a known one with the wrong number of operands.
    return fail("usage: scriptlist dump|resave|build|export|import|functions ...");
}

} // namespace

// The bounds 1 and 4 count the verb: "functions" alone is the shortest form, "export FILE INDEX
// OUT" the longest. A new verb with more operands needs a higher bound.
TESSIVO_PROBE_COMMAND({"scriptlist",
                       "scriptlist dump FILE | resave IN OUT [--drop-merged] | build OUT | export FILE INDEX OUT "
                       "| import FILE | functions  [--prefix P]",
                       cmdScriptList, 1, 4, {"prefix"}});
