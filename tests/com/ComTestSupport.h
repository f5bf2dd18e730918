#pragma once
// Shared by the COM-layer tests: where the sample library is, and the whole
// settings store as text for before/after comparisons.

#include "TestSupport.h"
#include "platform/settings/SettingsStore.h"

#include <QMap>
#include <QString>
#include <string>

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

// What differs between two dumps of the store, one line each ("-" only in
// the first or changed, "+" only in the second); empty when equal.
inline std::string storeDifference(const QMap<QString, QString>& a, const QMap<QString, QString>& b)
{
    std::string out;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value())
            out += "- " + it.key().toStdString() + " " + it.value().toStdString() + "\n";
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            out += "+ " + it.key().toStdString() + " " + it.value().toStdString() + "\n";
    return out;
}

} // namespace tessivo::test
