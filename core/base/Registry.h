#pragma once
// The registry class the program's settings code talks to: one current key
// under a root, paths absolute when they begin with '\' and relative to the
// current key otherwise, typed reads that raise on a missing or mistyped
// value where the class library did, writes that raise when they fail.

#include "platform/settings/SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace tessivo {

using platform::RegType;
using platform::RootKey;

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const QString& message);
};

class TRegistry {
public:
    explicit TRegistry(bool writeAccess = true);

    RootKey GetRootKey() const { return root_; }
    void SetRootKey(RootKey root);
    void SetWriteAccess(bool on) { write_ = on; }

    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool HasCurrentKey() const { return key_.has_value(); }
    QString CurrentPath() const { return path_; }

    bool KeyExists(const QString& key) const;
    bool DeleteKey(const QString& key);
    QStringList GetKeyNames() const;
    bool HasSubKeys() const;

    bool ValueExists(const QString& name) const;
    RegType GetDataType(const QString& name) const;
    int GetDataSize(const QString& name) const; // -1 when missing
    QStringList GetValueNames() const;
    bool DeleteValue(const QString& name);

    QString ReadString(const QString& name) const;          // "" when missing; raises on another type
    int32_t ReadInteger(const QString& name) const;         // raises when missing or not a DWORD
    bool ReadBool(const QString& name) const;               // ReadInteger != 0
    QByteArray ReadBinaryData(const QString& name) const;   // raises on another type; empty when missing
    std::optional<platform::RegValue> ReadValue(const QString& name) const;

    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int32_t value);
    void WriteBool(const QString& name, bool value);
    void WriteBinaryData(const QString& name, const QByteArray& data);
    void WriteValue(const QString& name, const platform::RegValue& value);

private:
    QString resolve(const QString& key) const;
    const platform::RegKey& current(const QString& name) const;

    RootKey root_ = RootKey::CurrentUser;
    bool write_;
    std::optional<platform::RegKey> key_;
    QString path_;
};

} // namespace tessivo
