#pragma once
// One settings API for the tool windows over two backends chosen once when
// the store is made: a key of the settings store, or an INI file held in
// memory in which key paths become section names.

#include "core/base/MemIniFile.h"
#include "core/base/Registry.h"

#include <QIODevice>
#include <functional>
#include <memory>

namespace tessivo {

class TINIRegistry {
public:
    TINIRegistry(const QString& iniFileName, const QString& rootPath, bool useIniFile,
                 bool writeAccess = true);
    static std::unique_ptr<TINIRegistry> CreateDefault();
    ~TINIRegistry();
    TINIRegistry(const TINIRegistry&) = delete;
    TINIRegistry& operator=(const TINIRegistry&) = delete;

    void SetRootKey(RootKey root);

    bool ReadBool(const QString& name, bool def);
    QString ReadString(const QString& name, const QString& def, bool defaultWhenEmpty = false);
    int32_t ReadInteger(const QString& name, int32_t def);
    void WriteInteger(const QString& name, int32_t value);
    int32_t ReadIntegerInRange(const QString& name, int32_t def, int32_t minimum, int32_t maximum);
    qint64 ReadBinaryStream(const QString& name, QIODevice& stream);
    void WriteBinaryStream(const QString& name, QIODevice& stream);

    // The backend's primitives, bound when the store is made.
    std::function<bool(const QString&)> ReadBoolRaw;
    std::function<int32_t(const QString&)> ReadIntegerRaw;
    std::function<bool(const QString&)> OpenKeyReadOnly;
    std::function<bool(const QString&, bool)> OpenKey;
    std::function<void()> CloseKey;
    std::function<bool(const QString&)> ValueExists;
    std::function<RegType(const QString&)> GetDataType;
    std::function<QString(const QString&)> ReadStringRaw;
    std::function<void(const QString&, const QString&)> WriteString;
    std::function<void(const QString&, bool)> WriteBool;
    std::function<bool(const QString&)> DeleteValue;

    bool UseIniFile() const { return useIniFile_; }
    const QString& RootPath() const { return rootPath_; }
    const QString& CurrentSection() const { return currentSection_; }
    TMemIniFile* IniFile() const { return ini_.get(); }
    TRegistry* Registry() const { return reg_.get(); }

    // "\Software\A\B\" -> "A_B"
    static QString KeyToSection(const QString& keyPath);

private:
    void bindIni();
    void bindRegistry();

    std::unique_ptr<TMemIniFile> ini_;
    std::unique_ptr<TRegistry> reg_;
    QString currentSection_;
    QString rootPath_;
    bool useIniFile_;
};

} // namespace tessivo
