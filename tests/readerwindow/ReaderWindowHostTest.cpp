// The window around the reader form: the keys it passes on to the form
// wherever the focus is, F1, the rescale event, and what a run ended by
// SIGTERM keeps (recent documents, place, pinned tabs) and leaves alone
// (the favourites library).

#include "ProgramReport.h"
#include "ReaderTestSupport.h"

#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "core/help/HelpBinding.h"
#include "core/ui/FormBase.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "reader/startpage/StartPage.h"
#include "reader/window/ReaderMainForm.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QProcess>
#include <QTabBar>
#include <QToolBar>
#include <QKeyEvent>
#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

const QByteArray kOnePage = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n";

QString fixtureFile(const QString& name, const QByteArray& bytes)
{
    const QString path = test::testTempDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
}

// The window shown with its first tab made and the files given opened.
void showWith(TReaderMainForm& window, const QStringList& files)
{
    window.show();
    ASSERT_TRUE(test::serveUntil([&] { return window.ReaderForm()->DocumentTabs->Count() > 0; }));
    if (!files.isEmpty()) {
        EXPECT_TRUE(window.OpenFiles(files).isEmpty());
    }
    ASSERT_TRUE(test::serveUntil([&] { return !window.IsBusy(); }));
}

// A key pressed where the focus is: the control has it first, then each
// control around it up to the window.
void press(QWidget* focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(focus, &up);
}

} // namespace

TEST(ReaderWindowKeys, TheReaderFormsShortcutsWorkWhereverTheFocusIs)
{
    test::ensureReaderApplication();
    const QString a = fixtureFile(QStringLiteral("keys-a.pdf"), kOnePage);
    const QString b = fixtureFile(QStringLiteral("keys-b.pdf"), kOnePage);
    TReaderMainForm window;
    showWith(window, {a, b});
    TDocumentReaderForm* form = window.ReaderForm();
    TDocumentTabStrip* tabs = form->DocumentTabs;
    ASSERT_EQ(tabs->Count(), 2);
    ASSERT_EQ(tabs->ActiveIndex(), 0);
    // Which of the form's actions each key runs.
    QStringList fired;
    for (QAction* action : form->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        QObject::connect(action, &QAction::triggered, &window, [&fired, action] { fired << action->objectName(); });

    // Where a person's focus may be: the page view, the tab row, the page
    // number box, or nowhere in particular (the window itself).
    QWidget* pageView = form->Reader();
    QWidget* tabRow = tabs->Bar();
    QWidget* pageBox = form->PageEdit;
    QWidget* none = &window;
    struct Case {
        const char* what;
        QWidget* focus;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* action;  // the action that runs, or none
        int activeAfter;     // the active tab afterwards
        QAction* disabled = nullptr;
    } cases[] = {
        {"Ctrl+Tab in the page view", pageView, Qt::Key_Tab, Qt::ControlModifier, "NextTabAction", 1},
        {"Ctrl+PgDown on the tab row wraps", tabRow, Qt::Key_PageDown, Qt::ControlModifier, "NextTabAction", 0},
        // Shift+Tab comes as Backtab.
        {"Ctrl+Shift+Tab with no control focused wraps", none, Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, "PrevTabAction", 1},
        {"Ctrl+PgUp in the page number box", pageBox, Qt::Key_PageUp, Qt::ControlModifier, "PrevTabAction", 0},
        {"Ctrl+Tab while next tab is disabled", pageView, Qt::Key_Tab, Qt::ControlModifier, nullptr, 0,
         form->NextTabAction},
        {"a key that is no shortcut", pageView, Qt::Key_J, Qt::ControlModifier, nullptr, 0},
        {"Tab alone moves the focus only", pageView, Qt::Key_Tab, Qt::NoModifier, nullptr, 0},
    };
    for (const Case& c : cases) {
        fired.clear();
        if (c.disabled)
            c.disabled->setEnabled(false);
        press(c.focus, c.key, c.modifiers);
        if (c.disabled)
            c.disabled->setEnabled(true);
        EXPECT_EQ(fired, c.action ? QStringList{QString::fromLatin1(c.action)} : QStringList()) << c.what;
        EXPECT_EQ(tabs->ActiveIndex(), c.activeAfter) << c.what;
        ASSERT_TRUE(test::serveUntil([&] { return !window.IsBusy(); }));
    }
    const int count = tabs->Count();

    // Ctrl+T: a new empty tab, active.
    press(pageView, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(tabs->Count(), count + 1);
    EXPECT_EQ(tabs->ActiveIndex(), count);
    EXPECT_FALSE(tabs->Tab(count).HasObject());

    // Ctrl+O from the start sheet of that empty tab: the file chosen opens.
    QString error;
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"files", QJsonArray{a}}}, error)) << error.toStdString();
    press(form->StartPageHandler()->OpenButton, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(test::serveUntil([&] { return !window.IsBusy(); }));
    EXPECT_EQ(tabs->Count(), count + 1);
    EXPECT_EQ(tabs->Tab(count).Text, a);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("PDF-Tessivo Reader - ") + a);
}

TEST(ReaderWindowKeys, F1OpensTheUserGuideAtItsStart)
{
    test::ensureReaderApplication();
    // A program folder whose guide has topics, none of them the reader's.
    const QString folder = test::testTempDir() + QStringLiteral("/program/");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("help")));
    fixtureFile(QStringLiteral("program/help/index.html"), "<html>guide</html>");
    fixtureFile(QStringLiteral("program/help/merge.html"), "<html>merge</html>");
    fixtureFile(QStringLiteral("program/help/topics.map"), "1005=merge.html\n");
    Translator().SetProgramFolder(folder);
    QStringList opened;
    SetHelpPageOpener([&](const QString& page) {
        opened << page;
        return true;
    });
    TReaderMainForm window;
    showWith(window, {});
    press(window.ReaderForm()->Reader(), Qt::Key_F1);
    press(window.ReaderForm()->DocumentTabs->Bar(), Qt::Key_F1);
    // Shift+F1 is no call for the guide.
    press(window.ReaderForm()->Reader(), Qt::Key_F1, Qt::ShiftModifier);
    SetHelpPageOpener({});
    EXPECT_EQ(opened, QStringList(2, folder + QStringLiteral("help/index.html")));
}

TEST(ReaderWindowKeys, TheRescaleEventReachesTheReaderForm)
{
    test::ensureReaderApplication();
    TReaderMainForm window;
    showWith(window, {});
    TDocumentReaderForm* form = window.ReaderForm();
    form->DocumentTabs->setFixedHeight(5);
    TRescaleEvent change(2, 1.5);
    EXPECT_TRUE(QCoreApplication::sendEvent(&window, &change));
    EXPECT_EQ(form->RescaleFactor(), 1.5);
    EXPECT_EQ(window.ScaleFactor(), 1.5);
    // Laid out again: the tab row takes the toolbar's height.
    EXPECT_EQ(form->DocumentTabs->maximumHeight(), form->ToolBar1->maximumHeight());
    EXPECT_GT(form->DocumentTabs->maximumHeight(), 5);
}

namespace {

// A key's values as the probe reads them back: name -> value text
// (binary values in hex).
std::map<QString, QString> storedValues(const QString& key)
{
    const test::ProcessResult dump = test::runProcess(test::probePath(), {QStringLiteral("settings-dump"), key});
    EXPECT_EQ(dump.exitCode, 0) << key.toStdString() << ": " << dump.err.constData();
    std::map<QString, QString> values;
    for (const QString& line : QString::fromUtf8(dump.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() == 3)
            values[parts[0]] = parts[2];
    }
    return values;
}

void storeValue(const QString& key, const QString& name, const char* type, const QString& value)
{
    const test::ProcessResult set = test::runProcess(
        test::probePath(), {QStringLiteral("settings-set"), QStringLiteral("HKCU\\") + key, name,
                            QString::fromLatin1(type), value});
    ASSERT_EQ(set.exitCode, 0) << set.err.constData();
}

QString hex(const QString& text) { return QString::fromLatin1(text.toUtf8().toHex()); }

struct FileStamp {
    QByteArray bytes;
    ino_t inode = 0;
    timespec modified{};
};

FileStamp stampOf(const QString& path)
{
    FileStamp stamp;
    stamp.bytes = test::readFileBytes(path);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp.inode = st.st_ino;
        stamp.modified = st.st_mtim;
    }
    return stamp;
}

struct SigtermRun {
    QJsonObject waited;  // the report event waited for before the signal
    bool ended = false;  // the program ended, normally, after the signal
    int exitCode = -1;
    QByteArray err, report;
};

// A person's run of the program (the window stays until it is closed) with
// its own window and report, sent SIGTERM once the report has the event.
SigtermRun runUntilSigterm(const QStringList& args, const QString& drive, const QString& waitFor)
{
    SigtermRun run;
    const QString report = test::testTempDir() + QStringLiteral("/sigterm-%1.jsonl").arg(waitFor);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    if (!drive.isEmpty())
        environment.insert(QStringLiteral("TESSIVO_UI_DRIVE"), drive);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    program.setProcessEnvironment(environment);
    program.start(test::programPath(), args);
    if (!program.waitForStarted())
        return run;
    run.waited = test::waitForReportEvent(program, report, waitFor);
    ::kill(pid_t(program.processId()), SIGTERM);
    run.ended = program.waitForFinished(60000) && program.exitStatus() == QProcess::NormalExit;
    if (!run.ended) {
        program.kill();
        program.waitForFinished();
    }
    run.exitCode = program.exitCode();
    run.err = program.readAllStandardError();
    run.report = test::readFileBytes(report);
    return run;
}

} // namespace

// A person's run ended by SIGTERM: what the window and its reader form keep
// is saved as when the close button closes it, and the favourites library,
// which nothing changed, is not written.
TEST(ReaderWindowProgram, ClosedBySigtermKeepsRecentPlaceAndPinsAndLeavesTheLibraryAlone)
{
    test::ensureReaderApplication();
    const QString keptPinned = fixtureFile(QStringLiteral("pinned earlier.pdf"), kOnePage);
    // Named on the command line beyond ASCII: kept whole in every setting.
    const QString named = fixtureFile(QStringLiteral("Übersicht – named.pdf"), kOnePage);
    const QString reader = QStringLiteral("Software\\PDFTessivo\\Options\\TheReader");
    const QString pinnedKey = reader + QStringLiteral("\\Pinned");
    const QString windowKey = QString::fromLatin1(ReaderWindowPlacementKey).mid(1);

    // An earlier run pinned a tab with its destination; an older list left
    // a value past the end; the window was kept where no screen is now.
    storeValue(pinnedKey, QStringLiteral("str0"), "hex", hex(keptPinned));
    storeValue(pinnedKey, QStringLiteral("dest0"), "hex", hex(QStringLiteral("0 /Fit")));
    storeValue(pinnedKey, QStringLiteral("str3"), "hex", hex(QStringLiteral("/gone/stale.pdf")));
    const QRect storedPlace(5000, 5000, 500, 400);
    for (const auto& [name, value] : {std::pair{"Left", storedPlace.left()}, std::pair{"Top", storedPlace.top()},
                                      std::pair{"Width", storedPlace.width()}, std::pair{"Height", storedPlace.height()},
                                      std::pair{"State", 0}})
        storeValue(windowKey, QString::fromLatin1(name), "dword", QString::number(value));
    // A favourites library with one favourite, saved as the reader saves it
    // (with the checksum of what it holds).
    const test::ProcessResult made = test::runProcess(
        test::probePath(), {QStringLiteral("favourites"), QStringLiteral("add"), QString(), keptPinned,
                            QStringLiteral("0"), QStringLiteral("Cover"), QStringLiteral("save")});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QString library = QDir(GetUserDataFolder()).filePath(QStringLiteral("Library.dat"));
    const FileStamp before = stampOf(library);
    ASSERT_TRUE(before.bytes.contains("\"checksum\"")) << library.toStdString() << "\n" << before.bytes.constData();

    // The named file is shown and pinned; the window then waits for its end.
    const QString drive = fixtureFile(QStringLiteral("pin.json"), R"([{"wait":"idle"},{"tab":1},{"wait":"idle"},)"
                                                                R"({"pin":1},{"dump":true},)"
                                                                R"({"wait":"closed","ms":600000}])");
    const SigtermRun run = runUntilSigterm({named}, drive, QStringLiteral("state"));
    ASSERT_TRUE(run.ended) << run.report.constData();
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QJsonObject& state = run.waited;
    ASSERT_FALSE(state.isEmpty()) << run.report.constData();
    EXPECT_EQ(state.value(QLatin1String("documentFile")).toString(), named);

    // The pins in tab order, the earlier one with its destination; nothing
    // of the older list is left.
    const std::map<QString, QString> pins = storedValues(pinnedKey);
    const std::map<QString, QString> expectedPins = {{QStringLiteral("str0"), hex(keptPinned)},
                                                     {QStringLiteral("dest0"), hex(QStringLiteral("0 /Fit"))},
                                                     {QStringLiteral("str1"), hex(named)}};
    EXPECT_EQ(pins, expectedPins);
    // The document shown last heads the recent documents.
    const std::map<QString, QString> recent = storedValues(reader + QStringLiteral("\\MRU"));
    ASSERT_TRUE(recent.count(QStringLiteral("F0")));
    EXPECT_TRUE(recent.at(QStringLiteral("F0")).endsWith(named)) << recent.at(QStringLiteral("F0")).toStdString();
    // The window was brought onto the screen, and that place is kept.
    const QRect expected = PlaceOnWorkArea(storedPlace, {QGuiApplication::primaryScreen()->availableGeometry()});
    ASSERT_NE(expected, storedPlace);
    const std::map<QString, QString> place = storedValues(windowKey);
    const std::map<QString, QString> expectedPlace = {
        {QStringLiteral("Left"), QString::number(expected.left())},
        {QStringLiteral("Top"), QString::number(expected.top())},
        {QStringLiteral("Width"), QString::number(expected.width())},
        {QStringLiteral("Height"), QString::number(expected.height())},
        {QStringLiteral("State"), QStringLiteral("0")}};
    EXPECT_EQ(place, expectedPlace);
    // The library: the same file, untouched.
    const FileStamp after = stampOf(library);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

// SIGTERM while the window asks a question before the main loop runs (the
// message naming a file it cannot open): the run ends, and the window and
// its reader form save what they keep on the way.
TEST(ReaderWindowProgram, SigtermWhileTheWindowAsksEndsTheRunWithItsSettingsSaved)
{
    test::ensureReaderApplication();
    const QString named = fixtureFile(QStringLiteral("asked.pdf"), kOnePage);
    const QString unknown = fixtureFile(QStringLiteral("asked.xyz"), "words");
    const SigtermRun run = runUntilSigterm({named, unknown}, QString(), QStringLiteral("shown"));
    ASSERT_FALSE(run.waited.isEmpty()) << run.report.constData();
    ASSERT_TRUE(run.ended) << run.report.constData();
    // The file it could not open fails the run.
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    // The window's place, saved by its close; the pinned-tab key, made by
    // the reader form's teardown.
    const std::map<QString, QString> place = storedValues(QString::fromLatin1(ReaderWindowPlacementKey).mid(1));
    EXPECT_TRUE(place.count(QStringLiteral("Width")) && place.count(QStringLiteral("Height")));
    const test::ProcessResult pins = test::runProcess(
        test::probePath(), {QStringLiteral("settings-dump"), QStringLiteral("Software\\PDFTessivo\\Options\\TheReader\\Pinned")});
    EXPECT_EQ(pins.exitCode, 0) << pins.err.constData();
}

// Files handed to the process (a drop, a second start) while its window is
// minimised: the window comes back as it was before, maximised or not, and
// no second window is made.
TEST(ReaderWindowDrop, AMinimisedWindowComesBackAsItWasForFilesHandedToIt)
{
    test::ensureReaderApplication();
    const QString a = fixtureFile(QStringLiteral("handed-a.pdf"), kOnePage);
    const QString b = fixtureFile(QStringLiteral("handed-b.pdf"), kOnePage);
    for (const Qt::WindowStates before : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized)}) {
        TReaderMainForm window;
        showWith(window, {});
        window.setWindowState(before | Qt::WindowMinimized);
        ASSERT_TRUE(window.isMinimized());
        EXPECT_TRUE(OpenInReaderWindow({a, b}, QPoint()).isEmpty());
        EXPECT_EQ(TReaderMainForm::Instance(), &window);
        EXPECT_FALSE(window.isMinimized());
        EXPECT_EQ(window.isMaximized(), before == Qt::WindowMaximized);
        EXPECT_TRUE(window.isVisible());
        ASSERT_TRUE(test::serveUntil([&] { return !window.IsBusy(); }));
        EXPECT_EQ(window.ReaderForm()->DocumentTabs->Count(), 2);
    }
}

// A window made for files lies on the screen under the pointer: centred
// there before a place is kept; for a drop at its kept place's offset on
// that screen (inside its work area), while a start keeps the kept place.
TEST(ReaderWindowDrop, AWindowMadeForADropLiesOnTheScreenUnderThePointer)
{
    const QString config = test::testTempDir() + QStringLiteral("/screens.json");
    ASSERT_TRUE(test::writeFileBytes(config, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "right", "x": 800, "y": 0, "width": 1200, "height": 900, "logicalDpi": 96}]})"));
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    test::ensureReaderApplication();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QRect left = QGuiApplication::screens()[0]->availableGeometry();
    const QRect right = QGuiApplication::screens()[1]->availableGeometry();
    const QPoint onLeft(400, 300), onRight(1400, 450);
    struct Case {
        const char* what;
        QRect kept; // null: no place kept
        bool dropped;
        QPoint pointer;
        QRect expected; // null: a first start's size, centred on the right screen
        bool exact = true; // else the size, on the screen expected
    };
    const Case cases[] = {
        {"drop on the other screen", QRect(100, 50, 600, 400), true, onRight, QRect(900, 50, 600, 400)},
        {"drop on the kept place's screen", QRect(100, 50, 600, 400), true, onLeft, QRect(100, 50, 600, 400)},
        {"start with the pointer elsewhere", QRect(100, 50, 600, 400), false, onRight, QRect(100, 50, 600, 400)},
        {"drop before a place is kept", QRect(), true, onRight, QRect()},
        {"start before a place is kept", QRect(), false, onRight, QRect()},
        {"drop where the offset would leave the screen", QRect(1500, 300, 600, 500), true, onLeft, QRect(200, 100, 600, 500)},
        // The display keeps a frame larger than the screen at its corner.
        {"drop of a window larger than the screen", QRect(850, 100, 1100, 700), true, onLeft, QRect(0, 0, 800, 600), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRegistry reg(true);
        const QString key = QString::fromLatin1(ReaderWindowPlacementKey);
        reg.DeleteKey(key);
        if (!c.kept.isNull()) {
            ASSERT_TRUE(reg.OpenKey(key, true));
            reg.WriteInteger(QStringLiteral("Left"), c.kept.left());
            reg.WriteInteger(QStringLiteral("Top"), c.kept.top());
            reg.WriteInteger(QStringLiteral("Width"), c.kept.width());
            reg.WriteInteger(QStringLiteral("Height"), c.kept.height());
            reg.CloseKey();
        }
        ASSERT_EQ(TReaderMainForm::Instance(), nullptr);
        EXPECT_TRUE(OpenInReaderWindow({}, c.pointer, c.dropped).isEmpty());
        QPointer<TReaderMainForm> window = TReaderMainForm::Instance();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        if (c.expected.isNull()) {
            // A first start's size comes from the primary screen; the
            // window is centred by its frame's corner.
            const QSize size(left.width() * 70 / 100, left.height() * 80 / 100);
            EXPECT_EQ(window->size(), size);
            EXPECT_EQ(window->frameGeometry().topLeft(),
                      right.topLeft() + QPoint((right.width() - size.width()) / 2, (right.height() - size.height()) / 2));
        } else if (c.exact) {
            EXPECT_EQ(window->geometry(), c.expected);
        } else {
            EXPECT_EQ(window->size(), c.expected.size());
            EXPECT_EQ(QGuiApplication::screenAt(window->geometry().center()), QGuiApplication::screenAt(c.expected.center()));
        }
        delete window;
    }
}

// A person's start with a file: once the window shows the document, the
// keyboard is the page view's (arrows and page keys move through the pages),
// not a button's that happened to come first.
TEST(ReaderWindowOpenFiles, TheDocumentShownHasTheKeyboard)
{
    test::ensureReaderApplication();
    // Somebody is there: the window stays open and active.
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    const QString a = fixtureFile(QStringLiteral("focus-a.pdf"), kOnePage);
    const QString b = fixtureFile(QStringLiteral("focus-b.pdf"), kOnePage);
    EXPECT_TRUE(OpenInReaderWindow({a}, QPoint()).isEmpty());
    QPointer<TReaderMainForm> window = TReaderMainForm::Instance();
    ASSERT_TRUE(window);
    TDocReader* view = window->ReaderForm()->Reader();
    ASSERT_TRUE(test::serveUntil([&] { return window && !window->IsBusy() && view->Document(); }));
    ASSERT_TRUE(test::serveUntil([&] { return QApplication::activeWindow() == window; }));
    EXPECT_EQ(QApplication::focusWidget(), view)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    // Files handed over later take the keyboard back to the page view.
    window->ReaderForm()->DocumentTabs->Bar()->setFocus();
    EXPECT_TRUE(OpenInReaderWindow({b}, QPoint()).isEmpty());
    ASSERT_TRUE(test::serveUntil([&] { return window && !window->IsBusy(); }));
    EXPECT_EQ(QApplication::focusWidget(), view);
    delete window;
}
