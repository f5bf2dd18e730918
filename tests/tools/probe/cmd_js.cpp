// Document JavaScript: every script of a PDF listed, edited, added and
// deleted as one update; script templates saved, shown and applied.
//
// tessivo-probe js VERB FILE ... [--password P]
//   list FILE: one JSON line per event {"id","category","key","name","index","position","holder","action",
//       "script_ref","shared","script"}, then {"complete":true|false}.
//   add FILE TARGET KEY SCRIPT: TARGET doc (KEY the script's name), catalog, page:N, field:FULL.NAME or annot:OBJ.
//   edit FILE ID SCRIPT [--unshare] [--name NAME]; delete FILE ID...
//   template-save FILE TEMPLATE; template-show TEMPLATE; template-apply FILE TEMPLATE (prints
//       {"skipped":ID,"reason"} for each event it could not place, then exits 1).
// SCRIPT is the text, or @path of a UTF-8 file. Writers take --out TARGET and --backup. Exit 0 success, 1
// failure (one line on standard error), 2 the file cannot be opened.

#include "Probe.h"

#include "pdf/engine/javascript/PdfJavascriptEdit.h"

#include <QFile>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::pdf::engine;

namespace {

using tessivo::pdf::TPDFObjectRef;

// Indexed by an event's Category, so the order here has to follow the category numbers. eventJson
// prints "?" for a number of 5 or more; a new category needs a name here and a higher bound there.
const char* const kCategories[] = {"doclevel", "document", "page", "annotation", "field"};

// Gives the reference as text, so number 12 with generation 0 becomes "12 0". A number of zero or
// less names no object and becomes JSON null.
QJsonValue refValue(TPDFObjectRef r)
{
    if (r.Number <= 0)
        return QJsonValue::Null;
    return QString::number(r.Number) + QLatin1Char(' ') + QString::number(r.Generation);
}

// Leaves script untouched when it returns false. Since a leading @ is taken as a file name, a
// script whose own text begins with @ has to be passed through a file.
bool scriptArgument(const QString& arg, QString& script)
{
    if (!arg.startsWith(QLatin1Char('@'))) {
        script = arg;
        return true;
    }
    QFile f(arg.mid(1));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    script = QString::fromUtf8(f.readAll());
    return true;
}

QJsonObject eventJson(const TPDFJSEventActionsList& list, const TJSActionEvent& e)
{
    QJsonObject o;
    o["id"] = e.Id;
    o["category"] = QString::fromLatin1(e.Category < 5 ? kCategories[e.Category] : "?");
    o["key"] = QString::fromLatin1(JSEventKey(e.Kind));
    o["name"] = e.Name;
    o["index"] = e.Index;
    o["position"] = e.ChainPosition;
    o["holder"] = e.HolderObject;
    // An event may have no action, and an action may have no script object of its own; each case
    // gives null rather than a missing member, so every line has the same set of keys.
    o["action"] = e.Action ? refValue(e.Action->Ref) : QJsonValue(QJsonValue::Null);
    o["script_ref"] = e.Action && e.Action->JSObject ? refValue(e.Action->JSObject->Ref) : QJsonValue(QJsonValue::Null);
    o["shared"] = list.SharedCount(e.Action);
    o["script"] = e.GetScript();
    return o;
}

// What read leaves for the verbs: list holds the events they change, and edit is kept because
// runAdd looks up its object maps and write saves through it.
struct TSession {
    TDocOpenParams params;
    std::unique_ptr<TPDFJavascriptEdit> edit;
    TPDFJSEventActionsList list;
    QString file;
};

// Closes the document once the scripts are in the list, so the verbs work on memory alone until
// write names the file again. A partial reading still returns Ok here: list reports it, and write
// refuses it.
int read(const Args& args, TSession& s)
{
    s.file = args.positional[1];
    s.params.NoPrompt = 1;
    s.edit = std::make_unique<TPDFJavascriptEdit>(s.params);
    s.edit->Password = args.password().value_or(QString());
    if (!s.edit->OpenDocument(s.file))
        return cannotOpen(s.file, s.edit->LastError);
    s.edit->ReadScripts(s.file, s.list);
    s.edit->CloseDocument();
    return Ok;
}

int write(const Args& args, TSession& s, TPDFJSEventActionsList& list)
{
    // Tests the session's own list, not the one being written, because with template-apply they
    // differ. What matters is whether the file's present scripts are all known before they are
    // replaced.
    if (!s.list.Complete)
        return fail(s.file + QStringLiteral(": not written, the scripts could not all be read: ") + s.list.Incomplete);
    const bool ok = s.edit->WriteScripts(s.file, args.value("out").value_or(QString()), list, args.has("backup"));
    // Printed before the result is looked at, so the skipped events are shown even when the write
    // fails.
    for (const auto& k : s.edit->Skipped)
        printJson(QJsonObject{{"skipped", k.EventId}, {"reason", k.Reason}});
    if (!ok)
        return fail(s.file + QStringLiteral(": ") + s.edit->LastError);
    return Ok;
}

int runAdd(const Args& args, TSession& s)
{
    // The count includes the verb, so TARGET, KEY and SCRIPT are positionals 2, 3 and 4.
    if (args.positional.size() != 5)
        return fail(QStringLiteral("js add FILE TARGET KEY SCRIPT"));
    const QString target = args.positional[2];
    const QByteArray key = args.positional[3].toLatin1();
    QString script;
    if (!scriptArgument(args.positional[4], script))
        return fail(QStringLiteral("cannot read ") + args.positional[4]);
    // A kind of -1 means no trigger found; holder and index keep -1 where the target doesn't
    // supply them.
    int kind = -1;
    uint8_t category = 0;
    int32_t holder = -1, index = -1;
    QString name;
    // Takes the first kind that has this key and also fits the category. The key alone isn't
    // enough: a kind that matches by name but belongs to another sort of holder is passed over.
    auto kindOf = [&](uint8_t cat) {
        for (int k = 1; k < kJSEventKindCount; ++k)
            if (JSEventKey(k) == key && JSEventKindFits(cat, k))
                return k;
        return -1;
    };
    // KEY is the script's name here, not a trigger, so it isn't looked up and any text will do.
    if (target == QLatin1String("doc")) {
        kind = jekDocLevel;
        category = jecDocLevel;
        index = 0;
        name = args.positional[3];
    } else if (target == QLatin1String("catalog")) {
        category = jecDocument;
        kind = kindOf(category);
    } else if (target.startsWith(QLatin1String("page:"))) {
        category = jecPage;
        kind = kindOf(category);
        // Handed on as typed, with no shift to a 0-based number: page:3 gives index 3.
        index = target.mid(5).toInt();
    } else if (target.startsWith(QLatin1String("field:"))) {
        category = jecField;
        kind = kindOf(category);
        auto it = s.edit->FieldObjects.find(target.mid(6));
        if (it == s.edit->FieldObjects.end())
            return fail(QStringLiteral("no field ") + target.mid(6));
        holder = it->second;
        name = target.mid(6);
    } else if (target.startsWith(QLatin1String("annot:"))) {
        category = jecAnnotation;
        kind = kindOf(category);
        // The object number is both the holder and the key of the map, whose value supplies the
        // index.
        holder = target.mid(6).toInt();
        auto it = s.edit->AnnotationObjects.find(holder);
        if (it == s.edit->AnnotationObjects.end())
            return fail(QStringLiteral("no annotation ") + target.mid(6));
        index = it->second;
    } else {
        return fail(QStringLiteral("unknown target ") + target);
    }
    // Has to come before AddEvent, where the cast to uint8_t would turn -1 into 255.
    if (kind < 0)
        return fail(QStringLiteral("no trigger ") + args.positional[3] + QStringLiteral(" for ") + target);
    // The result is the new event's position in Items, used to mark it as new before the list is
    // written.
    const int at = s.list.AddEvent(name, script, false, holder, -1, uint8_t(kind), category, {}, {}, {}, index);
    s.list.Items[size_t(at)]->IsNew = true;
    return write(args, s, s.list);
}

int runJs(const Args& args)
{
    const QString verb = args.positional[0];
    // Handled before read, because its argument is a template and there is no PDF to open.
    if (verb == QLatin1String("template-show")) {
        TPDFJSEventActionsList list;
        TJSTemplateError error;
        if (!list.LoadFromFile(args.positional[1], &error))
            return fail(args.positional[1] + QStringLiteral(": ") + error.Message);
        for (const TJSActionEvent* e : list.Items)
            printJson(eventJson(list, *e));
        return Ok;
    }
    TSession s;
    if (const int r = read(args, s); r != Ok)
        return r;
    if (verb == QLatin1String("list")) {
        for (const TJSActionEvent* e : s.list.Items)
            printJson(eventJson(s.list, *e));
        // A partial reading is still a success for this verb: the exit code stays 0, and the last
        // line carries false and the reason.
        QJsonObject end{{"complete", s.list.Complete}};
        if (!s.list.Complete)
            end["reason"] = s.list.Incomplete;
        printJson(end);
        return Ok;
    }
    if (verb == QLatin1String("add"))
        return runAdd(args, s);
    if (verb == QLatin1String("edit")) {
        if (args.positional.size() != 4)
            return fail(QStringLiteral("js edit FILE ID SCRIPT"));
        TJSActionEvent* e = s.list.FindEvent(args.positional[2].toInt());
        if (!e)
            return fail(QStringLiteral("no event ") + args.positional[2]);
        QString script;
        if (!scriptArgument(args.positional[3], script))
            return fail(QStringLiteral("cannot read ") + args.positional[3]);
        // Comes before SetScript, so that the new text goes to this event's own script and not to
        // one that other events share.
        if (args.has("unshare"))
            s.list.UnshareScript(e);
        e->SetScript(script);
        if (auto n = args.value("name"))
            e->Name = *n;
        return write(args, s, s.list);
    }
    if (verb == QLatin1String("delete")) {
        // The changes stay in memory until write, so one unknown ID among several leaves the file
        // as it was.
        for (int i = 2; i < args.positional.size(); ++i) {
            TJSActionEvent* e = s.list.FindEvent(args.positional[i].toInt());
            if (!e)
                return fail(QStringLiteral("no event ") + args.positional[i]);
            s.list.DeleteEvent(e, true);
        }
        return write(args, s, s.list);
    }
    if (verb == QLatin1String("template-save")) {
        if (args.positional.size() != 3)
            return fail(QStringLiteral("js template-save FILE TEMPLATE"));
        TJSTemplateError error;
        if (!s.list.SaveToFile(args.positional[2], &error))
            return fail(error.Message);
        return Ok;
    }
    if (verb == QLatin1String("template-apply")) {
        if (args.positional.size() != 3)
            return fail(QStringLiteral("js template-apply FILE TEMPLATE"));
        TPDFJSEventActionsList templ;
        TJSTemplateError error;
        if (!templ.LoadFromFile(args.positional[2], &error))
            return fail(args.positional[2] + QStringLiteral(": ") + error.Message);
        // The template's events are passed in place of those read from the file.
        return write(args, s, templ);
    }
    // Reached only after the file has been read, so a file that can't be opened is reported before
    // a mistyped verb.
    return fail(QStringLiteral("unknown verb ") + verb);
}

} // namespace

// At least two positionals, so runJs and read can use the first two unchecked. There is no upper
// limit because delete takes a list of IDs; the verbs with a fixed form check their own count.
TESSIVO_PROBE_COMMAND({"js",
                       "js list|add|edit|delete|template-save|template-show|template-apply FILE ... [--password P] "
                       "[--out TARGET] [--backup] [--unshare] [--name NAME]",
                       runJs, 2, -1, {"out", "name"}});
