#pragma once
// Remembered passwords of PDF files: the file "PStore.dat" in the per-user
// data folder, shared with the shell-extension libraries. Its text is lines
// of name "=" password (both UTF-8), each ended by CR LF, enciphered as a
// whole with RC4 under the store key (a setting; its default is the key the
// store always had). The file is created readable by its owner only. A
// save merges with what other processes saved since this one loaded, under
// a lock: for the same name the newest save wins, nothing else is lost.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace tessivo::pdf {

// Where the store key lives, and its default.
inline constexpr const char* PasswordStoreKeyPath = "\\Software\\PDFTessivo\\PasswordStore";
inline constexpr const char* PasswordStoreKeyValue = "Key";
QByteArray DefaultPasswordStoreKey();
// The key from the settings (binary value), or the default.
QByteArray PasswordStoreKey();

class TPDFPasswordManager {
public:
    // storeFileName empty: the per-user data folder + "PStore.dat". Loads it.
    explicit TPDFPasswordManager(const QString& storeFileName = QString());
    // Saves when Modified.
    ~TPDFPasswordManager();
    TPDFPasswordManager(const TPDFPasswordManager&) = delete;
    TPDFPasswordManager& operator=(const TPDFPasswordManager&) = delete;

    // The password remembered for a file name (letter case ignored), or "".
    QString GetPassword(const QString& fileName) const;
    // Replaces the password of the name, or adds a line; Modified := true.
    void SetPassword(const QString& fileName, const QString& password);

    int Count() const { return int(entries_.size()); }
    const QString& Name(int index) const { return entries_.at(size_t(index)).first; }
    const QString& Value(int index) const { return entries_.at(size_t(index)).second; }

    // Writes the store, merged with the file as it is now. False (and one
    // message) when it cannot be read back or written.
    bool Save();
    // False when the file exists and could not be read (said in one message).
    bool LoadSucceeded() const { return loaded_; }

    bool Modified = false;
    QString StoreFileName;

    // The store's bytes for a list of entries, and back.
    static QByteArray Encode(const std::vector<std::pair<QString, QString>>& entries, const QByteArray& key);
    static std::vector<std::pair<QString, QString>> Decode(const QByteArray& bytes, const QByteArray& key);

private:
    bool readFile(std::vector<std::pair<QString, QString>>& entries, bool& exists) const;

    std::vector<std::pair<QString, QString>> entries_;
    // Names set by this process, in order, with their passwords.
    std::vector<std::pair<QString, QString>> changes_;
    bool loaded_ = true;
};

// The process's store, made (and loaded) on first use and saved when the
// process ends.
TPDFPasswordManager& PasswordManager();
// Saves the process's store now when it was changed; true when nothing was
// lost.
bool FlushPasswordStore();
// Forgets the process's store without saving (tests moving the data folder).
void ResetPasswordManager();

// Sets the one entry without a file name.
void AddPasswordToStore(const QString& password);

} // namespace tessivo::pdf
