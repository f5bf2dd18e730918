// The finder's left viewer on a screen (run under xvfb-run): a group of two
// copies of a corpus document, the first focused; the screen, grabbed as a
// person sees it, shows in the viewer's page rectangle what mutool draws of
// page 1 at that size. After the window closes no viewer process is left.

#include "../readerpdf/PixelCompare.h"
#include "../ui/UiTestSupport.h"

#include "core/ui/WindowDriver.h"
#include "reader/form/ReaderForm.h"
#include "reader/panels/QuorReaders.h"
#include "tools/findduplicates/FindDuplicatesForm.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessivo;
using namespace tessivo::findduplicates;

namespace {

TEST(FindDuplicatesScreen, LeftViewerShowsWhatMutoolDraws)
{
    const QString source = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("encrypted-with-images.pdf"));
    if (const QString why = test::screenCheckUnavailable(source); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The window on the display's own platform.
    qunsetenv("QT_QPA_PLATFORM");
    test::ensureApplication();
    const QString dir = test::testTempDir() + "/screen";
    QDir().mkpath(dir);
    const QString one = dir + "/one.pdf", two = dir + "/two.pdf";
    ASSERT_TRUE(test::writeFileBytes(one, test::readFileBytes(source)));
    ASSERT_TRUE(test::writeFileBytes(two, test::readFileBytes(source)));
    {
        auto form = std::make_unique<TFindDuplicatesForm>();
        ASSERT_TRUE(form->SetFiles({{one, nullptr}, {two, nullptr}}));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->property("busy").toBool(); }, 120000));
        ASSERT_EQ(form->Groups().size(), 1u);
        form->SetViewerPanelWidth(560);
        QString error;
        ASSERT_TRUE(TWindowDriver::RunStep(form.get(), {{"focus", one}}, error)) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ViewerFile(0) == one; }, 20000));
        reader::TDocumentReaderForm* viewer = form->ViewerManager(0)->BuiltinReader();
        ASSERT_NE(viewer, nullptr);
        // The layout's screen rectangles are in the view's client area.
        QWidget* view = viewer->Reader() ? viewer->Reader()->viewport() : nullptr;
        ASSERT_NE(view, nullptr);
        // The page laid out and drawn.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return viewer->Reader()->PageCount() > 0 && !viewer->Reader()->PageLayout(0).ScreenRect.isEmpty(); }, 30000));
        double difference = 1;
        for (int attempt = 0; attempt < 5 && difference >= 0.025; ++attempt) {
            QTest::qWait(1500);
            const QRect rect = viewer->Reader()->PageLayout(0).ScreenRect.translated(view->mapToGlobal(QPoint(0, 0)));
            const QRect client(view->mapToGlobal(QPoint(0, 0)), view->size());
            ASSERT_GT(client.intersected(rect).height(), 200);
            const QString shot = dir + "/screen.png";
            const test::ProcessResult grab = test::runProcess("import", {"-window", "root", shot});
            ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();
            difference = test::screenPageDifference(source, 1, rect, client, shot, dir);
        }
        // The engines scale the pictures a little differently at their edges;
        // a grab one pixel off differs by about 6 %.
        EXPECT_LT(difference, 0.025);
    }
    // No viewer process outlives the window.
    const test::ProcessResult children = test::runProcess("pgrep", {"-P", QString::number(getpid())});
    EXPECT_EQ(children.out.trimmed(), QByteArray()) << children.out.toStdString();
}

} // namespace
