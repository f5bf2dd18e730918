/*
 * Builds the CSV bytes in one string, passing header and rows through the same line routine and
 * converting to UTF-8 at the end.
 */
#include "DuplicatesCSV.h"

#include <clocale>
#include <cstring>

namespace tessivo {

QChar CSVListSeparator()
{
    // This reads the locale currently set in the process; the C locale has a decimal point and so
    // gives a comma.
    const std::lconv* conv = std::localeconv();
    return conv && conv->decimal_point && std::strcmp(conv->decimal_point, ",") == 0 ? QLatin1Char(';')
                                                                                     : QLatin1Char(',');
}

// Since every field is quoted, a separator inside the text needs no treatment. The text a"b
// becomes "a""b", and -5 becomes "'-5".
QString CSVField(const QString& text, QChar /*separator*/)
{
    QString out;
    out.reserve(text.size() + 4);
    out += QLatin1Char('"');
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r'))
            out += QLatin1Char('\'');
    }
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QByteArray DuplicatesCSVBytes(const QStringList& header, const std::vector<QStringList>& rows, QChar separator)
{
    QString text;
    auto line = [&](const QStringList& fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                text += separator;
            text += CSVField(fields[i], separator);
        }
        text += QLatin1String("\r\n");
    };
    line(header);
    for (const QStringList& row : rows)
        line(row);
    // The byte-order mark must come first for readers to recognise the encoding.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace tessivo
