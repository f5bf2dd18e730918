#pragma once
// The update tests' world: a settings root of the test's own, Ed25519 keys
// made by openssl, and update folders served over https by the local
// servers (their /files/ path), each index signed as the maker would sign it.

#include "TestSupport.h"
#include "manager/updates/UpdateIndex.h"
#include "net/LocalServers.h"
#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace tessivo::test {

struct UpdateKey {
    QString pem;    // the private key
    QString base64; // the raw public key, as settings carry it
};

// A fresh settings root for the test (machine and user), so that no state
// of another test or of the machine takes part.
inline QString useOwnSettingsRoot()
{
    static int n = 0;
    const QString root = testTempDir() + QStringLiteral("/config-%1").arg(++n);
    QDir().mkpath(root);
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root));
    platform::resetSettingsStoreConnections();
    return root;
}

inline UpdateKey makeUpdateKey(const QString& name)
{
    UpdateKey key;
    key.pem = testTempDir() + "/" + name + ".pem";
    const ProcessResult gen = runProcess("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.pem});
    EXPECT_EQ(gen.exitCode, 0) << gen.err.toStdString();
    const ProcessResult pub = runProcess("openssl", {"pkey", "-in", key.pem, "-pubout", "-outform", "DER"});
    EXPECT_EQ(pub.exitCode, 0) << pub.err.toStdString();
    // The DER form ends with the 32 raw bytes.
    key.base64 = QString::fromLatin1(pub.out.right(32).toBase64());
    return key;
}

// The base64 of the signature of bytes, made with openssl.
inline QByteArray signWith(const UpdateKey& key, const QByteArray& bytes)
{
    static int n = 0;
    const QString in = testTempDir() + QStringLiteral("/to-sign-%1").arg(++n);
    writeFileBytes(in, bytes);
    const ProcessResult sig = runProcess("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", key.pem, "-in", in});
    EXPECT_EQ(sig.exitCode, 0) << sig.err.toStdString();
    EXPECT_EQ(sig.out.size(), 64);
    return sig.out.toBase64() + "\n";
}

inline void setMachineValue(const char* name, const QString& value)
{
    auto key = platform::RegKey::open(platform::RootKey::LocalMachine, manager::UpdatesKeyPath, true);
    ASSERT_TRUE(key && key->writeString(QLatin1String(name), value));
}

inline void setUserDWord(const char* name, quint32 value)
{
    auto key = platform::RegKey::open(platform::RootKey::CurrentUser, manager::UpdatesKeyPath, true);
    ASSERT_TRUE(key && key->writeDWord(QLatin1String(name), value));
}

// Update folders under the servers' /files/.
class UpdateSite {
public:
    explicit UpdateSite(const LocalServers& servers) : servers_(servers) {}
    QString folderUrl(const QString& folder) const { return servers_.url("https", "/files/" + folder + "/"); }
    void put(const QString& relative, const QByteArray& bytes) const
    {
        const QString file = servers_.file("www/" + relative);
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(writeFileBytes(file, bytes));
    }
    // The index and, with a key, its signature.
    void publish(const QString& folder, const QByteArray& index, const UpdateKey* key) const
    {
        put(folder + "/TVUpdtV3.txt", index);
        if (key)
            put(folder + "/TVUpdtV3.txt.sig", signWith(*key, index));
    }
    // The requests the servers saw for a folder's files, in order.
    QStringList requestsUnder(const QString& folder) const
    {
        QStringList seen;
        for (const QByteArray& line : servers_.requestLog().split('\n'))
            if (line.contains(("/files/" + folder + "/").toUtf8()))
                seen << QString::fromUtf8(line);
        return seen;
    }

private:
    const LocalServers& servers_;
};

// An index entry with every tag a downloadable one needs.
inline QByteArray entry(const QByteArray& file, const QByteArray& extraTags = {})
{
    return file + "=<name>" + file + "</name><rellink>pkg/" + file + ".zip</rellink><sha256>" +
           QByteArray(64, 'a') + "</sha256>" + extraTags;
}

inline QJsonObject updateCheck(const LocalServers& servers, QStringList args)
{
    const ProcessResult r = probe(servers, QStringList{"update", "check"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return firstJson(r.out);
}

// "SECTION:key" of every offered item, in order, separated by blanks.
inline std::string offered(const QJsonObject& check)
{
    QStringList keys;
    for (const QJsonValue& v : check["items"].toArray())
        keys << v["section"].toString() + ":" + v["key"].toString();
    return keys.join(' ').toStdString();
}

} // namespace tessivo::test
