// Main of every test program: each test process gets its own settings root
// and temporary folder, runs without waiting for a person, and cleans up.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

// Leaks inside system libraries that a test cannot free (fonts, D-Bus), kept
// in tests/lsan.supp too for programs run by scripts/test.sh.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libglib\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir tmp(QDir::tempPath() + "/tessivo-test-XXXXXX");
    if (!tmp.isValid())
        return 2;
    const QByteArray root = QFile::encodeName(tmp.path() + "/config");
    const QByteArray work = QFile::encodeName(tmp.path() + "/work");
    QDir().mkpath(tmp.path() + "/config");
    QDir().mkpath(tmp.path() + "/work");
    setenv("TESSIVO_CONFIG_ROOT", root.constData(), 1);
    setenv("TESSIVO_TEST_TMP", work.constData(), 1);
    // Registering a shell library writes the bus's activation files: never
    // into the user's own data folder.
    const QByteArray data = QFile::encodeName(tmp.path() + "/data");
    QDir().mkpath(tmp.path() + "/data");
    setenv("XDG_DATA_HOME", data.constData(), 1);
    setenv("TESSIVO_NONINTERACTIVE", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    return RUN_ALL_TESTS();
}
