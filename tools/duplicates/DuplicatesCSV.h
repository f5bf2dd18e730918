#pragma once
// The duplicate groups as comma-separated text that a spreadsheet opens
// without loss: UTF-8 with a byte-order mark, every field quoted (quotes
// doubled, line breaks kept inside the quotes), CR LF after every line, and
// no field that a spreadsheet would take for a formula.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <vector>

namespace tessivo {

// The user's list separator: Linux locales name none, so it follows the
// decimal point of the C library's numeric locale: ';' where numbers are
// written with a decimal comma, else ','.
QChar CSVListSeparator();

// One field quoted; a field that begins with "=", "+", "-", "@", a tab or a
// carriage return gets a leading apostrophe, so that it stays text.
QString CSVField(const QString& text, QChar separator);

// The file: the header line, then the rows, each row a list of fields.
QByteArray DuplicatesCSVBytes(const QStringList& header, const std::vector<QStringList>& rows, QChar separator);

} // namespace tessivo
