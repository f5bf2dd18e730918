#pragma once
// The command-line exports with the real program: a copy of the library in
// a folder of its own, beside a "PDF-Tessivo" that starts the built
// program; tessivo-host calls an export of that copy.

#include "../engineassembler/AssemblerTestUtil.h"
#include "../shellext32/ShellExtTestSupport.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace tessivo::test {

class ProgramExportsFixture : public ::testing::Test {
protected:
    // The library and program in inst, documents in docs, outputs in out.
    void SetUp() override
    {
        ASSEMBLER_REQUIRE_ORACLES();
        static int n = 0;
        inst = assembler::freshDir(QStringLiteral("pinst%1").arg(++n));
        docs = assembler::freshDir(QStringLiteral("pdocs%1").arg(n));
        out = docs + "/out";
        QDir().mkpath(out);
        library = inst + "/libPDFTessivo.so";
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), library));
        const QString script = QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The export's answer (-1 when the host gave none).
    int exportRun(const QString& name, const QString& commandLine, ProcessResult* process = nullptr)
    {
        const ProcessResult r
            = runProcess(hostProgramPath(), {"--json", "--view", "32", "--export", library, name, commandLine}, 300000);
        if (process)
            *process = r;
        const QJsonValue v
            = jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toObject().value("returned");
        EXPECT_TRUE(v.isDouble()) << r.out.toStdString() << r.err.toStdString();
        return v.isDouble() ? v.toInt() : -1;
    }

    QString inst, docs, out, library;
};

} // namespace tessivo::test
