#pragma once
// A typed, hierarchical key/value store with the registry's semantics, kept in
// SQLite so that the program, the extension libraries in their hosts, the
// manager and the privileged worker can read and write it at the same time
// without losing or tearing a value.
//
// Roots: CurrentUser ($XDG_CONFIG_HOME/PDFTessivo/), LocalMachine
// (/etc/PDFTessivo/), and ClassesRoot, a view that reads
// CurrentUser\Software\Classes over LocalMachine\Software\Classes and writes to
// the per-user one. TESSIVO_CONFIG_ROOT moves the roots (and the per-user data
// folder) under one folder. Key and value names are case-insensitive and
// case-preserving; values keep the type they were written with.
//
// Views: the two shell libraries share class ids, so the store has two views
// of some keys, as Windows has for its 32-bit and 64-bit processes. The 64-bit
// view sees every key as written. The 32-bit view sees Software\Classes\CLSID
// (per-user and machine-wide, and so CLSID of the classes view) under
// Software\Classes\WOW6432Node\CLSID, and the machine's Software\<X> under
// Software\WOW6432Node\<X>; the program's own Software\PDFTessivo is never
// redirected. A key is opened in the view given, else in the module's default.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::platform {

enum class RootKey { CurrentUser, LocalMachine, ClassesRoot };

enum class RegistryView { View64 = 64, View32 = 32 };

// The view of this module (a program, or an extension library's own copy of
// this code) when none is named; View64 until set.
RegistryView defaultRegistryView();
void setDefaultRegistryView(RegistryView view);
// Where a key of a view lies in the store (root and path as written there):
// the path itself, or its redirected twin in the 32-bit view.
QString registryViewPath(RootKey root, const QString& path, RegistryView view);

// Numbers are the registry's type codes, so they can travel in .reg files.
enum class RegType : quint32 {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    DWord = 4,        // REG_DWORD
    MultiString = 7,  // REG_MULTI_SZ
    QWord = 11,       // REG_QWORD
};

struct RegValue {
    RegType type = RegType::None;
    QString text;       // String, ExpandString
    QStringList lines;  // MultiString
    quint64 number = 0; // DWord (low 32 bits), QWord
    QByteArray bytes;   // Binary

    static RegValue string(const QString& s) { RegValue v; v.type = RegType::String; v.text = s; return v; }
    static RegValue expandString(const QString& s) { RegValue v; v.type = RegType::ExpandString; v.text = s; return v; }
    static RegValue multiString(const QStringList& l) { RegValue v; v.type = RegType::MultiString; v.lines = l; return v; }
    static RegValue dword(quint32 n) { RegValue v; v.type = RegType::DWord; v.number = n; return v; }
    static RegValue qword(quint64 n) { RegValue v; v.type = RegType::QWord; v.number = n; return v; }
    static RegValue binary(const QByteArray& b) { RegValue v; v.type = RegType::Binary; v.bytes = b; return v; }

    // Size in bytes as the registry reports it (strings as UTF-16 with their terminators).
    qint64 dataSize() const;
    bool operator==(const RegValue& o) const;
};

// Where the roots live; computed from the environment on each call.
QString userConfigFolder();    // with trailing '/'
QString machineConfigFolder(); // with trailing '/'

class RegKey {
public:
    RegKey();
    ~RegKey();
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens a key; path segments are separated by '\' (or '/'); leading and
    // trailing separators are ignored; an empty path is the root itself.
    // With create, missing keys on the way are made. nullopt when the key does
    // not exist (and create is off) or the store cannot be opened or written.
    static std::optional<RegKey> open(RootKey root, const QString& path, bool create = false,
                                      bool writable = true, RegistryView view = defaultRegistryView());
    static bool exists(RootKey root, const QString& path, RegistryView view = defaultRegistryView());
    // Deletes a key; with recursive off it fails while the key has subkeys.
    static bool remove(RootKey root, const QString& path, bool recursive = true,
                       RegistryView view = defaultRegistryView());

    RootKey root() const;
    QString path() const; // as created (case kept), in its view
    RegistryView view() const;

    bool valueExists(const QString& name) const;
    std::optional<RegValue> value(const QString& name) const;
    RegType valueType(const QString& name) const; // None when missing
    bool setValue(const QString& name, const RegValue& v);
    bool deleteValue(const QString& name);
    QStringList valueNames() const;  // in the order the values were first written
    QStringList subKeyNames() const; // in name order (case-insensitive)
    bool hasSubKeys() const;

    // Typed conveniences: nullopt when missing or of another type.
    std::optional<QString> readString(const QString& name) const; // String or ExpandString
    std::optional<quint32> readDWord(const QString& name) const;
    std::optional<quint64> readQWord(const QString& name) const;
    std::optional<QByteArray> readBinary(const QString& name) const;
    std::optional<QStringList> readMultiString(const QString& name) const;
    bool writeString(const QString& name, const QString& s) { return setValue(name, RegValue::string(s)); }
    bool writeDWord(const QString& name, quint32 n) { return setValue(name, RegValue::dword(n)); }
    bool writeQWord(const QString& name, quint64 n) { return setValue(name, RegValue::qword(n)); }
    bool writeBinary(const QString& name, const QByteArray& b) { return setValue(name, RegValue::binary(b)); }

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Closes every cached database connection (tests that move TESSIVO_CONFIG_ROOT).
void resetSettingsStoreConnections();

} // namespace tessivo::platform
