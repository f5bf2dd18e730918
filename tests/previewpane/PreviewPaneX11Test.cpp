// The preview pane as the file manager's stand-in reaches it: tessivo-host
// previews through the 32-bit library, the bus starts the program's preview
// service, and the pane goes inside the host's window on a virtual X11
// display. The page on the screen is judged against pdftoppm.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>

using namespace tessivo::test;

namespace {

QString hostPath() { return builtProgram(QStringLiteral("tests/tools/host/tessivo-host")); }

// A page of large grey fields and a black band: no fonts, and a blank or
// misplaced picture differs from it everywhere.
QByteArray fieldsPdf()
{
    // PDF's y axis points up, so the 0.2 field is the top left quarter. The bottom right quarter
    // stays unpainted apart from the 0.4 block, and the band spans y 150 to 210, across the line
    // between the halves. No two quarters match, so a flipped page differs as well.
    return BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
                     StreamObject("0.2 g 0 200 150 200 re f 0.6 g 150 200 150 200 re f 0.8 g 0 0 150 200 re f "
                                  "0 g 20 150 260 60 re f 0.4 g 200 20 80 120 re f")});
}

// Peak signal-to-noise ratio of the grey levels of two pictures of one size.
double psnr(const QImage& a, const QImage& b)
{
    // One byte per pixel lets the loops index scan lines directly. Both pictures must have the
    // same size, since the bounds come from the first alone.
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8), gb = b.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x) {
            const double d = double(ga.constScanLine(y)[x]) - gb.constScanLine(y)[x];
            sum += d * d;
        }
    const double mse = sum / (double(ga.width()) * ga.height());
    // Equal pictures have no error and would divide by zero, so they score a fixed 99.
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Picks the report's lines for one event, in file order, so back() is the latest. The file is read
// anew on each call, so call it after the processes have written.
std::vector<QJsonObject> reportLines(const QString& path, const QString& event)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& line : probeJsonLines(readFileBytes(path)))
        if (line.value(QStringLiteral("event")).toString() == event)
            out.push_back(line);
    return out;
}

class PreviewPaneX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X11 display";
        // The bus session, the reference renderer and the screen grabber are outside programs; a
        // machine lacking one skips the tests instead of failing them.
        for (const char* tool : {"dbus-run-session", "pdftoppm", "import"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        dir = testTempDir();
        ASSERT_TRUE(QDir().mkpath(dir + "/data"));
        report = dir + "/report.jsonl";
        // The tests count events exactly, and the first one's script waits for "rendered" to
        // appear in this file. Lines left from an earlier run would upset the counts and end that
        // wait too soon.
        QFile::remove(report);
        env = busServerEnvironment(dir + "/data");
        // The shell scripts read TESSIVO_UI_REPORT and H from here too, not just the programs. The
        // xcb platform makes Qt open its windows on the X11 display that gets grabbed.
        env << "TESSIVO_UI_REPORT=" + report << "H=" + hostPath() << "QT_QPA_PLATFORM=xcb";
        // Registration has to come before any preview and use the same environment as underBus().
        const ProcessResult r = runProcess(
            hostPath(), {"--json", "--view", "32", "--register", builtProgram("program/libPDFTessivo.so")}, 120000, {},
            env);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        pdf = dir + "/fields.pdf";
        ASSERT_TRUE(writeFileBytes(pdf, fieldsPdf()));
    }

    // Runs the script on a bus of its own that lasts only as long as the script. Its working
    // directory is dir, which is why the scripts write plain host.out and the tests read it from
    // there.
    ProcessResult underBus(const QString& script)
    {
        return runProcess("dbus-run-session", {"--", "sh", "-c", "cd \"" + dir + "\"\n" + script}, 300000, {}, env);
    }

    QString dir, report, pdf;
    QStringList env;
};

} // namespace

TEST_F(PreviewPaneX11, ThePageInsideTheHostWindowMatchesPdftoppm)
{
    // The wait gives up with exit 7 after 1200 rounds of 0.05 s, at least a minute, or as soon as
    // kill -0 finds the host gone. The final wait lets the host finish before host.out is read.
    // The closing exit 0 hides a failed grab, which the null check on the image catches later.
    const QString shot = dir + "/screen.png";
    // The host keeps its window while the screen is grabbed once the pane
    // reports its page drawn, then goes.
    const ProcessResult r = underBus(
        "\"$H\" --json --view 32 --preview \"" + pdf + "\" --window --size 640x480 --hold 120000 > host.out &\n"
        "hp=$!\n"
        "n=0; until grep -q '\"rendered\"' \"$TESSIVO_UI_REPORT\" 2>/dev/null; do\n"
        "  n=$((n+1)); if [ $n -gt 1200 ] || ! kill -0 $hp 2>/dev/null; then kill $hp 2>/dev/null; exit 7; fi\n"
        "  sleep 0.05; done\n"
        "import -window root \"" + shot + "\"\n"
        "kill $hp; wait $hp 2>/dev/null; exit 0\n");
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData() << readFileBytes(report).constData();

    const std::vector<QJsonObject> shown = reportLines(report, "shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].value("window").toString(), "PreviewPane");
    EXPECT_TRUE(shown[0].value("embedded").toBool()) << shown[0].value("embeddingNote").toString().toStdString();
    EXPECT_FALSE(shown[0].value("standAlone").toBool());
    EXPECT_NE(shown[0].value("parent").toString(), "0");
    // The host said where its window is; the pane lies inside it.
    const QByteArray hostOut = readFileBytes(dir + "/host.out");
    QJsonObject previewing;
    for (const QJsonObject& line : probeJsonLines(hostOut))
        if (line.value("event").toString() == "previewing")
            previewing = line;
    ASSERT_FALSE(previewing.isEmpty()) << hostOut.constData();
    EXPECT_EQ(previewing.value("hr").toString(), "0x00000000");
    // Two processes tell of the same window: the id the host printed must be the parent the pane
    // reported.
    EXPECT_EQ(previewing.value("window").toString(), shown[0].value("parent").toString());
    const QRect hostRect(previewing.value("global")[0].toInt(), previewing.value("global")[1].toInt(),
                         previewing.value("size")[0].toInt(), previewing.value("size")[1].toInt());

    const std::vector<QJsonObject> rendered = reportLines(report, "rendered");
    ASSERT_EQ(rendered.size(), 1u);
    // The rectangle holds left, top, right and bottom relative to the pane's origin. The size is
    // taken by subtraction because QRect counts a second corner point as inside: 10, 20, 210, 280
    // gives 200 by 260.
    const QJsonArray rect = rendered[0].value("rects")[0].toArray();
    const QPoint origin(rendered[0].value("global")[0].toInt(), rendered[0].value("global")[1].toInt());
    const QRect page(origin + QPoint(rect[0].toInt(), rect[1].toInt()),
                     QSize(rect[2].toInt() - rect[0].toInt(), rect[3].toInt() - rect[1].toInt()));
    // Missing JSON values read as 0, so an incomplete report stops here too.
    ASSERT_GT(page.width(), 100);
    ASSERT_GT(page.height(), 100);
    EXPECT_TRUE(hostRect.contains(page)) << "page " << page.x() << "," << page.y() << " " << page.width() << "x"
                                         << page.height() << " host " << hostRect.x() << "," << hostRect.y();

    const QImage screen(shot);
    ASSERT_FALSE(screen.isNull());
    // The grab is of the root window, so global coordinates serve directly as pixel positions.
    const QImage onScreen = screen.copy(page);
    // Rendering at the pane's own pixel size avoids any rescaling before the comparison. With
    // -singlefile no page number is added, so the output is ref.png.
    const ProcessResult ref = runProcess("pdftoppm", {"-png", "-singlefile", "-f", "1", "-l", "1", "-scale-to-x",
                                                      QString::number(page.width()), "-scale-to-y",
                                                      QString::number(page.height()), pdf, dir + "/ref"});
    ASSERT_EQ(ref.exitCode, 0) << ref.err.constData();
    const QImage expected(dir + "/ref.png");
    ASSERT_EQ(expected.size(), onScreen.size());
    // 21 dB is a mean squared error of about 516, or some 23 grey levels per pixel, so slight
    // differences along edges pass.
    EXPECT_GE(psnr(onScreen, expected), 21.0);
    // The measure tells a blank or shifted picture apart from the page.
    QImage blank(expected.size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    // Against the fields page, plain white scores only about 4.5 dB.
    EXPECT_LT(psnr(blank, expected), 21.0);
    EXPECT_LT(psnr(screen.copy(page.translated(0, page.height() / 3)), expected), 21.0);
}

TEST_F(PreviewPaneX11, TheNextFileReusesTheWindowADamagedOneSaysWhyAndTheServiceEnds)
{
    const QString bad = dir + "/damaged.pdf";
    ASSERT_TRUE(writeFileBytes(bad, "%PDF-1.7\nthis is no document\n"));
    // The host runs to its end here, so its status must be echoed before anything else runs. tail
    // --pid returns once the reported process is gone; if it outlives the 60 seconds, timeout
    // gives 124 instead of 0.
    const ProcessResult r = underBus(
        "\"$H\" --json --view 32 --preview \"" + pdf + "\" --window --then unload --then \"preview:" + bad
        + "\" --then hold:8000 --then focus --then tab > host.out\n"
          "echo host $?\n"
          "pid=$(grep -o '\"pid\":[0-9]*' \"$TESSIVO_UI_REPORT\" | head -n 1 | cut -d: -f2)\n"
          "timeout 60 tail --pid=\"$pid\" -f /dev/null; echo service-ended $?\n");
    // The script ends in an echo, so this says little about the host or the service; their own
    // statuses are in the printed text.
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("host 0")) << r.out.constData();
    // The service went with its last client.
    EXPECT_TRUE(r.out.contains("service-ended 0")) << r.out.constData();

    const std::vector<QJsonObject> shown = reportLines(report, "shown");
    ASSERT_EQ(shown.size(), 2u) << readFileBytes(report).constData();
    EXPECT_EQ(shown[0].value("pane").toInt(), shown[1].value("pane").toInt()) << "one window for both files";
    EXPECT_EQ(shown[0].value("pid").toInt(), shown[1].value("pid").toInt());
    EXPECT_EQ(reportLines(report, "unloaded").size(), 2u) << "the host's unload step and its own at the end";

    // The first file is unloaded at once; the damaged one says why.
    const std::vector<QJsonObject> opened = reportLines(report, "opened");
    // back() needs a non-empty list. The count is left open, because the first file may be
    // unloaded before it reports.
    ASSERT_FALSE(opened.empty()) << readFileBytes(report).constData();
    EXPECT_TRUE(opened.back().value("file").toString().endsWith("damaged.pdf"));
    EXPECT_FALSE(opened.back().value("ok").toBool());
    EXPECT_FALSE(opened.back().value("error").toString().isEmpty());

    // Every step answered, the second preview among them; Tab leaves the pane
    // for the host's frame (which does not use it either).
    const QByteArray hostOut = readFileBytes(dir + "/host.out");
    QStringList steps;
    // Only the word before the colon is kept, so "hold:8000" becomes "hold" and no path enters the
    // comparison.
    for (const QJsonObject& line : probeJsonLines(hostOut))
        if (line.value("event").toString() == "step")
            steps << line.value("op").toString().section(':', 0, 0) + "=" + line.value("hr").toString();
    // The whole list is compared, so a missing, extra or reordered step fails. The damaged file's
    // preview still returns 0; its failure appears only in the pane's report.
    EXPECT_EQ(steps, QStringList({"unload=0x00000000", "preview=0x00000000", "hold=0x00000000", "focus=0x00000000",
                                  "tab=0x00000001"}))
        << hostOut.constData();
}
