// settings-fill KEY PREFIX COUNT: writes COUNT DWORD values PREFIX0..PREFIXn
// (value i = i) into a per-user key, one write at a time, as a busy process
// would; for checks that concurrent writers lose nothing.
// settings-dump [HKCU\|HKLM\]KEY: prints "name<TAB>type<TAB>value" for every
// value of a key (per-user without a root).
// settings-set ROOT\KEY NAME dword|sz|hex VALUE: writes one value (ROOT is
// HKCU or HKLM; NAME "" is the default value; hex: the bytes of a binary
// value, two digits each), making the key when it is missing.

#include "Probe.h"
#include "platform/settings/SettingsStore.h"

#include <optional>
#include <utility>

using namespace tessivo::probe;
using namespace tessivo::platform;

static int fill(const Args& a)
{
    bool ok = false;
    const int count = a.positional[2].toInt(&ok);
    if (!ok || count < 0)
        return fail("COUNT must be a number");
    for (int i = 0; i < count; ++i) {
        auto key = RegKey::open(RootKey::CurrentUser, a.positional[0], true);
        if (!key || !key->writeDWord(a.positional[1] + QString::number(i), quint32(i)))
            return fail(QStringLiteral("write %1 failed").arg(i));
    }
    return Ok;
}

// "HKLM\KEY" or "HKCU\KEY" into its root and key; without a root prefix,
// defaultRoot (nullopt: a root is required).
static std::optional<std::pair<RootKey, QString>> splitRoot(const QString& text, std::optional<RootKey> defaultRoot)
{
    const QString head = text.section(QLatin1Char('\\'), 0, 0);
    if (head.compare(QLatin1String("HKLM"), Qt::CaseInsensitive) == 0)
        return std::pair(RootKey::LocalMachine, text.section(QLatin1Char('\\'), 1));
    if (head.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0)
        return std::pair(RootKey::CurrentUser, text.section(QLatin1Char('\\'), 1));
    if (defaultRoot)
        return std::pair(*defaultRoot, text);
    return std::nullopt;
}

static int set(const Args& a)
{
    const auto where = splitRoot(a.positional[0], std::nullopt);
    if (!where)
        return fail("KEY must begin with HKCU\\ or HKLM\\");
    const QString& name = a.positional[1];
    const QString type = a.positional[2].toLower();
    const QString& text = a.positional[3];
    RegValue v;
    if (type == QLatin1String("dword")) {
        bool ok = false;
        const qulonglong n = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                                     : text.toULongLong(&ok, 10);
        if (!ok || n > 0xFFFFFFFFull)
            return fail("not a DWORD: " + text);
        v = RegValue::dword(quint32(n));
    } else if (type == QLatin1String("sz")) {
        v = RegValue::string(text);
    } else if (type == QLatin1String("hex")) {
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        if (bytes.toHex() != text.toLatin1().toLower())
            return fail("not hexadecimal bytes: " + text);
        v = RegValue::binary(bytes);
    } else {
        return fail("type must be dword, sz or hex");
    }
    auto key = RegKey::open(where->first, where->second, true);
    if (!key || !key->setValue(name, v))
        return fail("cannot write " + a.positional[0]);
    return Ok;
}

static int dump(const Args& a)
{
    const auto where = splitRoot(a.positional[0], RootKey::CurrentUser);
    auto key = RegKey::open(where->first, where->second);
    if (!key)
        return fail("no such key: " + a.positional[0]);
    for (const QString& name : key->valueNames()) {
        const auto v = key->value(name);
        QString text;
        switch (v->type) {
        case RegType::String:
        case RegType::ExpandString:
            text = v->text;
            break;
        case RegType::MultiString:
            text = v->lines.join('|');
            break;
        case RegType::DWord:
        case RegType::QWord:
            text = QString::number(v->number);
            break;
        default:
            text = QString::fromLatin1(v->bytes.toHex());
        }
        writeOut(QStringLiteral("%1\t%2\t%3\n").arg(name).arg(int(v->type)).arg(text));
    }
    return Ok;
}

TESSIVO_PROBE_COMMAND({"settings-fill", "settings-fill KEY PREFIX COUNT", fill, 3, 3});
TESSIVO_PROBE_COMMAND({"settings-dump", "settings-dump [HKCU\\|HKLM\\]KEY", dump, 1, 1});
TESSIVO_PROBE_COMMAND({"settings-set", "settings-set HKCU|HKLM\\KEY NAME dword|sz|hex VALUE", set, 4, 4});
