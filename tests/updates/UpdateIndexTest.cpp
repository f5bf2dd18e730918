// Reading the update index, checking its signature, and which keys and
// installations count.

#include "UpdateFixture.h"
#include "core/text/StrUtils.h"
#include "manager/updates/UpdateCheck.h"

#include <unistd.h>

using namespace tessivo;
using namespace tessivo::manager;
using namespace tessivo::test;

// Tests the parts of the update check by direct calls, without the probe or a server: parsing an
// index, reading the tags of an entry, verifying a signature, collecting the trusted keys, judging
// an installation folder and building the user agent. Most cases feed in odd or damaged input and
// fix what has to become of it. The signature and key tests make their keys with openssl, and the
// key test needs its own settings root before it writes any.
TEST(UpdateIndex, TextIsReadAsSectionsOfLinesInOrder)
{
    // The lines cover the parser's rules: blanks around key and value go, a semicolon starts a
    // comment, the first equals sign divides the line, so the value keeps "a=b", and lines without
    // a key or an equals sign are dropped.
    const TUpdateIndex index = TUpdateIndex::Parse("stray=before any section\r\n"
                                                   "[CONFIG]\r\n"
                                                   "  forversion = v5.2 \r\n"
                                                   "; a comment=with an equals sign\n"
                                                   "[lng]\n"
                                                   "German.lng=<name>German.lng</name><x>a=b</x>\n"
                                                   "=no key\n"
                                                   "no equals sign\n"
                                                   "[Config]\n"
                                                   "redirect=https://example.test/u/\n"
                                                   "[LNG]\n"
                                                   "French.lng=\n"
                                                   "[broken\n"
                                                   "Czech.lng=<name>Czech.lng</name>");
    // There are four valid headings but two sections, because names are compared without regard to
    // case and a repeated heading continues the earlier section.
    ASSERT_EQ(index.Sections().size(), 2u);
    EXPECT_EQ(index.Value("config", "FORVERSION"), "v5.2");
    EXPECT_EQ(index.Value("CONFIG", "redirect"), "https://example.test/u/");
    EXPECT_EQ(index.Value("CONFIG", "stray"), "");
    const TUpdateIndex::Section* lng = index.FindSection("LNG");
    ASSERT_NE(lng, nullptr);
    // The first spelling of the name is kept, although a later heading writes it in capitals.
    EXPECT_EQ(lng->Name, "lng");
    // A line "[broken" is no section: its line and the next stay in [LNG].
    std::vector<std::pair<QString, QString>> expected{{"German.lng", "<name>German.lng</name><x>a=b</x>"},
                                                      {"French.lng", ""},
                                                      {"Czech.lng", "<name>Czech.lng</name>"}};
    EXPECT_EQ(lng->Lines, expected);
}

TEST(UpdateIndex, EntryTagsAreReadAsTagStringsAreReadEverywhere)
{
    // No expected values are listed: ReadEntryTags has to agree with GetTagValueW for every tag,
    // on malformed text as well. A change to one of the two must be made in the other.
    const QString cases[] = {
        "<name>a</name><sha256> ABC </sha256><rellink>x/y.zip</rellink>",
        "<SHA256>up</sha256><sha256>second</sha256>",        // the first counts, any case
        "<install>1<package>p</package></install>",         // nested: the outer value whole
        "<checked>0</checked",                               // no closing tag: empty
        "<checked><checked>1</checked>",                     // the first opening counts
        "<mandatory></mandatory><forversion>\t5.2 \n</forversion>",
        "<rellink>a</package><package>b</package></rellink>",
        "<<install>>1</install>>",
        "<install",
        "",
        "no tags at all",
        "<package>\u00e9t\u00e9</PACKAGE>",
    };
    for (const QString& tags : cases) {
        SCOPED_TRACE(tags.toStdString());
        const TEntryTags read = ReadEntryTags(tags);
        for (int k = 0; k < etTagCount; ++k)
            EXPECT_EQ(read[k], GetTagValueW(tags, EntryTagName(k), true)) << EntryTagName(k).data();
    }
}

TEST(UpdateIndex, TheSignatureCoversTheExactBytes)
{
    const UpdateKey maker = makeUpdateKey("maker");
    const UpdateKey other = makeUpdateKey("other");
    // Verification takes the raw 32 bytes, while the settings carry them as base64.
    const QByteArray makerKey = QByteArray::fromBase64(maker.base64.toLatin1());
    const QByteArray otherKey = QByteArray::fromBase64(other.base64.toLatin1());
    const QByteArray index = "[LNG]\r\nGerman.lng=<sha256>00</sha256>\r\n";
    const QByteArray signature = signWith(maker, index);

    struct Case {
        const char* name;
        QByteArray index, signature;
        std::vector<QByteArray> keys;
        bool verified;
    };
    // Blanks around the base64 text are allowed, but the index itself must match byte for byte,
    // down to its line ends. A key of 31 bytes or a signature of 63 has to be refused as a plain
    // failure.
    const Case cases[] = {
        {"signed by the maker", index, signature, {makerKey}, true},
        {"one of several keys", index, signature, {otherKey, makerKey}, true},
        {"blanks around the signature", index, "  " + signature.trimmed() + "\r\n\r\n", {makerKey}, true},
        {"one more byte", index + " ", signature, {makerKey}, false},
        {"CR LF turned into LF", QByteArray(index).replace("\r\n", "\n"), signature, {makerKey}, false},
        {"another key", index, signature, {otherKey}, false},
        {"no key", index, signature, {}, false},
        {"a key of the wrong size", index, signature, {makerKey.left(31)}, false},
        {"a signature cut short", index, QByteArray::fromBase64(signature).left(63).toBase64(), {makerKey}, false},
        {"a signature with a character outside base64", index, signature.trimmed().replace(10, 1, "*"), {makerKey}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        EXPECT_EQ(VerifyUpdateIndexSignature(c.index, c.signature, c.keys, reason), c.verified);
        // The reason is filled exactly when verification fails, so a caller can rely on an empty
        // one after success.
        EXPECT_EQ(reason.isEmpty(), c.verified) << reason.toStdString();
    }
}

TEST(UpdateIndex, OnlyTheMachinesKeysAreTrusted)
{
    useOwnSettingsRoot();
    const UpdateKey a = makeUpdateKey("a");
    const UpdateKey b = makeUpdateKey("b");
    {
        auto user = platform::RegKey::open(platform::RootKey::CurrentUser, UpdatesKeyPath, true);
        // A key found only in the user's settings must not appear in the list and is not worth a
        // warning either.
        ASSERT_TRUE(user && user->writeString("TrustedKeys", b.base64));
    }
    // Divided at the semicolons this gives four entries: the valid key, whose blanks are trimmed,
    // an empty one that is skipped silently, "AAAA", which decodes to 3 bytes, and 20 characters
    // that decode to 15. The last two cause the two warnings.
    setMachineValue("TrustedKeys", " " + a.base64 + " ;;AAAA;" + a.base64.left(20));
    QStringList warnings;
    const std::vector<QByteArray> keys = TrustedUpdateKeys(&warnings);
    // No key is built into the test build.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], QByteArray::fromBase64(a.base64.toLatin1()));
    EXPECT_EQ(warnings.size(), 2);
}

TEST(UpdateIndex, SelfContainedMeansAFolderTheUserOwnsAndMayWrite)
{
    const QString own = testTempDir() + "/own";
    ASSERT_TRUE(QDir().mkpath(own));
    EXPECT_TRUE(IsSelfContainedInstallation(own));
    EXPECT_FALSE(IsSelfContainedInstallation(testTempDir() + "/missing"));
    // A folder of another user: made so where we may, else one of root's.
    QString foreign = testTempDir() + "/foreign";
    ASSERT_TRUE(QDir().mkpath(foreign));
    // Giving a folder away needs privileges. Where that works, the folder exists but has another
    // owner; where it fails, the root folder serves, which an ordinary user does not own.
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) != 0)
        foreign = QStringLiteral("/");
    EXPECT_FALSE(IsSelfContainedInstallation(foreign));
}

TEST(UpdateIndex, TheUserAgentNamesTheProgramAndTheSystem)
{
    const QString os = GetWindowsVersionText();
    EXPECT_TRUE(os.startsWith("Linux ")) << os.toStdString();
    // "Linux " has 6 characters, so something must follow it.
    EXPECT_GT(os.size(), 6);
    EXPECT_EQ(UpdateUserAgent("1.2.3.4"), "PDF-Tessivo/1.2.3.4 (" + os + "; x86_64)");
}
