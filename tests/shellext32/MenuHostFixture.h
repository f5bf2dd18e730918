#pragma once
// The fixture of the tests that drive the 32-bit library through
// tessivo-host: a copy of the library, registered in the 32-bit view, beside
// a program that records its arguments and the block it was handed, and a
// plain encoder of blocks as the program reads them.

#include "ShellExtTestSupport.h"

#include "platform/settings/SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessivo::test {

inline constexpr int kHandOffWaitMs = 5000;

inline QString readerPath() { return builtProgram(QStringLiteral("tests/tools/handoff/tessivo-handoff-reader")); }

// A block as the program reads it, written field by field.
class PlainBlock {
public:
    PlainBlock& integer(qint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    PlainBlock& byte(quint8 v)
    {
        m_bytes.append(char(v));
        return *this;
    }
    PlainBlock& zeros(int n)
    {
        m_bytes.append(QByteArray(n, '\0'));
        return *this;
    }
    PlainBlock& ansi(const QByteArray& text)
    {
        integer(qint32(text.size()));
        m_bytes.append(text);
        return *this;
    }
    PlainBlock& list(const QStringList& files)
    {
        QString text;
        for (const QString& f : files)
            text += f + "\r\n";
        return wide(text);
    }
    PlainBlock& wide(const QString& text)
    {
        integer(qint32(text.size() * 2));
        for (const QChar c : text) {
            char b[2];
            qToLittleEndian(c.unicode(), b);
            m_bytes.append(b, 2);
        }
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The menu's MixTools job: the files, no second list, the output folder,
// a zeroed area A, origin 0 (the menu), nine empty strings, area B with
// the operation, show 1, console 0, AttachmentsEdit allowed.
inline QByteArray menuMixToolsBlock(const QStringList& files, const QString& outputFolder, int operation)
{
    QString list;
    for (const QString& f : files)
        list += f + "\r\n";
    PlainBlock b;
    b.wide(list).wide(QString()).wide(outputFolder).zeros(271).byte(0);
    for (int i = 0; i < 9; ++i)
        b.integer(0);
    b.byte(0).byte(quint8(operation)).zeros(27).byte(1).byte(0).byte(1);
    return b.bytes();
}

// Waits (at most a minute) until file holds count lines; its lines.
inline QStringList waitForLines(const QString& file, int count)
{
    QDeadlineTimer deadline(60000);
    QStringList lines;
    for (;;) {
        lines = QString::fromUtf8(readFileBytes(file)).split('\n', Qt::SkipEmptyParts);
        if (lines.size() >= count || deadline.hasExpired())
            return lines;
        QThread::msleep(20);
    }
}

inline QString shmPath(const QString& name) { return QStringLiteral("/dev/shm/pdftessivo-%1-%2").arg(getuid()).arg(name); }

class ShellMenuHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        inst = testTempDir() + QStringLiteral("/inst%1").arg(++n);
        docs = testTempDir() + QStringLiteral("/docs%1").arg(n);
        ASSERT_TRUE(QDir().mkpath(inst));
        ASSERT_TRUE(QDir().mkpath(docs + "/dir"));
        for (const char* f : {"a.pdf", "b.jpg", "c.txt"})
            ASSERT_TRUE(writeFileBytes(docs + '/' + f, "x"));
        library = inst + "/libPDFTessivo.so";
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), library));
        // Registration wants a program beside the library; each test puts its
        // own recording program there (or none) afterwards.
        const QString stand = inst + "/PDF-Tessivo";
        ASSERT_TRUE(writeFileBytes(stand, "#!/bin/sh\nexit 0\n"));
        QFile::setPermissions(stand, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ProcessResult r = host({"--register", library});
        ASSERT_TRUE(QFile::remove(stand));
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    }
    void TearDown() override { host({"--unregister", library}); }

    // The program beside the library: records its arguments and the block,
    // then reads it (which confirms), or with stall runs on past the wait.
    void writeProgram(bool stall = false)
    {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "dir=$(dirname \"$0\")\n"
                                   "printf '%s\\n' \"$*\" > \"$dir/args.txt\"\n"
                                   "for last; do :; done\n"
                                   "cp \"/dev/shm/pdftessivo-$(id -u)-$last\" \"$dir/block.bin\"\n")
            + (stall ? QStringLiteral("exec sleep 7\n") : QStringLiteral("exec '%1' \"$@\"\n").arg(readerPath()));
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static ProcessResult host(const QStringList& args, int timeoutMs = 120000)
    {
        return runProcess(hostProgramPath(), QStringList{"--json", "--view", "32"} + args, timeoutMs);
    }

    // The HRESULT of the handler's InvokeCommand; empty when it was not called.
    static QString invokeResult(const ProcessResult& r)
    {
        for (const QJsonValue& h : jsonOf(r).value("handlers").toArray())
            for (const QJsonValue& c : h.toObject().value("calls").toArray())
                if (c.toArray().at(0).toString() == "IContextMenu::InvokeCommand")
                    return c.toArray().at(1).toString();
        return {};
    }

    QString inst, docs, library;
};

} // namespace tessivo::test
