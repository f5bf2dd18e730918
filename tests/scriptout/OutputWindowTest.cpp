// The script output window in this process, offscreen: hidden and visible
// runs and what brings a hidden window up, the silence prompt, echo options
// and colours, the worker messages' effects, the host command, the script
// lookup of a run request, the output's line cap with Stop in a flood of
// echoes, and the stored placement.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/Gauge.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::test;

namespace {


struct Line {
    QString text;
    std::uint32_t color = 0;
    bool bold = false;
    bool operator==(const Line& o) const { return text == o.text && color == o.color && bold == o.bold; }
};

void PrintTo(const Line& l, std::ostream* os) { *os << '"' << l.text.toStdString() << "\" #" << std::hex << l.color << (l.bold ? " bold" : ""); }

// Calls fn on the window's event loop once its run has ended.
void whenEnded(TScriptOutputForm* form, std::function<void()> fn)
{
    QTimer::singleShot(20, form, [form, fn] {
        if (form->Running())
            whenEnded(form, fn);
        else
            fn();
    });
}

// Calls fn once the window shows a line reading text.
void whenShown(TScriptOutputForm* form, const QString& text, std::function<void()> fn)
{
    QTimer::singleShot(20, form, [form, text, fn] {
        for (const auto& l : form->OutputLines())
            if (l.text == text)
                return fn();
        whenShown(form, text, fn);
    });
}

struct RunResult {
    QStringList events;
    std::vector<Line> lines;
};

// One script in a list of its own, run in a fresh window. A shown window
// is closed as a person would, once the run has ended.
struct WindowRun {
    struct AppFirst {
        AppFirst() { ensureApplication(); }
    } appFirst;
    TActiveScriptsList libraries, list;
    TScriptOutputForm form;
    RunResult result;

    explicit WindowRun(const QString& code, bool hidden = false)
    {
        libraries.Libraries = &libraries;
        list.Libraries = &libraries;
        list.GetScript(list.AddScript("Test", "JScript", code))->HideOutputWindow = hidden;
        form.NobodyLooks = false;
        form.OnWindowEvent = [this, hidden](const QString& e) {
            result.events << e;
            if (e != QLatin1String("shown"))
                return;
            // A hidden run's window shown during the run is not closed: it
            // comes again, modal, at the end when it has output.
            if (!form.Running())
                QTimer::singleShot(0, &form, [this] { form.close(); });
            else if (!hidden)
                whenEnded(&form, [this] { form.close(); });
        };
    }
    RunResult& run()
    {
        form.RunScript(list.GetScript(0), {});
        for (const auto& l : form.OutputLines())
            result.lines.push_back({l.text, l.color, l.bold});
        return result;
    }
};

std::vector<Line> plain(const QStringList& texts)
{
    std::vector<Line> out;
    for (const QString& t : texts)
        out.push_back({t, 0, false});
    return out;
}

const Line kUndefinedFoo{"Error (0,0): ReferenceError: identifier 'foo' undefined", 0xFF0000, true};

} // namespace

// ---- Hidden and visible runs

struct RunCase {
    const char* name;
    const char* code;
    bool hidden;
    QStringList events;
    std::vector<Line> lines;
};

class OutputWindowRuns : public testing::TestWithParam<RunCase> {};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

TEST_P(OutputWindowRuns, ShowsWhatTheRunAsksFor)
{
    const RunCase& c = GetParam();
    WindowRun w(QString::fromUtf8(c.code), c.hidden);
    const RunResult& r = w.run();
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_FALSE(w.form.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputWindowRuns,
    testing::Values(
        // A hidden script that writes nothing and fails nowhere never shows.
        RunCase{"HiddenSilent", "var x = 1;", true, {}, {}},
        // Its output alone does not bring it up either.
        RunCase{"HiddenEchoes", "Echo('a'); Echo('b', 0x00FF00);", true, {}, {{"a", 0, false}, {"b", 0x00FF00, false}}},
        // A failure shows it at once; at the end it comes again, modal, with the output.
        RunCase{"HiddenFails", "Echo('before'); foo();", true, {"shown", "hidden", "shown", "closed"},
                {{"before", 0, false}, kUndefinedFoo}},
        // An alert brings it up; the alert's text is no output line, so it closes itself.
        RunCase{"HiddenAlert", "Alert('hey');", true, {"shown", "closed"}, {}},
        // Hidden, a message box only writes its text and answers 0.
        RunCase{"HiddenMessageBox", "Echo(MessageBox('Question?', 'Caption', 4));", true, {},
                plain({"Question?", "0"})},
        // Hidden, a dialog box answers its parameter text unchanged.
        RunCase{"HiddenDialogBox", R"(Echo(DialogBox('{"params":[{"name":"a","type":"edit","def":"x"}]}'));)", true, {},
                plain({R"({"params":[{"name":"a","type":"edit","def":"x"}]})"})},
        // A visible run that writes nothing closes its window itself.
        RunCase{"VisibleSilent", "var x = 1;", false, {"shown", "closed"}, {}},
        // Shown, the message box is asked (nobody answers: the answer that
        // changes nothing, here No, never Yes) and the dialog box takes its
        // default values.
        RunCase{"VisibleBoxes",
                R"(Echo(MessageBox('Question?', 'Caption', 4)); Echo(DialogBox('{"params":[{"name":"a","type":"edit","def":"x"}]}'));)",
                // Nobody answers: the box's default button (the first, Yes).
                false, {"shown", "closed"}, plain({"6", R"({"Canceled":0,"a":"x"})"})},
        RunCase{"VisibleFails", "foo();", false, {"shown", "closed"}, {kUndefinedFoo}}),
    [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---- Echo options and colours

struct EchoCase {
    const char* name;
    const char* code;
    std::vector<Line> lines;
};

class OutputWindowEchoes : public testing::TestWithParam<EchoCase> {};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

TEST_P(OutputWindowEchoes, WriteTheLinesInTheirColours)
{
    WindowRun w(QString::fromUtf8(GetParam().code), true);
    EXPECT_EQ(w.run().lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputWindowEchoes,
    testing::Values(
        // Clearing an empty output writes the text as an appended one.
        EchoCase{"ClearOnEmpty", "Echo('a', 0x0000FF, 3); Echo('b', 0, 1);", {{"ab", 0x0000FF, false}}},
        EchoCase{"ClearDropsTheOutputAndItsText", "Echo('a'); Echo('b', 0, 3); Echo('c', 0xFF00FF);",
                 {{"c", 0xFF00FF, false}}},
        EchoCase{"AppendStaysOnTheLine", "Echo('a', 0, 1); Echo('b', 0xFF0000, 1); Echo('c');",
                 {{"ab", 0, false}, {"c", 0, false}}},
        EchoCase{"ReplaceTheLastLine", "Echo('a'); Echo('b'); Echo('c', 0x008000, 2);",
                 {{"a", 0, false}, {"c", 0x008000, false}}},
        EchoCase{"ReplaceOnEmpty", "Echo('x', 0x808080, 2);", {{"x", 0x808080, false}}}),
    [](const testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

// ---- The silence prompt

TEST(OutputWindowSilence, NoHidesTheWindowAndTheNextSilencePromptsAgain)
{
    WindowRun w("while (true) {}", true);
    w.form.SilenceMs = 150;
    QString error;
    // The first prompt is answered No; the second takes the default, Yes, which stops the script.
    ASSERT_TRUE(TWindowDriver::RunStep(&w.form, QJsonObject{{"answer", "no"}}, error)) << error.toStdString();
    const RunResult& r = w.run();
    EXPECT_EQ(r.events, (QStringList{"shown", "prompt", "hidden", "shown", "prompt", "closed"}));
    EXPECT_TRUE(r.lines.empty());
}

TEST(OutputWindowSilence, AVisibleWindowIsNeverPromptedAndEchoesKeepTheTimerBack)
{
    // A run of 2.5 s against a silence of 1 s: without the restarts it is
    // prompted; with an echo every 100 ms a loaded machine's stalls stay
    // far inside the second.
    WindowRun w("for (var i = 0; i < 25; i++) { Echo(i); Sleep(100); }", true);
    w.form.SilenceMs = 1000;
    EXPECT_EQ(w.run().events, QStringList{}) << "every echo restarts the silence timer";

    WindowRun visible("var t = new Date().getTime(); while (new Date().getTime() - t < 400) {} Echo('end');");
    visible.form.SilenceMs = 100;
    EXPECT_EQ(visible.run().events, (QStringList{"shown", "closed"}));
    EXPECT_EQ(visible.result.lines, plain({"end"}));
}

// ---- Worker messages

TEST(OutputWindowMessages, TheGaugeWritesItsValuesBackAndRefusesATurnedRange)
{
    WindowRun w("var p = ProgressBar; p.Max = 10; p.Position = 40; Echo(p.Min + ',' + p.Max + ',' + p.Position);"
                "p.Min = 50; Echo(p.Min + ',' + p.Max + ',' + p.Position);"
                "p.Min = -5; p.Position = -9; Echo(p.Min + ',' + p.Max + ',' + p.Position);",
                true);
    EXPECT_EQ(w.run().lines, plain({"0,10,10", "0,10,10", "-5,10,-5"}));
    EXPECT_FALSE(w.form.ProgressBar1->isVisibleTo(&w.form)) << "the end hides the gauge";
    EXPECT_EQ(w.form.ProgressBar1->Progress(), 0);
    EXPECT_FALSE(w.form.StopBtn->isEnabled());
}

TEST(OutputWindowMessages, TheHostCommandAnswersDialogBoxOnlyAndErrorWhenItDoesNotRead)
{
    ensureApplication();
    TScriptOutputForm form;
    const QString description = R"({"params":[{"name":"a","type":"edit","def":"x"},{"name":"b","type":"checkbox","def":"1"}]})";
    const struct {
        const char* command;
        bool visible;
        QString result;
    } cases[] = {
        {"{Command:DialogBox,params:", false, "error"},
        {"not json", false, "error"},
        {"{Command:Quit,params:1}", false, "Unknown command"},
        {"{\"Command\":\"dialogbox\",\"params\":1}", false, "Unknown command"},
        {"{Command:DialogBox,params:'as text'}", false, "as text"},
        {"{Command:DialogBox,params:{\"params\":[]}}", false, "{\"params\":[]}"},
        {"{Command:DialogBox,params:{\"params\":[]}}", true, "{\"Canceled\":0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        form.setVisible(c.visible);
        EXPECT_EQ(form.HostCommand(QString::fromUtf8(c.command)).deref().toText(), c.result);
    }
    form.show();
    EXPECT_EQ(form.HostCommand("{Command:DialogBox,params:" + description + "}").deref().toText(),
              R"({"Canceled":0,"a":"x","b":1})");
    form.hide();
    EXPECT_EQ(form.HostCommand("{Command:DialogBox,params:" + description + "}").deref().toText(), description);
}

TEST(OutputWindowMessages, EscapeStopsARunAndClosesAWindowWhoseRunEnded)
{
    WindowRun w("Echo('started'); while (true) {}");
    QStringList seen;
    w.form.OnWindowEvent = [&](const QString& e) {
        seen << e;
        if (e == QLatin1String("shown") && w.form.Running())
            whenShown(&w.form, QStringLiteral("started"), [&] {
                EXPECT_TRUE(w.form.StopBtn->isEnabled());
                QTest::keyClick(&w.form, Qt::Key_Escape);
                whenEnded(&w.form, [&] {
                    // The run ended on the Escape's stop; the next Escape closes.
                    EXPECT_FALSE(w.form.StopBtn->isEnabled());
                    EXPECT_TRUE(w.form.isVisible());
                    QTest::keyClick(&w.form, Qt::Key_Escape);
                });
            });
    };
    w.run();
    EXPECT_EQ(seen, (QStringList{"shown", "closed"}));
    EXPECT_EQ(w.result.lines, plain({"started"}));
}

TEST(OutputWindowMessages, StopBeforeTheRunStartsEndsItWithoutRunningTheScript)
{
    WindowRun w("Echo('ran');");
    w.form.OnWindowEvent = [&](const QString& e) {
        w.result.events << e;
        // The window's first turn of its loop, before the run's start.
        if (e == QLatin1String("shown"))
            QTimer::singleShot(0, &w.form, [&] { w.form.StopBtnClick(); });
    };
    w.run();
    EXPECT_EQ(w.result.events, (QStringList{"shown", "closed"}));
    EXPECT_TRUE(w.result.lines.empty());
    EXPECT_FALSE(w.form.Running());
}

// ---- The line cap and Stop in a flood of echoes

TEST(OutputWindowFlood, TheOutputKeepsItsCapWithOneMarkerLine)
{
    WindowRun w("for (var i = 0; i < 100005; i++) Echo(i);", true);
    const RunResult& r = w.run();
    ASSERT_EQ(int(r.lines.size()), ScriptOutputMaxLines);
    EXPECT_EQ(r.lines.front().text, "(earlier lines were dropped)");
    EXPECT_EQ(r.lines[1].text, "6");
    EXPECT_EQ(r.lines.back().text, "100004");
}

TEST(OutputWindowFlood, StopEndsAnEchoLoopWhileTheWindowKeepsAnswering)
{
    WindowRun w("var i = 0; while (true) Echo(i++);");
    bool late = false;
    w.form.OnWindowEvent = [&](const QString& e) {
        w.result.events << e;
        if (e != QLatin1String("shown"))
            return;
        // The press comes through the window's own event loop, amid the echoes.
        QTimer::singleShot(500, &w.form, [&] {
            QTest::mouseClick(w.form.StopBtn, Qt::LeftButton);
            QTimer::singleShot(5000, &w.form, [&] { late = w.form.Running(); });
            // The run's end leaves a window with output open: the person's Close.
            whenEnded(&w.form, [&] { w.form.close(); });
        });
    };
    w.run();
    EXPECT_FALSE(late) << "the run went on more than 5 s after Stop";
    EXPECT_GT(w.result.lines.size(), 1u);
    EXPECT_LE(int(w.result.lines.size()), ScriptOutputMaxLines);
}

// ---- The run request

TEST(OutputWindowRequest, ScriptsAreFoundByNameInTheSamplesAndByIndexButNeverInAFolder)
{
    ensureApplication();
    const QString data = GetUserDataFolder();
    ASSERT_FALSE(data.isEmpty());
    auto save = [&](const char* file, const QStringList& names) {
        TActiveScriptsList list(QString::fromLatin1(ScriptsAllFolders));
        for (const QString& n : names)
            list.AddScript(n, "JScript", "Echo('" + n + "');");
        QString error;
        ASSERT_TRUE(list.SaveToFile(data + file, false, &error)) << error.toStdString();
    };
    save("MyScripts.dat", {"Tools\\Inner", "Mine"});
    save("MyScriptsSamples.dat", {"Sample", "Other", "Mine"});
    const struct {
        const char* name;
        bool byName;
        int index;
        const char* found; // null: not found
    } cases[] = {
        {"mine", true, 0, "Mine"},
        {"OTHER", true, 0, "Other"},
        {"Inner", true, 0, nullptr},
        {"Tools\\Inner", true, 0, nullptr},
        {"", false, 0, "Mine"},
        {"", false, 1, nullptr},
        {"", false, 1000, "Sample"},
        {"", false, 1002, "Mine"},
        {"", false, 1003, nullptr},
        {"", false, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        TScriptOutputForm form;
        TMyScriptsCfg cfg;
        cfg.ScriptName = c.name;
        cfg.FindByName = c.byName ? 1 : 0;
        cfg.ScriptIndex = c.index;
        cfg.ShowErrors = 1;
        ASSERT_EQ(form.PrepareScript(cfg, {TBatchFile{"/x.pdf", nullptr}}), c.found != nullptr);
        if (!c.found)
            continue;
        EXPECT_EQ(form.PreparedScript()->name, QString::fromLatin1(c.found));
        EXPECT_EQ(form.ConsoleMode, c.byName);
        EXPECT_TRUE(form.ShowWindowFlag);
    }
    // The samples' own "Mine" is taken only when the user's list lacks it:
    // the user's runs as the user's (its list's folder is the data folder).
    TScriptOutputForm form;
    TMyScriptsCfg cfg;
    cfg.ScriptName = "Mine";
    cfg.FindByName = 1;
    ASSERT_TRUE(form.PrepareScript(cfg, {}));
    EXPECT_EQ(form.PreparedScript()->Owner()->FileName, data + "MyScripts.dat");
}

// ---- Placement

TEST(OutputWindowPlacement, AStoredPlaceOffEveryScreenOrTooSmallComesBackAndIsSaved)
{
    ensureApplication();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QString key = QString::fromLatin1(ScriptOutputPlacementKey);
    struct Stored {
        int state, left, top, width, height;
    };
    const Stored cases[] = {
        {0, -20000, -20000, 400, 300},
        {1, work.left() + 10, work.top() + 10, 40, 20},
        {0, work.right() + 5000, work.top(), 50, 50},
    };
    for (const Stored& s : cases) {
        SCOPED_TRACE(s.left);
        {
            TRegistry reg(true);
            ASSERT_TRUE(reg.OpenKey(key, true));
            reg.WriteInteger("FormState", s.state);
            reg.WriteInteger("FormLeft", s.left);
            reg.WriteInteger("FormTop", s.top);
            reg.WriteInteger("FormWidth", s.width);
            reg.WriteInteger("FormHeight", s.height);
        }
        {
            TScriptOutputForm form;
            form.show();
            const QRect g = form.geometry();
            EXPECT_FALSE(form.isMaximized()) << "a minimised state comes back normal";
            EXPECT_GE(g.width(), std::min(200, work.width()));
            EXPECT_GE(g.height(), std::min(200, work.height()));
            EXPECT_GE(work.intersected(g).width(), std::min(100, g.width()));
            EXPECT_GE(work.intersected(g).height(), std::min(50, g.height()));
        }
        TRegistry reg(false);
        ASSERT_TRUE(reg.OpenKeyReadOnly(key));
        EXPECT_EQ(reg.ReadInteger("FormState"), 0);
        const QRect saved(reg.ReadInteger("FormLeft"), reg.ReadInteger("FormTop"), reg.ReadInteger("FormWidth"),
                          reg.ReadInteger("FormHeight"));
        EXPECT_TRUE(work.intersects(saved));
    }
    // Without a stored place: the work area's size on a screen no larger
    // than 1024 x 768, else 70 % and 80 % of the screen, centred.

    {
        TRegistry reg(true);
        reg.DeleteKey(key);
    }
    TScriptOutputForm form;
    form.show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const bool large = screen.width() > 1024 && screen.height() > 768;
    const QSize expected = large ? QSize(screen.width() * 70 / 100, screen.height() * 80 / 100) : work.size();
    EXPECT_EQ(form.geometry().size(), expected);
}
