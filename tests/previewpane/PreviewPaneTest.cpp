// The preview pane in this process under the offscreen display: its
// operations, its stored options, its modes, Tab and the previewers it
// switches between.

#include "shellsvc/previewpane/PreviewPaneForm.h"

#include "core/shell/ShellFunctions.h"
#include "core/ui/FormBase.h"
#include "platform/com/Registration.h"
#include "platform/com/ComLoader.h"
#include "platform/settings/SettingsStore.h"
#include "reader/form/ReaderForm.h"
#include "reader/framework/DocumentRenderHandler.h"
#include "reader/hosts/HostPreview.h"
#include "reader/hosts/ViewerHosts.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <functional>

using namespace tessivo;
using namespace tessivo::shellsvc;
using namespace tessivo::test;
using tessivo::platform::RegKey;
using tessivo::platform::RootKey;
using tessivo::platform::com::ComObject;
using tessivo::platform::com::ComPtr;

namespace {

// Tests hand this id to the form as an extra entry, so it needs no place in the settings store.
// Its handler is not expected to load: the pane shows a failure text that names the id.
constexpr const char* kSampleClsid = "{74DE6264-0FBB-450C-BB0D-E48107EC913D}";

void ensureApplication()
{
    // Static because QApplication refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tessivo-previewpane-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// Runs the event loop until cond holds or the time is up. The reader opens and renders documents
// in the background and reports through events, so a plain sleep would never see the result.
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The frame of the file manager: records the keys it was handed.
class RecordingFrame final : public ComObject<IPreviewHandlerFrame> {
public:
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG* m) override
    {
        // A null message is recorded as 0, so the number of entries still equals the number of
        // calls. S_OK tells the pane that the frame took the key.
        keys.push_back(m ? m->wParam : 0);
        return S_OK;
    }
    std::vector<WPARAM> keys;
};

// A pane with its one reference, released at the end.
struct Pane {
    // Extra entries follow the builtin previewer, which keeps index 0, so the first extra is found
    // at 1 and the second at 2.
    explicit Pane(std::vector<TPDFReaderInfo> extra = {})
    {
        ensureApplication();
        form = new TPreviewPaneForm(std::move(extra));
        container = ComPtr<IPreviewHandlerContainer>(static_cast<IPreviewHandlerContainer*>(form));
    }
    TPreviewPaneForm* operator->() const { return form; }
    HRESULT initFile(const QString& path)
    {
        return container->InitializeWithFile(reinterpret_cast<LPCWSTR>(path.utf16()), STGM_READ);
    }
    TPreviewPaneForm* form;
    ComPtr<IPreviewHandlerContainer> container;
};

QString samplePdf(const QString& name = QStringLiteral("a.pdf"))
{
    const QString path = testTempDir() + QLatin1Char('/') + name;
    // A page with a black band: no fonts needed.
    EXPECT_TRUE(writeFileBytes(path, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                               StreamObject("0 0 0 rg 20 80 160 40 re f")})));
    return path;
}

ComPtr<IStream> streamOn(const QString& path)
{
    // Used as streamOn(path).get(), the reference lives only to the end of that statement. A pane
    // that keeps the stream must take a reference of its own.
    ComPtr<IStream> stream;
    EXPECT_TRUE(SUCCEEDED(DynSHCreateStreamOnFileEx(path, STGM_READ, 0, false, nullptr, stream.put())));
    return stream;
}

void writeSettings(const std::function<void(RegKey&)>& fill)
{
    // Call this before making a Pane: the form reads its options while it is constructed. A failed
    // ASSERT leaves only this helper.
    auto key = RegKey::open(RootKey::CurrentUser, QLatin1String(kPreviewPaneSettingsKey), true);
    ASSERT_TRUE(key);
    fill(*key);
}

QAction* actionOf(QToolBar* bar, QWidget* w)
{
    // A widget on a toolbar is shown and hidden through its action, so tests ask that action for
    // visibility. The result is null for a widget that is not on the bar.
    for (QAction* a : bar->actions())
        if (bar->widgetForAction(a) == w)
            return a;
    return nullptr;
}

} // namespace

TEST(PreviewPaneOperations, SetRectAndSetFont)
{
    Pane pane;
    const RECT r{10, 20, 310, 220};
    pane.container->SetRect(&r);
    // The right and bottom edges of a RECT are exclusive: 310 - 10 gives the width 300, and 220 -
    // 20 the height 200.
    EXPECT_EQ(pane->PreviewRect(), QRect(10, 20, 300, 200));
    const QSize before = pane->size();
    // An empty rectangle moves nothing but is remembered.
    const RECT empty{0, 0, 0, 0};
    pane.container->SetRect(&empty);
    EXPECT_TRUE(pane->PreviewRect().isEmpty());
    EXPECT_EQ(pane->PreviewRect().topLeft(), QPoint(0, 0));
    EXPECT_EQ(pane->size(), before);

    // A face of exactly 32 characters has no terminator in the record.
    LOGFONTW lf{};
    // A negative lfHeight is the character height in pixels, so -15 has to become a pixel size of
    // 15.
    lf.lfHeight = -15;
    lf.lfWeight = 700;
    lf.lfItalic = 1;
    lf.lfStrikeOut = 1;
    // The low bits of this field hold the pitch: 1 is fixed and 2, used further down, is variable.
    lf.lfPitchAndFamily = 1;
    const QString face = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // The 26 letters and 6 digits fill all 32 places of lfFaceName, so whoever reads the record
    // must stop at 32 and not search for a NUL.
    std::memcpy(lf.lfFaceName, face.utf16(), 32 * sizeof(WCHAR));
    pane.container->SetFont(&lf);
    EXPECT_EQ(pane->font().families().value(0), face);
    EXPECT_EQ(pane->font().pixelSize(), 15);
    EXPECT_TRUE(pane->font().bold());
    EXPECT_TRUE(pane->font().italic());
    EXPECT_TRUE(pane->font().strikeOut());
    EXPECT_FALSE(pane->font().underline());
    EXPECT_TRUE(pane->font().fixedPitch());
    // Style bits already set stay set; a shorter face ends at its NUL.
    LOGFONTW plain{};
    plain.lfWeight = 400;
    plain.lfUnderline = 1;
    plain.lfPitchAndFamily = 2;
    // Five units are the four letters and their terminator; the rest of the record is zero from
    // its initializer.
    std::memcpy(plain.lfFaceName, u"Mono", 5 * sizeof(WCHAR));
    pane.container->SetFont(&plain);
    // Weight 400 and a zero lfItalic do not clear what the first record set, and underline is
    // added to it. Pitch and face, in contrast, follow the latest record.
    EXPECT_TRUE(pane->font().bold());
    EXPECT_TRUE(pane->font().italic());
    EXPECT_TRUE(pane->font().underline());
    EXPECT_FALSE(pane->font().fixedPitch());
    EXPECT_EQ(pane->font().families().value(0), QStringLiteral("Mono"));
    EXPECT_EQ(pane->font().pixelSize(), 15) << "height 0 keeps the size";
}

TEST(PreviewPaneOperations, StreamRules)
{
    const QString pdf = samplePdf();
    const QString txt = testTempDir() + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeFileBytes(txt, "plain"));
    {
        Pane pane;
        EXPECT_EQ(pane.container->InitializeWithStream(streamOn(txt).get(), STGM_READ), E_NOTIMPL);
        EXPECT_EQ(pane->SourceStream(), nullptr);
        ComPtr<IStream> good = streamOn(pdf);
        EXPECT_EQ(pane.container->InitializeWithStream(good.get(), STGM_READ), S_OK);
        // Compares pointers: the pane must hold the very stream it was given and not a copy of it.
        EXPECT_EQ(pane->SourceStream(), good.get());
        EXPECT_EQ(pane->SourceMode(), DWORD(STGM_READ));
        // A file afterwards drops the stream.
        EXPECT_EQ(pane.initFile(pdf), S_OK);
        EXPECT_EQ(pane->SourceStream(), nullptr);
        EXPECT_EQ(pane->SourceFileName(), pdf);
        // A type no previewer of this build shows is refused at once.
        EXPECT_EQ(pane.initFile(txt), E_NOTIMPL);
        // The refusal also forgets the earlier PDF, so a later DoPreview cannot show a file the
        // caller has already left behind.
        EXPECT_TRUE(pane->SourceFileName().isEmpty());
    }
    // With the metadata pane on, streams are refused (it needs a path).
    writeSettings([](RegKey& k) { k.writeDWord(QStringLiteral("MetadataPanelH"), 100); });
    Pane pane;
    EXPECT_TRUE(pane->ViewMetadataPane->isChecked());
    EXPECT_EQ(pane.container->InitializeWithStream(streamOn(pdf).get(), STGM_READ), E_NOTIMPL);
    EXPECT_EQ(pane.initFile(pdf), S_OK);
}

TEST(PreviewPaneOperations, InitializeDuringUnloadFails)
{
    const QString pdf = samplePdf();
    Pane pane;
    ASSERT_EQ(pane.initFile(pdf), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    ASSERT_TRUE(pane->isVisible());
    // Unload hides the window; what arrives while it runs is refused.
    struct DuringHide : QObject {
        Pane* pane;
        QString pdf;
        std::vector<HRESULT> answers;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The Hide event arrives in the middle of Unload, which makes it the place to call
            // back into the pane. Both initialize calls must be refused there, and Unloading()
            // must already be true.
            if (e->type() == QEvent::Hide) {
                answers.push_back((*pane).initFile(pdf));
                answers.push_back(pane->container->InitializeWithStream(streamOn(pdf).get(), STGM_READ));
                // Turns the flag into an HRESULT so that it fits into the same list as the two
                // answers before it.
                answers.push_back((*pane)->Unloading() ? S_OK : E_UNEXPECTED);
            }
            // Returning false lets the form receive the event as usual, so watching does not
            // change how Unload proceeds.
            return false;
        }
    } filter;
    filter.pane = &pane;
    filter.pdf = pdf;
    pane->installEventFilter(&filter);
    pane.container->Unload();
    pane->removeEventFilter(&filter);
    // Exactly three answers means exactly one Hide event. It is fatal because the entries are read
    // by index.
    ASSERT_EQ(filter.answers.size(), 3u);
    EXPECT_EQ(filter.answers[0], E_FAIL);
    EXPECT_EQ(filter.answers[1], E_FAIL);
    EXPECT_EQ(filter.answers[2], S_OK);
    EXPECT_FALSE(pane->Unloading());
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(pane->HostPanel(), nullptr);
    // After Unload the same window takes the next file.
    EXPECT_EQ(pane.initFile(pdf), S_OK);
    EXPECT_EQ(pane.container->DoPreview(), S_OK);
    EXPECT_TRUE(pane->isVisible());
}

TEST(PreviewPaneOperations, ZoomLevels)
{
    // The zoom button shows while the reader (which zooms itself) is not
    // the previewer: a hosted handler here.
    Pane pane({TPDFReaderInfo{QStringLiteral("sample"), 1, QString::fromLatin1(kSampleClsid), 0}});
    // Chosen before the file is given, so that DoPreview starts with the handler. Index 1 is the
    // extra entry passed to the constructor.
    ASSERT_TRUE(pane->SelectSavedPreviewer(pane->Previewers()[1]));
    const RECT r{0, 0, 400, 300};
    pane.container->SetRect(&r);
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    // Lets pending layout events run, so that the viewport has its real size before the panel is
    // compared with it.
    QApplication::processEvents();
    ASSERT_TRUE(pane->ZoomPlusBtn->isVisible());
    std::vector<int> levels;
    for (int i = 0; i < 5; ++i) {
        pane->ZoomPlusBtn->click();
        levels.push_back(pane->ZoomLevel());
        const double factor[] = {1.0, 1.5, 2.0, 3.0};
        // Read after the click and again in each round, because scroll bars that appear or go
        // change the viewport.
        const QSize client = pane->PreviewScrollBox->viewport()->size();
        // Level 2 doubles both sides, so a viewport of 400 by 260 needs a panel of 800 by 520.
        // Rounding matters at level 1, where 1.5 times an odd number is not whole.
        EXPECT_EQ(pane->PreviewPanel->size(), QSize(qRound(client.width() * factor[pane->ZoomLevel()]),
                                                    qRound(client.height() * factor[pane->ZoomLevel()])))
            << "level " << pane->ZoomLevel();
    }
    // Five clicks over four levels: after 3 the button starts again at 0, and the fifth click
    // gives 1.
    EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 0, 1}));
    auto rightRelease = [&] {
        // Sent as a bare release, since a tool button's click() stands for the left button only.
        // The list of held buttons is empty because the right one has just been let go.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(pane->ZoomPlusBtn, &release);
    };
    rightRelease();
    EXPECT_EQ(pane->ZoomLevel(), 0);
    rightRelease();
    EXPECT_EQ(pane->ZoomLevel(), 0) << "a right-click at 0 stays at 0";
    EXPECT_EQ(pane->PreviewPanel->size(), pane->PreviewScrollBox->viewport()->size());
    // Switching to stand-alone starts again at level 0.
    pane->ZoomPlusBtn->click();
    pane->ZoomPlusBtn->click();
    ASSERT_EQ(pane->ZoomLevel(), 2);
    pane->StandAlone->setChecked(true);
    // setChecked() does not emit the action's triggered signal, so the click handler is called
    // directly to carry out the change.
    pane->StandAloneClick(pane->StandAlone);
    EXPECT_EQ(pane->ZoomLevel(), 0);
}

TEST(PreviewPaneSettings, StoredValuesAreBounded)
{
    ensureApplication();
    // The largest height allowed is the screen's height less 100; on a screen 800 high that is
    // 700. The last case uses the smaller of 40 and this limit, so the test also holds on a very
    // low screen.
    const int limit = std::abs(QGuiApplication::primaryScreen()->geometry().height() - 100);
    struct Case {
        qint32 stored;
        int height;
    };
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{100000, limit}, Case{40, std::min(40, limit)}}) {
        // The store keeps unsigned numbers, so -5 is written as 4294967291 and must be read back
        // as signed to be raised to 1.
        writeSettings([&](RegKey& k) { k.writeDWord(QStringLiteral("MetadataPanelH"), quint32(c.stored)); });
        Pane pane;
        EXPECT_EQ(pane->MetadataPanelHeight(), c.height) << c.stored;
        // Height 1 is the lower bound and means off; only a larger one checks the option.
        EXPECT_EQ(pane->ViewMetadataPane->isChecked(), c.height > 1) << c.stored;
    }
    // Bounds of the metadata window count only with 16 bytes.
    writeSettings([](RegKey& k) { k.writeBinary(QStringLiteral("MPBounds"), QByteArray(12, '\x01')); });
    {
        Pane pane;
        // The 12 bytes are ignored as a whole. A left edge of -100 is what the form reports when
        // no bounds were read.
        EXPECT_EQ(pane->MetadataWindowBounds().left(), -100);
    }
    // The four numbers are left, top, right and bottom, so the rectangle read back is 210 - 10 =
    // 200 wide and 170 - 20 = 150 high.
    const qint32 bounds[4] = {10, 20, 210, 170};
    writeSettings([&](RegKey& k) {
        k.writeBinary(QStringLiteral("MPBounds"), QByteArray(reinterpret_cast<const char*>(bounds), 16));
        // Far off every screen: brought back onto a work area.
        k.writeDWord(QStringLiteral("StandAlone"), 0);
        k.writeDWord(QStringLiteral("FormLeft"), quint32(-30000));
        k.writeDWord(QStringLiteral("FormTop"), 50000);
        k.writeDWord(QStringLiteral("FormWidth"), 300);
        k.writeDWord(QStringLiteral("FormHeight"), 200);
    });
    Pane pane;
    EXPECT_EQ(pane->MetadataWindowBounds(), QRect(10, 20, 200, 150));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // contains() wants the whole rectangle inside the work area. Together with the size check
    // below, it shows that the window was moved and not cut down.
    EXPECT_TRUE(area.contains(pane->StandAloneBounds())) << pane->StandAloneBounds().x() << ","
                                                         << pane->StandAloneBounds().y();
    EXPECT_EQ(pane->StandAloneBounds().size(), QSize(300, 200));
}

TEST(PreviewPaneSettings, WrittenBackWhenTheWindowGoes)
{
    {
        Pane pane;
        pane->Autohidethetoolbar->setChecked(true);
        pane->AlwaysOnTop->setChecked(true);
        pane->StandAlone->setChecked(true);
        pane->StandAloneClick(pane->StandAlone);
        // Changes the stand-alone window, since the mode was switched just before. These 320 by
        // 240 are the FormWidth and FormHeight expected in the store once the block ends and the
        // pane goes.
        pane->setGeometry(40, 50, 320, 240);
    }
    const ProcessResult dump = runProbe(
        {QStringLiteral("settings-dump"), QStringLiteral("HKCU\\") + QLatin1String(kPreviewPaneSettingsKey)});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QString out = QString::fromUtf8(dump.out);
    // Name, type and value separated by tabs; type 4 is a number (REG_DWORD). Options nobody
    // touched are written too, with their defaults.
    for (const char* line : {"MetadataPanelH\t4\t1", "AutoHideToolbar\t4\t1",
                             "EnableMetadataAssistant\t4\t0", "StandAlone\t4\t1",
                             "AlwaysOnTop\t4\t1", "RenameFromMetadataPane\t4\t0",
                             "FormWidth\t4\t320", "FormHeight\t4\t240", "MPStandAlone\t4\t0"})
        EXPECT_TRUE(out.contains(QLatin1String(line))) << line << "\n" << out.toStdString();
    // No previewer was chosen for a PDF, so there is nothing to keep under this name.
    EXPECT_FALSE(out.contains(QLatin1String("InUsePrvHandler"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("MPBounds"))) << "never set, never written";
    // Read back by the next window.
    Pane again;
    EXPECT_TRUE(again->StandAlone->isChecked());
    EXPECT_TRUE(again->Autohidethetoolbar->isChecked());
    EXPECT_EQ(again->StandAloneBounds().size(), QSize(320, 240));
}

TEST(PreviewPaneModes, StandAloneAndCloseRefused)
{
    const RECT r{0, 0, 360, 280};
    Pane pane;
    pane.container->SetRect(&r);
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    ASSERT_TRUE(pane->BuiltinReader());
    pane->StandAlone->setChecked(true);
    // The action is checked first because the handler acts on its state; setting the state alone
    // does not trigger it.
    pane->StandAloneClick(pane->StandAlone);
    EXPECT_TRUE(pane->isWindow());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->windowFlags() & Qt::FramelessWindowHint) << "a sizeable border";
    EXPECT_TRUE(pane->AlwaysOnTop->isVisible());
    EXPECT_TRUE(pane->BuiltinReader()) << "the viewer is rebuilt in its new place";
    EXPECT_TRUE(pane->DriverState().value(QStringLiteral("standAlone")).toBool());
    // Closing is refused: the window goes back into the pane.
    EXPECT_FALSE(pane->close());
    EXPECT_FALSE(pane->StandAlone->isChecked());
    EXPECT_FALSE(pane->AlwaysOnTop->isVisible());
    EXPECT_TRUE(pane->isVisible());
    // The rectangle given before the switch must have been remembered, as SetRect is not called
    // again.
    EXPECT_EQ(pane->size(), QSize(360, 280)) << "back at the pane's rectangle";
}

TEST(PreviewPaneFocus, TabLeavesThroughTheFrame)
{
    Pane pane;
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    pane->activateWindow();
    // A new object starts with one reference. adopt() takes that one over and adds none, so the
    // frame goes when the last holder lets go.
    ComPtr<RecordingFrame> frame = ComPtr<RecordingFrame>::adopt(new RecordingFrame);
    pane.container->SetSite(static_cast<IUnknown*>(frame.get()));
    // Without Shift the metadata list (hidden in this build) is not there to
    // take Tab: the handler object hands it to the frame.
    pane->ShiftState = [] { return false; };
    // False means that the pane did not use the key itself. ShiftState is replaced so that the
    // answer does not depend on the real keyboard.
    EXPECT_FALSE(pane.container->HandleTabKey());

    // Tab typed on the last control: the walk crosses the end and leaves.
    // The page number box takes the focus once the document is open.
    ASSERT_TRUE(waitFor([&] { return pane->BuiltinReader()->PageEdit->isEnabled(); }));
    pane->FocusLastControl();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() && pane->isAncestorOf(QApplication::focusWidget()); },
                        5000));
    QWidget* last = QApplication::focusWidget();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(last, &tab);
    // One entry in all, so the earlier HandleTabKey call recorded nothing and this one comes from
    // the key press.
    ASSERT_EQ(frame->keys.size(), 1u);
    EXPECT_EQ(frame->keys[0], WPARAM(VK_TAB));

    // Without a frame the walk wraps round inside the window.
    pane.container->SetSite(nullptr);
    // The focus is put back on the same control, so that the two presses differ only in whether
    // there is a frame.
    last->setFocus();
    QApplication::sendEvent(last, &tab);
    EXPECT_NE(QApplication::focusWidget(), last);
    EXPECT_TRUE(pane->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(frame->keys.size(), 1u);

    // Shift+Tab outside a hosted handler moves back inside the window.
    pane->ShiftState = [] { return true; };
    EXPECT_TRUE(pane.container->HandleTabKey());
}

TEST(PreviewPaneFocus, ShiftTabInAHostedHandlerIsNotHandled)
{
    Pane pane({TPDFReaderInfo{QStringLiteral("sample"), 1, QString::fromLatin1(kSampleClsid), 0}});
    ASSERT_TRUE(pane->SelectSavedPreviewer(pane->Previewers()[1]));
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    ASSERT_TRUE(pane->HandlerHost());
    pane->activateWindow();
    // The host is hidden while its handler has failed, and a hidden widget cannot hold the focus,
    // so it is shown by hand first.
    pane->HandlerHost()->show();
    pane->HandlerHost()->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == pane->HandlerHost(); }, 5000));
    pane->ShiftState = [] { return true; };
    EXPECT_FALSE(pane.container->HandleTabKey());
    // Not handled also means not moved: the focus must stay where it was, so that the hosted
    // handler can deal with the key.
    EXPECT_EQ(QApplication::focusWidget(), pane->HandlerHost());
}

TEST(PreviewPanePreviewers, SwitchingReleasesAndGivesBack)
{
    const QString pdf = samplePdf();
    Pane pane({TPDFReaderInfo{QStringLiteral("sample"), 1, QString::fromLatin1(kSampleClsid), 0},
               TPDFReaderInfo{QStringLiteral("viewer"), 0, QString(), 1}});
    // Counted before a previewer adds its own buttons. The later checks compare with this number
    // to see that borrowed buttons were all returned.
    const int ownButtons = int(pane->MainToolBar->actions().size());
    ASSERT_EQ(pane.initFile(pdf), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);

    // The reader: its buttons on the window's toolbar, zoom and snapshot hidden.
    QPointer<reader::TDocumentReaderForm> readerForm = pane->BuiltinReader();
    ASSERT_TRUE(readerForm);
    EXPECT_GT(pane->MainToolBar->actions().size(), ownButtons);
    // The reader's buttons are moved and not copied, so its own toolbar is left empty while it is
    // shown here.
    EXPECT_TRUE(readerForm->ToolBar1->actions().isEmpty());
    EXPECT_FALSE(actionOf(pane->MainToolBar, pane->ZoomPlusBtn)->isVisible());
    EXPECT_FALSE(actionOf(pane->MainToolBar, pane->TakeSnapshotBtn)->isVisible());

    // A preview handler that cannot be created out of process: its failure
    // text in the pane, and the reader gone with its buttons given back.
    ASSERT_TRUE(pane->SelectSavedPreviewer(pane->Previewers()[1]));
    // A QPointer turns null when its object is destroyed. The check follows the call directly, so
    // the reader must be gone by the time SelectSavedPreviewer returns.
    EXPECT_FALSE(readerForm) << "the reader left behind is released";
    EXPECT_EQ(pane->MainToolBar->actions().size(), ownButtons);
    EXPECT_TRUE(actionOf(pane->MainToolBar, pane->ZoomPlusBtn)->isVisible());
    QPointer<reader::THostPreviewHandler> host = pane->HandlerHost();
    ASSERT_TRUE(host);
    EXPECT_TRUE(pane->PreviewPanel->Caption().contains(QString::fromLatin1(kSampleClsid), Qt::CaseInsensitive))
        << pane->PreviewPanel->Caption().toStdString();
    // The host object exists although its handler failed, but it must not cover the panel that
    // carries the failure text.
    EXPECT_FALSE(host->isVisible());

    // An outside viewer: the handler host is released.
    pane->SelectPreviewer(2);
    EXPECT_FALSE(host) << "the handler host left behind is released";
    ASSERT_TRUE(pane->OutsideViewer());
    // Either result is accepted, because it depends on the machine whether the outside viewer can
    // run. What is ruled out is an empty pane without a word.
    EXPECT_TRUE(pane->OutsideViewer()->CurrentControl || !pane->PreviewPanel->Caption().isEmpty())
        << "the outside viewer shows the file or says why not";

    // Back to the reader: the viewer released, the buttons moved again.
    pane->SelectPreviewer(0);
    EXPECT_EQ(pane->OutsideViewer(), nullptr);
    ASSERT_TRUE(pane->BuiltinReader());
    EXPECT_GT(pane->MainToolBar->actions().size(), ownButtons);
    EXPECT_TRUE(pane->PreviewPanel->Caption().isEmpty());
    // The document opens in the background after SelectPreviewer has returned, so its name has to
    // be waited for.
    EXPECT_TRUE(waitFor([&] { return pane->BuiltinReader()->GetDocumentFileName() == pdf; }));

    // Not available in this build, and saying so; the metadata pane is.
    EXPECT_EQ(pane->MetadataCaptureAssistant->toolTip(), QStringLiteral("Not available in this build"));
    EXPECT_FALSE(pane->MetadataCaptureAssistant->isEnabled());
    EXPECT_FALSE(pane->TakeSnapshotBtn->isEnabled());
    EXPECT_EQ(pane->TakeSnapshotBtn->toolTip(), QStringLiteral("Not available in this build"));
    // The list uses QObject as its common element type. The cast back to QAction holds because
    // each of the three is an action, and another member may join only if it is one too.
    for (QObject* item : std::initializer_list<QObject*>{pane->ViewMetadataPane, pane->MetadataPaneOnStandaloneWindow,
                                                         pane->RenameFromMetadataPane})
        EXPECT_TRUE(static_cast<QAction*>(item)->isEnabled()) << item->objectName().toStdString();
    EXPECT_TRUE(pane->ShowMetadataBtn->isEnabled());
    EXPECT_NE(pane->ShowMetadataBtn->toolTip(), QStringLiteral("Not available in this build"));
}

TEST(PreviewPanePreviewers, ADocumentThatCannotBeShownSaysWhy)
{
    // Unreadable: the reader's view names the file and the reason.
    const QString bad = testTempDir() + QStringLiteral("/broken.pdf");
    ASSERT_TRUE(writeFileBytes(bad, "%PDF-1.7\nthis is no document\n"));
    {
        Pane pane;
        // Both calls succeed for the damaged file: its extension is accepted, and the failure to
        // read it shows up only later, in the reader.
        ASSERT_EQ(pane.initFile(bad), S_OK);
        ASSERT_EQ(pane.container->DoPreview(), S_OK);
        ASSERT_TRUE(pane->BuiltinReader());
        ASSERT_TRUE(waitFor([&] { return !pane->BuiltinReader()->LastOpenError().isEmpty(); }));
        QLabel* label = pane->BuiltinReader()->OpenErrorLabel;
        // isVisibleTo() asks whether the label would be seen if the form were, which does not
        // depend on the form being on the screen.
        EXPECT_TRUE(label->isVisibleTo(pane.form));
        EXPECT_TRUE(label->text().contains(QStringLiteral("broken.pdf"))) << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(pane->BuiltinReader()->LastOpenError()));
    }
    // Read, but without a page: not a blank pane either.
    const QString empty = testTempDir() + QStringLiteral("/nopages.pdf");
    // A well-formed document whose page tree has an empty Kids array and Count 0, so it can be
    // read but offers nothing to draw.
    ASSERT_TRUE(writeFileBytes(empty, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [] /Count 0 >>"})));
    Pane pane;
    ASSERT_EQ(pane.initFile(empty), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    // The reader may refuse such a file as unreadable or open it and find no page. The wait ends
    // on either, and the branches below check the message that belongs to it.
    ASSERT_TRUE(waitFor([&] { return !pane->PreviewPanel->Caption().isEmpty()
                                     || !pane->BuiltinReader()->LastOpenError().isEmpty(); }));
    if (pane->PreviewPanel->Caption().isEmpty()) {
        EXPECT_TRUE(pane->BuiltinReader()->OpenErrorLabel->isVisibleTo(pane.form));
    } else {
        EXPECT_TRUE(pane->PreviewPanel->Caption().contains(QStringLiteral("nopages.pdf")));
        EXPECT_FALSE(pane->BuiltinReader()->isVisible());
    }
    // The next file shows again.
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    EXPECT_TRUE(pane->BuiltinReader()->isVisible());
    // A message left from the file before would cover the new page or contradict it.
    EXPECT_TRUE(pane->PreviewPanel->Caption().isEmpty());
}

TEST(PreviewPaneModes, ToolbarHidesAwayFromTheMouseAndComesBackAtTheTop)
{
    Pane pane({TPDFReaderInfo{QStringLiteral("sample"), 1, QString::fromLatin1(kSampleClsid), 0}});
    ASSERT_TRUE(pane->SelectSavedPreviewer(pane->Previewers()[1]));
    const RECT r{0, 0, 400, 300};
    pane.container->SetRect(&r);
    pane->Autohidethetoolbar->setChecked(true);
    pane->AutohidethetoolbarClick();
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    EXPECT_TRUE(pane->Timer1.isActive());
    EXPECT_EQ(pane->Timer1.interval(), 250);
    ASSERT_TRUE(waitFor([&] { return pane->MainToolBar->isVisible(); }, 5000));
    // The corner and the height are taken while the toolbar is fully shown. Afterwards it slides,
    // and neither could be measured reliably.
    const QPoint bar = pane->MainToolBar->mapToGlobal(QPoint(0, 0));
    const int height = pane->MainToolBar->height();
    // Over the toolbar it stays; far below it, it slides away.
    QCursor::setPos(bar + QPoint(20, height / 2));
    // The tick is called directly, so the test decides when the mouse is looked at and need not
    // wait for the interval of 250 ms.
    pane->Timer1Timer();
    QApplication::processEvents();
    EXPECT_TRUE(pane->MainToolBar->isVisible());
    // 250 pixels below the top is well clear of the toolbar but still inside the pane, which is
    // 300 high.
    QCursor::setPos(bar + QPoint(20, 250));
    ASSERT_EQ(QCursor::pos(), bar + QPoint(20, 250)) << "this display cannot place the mouse";
    pane->Timer1Timer();
    EXPECT_TRUE(waitFor([&] { return !pane->MainToolBar->isVisible(); }));
    // Back at the top band it slides in again.
    QCursor::setPos(bar + QPoint(20, 1));
    pane->Timer1Timer();
    // Visible is not enough, as the toolbar is visible while it slides; only its full height shows
    // that the movement has ended.
    EXPECT_TRUE(waitFor([&] { return pane->MainToolBar->isVisible() && pane->MainToolBar->height() == height; }));
    // Switched off: the timer stops and the toolbar stays.
    pane->Autohidethetoolbar->setChecked(false);
    pane->AutohidethetoolbarClick();
    EXPECT_FALSE(pane->Timer1.isActive());
    EXPECT_TRUE(pane->MainToolBar->isVisible());
}

TEST(PreviewPaneOperations, RescaleEventSetsTheToolbarHeight)
{
    Pane pane;
    // 10 is a height that the rescale below cannot produce, so both an unwanted change and a
    // missing one are noticed.
    pane->MainToolBar->setFixedHeight(10);
    // Announcing a factor only keeps it.
    TRescaleEvent announce(1, 1.5);
    QApplication::sendEvent(pane.form, &announce);
    EXPECT_EQ(pane->MainToolBar->height(), 10);
    TRescaleEvent layout(0, 1.0);
    QApplication::sendEvent(pane.form, &layout);
    const int dpi = pane->logicalDpiY();
    // Up to 120 dpi the height stays at 26, above that it grows in proportion: 144 dpi gives 26 *
    // 144 / 120 = 31.2, rounded to 31.
    EXPECT_EQ(pane->MainToolBar->height(), dpi <= 120 ? 26 : qRound(26.0 * dpi / 120.0));
}

TEST(PreviewPaneOperations, UnloadDuringAHeavyRenderEndsTheReadersWorkFirst)
{
    // 200,000 small filled paths on one page: its rendering takes long.
    QByteArray content = "0 g\n";
    content.reserve(200000 * 48);
    quint32 seed = 1;
    // A small generator with a fixed start value, so each run draws the same page. The lowest 8
    // bits are shifted out because they repeat after few steps in this kind of generator.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(range));
    };
    for (int i = 0; i < 200000; ++i) {
        // The corners reach at most 599 + 3 = 602 across and 779 + 3 = 782 up, so each triangle
        // lies inside the 612 by 792 page and has to be painted.
        const int x = next(600), y = next(780);
        // Writes one closed triangle: for x = 10 and y = 20 the line is "10 20 m 13 21 l 11 23 l h
        // f".
        content += QByteArray::number(x) + ' ' + QByteArray::number(y) + " m " + QByteArray::number(x + 3) + ' '
                   + QByteArray::number(y + 1) + " l " + QByteArray::number(x + 1) + ' ' + QByteArray::number(y + 3)
                   + " l h f\n";
    }
    const QString heavy = testTempDir() + QStringLiteral("/heavy.pdf");
    ASSERT_TRUE(writeFileBytes(heavy, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                                StreamObject(content)})));
    Pane pane;
    const RECT r{0, 0, 640, 480};
    pane.container->SetRect(&r);
    ASSERT_EQ(pane.initFile(heavy), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    reader::TDocumentReaderForm* form = pane->BuiltinReader();
    ASSERT_TRUE(form);
    // The page's rendering is under way.
    ASSERT_TRUE(waitFor([&] {
        // All three must hold at once: without a loaded document and a running task, Unload would
        // have nothing to interrupt and the test would prove nothing.
        reader::TDocumentRenderHandler* h = form->Documents().CurrentHandler();
        return h && h->Loaded && h->RunningTask();
    }));
    // This pointer and form are both used after Unload, which therefore has to end their work but
    // leave the objects themselves alive.
    reader::TDocumentRenderHandler* handler = form->Documents().CurrentHandler();
    pane.container->Unload();
    // Unload returned only after the work on the document was cancelled and
    // its running task had ended.
    EXPECT_FALSE(handler->RunningTask());
    // Asked without waiting, because the queue must already be empty when Unload returns. Work
    // left in it could still touch the closed document.
    EXPECT_EQ(handler->QueuedCount(), 0);
    EXPECT_TRUE(form->GetDocumentFileName().isEmpty());
    EXPECT_FALSE(pane->isVisible());
    // The same pane takes the next file.
    ASSERT_EQ(pane.initFile(samplePdf()), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    // A task left over from the heavy file would show here as a wrong name or a wait that runs
    // out.
    EXPECT_TRUE(waitFor([&] { return pane->BuiltinReader()->GetDocumentFileName() == pane->SourceFileName(); }));
}
