// The certificate code in process: the store's interface at its edges, how
// data reaches the signature (pieces, short streams, completion), the size
// estimate against every key kind and digest, self-signed IDs as the indexes
// choose them, validity in UTC and local time, PKCS#12 files (passwords with
// every character, failed writes, hostile iteration counts), the store
// folder, the provider digests and the library's error text.

#include "TestSupport.h"
#include "CertTestUtil.h"
#include "SafeOutputFaults.h"

#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <functional>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

// One ID for the cases that need any signing ID: RSA 2048, SHA-256, usage 0x80.
const TCertContextPtr& signingId()
{
    // Built on the first call and then shared by the cases that ask for it, because generating an
    // RSA key is slow. A failure inside the lambda is reported once; later calls get the same
    // pointer back without a second attempt.
    static const TCertContextPtr id = [] {
        QString error;
        TCertContextPtr c = CreateSelfSignedCertificate("CN=Signer, Email=signer@example.org", 1, 1, 1, error);
        EXPECT_TRUE(c) << error.toStdString();
        return c;
    }();
    return id;
}

// Deletes whatever an earlier run left under this name before making the folder, so cases that
// count files or entries see just their own. The path has no trailing slash; callers add "/"
// themselves.
QString freshFolder(const QString& name)
{
    const QString dir = testTempDir() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Reuses an existing file when its size matches and does not look at its bytes, so one name with
// one size must always mean the same content. A file of another size is truncated by the open and
// written anew.
QString fileOf(const QString& name, qint64 size)
{
    const QString path = testTempDir() + "/" + name;
    QFile f(path);
    if (!f.exists() || f.size() != size) {
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The block holds a repeating pattern, not zeros: bytes 0, 1 and 2 are 7, 138 and 13 (269
        // modulo 256).
        QByteArray block(1 << 16, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        // The last write takes what is left. For 2,000,000 bytes, 30 full blocks give 1,966,080
        // and the 31st writes 33,920. left then drops below zero, which is why the loop tests for
        // more than 0 and not for unequal to 0.
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
}

// Turns the record of fed pieces into plain pairs of size and final flag, so that a case can
// compare the whole sequence, order included, with one expected list.
std::vector<std::pair<int64_t, bool>> updatesOf(const TCertSignData& s)
{
    std::vector<std::pair<int64_t, bool>> out;
    for (const auto& u : s.Updates())
        out.emplace_back(u.Size, u.Final);
    return out;
}

// A sequential device that gives only `size` bytes, however many are asked.
class TShortPipe : public QIODevice {
public:
    // Opens itself, so a case can hand the pipe over as soon as it is constructed.
    explicit TShortPipe(qint64 size) : left_(size) { open(QIODevice::ReadOnly); }
    // Being sequential, the device cannot be measured in advance: a reader finds out that bytes
    // are missing when it runs out of them.
    bool isSequential() const override { return true; }

protected:
    // Hands out at most left_ bytes and counts them down. Once they are used up it returns 0, not
    // -1, so a reader that loops until it has its count must also stop at 0.
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = std::min(max, left_);
        std::fill(data, data + n, 'x');
        left_ -= n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 left_;
};

// Checks a CMS signature against content supplied from outside it. CMS_BINARY keeps OpenSSL from
// translating line ends before hashing. CMS_NO_SIGNER_CERT_VERIFY leaves out the chain check,
// which the self-signed test certificates could not pass without a trust anchor. What remains is
// whether the signature fits the content and the key in cert.
bool verifiesDetached(const QByteArray& der, const QByteArray& content, X509* cert)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
    if (!cms)
        return false;
    BIO* in = BIO_new_mem_buf(content.constData(), int(content.size()));
    // The stack borrows cert: pushing takes no reference, and sk_X509_free releases the stack
    // alone. Freeing the elements too would drop a reference that belongs to the caller.
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, cert);
    const bool ok = CMS_verify(cms, certs, nullptr, in, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    sk_X509_free(certs);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    // Verification that fails on purpose leaves entries in the thread's error queue. Without this
    // they could turn up in the error text of a later, unrelated failure.
    ERR_clear_error();
    return ok;
}

} // namespace

// The interface at its edges, one case a row.
TEST(CertStoreEdges, InterfaceEdgeCases)
{
    // The store folder is redirected before any row runs, so the row that adds to "My" writes
    // below the test folder and starts from an empty store.
    const QString folder = freshFolder("edges");
    TCertStore::SetMyStoreFolder(folder + "/store");
    TCertificate id(signingId());
    // Both files come from the same ID and have the same password; they differ in whether the
    // private key went in. That lets a row tell a missing key from a wrong password.
    const QString withKey = folder + "/with-key.pfx", certOnly = folder + "/cert-only.pfx";
    TCertStore::ExportToPFXFile(id, withKey, "right", true);
    TCertStore::ExportToPFXFile(id, certOnly, "right", false);
    const QString twoMillion = fileOf("two-million.bin", 2'000'000);
    const QString twoAndHalf = fileOf("two-and-half-million.bin", 2'500'000);

    // name labels the failures of a row through SCOPED_TRACE, and check holds the row's whole
    // body.
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    // The lambdas capture the locals above by reference, which holds because the loop below runs
    // them before this scope ends. A failed ASSERT inside a lambda leaves that lambda alone, so
    // the other rows still run.
    const std::vector<Case> cases = {
        {"GetCertificate outside 0..Count-1 is null",
         [&] {
             TCertStore store;
             store.AddCopy(id);
             EXPECT_EQ(store.GetCertificate(-1), nullptr);
             EXPECT_EQ(store.GetCertificate(1), nullptr);
             EXPECT_NE(store.GetCertificate(0), nullptr);
         }},
        {"IndexOf: same serial number, other issuer is -1",
         [&] {
             TCertStore store;
             store.AddCopy(id);
             EVP_PKEY* key = makeRSAKey(2048);
             TCertificate twin(makeCertificate(key, "Signer", id.SerialNumber.toLatin1(), "Another Issuer"));
             EVP_PKEY_free(key);
             // Guards the row's meaning: if the serial numbers differed, the -1 below would prove
             // nothing about the issuer being compared.
             ASSERT_EQ(twin.SerialNumber, id.SerialNumber);
             EXPECT_EQ(store.IndexOf(twin), -1);
             EXPECT_EQ(store.IndexOf(id), 0);
         }},
        {"a PFX file without keys adds nothing",
         [&] {
             TCertStore store;
             // The password is shown to be right first, so the refusal on the next line can be put
             // down to the missing key.
             EXPECT_TRUE(VerifyPFXFilePassword(certOnly, "right"));
             EXPECT_FALSE(store.AddFromPFXFile(certOnly, "right"));
             EXPECT_EQ(store.Count(), 0);
             EXPECT_TRUE(store.AddFromPFXFile(withKey, "right"));
             EXPECT_EQ(store.Count(), 1);
         }},
        {"a wrong password raises and does not verify",
         [&] {
             TCertificate c;
             // Written out instead of using EXPECT_THROW because the message is checked as well:
             // it has to name the password as the cause.
             try {
                 c.LoadFromPFXFile(withKey, "wrong");
                 ADD_FAILURE() << "no exception";
             } catch (const ECertError& e) {
                 EXPECT_TRUE(QString::fromUtf8(e.what()).contains("password")) << e.what();
             }
             // A failed load must not leave a half-filled certificate behind.
             EXPECT_FALSE(c.Context);
             EXPECT_FALSE(VerifyPFXFilePassword(withKey, "wrong"));
             EXPECT_TRUE(VerifyPFXFilePassword(withKey, "right"));
             TCertStore store;
             EXPECT_FALSE(store.AddFromPFXFile(withKey, "wrong"));
         }},
        {"2,000,000 bytes with the final flag: two pieces, the second final",
         [&] {
             TCertSignData s;
             s.SetCertificate(id.Context);
             ASSERT_TRUE(s.BeginSigning(1));
             QFile f(twoMillion);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             // The count is an exact multiple of the 1,000,000-byte piece. The final flag has to
             // ride on the second piece, with no empty third piece sent after it to carry the
             // flag.
             s.AddData(f, 2'000'000, true);
             const std::vector<std::pair<int64_t, bool>> expected{{1'000'000, false}, {1'000'000, true}};
             EXPECT_EQ(updatesOf(s), expected);
         }},
        {"2,500,000 bytes from a file: 1,000,000, 1,000,000 and 500,000",
         [&] {
             TCertSignData s;
             s.SetCertificate(id.Context);
             ASSERT_TRUE(s.BeginSigning(1));
             QFile f(twoAndHalf);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             // A count of -1 asks for everything up to the end. Two full pieces leave 2,500,000 -
             // 2,000,000 = 500,000 bytes, and that short piece carries the final flag.
             s.AddData(f, -1, true);
             const std::vector<std::pair<int64_t, bool>> expected{
                 {1'000'000, false}, {1'000'000, false}, {500'000, true}};
             EXPECT_EQ(updatesOf(s), expected);
         }},
        {"a memory stream goes in one piece, from its start",
         [&] {
             TCertSignData s;
             s.SetCertificate(id.Context);
             ASSERT_TRUE(s.BeginSigning(1));
             QByteArray bytes(2'500'000, 'm');
             QBuffer buffer(&bytes);
             buffer.open(QIODevice::ReadOnly);
             // The position is moved on purpose. The expected size is the full 2,500,000 and not
             // 2,499,900, which shows that with -1 a memory stream is taken from its start
             // wherever it stands.
             buffer.seek(100);
             s.AddData(buffer, -1, true);
             const std::vector<std::pair<int64_t, bool>> expected{{2'500'000, true}};
             EXPECT_EQ(updatesOf(s), expected);
         }},
        {"the store refuses a certificate it holds",
         [&] {
             TCertificate fresh(id.Context);
             TCertStore::AddToSystemStore(fresh, "My", "store password");
             // The second call has the same arguments as the first. The count of 1 below confirms
             // that the refusal left no second entry in the folder.
             EXPECT_THROW(TCertStore::AddToSystemStore(fresh, "My", "store password"), ECertError);
             TCertStore store;
             store.LoadSystemStore("My");
             EXPECT_EQ(store.Count(), 1);
         }},
    };
    // An exception that escapes a row becomes a failure of that row, so the rows after it still
    // run and the store folder is still reset at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.check();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
    }
    // The folder is set through a static call and would outlive this test, so later tests in the
    // same process would otherwise work in this test's folder.
    TCertStore::SetMyStoreFolder({});
}

// Data that cannot all be signed, or a signature asked for too early, fails
// instead of signing less.
TEST(CertSignDataRefusals, ShortDataAndWrongOrder)
{
    TCertificate id(signingId());
    const QString small = fileOf("small.bin", 1500);
    // Gives each block that calls it a session of its own, past BeginSigning with hash index 1 and
    // ready for data, so that a refusal in one block cannot colour the next.
    const auto begun = [&] {
        auto s = std::make_unique<TCertSignData>();
        s->SetCertificate(id.Context);
        EXPECT_TRUE(s->BeginSigning(1));
        return s;
    };
    {
        SCOPED_TRACE("a file holding fewer bytes than the count: nothing is fed");
        auto s = begun();
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // From position 500, the 1,500-byte file has 1,000 bytes left, one fewer than the 1,001
        // asked for. A file is therefore measured from its current position, and before the first
        // piece is fed, as the empty update list shows.
        f.seek(500);
        EXPECT_THROW(s->AddData(f, 1001, true), ECertError);
        EXPECT_TRUE(s->Updates().empty());
        QString text;
        EXPECT_FALSE(s->GetEncodedSignature(nullptr, text));
        EXPECT_TRUE(text.isEmpty());
    }
    {
        SCOPED_TRACE("a pipe that ends early");
        auto s = begun();
        // The pipe ends 300,000 bytes short, which shows up while reading, when pieces may already
        // have been fed. What counts is that no signature can be had over the part that did
        // arrive.
        TShortPipe pipe(1'700'000);
        EXPECT_THROW(s->AddData(pipe, 2'000'000, true), ECertError);
        QString text;
        EXPECT_FALSE(s->GetEncodedSignature(nullptr, text));
    }
    {
        SCOPED_TRACE("a memory stream shorter than the count");
        auto s = begun();
        QByteArray bytes(10, 'a');
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_THROW(s->AddData(buffer, 11, true), ECertError);
    }
    {
        SCOPED_TRACE("data after the final piece, a signature before it");
        auto s = begun();
        QByteArray bytes(10, 'a');
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // All ten bytes are in but not marked final, so the first request for a signature is
        // refused with an error text. The session has to survive that refusal, since the steps
        // below continue with it.
        s->AddData(buffer, 10, false);
        QString text;
        EXPECT_FALSE(s->GetEncodedSignature(nullptr, text));
        EXPECT_FALSE(s->ErrorText.isEmpty());
        // Zero bytes with the final flag close the data without adding any. One more byte is then
        // refused, and the signature made afterwards must still verify over exactly the original
        // ten bytes.
        s->AddData(buffer, 0, true);
        EXPECT_THROW(s->AddData(buffer, 1, true), ECertError);
        EXPECT_TRUE(s->GetEncodedSignature(nullptr, text));
        EXPECT_TRUE(verifiesDetached(s->EncodedSignature(), bytes, id.Context->Certificate()));
    }
    {
        SCOPED_TRACE("hash indexes outside 0..3 and a missing certificate");
        auto s = begun();
        // The valid hash indexes are 0 to 3, so 4 and -1 are the nearest values outside on either
        // side.
        EXPECT_FALSE(s->BeginSigning(4));
        EXPECT_FALSE(s->BeginSigning(-1));
        TCertSignData none;
        EXPECT_FALSE(none.BeginSigning(1));
        EXPECT_FALSE(none.ErrorText.isEmpty());
    }
    {
        SCOPED_TRACE("a certificate without its key, and one whose usage forbids signing");
        TCertSignData s;
        // Reading back the encoded certificate gives a context without a private key, since the
        // encoding holds the public part alone.
        TCertContextPtr bare = ReadCertificateData(id.Context->Encoded());
        ASSERT_TRUE(bare);
        EXPECT_THROW(s.SetCertificate(bare), ECertError);
        QString error;
        // Usage index 2 gives dataEncipherment without digitalSignature. The key is present here,
        // so the refusal has to come from the usage, and the message is checked for that.
        TCertContextPtr encipherOnly = CreateSelfSignedCertificate("CN=Encipher", 1, 1, 2, error);
        ASSERT_TRUE(encipherOnly) << error.toStdString();
        try {
            s.SetCertificate(encipherOnly);
            ADD_FAILURE() << "signing with a data-encipherment key was allowed";
        } catch (const ECertError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("key usage")) << e.what();
        }
        // Neither refused certificate may stay set: the session still has none and cannot begin.
        EXPECT_FALSE(s.BeginSigning(1));
    }
}

// The estimate sizes the signature's placeholder: no signature may exceed
// it, for RSA and EC keys of several sizes and every digest, and it stays
// close to the real size.
TEST(CertSignDataEstimate, BoundsEverySignature)
{
    struct Key {
        const char* name;
        EVP_PKEY* key;
    };
    // The raw keys belong to this test; the loop frees each one at the end of its round.
    const std::vector<Key> keys = {{"RSA 1024", makeRSAKey(1024)}, {"RSA 2048", makeRSAKey(2048)},
                                   {"RSA 3072", makeRSAKey(3072)}, {"EC P-256", makeECKey("P-256")},
                                   {"EC P-384", makeECKey("P-384")}, {"EC P-521", makeECKey("P-521")}};
    QByteArray content(4096, 'c');
    for (const Key& k : keys) {
        ASSERT_TRUE(k.key) << k.name;
        // One certificate serves all four digests of a key, which makes 6 x 4 = 24 signatures in
        // the whole test.
        const TCertContextPtr cert = makeCertificate(k.key, QString("Estimate %1").arg(k.name), "0A1B2C");
        for (int hash = 0; hash <= 3; ++hash) {
            SCOPED_TRACE(std::string(k.name) + " hash " + std::to_string(hash));
            TCertSignData s;
            s.SetCertificate(cert);
            ASSERT_TRUE(s.BeginSigning(hash)) << s.ErrorText.toStdString();
            QBuffer buffer(&content);
            buffer.open(QIODevice::ReadOnly);
            s.AddData(buffer, -1, true);
            QString hex;
            ASSERT_TRUE(s.GetEncodedSignature(nullptr, hex)) << s.ErrorText.toStdString();
            const int length = int(s.EncodedSignature().size());
            // The bound has to hold for every signature, not for a typical one: an ECDSA signature
            // varies by a few bytes from one run to the next, because its two integers are DER
            // encoded without needless leading zeros.
            EXPECT_LE(length, s.EncodedLength);
            // Keeps the bound useful: an estimate of many kilobytes would pass the check above but
            // waste the space reserved for the signature.
            EXPECT_LT(s.EncodedLength - length, 200);
            // The text form has two upper-case hexadecimal digits for each byte and must decode to
            // the same DER bytes.
            EXPECT_EQ(hex.size(), 2 * length);
            EXPECT_EQ(QByteArray::fromHex(hex.toLatin1()), s.EncodedSignature());
            EXPECT_EQ(hex, hex.toUpper());
            EXPECT_TRUE(verifiesDetached(s.EncodedSignature(), content, cert->Certificate()));
            // One extra byte must break verification. This shows that the success above depends on
            // the content.
            EXPECT_FALSE(verifiesDetached(s.EncodedSignature(), content + "x", cert->Certificate()));
            // The two conditions add up as 0 or 1 each: RSA 1024 with hash 0 expects 2 warnings,
            // RSA 2048 with hash 0 expects 1, and P-256 with hash 1 expects none. The size test is
            // limited to RSA, since 256 bits would otherwise count as fewer than 2048.
            EXPECT_EQ(s.Warnings.size(), (hash == 0) + (EVP_PKEY_get_base_id(k.key) == EVP_PKEY_RSA &&
                                                        EVP_PKEY_get_bits(k.key) < 2048));
        }
        // Freed after the hash loop, because the warning count above still reads the key's type
        // and size.
        EVP_PKEY_free(k.key);
    }
}

// Key size, signature algorithm and key usage as their indexes choose them,
// the warnings of weak choices, and the indexes and subjects refused.
TEST(SelfSignedIds, IndexesChooseKeyAlgorithmAndUsage)
{
    // key takes either an index or a size in bits: 0 and 1 give 1024 and 2048, while 2048 and 3072
    // are passed as sizes. sigalg and usage are indexes from 0 to 3.
    struct Case {
        int key, sigalg, usage;
        int bits;
        const char* algorithm;
        QStringList usageNames;
        int warnings;
    };
    // The first row expects two warnings, for the 1024-bit key and for SHA-1. In the third row key
    // and digest are strong, and its one warning goes with the usage that lacks digitalSignature.
    // Usages 0 and 3 give the same two names.
    const std::vector<Case> cases = {
        {0, 0, 0, 1024, "sha1WithRSAEncryption", {"digitalSignature", "dataEncipherment"}, 2},
        {1, 1, 1, 2048, "sha256WithRSAEncryption", {"digitalSignature"}, 0},
        {2048, 2, 2, 2048, "sha384WithRSAEncryption", {"dataEncipherment"}, 1},
        {3072, 3, 3, 3072, "sha512WithRSAEncryption", {"digitalSignature", "dataEncipherment"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        QString error;
        QStringList warnings;
        TCertificate cert(CreateSelfSignedCertificate("CN=Index Case", c.key, c.sigalg, c.usage, error, &warnings));
        ASSERT_TRUE(cert.Context) << error.toStdString();
        const TCertificateDetails d = cert.Details();
        EXPECT_EQ(d.KeyBits, c.bits);
        EXPECT_EQ(d.KeyAlgorithm, "RSA");
        EXPECT_EQ(d.SignatureAlgorithm, c.algorithm);
        EXPECT_EQ(d.KeyUsage, c.usageNames);
        EXPECT_EQ(warnings.size(), c.warnings) << warnings.join("; ").toStdString();
        EXPECT_TRUE(d.HasPrivateKey);
        EXPECT_EQ(cert.SubjectName, "Index Case");
        EXPECT_EQ(cert.IssuerName, "Index Case");
        // 32 hexadecimal digits are a serial number of 16 octets.
        EXPECT_EQ(cert.SerialNumber.size(), 32);
        // A SHA-256 digest has 32 bytes, each shown as two digits with a separator between
        // neighbours: 32 x 3 - 1 = 95 characters.
        EXPECT_EQ(d.SHA256Fingerprint.size(), 32 * 3 - 1);
    }

    struct Refused {
        QString subject;
        int key, sigalg, usage;
        const char* errorStart;
    };
    // Each row spoils one thing and keeps the rest valid. The subjects fail, in order, for a
    // missing value, an unknown attribute, an unclosed quote, an empty text, and a country that is
    // not a two-letter code; C=DE is accepted further down.
    const std::vector<Refused> refused = {
        {"CN=X", 5, 1, 1, "unsupported key size"},
        {"CN=X", 1, 4, 1, "unsupported signature algorithm"},
        {"CN=X", 1, 1, -1, "unsupported key usage"},
        {"CN", 1, 1, 1, "could not encode subject name for self signed cert: "},
        {"XX=1", 1, 1, 1, "could not encode subject name for self signed cert: "},
        {"CN=\"open", 1, 1, 1, "could not encode subject name for self signed cert: "},
        {"", 1, 1, 1, "could not encode subject name for self signed cert: "},
        {"CN=X, C=Germany", 1, 1, 1, "could not encode subject name for self signed cert: "},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.subject.toStdString());
        QString error;
        EXPECT_FALSE(CreateSelfSignedCertificate(r.subject, r.key, r.sigalg, r.usage, error));
        EXPECT_TRUE(error.startsWith(r.errorStart)) << error.toStdString();
    }
    // The same refusals of a subject given value by value.
    const std::vector<std::pair<TNameAttributes, const char*>> refusedPairs = {
        {{}, "the subject is empty"},
        {{{"XX", "1"}}, "unknown attribute \"XX\""},
        {{{"CN", "X"}, {"C", "Germany"}}, "the value of C cannot be encoded"},
    };
    // Attributes given as pairs need no parsing, so the message can be held to the exact reason:
    // the common prefix followed directly by why.
    for (const auto& [attributes, why] : refusedPairs) {
        SCOPED_TRACE(why);
        QString error;
        EXPECT_FALSE(CreateSelfSignedCertificate(attributes, 1, 1, 1, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("could not encode subject name for self signed cert: ") + why))
            << error.toStdString();
    }

    QString error;
    // The subject mixes a semicolon with commas as separators and has a comma inside quotes, which
    // must stay part of the name. E is accepted for the mail address here, as Email is in
    // signingId.
    TCertificate named(CreateSelfSignedCertificate(
        "CN=\"Doe, Jane\"; O=Ünïcode AG, OU=Sales, E=jane@example.org, C=DE", 1, 1, 1, error));
    ASSERT_TRUE(named.Context) << error.toStdString();
    EXPECT_EQ(named.SubjectName, "Doe, Jane");
    EXPECT_EQ(named.Email, "jane@example.org");
    const QString subject = named.Details().Subject;
    EXPECT_TRUE(subject.contains("O=Ünïcode AG")) << subject.toStdString();
    EXPECT_TRUE(subject.contains("C=DE")) << subject.toStdString();
    // The full subject escapes the comma inside the name, so that it cannot be read as a
    // separator, while SubjectName above gives the bare value.
    EXPECT_TRUE(subject.contains("Doe\\, Jane")) << subject.toStdString();

    // Every ID has a key pair of its own.
    TCertificate other(CreateSelfSignedCertificate("CN=\"Doe, Jane\"", 1, 1, 1, error));
    ASSERT_TRUE(other.Context);
    // EVP_PKEY_eq returns 1 for equal keys and 0 or a negative number otherwise, so the check is
    // for anything but 1. Both keys are borrowed from their certificates and are not freed here.
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(named.Context->Certificate()), X509_get0_pubkey(other.Context->Certificate())),
              1);
    EXPECT_NE(named.SerialNumber, other.SerialNumber);
}

// One year on, read back as UTC and shown in local time, also past 2049
// where the certificate holds a GeneralizedTime.
TEST(SelfSignedIds, ValidityOneYearInUtcShownLocal)
{
    // A null result means TZ was not set at all, which the end of the test tells apart from a
    // value to put back.
    const QByteArray oldTz = qgetenv("TZ");
    // This zone lies 3.5 hours behind UTC in winter and 2.5 in summer. A mix-up of local time and
    // UTC shows in each case, and so does rounding to whole hours.
    qputenv("TZ", "America/St_Johns");
    // The C library keeps its own copy of the zone, so a change to TZ has to be followed by tzset.
    tzset();
    const QDateTime probe(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC);
    // An unknown zone name falls back to UTC, which gives an offset of 0 and would make the
    // local-time checks meaningless. The environment is put back before the skip, because
    // GTEST_SKIP returns from the test.
    if (probe.toLocalTime().offsetFromUtc() == 0) {
        qputenv("TZ", oldTz);
        tzset();
        GTEST_SKIP() << "the zone America/St_Johns is not installed; test skipped";
    }
    // 29 February 2024 plus one year has no counterpart in 2025 and must become 1 March, not 28
    // February. The third row crosses from 2049 to 2050, so the two ends of its validity are
    // encoded in different time formats; in the last row both lie past the change.
    const struct {
        const char* now;
        const char* notAfter;
    } cases[] = {
        {"2024-02-29T10:00:00Z", "2025-03-01T10:00:00Z"},
        {"2023-06-15T23:30:00Z", "2024-06-15T23:30:00Z"},
        {"2049-12-31T12:00:00Z", "2050-12-31T12:00:00Z"},
        {"2060-07-01T00:00:01Z", "2061-07-01T00:00:01Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        const QDateTime now = QDateTime::fromString(c.now, Qt::ISODate);
        const QDateTime end = QDateTime::fromString(c.notAfter, Qt::ISODate);
        QString error;
        // The last argument stands in for the current time, which makes the expected end exact to
        // the second.
        TCertificate cert(CreateSelfSignedCertificate("CN=Clock", 1, 1, 1, error, nullptr, now));
        ASSERT_TRUE(cert.Context) << error.toStdString();
        const TCertificateDetails d = cert.Details();
        EXPECT_EQ(d.NotBefore, now);
        EXPECT_EQ(d.NotAfter, end);
        EXPECT_EQ(cert.NotBefore.toUTC(), now);
        EXPECT_EQ(cert.NotAfter.toUTC(), end);
        // QDateTime compares instants whatever zone they are held in, so the equalities above
        // would pass for a UTC value too. The time spec and the offset are what show the local
        // form.
        EXPECT_EQ(cert.NotAfter.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(cert.NotAfter.offsetFromUtc(), end.toLocalTime().offsetFromUtc());
        EXPECT_NE(cert.NotAfter.offsetFromUtc(), 0);
    }
    // An unset variable and one set to an empty text are different to the C library, so the
    // earlier state is restored exactly.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// PKCS#12 files: what goes in comes out, passwords keep every character, a
// failed write keeps the old file, and a file that asks for endless key
// derivation is refused at once.
TEST(Pkcs12Files, RoundTripPasswordsFailuresAndBounds)
{
    const QString folder = freshFolder("pkcs12");
    TCertificate id(signingId());
    id.FriendlyName = "Signing ID";
    const QString file = folder + "/id.pfx";
    // Mixes characters within Latin-1, the euro sign beyond it, and an emoji that takes two UTF-16
    // units, so that a conversion which narrows or drops characters is noticed.
    const QString password = QString::fromUtf8("pässwörd€😀");
    TCertStore::ExportToPFXFile(id, file, password, true);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask leaves out the file type bits. The file holds a private key, so its owner alone may
    // read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const TPFXContents back = ReadPFXFile(file, password);
    ASSERT_TRUE(back.WithKey);
    EXPECT_EQ(back.WithKey->Encoded(), id.Context->Encoded());
    EXPECT_EQ(EVP_PKEY_eq(back.WithKey->PrivateKey(), id.Context->PrivateKey()), 1);
    EXPECT_EQ(back.FriendlyName, "Signing ID");
    // The exported file has to open with OpenSSL's default algorithms, without the legacy
    // provider.
    EXPECT_FALSE(back.NeededLegacyProvider);

    // Passwords differing only beyond 8 bits, or only in case, are other passwords.
    for (const QString& near : {QString::fromUtf8("pässwörd¤😀"), QString::fromUtf8("pässwörd€😁"),
                                QString::fromUtf8("PÄSSWÖRD€😀"), QString::fromUtf8("pässwörd€")}) {
        // The four neighbours differ by another currency sign, by the second UTF-16 unit of the
        // emoji (DE01 for DE00), by case, and by a missing last character. A password cut or
        // folded anywhere would let one of them in.
        SCOPED_TRACE(near.toStdString());
        EXPECT_FALSE(VerifyPFXFilePassword(file, near));
        EXPECT_THROW(ReadPFXFile(file, near), ECertError);
    }
    EXPECT_TRUE(VerifyPFXFilePassword(file, password));

    {
        SCOPED_TRACE("a failed export keeps the previous file");
        const QString target = folder + "/kept.pfx";
        ASSERT_TRUE(writeFileBytes(target, "previous contents"));
        {
            // The fault lasts for the inner braces only. The export without a key further down
            // then has to fail for its own reason and not because of this one.
            TFailedLanding failing("kept.pfx");
            EXPECT_THROW(TCertStore::ExportToPFXFile(id, target, "x", true), ECertError);
        }
        EXPECT_EQ(readFileBytes(target), QByteArray("previous contents"));
        // The two files are id.pfx and kept.pfx. Hidden files are listed too, since a temporary
        // file may have a name that starts with a dot.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file was left";
        const TCertificate bare(ReadCertificateData(id.Context->Encoded()));
        EXPECT_THROW(TCertStore::ExportToPFXFile(bare, target, "x", true), ECertError);
        EXPECT_EQ(readFileBytes(target), QByteArray("previous contents"));
    }
    {
        SCOPED_TRACE("damaged and hostile files");
        EXPECT_THROW(ReadPFXData("not a pkcs12 file", "x"), ECertError);
        // The first 300 bytes start as a valid file does but stop in the middle of the structure.
        EXPECT_THROW(ReadPFXData(readFileBytes(file).left(300), password), ECertError);
        EXPECT_THROW(ReadPFXFile(folder + "/missing.pfx", "x"), ECertError);
        EXPECT_FALSE(VerifyPFXFilePassword(folder + "/missing.pfx", "x"));
        // The MAC asks for fifty million rounds: refused before any is run.
        const QByteArray bytes = readFileBytes(file);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
        ASSERT_TRUE(p12);
        const ASN1_INTEGER* iter = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
        ASSERT_TRUE(iter);
        // PKCS12_get0_mac returns a pointer into the parsed structure, so changing the number
        // through it changes what i2d_PKCS12 writes below.
        ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iter), 50'000'000);
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        // The byte array copies the encoding, so the OpenSSL buffer can be freed on the next line.
        const QByteArray hostile(reinterpret_cast<const char*>(der), n);
        OPENSSL_free(der);
        PKCS12_free(p12);
        try {
            ReadPFXData(hostile, password);
            ADD_FAILURE() << "the file was read";
        } catch (const ECertError& e) {
            // The changed count also spoils the MAC, so a plain failure could just mean a wrong
            // password. The message shows that the count itself was the reason.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("rounds of key derivation")) << e.what();
        }
        // Verification takes a path, so the bytes go to disk first. Here the refusal is a plain
        // false, not an exception.
        EXPECT_FALSE(VerifyPFXFilePassword(writeFileBytes(folder + "/hostile.pfx", hostile) ? folder + "/hostile.pfx"
                                                                                            : QString(),
                                           password));
    }
}

// The store folder: private modes, oldest ID first, listed without a
// password, refusing IDs whose key is not open and stores that do not exist.
TEST(CertStoreFolder, ModesOrderAndRefusals)
{
    // Only the parent folder exists at this point. The store has to create "ids" itself, so the
    // mode checked below is the one it chose.
    const QString folder = freshFolder("store") + "/ids";
    TCertStore::SetMyStoreFolder(folder);
    QString error;
    TCertificate first(CreateSelfSignedCertificate("CN=First", 1, 1, 1, error));
    TCertificate second(CreateSelfSignedCertificate("CN=Second, E=second@example.org", 1, 1, 0, error));
    ASSERT_TRUE(first.Context && second.Context);
    const QString firstFile = TCertStore::AddToSystemStore(first, "My", "one");
    // The store name is given in lower case here, and both IDs must still land in the same store,
    // as the count of 2 shows.
    const QString secondFile = TCertStore::AddToSystemStore(second, "my", "two");
    // Ten seconds older on disk: the list goes by age, not by name.
    QFile pem(QString(secondFile).replace(".pfx", ".pem"));
    // Setting a file time needs an open file. ReadWrite keeps the contents, where WriteOnly alone
    // would truncate the certificate that the listing reads.
    ASSERT_TRUE(pem.open(QIODevice::ReadWrite));
    pem.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime);
    pem.close();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const QString& f : QDir(folder).entryList(QDir::Files)) {
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/" + f).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.toStdString();
    }

    TCertStore store;
    store.LoadSystemStore("My");
    ASSERT_EQ(store.Count(), 2);
    // Second was added last but is now the older one on disk, so it comes first.
    EXPECT_EQ(store.GetCertificate(0)->SubjectName, "Second");
    EXPECT_EQ(store.GetCertificate(0)->Email, "second@example.org");
    EXPECT_EQ(store.GetCertificate(0)->PFXFileName, secondFile);
    EXPECT_EQ(store.GetCertificate(1)->PFXFileName, firstFile);
    for (int i = 0; i < 2; ++i) {
        // Listing used no password: the key is known to exist, but it is not open.
        EXPECT_FALSE(store.GetCertificate(i)->KeyOpen());
        EXPECT_TRUE(store.GetCertificate(i)->HasPrivateKey());
    }
    // The serial number is searched without regard to case, and index 1 is where First stands
    // after the sort by age.
    EXPECT_EQ(store.IndexOfSerial(first.SerialNumber.toLower()), 1);
    // Its own password opens each ID.
    TCertificate opened;
    // The other ID's password must fail, and the same object must then load with the right one.
    EXPECT_THROW(opened.LoadFromPFXFile(firstFile, "two"), ECertError);
    EXPECT_TRUE(opened.LoadFromPFXFile(firstFile, "one"));
    EXPECT_EQ(opened.SerialNumber, first.SerialNumber);

    TCertificate bare(ReadCertificateData(first.Context->Encoded()));
    EXPECT_FALSE(bare.HasPrivateKey());
    EXPECT_THROW(TCertStore::AddToSystemStore(bare, "My", "x"), ECertError);
    EXPECT_THROW(TCertStore::AddToSystemStore(first, "Root", "x"), ECertError);
    TCertStore other;
    other.AddCopy(first);
    // The store already holds an entry, so a count of 0 shows that loading clears it first, even
    // when the named store does not exist.
    other.LoadSystemStore("Root");
    EXPECT_EQ(other.Count(), 0);

    // A serial number with its high bit set keeps the zero octet that keeps it positive.
    EVP_PKEY* key = makeRSAKey(2048);
    TCertificate high(makeCertificate(key, "High", "80000000000000F1"));
    EVP_PKEY_free(key);
    // The top octet 80 has its high bit set, and a DER integer starting that way would be
    // negative. A zero octet goes in front, which turns 8 octets into 9, or 18 digits.
    EXPECT_EQ(high.SerialNumber, "0080000000000000F1");
    TCertStore::SetMyStoreFolder({});
}

TEST(CertHelpers, ProviderDigestsAndErrorText)
{
    // The three functions share one signature, so a table of pointers can run them all over the
    // same input, "abc", against its well-known digests.
    const struct {
        bool (*digest)(const QByteArray&, QByteArray&);
        const char* hex;
    } cases[] = {
        {ProviderMD5, "900150983cd24fb0d6963f7d28e17f72"},
        {ProviderSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {ProviderSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        EXPECT_TRUE(c.digest("abc", out));
        EXPECT_EQ(out.toHex(), QByteArray(c.hex));
    }

    // The queue belongs to the thread and may still hold entries from earlier tests; an empty
    // queue must give an empty text.
    ERR_clear_error();
    EXPECT_EQ(CryptErrorText(), "");
    const auto* p = reinterpret_cast<const unsigned char*>("\x30\x03\x02\x01");
    // Four bytes that do not form a certificate make the parser fail and leave real entries in the
    // queue.
    EXPECT_EQ(d2i_X509(nullptr, &p, 4), nullptr);
    const QString text = CryptErrorText();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.endsWith('.') || text.endsWith(' '));
    // Reading the text consumes the queue, so a second call finds nothing and an old error cannot
    // be reported twice.
    EXPECT_EQ(CryptErrorText(), "") << "the queue was not emptied";
    // Raises an error whose detail ends in a full stop, two spaces and a line break; all of these
    // must be trimmed from the text.
    ERR_raise_data(ERR_LIB_USER, 1, "the detail.  \n");
    EXPECT_TRUE(CryptErrorText().endsWith("the detail"));
}
