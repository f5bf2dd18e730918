/*
 * Publishes a parameter block under a time-based name, starts the program on it and waits for the
 * event that says the block was read. Publish comes first: Start and WaitForRead fail without the
 * event it creates, and Release, which the destructor also calls, returns the job to the
 * unpublished state. The job only refers to the caller's stream, so the stream must outlive it.
 * RunMainProgramTool bypasses the class and maps the outcome of HandOffToProgram instead.
 */
#include "core/params/ToolHandOff.h"

#include "core/params/ProgramHandOff.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTime>

namespace tessivo {

QString MakeParamBlockName(bool withRandomSuffix, int offsetMs)
{
    // QTime wraps at midnight, so the offset still gives a valid time. 14:05:07.042 yields
    // "07042", and with an offset of 960 it yields "08002".
    const QTime t = QTime::currentTime().addMSecs(offsetMs);
    QString name = QStringLiteral("%1%2").arg(t.second(), 2, 10, QLatin1Char('0')).arg(t.msec(), 3, 10, QLatin1Char('0'));
    if (withRandomSuffix)
        name += QString::number(QRandomGenerator::global()->bounded(1000));
    return name;
}

ToolJobHandOff::ToolJobHandOff(TSharedMemoryStream& block, const QString& eventBase)
    : m_block(block)
    , m_eventBase(eventBase)
{
}

ToolJobHandOff::~ToolJobHandOff()
{
    Release();
}

bool ToolJobHandOff::Publish(bool withRandomSuffix)
{
    if (m_event || m_block.IsMapped() || m_block.Size() == 0)
        return false;
    // A name another job (or a crashed writer) still holds is skipped; the
    // next millisecond gives the next candidate.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const QString name = MakeParamBlockName(withRandomSuffix, attempt);
        // The event must exist before the block does, so that a program which finds the block can
        // also signal it. If the mapping then fails, the local event is dropped with this pass.
        auto event = platform::NamedEvent::create(BlockReadEventName(name, m_eventBase));
        if (!event)
            continue;
        platform::SharedMemory::Error error = platform::SharedMemory::Error::None;
        if (m_block.SaveToMapping(name, &error)) {
            m_event = std::move(event);
            m_name = name;
            return true;
        }
        // Only a taken name leads to another try; any other error ends the search.
        if (error != platform::SharedMemory::Error::AlreadyExists)
            return false;
    }
    return false;
}

QStringList ToolJobHandOff::Arguments(const QString& verb, const QStringList& verbArgs) const
{
    QStringList args;
    args << verb << verbArgs << QString::number(m_block.Size()) << m_name;
    return args;
}

bool ToolJobHandOff::Start(const QString& program, const QString& verb, const QStringList& verbArgs)
{
    if (!m_event)
        return false;
    return QProcess::startDetached(program, Arguments(verb, verbArgs));
}

HandOffResult ToolJobHandOff::WaitForRead(int timeoutMs)
{
    if (!m_event)
        return HandOffResult::Failed;
    switch (m_event->wait(timeoutMs)) {
    case platform::WaitResult::Signalled:
        return HandOffResult::Signalled;
    case platform::WaitResult::TimedOut:
        return HandOffResult::TimedOut;
    case platform::WaitResult::Failed:
        break;
    }
    return HandOffResult::Failed;
}

void ToolJobHandOff::Release()
{
    if (!m_event)
        return;
    // m_event marks the job as published, so a second Release does nothing and Publish can run
    // again.
    m_event.reset();
    m_block.CloseMapping();
    m_name.clear();
}

HandOffResult RunMainProgramTool(const QString& program, const QString& verb, TSharedMemoryStream& block,
                                 const QStringList& verbArgs, int timeoutMs)
{
    const TProgramHandOff r = HandOffToProgram(program, QStringList {verb} + verbArgs, kBlockReadEventBase, block,
                                               false, timeoutMs);
    if (r.Signalled)
        return HandOffResult::Signalled;
    return r.Kept ? HandOffResult::TimedOut : HandOffResult::Failed;
}

} // namespace tessivo
