// The command help as the user tool editor shows it: formatted texts pinned
// by golden fixtures, the parameter names offered for insertion, the merge
// of a help file, the help document beside the program against the tool
// launcher's exports, and where the hint goes on the screen.

#include "TestSupport.h"

#include "manager/usertools/CommandHelp.h"
#include "manager/usertools/MyToolsOptionsForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Path of the fixture that most tests here load. The macro is a string literal, so it joins
// "/help.xml" at compile time. The file holds Stamp, Rotate and ListAttachments in that order,
// which the expected lists below rely on.
const QString kHelp = QStringLiteral(TESSIVO_USERTOOLS_FIXTURES "/help.xml");

// Passes the default commands first and the language's commands second, because the formatter
// takes the texts of the language where it has them and falls back to the defaults otherwise. The
// German Stamp case below shows both at once: the title and Template are German, OutputPath stays
// English.
QString format(const TCommandHelp& help, const QString& command, bool compact, int width, const QString& language)
{
    QString text;
    FormatCommandHelp(help.DefaultCommands(), help.LanguageCommands(language), command, text, compact, width);
    return text;
}

TEST(CommandHelp, GoldenTexts)
{
    TCommandHelp help;
    QString error;
    ASSERT_TRUE(help.Load(kHelp, error)) << error.toStdString();
    // The first column is as wide as the longest name shown or the title, whichever is longer. At
    // width 80 that is "[-CreateBackup]" with 15 characters, so the dash and all wrapped lines
    // start after 16. The compact form uses the title alone, "Parameter" with 9, so its
    // descriptions start after 10. The rule is as long as the requested width, and optional
    // parameters stand in brackets. The wide form cuts the program, the command, the quotes and
    // the file list from the example; one that doesn't name the command is printed whole, without
    // the "Example:" heading.
    const struct {
        const char* name;
        const char* command;
        bool compact;
        int width;
        const char* language;
        const char* expected;
    } cases[] = {
        {"width 80, wrapped, the file list left out, the example's items", "Stamp", false, 80, "English",
         "Parameter       - What it does\n"
         "--------------------------------------------------------------------------------\n"
         "Template        - The stamp template that is applied to every page of every\n"
         "                document given in the list of files.\n"
         "[OutputPath]    - The folder of the stamped files.\n"
         "[StampRules]    - The pages:\n"
         "                1-3 the first three\n"
         "                odd every odd page\n"
         "[-CreateBackup] - Keep a copy.\n"
         "\n"
         "Example:\n"
         " Template=a.tst OutputPath=/tmp/out dir -CreateBackup"},
        {"compact: the file list shown, descriptions below the names, the example as written", "Stamp", true, 40,
         "English",
         "Parameter - What it does\n"
         "----------------------------------------\n"
         "FilesList\n"
         "          - The files to stamp.\n"
         "Template\n"
         "          - The stamp template that is\n"
         "          applied to every page of every\n"
         "          document given in the list of\n"
         "          files.\n"
         "[OutputPath]\n"
         "          - The folder of the stamped\n"
         "          files.\n"
         "[StampRules]\n"
         "          - The pages:\n"
         "          1-3 the first three\n"
         "          odd every odd page\n"
         "[-CreateBackup]\n"
         "          - Keep a copy.\n"
         "\n"
         "pdftessivo-tool Stamp Template=a.tst \"OutputPath=/tmp/out dir\" -CreateBackup \"x.pdf;y.pdf\""},
        {"a language block: its titles, its description, its example", "Stamp", false, 80, "German",
         "Parameter       - Beschreibung\n"
         "--------------------------------------------------------------------------------\n"
         "Template        - Die Stempelvorlage.\n"
         "[OutputPath]    - The folder of the stamped files.\n"
         "[StampRules]    - The pages:\n"
         "                1-3 the first three\n"
         "                odd every odd page\n"
         "[-CreateBackup] - Keep a copy.\n"
         "\n"
         "Example:\n"
         " Template=b.tst -s"},
        {"no example", "Rotate", false, 80, "English",
         "Parameter - What it does\n"
         "--------------------------------------------------------------------------------\n"
         "Angle     - Degrees.\n"},
        {"only the file list, an example without the command's name", "ListAttachments", false, 30, "English",
         "Parameter - What it does\n"
         "------------------------------\n"
         "\n"
         "List the attachments of report.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format(help, c.command, c.compact, c.width, c.language).toStdString(), std::string(c.expected));
    }
}

// The names come without the brackets of the formatted help, but a switch keeps its dash, since
// the result is meant to be typed into a command line.
TEST(CommandHelp, ParameterNamesOfferedForInsertion)
{
    TCommandHelp help;
    QString error;
    ASSERT_TRUE(help.Load(kHelp, error));
    // ListAttachments is a known command but has only the file list, which is not offered, so it
    // answers false just like an unknown command.
    const struct {
        const char* command;
        bool result;
        QStringList names;
    } cases[] = {
        {"Stamp", true, {"Template", "OutputPath", "StampRules", "-CreateBackup"}},
        {"Rotate", true, {"Angle"}},
        {"ListAttachments", false, {}},
        {"NoSuchCommand", false, {}},
    };
    for (const auto& c : cases) {
        // Filled beforehand to prove that the call replaces the list instead of appending to it,
        // and empties it when it returns false.
        QStringList names{"left over"};
        EXPECT_EQ(GetCommandParameterNames(help.DefaultCommands(), c.command, names), c.result) << c.command;
        EXPECT_EQ(names, c.names) << c.command;
    }
    // QStringList compares item by item, so this pins the order of the commands as well as their
    // names.
    EXPECT_EQ(help.CommandNames(), QStringList({"Stamp", "Rotate", "ListAttachments"}));
}

TEST(CommandHelp, AHelpFileReplacesItsLanguageBlockAndABadOneChangesNothing)
{
    TCommandHelp help;
    QString error;
    ASSERT_TRUE(help.Load(kHelp, error));
    ASSERT_TRUE(help.Merge(TESSIVO_USERTOOLS_FIXTURES "/german-only.xml", error)) << error.toStdString();
    // The merged block brings its own titles. The column is now set by "Angle" with 5 characters,
    // so "Name" gets two blanks before its dash.
    EXPECT_EQ(format(help, "Rotate", false, 80, "German").toStdString(),
              "Name  - Neu\n" + std::string(80, '-') + "\nAngle - Grad.\n");
    // The old German block is gone: Stamp falls back to the default texts.
    EXPECT_TRUE(format(help, "Stamp", false, 80, "German").contains("The stamp template"));
    // The example falls back too: a.tst belongs to the default text, while the replaced German
    // block had b.tst.
    EXPECT_TRUE(format(help, "Stamp", false, 80, "German").contains("a.tst"));

    // Taken after the good merge, so the comparison below covers only what the two failing merges
    // might change.
    const QString before = format(help, "Stamp", false, 80, "English");
    // Emptied first, so that the text checked after the failed merge can only come from that
    // merge.
    error.clear();
    EXPECT_FALSE(help.Merge(TESSIVO_USERTOOLS_FIXTURES "/bad.xml", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(help.Merge(TESSIVO_USERTOOLS_FIXTURES "/missing.xml", error));
    EXPECT_EQ(format(help, "Stamp", false, 80, "English"), before);
    EXPECT_EQ(help.CommandNames(), QStringList({"Stamp", "Rotate", "ListAttachments"}));
}

// An example whose parameter file names itself: the chain ends, the help is
// written.
TEST(CommandHelp, AnExampleWithAParameterFileThatNamesItselfEnds)
{
    // The path is needed before the file is written, because the file's content has to contain it.
    const QString params = testTempDir() + "/params.txt";
    ASSERT_TRUE(writeFileBytes(params, ("Angle=90 ParamFile=" + params + " last.pdf").toUtf8()));
    const QString doc = testTempDir() + "/help.xml";
    ASSERT_TRUE(writeFileBytes(doc, ("<cmdhelp><English><commands info=\"A|B\"><Rotate><parameters><Angle>D.</Angle>"
                                     "</parameters><example>pdftessivo-tool Rotate ParamFile="
                                     + params + " x.pdf</example></Rotate></commands></English></cmdhelp>")
                                        .toUtf8()));
    TCommandHelp help;
    QString error;
    ASSERT_TRUE(help.Load(doc, error)) << error.toStdString();
    // Reading the file for each ParamFile it meets would never finish here, so returning at all is
    // half of what is tested.
    const QString text = format(help, "Rotate", false, 80, "English");
    // The file's items take the place of the first ParamFile item, and the ParamFile inside them
    // stays as written. Neither last.pdf nor x.pdf appears, since the wide form leaves out the
    // files.
    EXPECT_TRUE(text.endsWith("Example:\n Angle=90 ParamFile=" + params)) << text.toStdString();
}

// Column titles with a line break in them stay one line above the rule.
TEST(CommandHelp, TheTitlesStayOneLine)
{
    TCommandHelp help;
    QString error;
    // Loaded from bytes so that the line breaks reach the parser exactly as given: a lone line
    // feed in one title, a carriage return with a line feed in the other.
    ASSERT_TRUE(help.LoadFromBytes("<cmdhelp><English><commands info=\"Para\nmeter|What\r\nit does\"><Rotate><parameters>"
                                   "<Angle>D.</Angle></parameters></Rotate></commands></English></cmdhelp>",
                                   error))
        << error.toStdString();
    // Each line break character turns into one blank, so the pair leaves two between "What" and
    // "it". "Para meter" has 10 characters and is longer than "Angle", so it sets the column.
    EXPECT_EQ(format(help, "Rotate", false, 40, "English").toStdString(),
              "Para meter - What  it does\n" + std::string(40, '-') + "\nAngle      - D.\n");
    // A narrow help wraps the titles as it wraps descriptions.
    EXPECT_EQ(format(help, "Rotate", false, 20, "English").toStdString(),
              "Para meter - What\n           it does\n" + std::string(20, '-') + "\nAngle      - D.\n");
}

// The document beside the program describes exactly the launcher's tools,
// as xmllint reads it, and each of them formats.
TEST(CommandHelp, TheProgramsHelpNamesEveryToolOfTheLauncher)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    // The path selects the commands of the first language block only, so a command that is
    // repeated in a translation isn't counted twice.
    const ProcessResult lint = runProcess("xmllint", {"--xpath", "/cmdhelp/*[1]/commands/*", TESSIVO_CMDHELP});
    ASSERT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    QStringList documented;
    // A command is recognised by the parameters element that directly follows its opening tag,
    // which keeps the parameters' own tags out. A command without that element, or with anything
    // but letters in its name, would not be found.
    static const QRegularExpression command(QStringLiteral("<([A-Za-z]+)>\\s*<parameters>"));
    for (auto it = command.globalMatch(QString::fromUtf8(lint.out)); it.hasNext();)
        documented << it.next().captured(1);

    // Started without arguments, the launcher prints its usage to the error stream and exits with
    // 2; the list of its tools is taken from there.
    const ProcessResult usage = runProcess(builtProgram("program/pdftessivo-tool"), {});
    ASSERT_EQ(usage.exitCode, 2);
    const QString text = QString::fromUtf8(usage.err);
    // The marker is 15 characters long, and every word behind it counts as a tool name. Text added
    // to the usage after the list would therefore break the comparison below.
    const QStringList exports = text.mid(text.indexOf("NAME is one of:") + 15).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    ASSERT_FALSE(exports.isEmpty());
    // Order matters as well: a new tool has to stand at the same place in the document and in the
    // launcher's list.
    EXPECT_EQ(documented, exports);

    TCommandHelp help;
    QString error;
    ASSERT_TRUE(help.Load(TESSIVO_CMDHELP, error)) << error.toStdString();
    EXPECT_EQ(help.CommandNames(), exports);
    // The limit of 80 holds for every line, examples included, so an example item too long to be
    // wrapped would fail here.
    for (const QString& name : exports) {
        const QString help80 = format(help, name, false, 80, "English");
        EXPECT_TRUE(help80.startsWith("Parameter")) << name.toStdString();
        for (const QString& line : help80.split('\n'))
            EXPECT_LE(line.size(), 80) << name.toStdString() << ": " << line.toStdString();
    }
}

TEST(CommandHelp, TheHintStaysOnTheScreen)
{
    // The work area is 40 lower than the monitor but just as wide, so the cases tell the two apart
    // only vertically.
    const QRect monitor(0, 0, 1000, 800);
    const QRect work(0, 0, 1000, 760); // a panel along the bottom
    // The hint is moved back just far enough: 900 + 200 passes 1000, so x becomes 800. A bottom
    // edge at 700 + 100 = 800 would still fit the monitor but not the work area, so y becomes 660.
    // Only a hint that is wider than the monitor is cut, to 1000.
    const struct {
        const char* name;
        QSize size;
        QPoint mouse;
        QRect expected;
    } cases[] = {
        {"room to the right and below", {200, 100}, {100, 100}, {100, 100, 200, 100}},
        {"past the right edge", {200, 100}, {900, 100}, {800, 100, 200, 100}},
        {"past the work area's bottom", {200, 100}, {100, 700}, {100, 660, 200, 100}},
        {"past both", {300, 300}, {950, 750}, {700, 460, 300, 300}},
        {"wider than the monitor", {1500, 10}, {0, 0}, {0, 0, 1000, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalcHintRect(c.size, c.mouse, monitor, work), c.expected) << c.name;
}

TEST(CommandHelp, TheHelpFileSwitchOfTheCommandLine)
{
    const QString file = testTempDir() + "/more.xml";
    // Only the file's existence counts for the switch; its content is not a complete help
    // document.
    ASSERT_TRUE(writeFileBytes(file, "<German/>"));
    // The switch may start with a dash or a slash and is matched without regard to case. A missing
    // file, a missing value or a missing prefix gives an empty string.
    const struct {
        QStringList args;
        QString expected;
    } cases[] = {
        {{"PDF-Tessivo", "-Manager", "-MyToolsHelpFile", file}, file},
        {{"PDF-Tessivo", "/mytoolshelpfile", file}, file},
        {{"PDF-Tessivo", "-MyToolsHelpFile", testTempDir() + "/none.xml"}, ""},
        {{"PDF-Tessivo", "-MyToolsHelpFile"}, ""},
        {{"PDF-Tessivo", "MyToolsHelpFile", file}, ""},
        {{"-MyToolsHelpFile", file}, ""}, // the program's own name is no switch
    };
    for (const auto& c : cases)
        EXPECT_EQ(MyToolsHelpFileArgument(c.args), c.expected) << c.args.join(' ').toStdString();
}

// Widgets need a QApplication. It keeps references to argc and argv for its whole life, so these
// are static, and the object itself is left alive until the process ends.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "tessivo-usertools-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

TEST(UserToolEditor, InsertParameterName)
{
    ensureApplication();
    // A blank goes in front of the name unless the text before the cursor ends with one or is at
    // most one letter long: "abc" becomes "abc Angle" with the cursor at 9, "a" becomes "aAngle"
    // with it at 6. The cursor ends behind the inserted name.
    const struct {
        const char* name;
        const char* text;
        int cursor;
        int selectionLength;
        const char* expected;
        int expectedCursor;
    } cases[] = {
        {"at the start", "", 0, 0, "Angle", 5},
        {"behind three letters", "abc", 3, 0, "abc Angle", 9},
        {"behind a blank", "abc ", 4, 0, "abc Angle", 9},
        {"behind one letter", "a", 1, 0, "aAngle", 6},
        {"in the middle", "ab cd", 2, 0, "ab Angle cd", 8},
        {"over a selection", "ab xx cd", 3, 2, "ab Angle cd", 8},
    };
    // One form serves all cases; setText replaces the text and drops the selection of the case
    // before.
    TMyToolsOptionsForm form(nullptr, kHelp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.ToolParameters->setText(c.text);
        // With a selection, the cursor column of the table is where the selection starts, and the
        // name replaces the selected letters.
        if (c.selectionLength)
            form.ToolParameters->setSelection(c.cursor, c.selectionLength);
        else
            form.ToolParameters->setCursorPosition(c.cursor);
        form.InsertParameterName("Angle");
        EXPECT_EQ(form.ToolParameters->text(), c.expected);
        EXPECT_EQ(form.ToolParameters->cursorPosition(), c.expectedCursor);
    }
    form.ToolParameters->setText("x");
    // An empty name must not even add the separating blank.
    form.InsertParameterName(QString());
    EXPECT_EQ(form.ToolParameters->text(), "x");
}

} // namespace
