/*
 * Wraps one open key of the settings store and remembers its path, so that later key names can be
 * relative to it. A key name passes through resolve and normalized before it reaches the store.
 * Value access needs a key opened first: the plain queries then answer with an empty result when
 * there is none, while the typed reads and the writes raise. Changes also need write_, which
 * OpenKeyReadOnly switches off.
 */
#include "core/base/Registry.h"

namespace tessivo {

using platform::RegKey;
using platform::RegValue;

ERegistryException::ERegistryException(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

TRegistry::TRegistry(bool writeAccess) : write_(writeAccess) {}

// The open key and its path belong to the old root, so they are dropped before the root changes.
void TRegistry::SetRootKey(RootKey root)
{
    CloseKey();
    root_ = root;
}

// With "Software\A" open, "B" becomes "Software\A\B", while "\B" starts from the root. Forward
// slashes count as separators, and without an open key the name is taken from the root.
QString TRegistry::resolve(const QString& key) const
{
    QString k = key;
    k.replace('/', '\\');
    if (k.startsWith('\\') || !key_)
        return k;
    return path_.isEmpty() ? k : path_ + '\\' + k;
}

// Drops leading, trailing and doubled separators, so "\A\\B\" becomes "A\B"; it must run after
// resolve, which needs the leading one.
static QString normalized(const QString& p)
{
    return p.split('\\', Qt::SkipEmptyParts).join('\\');
}

// The current key and path change only on success; a failed open leaves the previous key current.
// A key is created only when canCreate and write access are both set.
bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    const QString full = normalized(resolve(key));
    auto k = RegKey::open(root_, full, canCreate && write_, write_);
    if (!k)
        return false;
    key_ = std::move(k);
    path_ = full;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    const QString full = normalized(resolve(key));
    auto k = RegKey::open(root_, full, false, false);
    if (!k)
        return false;
    key_ = std::move(k);
    path_ = full;
    // This lasts beyond the current key: later OpenKey calls cannot create or write until
    // SetWriteAccess(true).
    write_ = false;
    return true;
}

void TRegistry::CloseKey()
{
    key_.reset();
    path_.clear();
}

bool TRegistry::KeyExists(const QString& key) const
{
    return RegKey::exists(root_, normalized(resolve(key)));
}

bool TRegistry::DeleteKey(const QString& key)
{
    return write_ && RegKey::remove(root_, normalized(resolve(key)), true);
}


QStringList TRegistry::GetKeyNames() const { return key_ ? key_->subKeyNames() : QStringList(); }
bool TRegistry::HasSubKeys() const { return key_ && key_->hasSubKeys(); }

bool TRegistry::ValueExists(const QString& name) const { return key_ && key_->valueExists(name); }

RegType TRegistry::GetDataType(const QString& name) const
{
    return key_ ? key_->valueType(name) : RegType::None;
}

int TRegistry::GetDataSize(const QString& name) const
{
    auto v = ReadValue(name);
    return v ? int(v->dataSize()) : -1;
}

QStringList TRegistry::GetValueNames() const { return key_ ? key_->valueNames() : QStringList(); }

bool TRegistry::DeleteValue(const QString& name) { return key_ && write_ && key_->deleteValue(name); }

std::optional<RegValue> TRegistry::ReadValue(const QString& name) const
{
    if (!key_)
        return std::nullopt;
    return key_->value(name);
}

// Gives the typed reads their key and raises when none is open, even for those that return an
// empty result for a missing value; name is used only in the message.
const RegKey& TRegistry::current(const QString& name) const
{
    if (!key_)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    return *key_;
}

QString TRegistry::ReadString(const QString& name) const
{
    auto v = current(name).value(name);
    if (!v)
        return {};
    if (v->type != RegType::String && v->type != RegType::ExpandString)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->text;
}

int32_t TRegistry::ReadInteger(const QString& name) const
{
    auto v = current(name).value(name);
    if (!v || v->type != RegType::DWord)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    // Keeps the 32-bit pattern, so a stored 0xFFFFFFFF reads as -1; WriteInteger makes the
    // opposite conversion.
    return int32_t(quint32(v->number));
}

bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) const
{
    auto v = current(name).value(name);
    if (!v)
        return {};
    if (v->type != RegType::Binary)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->bytes;
}

// The other write methods end here, so a missing key, missing write access and a refusal by the
// store raise the same exception.
void TRegistry::WriteValue(const QString& name, const RegValue& value)
{
    if (!key_ || !write_ || !key_->setValue(name, value))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    WriteValue(name, RegValue::string(value));
}

void TRegistry::WriteExpandString(const QString& name, const QString& value)
{
    WriteValue(name, RegValue::expandString(value));
}

void TRegistry::WriteInteger(const QString& name, int32_t value)
{
    WriteValue(name, RegValue::dword(quint32(value)));
}

void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& data)
{
    WriteValue(name, RegValue::binary(data));
}

} // namespace tessivo
