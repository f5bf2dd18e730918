/*
 * Splits a command line into items and answers lookups on them by key, by switch or as a bounded
 * number. The constructor splits the text first, then lets a file named by "ParamFile" replace the
 * whole list rather than add to it, so lookups see the items of one source and not a mix. Split
 * and Quote follow the same quoting rules in opposite directions and must change together.
 */
#include "core/text/CommandLineParser.h"

#include <QFile>
#include <QFileInfo>

#include <set>
#include <sys/stat.h>
#include <utility>

namespace tessivo {

namespace {

// The identity of a file, so that a chain of parameter files that comes back
// to one already read is noticed whatever name it is given.
bool fileId(const QString& path, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    // stat follows symbolic links, so a link and its target give the same pair.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

QStringList TCommandLineParser::Split(const QString& text)
{
    QStringList items;
    QString item;
    // Kept apart from item being empty, so that two quotes with nothing between them still yield
    // an empty item.
    bool inItem = false;
    bool quoted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            qsizetype count = 0;
            while (i + count < n && text[i + count] == QLatin1Char('\\'))
                ++count;
            inItem = true;
            // Three backslashes and a quote give one backslash and a literal quote; two and a
            // quote give one backslash and switch quoting. Before anything else the run is kept as
            // it is.
            if (i + count < n && text[i + count] == QLatin1Char('"')) {
                item += QString(count / 2, QLatin1Char('\\'));
                if (count % 2)
                    item += QLatin1Char('"');
                else
                    quoted = !quoted;
                i += count + 1;
            } else {
                item += QString(count, QLatin1Char('\\'));
                i += count;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inItem = true;
        } else if (c.unicode() < 0x21 && !quoted) {
            if (inItem)
                items << item;
            item.clear();
            inItem = false;
        } else {
            item += c;
            inItem = true;
        }
        ++i;
    }
    if (inItem)
        items << item;
    return items;
}

QString TCommandLineParser::Quote(const QString& text)
{
    QString out = QStringLiteral("\"");
    qsizetype slashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(2 * slashes + 1, QLatin1Char('\\'));
        else
            out += QString(slashes, QLatin1Char('\\'));
        slashes = 0;
        out += c;
    }
    // The closing quote follows these backslashes, so without doubling Split would halve them or
    // take that quote as literal.
    out += QString(2 * slashes, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

TCommandLineParser::TCommandLineParser(const QString& commandLine)
    : QStringList(Split(commandLine))
{
    std::set<std::pair<dev_t, ino_t>> read;
    for (;;) {
        const QString paramFile = ValueOf(QStringLiteral("ParamFile"));
        if (paramFile.isEmpty() || !QFileInfo(paramFile).isFile())
            return;
        std::pair<dev_t, ino_t> id;
        // The size is tested before the insert, so a seventeenth name leaves the items of the
        // sixteenth file in place.
        if (!fileId(paramFile, id) || read.count(id) || int(read.size()) >= MaxParamFiles)
            return;
        read.insert(id);
        QFile f(paramFile);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        clear();
        if (bytes.isEmpty())
            return;
        // Assigned through the base class because Split returns a plain list. The next turn looks
        // for "ParamFile" in these new items.
        static_cast<QStringList&>(*this) = Split(QString::fromUtf8(bytes));
    }
}

QString TCommandLineParser::ValueOf(const QString& key) const
{
    for (const QString& item : *this) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0 && item.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1);
    }
    return {};
}

bool TCommandLineParser::HasSwitch(const QString& name) const
{
    for (const QString& item : *this)
        if (item.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int TCommandLineParser::IntegerOf(const QString& key, int minimum, int defaultValue, int maximum) const
{
    const QString text = ValueOf(key).trimmed();
    bool ok = false;
    // The whole text must be a number: 12abc, 0x10 or a value beyond 64 bits gives the default,
    // which is not held to the range. 5000000000 still parses and is cut to the maximum.
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok)
        return defaultValue;
    if (v < minimum)
        return minimum;
    if (v > maximum)
        return maximum;
    return int(v);
}

} // namespace tessivo
