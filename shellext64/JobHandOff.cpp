#include "shellext64/JobHandOff.h"

#include "core/config/ProgramPaths.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolHandOff.h"
#include "platform/com/Unknown.h"
#include "platform/system/Process.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QtEndian>
#include <QtGlobal>


namespace tessivo {

namespace {

constexpr int kPaintSliceMs = 100;

// --- the invoke record ------------------------------------------------------

template <class T>
void put(QByteArray& b, int offset, T value)
{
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
    report.Result = r.Signalled || r.Kept;
    if (out)
        *out = report;
    return report.Result;
}

// Handles the paint events of this thread, when it has an event loop, and
// nothing else: other input stays queued.
void paintOnly()
{
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

bool fits(const QByteArray& b, qint64 pos, qint64 count) { return count >= 0 && pos >= 0 && pos + count <= b.size(); }

std::int32_t int32At(const QByteArray& b, qint64 pos)
{
    return qFromLittleEndian<std::int32_t>(b.constData() + pos);
}

// A wide string at pos (byte count, then UTF-16LE); false when it does not fit.
bool wideAt(const QByteArray& b, qint64& pos, QString& text)
{
    if (!fits(b, pos, 4))
        return false;
    const std::int32_t count = int32At(b, pos);
    if (count < 0 || count % 2 != 0 || !fits(b, pos + 4, count))
        return false;
    text = QString(count / 2, Qt::Uninitialized);
    for (int i = 0; i < count / 2; ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(b.constData() + pos + 4 + 2 * i));
    pos += 4 + count;
    return true;
}

} // namespace

QByteArray ShellJobRecord::InvokeRecordBytes(const TCMInvokeCommandInfo64& i)
{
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
    b.truncate(int(std::min(i.cbSize, kInvokeCommandInfoExSize)));
    return b;
}

bool ShellJobRecord::WriteMenuCommand(TSharedMemoryStream& s, const QStringList& files,
                                      const TCMInvokeCommandInfo64& info)
{
    if (info.cbSize < kInvokeCommandInfoSize || info.cbSize > kInvokeCommandInfoExSize)
        return false;
    const QByteArray raw = InvokeRecordBytes(info);
    return s.WriteByte(sjkMenuCommand) && s.WriteFileList(files) && s.WriteRaw(raw.constData(), raw.size());
}

bool ShellJobRecord::WriteMenuTrailer(TSharedMemoryStream& s, std::uint32_t count, std::uint32_t crc)
{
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
    if (verb.isEmpty()) {
        if (report)
            *report = THandOffReport{};
        return false;
    }
    return handOffAndWait(MainProgramPathIn(folder), verb, kBlockReadEventBase, stream, report);
}

bool RunInfoEditAndWait(const QString& folder, TSharedMemoryStream& stream, THandOffReport* out)
{
    THandOffReport report;
    TSharedMemoryStream block;
    block.LoadFromBytes(stream.Bytes());
    ToolJobHandOff handOff(block);
    if (!handOff.Publish(true)) {
        qWarning("PDFTessivo64: the job's memory map could not be created");
    } else {
        report.Name = handOff.MappingName();
        report.Size = handOff.BlockSize();
        const QString program = MainProgramPathIn(folder);
        const auto pid = platform::startChild(program, handOff.Arguments(QStringLiteral("InfoEdit")));
        if (!pid) {
            qWarning("PDFTessivo64: %s could not be started", qPrintable(program));
        } else {
            int exitCode = -1;
            for (;;) {
                if (!report.Signalled && handOff.WaitForRead(0) == HandOffResult::Signalled)
                    report.Signalled = true;
                const platform::ProgramWaitResult w = platform::waitForProgram(*pid, kPaintSliceMs);
                if (w.finished) {
                    exitCode = w.crashed ? -1 : w.exitCode;
                    break;
                }
                paintOnly();
            }
            if (!report.Signalled && handOff.WaitForRead(0) == HandOffResult::Signalled)
                report.Signalled = true;
            report.Exit = exitCode;
            report.Result = report.Signalled;
            // The program's answer lies in the block from offset 0.
            stream.LoadFromBytes(block.Bytes());
        }
        handOff.Release();
    }
    if (out)
        *out = report;
    return report.Result;
}

bool ReadInfoEditAnswer(const QByteArray& b, int mode, TInfoEditAnswer& answer)
{
    answer = TInfoEditAnswer{};
    if (b.isEmpty())
        return false;
    if (mode == 1) {
        answer.Result = static_cast<std::uint8_t>(b[0]);
        return true;
    }
    if (mode != 0)
        return false;
    answer.Confirmed = b[0] != 0;
    if (!answer.Confirmed)
        return true;
    qint64 pos = 1;
    TInfoEditAnswer a;
    a.Confirmed = true;
    if (!wideAt(b, pos, a.Text) || !fits(b, pos, 1)) {
        answer = TInfoEditAnswer{};
        return false;
    }
    a.HasFiles = b[pos] != 0;
    ++pos;
    if (a.HasFiles) {
        QString lines;
        if (!wideAt(b, pos, lines)) {
            answer = TInfoEditAnswer{};
            return false;
        }
        a.Files = SplitFileListText(lines);
    }
    answer = a;
    return true;
}

} // namespace tessivo
