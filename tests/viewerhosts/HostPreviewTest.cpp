// The preview-handler host control with handlers registered in the store:
// the sample library's file handler (".pdf") and a stream-only handler
// (".vhs"), loaded in process.

#include "ViewerTestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "reader/hosts/HostPreview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <QKeyEvent>

#include <dirent.h>
#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::reader;
using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

// The ids are kept in upper case because the tests call toUpper() on what they read back, so the
// case used in the store does not matter.
constexpr const char* kSampleClsid = "{74DE6264-0FBB-450C-BB0D-E48107EC913D}";
constexpr const char* kStreamClsid = "{5C0E7E2A-3B7D-4F39-9E0B-6A1C2D8E4F11}";

using Calls = QList<QPair<QString, HRESULT>>;

// Drops the results but keeps the order, so a whole call sequence can be compared with one
// QStringList.
QStringList names(const Calls& calls)
{
    QStringList out;
    for (const auto& c : calls)
        out << c.first;
    return out;
}

// Gives the result of the earliest call with this name, so a test that looks at a later step must
// clear the list first. A name that was not traced gives 0xDEADBEEF, which a test can expect in
// order to show that a call did not happen.
HRESULT answerOf(const Calls& calls, const QString& name)
{
    for (const auto& c : calls)
        if (c.first == name)
            return c.second;
    return hresultFromBits(0xDEADBEEFu);
}

// Descriptors of this process open on path.
int openDescriptorsOn(const QString& path)
{
    // The links under /proc/self/fd hold resolved paths, so a path that runs through a symbolic
    // link would match nothing as it stands. The file must still exist here, because
    // canonicalFilePath() is empty for a missing one.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    // Listing the directory opens a descriptor too, but on the directory itself, so it does not
    // add to the count.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            ++n;
    return n;
}

// Gives a test its own window, host and call trace. The handler registrations are made once and
// shared by the suite, and so are the keys that single tests add to the store.
class HostPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The application has to exist before the first fixture object is built: its QWidget
        // member is constructed ahead of SetUp(), which would be too late.
        ensureViewerApplication();
        for (const QString& lib : {builtProgram("tests/tools/host/sample/libtessivo-shell-sample.so"),
                                   builtProgram("tests/viewerhosts/streamhandler/libtessivo-stream-preview.so")}) {
            DllRegisterServerFn reg = nullptr;
            // An empty text means the library was loaded and reg was filled in. Registering is a
            // step of its own with its own result, checked below.
            const QString why = loadLibraryForRegistration(lib, &reg, nullptr);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            ASSERT_EQ(reg(), S_OK);
        }
    }

    void SetUp() override
    {
        window.resize(400, 300);
        // The window is the parent and deletes the host, so the tests must not delete it
        // themselves.
        host = new THostPreviewHandler(&window);
        host->setGeometry(0, 0, 400, 300);
        // Entries are added in the order the host makes its calls. Tests clear the list between
        // steps to see what a single step did.
        host->CallTrace = [this](const QString& name, HRESULT hr) { calls.append({name, hr}); };
        window.show();
        dir = testTempDir();
    }

    // Returns the full path of a new file in the test's directory. The default content is a bare
    // PDF header and end mark, which the sample handler accepts. The write is checked with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString file(const QString& name, const QByteArray& data = "%PDF-1.4\n%%EOF\n")
    {
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFileBytes(path, data));
        return path;
    }

    // After calls.clear(), a count of 0 shows that the handler object was reused instead of made
    // again.
    int created() const { return int(names(calls).count(QStringLiteral("CreateComObject"))); }

    Calls calls; // outlives the window: the host traces while it goes
    QString dir;
    QWidget window;
    THostPreviewHandler* host = nullptr;
};

// The control with its window made anew, as when the window system recreates it.
class RecreatableHost final : public THostPreviewHandler {
public:
    using THostPreviewHandler::THostPreviewHandler;
    // Frees the native window and makes another for the same widget object, so the host keeps its
    // state while its window id changes. Both functions are protected in QWidget, which is why a
    // subclass is needed.
    void recreateWindow()
    {
        destroy(true, true);
        create();
    }
};

} // namespace

TEST_F(HostPreviewTest, AssociationHelpersReadTheStore)
{
    EXPECT_EQ(GetPreviewHandlerCLSID(file("a.pdf")).toUpper(), QString(kSampleClsid));
    // This path does not exist, so the answer comes from the extension alone, and ".VHS" matches
    // the registered ".vhs" in spite of its case.
    EXPECT_EQ(GetPreviewHandlerCLSID("/x/y.VHS").toUpper(), QString(kStreamClsid));
    EXPECT_EQ(GetPreviewHandlerCLSID("/x/none.unknownext"), QString());
    EXPECT_EQ(GetPreviewHandlerCLSID(QString()), QString());

    // A handler found through the ProgID, and the ProgID's name as the friendly name.
    auto ext = RegKey::open(RootKey::CurrentUser, "Software\\Classes\\.vhp", true);
    // The empty value name stands for the key's default value, where an extension keeps its
    // ProgID.
    ASSERT_TRUE(ext && ext->writeString(QString(), "Tessivo.ViewerTest.1"));
    auto prog = RegKey::open(RootKey::CurrentUser, "Software\\Classes\\Tessivo.ViewerTest.1", true);
    ASSERT_TRUE(prog && prog->writeString(QString(), "Viewer test document"));
    // The handler goes under the ProgID and not under ".vhp", so the lookup of "b.vhp" further
    // down has to take both steps: extension to ProgID, then ProgID to class id.
    ASSERT_EQ(registerShellHandler("Tessivo.ViewerTest.1", ShellHandlerKind::Preview, {},
                                   *guidFromString(QString(kStreamClsid))), S_OK);
    EXPECT_EQ(GetFileProgID("/a/b.vhp"), "Tessivo.ViewerTest.1");
    // A bare extension works as well as a full path.
    EXPECT_EQ(GetFileProgID(".vhp"), "Tessivo.ViewerTest.1");
    EXPECT_EQ(GetFileProgID(QString()), QString());
    EXPECT_EQ(GetPreviewHandlerCLSID("b.vhp").toUpper(), QString(kStreamClsid));
    EXPECT_EQ(GetFileTypeFriendlyName(".vhp"), "Viewer test document");
    // A ProgID can be given directly in place of an extension and leads to the same name.
    EXPECT_EQ(GetFileTypeFriendlyName("Tessivo.ViewerTest.1"), "Viewer test document");
    // Without a ProgID the shared MIME database names the type.
    EXPECT_FALSE(GetFileTypeFriendlyName(".png").isEmpty());
    EXPECT_EQ(GetFileTypeFriendlyName(".unknownext"), QString());
    EXPECT_EQ(GetFileTypeFriendlyName("No.Such.ProgId"), QString());

    QString error;
    // Starts as a non-null junk value to prove that a failed call resets the output to null. The
    // sample class is registered as an in-process library, so asking for it as a local server
    // finds no class.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CreateLocalServerObject(kSampleClsid, &object, &error), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(error, QStringLiteral("Class not registered, ClassID: %1").arg(kSampleClsid));
}

TEST_F(HostPreviewTest, ShowFileKeepsTheCallOrderAndReusesTheHandler)
{
    const QString a = file("a.pdf"), b = file("b.pdf");
    host->ShowFile(a);
    // The file must be given before the window, and DoPreview comes last, once the window, the
    // font and the site are set.
    EXPECT_EQ(names(calls), QStringList({"CreateComObject", "IInitializeWithFile::Initialize",
                                         "IPreviewHandler::SetWindow", "IPreviewHandlerVisuals::SetFont",
                                         "IObjectWithSite::SetSite", "IPreviewHandler::DoPreview"}));
    for (const auto& c : calls)
        EXPECT_EQ(c.second, S_OK) << c.first.toStdString();
    EXPECT_TRUE(host->Previewing());
    EXPECT_TRUE(host->Initialised());
    EXPECT_EQ(host->ClassIdText().toUpper(), QString(kSampleClsid));
    EXPECT_EQ(host->LastExtension(), ".pdf");
    EXPECT_TRUE(host->isVisible());
    // Kept to compare identity later; the host still owns the object.
    IPreviewHandler* first = host->Handler();

    // A second file of the type: the same object, unloaded in between.
    calls.clear();
    // There is no CreateComObject this time. The first document has to be unloaded before the same
    // object can be initialised with another file.
    host->ShowFile(b);
    EXPECT_EQ(names(calls), QStringList({"IPreviewHandler::Unload", "IInitializeWithFile::Initialize",
                                         "IPreviewHandler::SetWindow", "IPreviewHandlerVisuals::SetFont",
                                         "IObjectWithSite::SetSite", "IPreviewHandler::DoPreview"}));
    EXPECT_EQ(host->Handler(), first);

    // Another extension registered for the same class reuses it as well.
    ASSERT_EQ(registerShellHandler(".vhx", ShellHandlerKind::Preview, {}, *guidFromString(QString(kSampleClsid))),
              S_OK);
    calls.clear();
    // Reuse is decided by the class id and not by the extension: ".vhx" differs from ".pdf" but
    // leads to the same class, so nothing is created.
    host->ShowFile(file("c.vhx"));
    EXPECT_EQ(created(), 0);
    EXPECT_TRUE(host->Previewing());
    EXPECT_EQ(host->Handler(), first);

    // An empty name unloads and hides; Unload then has nothing left to do.
    calls.clear();
    host->ShowFile(QString());
    EXPECT_EQ(names(calls), QStringList({"IPreviewHandler::Unload"}));
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(host->Initialised());
    // With nothing initialised any more, a second unload reports E_FAIL and not success.
    EXPECT_EQ(host->Unload(), E_FAIL);
}

TEST_F(HostPreviewTest, ExplicitClassIdServesEveryExtension)
{
    // A class id set here takes the place of the lookup by extension, so even a .txt file goes to
    // the sample handler.
    host->ExplicitClassId = kSampleClsid;
    host->ShowFile(file("plain.txt", "text"));
    EXPECT_EQ(created(), 1);
    EXPECT_TRUE(host->Previewing());
    host->ShowFile(file("other.vhs", "DATA"));
    EXPECT_EQ(created(), 1);
    // By its extension this file would belong to the stream handler. The marker value shows that
    // no stream initialisation was traced, so the explicit class won.
    EXPECT_EQ(answerOf(calls, "IInitializeWithStream::Initialize"), hresultFromBits(0xDEADBEEFu));
    EXPECT_TRUE(host->Previewing());
}

TEST_F(HostPreviewTest, NoHandlerPaintsTheNoteAndFails)
{
    const QString f = file("x.unknownext", "x");
    // The two steps are called directly first: no class is found for the extension, and DoPreview
    // then has no initialised handler to work with.
    EXPECT_EQ(host->InitializeWithFile(f, 0), E_FAIL);
    EXPECT_EQ(host->DoPreview(), E_FAIL);
    host->ShowFile(f);
    EXPECT_EQ(created(), 0);
    EXPECT_FALSE(host->Previewing());
    // The control stays visible to paint its note, whereas an empty file name hides it.
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(host->NoteText().startsWith("No preview available.")) << host->NoteText().toStdString();

    // The note is drawn: the grab is not one flat colour.
    const QImage grab = host->grab().toImage();
    ASSERT_FALSE(grab.isNull());
    // The corner pixel serves as the background colour, and each pixel that differs from it adds 1
    // to the count. Asking for more than 20 rules out a few stray pixels.
    const QRgb corner = grab.pixel(0, 0);
    int differing = 0;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x)
            differing += grab.pixel(x, y) != corner;
    EXPECT_GT(differing, 20);

    // A class that is registered but cannot be loaded says which.
    host->ExplicitClassId = "{00000000-1111-2222-3333-444444444444}";
    QString error;
    // LoadHandler is called by itself here, so the error text is read from its parameter and not
    // from the painted note.
    EXPECT_FALSE(host->LoadHandler(error));
    EXPECT_EQ(error, "Class not registered, ClassID: {00000000-1111-2222-3333-444444444444}");
}

TEST_F(HostPreviewTest, StreamOnlyHandlerGetsTheFileAsAStreamUntilUnload)
{
    const QString f = file("s.vhs", "DATA and more");
    host->ShowFile(f);
    // This handler gets its content as a stream and is given no font and no site, so the trace has
    // four entries against six for the sample handler.
    EXPECT_EQ(names(calls), QStringList({"CreateComObject", "IInitializeWithStream::Initialize",
                                         "IPreviewHandler::SetWindow", "IPreviewHandler::DoPreview"}));
    EXPECT_EQ(answerOf(calls, "IPreviewHandler::DoPreview"), S_OK); // it read the stream again
    EXPECT_TRUE(host->Previewing());
    // The host opens the file once and keeps it open after DoPreview, since a handler may go on
    // reading while the preview is shown. Unload has to let go of the stream, or the descriptor
    // would stay open and the count below would be 1.
    EXPECT_EQ(openDescriptorsOn(f), 1);
    EXPECT_EQ(host->Unload(), S_OK);
    EXPECT_EQ(openDescriptorsOn(f), 0);
}

TEST_F(HostPreviewTest, AStreamHandlersRefusalIsAFailure)
{
    // The content "FAIL" makes this handler refuse the stream in Initialize.
    const QString f = file("refused.vhs", "FAIL");
    EXPECT_EQ(host->InitializeWithFile(f, 0), E_FAIL);
    EXPECT_FALSE(host->Initialised());
    // After a refusal the host drops the handler as well as the stream, so no half-initialised
    // object is left for the next call.
    EXPECT_EQ(host->Handler(), nullptr);
    EXPECT_EQ(openDescriptorsOn(f), 0);
    host->ShowFile(f);
    EXPECT_FALSE(host->Previewing());
    // This is the system text for E_FAIL, carried from the handler's answer into the note.
    EXPECT_TRUE(host->NoteText().contains("Unspecified error")) << host->NoteText().toStdString();
}

TEST_F(HostPreviewTest, AFailedPreviewUnloadsAndShowsWhy)
{
    // An empty stream is accepted but cannot be previewed.
    host->ShowFile(file("empty.vhs", ""));
    EXPECT_EQ(answerOf(calls, "IPreviewHandler::DoPreview"), E_UNEXPECTED);
    // Initialize had succeeded, so the host must undo it after the failed preview. That is why
    // Unload ends the trace and Initialised() is false again.
    EXPECT_EQ(names(calls).last(), "IPreviewHandler::Unload");
    EXPECT_FALSE(host->Previewing());
    EXPECT_FALSE(host->Initialised());
    // The note has two lines: the fixed heading, then the system text for E_UNEXPECTED.
    EXPECT_TRUE(host->NoteText().startsWith("No preview available.\nCatastrophic failure"))
        << host->NoteText().toStdString();
    EXPECT_TRUE(host->isVisible());
}

TEST_F(HostPreviewTest, InitializeWithStreamNeedsAStreamHandler)
{
    // An adapter with no device behind it is enough here, because both calls that use it are
    // expected to fail.
    auto* adapter = new TFileStreamAdapter(nullptr, false);
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(adapter);
    // Without a name and without an explicit class there is nothing to load.
    EXPECT_EQ(host->InitializeWithStream(stream.get(), 0), E_FAIL);
    host->ExplicitClassId = kSampleClsid;
    // This differs from the E_FAIL above: the class can now be loaded, but it cannot be
    // initialised from a stream.
    EXPECT_EQ(host->InitializeWithStream(stream.get(), 0), E_NOTIMPL);
    EXPECT_FALSE(host->Initialised());

    auto f = std::make_unique<QFile>(file("caller.vhs", "DATA"));
    ASSERT_TRUE(f->open(QIODevice::ReadOnly));
    // Passing true makes the adapter the owner of the file. release() must give it up at the same
    // time, or it would be deleted twice.
    ComPtr<IStream> own = ComPtr<IStream>::adopt(new TFileStreamAdapter(f.release(), true));
    host->ExplicitClassId = kStreamClsid;
    EXPECT_EQ(host->InitializeWithStream(own.get(), 0), S_OK);
    // A stream from the caller brings no file name, so the host has none to report or to look up
    // by extension.
    EXPECT_EQ(host->FileName(), QString());
    EXPECT_EQ(host->DoPreview(), S_OK);
    EXPECT_TRUE(host->Previewing());
}

TEST_F(HostPreviewTest, ANewWindowRestartsThePreviewInIt)
{
    // The test makes its own host because the fixture's one has no way to recreate its window.
    auto* own = new RecreatableHost(&window);
    own->setGeometry(0, 0, 400, 300);
    own->show();
    QList<HWND> windows;
    Calls ownCalls;
    own->CallTrace = [&](const QString& name, HRESULT hr) {
        ownCalls.append({name, hr});
        // The id is taken at the moment the handler gets its window, so the list shows which
        // native window each SetWindow call referred to.
        if (name == "IPreviewHandler::SetWindow")
            windows << HWND(own->internalWinId());
    };
    own->ShowFile(file("r.pdf"));
    ASSERT_EQ(windows.size(), 1);
    own->recreateWindow();
    // One entry came from ShowFile and the second from the new window: the host has to hand the
    // new id over, as the old one is no longer valid.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_NE(windows[0], windows[1]);
    EXPECT_NE(windows[1], HWND(0));
    EXPECT_TRUE(own->Previewing());
    EXPECT_EQ(answerOf(ownCalls, "IPreviewHandler::DoPreview"), S_OK);

    // One started from a caller's stream is left alone.
    auto f = std::make_unique<QFile>(file("t.vhs", "DATA"));
    ASSERT_TRUE(f->open(QIODevice::ReadOnly));
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(new TFileStreamAdapter(f.release(), true));
    // The file preview is ended first, so that the stream preview starts from a host with nothing
    // initialised.
    own->Unload();
    own->ExplicitClassId = kStreamClsid;
    ASSERT_EQ(own->InitializeWithStream(stream.get(), 0), S_OK);
    ASSERT_EQ(own->DoPreview(), S_OK);
    const int before = int(windows.size());
    own->recreateWindow();
    // An unchanged count means SetWindow was not called again for the new window.
    EXPECT_EQ(int(windows.size()), before);
    // The trace callback refers to local variables of this test. Left to the parent window, the
    // host would go after them and could trace into dead objects.
    delete own;
}

TEST_F(HostPreviewTest, TheFrameHandsKeysToItsForm)
{
    int tabs = 0;
    // Counts presses of Tab that reach the form and swallows them, so that the key does not also
    // move the focus.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
                ++*n;
                e->accept();
                return true;
            }
            return false;
        }
    } counter(&tabs);
    window.installEventFilter(&counter);
    // The host has to translate this message into a Qt key event for the window it sits in:
    // WM_KEYDOWN with VK_TAB becomes a press of Key_Tab.
    MSG tab;
    tab.message = WM_KEYDOWN;
    tab.wParam = VK_TAB;
    EXPECT_EQ(host->TranslateAccelerator(&tab), S_OK);
    // The count is already 1 when the call returns, so the key is delivered at once and not
    // queued.
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(host->TranslateAccelerator(nullptr), E_INVALIDARG);
    PREVIEWHANDLERFRAMEINFO info;
    EXPECT_EQ(host->GetWindowContext(&info), E_NOTIMPL);
    window.removeEventFilter(&counter);
}

TEST_F(HostPreviewTest, ProbeShowsEachFileAndGrabsTheNote)
{
    const QString a = file("probe.pdf"), none = file("probe.unknownext", "x");
    const QString png = dir + "/grab.png";
    // Both files go to one probe process, which prints one JSON object per line for each file.
    const ProcessResult r = runProbe({"previewhost", a, none, "--png", png});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Without trimmed() the final line break would give an extra empty entry, and the size check
    // would fail.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.constData();
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["file"].toString(), a);
    EXPECT_EQ(first["clsid"].toString().toUpper(), QString(kSampleClsid));
    EXPECT_TRUE(first["initialised"].toBool());
    EXPECT_TRUE(first["previewing"].toBool());
    EXPECT_EQ(first["note"].toString(), QString());
    // Hides the fixture's member of the same name. Each JSON entry is a pair of name and result,
    // joined here into text such as "CreateComObject 0x00000000".
    QStringList calls;
    for (const QJsonValue& c : first["calls"].toArray())
        calls << c.toArray().at(0).toString() + ' ' + c.toArray().at(1).toString();
    EXPECT_EQ(calls.mid(0, 6),
              QStringList({"CreateComObject 0x00000000", "IInitializeWithFile::Initialize 0x00000000",
                           "IPreviewHandler::SetWindow 0x00000000", "IPreviewHandlerVisuals::SetFont 0x00000000",
                           "IObjectWithSite::SetSite 0x00000000", "IPreviewHandler::DoPreview 0x00000000"}));
    // Then only what the shown window asks for (the focus, the size).
    for (const QString& c : calls.mid(6))
        EXPECT_TRUE(c == "IPreviewHandler::SetFocus 0x00000000" || c == "IPreviewHandler::SetRect 0x00000000")
            << c.toStdString();
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_FALSE(second["previewing"].toBool());
    EXPECT_FALSE(second["initialised"].toBool());
    EXPECT_TRUE(second["note"].toString().startsWith("No preview available.")) << lines[1].constData();
    // The handler of the first file is unloaded and let go; nothing is made.
    EXPECT_EQ(second["calls"].toArray().first().toArray().at(0).toString(), "IPreviewHandler::Unload");
    EXPECT_FALSE(QJsonDocument(second["calls"].toArray()).toJson().contains("CreateComObject")) << lines[1].constData();

    const QImage grab(png);
    ASSERT_FALSE(grab.isNull());
    EXPECT_EQ(grab.size(), QSize(400, 300));
    QSet<QRgb> colours;
    // Every second pixel in both directions is enough: 200 by 150 samples. More than one colour
    // among them means that something was drawn on the background.
    for (int y = 0; y < grab.height(); y += 2)
        for (int x = 0; x < grab.width(); x += 2)
            colours.insert(grab.pixel(x, y));
    EXPECT_GT(colours.size(), 1);

    // A stream-only handler through a caller's stream, and a recreated window.
    const ProcessResult s = runProbe({"previewhost", file("p.vhs", "DATA"), "--stream", "--clsid", kStreamClsid});
    ASSERT_EQ(s.exitCode, 0) << s.err.constData();
    EXPECT_TRUE(QJsonDocument::fromJson(s.out).object()["previewing"].toBool()) << s.out.constData();
    const ProcessResult re = runProbe({"previewhost", file("q.pdf"), "--recreate"});
    ASSERT_EQ(re.exitCode, 0) << re.err.constData();
    const QJsonArray reCalls = QJsonDocument::fromJson(re.out).object()["calls"].toArray();
    // Counts the windows handed to the handler: one for the first window and one after it was
    // recreated.
    int windows = 0;
    for (const QJsonValue& c : reCalls)
        windows += c.toArray().at(0).toString() == "IPreviewHandler::SetWindow";
    EXPECT_EQ(windows, 2) << re.out.constData();
}

TEST(FileStreamProbe, ReportsEachOperation)
{
    const QString path = testTempDir() + "/ops.bin";
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    // A seek is written as distance and origin, where 0 is the start and 2 the end. The last step
    // uses origin 9, which does not exist.
    const ProcessResult r = runProbe({"filestream", path, "seek:3:0", "read:4", "seek:-2:2", "stat", "setsize:2",
                                      "seek:1:9"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 6) << r.out.constData();
    // Each row holds the result, the position afterwards and the bytes read in hex. Reading 4
    // bytes from position 3 gives "3456", or 33343536, and leaves the position at 7; seeking -2
    // from the end of 10 bytes gives 8. The refused size change and the bad origin both leave it
    // at 8.
    const char* expected[][3] = {{"0x00000000", "3", ""},          {"0x00000000", "7", "33343536"},
                                 {"0x00000000", "8", ""},          {"0x00000000", "8", ""},
                                 {"0x80004005", "8", ""},          {"0x80030001", "8", ""}};
    for (int i = 0; i < 6; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(o["hr"].toString(), expected[i][0]) << lines[i].constData();
        EXPECT_EQ(o["pos"].toString(), expected[i][1]) << lines[i].constData();
        EXPECT_EQ(o["bytes"].toString(), expected[i][2]) << lines[i].constData();
    }
    // A file that cannot be opened ends the probe with exit code 2, apart from failures of single
    // operations, which are printed while the exit code stays 0.
    EXPECT_EQ(runProbe({"filestream", testTempDir() + "/missing.bin", "stat"}).exitCode, 2);
}
