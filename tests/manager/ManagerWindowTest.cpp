// The manager as a person uses it: a copy of the program beside a copy of
// the library in a folder of the test, its own settings root, the window
// opened with "-Manager" and driven by the window driver. Registration goes
// through the real settings worker, started through a stand-in pkexec that
// records its arguments whenever the manager's user cannot write the
// machine's settings; what it did is judged by tessivo-host and the probe.

#include "TestSupport.h"
#include "../elevation/ElevationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::elevated;

namespace {

const QString kInfoTipKey = "HKCU\\Software\\PDFTessivo\\Options\\PDFInfoTip";

void placeFile(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
    }
}

// What one run of the window reported.
struct WindowRun {
    ProcessResult process;
    std::vector<QJsonObject> events;

    std::vector<QJsonObject> of(const QString& kind) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& e : events)
            if (e["event"].toString() == kind)
                found.push_back(e);
        return found;
    }
    QJsonObject shown() const
    {
        const auto s = of("shown");
        return s.empty() ? QJsonObject() : s.front();
    }
    // The last "state" of the manager itself (a dump step).
    QJsonObject lastDump() const
    {
        QJsonObject last;
        for (const QJsonObject& e : of("state"))
            if (e["window"].toString() == "OptionsManagerForm")
                last = e;
        return last;
    }
    QStringList messages(const QString& kind = QString()) const
    {
        QStringList texts;
        for (const QJsonObject& e : of("message"))
            if (kind.isEmpty() || e["kind"].toString() == kind)
                texts << e["text"].toString();
        return texts;
    }
};

QJsonArray rowsOf(const QJsonObject& state, const char* list) { return state["rows"].toObject()[list].toArray(); }

QList<bool> column(const QJsonArray& rows, const char* field)
{
    QList<bool> out;
    for (const QJsonValue& r : rows)
        out << r.toObject()[field].toBool();
    return out;
}

bool controlFlag(const QJsonObject& state, const char* control, const char* flag)
{
    return state["controls"].toObject()[control].toObject()[flag].toBool();
}

class Manager {
public:
    // A program folder that only root may write, so that a manager run by
    // another user needs the worker through pkexec; and settings of its own.
    explicit Manager(const QString& name)
    {
        root_ = userFolder(name);
        program_ = root_ + "/program";
        config_ = userFolder(name + "/config");
        data_ = userFolder(name + "/data");
        EXPECT_TRUE(QDir().mkpath(program_));
        const QString built = QFileInfo(programPath()).absolutePath();
        for (const char* file : {"PDF-Tessivo", "PDF-Tessivo-desktop", "libPDFTessivo.so"})
            placeFile(built + '/' + file, program_ + '/' + file);
        giveToProbeUser(program_);
        setMode(program_, 0555);
        pkexecName_ = name + "/bin";
        // The stand-in runs the worker as the user; the program folder is
        // opened to it for the run, as root may write it.
        pkexec_ = standInPkexec(pkexecName_, runWorkerBody());
        // The update check fails at once, never reaching the network.
        settingsSet("HKLM\\Software\\PDFTessivo\\Updates", "UpdateFolder", "sz", "https://127.0.0.1:9/updates/");
        // A language is in force, so that no chooser opens first.
        settingsSet("HKCU\\Software\\PDFTessivo\\Translator", "LangFile", "sz", "embedded [English]");
        settingsSet("HKCU\\Software\\PDFTessivo\\Translator", "V", "dword", "1");
    }

    QString program() const { return program_ + "/PDF-Tessivo"; }
    QString library() const { return program_ + "/libPDFTessivo.so"; }
    QString config() const { return config_; }
    QString dataHome() const { return data_; }
    QString pkexecFolder() const { return pkexec_; }
    QStringList env() const
    {
        return environmentWithPath(pkexec_, config_)
               + QStringList{"XDG_DATA_HOME=" + data_, "TESSIVO_NONINTERACTIVE=1", "QT_QPA_PLATFORM=offscreen"};
    }

    // The pkexec stand-in's body from now on.
    void setPkexec(const QByteArray& body) const { standInPkexec(pkexecName_, body); }
    QByteArray runWorkerBody() const
    {
        const QByteArray folder = QFile::encodeName(program_);
        return "chmod 0755 '" + folder + "'\n\"$@\"\nrc=$?\nchmod 0555 '" + folder + "'\nexit $rc";
    }

    void settingsSet(const QString& key, const QString& name, const QString& type, const QString& value) const
    {
        const ProcessResult r = runProcess(probePath(), {"settings-set", key, name, type, value}, 120000, {},
                                           {"TESSIVO_CONFIG_ROOT=" + config_});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        giveTree(config_);
    }
    // The key's values as text (binary ones in hex); empty without the key.
    QMap<QString, QString> dump(const QString& key) const
    {
        const ProcessResult r =
            runProcess(probePath(), {"settings-dump", key}, 120000, {}, {"TESSIVO_CONFIG_ROOT=" + config_});
        QMap<QString, QString> values;
        for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split('\t');
            if (parts.size() == 3)
                values.insert(parts[0], parts[2]);
        }
        return values;
    }
    // Which handler kinds the host finds for PDF files in the library's view.
    QStringList registeredKinds() const
    {
        const ProcessResult r = runProcess(builtProgram("tests/tools/host/tessivo-host"),
                                           {"--json", "--view", "32", "--list-handlers", ".pdf"}, 120000, {},
                                           {"TESSIVO_CONFIG_ROOT=" + config_});
        QStringList kinds;
        for (const QJsonValue& h : QJsonDocument::fromJson(r.out).object()["handlers"].toArray())
            if (h.toObject()["path"].toString() == library())
                kinds << h.toObject()["kind"].toString();
        kinds.sort();
        return kinds;
    }
    QStringList pkexecArguments() const
    {
        const QString file = pkexec_ + "/pkexec-arguments";
        if (!QFile::exists(file))
            return {};
        QStringList lines = QString::fromUtf8(readFileBytes(file)).split('\n', Qt::SkipEmptyParts);
        QFile::remove(file);
        return lines;
    }

    // Runs "-Manager" with the arguments and the drive steps, as the user
    // the folders were made for.
    WindowRun run(const QStringList& args, const QJsonArray& steps, const QStringList& extraEnv = {}) const
    {
        static int n = 0;
        const QString report = root_ + QString("/report-%1.jsonl").arg(++n);
        const QString drive = root_ + QString("/drive-%1.json").arg(n);
        writeFileBytes(drive, QJsonDocument(steps).toJson());
        writeFileBytes(report, "");
        giveToProbeUser(report);
        ::chmod(QFile::encodeName(report).constData(), 0666);
        ::chmod(QFile::encodeName(drive).constData(), 0644);
        const QStringList env =
            this->env() + QStringList{"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive} + extraEnv;
        const QStringList all = QStringList{"-Manager"} + args;
        WindowRun r;
        r.process = testsRunAsRoot() ? runProcess("setpriv", kAsNobody + QStringList{program()} + all, 120000, {}, env)
                                     : runProcess(program(), all, 120000, {}, env);
        EXPECT_FALSE(r.process.crashed) << r.process.err.toStdString();
        for (const QByteArray& line : readFileBytes(report).split('\n'))
            if (!line.trimmed().isEmpty())
                r.events.push_back(QJsonDocument::fromJson(line).object());
        return r;
    }

    // The texts of the handler list in the library's order, from a run.
    QStringList handlerTexts() const
    {
        if (handlers_.isEmpty()) {
            const WindowRun r = run({}, {});
            for (const QJsonValue& row : rowsOf(r.shown(), "ServersCheckListBox"))
                handlers_ << row.toObject()["text"].toString();
        }
        return handlers_;
    }
    // Steps that check exactly the handlers of these indexes.
    QJsonObject checkHandlers(std::initializer_list<int> indexes) const
    {
        QJsonArray texts;
        for (int i : indexes)
            texts.append(handlerTexts().value(i));
        return QJsonObject{{"set", QJsonObject{{"ServersCheckListBox", texts}}}};
    }

private:
    static void giveTree(const QString& folder)
    {
        if (!testsRunAsRoot())
            return;
        giveToProbeUser(folder);
        for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString path = folder + '/' + entry;
            if (QFileInfo(path).isDir())
                giveTree(path);
            else
                giveToProbeUser(path);
        }
    }

    QString root_, program_, config_, data_, pkexec_, pkexecName_;
    mutable QStringList handlers_;
};

QJsonObject step(const char* key, const QJsonValue& value) { return QJsonObject{{key, value}}; }
QJsonObject set(const char* control, const QJsonValue& value)
{
    return step("set", QJsonObject{{control, value}});
}
QJsonObject selectHandler(int index) { return step("select", QJsonObject{{"list", "ServersCheckListBox"}, {"rows", QJsonArray{index}}}); }
const QJsonObject kDump = step("dump", true);
const QJsonObject kApply = step("click", "ApplyBtn");

} // namespace

TEST(ManagerWindow, TheCommandLineChoosesThePageAndTheHandler)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("pages");
    const struct {
        QStringList args;
        int page;
        QString panel;
    } cases[] = {
        {{}, 0, "ContextMenuOpt"},                        // the default handler
        {{"TabIdx", "2"}, 2, "ContextMenuOpt"},
        {{"TabIdx", "9"}, 0, "ContextMenuOpt"},            // no such page
        {{"TabIdx", "x"}, 0, "ContextMenuOpt"},            // not a number
        {{"tabidx", "2"}, 0, "ContextMenuOpt"},            // the word is case-sensitive
        {{"MyScripsManage"}, 0, "ContextMenuOpt"},
    };
    for (const auto& c : cases) {
        const WindowRun r = m.run(c.args, {});
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
        const QJsonObject shown = r.shown();
        EXPECT_EQ(shown["window"].toString(), "OptionsManagerForm");
        EXPECT_EQ(shown["caption"].toString(), "PDF-Tessivo Manager");
        EXPECT_EQ(shown["page"].toInt(-1), c.page);
        EXPECT_EQ(shown["controls"].toObject()["ScrollBox1"].toObject()["page"].toString(), c.panel);
        EXPECT_EQ(shown["updateWindows"].toInt(), 0);
        // Every handler of the library, none registered in a fresh store.
        const QJsonArray handlers = rowsOf(shown, "ServersCheckListBox");
        EXPECT_GE(handlers.size(), 6);
        EXPECT_FALSE(column(handlers, "checked").contains(true));
        EXPECT_TRUE(shown["controls"].toObject()["Version"].toObject()["text"].toString().startsWith("PDF-Tessivo "));
    }
    // A stored selection is taken, and "MyScripsManage" overrides it.
    m.settingsSet("HKCU\\Software\\PDFTessivo\\Options", "SelectedHandler", "dword", "1");
    EXPECT_EQ(m.run({}, {}).shown()["controls"].toObject()["ScrollBox1"].toObject()["page"].toString(), "PDFInfoTipOpt");
    EXPECT_EQ(m.run({"MyScripsManage"}, {}).shown()["controls"].toObject()["ScrollBox1"].toObject()["page"].toString(),
              "ContextMenuOpt");
    // Closing stores the handler selected last.
    m.run({}, {selectHandler(4)});
    EXPECT_EQ(m.dump("HKCU\\Software\\PDFTessivo\\Options").value("SelectedHandler"), "4");
}

TEST(ManagerWindow, WhatCannotRunSaysSo)
{
    // Without the library beside the program.
    const QString alone = testTempDir() + "/alone";
    ASSERT_TRUE(QDir().mkpath(alone));
    const QString built = QFileInfo(programPath()).absolutePath();
    for (const char* file : {"PDF-Tessivo", "PDF-Tessivo-desktop"})
        placeFile(built + '/' + file, alone + '/' + file);
    const ProcessResult missing = runProcess(alone + "/PDF-Tessivo", {"-Manager"}, 120000, {},
                                             {"TESSIVO_CONFIG_ROOT=" + alone + "/config", "TESSIVO_NONINTERACTIVE=1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("Error initializing library")) << missing.err.toStdString();
}

TEST(ManagerWindow, PerUserEditsAreWrittenByTheManagerAloneAndTellTheLibraries)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("peruser");
    // Two custom fields for the infotip list; the history's date kept.
    m.settingsSet("HKLM\\Software\\PDFTessivo\\Options\\CustomFields", "FieldsDef", "hex",
                  QString::fromLatin1(QByteArray("Project\r\nClient").toHex()));
    m.settingsSet("HKCU\\Software\\PDFTessivo\\Options\\InfoEdit", "KeepModifiedDate", "dword", "1");
    const QString signal = m.config() + "/user/PDFTVCfg";
    ASSERT_FALSE(QFile::exists(signal));

    // The case alone: no worker, the infotip settings written, the
    // libraries told.
    const WindowRun alone = m.run({}, {selectHandler(1), set("ShowUpperCased", true), kApply, kDump});
    ASSERT_EQ(alone.process.exitCode, 0) << alone.process.err.toStdString();
    EXPECT_TRUE(alone.of("worker").empty());
    EXPECT_FALSE(controlFlag(alone.lastDump(), "ApplyBtn", "enabled"));
    EXPECT_EQ(m.dump(kInfoTipKey).value("ShowUpperCased"), "1");
    EXPECT_FALSE(m.dump("HKCU\\Software\\PDFTessivo\\Options\\InfoEdit").contains("MaxNumOfEntries"));
    EXPECT_TRUE(QFile::exists(signal)) << "the libraries were not told";
    EXPECT_TRUE(m.pkexecArguments().isEmpty());
    m.settingsSet("HKCU\\Software\\PDFTessivo\\Options\\PDFInfoTip", "ShowUpperCased", "dword", "0");

    const WindowRun r = m.run({}, {
        selectHandler(0), set("InfoEditHistoryMaxNumEntries", 42),
        selectHandler(1), set("ShowUpperCased", true),
        // Every field but "Pages" and the second custom field.
        set("InfoTipFieldsList", QJsonArray{"  Title", "  Subject", "  Author", "  Keywords", "  Creator",
                                            "  Producer", "  Creation Date", "  Modification Date",
                                            "  Attachments list", "  Security restrictions summary", "  Version",
                                            "  Project", "  Category", "  Comments", "  Source",
                                            "  Revision Number", "  Size"}),
        selectHandler(2), set("ShowScriptsInMainMenu", true),
        selectHandler(4), set("ColumnHandlerOptPageControl", 3), set("PropertyHandlerKeepDate", true),
        kDump, kApply, kDump});
    ASSERT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
    EXPECT_TRUE(r.of("worker").empty()) << "no handler changed: no worker";
    EXPECT_TRUE(r.messages().isEmpty()) << r.messages().join('|').toStdString();
    const auto dumps = r.of("state");
    ASSERT_GE(dumps.size(), 2u);
    EXPECT_TRUE(controlFlag(dumps.front(), "ApplyBtn", "enabled"));
    EXPECT_FALSE(controlFlag(r.lastDump(), "ApplyBtn", "enabled"));
    // The infotip rows: headers, standard fields, the two custom fields.
    const QJsonArray rows = rowsOf(r.lastDump(), "InfoTipFieldsList");
    ASSERT_EQ(rows.size(), 4 + 12 + 2 + 8 + 3);
    EXPECT_EQ(rows[13].toObject()["header"].toBool(), true);
    EXPECT_EQ(rows[14].toObject()["text"].toString(), "  Project");

    // 23 bytes: PDF fields 0-11 ("Pages", 8, off), summary 12-19 (the
    // duplicated captions "Title" ... were checked by text), file 20-22.
    const auto infoTip = m.dump(kInfoTipKey);
    EXPECT_EQ(infoTip.value("InfoFields"), QString("010101010101010100010101") // PDF fields, "Pages" off
                                               + "0101010101010101"           // summary fields
                                               + "010101");                   // file fields
    EXPECT_EQ(infoTip.value("CustomInfoFields"), "0100");
    EXPECT_EQ(infoTip.value("ShowUpperCased"), "1");
    const auto infoEdit = m.dump("HKCU\\Software\\PDFTessivo\\Options\\InfoEdit");
    EXPECT_EQ(infoEdit.value("MaxNumOfEntries"), "42");
    EXPECT_EQ(infoEdit.value("KeepModifiedDate"), "1");
    EXPECT_EQ(m.dump("HKCU\\Software\\PDFTessivo\\Options\\PDFContextMenu").value("ShowScriptsInMainMenu"), "1");
    EXPECT_EQ(m.dump("HKCU\\Software\\PDFTessivo\\Options\\PropertyHandler").value("KeepModifiedDate"), "1");
    // The machine's settings are the worker's: the manager wrote none.
    EXPECT_TRUE(m.dump("HKLM\\Software\\PDFTessivo\\Options\\PDFInfoTip").isEmpty());
    EXPECT_TRUE(m.pkexecArguments().isEmpty());

    // A second window shows what was stored, with nothing to apply.
    const WindowRun again = m.run({}, {selectHandler(1), kDump});
    EXPECT_FALSE(controlFlag(again.lastDump(), "ApplyBtn", "enabled"));
    EXPECT_EQ(column(rowsOf(again.lastDump(), "InfoTipFieldsList"), "checked"),
              column(rows, "checked"));
    EXPECT_TRUE(controlFlag(again.lastDump(), "ShowUpperCased", "checked"));
}

TEST(ManagerWindow, PendingChangesAskBeforeClosingAndWithoutTheRightNothingIsApplied)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("pending");
    // "Discard changes?": Cancel keeps the window, OK closes it unsaved.
    const WindowRun r = m.run({}, {selectHandler(1), set("ShowUpperCased", true), step("answer", "cancel"),
                             step("click", "ExitBTN"), kDump, step("answer", "ok")});
    EXPECT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
    const auto questions = r.of("message");
    ASSERT_EQ(questions.size(), 2u);
    for (const QJsonObject& q : questions) {
        EXPECT_EQ(q["text"].toString(), "Discard changes?");
        EXPECT_EQ(q["title"].toString(), "Warning");
    }
    EXPECT_EQ(questions[0]["answer"].toString(), "cancel");
    EXPECT_EQ(questions[1]["answer"].toString(), "ok");
    EXPECT_TRUE(controlFlag(r.lastDump(), "ApplyBtn", "enabled")) << "the window stayed open";
    EXPECT_TRUE(m.dump(kInfoTipKey).isEmpty());

    // "ChangeSettings" switched off: Apply only says so.
    m.settingsSet("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState", "ChangeSettings", "dword", "0");
    const WindowRun denied = m.run({}, {m.checkHandlers({1}), selectHandler(1), set("ShowUpperCased", true), kApply,
                                  kDump, step("answer", "ok")});
    EXPECT_EQ(denied.messages("error"), QStringList{"You don't have permissions to execute this operation"});
    EXPECT_TRUE(denied.of("worker").empty());
    EXPECT_TRUE(controlFlag(denied.lastDump(), "ApplyBtn", "enabled"));
    EXPECT_TRUE(m.dump(kInfoTipKey).isEmpty());
    EXPECT_TRUE(m.registeredKinds().isEmpty());
}

TEST(ManagerWindow, HandlerChangesGoToTheWorkerThroughPkexecAndTheBoxesShowWhatItDid)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("handlers");
    const int count = m.handlerTexts().size();
    ASSERT_GE(count, 6);
    auto letters = [count](std::initializer_list<std::pair<int, char>> set) {
        QString l(count, 'N');
        for (auto [i, c] : set)
            l[i] = QLatin1Char(c);
        return l;
    };
    const struct {
        const char* name;
        QJsonObject check;
        QString letters;
        QStringList kinds; // what the host finds afterwards
    } cases[] = {
        {"one handler on", m.checkHandlers({1}), letters({{1, 'R'}}), {"InfoTip"}},
        {"two changes", m.checkHandlers({1, 2, 4}), letters({{2, 'R'}, {4, 'R'}}), {"ContextMenu", "InfoTip", "PropertyHandler"}},
        {"the property handler off", m.checkHandlers({1, 2}), letters({{4, 'U'}}), {"ContextMenu", "InfoTip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowRun r = m.run({}, {c.check, kApply, kDump});
        EXPECT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
        QStringList expected{"-update", "-ruserver", c.letters};
        // The schema goes whenever the property handler is left unchecked.
        if (!c.kinds.contains("PropertyHandler"))
            expected << "-rupropdesc" << "U";
        // A property handler added gets a fresh schema, written into the
        // window's private folder and gone once Apply ends.
        const auto schemas = r.of("schema");
        if (c.letters[4] == 'R') {
            ASSERT_EQ(schemas.size(), 1u);
            const QString path = schemas[0]["path"].toString();
            EXPECT_TRUE(path.endsWith(".tmp")) << path.toStdString();
            // The worker takes only a 0600 file in a 0700 folder of the
            // user (its bit 2 below says it did); both are gone once the
            // window has closed.
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
            expected << "-rupropdesc" << path;
            // The worker put it beside the program, where the catalogue reads it.
            EXPECT_TRUE(readFileBytes(QFileInfo(m.program()).absolutePath() + "/PDFTessivo.propdesc")
                            .contains("PDFTessivo.PDF.Creator"));
            ASSERT_EQ(r.of("reindex").size(), 1u);
        } else {
            EXPECT_TRUE(schemas.empty());
        }
        EXPECT_EQ(m.pkexecArguments(), QStringList{m.program()} + expected);
        const auto workers = r.of("worker");
        ASSERT_EQ(workers.size(), 1u);
        EXPECT_EQ(workers[0]["arguments"].toVariant().toStringList(), expected);
        EXPECT_EQ(workers[0]["bits"].toInt(), expected.contains("-rupropdesc") ? 3 : 1)
            << r.messages().join('|').toStdString();
        EXPECT_TRUE(r.messages().isEmpty()) << r.messages().join('|').toStdString();
        EXPECT_FALSE(controlFlag(r.lastDump(), "ApplyBtn", "enabled"));
        EXPECT_EQ(m.registeredKinds(), c.kinds);
        const QJsonArray rows = rowsOf(r.lastDump(), "ServersCheckListBox");
        EXPECT_EQ(column(rows, "checked"), column(rows, "registered"));
    }

    // A schema that cannot be written (no private folder can be made) is
    // never handed on: no worker, the failure named, Apply stays on.
    {
        m.pkexecArguments();
        const WindowRun failed = m.run({}, {m.checkHandlers({1, 2, 4}), kApply, kDump, step("answer", "ok")},
                                       {"TMPDIR=/nonexistent/tessivo"});
        EXPECT_EQ(failed.process.exitCode, 0) << failed.process.err.toStdString();
        EXPECT_TRUE(failed.of("worker").empty());
        EXPECT_TRUE(failed.messages().value(0).startsWith("The property schema could not be written:"))
            << failed.messages().join('|').toStdString();
        EXPECT_TRUE(controlFlag(failed.lastDump(), "ApplyBtn", "enabled"));
        EXPECT_TRUE(m.pkexecArguments().isEmpty());
    }

    // A dismissed prompt (pkexec's 126): silence, nothing saved, Apply on.
    m.setPkexec("exit 126");
    const WindowRun refused = m.run({}, {m.checkHandlers({0, 1, 2}), selectHandler(1), set("ShowUpperCased", true), kApply,
                                   kDump, step("answer", "ok")});
    EXPECT_EQ(refused.process.exitCode, 0) << refused.process.err.toStdString();
    ASSERT_EQ(refused.of("worker").size(), 1u);
    EXPECT_TRUE(refused.of("worker")[0]["refused"].toBool());
    EXPECT_EQ(refused.messages(), QStringList{"Discard changes?"});
    EXPECT_TRUE(controlFlag(refused.lastDump(), "ApplyBtn", "enabled"));
    EXPECT_EQ(column(rowsOf(refused.lastDump(), "ServersCheckListBox"), "checked").mid(0, 3),
              (QList<bool>{true, true, true}));
    EXPECT_TRUE(m.dump(kInfoTipKey).isEmpty());
    EXPECT_EQ(m.registeredKinds(), (QStringList{"ContextMenu", "InfoTip"}));
}

TEST(ManagerWindow, AWorkerThatCannotWriteTheMachineRootIsNamedAndTheBoxesAreReadBack)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("readonly");
    m.handlerTexts();
    // The machine's store exists and may not be written by the user.
    m.settingsSet("HKLM\\Software\\PDFTessivo\\Options", "Marker", "dword", "1");
    const QString machine = m.config() + "/machine";
    for (const QString& file : QDir(machine).entryList(QDir::Files))
        setMode(machine + '/' + file, 0444);
    setMode(machine, 0555);
    const WindowRun r = m.run({}, {m.checkHandlers({1}), selectHandler(1), set("ShowUpperCased", true), kApply, kDump,
                             step("answer", "ok")});
    EXPECT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
    ASSERT_EQ(r.of("worker").size(), 1u);
    EXPECT_EQ(r.of("worker")[0]["bits"].toInt() & 1, 0);
    EXPECT_TRUE(r.messages("error").join('\n').contains("Registering the handlers failed.")) << r.messages().join('|').toStdString();
    const QJsonArray rows = rowsOf(r.lastDump(), "ServersCheckListBox");
    EXPECT_FALSE(column(rows, "checked").contains(true)) << "a box shows the wish, not the store";
    EXPECT_TRUE(controlFlag(r.lastDump(), "ApplyBtn", "enabled"));
    EXPECT_TRUE(m.dump(kInfoTipKey).isEmpty()) << "the user's part waits for the worker's";
    EXPECT_FALSE(m.pkexecArguments().isEmpty());
    setMode(machine, 0755);
}

TEST(ManagerWindow, TheLanguageTheScriptingServiceAndTheUpdatePage)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Manager m("misc");
    // No language chosen yet: the one in force counts as a change, stored
    // at Apply as "LangFile" and "V".
    m.settingsSet("HKCU\\Software\\PDFTessivo\\Translator", "V", "dword", "0");
    const WindowRun lang = m.run({}, {kDump, kApply, kDump});
    EXPECT_TRUE(controlFlag(lang.of("state").front(), "ApplyBtn", "enabled"));
    EXPECT_FALSE(controlFlag(lang.lastDump(), "ApplyBtn", "enabled"));
    const auto translator = m.dump("HKCU\\Software\\PDFTessivo\\Translator");
    EXPECT_EQ(translator.value("LangFile"), "embedded [English]");
    EXPECT_EQ(translator.value("V"), "1");

    // The scripting service: the button follows the activation file, in
    // this window and in the next.
    const QString service = m.dataHome() + "/dbus-1/services/org.pdftessivo.Automation.service";
    auto buttonText = [](const QJsonObject& state) {
        return state["controls"].toObject()["RegisterUnregisterCOMServerBtn"].toObject()["text"].toString();
    };
    const WindowRun on = m.run({}, {step("click", "RegisterUnregisterCOMServerBtn"), kDump});
    EXPECT_EQ(buttonText(on.shown()), "Register");
    EXPECT_EQ(buttonText(on.lastDump()), "Unregister");
    EXPECT_TRUE(QFile::exists(service));
    const WindowRun off = m.run({}, {step("click", "RegisterUnregisterCOMServerBtn"), kDump});
    EXPECT_EQ(buttonText(off.shown()), "Unregister");
    EXPECT_EQ(buttonText(off.lastDump()), "Register");
    EXPECT_FALSE(QFile::exists(service));
    EXPECT_TRUE(m.pkexecArguments().isEmpty()) << "the service is the user's own";

    // The update page: one hosted window while its check runs, a fresh one
    // once it finished.
    const WindowRun updates = m.run({}, {set("PageControl1", 1), set("PageControl1", 0), set("PageControl1", 1), kDump,
                                   QJsonObject{{"wait", "state"}, {"count", 2}}, set("PageControl1", 0), kDump, set("PageControl1", 1), kDump});
    EXPECT_EQ(updates.process.exitCode, 0) << updates.process.err.toStdString();
    std::vector<QJsonObject> dumps;
    for (const QJsonObject& e : updates.of("state"))
        if (e["window"].toString() == "OptionsManagerForm")
            dumps.push_back(e);
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0]["updateWindows"].toInt(), 1);
    EXPECT_EQ(dumps[1]["updateWindowFinished"].toBool(), true);
    EXPECT_EQ(dumps[2]["updateWindows"].toInt(), 2);
    EXPECT_EQ(dumps[2]["updateWindowFinished"].toBool(), false);
    EXPECT_FALSE(dumps[2]["controls"].toObject()["Button1"].toObject()["visible"].toBool());
}
