// Scripting.FileSystemObject, the subset scripts use to list, read, write
// and copy files. Everything runs with the process's own rights: no call
// changes a mode or an owner. Outputs go through the safe-output helper, so
// a name that is a symbolic link is replaced by the new file, never written
// through, and an interrupted write leaves the old file. Paths use '/';
// a drive-letter path is "Path not found". Members outside the subset answer
// 5 "'Name' is not available in this build".

#include "scripting/runtime/ScriptRuntime.h"

#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessivo::scripting::runtime {

namespace fso_detail {

using platform::com::ComPtr;

// 65536 bytes: the unit for copying and for filling a stream's read buffer, and the size at which
// buffered output is written on.
constexpr qint64 kChunk = 1 << 16;

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// Raises a script error with its standard text and, where given, the name it concerns, as in
// "text: 'name'". The return value is the failed HRESULT for the handler to return.
HRESULT raise(MemberCall& c, int number, const QString& about = QString())
{
    QString text = runtimeErrorText(number);
    if (!about.isEmpty())
        text += QStringLiteral(": '%1'").arg(about);
    return c.raiseNumber(number, text);
}

// The script error of an errno from an operation on a file (missing file
// 53) or on a folder's contents (missing folder 76).
int numberOfErrno(int error, bool aboutFile)
{
    // Codes without a case of their own, such as EIO and EXDEV, end as an invalid call. ECANCELED
    // must be handled before this point, as transfer does, or an abort would look like a script
    // error.
    switch (error) {
    case ENOENT: return aboutFile ? rtFileNotFound : rtPathNotFound;
    case ENOTDIR: return rtPathNotFound;
    case EEXIST: return rtFileExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR: return rtPermissionDenied;
    case ENOMEM: return rtOutOfMemory;
    default: return rtInvalidCall;
    }
}

bool isDrivePath(const QString& p)
{
    // Matches a letter and colon followed by a slash, a backslash or the end, and anything that
    // starts with two backslashes. "C:" and "C:\x" match; "a:b" does not and counts as an ordinary
    // name.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:([\\\\/]|$)|^\\\\\\\\"));
    return drive.match(p).hasMatch();
}

// The absolute, cleaned name of a script's path; false for a drive-letter
// path or an empty one.
bool resolve(const QString& p, QString* out)
{
    // A null character is refused because system calls end a name there and would act on a shorter
    // path than the script gave. The output is left untouched on failure.
    if (p.isEmpty() || isDrivePath(p) || p.contains(QChar(0)))
        return false;
    *out = QDir::cleanPath(QDir::current().absoluteFilePath(p));
    return true;
}

// Other covers what exists but is neither a regular file nor a folder, for example a pipe or a
// device. None means that stat failed, whether the name is missing, is a link to nothing or cannot
// be reached.
enum class Kind { None, File, Folder, Other };

Kind kindOf(const QString& path)
{
    struct stat st {};
    // stat follows links, so a link to a file counts as a file and a link to a folder as a folder.
    // Code that must treat the link itself uses lstat.
    if (::stat(enc(path).constData(), &st) != 0)
        return Kind::None;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

bool hasWildcard(const QString& name) { return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')); }

// The last part of a path, worked out from the text alone. "/a/b/" gives "b", since closing
// slashes are dropped first; "b" has no slash, so the index -1 plus 1 keeps the whole name; "/"
// has no name and gives an empty text.
QString fileNameOf(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return QString();
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// The text before the last part: "/a/b/" gives "/a", "/a" gives "/", and a bare "b" gives an empty
// text because it names no folder.
QString parentOf(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

// Names in a folder in byte order of their UTF-8 names: one order on every
// machine. files: regular files (links followed), else folders.
QStringList listFolder(const QString& folder, bool files, const QString& pattern = QString())
{
    QDir dir(folder);
    // Hidden and system entries are asked for too, so dot files are listed. What is neither wanted
    // kind, such as a broken link, falls out at the kind test below.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::vector<QByteArray> picked;
    const QByteArray pat = enc(pattern);
    for (const QString& n : names) {
        const Kind k = kindOf(dir.filePath(n));
        if (files ? k != Kind::File : k != Kind::Folder)
            continue;
        const QByteArray bytes = enc(n);
        // Without flags, '*' also matches a leading dot, so "*.txt" picks up ".a.txt". The
        // comparison is on encoded bytes and respects case.
        if (!pattern.isEmpty() && ::fnmatch(pat.constData(), bytes.constData(), 0) != 0)
            continue;
        picked.push_back(bytes);
    }
    // Byte order puts "Z" before "a", and both before names that start with a non-ASCII letter,
    // whatever the locale.
    std::sort(picked.begin(), picked.end());
    QStringList out;
    for (const QByteArray& b : picked)
        out << QFile::decodeName(b);
    return out;
}

// ---- Copying and moving

// Copies a file through the safe-output helper. errno or 0.
int copyOne(const QString& source, const QString& target, bool overwrite)
{
    // Copying a file onto itself is refused. EACCES becomes "permission denied" in numberOfErrno.
    if (IsSameFile(source, target))
        return EACCES;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return errno ? errno : ENOENT;
    TSafeOutputOptions options;
    options.mustNotExist = !overwrite;
    options.replaceLink = true;
    TSafeOutputFile out(target, options);
    // Reports an existing target before the output is opened; mustNotExist hands the same rule to
    // the helper for the time after this check.
    if (!overwrite && QFileInfo(target).exists())
        return EEXIST;
    if (!out.Open())
        return out.Error();
    QByteArray buffer;
    qint64 copied = 0;
    // An empty read means either the end or a failure, which the check after the loop tells apart.
    // The early returns inside the loop skip Commit, so a partial copy does not take the target's
    // name.
    while (!(buffer = in.read(kChunk)).isEmpty()) {
        // Asked once per chunk, so a stopped script does not have to wait for a large copy to
        // finish.
        if (scriptAbortRequested())
            return ECANCELED;
        if (!out.Write(buffer))
            return out.Error();
        copied += buffer.size();
    }
    // The byte count must also match the source's present size, so a file that grew or shrank
    // during the copy is an error and not committed.
    if (in.error() != QFileDevice::NoError || copied != in.size())
        return EIO;
    if (!out.Commit())
        return out.Error();
    return 0;
}

// Renames without replacing; across file systems a checked copy, then the
// source goes. errno or 0.
int moveOne(const QString& source, const QString& target)
{
    // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename.
    // A separate check beforehand would leave a gap in which another process could create the
    // file.
    if (::renameat2(AT_FDCWD, enc(source).constData(), AT_FDCWD, enc(target).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // The copy below is for a target on another file system only; other failures go back to the
    // caller as they are.
    if (errno != EXDEV)
        return errno;
    struct stat before {};
    if (::lstat(enc(source).constData(), &before) != 0)
        return errno;
    // lstat describes the name itself, so symbolic links and folders are not moved across file
    // systems. They keep the EXDEV error, which the script sees as an invalid call.
    if (!S_ISREG(before.st_mode))
        return EXDEV;
    if (const int e = copyOne(source, target, false))
        return e;
    // The new file's size is compared with the one taken before the copy, and the source is
    // removed last. A failure up to that point leaves the source in place; if the removal itself
    // fails, both files exist.
    struct stat after {};
    if (::stat(enc(target).constData(), &after) != 0 || after.st_size != before.st_size)
        return EIO;
    if (::unlink(enc(source).constData()) != 0)
        return errno;
    return 0;
}

// The sources a name with wildcards in its last part stands for (files
// only), or the name itself.
int expandSources(const QString& source, QStringList* out)
{
    // The return value is a script error number or 0, not an errno. A name without wildcards is
    // passed on unchecked, so the caller finds out whether it exists. Wildcards in an earlier part
    // of the path are not expanded.
    const QString leaf = fileNameOf(source);
    if (!hasWildcard(leaf)) {
        *out << source;
        return 0;
    }
    const QString folder = parentOf(source);
    if (kindOf(folder) != Kind::Folder)
        return rtPathNotFound;
    for (const QString& n : listFolder(folder, true, leaf))
        *out << QDir(folder).filePath(n);
    // A pattern that matches no file is an error, so a caller that gets 0 has at least one source.
    return out->isEmpty() ? rtFileNotFound : 0;
}

// Reads an optional flag. Numbers count as true unless they are 0, so 1 and -1 both mean yes; a
// missing argument or one that does not convert gives the fallback.
bool boolArg(const MemberCall& c, std::size_t i, bool fallback)
{
    if (!c.has(i))
        return fallback;
    const Variant& v = c.arg(i);
    if (v.type() == VarType::Bool)
        return v.boolValue();
    double d = 0;
    return SUCCEEDED(v.toDouble(&d)) ? d != 0 : fallback;
}

// CopyFile and MoveFile: the target is a folder when it ends with '/' (or
// when several sources go to it), else the new file's name.
HRESULT transfer(MemberCall& c, bool move)
{
    QString source, target;
    const QString targetArg = c.arg(1).toText();
    if (!resolve(c.arg(0).toText(), &source))
        return raise(c, rtPathNotFound, c.arg(0).toText());
    if (!resolve(targetArg, &target))
        return raise(c, rtPathNotFound, targetArg);
    // CopyFile overwrites unless told not to; MoveFile never does.
    const bool overwrite = !move && boolArg(c, 2, true);
    QStringList sources;
    if (const int e = expandSources(source, &sources))
        return raise(c, e, c.arg(0).toText());
    // The slash is looked for in the script's own text, because resolve has cleaned it off the
    // path. A wildcard source needs a folder as target even if it matches a single file.
    const bool intoFolder = targetArg.endsWith(QLatin1Char('/')) || hasWildcard(fileNameOf(source));
    if (intoFolder && kindOf(target) != Kind::Folder)
        return raise(c, rtPathNotFound, targetArg);
    // Copying "a.txt" to an existing folder "dir" is refused; the script has to write "dir/" to
    // mean into it.
    if (!intoFolder && kindOf(target) == Kind::Folder)
        return raise(c, rtPermissionDenied, targetArg);
    // Sources are handled one after another and the first error ends the run. Files already copied
    // or moved stay that way.
    for (const QString& s : sources) {
        const Kind k = kindOf(s);
        if (k == Kind::None)
            return raise(c, kindOf(parentOf(s)) == Kind::Folder ? rtFileNotFound : rtPathNotFound, s);
        // A copy takes regular files. A move also takes a folder, which has to be named in full
        // because wildcards expand to files.
        if (k != Kind::File && !(move && k == Kind::Folder))
            return raise(c, rtPermissionDenied, s);
        const QString to = intoFolder ? QDir(target).filePath(fileNameOf(s)) : target;
        if (kindOf(parentOf(to)) != Kind::Folder)
            return raise(c, rtPathNotFound, targetArg);
        const int e = move ? moveOne(s, to) : copyOne(s, to, overwrite);
        // A stop request ends the script with E_ABORT and raises no error number for it.
        if (e == ECANCELED)
            return E_ABORT;
        // For an existing target the message names the target; for other errors it names the
        // source.
        if (e)
            return raise(c, numberOfErrno(e, false), e == EEXIST ? to : s);
    }
    return S_OK;
}

// Removes one file or the matches of a pattern, stopping at the first failure with a script error
// number. Victims already removed are not restored.
int deleteFiles(const QString& path)
{
    QStringList victims;
    if (const int e = expandSources(path, &victims))
        return e;
    for (const QString& v : victims) {
        struct stat st {};
        // lstat is used so that a link to a folder counts as a link and can be deleted, while a
        // real folder is answered with "file not found".
        if (::lstat(enc(v).constData(), &st) != 0)
            return numberOfErrno(errno, true);
        if (S_ISDIR(st.st_mode))
            return rtFileNotFound;
        // A link goes itself; what it points to stays.
        if (::unlink(enc(v).constData()) != 0)
            return numberOfErrno(errno, true);
    }
    return 0;
}

// ---- Text streams

enum class Format { Ansi, Unicode };

// The state of one TextStream, which either reads or writes for its whole life. Reading fills
// buffer from the file and consumes it through take; writing gathers encoded bytes in outBuffer
// and passes them to the output, which takes the target's name at the commit in close.
struct Stream {
    // Reading
    std::unique_ptr<QFile> in;
    // Characters before bufferPos have been handed out. They remain until the next refill drops
    // them.
    QString buffer; // decoded, not yet consumed
    int bufferPos = 0;
    QByteArray pending; // an odd byte of UTF-16 between chunks
    bool eof = false;
    // Writing
    std::unique_ptr<TSafeOutputFile> out;
    QByteArray outBuffer;
    // True until the first write or the close. It has an effect in the Unicode format alone.
    bool bomNeeded = false;
    // Both
    bool writing = false;
    bool closed = false;
    Format format = Format::Ansi;
    // Position of the next character, both counted from 1. Reading and writing move it in the same
    // way.
    int line = 1;
    int column = 1;
    int error = 0; // errno of a failed write, reported at Close

    // A script that lets the stream go without Close still gets its file committed here. An error
    // at this point reaches nobody, so a script that wants to know must call Close.
    ~Stream() { close(); }

    // Fills the buffer with at least count more characters where the file
    // has them; false when none is left.
    bool fill(int count)
    {
        while (buffer.size() - bufferPos < count && !eof) {
            QByteArray bytes = pending + in->read(kChunk);
            pending.clear();
            if (bytes.size() <= 0 || (bytes.size() == 0 && in->atEnd())) {
                eof = true;
                break;
            }
            if (in->atEnd())
                eof = true;
            // Consumed characters are dropped before new ones arrive, which keeps memory near one
            // chunk for a script that reads in small steps. It also shifts positions, so an index
            // into the buffer found before a call to fill must not be used after it.
            if (bufferPos > 0) {
                buffer.remove(0, bufferPos);
                bufferPos = 0;
            }
            if (format == Format::Unicode) {
                if (bytes.size() % 2) {
                    pending = bytes.right(1);
                    bytes.chop(1);
                    if (eof) {
                        // A last odd byte reads as itself.
                        eof = false;
                    }
                }
                buffer.append(QStringView(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2));
                if (eof && !pending.isEmpty()) {
                    buffer.append(QChar(uchar(pending[0])));
                    pending.clear();
                }
            } else {
                // Windows-1252 has one byte per character, so a chunk can be decoded alone without
                // splitting a character at its end.
                buffer.append(CodePageToWideStr(bytes, kAnsiCodePage));
            }
        }
        // True means that at least one character is there, not that the full count was reached.
        // Callers that need an exact number must look at what take returns.
        return buffer.size() - bufferPos > 0;
    }

    // A line feed starts a new line, and a carriage return counts as an ordinary column. From
    // column 1, "ab\r\n" passes columns 2, 3 and 4 and then stands at column 1 of the next line.
    void advance(QStringView consumed)
    {
        for (QChar ch : consumed) {
            if (ch == QLatin1Char('\n')) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }

    // Consumes up to count characters from the buffer and moves the position with them. It does
    // not read the file: with too few characters buffered it returns those there are, so callers
    // run fill first.
    QString take(int count)
    {
        const QString part = buffer.mid(bufferPos, count);
        bufferPos += int(part.size());
        advance(part);
        return part;
    }

    bool flushOut()
    {
        // After a failed write nothing more goes out, which keeps the first errno for Close and
        // leaves no gap in the middle of the output.
        if (outBuffer.isEmpty() || error)
            return error == 0;
        if (!out->Write(outBuffer))
            error = out->Error();
        outBuffer.clear();
        return error == 0;
    }

    void write(const QString& text)
    {
        // The mark must be the first two bytes of the file, so it goes in ahead of the first text.
        // The flag is then cleared in either format.
        if (bomNeeded && format == Format::Unicode) {
            outBuffer.append("\xFF\xFE", 2);
        }
        bomNeeded = false;
        if (format == Format::Unicode)
            outBuffer.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        else
            outBuffer.append(WideToCodePageStr(text, kAnsiCodePage));
        advance(text);
        // The result is not used here: a failure stays in the error field, and the script hears of
        // it at Close rather than at the write that caused it.
        if (outBuffer.size() >= kChunk)
            flushOut();
    }

    int close()
    {
        // A second close does nothing and reports success, so an error is returned once. The
        // destructor relies on this after an explicit Close.
        if (closed)
            return 0;
        closed = true;
        in.reset();
        if (out) {
            // A Unicode file to which nothing was written still gets its mark and ends up two
            // bytes long.
            if (bomNeeded && format == Format::Unicode)
                outBuffer.append("\xFF\xFE", 2);
            // The commit happens only if all the output was accepted. After a failed write it is
            // skipped, so the incomplete text does not replace the old file.
            if (flushOut() && !out->Commit())
                error = out->Error();
            out.reset();
        }
        return error;
    }
};

// Guards the reading members: a closed stream and one opened for writing give the same file mode
// error. It comes first in the handlers because the input file is null in both states.
HRESULT needReading(MemberCall& c, Stream& s)
{
    if (s.closed)
        return raise(c, rtBadFileMode);
    if (s.writing)
        return raise(c, rtBadFileMode);
    return S_OK;
}

HRESULT needWriting(MemberCall& c, Stream& s)
{
    if (s.closed || !s.writing)
        return raise(c, rtBadFileMode);
    return S_OK;
}

// Reads a character or line count. A negative number or a value that is not a 32-bit integer is
// refused, and the caller raises the error.
bool countOf(MemberCall& c, std::int64_t* n)
{
    std::int32_t v = 0;
    if (FAILED(c.arg(0).toInt32(&v)) || v < 0)
        return false;
    *n = v;
    return true;
}

// Builds the script object around a stream. The handlers share ownership, so the stream is
// destroyed, and thereby closed, when the last of them goes.
ComPtr<IDispatch> makeStream(std::shared_ptr<Stream> s)
{
    std::vector<DispatchMember> m;
    m.push_back({QStringLiteral("Read"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     std::int64_t n = 0;
                     if (!countOf(c, &n))
                         return raise(c, rtInvalidCall);
                     // A character takes two bytes in memory, so Read(1000) is checked as 2000
                     // bytes. The multiplication is done in 64 bits, where the largest count
                     // cannot overflow.
                     if (std::uint64_t(n) * 2 > scriptHeapLimit())
                         return raise(c, rtOutOfMemory);
                     // Read(0) gives an empty text even at the end of the file. A larger count
                     // fails only when nothing is left.
                     if (n > 0 && !s->fill(1))
                         return raise(c, rtInputPastEnd);
                     // Asks for the full count but accepts less: with four characters left,
                     // Read(10) returns those four.
                     s->fill(int(n));
                     *c.result = Variant::fromString(s->take(int(n)));
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("ReadLine"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     if (!s->fill(1))
                         return raise(c, rtInputPastEnd);
                     QString lineText;
                     for (;;) {
                         // The search starts again at bufferPos on each round because fill may
                         // have moved the contents.
                         const int lf = int(s->buffer.indexOf(QLatin1Char('\n'), s->bufferPos));
                         if (lf >= 0) {
                             // The text before the line feed is kept and the line feed is consumed
                             // separately, which moves the position to the next line without
                             // adding it to the result.
                             lineText += s->take(lf - s->bufferPos);
                             s->take(1);
                             break;
                         }
                         lineText += s->take(int(s->buffer.size()) - s->bufferPos);
                         // Tested for each piece, so a huge file without line feeds is stopped
                         // before it is held in memory as one line.
                         if (std::uint64_t(lineText.size()) * 2 > scriptHeapLimit())
                             return raise(c, rtOutOfMemory);
                         // The last line need not end in a line feed; what was gathered so far is
                         // returned.
                         if (!s->fill(1))
                             break;
                     }
                     // The carriage return is cut after the pieces are joined, because it can be
                     // the last character of one chunk with its line feed in the next.
                     if (lineText.endsWith(QLatin1Char('\r')))
                         lineText.chop(1);
                     *c.result = Variant::fromString(lineText);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("ReadAll"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     // Estimates the result before reading it: the bytes still in the file, halved
                     // and rounded up for UTF-16, plus what is already buffered. 101 bytes left
                     // count as 51 characters.
                     const qint64 left = s->in->size() - s->in->pos();
                     const qint64 chars = s->format == Format::Unicode ? left / 2 + 1 : left;
                     if (std::uint64_t(chars + s->buffer.size()) * 2 > scriptHeapLimit())
                         return raise(c, rtOutOfMemory);
                     if (!s->fill(1))
                         return raise(c, rtInputPastEnd);
                     QString all;
                     // Takes what is buffered and refills until the file is used up. The fill
                     // above guarantees a first piece.
                     do {
                         all += s->take(int(s->buffer.size()) - s->bufferPos);
                     } while (s->fill(1));
                     *c.result = Variant::fromString(all);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Skip"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     std::int64_t n = 0;
                     if (!countOf(c, &n))
                         return raise(c, rtInvalidCall);
                     while (n > 0) {
                         if (!s->fill(1))
                             return raise(c, rtInputPastEnd);
                         // Moves by what is buffered. Skipping 100000 characters of Windows-1252
                         // text from an empty buffer takes 65536 first and 34464 after the next
                         // refill. Carriage return and line feed count as one character each.
                         const int step = int(std::min<std::int64_t>(n, s->buffer.size() - s->bufferPos));
                         s->take(step);
                         n -= step;
                     }
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("SkipLine"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     if (!s->fill(1))
                         return raise(c, rtInputPastEnd);
                     for (;;) {
                         const int lf = int(s->buffer.indexOf(QLatin1Char('\n'), s->bufferPos));
                         if (lf >= 0) {
                             // The extra one takes the line feed too, so the next read begins on
                             // the following line. A last line without one is skipped to the end
                             // of the file.
                             s->take(lf - s->bufferPos + 1);
                             break;
                         }
                         s->take(int(s->buffer.size()) - s->bufferPos);
                         if (!s->fill(1))
                             break;
                     }
                     return S_OK;
                 }});
    // The test may read a chunk ahead into the buffer, but it consumes nothing, so line and column
    // stay where they are.
    m.push_back({QStringLiteral("AtEndOfStream"), [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     *c.result = Variant::fromBool(!s->fill(1));
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("AtEndOfLine"), [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needReading(c, *s); FAILED(hr))
                         return hr;
                     // The end of the file counts as the end of a line as well.
                     if (!s->fill(1)) {
                         *c.result = Variant::fromBool(true);
                         return S_OK;
                     }
                     const QChar next = s->buffer[s->bufferPos];
                     *c.result = Variant::fromBool(next == QLatin1Char('\n') || next == QLatin1Char('\r'));
                     return S_OK;
                 }});
    // Line and Column have no mode check, so they answer for a writing stream and after Close too.
    m.push_back({QStringLiteral("Line"), [s](MemberCall& c) -> HRESULT {
                     *c.result = Variant::fromInt(s->line);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Column"), [s](MemberCall& c) -> HRESULT {
                     *c.result = Variant::fromInt(s->column);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Write"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needWriting(c, *s); FAILED(hr))
                         return hr;
                     s->write(c.arg(0).toText());
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("WriteLine"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needWriting(c, *s); FAILED(hr))
                         return hr;
                     // Text and line ending go in as one write, and the ending is CR LF although
                     // paths use '/'.
                     s->write(c.arg(0).toText() + QStringLiteral("\r\n"));
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("WriteBlankLines"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (HRESULT hr = needWriting(c, *s); FAILED(hr))
                         return hr;
                     std::int64_t n = 0;
                     if (!countOf(c, &n))
                         return raise(c, rtInvalidCall);
                     QString lines;
                     for (std::int64_t i = 0; i < n; ++i)
                         lines += QStringLiteral("\r\n");
                     s->write(lines);
                     return S_OK;
                 }});
    // The place where a script learns of failed writes, since the write members leave the errno in
    // the stream.
    m.push_back({QStringLiteral("Close"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     if (const int e = s->close())
                         return raise(c, numberOfErrno(e, false));
                     return S_OK;
                 }});
    return DispatchObject::create(QStringLiteral("TextStream"), std::move(m));
}

// Opens a stream on a resolved path. mode 1 read, 2 write, 8 append;
// format 0/-2 Windows-1252, -1 UTF-16LE. mustBeNew: CreateTextFile without
// overwrite. A script error number or 0.
int openStream(const QString& path, int mode, bool create, int format, bool mustBeNew,
               std::shared_ptr<Stream>* out)
{
    // Arguments are checked before the file system is touched, so a bad mode or format gives an
    // invalid call even for a missing file.
    if (mode != 1 && mode != 2 && mode != 8)
        return rtInvalidCall;
    if (format != 0 && format != -1 && format != -2)
        return rtInvalidCall;
    const QString folder = parentOf(path);
    if (kindOf(folder) != Kind::Folder)
        return rtPathNotFound;
    const Kind k = kindOf(path);
    if (k == Kind::Folder)
        return rtPermissionDenied;
    auto s = std::make_shared<Stream>();
    s->format = format == -1 ? Format::Unicode : Format::Ansi;
    if (mode == 1) {
        if (k == Kind::None)
            return rtFileNotFound;
        s->in = std::make_unique<QFile>(path);
        // The reason for a failed open is asked for with access, which sets errno. If access finds
        // the file readable, the answer falls back to permission denied.
        if (!s->in->open(QIODevice::ReadOnly))
            return ::access(enc(path).constData(), R_OK) != 0 ? numberOfErrno(errno, true) : rtPermissionDenied;
        // A byte-order mark read wins over the format asked for.
        const QByteArray head = s->in->peek(3);
        // peek leaves the file position alone, so the mark is then read off explicitly. Otherwise
        // it would arrive as the first character of the text.
        if (head.startsWith("\xFF\xFE")) {
            s->format = Format::Unicode;
            s->in->read(2);
        }
        *out = std::move(s);
        return 0;
    }
    if (k == Kind::None && !create)
        return rtFileNotFound;
    if (k != Kind::None && mustBeNew)
        return rtFileExists;
    s->writing = true;
    QByteArray existing;
    // Appending writes a whole new file, so the old contents are loaded here and put in front of
    // the new text. Time and memory therefore grow with the size of the existing file.
    if (mode == 8 && k == Kind::File) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return rtPermissionDenied;
        existing = old.readAll();
        // Text added to a file that starts with the UTF-16 mark is written as UTF-16 whatever the
        // script asked for, so that one file does not mix two encodings.
        if (existing.startsWith("\xFF\xFE"))
            s->format = Format::Unicode;
    }
    // The file's own permission is tested as well as the folder's. Replacing a name needs rights
    // on the folder alone, so without this test a read-only file could be overwritten.
    if (::access(enc(k == Kind::None ? folder : path).constData(), W_OK) != 0
        || ::access(enc(folder).constData(), W_OK) != 0)
        return rtPermissionDenied;
    TSafeOutputOptions options;
    options.mustNotExist = mustBeNew;
    options.replaceLink = true;
    // Stream collects its output in outBuffer already and hands it over in blocks.
    options.buffered = false;
    s->out = std::make_unique<TSafeOutputFile>(path, options);
    if (!s->out->Open())
        return numberOfErrno(s->out->Error(), false);
    if (!existing.isEmpty() && !s->out->Write(existing))
        return numberOfErrno(s->out->Error(), false);
    // A new or empty file still needs its mark. Where old contents were copied in, a mark here
    // would land in the middle of the text.
    s->bomNeeded = existing.isEmpty();
    *out = std::move(s);
    return 0;
}

// ---- File and Folder objects

ComPtr<IDispatch> makeFolder(const QString& path);
// Declared ahead because lists and parent folders create these objects, while the objects are
// themselves built from commonMembers and makeList.
ComPtr<IDispatch> makeFile(const QString& path);

// The same handler fills all three slots, so reading, assigning and calling the member give the
// same message. The name is captured as a copy for use after the loop has ended.
void addNotAvailable(std::vector<DispatchMember>& m, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        const QString name = QString::fromLatin1(n);
        MemberHandler h = [name](MemberCall& c) {
            return c.raiseNumber(rtInvalidCall, QStringLiteral("'%1' is not available in this build").arg(name));
        };
        m.push_back({name, h, h, h});
    }
}

Variant dateOf(std::int64_t msecs) { return Variant::fromDate(oaDateFromMSecs(msecs)); }

// File times in milliseconds: modification, then birth (the status change
// where the file system keeps no birth time).
bool fileTimes(const QString& path, std::int64_t* modified, std::int64_t* created, std::int64_t* size)
{
    struct statx sx {};
    // No flags are given, so a link reports the times and size of the file it points to.
    if (::statx(AT_FDCWD, enc(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    *modified = std::int64_t(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
    // The mask tells whether the file system filled in a birth time. Without that test the field
    // could not be relied on.
    const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    *created = std::int64_t(birth.tv_sec) * 1000 + birth.tv_nsec / 1000000;
    *size = std::int64_t(sx.stx_size);
    return true;
}

Variant dispatchValue(const ComPtr<IDispatch>& d) { return Variant::fromDispatch(d.get()); }

ComPtr<IDispatch> makeList(const QString& folder, bool files)
{
    // The names are read once, when the list is made. Count, Item and enumeration agree with each
    // other afterwards, even if files come or go, while the objects for the names are created on
    // request.
    const QStringList names = listFolder(folder, files);
    auto objectOf = [folder, files](const QString& name) {
        const QString path = QDir(folder).filePath(name);
        return dispatchValue(files ? makeFile(path) : makeFolder(path));
    };
    std::vector<DispatchMember> m;
    m.push_back(defaultMember(
        QStringLiteral("Item"),
        [names, files, objectOf](MemberCall& c) -> HRESULT {
            const QString name = c.arg(0).toText();
            // Item takes a plain name from the list, compared exactly and with case. A path is not
            // accepted, nor a file created after the listing.
            if (!names.contains(name))
                return raise(c, files ? rtFileNotFound : rtPathNotFound, name);
            *c.result = objectOf(name);
            return S_OK;
        },
        {}, 1));
    m.push_back(countMember([names] { return std::size_t(names.size()); }));
    m.push_back(newEnumMember([names, objectOf] {
        std::vector<Variant> items;
        for (const QString& n : names)
            items.push_back(objectOf(n));
        return items;
    }));
    return DispatchObject::create(files ? QStringLiteral("Files") : QStringLiteral("Folders"), std::move(m));
}

// The members that files and folders have in common. They read the path through a shared pointer,
// so a change made by File.Move shows in Path, Name and ParentFolder at once.
std::vector<DispatchMember> commonMembers(std::shared_ptr<QString> path)
{
    std::vector<DispatchMember> m;
    m.push_back(defaultMember(QStringLiteral("Path"), [path](MemberCall& c) -> HRESULT {
        *c.result = Variant::fromString(*path);
        return S_OK;
    }));
    m.push_back({QStringLiteral("Name"), [path](MemberCall& c) -> HRESULT {
                     *c.result = Variant::fromString(fileNameOf(*path));
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("ParentFolder"), [path](MemberCall& c) -> HRESULT {
                     const QString parent = parentOf(*path);
                     if (parent.isEmpty())
                         *c.result = Variant::fromDispatch(nullptr);
                     else
                         *c.result = dispatchValue(makeFolder(parent));
                     return S_OK;
                 }});
    return m;
}

ComPtr<IDispatch> makeFile(const QString& filePath)
{
    auto path = std::make_shared<QString>(filePath);
    std::vector<DispatchMember> m = commonMembers(path);
    // One query serves three properties: 0 is the modification time, 1 the creation time and 2 the
    // size. The file is asked again at each read, so the values are current and a deleted file
    // gives "file not found".
    auto times = [path](MemberCall& c, int which) -> HRESULT {
        std::int64_t modified = 0, created = 0, size = 0;
        if (!fileTimes(*path, &modified, &created, &size))
            return raise(c, rtFileNotFound, *path);
        // A script integer holds at most 2147483647, so larger sizes are returned as a double.
        if (which == 2)
            *c.result = size <= 0x7FFFFFFF ? Variant::fromInt(std::int32_t(size)) : Variant::fromDouble(double(size));
        else
            *c.result = dateOf(which == 0 ? modified : created);
        return S_OK;
    };
    m.push_back({QStringLiteral("Size"), [times](MemberCall& c) { return times(c, 2); }});
    m.push_back({QStringLiteral("DateLastModified"), [times](MemberCall& c) { return times(c, 0); }});
    m.push_back({QStringLiteral("DateCreated"), [times](MemberCall& c) { return times(c, 1); }});
    m.push_back({QStringLiteral("Copy"), {}, {}, [path](MemberCall& c) -> HRESULT {
                     MemberCall inner = c;
                     Variant source = Variant::fromString(*path);
                     // transfer expects the source as its first argument. Putting the file's path
                     // in front moves the script's target to 1 and its overwrite flag to 2. The
                     // list holds a pointer to the local value, which must outlive the call.
                     inner.args.insert(inner.args.begin(), &source);
                     return transfer(inner, false);
                 }});
    m.push_back({QStringLiteral("Move"), {}, {}, [path](MemberCall& c) -> HRESULT {
                     MemberCall inner = c;
                     Variant source = Variant::fromString(*path);
                     inner.args.insert(inner.args.begin(), &source);
                     // The stored path changes after a successful move only; after a failure the
                     // object still names the old file.
                     if (HRESULT hr = transfer(inner, true); FAILED(hr))
                         return hr;
                     QString target;
                     resolve(c.arg(0).toText(), &target);
                     // Repeats the rule of transfer for a target with a closing slash: moving
                     // "/a/x.txt" to "/b/" makes the path "/b/x.txt". The old name is needed for
                     // this, so it is read before the path is replaced.
                     if (c.arg(0).toText().endsWith(QLatin1Char('/')))
                         target = QDir(target).filePath(fileNameOf(*path));
                     *path = target;
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Delete"), {}, {}, [path](MemberCall& c) -> HRESULT {
                     // Removes the name itself without wildcard expansion. If it is a link, the
                     // file behind it stays.
                     if (::unlink(enc(*path).constData()) != 0)
                         return raise(c, numberOfErrno(errno, true), *path);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("OpenAsTextStream"), {}, {}, [path](MemberCall& c) -> HRESULT {
                     std::int32_t mode = 1, format = 0;
                     // Missing arguments keep the defaults, reading and Windows-1252. An argument
                     // that is present but not a number is an error rather than a default.
                     if ((c.has(0) && FAILED(c.arg(0).toInt32(&mode))) || (c.has(1) && FAILED(c.arg(1).toInt32(&format))))
                         return raise(c, rtInvalidCall);
                     std::shared_ptr<Stream> s;
                     if (const int e = openStream(*path, mode, false, format, false, &s))
                         return raise(c, e, *path);
                     *c.result = dispatchValue(makeStream(std::move(s)));
                     return S_OK;
                 }});
    addNotAvailable(m, {"Attributes", "DateLastAccessed", "Drive", "ShortName", "ShortPath", "Type"});
    return DispatchObject::create(QStringLiteral("File"), std::move(m));
}

ComPtr<IDispatch> makeFolder(const QString& folderPath)
{
    auto path = std::make_shared<QString>(folderPath);
    std::vector<DispatchMember> m = commonMembers(path);
    // A new listing is made each time the property is read, so a script sees later changes by
    // asking the folder again.
    m.push_back({QStringLiteral("Files"), [path](MemberCall& c) -> HRESULT {
                     *c.result = dispatchValue(makeList(*path, true));
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("SubFolders"), [path](MemberCall& c) -> HRESULT {
                     *c.result = dispatchValue(makeList(*path, false));
                     return S_OK;
                 }});
    addNotAvailable(m, {"Attributes", "Copy", "CreateTextFile", "DateCreated", "DateLastAccessed",
                        "DateLastModified", "Delete", "Drive", "IsRootFolder", "Move", "ShortName", "ShortPath",
                        "Size", "Type"});
    return DispatchObject::create(QStringLiteral("Folder"), std::move(m));
}

// ---- The FileSystemObject's members

using PathHandler = std::function<HRESULT(MemberCall&, const QString&)>;

// A member over one resolved path argument; a drive-letter path is 76.
MemberHandler onPath(PathHandler handler)
{
    // The handler receives the resolved path, while error messages keep the text the script gave.
    return [handler](MemberCall& c) -> HRESULT {
        const QString given = c.arg(0).toText();
        QString path;
        if (!resolve(given, &path))
            return raise(c, rtPathNotFound, given);
        return handler(c, path);
    };
}

// For members that work on the text of a path. Nothing is resolved or looked up, so the named file
// need not exist.
MemberHandler onText(std::function<QString(const QString&)> f)
{
    return [f](MemberCall& c) -> HRESULT {
        *c.result = Variant::fromString(f(c.arg(0).toText()));
        return S_OK;
    };
}

} // namespace fso_detail

platform::com::ComPtr<IDispatch> createFileSystemObject()
{
    using namespace fso_detail;
    std::vector<DispatchMember> m;
    // Puts the handler in the third slot, the one for calls, and leaves the read and assign slots
    // empty.
    auto method = [&m](const char* name, MemberHandler h) { m.push_back({QString::fromLatin1(name), {}, {}, h}); };
    method("FileExists", onPath([](MemberCall& c, const QString& p) {
               *c.result = Variant::fromBool(kindOf(p) == Kind::File);
               return S_OK;
           }));
    method("FolderExists", onPath([](MemberCall& c, const QString& p) {
               *c.result = Variant::fromBool(kindOf(p) == Kind::Folder);
               return S_OK;
           }));
    method("GetFile", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               if (kindOf(p) != Kind::File)
                   return raise(c, rtFileNotFound, c.arg(0).toText());
               *c.result = dispatchValue(makeFile(p));
               return S_OK;
           }));
    method("GetFolder", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               if (kindOf(p) != Kind::Folder)
                   return raise(c, rtPathNotFound, c.arg(0).toText());
               *c.result = dispatchValue(makeFolder(p));
               return S_OK;
           }));
    method("GetFileName", onText(fileNameOf));
    method("GetBaseName", onText([](const QString& p) {
               // The last dot decides: "a.tar.gz" has the base name "a.tar" and the extension
               // "gz". A name without a dot is all base name, with an empty extension.
               const QString name = fileNameOf(p);
               const int dot = name.lastIndexOf(QLatin1Char('.'));
               return dot < 0 ? name : name.left(dot);
           }));
    method("GetExtensionName", onText([](const QString& p) {
               const QString name = fileNameOf(p);
               const int dot = name.lastIndexOf(QLatin1Char('.'));
               return dot < 0 ? QString() : name.mid(dot + 1);
           }));
    method("GetParentFolderName", onText(parentOf));
    method("GetAbsolutePathName", onPath([](MemberCall& c, const QString& p) {
               *c.result = Variant::fromString(p);
               return S_OK;
           }));
    method("BuildPath", [](MemberCall& c) -> HRESULT {
        QString a = c.arg(0).toText();
        const QString b = c.arg(1).toText();
        // A slash is added when neither side brings one: "/a" and "b" give "/a/b". An empty first
        // part adds none, so the second is returned as it is.
        if (!a.isEmpty() && !a.endsWith(QLatin1Char('/')) && !b.startsWith(QLatin1Char('/')))
            a += QLatin1Char('/');
        *c.result = Variant::fromString(a + b);
        return S_OK;
    });
    method("GetTempName", [](MemberCall& c) -> HRESULT {
        // A value from 0 to 0xFFFFF has up to five hexadecimal digits and is padded to five:
        // 0x1A2B gives "rad01A2B.tmp". This returns a name; no file is created and none is looked
        // for.
        const QString digits = QString::number(QRandomGenerator::system()->bounded(0x100000), 16).toUpper();
        *c.result = Variant::fromString(QStringLiteral("rad%1.tmp").arg(digits.rightJustified(5, QLatin1Char('0'))));
        return S_OK;
    });
    method("GetSpecialFolder", [](MemberCall& c) -> HRESULT {
        std::int32_t which = -1;
        // 2, the temporary folder, is the one value accepted; the others are an invalid call.
        if (FAILED(c.arg(0).toInt32(&which)) || which != 2)
            return raise(c, rtInvalidCall);
        QString folder = GetTempFolder();
        if (folder.isEmpty())
            return raise(c, rtPathNotFound);
        // The closing slash goes so that Path has the same form as a resolved one. The length test
        // keeps "/" itself whole.
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        *c.result = dispatchValue(makeFolder(folder));
        return S_OK;
    });
    method("CreateFolder", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               // Anything already under this name is refused, an existing folder included.
               if (kindOf(p) != Kind::None)
                   return raise(c, rtFileExists, c.arg(0).toText());
               // The process's umask reduces the 0777. A single level is created: with a missing
               // parent, mkdir fails with ENOENT and the script gets "path not found".
               if (::mkdir(enc(p).constData(), 0777) != 0)
                   return raise(c, numberOfErrno(errno, false), c.arg(0).toText());
               *c.result = dispatchValue(makeFolder(p));
               return S_OK;
           }));
    method("CopyFile", [](MemberCall& c) { return transfer(c, false); });
    method("MoveFile", [](MemberCall& c) { return transfer(c, true); });
    method("DeleteFile", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               if (const int e = deleteFiles(p))
                   return raise(c, e, c.arg(0).toText());
               return S_OK;
           }));
    method("CreateTextFile", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               // Left out, this flag means that an existing file is an error, unlike in CopyFile,
               // where the default is to overwrite.
               const bool overwrite = boolArg(c, 1, false);
               const bool unicode = boolArg(c, 2, false);
               std::shared_ptr<Stream> s;
               if (const int e = openStream(p, 2, true, unicode ? -1 : 0, !overwrite, &s))
                   return raise(c, e, c.arg(0).toText());
               *c.result = dispatchValue(makeStream(std::move(s)));
               return S_OK;
           }));
    method("OpenTextFile", onPath([](MemberCall& c, const QString& p) -> HRESULT {
               std::int32_t mode = 1, format = 0;
               // The arguments after the path are mode, create and format. The create flag is read
               // by boolArg in the call below and defaults to no, so a missing file is an error
               // unless the script asks for it.
               if ((c.has(1) && FAILED(c.arg(1).toInt32(&mode))) || (c.has(3) && FAILED(c.arg(3).toInt32(&format))))
                   return raise(c, rtInvalidCall);
               std::shared_ptr<Stream> s;
               if (const int e = openStream(p, mode, boolArg(c, 2, false), format, false, &s))
                   return raise(c, e, c.arg(0).toText());
               *c.result = dispatchValue(makeStream(std::move(s)));
               return S_OK;
           }));
    // These names stay known to the object, so a script that uses one gets a message naming the
    // member.
    addNotAvailable(m, {"CopyFolder", "DeleteFolder", "DriveExists", "Drives", "GetDrive", "GetDriveName",
                        "GetFileVersion", "GetStandardStream", "MoveFolder"});
    return DispatchObject::create(QStringLiteral("FileSystemObject"), std::move(m));
}

} // namespace tessivo::scripting::runtime
