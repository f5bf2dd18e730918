// Every corpus file of the sweep that qpdf checks cleanly, encrypted with
// AES-256 and decrypted again through the probe: both outputs pass qpdf's
// check and keep the source's text as poppler reads it (from the source as
// qpdf rewrites it).

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

QByteArray popplerText(const QString& file, const QStringList& password)
{
    const ProcessResult r = runProcess(QStringLiteral("pdftotext"), password + QStringList{file, QStringLiteral("-")});
    return r.exitCode == 0 ? r.out : QByteArray("(unreadable)");
}

QString ownerPasswordOf(const QString& name)
{
    for (const CorpusEncryptedFile& f : corpusEncryptedFiles())
        if (name == QLatin1String(f.name))
            return QString::fromUtf8(f.owner);
    return {};
}

TEST(EncryptCorpus, EveryFileThroughAes256AndBackKeepsItsText)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString user = QStringLiteral("ü-user"), owner = QStringLiteral("€-owner");
    int judged = 0;
    for (const QString& name : corpusSweepFiles()) {
        SCOPED_TRACE(name.toStdString());
        const QString in = qpdfCorpusDir() + QLatin1Char('/') + name;
        const QString sourceUser = corpusPassword(name), sourceOwner = ownerPasswordOf(name);
        if (qpdfCheckOfCorpusFile(in, sourceUser).exitCode != 0)
            continue;
        const QString enc = testTempDir() + QStringLiteral("/enc.pdf"), back = testTempDir() + QStringLiteral("/back.pdf");
        QFile::remove(enc);
        QFile::remove(back);
        const QString sourcePassword = sourceOwner.isEmpty() ? sourceUser : sourceOwner;
        const ProcessResult r =
            runProbeServed({QStringLiteral("security"), QStringLiteral("write"), in, enc, QStringLiteral("--method"),
                            QStringLiteral("4"), QStringLiteral("--user"), user, QStringLiteral("--owner"), owner,
                            QStringLiteral("--password"), sourcePassword, QStringLiteral("--confirm-signed")});
        if (r.exitCode == 3 && sourceOwner.isEmpty()) {
            // Restricted, and its permissions password is not known: nothing written.
            EXPECT_FALSE(QFileInfo::exists(enc));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const ProcessResult check =
            runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), QStringLiteral("--password=") + user, enc});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        const ProcessResult undo =
            runProbeServed({QStringLiteral("security"), QStringLiteral("write"), enc, back, QStringLiteral("--method"),
                            QStringLiteral("0"), QStringLiteral("--password"), owner, QStringLiteral("--confirm-signed")});
        ASSERT_EQ(undo.exitCode, 0) << undo.err.toStdString();
        EXPECT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), back}).exitCode, 0);
        EXPECT_FALSE(readFileBytes(back).contains("/Encrypt"));
        if (!popplerNeverEnds(name)) {
            // The text poppler reads from the source, or from the source as
            // qpdf rewrites it where the two read a damaged file differently
            // (an object freed by a later update, a stream that names
            // itself): the outputs keep the source's structure.
            const QString norm = testTempDir() + QStringLiteral("/norm.pdf");
            runProcess(QStringLiteral("qpdf"),
                       {QStringLiteral("--password=") + sourceUser, QStringLiteral("--decrypt"), in, norm});
            const QStringList sourceArgs{QStringLiteral("-upw"), sourceUser};
            const QByteArray text = popplerText(in, sourceArgs), rewritten = popplerText(norm, {});
            for (const QByteArray& t : {popplerText(enc, {QStringLiteral("-upw"), user}), popplerText(back, {})})
                EXPECT_TRUE(t == text || t == rewritten) << t.left(200).toStdString();
        }
        ++judged;
    }
    EXPECT_GE(judged, corpusSweepFloor(250, 90));
}

} // namespace
