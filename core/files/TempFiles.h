#pragma once
// Temporary files and free output names. Temporary files are created at once
// (exclusively, mode 0600) under unpredictable names, so no other process can
// slip a file or a link in between choosing a name and using it.

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tessivo {

class ETempFileNameError : public std::runtime_error {
public:
    ETempFileNameError() : std::runtime_error("Failed to find an available temporary file name") {}
};

// The user's own temporary folder ("PDFTessivo-<uid>" in the system's
// temporary folder, mode 0700, owned by the user), with a trailing '/'.
// Empty when it cannot be made safe.
QString GetTempFolder();

// Creates an empty file named folder of path + [prefix] + "Vesk" + eight random
// upper-case hexadecimal digits + extension, and returns its name; the caller
// opens and overwrites it. An empty folder part gives an empty result. Throws
// ETempFileNameError when no file could be created within 1001 attempts.
QString GetUniqueTempFileName(const QString& path, const QString& extension,
                              const QString& prefix = QString());

// True when a file can be created in the folder of path (the text before the
// first '<' when it holds one, else its folder part).
bool IsDirectoryWritable(const QString& path);
bool IsDirectoryWritableW(const QString& path);

// base without its extension, suffix added unless already its extension, then
// ".pdf"; numbered "[1]", "[2]", ... until the name is free. Empty when no free
// name is found. taken, when given, also counts names as not free that have
// nothing under them yet (outputs of the same run still to land).
QString GetUniquePDFFileName(const QString& base, const QString& suffix,
                             const std::function<bool(const QString&)>& taken = {});
// The name when free; else name + "[n]" + extension for the first free n.
// Empty when no free name is found.
QString MakeUniqueFileName(const QString& name);

// Files to delete; a line may also ask for its folder to go once empty.
class TTemporaryFilesList {
public:
    TTemporaryFilesList() = default;
    ~TTemporaryFilesList();
    TTemporaryFilesList(const TTemporaryFilesList&) = delete;
    TTemporaryFilesList& operator=(const TTemporaryFilesList&) = delete;

    int Add(const QString& name, bool removeFolder = false);
    int Count() const { return int(lines_.size()); }
    QString operator[](int index) const { return lines_.at(size_t(index)).name; }
    int IndexOf(const QString& name) const;

    // Deletes the file (clearing read-only when needed) and then the line.
    bool DeleteEntry(int index);
    void Delete(int index) { DeleteEntry(index); }
    // Lines whose files cannot be deleted stay.
    void Clear();
    // Drops the line, keeps the file.
    void RemoveEntry(int index);

private:
    struct Line {
        QString name;
        bool removeFolder = false;
    };
    std::vector<Line> lines_;
};

} // namespace tessivo
