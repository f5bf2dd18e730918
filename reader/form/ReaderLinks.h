#pragma once
// How the reader treats where a link leads before it follows it: a linked
// file's name made whole, the addresses it opens after a person allowed
// them, and the files it never starts.

#include <QString>

namespace tessivo::reader {

// A link's file name against the file of the document that holds it: "\"
// is read as "/", a relative name is joined to the base's folder, an
// absolute one stays. A name with a drive letter or a network share has no
// meaning here: empty, as a missing file.
QString ResolveLinkFile(const QString& target, const QString& base);
// Why an allowed address is still not opened ("the address scheme "file" is
// not opened"); empty for http, https and mailto.
QString UriRefusal(const QString& uri);
// Why a file is not started: it is a program or a script (an executable
// bit, a desktop entry, a script's extension or a "#!" line, a machine
// program's header); empty when it is a document.
QString LaunchRefusal(const QString& fileName);

} // namespace tessivo::reader
