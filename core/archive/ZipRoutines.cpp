/*
 * Extracts and lists the files of a ZIP archive through TArchiveReader, and compresses one device
 * into another with zlib. Both archive functions walk the headers in order and pass over whatever
 * is not a plain, unencrypted file. Extraction puts its files straight into one folder, without
 * the archive's subfolders, and lands them as a batch after the walk. Compression is independent
 * of that: it returns false when cancelled and throws EZlibError when zlib or a write fails.
 */
#include "core/archive/ZipRoutines.h"

#include "core/archive/ArchiveReader.h"
#include "core/files/FileUtils.h"
#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <vector>
#include <zlib.h>

namespace tessivo {

namespace {

// "*" any run (separators too), "?" one character; both texts case-folded.
bool wildcardMatch(const QString& text, const QString& pattern)
{
    // Greedy with one retry point: star is the last "*" seen and mark the text position where its
    // run ends. For "aab" against "*ab", the first "a" matches, the second fails against "b", so
    // mark moves to 1 and "ab" matches from there.
    qsizetype t = 0, p = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            // Lets the last "*" take one more character and tries the rest again. Earlier stars
            // need no retry, as the last one can absorb any difference.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QString lastPart(const QString& name)
{
    // With no separator both searches give -1, and mid(0) returns the whole name.
    const qsizetype i = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(i + 1);
}

} // namespace

bool ExtractFromZip(const QString& archiveName, const QString& spec, const QString& folder,
                    const TZipProgress& progress, QStringList* written)
{
    if (spec.isEmpty() || folder.isEmpty() || !IsFolderW(folder))
        return false;
    const QString pattern = spec.toCaseFolded();
    const QString base = IncludeTrailingBackslashW(folder);
    TArchiveReader reader(TArchiveFormats::Zip);
    if (!reader.Open(archiveName))
        return false;
    int64_t bytes = 0;
    // The entries land together: each one complete, flushed with the rest.
    TSafeOutputBatch batch;
    TArchiveEntry entry;
    while (reader.Next(entry)) {
        if (!entry.IsFile || entry.IsEncrypted)
            continue;
        // The last part is tried too, so that "a.txt" finds "docs/a.txt", which the full name
        // alone would not match.
        if (!wildcardMatch(entry.Name.toCaseFolded(), pattern) &&
            !wildcardMatch(lastPart(entry.Name).toCaseFolded(), pattern))
            continue;
        const QString leaf = SafeLeafName(entry.Name);
        if (leaf.isEmpty())
            continue;
        TArchiveReader* r = &reader;
        // The output lives only inside this lambda, so it is gone before the next entry starts. If
        // it cannot open or commit, the reader's error stays None and the loop goes on.
        const bool ok = [&] {
            TSafeOutputOptions options;
            options.replaceLink = true;
            options.batch = &batch;
            TSafeOutputFile out(base + leaf, options);
            if (!out.Open())
                return false;
            const bool read = r->ReadData([&](const char* data, int64_t size) {
                if (!out.Write(data, size))
                    return false;
                // Runs on across all entries, so progress sees one growing total.
                bytes += size;
                if (progress)
                    progress(bytes);
                return true;
            });
            return read && out.Commit();
        }();
        if (!ok && reader.Error() != TArchiveError::WriteFailed && reader.Error() != TArchiveError::None)
            break; // the archive itself or a limit stops the run
    }
    // Reached after a broken-off run too: true means that at least one file landed, not that every
    // match did.
    batch.Land();
    if (written)
        *written += batch.Landed();
    return !batch.Landed().isEmpty();
}

int ListZipEntries(const QString& archiveName, QStringList& list)
{
    TArchiveReader reader(TArchiveFormats::Zip);
    if (!reader.Open(archiveName))
        return 0;
    QStringList found;
    TArchiveEntry entry;
    while (reader.Next(entry))
        if (entry.IsFile && !entry.IsEncrypted)
            found << entry.Name;
    // The caller's list is touched only after a complete walk. A failure gives 0, as does an
    // archive without matching files.
    if (reader.Error() != TArchiveError::None)
        return 0;
    list += found;
    return int(found.size());
}

EZlibError::EZlibError(int code)
    : std::runtime_error(std::string("zlib error ") + std::to_string(code)), m_code(code)
{
}

bool DeflateStreamWithProgress(QIODevice& source, QIODevice& target, int64_t& total,
                               const TDeflateProgress& progress)
{
    constexpr int kBlock = 64 * 1024;
    z_stream z{};
    int rc = deflateInit(&z, 1);
    if (rc != Z_OK)
        throw EZlibError(rc);
    // Made only after deflateInit succeeded, so zlib's memory is released on every way out,
    // exceptions included.
    struct Release {
        z_stream* z;
        ~Release() { deflateEnd(z); }
    } release{&z};

    // Output starts at the target's current position, and a cancel cuts back to this point,
    // keeping what was there before.
    const qint64 start = target.pos();
    std::vector<char> in(kBlock), out(kBlock);
    bool cancel = false;
    auto readBlock = [&] {
        const qint64 n = source.read(in.data(), kBlock);
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(n > 0 ? n : 0);
        // Counts uncompressed bytes on top of the caller's value, which is not reset here.
        total += z.avail_in;
        if (progress)
            progress(total, cancel);
    };
    auto writeOut = [&](size_t n) {
        if (n > 0 && target.write(out.data(), qint64(n)) != qint64(n))
            throw EZlibError(Z_ERRNO);
    };
    auto cutBack = [&] {
        if (auto* file = qobject_cast<QFileDevice*>(&target)) {
            file->resize(start);
            file->seek(start);
        } else if (auto* buffer = qobject_cast<QBuffer*>(&target)) {
            buffer->buffer().truncate(start);
            buffer->seek(start);
        }
    };

    // The source is compressed from its beginning, wherever it stood.
    source.seek(0);
    readBlock();
    while (z.avail_in > 0 && !cancel) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = kBlock;
        rc = deflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress; the stream is still usable.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EZlibError(rc);
        writeOut(kBlock - z.avail_out);
        // Refills only when zlib has taken the whole block, since reading overwrites the buffer
        // that next_in points into.
        if (z.avail_in == 0)
            readBlock();
    }
    // Progress also runs for the final empty read, so a cancel there is still honoured before the
    // stream is finished.
    if (cancel) {
        cutBack();
        return false;
    }
    // zlib may hold more pending output than one block, so finishing repeats with a fresh buffer
    // until Z_STREAM_END. An empty source comes straight here and still yields a valid, empty zlib
    // stream.
    do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = kBlock;
        rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw EZlibError(rc);
        writeOut(kBlock - z.avail_out);
    } while (rc != Z_STREAM_END);
    return true;
}

} // namespace tessivo
