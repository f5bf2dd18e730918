#pragma once
// The install list the update window hands the settings worker: the source
// files, CR LF, the target files, each a one-line delimited list.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessivo::worker {

// A one-line list: items separated by ';'; an item that begins with "'"
// runs to the next single "'", a doubled "''" inside it standing for one;
// outside quotes every run of characters 1 to 32 also separates items and
// is dropped; a ';' at the very end adds one empty item.
QStringList ParseDelimitedList(const QString& text);

struct TInstallList {
    QStringList Sources;
    QStringList Targets;
};

// Splits the file's text (UTF-8) at its first CR LF: the sources before it,
// the targets after the CR (its LF a separator). Without CR LF there are no
// targets.
TInstallList ParseInstallList(const QByteArray& bytes);

} // namespace tessivo::worker
