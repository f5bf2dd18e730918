#pragma once
// TQuorZipUnZip: the archive helper of the comic-book pictures and the image
// extraction. It tells an archive's kind from its name, lists the entries
// whose extensions are wanted (also inside archives nested in it, named by
// the chain of entry names joined with "|", outer first), extracts single
// entries and deletes what it extracted.
//
// Every kind runs over the one archive reader (libarchive); no archiver
// program is started, so no entry name can reach a command line. Extracted
// temporary files live in the helper's own folder (made private under
// GetTempFolder() on first need) under unpredictable names, and the folder
// goes with the helper.
//
// Listing and extraction never throw: they answer 0 or false and
// LastError() says why (a limit, a damaged archive, ACE).

#include "core/archive/ArchiveReader.h"
#include "core/files/TempFiles.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tessivo::imaging {

// The archives the helper opens by default.
inline constexpr const char* DefaultArchiveExtensions =
    ".zip.rar.ace.7z.pdz.gz.gzip.Z.bz2.tar.cpio.rpm.deb.tar.gz.tar.bz2.tar.Z";
// Comic books and ZIP-packaged documents.
inline constexpr const char* ComicBookArchiveExtensions = ".cbr.cbz.cb7.cbt.cba.epub.xps.oxps.docx.pptx.xlsx";

enum TArchiveKind { akNone = 0, akZip = 1, akRar = 2, akAce = 3, akSevenZip = 4, akTar = 5 };

// The kind of fileName when its extension is in extensions (any case); the
// rules of TQuorZipUnZip::GetArchiveKind.
int ArchiveKindOf(const QString& fileName, const QString& extensions);

class TQuorZipUnZip {
public:
    // Asked between entries; true stops the listing.
    using TCancelCallback = std::function<bool()>;

    // maxDepth is how deep nested archives are followed below the outer
    // one, at most the limits' depth (3).
    TQuorZipUnZip(bool uniqueNames, int maxDepth);
    ~TQuorZipUnZip();
    TQuorZipUnZip(const TQuorZipUnZip&) = delete;
    TQuorZipUnZip& operator=(const TQuorZipUnZip&) = delete;

    // Dotted list of the archive extensions GetArchiveKind accepts.
    void SetSupportedExtensions(const QString& list);
    QString SupportedExtensions() const { return m_extensions; }
    // 0 none, 1 ZIP family, 2 RAR, 3 ACE, 4 7-Zip, 5 tar family.
    int GetArchiveKind(const QString& fileName) const;

    // Appends prefix + name of every listed file entry whose lower-cased
    // extension is in wanted, and the entries of nested archives down to
    // MaxDepth; returns how many were appended (tags, when given, gets tag
    // once per name). 0 with nothing appended when the archive cannot be
    // listed or a limit is passed.
    int ListArchive(const QString& archive, QStringList& list, const QString& prefix, qintptr tag,
                    const QString& wanted, int depth, QList<qintptr>* tags = nullptr);
    // Extracts entry ("outer|inner" for nested ones). Without a folder into
    // the helper's folder under a new name, deleted later by the helper; the
    // same entry asked again answers the same file without extracting. With
    // a folder into it under the entry's plain leaf name (a unique name with
    // UniqueNames), the file then the caller's.
    bool ExtractEntry(const QString& archive, const QString& entry, QString& extractedName,
                      const QString& folder = {});
    // Extracts entry into folder under its plain leaf name, replacing a file
    // (or link) of that name.
    bool ExtractTo(const QString& archive, const QString& entry, const QString& folder);
    void ClearTemporaryFiles();
    void DeleteTemporaryFile(const QString& name);

    void SetCancelCallback(TCancelCallback callback) { m_cancel = std::move(callback); }
    // The helper's own folder with a trailing '/', made on first need; empty
    // when no private folder can be made.
    QString TempFolder();
    QString LastError() const { return m_lastError; }
    // The limits every call counts against (tests make them small).
    void SetLimits(const TArchiveLimits& limits);
    const TArchiveLimits& Limits() const { return m_budget->Limits(); }
    int64_t BytesExtracted() const { return m_budget->Produced(); }

    bool UniqueNames = false;
    int MaxDepth = 0;
    QString LastUniqueName;

private:
    int nestedKind(const QString& name) const;
    int listArchive(const QString& archive, int kind, QStringList& list, const QString& prefix,
                    qintptr tag, const QString& wanted, int depth, QList<qintptr>* tags);
    bool extractEntry(const QString& archive, int kind, const QString& entry, QString& extractedName,
                      const QString& folder, int depth);
    // Writes the file entry named entry of archive to target; a private
    // target is a file the helper just made in its own folder.
    bool extractOne(const QString& archive, int kind, const QString& entry, const QString& target,
                    bool privateTarget = false);
    bool failWith(const QString& message);

    QString m_extensions;
    QString m_tempFolder;
    bool m_tempFolderTried = false;
    TTemporaryFilesList m_temporaryFiles;
    // (archive, entry) -> temporary file already extracted
    std::map<std::pair<QString, QString>, QString> m_extracted;
    std::shared_ptr<TArchiveBudget> m_budget;
    // The archive read last, kept open: entries asked in archive order are
    // found by reading on instead of from the start.
    std::unique_ptr<TArchiveReader> m_reader;
    int m_readerKind = 0;
    TCancelCallback m_cancel;
    QString m_lastError;
    bool m_limitHit = false; // the last failure was a limit: the whole call fails
};

} // namespace tessivo::imaging
