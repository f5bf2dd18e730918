// Progressive rendering: the page recorded once and drawn in bands, the
// caller's pause record asked between bands and, through the watchdog,
// while a band is drawn or the page recorded. Whatever the pauses, the
// finished bitmap is the one-shot render's (byte for byte where no edge
// crosses a band's border, else up to the anti-aliasing of such edges);
// work abandoned by a pause leaves the bitmap as it was.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

QByteArray contentPage(const QByteArray& pageExtra, const QByteArray& content, const QList<QByteArray>& more = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 1000] /Contents 4 0 R " + pageExtra + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return pdfFromObjects(objects + more);
}

// A pause record whose answer a function of the caller gives.
struct Pause : IFSDK_PAUSE {
    std::function<bool(bool fromCaller)> answer;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> callerAsks{0}, otherAsks{0};
    explicit Pause(std::function<bool(bool)> a) : IFSDK_PAUSE{1, &Pause::ask, nullptr}, answer(std::move(a)) {}
    static FPDF_BOOL ask(IFSDK_PAUSE* self)
    {
        auto* p = static_cast<Pause*>(self);
        const bool fromCaller = std::this_thread::get_id() == p->caller;
        ++(fromCaller ? p->callerAsks : p->otherAsks);
        return p->answer(fromCaller);
    }
};

struct Bitmap {
    FPDF_BITMAP handle;
    int width, height;
    Bitmap(int w, int h, bool alpha, bool fill) : handle(Pdfium.FPDFBitmap_Create(w, h, alpha)), width(w), height(h)
    {
        if (handle && fill)
            Pdfium.FPDFBitmap_FillRect(handle, 0, 0, w, h, 0xFFFFFFFF);
    }
    ~Bitmap() { Pdfium.FPDFBitmap_Destroy(handle); }
    QByteArray bytes() const
    {
        return QByteArray(static_cast<const char*>(Pdfium.FPDFBitmap_GetBuffer(handle)),
                          Pdfium.FPDFBitmap_GetStride(handle) * height);
    }
};

// Where two renders of one size differ more than anti-aliasing at band
// borders makes them: "" when they do not, else the number of differing
// bytes, the largest difference and the first row. A band clips the edges
// that cross it, which moves their coverage by a few levels: at most 0.5%
// of the bytes may differ, none by more than 48.
std::string difference(const QByteArray& a, const QByteArray& b, int stride)
{
    if (a.size() != b.size())
        return "sizes differ";
    int count = 0, largest = 0, firstRow = -1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(quint8(a[i])) - int(quint8(b[i])));
        if (d == 0)
            continue;
        if (count++ == 0)
            firstRow = int(i / stride);
        largest = std::max(largest, d);
    }
    if (count <= a.size() / 200 && largest <= 48)
        return {};
    return std::to_string(count) + " bytes differ, by up to " + std::to_string(largest) +
                                            ", from row " + std::to_string(firstRow);
}

// Start, then Continue while asked to: the status reached and how many calls.
int renderProgressively(FPDF_PAGE page, const Bitmap& b, int rotate, int flags, Pause& pause, int& calls)
{
    int status = Pdfium.FPDF_RenderPageBitmap_Start(b.handle, page, 0, 0, b.width, b.height, rotate, flags, &pause);
    calls = 1;
    while (status == FPDF_RENDER_TOBECONTINUED && calls < 100000) {
        status = Pdfium.FPDF_RenderPage_Continue(page, &pause);
        ++calls;
    }
    Pdfium.FPDF_RenderPage_Close(page);
    return status;
}

} // namespace

TEST(ProgressiveRender, SameBytesAsOneShotWhateverThePauses)
{
    const QByteArray plain = contentPage("", "1 0 0 rg 20 20 260 960 re f 0 0 1 RG 4 w 0 0 m 300 1000 l S");
    const QByteArray group =
        contentPage("/Group << /S /Transparency /CS /DeviceRGB >> /Resources << /ExtGState << /A 5 0 R >> >>",
                    "/A gs 0 0.5 0 rg 10 10 200 900 re f 0 0 1 rg 100 100 190 890 re f",
                    {"<< /ca 0.5 /BM /Multiply >>"});
    const QByteArray turned = contentPage("/Rotate 90", "0 g 30 30 100 100 re f 1 0 1 rg 150 600 120 380 re f");
    struct Case {
        const char* name;
        const QByteArray* pdf;
        int rotate;
        bool alpha, fill;
        int flags;
    };
    const Case cases[] = {
        {"plain", &plain, 0, false, true, FPDF_ANNOT},
        {"plain turned", &plain, 1, false, true, FPDF_ANNOT},
        {"group over white", &group, 0, true, true, FPDF_ANNOT},
        {"group on clear", &group, 2, true, false, FPDF_ANNOT},
        {"page rotate", &turned, 3, false, true, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER},
        {"grey", &plain, 0, false, true, FPDF_GRAYSCALE},
    };
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDoc d(*c.pdf);
        ASSERT_NE(d.doc, nullptr);
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(d.doc, 0);
        ASSERT_NE(page, nullptr);
        double pw = 0, ph = 0;
        ASSERT_TRUE(Pdfium.FPDF_GetPageSizeByIndex(d.doc, 0, &pw, &ph));
        const bool sideways = c.rotate % 2 == 1;
        const int w = int(sideways ? ph : pw) * 2, h = int(sideways ? pw : ph) * 2;
        Bitmap once(w, h, c.alpha, c.fill);
        Pdfium.FPDF_RenderPageBitmap(once.handle, page, 0, 0, w, h, c.rotate, c.flags);
        ASSERT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_SUCCESS));
        // Something was drawn: the render is not the bitmap it started as.
        EXPECT_NE(once.bytes(), Bitmap(w, h, c.alpha, c.fill).bytes());

        // No pause: one call. A pause at every second question: many calls,
        // each band or recording given up half the time when the watchdog
        // asks, and the same bytes in the end.
        Pause never([](bool) { return false; });
        Bitmap direct(w, h, c.alpha, c.fill);
        int calls = 0;
        EXPECT_EQ(renderProgressively(page, direct, c.rotate, c.flags, never, calls), FPDF_RENDER_DONE);
        EXPECT_EQ(calls, 1);
        const int stride = Pdfium.FPDFBitmap_GetStride(once.handle);
        EXPECT_EQ(difference(direct.bytes(), once.bytes(), stride), "");

        // The caller's every second question pauses, and the watchdog's
        // first (a band or the recording given up once, when it is asked).
        std::atomic<int> asked{0};
        std::atomic<bool> watchdogPaused{false};
        Pause often([&](bool fromCaller) { return fromCaller ? asked++ % 2 == 0 : !watchdogPaused.exchange(true); });
        Bitmap paused(w, h, c.alpha, c.fill);
        EXPECT_EQ(renderProgressively(page, paused, c.rotate, c.flags, often, calls), FPDF_RENDER_DONE);
        // Over a thousand rows make several bands, each asked about.
        EXPECT_GT(calls, 2);
        EXPECT_GT(often.callerAsks.load(), 2);
        EXPECT_EQ(difference(paused.bytes(), once.bytes(), stride), "");
        Pdfium.FPDF_ClosePage(page);
    }
}

TEST(ProgressiveRender, PauseInsideABandGivesItUpAndContinueDrawsItAgain)
{
    // Every band draws all 200,000 bars, which span the page's height: a
    // band takes many watchdog questions, the first of which pauses.
    QByteArray content = "0 0 0.6 rg\n";
    content.reserve(200000 * 22);
    for (int i = 0; i < 200000; ++i)
        content += QByteArray::number((i * 7) % 290) + " 0 1 1000 re f\n";
    MemoryDoc d(contentPage("", content));
    ASSERT_NE(d.doc, nullptr);
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    FPDF_PAGE page = Pdfium.FPDF_LoadPage(d.doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Pdfium.TPE_SetDocumentLimits(d.doc, 0, 0));
    const int w = 300, h = 1000;
    Bitmap once(w, h, false, true);
    Pdfium.FPDF_RenderPageBitmap(once.handle, page, 0, 0, w, h, 0, FPDF_ANNOT);
    ASSERT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_SUCCESS));
    const QByteArray white = Bitmap(w, h, false, true).bytes();
    ASSERT_NE(once.bytes(), white);

    // Paused while the page is recorded: nothing drawn.
    Pause duringRecording([](bool fromCaller) { return !fromCaller; });
    Bitmap b(w, h, false, true);
    EXPECT_EQ(Pdfium.FPDF_RenderPageBitmap_Start(b.handle, page, 0, 0, w, h, 0, FPDF_ANNOT, &duringRecording),
              FPDF_RENDER_TOBECONTINUED);
    EXPECT_GT(duringRecording.otherAsks.load(), 0);
    EXPECT_EQ(duringRecording.callerAsks.load(), 0);
    EXPECT_EQ(b.bytes(), white);

    // Recorded, first band drawn, then paused inside the second: the first
    // band's rows are the page's, the rest untouched.
    // The caller is asked before each band: its second question comes
    // after the first band, and arms the pause for the watchdog's next.
    std::atomic<int> callerQuestions{0};
    Pause inSecondBand([&](bool fromCaller) { return fromCaller ? (++callerQuestions, false) : callerQuestions >= 2; });
    int status = Pdfium.FPDF_RenderPage_Continue(page, &inSecondBand);
    EXPECT_EQ(status, FPDF_RENDER_TOBECONTINUED);
    EXPECT_EQ(inSecondBand.callerAsks.load(), 2);
    // Bars on whole pixels have no anti-aliased edges: here every byte agrees.
    const QByteArray partial = b.bytes();
    const int stride = Pdfium.FPDFBitmap_GetStride(b.handle);
    int drawnRows = 0;
    while (drawnRows < h && partial.mid(drawnRows * stride, stride) == once.bytes().mid(drawnRows * stride, stride) &&
           partial.mid(drawnRows * stride, stride) != white.mid(drawnRows * stride, stride))
        ++drawnRows;
    EXPECT_GT(drawnRows, 0);
    EXPECT_LT(drawnRows, h);
    EXPECT_EQ(partial.mid(drawnRows * stride), white.mid(drawnRows * stride));

    // Continued without pauses, it ends as the one-shot render.
    Pause never([](bool) { return false; });
    while (status == FPDF_RENDER_TOBECONTINUED)
        status = Pdfium.FPDF_RenderPage_Continue(page, &never);
    EXPECT_EQ(status, FPDF_RENDER_DONE);
    EXPECT_EQ(b.bytes(), once.bytes());
    Pdfium.FPDF_RenderPage_Close(page);
    EXPECT_EQ(Pdfium.FPDF_RenderPage_Continue(page, &never), FPDF_RENDER_FAILED);

    // A rendering left open is ended with its page.
    Bitmap left(w, h, false, true);
    EXPECT_EQ(Pdfium.FPDF_RenderPageBitmap_Start(left.handle, page, 0, 0, w, h, 0, FPDF_ANNOT, &duringRecording),
              FPDF_RENDER_TOBECONTINUED);
    Pdfium.FPDF_ClosePage(page);
}
