#pragma once
// The input controls of a script function's parameter description, built
// into any scroll box so that a tool can embed them, and the entered values
// read back as the two answer texts.

#include "scripting/processors/ScriptParams.h"

#include <QString>
#include <functional>
#include <vector>

class QScrollArea;

namespace tessivo::scripting {

// Builds the controls (each named after its parameter, a label above all
// but the check box); true when at least one was made. An empty or
// unreadable description leaves the box as it was. onChange (may be empty)
// hears every change of a control.
bool BuildScriptParamsControls(const QString& description, QScrollArea* box, std::function<void()> onChange);
// Frees the name-value data of the box's drop-down lists and check lists.
void FreeScriptParamsControlsData(QScrollArea* box);
// The controls' states as they are now, in creation order.
std::vector<TScriptParamState> ScriptParamsControlsState(const QScrollArea* box);
QString GetScriptParamsValues(const QString& prefix, const QScrollArea* box, bool allValues, bool canceled);
// The bottom of the built content (the box's tag); 0 without controls.
int ScriptParamsContentBottom(const QScrollArea* box);

} // namespace tessivo::scripting
