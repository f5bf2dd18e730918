// The picture registry: look-ups by extension, registration of Qt-decodable
// formats on demand, the one table built under concurrent first use, and
// the probe's view of it.

#include "PictureTestSupport.h"
#include "tests/support/TestSupport.h"

#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"

#include <QFile>
#include <QImageReader>
#include <atomic>
#include <thread>
#include <vector>

using namespace tessivo::imaging;
using namespace tessivo::test;

TEST(PictureRegistry, FirstUseFromSixteenThreadsBuildsOneTable)
{
    // The first use can be observed only once per process, so the test steps aside when the table
    // already exists.
    if (RegisteredFormatsBuilds() != 0)
        GTEST_SKIP() << "the table was built by an earlier test of this process";
    constexpr int Threads = 16;
    // A starting gate: each thread counts itself in and then yields until all sixteen have
    // arrived, so that the look-ups begin as close together as possible.
    std::atomic<int> ready{0};
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed; the joins come before the results are read.
    std::vector<const TGraphicClass*> seen(Threads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < Threads)
                std::this_thread::yield();
            // Half the threads ask for one class and half for another, so a thread that saw a
            // partly built table would be likely to get null.
            seen[size_t(i)] = GetRegisteredGraphicClass(i % 2 ? "png" : ".PDF");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(RegisteredFormatsBuilds(), 1);
    for (int i = 0; i < Threads; ++i)
        EXPECT_EQ(seen[size_t(i)], i % 2 ? &TWICImage::Class : &TPDFImage::Class) << "thread " << i;
}

namespace {

// Whether one of Qt's image plugins is mapped into this process.
bool imagePluginLoaded()
{
    // Linux lists the files mapped into the process here, and Qt keeps its image plugins in a
    // folder named imageformats. If the list cannot be opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

TEST(PictureRegistry, ClassesRegisteredBeforeFirstUseWaitAndLoadNoImagePlugin)
{
    if (RegisteredFormatsBuilds() != 0 || imagePluginLoaded())
        GTEST_SKIP() << "the table was built, or an image plugin loaded, by an earlier test of this process";
    EXPECT_TRUE(RegisterGraphicFormatOnFirstUse(".TSTW", "Waiting pictures", &TPDFImage::Class, true));
    // Held by a class of this library when the table is built: it stays theirs.
    EXPECT_TRUE(RegisterGraphicFormatOnFirstUse("png", "taken", &TPDFImage::Class, false));
    // A slash in the extension or a missing class is refused at once, without building the table
    // to find out.
    EXPECT_FALSE(RegisterGraphicFormatOnFirstUse("a/b", "path", &TPDFImage::Class, false));
    EXPECT_FALSE(RegisterGraphicFormatOnFirstUse("tstn", "no class", nullptr, false));
    EXPECT_EQ(RegisteredFormatsBuilds(), 0);
    EXPECT_FALSE(imagePluginLoaded());

    // The first look-up builds the table once, with the waiting entry in it.
    TGraphicFormat f;
    ASSERT_TRUE(GetRegisteredGraphicFormat("tstw", f));
    EXPECT_EQ(RegisteredFormatsBuilds(), 1);
    // Building the table is what brings the plugin in. This also shows that imagePluginLoaded can
    // see one, which gives the earlier negative check its meaning.
    EXPECT_TRUE(imagePluginLoaded());
    EXPECT_EQ(f.Class, &TPDFImage::Class);
    EXPECT_EQ(f.Description, "Waiting pictures");
    EXPECT_TRUE(f.MultiPage);
    ASSERT_TRUE(GetRegisteredGraphicFormat("png", f));
    EXPECT_EQ(f.Class, &TWICImage::Class);
    // The entry refused for its null class must not turn up in the finished table either.
    EXPECT_EQ(GetRegisteredGraphicClass("tstn"), nullptr);

    // Once the table exists an entry joins at once.
    EXPECT_TRUE(RegisterGraphicFormatOnFirstUse("tstv", "Later pictures", &TWICImage::Class, false));
    EXPECT_EQ(GetRegisteredGraphicClass(".TSTV"), &TWICImage::Class);
    EXPECT_EQ(RegisteredFormatsBuilds(), 1);
}

TEST(PictureRegistry, LooksUpByExtensionWithOrWithoutDotInAnyCase)
{
    struct Case {
        const char* ext;
        const TGraphicClass* expected;
    };
    // One leading dot is ignored and no more: "..png" and "png." still carry a dot that matches no
    // entry, and "" and "." leave no name to look for.
    const Case cases[] = {
        {"png", &TWICImage::Class},  {".png", &TWICImage::Class}, {".PnG", &TWICImage::Class},
        {"pdf", &TPDFImage::Class},  {".PDF", &TPDFImage::Class}, {"jpeg", &TWICImage::Class},
        {"jpg", &TWICImage::Class},  {"bmp", &TWICImage::Class},  {"gif", &TWICImage::Class},
        {"ico", &TWICImage::Class},  {"", nullptr},               {".", nullptr},
        {"xyz", nullptr},            {"..png", nullptr},          {"png.", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetRegisteredGraphicClass(QString::fromLatin1(c.ext)), c.expected) << '"' << c.ext << '"';
}

TEST(PictureRegistry, BuiltInEntriesCarryDescriptionAndMultiPageFlag)
{
    TGraphicFormat f;
    ASSERT_TRUE(GetRegisteredGraphicFormat("pdf", f));
    EXPECT_EQ(f.Description, "Portable Document Format");
    EXPECT_TRUE(f.MultiPage);
    ASSERT_TRUE(GetRegisteredGraphicFormat(".GIF", f));
    EXPECT_EQ(f.Extension, "gif");
    EXPECT_TRUE(f.MultiPage);
    ASSERT_TRUE(GetRegisteredGraphicFormat("png", f));
    EXPECT_FALSE(f.MultiPage);
    EXPECT_EQ(f.Description, "Portable Network Graphics");
    // Every class-library format is listed, and only once.
    int wic = 0;
    for (const TGraphicFormat& g : RegisteredGraphicFormats())
        wic += g.Class == &TWICImage::Class;
    // The number is exact only in a process where no test has added another TWICImage entry, as
    // the WebP tests and the .TSTX one do.
    EXPECT_EQ(wic, int(std::size(WICImageOwnFormats)));
}

TEST(PictureRegistry, WebpRegistersOnceAndTheSecondCallDoesNotLookAgain)
{
    if (!QImageReader::supportedImageFormats().contains("webp"))
        GTEST_SKIP() << "Qt's WebP reader is not installed (qt6-image-formats-plugins)";
    // The test needs a process in which webp has not been registered yet; otherwise the first call
    // below would have nothing to look up.
    ASSERT_EQ(GetRegisteredGraphicClass("webp"), nullptr);
    // The counter runs for the whole process, so only its growth from here on is checked.
    const int before = WICDecoderLookups();
    EXPECT_TRUE(RegisterWICFileFormat(".webp"));
    EXPECT_EQ(WICDecoderLookups(), before + 1);
    EXPECT_EQ(GetRegisteredGraphicClass("WEBP"), &TWICImage::Class);
    TGraphicFormat f;
    ASSERT_TRUE(GetRegisteredGraphicFormat("webp", f));
    EXPECT_TRUE(f.MultiPage);
    EXPECT_TRUE(RegisterWICFileFormat(".webp"));
    EXPECT_TRUE(RegisterWICFileFormat(".WebP"));
    // The repeated call and the one in another case are both answered from the table, so the
    // growth stays at one.
    EXPECT_EQ(WICDecoderLookups(), before + 1);
}

TEST(PictureRegistry, ConcurrentRegistrationsLookOnce)
{
    if (!QImageReader::supportedImageFormats().contains("webp"))
        GTEST_SKIP() << "Qt's WebP reader is not installed (qt6-image-formats-plugins)";
    ASSERT_EQ(GetRegisteredGraphicClass("webp"), nullptr);
    const int before = WICDecoderLookups();
    constexpr int Threads = 16;
    std::atomic<int> ready{0}, registered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < Threads)
                std::this_thread::yield();
            // All sixteen calls must report success although only one look-up is allowed, so a
            // thread that comes late has to find the entry made by the first.
            registered += RegisterWICFileFormat(".webp") ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(registered.load(), Threads);
    EXPECT_EQ(WICDecoderLookups(), before + 1);
    // One look-up does not by itself rule out a double entry, so the table is counted as well.
    int entries = 0;
    for (const TGraphicFormat& f : RegisteredGraphicFormats())
        entries += f.Extension == "webp";
    EXPECT_EQ(entries, 1);
}

TEST(PictureRegistry, ExtensionWithoutDotOrUndecodableIsRefused)
{
    // The dot is required only for an extension that is not in the table yet; png, already
    // present, is accepted without it at the end of this test.
    EXPECT_FALSE(RegisterWICFileFormat("webp"));
    EXPECT_EQ(GetRegisteredGraphicClass("webp"), nullptr);
    EXPECT_FALSE(RegisterWICFileFormat(".xyz"));
    EXPECT_FALSE(RegisterWICFileFormat(""));
    EXPECT_FALSE(RegisterWICFileFormat("."));
    // Starts with a dot as required, but the slash makes it a path and not an extension.
    EXPECT_FALSE(RegisterWICFileFormat("./png"));
    EXPECT_EQ(GetRegisteredGraphicClass("xyz"), nullptr);
    // Already registered: true without the dot too.
    EXPECT_TRUE(RegisterWICFileFormat("png"));
}

TEST(PictureRegistry, LaterClassesRegisterTheirOwnExtensions)
{
    EXPECT_TRUE(RegisterGraphicFormat(".TSTX", "Test pictures", &TWICImage::Class, false));
    EXPECT_EQ(GetRegisteredGraphicClass("tstx"), &TWICImage::Class);
    // An extension belongs to the class that registered it first. Once the table exists a taken
    // one is refused at once, whereas RegisterGraphicFormatOnFirstUse accepts png while the table
    // is still waiting to be built.
    EXPECT_FALSE(RegisterGraphicFormat("tstx", "again", &TPDFImage::Class, false));
    EXPECT_FALSE(RegisterGraphicFormat("png", "taken", &TPDFImage::Class, false));
    EXPECT_FALSE(RegisterGraphicFormat("", "none", &TPDFImage::Class, false));
    EXPECT_FALSE(RegisterGraphicFormat("a/b", "path", &TPDFImage::Class, false));
    EXPECT_EQ(GetRegisteredGraphicClass("png"), &TWICImage::Class);
}

TEST(PictureRegistry, DecoderExtensionsAreDottedLowerCaseAndDecodable)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QByteArray text = GetWICDecoderExtensions();
    ASSERT_TRUE(text.startsWith('.'));
    EXPECT_EQ(text, text.toLower());
    EXPECT_FALSE(text.contains(',') || text.contains(' '));
    // The text is one run such as ".png.jpg". Dropping the first dot keeps the split from giving
    // an empty first item, so any empty item found below means a doubled or trailing dot.
    const QList<QByteArray> exts = text.mid(1).split('.');
    for (const QByteArray& e : exts)
        EXPECT_FALSE(e.isEmpty()) << text.constData();
    // The formats of the fixtures are listed and really decode.
    for (const char* e : {"png", "jpg", "bmp", "gif", "webp"}) {
        SCOPED_TRACE(e);
        ASSERT_TRUE(exts.contains(e));
        // Each listed format gets a fresh 4 x 3 picture, small enough that the size check shows a
        // real decode of this very file.
        const QString file = magickMake(QStringLiteral("dec.%1").arg(e), {"-size", "4x3", "gradient:red-blue"});
        TWICImage picture;
        ASSERT_TRUE(picture.LoadFromFile(file));
        EXPECT_EQ(picture.GetFrameCount(), 1);
        EXPECT_EQ(picture.CurrentImage().size(), QSize(4, 3));
    }
}

TEST(PictureRegistry, ProbeListsTheTableAndTheDecoders)
{
    const ProcessResult r = runProbe({"formats"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The expected lines come from this process's table, while the probe builds its own, so the
    // two tables have to agree entry by entry.
    QStringList expected;
    for (const TGraphicFormat& f : RegisteredGraphicFormats())
        expected << QStringLiteral("%1\t%2\t%3\t%4")
                        .arg(f.Extension, QString::fromLatin1(f.Class->ClassName))
                        .arg(f.MultiPage ? 1 : 0)
                        .arg(f.Description);
    // The probe also registers the book class of the engine, as the program does.
    expected << QStringLiteral("mobi\tTPalmDocImages\t1\tMobipocket eBook file");
    // Only the expected list is sorted. The probe's lines are compared as printed, so the probe
    // has to print them in this order.
    expected.sort();
    EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts), expected);
    EXPECT_TRUE(r.out.contains("pdf\tTPDFImage\t1\tPortable Document Format\n"));
    const ProcessResult d = runProbe({"formats", "--decoders"});
    ASSERT_EQ(d.exitCode, 0);
    EXPECT_EQ(d.out.trimmed(), GetWICDecoderExtensions());
}
