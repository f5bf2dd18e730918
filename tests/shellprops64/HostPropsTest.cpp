// The 64-bit library's property handler and infotip as the file manager
// meets them: registered, found for ".pdf" and driven by tessivo-host, with
// the settings the user chose; writes that cannot complete leave the file
// as it was.

#include "PropsTestSupport.h"
#include "shellext64/ShellExt64TestSupport.h"

#include "shell/props/InfoTip.h"
#include "core/ui/Translator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace props_test;
using namespace tessivo;
using namespace tessivo::test;

namespace {

ProcessResult host(const QStringList& args)
{
    return runProcess(hostToolPath(), QStringList{"--json", "--view", "64"} + args, 120000);
}

// "Name" -> value of a --props run.
std::map<QString, QString> valuesOf(const QJsonObject& handler)
{
    std::map<QString, QString> out;
    for (const QJsonValue& v : handler.value("result").toArray())
        out[v.toObject().value("name").toString()] = v.toObject().value("value").toVariant().toString();
    return out;
}

class HostProps : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ProcessResult r = host({"--register", library64Path()});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    }
    static void setKeepModifiedDate(bool on)
    {
        TPropertyHandlerOpt o;
        o.KeepModifiedDate = on;
        SavePropertyHandlerSettings(o);
    }
    // Features are switched machine-wide, as an administrator does.
    static void setFeature(const QString& name, int on)
    {
        const ProcessResult r =
            runProcess(probePath(), {"settings-set", "HKLM\\Software\\PDFTessivo\\Options\\FeaturesState", name,
                                     "dword", QString::number(on)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
};

} // namespace

TEST_F(HostProps, ReadsThroughTheStreamAndWritesThroughThePathWhenTheTimeIsKept)
{
    const QString path = writeDoc("host.pdf", document(kEveryField));
    ageFile(path);
    const int64_t aged = mtimeNs(path);
    const QByteArray before = fileBytes(path);

    ProcessResult r = host({"--props", path});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    QJsonObject h = handlerOf(r);
    EXPECT_EQ(h.value("initialized").toString(), "stream");
    auto values = valuesOf(h);
    EXPECT_EQ(values["System.Title"], "Quarterly report");
    EXPECT_EQ(values["System.Document.PageCount"], "1");
    EXPECT_EQ(values["PDFTessivo.PDF.Security"], "0");

    // The handler declines the writable stream; the host takes the path.
    setKeepModifiedDate(true);
    r = host({"--props", path, "--set", "System.Title=Written by the host", "--set", "System.Keywords=x; y",
              "--commit"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    h = handlerOf(r);
    EXPECT_EQ(callResult(h, "IInitializeWithStream::Initialize"), "0x80004001");
    EXPECT_EQ(h.value("initialized").toString(), "file");
    EXPECT_EQ(callResult(h, "IPropertyStore::Commit"), "0x00000000");
    EXPECT_EQ(valuesOf(h)["System.Title"], "Written by the host");
    EXPECT_EQ(mtimeNs(path), aged);
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
    const auto info = docinfo_test::pdfinfoValues(path);
    EXPECT_EQ(get(info, "Title"), "Written by the host");
    EXPECT_EQ(get(info, "Keywords"), "x;y");
    EXPECT_TRUE(fileBytes(path).startsWith(revisionBytes(before)));

    // Without the kept time the stream is written and committed.
    setKeepModifiedDate(false);
    r = host({"--props", path, "--set", "System.Subject=Through the stream", "--commit"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    h = handlerOf(r);
    EXPECT_EQ(h.value("initialized").toString(), "stream");
    EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Subject"), "Through the stream");
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
}

TEST_F(HostProps, EditMetadataOffLeavesEveryPropertyReadOnly)
{
    setFeature(QStringLiteral("EditMetadata"), 0);
    const QString path = writeDoc("locked.pdf", document(kEveryField));
    const QByteArray before = fileBytes(path);
    const ProcessResult r = host({"--props", path, "--set", "System.Title=No", "--commit"});
    const QJsonObject h = handlerOf(r);
    EXPECT_EQ(callResult(h, "IPropertyStore::SetValue(System.Title)"), "0x80030005");
    for (const QJsonValue& v : h.value("result").toArray())
        EXPECT_FALSE(v.toObject().value("writable").toBool()) << v.toObject().value("name").toString().toStdString();
    EXPECT_EQ(fileBytes(path), before);
}

TEST_F(HostProps, TheInfoTipIsTheTextOfTheSettings)
{
    const QString path = writeDoc("tip.pdf", document(kEveryField));
    TInfoTipOpt o;
    o.Fields.fill(false);
    o.Fields[0] = o.Fields[8] = o.Fields[11] = true;
    o.ShowUpperCased = true;
    SaveInfoTipSettings(o);
    const ProcessResult r = host({"--infotip", path});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(handlerOf(r).value("result").toString(), "TITLE: Quarterly report\r\nPAGES: 1\r\nVERSION: 1.6");

    // The ".pdf" entry goes with the library's registration.
    ASSERT_EQ(host({"--unregister", library64Path()}).exitCode, 0);
    EXPECT_EQ(host({"--infotip", path}).exitCode, 3);
    EXPECT_EQ(host({"--props", path}).exitCode, 3);
}

namespace {

// Runs the host in a mount namespace of its own, the file in a folder that
// the script prepares (a small tmpfs, a read-only bind mount); prints the
// file's checksum before and after.
ProcessResult inNamespace(const QString& prepare, const QString& path, const QStringList& hostArgs,
                          const QString& view)
{
    QString script =
        prepare + QStringLiteral(" && sha1sum '%1' && '%2' --json --view %3").arg(path, hostToolPath(), view);
    for (const QString& a : hostArgs)
        script += QStringLiteral(" '%1'").arg(a);
    script += QStringLiteral("; sha1sum '%1'").arg(path);
    return runProcess(QStringLiteral("unshare"), {"-rm", "sh", "-c", script}, 120000);
}

bool haveNamespaces()
{
    return runProcess(QStringLiteral("unshare"), {"-rm", "true"}).exitCode == 0;
}

} // namespace

TEST_F(HostProps, AFullDiskOrAReadOnlyFolderFailsTheCommitAndKeepsTheFile)
{
    if (!haveNamespaces())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm); test skipped";
    // Both libraries write through the one store: each is judged.
    ASSERT_EQ(runProcess(hostToolPath(), {"--view", "32", "--register", library32Path()}, 120000).exitCode, 0);
    for (const QString view : {"64", "32"}) {
        SCOPED_TRACE(view.toStdString());
        // A file that fills most of a 96 KB tmpfs: no copy of it fits.
        const QString big = QDir(testTempDir()).filePath("full" + view);
        ASSERT_TRUE(QDir().mkpath(big));
        const QByteArray padded = document(kEveryField + " /Padding (" + QByteArray(70000, 'p') + ")");
        const QString source = writeDoc("padded.pdf", padded);
        const QString target = big + "/padded.pdf";
        // Through the path the copy does not fit; through a stream the update
        // (which keeps the padding) fits only in part and is taken back.
        for (const char* init : {"file", "stream"}) {
            const QStringList set = {"--props", target, "--set", "System.Title=Never written", "--commit",
                                     "--init", init};
            const ProcessResult full = inNamespace(
                QStringLiteral("mount -t tmpfs -o size=96k none '%1' && cp '%2' '%1/'").arg(big, source), target, set,
                view);
            ASSERT_NE(full.out.indexOf("\"handlers\""), -1) << full.out.toStdString() << full.err.toStdString();
            EXPECT_TRUE(full.out.contains("[\"IPropertyStore::Commit\",\"0x80004005\"]"))
                << init << full.out.toStdString();
            EXPECT_TRUE(full.out.contains(QByteArray("\"initialized\":\"") + init + "\"")) << full.out.toStdString();
            const QByteArray sumBefore = full.out.split('\n').first().left(40);
            EXPECT_EQ(full.out.count(sumBefore), 2) << init << ": the file changed: " << full.out.toStdString();
        }

        // A folder mounted read-only, the file itself writable (bound from a
        // writable folder): even root cannot put the copy beside it.
        const QString ro = QDir(testTempDir()).filePath("ro" + view);
        ASSERT_TRUE(QDir().mkpath(ro));
        ASSERT_TRUE(QDir().mkpath(QDir(testTempDir()).filePath("rw" + view)));
        const QString placeholder = writeDoc("ro" + view + "/report.pdf", "placeholder");
        const QString writable = writeDoc("rw" + view + "/report.pdf", document(kEveryField));
        const ProcessResult readOnly = inNamespace(
            QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' && mount --bind '%2' '%3'")
                .arg(ro, writable, placeholder),
            placeholder, {"--props", placeholder, "--set", "System.Title=Never written", "--commit", "--init", "file"},
            view);
        EXPECT_TRUE(readOnly.out.contains("[\"IPropertyStore::Commit\",\"0x80004005\"]"))
            << readOnly.out.toStdString() << readOnly.err.toStdString();
        EXPECT_TRUE(readOnly.out.contains(view == "32" ? library32Path().toUtf8() : library64Path().toUtf8()))
            << readOnly.out.toStdString();
        EXPECT_EQ(fileBytes(writable), document(kEveryField));
        EXPECT_EQ(QDir(ro).entryList(QDir::Files | QDir::Hidden), QStringList{"report.pdf"});
    }
}
