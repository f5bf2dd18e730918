#pragma once
// The parameters a script function asks of the user: a JSON description
// returned by the script's companion function (the function's name followed
// by "Params"), read into parameter records, and the two texts in which the
// entered values go back (the dialog's answer and the changed values that
// tools add to expressions). Both texts are valid JSON whatever the names
// and values hold.
//
// The description is outside input: it is read with limits on its size and
// on the number of parameters and entries, and a member of the wrong kind
// counts as absent.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo {
class TActiveScriptsListsEx;
}

namespace tessivo::scripting {

class TScriptExecuteHelper;

inline constexpr qsizetype MaxScriptParamsText = qsizetype(1) << 20;
inline constexpr int MaxScriptParams = 256;
inline constexpr int MaxScriptParamEntries = 4096;

enum class TScriptParamKind { Selector, List, CheckList, CheckBox, Edit };

// A name and a value attached to an entry of a drop-down list or check list.
struct TStringNameValueObject {
    QString Name;
    QString Value;
};

struct TScriptParamEntry {
    QString Text; // shown
    bool HasValue = false;
    TStringNameValueObject Data;
    bool Checked = false; // "checklist" items
};

// One parameter as described.
struct TScriptParam {
    TScriptParamKind Kind = TScriptParamKind::Selector;
    QString Name;
    QString Label;
    QString Caption; // check box
    QString Default;
    std::vector<TScriptParamEntry> Entries;
    // "values" came with "names" of the same count.
    bool ValuesWithNames = false;
};

// The parameters of a description, in order, without those that make no
// control. False for text that is not a JSON object with an array "params"
// (or is over MaxScriptParamsText); an empty vector with true means a
// description without any usable parameter.
bool ParseScriptParams(const QString& description, std::vector<TScriptParam>& params);

// A built control's state, as the values texts read it.
struct TScriptParamState {
    TScriptParamKind Kind = TScriptParamKind::Selector;
    QString Name;
    bool ValuesWithNames = false;
    std::vector<TScriptParamEntry> Entries; // with Checked as the control holds it
    int Current = -1;                        // drop-down list
    int Initial = 0;                         // index, check state (0: was checked), or text hash
    bool BoxChecked = false;
    QString Text;                            // edit field
};

// 32-bit hash of an edit field's text, for change detection.
std::uint32_t ScriptParamTextHash(const QString& text);
// The state a freshly built control of the parameter has.
TScriptParamState InitialScriptParamState(const TScriptParam& param);

// allValues: {"Canceled":-1} when canceled, else {"Canceled":0, members}.
// Otherwise the changed values: prefix, then ":" and an object of the
// changed members when any.
QString GetScriptParamsValues(const QString& prefix, const std::vector<TScriptParamState>& controls, bool allValues,
                              bool canceled);

// A string as JSON writes it, quotes included.
QString JsonQuoted(const QString& text);

// Runs the companion "Params" function of the named function (creating the
// helper over lists on first need: caller's thread, 10000 ms); false when
// the name is empty or unknown, the script has no such function, the call
// fails or answers nothing.
bool GetScriptFunctionParams(const QString& functionName, const TActiveScriptsListsEx* lists,
                             std::unique_ptr<TScriptExecuteHelper>& helper, QString& description);

} // namespace tessivo::scripting
