// Eight threads rendering pages of different documents at once: every bitmap
// must equal the one rendered alone. Also run under ThreadSanitizer.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <latch>
#include <thread>

using namespace tessivo::imaging;
using namespace tessivo::test;

// Makes eight PDFs that differ in size, rotation and drawing, renders each one alone as the
// reference, then has eight threads render them together and compare. Every thread has its own
// renderer and its own file, and reads the references without changing them. Mismatches are
// counted per thread and judged after all have joined.
TEST(RenderThreads, EightThreadsRenderDifferentDocumentsCorrectly)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        PageSpec spec{QStringLiteral("thread%1").arg(i), 200.0 + 10 * i, 300.0 - 7 * i};
        spec.rotate = 90 * (i % 4);
        spec.content = QStringLiteral("%%Font F1 Helvetica\n%1 0 %2 rg 10 10 %3 50 re f\n"
                                      "0 g BT /F1 20 Tf 20 100 Td (Page %4) Tj ET\n")
                           .arg(i % 2)
                           .arg(1 - i % 2)
                           .arg(20 + 15 * i)
                           .arg(i);
        files << makePdf(spec);
        ASSERT_FALSE(files.last().isEmpty());
    }
    // References rendered one at a time.
    std::vector<QImage> expected;
    for (const QString& f : files)
        expected.push_back(ourRender(f, 0, 96));

    constexpr int Rounds = 6;
    // Holds every thread until the eighth arrives, so that the first loads compete as well as the
    // renders.
    std::latch start(8);
    // Each thread writes its own element, so the counts need no lock; with vector<bool> neighbours
    // would share a byte and race.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            TpdfiumPageRender render;
            start.arrive_and_wait();
            for (int round = 0; round < Rounds; ++round) {
                // Reopen now and then, so that opening and closing race too.
                if (round % 3 == 0 && !render.LoadFromFile(files[t], QString())) {
                    // A failed load counts as a wrong round.
                    ++wrong[t];
                    continue;
                }
                QImage image;
                if (!render.RenderPageToNewBitmap(0, image, 96, 0xFFFFFFFFu, 0x501) ||
                    image != expected[size_t(t)])
                    ++wrong[t];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
