// The registration API of the 32-bit library as the settings manager calls
// it: every export through the probe, which loads the real library and
// calls `e` first (or not), judged by the settings store before and after.

#include "ShellExtTestSupport.h"
#include "../com/ComTestSupport.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/HandlerList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

QJsonObject regapi(const QStringList& args, const QString& library = shellLibraryPath())
{
    const ProcessResult r = runProbe(QStringList{"regapi", library} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return jsonOf(r);
}

int result(const QStringList& args, const QString& library = shellLibraryPath())
{
    return regapi(args, library).value("result").toInt(-1);
}

QString library64() { return QFileInfo(shellLibraryPath()).absolutePath() + "/libPDFTessivo64.so"; }

std::optional<QString> stored64(const QString& path, const QString& name = {})
{
    if (auto k = RegKey::open(RootKey::ClassesRoot, path, false, false, RegistryView::View64))
        return k->readString(name);
    return std::nullopt;
}

const QString kInfoTipOnPdf = ".pdf\\ShellEx\\{00021500-0000-0000-C000-000000000046}";

class RegApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first `e` of this store writes what a first start writes.
        ASSERT_EQ(result({"a"}), HandlerCount);
    }
};

TEST_F(RegApi, CountAndDescriptions)
{
    for (int index : {-1, HandlerCount}) {
        const QJsonObject b = regapi({"b", QString::number(index)});
        EXPECT_EQ(b.value("result").toInt(), 0) << index;
        EXPECT_EQ(b.value("out").toObject().value("description").toString(), "untouched");
        EXPECT_EQ(b.value("out").toObject().value("registered").toInt(), -7);
    }
    for (const THandlerSlot& s : HandlerSlots()) {
        const QJsonObject b = regapi({"b", QString::number(s.Index)});
        EXPECT_EQ(b.value("result").toInt(), 1);
        EXPECT_EQ(b.value("out").toObject().value("description").toString(), QString::fromUtf8(s.Description));
        EXPECT_EQ(b.value("out").toObject().value("registered").toInt(), 0);
    }
    // A buffer one byte short of the text and its end is refused, never cut.
    const QString size = QString::number(QByteArray(HandlerSlots()[hiContextMenu].Description).size());
    const QJsonObject shortBuffer = regapi({"b", "2", "--size", size});
    EXPECT_EQ(shortBuffer.value("result").toInt(), 0);
    EXPECT_EQ(shortBuffer.value("out").toObject().value("description").toString(), "untouched");

    const QJsonObject g = regapi({"g"});
    EXPECT_EQ(g.value("result").toInt(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(g.value("out").toString()).hasMatch())
        << g.value("out").toString().toStdString();
}

TEST_F(RegApi, BeforeEEveryHandlerCallFailsAndTouchesNothing)
{
    const auto before = dumpStore();
    const QString lib = shellLibraryPath();
    EXPECT_EQ(result({"a", "--without-e"}), 0);
    const QJsonObject b = regapi({"b", "0", "--without-e"});
    EXPECT_EQ(b.value("result").toInt(), 0);
    EXPECT_EQ(b.value("out").toObject().value("description").toString(), "untouched");
    for (const THandlerSlot& s : HandlerSlots()) {
        EXPECT_EQ(result({"c", QString::number(s.Index), lib, "--without-e"}), 0) << s.Kind;
        EXPECT_EQ(result({"d", QString::number(s.Index), "--without-e"}), 0) << s.Kind;
    }
    EXPECT_EQ(result({"l", ".pdf", "--without-e"}), 0);
    EXPECT_EQ(storeDifference(before, dumpStore()), "");
}

// c then d of each handler leaves the store as it was; in between the
// handler is registered, and every handler but the preview handler has its
// 64-bit class naming the 64-bit library beside this one.
TEST_F(RegApi, RegisterThenUnregisterEachHandler)
{
    const QString lib = shellLibraryPath();
    for (const THandlerSlot& s : HandlerSlots()) {
        SCOPED_TRACE(s.Kind);
        const QString index = QString::number(s.Index);
        const auto before = dumpStore();
        ASSERT_EQ(result({"c", index, lib}), 1);
        EXPECT_EQ(regapi({"b", index}).value("out").toObject().value("registered").toInt(), 1);
        const QString key64 = clsidKey(s.Clsid);
        if (s.Index == hiPreviewHandler) {
            EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, key64, RegistryView::View64));
        } else {
            EXPECT_EQ(stored64(key64 + "\\InprocServer32"), std::optional<QString>(library64()));
            EXPECT_EQ(stored64(key64 + "\\InprocServer32", "ThreadingModel"),
                      std::optional<QString>(s.Index == hiFilter ? "Both" : "Apartment"));
        }
        if (s.Index == hiThumbnail) {
            // The file managers' thumbnailer entry names the thumbnailer beside the program.
            QFile entry(qEnvironmentVariable("XDG_DATA_HOME") + "/thumbnailers/pdf-tessivo.thumbnailer");
            ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
            EXPECT_TRUE(entry.readAll().contains(
                "\nExec=" + QFile::encodeName(QFileInfo(lib).absolutePath()) + "/pdftessivo-thumbnailer -s %s %u %o\n"));
        }
        ASSERT_EQ(result({"d", index}), 1);
        EXPECT_EQ(regapi({"b", index}).value("out").toObject().value("registered").toInt(), 0);
        EXPECT_EQ(storeDifference(before, dumpStore()), "");
        EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/thumbnailers/pdf-tessivo.thumbnailer"));
    }
    EXPECT_EQ(result({"c", "-1", lib}), 0);
    EXPECT_EQ(result({"d", QString::number(HandlerCount)}), 0);
}

// The keys `c` writes into the 64-bit view are those the 64-bit library's
// own registration writes.
TEST_F(RegApi, The64BitViewEqualsThe64BitLibrarysOwn)
{
    auto only64 = [](const QMap<QString, QString>& all) {
        QMap<QString, QString> out;
        for (auto it = all.begin(); it != all.end(); ++it)
            // The column class is the library's own, not one of the handlers the API registers.
            if (!it.key().contains("WOW6432Node", Qt::CaseInsensitive) && !it.key().contains("E5876A86")
                && (it.key().contains("\\CLSID\\", Qt::CaseInsensitive) || it.key().contains("PropertyHandlers")
                    || it.key().contains("Approved")))
                out.insert(it.key(), it.value());
        return out;
    };
    const ProcessResult reg = runProcess(hostProgramPath(), {"--json", "--view", "64", "--register", library64()});
    ASSERT_EQ(reg.exitCode, 0) << reg.err.toStdString();
    const auto own = only64(dumpStore());
    ASSERT_FALSE(own.isEmpty());
    const ProcessResult unreg = runProcess(hostProgramPath(), {"--json", "--view", "64", "--unregister", library64()});
    ASSERT_EQ(unreg.exitCode, 0);
    ASSERT_TRUE(only64(dumpStore()).isEmpty());
    for (const THandlerSlot& s : HandlerSlots())
        ASSERT_EQ(result({"c", QString::number(s.Index), shellLibraryPath()}), 1) << s.Kind;
    // Our own 32-bit view's thumbnail provider class lies in the 64-bit view
    // too, as both libraries write it.
    EXPECT_EQ(storeDifference(own, only64(dumpStore())), "");
    for (const THandlerSlot& s : HandlerSlots())
        ASSERT_EQ(result({"d", QString::number(s.Index)}), 1) << s.Kind;
    EXPECT_TRUE(only64(dumpStore()).isEmpty());
}

// An infotip handler of another program on ".pdf" gives way to ours and
// comes back when ours goes.
TEST_F(RegApi, AForeignInfoTipIsGivenBack)
{
    const QString foreign = "{11111111-2222-3333-4444-555555555555}";
    {
        auto k = RegKey::open(RootKey::ClassesRoot, kInfoTipOnPdf, true, true, RegistryView::View32);
        ASSERT_TRUE(k && k->writeString({}, foreign));
    }
    const auto before = dumpStore();
    ASSERT_EQ(result({"c", QString::number(hiInfoTip), shellLibraryPath()}), 1);
    EXPECT_EQ(stored64(kInfoTipOnPdf), std::optional<QString>(guidToString(CLSID_PDFTessivoInfoTip)));
    ASSERT_EQ(result({"d", QString::number(hiInfoTip)}), 1);
    EXPECT_EQ(stored64(kInfoTipOnPdf), std::optional<QString>(foreign));
    EXPECT_EQ(storeDifference(before, dumpStore()), "");
}

TEST_F(RegApi, FileTypeValues)
{
    auto put = [](const QString& path, const QString& name, const QString& value) {
        auto k = RegKey::open(RootKey::CurrentUser, path, true);
        ASSERT_TRUE(k && k->writeString(name, value));
    };
    auto value = [](RootKey root, const QString& path, const QString& name) -> std::optional<QString> {
        if (auto k = RegKey::open(root, path, false, false))
            return k->readString(name);
        return std::nullopt;
    };
    const QString choice = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\%1\\UserChoice";
    put("Software\\Classes\\.xyz", {}, "xyzfile");
    put("Software\\Classes\\xyzfile\\CurVer", {}, "xyzfile.2");
    put(choice.arg(".xyz"), "Progid", "chosenxyz");
    put(choice.arg(".abc"), "Progid", "chosenabc");

    EXPECT_EQ(regapi({"i", ".xyz"}).value("out").toString(), "xyzfile.2");
    EXPECT_EQ(regapi({"i", ".none"}).value("out").toString(), "");
    EXPECT_EQ(regapi({"i", ""}).value("out").toString(), "");

    // k: the class, the user's choice and the system association.
    EXPECT_EQ(result({"k", ".xyz", "HKLM", "InfoTip", "prop:System.Title"}), 1);
    for (const QString& path : {QString("Software\\Classes\\xyzfile.2"), QString("Software\\Classes\\chosenxyz"),
                                QString("Software\\Classes\\SystemFileAssociations\\.xyz")})
        EXPECT_EQ(value(RootKey::LocalMachine, path, "InfoTip"), std::optional<QString>("prop:System.Title"))
            << path.toStdString();
    // Without a class name: the user's choice and the association only.
    EXPECT_EQ(result({"k", ".abc", "HKCU", "InfoTip", "x"}), 1);
    EXPECT_EQ(value(RootKey::CurrentUser, "Software\\Classes\\chosenabc", "InfoTip"), std::optional<QString>("x"));
    EXPECT_EQ(value(RootKey::CurrentUser, "Software\\Classes\\SystemFileAssociations\\.abc", "InfoTip"),
              std::optional<QString>("x"));
    EXPECT_FALSE(RegKey::exists(RootKey::CurrentUser, "Software\\Classes\\.abc"));
    // h is k in the current user's root; no value deletes.
    EXPECT_EQ(result({"h", ".xyz", "FullDetails", "prop:System.Author"}), 1);
    EXPECT_EQ(value(RootKey::CurrentUser, "Software\\Classes\\xyzfile.2", "FullDetails"),
              std::optional<QString>("prop:System.Author"));
    EXPECT_EQ(result({"k", ".xyz", "HKLM", "InfoTip"}), 1);
    EXPECT_EQ(value(RootKey::LocalMachine, "Software\\Classes\\xyzfile.2", "InfoTip"), std::nullopt);
    EXPECT_EQ(value(RootKey::LocalMachine, "Software\\Classes\\SystemFileAssociations\\.xyz", "InfoTip"),
              std::nullopt);
    // j alone.
    EXPECT_EQ(result({"j", ".qqq", "HKCU", "PreviewDetails", "p"}), 1);
    EXPECT_EQ(value(RootKey::CurrentUser, "Software\\Classes\\SystemFileAssociations\\.qqq", "PreviewDetails"),
              std::optional<QString>("p"));
    EXPECT_EQ(runProbe({"regapi", shellLibraryPath(), "j", ".qqq", "HKXX", "PreviewDetails", "p"}).exitCode, 1);
}

// l takes the preview handler off a file class and does not register it
// again: the class key stays and ".pdf" no longer names it.
TEST_F(RegApi, LRemovesThePreviewHandlerFromAFileClass)
{
    const auto untouched = dumpStore();
    EXPECT_EQ(result({"l"}), 0);
    EXPECT_EQ(storeDifference(untouched, dumpStore()), "");
    EXPECT_EQ(result({"l", ""}), 1);

    const QString onPdf = ".pdf\\ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
    ASSERT_EQ(result({"c", QString::number(hiPreviewHandler), shellLibraryPath()}), 1);
    ASSERT_TRUE(stored64(onPdf).has_value());
    EXPECT_EQ(result({"l", ".pdf"}), 1);
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, onPdf, RegistryView::View64));
    EXPECT_EQ(regapi({"b", QString::number(hiPreviewHandler)}).value("out").toObject().value("registered").toInt(), 1);
    EXPECT_EQ(result({"d", QString::number(hiPreviewHandler)}), 1);
}

TEST_F(RegApi, DeleteRegKeyOnlyTakesOurKeys)
{
    for (const QString& path : {QString("Software\\Other\\Sub"), QString("Software\\PDFTessivo\\Scratch\\Sub")})
        ASSERT_TRUE(RegKey::open(RootKey::CurrentUser, path, true));
    const QString foreign = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, foreign, true, true, RegistryView::View32));
    struct Row {
        QString path;
        QString root;
        QString flags;
        int result;
        int existsAfter;
    };
    ASSERT_EQ(result({"c", QString::number(hiDrop), shellLibraryPath()}), 1);
    const QString drop = clsidKey(CLSID_PDFTessivoDrop);
    const QList<Row> rows = {
        {"Software\\Other", "HKCU", "0", 0, 1},
        {"Software", "HKCU", "0", 0, 1},
        {foreign, "HKCR", "0", 0, 1},
        {"Software\\PDFTessivo\\Scratch", "HKCU", "0", 1, 0},
        {"Software\\PDFTessivo\\Missing", "HKCU", "0", 0, 0},
        // The 64-bit view's key goes; the 32-bit view's, which ExistsKey
        // sees, is another one and stays.
        {drop, "HKCR", "256", 1, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(result({"DeleteRegKey", row.path, row.root, row.flags}), row.result) << row.path.toStdString();
        EXPECT_EQ(result({"ExistsKey", row.path, row.root}), row.existsAfter) << row.path.toStdString();
    }
    EXPECT_TRUE(RegKey::exists(RootKey::CurrentUser, "Software\\Other\\Sub"));
    EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, foreign, RegistryView::View32));
    EXPECT_FALSE(stored64(drop).has_value());
    EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, drop, RegistryView::View32));
    EXPECT_EQ(result({"d", QString::number(hiDrop)}), 1);
}

// The schema beside the library: installed and removed (its values; the
// store keeps the emptied keys).
TEST_F(RegApi, PropertySchemaInstalledAndRemoved)
{
    auto values = [] {
        auto all = dumpStore();
        for (auto it = all.begin(); it != all.end();)
            it = it.key().endsWith("<key>") ? all.erase(it) : std::next(it);
        return all;
    };
    const QString folder = testTempDir() + "/lib";
    QDir().mkpath(folder);
    const QString lib = folder + "/libPDFTessivo.so";
    ASSERT_TRUE(QFile::copy(shellLibraryPath(), lib));
    EXPECT_EQ(result({"InstallProSch"}, lib), 0); // no schema beside it
    EXPECT_EQ(result({"InstallPropertySchema"}, lib), 1);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSIVO_SHELLEXT32_TEST_DIR "/../propsys/seeds/custom.propdesc"),
                            folder + "/PDFTessivo.propdesc"));
    const auto before = values();
    EXPECT_EQ(result({"InstallProSch"}, lib), 1);
    EXPECT_NE(storeDifference(before, values()), "");
    EXPECT_EQ(result({"UninstallPropertySchema"}, lib), 0);
    EXPECT_EQ(storeDifference(before, values()), "");
    EXPECT_NE(result({"UninstallPropertySchema"}, lib), 0); // no longer recorded
    EXPECT_EQ(result({"InstallPropertySchema"}, lib), 0);
    EXPECT_NE(storeDifference(before, values()), "");
}

} // namespace

namespace {

// The menu icon through the binding is the bitmap LoadIconScaled gives for
// the same icon file.
TEST_F(RegApi, MenuIconThroughTheBinding)
{
    for (int size : {16, 20, 32}) {
        SCOPED_TRACE(size);
        const QString ours = testTempDir() + QStringLiteral("/ours%1.png").arg(size);
        const QJsonObject r = regapi({"LoadMenuIcon", "100", QString::number(size), ours});
        ASSERT_EQ(r.value("result").toInt(), 1);
        EXPECT_EQ(r.value("out").toObject().value("width").toInt(), size);
        const QString ref = testTempDir() + QStringLiteral("/ref%1.png").arg(size);
        ASSERT_EQ(runProbe({"shellext", "icon", QStringLiteral(TESSIVO_SHELLEXT32_TEST_DIR "/../../shellext32/icons/100.ico"),
                            QString::number(size), ref})
                      .exitCode,
                  0);
        const QImage a = QImage(ours).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage b = QImage(ref).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a, b);
    }
    const QJsonObject none = regapi({"LoadMenuIcon", "99", "16"});
    EXPECT_EQ(none.value("result").toInt(), 0);
    EXPECT_EQ(none.value("out").toObject().value("width").toInt(), -7);
}

} // namespace

namespace {

// What the program's binding relies on, against the real library loaded as
// the program loads it: every export by name, `a`-`d` only after `e`, one
// data module for two `e`, the handler order, and nothing after `f`.
TEST(RegApiContract, TheBindingsExportsAndOrder)
{
    void* library = dlopen(QFile::encodeName(shellLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "DeleteRegKey", "ExistsKey",
                             "InstallPropertySchema", "UninstallPropertySchema", "InstallProSch", "LoadMenuIcon", "TV64",
                             "RunTool"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    auto a = reinterpret_cast<int (*)()>(dlsym(library, "a"));
    auto b = reinterpret_cast<int (*)(int, char*, int, int*)>(dlsym(library, "b"));
    auto e = reinterpret_cast<void (*)()>(dlsym(library, "e"));
    auto f = reinterpret_cast<void (*)()>(dlsym(library, "f"));
    ASSERT_TRUE(a && b && e && f);
    EXPECT_EQ(a(), 0);
    e();
    e();
    ASSERT_EQ(a(), HandlerCount);
    // The order the manager and the elevated worker share.
    const QStringList kinds = {"PropertySheet", "InfoTip", "ContextMenu", "Drop", "PropertyHandler",
                               "Preview", "Thumbnail", "Filter"};
    for (int index = 0; index < HandlerCount; ++index) {
        char text[256] = "untouched";
        int registered = -7;
        ASSERT_EQ(b(index, text, sizeof text, &registered), 1);
        EXPECT_EQ(QString::fromUtf8(text), QString::fromUtf8(HandlerSlots()[size_t(index)].Description));
        EXPECT_EQ(QString::fromLatin1(HandlerSlots()[size_t(index)].Kind), kinds[index]);
        EXPECT_TRUE(registered == 0 || registered == 1);
    }
    f();
    EXPECT_EQ(a(), 0);
    char text[256] = "untouched";
    int registered = -7;
    EXPECT_EQ(b(0, text, sizeof text, &registered), 0);
    EXPECT_STREQ(text, "untouched");
    dlclose(library);
}

} // namespace
