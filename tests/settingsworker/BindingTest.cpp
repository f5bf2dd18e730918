// The program's binding to the library's registration API: the defaults it
// answers while the library cannot be loaded (and that it tries again on
// each call), and the real library reached through it by the probe.

#include "TestSupport.h"

#include "manager/registration/ShellExtBinding.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Checks what callers get from the binding with and without a library behind it. The first test
// sets a path where no file exists, reads the fallback answers, then copies the library there and
// expects the next calls to reach it. The second runs each command in a new probe process, so a
// registration seen by a later command must have been kept outside the process that made it.
TEST(RegistrationBinding, DefaultsWhileTheLibraryIsMissing)
{
    const QString path = testTempDir() + "/missing/libPDFTessivo.so";
    ShellExt::SetShellExtensionLibraryPath(path);
    EXPECT_EQ(ShellExt::ShellExtensionLibraryPath(), path);
    EXPECT_FALSE(ShellExt::LoadShellExtensionLibrary());
    EXPECT_EQ(ShellExt::a(), 0);
    QString text = "untouched";
    bool registered = true;
    // b reports failure and leaves text alone, while g and i below clear it.
    EXPECT_FALSE(ShellExt::b(0, text, registered));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(ShellExt::c(0, path, std::nullopt), 0);
    EXPECT_EQ(ShellExt::d(0, QString("x")), 0);
    EXPECT_EQ(ShellExt::l("x"), 0);
    ShellExt::e();
    ShellExt::f();
    ShellExt::g(false, text);
    EXPECT_EQ(text, "");
    // Filled again, so that the empty string afterwards is the work of i and not left over from g.
    text = "untouched";
    ShellExt::i(".pdf", text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ShellExt::h(".pdf", "FullDetails", QString("prop:")), 0);
    EXPECT_EQ(ShellExt::k(".pdf", ShellExt::HKEY_LOCAL_MACHINE, "FullDetails", std::nullopt), 0);
    EXPECT_FALSE(ShellExt::DeleteRegKey("Software\\PDFTessivo", ShellExt::HKEY_CURRENT_USER));
    EXPECT_FALSE(ShellExt::ExistsKey("Software", ShellExt::HKEY_CURRENT_USER));
    EXPECT_EQ(ShellExt::InstallPropertySchema(), ShellExt::E_FAIL);
    EXPECT_EQ(ShellExt::UninstallPropertySchema(), ShellExt::E_FAIL);
    // A later call loads the library once it is there.
    ASSERT_TRUE(QDir().mkpath(testTempDir() + "/missing"));
    // QFile::copy neither creates the folder nor overwrites a file, hence mkpath first.
    ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo.so"), path));
    EXPECT_TRUE(ShellExt::LoadShellExtensionLibrary());
    // text is empty at this point, so any content now comes from the loaded library.
    ShellExt::g(false, text);
    EXPECT_FALSE(text.isEmpty());
}

// Output without JSON lines gives an empty object, whose result reads as 0 and version as empty.
// Exit code 0 is expected even for a refused command, so a refusal shows only in the result.
QJsonObject regbinding(const QStringList& args)
{
    const ProcessResult r = runProbe(QStringList{"regbinding"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    return lines.empty() ? QJsonObject() : lines[0];
}

TEST(RegistrationBinding, TheProbeRegistersThroughIt)
{
    const QString folder = testTempDir() + "/lib";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString library = folder + "/libPDFTessivo.so";
    ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo.so"), library));
    ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo64.so"), folder + "/libPDFTessivo64.so"));
    const QStringList with{"--library", library};

    const int count = regbinding(QStringList{"count"} + with)["result"].toInt();
    EXPECT_GT(count, 5);
    auto states = [&] {
        QList<bool> s;
        for (const QJsonValue& h : regbinding(QStringList{"list"} + with)["handlers"].toArray())
            s << h.toObject()["registered"].toBool();
        return s;
    };
    // Comparing with count values also checks that list and count agree on the number of handlers.
    EXPECT_EQ(states(), QList<bool>(count, false));
    EXPECT_EQ(regbinding(QStringList{"register", "0"} + with)["result"].toInt(), 1);
    QList<bool> one(count, false);
    one[0] = true;
    EXPECT_EQ(states(), one);
    EXPECT_EQ(regbinding(QStringList{"unregister", "0"} + with)["result"].toInt(), 1);
    EXPECT_EQ(states(), QList<bool>(count, false));
    // Valid indices end at count - 1, so this one is refused.
    EXPECT_EQ(regbinding(QStringList{"register", QString::number(count)} + with)["result"].toInt(), 0);
    EXPECT_FALSE(regbinding(QStringList{"version"} + with)["version"].toString().isEmpty());

    // Run directly, as regbinding expects exit code 0.
    const ProcessResult missing = runProbe({"regbinding", "count", "--library", folder + "/none.so"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.count('\n'), 1) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains("none.so"));
}

} // namespace
