// Real files signed twice by the library, each signature a new invisible
// field: both signatures valid by pdfsig (by mutool where poppler cannot
// read the file at all), qpdf --check no worse than on the source, the
// source a byte-equal prefix. A file the library does not open is refused
// with nothing written.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::signing;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

bool signOnce(TCertificate& cert, const QString& in, const QString& out, const QString& password, QString& error)
{
    TCertSignData data;
    data.SetCertificate(cert.Context);
    if (!data.BeginSigning(1)) {
        error = data.ErrorText;
        return false;
    }
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSignDocument doc(params);
    doc.Password = password;
    TSignDocumentOptions options;
    options.SignData = &data;
    const bool ok = doc.SignFile(in, out, options, false);
    error = doc.LastError;
    return ok;
}

int validSignatures(const QString& file, const QString& password)
{
    QStringList args{"-nocert"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const ProcessResult r = runProcess("pdfsig", args << file, 60000);
    return int(r.out.count("Signature is Valid."));
}

TEST(SigningCorpus, RealFilesSignedTwice)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("openssl");
    const QStringList files = corpusSweepPaths();
    if (files.isEmpty())
        GTEST_SKIP() << "the corpus (../shared/corpus) is absent; sweep skipped";
    QString why;
    const auto id = EcIdFromOpenssl(testTempDir() + "/ec", &why);
    ASSERT_TRUE(id) << why.toStdString();
    TCertificate cert;
    ASSERT_TRUE(cert.LoadFromPFXFile(id->Pfx, id->Password));

    int judged = 0, refused = 0;
    const QString once = testTempDir() + "/once.pdf", twice = testTempDir() + "/twice.pdf";
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        if (popplerNeverEnds(name))
            continue;
        const QString password = corpusPassword(name);
        QFile::remove(once);
        QFile::remove(twice);
        QString error;
        if (!signOnce(cert, path, once, password, error)) {
            // Damaged beyond reading, no pages, a password nobody knows or
            // certified against every change: refused, nothing written.
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(QFile::exists(once));
            ++refused;
            continue;
        }
        ASSERT_TRUE(signOnce(cert, once, twice, password, error)) << error.toStdString();
        const QByteArray source = readFileBytes(path), first = readFileBytes(once);
        EXPECT_TRUE(first.startsWith(source));
        EXPECT_TRUE(readFileBytes(twice).startsWith(first));

        const int sourceCheck = qpdfCheckOfCorpusFile(path, password).exitCode;
        QStringList checkArgs{"--check"};
        if (!password.isEmpty())
            checkArgs << "--password=" + password;
        const ProcessResult check = runProcess("qpdf", checkArgs << twice);
        // qpdf's codes: 0 clean, 3 warnings, 2 errors.
        const auto rank = [](int code) { return code == 0 ? 0 : code == 3 ? 1 : 2; };
        EXPECT_LE(rank(check.exitCode), rank(sourceCheck)) << check.out.toStdString() << check.err.toStdString();

        const int valid = validSignatures(twice, password);
        if (valid != 2) {
            // A file signed before keeps its signatures valid beside ours;
            // only where poppler cannot read the source either does mutool
            // judge alone.
            const ProcessResult original = runProcess("pdfsig", {"-nocert", path}, 60000);
            if (original.exitCode == 0) {
                EXPECT_EQ(valid, original.out.count("Signature is Valid.") + 2);
            } else {
                QStringList args{"sign", "-v"};
                if (!password.isEmpty())
                    args << "-p" << password;
                const ProcessResult mu = runProcess("mutool", args << twice);
                EXPECT_EQ(mu.out.count("The document is unchanged since signing."), 1) << mu.out.toStdString();
                EXPECT_EQ(mu.out.count("The signature is valid but there have been edits since signing."), 1)
                    << mu.out.toStdString();
            }
        }
        ++judged;
    }
    EXPECT_GE(judged, corpusSweepFloor(580, 175)) << refused << " refused";
}

} // namespace
