// The update check's proxy, its password, the usage notice and the user
// agent, as the servers see them.

#include "UpdateFixture.h"

#include <QDirIterator>
#include <sys/utsname.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Runs the probe as a process of its own, so the text shows what a fresh reader finds in the
// settings, not what this process still holds. A failed run is recorded by EXPECT and does not
// stop the caller, which then works on whatever was printed.
QByteArray settingsDump(const char* key)
{
    const ProcessResult r = runProbe({"settings-dump", QString::fromLatin1(key)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// Compares line beginnings, so a longer path with the same head counts too: "GET /notice" matches
// "GET /notice?w=1920". A text found further inside a line does not count.
int linesStartingWith(const QByteArray& log, const QByteArray& head)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        n += line.startsWith(head) ? 1 : 0;
    return n;
}

} // namespace

TEST(UpdateSettings, TheChosenProxyCarriesTheChecksRequests)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    // Must come before the trusted key is written, so that the key lands in the test's own
    // settings.
    useOwnSettingsRoot();
    const UpdateSite site(servers);
    const UpdateKey key = makeUpdateKey("maker");
    setMachineValue("TrustedKeys", key.base64);
    site.publish("p", "[LNG]\r\n" + entry("German.lng") + "\r\n", &key);
    const QString proxy = servers.url("http", "");
    const QString port = QString::number(servers.port("http"));

    // The setting holds the words after "update proxy set": the mode, then for a manual proxy its
    // host, port and user. The user is empty here because the listener is used without a login.
    struct Case {
        const char* name;
        QStringList setting;   // update proxy set ...
        bool environmentProxy; // https_proxy names the proxy listener
        bool proxied;          // the proxy tunnelled the requests for the index and its signature
    };
    const Case cases[] = {
        {"the system's proxy is the environment's", {"2"}, true, true},
        {"no proxy goes direct, whatever the environment says", {"0"}, true, false},
        {"a manual proxy without the environment", {"1", "127.0.0.1", port, ""}, false, true},
        {"the system's proxy without one in the environment", {"2"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runProbe(QStringList{"update", "proxy", "set"} + c.setting).exitCode, 0);
        if (c.environmentProxy)
            qputenv("https_proxy", proxy.toUtf8());
        // The log keeps growing over the cases. Its length before the check is the mark from which
        // this case's own lines are cut.
        const QByteArray before = servers.requestLog();
        const QJsonObject check = updateCheck(servers, {"--base", site.folderUrl("p"), "--version", "1.0"});
        // Removed before the first expectation, so that the last two cases really run without a
        // proxy in the environment.
        qunsetenv("https_proxy");
        EXPECT_EQ(check["result"].toInt(), 2) << check["reason"].toString().toStdString();
        const QByteArray seen = servers.requestLog().mid(before.size());
        // One tunnel may carry both requests.
        const int tunnels = linesStartingWith(seen, "CONNECT 127.0.0.1:" + QByteArray::number(servers.port("https")));
        EXPECT_EQ(tunnels > 0, c.proxied) << seen.toStdString();
        // Both routes must end at the https server with two requests. Without this a direct case
        // could pass with no tunnel simply because nothing was fetched. The prefix also matches
        // the signature, whose name starts like that of the index.
        EXPECT_EQ(linesStartingWith(seen, "GET /files/p/TVUpdtV3.txt"), 2) << seen.toStdString();
    }
}

TEST(UpdateSettings, TheProxyPasswordIsRememberedOnlyInThePasswordStore)
{
    const QString root = useOwnSettingsRoot();
    // A password an older version left in the settings.
    {
        // The block ends the key's life before the store's connections are reset, so no open
        // handle of this process remains when the probe writes.
        auto k = platform::RegKey::open(platform::RootKey::CurrentUser, manager::UpdatesKeyPath, true);
        ASSERT_TRUE(k && k->writeString("ProxyPassword", "old-Secret-1"));
    }
    // Written and closed, as the older version left it.
    platform::resetSettingsStoreConnections();
    ProcessResult r = runProbe({"update", "proxy", "set", "1", "proxy.example", "3128", "alice", "--password",
                                "Pr0xy-Secret-2", "--remember"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray dump = settingsDump("HKCU\\Software\\PDFTessivo\\Updates");
    EXPECT_TRUE(dump.contains("ProxyAddr\t1\tproxy.example")) << dump.toStdString();
    // The old plain value stood under this very key, so its absence shows that saving new proxy
    // settings also removes it.
    EXPECT_FALSE(dump.contains("ProxyPassword")) << dump.toStdString();
    // Both passwords contain "Secret", so one search finds either of them under whatever value
    // name.
    EXPECT_FALSE(dump.contains("Secret")) << dump.toStdString();

    r = runProbe({"update", "proxy", "show"});
    ASSERT_EQ(r.exitCode, 0);
    QJsonObject shown = firstJson(r.out);
    EXPECT_EQ(shown["mode"].toInt(), 1);
    EXPECT_EQ(shown["user"].toString(), "alice");
    EXPECT_TRUE(shown["passwordRemembered"].toBool());
    EXPECT_FALSE(r.out.contains("Secret"));
    // The store holds it, enciphered: the file never shows it.
    QByteArray storeFiles;
    // The files are read as raw bytes because a value the dump no longer lists could still stand
    // in them. That is why the old password is searched for as well.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        storeFiles += readFileBytes(it.next());
    EXPECT_FALSE(storeFiles.contains("Pr0xy-Secret-2"));
    EXPECT_FALSE(storeFiles.contains("old-Secret-1"));

    // Saved without "remember": forgotten.
    ASSERT_EQ(runProbe({"update", "proxy", "set", "1", "proxy.example", "3128", "alice", "--password", "x"}).exitCode, 0);
    r = runProbe({"update", "proxy", "show"});
    shown = firstJson(r.out);
    // A password was given in this call too, so the flag follows "--remember" and not the mere
    // presence of a password.
    EXPECT_FALSE(shown["passwordRemembered"].toBool());
    // Empty texts are deleted.
    ASSERT_EQ(runProbe({"update", "proxy", "set", "0"}).exitCode, 0);
    EXPECT_FALSE(settingsDump("HKCU\\Software\\PDFTessivo\\Updates").contains("ProxyAddr"));
}

TEST(UpdateSettings, TheNoticeNeedsConsentAndEveryRequestSaysWhoAsks)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    useOwnSettingsRoot();
    const UpdateSite site(servers);
    const UpdateKey key = makeUpdateKey("maker");
    setMachineValue("TrustedKeys", key.base64);
    setMachineValue("NoticeUrl", servers.url("https", "/notice?w={width}&h={height}&v={version}&r={random}"));
    site.publish("n", "[LNG]\r\n" + entry("German.lng") + "\r\n", &key);
    // The space and the plus sign in the version, and the space in the module, show the encoding:
    // "5.2 beta+1" with "SSL Module" becomes "5.2%20beta%2B1/SSL%20Module" in the notice.
    const QStringList args{"--base", site.folderUrl("n"), "--version", "5.2 beta+1", "--screen", "1920x1080",
                           "--module", "SSL Module"};

    updateCheck(servers, args);
    EXPECT_EQ(linesStartingWith(servers.requestLog(), "GET /notice"), 0) << "a notice without consent";
    setUserDWord("SendUsageNotice", 1);
    updateCheck(servers, args);
    const QByteArray log = servers.requestLog();
    // The log still holds the first check's lines, of which none was a notice, so this one belongs
    // to the run with consent.
    ASSERT_EQ(linesStartingWith(log, "GET /notice"), 1) << log.toStdString();
    // The text ends at "r=" because the random value behind it differs from run to run.
    EXPECT_TRUE(log.contains("GET /notice?w=1920&h=1080&v=5.2%20beta%2B1/SSL%20Module&r=")) << log.toStdString();

    // Every request of the check carries the program's own user agent.
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    // The version stands here as given, with its space and plus sign, unlike in the notice's
    // address.
    const QByteArray agent = QByteArray("PDF-Tessivo/5.2 beta+1 (Linux ") + u.release + "; " + u.machine + ")";
    const QByteArray agents = readFileBytes(servers.file("agents.log"));
    int checked = 0;
    for (const QByteArray& line : agents.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_EQ(line.mid(line.indexOf('\t') + 1), agent) << line.toStdString();
        ++checked;
    }
    // The lower bound keeps the loop above from passing on an empty log.
    EXPECT_GE(checked, 5); // two checks of two files each, and the notice
}
