/*
 * Carries a script's parameters from JSON to form controls and back. GetScriptFunctionParams runs
 * a script's companion function for the JSON description, ParseScriptParams turns such a text into
 * parameters, InitialScriptParamState gives each one its starting state, and GetScriptParamsValues
 * writes the states out as JSON, either all of them or just those that count as changed. What
 * counts as changed depends on the kind of control, and so does the meaning of Initial, so
 * InitialScriptParamState and memberValue have to be altered together.
 */
#include "scripting/processors/ScriptParams.h"

#include "scripting/lists/ActiveScripts.h"
#include "scripting/processors/ScriptProcessor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace tessivo::scripting {

namespace {

// A scalar as text; objects and arrays are no text.
bool scalarText(const QJsonValue& v, QString& text)
{
    switch (v.type()) {
    case QJsonValue::String:
        text = v.toString();
        return true;
    case QJsonValue::Double: {
        // Below 9.0e15 a double still holds each whole number exactly, so the cast is exact: 3.0
        // becomes "3". Other numbers get 17 digits, enough to read the same double back, so 0.1
        // becomes "0.10000000000000001".
        const double d = v.toDouble();
        // Whole numbers as integers; no locale in either form.
        if (std::abs(d) < 9.0e15 && d == std::trunc(d))
            text = QString::number(static_cast<qint64>(d));
        else
            text = QString::number(d, 'g', 17);
        return true;
    }
    case QJsonValue::Bool:
        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    default:
        // The text is left as it was; the callers here pass a fresh string, so null, arrays and
        // objects end up as empty text.
        return false;
    }
}

// A missing key, a null and an empty string all give empty text, so the parser treats them alike.
QString member(const QJsonObject& o, const char* key)
{
    QString t;
    scalarText(o.value(QLatin1String(key)), t);
    return t;
}

} // namespace

QString JsonQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Control characters and the line separators that some readers
            // take for line ends.
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

bool ParseScriptParams(const QString& description, std::vector<TScriptParam>& params)
{
    // Cleared first, so a false return leaves no parameters. True means only that the text has a
    // "params" array; the list can still be empty, as single entries that don't fit are skipped.
    params.clear();
    if (description.isEmpty() || description.size() > MaxScriptParamsText)
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(description.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonValue list = doc.object().value(QLatin1String("params"));
    if (!list.isArray())
        return false;
    // One allowance shared by the entries of all controls. Once it is used up, later controls are
    // still added, but without entries.
    int entriesLeft = MaxScriptParamEntries;
    for (const QJsonValue& element : list.toArray()) {
        // Counts the parameters accepted so far; skipped elements do not use up the limit.
        if (static_cast<int>(params.size()) >= MaxScriptParams)
            break;
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        TScriptParam p;
        p.Name = member(o, "name");
        // The name becomes the key of the value in the output, so a parameter without one is
        // dropped.
        if (p.Name.isEmpty())
            continue;
        p.Label = member(o, "label");
        if (p.Label.isEmpty())
            p.Label = p.Name;
        p.Default = member(o, "def");
        const QString type = member(o, "type");
        // A missing type means a selector; an unknown one drops the parameter.
        if (type.isEmpty() || type == QLatin1String("selector"))
            p.Kind = TScriptParamKind::Selector;
        else if (type == QLatin1String("list"))
            p.Kind = TScriptParamKind::List;
        else if (type == QLatin1String("checklist"))
            p.Kind = TScriptParamKind::CheckList;
        else if (type == QLatin1String("checkbox"))
            p.Kind = TScriptParamKind::CheckBox;
        else if (type == QLatin1String("edit"))
            p.Kind = TScriptParamKind::Edit;
        else
            continue; // a kind of control this program does not make
        const QJsonValue values = o.value(QLatin1String("values"));
        if (p.Kind == TScriptParamKind::Selector || p.Kind == TScriptParamKind::List) {
            if (!values.isArray())
                continue;
            const QJsonArray v = values.toArray();
            const QJsonValue names = o.value(QLatin1String("names"));
            // Names are used only if there is exactly one for each value. With three values and
            // two names the names are ignored and the values themselves are shown.
            p.ValuesWithNames = names.isArray() && names.toArray().size() == v.size();
            const QJsonArray n = p.ValuesWithNames ? names.toArray() : QJsonArray();
            for (qsizetype i = 0; i < v.size() && entriesLeft > 0; ++i, --entriesLeft) {
                TScriptParamEntry e;
                // A value that is no scalar stays as an empty entry, which keeps the values in
                // step with the names.
                scalarText(v.at(i), e.Data.Value);
                if (p.ValuesWithNames) {
                    scalarText(n.at(i), e.Text);
                    e.HasValue = true;
                } else {
                    e.Text = e.Data.Value;
                }
                p.Entries.push_back(std::move(e));
            }
        } else if (p.Kind == TScriptParamKind::CheckList) {
            const QJsonValue items = o.value(QLatin1String("items"));
            const QJsonArray a = items.isArray() ? items.toArray() : QJsonArray();
            // Unlike the loop above, an item that is skipped costs nothing from the shared
            // allowance. A checklist without items is kept, with no entries.
            for (qsizetype i = 0; i < a.size() && entriesLeft > 0; ++i) {
                if (!a.at(i).isObject())
                    continue;
                --entriesLeft;
                const QJsonObject item = a.at(i).toObject();
                TScriptParamEntry e;
                e.HasValue = true;
                e.Data.Name = member(item, "name");
                e.Data.Value = member(item, "value");
                e.Text = member(item, "label");
                if (e.Text.isEmpty())
                    e.Text = e.Data.Name;
                // Only a JSON true checks the item; 1 or "true" has another type and falls back to
                // false.
                e.Checked = item.value(QLatin1String("checked")).toBool(false);
                p.Entries.push_back(std::move(e));
            }
        } else if (p.Kind == TScriptParamKind::CheckBox) {
            p.Caption = member(o, "caption");
            if (p.Caption.isEmpty())
                p.Caption = p.Name;
        }
        params.push_back(std::move(p));
    }
    return true;
}

// Each code unit goes in as two bytes, low byte first, so the result is the same on machines of
// either byte order. The multiplication wraps at 32 bits, and empty text gives the starting value.
std::uint32_t ScriptParamTextHash(const QString& text)
{
    // FNV-1a over the UTF-16 code units.
    std::uint32_t h = 2166136261u;
    for (const QChar c : text) {
        h ^= c.unicode() & 0xFF;
        h *= 16777619u;
        h ^= c.unicode() >> 8;
        h *= 16777619u;
    }
    return h;
}

TScriptParamState InitialScriptParamState(const TScriptParam& p)
{
    TScriptParamState s;
    s.Kind = p.Kind;
    s.Name = p.Name;
    s.ValuesWithNames = p.ValuesWithNames;
    s.Entries = p.Entries;
    switch (p.Kind) {
    case TScriptParamKind::Selector:
    case TScriptParamKind::List: {
        int index = 0;
        // The default is compared with the shown text, not the value, and the first match wins.
        // With values 10 and 20 named Low and High, "High" selects index 1, while "20" matches
        // nothing and leaves index 0.
        for (std::size_t i = 0; i < p.Entries.size(); ++i)
            if (p.Entries[i].Text == p.Default) {
                index = static_cast<int>(i);
                break;
            }
        // With no entries there is nothing to select, and memberValue turns the -1 into an empty
        // string.
        if (p.Entries.empty())
            index = -1;
        s.Initial = index;
        s.Current = index;
        if (p.Kind == TScriptParamKind::List)
            s.Initial = std::max(index, 0);
        break;
    }
    case TScriptParamKind::CheckList:
        // The check marks came along with the copied entries, so nothing is left to set.
        break;
    case TScriptParamKind::CheckBox:
        s.BoxChecked = p.Default == QLatin1String("1");
        // Zero means checked at the start and 1 means unchecked; memberValue relies on this
        // reversed sense. A default of 1, as a number or a string, checks the box, as both arrive
        // as the text "1".
        s.Initial = s.BoxChecked ? 0 : 1;
        break;
    case TScriptParamKind::Edit:
        s.Text = p.Default;
        // Keeps a hash in place of the starting text. The cast to int is undone in memberValue, so
        // the comparison there sees the same 32 bits.
        s.Initial = static_cast<int>(ScriptParamTextHash(p.Default));
        break;
    }
    return s;
}

namespace {

// The value text of one control (a JSON value) and whether the changed
// form takes it.
QString memberValue(const TScriptParamState& c, bool allValues, bool* produced)
{
    *produced = true;
    switch (c.Kind) {
    case TScriptParamKind::Selector: {
        // The value is still built when the control is unchanged; the flag alone tells the caller
        // to leave it out.
        if (!allValues && c.Current == c.Initial)
            *produced = false;
        if (c.Current < 0 || static_cast<std::size_t>(c.Current) >= c.Entries.size())
            return JsonQuoted(QString());
        const TScriptParamEntry& e = c.Entries[static_cast<std::size_t>(c.Current)];
        return JsonQuoted(e.HasValue ? e.Data.Value : e.Text);
    }
    case TScriptParamKind::List: {
        // A list goes by the check marks and not by Current. The choices form one string, so
        // checked entries 10 and 30 give "10,30"; with nothing checked the changed form leaves the
        // list out.
        QStringList chosen;
        for (const TScriptParamEntry& e : c.Entries)
            if (e.Checked)
                chosen.append(c.ValuesWithNames ? e.Data.Value : e.Text);
        if (!allValues && chosen.isEmpty())
            *produced = false;
        return JsonQuoted(chosen.join(QLatin1Char(',')));
    }
    case TScriptParamKind::CheckList: {
        QStringList items;
        // Unchecked items are written too, and only checked ones carry the "checked" member. The
        // changed form therefore leaves out a checklist only when it has no items.
        for (const TScriptParamEntry& e : c.Entries) {
            QString item = QStringLiteral("{\"name\":") + JsonQuoted(e.Data.Name) + QStringLiteral(",\"value\":")
                           + JsonQuoted(e.Data.Value);
            if (e.Checked)
                item += QStringLiteral(",\"checked\": true");
            items.append(item + QLatin1Char('}'));
        }
        if (!allValues && items.isEmpty())
            *produced = false;
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case TScriptParamKind::CheckBox:
        // Left out only if the box is clear now and was clear at the start. A checked box is
        // reported even when it was checked from the beginning, and one that was cleared is
        // reported as 0.
        if (!allValues && !c.BoxChecked && c.Initial != 0)
            *produced = false;
        return c.BoxChecked ? QStringLiteral("1") : QStringLiteral("0");
    case TScriptParamKind::Edit:
        if (!allValues && static_cast<std::uint32_t>(c.Initial) == ScriptParamTextHash(c.Text))
            *produced = false;
        return JsonQuoted(c.Text);
    }
    *produced = false;
    // Reached only when Kind holds none of the listed values.
    return {};
}

} // namespace

QString GetScriptParamsValues(const QString& prefix, const std::vector<TScriptParamState>& controls, bool allValues,
                              bool canceled)
{
    if (allValues) {
        // Cancelling matters in the full form only; the values are then not written at all.
        if (canceled)
            return QStringLiteral("{\"Canceled\":-1}");
        // The leading member is always there, so each control can start with a comma:
        // {"Canceled":0,"size":"10","box":1}.
        QString out = QStringLiteral("{\"Canceled\":0");
        for (const TScriptParamState& c : controls) {
            bool produced = false;
            const QString value = memberValue(c, true, &produced);
            out += QLatin1Char(',') + JsonQuoted(c.Name) + QLatin1Char(':') + value;
        }
        return out + QLatin1Char('}');
    }
    // The changed form puts the prefix before the object: with prefix F and one checked box it
    // gives F:{"box":1}. With no change the prefix comes back alone, without colon or braces.
    QStringList members;
    for (const TScriptParamState& c : controls) {
        bool produced = false;
        const QString value = memberValue(c, false, &produced);
        if (produced)
            members.append(JsonQuoted(c.Name) + QLatin1Char(':') + value);
    }
    if (members.isEmpty())
        return prefix;
    return prefix + QStringLiteral(":{") + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

bool GetScriptFunctionParams(const QString& functionName, const TActiveScriptsListsEx* lists,
                             std::unique_ptr<TScriptExecuteHelper>& helper, QString& description)
{
    description.clear();
    if (functionName.isEmpty() || !lists)
        return false;
    const int index = lists->IndexOfName(functionName);
    const TActiveScript* script = index >= 0 ? lists->GetScript(index) : nullptr;
    const QString companion = DefaultScriptFunctionName(functionName) + QStringLiteral("Params");
    // A plain text search that saves running a script which does not mention the companion. A
    // mention in a comment passes as well, and then the call below decides.
    if (!script || !script->code.contains(companion, Qt::CaseSensitive))
        return false;
    // Made on first need and left with the caller, so further calls can reuse it. The index passed
    // below comes from lists, so a helper handed in must have been made for the same lists.
    if (!helper)
        helper = std::make_unique<TScriptExecuteHelper>(lists, false, DefaultScriptCallTimeOut);
    Variant result;
    if (!helper->CallFunction(index, {}, result, companion))
        return false;
    if (!ScriptResultToText(result, description))
        return false;
    // Empty text counts as no parameters, in line with ParseScriptParams, which refuses an empty
    // description.
    return !description.isEmpty();
}

} // namespace tessivo::scripting
