// Encrypted files: the level the reader reports, the password through the
// resolver, and values that equal those of the same file decrypted by qpdf.

#include "CorpusPasswords.h"
#include "DocInfoFixtures.h"

#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/passwords/ResolvePassword.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace docinfo_test;

namespace {

// Info Title and Author, a dated packet whose dc:creator replaces the author.
Fixture secretFixture()
{
    Fixture f;
    // The title stands only in the Info dictionary, while the author stands in both places.
    // Reading "Secret title" together with "XMP author" therefore shows that the dictionary's
    // strings and the packet stream were both read.
    f.info = "/Title (Secret title) /Author (Info author) /CreationDate (D:20200102030405Z)";
    f.packet = xmpPacket("<dc:creator><rdf:Seq><rdf:li>XMP author</rdf:li></rdf:Seq></dc:creator>"
                         "<xmp:MetadataDate>2021-01-01T00:00:00Z</xmp:MetadataDate>");
    return f;
}

// Leaves EncryptLevel, the result and the page count to the caller, because a refused file still
// reports those. UnusableHandlers, for example, expects no values here but a page count of 1.
void expectNoValues(const Reading& r)
{
    for (int entry = 1; entry <= 9; ++entry)
        EXPECT_FALSE(r.present(entry)) << "entry " << entry;
    // secretFixture carries a CreationDate, so 0 in a reading of its copies means the date was
    // withheld, not that the file has none.
    EXPECT_EQ(r.info.CreationDate, 0u);
}

// Fields, dates and page count of two readings are the same (AES-256
// raises the version qpdf writes).
void expectSameValues(const Reading& a, const Reading& b)
{
    for (int entry = 1; entry <= 9; ++entry) {
        // Presence is compared apart from the text because an entry can be present and still
        // empty, as /Author is in ReferenceChainsOfADamagedFileEnd. Comparing text alone would let
        // a missing entry pass for an empty one.
        EXPECT_EQ(a.present(entry), b.present(entry)) << "entry " << entry;
        EXPECT_EQ(a.text(entry), b.text(entry)) << "entry " << entry;
    }
    EXPECT_EQ(a.info.CreationDate, b.info.CreationDate);
    EXPECT_EQ(a.info.ModDate, b.info.ModDate);
    EXPECT_EQ(a.info.PageCount, b.info.PageCount);
}

// Runs qpdf and returns the path of the new file. The path comes back even when qpdf fails, since
// the exit code is checked with EXPECT, which does not stop the test.
QString decryptedCopy(const QString& path, const QString& password)
{
    // The counter lives across calls, so each copy gets its own name (decrypted1.pdf,
    // decrypted2.pdf) and none overwrites an earlier one.
    static int n = 0;
    const QString out = tessivo::test::testTempDir() + QStringLiteral("/decrypted%1.pdf").arg(++n);
    QStringList args;
    // The option is left out for files that open without a password or are not encrypted.
    if (!password.isEmpty())
        args << "--password=" + password;
    args << "--decrypt" << path << out;
    const auto r = tessivo::test::runProcess("qpdf", args);
    // qpdf exits with 3 when it wrote the output but had warnings, so that counts as success here.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    return out;
}

} // namespace

// The same plain file is encrypted in seven ways, and each copy has to give the values read from
// the plain file.
TEST(DocInfoEncryption, QpdfEncryptedFixtures)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeFixture("secret.pdf", secretFixture().bytes());
    const Reading reference = readInfo(plain);
    // The reference is checked with ASSERT first. If it were empty, every comparison below could
    // hold between two empty readings and prove nothing.
    ASSERT_EQ(reference.text(1), "Secret title");
    ASSERT_EQ(reference.text(3), "XMP author");

    struct V {
        const char* name;
        // The order matters: the loop takes element 0 as the user password and element 1 as the
        // owner password.
        QStringList encrypt; // user, owner, bits, encryption options
        QStringList extra;
    };
    // An empty user password makes a file that opens without asking, "usr" one that needs a
    // password. The aes-256 rows also pack objects into object streams, where strings are
    // protected by the encryption of the whole stream and not one by one.
    const std::vector<V> variants = {
        {"rc4-40", {"", "own", "40"}, {}},
        {"rc4-128", {"", "own", "128", "--use-aes=n"}, {}},
        {"aes-128", {"", "own", "128", "--use-aes=y"}, {}},
        {"aes-256 objstm", {"", "own", "256"}, {"--object-streams=generate"}},
        {"rc4-128 user", {"usr", "own", "128", "--use-aes=n"}, {}},
        {"aes-128 user", {"usr", "own", "128", "--use-aes=y"}, {}},
        {"aes-256 objstm user", {"usr", "own", "256"}, {"--object-streams=generate"}},
    };
    int n = 0;
    for (const V& v : variants) {
        SCOPED_TRACE(v.name);
        // The counter gives each variant its own suffix, from .1.pdf to .7.pdf, so the copies of
        // the one plain file stay apart.
        const QString path = encryptedCopy(plain, QStringLiteral(".%1.pdf").arg(++n), v.encrypt, v.extra);
        const bool needsPassword = !v.encrypt[0].isEmpty();
        if (!needsPassword) {
            // No password is passed here, so the reader has to get in with the empty user password
            // by itself.
            const Reading r = readInfo(path);
            EXPECT_TRUE(r.result);
            EXPECT_EQ(r.info.EncryptLevel, elOpensWithoutPassword);
            expectSameValues(r, reference);
            continue;
        }
        // The user and the owner password both open it; the level still
        // says a password is needed.
        for (const QString& password : {v.encrypt[0], v.encrypt[1]}) {
            ReadOptions o;
            o.password = password;
            const Reading r = readInfo(path, o);
            EXPECT_TRUE(r.result);
            EXPECT_EQ(r.info.EncryptLevel, elPasswordNeeded);
            expectSameValues(r, reference);
        }
        // Refused (none given, or a wrong one): level 2, true, no values.
        for (const QString& password : {QString(), QStringLiteral("wrong")}) {
            ReadOptions o;
            o.password = password;
            const Reading r = readInfo(path, o);
            // A refusal is not a failed read: the result stays true, and the level together with
            // the missing values is what tells the caller.
            EXPECT_TRUE(r.result);
            EXPECT_EQ(r.info.EncryptLevel, elPasswordNeeded);
            expectNoValues(r);
        }
    }
}

TEST(DocInfoEncryption, RememberedPasswordOpensTheFile)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeFixture("remembered.pdf", secretFixture().bytes());
    const QString path = encryptedCopy(plain, ".enc.pdf", {"kept", "own", "128", "--use-aes=y"});
    // The password is stored under the same path that readInfo gets, and before the reading.
    // readInfo receives no password in its options, so the title below can only appear if the
    // reader looks the path up in the store.
    pdf::PasswordManager().SetPassword(path, "kept");
    const Reading r = readInfo(path);
    // The level describes the file, not the outcome: it still says a password is needed although
    // the remembered one opened it.
    EXPECT_EQ(r.info.EncryptLevel, elPasswordNeeded);
    EXPECT_EQ(r.text(1), "Secret title");
    EXPECT_TRUE(pdf::FlushPasswordStore());
}

TEST(DocInfoEncryption, ClearTextMetadataIsReadWithThePassword)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeFixture("clearmeta.pdf", secretFixture().bytes());
    // With this option qpdf leaves the XMP packet unencrypted while the strings of the Info
    // dictionary are encrypted.
    const QString path =
        encryptedCopy(plain, ".enc.pdf", {"usr", "own", "128", "--use-aes=y", "--cleartext-metadata"});
    ReadOptions o;
    o.password = "usr";
    const Reading r = readInfo(path, o);
    // The title proves that the Info strings were decrypted, and the author that the packet was
    // taken as it stands. Running the clear packet through the cipher would garble it and lose
    // "XMP author".
    EXPECT_EQ(r.text(1), "Secret title");
    EXPECT_EQ(r.text(3), "XMP author");
}

TEST(DocInfoEncryption, UnusableHandlers)
{
    // Both this title and the Info title below are written unencrypted, so a reader that ignored
    // the state of the encryption dictionary would find them and fail expectNoValues.
    const QByteArray packet = xmpPacket("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">XMP title</rdf:li>"
                                        "</rdf:Alt></dc:title>");
    // Two hex digits make one byte: 64 digits are a 32-byte string, 32 digits 16 bytes and 96
    // digits 48 bytes. The content is filler, so no password is known for it; what varies is the
    // length.
    const QByteArray o32 = "<" + QByteArray(64, 'a') + ">", u32 = "<" + QByteArray(64, 'b') + ">";
    const QByteArray u16 = "<" + QByteArray(32, 'b') + ">", o48 = "<" + QByteArray(96, 'a') + ">";
    struct U {
        const char* name;
        QByteArray encrypt; // inside of the dictionary; "missing": the object is absent
        uint8_t level;
    };
    // An unknown handler or crypt method gives elUnsupported. A required entry that is absent, too
    // short or out of range gives elDamaged: 16 bytes of /U where revision 2 needs 32, or 32 bytes
    // of /O where revision 6 needs 48. The last row is well formed, which shows that the filler
    // strings alone do not count as damage.
    const std::vector<U> table = {
        {"foreign handler", "/Filter /FooSecurity /V 2 /R 3 /Length 128", elUnsupported},
        {"unknown crypt method", "/Filter /Standard /V 4 /R 4 /P -4 /O " + o32 + " /U " + u32 +
                                     " /CF << /StdCF << /CFM /Rot13 >> >> /StmF /StdCF /StrF /StdCF",
         elUnsupported},
        {"no /O", "/Filter /Standard /V 1 /R 2 /P -4 /U " + u32, elDamaged},
        {"no /U", "/Filter /Standard /V 1 /R 2 /P -4 /O " + o32, elDamaged},
        {"no /R", "/Filter /Standard /V 1 /P -4 /O " + o32 + " /U " + u32, elDamaged},
        {"revision 9", "/Filter /Standard /V 1 /R 9 /P -4 /O " + o32 + " /U " + u32, elDamaged},
        {"short /U", "/Filter /Standard /V 1 /R 2 /P -4 /O " + o32 + " /U " + u16, elDamaged},
        {"short /O of revision 6", "/Filter /Standard /V 5 /R 6 /P -4 /O " + o32 + " /U " + o48, elDamaged},
        {"missing dictionary", "missing", elDamaged},
        // A usable dictionary whose password is not known.
        {"password needed", "/Filter /Standard /V 1 /R 3 /Length 40 /P -4 /O " + o32 + " /U " + u32,
         elPasswordNeeded},
    };
    // Each dictionary as an object and given in the trailer itself.
    for (const bool direct : {false, true}) {
        for (const U& u : table) {
            // A dictionary written in the trailer has no reference that could lead nowhere, so
            // this combination does not exist.
            if (direct && u.encrypt == "missing")
                continue;
            SCOPED_TRACE(std::string(u.name) + (direct ? ", in the trailer" : ", as an object"));
            Fixture f;
            f.info = "/Title (Info title)";
            f.packet = packet;
            f.encrypt = u.encrypt;
            f.encryptDirect = direct;
            // The marker is no dictionary text, so it is replaced by a plain one whose object is
            // then left out of the file.
            if (u.encrypt == "missing") {
                f.encrypt = "/Filter /Standard";
                f.encryptObject = false;
            }
            // The row number comes from the address of u inside the table, so u must stay a
            // reference; a copy would make the subtraction meaningless. The third row in the
            // trailer becomes unusable-2-1.pdf.
            const Reading r = readInfo(writeFixture(
                QStringLiteral("unusable-%1-%2.pdf").arg(int(&u - table.data())).arg(int(direct)), f.bytes()));
            EXPECT_EQ(r.info.EncryptLevel, u.level);
            // No Info value and no packet (the packet here is not encrypted).
            expectNoValues(r);
            EXPECT_TRUE(r.result);
            // The page count needs no decrypted string, so it is reported even where the
            // encryption cannot be used.
            EXPECT_EQ(r.info.PageCount, 1);
        }
    }
}

// Each file is read with its password and compared with a copy that qpdf decrypted, so no expected
// texts need to be kept here; the table holds only level and page count.
TEST(DocInfoEncryption, CorpusFilesWithTheirPasswords)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    struct C {
        const char* file; // opened with its password from the corpus table
        uint8_t level;
        int pages;
    };
    const std::vector<C> table = {
        {"c-r2.pdf", elPasswordNeeded, 30},
        {"c-r3.pdf", elPasswordNeeded, 30},
        {"c-r4.pdf", elPasswordNeeded, 30},
        {"c-r5-in.pdf", elPasswordNeeded, 30},
        {"c-r6-in.pdf", elPasswordNeeded, 30},
        {"V4.pdf", elOpensWithoutPassword, 30},
        {"V4-aes.pdf", elOpensWithoutPassword, 30},
        {"V4-clearmeta.pdf", elOpensWithoutPassword, 30},
        {"V4-aes-clearmeta.pdf", elOpensWithoutPassword, 30},
        {"enc-XI-R6,V5,O=master.pdf", elOpensWithoutPassword, 30},
        // The password guards the embedded files only; strings are not encrypted.
        {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", elStringsNotEncrypted, 30},
        {"enc-XI-R6,V5,U=view,O=master.pdf", elPasswordNeeded, 30},
        {"enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", elPasswordNeeded, 30},
        {"enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", elPasswordNeeded, 30},
        {"enc-XI-attachments-base.pdf", elNotEncrypted, 30},
        {"enc-XI-base.pdf", elNotEncrypted, 30},
        // Only embedded files are encrypted: strings are not.
        {"nontrivial-crypt-filter.pdf", elStringsNotEncrypted, 1},
    };
    const QString dir = tessivo::test::qpdfCorpusDir();
    for (const C& c : table) {
        SCOPED_TRACE(c.file);
        const QString path = dir + "/" + c.file;
        ReadOptions o;
        const QString password = tessivo::test::corpusPassword(c.file);
        o.password = password;
        const Reading r = readInfo(path, o);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.info.EncryptLevel, c.level);
        EXPECT_EQ(r.info.PageCount, c.pages);
        const Reading plain = readInfo(decryptedCopy(path, password));
        // Guards the comparison below: if the copy were still encrypted, it would be no
        // independent reference.
        EXPECT_EQ(plain.info.EncryptLevel, elNotEncrypted);
        for (int entry = 1; entry <= 9; ++entry)
            EXPECT_EQ(r.text(entry), plain.text(entry)) << "entry " << entry;
        EXPECT_EQ(r.info.CreationDate, plain.info.CreationDate);
        EXPECT_EQ(r.info.ModDate, plain.info.ModDate);
        EXPECT_EQ(r.info.PageCount, plain.info.PageCount);
        // Limited to this level because the other files show their values without a password, and
        // expectNoValues would fail on them.
        if (c.level == elPasswordNeeded) {
            // Without the password: level 2, true, no values.
            const Reading refused = readInfo(path);
            EXPECT_TRUE(refused.result);
            EXPECT_EQ(refused.info.EncryptLevel, elPasswordNeeded);
            expectNoValues(refused);
        }
    }
    // Passwords nobody knows are refused cleanly.
    for (const char* file : {"enc-XI-long-password.pdf", "enc-long-password.pdf", "short-O-U.pdf"}) {
        SCOPED_TRACE(file);
        // There is no password to hand to qpdf either, so these files have no decrypted copy to
        // compare with and only the refusal is checked.
        const Reading r = readInfo(dir + "/" + file);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.info.EncryptLevel, elPasswordNeeded);
        expectNoValues(r);
    }
}

namespace {

// A password prompt that a person answers: counts the questions and gives
// the answer set.
struct AnsweringPrompt {
    int asked = 0;
    QString answer; // empty: cancel
    AnsweringPrompt()
    {
        // The variable is removed while this object lives and set to 1 again by the destructor, so
        // tests that run later find it set.
        qunsetenv("TESSIVO_NONINTERACTIVE");
        // The callback keeps a pointer to this object, so the object must stay where it is and
        // must remove the callback before it goes away.
        pdf::SetPasswordPrompt([this](const pdf::TPasswordPromptRequest&) {
            ++asked;
            // The first member says whether the question was answered: an empty answer makes it
            // false, which stands for cancelling.
            return pdf::TPasswordPromptAnswer{!answer.isEmpty(), answer, false};
        });
    }
    ~AnsweringPrompt()
    {
        pdf::SetPasswordPrompt({});
        qputenv("TESSIVO_NONINTERACTIVE", "1");
    }
};

} // namespace

TEST(DocInfoEncryption, PromptOnlyWhenAllowedAndOnce)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeFixture("prompt.pdf", secretFixture().bytes());
    const QString classic = encryptedCopy(plain, ".classic.pdf", {"typed", "own", "128", "--use-aes=y"});
    const QString streams = encryptedCopy(plain, ".streams.pdf", {"typed", "own", "256"},
                                          {"--object-streams=generate"});
    EXPECT_TRUE(TPDFInfo().promptForPassword); // allowed unless a caller says otherwise
    for (const QString& path : {classic, streams}) {
        SCOPED_TRACE(path.toStdString());
        for (const bool allowed : {true, false})
            for (const QString& answer : {QString(), QStringLiteral("typed")}) {
                // A new prompt for each pass starts the count at 0 and removes the callback at the
                // end of the pass.
                AnsweringPrompt prompt;
                prompt.answer = answer;
                TPDFInfo reader;
                reader.promptForPassword = allowed;
                TInfoDic info;
                EXPECT_TRUE(reader.GetInfoEx(path, info, *fieldList(), -1, false, false));
                EXPECT_EQ(info.EncryptLevel, elPasswordNeeded);
                // One question at most, also when it is cancelled.
                EXPECT_EQ(prompt.asked, allowed ? 1 : 0);
                // Of the four passes per file only the one that is allowed and answers "typed"
                // gets the title. The passes without permission run after it, so their empty title
                // also shows that the typed password was not kept for the next reader.
                EXPECT_EQ(info.Data[0].toString(), allowed && !answer.isEmpty() ? "Secret title" : "");
            }
    }
}

TEST(DocInfo, ReferenceChainsOfADamagedFileEnd)
{
    // Object 7 lies in an object stream and holds nothing but a reference
    // to itself; the Info's /Author leads there.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>");
    b.obj(5, "<< /Author 7 0 R /Title (t) >>");
    // The first four bytes, "7 0 ", are the stream's header: object 7 starts at offset 0 after the
    // header. /First 4 skips them, so the object itself is "7 0 R".
    const QByteArray objects = "7 0 7 0 R";
    b.stream(8, "/Type /ObjStm /N 1 /First 4", objects);
    // The offsets are known only once the objects are written, so the table is built last. Entry 7
    // is of the compressed kind: it names stream 8 and index 0 instead of a file offset. Entry 9
    // is the cross-reference stream itself, which starts at the current end of the file, hence
    // b.size() before it is added.
    std::vector<PdfBuilder::Entry> entries = {{0, 0, 65535, 'f'},         {1, b.offset(1), 0, 'n'},
                                              {2, b.offset(2), 0, 'n'},   {3, b.offset(3), 0, 'n'},
                                              {5, b.offset(5), 0, 'n'},   {7, 8, 0, 'c'},
                                              {8, b.offset(8), 0, 'n'}, {9, b.size(), 0, 'n'}};
    b.xrefStream(9, entries, "/Size 10 /Root 1 0 R /Info 5 0 R");
    const Reading r = readInfo(writeFixture("self-reference.pdf", b.bytes()));
    // A reader that followed the reference without a limit would never return from readInfo.
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.text(1), "t");
    // The author counts as present with an empty text, and the title beside it is still read.
    EXPECT_TRUE(r.present(3));
    EXPECT_EQ(r.text(3), "");
}
