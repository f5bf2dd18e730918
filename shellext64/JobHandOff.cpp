/*
 * Turns menu commands and drops into byte records and starts the process that is to read them. The
 * record writers append to a caller's stream in the order the reader expects; the run functions
 * then pass the finished stream, a program path and an event name to the shared hand-off routine.
 * Success means that the block was read or is being kept for a child that still runs, except for
 * InfoEdit, which returns the answer of its own routine.
 */
#include "shellext64/JobHandOff.h"

#include "core/config/ProgramPaths.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolHandOff.h"
#include "platform/com/Unknown.h"
#include "platform/system/Process.h"

#include <QtEndian>
#include <QtGlobal>


namespace tessivo {

namespace {

// --- the invoke record ------------------------------------------------------

template <class T>
void put(QByteArray& b, int offset, T value)
{
    // Writes the bytes in little-endian order on any host. The caller must keep offset plus the
    // size of T inside the buffer, which is why the value types are spelled out at each call.
    qToLittleEndian(value, b.data() + offset);
}

// RunShellJob and RunMainProgramVerb: a block nobody read in time is no
// error here, as long as the child still runs; it stays for a slow reader.
bool handOffAndWait(const QString& program, const QStringList& prefix, const QString& eventBase,
                    const TSharedMemoryStream& stream, THandOffReport* out)
{
    const TProgramHandOff r = HandOffToProgram(program, prefix, eventBase, stream);
    THandOffReport report;
    report.Name = r.Name;
    report.Size = r.Size;
    report.Signalled = r.Signalled;
    report.Kept = r.Kept;
    report.Exit = r.Exit;
    // A kept block counts as success although Signalled is false, so callers that need to know
    // whether it was read must look at the report.
    report.Result = r.Signalled || r.Kept;
    if (out)
        *out = report;
    return report.Result;
}

} // namespace

QByteArray ShellJobRecord::InvokeRecordBytes(const TCMInvokeCommandInfo64& i)
{
    // The buffer starts at the full 104 bytes so that each put below fits whatever cbSize says;
    // the cut comes last.
    QByteArray b(int(kInvokeCommandInfoExSize), '\0');
    put<std::uint32_t>(b, 0, i.cbSize);
    put<std::uint32_t>(b, 4, i.fMask);
    put<std::uint64_t>(b, 8, i.hwnd);
    put<std::uint64_t>(b, 16, i.lpVerb);
    put<std::uint64_t>(b, 24, i.lpParameters);
    put<std::uint64_t>(b, 32, i.lpDirectory);
    put<std::int32_t>(b, 40, i.nShow);
    put<std::uint32_t>(b, 44, i.dwHotKey);
    put<std::uint64_t>(b, 48, i.hIcon);
    put<std::uint64_t>(b, 56, i.lpTitle);
    put<std::uint64_t>(b, 64, i.lpVerbW);
    put<std::uint64_t>(b, 72, i.lpParametersW);
    put<std::uint64_t>(b, 80, i.lpDirectoryW);
    put<std::uint64_t>(b, 88, i.lpTitleW);
    put<std::int32_t>(b, 96, i.ptInvokeX);
    put<std::int32_t>(b, 100, i.ptInvokeY);
    // With cbSize 56 the record ends after hIcon (48 + 8) and the title and wide-string fields
    // fall away; with 104 it keeps ptInvokeY (100 + 4). A larger cbSize is held to 104.
    b.truncate(int(std::min(i.cbSize, kInvokeCommandInfoExSize)));
    return b;
}

bool ShellJobRecord::WriteMenuCommand(TSharedMemoryStream& s, const QStringList& files,
                                      const TCMInvokeCommandInfo64& info)
{
    // Tested before the first write, so a refused record leaves the stream as it was.
    if (info.cbSize < kInvokeCommandInfoSize || info.cbSize > kInvokeCommandInfoExSize)
        return false;
    const QByteArray raw = InvokeRecordBytes(info);
    // The kind byte goes first because it tells the reader what follows. The chain stops at the
    // first failed write, and the stream may then hold part of a record.
    return s.WriteByte(sjkMenuCommand) && s.WriteFileList(files) && s.WriteRaw(raw.constData(), raw.size());
}

bool ShellJobRecord::WriteMenuTrailer(TSharedMemoryStream& s, std::uint32_t count, std::uint32_t crc)
{
    // The tag is four bytes without a terminating zero. The casts keep the bit pattern: a CRC of
    // 0xFFFFFFFF is passed as -1 and gives the same four bytes.
    return s.WriteRaw("TVMF", 4) && s.WriteInteger(static_cast<std::int32_t>(count))
        && s.WriteInteger(static_cast<std::int32_t>(crc));
}

bool ShellJobRecord::WriteDrop(TSharedMemoryStream& s, std::uint32_t keyState, const QString& target,
                               const QStringList& files)
{
    return s.WriteByte(sjkDrop) && s.WriteInteger(static_cast<std::int32_t>(keyState)) && s.WriteWideString(target)
        && s.WriteFileList(files);
}

QString HelperPath(const QString& folder)
{
    QString f = folder;
    // Both "dir" and "dir/" give "dir/TVo64".
    if (!f.endsWith('/'))
        f += '/';
    return f + QLatin1String(kTVo64FileName);
}

QString MainProgramPathIn(const QString& folder)
{
    QString f = folder;
    if (!f.endsWith('/'))
        f += '/';
    return f + QLatin1String(MainProgramFileName);
}

bool RunShellJob(const QString& folder, const TSharedMemoryStream& stream, THandOffReport* report)
{
    return handOffAndWait(HelperPath(folder), {}, kBlockRead64EventBase, stream, report);
}

bool RunMainProgramVerb(const QString& folder, const QString& verbText, const TSharedMemoryStream& stream,
                        THandOffReport* report)
{
    const QStringList verb = verbText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Text made of blanks alone would start the program with just the size and name as arguments,
    // so it is refused. The report is reset so that the caller does not read values from an
    // earlier run.
    if (verb.isEmpty()) {
        if (report)
            *report = THandOffReport{};
        return false;
    }
    return handOffAndWait(MainProgramPathIn(folder), verb, kBlockReadEventBase, stream, report);
}

bool RunInfoEditAndWait(const QString& folder, TSharedMemoryStream& stream, THandOffReport* out)
{
    TProgramHandOff r;
    // The TProgramHandOff argument selects the core/params overload; this function takes a
    // THandOffReport, so the call does not come back here.
    const bool ok = tessivo::RunInfoEditAndWait(MainProgramPathIn(folder), stream, &r);
    if (out) {
        *out = THandOffReport {};
        out->Name = r.Name;
        out->Size = r.Size;
        out->Signalled = r.Signalled;
        out->Exit = r.Exit;
        // Result is the routine's own answer and is not worked out from Signalled as in
        // handOffAndWait.
        out->Result = ok;
    }
    return ok;
}

} // namespace tessivo
