/*
 * Keeps the probe's command table and the parsing and output helpers its subcommands share.
 * Registrar objects append to one list as they are constructed, and commands() hands out that same
 * list for lookup by name. Results go to standard output through writeOut, errors to standard
 * error through fail, which returns the exit code so that a caller can report and return in one
 * statement.
 */
#include "Probe.h"

#include <QJsonDocument>

#include <charconv>

#include <cstdio>

namespace tessivo::probe {

QByteArray NumberText(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return QByteArray(buf, int(r.ptr - buf));
}

namespace {
std::vector<Command>& registry()
{
    // Built on first use, because Registrar globals in other source files may be constructed
    // before this file's own globals.
    static std::vector<Command> list;
    return list;
}
} // namespace

Registrar::Registrar(const Command& c) { registry().push_back(c); }

const std::vector<Command>& commands() { return registry(); }

std::optional<QString> Args::value(const QString& name) const
{
    auto it = options.find(name);
    if (it == options.end())
        return std::nullopt;
    return it->second;
}

bool parseVersion(const QString& text, int& version)
{
    bool ok = false;
    if (text.contains(QLatin1Char('.'))) {
        const QStringList parts = text.split(QLatin1Char('.'));
        bool ok2 = false;
        const int major = parts.value(0).toInt(&ok), minor = parts.value(1).toInt(&ok2);
        // "1.7" gives 1 * 10 + 7 = 17, while "1.10" is refused for its minor part. version is
        // written even when the result is false.
        version = major * 10 + minor;
        return ok && ok2 && parts.size() == 2 && major >= 1 && major <= 9 && minor >= 0 && minor <= 9;
    }
    version = text.toInt(&ok);
    return ok && version >= 10 && version <= 99;
}

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void writeOut(const QString& text) { writeOut(text.toUtf8()); }

void printJson(const QJsonObject& object) { writeOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'); }

QString hexCode(quint32 code)
{
    // toUpper also raises the prefix: 0x8000ffff becomes 0X8000FFFF, so the x is put back
    // afterwards.
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                         QLatin1String("0x"));
}

int fail(const QString& message, int code)
{
    QByteArray line = message.toUtf8();
    line.replace('\n', ' ');
    std::fprintf(stderr, "%s\n", line.constData());
    return code;
}

int cannotOpen(const QString& file, const QString& reason)
{
    return fail(QStringLiteral("cannot open %1%2").arg(file, reason.isEmpty() ? QString() : ": " + reason),
                CannotOpen);
}

bool parsePageList(const QString& text, std::vector<int32_t>& pages)
{
    pages.clear();
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        bool ok1 = false, ok2 = false;
        const int first = range.value(0).trimmed().toInt(&ok1);
        const int last = range.size() == 2 ? range.value(1).trimmed().toInt(&ok2) : first;
        if (!ok1 || (range.size() == 2 && !ok2) || range.size() > 2 || first < 1 || last < first ||
            last - first > 1000000)
            return false;
        // "5,1-3" yields 4, 0, 1, 2. Parts before a bad one stay in pages, so the result must be
        // checked first.
        for (int p = first; p <= last; ++p)
            pages.push_back(p - 1);
    }
    return true;
}

} // namespace tessivo::probe
