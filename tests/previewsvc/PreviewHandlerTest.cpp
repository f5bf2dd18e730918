// The preview-handler object over a recording container: what each call
// forwards, what it answers, and when the container is made or dropped.

#include "shellsvc/preview/PreviewHandler.h"

#include "platform/shell/ShellData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessivo::shellsvc;
using tessivo::platform::com::ComObject;
using tessivo::platform::com::ComPtr;
using tessivo::test::testTempDir;
using tessivo::test::writeFileBytes;

namespace {

struct Record {
    std::vector<std::string> calls;
    int made = 0;
    int destroyed = 0;
};

class RecordingContainer final : public ComObject<IPreviewHandlerContainer> {
public:
    explicit RecordingContainer(Record& r) : m_r(r) { ++m_r.made; }
    ~RecordingContainer() override { ++m_r.destroyed; }

    HWND GetWindowHandle() override { log("GetWindowHandle"); return window; }
    void SetBackgroundColor(COLORREF c) override { log("SetBackgroundColor " + std::to_string(c)); }
    // A null font is logged as -1, so null can be passed without a crash.
    void SetFont(const LOGFONTW* f) override { log("SetFont " + std::to_string(f ? f->lfHeight : -1)); }
    void SetRect(const RECT* r) override
    {
        log("SetRect " + (r ? std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + ","
                                  + std::to_string(r->bottom)
                            : std::string("null")));
    }
    void SetTextColor(COLORREF c) override { log("SetTextColor " + std::to_string(c)); }
    void SetParentWindow(HWND p) override { log("SetParentWindow " + std::to_string(p)); }
    void Unload() override { log("Unload"); }
    BOOL HandleTabKey() override { log("HandleTabKey"); return tabUsed; }
    void SetFocus() override
    {
        log("SetFocus");
        // The call is logged before the exception, so the record shows that the container was
        // reached.
        if (throwOnFocus)
            throw std::runtime_error("focus broke");
    }
    // Only logs and takes no reference, so reference counts on a site reflect the handler alone.
    void SetSite(IUnknown* s) override { log(s ? "SetSite site" : "SetSite null"); }
    BOOL ReleaseOnUnload() override { log("ReleaseOnUnload"); return releaseOnUnload; }
    HRESULT InitializeWithFile(LPCWSTR path, DWORD mode) override
    {
        log("InitializeWithFile " + QString::fromUtf16(path).toStdString() + " " + std::to_string(mode));
        return initResult;
    }
    HRESULT InitializeWithStream(IStream* s, DWORD mode) override
    {
        log(std::string("InitializeWithStream ") + (s ? "stream" : "null") + " " + std::to_string(mode));
        return initResult;
    }
    HRESULT DoPreview() override
    {
        log("DoPreview");
        if (throwOnPreview)
            throw std::runtime_error("render broke");
        return previewResult;
    }

    // Not zero, because the handler treats a container without a window as a failure of GetWindow.
    HWND window = 0x4200001;
    BOOL tabUsed = FALSE;
    BOOL releaseOnUnload = FALSE;
    bool throwOnFocus = false;
    bool throwOnPreview = false;
    HRESULT initResult = S_OK;
    HRESULT previewResult = S_OK;

private:
    void log(std::string s) { m_r.calls.push_back(std::move(s)); }
    Record& m_r;
};

// A site with or without a preview frame; the frame answers a set result.
class TestSite final : public ComObject<IPreviewHandlerFrame> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // Hides just the frame interface. The object still answers for IUnknown, so it remains a
        // valid site that merely lacks a frame.
        if (!hasFrame && riid == IPreviewHandlerFrame::iid) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject<IPreviewHandlerFrame>::QueryInterface(riid, object);
    }
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG* m) override
    {
        ++frameCalls;
        // Kept so that tests can see that the message itself arrived, not only the call.
        lastMessage = m ? m->message : 0;
        return frameResult;
    }
    bool hasFrame = true;
    HRESULT frameResult = S_OK;
    int frameCalls = 0;
    UINT lastMessage = 0;
};

class PreviewHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The container is made on first need, not with the handler. A test can therefore still
        // set `configure` in its body, as long as it does so before the first call that needs a
        // container.
        setPreviewContainerFactory([this] {
            last = new RecordingContainer(record);
            configure(*last);
            return last;
        });
        // adopt() takes over the reference that the new object starts with, so reset() below
        // destroys the handler.
        handler = ComPtr<TPreviewHandler>::adopt(new TPreviewHandler);
    }
    void TearDown() override
    {
        // The handler goes first, while the Record its container writes to is still there.
        // Clearing the factory then removes the lambda that points into this fixture, so later
        // tests get the default container.
        handler.reset();
        setPreviewContainerFactory({});
    }

    std::function<void(RecordingContainer&)> configure = [](RecordingContainer&) {};
    Record record;
    // Does not own the container: once the handler has dropped it, the pointer must not be used.
    RecordingContainer* last = nullptr;
    ComPtr<TPreviewHandler> handler;
};

MSG key(UINT message, WPARAM wParam)
{
    MSG m;
    m.message = message;
    m.wParam = wParam;
    return m;
}

constexpr UINT kKeyUp = 0x0101;
constexpr UINT kChar = 0x0102;

} // namespace

TEST_F(PreviewHandlerTest, EachMethodForwardsToOneContainerAndAnswersAsTheTableSays)
{
    // The space in the path shows that it is passed on unchanged.
    const std::u16string path = u"/tmp/a b.pdf";
    LOGFONTW font;
    font.lfHeight = -12;
    RECT r{1, 2, 300, 400};
    HWND window = 0;

    EXPECT_EQ(handler->Initialize(path.c_str(), STGM_READ), S_OK);
    EXPECT_EQ(handler->SetBackgroundColor(0x00FF8040), S_OK);
    EXPECT_EQ(handler->SetTextColor(0x00102030), S_OK);
    EXPECT_EQ(handler->SetFont(&font), S_OK);
    EXPECT_EQ(handler->SetWindow(77, &r), S_OK);
    // Only the right edge changes, so the two SetRect entries in the log can be told apart.
    r.right = 500;
    EXPECT_EQ(handler->SetRect(&r), S_OK);
    EXPECT_EQ(handler->GetWindow(&window), S_OK);
    EXPECT_EQ(window, HWND(0x4200001));
    EXPECT_EQ(handler->DoPreview(), S_OK);
    EXPECT_EQ(handler->SetFocus(), S_OK);
    EXPECT_EQ(handler->Unload(), S_OK);

    // Colours appear in decimal: 0x00FF8040 is 255*65536 + 128*256 + 64 = 16744512. SetWindow
    // turns into two calls, parent first and then rectangle. Unload first asks ReleaseOnUnload
    // and, as the answer is FALSE, goes on to the container's Unload.
    const std::vector<std::string> expected{
        "InitializeWithFile /tmp/a b.pdf 0", "SetBackgroundColor 16744512", "SetTextColor 1056816", "SetFont -12",
        "SetParentWindow 77", "SetRect 1,2,300,400", "SetRect 1,2,500,400", "GetWindowHandle", "DoPreview",
        "SetFocus", "ReleaseOnUnload", "Unload"};
    EXPECT_EQ(record.calls, expected);
    // Twelve container calls, one container: it is kept between calls.
    EXPECT_EQ(record.made, 1);
}

TEST_F(PreviewHandlerTest, ContainerResultsPassThroughAndAWindowlessContainerFailsGetWindow)
{
    // Set before the first call, because the factory applies it when the container is made.
    configure = [](RecordingContainer& c) {
        c.initResult = E_NOTIMPL;
        c.previewResult = HRESULT_FROM_WIN32(50);
        c.window = 0;
    };
    // The handler has several interface bases, each with its own IUnknown, so the cast must name
    // one of them to be unambiguous.
    ComPtr<IInitializeWithStream> withStream = ComPtr<IUnknown>(static_cast<IPreviewHandler*>(handler.get()))
                                                   .as<IInitializeWithStream>();
    ASSERT_TRUE(withStream);
    // The null stream is not rejected by the handler; it reaches the container, whose result comes
    // back unchanged.
    EXPECT_EQ(withStream->Initialize(nullptr, STGM_READWRITE), E_NOTIMPL);
    EXPECT_EQ(handler->DoPreview(), HRESULT_FROM_WIN32(50));
    HWND window = 123;
    EXPECT_EQ(handler->GetWindow(&window), E_FAIL);
    // On failure the result is cleared, so a caller who ignores the error does not go on with the
    // old 123.
    EXPECT_EQ(window, HWND(0));
}

TEST_F(PreviewHandlerTest, CallsThatNeedNoContainerMakeNone)
{
    HWND window = 5;
    EXPECT_EQ(handler->ContextSensitiveHelp(TRUE), E_NOTIMPL);
    EXPECT_EQ(handler->ContextSensitiveHelp(FALSE), E_NOTIMPL);
    EXPECT_EQ(handler->QueryFocus(nullptr), E_INVALIDARG);
    // No window of this process has the focus here: a failure, not S_OK with nothing.
    EXPECT_EQ(handler->QueryFocus(&window), E_FAIL);
    EXPECT_EQ(window, HWND(0));
    // A non-null start value proves that GetSite clears the pointer when it fails.
    void* site = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->GetSite(IUnknown::iid, &site), E_FAIL);
    EXPECT_EQ(site, nullptr);
    // With no container there is nothing to unload: this succeeds and does not create one just to
    // unload it.
    EXPECT_EQ(handler->Unload(), S_OK);
    EXPECT_EQ(record.made, 0);
    EXPECT_EQ(handler->container(), nullptr);
}

TEST_F(PreviewHandlerTest, OnlyAKeyDownOfTabIsHandled)
{
    auto* site = new TestSite;
    ASSERT_EQ(handler->SetSite(site), S_OK);
    // SetSite was logged too, so the log is emptied to hold only what the keys cause.
    record.calls.clear();
    // Two messages have the right type and the wrong key, two have the right key and the wrong
    // type. Both conditions have to hold for a key to be handled.
    for (MSG m : {key(WM_KEYDOWN, 0x20), key(kKeyUp, VK_TAB), key(kChar, VK_TAB), key(WM_KEYDOWN, 0x27)}) {
        EXPECT_EQ(handler->TranslateAccelerator(&m), S_FALSE) << m.message << " " << m.wParam;
    }
    // An empty log means that not even HandleTabKey was asked.
    EXPECT_TRUE(record.calls.empty());
    EXPECT_EQ(site->frameCalls, 0);
    // Gives back only the test's own reference; the handler holds another until it is torn down.
    site->Release();
}

TEST_F(PreviewHandlerTest, TabGoesToTheContainerThenToTheSitesFrame)
{
    struct Case {
        const char* what;
        BOOL tabUsed;
        int site; // 0 none, 1 without frame, 2 with frame
        HRESULT frameResult;
        HRESULT expected;
        int frameCalls;
    };
    // The container is asked first, and if it used the key the frame is skipped: in the first row
    // the frame's E_FAIL never shows. Otherwise a missing site or frame gives S_FALSE, and a
    // frame's answer is returned as it is, errors included.
    const Case cases[] = {
        {"used inside", TRUE, 2, E_FAIL, S_OK, 0},
        {"no site", FALSE, 0, S_OK, S_FALSE, 0},
        {"site without frame", FALSE, 1, S_OK, S_FALSE, 0},
        {"frame takes it", FALSE, 2, S_OK, S_OK, 1},
        {"frame declines", FALSE, 2, S_FALSE, S_FALSE, 1},
        {"frame fails", FALSE, 2, E_ACCESSDENIED, E_ACCESSDENIED, 1},
    };
    for (const Case& c : cases) {
        setPreviewContainerFactory([&] {
            auto* p = new RecordingContainer(record);
            p->tabUsed = c.tabUsed;
            return p;
        });
        // A new handler for each case, so neither the container nor the site of one row carries
        // over to the next.
        ComPtr<TPreviewHandler> h = ComPtr<TPreviewHandler>::adopt(new TPreviewHandler);
        auto* site = new TestSite;
        // In the "no site" row the object is made but not set, so its call count can still be
        // checked to be 0.
        site->hasFrame = c.site == 2;
        site->frameResult = c.frameResult;
        if (c.site)
            h->SetSite(site);
        MSG m = key(WM_KEYDOWN, VK_TAB);
        EXPECT_EQ(h->TranslateAccelerator(&m), c.expected) << c.what;
        EXPECT_EQ(site->frameCalls, c.frameCalls) << c.what;
        if (c.frameCalls)
            EXPECT_EQ(site->lastMessage, WM_KEYDOWN) << c.what;
        site->Release();
    }
}

TEST_F(PreviewHandlerTest, SetSiteNullReleasesTheOldSite)
{
    auto* site = new TestSite;
    ASSERT_EQ(handler->SetSite(site), S_OK);
    // One reference is the test's, the other the handler's.
    EXPECT_EQ(site->referenceCount(), 2u);
    ComPtr<IPreviewHandlerFrame> frame;
    EXPECT_EQ(handler->GetSite(IPreviewHandlerFrame::iid, frame.putVoid()), S_OK);
    // The handler hands out the site's own interface pointer, obtained by querying the site.
    EXPECT_EQ(frame.get(), static_cast<IPreviewHandlerFrame*>(site));
    frame.reset();
    // From here the site refuses the frame interface. GetSite then passes on the site's
    // E_NOINTERFACE, while E_FAIL further down means there is no site at all.
    site->hasFrame = false;
    void* none = nullptr;
    EXPECT_EQ(handler->GetSite(IPreviewHandlerFrame::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(handler->SetSite(nullptr), S_OK);
    EXPECT_EQ(site->referenceCount(), 1u);
    void* obj = nullptr;
    EXPECT_EQ(handler->GetSite(IUnknown::iid, &obj), E_FAIL);
    // Null is forwarded like any other site, so the container can let go as well. The GetSite
    // calls leave no entry: the handler answers them itself.
    const std::vector<std::string> expected{"SetSite site", "SetSite null"};
    EXPECT_EQ(record.calls, expected);
    site->Release();
}

TEST_F(PreviewHandlerTest, UnloadKeepsTheContainerForTheNextFileUnlessItAsksToBeDropped)
{
    const std::u16string a = u"/x/a.pdf", b = u"/x/b.pdf";
    EXPECT_EQ(handler->Initialize(a.c_str(), STGM_READ), S_OK);
    // Remembered so the check below can show that the second file got the same container, not an
    // equal one.
    RecordingContainer* first = last;
    EXPECT_EQ(handler->Unload(), S_OK);
    EXPECT_EQ(handler->Initialize(b.c_str(), STGM_READ), S_OK);
    EXPECT_EQ(handler->DoPreview(), S_OK);
    EXPECT_EQ(record.made, 1);
    EXPECT_EQ(handler->container(), first);

    // A container that asks to go at Unload is released, not unloaded.
    last->releaseOnUnload = TRUE;
    record.calls.clear();
    EXPECT_EQ(handler->Unload(), S_OK);
    // The container's Unload is missing from the log: when it asks to be dropped, releasing it
    // takes the place of unloading it.
    EXPECT_EQ(record.calls, std::vector<std::string>{"ReleaseOnUnload"});
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_EQ(handler->container(), nullptr);
    // The next file makes a new container, so the handler is still usable after the drop.
    EXPECT_EQ(handler->Initialize(a.c_str(), STGM_READ), S_OK);
    EXPECT_EQ(record.made, 2);
}

TEST_F(PreviewHandlerTest, ReleasingTheObjectReleasesItsContainer)
{
    // Any call that needs a container would do; it is there to have one made.
    EXPECT_EQ(handler->SetFocus(), S_OK);
    EXPECT_EQ(record.destroyed, 0);
    handler.reset();
    EXPECT_EQ(record.destroyed, 1);
}

TEST_F(PreviewHandlerTest, ExceptionsNeverLeaveTheObject)
{
    configure = [](RecordingContainer& c) {
        c.throwOnPreview = true;
        c.throwOnFocus = true;
    };
    // A failed preview gives S_FALSE and a failed focus E_FAIL, the same pair the bus client
    // expects from the throwing server.
    EXPECT_EQ(handler->DoPreview(), S_FALSE);
    EXPECT_EQ(handler->SetFocus(), E_FAIL);
    // The object stays usable.
    EXPECT_EQ(handler->SetTextColor(1), S_OK);

    // A factory that throws fails every call that needs the container.
    setPreviewContainerFactory([]() -> IPreviewHandlerContainer* { throw std::runtime_error("no window"); });
    // The fixture's handler already has a container and would not call the new factory, so a fresh
    // one is needed.
    ComPtr<TPreviewHandler> h = ComPtr<TPreviewHandler>::adopt(new TPreviewHandler);
    const std::u16string p = u"/x.pdf";
    EXPECT_EQ(h->Initialize(p.c_str(), 0), E_FAIL);
    EXPECT_EQ(h->SetRect(nullptr), E_FAIL);
    EXPECT_EQ(h->DoPreview(), S_FALSE);
    // Succeeds because no container was ever made, so the throwing factory is not called.
    EXPECT_EQ(h->Unload(), S_OK);
}

TEST_F(PreviewHandlerTest, FactoryMakesHandlersThatAnswerEveryPreviewInterface)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CreatePreviewHandlerFactory(factory.put()), S_OK);
    ComPtr<IPreviewHandler> ph;
    ASSERT_EQ(factory->CreateInstance(nullptr, IPreviewHandler::iid, ph.putVoid()), S_OK);
    // A handler has to answer for these from any of its interfaces, since hosts start from one and
    // query the rest.
    for (const IID& iid : {IInitializeWithStream::iid, IInitializeWithFile::iid, IOleWindow::iid,
                           IObjectWithSite::iid, IPreviewHandlerVisuals::iid, IUnknown::iid}) {
        // A new pointer each round releases the reference that QueryInterface handed out.
        ComPtr<IUnknown> p;
        EXPECT_EQ(ph->QueryInterface(iid, p.putVoid()), S_OK);
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(ph->QueryInterface(IThumbnailProvider::iid, none.putVoid()), E_NOINTERFACE);
    ComPtr<IUnknown> outer;
    // Asks for IUnknown, which the handler does support, so the refusal is due to the outer object
    // and not to the interface.
    EXPECT_EQ(factory->CreateInstance(static_cast<IUnknown*>(ph.get()), IUnknown::iid, outer.putVoid()),
              CLASS_E_NOAGGREGATION);
}

// ---- The stand-in container ------------------------------------------

class StandInTest : public ::testing::Test {
protected:
    ComPtr<TStandInPreviewContainer> c = ComPtr<TStandInPreviewContainer>::adopt(new TStandInPreviewContainer);
};

TEST_F(StandInTest, KeepsWhatItIsGiven)
{
    LOGFONTW f;
    f.lfHeight = 14;
    // Only the first character is set, as only that one is compared below.
    f.lfFaceName[0] = u'A';
    RECT r{3, 4, 5, 6};
    c->SetBackgroundColor(0xABCDEF);
    c->SetTextColor(0x123456);
    c->SetFont(&f);
    c->SetRect(&r);
    c->SetParentWindow(99);
    auto* site = new TestSite;
    c->SetSite(site);
    EXPECT_EQ(c->backgroundColor(), 0xABCDEFu);
    EXPECT_EQ(c->textColor(), 0x123456u);
    EXPECT_EQ(c->font().lfHeight, 14);
    EXPECT_EQ(c->font().lfFaceName[0], u'A');
    EXPECT_EQ(c->rect().right, 5);
    EXPECT_EQ(c->parentWindow(), HWND(99));
    EXPECT_EQ(c->site(), static_cast<IUnknown*>(site));
    c->SetSite(nullptr);
    // Back to the test's own reference: the container keeps none after SetSite(nullptr).
    EXPECT_EQ(site->referenceCount(), 1u);
    site->Release();
    EXPECT_EQ(c->GetWindowHandle(), HWND(0));
    EXPECT_FALSE(c->HandleTabKey());
    EXPECT_FALSE(c->ReleaseOnUnload());
}

TEST_F(StandInTest, FileAndStreamInitialisation)
{
    const std::u16string path = u"/some/where.pdf";
    // The path need not exist: the call stores name and mode and still succeeds.
    EXPECT_EQ(c->InitializeWithFile(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE), S_OK);
    EXPECT_EQ(c->sourceFileName(), QStringLiteral("/some/where.pdf"));
    EXPECT_EQ(c->sourceMode(), STGM_READ | STGM_SHARE_DENY_NONE);

    const QString dir = testTempDir();
    struct Case {
        const char* name;
        HRESULT expected;
    };
    // Each file has the same PDF content, so the name alone decides. "B.PdF" passes because case
    // is ignored, "c.pdf.txt" fails because only the last extension counts, and "pdf" fails
    // because it has no extension.
    for (const Case& k : {Case{"a.pdf", S_OK}, Case{"B.PdF", S_OK}, Case{"c.pdf.txt", E_NOTIMPL},
                          Case{"pdf", E_NOTIMPL}, Case{"d.xps", E_NOTIMPL}}) {
        const QString file = dir + "/" + k.name;
        ASSERT_TRUE(writeFileBytes(file, "%PDF-1.4\n"));
        ComPtr<IStream> s;
        ASSERT_EQ(tessivo::platform::shell::createFileStream(file, STGM_READ, s.put()), S_OK);
        EXPECT_EQ(c->InitializeWithStream(s.get(), 7), k.expected) << k.name;
        if (k.expected == S_OK) {
            EXPECT_EQ(c->sourceStream(), s.get());
            EXPECT_EQ(c->sourceMode(), 7u);
            // The name stored by InitializeWithFile above must be gone: a container has either a
            // file or a stream as its source.
            EXPECT_TRUE(c->sourceFileName().isEmpty());
        } else {
            // The stream of "B.PdF" was accepted before, so a null here shows that a refused
            // stream also drops the earlier one.
            EXPECT_EQ(c->sourceStream(), nullptr) << k.name;
        }
    }
    EXPECT_EQ(CheckStreamIsPDF(nullptr), E_FAIL);
    c->Unload();
    EXPECT_EQ(c->sourceStream(), nullptr);
    EXPECT_EQ(c->sourceMode(), 0u);
}

TEST_F(StandInTest, DoPreviewSaysThereIsNoWindow)
{
    testing::internal::CaptureStderr();
    const HRESULT hr = c->DoPreview();
    const std::string err = testing::internal::GetCapturedStderr();
    // 0x80070032 is HRESULT_FROM_WIN32(50), as 50 is 0x32. The cast avoids comparing a negative
    // HRESULT with an unsigned number.
    EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x80070032u);
    EXPECT_EQ(err, "preview window not available in this build\n");
}

TEST_F(StandInTest, HandlerOverTheStandInFailsGetWindowAndDoPreview)
{
    ComPtr<TPreviewHandler> h = ComPtr<TPreviewHandler>::adopt(new TPreviewHandler);
    HWND w = 1;
    EXPECT_EQ(h->GetWindow(&w), E_FAIL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->DoPreview(), kPreviewNotAvailable);
    testing::internal::GetCapturedStderr();
    MSG m = key(WM_KEYDOWN, VK_TAB);
    EXPECT_EQ(h->TranslateAccelerator(&m), S_FALSE);
}
