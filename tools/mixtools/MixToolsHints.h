#pragma once
// The rule help of the MixTools window: the designed hint of the rule help
// button gets the orientation and "last" lines before its "odd" line and a
// mode's further text at its '|', then is laid out in tab columns.

#include <QString>

namespace tessivo::mixtools {

// The designed hint texts: split rules, merge page rules, insert page rules.
QString DesignedSplitRulesHint();
QString DesignedPageRulesHint();
QString DesignedInsertAppendHint();
// Delete pages replaces the designed text by this one.
QString DeletePagesHint();

// The finished hint of a mode (0, 1, 2 or 8) built from its source text;
// the source the window uses when none is given. Empty for other modes.
QString RuleHintText(int mode, const QString& source);
QString RuleHintText(int mode);

} // namespace tessivo::mixtools
