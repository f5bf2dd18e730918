#pragma once
// Shared by the COM-layer tests: where the sample library is, and the whole
// settings store as text for before/after comparisons.

#include "TestSupport.h"
#include "platform/settings/SettingsStore.h"

#include <QMap>
#include <QString>

namespace tessivo::test {

inline QString sampleLibraryPath()
{
    return builtProgram(QStringLiteral("tests/tools/host/sample/libtessivo-shell-sample.so"));
}

inline QString hostPath()
{
    return builtProgram(QStringLiteral("tests/tools/host/tessivo-host"));
}

// Every key (with "<key>" marking that it exists) and value of both roots.
inline QMap<QString, QString> dumpStore()
{
    using namespace tessivo::platform;
    QMap<QString, QString> out;
    struct Walk {
        QMap<QString, QString>& out;
        void operator()(RootKey root, const QString& prefix, const QString& path, int depth)
        {
            auto k = RegKey::open(root, path, false, false);
            if (!k || depth > 64)
                return;
            out.insert(prefix + path + QStringLiteral("\\<key>"), QString());
            for (const QString& v : k->valueNames()) {
                const auto val = k->value(v);
                QString text = val ? QString::number(int(val->type)) + QLatin1Char(':') : QString();
                if (val)
                    text += val->text + val->lines.join(QLatin1Char('|')) + QString::number(val->number)
                        + QString::fromLatin1(val->bytes.toHex());
                out.insert(prefix + path + QStringLiteral("\\@") + v, text);
            }
            for (const QString& s : k->subKeyNames())
                (*this)(root, prefix, path.isEmpty() ? s : path + QLatin1Char('\\') + s, depth + 1);
        }
    } walk{out};
    walk(RootKey::CurrentUser, QStringLiteral("HKCU:"), QString(), 0);
    walk(RootKey::LocalMachine, QStringLiteral("HKLM:"), QString(), 0);
    return out;
}

} // namespace tessivo::test
