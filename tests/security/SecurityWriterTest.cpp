// Encryption both ways against the outside tools: files that qpdf encrypts
// for each revision open here with non-ASCII user and owner passwords, and
// files that this code encrypts open in qpdf and poppler.

#include "SecurityTestUtil.h"
#include "TestSupport.h"

#include "pdf/reader/crypto/SecureRandom.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace tessivo::test;
namespace sec = tessivo::pdf::security;
using tessivo::pdf::TPDFFile;
using tessivo::pdf::TPDFOpenStatus;
using tessivo::pdf::asStreams;
using tessivo::pdf::asStrings;

namespace {

// Builds a one-page PDF by hand, plain or encrypted through a password handler, and uses it to
// compare this reader and writer with qpdf and pdftotext. In one direction qpdf encrypts the plain
// page, and the key, content and password role found here must match. In the other the handler
// encrypts it and the tools must read the text and title back. A last test puts in dictionaries
// that cannot be handled. The tests rely on fixed object numbers: 5 is the content stream, 6 the
// Info dictionary and 7 the /Encrypt dictionary.
const QByteArray kContent = "BT /F1 18 Tf 20 100 Td (Hello Tessivo) Tj ET";
const QByteArray kTitle = "Quarterly figures";

// A local of this type starts each test, so the handler is installed before the first TPDFFile
// opens. Nothing undoes it, so later tests in the same process install it again.
struct Installed {
    Installed() { sec::InstallStandardSecurityHandler(); }
};

// A one-page PDF. With a handler, its Info string and content stream are
// encrypted and the given /Encrypt dictionary and /ID are added.
QByteArray buildPdf(const sec::TPasswordPDFSecurity* handler = nullptr, const QByteArray& encryptDict = {},
                    const QByteArray& id = {})
{
    QByteArray content = kContent, title = kTitle;
    if (handler) {
        // QBuffer works on its own copy of the bytes, so the result has to be fetched back with
        // data(). Under AES the 44 bytes of kContent become 64: a 16-byte initialisation vector
        // and 48 bytes of padded blocks.
        QBuffer b;
        b.setData(content);
        b.open(QIODevice::ReadWrite);
        // The numbers 5 and 6 must match the places of these objects in the file, because up to
        // revision 4 the object number goes into each object's key. EXPECT is used since ASSERT
        // needs a function returning void.
        EXPECT_TRUE(handler->EncryptMemoryStream(&b, tessivo::pdf::dkStream, 5, 0, false));
        content = b.data();
        bool ok = false;
        title = handler->EncryptString(title, tessivo::pdf::dkString, 6, 0, false, &ok);
        EXPECT_TRUE(ok);
    }
    QByteArray out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<qint64> offsets;
    const auto obj = [&](const QByteArray& body) {
        // The offset is taken before the body is appended, and the count after the push gives the
        // number, so the order of the obj calls fixes the references. The first call records 15,
        // the length of the header, and writes object 1.
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>");
    obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    obj("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    // A hex string needs no escapes, whatever bytes encryption yields.
    obj("<< /Title <" + title.toHex() + "> >>");
    // Object 7 stays in the clear, as a reader needs /O and /U before it has a key.
    if (handler)
        obj(encryptDict);
    const qint64 xref = out.size();
    // The extra entry is the free object 0, so the plain file with 6 objects has 7 entries and the
    // encrypted one 8.
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qint64 o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) + " /Root 1 0 R /Info 6 0 R";
    // The first /ID string is an input to the key up to revision 4, so it must be the id the
    // handler was set up with.
    if (handler)
        out += " /Encrypt 7 0 R /ID [<" + id.toHex() + "><" + id.toHex() + ">]";
    out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Picks the hex key out of qpdf's report, after a prefix of 17 characters. When no line has the
// prefix the result is empty, which the caller has to check.
QByteArray qpdfKey(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", {"--show-encryption", "--show-encryption-key", "--password=" + password, path});
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("Encryption key = "))
            return line.mid(17).trimmed();
    return {};
}

} // namespace

TEST(SecurityWriter, QpdfEncryptedFilesOpenWithNonAsciiPasswords)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Installed installed;
    const QString plain = testTempDir() + "/plain.pdf";
    ASSERT_TRUE(writeFileBytes(plain, buildPdf()));
    // Latin letters for revisions 2 to 4 (qpdf stores them as PDFDocEncoding,
    // which agrees with Windows-1252 there), any script for 5 and 6.
    const QString latinUser = QString::fromUtf8("Çà-ÿé"), latinOwner = QString::fromUtf8("Mädchen-Øre");
    const QString uniUser = QString::fromUtf8("пароль-密码"), uniOwner = QString::fromUtf8("Владелец-所有者");
    struct Case {
        const char* name;
        QStringList args;
        bool weak, unicode;
        int R;
    };
    const Case cases[] = {
        {"RC4 40", {"40"}, true, false, 2},
        {"RC4 128", {"128", "--use-aes=n"}, true, false, 3},
        {"RC4 128 V4", {"128", "--force-V4", "--use-aes=n"}, true, false, 4},
        {"AES-128", {"128", "--use-aes=y"}, false, false, 4},
        {"AES-256 R5", {"256", "--force-R5"}, true, true, 5},
        {"AES-256 R6", {"256"}, false, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString user = c.unicode ? uniUser : latinUser, owner = c.unicode ? uniOwner : latinOwner;
        // Two cases share revision 4, so the arguments join the name: enc-4-128forceV4useaes=n.pdf
        // against enc-4-128useaes=y.pdf.
        const QString out = testTempDir() + "/enc-" + QString::number(c.R) + "-" + c.args.join("").remove('-') + ".pdf";
        QStringList args;
        if (c.weak)
            args << "--allow-weak-crypto";
        args << "--encrypt" << user << owner << c.args << "--" << plain << out;
        const auto made = runProcess("qpdf", args);
        ASSERT_EQ(made.exitCode, 0) << made.err.constData(); // qpdf can leave a broken file when it fails
        // Either password unlocks the same file key, so the one reported for the user serves for
        // the owner as well.
        const QByteArray expectedKey = qpdfKey(out, user);
        ASSERT_FALSE(expectedKey.isEmpty());
        for (const auto& [pw, isOwner] : {std::pair{user, false}, std::pair{owner, true}}) {
            // The password goes in as UTF-8 for every revision. Up to 4 it must be turned into
            // single bytes before the key can match, é from C3 A9 to E9.
            const QByteArray utf8 = pw.toUtf8();
            TPDFFile file;
            ASSERT_EQ(file.Open(out, &utf8), TPDFOpenStatus::Ok) << pw.toStdString();
            auto handler = std::dynamic_pointer_cast<sec::TPasswordPDFSecurity>(file.Document().Security);
            ASSERT_TRUE(handler);
            EXPECT_EQ(handler->Encrypt.R, c.R);
            ASSERT_TRUE(handler->KeyHandler());
            EXPECT_EQ(handler->KeyHandler()->FileKey.toHex(), expectedKey);
            EXPECT_EQ(handler->KeyHandler()->OwnerPasswordMatched, isOwner);
            tessivo::pdf::TBigByteArray data;
            // qpdf compresses streams by default, so this covers decoding after decryption too.
            ASSERT_TRUE(tessivo::pdf::ReadStreamData(file.Document(), 5, data));
            EXPECT_EQ(data, kContent);
        }
        // The probe's subcommands take the password too.
        const auto stream = runProbe({"stream", out, "5", "--password", user});
        EXPECT_EQ(stream.exitCode, 0) << stream.err.constData();
        EXPECT_EQ(stream.out, kContent);
        const auto pages = runProbe({"npages", out, "--password", owner});
        EXPECT_EQ(pages.exitCode, 0) << pages.err.constData();
        EXPECT_EQ(pages.out, "1\n");
        const auto key = runProbe({"key", out, "--password", owner});
        EXPECT_EQ(key.out, expectedKey + "\nowner\n");
        const auto refusedRun = runProbe({"stream", out, "5", "--password", "wrong"});
        EXPECT_EQ(refusedRun.exitCode, 2);
        EXPECT_TRUE(refusedRun.out.isEmpty());

        const QByteArray wrong = "wrong";
        TPDFFile refused;
        EXPECT_EQ(refused.Open(out, &wrong), TPDFOpenStatus::WrongPassword);
    }
}

TEST(SecurityWriter, FilesEncryptedHereOpenInQpdfAndPoppler)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    Installed installed;
    const QByteArray id = tessivo::crypto::SecureRandomBytes(16);
    const QString user = "user", owner = "owner";
    struct Case {
        const char* name;
        int R, bits;
        const char* method; // crypt filter method, or nullptr for none
    };
    const Case cases[] = {{"R2", 2, 40, nullptr},   {"R3", 3, 128, nullptr}, {"R4 RC4", 4, 128, "V2"},
                          {"R4 AES", 4, 128, "AESV2"}, {"R6", 6, 256, "AESV3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sec::TEncrypt e;
        e.R = uint8_t(c.R);
        e.V = c.R == 2 ? 1 : c.R == 3 ? 2 : c.R == 4 ? 4 : 5;
        e.Length = uint16_t(c.bits);
        // Only this flag sets the two R4 records apart here, as their R, V and Length are equal.
        e.AES = c.method && QByteArray(c.method).startsWith("AES");
        const int32_t P = -3904;
        if (c.R == 6) {
            sec::ComputeR6Entries(owner, user, P, e);
        } else {
            // Order matters: the key behind /U is derived from /O and P, so both must be in the
            // record before ComputeUEntry runs.
            e.O = sec::ComputeOEntry(owner.toLatin1(), user.toLatin1(), c.R, c.bits);
            e.P = P;
            QByteArray key;
            e.U = sec::ComputeUEntry(user, id, e, key);
        }
        sec::TPasswordPDFSecurity handler;
        handler.SetEncryption(user, e, id);
        // No Authenticate call is made; SetEncryption has to leave the handler with a key, or
        // nothing below could be encrypted.
        ASSERT_TRUE(handler.IsAuthenticated(asStrings | asStreams));
        QByteArray extra;
        // This /Length is in bytes, 128 / 8 = 16 or 256 / 8 = 32, while the one dictionaryText
        // writes is in bits.
        if (c.method)
            extra = QByteArray("/CF << /StdCF << /AuthEvent /DocOpen /CFM /") + c.method + " /Length " +
                    QByteArray::number(c.bits / 8) + " >> >> /StmF /StdCF /StrF /StdCF";
        const QByteArray bytes = buildPdf(&handler, dictionaryText(e, extra), id);
        const QString path = testTempDir() + "/ours-" + QString::number(c.R) + (e.AES ? "aes" : "") + ".pdf";
        ASSERT_TRUE(writeFileBytes(path, bytes));

        for (const QString& pw : {user, owner}) {
            const auto check = runProcess("qpdf", {"--check", "--password=" + pw, path});
            // qpdf exits with 3 on mere warnings, so 0 rules those out as well.
            EXPECT_EQ(check.exitCode, 0) << pw.toStdString() << check.out.constData() << check.err.constData();
            EXPECT_TRUE(check.out.contains("No syntax or stream encoding errors found")) << check.out.constData();
            EXPECT_FALSE(check.out.contains("WARNING") || check.err.contains("WARNING")) << check.err.constData();
            const auto info = runProcess("qpdf", {"--password=" + pw, "--show-object=6", path});
            EXPECT_TRUE(info.out.contains("(" + kTitle + ")")) << info.out.constData();
        }
        EXPECT_NE(runProcess("qpdf", {"--check", "--password=nobody", path}).exitCode, 0);
        const auto text = runProcess("pdftotext", {"-upw", user, path, "-"});
        EXPECT_EQ(text.exitCode, 0) << text.err.constData();
        EXPECT_TRUE(text.out.contains("Hello Tessivo")) << text.out.constData();
        // Fresh initialisation vectors and salts: the same file twice differs.
        if (e.AES) {
            sec::TPasswordPDFSecurity again;
            // The record is reused, so both files carry the same dictionary and key, and the
            // difference must come from the encrypted content and title. RC4 is left out because
            // the same key gives the same bytes.
            again.SetEncryption(user, e, id);
            EXPECT_NE(buildPdf(&again, dictionaryText(e, extra), id), bytes);
        }
    }
}

TEST(SecurityWriter, UnsupportedMethodsAreNamedAsSuch)
{
    Installed installed;
    const QByteArray id = QByteArray(16, '\x11');
    // The files below are encrypted with this record and the same user password, so where /O and
    // /U are present a refusal comes from the crypt filters and not from the password.
    const sec::TEncrypt rc4 = legacyRecord(4, 128, "", "o", id);
    // An unknown handler, an unknown method for StdCF, and a stream filter that /CF does not
    // define.
    const QByteArray dicts[] = {
        "<< /Filter /FooBar /V 2 /R 3 /Length 128 >>",
        dictionaryText(rc4, "/CF << /StdCF << /CFM /V9 >> >> /StmF /StdCF /StrF /StdCF"),
        dictionaryText(rc4, "/CF << /StdCF << /CFM /V2 >> >> /StmF /Missing /StrF /StdCF"),
    };
    for (const QByteArray& dict : dicts) {
        SCOPED_TRACE(dict.constData());
        sec::TPasswordPDFSecurity holderless;
        holderless.SetEncryption("", rc4, id); // encrypts the content; the dictionary is what is tested
        const QString path = testTempDir() + "/unsupported.pdf";
        ASSERT_TRUE(writeFileBytes(path, buildPdf(&holderless, dict, id)));
        TPDFFile file;
        const QByteArray empty;
        // The status must not be WrongPassword, since no other password would help, and the probe
        // must not blame the password either.
        EXPECT_EQ(file.Open(path, &empty), TPDFOpenStatus::Encrypted);
        const auto r = runProbe({"key", path});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.contains("password does not open")) << r.err.constData();
    }
}
