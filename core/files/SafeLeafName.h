#pragma once
// Plain file names from names that come from outside (archive entries,
// attachments): only what may stand as one name inside a folder we chose.

#include <QString>

namespace tessivo {

// The last part of name, "/" and "\" both separating parts, with NUL and
// other control characters (C0, DEL, C1) dropped and leading "-" turned into
// "_", so the result can neither leave its folder nor read as a switch. Empty
// when nothing usable remains ("", ".", "..", "dir/").
QString SafeLeafName(const QString& name);

} // namespace tessivo
