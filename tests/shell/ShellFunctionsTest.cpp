// The late-bound shell functions: what each answers here, and what their
// callers rely on.

#include "core/shell/ColorSelector.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/shell/ShellFunctions.h"
#include "core/shell/ShellItems.h"

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// IShellItem and IPropertyStore, as the callers ask for them.
constexpr GUID IID_IShellItem{0x43826d1e, 0xe718, 0x42ee, {0xbc, 0x55, 0xa1, 0xe2, 0x61, 0xc3, 0x7b, 0xfe}};
constexpr GUID IID_IPropertyStore{0x886d8eeb, 0x8cf2, 0x4446, {0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99}};

// Functions that stand for a facility Linux lacks answer as a system
// without them does, and leave nothing behind in their outputs.
TEST(LateBoundFunctions, MissingFacilitiesAnswerAsOnASystemWithoutThem)
{
    int dummy = 0;
    struct Case {
        const char* name;
        // Wrapping the calls gives functions with different parameters one shape, so the loop can
        // try each with a valid and with a null output.
        std::function<HRESULT(void**)> call;
        HRESULT expected;
    } cases[] = {
        {"DynSHCreateItemFromParsingName",
         [](void** out) { return DynSHCreateItemFromParsingName("/tmp/a.pdf", nullptr, IID_IShellItem, out); },
         E_NOTIMPL},
        {"DynSHGetPropertyStoreFromParsingName",
         [](void** out) {
             return DynSHGetPropertyStoreFromParsingName("/tmp/a.pdf", nullptr, 0, IID_IPropertyStore, out);
         },
         E_NOTIMPL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row to a non-null address, so the null expected after the call shows
        // that the function cleared it.
        void* out = &dummy;
        EXPECT_EQ(c.call(&out), c.expected);
        EXPECT_EQ(out, nullptr);
        // A null output is tolerated and does not change the code: the answer stays E_NOTIMPL and
        // does not become a pointer error.
        EXPECT_EQ(c.call(nullptr), c.expected);
    }

    // Zero would be a usable index, so the missing facility has to answer with a negative one.
    EXPECT_EQ(DynShell_GetCachedImageIndexW("/usr/share/icons/x.png", 0, 0), -1);

    // Theme icons need a running GUI application, so this comes before the first QIcon.
    tessivo::test::ensureApplication();
    QIcon large = QIcon::fromTheme("folder"), small = QIcon::fromTheme("folder");
    // The last argument packs two sizes into one number, 16 in the low word and 32 in the high
    // word, which makes 0x00200010.
    EXPECT_EQ(DynSHDefExtractIconW("/tmp/icon.ico", 0, 0, &large, &small, 16 | (32 << 16)), -1);
    EXPECT_TRUE(large.isNull());
    EXPECT_TRUE(small.isNull());
    EXPECT_EQ(DynSHDefExtractIconW("/tmp/icon.ico", 0, 0, nullptr, nullptr, 16), -1);

    // Unlike the outputs above, this buffer is not cleared on refusal; its first byte keeps the 1
    // set here.
    char info[536] = {1};
    EXPECT_EQ(DynSHGetStockIconInfo(3, 0x101, info), E_NOTIMPL);
    EXPECT_EQ(info[0], 1);

    QString indirect = "left over";
    EXPECT_EQ(DynSHLoadIndirectString("@{Some.App_1.0}?ms-resource://Logo", indirect), E_NOTIMPL);
    EXPECT_TRUE(indirect.isEmpty());

    TDwmColorizationParams params;
    // A refused call leaves the structure as it was, so callers must go by the returned bool and
    // not by the colour.
    params.ColorizationColor = 0x12345678;
    EXPECT_FALSE(DynDwmGetColorizationParameters(params));
    EXPECT_EQ(params.ColorizationColor, 0x12345678u);
}

TEST(LateBoundFunctions, ImageListIsTheSharedSmallList)
{
    tessivo::test::ensureApplication();
    struct Case {
        int kind;
        HRESULT expected;
    } cases[] = {{SHIL_SMALL, S_OK}, {SHIL_SYSSMALL, S_OK}, {SHIL_LARGE, E_INVALIDARG},
                 {SHIL_EXTRALARGE, E_INVALIDARG}, {SHIL_JUMBO, E_INVALIDARG}, {-1, E_INVALIDARG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Any non-null address serves as a start value. It is never followed, and a refused kind
        // must replace it with null.
        TSystemImageList* list = reinterpret_cast<TSystemImageList*>(&cases);
        EXPECT_EQ(DynSHGetImageList(c.kind, &list), c.expected);
        // The addresses are compared, because callers need the one shared list and not an equal
        // copy.
        EXPECT_EQ(list, c.expected == S_OK ? &TSystemImageList::Instance() : nullptr);
    }
    // A missing output is reported as E_POINTER, apart from the E_INVALIDARG of an unsupported
    // kind.
    EXPECT_EQ(DynSHGetImageList(SHIL_SMALL, nullptr), E_POINTER);
    // The list the icon caches index into.
    TFileAssociationIcons icons;
    TSystemImageList* list = nullptr;
    ASSERT_EQ(DynSHGetImageList(SHIL_SMALL, &list), S_OK);
    // Indexes kept by the icon cache mean something only in the list they were taken from, so both
    // ways of getting the list must lead to the same object.
    EXPECT_EQ(list, &icons.SystemImages());
    EXPECT_EQ(list->IconName(icons.ClosedFolderIcon), "folder");
}

TEST(LateBoundFunctions, PathFromUrl)
{
    struct Case {
        const char* url;
        HRESULT expected;
        // Empty in each refused row. As the loop starts from "left over", this also checks that a
        // refusal clears the output.
        QString path;
    } cases[] = {
        {"file:///tmp/a%20b.pdf", S_OK, "/tmp/a b.pdf"},
        {"file://localhost/tmp/x.pdf", S_OK, "/tmp/x.pdf"},
        {"FILE:///tmp/x.pdf", S_OK, "/tmp/x.pdf"},
        {"file:/tmp/x.pdf", S_OK, "/tmp/x.pdf"},
        {"file:///tmp/%C3%A9t%C3%A9.pdf", S_OK, QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9.pdf")},
        {"file:///tmp/a%3Bb%5B1%5D%23.pdf", S_OK, "/tmp/a;b[1]#.pdf"},
        {"file://server/share/x.pdf", E_INVALIDARG, ""},
        {"http://example.org/x.pdf", E_INVALIDARG, ""},
        {"/tmp/x.pdf", E_INVALIDARG, ""},
        {"x.pdf", E_INVALIDARG, ""},
        {"", E_INVALIDARG, ""},
        {"file:///tmp/a%00b.pdf", E_INVALIDARG, ""},
        // An escaped slash is part of one name, which no file here can have:
        // decoded, it would name another file.
        {"file:///tmp/a%2Fb.pdf", E_INVALIDARG, ""},
        {"file:///tmp/a%2fb.pdf", E_INVALIDARG, ""},
        {"file:///tmp/..%2Fetc/x.pdf", E_INVALIDARG, ""},
        {"file:///tmp/x.pdf?page=2", E_INVALIDARG, ""},
        {"file:///tmp/x.pdf#top", E_INVALIDARG, ""},
        {"file://", E_INVALIDARG, ""},
    };
    // The rows fix the order of the work: the URL is split before its escapes are decoded. A bare
    // # starts a fragment and is refused, while %23 becomes a # in the name. Escapes are decoded
    // as UTF-8, so the two bytes %C3%A9 give one letter. A host other than localhost is refused,
    // and so is %00, which would end the path early for system calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString path = "left over";
        EXPECT_EQ(DynPathCreateFromUrlAlloc(c.url, path), c.expected);
        EXPECT_EQ(path, c.path);
    }
    // The URIs the thumbnail cache names files by come back as the paths.
    for (const QString& name : {QString("/tmp/with blank.pdf"), QString::fromUtf8("/tmp/gr\xC3\xBC\xC3\x9F.pdf"),
                                QString("/tmp/odd ~!$&'()*+,=:@#%?{}^`|\";[].pdf")}) {
        QString path;
        // Bytes outside ASCII are escaped in these URIs, so reading them as Latin-1 loses nothing.
        // The odd name holds %, # and ?, which survive the round trip only if they were escaped as
        // well.
        EXPECT_EQ(DynPathCreateFromUrlAlloc(QString::fromLatin1(ThumbnailFileUri(name)), path), S_OK);
        EXPECT_EQ(path, name);
    }
}

TEST(LateBoundFunctions, LogicalComparison)
{
    struct Case {
        const char* a;
        const char* b;
        // The exact sign value is compared. Runs of digits count as numbers: file2 sorts before
        // file10 because 2 < 10, although the character 2 is greater than 1. Letter case is
        // ignored, so File10 equals file10.
        int expected;
    } cases[] = {
        {"file2.pdf", "file10.pdf", -1},
        {"file10.pdf", "file2.pdf", 1},
        {"File10.pdf", "file10.pdf", 0},
        {"page 9", "page 10", -1},
        {"a", "b", -1},
        {"", "a", -1},
        {"x100", "x99", 1},
        {"same", "same", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrCmpLogicalW(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(LateBoundFunctions, LayeredWindowOpacity)
{
    tessivo::test::ensureApplication();
    QWidget window;
    EXPECT_TRUE(DynSetLayeredWindowAttributes(&window, 0, 128, LWA_ALPHA));
    // 128 / 255 is about 0.502. The tolerance of 0.01 spans more than two steps of 1/255, leaving
    // room for a window opacity kept in coarse steps.
    EXPECT_NEAR(window.windowOpacity(), 128 / 255.0, 0.01);

    // A child panel, as the covering panel of the tool windows is.
    auto* panel = new QWidget(&window);
    // Qt's window opacity works on top-level windows only, so a child gets its transparency from a
    // graphics effect instead.
    EXPECT_TRUE(DynSetLayeredWindowAttributes(panel, 0, 128, LWA_ALPHA));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
    // Stops the test here, as the lines below follow the pointer.
    ASSERT_NE(effect, nullptr);
    EXPECT_NEAR(effect->opacity(), 128 / 255.0, 1e-9);
    EXPECT_TRUE(DynSetLayeredWindowAttributes(panel, 0, 255, LWA_ALPHA));
    // Full opacity keeps the same effect object and just sets it to 255 / 255 = 1. Installing a
    // new one would make Qt delete the old, and the pointer held here would dangle.
    EXPECT_EQ(panel->graphicsEffect(), effect);
    EXPECT_NEAR(effect->opacity(), 1.0, 1e-9);

    // A colour key cannot be had: refused, nothing changed.
    EXPECT_FALSE(DynSetLayeredWindowAttributes(&window, 0xFFFFFF, 10, LWA_COLORKEY | LWA_ALPHA));
    EXPECT_NEAR(window.windowOpacity(), 128 / 255.0, 0.01);
    EXPECT_FALSE(DynSetLayeredWindowAttributes(nullptr, 0, 128, LWA_ALPHA));
    // Without LWA_ALPHA the value 10 is ignored, and the call still succeeds.
    EXPECT_TRUE(DynSetLayeredWindowAttributes(&window, 0, 10, 0));
    EXPECT_NEAR(window.windowOpacity(), 128 / 255.0, 0.01);
}

// What the callers of the shell services are promised (the neighbouring
// services' lines), one row each.
TEST(CallerContracts, ShellServices)
{
    tessivo::test::ensureApplication();
    // Created after the application and captured by reference in several rows, so those rows share
    // one icon cache and their order counts.
    TFileAssociationIcons icons;
    struct Case {
        const char* line;
        // Each row answers for itself with a bool, and the loop at the end prints its line if the
        // answer is false.
        std::function<bool()> holds;
    } cases[] = {
        {"DynPathCreateFromUrlAlloc: S_OK and a path for a file URL",
         [] {
             QString path;
             return DynPathCreateFromUrlAlloc("file:///tmp/x.pdf", path) == S_OK && path == "/tmp/x.pdf";
         }},
        {"TFileAssociationIcons.Create: the shared small system image list",
         [&] {
             TSystemImageList* list = nullptr;
             return DynSHGetImageList(SHIL_SMALL, &list) == S_OK && list == &icons.SystemImages() &&
                    TSystemImageList::IconSize == 16;
         }},
        {"TFileAssociationIcons.Create: the open- and closed-folder icon indexes",
         [&] {
             // The two indexes must be valid and different, otherwise an open folder would look
             // like a closed one.
             return icons.OpenFolderIcon >= 0 && icons.ClosedFolderIcon >= 0 &&
                    icons.OpenFolderIcon != icons.ClosedFolderIcon &&
                    icons.SystemImages().IconName(icons.OpenFolderIcon) == "folder-open";
         }},
        {"GetIconIndex(\"*\" + extension): the icon index of a file type, cached per extension",
         [&] {
             // Needs the first request for .pdf on this cache: two calls may raise the query count
             // by just one. The .png request stands last because && evaluates from left to right,
             // and its own query would otherwise spoil the count.
             const int before = TFileAssociationIcons::MimeDatabaseQueries();
             const int a = icons.GetIconIndex("*.pdf");
             const int b = icons.GetIconIndex("*.pdf");
             return a >= 0 && a == b && TFileAssociationIcons::MimeDatabaseQueries() == before + 1 &&
                    a != icons.GetIconIndex("*.png");
         }},
        {"GetIconIndex(probe name): a file name gives its type's index",
         [&] { return icons.GetIconIndex("report.pdf") == icons.GetIconIndex("*.pdf"); }},
        {"DynSHCreateItemFromParsingName: E_NOTIMPL when the shell lacks it, with the IShellItem id",
         [] {
             // The variable's own address is a non-null start value, so the null check proves that
             // the output was cleared.
             void* item = &item;
             return DynSHCreateItemFromParsingName("/tmp/x.pdf", nullptr, IID_IShellItem, &item) == E_NOTIMPL &&
                    item == nullptr;
         }},
        {"DynSHGetPropertyStoreFromParsingName: E_NOTIMPL when the shell lacks it",
         [] {
             void* store = &store;
             return DynSHGetPropertyStoreFromParsingName("/tmp/coversheet.pdf", nullptr, 0, IID_IPropertyStore,
                                                         &store) == E_NOTIMPL &&
                    store == nullptr;
         }},
        {"DynShell_GetCachedImageIndexW: -1 when the function is not available",
         [] { return DynShell_GetCachedImageIndexW("x.exe", 0, 0) == -1; }},
        {"DynSHDefExtractIconW: a failure value when the function is not available",
         [] { return FAILED(DynSHDefExtractIconW("x.exe", 0, 0, nullptr, nullptr, 16)); }},
        {"DynSHAssocEnumHandlers: E_INVALIDARG for an empty name, the out list cleared",
         [] {
             std::unique_ptr<IEnumAssocHandlers> handlers;
             // The result is not looked at. The call is there to fill handlers, so that the
             // refused call after it has something to clear.
             DynSHAssocEnumHandlers(".pdf", 1, handlers);
             return DynSHAssocEnumHandlers(QString(), 1, handlers) == E_INVALIDARG && !handlers;
         }},
        {"GetShellInfoTip: (file name, out text) -> true and the info tip; false without a handler",
         [] {
             const QString file = tessivo::test::testTempDir() + "/tip.zyxwv";
             // The file has to exist, so that the refusal is due to its type having no handler.
             tessivo::test::writeFileBytes(file, "x");
             QString tip = "x";
             return !GetShellInfoTip(file, tip) && tip.isEmpty();
         }},
        {"GetShellDataObject: True and the file's IDataObject",
         [] {
             const QString file = tessivo::test::testTempDir() + "/data.pdf";
             tessivo::test::writeFileBytes(file, "x");
             IDataObject* data = nullptr;
             if (!GetShellDataObject(file, &data))
                 return false;
             // The answer is stored first, so the object is released whether or not the list
             // matches.
             const bool holds = platform::shell::filesFromDataObject(data) == QStringList{file};
             data->Release();
             return holds;
         }},
        {"GetIStreamName: the name the stream reports about itself",
         [] {
             const QString file = tessivo::test::testTempDir() + "/named.pdf";
             tessivo::test::writeFileBytes(file, "x");
             IStream* stream = nullptr;
             // A failed call gives no stream, so there is nothing to release on this way out.
             if (FAILED(DynSHCreateStreamOnFileEx(file, STGM_READ, 0, false, nullptr, &stream)))
                 return false;
             const bool named = GetIStreamName(stream) == file;
             stream->Release();
             return named && GetIStreamName(nullptr).isEmpty();
         }},
        {"TColorSelector: colour button; property colour read and set",
         [] {
             TColorSelector button;
             int changes = 0;
             // The handler counts its calls: one SetColor must report exactly one change, and it
             // must do so before it returns, as the count is read right after.
             button.OnChangeColor = [&](TColorSelector*) { ++changes; };
             button.SetColor(0x00FF00);
             return button.Color() == 0x00FF00 && changes == 1;
         }},
        {"DynDwmGetColorizationParameters: False, the caller uses its fixed colour",
         [] {
             TDwmColorizationParams p;
             return !DynDwmGetColorizationParameters(p);
         }},
    };
    // EXPECT lets the remaining rows run after a failure, so one run shows each broken promise.
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds()) << c.line;
}

} // namespace
