// Parameter descriptions of script functions: reading them (hostile ones
// too), the two answer texts, the controls and the dialog offscreen, and the
// dialog driven through the probe as a person fills it in, its answers
// judged by Python's JSON reader.

#include "support/TestSupport.h"

#include "scripting/lists/ActiveScripts.h"
#include "scripting/processors/ScriptParams.h"
#include "scripting/ui/ScriptInputParamsForm.h"
#include "scripting/ui/ScriptParamsControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::test;

namespace {

// Invalid JSON fails the running test and prints the text, but the function still returns. Text
// that is no object gives an empty one, so later lookups fall back to their defaults instead of
// crashing.
QJsonObject parseObject(const QString& text)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << qPrintable(text);
    return d.object();
}

// Gives one state per parameter, in the order of the description, so the tests below address a
// control by its position. Only parameters that ParseScriptParams keeps are counted: a skipped one
// shifts those after it.
std::vector<TScriptParamState> initialStates(const QString& description)
{
    std::vector<TScriptParam> params;
    EXPECT_TRUE(ParseScriptParams(description, params));
    std::vector<TScriptParamState> s;
    for (const TScriptParam& p : params)
        s.push_back(InitialScriptParamState(p));
    return s;
}

// ---- Reading descriptions

struct ReadCase {
    const char* name;
    const char* description;
    // The result of ParseScriptParams must equal this exactly. The expected text is compared for
    // refused descriptions too, where an empty string means that no parameter was left in the
    // vector.
    bool parses;
    const char* expected; // "name:kind:entries shown|...:current" per parameter, ";" between
};

// Flattens the parsed parameters into one line, so that a whole description is compared at once.
// The kind is written as its enum number, so renumbering the kinds breaks the table below. Current
// is the selected index: "a:0:X|Y:1" is parameter a of kind 0, showing X and Y, with Y selected. A
// parameter without a selection gives -1.
QString summary(const std::vector<TScriptParam>& params)
{
    QStringList out;
    for (const TScriptParam& p : params) {
        QStringList shown;
        for (const TScriptParamEntry& e : p.Entries)
            shown.append(e.Text);
        // The arg calls are chained, and each one fills the lowest placeholder left in the text so
        // far. A name or entry in the table must therefore hold no percent sign followed by a
        // digit, or the next value would land inside it.
        out.append(QStringLiteral("%1:%2:%3:%4")
                       .arg(p.Name)
                       .arg(int(p.Kind))
                       .arg(shown.join('|'))
                       .arg(InitialScriptParamState(p).Current));
    }
    return out.join(';');
}

class ReadDescription : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDescription, MakesTheControlsItShould)
{
    std::vector<TScriptParam> params;
    // Stops here when the result is wrong, since the summary of a wrongly accepted or refused
    // description would only repeat the failure.
    ASSERT_EQ(ParseScriptParams(QString::fromUtf8(GetParam().description), params), GetParam().parses);
    EXPECT_EQ(summary(params), QString::fromUtf8(GetParam().expected));
}

// Each case's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. In NamesOfOtherCountIgnored one name stands against two values, so the
// values themselves are shown. In ScalarsAsText the five values give 1, 2.5, true and two empty
// texts; the missing default is empty as well and matches the first of these, index 3.
INSTANTIATE_TEST_SUITE_P(
    Params, ReadDescription,
    testing::Values(
        ReadCase{"NamesOfOtherCountIgnored", R"({"params":[{"name":"a","values":["x","y"],"names":["X"]}]})", true,
                 "a:0:x|y:0"},
        ReadCase{"NamesShown", R"({"params":[{"name":"a","values":["x","y"],"names":["X","Y"],"def":"Y"}]})", true,
                 "a:0:X|Y:1"},
        ReadCase{"DefaultMatchingNothingSelectsFirst",
                 R"({"params":[{"name":"a","type":"selector","values":["x","y"],"def":"q"}]})", true, "a:0:x|y:0"},
        ReadCase{"SelectorWithoutValuesSkippedCheckboxBuilt",
                 R"({"params":[{"name":"s","type":"selector"},{"name":"c","type":"checkbox"},{"name":"e","type":"edit"}]})",
                 true, "c:3::-1;e:4::-1"},
        ReadCase{"NamelessAndUnknownSkipped",
                 R"({"params":[{"type":"edit"},{"name":"","type":"edit"},{"name":"u","type":"slider"},3,"x",null]})",
                 true, ""},
        ReadCase{"ChecklistItems",
                 R"({"params":[{"name":"k","type":"checklist","items":[{"name":"n","label":"L","value":"v","checked":true},7,{"name":"m"}]}]})",
                 true, "k:2:L|m:-1"},
        // No "def" is the empty text, which the null value shows.
        ReadCase{"ScalarsAsText", R"({"params":[{"name":5,"values":[1,2.5,true,null,{}]}]})", true, "5:0:1|2.5|true||:3"},
        ReadCase{"NotAnObject", R"([{"params":[]}])", false, ""},
        ReadCase{"ParamsNotAnArray", R"({"params":{"name":"a"}})", false, ""},
        ReadCase{"Truncated", R"({"params":[{"name":"a","type":"edit")", false, ""},
        ReadCase{"Empty", "", false, ""}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Too many parameters are cut off at the bound and the description is still accepted, while a text
// that is too long is refused as a whole.
TEST(ReadDescriptionLimits, CountsAreBounded)
{
    QString many = QStringLiteral("{\"params\":[");
    // Every parameter ends with a comma because the one named big always follows, which keeps the
    // hand-built text valid JSON.
    for (int i = 0; i < MaxScriptParams + 50; ++i)
        many += QStringLiteral("{\"name\":\"p%1\",\"type\":\"edit\"},").arg(i);
    many += QStringLiteral("{\"name\":\"big\",\"values\":[");
    for (int i = 0; i < MaxScriptParamEntries + 10; ++i)
        many += QStringLiteral("%1,").arg(i);
    // The final 0 takes up the comma left by the loop; without it the array would end in a comma
    // and the parse would fail for the wrong reason.
    many += QStringLiteral("0]}]}");
    std::vector<TScriptParam> params;
    ASSERT_TRUE(ParseScriptParams(many, params));
    EXPECT_EQ(params.size(), std::size_t(MaxScriptParams));
    // The default alone has MaxScriptParamsText characters, so with the JSON around it the
    // description is over the limit whatever the names are.
    const QString huge = QStringLiteral("{\"params\":[{\"name\":\"a\",\"type\":\"edit\",\"def\":\"%1\"}]}")
                             .arg(QString(MaxScriptParamsText, QLatin1Char('x')));
    EXPECT_FALSE(ParseScriptParams(huge, params));
}

// ---- The answers

const char* const AllKinds = R"({"params":[
 {"name":"Sel","values":["u","l"],"names":["Upper","Lower"],"def":"Lower"},
 {"name":"Plain","type":"list","values":["a","b","c"]},
 {"name":"Named","type":"list","values":["1","2"],"names":["One","Two"]},
 {"name":"Items","type":"checklist","items":[{"name":"t","value":"T","checked":true},{"name":"s","value":"S"}]},
 {"name":"On","type":"checkbox","def":"1"},
 {"name":"Off","type":"checkbox"},
 {"name":"Text","type":"edit","def":"abc"}]})";

TEST(Answers, AllValuesCanceledAndChanged)
{
    // The positions used below follow AllKinds: 0 Sel, 1 Plain, 2 Named, 3 Items, 4 On, 5 Off, 6
    // Text.
    std::vector<TScriptParamState> s = initialStates(AllKinds);
    ASSERT_EQ(s.size(), 7u);
    // The first flag asks for all values, the second says the dialog was canceled. Cancel leaves
    // out every value, and the function name appears only in the answer of changed values.
    EXPECT_EQ(GetScriptParamsValues("F", s, true, true), R"({"Canceled":-1})");
    // Selectors and lists answer with values, not with the names shown: the default "Lower" gives
    // "l". A list with nothing checked gives an empty text, boxes give 1 or 0, and an item has a
    // "checked" member only when it is checked.
    EXPECT_EQ(GetScriptParamsValues("F", s, true, false),
              R"({"Canceled":0,"Sel":"l","Plain":"","Named":"","Items":[{"name":"t","value":"T","checked": true},)"
              R"({"name":"s","value":"S"}],"On":1,"Off":0,"Text":"abc"})");
    // Nothing changed: the check list (never empty) and the box checked from
    // the start.
    EXPECT_EQ(GetScriptParamsValues("F", s, false, false),
              R"(F:{"Items":[{"name":"t","value":"T","checked": true},{"name":"s","value":"S"}],"On":1})");
    // From here each control leaves its starting state. Entry 0 of Sel is shown as "Upper" and
    // answers "u"; entries 0 and 2 of Plain are joined to "a,c".
    s[0].Current = 0;
    s[1].Entries[0].Checked = s[1].Entries[2].Checked = true;
    s[2].Entries[1].Checked = true;
    // On started checked, so clearing it must be reported as 0. A box is left out only when it
    // started unchecked and still is, as Off was above.
    s[4].BoxChecked = false;
    s[5].BoxChecked = true;
    s[6].Text = "abd";
    // Without entries the check list has nothing to report, and this is what takes Items out of
    // the changed values.
    s[3].Entries.clear();
    const QString changed = GetScriptParamsValues("F", s, false, false);
    EXPECT_EQ(changed, R"(F:{"Sel":"u","Plain":"a,c","Named":"2","On":0,"Off":1,"Text":"abd"})");
    // Skips the two characters "F:" so that only the object is parsed; the comparison above fixes
    // the text, this shows that it is valid JSON.
    parseObject(changed.mid(2));
}

// A selector on its default, an unchecked box, an edit still equal to its default and a list with
// nothing checked add nothing, so even the colon and the braces are left out.
TEST(Answers, NothingChangedIsThePrefixAlone)
{
    const auto s = initialStates(R"({"params":[{"name":"a","values":["x"]},{"name":"b","type":"checkbox"},
        {"name":"c","type":"edit","def":"q"},{"name":"d","type":"list","values":["y"]}]})");
    EXPECT_EQ(GetScriptParamsValues("Fn", s, false, false), "Fn");
}

// Names and values with quotes, backslashes, line ends and braces come back
// unchanged, and no value adds a member.
TEST(Answers, HostileNamesAndValuesStayInsideTheirMembers)
{
    auto s = initialStates(R"({"params":[{"name":"a\"}b","type":"edit"},
        {"name":"sel\\","values":["v\"},\"x\":{"]},
        {"name":"k\n","type":"checklist","items":[{"name":"}\"","value":"\\\"","checked":true}]}]})");
    ASSERT_EQ(s.size(), 3u);
    // If its quotes were written unescaped, this text would end its own string and go on with the
    // members Canceled and y. It also holds a backslash, a line end and U+2028.
    s[0].Text = QStringLiteral("x\",\"Canceled\":5,\"y\":\"\\\n}\u2028");
    const QJsonObject all = parseObject(GetScriptParamsValues(QString(), s, true, false));
    // QJsonObject returns its keys sorted, hence this order. Comparing the whole list also catches
    // a member that should not be there.
    EXPECT_EQ(all.keys(), (QStringList{"Canceled", "a\"}b", "k\n", "sel\\"}));
    EXPECT_EQ(all.value("Canceled").toInt(), 0);
    EXPECT_EQ(all.value("a\"}b").toString(), s[0].Text);
    EXPECT_EQ(all.value("sel\\").toString(), "v\"},\"x\":{");
    EXPECT_EQ(all.value("k\n").toArray().at(0).toObject().value("name").toString(), "}\"");
    EXPECT_EQ(all.value("k\n").toArray().at(0).toObject().value("value").toString(), "\\\"");
}

// ---- Controls and dialog, offscreen

struct App {
    // QApplication keeps references to argc and argv, so they are declared before app and
    // destroyed after it. A test creates its App before its first widget, so that the widgets are
    // gone before the application ends.
    int argc = 1;
    char arg0[5] = "test";
    char* argv[2] = {arg0, nullptr};
    QApplication app{argc, argv};
};

// Finds a control among the direct children of the box's content widget by its object name. Labels
// are passed over, so one with the same name can't be returned in its place. A control of another
// class than T gives null, which the callers assert against. The box must already have a content
// widget.
template <class T>
T* control(QScrollArea* box, const QString& name)
{
    for (QWidget* w : box->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->objectName() == name && !qobject_cast<QLabel*>(w))
            return qobject_cast<T*>(w);
    return nullptr;
}

TEST(Controls, EachKindBuiltAndReadBack)
{
    App a;
    QScrollArea box;
    box.resize(300, 200);
    int changes = 0;
    // The counter is connected from the start, so changes reported while the defaults are being
    // set would be counted too.
    ASSERT_TRUE(BuildScriptParamsControls(AllKinds, &box, [&changes] { ++changes; }));
    auto* sel = control<QComboBox>(&box, "Sel");
    auto* plain = control<QListWidget>(&box, "Plain");
    auto* items = control<QListWidget>(&box, "Items");
    auto* on = control<QCheckBox>(&box, "On");
    auto* text = control<QLineEdit>(&box, "Text");
    ASSERT_TRUE(sel && plain && items && on && text);
    EXPECT_EQ(sel->currentText(), "Lower");
    EXPECT_EQ(items->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(on->isChecked());
    EXPECT_EQ(text->text(), "abc");
    // Anchored controls span the box less 10 pixels each side; the check box
    // keeps its own width.
    EXPECT_EQ(text->x(), 10);
    // The expected width comes from the viewport, not the box, because a frame or a vertical
    // scroll bar takes room from the controls.
    EXPECT_EQ(text->width(), box.viewport()->width() - 20);
    EXPECT_LT(on->width(), box.viewport()->width() - 20);
    // Controls follow each other downwards, each below its label.
    EXPECT_LT(sel->y(), plain->y());
    EXPECT_LT(plain->geometry().bottom(), items->y());
    // The box carries the bottom of its content in its "tag" property, and the function must agree
    // with it; the dialog test below computes the expected height from that function.
    EXPECT_EQ(ScriptParamsContentBottom(&box), box.property("tag").toInt());
    EXPECT_GE(ScriptParamsContentBottom(&box), text->geometry().bottom());

    sel->setCurrentIndex(0);
    plain->item(1)->setCheckState(Qt::Checked);
    on->click();
    text->setText("new");
    // Four edits, four notifications: one for each line above and none from building.
    EXPECT_EQ(changes, 4);
    // This overload reads the states back from the controls in the box. Named and Off were not
    // touched and are missing, while Items is written although unchanged because it has entries.
    EXPECT_EQ(GetScriptParamsValues("F", &box, false, false),
              R"(F:{"Sel":"u","Plain":"b","Items":[{"name":"t","value":"T","checked": true},{"name":"s","value":"S"}],"On":0,"Text":"new"})");

    // An unreadable description leaves the box as it was.
    EXPECT_FALSE(BuildScriptParamsControls("{params:", &box, {}));
    // The same pointer shows that the old control was kept, not deleted and built again.
    EXPECT_EQ(control<QLineEdit>(&box, "Text"), text);
}

TEST(Dialog, SizesToItsContentAtMostHalfTheOwner)
{
    App a;
    // Half the owner gives a limit of 1000 pixels in the first round and of 120 in the second.
    for (const int ownerHeight : {2000, 240}) {
        SCOPED_TRACE(ownerHeight);
        QWidget owner;
        owner.resize(600, ownerHeight);
        TScriptInputParamsForm dialog("Fn", &owner, AllKinds);
        ASSERT_TRUE(dialog.BuildControls());
        // Mapped to the dialog because y() alone would be relative to the scroll box's direct
        // parent.
        const int scrollTop = dialog.ScritpOptScrollBox->mapTo(&dialog, QPoint(0, 0)).y();
        // The height that shows all content without scrolling: where the scroll box starts, its
        // content, the frame of Panel2 at top and bottom, Panel1, and 10 pixels to spare.
        const int wanted = scrollTop + ScriptParamsContentBottom(dialog.ScritpOptScrollBox)
                           + 2 * dialog.Panel2->frameWidth() + dialog.Panel1->height() + 10;
        EXPECT_EQ(dialog.height(), std::min(ownerHeight / 2, wanted));
        EXPECT_EQ(dialog.windowTitle(), "Fn");
    }
}

TEST(Dialog, FirstChecklistKeepsItsHeightAndGrows)
{
    App a;
    QWidget owner;
    owner.resize(600, 2000);
    TScriptInputParamsForm dialog("Fn", &owner,
                                  R"({"params":[{"name":"K","type":"checklist","items":[{"name":"a"},{"name":"b"}]},)"
                                  R"({"name":"E","type":"edit"}]})");
    ASSERT_TRUE(dialog.BuildControls());
    auto* list = control<QListWidget>(dialog.ScritpOptScrollBox, "K");
    ASSERT_TRUE(list);
    // Read before the dialog grows, as the height that the list must exceed afterwards.
    const int minimum = list->minimumHeight();
    EXPECT_GT(minimum, 0);
    dialog.resize(dialog.width(), dialog.height() + 200);
    // Qt holds back resize events for hidden widgets, so the dialog must be shown and the events
    // processed before the list's new height can be read.
    dialog.show();
    QApplication::processEvents();
    EXPECT_GT(list->height(), minimum);
}

TEST(Dialog, NothingToAskEndsWithCancel)
{
    App a;
    // An empty text, a selector without values, which is skipped and leaves no control, and a text
    // that is not JSON. In each case exec must return by itself, as nothing here would close the
    // dialog.
    for (const char* description : {"", "{\"params\":[{\"name\":\"s\",\"type\":\"selector\"}]}", "not json"}) {
        TScriptInputParamsForm dialog("Fn", nullptr, description);
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << description;
        EXPECT_EQ(dialog.GetResult(true), R"({"Canceled":-1})");
    }
}

// ---- Through the probe, as a person fills it in

// A list file with a function whose companion describes every kind of
// control, with names and defaults that JSON must escape.
QString writeParamsList()
{
    // The order of adding matters: the tests pass "0" to the probe for Shout and "1" for Bare.
    // Shout is described by ShoutParams, its own name with Params added, which returns the
    // description as a string.
    TActiveScriptsList list;
    const QString description =
        R"({"params":[{"name":"Quote\"}","type":"edit","def":"x\\y\n}"},)"
        R"({"name":"Case","values":["u","l"],"names":["Upper","Lower"],"def":"Lower"},)"
        R"({"name":"Trim","type":"checkbox","caption":"Trim blanks","def":"1"},)"
        R"({"name":"Parts","type":"list","values":["a,1","b"],"names":["A","B"]},)"
        R"({"name":"Fields","type":"checklist","items":[{"name":"n1","label":"First","value":"v\"1"},)"
        R"({"name":"n2","label":"Second","value":"v2","checked":true}]}]})";
    // The description must become a quoted literal inside the script. It is written as the only
    // element of a compact JSON array, whose brackets mid and chopped then cut off, leaving the
    // string with its quotes and escapes.
    list.AddScript("Texts\\Shout", "JScript",
                   "function Shout() { return 'x'; }\nfunction ShoutParams() { return "
                       + QString::fromUtf8(QJsonDocument(QJsonArray{description}).toJson(QJsonDocument::Compact))
                             .mid(1)
                             .chopped(1)
                       + "; }\n");
    list.AddScript("Bare", "JScript", "function Bare() { return 1; }");
    const QString path = testTempDir() + "/params.dat";
    EXPECT_TRUE(list.SaveToFile(path));
    return path;
}

// Python's reader is the judge of the answers' JSON.
QJsonObject pythonParsed(const QString& text)
{
    // The text goes in on standard input. json.tool exits with an error on invalid JSON, such as a
    // raw line end inside a string, and otherwise prints what it read, which is then parsed again
    // for the lookups.
    const ProcessResult r = runProcess("python3", {"-m", "json.tool"}, 60000, text.toUtf8());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData() << "\n" << qPrintable(text);
    return parseObject(QString::fromUtf8(r.out));
}

TEST(ProbeParams, DrivenDialogAnswersValidJsonWithTheValuesUnchanged)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const QString list = writeParamsList();
    const QString drive = testTempDir() + "/drive.json";
    const QString report = testTempDir() + "/report.json";
    QFile f(drive);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The steps name controls by parameter and entries by the text shown: "Upper", "A", "First".
    // Setting Fields to First alone also unchecks Second, which started checked. The click comes
    // last because it closes the dialog.
    f.write(R"([{"set":{"Quote\"}":"a\"b\\c}\nd"}},{"set":{"Case":"Upper"}},{"set":{"Trim":false}},)"
            R"({"set":{"Parts":["A"]}},{"set":{"Fields":["First"]}},{"click":"Button1"}])");
    f.close();
    const ProcessResult r = runProcess(probePath(), {"script", "params", list, "0"}, 120000, {},
                                       {"TESSIVO_UI_DRIVE=" + drive, "TESSIVO_UI_REPORT=" + report});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject out = parseObject(QString::fromUtf8(r.out));
    const QJsonObject all = pythonParsed(out.value("all").toString());
    // The fallback 1 makes a missing member fail, where the usual fallback 0 would pass unnoticed;
    // -1 does the same for Trim below.
    EXPECT_EQ(all.value("Canceled").toInt(1), 0);
    EXPECT_EQ(all.value("Quote\"}").toString(), "a\"b\\c}\nd");
    EXPECT_EQ(all.value("Case").toString(), "u");
    EXPECT_EQ(all.value("Trim").toInt(-1), 0);
    // The value of entry A itself holds a comma, and it arrives as it is, without quoting.
    EXPECT_EQ(all.value("Parts").toString(), "a,1");
    const QJsonArray fields = all.value("Fields").toArray();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].toObject().value("value").toString(), "v\"1");
    EXPECT_TRUE(fields[0].toObject().value("checked").toBool());
    // Second was unchecked by the drive steps; its item stays in the answer and only loses the
    // member.
    EXPECT_FALSE(fields[1].toObject().contains("checked"));
    const QString changed = out.value("changed").toString();
    ASSERT_TRUE(changed.startsWith("Shout:")) << qPrintable(changed);
    // Six characters are the length of "Shout:".
    const QJsonObject changedValues = pythonParsed(changed.mid(6));
    EXPECT_EQ(changedValues.keys(), (QStringList{"Case", "Fields", "Parts", "Quote\"}", "Trim"}));

    // The report shows the dialog as a person saw it.
    QFile rep(report);
    ASSERT_TRUE(rep.open(QIODevice::ReadOnly));
    bool shown = false, closedOk = false;
    // The report holds one JSON object per line. An empty last piece parses to an empty object and
    // matches neither event.
    for (const QByteArray& line : rep.readAll().split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value("event") == "shown") {
            // The box must show its caption "Trim blanks", not its parameter name.
            shown = e.value("window") == "ScriptInputParams" && e.value("caption") == "Shout"
                    && e.value("controls").toObject().value("Trim").toObject().value("text") == "Trim blanks";
        }
        if (e.value("event") == "closed")
            closedOk = e.value("result") == "ok";
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closedOk);
}

TEST(ProbeParams, CanceledAndWithoutDescription)
{
    const QString list = writeParamsList();
    // Trim is changed before the cancel, and the change must not reach the answer.
    ProcessResult r = runProbe({"script", "params", list, "0", "--set", "Trim=0", "--cancel"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonObject out = parseObject(QString::fromUtf8(r.out));
    EXPECT_EQ(out.value("all").toString(), R"({"Canceled":-1})");
    // A function without a companion: no description, nothing to ask.
    r = runProbe({"script", "params", list, "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    out = parseObject(QString::fromUtf8(r.out));
    EXPECT_EQ(out.value("description").toString(), "");
    EXPECT_EQ(out.value("all").toString(), R"({"Canceled":-1})");
    // With nothing to ask, the changed values are the function name alone, though the other answer
    // says canceled.
    EXPECT_EQ(out.value("changed").toString(), "Bare");
}

} // namespace
