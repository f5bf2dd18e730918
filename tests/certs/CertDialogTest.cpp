// The certificate-details window over a created ID, under the offscreen
// platform, driven by QTest: every field as a person reads it, validity in
// the local time of a zone away from UTC, and the OK button.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/ui/CertificateDetailsForm.h"
#include "pdf/reader/certs/Certificates.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <ctime>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::test;

// The ID is made with a fixed creation time, so every expected text can be written out in advance.
// The form gets only what Details() returns, and the test reads the labels back by object name,
// presses OK, then builds a second form from the encoded certificate alone to see the other
// private key text.
TEST(CertificateDetailsDialog, ShowsTheFieldsOfACreatedId)
{
    ensureApplication();
    qputenv("TZ", "Asia/Kolkata");
    // tzset makes the C library read the changed TZ variable; the local times below depend on it.
    tzset();
    const QDateTime now(QDate(2031, 5, 4), QTime(6, 7, 8), Qt::UTC);
    QString error;
    TCertificate id(CreateSelfSignedCertificate("CN=Dialog Tester, E=dialog@example.org, O=Tessivo Tests", 1, 1, 1,
                                                error, nullptr, now));
    ASSERT_TRUE(id.Context) << error.toStdString();

    TCertificateDetailsForm form(nullptr, id.Details());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A label that is not found gives a text with its name in it, so the comparison fails and says
    // which one, where a null pointer would end the run.
    const auto text = [&form](const char* name) {
        const QLabel* label = form.findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    };
    // The parts appear in the reverse of the order given at creation, and E is shown as
    // emailAddress.
    EXPECT_EQ(text("SubjectValue"), "O=Tessivo Tests,emailAddress=dialog@example.org,CN=Dialog Tester");
    EXPECT_EQ(text("IssuerValue"), text("SubjectValue"));
    EXPECT_EQ(text("SerialValue"), id.SerialNumber);
    EXPECT_EQ(text("SerialValue").size(), 32);
    // India is 5 h 30 min ahead of UTC, 19800 seconds, so 06:07:08 becomes 11:37:08. Without zone
    // data the offset differs, and the else branch reports that cause.
    if (now.toLocalTime().offsetFromUtc() == 5 * 3600 + 1800) {
        EXPECT_EQ(text("ValidFromValue"), "04-05-2031 11:37:08");
        EXPECT_EQ(text("ValidToValue"), "04-05-2032 11:37:08");
    } else {
        ADD_FAILURE() << "the zone Asia/Kolkata is not in force; validity shown as " << text("ValidFromValue").toStdString();
    }
    EXPECT_EQ(text("PublicKeyValue"), "RSA (2048 bits)");
    EXPECT_EQ(text("SignatureAlgorithmValue"), "sha256WithRSAEncryption");
    EXPECT_EQ(text("KeyUsageValue"), "digitalSignature");
    // The digest is computed here from the encoded bytes, independently of the form: upper-case
    // hex pairs with colons between them.
    EXPECT_EQ(text("FingerprintValue"),
              QString::fromLatin1(QCryptographicHash::hash(id.Context->Encoded(), QCryptographicHash::Sha256)
                                      .toHex(':')
                                      .toUpper()));
    EXPECT_EQ(text("PrivateKeyValue"), "You have a private key that corresponds to this certificate.");

    QTest::mouseClick(form.OKBtn, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());

    // The same certificate without its key.
    TCertificate bare(ReadCertificateData(id.Context->Encoded()));
    TCertificateDetailsForm bareForm(nullptr, bare.Details());
    EXPECT_EQ(bareForm.PrivateKeyValue->text(), "No private key corresponds to this certificate here.");
    EXPECT_EQ(bareForm.SerialValue->text(), id.SerialNumber);
}
