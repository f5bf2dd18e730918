/*
 * Keeps INI text as an ordered list of sections, with an ordered list of name and value pairs
 * inside them. SetText parses text into that list, the read and write methods look things up by
 * walking it, and Text turns it back into lines that UpdateFile saves. The typed methods are thin
 * layers over ReadString and WriteString, so a value is held as text whatever its type. Changes
 * stay in memory until UpdateFile is called. Comment lines, blank lines and lines without '=' are
 * not stored, so a load followed by a save drops them.
 */
#include "core/base/MemIniFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace tessivo {

// Leaves value untouched when it returns false; the sign is taken off first, so it may stand
// before a '$' or "0x" prefix.
bool StrToIntCheck(const QString& text, int32_t& value)
{
    QString t = text.trimmed();
    bool neg = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        neg = t.startsWith('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith('$')) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return false;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    // The sign is applied before the decimal range check, so "-2147483648" passes although
    // 2147483648 without the sign does not.
    const qint64 s = neg ? -v : v;
    if (base == 10 && (s < INT32_MIN || s > INT32_MAX))
        return false;
    if (base == 16 && (v > 0xFFFFFFFFll))
        return false;
    // Hexadecimal text covers the full 32-bit pattern and wraps into the signed range: "$FFFFFFFF"
    // gives -1 and "$80000000" gives the lowest int32_t, while decimal 4294967295 is refused
    // above.
    value = base == 16 ? int32_t(uint32_t(s)) : int32_t(s);
    return true;
}

// A file that is missing or cannot be opened is no error; the object starts empty and keeps the
// name for UpdateFile.
TMemIniFile::TMemIniFile(const QString& fileName) : fileName_(fileName)
{
    QFile f(fileName);
    if (!fileName.isEmpty() && f.open(QIODevice::ReadOnly))
        SetText(QString::fromUtf8(f.readAll()));
}

// The pointer goes into sections_, so adding or erasing a section makes it invalid; look it up
// again after such a change.
TMemIniFile::Section* TMemIniFile::find(const QString& section)
{
    for (Section& s : sections_)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const TMemIniFile::Section* TMemIniFile::find(const QString& section) const
{
    return const_cast<TMemIniFile*>(this)->find(section);
}

bool TMemIniFile::SectionExists(const QString& section) const { return find(section) != nullptr; }

bool TMemIniFile::ValueExists(const QString& section, const QString& name) const
{
    const Section* s = find(section);
    if (!s)
        return false;
    for (const auto& v : s->values)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TMemIniFile::ReadString(const QString& section, const QString& name, const QString& def) const
{
    if (const Section* s = find(section))
        for (const auto& v : s->values)
            if (v.first.compare(name, Qt::CaseInsensitive) == 0)
                return v.second;
    return def;
}

// An absent value reads as empty text, which StrToIntCheck refuses, so absent and malformed values
// both give def.
int32_t TMemIniFile::ReadInteger(const QString& section, const QString& name, int32_t def) const
{
    int32_t v = def;
    return StrToIntCheck(ReadString(section, name, QString()), v) ? v : def;
}

bool TMemIniFile::ReadBool(const QString& section, const QString& name, bool def) const
{
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

// Decodes two digits at a time and keeps what was read before the first bad pair; a single digit
// left at the end is ignored. "0AFFzz" gives the two bytes 0A and FF.
QByteArray TMemIniFile::ReadBinary(const QString& section, const QString& name) const
{
    const QString text = ReadString(section, name, QString());
    QByteArray out;
    for (int i = 0; i + 1 < text.size(); i += 2) {
        bool ok = false;
        const int b = text.mid(i, 2).toInt(&ok, 16);
        if (!ok)
            break;
        out += char(b);
    }
    return out;
}

// Overwrites the first entry of that name, which keeps its old spelling and place; otherwise the
// entry goes to the end of its section, created here if needed.
void TMemIniFile::WriteString(const QString& section, const QString& name, const QString& value)
{
    Section* s = find(section);
    if (!s) {
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    for (auto& v : s->values)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
            v.second = value;
            return;
        }
    s->values.emplace_back(name, value);
}

void TMemIniFile::WriteInteger(const QString& section, const QString& name, int32_t value)
{
    WriteString(section, name, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& name, bool value)
{
    WriteString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteBinary(const QString& section, const QString& name, const QByteArray& data)
{
    WriteString(section, name, QString::fromLatin1(data.toHex().toUpper()));
}

void TMemIniFile::DeleteKey(const QString& section, const QString& name)
{
    if (Section* s = find(section))
        for (auto it = s->values.begin(); it != s->values.end(); ++it)
            if (it->first.compare(name, Qt::CaseInsensitive) == 0) {
                s->values.erase(it);
                // Erasing invalidates the iterator, so the loop must end here.
                return;
            }
}

void TMemIniFile::EraseSection(const QString& section)
{
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (it->name.compare(section, Qt::CaseInsensitive) == 0) {
            sections_.erase(it);
            return;
        }
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList out;
    for (const Section& s : sections_)
        out << s.name;
    return out;
}

QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = find(section))
        for (const auto& v : s->values)
            out << v.first;
    return out;
}

// Replaces the whole content. Entries before the first section header have no section to go to and
// are skipped.
void TMemIniFile::SetText(const QString& text)
{
    sections_.clear();
    Section* current = nullptr;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            const QString name = line.mid(1, line.size() - 2);
            // A header that repeats an earlier name, in any case, continues that section instead
            // of starting a second one.
            current = find(name);
            if (!current) {
                sections_.push_back({name, {}});
                current = &sections_.back();
            }
            continue;
        }
        if (!current)
            continue;
        // The name ends at the first '=', so a value may contain more of them. The name is trimmed
        // but the value comes from the raw line, which keeps its outer spaces: "a = b" gives name
        // "a" and value " b".
        const int eq = int(line.indexOf('='));
        if (eq < 0)
            continue;
        // Later duplicates of a name are kept in the text but the first wins on read.
        current->values.emplace_back(line.left(eq).trimmed(), raw.mid(raw.indexOf('=') + 1));
    }
}

QString TMemIniFile::Text() const
{
    QString out;
    for (const Section& s : sections_) {
        out += '[' + s.name + "]\r\n";
        for (const auto& v : s.values)
            out += v.first + '=' + v.second + "\r\n";
        out += "\r\n";
    }
    return out;
}

// The existing file stays as it is until commit succeeds; a short write cancels the save and
// leaves the old content in place.
bool TMemIniFile::UpdateFile() const
{
    QSaveFile f(fileName_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = Text().toUtf8();
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

} // namespace tessivo
