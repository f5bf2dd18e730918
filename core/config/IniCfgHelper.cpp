/*
 * Gives the tool windows one settings interface over a registry key or an in-memory INI file. The
 * constructor creates one of the two backends and binds the public function members to it, while
 * the typed readers and writers test ini_ on each call and use reg_ otherwise. The INI side tracks
 * its open key in currentSection_, which OpenKey and OpenKeyReadOnly set and CloseKey clears; the
 * registry side leaves that to TRegistry. A key therefore has to be opened before values are read
 * or written.
 */
#include "core/config/IniCfgHelper.h"

namespace tessivo {

// The prefix is 10 characters long and is matched without regard to case; a path lacking it is
// converted from its first character. One trailing backslash is dropped before the rest become
// underscores, so "A_B" joined with "\C" gives "A_B_C", but joined with "C" gives "A_BC".
QString TINIRegistry::KeyToSection(const QString& keyPath)
{
    QString s = keyPath;
    if (s.toLower().startsWith(QLatin1String("\\software\\")))
        s.remove(0, 10);
    if (s.endsWith('\\'))
        s.chop(1);
    s.replace('\\', '_');
    return s;
}

// The root path is recorded but not opened, so the caller still has to open a key. writeAccess has
// no effect on the INI backend.
TINIRegistry::TINIRegistry(const QString& iniFileName, const QString& rootPath, bool useIniFile,
                           bool writeAccess)
    : useIniFile_(useIniFile)
{
    if (useIniFile) {
        ini_ = std::make_unique<TMemIniFile>(iniFileName);
        rootPath_ = KeyToSection(rootPath);
        bindIni();
    } else {
        reg_ = std::make_unique<TRegistry>(writeAccess);
        rootPath_ = rootPath;
        bindRegistry();
    }
}

std::unique_ptr<TINIRegistry> TINIRegistry::CreateDefault()
{
    return std::make_unique<TINIRegistry>(QString(), QString(), false, true);
}

TINIRegistry::~TINIRegistry()
{
    // Writes to the INI backend stay in memory until this call, so the object's lifetime decides
    // when they reach the file.
    if (ini_)
        ini_->UpdateFile();
}

void TINIRegistry::SetRootKey(RootKey root)
{
    if (reg_)
        reg_->SetRootKey(root);
}

void TINIRegistry::bindIni()
{
    // The lambdas hold this and the raw backend pointer; that works because the class cannot be
    // copied and owns the backend as long as the lambdas.
    TMemIniFile* ini = ini_.get();
    ReadBoolRaw = [this, ini](const QString& n) { return ini->ReadBool(currentSection_, n, false); };
    ReadIntegerRaw = [this, ini](const QString& n) { return ini->ReadInteger(currentSection_, n, 0); };
    // The key is appended to the current section, so a second open without CloseKey nests: "A_B"
    // and "\Software\C" become "A_B_Software_C". A failed open leaves the current section as it
    // was.
    OpenKeyReadOnly = [this, ini](const QString& key) {
        const QString section = KeyToSection(currentSection_ + key);
        if (!ini->SectionExists(section))
            return false;
        currentSection_ = section;
        return true;
    };
    OpenKey = [this, ini](const QString& key, bool canCreate) {
        const QString section = KeyToSection(currentSection_ + key);
        if (!ini->SectionExists(section) && !canCreate)
            return false;
        // With canCreate a missing section merely becomes current; nothing is added to the INI
        // here.
        currentSection_ = section;
        return true;
    };
    CloseKey = [this] { currentSection_.clear(); };
    ValueExists = [this, ini](const QString& n) { return ini->ValueExists(currentSection_, n); };
    GetDataType = [](const QString&) { return RegType::String; };
    ReadStringRaw = [this, ini](const QString& n) { return ini->ReadString(currentSection_, n, QString()); };
    WriteString = [this, ini](const QString& n, const QString& v) { ini->WriteString(currentSection_, n, v); };
    WriteBool = [this, ini](const QString& n, bool v) { ini->WriteBool(currentSection_, n, v); };
    DeleteValue = [this, ini](const QString& n) {
        ini->DeleteKey(currentSection_, n);
        return true;
    };
}

void TINIRegistry::bindRegistry()
{
    TRegistry* reg = reg_.get();
    // A value that is not a DWord yields false, so ReadBool returns false for it even when its
    // default is true.
    ReadBoolRaw = [reg](const QString& n) {
        return reg->GetDataType(n) == RegType::DWord && reg->ReadInteger(n) != 0;
    };
    ReadIntegerRaw = [reg](const QString& n) { return reg->ReadInteger(n); };
    OpenKeyReadOnly = [reg](const QString& key) { return reg->OpenKeyReadOnly(key); };
    OpenKey = [reg](const QString& key, bool canCreate) {
        // Creating needs write access, so this overrides a store made with writeAccess false, and
        // nothing here switches it back.
        if (canCreate)
            reg->SetWriteAccess(true);
        return reg->OpenKey(key, canCreate);
    };
    CloseKey = [reg] { reg->CloseKey(); };
    ValueExists = [reg](const QString& n) { return reg->ValueExists(n); };
    GetDataType = [reg](const QString& n) { return reg->GetDataType(n); };
    ReadStringRaw = [reg](const QString& n) { return reg->ReadString(n); };
    // Unlike WriteInteger, the bound writers catch nothing: a registry exception reaches the
    // caller.
    WriteString = [reg](const QString& n, const QString& v) { reg->WriteString(n, v); };
    WriteBool = [reg](const QString& n, bool v) { reg->WriteBool(n, v); };
    DeleteValue = [reg](const QString& n) { return reg->DeleteValue(n); };
}

bool TINIRegistry::ReadBool(const QString& name, bool def)
{
    if (ini_)
        return ini_->ReadBool(currentSection_, name, def);
    try {
        if (reg_->ValueExists(name))
            return ReadBoolRaw(name);
    } catch (const ERegistryException&) {
    }
    return def;
}

QString TINIRegistry::ReadString(const QString& name, const QString& def, bool defaultWhenEmpty)
{
    QString result = def;
    if (ini_) {
        result = ini_->ReadString(currentSection_, name, def);
    } else {
        try {
            if (reg_->ValueExists(name))
                result = reg_->ReadString(name);
        } catch (const ERegistryException&) {
        }
    }
    // Without defaultWhenEmpty a stored empty string is returned as it is, which lets callers tell
    // it from a missing value.
    if (defaultWhenEmpty && result.isEmpty())
        result = def;
    return result;
}

int32_t TINIRegistry::ReadInteger(const QString& name, int32_t def)
{
    if (ini_)
        return ini_->ReadInteger(currentSection_, name, def);
    try {
        if (reg_->ValueExists(name))
            return reg_->ReadInteger(name);
    } catch (const ERegistryException&) {
    }
    return def;
}

void TINIRegistry::WriteInteger(const QString& name, int32_t value)
{
    if (ini_) {
        ini_->WriteInteger(currentSection_, name, value);
        return;
    }
    try {
        reg_->WriteInteger(name, value);
    } catch (const ERegistryException&) {
    }
}

int32_t TINIRegistry::ReadIntegerInRange(const QString& name, int32_t def, int32_t minimum,
                                         int32_t maximum)
{
    // The default is clamped too: a missing value with default 0 and range 1 to 10 gives 1.
    int32_t v = ReadInteger(name, def);
    if (v < minimum)
        v = minimum;
    if (v > maximum)
        v = maximum;
    return v;
}

// Returns what the stream's write reports, or 0 when the value is missing, empty or unreadable, in
// which case the stream is left untouched.
qint64 TINIRegistry::ReadBinaryStream(const QString& name, QIODevice& stream)
{
    QByteArray data;
    if (ini_) {
        data = ini_->ReadBinary(currentSection_, name);
    } else {
        try {
            if (reg_->GetDataSize(name) > 0)
                data = reg_->ReadBinaryData(name);
        } catch (const ERegistryException&) {
            return 0;
        }
    }
    if (data.isEmpty())
        return 0;
    return stream.write(data);
}

void TINIRegistry::WriteBinaryStream(const QString& name, QIODevice& stream)
{
    // Reads from the stream's current position, so a caller that has just filled the stream must
    // rewind it first.
    const QByteArray data = stream.readAll();
    if (ini_) {
        ini_->WriteBinary(currentSection_, name, data);
        return;
    }
    try {
        reg_->WriteBinaryData(name, data);
    } catch (const ERegistryException&) {
    }
}

} // namespace tessivo
