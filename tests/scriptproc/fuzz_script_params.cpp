// Fuzz entry of parameter descriptions: whatever the description holds, the
// answers made from it (all values, and the changed values after every
// control was changed) are JSON objects whose members are "Canceled" and
// the parameters' names, with each edit field's text carried unchanged.

#include "scripting/processors/ScriptParams.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;

namespace {

QJsonObject parsedObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        std::abort();
    return doc.object();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<TScriptParam> params;
    if (!ParseScriptParams(text, params))
        return 0;
    if (params.size() > std::size_t(MaxScriptParams))
        std::abort();
    std::vector<TScriptParamState> states;
    for (const TScriptParam& p : params) {
        if (p.Name.isEmpty())
            std::abort();
        TScriptParamState s = InitialScriptParamState(p);
        // Every control changed as a person could change it.
        s.Current = static_cast<int>(s.Entries.size()) - 1;
        for (TScriptParamEntry& e : s.Entries)
            e.Checked = !e.Checked;
        s.BoxChecked = !s.BoxChecked;
        s.Text += QStringLiteral("\"}\\\n");
        states.push_back(std::move(s));
    }
    const QJsonObject all = parsedObject(GetScriptParamsValues(QString(), states, true, false));
    if (all.value(QStringLiteral("Canceled")).toInt(1) != 0)
        std::abort();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key() == QLatin1String("Canceled"))
            continue;
        bool known = false;
        for (const TScriptParamState& s : states)
            known = known || s.Name == it.key();
        if (!known)
            std::abort();
    }
    // An edit field's text comes back as it was (a name given twice is left
    // out: a parsed object keeps one of its members).
    for (const TScriptParamState& s : states) {
        int sameName = 0;
        for (const TScriptParamState& other : states)
            sameName += other.Name == s.Name ? 1 : 0;
        if (sameName == 1 && s.Kind == TScriptParamKind::Edit && all.value(s.Name).toString() != s.Text)
            std::abort();
    }
    const QString changed = GetScriptParamsValues(QStringLiteral("Fn"), states, false, false);
    if (!changed.startsWith(QLatin1String("Fn")))
        std::abort();
    if (changed.size() > 2) {
        if (changed.at(2) != QLatin1Char(':'))
            std::abort();
        parsedObject(changed.mid(3));
    }
    return 0;
}
