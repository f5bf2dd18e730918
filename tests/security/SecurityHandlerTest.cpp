// The standard security handler on dictionaries given as text: key derivation
// of every revision, user and owner passwords, crypt filters and routing,
// per-object keys, AES layout and padding, and the entries writers make.

#include "SecurityTestUtil.h"

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <map>

using namespace tessivo::pdf::security;
using tessivo::pdf::asEmbeddedFiles;
using tessivo::pdf::asStreams;
using tessivo::pdf::asStrings;
using tessivo::pdf::dkEmbeddedFile;
using tessivo::pdf::dkStream;
using tessivo::pdf::dkString;
using tessivo::test::dictionaryText;
using tessivo::test::legacyRecord;

namespace {

const QByteArray kId = QByteArray::fromHex("66d36a30a97e0f16f39955c6221e0c2a");

std::shared_ptr<TPasswordPDFSecurity> handlerOf(const QByteArray& dict, const QByteArray& id = kId)
{
    return TPasswordPDFSecurity::FromDictionary(dict, id);
}

const int32_t kAll = asStrings | asStreams | asEmbeddedFiles;

} // namespace

// Dictionaries of real files (values as qpdf shows them) and the file keys
// qpdf derives for their passwords.
TEST(KeyDerivation, EachRevisionGivesTheKnownKey)
{
    const QByteArray pi = QByteArray::fromHex("31415926535897932384626433832795");
    struct Case {
        const char* name;
        QByteArray dict, id;
        QString user, owner;
        const char* key;
    };
    const Case cases[] = {
        {"R2 RC4 40", "<< /Filter /Standard /Length 40 /O <5707f7978844c2d6230b737e3295a2e9c945fcc46569f8339661c0a4264ceaa0> /P -64 /R 2 /U <a8fc291a1fb00f10fd255b84e39e5b0cc840d80973c478570af871f5a552bcfa> /V 1 >>",
         kId, "view", "master", "14dc26c47f"},
        {"R3 RC4 128", "<< /Filter /Standard /Length 128 /O <592497ab8b5ff92458336fbe82fc3b249b2be129617c59a403ffa9727c7743e6> /P -2052 /R 3 /U <67d9be6955fe883503c895150c5785d70122456a91bae5134273a6db134c87c4> /V 2 >>",
         pi, "user2", "owner2", "14cb1e1f0379ef8c1a0a02228563bed6"},
        {"R4 AESV2, metadata in the clear", "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> /EncryptMetadata false /Filter /Standard /Length 128 /O <36451bd39d753b7c1d10922c28e6665aa4f3353fb0348b536893e3b1db5c579b> /P -4 /R 4 /StmF /StdCF /StrF /StdCF /U <e4d8eb0d7c43579866926fec0eab59020122456a91bae5134273a6db134c87c4> /V 4 >>",
         kId, "", "", "25976fb9fc748e3218ad6d5b7e42ac50"},
        {"R5 AESV3", "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256 /O <584a5353c424c1f963b6b5f0a092d720f07bf120eb329add8663fe33a8589adcad4fca2653793d0994948f7f6f30a035> /OE <50b2415e8dc204235c837e85b6a336ae857b366ede9e9cc7d30657db00033ec3> /P -2052 /Perms <89719ce226a730c2189960bb533450ad> /R 5 /StmF /StdCF /StrF /StdCF /U <d77cd882af29e7bec7579157187616c324a6a00e8b90f0959e6b01f83972065ec5b7c45121f5963430ffe03a06a22301> /UE <86560d35a15c067457dcbfb57edd495cb0f5c2c1ce77c9cf462a496ce484ccfd> /V 5 >>",
         pi, "user3", "owner3", "35ea16a48b6a3045133b69ac0906c2e8fb0a2cc97903ae17b51a5786ebdba020"},
        {"R6 AESV3", "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256 /O <763da292b812f8dc28b06a3c761cf326d10d3ce4466c57e1190591c46ef175908a6937494850bf868acadf7895f624d3> /OE <05fccc7814374c557cb73488072c88fa7451c9d57b4a24fb3576d6cd87ff7423> /P -2052 /Perms <621cc3103607094f6e8d6ca7ae92ab91> /R 6 /StmF /StdCF /StrF /StdCF /U <f13b5bad8897f5dd742a2ba8ce3054421fd9e1aa129dae482b3e78a79809f64a3e2b28a0c0600c55b869930d80c56e9c> /UE <1d6380d0205dd324bf64913a1a2f7455bf594b90540d3b843765e713f8cd1b72> /V 5 >>",
         pi, "user4", "owner4", "be73147b6295376c94585d3e551632601bc4fb9bbfde18753e3a0b59edca16ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sec = handlerOf(c.dict, c.id);
        ASSERT_TRUE(sec);
        const bool emptyOpens = c.user.isEmpty();
        EXPECT_EQ(sec->IsAuthenticated(kAll), emptyOpens);
        EXPECT_EQ(sec->NeedsPassword(asStrings | asStreams), !emptyOpens);
        for (const auto& [pw, owner] : {std::pair{c.user, false}, std::pair{c.owner, true}}) {
            ASSERT_TRUE(sec->Authenticate(kAll, pw)) << pw.toStdString();
            const TPDFEncryptDecrypt* h = sec->KeyHandler();
            ASSERT_TRUE(h);
            EXPECT_EQ(h->FileKey.toHex(), QByteArray(c.key));
            if (c.user != c.owner) {
                EXPECT_EQ(h->OwnerPasswordMatched, owner) << pw.toStdString();
            }
            EXPECT_EQ(ComputeFileKey(c.user, c.id, sec->KeyHandler()->Encrypt).toHex(), QByteArray(c.key));
        }
        // A refused password leaves no key behind, and nothing decrypts.
        EXPECT_FALSE(sec->Authenticate(kAll, "not-the-password"));
        EXPECT_TRUE(sec->KeyHandler()->FileKey.isEmpty());
        QByteArray data = QByteArray(32, 'x');
        EXPECT_FALSE(sec->DecryptBytes(data, dkStream, 1, 0, false));
        EXPECT_TRUE(data.isEmpty());
        bool ok = true;
        EXPECT_TRUE(sec->DecryptString("abcdefabcdefabcdefabcdefabcdefab", dkString, 1, 0, false, &ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(sec->FailureReason(kAll).isEmpty());
        // The right password after a wrong one opens again.
        EXPECT_TRUE(sec->Authenticate(kAll, c.user));
        EXPECT_EQ(sec->KeyHandler()->FileKey.toHex(), QByteArray(c.key));
    }
}

TEST(KeyDerivation, R6HashMatchesTheUserValidationHash)
{
    const QByteArray U = QByteArray::fromHex(
        "f13b5bad8897f5dd742a2ba8ce3054421fd9e1aa129dae482b3e78a79809f64a3e2b28a0c0600c55b869930d80c56e9c");
    EXPECT_EQ(ComputeR6Hash("user4", U.mid(32, 8), {}), U.left(32));
    EXPECT_NE(ComputeR6Hash("user5", U.mid(32, 8), {}), U.left(32));
}

TEST(KeyDerivation, KeyLengthsAndMetadataFlag)
{
    struct Case { int R, bits, keyBytes; };
    // Revision 2 always uses 5 bytes; 136 bits or more give 16 bytes.
    const Case cases[] = {{2, 40, 5}, {2, 128, 5}, {3, 40, 5}, {3, 64, 8}, {3, 128, 16}, {4, 128, 16}, {3, 136, 16}, {3, 1024, 16}};
    for (const Case& c : cases) {
        const TEncrypt e = legacyRecord(c.R, c.bits, "u", "o", kId);
        TPDFEncryptDecrypt h("u", e, kId);
        ASSERT_TRUE(h.Authenticated) << c.R << " " << c.bits;
        EXPECT_EQ(h.FileKey.size(), c.keyBytes) << c.R << " " << c.bits;
        EXPECT_EQ(h.GetObjectKey(7, 0).size(), std::min(c.keyBytes + 5, 16));
        EXPECT_TRUE(TPDFEncryptDecrypt("o", e, kId).OwnerPasswordMatched);
    }
    // A key length below 8 bits would make an empty RC4 key: refused.
    TEncrypt tiny = legacyRecord(3, 128, "u", "o", kId);
    tiny.Length = 4;
    TPDFEncryptDecrypt refused("u", tiny, kId);
    EXPECT_FALSE(refused.Authenticated);
    EXPECT_FALSE(refused.FailureReason.isEmpty());

    // EncryptMetadata false enters the key from revision 4 on only.
    for (int R : {3, 4}) {
        TEncrypt e = legacyRecord(R, 128, "u", "o", kId);
        const QByteArray withMeta = ComputeFileKey("u", kId, e);
        e.EncryptMetadata = false;
        EXPECT_EQ(ComputeFileKey("u", kId, e) == withMeta, R == 3) << R;
    }
}

TEST(KeyDerivation, LegacyPasswordsAreWindows1252CutTo32Bytes)
{
    const QString longPw = QString(40, QChar('p'));
    const TEncrypt e = legacyRecord(3, 128, longPw.left(32), "own", kId);
    EXPECT_TRUE(TPDFEncryptDecrypt(longPw, e, kId).Authenticated);
    // Latin letters reach the key as their Windows-1252 bytes.
    const QString latin = QString::fromUtf8("Ångström-éÿ");
    TEncrypt l = legacyRecord(4, 128, "x", "x", kId);
    l.O = ComputeOEntry("own", latin.toLatin1(), 4, 128);
    QByteArray key;
    l.U = ComputeUEntry(latin, kId, l, key);
    EXPECT_TRUE(TPDFEncryptDecrypt(latin, l, kId).Authenticated);
    EXPECT_FALSE(TPDFEncryptDecrypt(QString::fromUtf8("Angstrom-ey"), l, kId).Authenticated);
    EXPECT_TRUE(TPDFEncryptDecrypt("own", l, kId).OwnerPasswordMatched);
}

TEST(WriterEntries, R6EntriesOpenWithBothPasswords)
{
    const QString longPw = QString::fromUtf8(QByteArray(99, 'a') + QByteArray("ж").repeated(50) + "b"); // 200 UTF-8 bytes
    struct Case { QString user, owner; };
    const Case cases[] = {{"user", "owner"}, {"", "owner"}, {"user", ""}, {longPw, QString::fromUtf8("所有者")}};
    for (const Case& c : cases) {
        TEncrypt e;
        e.V = 5;
        e.R = 6;
        e.Length = 256;
        e.AES = true;
        ComputeR6Entries(c.owner, c.user, -3904, e);
        ASSERT_EQ(e.U.size(), 48);
        ASSERT_EQ(e.O.size(), 48);
        ASSERT_EQ(e.UE.size(), 32);
        ASSERT_EQ(e.OE.size(), 32);
        ASSERT_EQ(e.Perms.size(), 16);
        TPDFEncryptDecrypt user(c.user, e, {});
        ASSERT_TRUE(user.Authenticated);
        EXPECT_FALSE(user.OwnerPasswordMatched);
        const QString owner = c.owner.isEmpty() ? c.user : c.owner;
        TPDFEncryptDecrypt byOwner(owner, e, {});
        ASSERT_TRUE(byOwner.Authenticated);
        EXPECT_EQ(byOwner.FileKey, user.FileKey);
        // /Perms holds P, FF FF FF FF, "T" and "adb" under the file key.
        const QByteArray perms = tessivo::crypto::CBCDecryptStr256(e.Perms, user.FileKey, QByteArray(16, '\0'));
        EXPECT_EQ(perms.left(12).toHex(), QByteArray("c0f0ffffffffffff54616462"));
        if (c.user.toUtf8().size() < 127) {
            EXPECT_FALSE(TPDFEncryptDecrypt(c.user + "x", e, {}).Authenticated);
        }
    }
    // The 200-byte password counts by its first 127 bytes.
    TEncrypt e;
    e.R = 6;
    ComputeR6Entries("o", longPw, -4, e);
    EXPECT_TRUE(TPDFEncryptDecrypt(QString::fromUtf8(longPw.toUtf8().left(127)), e, {}).Authenticated);
    // Fresh random key and salts every time.
    TEncrypt again = e;
    ComputeR6Entries("o", longPw, -4, again);
    EXPECT_NE(again.U, e.U);
    EXPECT_NE(again.UE, e.UE);
    EXPECT_NE(TPDFEncryptDecrypt("o", again, {}).FileKey, TPDFEncryptDecrypt("o", e, {}).FileKey);
}

TEST(CryptFilters, EachFilterUsesItsOwnMethodAndLength)
{
    const TEncrypt e = legacyRecord(4, 128, "pw", "own", kId);
    const QByteArray dict = dictionaryText(
        e, "/CF << /Str << /CFM /V2 /Length 16 >> /Stm << /Length 16 /CFM /AESV2 >> /Att << /CFM /None >> >> "
           "/StmF /Stm /StrF /Str /EFF /Att");
    auto sec = handlerOf(dict);
    EXPECT_FALSE(sec->IsAuthenticated(asStreams));
    ASSERT_TRUE(sec->Authenticate(kAll, "pw"));
    ASSERT_TRUE(sec->StreamHandler && sec->StringHandler);
    EXPECT_FALSE(sec->StringHandlerShared);
    EXPECT_TRUE(sec->StreamHandler->Encrypt.AES);
    EXPECT_FALSE(sec->StringHandler->Encrypt.AES);
    EXPECT_EQ(sec->StreamHandler->FileKey.size(), 16);

    const QByteArray plain = "BT /F1 12 Tf (Hello) Tj ET";
    // Strings: RC4, same length; streams: AES, IV in front and a padding block.
    const QByteArray s = sec->EncryptString(plain, dkString, 5, 0, false);
    EXPECT_EQ(s.size(), plain.size());
    EXPECT_EQ(sec->DecryptString(s, dkString, 5, 0, false), plain);
    QBuffer stm;
    stm.setData(plain);
    stm.open(QIODevice::ReadWrite);
    ASSERT_TRUE(sec->EncryptMemoryStream(&stm, dkStream, 5, 0, false));
    QByteArray bytes = stm.data();
    EXPECT_EQ(bytes.size(), 16 + 32);
    ASSERT_TRUE(sec->DecryptBytes(bytes, dkStream, 5, 0, false));
    EXPECT_EQ(bytes, plain);
    // Embedded files under a /None filter pass as they are; strings never go
    // through the byte-array form.
    QByteArray att = plain;
    EXPECT_TRUE(sec->DecryptBytes(att, dkEmbeddedFile, 5, 0, false));
    EXPECT_EQ(att, plain);
    QByteArray str = plain;
    EXPECT_TRUE(sec->DecryptBytes(str, dkString, 5, 0, false));
    EXPECT_EQ(str, plain);
}

TEST(CryptFilters, SharingIdentityDefaultsAndFailures)
{
    const TEncrypt e = legacyRecord(4, 128, "", "own", kId);
    const QByteArray cf = "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> ";

    // One filter for strings and streams: one holder, and the record takes
    // the filter's method.
    auto shared = handlerOf(dictionaryText(e, cf + "/StmF /StdCF /StrF /StdCF"));
    EXPECT_TRUE(shared->StringHandlerShared);
    EXPECT_EQ(shared->StringHandler, shared->StreamHandler);
    EXPECT_TRUE(shared->Encrypt.AES);
    EXPECT_TRUE(shared->IsAuthenticated(asStrings | asStreams));
    // Without /EFF embedded files follow the stream filter.
    QByteArray att = shared->StreamHandler ? QByteArray("x") : QByteArray();
    QBuffer b;
    b.setData("attachment");
    b.open(QIODevice::ReadWrite);
    ASSERT_TRUE(shared->EncryptMemoryStream(&b, dkEmbeddedFile, 9, 0, false));
    att = b.data();
    ASSERT_TRUE(shared->DecryptBytes(att, dkStream, 9, 0, false));
    EXPECT_EQ(att, "attachment");

    // /EFF /Identity: embedded files stay as they are even though streams
    // are encrypted.
    auto plainFiles = handlerOf(dictionaryText(e, cf + "/StmF /StdCF /StrF /StdCF /EFF /Identity"));
    QByteArray raw = "not encrypted";
    EXPECT_TRUE(plainFiles->DecryptBytes(raw, dkEmbeddedFile, 3, 0, false));
    EXPECT_EQ(raw, "not encrypted");

    // Both Identity: no holders; everything reads as it is.
    auto identity = handlerOf(dictionaryText(e, cf + "/StmF /Identity /StrF /Identity"));
    EXPECT_FALSE(identity->HasAnyHandler());
    EXPECT_TRUE(identity->IsAuthenticated(kAll));
    raw = "clear";
    EXPECT_TRUE(identity->DecryptBytes(raw, dkStream, 1, 0, false));
    EXPECT_EQ(raw, "clear");

    // A filter that is not defined, or a method we do not know: reading fails
    // with a reason, and the data is never handed on.
    for (const QByteArray& extra : {cf + "/StmF /Missing /StrF /StdCF", QByteArray("/CF << /X << /CFM /Foo >> >> /StmF /X")}) {
        auto broken = handlerOf(dictionaryText(e, extra));
        EXPECT_FALSE(broken->IsAuthenticated(asStreams));
        EXPECT_FALSE(broken->Authenticate(asStreams, ""));
        EXPECT_TRUE(broken->NeedsPassword(asStreams));
        EXPECT_FALSE(broken->FailureReason(asStreams).isEmpty());
        raw = "ciphertext";
        EXPECT_FALSE(broken->DecryptBytes(raw, dkStream, 1, 0, false));
        EXPECT_TRUE(raw.isEmpty());
    }

    // Another handler than Standard.
    auto foo = handlerOf("<< /Filter /FooBar /V 2 /R 3 >>");
    EXPECT_TRUE(foo->Unsupported);
    EXPECT_FALSE(foo->Authenticate(kAll, ""));
    EXPECT_TRUE(foo->NeedsPassword(asStrings));
    EXPECT_EQ(foo->FailureReason(kAll), "Encryption method not supported");
    raw = "data";
    EXPECT_FALSE(foo->DecryptBytes(raw, dkStream, 1, 0, false));
    EXPECT_TRUE(raw.isEmpty());

    // A text that is not a dictionary cannot say how the data is encrypted.
    auto notDict = handlerOf("[1 2]");
    EXPECT_FALSE(notDict->IsAuthenticated(asStreams));
    EXPECT_TRUE(notDict->MethodUnsupported());
}

// /CF, a crypt filter in it and a filter's entries may each stand in an
// object of their own: followed, they give the handler the direct form gives.
// A filter that cannot be resolved refuses, never falls back to a guess.
TEST(CryptFilters, IndirectFiltersAreFollowedAndUnresolvableOnesRefuse)
{
    const TEncrypt e = legacyRecord(4, 128, "", "own", kId);
    const QByteArray names = "/StmF /StdCF /StrF /StdCF";
    auto direct = handlerOf(dictionaryText(e, "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> " + names));
    ASSERT_TRUE(direct->StreamHandler && direct->StreamHandler->Encrypt.AES);
    const QByteArray plain = "BT /F1 12 Tf (Indirect) Tj ET";
    QBuffer b;
    b.setData(plain);
    b.open(QIODevice::ReadWrite);
    ASSERT_TRUE(direct->EncryptMemoryStream(&b, dkStream, 4, 0, false));
    const QByteArray cipher = b.data();
    const QByteArray cipherString = direct->EncryptString(plain, dkString, 4, 0, false);

    const std::map<int32_t, QByteArray> objects = {
        {10, "<< /StdCF << /CFM /AESV2 /Length 16 >> >>"},
        {11, "<< /StdCF 12 0 R >>"},
        {12, "<< /CFM 13 0 R /Length 16 >>"},
        {13, "/AESV2"},
        {14, "10 0 R"}, // a reference to a reference
        {15, "42"},
        {16, "<< /Other << /CFM /AESV2 >> >>"},
        {17, "<< /Std#20CF << /CFM /AESV2 /Length 16 >> >>"},
    };
    const TPasswordPDFSecurity::Resolver resolve = [&](const tessivo::pdf::TPDFObjectRef& ref) {
        const auto found = objects.find(ref.Number);
        return found == objects.end() ? QByteArray() : found->second;
    };
    const std::pair<const char*, QByteArray> followed[] = {
        {"10 0 R", names},
        {"11 0 R", names},
        {"14 0 R", names},
        {"<< /StdCF 12 0 R >>", names},
        {"17 0 R", "/StmF /Std#20CF /StrF /Std#20CF"}, // a name with an escape
    };
    for (const auto& [cf, filterNames] : followed) {
        SCOPED_TRACE(cf);
        auto sec = TPasswordPDFSecurity::FromDictionary(dictionaryText(e, "/CF " + QByteArray(cf) + " " + filterNames),
                                                        kId, resolve);
        ASSERT_FALSE(sec->MethodUnsupported());
        ASSERT_TRUE(sec->StreamHandler);
        EXPECT_FALSE(sec->DocumentHandler);
        EXPECT_TRUE(sec->StreamHandler->Encrypt.AES);
        EXPECT_EQ(sec->StreamHandler->FileKey, direct->StreamHandler->FileKey);
        QByteArray data = cipher;
        ASSERT_TRUE(sec->DecryptBytes(data, dkStream, 4, 0, false));
        EXPECT_EQ(data, plain);
        EXPECT_EQ(sec->DecryptString(cipherString, dkString, 4, 0, false), plain);
    }

    // References nobody follows, to nothing, to what is no dictionary, or a
    // named filter without any /CF from /V 4 on.
    struct Refused {
        const char* name;
        QByteArray extra;
        bool withResolver;
    };
    const Refused refused[] = {
        {"not followed", "/CF 10 0 R " + names, false},
        {"missing object", "/CF 99 0 R " + names, true},
        {"an integer", "/CF 15 0 R " + names, true},
        {"filter missing", "/CF << /StdCF 99 0 R >> " + names, true},
        {"filter not there", "/CF 16 0 R " + names, true},
        {"no /CF", names, true},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        auto sec = TPasswordPDFSecurity::FromDictionary(dictionaryText(e, r.extra), kId,
                                                        r.withResolver ? resolve : TPasswordPDFSecurity::Resolver());
        EXPECT_FALSE(sec->DocumentHandler);
        EXPECT_TRUE(sec->MethodUnsupported());
        EXPECT_FALSE(sec->IsAuthenticated(asStrings | asStreams));
        EXPECT_FALSE(sec->FailureReason(asStreams).isEmpty());
        QByteArray data = cipher;
        EXPECT_FALSE(sec->DecryptBytes(data, dkStream, 4, 0, false));
        EXPECT_TRUE(data.isEmpty());
    }
    // A hostile file may name, from every entry, an object whose entries
    // all name it again: the look-ups are bounded, and what they leave
    // unresolved refuses.
    QByteArray fan = "<<";
    for (int i = 0; i < 200; ++i)
        fan += "/K" + QByteArray::number(i) + " 20 0 R ";
    fan += ">>";
    int lookups = 0;
    auto fanOut = TPasswordPDFSecurity::FromDictionary(
        dictionaryText(e, "/CF 20 0 R " + names), kId, [&](const tessivo::pdf::TPDFObjectRef&) {
            ++lookups;
            return fan;
        });
    EXPECT_LE(lookups, 64);
    EXPECT_TRUE(fanOut->MethodUnsupported());

    // From /V 4 on, no /CF and no names: every filter is Identity.
    auto none = handlerOf(dictionaryText(e));
    EXPECT_FALSE(none->HasAnyHandler());
    EXPECT_FALSE(none->MethodUnsupported());
    QByteArray clear = plain;
    EXPECT_TRUE(none->DecryptBytes(clear, dkStream, 4, 0, false));
    EXPECT_EQ(clear, plain);
    // Below /V 4 the document's key serves everything, /CF or not.
    const TEncrypt v2 = legacyRecord(3, 128, "", "own", kId);
    EXPECT_TRUE(handlerOf(dictionaryText(v2))->DocumentHandler);
}

// The filter a writer names on an embedded-file stream: only where embedded
// files and streams take different filters.
TEST(CryptFilters, EmbeddedFileFilterNamedWhereItDiffers)
{
    const TEncrypt e = legacyRecord(4, 128, "", "own", kId);
    const QByteArray cf = "/CF << /StdCF << /CFM /AESV2 /Length 16 >> /Files << /CFM /V2 /Length 16 >> >> ";
    const struct {
        QByteArray extra;
        const char* expected;
    } cases[] = {
        {cf + "/StmF /StdCF /StrF /StdCF", ""},
        {cf + "/StmF /StdCF /StrF /StdCF /EFF /StdCF", ""},
        {cf + "/StmF /Identity /StrF /Identity /EFF /StdCF", "StdCF"},
        {cf + "/StmF /StdCF /StrF /StdCF /EFF /Files", "Files"},
        {cf + "/StmF /StdCF /StrF /StdCF /EFF /Identity", "Identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.constData());
        EXPECT_EQ(handlerOf(dictionaryText(e, c.extra))->EmbeddedFileCryptName(), QByteArray(c.expected));
    }
    // A document key (no crypt filters) serves every stream.
    EXPECT_TRUE(handlerOf(dictionaryText(legacyRecord(3, 128, "", "own", kId)))->EmbeddedFileCryptName().isEmpty());
    // A writer's handler for embedded files alone names the filter its
    // /Encrypt dictionary calls StdCF.
    TPasswordPDFSecurity writer;
    writer.SetEmbeddedFilesEncryption("", e, kId);
    EXPECT_EQ(writer.EmbeddedFileCryptName(), "StdCF");
    TPasswordPDFSecurity whole;
    whole.SetEncryption("", e, kId);
    EXPECT_TRUE(whole.EmbeddedFileCryptName().isEmpty());
}

TEST(ObjectCrypt, PerObjectKeys)
{
    const TEncrypt rc4 = legacyRecord(3, 128, "", "o", kId);
    TPDFEncryptDecrypt h("", rc4, kId);
    ASSERT_TRUE(h.Authenticated);
    // Only the 3 low-order bytes of the object number enter the key.
    EXPECT_EQ(h.GetObjectKey(0x01000005, 0), h.GetObjectKey(5, 0));
    EXPECT_NE(h.GetObjectKey(5, 1), h.GetObjectKey(5, 0));
    TEncrypt aes = rc4;
    aes.AES = true;
    TPDFEncryptDecrypt a("", aes, kId);
    EXPECT_NE(a.GetObjectKey(5, 0), h.GetObjectKey(5, 0)); // "sAlT"
    EXPECT_EQ(a.GetObjectKey(5, 0).size(), 16);
    // Revision 6: every object uses the file key.
    TEncrypt r6;
    r6.R = 6;
    r6.AES = true;
    ComputeR6Entries("o", "", -4, r6);
    TPDFEncryptDecrypt m("", r6, {});
    EXPECT_EQ(m.GetObjectKey(5, 0), m.FileKey);
    EXPECT_EQ(m.GetObjectKey(9, 3), m.FileKey);
    // The use-file-key flag takes the file key instead of the object key.
    const QByteArray c1 = h.EncryptString("abc", 4, 0, true), c2 = h.EncryptString("abc", 99, 0, true);
    EXPECT_EQ(c1, c2);
}

TEST(ObjectCrypt, AesLayoutAndPadding)
{
    const QByteArray key(16, 'k'), key32(32, 'K');
    const QByteArray block(16, 'B');
    const QByteArray enc = AESEncryptString(block, key, 4);
    EXPECT_EQ(enc.size(), 48); // IV, the block, a whole padding block
    EXPECT_EQ(AESDecryptString(enc, key, 4), block);
    EXPECT_NE(AESEncryptString(block, key, 4), enc); // a fresh IV each time
    EXPECT_EQ(AESDecryptString(AESEncryptString("x", key32, 6), key32, 6), "x");
    EXPECT_TRUE(AESEncryptString({}, key, 4).isEmpty());

    bool ok = false;
    EXPECT_TRUE(AESDecryptString(QByteArray(16, 'i'), key, 4, &ok).isEmpty()); // an IV alone
    EXPECT_TRUE(ok);
    EXPECT_TRUE(AESDecryptString(enc.left(40), key, 4, &ok).isEmpty()); // not whole blocks
    EXPECT_FALSE(ok);

    // Padding is checked: a pad byte above 16 or a run that disagrees fails
    // and never yields a negative length.
    const QByteArray iv(16, '\x07');
    for (const QByteArray& last : {QByteArray(15, 'a') + char(0), QByteArray(15, 'a') + char(17),
                                   QByteArray(14, 'a') + "\x01\x03", QByteArray(16, char(0xff))}) {
        QByteArray data = iv + tessivo::crypto::CBCEncryptStr128(last, key, iv);
        EXPECT_FALSE(AESDecryptBytes(data, key, 4)) << last.toHex().constData();
        EXPECT_TRUE(data.isEmpty());
    }
    QByteArray good = iv + tessivo::crypto::CBCEncryptStr128(QByteArray(16, '\x10'), key, iv);
    EXPECT_TRUE(AESDecryptBytes(good, key, 4));
    EXPECT_TRUE(good.isEmpty());

    // An empty string is neither encrypted nor decrypted.
    const TEncrypt e = legacyRecord(4, 128, "", "o", kId);
    TEncrypt ea = e;
    ea.AES = true;
    TPDFEncryptDecrypt h("", ea, kId);
    EXPECT_TRUE(h.EncryptString({}, 1, 0, false).isEmpty());
    EXPECT_TRUE(h.DecryptString({}, 1, 0, false, &ok).isEmpty());
    EXPECT_TRUE(ok);
}

TEST(ObjectCrypt, StreamFormsRoundTrip)
{
    QByteArray content(100000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    for (bool aes : {false, true}) {
        TEncrypt e = legacyRecord(4, 128, "", "o", kId);
        e.AES = aes;
        TPDFEncryptDecrypt h("", e, kId);
        ASSERT_TRUE(h.Authenticated);

        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(content);
        ASSERT_TRUE(h.EncryptStream(&file, 12, 0, false));
        file.seek(0);
        QByteArray fromFile = file.readAll();
        EXPECT_EQ(fromFile.size(), aes ? content.size() + 16 + 16 - content.size() % 16 : content.size());
        ASSERT_TRUE(h.DecryptBytes(fromFile, 12, 0, false));
        EXPECT_EQ(fromFile, content) << aes;

        QBuffer mem;
        mem.setData(content);
        mem.open(QIODevice::ReadWrite);
        ASSERT_TRUE(h.EncryptStream(&mem, 12, 0, false));
        QByteArray fromMem = mem.data();
        ASSERT_TRUE(h.DecryptBytes(fromMem, 12, 0, false));
        EXPECT_EQ(fromMem, content);
    }
    // A holder without an accepted password encrypts nothing.
    const TEncrypt e = legacyRecord(3, 128, "user", "o", kId);
    TPDFEncryptDecrypt refused("", e, kId);
    QBuffer mem;
    mem.setData("plain");
    mem.open(QIODevice::ReadWrite);
    EXPECT_FALSE(refused.EncryptMemoryStream(&mem, 1, 0, false));
    bool ok = true;
    EXPECT_TRUE(refused.EncryptString("plain", 1, 0, false, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(ObjectCrypt, InsertStreamGapMovesContent)
{
    QBuffer mem;
    mem.setData("abcdef");
    mem.open(QIODevice::ReadWrite);
    InsertStreamGap(mem, 4);
    EXPECT_EQ(mem.data().mid(4), "abcdef");
    EXPECT_EQ(mem.data().size(), 10);
}
