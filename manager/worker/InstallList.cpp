/*
 * Turns the bytes of an install list into two lists of strings. The bytes are decoded as UTF-8 and
 * cut at the first CR LF, and each part goes through the same scanner, which moves one index
 * forward and builds the items as it goes. Nothing is rejected here: ragged input still gives
 * items, and pairing sources with targets is left to the caller.
 */
#include "manager/worker/InstallList.h"

namespace tessivo::worker {

namespace {

bool isBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

} // namespace

QStringList ParseDelimitedList(const QString& text)
{
    QStringList items;
    const qsizetype n = text.size();
    // A NUL ends the text, as it ends the string the list was read into.
    qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        end = n;
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < end && isBlank(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < end) {
        QString item;
        if (text[p] == QLatin1Char('\'')) {
            ++p;
            while (p < end) {
                if (text[p] == QLatin1Char('\'')) {
                    // A doubled quote is tested before the closing one: 'it''s' gives it's, where
                    // otherwise the item would end after it.
                    if (p + 1 < end && text[p + 1] == QLatin1Char('\'')) {
                        item += QLatin1Char('\'');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            // An item may be empty here: in a;;b the second ';' is met at once, which gives a, an
            // empty item and b.
            const qsizetype from = p;
            while (p < end && !isBlank(text[p]) && text[p] != QLatin1Char(';'))
                ++p;
            item = text.mid(from, p - from);
        }
        items << item;
        skipBlanks();
        if (p < end && text[p] == QLatin1Char(';')) {
            if (p + 1 == end)
                items << QString();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

TInstallList ParseInstallList(const QByteArray& bytes)
{
    TInstallList list;
    const QString text = QString::fromUtf8(bytes);
    const qsizetype crlf = text.indexOf(QLatin1String("\r\n"));
    if (crlf < 0) {
        list.Sources = ParseDelimitedList(text);
        return list;
    }
    list.Sources = ParseDelimitedList(text.left(crlf));
    list.Targets = ParseDelimitedList(text.mid(crlf + 1));
    return list;
}

} // namespace tessivo::worker
