#pragma once
// Shared by the hand-off tests: the writer program, and whether a block or
// its block-read event is still there after a hand-off.

#include "core/params/SharedMemoryStream.h"
#include "platform/ipc/KernelObjectName.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace tessivo::test {

// The test writer, which hands a job to a program as the shell side does.
inline QString writerPath() { return builtProgram("tests/tools/handoff/tessivo-handoff-writer"); }

// Expects that neither the block of that name nor its block-read event exists.
inline void expectNothingLeft(const QString& name)
{
    ASSERT_FALSE(name.isEmpty());
    const QString shm = "/dev/shm" + QString::fromUtf8(platform::kernelObjectName(name));
    const QString sem = "/dev/shm/sem." + QString::fromUtf8(platform::kernelObjectName(BlockReadEventName(name)).mid(1));
    EXPECT_FALSE(QFileInfo::exists(shm)) << qPrintable(shm);
    EXPECT_FALSE(QFileInfo::exists(sem)) << qPrintable(sem);
}

} // namespace tessivo::test
