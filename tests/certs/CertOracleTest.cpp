// Digital IDs and signatures as outside tools judge them, made through the
// probe: created IDs read by `openssl x509` and `openssl pkcs12`, detached
// signatures of several sizes and every digest checked by `openssl cms`,
// imports of files made by `openssl pkcs12 -export` (also -legacy, RSA and
// EC, a non-ASCII password), exports read back by openssl, a PDF signed over
// its byte ranges that pdfsig finds valid, and no password or clear key in
// the store, the settings or the output.

#include "SignablePdf.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

using namespace tessivo::test;

namespace {

// Removes whatever an earlier run left under this name before making the folder. Tests count the
// IDs in a store and expect duplicates to be refused, so leftovers would change their results.
QString freshFolder(const QString& name)
{
    const QString dir = testTempDir() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Every run of the probe and its output, for the check that no secret shows.
QByteArray& everyOutput()
{
    static QByteArray all;
    return all;
}

// Runs the probe and keeps both its output streams in everyOutput(), which the last test searches
// for secrets; a run started any other way would escape that search. An empty store adds no
// --store option, so the probe works on its default store or, for commands given a file, on that
// file.
ProcessResult probe(const QString& store, QStringList args)
{
    if (!store.isEmpty())
        args << "--store" << store;
    ProcessResult r = runProbe(args);
    everyOutput() += r.out + r.err;
    return r;
}

// Reads one line of output as a JSON object. An index past the end, or a line that is not JSON,
// gives an empty object, whose fields read as empty strings, zero or false, so the caller's
// comparisons fail without a crash.
QJsonObject jsonLine(const QByteArray& out, int index = 0)
{
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (index >= lines.size())
        return {};
    return QJsonDocument::fromJson(lines[index]).object();
}

// Runs an outside program. Its output stays out of everyOutput() on purpose: openssl is asked for
// clear keys below, and those would make the search for secrets fail.
ProcessResult tool(const QString& program, const QStringList& args)
{
    return runProcess(program, args);
}

// The store keeps the certificate as PEM beside the PKCS#12 file, under the same base name. The
// replacement touches every ".pfx" in the path, so a store folder must not have that text in its
// own name.
QString pemOf(const QJsonObject& record)
{
    return record["pfx"].toString().replace(".pfx", ".pem");
}

// Writes a file of the given size with the same bytes on every run, so a failure can be repeated.
// The size must fit an int; 0 gives an empty file.
QString fileOf(const QString& name, qint64 size)
{
    const QString path = testTempDir() + "/" + name;
    QByteArray data(int(size), Qt::Uninitialized);
    // The product is computed in 64 bits and the low byte of the shifted value is kept: index 0
    // gives 0x00, index 1 gives 0xBB, index 2 gives 0x77. The array starts uninitialized, so the
    // loop has to reach every byte.
    for (qint64 i = 0; i < size; ++i)
        data[int(i)] = char((i * 2654435761u) >> 13);
    EXPECT_TRUE(writeFileBytes(path, data));
    return path;
}

// One line on standard error and exit 1.
void expectFailure(const ProcessResult& r)
{
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.trimmed().isEmpty());
}

// Returns the permission bits alone, without the file type. A file that cannot be examined gives
// -1, which equals no expected mode, so a missing file fails the comparison too.
int fileMode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

// Key size, signature algorithm, key usage and validity as openssl reads
// them, the PKCS#12 file's ciphers and MAC, and the store's file modes.
TEST(CertificatesOracle, CreatedIdsAsOpensslReadsThem)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    // freshFolder makes only the parent. The store itself does not exist yet, so the mode checked
    // at the end is the one the probe gave it.
    const QString store = freshFolder("created") + "/store";
    // The first four fields are arguments for the probe; the rest is what the probe's record and
    // openssl must then say. key and sigalg are codes, except that larger key values are the size
    // in bits.
    struct Case {
        QString key, sigalg, usage, now;
        int bits;
        QString algorithm, usageText, notBefore, notAfter;
        int warnings;
    };
    // The dates are chosen for their edges. A year after 29 February 2024 there is no such day, so
    // the end is 1 March 2025. The third row ends in 2050, where X.509 changes from two-digit to
    // four-digit years. The first row, with a 1024-bit key and SHA-1, expects two warnings; the
    // third, whose usage leaves out signing, expects one.
    const std::vector<Case> cases = {
        {"0", "0", "0", "2030-01-15T08:00:00Z", 1024, "sha1WithRSAEncryption", "Digital Signature, Data Encipherment",
         "Jan 15 08:00:00 2030 GMT", "Jan 15 08:00:00 2031 GMT", 2},
        {"1", "1", "1", "2024-02-29T10:00:00Z", 2048, "sha256WithRSAEncryption", "Digital Signature",
         "Feb 29 10:00:00 2024 GMT", "Mar  1 10:00:00 2025 GMT", 0},
        {"3072", "2", "2", "2049-06-30T23:59:59Z", 3072, "sha384WithRSAEncryption", "Data Encipherment",
         "Jun 30 23:59:59 2049 GMT", "Jun 30 23:59:59 2050 GMT", 1},
        {"4096", "3", "3", "2035-12-31T00:00:00Z", 4096, "sha512WithRSAEncryption",
         "Digital Signature, Data Encipherment", "Dec 31 00:00:00 2035 GMT", "Dec 31 00:00:00 2036 GMT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm.toStdString());
        const QString password = "pw-" + c.key;
        const ProcessResult made = probe(store, {"cert", "create", "--subject", "CN=Oracle " + c.key + ", E=o@example.org",
                                                 "--key", c.key, "--sigalg", c.sigalg, "--usage", c.usage,
                                                 "--password", password, "--now", c.now});
        // A failed ASSERT leaves the whole test, not just this case, so the list count after the
        // loop is reached only when every ID was made.
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QJsonObject rec = jsonLine(made.out);
        EXPECT_EQ(rec["key_bits"].toInt(), c.bits);
        EXPECT_EQ(rec["sigalg"].toString(), c.algorithm);
        EXPECT_EQ(rec["subject"].toString(), "Oracle " + c.key);
        EXPECT_EQ(rec["email"].toString(), "o@example.org");
        EXPECT_EQ(rec["not_before"].toString(), c.now);
        EXPECT_TRUE(rec["has_key"].toBool());
        EXPECT_EQ(rec["warnings"].toArray().size(), c.warnings);

        const ProcessResult text = tool("openssl", {"x509", "-in", pemOf(rec), "-noout", "-text"});
        ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
        const QString t = QString::fromUtf8(text.out);
        EXPECT_TRUE(t.contains(QString("Public-Key: (%1 bit)").arg(c.bits))) << t.toStdString();
        EXPECT_TRUE(t.contains("Signature Algorithm: " + c.algorithm));
        // The pattern wants the usage text to fill its line: plain "Digital Signature" does not
        // match a line that goes on with "Data Encipherment". Only spaces may follow the colon, so
        // an extension marked critical would not match either.
        EXPECT_TRUE(t.contains(QRegularExpression("X509v3 Key Usage: *\\n *" + QRegularExpression::escape(c.usageText) +
                                                  "\\n")))
            << t.toStdString();
        EXPECT_TRUE(t.contains("Not Before: " + c.notBefore)) << t.toStdString();
        EXPECT_TRUE(t.contains("Not After : " + c.notAfter)) << t.toStdString();
        // The issuer equals the subject, as in any self-signed certificate, with the parts in the
        // order given to --subject.
        EXPECT_TRUE(t.contains("Issuer: CN = Oracle " + c.key + ", emailAddress = o@example.org"));

        const ProcessResult info =
            tool("openssl", {"pkcs12", "-info", "-noout", "-in", rec["pfx"].toString(), "-passin", "pass:" + password});
        ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
        // openssl writes the -info report to standard error, so both streams are searched.
        const QString i = QString::fromUtf8(info.err + info.out);
        EXPECT_TRUE(i.contains("MAC: sha256")) << i.toStdString();
        // One match is for the encrypted certificate part and one for the key bag; a count of 1
        // would mean that one of them uses another cipher.
        EXPECT_EQ(i.count("PBES2, PBKDF2, AES-256-CBC"), 2) << i.toStdString();
        EXPECT_TRUE(i.contains("Shrouded Keybag"));
        // The wrong password has to fail, or the success above would say nothing about the
        // password.
        EXPECT_NE(tool("openssl", {"pkcs12", "-info", "-noout", "-in", rec["pfx"].toString(), "-passin", "pass:wrong"})
                      .exitCode,
                  0);
        EXPECT_EQ(fileMode(rec["pfx"].toString()), 0600);
        EXPECT_EQ(fileMode(pemOf(rec)), 0600);
    }
    // The folder is checked after all four IDs, so adding files must not have widened its mode.
    EXPECT_EQ(fileMode(store), 0700);
    const ProcessResult list = probe(store, {"cert", "list"});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out.trimmed().split('\n').size(), int(cases.size()));
}

// Two IDs made one after the other have keys of their own, and both sign.
TEST(CertificatesOracle, TwoIdsKeepTheirOwnKeys)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString store = freshFolder("two") + "/store";
    const QString input = fileOf("two-input.bin", 4000);
    QList<QJsonObject> ids;
    // Both IDs get the same options and the same password. Only the name differs, so keys that
    // differ must come from separate key generation.
    for (const char* cn : {"CN=First", "CN=Second"}) {
        const ProcessResult r = probe(store, {"cert", "create", "--subject", cn, "--key", "1", "--sigalg", "1",
                                              "--usage", "1", "--password", "same"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ids << jsonLine(r.out);
    }
    // With -noout and -pubkey the output is the public key alone. Comparing whole certificates
    // would prove nothing, since their names differ anyway.
    const ProcessResult key0 = tool("openssl", {"x509", "-in", pemOf(ids[0]), "-noout", "-pubkey"});
    const ProcessResult key1 = tool("openssl", {"x509", "-in", pemOf(ids[1]), "-noout", "-pubkey"});
    ASSERT_TRUE(key0.out.contains("PUBLIC KEY"));
    EXPECT_NE(key0.out, key1.out);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QString out = testTempDir() + QString("/two-%1.der").arg(i);
        // The signing ID is picked by its serial number, and both IDs are in the same store under
        // one password, so a mix-up of keys would show only in the checks below.
        const ProcessResult s = probe(store, {"cms", "sign", "--id", ids[i]["serial"].toString(), "--password", "same",
                                              "--hash", "1", out, input});
        ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
        // The self-signed certificate is given as its own trust root. -content supplies the data
        // that the detached message lacks, -binary keeps openssl from converting line ends, and
        // -purpose any lifts the demand for a certificate meant for mail.
        EXPECT_EQ(tool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out, "-content", input,
                                   "-CAfile", pemOf(ids[i]), "-purpose", "any", "-out", "/dev/null"})
                      .exitCode,
                  0);
        // The other ID's certificate does not vouch for it.
        EXPECT_NE(tool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out, "-content", input,
                                   "-CAfile", pemOf(ids[1 - i]), "-purpose", "any", "-out", "/dev/null"})
                      .exitCode,
                  0);
    }
}

// Detached signatures over 0 bytes to 2.5 MB with each digest: openssl
// verifies them with the certificate as CA, and prints a detached message
// with the chosen digest, the expected signed attributes and one certificate.
TEST(CertificatesOracle, DetachedSignaturesOfEverySizeAndDigest)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString store = freshFolder("sizes") + "/store";
    const ProcessResult made = probe(store, {"cert", "create", "--subject", "CN=Sizes", "--key", "1", "--sigalg", "1",
                                             "--usage", "0", "--password", "p"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QJsonObject id = jsonLine(made.out);
    // updates lists the pieces in which the input must reach the signer, at most 1,000,000 bytes
    // each: 2,500,000 becomes two full pieces and one of 500,000. An exact multiple has no empty
    // piece at its end, while an empty file still makes one update of 0 bytes.
    const struct {
        qint64 size;
        QList<qint64> updates;
    } sizes[] = {{0, {0}},
                 {1'000'000, {1'000'000}},
                 {2'000'000, {1'000'000, 1'000'000}},
                 {2'500'000, {1'000'000, 1'000'000, 500'000}}};
    // The position in this array is the --hash code, so the order must stay: 0 is SHA-1 and 3 is
    // SHA-512.
    const char* digests[] = {"sha1 (1.3.14.3.2.26)", "sha256 (2.16.840.1.101.3.4.2.1)",
                             "sha384 (2.16.840.1.101.3.4.2.2)", "sha512 (2.16.840.1.101.3.4.2.3)"};
    for (const auto& s : sizes) {
        const QString input = fileOf(QString("size-%1.bin").arg(s.size), s.size);
        for (int hash = 0; hash <= 3; ++hash) {
            SCOPED_TRACE(std::to_string(s.size) + " bytes, hash " + std::to_string(hash));
            const QString out = testTempDir() + QString("/size-%1-%2.der").arg(s.size).arg(hash);
            const ProcessResult r = probe(store, {"cms", "sign", "--id", id["serial"].toString(), "--password", "p",
                                                  "--hash", QString::number(hash), out, input});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QJsonObject o = jsonLine(r.out);
            QList<qint64> updates;
            // JSON numbers are doubles, which hold these sizes exactly, so the cast back loses
            // nothing.
            for (const QJsonValue& v : o["updates"].toArray())
                updates << qint64(v.toDouble());
            EXPECT_EQ(updates, s.updates);
            EXPECT_EQ(o["length"].toInt(), QFileInfo(out).size());
            // A signer reserves room before the signature exists, so the estimate may be too large
            // but never too small.
            EXPECT_LE(o["length"].toInt(), o["estimate"].toInt());
            // SHA-1 as the digest brings one warning; the others bring none.
            EXPECT_EQ(o["warnings"].toArray().size(), hash == 0 ? 1 : 0);

            const ProcessResult v = tool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out,
                                                     "-content", input, "-CAfile", pemOf(id), "-purpose", "any",
                                                     "-out", "/dev/null"});
            EXPECT_EQ(v.exitCode, 0) << v.err.toStdString();
            const ProcessResult p = tool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", out});
            ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
            const QString t = QString::fromUtf8(p.out);
            // An absent eContent is what makes the signature detached: the message carries the
            // digest of the data but not the data.
            EXPECT_TRUE(t.contains("eContent: <ABSENT>")) << t.toStdString();
            EXPECT_TRUE(t.contains("algorithm: " + QString(digests[hash]))) << t.toStdString();
            for (const char* attribute : {"contentType (1.2.840.113549.1.9.3)", "messageDigest (1.2.840.113549.1.9.4)",
                                          "id-smime-aa-signingCertificateV2 (1.2.840.113549.1.9.16.2.47)"})
                EXPECT_TRUE(t.contains(attribute)) << attribute;
            // openssl adds this attribute by default when it signs itself; the messages made here
            // must do without it.
            EXPECT_FALSE(t.contains("SMIMECapabilities"));
            // Exactly one certificate is embedded, the signer's, and the next check wants no
            // revocation lists.
            EXPECT_EQ(t.count("cert_info:"), 1);
            EXPECT_TRUE(t.contains(QRegularExpression("crls:\\s*<ABSENT>"))) << t.toStdString();
        }
    }
    // One changed byte and the signature no longer verifies.
    const QString input = testTempDir() + "/size-1000000.bin";
    // Flipping the lowest bit of one byte in the middle keeps the length the same, so only the
    // digest can give the change away. The signature used is the one the loop made for this size
    // with --hash 1.
    QByteArray changed = readFileBytes(input);
    changed[500'000] = char(changed[500'000] ^ 1);
    ASSERT_TRUE(writeFileBytes(testTempDir() + "/changed.bin", changed));
    EXPECT_NE(tool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", testTempDir() + "/size-1000000-1.der",
                               "-content", testTempDir() + "/changed.bin", "-CAfile", pemOf(id), "-purpose", "any",
                               "-out", "/dev/null"})
                  .exitCode,
              0);
}

// Files made by `openssl pkcs12 -export`, with and without -legacy, under a
// non-ASCII password, with RSA and EC keys: imported, listed with their
// names, stored under AES again, and signing; wrong passwords and duplicates
// refused.
TEST(CertificatesOracle, ImportsOfOpensslFiles)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString dir = freshFolder("imports");
    // The characters fall into three classes: ü and ß fit Latin-1, the euro sign needs 16 bits,
    // and the emoji needs a surrogate pair in UTF-16. A conversion that handles only the first or
    // second class derives a wrong key.
    const QString password = QString::fromUtf8("Grüße€ 😀");
    // Larger than one update of 1,000,000 bytes, so the imported keys sign over more than one
    // piece.
    const QString input = fileOf("import-input.bin", 1'200'000);
    // serialSet is the hexadecimal number given to openssl, and serial is the text the probe must
    // show for it, two digits for each octet.
    struct Kind {
        QString name;
        QStringList keyArgs;
        QString serialSet, serial, sigalg;
        int bits;
    };
    const std::vector<Kind> kinds = {
                // A serial number with its high bit set keeps the zero octet that keeps it positive.
        {"rsa", {"-newkey", "rsa:2048"}, "8000000000000000F1", "008000000000000000F1", "sha256WithRSAEncryption", 2048},
        {"ec256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "0A", "0A", "ecdsa-with-SHA256", 256},
        {"ec384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, "7B", "7B", "ecdsa-with-SHA256", 384},
    };
    // The modern and the legacy file of a kind hold the same certificate, and a store refuses a
    // second copy, so each format is imported into a store of its own.
    const QString modernStore = dir + "/modern", legacyStore = dir + "/legacy";
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name.toStdString());
        const QString key = dir + "/" + k.name + ".key", crt = dir + "/" + k.name + ".crt";
        // -nodes leaves the new key unencrypted, so the exports below can read it without a
        // password. The mail address is put only into subjectAltName, not the subject, so the
        // email field checked later has to be read from that extension.
        ASSERT_EQ(tool("openssl", QStringList{"req", "-x509"} + k.keyArgs +
                                      QStringList{"-nodes", "-keyout", key, "-out", crt, "-subj",
                                                  "/CN=Imported " + k.name, "-days", "30", "-set_serial",
                                                  "0x" + k.serialSet, "-addext",
                                                  "subjectAltName=email:" + k.name + "@example.org"})
                      .exitCode,
                  0);
        const QString modern = dir + "/" + k.name + ".pfx", legacy = dir + "/" + k.name + "-legacy.pfx";
        // -name sets the friendly name inside the file, which the import has to carry over into
        // its record.
        ASSERT_EQ(tool("openssl", {"pkcs12", "-export", "-in", crt, "-inkey", key, "-name", "Friendly " + k.name,
                                   "-passout", "pass:" + password, "-out", modern})
                      .exitCode,
                  0);
        ASSERT_EQ(tool("openssl", {"pkcs12", "-export", "-legacy", "-in", crt, "-inkey", key, "-name",
                                   "Friendly " + k.name, "-passout", "pass:" + password, "-out", legacy})
                      .exitCode,
                  0);
        // openssl itself needs its legacy switch for this file.
        EXPECT_NE(tool("openssl", {"pkcs12", "-info", "-noout", "-in", legacy, "-passin", "pass:" + password}).exitCode,
                  0);

        for (const QString& file : {modern, legacy}) {
            EXPECT_EQ(probe({}, {"cert", "verify-password", file, "--password", password}).exitCode, 0);
            // The password narrowed to 8 bits is another password.
            EXPECT_EQ(probe({}, {"cert", "verify-password", file, "--password", QString::fromUtf8("Grüße? ?")}).exitCode,
                      1);
            // A password cut off before the euro sign is refused. This runs before the good
            // import, so the counts at the end also show that a refused import stores nothing.
            expectFailure(probe(file == modern ? modernStore : legacyStore,
                                {"cert", "import", file, "--password", "Grüße"}));
        }
        const ProcessResult a = probe(modernStore, {"cert", "import", modern, "--password", password});
        ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
        const ProcessResult b = probe(legacyStore, {"cert", "import", legacy, "--password", password});
        ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
        // This file differs from the imported one in its bytes and its ciphers but holds the same
        // certificate, so comparing files would not be enough to refuse it.
        expectFailure(probe(modernStore, {"cert", "import", legacy, "--password", password}));
        // Both formats must lead to the same record, so one set of expectations serves the two.
        for (const QJsonObject& rec : {jsonLine(a.out), jsonLine(b.out)}) {
            EXPECT_EQ(rec["serial"].toString(), k.serial);
            EXPECT_EQ(rec["subject"].toString(), "Imported " + k.name);
            EXPECT_EQ(rec["email"].toString(), k.name + "@example.org");
            EXPECT_EQ(rec["friendly"].toString(), "Friendly " + k.name);
            EXPECT_EQ(rec["key_bits"].toInt(), k.bits);
            EXPECT_EQ(rec["sigalg"].toString(), k.sigalg);
            EXPECT_TRUE(rec["has_key"].toBool());
            // The store's copy is under AES: openssl reads it without its legacy switch.
            const ProcessResult info = tool("openssl", {"pkcs12", "-info", "-noout", "-in", rec["pfx"].toString(),
                                                        "-passin", "pass:" + password});
            EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
            // This also holds for the legacy import, whose source file used older ciphers: the
            // store writes its own copy and does not keep the file as it came.
            EXPECT_TRUE(info.err.contains("AES-256-CBC")) << info.err.toStdString();
            EXPECT_EQ(fileMode(rec["pfx"].toString()), 0600);
        }
        const QString out = dir + "/" + k.name + ".der";
        // Signs with the key that came from the legacy file, for RSA and for both curves, and
        // verifies against the certificate as openssl first wrote it, not the store's copy.
        const ProcessResult s = probe(legacyStore, {"cms", "sign", "--id", k.serial, "--password", password, "--hash",
                                                    "2", out, input});
        ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
        EXPECT_EQ(tool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out, "-content", input,
                                   "-CAfile", crt, "-purpose", "any", "-out", "/dev/null"})
                      .exitCode,
                  0);
        // A file can be shown without importing it; the pfx field then names the file itself.
        const ProcessResult shown = probe({}, {"cert", "show", legacy, "--password", password});
        ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
        EXPECT_EQ(jsonLine(shown.out)["pfx"].toString(), legacy);
    }
    for (const QString& store : {modernStore, legacyStore}) {
        const ProcessResult list = probe(store, {"cert", "list"});
        // One line for each kind: neither the refused passwords nor the refused duplicates left
        // anything behind.
        EXPECT_EQ(list.out.trimmed().split('\n').size(), int(kinds.size()));
    }
}

// Exports read back by openssl: with and without the key, under another
// password; a failed export leaves the file that was there.
TEST(CertificatesOracle, ExportsReadByOpenssl)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QString dir = freshFolder("exports");
    const QString store = dir + "/store";
    const ProcessResult made = probe(store, {"cert", "create", "--subject", "CN=Exported", "--key", "1", "--sigalg",
                                             "1", "--usage", "1", "--password", "store-pw"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString serial = jsonLine(made.out)["serial"].toString();
    // This is openssl's whole output line, label included. It is compared below with a line
    // printed by the same command, so it needs no parsing.
    const QString fingerprint =
        QString::fromLatin1(tool("openssl", {"x509", "-in", pemOf(jsonLine(made.out)), "-noout", "-fingerprint", "-sha256"}).out);
    // readWith is the password that must open the exported file, and key tells whether a private
    // key must be in it. Without --out-password the export keeps the password of the store.
    struct Case {
        QStringList extra;
        QString readWith;
        bool key;
    };
    const std::vector<Case> cases = {
        {{"--with-key"}, "store-pw", true},
        {{}, "store-pw", false},
        {{"--with-key", "--out-password", "other-pw"}, "other-pw", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const QString out = dir + QString("/out-%1.pfx").arg(n++);
        const ProcessResult e =
            probe(store, QStringList{"cert", "export", serial, out, "--password", "store-pw"} + c.extra);
        ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
        EXPECT_EQ(fileMode(out), 0600);
        // -nodes makes openssl print the key unencrypted, so the "BEGIN PRIVATE KEY" marker
        // appears exactly when the file holds a key.
        const ProcessResult r = tool("openssl", {"pkcs12", "-in", out, "-nodes", "-passin", "pass:" + c.readWith});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.contains("BEGIN PRIVATE KEY"), c.key);
        EXPECT_TRUE(r.out.contains("BEGIN CERTIFICATE"));
        // The text from the export goes in on standard input; x509 picks out the certificate block
        // and passes over a key printed with it. The same fingerprint means the same certificate.
        const ProcessResult fp = runProcess("openssl", {"x509", "-noout", "-fingerprint", "-sha256"}, 60000, r.out);
        EXPECT_EQ(QString::fromLatin1(fp.out), fingerprint);
        // A new password must replace the old one, not work beside it.
        if (c.readWith != "store-pw")
            EXPECT_NE(tool("openssl", {"pkcs12", "-in", out, "-nodes", "-passin", "pass:store-pw"}).exitCode, 0);
    }
    // Two exports aim at an existing file and fail for different reasons, a wrong password and an
    // unknown serial number. Neither may empty or replace it.
    const QString kept = dir + "/kept.pfx";
    ASSERT_TRUE(writeFileBytes(kept, "the file that was here"));
    expectFailure(probe(store, {"cert", "export", serial, kept, "--password", "wrong", "--with-key"}));
    expectFailure(probe(store, {"cert", "export", "00", kept, "--password", "store-pw"}));
    EXPECT_EQ(readFileBytes(kept), QByteArray("the file that was here"));
}

// A PDF with a /Sig field, signed over its byte ranges: pdfsig finds the
// signature valid, and invalid once a signed byte changes.
TEST(CertificatesOracle, SignedPdfIsValidForPdfsig)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = freshFolder("pdf");
    const QString store = dir + "/store";
    const ProcessResult made = probe(store, {"cert", "create", "--subject", "CN=PDF Signer, O=Tessivo Tests",
                                             "--key", "1", "--sigalg", "1", "--usage", "1", "--password", "pdf-pw"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString serial = jsonLine(made.out)["serial"].toString();

    // The placeholder is sized by the signature's estimate, as a signer does.
    const int placeholder = 2 * 4096;
    const TSignablePdf signable = MakeSignablePdf(placeholder);
    const QByteArray& pdf = signable.Bytes;
    // The signed ranges are the bytes from 0 up to ContentsStart, and Tail bytes from ContentsEnd
    // on. The gap between them is the place of the signature, which cannot cover itself.
    const qint64 contentsStart = signable.ContentsStart, contentsEnd = signable.ContentsEnd, tail = signable.Tail;
    const QString unsignedFile = dir + "/unsigned.pdf";
    ASSERT_TRUE(writeFileBytes(unsignedFile, pdf));

    const QString hexFile = dir + "/signature.hex";
    // Each --range is file:offset:length, and their order matters, because the digest runs over
    // the first range and then the second. --hex writes the digits that go into the PDF string.
    const ProcessResult s = probe(store, {"cms", "sign", "--id", serial, "--password", "pdf-pw", "--hash", "1", hexFile,
                                          "--range", QString("%1:0:%2").arg(unsignedFile).arg(contentsStart),
                                          "--range", QString("%1:%2:%3").arg(unsignedFile).arg(contentsEnd).arg(tail),
                                          "--hex"});
    ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
    const QJsonObject o = jsonLine(s.out);
    // Each range is shorter than one full piece, so two ranges make two updates.
    EXPECT_EQ(o["updates"].toArray().size(), 2);
    EXPECT_LE(2 * o["estimate"].toInt(), placeholder);
    const QByteArray hex = readFileBytes(hexFile);
    // Two digits for each byte of the signature; a line break or a prefix in the file would make
    // the count wrong.
    ASSERT_EQ(hex.size(), 2 * o["length"].toInt());
    const QByteArray signedPdf = signable.Signed(hex);
    const QString signedFile = dir + "/signed.pdf";
    ASSERT_TRUE(writeFileBytes(signedFile, signedPdf));

    // Only the printed report is checked, not the exit code.
    const ProcessResult check = tool("pdfsig", {signedFile});
    EXPECT_TRUE(check.out.contains("Signature Validation: Signature is Valid.")) << check.out.toStdString();
    // pdfsig says this when the byte ranges reach from the start to the end of the file, leaving
    // out just the signature's own place.
    EXPECT_TRUE(check.out.contains("Total document signed")) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("Signer Certificate Common Name: PDF Signer")) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("Signing Hash Algorithm: SHA-256")) << check.out.toStdString();
    // Putting the signature in must not shift any object, or the cross-reference offsets would no
    // longer fit.
    EXPECT_EQ(tool("qpdf", {"--check", signedFile}).exitCode, 0);
    // pdftotext is optional here: without it this one check is left out, while the tools required
    // at the top decide whether the test runs at all.
    if (haveTool("pdftotext"))
        EXPECT_TRUE(tool("pdftotext", {signedFile, "-"}).out.contains("Signed page"));

    QByteArray tampered = signedPdf;
    // The +1 steps over the parenthesis to the capital S. Replacing it with a small s keeps the
    // length, so the structure and the byte ranges still fit and only the digest is wrong.
    const qint64 at = signedPdf.indexOf("(Signed page)") + 1;
    tampered[at] = 's';
    ASSERT_TRUE(writeFileBytes(dir + "/tampered.pdf", tampered));
    const ProcessResult bad = tool("pdfsig", {dir + "/tampered.pdf"});
    EXPECT_FALSE(bad.out.contains("Signature is Valid.")) << bad.out.toStdString();
}

// After IDs are created, imported, exported, listed, shown and used, no file
// of the store, the settings or the outputs, and no output of the probe,
// holds the password or the private key in the clear.
TEST(CertificatesOracle, NoSecretInStoreSettingsOrOutput)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    // Has to come before the first probe run, so that what is searched at the end is the output of
    // this test's own commands.
    everyOutput().clear();
    const QString dir = freshFolder("secrets");
    // The ë has a different form in each encoding, C3 AB in UTF-8 and EB in Latin-1, so a search
    // for one form would miss the others.
    const QString password = QString::fromUtf8("Sëcret-Pass-4242");
    // The default store, under the test's configuration root.
    const ProcessResult made = probe({}, {"cert", "create", "--subject", "CN=Secret Keeper", "--key", "1", "--sigalg",
                                          "1", "--usage", "1", "--password", password});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QJsonObject id = jsonLine(made.out);
    const QString serial = id["serial"].toString();
    const QString configRoot = QString::fromLocal8Bit(qgetenv("TESSIVO_CONFIG_ROOT"));
    // The search below covers the configuration root. If the default store lay elsewhere, its
    // files would go unsearched and the test would pass without proof.
    ASSERT_TRUE(id["pfx"].toString().startsWith(configRoot)) << id["pfx"].toString().toStdString();
    const QString exported = dir + "/exported.pfx";
    ASSERT_EQ(probe({}, {"cert", "export", serial, exported, "--password", password, "--with-key"}).exitCode, 0);
    // The second store lies under dir, so it is searched along with the exported file.
    ASSERT_EQ(probe(dir + "/second", {"cert", "import", exported, "--password", password}).exitCode, 0);
    probe({}, {"cert", "list"});
    probe({}, {"cert", "show", serial, "--password", password});
    probe({}, {"cert", "show", exported, "--password", password});
    // A wrong password on purpose: the text of the error is collected and searched as well.
    probe({}, {"cert", "show", serial, "--password", "wrong one"});
    probe({}, {"cert", "verify-password", exported, "--password", password});
    const QString input = fileOf("secret-input.bin", 1000);
    ASSERT_EQ(probe({}, {"cms", "sign", "--id", serial, "--password", password, "--hash", "1", dir + "/s.der", input})
                  .exitCode,
              0);

    // The key as openssl takes it out of the file, in DER.
    const ProcessResult keyPem = tool("openssl", {"pkcs12", "-in", exported, "-nocerts", "-nodes", "-passin",
                                                  "pass:" + password});
    // The clear key stays in memory. Writing it to a file under dir would make the search below
    // find it.
    ASSERT_TRUE(keyPem.out.contains("PRIVATE KEY"));
    const ProcessResult keyDer = runProcess("openssl", {"pkey", "-outform", "DER"}, 60000, keyPem.out);
    // Makes sure that a whole key came out before its tail is taken; an empty result would give an
    // empty search piece, which every file contains.
    ASSERT_GT(keyDer.out.size(), 600);
    // Its private exponent's last 64 bytes are found in any clear copy of the key.
    const QByteArray keyPiece = keyDer.out.right(64);

    // The password is looked for in UTF-8, UTF-16 and Latin-1, and the key by its PEM marker and
    // as raw, hex and Base64 bytes. The UTF-16 length is in bytes, two for each unit, without the
    // terminator.
    QList<QByteArray> secrets = {password.toUtf8(), QByteArray(reinterpret_cast<const char*>(password.utf16()),
                                                               password.size() * 2),
                                 password.toLatin1(), QByteArray("PRIVATE KEY"), keyPiece, keyPiece.toHex(),
                                 keyPiece.toBase64()};
    QStringList scanned;
    for (const QString& root : {configRoot, dir}) {
        // Hidden files and subfolders are included, so a temporary file left behind by a store is
        // searched too.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            scanned << f;
            const QByteArray bytes = readFileBytes(f);
            for (const QByteArray& secret : secrets)
                EXPECT_FALSE(bytes.contains(secret)) << f.toStdString() << " holds a secret";
        }
    }
    // The default store, the export and the second store each hold a .pfx file. Fewer than three
    // would mean that the search missed one of them.
    EXPECT_GE(scanned.filter(".pfx").size(), 3);
    for (const QByteArray& secret : secrets)
        EXPECT_FALSE(everyOutput().contains(secret)) << "the probe's output holds a secret";
}
