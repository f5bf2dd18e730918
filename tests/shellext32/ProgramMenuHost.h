#pragma once
// The real program behind the menu: tessivo-host invokes an item of the
// 32-bit library, the library hands the job to the program beside it, which
// shows its window (offscreen) under the window driver and writes its exit
// code beside itself when it ends.

#include "MenuHostFixture.h"

#include <QDeadlineTimer>
#include <QThread>

namespace tessivo::test {

class ProgramMenuHost : public ShellMenuHost {
protected:
    void SetUp() override
    {
        ShellMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        const QString script = QStringLiteral("#!/bin/sh\n'%1' \"$@\"\necho $? > \"$(dirname \"$0\")/exit.txt\"\n")
                                   .arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        report = inst + "/report.jsonl";
        drive = inst + "/drive.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        qputenv("TESSIVO_UI_DRIVE", drive.toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        qunsetenv("TESSIVO_UI_DRIVE");
        ShellMenuHost::TearDown();
    }

    // Invokes the item on files of the documents' folder and waits (at most
    // two minutes) for the program's end: its exit code, -1 when none came.
    int invoke(const QString& item, const QStringList& files)
    {
        QFile::remove(inst + "/exit.txt");
        QFile::remove(report);
        QStringList args{"--menu"};
        for (const QString& f : files)
            args << docs + '/' + f;
        args << "--invoke" << item << "--directory" << docs;
        const ProcessResult r = host(args);
        EXPECT_EQ(invokeResult(r), "0x00000000") << r.out.toStdString() << r.err.toStdString();
        return waitForProgramEnd();
    }

    // Waits (at most two minutes) for the program started last to end: its
    // exit code, -1 when none came.
    int waitForProgramEnd()
    {
        QDeadlineTimer deadline(120000);
        while (!QFileInfo::exists(inst + "/exit.txt") && !deadline.hasExpired())
            QThread::msleep(20);
        const QByteArray code = readFileBytes(inst + "/exit.txt").trimmed();
        return code.isEmpty() ? -1 : code.toInt();
    }

    QString report, drive;
};

} // namespace tessivo::test
