// settings-fill KEY PREFIX COUNT: writes COUNT DWORD values PREFIX0..PREFIXn
// (value i = i) into a per-user key, one write at a time, as a busy process
// would; for checks that concurrent writers lose nothing.
// settings-dump KEY: prints "name<TAB>type<TAB>value" for every value of a key.

#include "Probe.h"
#include "platform/settings/SettingsStore.h"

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

static int dump(const Args& a)
{
    auto key = RegKey::open(RootKey::CurrentUser, a.positional[0]);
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
TESSIVO_PROBE_COMMAND({"settings-dump", "settings-dump KEY", dump, 1, 1});
