#pragma once
// A 15-digit text hash: names of remembered answers, translation keys and the
// signatures that tell whether a script list changed. Free of widgets so that
// the extension libraries can use it.

#include <QByteArray>
#include <QString>

namespace tessivo {

// An ELF-style hash on 64 bits: its first 15 decimal digits, zero-filled on the left.
QString TextHashKey(const QByteArray& text);
// Of a text's Windows-1252 bytes (names and English texts).
QString TextHashKey(const QString& text);

} // namespace tessivo
