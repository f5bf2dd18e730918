// The thumbnail pool, its cache and the self-filling image list: order of
// work, cancelling and clearing with held workers, the cache's entries, and
// where each thumbnail comes from.

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include "../imaging/ImagingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <atomic>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tessivo::shellsvc;
using namespace tessivo::test;

namespace {

// The same bound serves the event pump, the gate and the pool's idle wait. Reaching it gives
// false, which the tests assert on, so a lost wake-up ends as a failed assertion and not as an
// endless wait.
constexpr int kWaitMs = 120000; // generous bound; the waits end on the event, not the time

// Completions arrive through the event loop; type icons need the GUI side.
void ensureApplication()
{
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // have to be static. Locals would dangle once this function returned.
    static int argc = 1;
    static char name[] = "tessivo-thumbpool-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process ends with it.
    static QGuiApplication* app = nullptr;
    // SetUp calls this for each test and Qt allows one application object per process, so the
    // object is made on the first call and found again on later ones.
    if (!QCoreApplication::instance())
        app = new QGuiApplication(argc, argv);
    (void)app;
}

// Runs the event loop until done() holds; false when the bound passed first.
bool pumpUntil(const std::function<bool()>& done)
{
    // The condition is tested before the deadline, so a condition that already holds returns true
    // without running any event. Call this on the thread whose event loop receives the
    // completions, because they are delivered from inside processEvents.
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Holds every worker in the process hook until opened; counts the workers
// that entered it.
class Gate {
public:
    // Installs a process-wide hook that captures this object, so one gate at a time can be in use.
    // Each worker that reaches the hook records its file name and then blocks until Open.
    Gate()
    {
        SetThumbnailProcessHook([this](TCustomGetShellFileThumbnailTask& task) {
            std::unique_lock<std::mutex> guard(m);
            entered.push_back(task.FileName);
            cv.notify_all();
            // The wait gives up the mutex while it blocks. That lets further workers come in and
            // record themselves, and lets WaitEntered and Entered read the list while the earlier
            // workers are still held.
            cv.wait(guard, [&] { return open; });
        });
    }
    // Opening comes first so that no worker is left waiting on the mutex and condition variable
    // when they are destroyed. The tests declare the gate before the pool or list, so those are
    // destroyed while the hook's members still exist.
    ~Gate()
    {
        Open();
        SetThumbnailProcessHook({});
    }
    // The flag is not set back, so a gate holds once. Workers that enter later are still recorded
    // but pass straight through, which lets a test count the calls made after opening.
    void Open()
    {
        std::lock_guard<std::mutex> guard(m);
        open = true;
        cv.notify_all();
    }
    // True means at least n entries, not exactly n. Tests that need an exact number compare the
    // size of Entered() afterwards.
    bool WaitEntered(size_t n)
    {
        std::unique_lock<std::mutex> guard(m);
        return cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return entered.size() >= n; });
    }
    // Returns a copy taken under the lock, since workers may append names while the caller is
    // looking at the result.
    std::vector<QString> Entered()
    {
        std::lock_guard<std::mutex> guard(m);
        return entered;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<QString> entered;
};

class ThumbPoolTest : public ::testing::Test {
protected:
    // Gives each test its own folder for source files, cache entries and desktop thumbnails, and
    // makes sure the application exists before any completion has to be delivered.
    void SetUp() override
    {
        ensureApplication();
        root_ = testTempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run go first. A cache entry that survived would make a test see
        // Cache as the source where it expects Provider.
        QDir(root_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root_ + "/files"));
        // No desktop thumbnails unless a test writes them.
        setenv("XDG_CACHE_HOME", QFile::encodeName(root_ + "/xdg").constData(), 1);
    }

    // Writes a PNG whatever the name's extension is, filled with one opaque colour so that a
    // sampled pixel identifies the picture. The check is EXPECT_TRUE because ASSERT_TRUE needs a
    // function that returns nothing.
    QString picture(const QString& name, int w, int h, QRgb colour = qRgb(200, 30, 30))
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = root_ + "/files/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // A PDF of three pages: page 1 red, 2 green, 3 blue.
    QString threePagePdf()
    {
        // The content stream sets the fill colour with rg and fills a rectangle covering the whole
        // 200 x 300 page, so a pixel from the middle of a drawing tells which page it came from.
        const QString red = makePdfFromContent("red", "1 0 0 rg 0 0 200 300 re f", 200, 300);
        const QString green = makePdfFromContent("green", "0 1 0 rg 0 0 200 300 re f", 200, 300);
        const QString blue = makePdfFromContent("blue", "0 0 1 rg 0 0 200 300 re f", 200, 300);
        const QString out = root_ + "/files/three.pdf";
        // qpdf joins the pages in argument order. The tasks count pages from 0, so page 2 of a
        // request is the blue page.
        const auto r = runProcess("qpdf", {"--empty", "--pages", red, green, blue, "--", out});
        EXPECT_EQ(r.exitCode, 0);
        return out;
    }

    // Writes a current desktop thumbnail (normal class) of path.
    void desktopThumbnail(const QString& path, const QImage& image)
    {
        // The desktop's thumbnail standard names an entry by the MD5 of the file's URI. The same
        // encoded bytes serve for the hash and for Thumb::URI, so the two cannot disagree.
        const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
        const QString folder = root_ + "/xdg/thumbnails/normal";
        ASSERT_TRUE(QDir().mkpath(folder));
        // The entry takes its time and size from the file as it is now, so the file has to be in
        // its final state before this is called. A later write would make the entry stale.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        QImage entry = image;
        entry.setText("Thumb::URI", QString::fromUtf8(uri));
        entry.setText("Thumb::MTime", QString::number(qint64(st.st_mtim.tv_sec)));
        entry.setText("Thumb::Size", QString::number(qint64(st.st_size)));
        QImageWriter writer(folder + "/" + QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png",
                            "png");
        ASSERT_TRUE(writer.write(entry));
    }

    // Runs one task to its end on the calling thread, without a pool or a completion handler, and
    // returns it with its result filled in. Without a cache argument nothing is looked up or kept.
    static TCustomGetShellFileThumbnailTask process(const QString& file, int w, int h, int page = 0,
                                                    std::shared_ptr<TThumbnailCache> cache = {},
                                                    const QString& key = {})
    {
        TCustomGetShellFileThumbnailTask task(file, w, h, {}, {}, page);
        task.Cache = std::move(cache);
        task.CacheKey = key;
        // Each call starts with empty worker tools, so the cache passed in is what links one call
        // to the next in these tests.
        TThumbnailWorkerToolsPtr tools;
        ProcessThumbnailTask(task, tools);
        return task;
    }

    // Samples well inside the image, away from edges that scaling may blend. An 85 x 128 drawing
    // is read at (42, 64). The image must not be null.
    static QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

    QString root_;
};

// ---- Cache ---------------------------------------------------------------------------

TEST_F(ThumbPoolTest, SizeClassesFollowTheWidthAloneAndDeleteEntryRemovesAllFive)
{
    // The rows pair the last width of a class with the first of the next. The digit goes in front
    // of the key, so width 256 uses the file "k" and width 257 the file "1k". Two widths of one
    // class share a file, and the second save overwrites the first.
    const struct {
        int width;
        const char* digit;
    } table[] = {{1, ""},      {256, ""},     {257, "1"},  {768, "1"},  {769, "2"},
                 {1280, "2"},  {1281, "3"},   {1920, "3"}, {1921, "4"}, {2560, "4"}};
    TThumbnailCache cache(root_ + "/cache/");
    QImage small(8, 4, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::red);
    for (const auto& row : table) {
        EXPECT_EQ(ThumbnailSizeClass(row.width), QString::fromLatin1(row.digit)) << row.width;
        EXPECT_EQ(cache.FileOf("k", row.width), root_ + "/cache/" + row.digit + "k");
        // The height never matters: saved with one, loaded with another.
        ASSERT_TRUE(cache.SaveThumbnail("k", row.width, 7, small));
        QImage loaded;
        EXPECT_TRUE(cache.LoadThumbnail("k", row.width, 9999, loaded)) << row.width;
        // The saved picture is 8 x 4 for every width asked, so an entry comes back as it was
        // stored and is not scaled to the request.
        EXPECT_EQ(loaded.size(), small.size());
        EXPECT_EQ(loaded.format(), QImage::Format_ARGB32_Premultiplied);
    }
    for (const char* digit : {"", "1", "2", "3", "4"})
        EXPECT_TRUE(QFile::exists(root_ + "/cache/" + digit + "k")) << digit;
    // The call takes the bare key and no width, so it has to remove the file of each size class by
    // itself.
    cache.DeleteEntry("k");
    for (const char* digit : {"", "1", "2", "3", "4"})
        EXPECT_FALSE(QFile::exists(root_ + "/cache/" + digit + "k")) << digit;
    cache.DeleteEntry("k"); // missing files are ignored
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root_ + "/cache").constData(), &st), 0);
    // The mask drops the file type bits from st_mode. What remains must be access for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ThumbPoolTest, AFolderThatCannotBeMadeRaisesTheSystemsMessage)
{
    // A plain file stands where a parent folder would have to be, so the cache folder cannot be
    // created. The constructor itself must raise the error, before any entry is saved or loaded.
    ASSERT_TRUE(writeFileBytes(root_ + "/plain", "a file, not a folder"));
    try {
        TThumbnailCache cache(root_ + "/plain/cache/");
        FAIL() << "no error";
    } catch (const EStructuredStorage& e) {
        // The message ends with the path exactly as it was passed in, trailing slash included.
        EXPECT_EQ(e.Message(), "The system cannot find the path specified. " + root_ + "/plain/cache/");
    }
    try {
        TThumbnailCache cache("");
        FAIL() << "no error";
    } catch (const EStructuredStorage& e) {
        // An empty path would leave nothing to read after the message, so it is shown as <empty>.
        EXPECT_EQ(e.Message(), "The system cannot find the path specified. <empty>");
    }
}

TEST_F(ThumbPoolTest, EntriesRecordTheFileSoAChangedFileIsAMiss)
{
    TThumbnailCache cache(root_ + "/cache/");
    const QString file = picture("p.png", 40, 20);
    QImage thumb(40, 20, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(Qt::blue);
    ASSERT_TRUE(cache.SaveThumbnail("key", 100, 100, thumb, file));
    QImage loaded;
    EXPECT_TRUE(cache.LoadThumbnail("key", 100, 100, loaded, file));
    EXPECT_EQ(loaded.pixel(3, 3), thumb.pixel(3, 3));
    // Another file under the same key.
    const QString other = picture("q.png", 40, 20);
    // Both pictures have the same dimensions and colour, so the recorded file has to tell them
    // apart. The key alone is not enough for a hit.
    EXPECT_FALSE(cache.LoadThumbnail("key", 100, 100, loaded, other));
    // Same name and size, new modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
    // utimensat takes the access time first and the modification time second. UTIME_OMIT leaves
    // the access time as it is, so the modification time is the one thing set here.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    EXPECT_FALSE(cache.LoadThumbnail("key", 100, 100, loaded, file));
    // The earlier hit filled this image, so a null image here shows that a miss clears its output
    // and does not leave the old picture in it.
    EXPECT_TRUE(loaded.isNull());
}

TEST_F(ThumbPoolTest, EntriesKeepTransparencyWhereThereIsSomeAndEveryPixelOfOpaqueOnes)
{
    TThumbnailCache cache(root_ + "/cache/");
    // The gradient gives each pixel its own colour: red grows by 16 per column and green by 32 per
    // row. A shifted, swapped or smoothed pixel would therefore show in the comparison.
    QImage opaque(16, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            opaque.setPixel(x, y, qRgb(x * 16, y * 32, 255 - x * 8));
    QImage clear = opaque;
    // setPixel stores the value unchanged in this format, so the colour has to be premultiplied
    // first. At alpha 128, (200, 100, 50) becomes about (100, 50, 25).
    clear.setPixel(15, 7, qPremultiply(qRgba(200, 100, 50, 128)));
    clear.setPixel(0, 0, 0);
    for (const QImage& thumb : {opaque, clear}) {
        const QString key = thumb == opaque ? "opaque" : "clear";
        ASSERT_TRUE(cache.SaveThumbnail(key, 64, 64, thumb));
        QImage loaded;
        ASSERT_TRUE(cache.LoadThumbnail(key, 64, 64, loaded)) << key.toStdString();
        EXPECT_EQ(loaded.format(), QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(loaded.size(), thumb.size());
        // Alpha exactly; colours within the rounding of premultiplying again.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const QRgb a = loaded.pixel(x, y), b = thumb.pixel(x, y);
                ASSERT_EQ(qAlpha(a), qAlpha(b)) << key.toStdString() << " " << x << "," << y;
                // The three channel differences are added up before they are compared. An opaque
                // pixel may not differ at all, and a translucent one by 6 in total, about 2 for
                // each channel.
                ASSERT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                          qAlpha(b) == 255 ? 0 : 6)
                    << key.toStdString() << " " << x << "," << y;
            }
    }
}

TEST_F(ThumbPoolTest, StampsAreWrittenAsPlainDigitsUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    // Number formatting through the default locale would now group digits with dots, turning
    // 1234567 into 1.234.567. A stamp written that way would not match when it is read back.
    QLocale::setDefault(QLocale(QLocale::German));
    TThumbnailFileStamp stamp{"/x/y.pdf", 1234567890123456789, 1234567};
    QImage thumb(4, 4, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(Qt::green);
    const QByteArray bytes = EncodeThumbnailCacheEntry(thumb, stamp);
    // The search runs over the encoded bytes themselves, so the stamp's digits have to stand in
    // the entry uncompressed.
    EXPECT_TRUE(bytes.contains("1234567890123456789"));
    EXPECT_TRUE(bytes.contains("1234567"));
    QImage loaded;
    EXPECT_TRUE(DecodeThumbnailCacheEntry(bytes, 4, &stamp, loaded));
    EXPECT_FALSE(bytes.contains("1.234.567"));
    // And the whole way through the cache, with a real file's stamp.
    TThumbnailCache cache(root_ + "/cache/");
    const QString file = picture("l.png", 10, 10);
    ASSERT_TRUE(cache.SaveThumbnail("loc", 64, 64, thumb, file));
    EXPECT_TRUE(cache.LoadThumbnail("loc", 64, 64, loaded, file));
}

// A bad entry must not stop a thumbnail from being delivered. Each case plants one in the cache,
// expects a miss, and then checks that an ordinary request draws the picture and repairs the
// entry.
TEST_F(ThumbPoolTest, CorruptOversizedAndForeignEntriesAreMissesAndAreDrawnAgain)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString file = picture("wide.png", 400, 200, qRgb(0, 0, 255));
    const QString entry = cache->FileOf("e", 100);
    // A request of width 100 belongs to the class that ends at 256, so an entry 300 pixels wide
    // cannot have been made for it.
    QImage huge(300, 10, QImage::Format_ARGB32);
    huge.fill(Qt::red);
    // At 50 x 50 this picture fits its class and decodes well, so the missing record of the file
    // is the reason left for refusing it.
    QImage foreign(50, 50, QImage::Format_ARGB32);
    foreign.fill(Qt::red); // a PNG without our text chunks
    QByteArray hugeBytes, foreignBytes;
    {
        QBuffer b(&hugeBytes);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(huge.save(&b, "PNG"));
        QBuffer f(&foreignBytes);
        f.open(QIODevice::WriteOnly);
        ASSERT_TRUE(foreign.save(&f, "PNG"));
    }
    // The truncated case keeps 60 bytes. The PNG signature takes 8 and the header chunk 25, so the
    // entry starts as a real PNG and breaks off after its header.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"garbage", QByteArray("not a png at all")},
                 {"truncated", hugeBytes.left(60)},
                 {"wider than its class", hugeBytes},
                 {"no record of the file", foreignBytes}};
    for (const auto& c : cases) {
        // The bytes go straight to the entry's path, past SaveThumbnail, so the cache meets them
        // as it would meet a file damaged on disk.
        ASSERT_TRUE(writeFileBytes(entry, c.bytes));
        QImage loaded;
        EXPECT_FALSE(cache->LoadThumbnail("e", 100, 100, loaded, file)) << c.what;
        const auto task = process(file, 100, 100, 0, cache, "e");
        EXPECT_EQ(task.Status, S_OK) << c.what;
        EXPECT_EQ(task.Source, TThumbnailSource::Provider) << c.what;
        // Overwritten with the new drawing, which now hits.
        EXPECT_TRUE(cache->LoadThumbnail("e", 100, 100, loaded, file)) << c.what;
        // The 400 x 200 picture fitted into 100 x 100 is limited by its width, scale 1/4, and
        // gives 100 x 50.
        EXPECT_EQ(loaded.size(), QSize(100, 50)) << c.what;
        EXPECT_EQ(process(file, 100, 100, 0, cache, "e").Source, TThumbnailSource::Cache) << c.what;
    }
}

TEST_F(ThumbPoolTest, HostileKeysTurnCachingOffAndWriteNothingOutsideTheFolder)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString file = picture("a.png", 60, 60);
    for (const QString& key : {QString("../escape"), QString("sub/dir"), QString(".."), QString("-opt"),
                               QString("a\nb"), QString("/abs"), QString()}) {
        // A refused key costs the caching, not the thumbnail: the task still ends with S_OK and a
        // fresh drawing. FileOf signals the refusal with an empty path.
        const auto task = process(file, 64, 64, 0, cache, key);
        EXPECT_EQ(task.Status, S_OK) << key.toStdString();
        EXPECT_EQ(task.Source, TThumbnailSource::Provider) << key.toStdString();
        EXPECT_TRUE(cache->FileOf(key, 64).isEmpty()) << key.toStdString();
    }
    // Hidden entries are listed too, so a stray dot file would be noticed. The folder for failure
    // records must not be there either, as no failure was saved.
    EXPECT_TRUE(QDir(root_ + "/cache").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // From the cache folder, "../escape" leads to this path, one level up.
    EXPECT_FALSE(QFile::exists(root_ + "/escape"));
    EXPECT_FALSE(QFile::exists(root_ + "/cache/sub"));
}

// ---- Sources ---------------------------------------------------------------------------

TEST_F(ThumbPoolTest, TheCacheHitsAndAChangedFileIsDrawnAgainAndOverwritten)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString pdf = threePagePdf();
    auto first = process(pdf, 128, 128, 0, cache, "doc");
    ASSERT_EQ(first.Status, S_OK);
    EXPECT_EQ(first.Source, TThumbnailSource::Provider);
    // Page 0 is the red page, so a strong red in the middle shows that the right page was drawn
    // and not just any bitmap delivered.
    EXPECT_GT(qRed(centre(first.Bitmap)), 200);
    EXPECT_TRUE(QFile::exists(root_ + "/cache/doc"));
    auto second = process(pdf, 128, 128, 0, cache, "doc");
    EXPECT_EQ(second.Source, TThumbnailSource::Cache);
    EXPECT_EQ(second.Bitmap.size(), first.Bitmap.size());
    EXPECT_EQ(centre(second.Bitmap), centre(first.Bitmap));
    // The same name, size and content with a new time: drawn again.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(pdf).constData(), times, 0), 0);
    // The stored entry no longer matches the file's time, so this call draws again and overwrites
    // it. The next call hits, which shows that the new entry carries the new time.
    EXPECT_EQ(process(pdf, 128, 128, 0, cache, "doc").Source, TThumbnailSource::Provider);
    EXPECT_EQ(process(pdf, 128, 128, 0, cache, "doc").Source, TThumbnailSource::Cache);
    // Another size class is another entry.
    EXPECT_EQ(process(pdf, 300, 300, 0, cache, "doc").Source, TThumbnailSource::Provider);
    // Width 300 lies between 257 and 768, so its entry has the digit 1 in front of the key and
    // stands beside "doc" without replacing it.
    EXPECT_TRUE(QFile::exists(root_ + "/cache/1doc"));
}

TEST_F(ThumbPoolTest, OnlyPageZeroComesFromTheDesktopCacheAndThatIsNeverCached)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString pdf = threePagePdf();
    // Yellow occurs on no page of the PDF, so a yellow centre can come from the desktop thumbnail
    // and from nowhere else.
    QImage yellow(128, 128, QImage::Format_ARGB32);
    yellow.fill(qRgb(255, 255, 0));
    desktopThumbnail(pdf, yellow);
    const auto page0 = process(pdf, 128, 128, 0, cache, "p0");
    ASSERT_EQ(page0.Status, S_OK);
    EXPECT_EQ(page0.Source, TThumbnailSource::Shell);
    EXPECT_EQ(centre(page0.Bitmap), qRgb(255, 255, 0));
    // A picture taken from the desktop's cache is delivered without being copied into this one,
    // even though the task has a cache and a valid key.
    EXPECT_FALSE(QFile::exists(root_ + "/cache/p0"));
    // The desktop entry is still present and current here. A desktop thumbnail shows the file's
    // first page, so a request for page 2 has to pass it by and be drawn.
    const auto page2 = process(pdf, 128, 128, 2, cache, "p2");
    ASSERT_EQ(page2.Status, S_OK);
    EXPECT_EQ(page2.Source, TThumbnailSource::Provider);
    const QRgb c = centre(page2.Bitmap);
    EXPECT_GT(qBlue(c), 200);
    EXPECT_LT(qRed(c), 60);
    EXPECT_TRUE(QFile::exists(root_ + "/cache/p2"));
}

TEST_F(ThumbPoolTest, WithNothingInTheDesktopCacheTheWorkersProviderDrawsPageZero)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString pdf = threePagePdf();
    const QString wide = picture("wide.png", 400, 200, qRgb(0, 0, 255));
    // The desktop's cache exists, holding a thumbnail of another file only.
    QImage yellow(128, 128, QImage::Format_ARGB32);
    yellow.fill(qRgb(255, 255, 0));
    desktopThumbnail(picture("other.png", 50, 50), yellow);
    // The listing is taken after the foreign thumbnail was written, so a difference at the end can
    // come only from the requests in between.
    const QStringList desktopBefore = QDir(root_ + "/xdg/thumbnails/normal").entryList(QDir::Files);
    const struct {
        QString file;
        int w, h;
        // The page is 200 x 300. Width 128 gives a box of 128 x 128, so the scale is 128/300 and
        // the result 85 x 128. For 90 x 400 the box is 90 x 90 and the page 60 x 90, the height of
        // 400 being ignored. The 400 x 200 picture in 100 x 30 is limited by the height and gives
        // 60 x 30.
        QSize size; // a page fits the width as a square box; a picture the whole request
        QRgb colour;
    } cases[] = {{pdf, 128, 128, QSize(85, 128), qRgb(255, 0, 0)},
                 {pdf, 90, 400, QSize(60, 90), qRgb(255, 0, 0)},
                 {wide, 100, 30, QSize(60, 30), qRgb(0, 0, 255)}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QFileInfo(c.file).fileName().toStdString() + " " + std::to_string(c.w));
        // Each case needs a key of its own. Widths 128 and 90 fall in the same size class, so with
        // a shared key the second PDF request would find the first one's entry.
        const QString key = QStringLiteral("k%1").arg(n++);
        const auto task = process(c.file, c.w, c.h, 0, cache, key);
        ASSERT_EQ(task.Status, S_OK);
        EXPECT_EQ(task.Source, TThumbnailSource::Provider);
        EXPECT_EQ(task.Bitmap.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(task.Bitmap.size(), c.size);
        const QRgb centreColour = centre(task.Bitmap);
        EXPECT_LT(std::abs(qRed(centreColour) - qRed(c.colour)), 30);
        EXPECT_LT(std::abs(qGreen(centreColour) - qGreen(c.colour)), 30);
        EXPECT_LT(std::abs(qBlue(centreColour) - qBlue(c.colour)), 30);
        // Drawn by the program: kept in its cache, as delivered.
        QImage cached;
        ASSERT_TRUE(cache->LoadThumbnail(key, c.w, c.h, cached, c.file));
        EXPECT_EQ(cached.size(), c.size);
        EXPECT_EQ(centre(cached), centre(task.Bitmap));
    }
    // The desktop's cache is only read.
    EXPECT_EQ(QDir(root_ + "/xdg/thumbnails/normal").entryList(QDir::Files), desktopBefore);
}

TEST_F(ThumbPoolTest, APageTheProviderCannotDrawComesFromThePictureClassesFitted)
{
    // The provider opens the file but has no page 7; the file's picture is
    // its first page, fitted to the request and cached as drawn.
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString pdf = threePagePdf();
    const auto task = process(pdf, 100, 100, 7, cache, "p7");
    ASSERT_EQ(task.Status, S_OK);
    EXPECT_EQ(task.Source, TThumbnailSource::Picture);
    EXPECT_EQ(task.Bitmap.format(), QImage::Format_ARGB32_Premultiplied);
    // A 200 x 300 page fitted into 100 x 100 is 66.7 pixels wide, so the width is only bounded
    // here and does not depend on how it is rounded. The height is exact.
    EXPECT_LE(task.Bitmap.width(), 100);
    EXPECT_EQ(task.Bitmap.height(), 100);
    EXPECT_GT(qRed(centre(task.Bitmap)), 200);
    EXPECT_LT(qGreen(centre(task.Bitmap)), 60);
    // The fallback's picture is stored under the key of the page that was asked for, so the failed
    // attempt at page 7 is not repeated.
    EXPECT_EQ(process(pdf, 100, 100, 7, cache, "p7").Source, TThumbnailSource::Cache);
}

TEST_F(ThumbPoolTest, FilesTheProviderRefusesAreNeitherDrawnNorCached)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    const QString locked = root_ + "/files/locked.pdf";
    // The file is encrypted with a user password, which is needed to open it, and the task has no
    // password to give.
    const auto r = runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", threePagePdf(), locked});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString damaged = root_ + "/files/damaged.pdf";
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.7\n1 0 obj << /Type /Catalog >>\nno trailer\n"));
    const QString broken = root_ + "/files/broken.png";
    // The signature is genuine and what follows is not, so a check of the first bytes alone would
    // take this file for a picture.
    ASSERT_TRUE(writeFileBytes(broken, QByteArray("\x89PNG\r\n\x1a\n", 8) + "not a picture"));
    for (const QString& file : {locked, damaged, broken}) {
        SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
        for (const int size : {256, 32}) {
            // The key "x" serves all three files. A record left by the file before does not match
            // the next one, so each file is tried afresh at size 256, and its new record is in
            // place when size 32 is asked.
            const auto task = process(file, size, size, 0, cache, "x");
            EXPECT_NE(task.Source, TThumbnailSource::Provider);
            EXPECT_NE(task.Source, TThumbnailSource::Picture);
            // The type's icon when the theme has one; never kept.
            if (task.Status == S_OK) {
                EXPECT_EQ(task.Source, TThumbnailSource::Icon);
                EXPECT_FALSE(task.Bitmap.isNull());
            } else {
                // Whether the type has an icon depends on the machine's theme. Without one, the
                // task ends with this status and no source has delivered anything.
                EXPECT_EQ(task.Status, E_NOTIMPL);
            }
            EXPECT_FALSE(QFile::exists(cache->FileOf("x", size)));
            // The failure itself is recorded, for the file as it is now.
            EXPECT_TRUE(cache->HasFailure("x", file));
        }
    }
}

TEST_F(ThumbPoolTest, ARecordedRefusalIsAnsweredWithoutOpeningTheFileUntilItChanges)
{
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    // A file no picture class reads, of the size of a blue picture whose
    // bytes replace it later: a refusal answered from the record shows in
    // the icon given for the picture.
    const QByteArray blue = readFileBytes(picture("blue.png", 40, 30, qRgb(0, 0, 255)));
    const QString file = root_ + "/files/refused.png";
    // The junk has exactly as many bytes as the picture that will replace it, so the size cannot
    // give the exchange away.
    ASSERT_TRUE(writeFileBytes(file, QByteArray(blue.size(), 'x')));
    const auto first = process(file, 64, 64, 0, cache, "r");
    EXPECT_NE(first.Source, TThumbnailSource::Provider);
    EXPECT_NE(first.Source, TThumbnailSource::Picture);
    // Records live in a subfolder and carry no size digit, so one record answers for a key at
    // every width.
    EXPECT_EQ(cache->FailureFileOf("r"), root_ + "/cache/fail/r");
    ASSERT_TRUE(cache->HasFailure("r", file));
    EXPECT_FALSE(QFile::exists(cache->FileOf("r", 64)));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root_ + "/cache/fail").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The picture's bytes under the same name, size and time: the record
    // answers, at every size, and the file is not read.
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    ASSERT_TRUE(writeFileBytes(file, blue));
    const timespec same[2] = {{0, UTIME_OMIT}, st.st_mtim};
    // Writing the new bytes changed the modification time. The old one is put back, so the file's
    // name, size and time again equal those in the record.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), same, 0), 0);
    // Width 300 belongs to another size class, for which nothing was asked before. The record must
    // answer there as well.
    for (const int size : {64, 300}) {
        const auto task = process(file, size, size, 0, cache, "r");
        EXPECT_NE(task.Source, TThumbnailSource::Provider) << size;
        EXPECT_NE(task.Source, TThumbnailSource::Picture) << size;
    }

    // A new time: tried again, drawn, cached, and the record is gone.
    const timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), later, 0), 0);
    const auto drawn = process(file, 64, 64, 0, cache, "r");
    ASSERT_EQ(drawn.Status, S_OK);
    EXPECT_EQ(drawn.Source, TThumbnailSource::Provider);
    EXPECT_GT(qBlue(centre(drawn.Bitmap)), 200);
    // A successful drawing removes the record, so the key is not left with both a thumbnail and a
    // failure.
    EXPECT_FALSE(QFile::exists(root_ + "/cache/fail/r"));
    EXPECT_EQ(process(file, 64, 64, 0, cache, "r").Source, TThumbnailSource::Cache);
}

TEST_F(ThumbPoolTest, ARefusalRecordCountsOnlyForTheFileAsItWas)
{
    TThumbnailCache cache(root_ + "/cache/");
    const QString file = picture("f.png", 10, 10);
    const QString other = picture("g.png", 10, 10);
    ASSERT_TRUE(cache.SaveFailure("k", file));
    EXPECT_TRUE(cache.HasFailure("k", file));
    // The two pictures have the same content and size, so the file's name has to be part of the
    // comparison.
    EXPECT_FALSE(cache.HasFailure("k", other));
    EXPECT_FALSE(cache.HasFailure("j", file));
    EXPECT_FALSE(cache.HasFailure("k", root_ + "/files/none.png"));
    // A record describes the file's size and time. A file that does not exist has neither, so
    // saving is refused.
    EXPECT_FALSE(cache.SaveFailure("n", root_ + "/files/none.png"));

    // Another size at the same time, then the same size at another time.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    const QByteArray bytes = readFileBytes(file);
    const timespec same[2] = {{0, UTIME_OMIT}, st.st_mtim};
    // One byte more with the old time put back afterwards: the size is then the one thing that
    // differs.
    ASSERT_TRUE(writeFileBytes(file, bytes + "!"));
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), same, 0), 0);
    EXPECT_FALSE(cache.HasFailure("k", file));
    // With the old bytes and the old time back, the record counts again. A mismatch therefore
    // leaves the record in place and does not delete it.
    ASSERT_TRUE(writeFileBytes(file, bytes));
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), same, 0), 0);
    EXPECT_TRUE(cache.HasFailure("k", file));
    // Flipping the lowest bit moves the time by one nanosecond and keeps it in range: 999999999
    // becomes 999999998, and 0 becomes 1. A comparison in whole seconds would miss this change.
    const timespec newer[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec ^ 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), newer, 0), 0);
    EXPECT_FALSE(cache.HasFailure("k", file));
    // The file has to match its record again, or the misses below would prove nothing about the
    // damaged records.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), same, 0), 0);

    // A record that is no record, or too large to be one, counts for nothing.
    const QString record = cache.FailureFileOf("k");
    const QByteArray good = readFileBytes(record);
    // The last case is the good record with 128 KiB of zeros behind it. It still begins as a valid
    // record, so it has to be turned down for its length.
    for (const QByteArray& bad : {QByteArray("not a png"), good.left(good.size() / 2),
                                  good + QByteArray(128 << 10, '\0')}) {
        ASSERT_TRUE(writeFileBytes(record, bad));
        EXPECT_FALSE(cache.HasFailure("k", file)) << bad.size();
    }
    ASSERT_TRUE(writeFileBytes(record, good));
    EXPECT_TRUE(cache.HasFailure("k", file));

    // Hostile keys name no record; DeleteEntry removes the key's record.
    for (const QString& key : {QString("../k"), QString("a/b"), QString("-k"), QString()}) {
        EXPECT_TRUE(cache.FailureFileOf(key).isEmpty()) << key.toStdString();
        EXPECT_FALSE(cache.SaveFailure(key, file)) << key.toStdString();
    }
    cache.DeleteEntry("k");
    EXPECT_FALSE(QFile::exists(record));
    // The folder for records may stay, but it must be empty: the refused keys wrote nothing and
    // the one record was deleted.
    EXPECT_EQ(QDir(root_ + "/cache/fail").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(ThumbPoolTest, PicturesArriveFittedAndOtherFilesGiveTheirTypeIcon)
{
    const QString big = picture("big.png", 1000, 500, qRgb(10, 200, 10));
    // The 1000 x 500 picture in 120 x 40 is limited by the height, scale 40/500, which gives 80 x
    // 40. No cache is passed, so it has to be drawn.
    const auto p = process(big, 120, 40);
    ASSERT_EQ(p.Status, S_OK);
    EXPECT_EQ(p.Bitmap.size(), QSize(80, 40));
    EXPECT_EQ(p.Bitmap.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_GT(qGreen(centre(p.Bitmap)), 180);
    // A missing file: S_FALSE, nothing delivered.
    const auto missing = process(root_ + "/files/none.pdf", 64, 64);
    EXPECT_EQ(missing.Status, S_FALSE);
    EXPECT_TRUE(missing.Bitmap.isNull());
    // A text file: no drawing of ours and no desktop thumbnail, so its type's icon.
    ASSERT_TRUE(writeFileBytes(root_ + "/files/notes.txt", "some text\n"));
    const auto text = process(root_ + "/files/notes.txt", 48, 48);
    if (text.Status != S_OK)
        GTEST_SKIP() << "the icon theme has no icon for text files";
    EXPECT_EQ(text.Source, TThumbnailSource::Icon);
    EXPECT_FALSE(text.Bitmap.isNull());
}

// ---- Pool --------------------------------------------------------------------------------

struct Done {
    std::vector<TThumbnailTaskPtr> tasks;
    // The handler captures this object and must not outlive it, so the tests declare it before the
    // pool. No lock is needed, because completions arrive in the test's own event loop. The stored
    // pointers keep the tasks alive for the checks.
    TThumbnailDoneEvent handler()
    {
        return [this](const TThumbnailTaskPtr& t) { tasks.push_back(t); };
    }
};

TEST_F(ThumbPoolTest, HeldWorkersServeTheNewestRequestsFirst)
{
    Gate gate;
    Done done;
    // With true the workers stay idle until ReleaseWorkers. A free worker could otherwise take the
    // first request before the others were queued, and the order would depend on timing.
    TGetShellFileThumbnailTaskExecuteThreadPool pool(true);
    for (int i = 0; i < 6; ++i)
        pool.AddTask(std::make_shared<TCustomGetShellFileThumbnailTask>(root_ + QString("/none%1.pdf").arg(i), 32,
                                                                        32, done.handler()));
    EXPECT_EQ(pool.QueuedCount(), 6);
    pool.ReleaseWorkers();
    ASSERT_TRUE(gate.WaitEntered(3));
    auto entered = gate.Entered();
    ASSERT_EQ(entered.size(), 3u); // the three workers are held in the hook
    // The comparison uses sets because the three workers reach the hook in no fixed order. What is
    // certain is which three requests they took: the last ones added.
    EXPECT_EQ(std::set<QString>(entered.begin(), entered.end()),
              (std::set<QString>{root_ + "/none5.pdf", root_ + "/none4.pdf", root_ + "/none3.pdf"}));
    // Six were added and three are with the workers. Those three have left the queue although none
    // of them has finished.
    EXPECT_EQ(pool.QueuedCount(), 3);
    gate.Open();
    ASSERT_TRUE(pumpUntil([&] { return done.tasks.size() == 6; }));
    for (const auto& t : done.tasks)
        EXPECT_EQ(t->Status, S_FALSE); // missing files
}

TEST_F(ThumbPoolTest, CancellingAQueuedTaskFreesItAndItNeverCompletes)
{
    Done done;
    TGetShellFileThumbnailTaskExecuteThreadPool pool(true);
    auto a = std::make_shared<TCustomGetShellFileThumbnailTask>(root_ + "/a.pdf", 32, 32, done.handler());
    auto b = std::make_shared<TCustomGetShellFileThumbnailTask>(root_ + "/b.pdf", 32, 32, done.handler());
    pool.AddTask(a);
    // Three entries are queued for two tasks. Cancelling the first removes both of its entries at
    // once and leaves a count of 1.
    pool.AddTask(a); // duplicates are accepted, and all of them go
    pool.AddTask(b);
    std::weak_ptr<TCustomGetShellFileThumbnailTask> weakA = a;
    pool.CancelTask(a);
    EXPECT_TRUE(a->Cancelled);
    EXPECT_EQ(pool.QueuedCount(), 1);
    a.reset();
    EXPECT_TRUE(weakA.expired()); // the queue holds no reference any more
    pool.ReleaseWorkers();
    ASSERT_TRUE(pumpUntil([&] { return !done.tasks.empty(); }));
    // A missing completion can be shown only after all work is done and all posted events are
    // delivered, so both steps have to come before the count is checked.
    ASSERT_TRUE(pool.WaitUntilIdle(kWaitMs));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(done.tasks.size(), 1u);
    EXPECT_EQ(done.tasks[0], b);
}

TEST_F(ThumbPoolTest, CancellingARunningTaskStillCompletesItWithCancelledSet)
{
    Gate gate;
    Done done;
    TGetShellFileThumbnailTaskExecuteThreadPool pool;
    const QString file = picture("run.png", 50, 50);
    auto t = std::make_shared<TCustomGetShellFileThumbnailTask>(file, 32, 32, done.handler());
    pool.AddTask(t);
    // Waits until a worker has taken the task. Cancelled any earlier, it could still be in the
    // queue and would then be removed without a completion.
    ASSERT_TRUE(gate.WaitEntered(1));
    pool.CancelTask(t);
    t.reset(); // the requester lets go: the worker keeps it alive
    gate.Open();
    ASSERT_TRUE(pumpUntil([&] { return !done.tasks.empty(); }));
    EXPECT_TRUE(done.tasks[0]->Cancelled);
    // Cancelling a running task sets the flag and does not stop the work, so the status is that of
    // a finished thumbnail. A handler has to look at Cancelled to know that the result is no
    // longer wanted.
    EXPECT_EQ(done.tasks[0]->Status, S_OK);
}

TEST_F(ThumbPoolTest, ATaskQueuedTwiceIsProcessedTwiceButNeverByTwoWorkersAtOnce)
{
    Gate gate;
    Done done;
    TGetShellFileThumbnailTaskExecuteThreadPool pool(true);
    auto t = std::make_shared<TCustomGetShellFileThumbnailTask>(picture("twice.png", 30, 30), 32, 32,
                                                                done.handler());
    pool.AddTask(t);
    pool.AddTask(t);
    pool.ReleaseWorkers();
    ASSERT_TRUE(gate.WaitEntered(1));
    // Two idle workers are awake, but the copy waits for the one in progress.
    EXPECT_EQ(pool.QueuedCount(), 1);
    // The worker holding the task is stopped in the hook, so if another one could take the copy,
    // two names would be recorded or the queue would be empty.
    EXPECT_EQ(gate.Entered().size(), 1u);
    gate.Open();
    ASSERT_TRUE(pumpUntil([&] { return done.tasks.size() == 2; }));
    EXPECT_EQ(gate.Entered().size(), 2u);
    // Both completions hand over the same object, so the second run writes its result into the
    // task that the first one already delivered.
    EXPECT_EQ(done.tasks[0], t);
    EXPECT_EQ(done.tasks[1], t);
    EXPECT_EQ(t->Status, S_OK);
}

TEST_F(ThumbPoolTest, DestroyingThePoolDropsCompletionsOnTheirWay)
{
    Done done;
    const QString file = picture("d.png", 20, 20);
    {
        // The inner scope ends the pool before the event loop has run. This thread blocks in
        // WaitUntilIdle and does not process events there, so the completions are still on their
        // way at the closing brace.
        TGetShellFileThumbnailTaskExecuteThreadPool pool;
        for (int i = 0; i < 5; ++i)
            pool.AddTask(std::make_shared<TCustomGetShellFileThumbnailTask>(file, 32, 32, done.handler()));
        // Every completion is posted now, none delivered.
        ASSERT_TRUE(pool.WaitUntilIdle(kWaitMs));
    }
    // Both calls give a surviving completion its chance to arrive. Without them the list would be
    // empty whether or not the pool had dropped anything.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(done.tasks.empty());
}

TEST_F(ThumbPoolTest, ManyTasksWithCancelsAndClearsEndCleanly)
{
    const QString pdf = makePdfFromContent("stress", "0 0 1 rg 0 0 100 100 re f", 100, 100);
    const QString png = picture("s.png", 64, 32);
    auto cache = std::make_shared<TThumbnailCache>(root_ + "/cache/");
    Done done;
    std::vector<TThumbnailTaskPtr> all;
    {
        TGetShellFileThumbnailTaskExecuteThreadPool pool;
        for (int i = 0; i < 200; ++i) {
            // Widths run from 16 to 55, all in one size class, and seven keys are shared by two
            // files. Workers therefore keep meeting and replacing entries made for another file or
            // size.
            auto t = std::make_shared<TCustomGetShellFileThumbnailTask>(i % 2 ? pdf : png, 16 + i % 40, 32,
                                                                        done.handler());
            t->Cache = cache;
            t->CacheKey = QString("k%1").arg(i % 7);
            all.push_back(t);
            pool.AddTask(t);
            // The cancelled task is an older one, except at i = 0 where it is the task just added.
            // It may be queued, running or finished by then, and CancelTask has to cope with each.
            if (i % 9 == 0)
                pool.CancelTask(all[size_t(i / 2)]);
            // Clears after tasks 49, 99, 149 and 199, so the last one falls right after the final
            // task of this loop.
            if (i % 50 == 49)
                pool.Clear();
        }
        // Adds task objects that were used before, some of them cancelled, cleared or finished.
        // With no Clear after them, they also make sure that some completions arrive.
        for (int i = 0; i < 30; ++i)
            pool.AddTask(all[size_t(i)]);
        ASSERT_TRUE(pool.WaitUntilIdle(kWaitMs));
        // The completions are delivered while the pool still exists, since destroying it would
        // drop them.
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_FALSE(done.tasks.empty());
    // How many tasks finish depends on timing, so just the status of each delivered one is
    // checked.
    for (const auto& t : done.tasks)
        EXPECT_TRUE(t->Status == S_OK || t->Status == S_FALSE);
}

// ---- Image list -----------------------------------------------------------------------

TEST_F(ThumbPoolTest, AFileAskedTwiceIsRequestedOnceAndAFailureWaitsForClear)
{
    TShellFileThumbnailImageList list(96, 96);
    const QString file = picture("twice.png", 300, 100);
    const QString missing = root_ + "/files/missing.pdf";
    std::vector<std::pair<int, QVariant>> added;
    QObject::connect(&list, &TShellFileThumbnailImageList::OnThumbnailAdded,
                     [&](int index, const QVariant& data) { added.emplace_back(index, data); });
    // The second argument is the caller's own data and comes back with the signal. The next call
    // asks for the same file with 8 and adds no request, so the signal carries the 7 of the first
    // call.
    EXPECT_EQ(list.GetThumbnailIndex(file, 7), -1);
    EXPECT_EQ(list.GetThumbnailIndex(file.toUpper() == file ? file : file, 8), -1);
    EXPECT_EQ(list.GetThumbnailIndex(missing), -1);
    EXPECT_EQ(list.RequestCount(), 2);
    ASSERT_TRUE(pumpUntil([&] { return !added.empty(); }));
    // The missing file has to be finished too before the signals are counted, or its failure could
    // still be under way when one signal is found.
    ASSERT_TRUE(list.Pool()->WaitUntilIdle(kWaitMs));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, 0);
    EXPECT_EQ(added[0].second.toInt(), 7);
    EXPECT_EQ(list.GetThumbnailIndex(file), 0);
    EXPECT_EQ(list.GetThumbnailIndex(missing), -1);
    // The finished picture answers from the list, and the failed file is remembered as failed.
    // Neither lookup adds a request.
    EXPECT_EQ(list.RequestCount(), 2);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Image(0).size(), QSize(96, 96));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear forgets failures along with images, so the missing file is asked for again. The
    // request count itself is not reset and goes from 2 to 3.
    EXPECT_EQ(list.GetThumbnailIndex(missing), -1);
    EXPECT_EQ(list.RequestCount(), 3);
}

TEST_F(ThumbPoolTest, NamesDifferingOnlyInCaseAreOneEntry)
{
    TShellFileThumbnailImageList list(32, 32);
    // Held workers keep both lookups in the state where the first request is still open, so the
    // second name has to be matched against a pending entry.
    list.SetHoldWorkers(true);
    EXPECT_EQ(list.GetThumbnailIndex(root_ + "/Doc.PDF"), -1);
    EXPECT_EQ(list.GetThumbnailIndex(root_ + "/doc.pdf"), -1);
    // On a file system that tells case apart, these could be two files. The list still treats them
    // as one and requests the first name it was given.
    EXPECT_EQ(list.RequestCount(), 1);
}

TEST_F(ThumbPoolTest, AWideThumbnailIsFittedAndCentredOnTransparency)
{
    QImage wide(300, 100, QImage::Format_ARGB32_Premultiplied);
    wide.fill(qRgb(255, 0, 0));
    const QImage image = TShellFileThumbnailImageList::FitThumbnail(wide, 96, 96);
    ASSERT_EQ(image.size(), QSize(96, 96));
    // 96 x 32 at (0, 32): transparent above and below, a frame ring, red inside.
    EXPECT_EQ(qAlpha(image.pixel(48, 31)), 0);
    EXPECT_EQ(qAlpha(image.pixel(48, 64)), 0);
    EXPECT_EQ(qAlpha(image.pixel(48, 32)), 128);
    EXPECT_EQ(qAlpha(image.pixel(48, 63)), 128);
    EXPECT_EQ(image.pixel(48, 48), qRgb(255, 0, 0));
    // The pixel right beside the outermost column is already full red, so the half-transparent
    // frame is one pixel wide and lies on the picture's own edge.
    EXPECT_EQ(image.pixel(1, 48), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(0, 48)), 128);
    // Small pictures are never enlarged.
    QImage small(10, 20, QImage::Format_ARGB32_Premultiplied);
    small.fill(qRgb(0, 0, 255));
    const QImage s = TShellFileThumbnailImageList::FitThumbnail(small, 96, 96);
    // The 10 x 20 picture keeps its size and is centred: (96 - 10) / 2 = 43 from the left and (96
    // - 20) / 2 = 38 from the top, so (48, 48) lies inside it.
    EXPECT_EQ(qAlpha(s.pixel(48, 48)), 255);
    EXPECT_EQ(qAlpha(s.pixel(42, 48)), 0);  // left of the 10 pixel wide picture at 43..52
    EXPECT_EQ(qAlpha(s.pixel(53, 48)), 0);
}

TEST_F(ThumbPoolTest, ClearWhileThreeRunLetsNoCompletionReachTheList)
{
    Gate gate;
    TShellFileThumbnailImageList list(64, 64);
    int changes = 0, added = 0;
    QObject::connect(&list, &TShellFileThumbnailImageList::Changed, [&] { ++changes; });
    list.SetHoldWorkers(true);
    // Five requests for three workers leave two in the queue, so the Clear below meets running and
    // waiting tasks together.
    for (int i = 0; i < 5; ++i)
        list.GetThumbnailIndex(picture(QString("c%1.png").arg(i), 40, 40));
    list.Pool()->ReleaseWorkers();
    ASSERT_TRUE(gate.WaitEntered(3));
    // The three running tasks cannot be taken back and will still finish. Clear has to cut them
    // off from the list as well as empty the queue.
    list.Clear();
    EXPECT_EQ(list.Pool()->QueuedCount(), 0);
    gate.Open();
    ASSERT_TRUE(list.Pool()->WaitUntilIdle(kWaitMs));
    // The workers are idle and their completions would be posted by now. Running the loop gives
    // them the chance to reach the list before it is found empty.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(added, 0);
    // Asked again after Clear: requested anew and delivered.
    list.GetThumbnailIndex(root_ + "/files/c0.png");
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));
    EXPECT_EQ(list.Count(), 1);
}

} // namespace

namespace {

// ---- The probe -----------------------------------------------------------------------------

TEST_F(ThumbPoolTest, TheProbeReportsEachCompletionAndUsesTheReadersKey)
{
    const QString a = picture("a.png", 400, 100, qRgb(250, 0, 0));
    const QString b = picture("b.png", 100, 400, qRgb(0, 0, 250));
    const QString cancelled = picture("c.png", 50, 50);
    const QString cacheDir = root_ + "/pc";
    // "--cancel 1" refers to the position in the file list, counted from 0, so it means the second
    // file. The output images are numbered the same way, which leaves a gap at 1.png.
    const QStringList args = {"thumbpool", a,      cancelled,         b,        "--size", "128", "96", "--cache",
                              cacheDir,    "--out", root_ + "/out", "--cancel", "1", "--hold-workers"};
    // An ASSERT inside this lambda returns from the lambda alone, so the rest of the test still
    // runs after a failed probe call.
    const auto run = [&](const char* source) {
        const auto r = runProcess(probePath(), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
        // Completions may come in any order, so the files are collected in a set. The cancelled
        // file was still held in the queue and gets no line.
        std::set<QString> seen;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            seen.insert(o["file"].toString());
            EXPECT_EQ(o["status"].toString(), "0x00000000");
            EXPECT_EQ(o["source"].toString(), source);
            EXPECT_FALSE(o["cancelled"].toBool());
            EXPECT_EQ(o["page"].toInt(), 0);
            // Pictures fit the whole request, 128 x 96.
            const QSize size(o["width"].toInt(), o["height"].toInt());
            // In 128 x 96, the 400 x 100 picture is limited by its width and gives 128 x 32. The
            // 100 x 400 one is limited by its height and gives 24 x 96.
            EXPECT_EQ(size, o["file"].toString() == a ? QSize(128, 32) : QSize(24, 96)) << line.toStdString();
        }
        EXPECT_EQ(seen, (std::set<QString>{a, b}));
        EXPECT_TRUE(QFile::exists(root_ + "/out/0.png"));
        EXPECT_FALSE(QFile::exists(root_ + "/out/1.png"));
        EXPECT_TRUE(QFile::exists(root_ + "/out/2.png"));
    };
    run("provider");
    // The entries carry the reader's key: MD5 of the lower-cased name and the page.
    const auto key = [](const QString& f) {
        // The page number follows the name directly, so "0" stands for the page the probe uses
        // here. Files whose names differ only in case get the same key.
        return QString(QCryptographicHash::hash(f.toLower().toUtf8() + "0", QCryptographicHash::Md5).toHex());
    };
    EXPECT_TRUE(QFile::exists(cacheDir + "/" + key(a)));
    EXPECT_TRUE(QFile::exists(cacheDir + "/" + key(b)));
    EXPECT_FALSE(QFile::exists(cacheDir + "/" + key(cancelled)));
    // The images of the first run are removed so that those found after the second run must have
    // been written from cache entries.
    QDir(root_ + "/out").removeRecursively();
    run("cache");
    // Deleting the entry through the probe makes it drawn again.
    ASSERT_EQ(runProcess(probePath(), {"thumbpool", "delete", cacheDir + "/", key(a)}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(cacheDir + "/" + key(a)));
    // Deleting is by key, so the other file's entry has to survive it.
    EXPECT_TRUE(QFile::exists(cacheDir + "/" + key(b)));
    // The first size class has no digit, and the probe prints "none" for it.
    for (const auto& [width, digit] : std::vector<std::pair<QString, QByteArray>>{
             {"256", "none"}, {"257", "1"}, {"1280", "2"}, {"1281", "3"}, {"2560", "4"}}) {
        const auto r = runProcess(probePath(), {"thumbpool", "class", width});
        EXPECT_EQ(r.out.trimmed(), digit) << width.toStdString();
    }
}

TEST_F(ThumbPoolTest, TheProbesImageListAsksOnceAndWritesItsImages)
{
    const QString a = picture("wide.png", 300, 100, qRgb(250, 0, 0));
    const QString missing = root_ + "/files/missing.pdf";
    const auto r = runProcess(probePath(), {"thumblist", "96", "96", a, missing, "--out", root_ + "/list"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // The lines follow the order of the arguments. The picture gets index 0, and the missing file
    // ends with -1 because nothing was added for it.
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object()["index"].toInt(), 0);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["index"].toInt(), -1);
    // The image is named after its index in the list, so the file that failed leaves no image
    // behind.
    const QImage image(root_ + "/list/0.png");
    ASSERT_EQ(image.size(), QSize(96, 96));
    // The 300 x 100 picture becomes 96 x 32 and fills rows 32 to 63, so row 10 lies in the
    // transparent margin and row 48 inside the picture.
    EXPECT_EQ(qAlpha(image.pixel(48, 10)), 0);
    EXPECT_EQ(image.pixel(48, 48), qRgb(250, 0, 0));
    EXPECT_FALSE(QFile::exists(root_ + "/list/1.png"));
}

} // namespace
