// The reader form's view and page commands, offscreen, on files the tests
// make: the fit and layout modes and the checks that follow the view, the
// page number box, turning pages, snapshots, the page menu's image command,
// and Save As, judged by qpdf, poppler, mupdf and ImageMagick.

#include "PixelCompare.h"
#include "PdfFixtures.h"
#include "ReaderTestSupport.h"
#include "TestSupport.h"

#include "core/files/SafeOutput.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"

#include <QAction>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

// Shapes in three colours on a 300 x 400 page: no fonts.
const QByteArray kShapes = "1 0 0 rg 20 20 100 60 re f 0 0 1 rg 150 200 80 120 re f 0 0.6 0 rg 40 300 200 30 re f\n";

// count pages of shapes; the pages listed in turned carry /Rotate 90.
QString writeShapes(const QString& name, int count, const std::set<int>& turned = {})
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (int i = 0; i < count; ++i) {
        const int page = 3 + 2 * i;
        kids += QByteArray::number(page) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(page + 1) + " 0 R" +
                       (turned.count(i) ? " /Rotate 90" : "") + " >>";
        objects << test::StreamObject(kShapes);
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) +
                 " /MediaBox [0 0 300 400] >>";
    const QString file = tempPath(name);
    EXPECT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    return file;
}

// One page with a 40 x 30 picture of known pixels drawn at (50, 100), 200 x 150.
QString writeImagePdf(const QString& name)
{
    QByteArray pixels;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pixels += char(x * 6) + QByteArray(1, char(y * 8)) + QByteArray(1, char((x + y) % 2 ? 255 : 0));
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R "
        "/Resources << /XObject << /Im1 5 0 R >> >> >>",
        test::StreamObject("q 200 0 0 150 50 100 cm /Im1 Do Q\n"),
        test::StreamObject(pixels, "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8"),
    };
    const QString file = tempPath(name);
    EXPECT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    return file;
}

bool qpdfChecks(const QString& file)
{
    const test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    // 0 clean, 3 warnings only.
    return r.exitCode == 0 || r.exitCode == 3;
}

// pdfinfo's page rotations of pages first to last.
std::vector<int> rotations(const QString& file, int first, int last, const QString& password = {})
{
    QStringList args{QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"), QString::number(last)};
    if (!password.isEmpty())
        args << QStringLiteral("-upw") << password;
    const test::ProcessResult r = test::runProcess(QStringLiteral("pdfinfo"), args << file);
    std::vector<int> turns;
    static const QRegularExpression rot(QStringLiteral(R"(Page\s+\d+ rot:\s+(\d+))"));
    for (auto it = rot.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
        turns.push_back(it.next().captured(1).toInt());
    return turns;
}

QByteArray checksum(const QString& file)
{
    return QCryptographicHash::hash(test::readFileBytes(file), QCryptographicHash::Sha256).toHex();
}

struct TFormHost {
    explicit TFormHost(bool splitView = false, TDocumentReaderForm* first = nullptr)
    {
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 700);
        Form = new TDocumentReaderForm(Window.get(), false, splitView);
        Form->resize(900, 700);
        Window->show();
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
        if (first)
            first->SecondView = Form;
    }
    ~TFormHost() { delete Form; }
    bool settled()
    {
        return test::serveUntil([&] {
            TDocumentRenderHandler* h = Form->Documents().CurrentHandler();
            return h && h->Loaded && Form->Reader()->Document() == h && h->WorkSettled();
        });
    }
    TDocumentRenderHandler* open(const QString& file, bool newTab = false)
    {
        EXPECT_TRUE(Form->OpenFile(file, false, newTab, false));
        // A new tab loads when shown.
        if (newTab)
            for (int i = Form->DocumentTabs->Count() - 1; i >= 0; --i)
                if (Form->GetTabFileName(i) == file) {
                    Form->DocumentTabs->SetActiveIndex(i);
                    break;
                }
        EXPECT_TRUE(settled());
        return Form->Documents().CurrentHandler();
    }
    TDocReader& view() { return *Form->Reader(); }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

double zeros(const QWidget* font, int count)
{
    return font->fontMetrics().horizontalAdvance(QString(count, QLatin1Char('0')));
}

} // namespace

// Each command sets the view's modes; the checks follow the view, also when
// a zoom of the person's own ends the fit; the drop-down button keeps the
// multi-page mode chosen last from its menu.
TEST(ReaderActionsViewModes, EachCommandSetsItsModesAndTheChecksFollowTheView)
{
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    host.open(writeShapes(QStringLiteral("modes.pdf"), 6));
    TDocReader& view = host.view();
    struct Case {
        QAction* action;
        TFitMode fit;
        TScrollMode scroll;
        TScrollOrientation orientation;
    } cases[] = {
        {form.FitToWindowAction, fmWidth, smAllPages, soVert},
        {form.FitHeightScrollHorizontallyAction, fmHeight, smAllPages, soHorz},
        {form.FitFullPageAction, fmPage, smAllPages, soVert},
        {form.ViewTileModeAction, fmTiles, smTilePages, soVert},
        {form.ViewTwoPagesAction, fmTwoPages, smAllPages, soVert},
    };
    const QList<QAction*> modes{form.FitToWindowAction, form.FitHeightScrollHorizontallyAction,
                                form.FitFullPageAction, form.ViewTileModeAction, form.ViewTwoPagesAction};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action->objectName().toStdString());
        c.action->trigger();
        EXPECT_EQ(view.FitMode(), c.fit);
        EXPECT_EQ(view.ScrollMode(), c.scroll);
        EXPECT_EQ(view.ScrollOrientation(), c.orientation);
        for (QAction* other : modes)
            EXPECT_EQ(other->isChecked(), other == c.action) << other->objectName().toStdString();
    }
    // The checked one clicked again: no fit.
    form.ViewTwoPagesAction->trigger();
    EXPECT_FALSE(form.ViewTwoPagesAction->isChecked());
    EXPECT_EQ(view.FitMode(), fmTiles);
    EXPECT_EQ(view.ScrollMode(), smAllPages);

    // A zoom set on the view leaves no fit command checked.
    form.FitToWindowAction->trigger();
    ASSERT_TRUE(form.FitToWindowAction->isChecked());
    view.SetZoom(1.7);
    form.ViewChanged(ckView);
    for (QAction* action : modes)
        EXPECT_FALSE(action->isChecked()) << action->objectName().toStdString();

    // The drop-down: tiles from its menu; the button then shows tiles and
    // the menu offers two pages; the cover item only with two pages.
    EXPECT_EQ(form.ViewMultipleModeToolButton->defaultAction(), form.ViewTwoPagesAction);
    emit form.MultiPagesViewPopupMenu->aboutToShow();
    EXPECT_TRUE(form.ShowCoverPageSeparatelyMnu->isEnabled());
    form.ViewMultipleModeMnu->trigger();
    EXPECT_TRUE(form.ViewTileModeAction->isChecked());
    EXPECT_EQ(view.ScrollMode(), smTilePages);
    EXPECT_EQ(form.ViewMultipleModeToolButton->defaultAction(), form.ViewTileModeAction);
    EXPECT_EQ(form.ViewMultipleModeMnu->text(), form.ViewTwoPagesAction->text());
    EXPECT_EQ(form.ViewMultipleModeToolButton->menu(), form.MultiPagesViewPopupMenu);
    emit form.MultiPagesViewPopupMenu->aboutToShow();
    EXPECT_FALSE(form.ShowCoverPageSeparatelyMnu->isEnabled());
    form.ViewMultipleModeMnu->trigger();
    EXPECT_EQ(view.FitMode(), fmTwoPages);
    EXPECT_EQ(form.ViewMultipleModeToolButton->defaultAction(), form.ViewTwoPagesAction);
    emit form.MultiPagesViewPopupMenu->aboutToShow();
    ASSERT_TRUE(form.ShowCoverPageSeparatelyMnu->isEnabled());
    form.ShowCoverPageSeparatelyMnu->trigger();
    EXPECT_TRUE(view.ShowCoverPageSeparately());
    form.ShowCoverPageSeparatelyMnu->trigger();
    EXPECT_FALSE(view.ShowCoverPageSeparately());
}

// The page number box at 120 pages: the label reads "page / total", the panel
// is ten "0"s wide and the open box six; a typed number goes there, a text
// that is no number keeps the page, Esc leaves.
TEST(ReaderActionsPageBox, WidthsAndTypedPages)
{
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    host.open(writeShapes(QStringLiteral("120.pdf"), 120));
    TDocReader& view = host.view();
    EXPECT_EQ(form.PageTotalsLabel->text(), QStringLiteral("1 / 120"));
    EXPECT_EQ(form.PageNumbersPanel->width(), zeros(form.PageNumbersPanel->parentWidget(), 10));
    EXPECT_FALSE(form.PageEdit->isVisible());
    struct Case {
        const char* typed;
        int key;
        int page;  // from 1, afterwards
    } cases[] = {
        {"7", Qt::Key_Return, 7}, {"abc", Qt::Key_Return, 7}, {"", Qt::Key_Enter, 7},
        {"120", Qt::Key_Enter, 120}, {"3", Qt::Key_Escape, 120}, {" 42 ", Qt::Key_Return, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        form.PageTotalsLabelClick();
        EXPECT_TRUE(form.PageEdit->isVisible());
        form.PageEditEnter();
        EXPECT_EQ(form.PageTotalsLabel->text(), QStringLiteral("/120"));
        EXPECT_EQ(form.PageEdit->width(), zeros(form.PageEdit, 6));
        EXPECT_EQ(form.PageEdit->selectedText(), form.PageEdit->text());
        form.PageEdit->setText(QString::fromLatin1(c.typed));
        EXPECT_TRUE(form.PageEditKeyDown(c.key));
        form.PageEditExit();
        EXPECT_EQ(view.CurrentPage() + 1, c.page);
        EXPECT_FALSE(form.PageEdit->isVisible());
        EXPECT_EQ(form.PageTotalsLabel->text(), QStringLiteral("%1 / 120").arg(c.page));
    }
    EXPECT_FALSE(form.PageEditKeyDown(Qt::Key_A));
}

// With Ctrl only the current page turns; the next turn without Ctrl adds to
// every page, in steps of 90 degrees either way.
TEST(ReaderActionsRotation, CtrlTurnsTheCurrentPagePlainTurnsAll)
{
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    TDocumentRenderHandler* handler = host.open(writeShapes(QStringLiteral("turns.pdf"), 3));
    ASSERT_NE(handler, nullptr);
    host.view().GotoPage(1);
    ASSERT_EQ(host.view().CurrentPage(), 1);
    const auto turns = [&] {
        return std::vector<int>{handler->GetRotation(0), handler->GetRotation(1), handler->GetRotation(2)};
    };
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, true);
    EXPECT_EQ(turns(), (std::vector<int>{0, 90, 0}));
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, false);
    EXPECT_EQ(turns(), (std::vector<int>{90, 180, 90}));
    form.RotateCWAndCCWActionExecute(form.RotateCCWAction, false);
    form.RotateCWAndCCWActionExecute(form.RotateCCWAction, false);
    EXPECT_EQ(turns(), (std::vector<int>{270, 0, 270}));

    // The drop-down offers the other way once; chosen, it takes the button.
    emit form.RotatePopupMenu->aboutToShow();
    emit form.RotatePopupMenu->aboutToShow();
    ASSERT_EQ(form.RotatePopupMenu->actions().size(), 1);
    ASSERT_NE(form.RotateMnu, nullptr);
    EXPECT_EQ(form.RotateMnu->text(), form.RotateCCWAction->text());
    form.RotateCWAndCCWActionExecute(form.RotateCCWAction, false, form.RotateMnu);
    EXPECT_EQ(turns(), (std::vector<int>{180, 270, 180}));
    EXPECT_EQ(form.RotateToolButton->defaultAction(), form.RotateCCWAction);
    EXPECT_EQ(form.RotateMnu->text(), form.RotateCWAction->text());
}

// A band dragged in snapshot mode: the picture of the first page's part has
// the page's own size below a zoom of 1 and the zoomed size above, and it is
// that area as mutool draws it.
TEST(ReaderActionsSnapshot, BandGivesThePageAreaAtZoomOrAtLeastItsOwnSize)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("compare");
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    const QString file = writeShapes(QStringLiteral("snap.pdf"), 2);
    host.open(file);
    TDocReader& view = host.view();
    form.TakeSnapshotAction->trigger();
    ASSERT_TRUE(view.SnapshotMode());
    EXPECT_EQ(view.DefaultCursor(), Qt::CrossCursor);
    struct Case {
        double zoom;
        QPoint from;  // page units from the page's top-left corner
        QSize wanted;
    } cases[] = {{0.5, QPoint(10, 10), QSize(200, 200)}, {2.0, QPoint(140, 60), QSize(100, 100)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        view.SetZoom(c.zoom);
        view.GotoPage(0);
        ASSERT_TRUE(host.settled());
        const QRect page = view.PageLayout(0).ScreenRect;
        const QPoint start = page.topLeft() + QPoint(int(c.from.x() * c.zoom), int(c.from.y() * c.zoom));
        const QPoint end = start + QPoint(100, 100);
        QGuiApplication::clipboard()->clear();
        QWidget* target = view.viewport();
        const auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
            QMouseEvent e(type, QPointF(p), QPointF(target->mapToGlobal(p)), b, bs, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(view.Banding());
        send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(view.Banding());
        const QImage shot = QGuiApplication::clipboard()->image();
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), c.wanted);
        // mutool at the snapshot's scale, cut to the same area.
        const double scale = std::max(c.zoom, 1.0);
        const QString drawn = tempPath(QStringLiteral("snap-%1.png").arg(c.zoom));
        ASSERT_EQ(test::runProcess(QStringLiteral("mutool"),
                                   {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                    QString::number(72 * scale), QStringLiteral("-o"), drawn, file,
                                    QStringLiteral("1")})
                      .exitCode,
                  0);
        const QImage whole(drawn);
        const QImage area = whole.copy(int(std::lround(c.from.x() * scale)), int(std::lround(c.from.y() * scale)),
                                       shot.width(), shot.height());
        const QString a = tempPath(QStringLiteral("shot-%1.png").arg(c.zoom));
        const QString b = tempPath(QStringLiteral("area-%1.png").arg(c.zoom));
        ASSERT_TRUE(shot.convertToFormat(QImage::Format_RGB32).save(a));
        ASSERT_TRUE(area.convertToFormat(QImage::Format_RGB32).save(b));
        EXPECT_LT(test::differingShare(a, b), 0.02);
        // The area holds coloured shapes: a blank picture would not match.
        QImage white(shot.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        const QString blank = tempPath(QStringLiteral("blank-%1.png").arg(c.zoom));
        ASSERT_TRUE(white.save(blank));
        EXPECT_GT(test::differingShare(blank, b), 0.1);
    }
    // Esc leaves snapshot mode and the command follows.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &esc);
    EXPECT_FALSE(view.SnapshotMode());
    EXPECT_FALSE(form.TakeSnapshotAction->isChecked());
}

// The page menu finds the image under the pointer; "View image" opens it as a
// PNG in a new tab, the same pixels pdfimages extracts. Away from the image
// the item is hidden; a picture document has no page menu.
TEST(ReaderActionsPageMenu, ViewImageOpensThePicturePdfimagesExtracts)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("compare");
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    const QString file = writeImagePdf(QStringLiteral("image.pdf"));
    host.open(file);
    TDocReader& view = host.view();
    view.SetZoom(1.0);
    ASSERT_TRUE(host.settled());
    const QRect page = view.PageLayout(0).ScreenRect;
    // Page units from the top: the picture spans y 150..300, x 50..250.
    ASSERT_TRUE(form.ReaderPopupMenuPopup(page.topLeft() + QPoint(10, 10)));
    EXPECT_FALSE(form.ReaderViewImageMnu->isVisible());
    EXPECT_FALSE(form.SearchForSelectedTextMnu->isVisible());
    ASSERT_TRUE(form.ReaderPopupMenuPopup(page.topLeft() + QPoint(120, 200)));
    ASSERT_TRUE(form.ReaderViewImageMnu->isVisible());
    EXPECT_EQ(form.ViewImagePage(), 0);
    const int tabs = form.DocumentTabs->Count();
    form.ReaderViewImageMnu->trigger();
    ASSERT_EQ(form.DocumentTabs->Count(), tabs + 1);
    const QString opened = form.GetTabFileName(tabs);
    ASSERT_TRUE(opened.endsWith(QLatin1String(".png")));
    ASSERT_TRUE(QFileInfo::exists(opened));
    // Not in the shared temporary folder itself: in this process's own.
    EXPECT_NE(QFileInfo(opened).absolutePath() + QLatin1Char('/'), QDir::tempPath() + QLatin1Char('/'));

    const QString root = tempPath(QStringLiteral("extracted"));
    ASSERT_EQ(test::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-png"), file, root}).exitCode, 0);
    const QString extracted = root + QStringLiteral("-000.png");
    ASSERT_TRUE(QFileInfo::exists(extracted));
    EXPECT_EQ(QImage(opened).size(), QSize(40, 30));
    const QString mine = tempPath(QStringLiteral("mine.png"));
    const QString theirs = tempPath(QStringLiteral("theirs.png"));
    ASSERT_TRUE(QImage(opened).convertToFormat(QImage::Format_RGB32).save(mine));
    ASSERT_TRUE(QImage(extracted).convertToFormat(QImage::Format_RGB32).save(theirs));
    EXPECT_EQ(test::differingShare(mine, theirs), 0.0);

    // The tab shows the picture; closing it removes the file.
    form.DocumentTabs->SetActiveIndex(tabs);
    ASSERT_TRUE(host.settled());
    EXPECT_FALSE(form.ReaderPopupMenuPopup(QPoint(50, 50)));
    bool canClose = true;
    form.DocumentTabsCloseTab(tabs, canClose);
    if (canClose)
        form.DocumentTabs->RemoveTab(tabs);
    EXPECT_TRUE(test::serveUntil([&] { return !QFileInfo::exists(opened); }));
}

// Save As after turns, of an AES-256 file with permissions whose first page
// already carries /Rotate 90: the copy's pages are turned as the view shows
// them, it checks clean, keeps the source's encryption, and its turned page
// draws as the view drew it.
TEST(ReaderActionsSaveAs, TurnedEncryptedCopyIsWhatTheViewShows)
{
    for (const char* tool : {"qpdf", "pdfinfo", "mutool", "compare"})
        TESSIVO_REQUIRE_TOOL(tool);
    const QString plain = writeShapes(QStringLiteral("plain.pdf"), 3, {0});
    const QString source = tempPath(QStringLiteral("locked.pdf"));
    ASSERT_EQ(test::runProcess(QStringLiteral("qpdf"),
                               {QStringLiteral("--encrypt"), QStringLiteral(""), QStringLiteral("owner"),
                                QStringLiteral("256"), QStringLiteral("--print=none"), QStringLiteral("--modify=none"),
                                QStringLiteral("--"), plain, source})
                  .exitCode,
              0);
    ASSERT_TRUE(qpdfChecks(source));
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    host.open(source);
    host.view().GotoPage(1);
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, true);   // page 2: 90
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, false);  // all: +90
    ASSERT_TRUE(host.settled());
    const QString target = tempPath(QStringLiteral("saved.pdf"));
    QString error;
    ASSERT_TRUE(form.SaveAs(target, error)) << error.toStdString();
    EXPECT_TRUE(qpdfChecks(target));
    EXPECT_EQ(rotations(target, 1, 3), (std::vector<int>{180, 180, 90}));
    const auto encryption = [](const QString& f) {
        test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), f});
        return r.out;
    };
    EXPECT_EQ(encryption(target), encryption(source));
    EXPECT_TRUE(encryption(target).contains("AESv3"));

    // The second page as the view draws it at zoom 1, against mutool's.
    TDocReader& view = host.view();
    form.FitFullPageAction->setChecked(false);
    view.SetZoom(1.0);
    view.GotoPage(1);
    ASSERT_TRUE(host.settled());
    ASSERT_TRUE(test::serveUntil([&] {
        const QRect r = view.PageLayout(1).ScreenRect;
        const QImage& back = view.BackBuffer();
        return !back.isNull() && back.rect().contains(r);
    }));
    const QRect r = view.PageLayout(1).ScreenRect;
    const QString grab = tempPath(QStringLiteral("grab.png"));
    ASSERT_TRUE(view.BackBuffer().copy(r).convertToFormat(QImage::Format_RGB32).save(grab));
    const QString drawn = tempPath(QStringLiteral("drawn.png"));
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                         QStringLiteral("-r"), QStringLiteral("72"),
                                                         QStringLiteral("-o"), drawn, target, QStringLiteral("2")})
                  .exitCode,
              0);
    ASSERT_EQ(QImage(drawn).size(), r.size());
    EXPECT_LT(test::differingShare(grab, drawn), 0.02);
    // A picture of the page unturned differs: the check sees a wrong turn.
    const QString unturned = tempPath(QStringLiteral("unturned.png"));
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                         QStringLiteral("-r"), QStringLiteral("72"),
                                                         QStringLiteral("-o"), unturned, plain, QStringLiteral("2")})
                  .exitCode,
              0);
    ASSERT_EQ(QImage(unturned).size(), r.size());
    EXPECT_GT(test::differingShare(grab, unturned), 0.1);
}

// From the first view, over a file open in both views (active in the first,
// in a background tab of the second): both let it go, the file is replaced
// by the complete copy, and it shows again where its tab was active.
TEST(ReaderActionsSaveAs, OverAFileOpenInBothViews)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString target = writeShapes(QStringLiteral("shared.pdf"), 2);
    const QString source = writeShapes(QStringLiteral("five.pdf"), 5);
    TFormHost first;
    TFormHost second(true, first.Form);
    second.open(target);
    second.open(source, true);
    ASSERT_EQ(second.Form->DocumentTabs->ActiveIndex(), 1);
    ASSERT_NE(second.Form->DocumentTabs->Tab(0).Handler, nullptr);
    first.open(target);
    TDocumentReaderForm& form = *first.Form;
    // Saved from the first view's target tab: the document over its own file.
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, false);
    QString error;
    ASSERT_TRUE(form.SaveAs(target, error)) << error.toStdString();
    EXPECT_TRUE(qpdfChecks(target));
    EXPECT_EQ(rotations(target, 1, 2), (std::vector<int>{90, 90}));
    // Shown again in the first view; a to-load record in the second.
    ASSERT_TRUE(first.settled());
    EXPECT_EQ(form.GetDocumentFileName(), target);
    EXPECT_EQ(form.Documents().CurrentHandler()->GetRotation(0), 0);
    const TDocumentTab& other = second.Form->DocumentTabs->Tab(0);
    EXPECT_EQ(other.Handler, nullptr);
    ASSERT_TRUE(other.ToLoad);
    EXPECT_EQ(other.ToLoad->FileName, target);
    // Nothing of the work is left beside the file.
    EXPECT_EQ(QDir(test::testTempDir()).entryList({QStringLiteral(".tessivo*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

namespace {

QString g_failName;
int g_failStep = -1;
int g_failError = 0;

int failStep(TSafeOutputStep step, const QString& name)
{
    if (int(step) == g_failStep && (g_failName.isEmpty() || QFileInfo(name).fileName() == g_failName))
        return g_failError;
    return 0;
}

} // namespace

// A full disk while the copy is flushed, or a replacement that fails: the
// open target stays byte for byte, shows again, nothing is left beside it,
// the reason is told; the view keeps its turns, and the next save turns each
// page once.
TEST(ReaderActionsSaveAs, FailuresLeaveTheTargetAndTheTurns)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString target = writeShapes(QStringLiteral("kept.pdf"), 2);
    const QString source = writeShapes(QStringLiteral("src.pdf"), 3, {2});
    const QByteArray before = checksum(target);
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    host.open(target);
    TDocumentRenderHandler* handler = host.open(source, true);
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(form.DocumentTabs->ActiveIndex(), 1);
    ASSERT_NE(form.DocumentTabs->Tab(0).Handler, nullptr);
    form.RotateCWAndCCWActionExecute(form.RotateCWAction, false);
    const std::vector<int> turns{handler->GetRotation(0), handler->GetRotation(1), handler->GetRotation(2)};
    // The view's own turns; the third page also carries its /Rotate 90.
    ASSERT_EQ(turns, (std::vector<int>{90, 90, 90}));

    struct Case {
        const char* what;
        TSafeOutputStep step;
        QString name;  // the file the step fails on; empty: any
        int error;
    } cases[] = {
        {"the disk is full at the flush", TSafeOutputStep::Sync, QString(), ENOSPC},
        {"the replacement fails", TSafeOutputStep::Rename, QStringLiteral("kept.pdf"), EIO},
    };
    // The target is in a background tab: it is let go and kept to load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_failStep = int(c.step);
        g_failName = c.name;
        g_failError = c.error;
        const TSafeOutputFaultHook old = SetSafeOutputFaultHook(&failStep);
        QString error;
        const bool saved = form.SaveAs(target, error);
        SetSafeOutputFaultHook(old);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(SystemErrorText(c.error))) << error.toStdString();
        EXPECT_EQ(checksum(target), before);
        EXPECT_EQ(QDir(test::testTempDir()).entryList({QStringLiteral(".tessivo*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        EXPECT_EQ(form.GetTabFileName(0), target);
        // The view still turns the pages as before.
        ASSERT_EQ(form.Documents().CurrentHandler(), handler);
        EXPECT_EQ((std::vector<int>{handler->GetRotation(0), handler->GetRotation(1), handler->GetRotation(2)}),
                  turns);
    }
    // The target loads again when its tab is shown.
    form.DocumentTabs->SetActiveIndex(0);
    ASSERT_TRUE(host.settled());
    EXPECT_EQ(form.GetDocumentFileName(), target);
    EXPECT_EQ(form.Documents().CurrentHandler()->GetPageCount(), 2);
    form.DocumentTabs->SetActiveIndex(1);
    ASSERT_TRUE(host.settled());
    // Saved for real now: each page turned once.
    const QString out = tempPath(QStringLiteral("once.pdf"));
    QString error;
    ASSERT_TRUE(form.SaveAs(out, error)) << error.toStdString();
    EXPECT_EQ(rotations(out, 1, 3), (std::vector<int>{90, 90, 180}));
    ASSERT_TRUE(form.SaveAs(tempPath(QStringLiteral("twice.pdf")), error)) << error.toStdString();
    EXPECT_EQ(rotations(tempPath(QStringLiteral("twice.pdf")), 1, 3), (std::vector<int>{90, 90, 180}));
}

// A picture document is written by the page assembler, one page holding the
// picture; a picture that can no longer be decoded stops the save with its
// name and leaves no file.
TEST(ReaderActionsSaveAs, PictureDocumentThroughTheAssembler)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) & 1 ? 255 : 0));
    const QString png = tempPath(QStringLiteral("photo.png"));
    ASSERT_TRUE(picture.save(png));
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    host.open(png);
    ASSERT_FALSE(dynamic_cast<TPDFDocumentHandler*>(form.Documents().CurrentHandler()));
    form.SaveAsActionUpdate();
    EXPECT_TRUE(form.SaveAsAction->isEnabled());
    const QString target = tempPath(QStringLiteral("photo.pdf"));
    QString error;
    ASSERT_TRUE(form.SaveAs(target, error)) << error.toStdString();
    EXPECT_TRUE(qpdfChecks(target));
    const test::ProcessResult list =
        test::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-list"), target});
    const QStringList rows = QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(rows.size(), 1) << list.out.constData();
    const QStringList cells = rows[0].simplified().split(u' ');
    EXPECT_EQ(cells.value(0), QStringLiteral("1"));
    EXPECT_EQ(cells.value(3), QStringLiteral("64"));
    EXPECT_EQ(cells.value(4), QStringLiteral("48"));

    // The picture's file is spoiled under the open document.
    ASSERT_TRUE(test::writeFileBytes(png, QByteArray("\x89PNG\r\n\x1a\nnot a picture")));
    const QString spoiled = tempPath(QStringLiteral("spoiled.pdf"));
    EXPECT_FALSE(form.SaveAs(spoiled, error));
    EXPECT_TRUE(error.contains(QStringLiteral("photo.png"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(spoiled));
}

// The probe runs the commands as steps and tells the view after each.
TEST(ReaderActionsProbe, StepsReportTheViewAfterEachCommand)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString file = writeShapes(QStringLiteral("probe.pdf"), 120);
    const QString out = tempPath(QStringLiteral("probe-out.pdf"));
    const test::ProcessResult r = test::runProbe(
        {QStringLiteral("reader-actions"), file, QStringLiteral("--out"), test::testTempDir(),
         QStringLiteral("fit:width"), QStringLiteral("fit:height"), QStringLiteral("fit:tiles"),
         QStringLiteral("fit:two"), QStringLiteral("cover:1"), QStringLiteral("zoom:1.5"),
         QStringLiteral("fit:width"), QStringLiteral("page:7"),
         QStringLiteral("page:x"), QStringLiteral("rotate:cw:ctrl"), QStringLiteral("rotate:ccw"),
         QStringLiteral("saveas:") + out});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::vector<QJsonObject> lines = test::probeJsonLines(r.out);
    ASSERT_EQ(lines.size(), 12u) << r.out.constData();
    struct Want {
        const char* fit;
        const char* scroll;
        const char* orient;
        QStringList checked;
    } wants[] = {
        {"fmWidth", "smAllPages", "soVert", {"FitToWindowAction"}},
        {"fmHeight", "smAllPages", "soHorz", {"FitHeightScrollHorizontallyAction"}},
        {"fmTiles", "smTilePages", "soVert", {"ViewTileModeAction"}},
        {"fmTwoPages", "smAllPages", "soVert", {"ViewTwoPagesAction"}},
        {"fmTwoPages", "smAllPages", "soVert", {"ViewTwoPagesAction", "ShowCoverPageSeparatelyMnu"}},
    };
    for (size_t i = 0; i < std::size(wants); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["fit"].toString(), QLatin1String(wants[i].fit));
        EXPECT_EQ(lines[i]["scroll"].toString(), QLatin1String(wants[i].scroll));
        EXPECT_EQ(lines[i]["orient"].toString(), QLatin1String(wants[i].orient));
        EXPECT_EQ(lines[i]["checked"].toVariant().toStringList(), wants[i].checked);
    }
    EXPECT_EQ(lines[2]["button"].toString(), QStringLiteral("ViewTileModeAction"));
    // A zoom of its own keeps two pages, which is no fit.
    EXPECT_EQ(lines[5]["fit"].toString(), QStringLiteral("fmTwoPages"));
    EXPECT_EQ(lines[5]["checked"].toVariant().toStringList(),
              (QStringList{"ViewTwoPagesAction", "ShowCoverPageSeparatelyMnu"}));
    EXPECT_EQ(lines[6]["checked"].toVariant().toStringList(),
              (QStringList{"FitToWindowAction", "ShowCoverPageSeparatelyMnu"}));
    EXPECT_EQ(lines[7]["page"].toInt(), 7);
    EXPECT_EQ(lines[7]["totals"].toString(), QStringLiteral("7 / 120"));
    // Ten "0"s, as the font runs them together.
    EXPECT_NEAR(lines[7]["panelChars"].toDouble(), 10.0, 0.3);
    EXPECT_EQ(lines[8]["page"].toInt(), 7);
    const QJsonArray turned = lines[9]["rotation"].toArray();
    ASSERT_EQ(turned.size(), 120);
    EXPECT_EQ(turned[6].toInt(), 90);
    EXPECT_EQ(turned[0].toInt(), 0);
    const QJsonArray back = lines[10]["rotation"].toArray();
    EXPECT_EQ(back[6].toInt(), 0);
    EXPECT_EQ(back[0].toInt(), 270);
    EXPECT_TRUE(lines[11]["saved"].toBool()) << lines[11]["error"].toString().toStdString();
    EXPECT_TRUE(qpdfChecks(out));
    EXPECT_EQ(rotations(out, 6, 8), (std::vector<int>{270, 0, 270}));
}

// The page menu names the selected text in its search item, cut to fifteen
// characters and "..."; a temporary document saved under a name of the
// person's shows from there, no longer as a temporary one.
TEST(ReaderActionsPageMenu, SearchItemNamesTheSelectionAndATemporaryDocumentMovesToItsSavedName)
{
    const QString file = tempPath(QStringLiteral("words.pdf"));
    ASSERT_TRUE(test::writeFileBytes(
        file, test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >>",
                              "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                              test::StreamObject("BT /F1 12 Tf 30 300 Td (abcdefghijklmnopqrst) Tj ET\n"),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"})));
    const QString temporary = tempPath(QStringLiteral("temporary.pdf"));
    ASSERT_TRUE(QFile::copy(file, temporary));
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(temporary, false, false, true));
    ASSERT_TRUE(host.settled());
    form.EditSelectAllExecute();
    ASSERT_TRUE(form.ReaderPopupMenuPopup(QPoint(5, 5)));
    EXPECT_TRUE(form.SearchForSelectedTextMnu->isVisible());
    EXPECT_EQ(form.SearchForSelectedTextMnu->text(), QStringLiteral("Search for \"abcdefghijklmno...\""));
    EXPECT_FALSE(form.ReaderViewImageMnu->isVisible());

    const QString kept = tempPath(QStringLiteral("kept-words.pdf"));
    QString error;
    ASSERT_TRUE(form.SaveAs(kept, error)) << error.toStdString();
    ASSERT_TRUE(host.settled());
    EXPECT_EQ(form.GetDocumentFileName(), kept);
    EXPECT_FALSE(form.Documents().CurrentHandler()->DeleteOnClose);
    EXPECT_TRUE(QFileInfo::exists(kept));
}
