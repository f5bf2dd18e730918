#pragma once
// The writer's side of a tool job: publish the parameter block under a fresh
// name, start the program with the verb, the block size and the name, and
// wait until the program says it has read the block.

#include "core/params/SharedMemoryStream.h"
#include "platform/ipc/NamedSemaphore.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace tessivo {

enum class HandOffResult { Signalled, TimedOut, Failed };

// How long a writer waits for the program to read its block.
inline constexpr int kHandOffTimeoutMs = 5000;

// A block name from the local time, "sszzz" (seconds and milliseconds);
// with withRandomSuffix a random number 0..999 follows. offsetMs moves the
// time forward, which gives the next candidate when a name is taken.
QString MakeParamBlockName(bool withRandomSuffix = false, int offsetMs = 0);

// One tool job of a writer, step by step.
class ToolJobHandOff {
public:
    // eventBase names the block-read event (followed by the block's name):
    // "PDFTVWaiting" for the program, "PDFTV64Waiting" for the 32-bit replay.
    explicit ToolJobHandOff(TSharedMemoryStream& block, const QString& eventBase = kBlockReadEventBase);
    ~ToolJobHandOff();

    // Picks a name that neither a block nor a block-read event uses, creates
    // the event (not set) and publishes the block under the name.
    bool Publish(bool withRandomSuffix = false);
    QString MappingName() const { return m_name; }
    QString EventName() const { return m_name.isEmpty() ? QString() : BlockReadEventName(m_name, m_eventBase); }
    qint64 BlockSize() const { return m_block.Size(); }
    // verb, verbArgs..., size, name
    QStringList Arguments(const QString& verb, const QStringList& verbArgs = {}) const;
    // Starts the program detached from an argument vector (no shell).
    bool Start(const QString& program, const QString& verb, const QStringList& verbArgs = {});
    // Waits for the program's "block read".
    HandOffResult WaitForRead(int timeoutMs = kHandOffTimeoutMs);
    // Frees the event and the block; a program that comes later finds neither.
    void Release();

private:
    TSharedMemoryStream& m_block;
    QString m_eventBase;
    std::unique_ptr<platform::NamedEvent> m_event;
    QString m_name;
};

// Hands a copy of the block to the program in GUI mode (HandOffToProgram)
// with verb, verbArgs (the edit flag of "MyScripts"), size and name:
// Signalled when the program read it in time, TimedOut when the block is
// kept for a slow reader, Failed when it could not be published or started
// or the program ended without reading it.
HandOffResult RunMainProgramTool(const QString& program, const QString& verb, TSharedMemoryStream& block,
                                 const QStringList& verbArgs = {}, int timeoutMs = kHandOffTimeoutMs);

} // namespace tessivo
