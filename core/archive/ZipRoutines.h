#pragma once
// The ZIP routines of the add-on installer and the PDF writer's deflate with
// progress. The ZIP work runs over the archive reader: no password prompts,
// no messages, failure only in the results.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>

class QIODevice;

namespace tessivo {

// Bytes written so far by one extraction, after every block.
using TZipProgress = std::function<void(int64_t bytesWritten)>;

// Extracts every file entry whose full or leaf name matches spec (any case;
// "*" any run of characters, "?" one) into folder, flat under its plain leaf
// name, replacing files of that name (a link there is replaced, not
// followed). Encrypted, link and device entries are never written. True when
// at least one entry was extracted; written, when given, gets the names of
// the files written.
bool ExtractFromZip(const QString& archiveName, const QString& spec, const QString& folder,
                    const TZipProgress& progress = {}, QStringList* written = nullptr);

// Appends the names (folder parts kept) of the archive's file entries in
// archive order and returns their number; folders, links and encrypted
// entries are left out. 0, with nothing added, when the archive cannot be
// read to its end.
int ListZipEntries(const QString& archiveName, QStringList& list);

// Running byte total and a cancel flag the callback may set.
using TDeflateProgress = std::function<void(int64_t total, bool& cancel)>;

class EZlibError : public std::runtime_error {
public:
    explicit EZlibError(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// Deflates source from its start into target as one zlib stream (level 1,
// 64 KiB blocks), adding the bytes read to total and calling progress after
// every read. False when the callback cancels; target is then cut back to
// where it stood (it must be a buffer or a file). Throws EZlibError when
// zlib fails.
bool DeflateStreamWithProgress(QIODevice& source, QIODevice& target, int64_t& total,
                               const TDeflateProgress& progress = {});

} // namespace tessivo
