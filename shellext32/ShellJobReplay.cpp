/*
 * Carries out one menu command or drop that another process wrote into shared memory. TV64 parses
 * the block's size and name, reads the record into a TShellJob, closes the mapping, signals the
 * writer to go on, and only then replays the job with a data module in place. A command line or
 * record that fails its checks ends the call with 0 before the signal. Lengths taken from the
 * block are compared with the bytes left before they are used.
 */
#include "shellext32/ShellJobReplay.h"

#include "core/params/ProgramHandOff.h"
#include "core/params/SharedMemoryStream.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/CommandLine.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ContextMenuHandler.h"
#include "shellext32/DropHandler.h"
#include "shellext32/ShellHandlers.h"

#include <QtEndian>

#include <climits>
#include <cstring>

namespace tessivo {

namespace {

// A cursor over the block that never reads past its end.
class RecordReader {
public:
    RecordReader(const std::uint8_t* data, qint64 size) : m_data(data), m_size(size) {}

    // Compares count with the bytes left rather than adding it to m_pos, so a huge count cannot
    // overflow the sum.
    bool has(qint64 count) const { return count >= 0 && m_pos <= m_size && count <= m_size - m_pos; }
    qint64 position() const { return m_pos; }

    bool byte(std::uint8_t& v)
    {
        if (!has(1))
            return false;
        v = m_data[m_pos++];
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (!has(4))
            return false;
        v = qFromLittleEndian<std::uint32_t>(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    bool wide(QString& text)
    {
        std::uint32_t count = 0;
        // count is in bytes, two per UTF-16 unit: 8 gives 4 characters, 0 an empty text, and an
        // odd count fails.
        if (!u32(count) || count > std::uint32_t(INT_MAX) || count % 2 != 0 || !has(qint64(count)))
            return false;
        text = QString(qsizetype(count / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < qsizetype(count / 2); ++i)
            text[i] = QChar(qFromLittleEndian<quint16>(m_data + m_pos + 2 * i));
        m_pos += count;
        return true;
    }
    const std::uint8_t* here() const { return m_data + m_pos; }
    // Checks nothing itself: has() must have accepted the same count first.
    void skip(qint64 count) { m_pos += count; }

private:
    const std::uint8_t* m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

bool isDecimalSize(const QString& text, std::int32_t& size)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // At most 10 digits get here, so the value fits in 64 bits: "2147483647" passes and
    // "2147483648" is refused by the INT_MAX test.
    const qulonglong v = text.toULongLong();
    if (v == 0 || v > qulonglong(INT_MAX))
        return false;
    size = std::int32_t(v);
    return true;
}

} // namespace

bool ParseTV64CommandLine(const QString& commandLine, std::int32_t& size, QString& name, bool& from32)
{
    // The items only: a record's command line names no parameter file.
    const QStringList items = TCommandLineParser::Split(commandLine);
    if (items.size() < 2 || !isDecimalSize(items[0], size) || items[1].isEmpty())
        return false;
    name = items[1];
    from32 = items.size() == 3 && items[2] == QLatin1String("32");
    return true;
}

bool ReadShellJobRecord(const std::uint8_t* data, qint64 size, bool from32, TShellJob& out)
{
    out = TShellJob {};
    if (!data || size <= 0)
        return false;
    RecordReader r(data, size);
    TShellJob job;
    if (!r.byte(job.Kind))
        return false;
    if (job.Kind == 0) {
        QString files;
        if (!r.wide(files) || !r.has(4))
            return false;
        const std::uint8_t* raw = r.here();
        job.CbSize = qFromLittleEndian<std::uint32_t>(raw);
        // The window handle at offset 8 takes 4 bytes from a 32-bit writer and 8 from a 64-bit
        // one, so the command offset follows at 12 or 16, and CbSize must be at least 14 or 18.
        const qint64 offsetAt = from32 ? 12 : 16;
        // The record must hold the fields read and lie inside the block.
        if (job.CbSize < std::uint32_t(offsetAt + 2) || !r.has(qint64(job.CbSize)))
            return false;
        job.Mask = qFromLittleEndian<std::uint32_t>(raw + 4);
        job.Window = qFromLittleEndian<std::uint32_t>(raw + 8);
        job.Offset = qFromLittleEndian<std::uint16_t>(raw + offsetAt);
        job.Files = SplitFileListText(files);
        // Steps over the record by its own stated size, so that fields beyond those read here are
        // passed over and the trailer is found behind them.
        r.skip(qint64(job.CbSize));
        // Older writers end here; a trailer names the menu.
        if (r.has(12) && std::memcmp(r.here(), "TVMF", 4) == 0) {
            r.skip(4);
            job.HasMenuCheck = r.u32(job.MenuCount) && r.u32(job.MenuCrc);
        }
    } else if (job.Kind == 2) {
        QString files;
        if (!r.u32(job.KeyState) || !r.wide(job.Target) || !r.wide(files))
            return false;
        job.Files = SplitFileListText(files);
    } else {
        return false;
    }
    // out is filled only now; a failed read leaves it as an empty job.
    out = job;
    return true;
}

bool ReplayShellJob(const TShellJob& job, HWND ownerWindow)
{
    if (job.Kind == 0) {
        // A copy, so that the job stays as read; the list the menu was prepared with is also the
        // one the chosen item runs on.
        QStringList files = job.Files;
        TSelectionFacts facts;
        const std::unique_ptr<TEasyContextMenuItem> root = PrepareRequestMenu(files, facts);
        // An offset has meaning only within the menu it came from: in a menu with other items it
        // could name another command. Records without a trailer skip this comparison.
        if (root && job.HasMenuCheck && MenuFingerprint(*root) != TMenuFingerprint {job.MenuCount, job.MenuCrc}) {
            TaskMessageDlg(TranslateText(QStringLiteral("Error")), QString(),
                           TranslateText(QLatin1String(MenuChangedText)), mtError, mbOK,
                           {TranslateText(QStringLiteral("OK"))});
            return false;
        }
        TEasyContextMenuItem* item = root ? root->FindByOffset(job.Offset) : nullptr;
        if (!item)
            return true;
        TMenuInvocation invocation;
        invocation.Wnd = ownerWindow;
        invocation.Mask = job.Mask;
        InvokeMenuItem(*item, invocation, files);
    } else if (job.Kind == 2) {
        // Only the record's own flags count: the key state of this process
        // says nothing about the drop.
        const unsigned keys = EasyDropKeyStates(job.KeyState);
        QStringList dropped = job.Files;
        // The same list and key flags go through both calls; when entering answers with no effect,
        // nothing is dropped.
        if (PDFTessivoEasyDropHandlerDragEnter(dropped, keys) != DROPEFFECT_NONE)
            PDFTessivoEasyDropHandlerDragDrop(job.Target, dropped, keys);
    }
    return true;
}

int TV64(HWND window, const QString& commandLine)
{
    std::int32_t size = 0;
    QString name;
    bool from32 = false;
    if (!ParseTV64CommandLine(commandLine, size, name, from32))
        return 0;
    // The job holds its own copies of the texts and numbers, so it outlives the mapping, which
    // closes at the end of the block below.
    TShellJob job;
    {
        std::unique_ptr<TSharedMemoryStream> stream = TSharedMemoryStream::OpenExisting(name, size);
        if (!stream || !ReadShellJobRecord(stream->Memory(), stream->Size(), from32, job))
            return 0;
    }
    // The record is read and its mapping closed on this side: the writer may go on.
    SignalParamBlockRead(name, kBlockRead64EventBase);
    // A data module of its own for the replay, unless the process has one.
    const bool ownModule = !ShellExtDataModule();
    if (ownModule)
        CreateShellExtDataModule();
    bool replayed = true;
    // No exception may leave the exported function, and the module must still be freed and the
    // hand-offs waited for.
    try {
        replayed = ReplayShellJob(job, window);
    } catch (...) {
    }
    // A module that was there before the call belongs to the process and stays.
    if (ownModule)
        FreeShellExtDataModule();
    // The helper process ends when this returns: a block the program has not
    // read yet must not go with it.
    WaitForKeptHandOffs();
    return replayed ? 1 : 0;
}

} // namespace tessivo
