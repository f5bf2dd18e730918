#pragma once
// A failure of the safe output's landing, for tests of runs that write many
// files: for as long as the object lives, every flush fails with EIO, or,
// with a name given, only the rename to a target whose name ends in it
// fails, with EACCES.

#include "core/files/SafeOutput.h"

#include <QString>
#include <cerrno>

namespace tessivo::test {

class TFailedLanding {
public:
    explicit TFailedLanding(const QString& renameOf = QString())
    {
        target() = renameOf;
        SetSafeOutputFaultHook(fail);
    }
    ~TFailedLanding() { SetSafeOutputFaultHook(nullptr); }
    TFailedLanding(const TFailedLanding&) = delete;
    TFailedLanding& operator=(const TFailedLanding&) = delete;

private:
    static QString& target()
    {
        static QString name;
        return name;
    }
    static int fail(TSafeOutputStep step, const QString& name)
    {
        if (target().isEmpty())
            return step == TSafeOutputStep::Sync ? EIO : 0;
        return step == TSafeOutputStep::Rename && name.endsWith(target()) ? EACCES : 0;
    }
};

} // namespace tessivo::test
