#pragma once
// The update window's world: an update folder served over https by the
// tests' local servers, its index signed with a key of the test's own,
// archives written by Python's zipfile, and the window opened by the real
// program (module downloads) or by the probe (the general check), driven by
// the window driver, with a data folder and settings of the test's own.

#include "updates/UpdateFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace tessivo::test {

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// sha256sum's answer for a file.
inline QString sha256sumOf(const QString& file)
{
    const ProcessResult r = runProcess("sha256sum", {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromLatin1(r.out.left(64));
}

// Writes ZIP archives from specs (see make_zip.py) in one run of Python.
inline void makeZips(const QJsonArray& specs)
{
    static int n = 0;
    const QString spec = testTempDir() + QStringLiteral("/zips-spec-%1.json").arg(++n);
    writeFileBytes(spec, QJsonDocument(specs).toJson());
    const ProcessResult r = runProcess("python3", {QStringLiteral(TESSIVO_MAKE_ZIP_SCRIPT), spec});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Writes a ZIP archive from a spec (see make_zip.py) and returns its bytes.
inline QByteArray makeZip(const QString& out, const QJsonArray& entries, int many = 0)
{
    static int n = 0;
    const QString spec = testTempDir() + QStringLiteral("/zip-spec-%1.json").arg(++n);
    QJsonObject o{{"out", out}, {"entries", entries}, {"many", many}};
    writeFileBytes(spec, QJsonDocument(o).toJson());
    const ProcessResult r = runProcess("python3", {QStringLiteral(TESSIVO_MAKE_ZIP_SCRIPT), spec});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readFileBytes(out);
}

// Bytes that do not deflate, so that an archive is about as large as its data.
inline QByteArray noiseBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

inline QJsonObject textEntry(const QString& name, const QByteArray& text)
{
    return {{"name", name}, {"hex", QString::fromLatin1(text.toHex())}};
}

// One update folder, its archives and the environment the window runs in.
class UpdateWorld {
public:
    explicit UpdateWorld(const LocalServers& servers, const QString& folder)
        : servers_(servers), site_(servers), folder_(folder)
    {
        static int n = 0;
        root_ = useOwnSettingsRoot();
        tmp_ = testTempDir() + QStringLiteral("/tmp-%1").arg(++n);
        QDir().mkpath(tmp_);
        key_ = makeUpdateKey(QStringLiteral("maker-%1").arg(n));
        setMachineValue("TrustedKeys", key_.base64);
        setMachineValue("UpdateFolder", site_.folderUrl(folder));
        // The program trusts the servers' authority as the user would add it.
        auto network = platform::RegKey::open(platform::RootKey::CurrentUser,
                                              "\\Software\\PDFTessivo\\Options\\Network", true);
        EXPECT_TRUE(network && network->writeString("AdditionalTrustedCertificates", servers.caFile()));
    }

    // Serves bytes as pkg/<name> of the folder; returns the SHA-256.
    QString serve(const QString& name, const QByteArray& bytes) const
    {
        site_.put(folder_ + "/pkg/" + name, bytes);
        return sha256Hex(bytes);
    }
    // An index line for an archive served under pkg/: its name, link and
    // checksum, then further tags.
    static QByteArray line(const QString& key, const QString& name, const QString& archive, const QString& sha,
                           const QByteArray& tags = {})
    {
        return key.toUtf8() + "=<name>" + name.toUtf8() + "</name><rellink>pkg/" + archive.toUtf8() +
               "</rellink><sha256>" + sha.toUtf8() + "</sha256>" + tags + "\r\n";
    }
    void publish(const QByteArray& index) const { site_.publish(folder_, index, &key_); }

    // The environment of every run: the test's data folder, temporary
    // folder and settings.
    QStringList env(const QStringList& more = {}) const
    {
        return QStringList{"TMPDIR=" + tmp_, "TESSIVO_CONFIG_ROOT=" + root_} + more;
    }
    // The per-user data folder under the settings root.
    QString addOnFolder() const { return root_ + "/appdata/PDF-Tessivo/AddOns/"; }
    QString tmp() const { return tmp_; }
    // Files below the add-on folder, as find lists them.
    QStringList installedFiles() const
    {
        const ProcessResult r = runProcess("find", {addOnFolder(), "-mindepth", "1", "-not", "-type", "d"});
        QStringList files;
        for (const QByteArray& l : r.out.split('\n'))
            if (!l.isEmpty())
                files << QString::fromUtf8(l).mid(addOnFolder().size());
        files.sort();
        return files;
    }
    QStringList requests(const QString& path) const
    {
        QStringList seen;
        for (const QByteArray& l : servers_.requestLog().split('\n'))
            if (l.contains(path.toUtf8()))
                seen << QString::fromUtf8(l);
        return seen;
    }

    struct Run {
        ProcessResult result;
        std::vector<QJsonObject> events;
        int exitCode = -1; // the window's run: the program's exit code, or the probe's answer
        // The last reported rows of the list, by key.
        std::map<QString, QJsonObject> rows() const
        {
            std::map<QString, QJsonObject> byKey;
            for (const QJsonObject& e : events)
                if (e["event"] == "shown" || e["event"] == "state")
                    for (const QJsonValue& v : e["rows"].toObject()["UpdatesListView"].toArray())
                        byKey[v["key"].toString()] = v.toObject();
            return byKey;
        }
        std::vector<QJsonObject> items(const QString& key) const
        {
            std::vector<QJsonObject> out;
            for (const QJsonObject& e : events)
                if (e["event"] == "item" && e["key"] == key)
                    out.push_back(e);
            return out;
        }
        // Every reported event, for a failure's message.
        std::string log() const
        {
            QByteArray all;
            for (const QJsonObject& e : events)
                all += QJsonDocument(e).toJson(QJsonDocument::Compact).left(400) + "\n";
            return (all + result.err).toStdString();
        }
        QString lastItemState(const QString& key) const
        {
            const auto all = items(key);
            return all.empty() ? QString() : all.back()["state"].toString();
        }
        QString lastItemReason(const QString& key) const
        {
            const auto all = items(key);
            return all.empty() ? QString() : all.back()["reason"].toString();
        }
    };

    static QByteArray steps(const QJsonArray& steps)
    {
        QByteArray lines;
        for (const QJsonValue& s : steps)
            lines += QJsonDocument(s.toObject()).toJson(QJsonDocument::Compact) + "\n";
        return lines;
    }

    // The real program, driven.
    Run program(const QStringList& args, const QJsonArray& drive, const QStringList& moreEnv = {}) const
    {
        return run(programPath(), args, drive, moreEnv, false);
    }
    // The probe's window (the general check, another program folder).
    Run probeWindow(const QStringList& args, const QJsonArray& drive, const QStringList& moreEnv = {}) const
    {
        return run(probePath(), QStringList{"update-window", "--ca-file", servers_.caFile()} + args, drive, moreEnv,
                   true);
    }
    // The installed add-ons as the probe lists them, by path below the add-on folder.
    std::map<QString, QJsonObject> addOns() const
    {
        const ProcessResult r = runProcess(probePath(), {"update", "addons"}, 120000, {}, env());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        std::map<QString, QJsonObject> out;
        for (const QJsonObject& o : probeJsonLines(r.out))
            out[o["path"].toString().mid(addOnFolder().size())] = o;
        return out;
    }
    QJsonObject state() const
    {
        const ProcessResult r = runProcess(probePath(), {"update", "state", "dump"}, 120000, {}, env());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return firstJson(r.out);
    }

private:
    Run run(const QString& program, const QStringList& args, const QJsonArray& drive, const QStringList& moreEnv,
            bool probe) const
    {
        static int n = 0;
        const QString report = testTempDir() + QStringLiteral("/report-%1.jsonl").arg(++n);
        const QString driveFile = testTempDir() + QStringLiteral("/drive-%1.jsonl").arg(n);
        writeFileBytes(driveFile, steps(drive));
        Run r;
        r.result = runProcess(program, args, 300000, {},
                              env(QStringList{"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + driveFile} +
                                  moreEnv));
        r.events = probeJsonLines(readFileBytes(report));
        if (probe) {
            EXPECT_EQ(r.result.exitCode, 0) << r.result.err.toStdString();
            r.exitCode = probeJsonLines(r.result.out).empty() ? -1 : probeJsonLines(r.result.out).back()["exitCode"].toInt();
        } else {
            r.exitCode = r.result.exitCode;
        }
        return r;
    }

    const LocalServers& servers_;
    UpdateSite site_;
    QString folder_;
    QString root_, tmp_;
    UpdateKey key_;
};

// The steps of a person who waits for the list, installs what is checked
// and waits for the end.
inline QJsonArray installSteps(const QJsonArray& before = {})
{
    QJsonArray s{QJsonObject{{"wait", "idle"}}};
    for (const QJsonValue& v : before)
        s.append(v);
    s.append(QJsonObject{{"click", "DownloadAndInstall"}});
    s.append(QJsonObject{{"wait", "idle"}});
    s.append(QJsonObject{{"dump", true}});
    return s;
}

} // namespace tessivo::test
