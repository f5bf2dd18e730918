#pragma once
// A tool job handed to a program as the file manager hands it: the block is
// published, the program started with the verb, size and name, and waited
// for; prints {"signalled":b,"exit":N} (signalled: the program read the block).

#include "Probe.h"

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolHandOff.h"

#include <QProcess>

namespace tessivo::probe {

inline int SendToolBlock(const QString& verb, TSharedMemoryStream& block, const QString& program)
{
    ToolJobHandOff job(block);
    if (!job.Publish())
        return fail("cannot publish the block");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, job.Arguments(verb));
    if (!process.waitForStarted())
        return fail(QStringLiteral("cannot start ") + program);
    process.waitForFinished(-1);
    const bool signalled = job.WaitForRead(0) == HandOffResult::Signalled;
    job.Release();
    printJson({{"signalled", signalled},
               {"exit", process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1}});
    return Ok;
}

} // namespace tessivo::probe
