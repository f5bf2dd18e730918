#pragma once
// The command line of the library's exports: the file argument and its
// expansion into files (the items themselves: core/text/CommandLineParser.h).

#include "core/text/CommandLineParser.h"

#include <QString>
#include <QStringList>

namespace tessivo {

// The file argument as lines: after a leading byte-order mark (U+FEFF, the
// UTF-8 mark decoded) the rest as it stands, else every ";" made a line end.
QString DecodeFileListArgument(const QString& item);

// Fills list with what text names, one line each (CR, LF, CR LF, U+2028,
// U+2029 end a line). Without "*" and "?" in the text every line is made
// absolute and kept when it exists (folders only with keepFolders). With
// wildcards each line's pattern is matched (fnmatch, any case, as the file
// manager's own search does) in its one folder, no
// recursion: files whose lower-case extension is in filter (any with an
// empty filter), folders with keepFolders unless their name starts with ".".
void ExpandFileArguments(const QString& text, QStringList& list, const QString& filter, bool keepFolders);

} // namespace tessivo
