// The probe's sigtemplate command: a template built with an ID and an
// embedded picture, dumped back with the unpacked ID as the library left it.

#include "pdf/reader/certs/Certificates.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

TEST(SignTemplateProbe, BuildAndDumpCarryTheIdAndThePicture)
{
    const QString dir = testTempDir();
    // The probe runs as a child process and inherits this variable, so the ID it unpacks lands
    // under the test's own folder, as the path check on the dump expects.
    qputenv("TMPDIR", QFile::encodeName(dir));
    QString error;
    pdf::TCertificate id(pdf::CreateSelfSignedCertificate("CN=Probe Signer", 1, 1, 1, error));
    ASSERT_TRUE(id.Context) << error.toStdString();
    // The build command gets the same password, pw; the dump gets none, so listing a template must
    // work without opening the ID.
    pdf::TCertStore::ExportToPFXFile(id, dir + "/id.pfx", "pw", true);
    QImage image(30, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(dir + "/sig.png", "PNG"));
    // TSAPassword is set here so that its absence can be checked later, both in the file's bytes
    // and in the dumped properties.
    ASSERT_TRUE(writeFileBytes(dir + "/spec.json", R"({"SignersName":"Jane","Units":"uCM","TransparentColor":"clWhite",
        "RelativeMainPosition":"recPTopRight","AddTimeStamp":true,"TSAPassword":"Zx9-Secret","GraphicPageIndex":2})"));

    ProcessResult r = runProbe({"sigtemplate", "build", dir + "/spec.json", dir + "/t.sig", "--cert", dir + "/id.pfx",
                                "--password", "pw", "--appearance", dir + "/sig.png", "--embed"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(readFileBytes(dir + "/t.sig").contains("Zx9"));

    r = runProbe({"sigtemplate", "dump", dir + "/t.sig"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    // An ASSERT, because the checks below index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject props = lines[0]["properties"].toObject();
    EXPECT_EQ(props["SignersName"].toString(), "Jane");
    EXPECT_EQ(props["Units"].toString(), "uCM");
    EXPECT_EQ(props["TransparentColor"].toString(), "clWhite");
    EXPECT_EQ(props["RelativeMainPosition"].toString(), "recPTopRight");
    EXPECT_EQ(props["GraphicPageIndex"].toInt(), 2);
    // The spec gave Zx9-Secret; the empty value read back shows that the build left it out of the
    // template.
    EXPECT_EQ(props["TSAPassword"].toString(), "");
    EXPECT_EQ(props["AppearanceGraphicFilename"].toString(), dir + "/sig.png");
    const QJsonObject cert = lines[0]["cert"].toObject();
    EXPECT_EQ(cert["subject"].toString(), "Probe Signer");
    // The serial number is cleared on loading when the ID's data are embedded, since the unpacked
    // file then identifies the ID.
    EXPECT_EQ(cert["serial"].toString(), "");
    EXPECT_TRUE(cert["temporary"].toBool());
    EXPECT_EQ(cert["mode"].toString(), "0600");
    EXPECT_EQ(cert["sha256"].toString(),
              QCryptographicHash::hash(readFileBytes(dir + "/id.pfx"), QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(cert["pfx"].toString().startsWith(dir + "/PDFTessivo-"));
    EXPECT_FALSE(QFile::exists(cert["pfx"].toString())); // freed with the template
    const QJsonObject appearance = lines[0]["appearance"].toObject();
    EXPECT_EQ(appearance["class"].toString(), "TSignStampImageObject");
    // In the C++ source the backslashes are doubled: the stored name is emb:, two backslashes and
    // sig.png, without the folder.
    EXPECT_EQ(appearance["storedFile"].toString(), "emb:\\\\sig.png");

    // Failures name what failed.
    r = runProbe({"sigtemplate", "dump", dir + "/spec.json"});
    // The JSON spec lacks the template header, so the dump must refuse it with exit code 1 and a
    // message.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Invalid template file")) << r.err.toStdString();
    // uFeet is no known unit; the error has to name the property, so that the user can find the
    // bad entry in the spec.
    ASSERT_TRUE(writeFileBytes(dir + "/bad.json", R"({"Units":"uFeet"})"));
    r = runProbe({"sigtemplate", "build", dir + "/bad.json", dir + "/b.sig"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Units")) << r.err.toStdString();
}
