// The thumbnail thread: the order and content of what reaches the window
// (counts, thumbnails, progress, completion) from stand-in sources in
// process, its placement arithmetic, its stop and abandon paths; and through
// the probe on real files, judged by pdfimages and ImageMagick.

#include "ExtractImagesFixtures.h"

#include "tools/extractimages/GetImagesThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::extractimages;
using namespace tessivo::test;
using namespace tessivo::test::extractimages;

namespace {

// A source of candidates given by their Select results and sizes; decoding
// may block until released.
class StandIn : public imaging::TImagesDecoder {
public:
    struct Candidate {
        // What Select returns for this candidate: 1 for an image, 0 for one that is rejected, -1
        // for something that is no image. Only candidates with 1 should reach DecodeToBitmap, so
        // the size does not matter for the others.
        int select = 1;
        QSize size{40, 20};
    };
    explicit StandIn(std::vector<Candidate> candidates)
        : TImagesDecoder(QStringLiteral("stand-in"), QString(), true), candidates_(std::move(candidates))
    {
        // No file stands behind this source, so there is nothing to load and it declares itself
        // ready at once.
        Ready = true;
    }
    // The counter is static and runs on through the tests, so a test has to compare it with the
    // value it had before and not with a fixed number.
    ~StandIn() override { ++destroyed; }
    int GetCount() override { return int(candidates_.size()); }
    // Acquire and Release only count here and never free the object, whose life is governed by its
    // shared pointers. The count must be back at 0 when the thread is done.
    void Acquire() override { ++RefCount; }
    void Release() override { --RefCount; }
    QString GetDescription() override { return QStringLiteral("image %1").arg(CurrentIndex); }
    int Select(int index, bool) override
    {
        // GetDescription reads CurrentIndex, so a candidate has to be selected before it is
        // decoded, or its thumbnail would carry the text of another one.
        CurrentIndex = index;
        return candidates_.at(size_t(index)).select;
    }
    int DecodeToBitmap(QImage& bitmap, int index, bool, QString& description) override
    {
        // The arrival is reported before the wait for the gate. The other way round, a test that
        // waits for entered before it opens the gate would hang.
        if (entered)
            entered->release();
        if (block)
            block->acquire();
        const QSize s = candidates_.at(size_t(index)).size;
        bitmap = QImage(s, QImage::Format_RGB32);
        bitmap.fill(Qt::red);
        description = GetDescription();
        return 1;
    }
    // Both semaphores belong to the test and must outlive the thread's use of them. While they are
    // null, decoding neither reports nor waits.
    QSemaphore* block = nullptr;
    QSemaphore* entered = nullptr;
    static inline int destroyed = 0;

private:
    std::vector<Candidate> candidates_;
};

// The queued calls of the thread need an application's event loop.
class ThumbsThread : public ::testing::Test {
protected:
    // Each test gets a fresh application, and TearDown destroys it while the arguments below are
    // still there.
    void SetUp() override { app = std::make_unique<QCoreApplication>(argc, argv); }
    void TearDown() override { app.reset(); }
    // QCoreApplication takes argc by reference and keeps using both arguments as long as it lives,
    // so they are members and not locals of SetUp.
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

// The lists numbers, rects, thumbs and infos run in parallel, one entry for each thumbnail. The
// field order alone tells how the different kinds of report were interleaved, and done stays at -1
// if no completion arrives.
struct Received {
    QList<int> counts;
    QList<int> numbers;
    QList<QRect> rects;
    QList<QImage> thumbs;
    QStringList infos;
    QList<int> progress;
    int done = -1;
    QStringList order; // "count", "thumb", "progress", "done"
};

// This is the rule by which the thread announces entries to the window. Pages are announced in
// full. For images the first announcement is a third of the candidates, held between 1 and 100: 2
// give 1, 16 give 5, 300 give 100.
TGetImagesThread::TCountRule windowRule(bool pages)
{
    return [pages](int announced, int total) {
        if (announced == 0)
            return pages ? total : std::min(100, std::max(1, total / 3));
        // The total is not looked at here, so an announcement may go beyond it: after 1 comes 11,
        // even with only four candidates.
        return announced + 10;
    };
}

// Runs a thread over source to its end and collects what reached this
// (the GUI) thread.
Received runThread(std::shared_ptr<imaging::TImagesDecoder> source, int size, bool pages,
                   std::shared_ptr<imaging::TImagesDecoder>* left = nullptr)
{
    Received r;
    auto thread = std::make_unique<TGetImagesThread>(std::move(source), std::make_shared<QRecursiveMutex>(), false,
                                                     Qt::white, size);
    // The rule is set before the thread starts, as the thread works with it from its first
    // announcement on.
    thread->CountRule = windowRule(pages);
    QEventLoop loop;
    // The loop object serves as context and lives in this thread. The thread's signals are
    // therefore queued and the handlers run here, inside loop.exec(), so the results need no lock.
    QObject::connect(thread.get(), &TGetImagesThread::OnCount, &loop, [&](int a, int) {
        r.counts << a;
        r.order << "count";
    });
    QObject::connect(thread.get(), &TGetImagesThread::OnThumbnail, &loop,
                     [&](const QImage& t, const QString& info, int, int index, const QRect& rect) {
                         r.thumbs << t;
                         r.numbers << index;
                         r.rects << rect;
                         r.infos << info;
                         r.order << "thumb";
                     });
    QObject::connect(thread.get(), &TGetImagesThread::OnProgress, &loop, [&](int i) {
        r.progress << i;
        r.order << "progress";
    });
    // Queued calls arrive in the order they were sent, so whatever the thread reported before its
    // completion has been collected when the loop quits.
    QObject::connect(thread.get(), &TGetImagesThread::OnDone, &loop, [&](int d) {
        r.done = d;
        r.order << "done";
        loop.quit();
    });
    // The connections have to exist by now, or the first reports would be lost.
    thread->start();
    loop.exec();
    // The end of the loop only means that the completion arrived. The thread itself must have
    // ended before its decoder is read and before the unique pointer destroys it.
    EXPECT_EQ(thread->WaitForEnd(true), 0);
    if (left)
        *left = thread->Decoder();
    return r;
}

TEST_F(ThumbsThread, PlacementFitsIntoTheBoxWithIntegerArithmetic)
{
    // The box is the thumbnail's size less a margin of 4 on each side, so 96 leaves 88. For 400 x
    // 200 the width becomes 88 and the height 200 * 88 / 400 = 44, placed at (96 - 88) / 2 = 4 and
    // (96 - 44) / 2 = 26.
    const struct {
        int w, h, size;
        QRect rect;
    } cases[] = {
        {40, 20, 96, {28, 38, 40, 20}},   // fits: unscaled, centred
        {400, 200, 96, {4, 26, 88, 44}},  // the longer side becomes 88
        {200, 400, 96, {26, 4, 44, 88}},
        {88, 88, 96, {4, 4, 88, 88}},     // exactly the box
        {1000, 3, 96, {4, 48, 88, 0}},    // the short side rounds down to nothing
        {301, 7, 128, {4, 63, 120, 2}},   // 7 * 120 / 301 = 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 in %3").arg(c.w).arg(c.h).arg(c.size).toStdString());
        EXPECT_EQ(ThumbnailPlacement(c.w, c.h, c.size), c.rect);
    }
}

TEST_F(ThumbsThread, DrawsEachImageCentredOnTheBackground)
{
    // A red 40 x 20 image stays 40 x 20 in the middle; 400 x 200 becomes 88 x 44.
    for (const QSize size : {QSize(40, 20), QSize(400, 200)}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        QRect placed;
        // The image is one plain colour, so scaling it yields no mixed shades and the pixels can
        // be compared exactly with red and white.
        const QImage thumb = DrawThumbnail(image, 96, Qt::white, false, &placed);
        ASSERT_EQ(thumb.size(), QSize(96, 96));
        int red = 0, white = 0;
        QRect bounds;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const QColor c = thumb.pixelColor(x, y);
                if (c == QColor(Qt::red)) {
                    ++red;
                    // An empty rectangle united with a pixel gives that pixel, so the bounds need
                    // no first value. They grow to the smallest rectangle around the red found so
                    // far.
                    bounds |= QRect(x, y, 1, 1);
                } else if (c == QColor(Qt::white)) {
                    ++white;
                }
            }
        // The three checks work together: the red lies within the reported rectangle and reaches
        // its edges, fills it without holes (40 * 20 = 800 pixels for the small image), and what
        // remains is background only.
        EXPECT_EQ(bounds, placed);
        EXPECT_EQ(red, placed.width() * placed.height());
        EXPECT_EQ(red + white, 96 * 96);
    }
}

TEST_F(ThumbsThread, ReportsInOrderAndSkipsWhatIsNoImage)
{
    // Candidates: not an image, an image, one Select rejects, a large image.
    auto source = std::make_shared<StandIn>(std::vector<StandIn::Candidate>{
        {-1, {}}, {1, {40, 20}}, {0, {40, 1}}, {1, {400, 200}}});
    std::shared_ptr<imaging::TImagesDecoder> left;
    const Received r = runThread(source, 96, false, &left);
    // The completion carries the number of images drawn, 2 of the 4 candidates, while the numbers
    // of the thumbnails are candidate indexes and so have gaps.
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(r.numbers, (QList<int>{1, 3}));
    EXPECT_EQ(r.rects, (QList<QRect>{{28, 38, 40, 20}, {4, 26, 88, 44}}));
    EXPECT_EQ(r.infos, (QStringList{"image 1", "image 3"}));
    // One announcement (4 / 3 = 1 entry), then one more for the second image.
    EXPECT_EQ(r.counts, (QList<int>{1, 11}));
    // Candidate 0 yields only progress, 1 a thumbnail and then progress, 2 again only progress.
    // Candidate 3 is the second image and exceeds the one entry announced, so a new count comes
    // before its thumbnail: the window must have the entry before the picture for it.
    EXPECT_EQ(r.order, (QStringList{"count", "progress", "thumb", "progress", "progress", "count", "thumb",
                                    "progress", "done"}));
    EXPECT_EQ(r.progress, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(left, source) << "a source with images is kept";
    EXPECT_EQ(source->RefCount, 0) << "every Acquire of the thread is given back";
}

TEST_F(ThumbsThread, ASourceWithoutImagesEndsWithNoneAndIsDropped)
{
    auto source = std::make_shared<StandIn>(std::vector<StandIn::Candidate>{{-1, {}}, {0, {1, 1}}});
    // The pointer starts out set, so a null at the end proves that the thread gave up its source
    // and not merely that nothing was written here.
    std::shared_ptr<imaging::TImagesDecoder> left = source;
    const Received r = runThread(source, 96, false, &left);
    EXPECT_EQ(r.done, 0);
    EXPECT_TRUE(r.thumbs.isEmpty());
    EXPECT_EQ(left, nullptr);
}

TEST_F(ThumbsThread, ThreeHundredImagesAnnounceAHundredThenTenMore)
{
    auto source = std::make_shared<StandIn>(std::vector<StandIn::Candidate>(300, {1, {4, 4}}));
    const Received r = runThread(source, 50, false);
    QList<int> expected;
    // The count rises only when an image would no longer fit: the 101st brings 110, the 291st
    // brings 300. With exactly 300 images there is no 310.
    for (int n = 100; n <= 300; n += 10)
        expected << n;
    EXPECT_EQ(r.counts, expected);
    EXPECT_EQ(r.done, 300);
    // Rendered pages are all announced at once.
    auto pages = std::make_shared<StandIn>(std::vector<StandIn::Candidate>(30, {1, {4, 4}}));
    EXPECT_EQ(runThread(pages, 50, true).counts, (QList<int>{30}));
}

TEST_F(ThumbsThread, AThreadThatOutlivesItsWaitKeepsItsSourceAndFreesItself)
{
    // Both semaphores start empty, so the first decode stops at the gate until the test opens it.
    QSemaphore gate, entered;
    auto source = std::make_shared<StandIn>(std::vector<StandIn::Candidate>(3, {1, {10, 10}}));
    source->block = &gate;
    source->entered = &entered;
    const int destroyedBefore = StandIn::destroyed;
    // A plain pointer is needed, because the thread deletes itself once it is abandoned and an
    // owning pointer would delete it a second time.
    auto* thread = new TGetImagesThread(source, std::make_shared<QRecursiveMutex>(), false, Qt::white, 64);
    int reports = 0;
    // The receiver lives in this thread, so reports to it are queued and are delivered only when
    // events are processed here.
    QObject receiver;
    QObject::connect(thread, &TGetImagesThread::OnThumbnail, &receiver, [&] { ++reports; });
    QObject::connect(thread, &TGetImagesThread::OnDone, &receiver, [&] { ++reports; });
    QPointer<TGetImagesThread> watch(thread);
    thread->start();
    // From here on the thread is known to be inside the decode. Without this wait it could see the
    // request to stop before it had begun, and would then end in time.
    entered.acquire();
    // The window lets go of its share while the decode is stuck.
    source.reset();
    thread->Terminate();
    // The stop request cannot take effect while the decode is held at the gate, so the wait has to
    // run out.
    EXPECT_EQ(thread->WaitForEnd(false), WaitTimedOut);
    thread->Abandon();
    EXPECT_EQ(StandIn::destroyed, destroyedBefore) << "the source lives while the thread runs";
    // Three permits cover the three candidates, so the thread could not get stuck again even if it
    // went on to the next ones.
    gate.release(3);
    QEventLoop loop;
    QTimer poll;
    // The guarded pointer turns null when the thread object is gone, and the timer looks for that.
    // Running a loop meanwhile also lets a deletion that was posted to this thread take place.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!watch)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(StandIn::destroyed, destroyedBefore + 1) << "the last share went with the thread";
    // Reports still in the queue would be delivered now, so the zero below means that there were
    // none and not that they were waiting.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reports, 0) << "nothing of an abandoned thread reaches the window";
}

// ---- real files through the probe --------------------------------------------------

class ThumbsProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfimages");
        TESSIVO_REQUIRE_TOOL("convert");
        TESSIVO_REQUIRE_TOOL("compare");
        dir = testTempDir();
    }
    QString dir;
};

TEST_F(ThumbsProbe, ThumbnailsAreThoseOfTheImagesPdfimagesFinds)
{
    const QList<ImageSpec> specs{{40, 20, false}, {300, 150, true}, {120, 240, false}, {2, 1, false}};
    QList<int> objects;
    const QString pdf = dir + "/images.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, imagesPdf(specs, &objects)));
    QDir().mkpath(dir + "/thumbs");
    const ProcessResult r = runProbe({"thumbs", pdf, "--size", "96", "--write", dir + "/thumbs"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The probe prints one JSON line for each thumbnail and a last one that sums up the run. The
    // loops below therefore stop one line short of the end.
    const auto lines = probeJsonLines(r.out);
    ASSERT_FALSE(lines.empty());

    // The distinct object numbers pdfimages lists, but for the image one
    // pixel high, which the source rejects: skipped without counting.
    const ProcessResult list = runProcess("pdfimages", {"-list", pdf});
    QSet<int> listed;
    // The first two lines are the table's heading. Counted from 0, column 4 is the height and
    // column 10 the object number, and the check on the number of columns also drops the empty
    // piece after the last line break.
    for (const QByteArray& line : list.out.split('\n').mid(2))
        if (const QList<QByteArray> f = line.simplified().split(' '); f.size() > 10 && f[4].toInt() > 1)
            listed.insert(f[10].toInt());
    ASSERT_EQ(listed.size(), 3) << list.out.toStdString();
    QSet<int> numbers;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        numbers.insert(lines[i].value("number").toInt());
    EXPECT_EQ(numbers, listed);
    EXPECT_FALSE(numbers.contains(objects[3]));
    EXPECT_EQ(int(lines.size()) - 1, listed.size());
    EXPECT_EQ(lines.back().value("done").toInt(), listed.size());
    EXPECT_EQ(lines.back().value("counts").toArray(), QJsonArray{5})
        << "16 object numbers: a third is 5, enough for four images";

    // Each thumbnail's picture is pdfimages' image resized as ImageMagick does.
    ASSERT_EQ(runProcess("pdfimages", {"-png", pdf, dir + "/pi"}).exitCode, 0);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const QJsonArray rect = lines[i].value("rect").toArray();
        const int n = lines[i].value("number").toInt();
        SCOPED_TRACE(n);
        // The position in objects doubles as the number in pdfimages' file name, as both follow
        // the order in which the images were specified: the third image is pi-002.png.
        const int at = objects.indexOf(n);
        ASSERT_GE(at, 0);
        const QString oracle = dir + QStringLiteral("/pi-%1.png").arg(at, 3, 10, QLatin1Char('0'));
        const QString want = dir + QStringLiteral("/want-%1.png").arg(n);
        const QString got = dir + QStringLiteral("/got-%1.png").arg(n);
        // The exclamation mark makes convert take exactly this size instead of keeping the
        // proportions, so rounding there cannot give a picture one pixel off the thumbnail's.
        const QString geometry = QStringLiteral("%1x%2!").arg(rect[2].toInt()).arg(rect[3].toInt());
        ASSERT_EQ(runProcess("convert", {oracle, "-resize", geometry, want}).exitCode, 0);
        // Width and height come first and then the offset, while the rectangle has the offset
        // first. The 40 x 20 image placed at 28, 38 gives 40x20+28+38.
        const QString crop = QStringLiteral("%1x%2+%3+%4")
                                 .arg(rect[2].toInt()).arg(rect[3].toInt()).arg(rect[0].toInt()).arg(rect[1].toInt());
        // Cropping keeps the place on the old canvas, which +repage removes so that both pictures
        // start at the same corner.
        ASSERT_EQ(runProcess("convert", {dir + QStringLiteral("/thumbs/%1.png").arg(n), "-crop", crop, "+repage",
                                         "-alpha", "off", got}).exitCode, 0);
        // The exit code is not checked, because compare also reports mere differences through it.
        // The count of differing pixels is read from its error output, and one in twenty is
        // allowed: 40 of the 800 in a 40 x 20 picture.
        const ProcessResult cmp = runProcess("compare", {"-metric", "AE", "-fuzz", "10%", want, got, "null:"});
        bool ok = false;
        const double differing = cmp.err.trimmed().split(' ').value(0).toDouble(&ok);
        // A text that is no number converts to 0 as well, which would pass as a perfect match, so
        // the flag is checked first.
        ASSERT_TRUE(ok) << cmp.err.toStdString();
        // A few edge pixels may differ between the two smoothing filters.
        EXPECT_LE(differing, rect[2].toInt() * rect[3].toInt() / 20.0) << cmp.err.toStdString();
    }
}

TEST_F(ThumbsProbe, APdfWithoutImagesEndsWithNoneAndDropsItsSource)
{
    const QString pdf = dir + "/blank.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, BlankPagesPdf(2)));
    const ProcessResult r = runProbe({"thumbs", pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    // The file has objects but none is an image, so only the summary line is printed.
    ASSERT_EQ(lines.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(lines[0].value("done").toInt(), 0);
    EXPECT_TRUE(lines[0].value("dropped").toBool());
}

TEST_F(ThumbsProbe, PagesAreRenderedAndAllAnnounced)
{
    const QString pdf = dir + "/pages.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, imagesPdf({{60, 30, false}, {30, 60, false}, {50, 50, true}})));
    // With --pages the candidates are the pages themselves, so the numbers are page indexes from 0
    // and not object numbers.
    const ProcessResult r = runProbe({"thumbs", pdf, "--pages", "--size", "64"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    // Three thumbnails and the summary make four lines. The single count of 3 shows that no later
    // announcement followed.
    ASSERT_EQ(lines.size(), 4u) << r.out.toStdString();
    EXPECT_EQ(lines.back().value("counts").toArray(), QJsonArray{3});
    EXPECT_EQ(lines.back().value("done").toInt(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[size_t(i)].value("number").toInt(), i);
}

} // namespace
