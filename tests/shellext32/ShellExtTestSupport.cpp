/*
 * Runs the probe as a child process, turns its first output line into JSON and seeds the settings
 * store. The typed setters only wrap their value and pass it to one helper, which opens the key
 * under the chosen root and asserts the write.
 */
#include "ShellExtTestSupport.h"

#include "platform/settings/SettingsStore.h"

#include <QJsonDocument>

namespace tessivo::test {

using namespace tessivo::platform;

ProcessResult runProbeWith(const QStringList& args, const QStringList& env)
{
    return runProcess(probePath(), args, 120000, {}, env);
}

QJsonObject jsonOf(const ProcessResult& r)
{
    // Without a newline the whole output is parsed. Text that is no JSON object ends as an empty
    // object, not as an error.
    const QByteArray line = r.out.left(r.out.indexOf('\n') < 0 ? r.out.size() : r.out.indexOf('\n'));
    return QJsonDocument::fromJson(line).object();
}

namespace {
void set(bool machine, const QString& key, const QString& name, const RegValue& v)
{
    auto k = RegKey::open(machine ? RootKey::LocalMachine : RootKey::CurrentUser, key, true);
    ASSERT_TRUE(k && k->setValue(name, v)) << key.toStdString();
}
} // namespace

void setDWord(bool machine, const QString& key, const QString& name, quint32 value)
{
    set(machine, key, name, RegValue::dword(value));
}

void setString(bool machine, const QString& key, const QString& name, const QString& value)
{
    set(machine, key, name, RegValue::string(value));
}

void setBinary(bool machine, const QString& key, const QString& name, const QByteArray& value)
{
    set(machine, key, name, RegValue::binary(value));
}

} // namespace tessivo::test
