/*
 * Turns InfoEdit answers into bytes and back, and runs the program that gives them. A request
 * starts in one of the two Request functions, which fill a TInfoEditCfg, write it to a block, run
 * the program and read the answer out of the same block. The answer overwrites the request from
 * offset 0, so the program must read the request before it clears the area and clear the area
 * before it answers. The byte layout is shared by the Answer builders and ReadInfoEditAnswer, so a
 * change to one needs the same change in the other.
 */
#include "core/params/InfoEditHandOff.h"

#include "core/params/ToolConfigLoaders.h"
#include "core/params/ToolHandOff.h"
#include "platform/system/Process.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QtEndian>

namespace tessivo {

namespace {

// The longest wait for the child between two rounds of paint handling.
constexpr int kPaintSliceMs = 100;

// The sum is taken in 64 bits, so a huge 32-bit count read from the block cannot wrap round and
// seem to fit.
bool fits(const QByteArray& b, qint64 pos, qint64 count) { return count >= 0 && pos >= 0 && pos + count <= b.size(); }

// A wide string at pos (byte count, then UTF-16LE); false when it does not fit.
bool wideAt(const QByteArray& b, qint64& pos, QString& text)
{
    if (!fits(b, pos, 4))
        return false;
    const std::int32_t count = qFromLittleEndian<std::int32_t>(b.constData() + pos);
    // Checked before the text is allocated: a negative count has no size and an odd one would
    // split a UTF-16 unit.
    if (count < 0 || count % 2 != 0 || !fits(b, pos + 4, count))
        return false;
    text = QString(count / 2, Qt::Uninitialized);
    for (int i = 0; i < count / 2; ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(b.constData() + pos + 4 + 2 * i));
    // Moves only after a complete read; "AB" has count 4 and advances pos by 8.
    pos += 4 + count;
    return true;
}

void appendWide(QByteArray& b, const QString& text)
{
    char count[4];
    // The count is in bytes, not characters: "AB" becomes 04 00 00 00 41 00 42 00, with no
    // terminator.
    qToLittleEndian<std::int32_t>(std::int32_t(2 * text.size()), count);
    b.append(count, 4);
    for (QChar c : text) {
        char u[2];
        qToLittleEndian<quint16>(c.unicode(), u);
        b.append(u, 2);
    }
}

// Handles the paint events of this thread, when it has an event loop, and
// nothing else: other input stays queued.
void paintOnly()
{
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// The answer area of a block the writer made, as the program left it.
QByteArray answerArea(const TSharedMemoryStream& s, const QStringList& files, int mode)
{
    return s.Bytes().left(InfoEditAnswerSize(mode, files));
}

} // namespace

bool ReadInfoEditAnswer(const QByteArray& b, int mode, TInfoEditAnswer& answer)
{
    answer = TInfoEditAnswer {};
    if (b.isEmpty() || (mode != 0 && mode != 1))
        return false;
    // Filled apart from the caller's answer, which stays at its defaults if a later field does not
    // fit.
    TInfoEditAnswer a;
    qint64 pos = 1;
    if (mode == 1) {
        a.Result = static_cast<std::uint8_t>(b[0]);
        // The text is read after a 0 byte alone, as InfoEditBatchAnswer writes none on success.
        if (a.Result == 0 && !wideAt(b, pos, a.Failures))
            return false;
        answer = a;
        return true;
    }
    // A cancel is a valid answer: true is returned with Confirmed still false, so callers must
    // test both.
    if (b[0] == 0)
        return true;
    a.Confirmed = true;
    if (!wideAt(b, pos, a.Text) || !fits(b, pos, 1))
        return false;
    a.HasFiles = b[pos] != 0;
    ++pos;
    if (a.HasFiles) {
        QString lines;
        if (!wideAt(b, pos, lines))
            return false;
        a.Files = SplitFileListText(lines);
    }
    answer = a;
    return true;
}

QByteArray InfoEditValueAnswer(bool confirmed, const QString& text, const QStringList* newOrder)
{
    QByteArray b;
    b.append(char(confirmed ? 1 : 0));
    if (!confirmed)
        return b;
    appendWide(b, text);
    b.append(char(newOrder ? 1 : 0));
    // The last file gets a line end too: a and b give "a\r\nb\r\n", while an empty list gives an
    // empty text.
    if (newOrder)
        appendWide(b, newOrder->isEmpty() ? QString() : newOrder->join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    return b;
}

QByteArray InfoEditBatchAnswer(bool allWritten, const QString& failures)
{
    QByteArray b;
    b.append(char(allWritten ? 1 : 0));
    if (!allWritten)
        appendWide(b, failures);
    return b;
}

void ClearInfoEditAnswerArea(TInfoEditCfg& cfg)
{
    if (!cfg.Stream || cfg.AnswerSize <= 0)
        return;
    cfg.Stream->SetPosition(0);
    const QByteArray zeros(cfg.AnswerSize, '\0');
    cfg.Stream->WriteRaw(zeros.constData(), zeros.size());
}

bool WriteInfoEditAnswer(TInfoEditCfg& cfg, const QByteArray& answer)
{
    // Bounded by the block's real size as well as by AnswerSize, which is only a number in the
    // record.
    if (!cfg.Stream || answer.size() > cfg.AnswerSize || answer.size() > cfg.Stream->Size())
        return false;
    cfg.Stream->SetPosition(0);
    return cfg.Stream->WriteRaw(answer.constData(), answer.size());
}

QString InfoEditFailureLine(const QString& file, const QString& reason)
{
    // The 2 characters taken off pay for the ": " before the reason.
    return file + QStringLiteral(": ") + reason.left(InfoEditMaxReasonChars - 2) + QStringLiteral("\r\n");
}

bool RunInfoEditAndWait(const QString& program, TSharedMemoryStream& stream, TProgramHandOff* out)
{
    TProgramHandOff report;
    TSharedMemoryStream block;
    // The program works on a copy, so stream keeps the request unless a started child has ended.
    block.LoadFromBytes(stream.Bytes());
    ToolJobHandOff handOff(block);
    // A taken name is skipped for a new random suffix; a mapping is never reused.
    if (handOff.Publish(true)) {
        report.Published = true;
        report.Name = handOff.MappingName();
        report.Size = block.Size();
        const auto pid = platform::startChild(program, handOff.Arguments(QStringLiteral("InfoEdit")));
        if (pid) {
            report.Started = true;
            int exitCode = -1;
            for (;;) {
                // Polled without waiting; once seen, the signal is remembered and not asked for
                // again.
                if (!report.Signalled && handOff.WaitForRead(0) == HandOffResult::Signalled)
                    report.Signalled = true;
                const platform::ProgramWaitResult w = platform::waitForProgram(*pid, kPaintSliceMs);
                if (w.finished) {
                    exitCode = w.crashed ? -1 : w.exitCode;
                    break;
                }
                paintOnly();
            }
            // The program may have signalled and ended within the last slice, after the poll
            // above.
            if (!report.Signalled && handOff.WaitForRead(0) == HandOffResult::Signalled)
                report.Signalled = true;
            // Set for a crash too (as -1), so it tells that the child ended, not that it
            // succeeded.
            report.Exit = exitCode;
            report.Block = block.Bytes();
            // The program's answer lies in the block from offset 0.
            stream.LoadFromBytes(report.Block);
        }
        handOff.Release();
    }
    if (out)
        *out = report;
    // The exit code's value plays no part here; the answer's bytes tell the outcome.
    return report.Signalled && report.Exit.has_value();
}

bool RequestInfoEditValue(const QString& program, std::int32_t ownerWindow, const QStringList& files,
                          const QString& text, TInfoEditAnswer& answer)
{
    answer = TInfoEditAnswer {};
    TInfoEditCfg cfg;
    cfg.Mode = 0;
    cfg.OwnerWindow = ownerWindow;
    cfg.Text = text;
    TSharedMemoryStream s;
    if (!WriteInfoEditBlock(s, cfg, files) || !RunInfoEditAndWait(program, s))
        return false;
    return ReadInfoEditAnswer(answerArea(s, files, 0), 0, answer) && answer.Confirmed;
}

bool RequestInfoEditBatchUpdate(const QString& program, std::int32_t ownerWindow, const QStringList& files,
                                bool consoleRun, const std::map<int, QString>& values, QString& failures)
{
    failures.clear();
    TInfoEditCfg cfg;
    cfg.Mode = 1;
    cfg.OwnerWindow = ownerWindow;
    cfg.ConsoleRun = consoleRun ? 1 : 0;
    for (const auto& [field, value] : values) {
        // Field numbers index the arrays below directly, so those outside 1 to MaxFieldNumber are
        // dropped.
        if (field < 1 || field > TInfoEditCfg::MaxFieldNumber)
            continue;
        cfg.Values[std::size_t(field)] = value;
        // Kept apart from the value, so that an empty text still counts as a change.
        cfg.Changed[std::size_t(field)] = true;
    }
    TSharedMemoryStream s;
    if (!WriteInfoEditBlock(s, cfg, files)) {
        failures = QStringLiteral("A value is longer than %1 characters").arg(TInfoEditCfg::MaxValueChars);
        return false;
    }
    // Stays empty unless a run took place, which is how the two kinds of failure are told apart
    // below.
    QByteArray block;
    if (consoleRun) {
        TProgramHandOff report;
        // The answer's first byte stays 0 unless the program wrote it.
        if (HandOffToProgramConsole(program, {QStringLiteral("InfoEdit")}, s, &report) != -1)
            block = report.Block;
    } else if (RunInfoEditAndWait(program, s)) {
        block = s.Bytes();
    }
    if (block.isEmpty()) {
        failures = QStringLiteral("The program could not be run");
        return false;
    }
    TInfoEditAnswer answer;
    if (!ReadInfoEditAnswer(block.left(InfoEditAnswerSize(1, files)), 1, answer)) {
        failures = QStringLiteral("The program's answer cannot be read");
        return false;
    }
    // Can be empty even on failure: an area still all zeros reads as Result 0 with a text of
    // length 0.
    failures = answer.Failures;
    return answer.Result != 0;
}

} // namespace tessivo
