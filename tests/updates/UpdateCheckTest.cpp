// The update check through the probe, against update folders of the test's
// own served over https: which index is believed, which folder is used,
// and what is offered.

#include "UpdateFixture.h"

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Runs the probe's update check against folders on the local servers and judges the JSON it
// prints. A test takes a settings root of its own, writes the machine's trusted keys into it,
// publishes indexes and then asks for a check. That order counts, because a new root starts
// without keys or state. Test and probe meet in that settings root and in the served files. In the
// answers expected here, result 2 means an index was used, even if it offers nothing, 1 that the
// index is for another version, and 0 that the check ended with a reason.
const QByteArray Version = "5.2.0.10";

QByteArray indexWith(const QByteArray& sections) { return "[CONFIG]\r\nforversion=5.2\r\n" + sections; }

// Reads the state back through the probe, so a test sees what a check really stored. A failed run
// is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
QJsonObject stateDump()
{
    const ProcessResult r = runProbe({"update", "state", "dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return firstJson(r.out);
}

} // namespace

TEST(UpdateCheck, OnlyAnIndexSignedByAMachineWideKeyIsUsed)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    useOwnSettingsRoot();
    const UpdateSite site(servers);
    const UpdateKey trusted = makeUpdateKey("trusted");
    const UpdateKey other = makeUpdateKey("other");
    // The malformed entry stands first on purpose: it must not keep the valid key behind it from
    // being used.
    setMachineValue("TrustedKeys", "not-a-key;" + trusted.base64);

    // Every refused index names a redirect: a refused index must not even
    // move the check to another folder.
    const QByteArray index = indexWith("[CONFIG]\r\nredirect=" + site.folderUrl("elsewhere").toUtf8() +
                                       "\r\n[LNG]\r\n" + entry("German.lng") + "\r\n");
    // The target is correctly signed and has something to offer, so a check that wrongly followed
    // the redirect would succeed there and show up both in the items and in the request log.
    site.publish("elsewhere", indexWith("[LNG]\r\n" + entry("French.lng") + "\r\n"), &trusted);
    QByteArray changed = index;
    // One letter changes and the length stays the same, so only the signature can tell the two
    // apart. The write detaches the copy; index keeps its bytes for the other cases.
    changed[changed.indexOf("German")] = 'g';

    struct Case {
        const char* name;
        QByteArray served;
        QByteArray signature; // empty: no signature file
        const char* reason;
    };
    // The cases fail at different stages. "%%%%" does not decode at all, 32 times 'x' is valid
    // base64 but half the length of an Ed25519 signature, and the first and third are well-formed
    // signatures that do not match the served bytes and the trusted key.
    const Case cases[] = {
        {"a byte changed after signing", changed, signWith(trusted, index), "not signed by a trusted key"},
        {"no signature", index, {}, "signature"},
        {"signed by another key", index, signWith(other, index), "not signed by a trusted key"},
        {"a signature that is no base64", index, "%%%%\n", "not the base64 of 64 bytes"},
        {"a signature of 32 bytes", index, QByteArray(32, 'x').toBase64(), "not the base64 of 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, "no signature" becoming "no-signature". In a shared
        // folder the signature file of an earlier case would still be there for the case that must
        // have none.
        const QString folder = QString::fromLatin1(c.name).replace(' ', '-');
        // publish() would sign exactly the bytes it writes, so the index and its signature are put
        // separately here.
        site.put(folder + "/TVUpdtV3.txt", c.served);
        if (!c.signature.isEmpty())
            site.put(folder + "/TVUpdtV3.txt.sig", c.signature);
        const QJsonObject check = updateCheck(servers, {"--base", site.folderUrl(folder), "--version", Version});
        EXPECT_EQ(check["result"].toInt(), 0);
        EXPECT_TRUE(check["reason"].toString().contains(c.reason)) << check["reason"].toString().toStdString();
        EXPECT_TRUE(check["items"].toArray().isEmpty());
    }
    // Looked at after the loop, the request log covers all the refused indexes at once.
    EXPECT_TRUE(site.requestsUnder("elsewhere").isEmpty()) << "a refused index redirected the check";
    EXPECT_FALSE(stateDump().contains("CONFIG")) << "a refused index's redirect was stored";

    // A key trusted only by the user is no key.
    useOwnSettingsRoot();
    {
        // The inner block ends the life of this key before the probe reads the settings.
        auto userKey = platform::RegKey::open(platform::RootKey::CurrentUser, manager::UpdatesKeyPath, true);
        ASSERT_TRUE(userKey && userKey->writeString("TrustedKeys", other.base64));
    }
    site.publish("per-user", indexWith("[LNG]\r\n" + entry("German.lng") + "\r\n"), &other);
    QJsonObject check = updateCheck(servers, {"--base", site.folderUrl("per-user"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    // The new root has no machine list, so the reason is that there is no key at all, not that the
    // signature fails to match one. The user's entry does not even count as a candidate.
    EXPECT_TRUE(check["reason"].toString().contains("no key")) << check["reason"].toString().toStdString();

    // The same index signed by the machine's key is used, with the warning
    // about the malformed entry of the list.
    setMachineValue("TrustedKeys", "not-a-key;" + other.base64);
    // Nothing is published again: the folder, index and signature are those refused above, so the
    // changed machine value alone explains the new result.
    check = updateCheck(servers, {"--base", site.folderUrl("per-user"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 2) << check["reason"].toString().toStdString();
    EXPECT_EQ(offered(check), "LNG:German.lng");
    EXPECT_TRUE(check["warnings"].toArray().first().toString().contains("not-a-key"));
}

TEST(UpdateCheck, RedirectsComeFromVerifiedIndexesOnlyAndStayOnHttps)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    useOwnSettingsRoot();
    const UpdateSite site(servers);
    const UpdateKey key = makeUpdateKey("maker");
    setMachineValue("TrustedKeys", key.base64);
    // Such an index has no forversion and no entries; it serves only to send the check on.
    const auto redirectTo = [](const QString& url) {
        return "[CONFIG]\r\nredirect=" + url.toUtf8() + "\r\n";
    };
    const QByteArray content = indexWith("[LNG]\r\n" + entry("German.lng") + "\r\n");

    // A plain http folder is never asked.
    const QString httpBase = servers.url("http", "/files/plain/");
    QJsonObject check = updateCheck(servers, {"--base", httpBase, "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    EXPECT_TRUE(check["reason"].toString().contains("not an https address"));
    // The reason alone would not show that the address was refused before a request was made. The
    // log does.
    EXPECT_TRUE(site.requestsUnder("plain").isEmpty());

    // A signed index that sends the check to plain http.
    site.publish("to-http", redirectTo(httpBase), &key);
    check = updateCheck(servers, {"--base", site.folderUrl("to-http"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    // The reason is the same as for a folder given on the command line: the https rule also holds
    // for the target of a redirect, however well the index naming it is signed.
    EXPECT_TRUE(check["reason"].toString().contains("not an https address"));
    EXPECT_TRUE(site.requestsUnder("plain").isEmpty());

    // Two signed redirects are followed; the last is kept.
    site.publish("a", redirectTo(site.folderUrl("b")), &key);
    site.publish("b", redirectTo(site.folderUrl("c")), &key);
    // The redirect comes before the content's own [CONFIG], so this index has both a redirect and
    // a forversion. A redirect to the folder it came from must end the search and not count as a
    // cycle.
    site.publish("c", redirectTo(site.folderUrl("c")) + content, &key); // names itself: used as it is
    check = updateCheck(servers, {"--base", site.folderUrl("a"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 2) << check["reason"].toString().toStdString();
    EXPECT_EQ(check["base"].toString(), site.folderUrl("c"));
    EXPECT_EQ(offered(check), "LNG:German.lng");
    // The relative link is resolved against the folder the search ended in, c, and not against a,
    // where it began.
    EXPECT_EQ(check["items"].toArray()[0].toObject()["url"].toString(), site.folderUrl("c") + "pkg/German.lng.zip");
    EXPECT_EQ(stateDump()["CONFIG"].toObject()["redirect"].toString(), site.folderUrl("c"));

    // A to B to A ends.
    site.publish("x", redirectTo(site.folderUrl("y")), &key);
    // Both indexes are valid and signed, so nothing but the memory of visited folders can stop
    // this check.
    site.publish("y", redirectTo(site.folderUrl("x")), &key);
    check = updateCheck(servers, {"--base", site.folderUrl("x"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    EXPECT_TRUE(check["reason"].toString().contains("cycle")) << check["reason"].toString().toStdString();

    // A folder without an index falls back to the stored redirect, but only
    // when that is another folder.
    ASSERT_EQ(runProbe({"update", "state", "set", "CONFIG", "redirect", site.folderUrl("c")}).exitCode, 0);
    check = updateCheck(servers, {"--base", site.folderUrl("gone"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 2) << check["reason"].toString().toStdString();
    EXPECT_EQ(check["base"].toString(), site.folderUrl("c"));
    // Now the stored redirect is the very folder that has no index. Trying it again would gain
    // nothing, so the 404 of the first attempt is what gets reported.
    ASSERT_EQ(runProbe({"update", "state", "set", "CONFIG", "redirect", site.folderUrl("gone")}).exitCode, 0);
    check = updateCheck(servers, {"--base", site.folderUrl("gone"), "--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    EXPECT_TRUE(check["reason"].toString().contains("404")) << check["reason"].toString().toStdString();

    // No folder given and none configured; then the machine's.
    check = updateCheck(servers, {"--version", Version});
    EXPECT_EQ(check["result"].toInt(), 0);
    EXPECT_EQ(check["reason"].toString(), "no update folder is configured");
    // The machine's folder takes effect only because no --base is given.
    setMachineValue("UpdateFolder", site.folderUrl("c"));
    check = updateCheck(servers, {"--version", Version});
    EXPECT_EQ(check["result"].toInt(), 2) << check["reason"].toString().toStdString();
}

// Each case combines an index, a prepared state and extra arguments, and names the items expected
// in their order. The index texts below build on each other, so a change to lng or base reaches
// many cases.
TEST(UpdateCheck, WhatIsOfferedFollowsTheIndexTheStateAndTheRequest)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    const UpdateSite site(servers);
    const UpdateKey key = makeUpdateKey("maker");

    const QByteArray lng = "[LNG]\r\n" + entry("German.lng") + "\r\n" +
                           entry("French.lng", "<forversion>5.2.0.10</forversion>") + "\r\n" +
                           entry("Czech.lng", "<forversion>5.1.0.0</forversion>") + "\r\n";
    const QByteArray others = "[CHM]\r\n" + entry("Guide.chm") + "\r\n[OTHER]\r\n" + entry("Samples.dat") + "\r\n";
    // A general check leaves this section alone until the state marks the module as installed.
    // Even then extras.zip stays out because of its checked value 0; a request for the module
    // itself does bring it.
    const QByteArray module = "[SSLModule]\r\n" + entry("libs.zip", "<mandatory>1</mandatory>") + "\r\n" +
                              entry("extras.zip", "<checked>0</checked>") + "\r\n";
    // Only the name tag is replaced, while key and link keep the file's name. That lets the test
    // ask for German.lng and get the entry keyed Guide-de.zip, which is reported under CHM
    // although it is listed under MANUALS.
    const QByteArray manuals = "[MANUALS]\r\n" + entry("Guide-en.zip", "").replace("<name>Guide-en.zip", "<name>English.lng") +
                               "\r\n" + entry("Guide-de.zip").replace("<name>Guide-de.zip", "<name>German.lng") + "\r\n";
    const QByteArray base = indexWith(lng + others + module + manuals);
    const QByteArray withPatch = base + "[PATCH]\r\n" + entry("patch1.zip") + "\r\n";
    const QByteArray binEntries = "[BIN]\r\n" + entry("setup.zip", "<forversion>6.0</forversion>") + "\r\n" +
                                  entry("old-setup.zip", "<forversion>5.2.0.10</forversion>") + "\r\n";
    const QByteArray withBin = withPatch + binEntries;
    // The language entries are in here too, but 9.9 does not suit the version. Only the program
    // update may come through.
    const QByteArray binForOtherVersion = "[CONFIG]\r\nforversion=9.9\r\n" + lng + binEntries;
    // One entry for each ground of refusal, with Good.lng and tool.zip as the ones that must
    // survive. The replacements turn "pkg/Plain.lng.zip" into a plain http address and
    // "pkg/Ftp.lng.zip" into an ftp one; the checksum stays, so the address is the only thing
    // wrong.
    const QByteArray faulty = indexWith("[LNG]\r\nNoSum.lng=<name>NoSum.lng</name><rellink>n.zip</rellink>\r\n" +
                                        entry("Plain.lng").replace("<rellink>pkg/", "<rellink>http://127.0.0.1/") +
                                        "\r\n" + entry("Ftp.lng").replace("<rellink>pkg/", "<rellink>ftp://host/") +
                                        "\r\n" + entry("Good.lng") + "\r\n[OTHER]\r\n" +
                                        entry("tool.zip", "<install>1</install><package>tessivo-tool</package>") +
                                        "\r\n" + entry("setup.exe", "<install>1</install>") + "\r\n");
    const QByteArray otherVersion = "[CONFIG]\r\nforversion=v6.0\r\n" + lng;
    const QByteArray matchingVersion = "[CONFIG]\r\nforversion=v5.2\r\n" + lng;

    using State = QList<QStringList>; // "set S K V", "hide S K V", "module M"
    // The state keeps what follows the equals sign of an entry, so the key and the sign are cut
    // off. An entry counts as known only while this text equals the one in the index.
    const QByteArray germanValue = entry("German.lng").mid(QByteArray("German.lng=").size());
    struct Case {
        const char* name;
        QByteArray index;
        State state;
        QStringList args;
        int result;
        QStringList offered;
        // The default lets the cases leave it out; just the index for a later version sets it.
        bool oldVersion = false;
    };
    // The module kinds are told apart by libs.zip, which the state holds as installed: kind 0
    // offers it again together with extras.zip, kind 1 offers extras.zip alone. With "<x/>"
    // appended, the hidden German.lng no longer matches the index and comes back.
    const Case cases[] = {
        {"general check: the entries of this version", base, {}, {}, 2,
         {"LNG:German.lng", "LNG:French.lng", "CHM:Guide.chm", "OTHER:Samples.dat"}},
        {"a program update hides everything else", withBin, {}, {}, 2, {"BIN:setup.zip"}},
        {"a program update is offered whatever the index's version", binForOtherVersion, {}, {}, 2, {"BIN:setup.zip"}},
        {"a patch comes first", withPatch, {}, {}, 2, {"PATCH:patch1.zip"}},
        {"installed entries are not offered again", base, {{"set", "LNG", "German.lng", germanValue}}, {}, 2,
         {"LNG:French.lng", "CHM:Guide.chm", "OTHER:Samples.dat"}},
        {"a hidden entry stays hidden", base, {{"hide", "LNG", "German.lng", germanValue}}, {}, 2,
         {"LNG:French.lng", "CHM:Guide.chm", "OTHER:Samples.dat"}},
        {"a changed entry is offered again", base, {{"hide", "LNG", "German.lng", germanValue + "<x/>"}}, {}, 2,
         {"LNG:German.lng", "LNG:French.lng", "CHM:Guide.chm", "OTHER:Samples.dat"}},
        {"installed modules bring their new entries, not the unchecked ones", base, {{"module", "SSLModule"}}, {},
         2, {"LNG:German.lng", "LNG:French.lng", "CHM:Guide.chm", "OTHER:Samples.dat", "SSLModule:libs.zip"}},
        {"a module: all its entries", base, {{"set", "SSLModule", "libs.zip", entry("libs.zip", "<mandatory>1</mandatory>").mid(9)}},
         {"--module", "SSLModule", "--module-kind", "0"}, 2, {"SSLModule:libs.zip", "SSLModule:extras.zip"}},
        {"a module's add-ons: only the new", base, {{"set", "SSLModule", "libs.zip", entry("libs.zip", "<mandatory>1</mandatory>").mid(9)}},
         {"--module", "SSLModule", "--module-kind", "1"}, 2, {"SSLModule:extras.zip"}},
        {"the user's guide of a language", base, {}, {"--module", "German.lng", "--module-kind", "2"}, 2,
         {"CHM:Guide-de.zip"}},
        {"a module the index does not list", base, {}, {"--module", "NoSuch", "--module-kind", "0"}, 2, {}},
        {"an index for a later version", otherVersion, {}, {}, 1, {}, true},
        {"forversion with a letter before it", matchingVersion, {}, {}, 2, {"LNG:German.lng", "LNG:French.lng"}},
        {"entries without checksum or https archive are left out; installers are package notes", faulty, {}, {},
         2, {"LNG:Good.lng", "OTHER:tool.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for every case keeps installed and hidden entries from leaking into the next
        // one. It also has no trusted keys, which is why the key is set again each time.
        useOwnSettingsRoot();
        setMachineValue("TrustedKeys", key.base64);
        for (const QStringList& s : c.state) {
            const ProcessResult r = runProbe(QStringList{"update", "state"} + s);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        // Punctuation is removed so that the name works as a folder and in an address: "a patch
        // comes first" gives "a-patch-comes-first".
        const QString folder = QString::fromLatin1(c.name).replace(' ', '-').remove(',').remove(':').remove('\'');
        site.publish(folder, c.index, &key);
        const QJsonObject check =
            updateCheck(servers, QStringList{"--base", site.folderUrl(folder), "--version", Version} + c.args);
        EXPECT_EQ(check["result"].toInt(), c.result) << check["reason"].toString().toStdString();
        // The joined texts are compared, so the order of the items counts too, and an empty list
        // has to give an empty text.
        EXPECT_EQ(offered(check), c.offered.join(' ').toStdString());
        EXPECT_EQ(check["oldVersion"].toBool(), c.oldVersion);
    }

    // The details of the items of the last case.
    useOwnSettingsRoot();
    setMachineValue("TrustedKeys", key.base64);
    site.publish("details", withBin, &key);
    QJsonObject check = updateCheck(servers, {"--base", site.folderUrl("details"), "--version", Version});
    // ASSERT, because the next line takes the first item.
    ASSERT_EQ(check["items"].toArray().size(), 1);
    const QJsonObject bin = check["items"].toArray()[0].toObject();
    EXPECT_EQ(bin["kind"].toInt(), 0);
    EXPECT_EQ(bin["sha256"].toString(), QString(64, 'a'));
    // The doubled ending is right: entry() appends ".zip" to the file name, which here already has
    // one.
    EXPECT_EQ(bin["url"].toString(), site.folderUrl("details") + "pkg/setup.zip.zip");
    // The build folder is the user's own: a self-contained installation.
    EXPECT_FALSE(bin["packageManaged"].toBool());

    site.publish("faulty", faulty, &key);
    check = updateCheck(servers, {"--base", site.folderUrl("faulty"), "--version", Version});
    const QJsonArray items = check["items"].toArray();
    // The order is that of the sections in the index, so Good.lng is item 0 and the installer item
    // 1.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].toObject()["package"].toString(), "tessivo-tool");
    EXPECT_EQ(items[0].toObject()["package"].toString(), "");
    const QString warnings = check["warnings"].toVariant().toStringList().join('\n');
    // An entry that is left out must not vanish silently; each one has to leave a warning naming
    // it and the ground.
    for (const char* left : {"NoSum.lng is left out: it has no SHA-256", "Plain.lng is left out: its archive's address is plain http",
                             "Ftp.lng is left out: its archive's address is neither relative nor https",
                             "setup.exe is left out: it is an installer without a valid Debian package name"})
        EXPECT_TRUE(warnings.contains(left)) << left << "\n" << warnings.toStdString();

    // Mandatory module entries, and the installer flag of a module request.
    site.publish("module", indexWith("[Tool]\r\n" + entry("tool.zip", "<mandatory>1</mandatory><install>1</install><package>tessivo-tool</package>") + "\r\n"), &key);
    check = updateCheck(servers, {"--base", site.folderUrl("module"), "--version", Version, "--module", "Tool"});
    ASSERT_EQ(check["items"].toArray().size(), 1);
    EXPECT_TRUE(check["items"].toArray()[0].toObject()["mandatory"].toBool());
    // This flag describes the answer as a whole and follows from the install tag of the requested
    // module's entry.
    EXPECT_TRUE(check["moduleInstaller"].toBool());
}

TEST(UpdateCheck, AStateThatCannotBeWrittenIsReportedNotReadAsEmpty)
{
    // The user's settings folder is a file: nothing can be kept there.
    const QString userRoot = useOwnSettingsRoot() + "/user";
    // The path has to be free first, since a file cannot be written where a folder stands.
    QDir(userRoot).removeRecursively();
    ASSERT_TRUE(writeFileBytes(userRoot, "not a folder"));
    platform::resetSettingsStoreConnections();
    // No server is started for this test. The reason expected below speaks of the state and not of
    // a failed connection, so the state problem has to be what ends the check.
    const ProcessResult r = runProbe({"update", "check", "--base", "https://127.0.0.1:1/", "--version", "1.0"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject check = firstJson(r.out);
    EXPECT_EQ(check["result"].toInt(), 0);
    EXPECT_TRUE(check["reason"].toString().contains("cannot be written")) << check["reason"].toString().toStdString();
    // A check reports the problem in its JSON and still exits with 0; a command that is meant to
    // change the state has to fail.
    EXPECT_NE(runProbe({"update", "state", "hide", "LNG", "a", "b"}).exitCode, 0);
}
