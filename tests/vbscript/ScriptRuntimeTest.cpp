// The script languages' library objects through tessivo-probe script run,
// in VBScript and in JScript: Scripting.Dictionary, VBScript.RegExp (with
// node's RegExp as the oracle of matches and replacements) and the
// FileSystemObject subset (with find, stat, iconv and cmp as oracles); and
// the calls that reach native objects: omitted arguments and puts with
// index arguments.

#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unistd.h>

using namespace tessivo::test;

namespace {

// Writes the code to a file in the test's temp folder and hands its path to the probe. A second
// call in the same test overwrites the file of the same language. A failed write is an EXPECT, so
// the run still goes on and the failure is reported beside its result. The entries of extra follow
// the language option.
ProcessResult runScript(const QString& language, const QByteArray& code, const QStringList& extra = {},
                        const QStringList& wrapper = {})
{
    // The match is exact. Any other name gets the .js file name, while --language receives the
    // caller's text unchanged.
    const bool vbs = language == QLatin1String("VBScript");
    const QString path = QDir(testTempDir()).filePath(vbs ? "script.vbs" : "script.js");
    EXPECT_TRUE(writeFileBytes(path, code));
    const QStringList args = QStringList{"script", "run", path, "--language", language} + extra;
    if (wrapper.isEmpty())
        return runProbe(args, 120000);
    // The wrapper's first entry becomes the program, and its other entries go before the probe's
    // path. With {"env", "TZ=UTC"} the command is env TZ=UTC, then the probe, then script run and
    // the rest.
    return runProcess(wrapper.first(), wrapper.mid(1) + QStringList{probePath()} + args, 120000);
}

// Gives the description of the first JSON line that has an "error" member, or an empty string when
// there is none. Later errors are not looked at; a test that needs them walks probeJsonLines
// itself, as the event test does.
QString errorDescription(const ProcessResult& r)
{
    for (const QJsonObject& o : probeJsonLines(r.out))
        if (o.contains("error"))
            return o["error"].toObject()["description"].toString();
    return {};
}

// Output lines without the JSON lines the probe adds.
QStringList echoed(const ProcessResult& r)
{
    // Blank lines are dropped, and so is a script's own line that starts with an opening brace.
    // Scripts therefore put a label or brackets around a value that may be empty: "[" &
    // d("missing") & "]" still leaves the line "[] 4".
    QStringList lines;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('{'))
            lines << QString::fromUtf8(line);
    return lines;
}

// A text as a VBScript expression: quotes doubled, other characters below
// a blank and past ASCII as ChrW.
QString vbsString(const QString& text)
{
    // Builds the expression one UTF-16 unit at a time, so a character beyond the basic plane
    // becomes two ChrW calls. The text a"b followed by a line feed becomes "a""b" & ChrW(10).
    QString out;
    // True while out ends inside a quoted literal. It decides whether a printable character must
    // first open a literal, and whether a ChrW call or the end of the text must first close one.
    bool open = false;
    for (QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() < 127) {
            if (!open) {
                if (!out.isEmpty())
                    out += " & ";
                out += '"';
                open = true;
            }
            out += c == '"' ? QStringLiteral("\"\"") : QString(c);
        } else {
            if (open)
                out += '"';
            open = false;
            if (!out.isEmpty())
                out += " & ";
            out += QStringLiteral("ChrW(%1)").arg(c.unicode());
        }
    }
    if (open)
        out += '"';
    // An empty text still has to be an operand, since the result is pasted after an equals sign or
    // a comma in a script.
    return out.isEmpty() ? QStringLiteral("\"\"") : out;
}

} // namespace

// ---- Dictionary

// The same table in both languages: what the languages print alike is
// compared line by line; errors print their texts.
TEST(ScriptRuntimeDictionary, TableInBothLanguages)
{
    // Keys differ by case at first, so "b" and "B" are two entries. The number 2 and 2.0 are one
    // key, but the string "2" is another. CompareMode is refused while entries exist and accepted
    // after RemoveAll, and then "KEY" finds "Key".
    const QByteArray vbs = R"(Set d = CreateObject("Scripting.Dictionary")
d.Add "b", 1
d.Add 2, "two"
d.Add "B", 3
Echo d.Count, d.Exists("b"), d.Exists("x"), d.Exists(2), d.Exists("2"), d.Exists(2.0)
Echo d.Item("b"), d("B"), d(2)
On Error Resume Next
d.Add "b", 9
Echo "add", Err.Description
Err.Clear
d.Remove "nope"
Echo "remove", Err.Description
Err.Clear
d.CompareMode = 1
Echo "mode", Err.Description
Err.Clear
On Error Goto 0
Echo "[" & d("missing") & "]", d.Count
d.Remove 2
Echo Join(d.Keys, ","), Join(d.Items, ",")
s = ""
For Each k In d
  s = s & k & ";"
Next
Echo s
d.RemoveAll
d.CompareMode = 1
d.Add "Key", 1
Echo d.Exists("KEY"), d.Count, d.CompareMode
)";
    // Keys and Items hand JScript a VBArray, so they go through toArray before join. The item of
    // an absent key arrives as undefined and is turned into an empty text here, to print what
    // VBScript prints for Empty.
    const QByteArray js = R"(var d = new ActiveXObject("Scripting.Dictionary");
d.Add("b", 1);
d.Add(2, "two");
d.Add("B", 3);
Echo(d.Count, d.Exists("b"), d.Exists("x"), d.Exists(2), d.Exists("2"), d.Exists(2.0));
Echo(d.Item("b"), d("B"), d(2));
try { d.Add("b", 9); } catch (e) { Echo("add", e.message); }
try { d.Remove("nope"); } catch (e) { Echo("remove", e.message); }
try { d.CompareMode = 1; } catch (e) { Echo("mode", e.message); }
Echo("[" + (d.Item("missing") === undefined ? "" : "?") + "]", d.Count);
d.Remove(2);
Echo(new VBArray(d.Keys()).toArray().join(","), new VBArray(d.Items()).toArray().join(","));
var s = "";
for (var e = new Enumerator(d); !e.atEnd(); e.moveNext()) s += e.item() + ";";
Echo(s);
d.RemoveAll();
d.CompareMode = 1;
d.Add("Key", 1);
Echo(d.Exists("KEY"), d.Count, d.CompareMode);
)";
    // Reading an absent key adds it with an empty item: the count goes from 3 to 4 at "[] 4".
    // After 2 is removed the keys are b, B and missing, in the order they were added, and the
    // items line ends with a comma for the empty one.
    const QStringList expected{
        "3 True False True False True",
        "1 3 two",
        "add This key is already associated with an element of this collection",
        "remove Element not found",
        "mode Invalid procedure call or argument",
        "[] 4",
        "b,B,missing 1,3,",
        "b;B;missing;",
        "True 1 1",
    };
    // One expected list serves both runs, so a difference between the languages shows as a failure
    // of the run that departs from it.
    for (const char* language : {"VBScript", "JScript"}) {
        const ProcessResult r = runScript(language, language == QLatin1String("VBScript") ? vbs : js);
        EXPECT_EQ(0, r.exitCode) << language << r.out.constData() << r.err.constData();
        EXPECT_EQ(expected, echoed(r)) << language;
    }
}

// VBScript's own forms: puts with the key as index argument, on the member
// and on the default member, Set through an indexed put, Key renaming.
TEST(ScriptRuntimeDictionary, IndexedPutsAndKeyRename)
{
    // Renaming "a" to "z" keeps both the item and its place, hence "z,b,o" and d("z") = 1. The
    // last two renames must fail: the first names a key that does not exist, the second would take
    // the name of the existing key "b".
    const QByteArray vbs = R"(Set d = CreateObject("Scripting.Dictionary")
d.Item("a") = 1
d("b") = 2
Set d.Item("o") = CreateObject("Scripting.Dictionary")
d("o").Add "inner", 5
d.Key("a") = "z"
Echo Join(d.Keys, ","), d("z"), d("o")("inner"), d.Count
On Error Resume Next
d.Key("nope") = "y"
Echo Err.Number
Err.Clear
d.Key("z") = "b"
Echo Err.Number
)";
    const ProcessResult r = runScript("VBScript", vbs);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    EXPECT_EQ((QStringList{"z,b,o 1 5 3", "32811", "457"}), echoed(r));
}

// ---- RegExp against node

struct RegexCase {
    // UTF-8, like the input. The text goes to node inside JSON and to VBScript through vbsString,
    // so both engines get the same characters.
    const char* pattern;
    const char* flags; // g, i, m
    const char* input;
    // Written in JavaScript's notation: $1 for a group, $& for the match, $` and $' for the text
    // around it, $$ for a dollar sign.
    const char* replacement;
};

// Node's answers are gathered first, then one generated VBScript runs the whole table, and the two
// lists are compared by index. A new case needs no expected value, just a row in the table.
TEST(ScriptRuntimeRegExp, MatchesAndReplacementsAsNodeGivesThem)
{
    TESSIVO_REQUIRE_TOOL("node");
    // Some literals are split, as in "\xA8" "c", because a hex escape takes in every hex digit
    // that follows it. Among the edge cases, x* on "axxb" also matches the empty text at 0, 3 and
    // 4 and gives "-a--b-". "$11" with a single group means group 1 followed by the digit 1. In
    // JavaScript [] matches nothing and [^] matches any character.
    const RegexCase cases[] = {
        {"(\\d+)-(\\d+)", "g", "10-20 and 3-4", "$2-$1"},
        {"a|ab", "g", "abab", "[$&]"},
        {"^\\w+$", "gm", "one\ntwo\r\nthree", "<$&>"},
        {"colou?r", "gi", "Color colour COLOR", "x"},
        {"(a)|(b)", "g", "ab", "$1$2."},
        {"x*", "g", "axxb", "-"},
        {"\\bfoo\\b", "g", "foo food foo", "bar"},
        {"[^a-c]+", "g", "abcxyzab", "($`,$')"},
        {"(?:ab){2,3}", "", "abababab", "$$"},
        {"a.c", "g", "a\nc abc a\xE2\x80\xA8" "c a\rc", "#"},
        {"(\\w)\\1", "g", "aabbcd", "$11"},
        {"[\\]\\-]", "g", "a]b-c", "_"},
        {"(?=a)a(?!b)", "g", "aab ac", "X"},
        {"\\u0041\\x42\\103", "", "ABC", "ok"},
        {"[A-Z]{2,}", "g", "abCDEfGH", "*"},
        {"^", "gm", "a\nb\rc", ">"},
        {"$", "g", "ab\n", "<"},
        {"[a-c]+", "gi", "ABCabcD", "_"},
        {"(a)(b)?", "g", "a ab", "[$2]"},
        {"\\s+", "g", "a \t b", " "},
        {"{x}", "g", "a{x}", "y"},
        {"[]a", "g", "a", "y"},
        {"[^]", "g", "a\n", "."},
        // White space is the language's, past ASCII too, in and out of sets.
        {"\\s+", "g", "a\xC2\xA0" "b\xE3\x80\x80" "c\xEF\xBB\xBF" "d\xE2\x80\xA8" "e\xE1\xA0\x8E" "f", "_"},
        {"[\\s,]+", "g", "a,\xE2\x80\x83 b", "_"},
        {"\\S+", "g", "x\xC2\xA0y\xE1\x9A\x80z", "<$&>"},
        {"[^\\S]", "g", "a\xC2\xA0 b\xE2\x80\x8B", "."},
        {"[\\Sx]+", "g", "ab\xE2\x80\xAF" "cd\xEF\xBF\xBF", "#"},
        // Case without regard to case past ASCII: literals, escapes, sets,
        // ranges and negated sets; never from past ASCII into it.
        {"\xC3\xA9t\xC3\xA9", "gi", "\xC3\x89T\xC3\x89 \xC3\xA9t\xC3\xA9 ete", "x"},
        {"\\u00ff|\\u03bc+", "gi", "\xC5\xB8 \xC2\xB5\xCE\x9C\xCE\xBC", "<$&>"},
        {"[\xD0\xB0-\xD1\x8F]+", "gi", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\xBC\xD0\xB8\xD1\x80", "_"},
        {"[^\xC3\xA0-\xC3\xBE]", "gi", "\xC3\x80\xC3\xA1" "b\xC3\x9E", "."},
        {"s|k", "gi", "\xC5\xBF\xE2\x84\xAA" "Sk", "#"},
        {"\xC3\x9F|\xC7\x85", "gi", "SS \xC3\x9F \xC7\x84\xC7\x86\xC7\x85", "-"},
    };
    // node prints, per case: matches (index:length:value:submatches) then the
    // replacement; the VBScript script prints the same.
    QJsonArray json;
    for (const RegexCase& c : cases)
        json.append(QJsonObject{{"p", c.pattern}, {"f", c.flags}, {"s", QString::fromUtf8(c.input)}, {"r", c.replacement}});
    // matchAll throws on an expression without the g flag, so those cases go through match. Groups
    // that took no part become empty text, as they do when VBScript joins them to a string. For
    // (a)|(b) on "ab" the result is "0:1:a:a~|1:1:b:~b=>a.b.". Stringifying keeps a match that
    // holds a line break on one output line.
    const QByteArray nodeScript = R"(
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
for (const c of cases) {
  const re = new RegExp(c.p, c.f);
  const parts = [];
  if (c.f.includes('g')) {
    for (const m of c.s.matchAll(re)) parts.push(m.index + ':' + m[0].length + ':' + m[0] + ':' + m.slice(1).map(x => x === undefined ? '' : x).join('~'));
  } else {
    const m = c.s.match(re);
    if (m) parts.push(m.index + ':' + m[0].length + ':' + m[0] + ':' + m.slice(1).map(x => x === undefined ? '' : x).join('~'));
  }
  console.log(JSON.stringify(parts.join('|') + '=>' + c.s.replace(re, c.r)));
}
)";
    const QString nodePath = QDir(testTempDir()).filePath("oracle.js");
    ASSERT_TRUE(writeFileBytes(nodePath, nodeScript));
    // The cases go to node through standard input, which the script reads as file descriptor 0.
    const ProcessResult oracle =
        runProcess("node", {nodePath}, 60000, QJsonDocument(json).toJson(QJsonDocument::Compact));
    ASSERT_EQ(0, oracle.exitCode) << oracle.err.constData();
    QStringList expected;
    // Each line is a bare JSON string, while a QJsonDocument holds an array or an object at its
    // top. The brackets make it an array of one element.
    for (const QByteArray& line : oracle.out.split('\n'))
        if (!line.isEmpty())
            expected << QJsonDocument::fromJson("[" + line + "]").array().at(0).toString();
    // The comparison at the end pairs cases, expected and got by index, so a missing line has to
    // stop the test before that.
    ASSERT_EQ(int(std::size(cases)), expected.size());

    // Show builds the same text as node's parts.join, and Q escapes it for JSON. In Q the
    // innermost Replace doubles the backslashes and has to run first, or it would double those
    // that the outer steps put in for line breaks, tabs and quotes.
    QString vbs = "Set re = New RegExp\n"
                  "Function Show(s)\n"
                  "  Dim out, m, i, subs\n"
                  "  out = \"\"\n"
                  "  For Each m In re.Execute(s)\n"
                  "    If out <> \"\" Then out = out & \"|\"\n"
                  "    subs = \"\"\n"
                  "    For i = 0 To m.SubMatches.Count - 1\n"
                  "      If i > 0 Then subs = subs & \"~\"\n"
                  "      subs = subs & m.SubMatches(i)\n"
                  "    Next\n"
                  "    out = out & m.FirstIndex & \":\" & m.Length & \":\" & m.Value & \":\" & subs\n"
                  "  Next\n"
                  "  Show = out\n"
                  "End Function\n"
                  "Function Q(s)\n"
                  "  Q = Replace(Replace(Replace(Replace(Replace(Replace(s, \"\\\", \"\\\\\"), vbLf, \"\\n\"), vbCr, \"\\r\"), ChrW(8232), \"\\u2028\"), vbTab, \"\\t\"), Chr(34), \"\\\"\"\")\n"
                  "End Function\n";
    // One re object serves the whole script, so the pattern and the three flags are set anew for
    // each case. A flag left out would keep its value from the case before.
    for (const RegexCase& c : cases) {
        const QString flags = QString::fromLatin1(c.flags);
        // The form of arg that takes several strings replaces all markers in one pass, so a
        // percent sign with a digit inside a pattern is not taken for a marker.
        vbs += QStringLiteral("re.Pattern = %1\nre.Global = %2\nre.IgnoreCase = %3\nre.Multiline = %4\n")
                   .arg(vbsString(c.pattern), flags.contains('g') ? "True" : "False",
                        flags.contains('i') ? "True" : "False", flags.contains('m') ? "True" : "False");
        vbs += QStringLiteral("s = %1\nEcho Q(Show(s) & \"=>\" & re.Replace(s, %2))\n")
                   .arg(vbsString(QString::fromUtf8(c.input)), vbsString(c.replacement));
    }
    const ProcessResult r = runScript("VBScript", vbs.toUtf8());
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    // No result is lost to the filter in echoed: each one starts with a match index or, when
    // nothing matched, with "=>", even for the pattern {x}.
    QStringList got = echoed(r);
    // The script escapes line breaks as JSON does, so each case is one line.
    for (QString& g : got)
        g = QJsonDocument::fromJson(("[\"" + g + "\"]").toUtf8()).array().at(0).toString();
    ASSERT_EQ(expected.size(), got.size()) << r.out.constData();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], got[i]) << "pattern " << cases[i].pattern;
}

// Constructs the dialect lacks are refused with their numbers, in both
// languages; Test and the flags work from JScript too.
TEST(ScriptRuntimeRegExp, RefusedConstructsAndErrors)
{
    struct Refused {
        const char* pattern;
        int number;
    };
    // The numbers tell the kinds of error apart: 5019 for a set left open, 5020 for a group left
    // open, 5021 for a reversed range, 5018 for a quantifier with nothing before it. The remaining
    // patterns, the stray closing parenthesis among them, give the general 5017.
    const Refused refused[] = {
        {"(?<=a)b", 5017}, {"(?<!a)b", 5017}, {"(?<n>a)", 5017}, {"(?P<n>a)", 5017}, {"a++", 5017},
        {"a*+", 5017},     {"(?i)a", 5017},   {"\\Aa", 5017},    {"a\\z", 5017},    {"(?#c)a", 5017},
        {"[abc", 5019},    {"(ab", 5020},     {"[z-a]", 5021},   {"*a", 5018},      {"a)", 5017},
    };
    QString vbs = "Set re = CreateObject(\"VBScript.RegExp\")\nOn Error Resume Next\n";
    QStringList expected;
    for (const Refused& c : refused) {
        // Err.Clear stands between the pattern and the test, so the number echoed comes from Test
        // and not from the assignment or from the previous pattern. If Test accepted the pattern,
        // 0 would be printed.
        vbs += QStringLiteral("re.Pattern = %1\nErr.Clear\nx = re.Test(\"ab\")\nEcho Err.Number\n").arg(vbsString(c.pattern));
        expected << QString::number(c.number);
    }
    ProcessResult r = runScript("VBScript", vbs.toUtf8());
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ(expected, echoed(r));

    // The second subject is four characters long, so the anchored three-character pattern cannot
    // match it. The error text is that of the 5017 cases above, caught here as a JScript
    // exception.
    r = runScript("JScript", "var re = new ActiveXObject('VBScript.RegExp'); re.Pattern = '^A.C$'; re.IgnoreCase = true;\n"
                             "Echo(re.Test('abc'), re.Test('ab\\nc'));\n"
                             "re.Pattern = '(?<=a)b'; try { re.Test('ab'); } catch (e) { Echo(e.message); }\n");
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ((QStringList{"True False", "Syntax error in regular expression"}), echoed(r));
}

// Nested quantifiers: a subject that matches ends at once; one that cannot
// match runs into the match limit and raises "Out of stack space".
TEST(ScriptRuntimeRegExp, BacktrackingStopsAtTheLimit)
{
    // On the bare run of letters the inner a+ takes all 30000 at once and $ holds. With "!" at the
    // end $ fails, and each way to split the letters between the two quantifiers would be tried.
    // On Error comes after the first Test, so an error there is not swallowed.
    const QByteArray vbs = R"(Set re = New RegExp
re.Pattern = "(a+)+$"
s = String(30000, "a")
Echo re.Test(s)
On Error Resume Next
x = re.Test(s & "!")
Echo Err.Number, Err.Description
)";
    const ProcessResult r = runScript("VBScript", vbs);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ((QStringList{"True", "28 Out of stack space"}), echoed(r));
}

// ---- Calls

// Omitted arguments reach native members as "not given" and take the
// member's default; a script procedure refuses them; the language has no
// name:=value syntax.
TEST(VbsBridgeCalls, OmittedArgumentsTakeDefaults)
{
    const QString dir = testTempDir();
    // The first call leaves out the overwrite argument and passes True for Unicode. The second,
    // again without overwrite, gets 58 because the file now exists, so the default is not to
    // overwrite. OpenTextFile without a mode opens for reading, and although format 0 is given the
    // UTF-16 file still reads as "x".
    const QByteArray vbs = QStringLiteral(R"(Set fso = CreateObject("Scripting.FileSystemObject")
p = "%1/u.txt"
Set t = fso.CreateTextFile(p, , True)
t.Write "x"
t.Close
On Error Resume Next
Set t = fso.CreateTextFile(p, , False)
Echo "again", Err.Number
Err.Clear
Set t = fso.OpenTextFile(p, , , 0)
Echo t.ReadAll
Sub Three(a, b, c)
End Sub
Three 1, , 3
Echo "sub", Err.Number
)").arg(dir).toUtf8();
    const ProcessResult r = runScript("VBScript", vbs);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ((QStringList{"again 58", "x", "sub 450"}), echoed(r));
    // The length is given because the text ends in a zero byte, which would otherwise end the
    // array early. The bytes are the UTF-16LE byte order mark and then "x" in two bytes.
    EXPECT_EQ(QByteArray("\xFF\xFEx\0", 4), readFileBytes(dir + "/u.txt"));

    // This run has to end with exit code 3 and an error line. Just the presence of a description
    // is checked, not its wording.
    const ProcessResult named = runScript("VBScript", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add key:=1, item:=2\n");
    EXPECT_EQ(3, named.exitCode);
    EXPECT_FALSE(errorDescription(named).isEmpty());
}

// ---- FileSystemObject

namespace {

struct Tree {
    QString root;
};

// Six files and three folders lie right in the root. b.txt (3 bytes) and B.txt (4 bytes) differ in
// case alone, so the tree needs a file system that tells them apart. Results of the writes are not
// checked here; the listing test notices a missing file by its count of six.
Tree makeTree()
{
    Tree t;
    t.root = QDir(testTempDir()).filePath("tree");
    QDir().mkpath(t.root + "/sub/Deep");
    QDir().mkpath(t.root + "/Sub2");
    QDir().mkpath(t.root + "/outside");
    writeFileBytes(t.root + "/b.txt", "bee");
    writeFileBytes(t.root + "/B.txt", "Bee!");
    writeFileBytes(t.root + "/a.log", "log");
    writeFileBytes(t.root + "/_x", "");
    writeFileBytes(t.root + QString::fromUtf8("/\xC3\xA9t\xC3\xA9.txt"), "summer");
    writeFileBytes(t.root + "/outside/target.txt", "keep me");
    // The target, "keep me", is 7 bytes long. Listings that follow the link show that size, and
    // the copy test later checks that this file is unchanged.
    QFile::link(t.root + "/outside/target.txt", t.root + "/link.txt");
    return t;
}

// What find says of the files and folders right in folder, names in byte
// order: "name size" and folder names.
QStringList findListing(const QString& folder, const char* type)
{
    // With -L find follows links, so link.txt is listed as a file with its target's size; without
    // it the link would be of type l and missing from the list. The two depth options leave out
    // the folder itself and whatever lies deeper.
    const ProcessResult r = runProcess("find", {"-L", folder, "-mindepth", "1", "-maxdepth", "1", "-type", type,
                                                "-printf", QString(type) == "f" ? "%f %s\n" : "%f\n"});
    EXPECT_EQ(0, r.exitCode);
    std::vector<QByteArray> lines;
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.isEmpty())
            lines.push_back(l);
    // Sorted as bytes before decoding, since find gives no order of its own. Capitals come before
    // the underscore, small letters after it, and the accented name last: B.txt, _x, a.log, b.txt,
    // link.txt, then the accented one. The script must list in the same order.
    std::sort(lines.begin(), lines.end());
    QStringList out;
    for (const QByteArray& l : lines)
        out << QString::fromUtf8(l);
    return out;
}

} // namespace

// The expected lines are built from find's output rather than written down, and both languages
// must print them. A second part compares the modification time with stat's.
TEST(ScriptRuntimeFso, ListingsAsFindGivesThem)
{
    TESSIVO_REQUIRE_TOOL("find");
    const Tree t = makeTree();
    // The path with sub/../ must come back without the detour, both in Path and in ParentFolder.
    const QString vbs = QStringLiteral(R"(Set fso = CreateObject("Scripting.FileSystemObject")
Set f = fso.GetFolder("%1")
For Each x In f.Files
  Echo x.Name, x.Size
Next
Echo "--"
For Each x In f.SubFolders
  Echo x.Name
Next
Echo "--", f.Files.Count, f.SubFolders.Count, f.Files("b.txt").Size, f.SubFolders("sub").SubFolders.Count
Set g = fso.GetFile("%1/sub/../b.txt")
Echo g.Path, g.ParentFolder.Path, g.Name
)").arg(t.root);
    const QString js = QStringLiteral(R"(var fso = new ActiveXObject("Scripting.FileSystemObject");
var f = fso.GetFolder("%1");
for (var e = new Enumerator(f.Files); !e.atEnd(); e.moveNext()) Echo(e.item().Name, e.item().Size);
Echo("--");
for (var e = new Enumerator(f.SubFolders); !e.atEnd(); e.moveNext()) Echo(e.item().Name);
Echo("--", f.Files.Count, f.SubFolders.Count, f.Files("b.txt").Size, f.SubFolders("sub").SubFolders.Count);
var g = fso.GetFile("%1/sub/../b.txt");
Echo(g.Path, g.ParentFolder.Path, g.Name);
)").arg(t.root);
    const QStringList files = findListing(t.root, "f");
    const QStringList folders = findListing(t.root, "d");
    ASSERT_EQ(6, files.size());
    // The summary line is "-- 6 3 3 1": files, folders, the size of b.txt ("bee"), and the one
    // folder, Deep, inside sub.
    const QStringList expected = files + QStringList{"--"} + folders
                                 + QStringList{QStringLiteral("-- %1 %2 3 1").arg(files.size()).arg(folders.size()),
                                               t.root + "/b.txt " + t.root + " b.txt"};
    for (const char* language : {"VBScript", "JScript"}) {
        const ProcessResult r = runScript(language, (QString(language) == "VBScript" ? vbs : js).toUtf8());
        EXPECT_EQ(0, r.exitCode) << language << r.err.constData() << r.out.constData();
        EXPECT_EQ(expected, echoed(r)) << language;
    }

    // The modification time is stat's, to the second.
    {
        // setFileTime needs an open file, and ReadWrite opens it without cutting its content. The
        // enclosing block closes it before stat and the script look at it.
        QFile f(t.root + "/b.txt");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1600000000), QFileDevice::FileModificationTime));
    }
    const ProcessResult st = runProcess("stat", {"-c", "%Y", t.root + "/b.txt"});
    ASSERT_EQ(0, st.exitCode);
    // The date literal carries no zone and DateLastModified is local time, so their difference
    // equals seconds since the epoch just where local time is UTC. The env wrapper sets that for
    // the probe; in a zone one hour ahead the result would be 3600 too large.
    const ProcessResult r = runScript(
        "VBScript", QStringLiteral("Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
                                   "Echo DateDiff(\"s\", #1970-01-01#, fso.GetFile(\"%1/b.txt\").DateLastModified)\n")
                        .arg(t.root)
                        .toUtf8(),
        {}, {"env", "TZ=UTC"});
    EXPECT_EQ(QStringList{QString::fromUtf8(st.out.trimmed())}, echoed(r)) << r.err.constData();
}

// Each text format written and read, against iconv's bytes.
TEST(ScriptRuntimeFso, TextFormatsAgainstIconv)
{
    TESSIVO_REQUIRE_TOOL("iconv");
    TESSIVO_REQUIRE_TOOL("cmp");
    const QString dir = testTempDir();
    // The accented letters and the euro sign exist in Windows-1252 but take different bytes in
    // each of the three encodings, so a mix-up of formats shows in the comparison.
    const QByteArray text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1\n2";
    QByteArray lines = text;
    lines.replace("\n", "\r\n");
    // Matches the script's calls: WriteLine ends the line "2", WriteBlankLines adds two more
    // breaks, and "end" follows without one. That makes three breaks in a row.
    lines += "\r\n\r\n\r\nend";
    const ProcessResult ansi = runProcess("iconv", {"-f", "UTF-8", "-t", "WINDOWS-1252"}, 30000, lines);
    const ProcessResult wide = runProcess("iconv", {"-f", "UTF-8", "-t", "UTF-16LE"}, 30000, lines);
    ASSERT_EQ(0, ansi.exitCode);
    ASSERT_EQ(0, wide.exitCode);
    writeFileBytes(dir + "/ansi.ref", ansi.out);
    // iconv writes no byte order mark when the target is named UTF-16LE, so it is put in front
    // here.
    writeFileBytes(dir + "/wide.ref", "\xFF\xFE" + wide.out);

    const QString vbs = QStringLiteral(R"(Set fso = CreateObject("Scripting.FileSystemObject")
s = "Gr" & ChrW(252) & ChrW(223) & "e " & ChrW(8364) & " 1" & vbLf & "2"
Set t = fso.CreateTextFile("%1/ansi.out")
t.WriteLine Replace(s, vbLf, vbCrLf)
t.WriteBlankLines 2
t.Write "end"
t.Close
Set t = fso.OpenTextFile("%1/wide.out", 2, True, -1)
t.WriteLine Replace(s, vbLf, vbCrLf)
t.WriteBlankLines 2
Echo t.Line, t.Column
t.Write "end"
t.Close
Set t = fso.OpenTextFile("%1/wide.ref", 1, False, 0)
Echo t.ReadLine, t.Line
Echo t.Read(1), t.Column, t.AtEndOfLine
t.SkipLine
t.Skip 1
Echo t.AtEndOfLine, t.ReadLine
t.SkipLine
Echo t.ReadAll, t.AtEndOfStream
On Error Resume Next
x = t.ReadLine
Echo Err.Number
Err.Clear
t.Write "x"
Echo Err.Number
Set t = fso.OpenTextFile("%1/ansi.ref", 8)
t.Write "+"
t.Close
Set t = fso.OpenTextFile("%1/ansi.ref")
Echo Replace(t.ReadAll, vbCrLf, "/")
)").arg(dir);
    const ProcessResult r = runScript("VBScript", vbs.toUtf8());
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ((QStringList{"5 1", QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1") + " 2", "2 2 True",
                           "True ", "end True", "62", "54",
                           QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1/2///end+")}),
              echoed(r));
    // Compared with iconv's output from memory, passed on standard input, because the script has
    // appended "+" to ansi.ref. wide.ref was just read, so the next comparison can use the file.
    ProcessResult cmpAnsi = runProcess("cmp", {dir + "/ansi.out", "-"}, 30000, ansi.out);
    EXPECT_EQ(0, cmpAnsi.exitCode) << cmpAnsi.out.constData();
    ProcessResult cmpWide = runProcess("cmp", {dir + "/wide.out", dir + "/wide.ref"});
    EXPECT_EQ(0, cmpWide.exitCode) << cmpWide.out.constData();

    // JScript writes and reads the same.
    const QString js = QStringLiteral(R"(var fso = new ActiveXObject("Scripting.FileSystemObject");
var t = fso.CreateTextFile("%1/js.out", true, true);
t.Write("Gr\u00fc\u00dfe \u20ac 1\r\n2\r\n\r\n\r\nend"); t.Close();
t = fso.OpenTextFile("%1/ansi.out");
Echo(t.ReadLine(), t.ReadLine());
)").arg(dir);
    const ProcessResult j = runScript("JScript", js.toUtf8());
    EXPECT_EQ(0, j.exitCode) << j.err.constData();
    EXPECT_EQ(QStringList{QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1 2")}, echoed(j));
    EXPECT_EQ(0, runProcess("cmp", {dir + "/js.out", dir + "/wide.ref"}).exitCode);
}

// Wildcard copies, moves and deletes; overwrite off and on; links at a
// target replaced, never written through; a deleted link leaves its file.
TEST(ScriptRuntimeFso, CopyMoveDeleteKeepLinksAndRights)
{
    const Tree t = makeTree();
    QDir().mkpath(t.root + "/dst");
    // Plants a link where the wildcard copy will put b.txt. If the copy wrote through it, the
    // target would hold "bee".
    QFile::link(t.root + "/outside/target.txt", t.root + "/dst/b.txt");
    // The wildcard copy takes four files and passes over a.log and _x. Overwriting is on unless
    // False is given, but a move onto an existing name is refused either way. After the move dst
    // holds b.txt, c.txt, link.txt and the accented name; ?.txt stands for exactly one character,
    // so it deletes the first two and leaves 2.
    const QString vbs = QStringLiteral(R"(Set fso = CreateObject("Scripting.FileSystemObject")
r = "%1"
fso.CopyFile r & "/*.txt", r & "/dst/"
For Each x In fso.GetFolder(r & "/dst").Files
  s = s & x.Name & "=" & x.Size & " "
Next
Echo s
On Error Resume Next
fso.CopyFile r & "/a.log", r & "/dst/B.txt", False
Echo "no overwrite", Err.Number
Err.Clear
fso.CopyFile r & "/a.log", r & "/dst/B.txt"
Echo "overwrite", Err.Number, fso.GetFile(r & "/dst/B.txt").Size
fso.MoveFile r & "/dst/B.txt", r & "/dst/b.txt"
Echo "move onto", Err.Number
Err.Clear
fso.MoveFile r & "/dst/B.txt", r & "/dst/c.txt"
Echo "move", Err.Number, fso.FileExists(r & "/dst/B.txt"), fso.FileExists(r & "/dst/c.txt")
fso.DeleteFile r & "/dst/*.zip"
Echo "none", Err.Number
Err.Clear
fso.DeleteFile r & "/link.txt"
Echo "link", Err.Number, fso.FileExists(r & "/link.txt"), fso.FileExists(r & "/outside/target.txt")
fso.DeleteFile r & "/dst/?.txt"
Echo "wild", Err.Number, fso.GetFolder(r & "/dst").Files.Count
fso.GetFile("C:\x.txt")
Echo "drive", Err.Number, Err.Description
Err.Clear
fso.DeleteFolder r
Echo "folder", Err.Number, Err.Description
Err.Clear
Echo fso.BuildPath("a", "b"), fso.GetBaseName("/x/y.tar.gz"), fso.GetExtensionName("/x/y.tar.gz"), fso.GetParentFolderName("/x/y/"), fso.GetFileName("a\b")
Set sp = fso.GetSpecialFolder(2)
Echo fso.FolderExists(sp.Path)
x = fso.GetSpecialFolder(0)
Echo "special", Err.Number
)").arg(t.root);
    const ProcessResult r = runScript("VBScript", vbs.toUtf8());
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    const QString eteTxt = QString::fromUtf8("\xC3\xA9t\xC3\xA9.txt");
    // In the first line b.txt=3 shows that the planted link was replaced, and link.txt=7 that the
    // copy took the content behind the link. The trailing blank comes from the loop that builds s.
    // A backslash is an ordinary character in a name, so GetFileName returns a\b whole.
    EXPECT_EQ((QStringList{"B.txt=4 b.txt=3 link.txt=7 " + eteTxt + "=6 ", "no overwrite 58", "overwrite 0 3",
                           "move onto 58", "move 0 False True", "none 53", "link 0 False True", "wild 0 2",
                           "drive 76 Path not found: 'C:\\x.txt'",
                           "folder 5 'DeleteFolder' is not available in this build", "a/b y.tar gz /x a\\b", "True",
                           "special 5"}),
              echoed(r));
    // The link planted at dst/b.txt was replaced by the copy; what it pointed
    // to is as it was.
    EXPECT_TRUE(QFileInfo(t.root + "/dst/link.txt").isSymLink() == false);
    // Checks the target after both dangers: the copy onto a link that pointed to it, and the
    // deletion of another such link.
    EXPECT_EQ(QByteArray("keep me"), readFileBytes(t.root + "/outside/target.txt"));
}

// A folder the user may not write to gives 70; ReadAll and Read past the
// heap limit give 7.
TEST(ScriptRuntimeFso, PermissionDeniedAndHeapLimit)
{
    const QString dir = testTempDir();
    QDir().mkpath(dir + "/ro");
    // Readable and enterable for everyone but writable for no one, so creating an entry in it must
    // fail.
    QFile::setPermissions(dir + "/ro", QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // 3145728 bytes, so ReadAll asks for more than the run's limit allows. Read(2000000) must fail
    // too, and the last read of 10 characters shows that the stream is still usable and not at its
    // end after both failures.
    writeFileBytes(dir + "/big.txt", QByteArray(3 << 20, 'x'));
    const QString vbs = QStringLiteral(R"(Set fso = CreateObject("Scripting.FileSystemObject")
On Error Resume Next
Set t = fso.CreateTextFile("%1/ro/new.txt")
Echo "create", Err.Number
Err.Clear
fso.CopyFile "%1/big.txt", "%1/ro/"
Echo "copy", Err.Number
Err.Clear
Set t = fso.OpenTextFile("%1/big.txt")
x = t.ReadAll
Echo "readall", Err.Number
Err.Clear
x = t.Read(2000000)
Echo "read", Err.Number
Err.Clear
Echo "line", Len(t.Read(10))
)").arg(dir);
    // Root passes any permission check: run without that capability then.
    const QStringList wrapper = geteuid() == 0
                                    ? QStringList{"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"}
                                    : QStringList{};
    // An ordinary user has an empty wrapper, and runScript then starts the probe directly.
    const ProcessResult r = runScript("VBScript", vbs.toUtf8(), {"--heap-limit", "2"}, wrapper);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ((QStringList{"create 70", "copy 70", "readall 7", "read 7", "line 10"}), echoed(r));
    // Gives the owner the write right back. The checks above are EXPECT and do not leave the test,
    // so this line is reached even when one of them fails; an ASSERT among them would skip it.
    QFile::setPermissions(dir + "/ro", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// ---- Across languages

namespace {

// Runs two files in one probe run. The @JScript suffix sets the language of the library, while
// --language covers main.vbs, which has no suffix. Both files are rewritten on every call.
ProcessResult runWithLibrary(const QByteArray& vbs, const QByteArray& js, const QStringList& extra = {})
{
    const QString dir = testTempDir();
    EXPECT_TRUE(writeFileBytes(dir + "/main.vbs", vbs));
    EXPECT_TRUE(writeFileBytes(dir + "/lib.js", js));
    return runProbe(QStringList{"script", "run", dir + "/main.vbs", dir + "/lib.js@JScript", "--language", "VBScript"}
                        + extra,
                    120000);
}

} // namespace

// Values cross between VBScript and JScript through engX both ways: every
// type, arrays as VBArray, a JScript object's members by name, and errors
// raised on either side caught on the other.
TEST(VbsBridgeEngX, ValuesAndErrorsBothWays)
{
    // describe tests for VBArray and null before it falls back on typeof, which would call null an
    // object. The months of a JScript Date count from 0, so day is the second of January. callBack
    // goes back into VBScript and returns the text of the error raised there.
    const QByteArray js = R"(function describe() {
  var out = [];
  for (var i = 0; i < arguments.length; ++i) {
    var a = arguments[i];
    out.push(a instanceof VBArray ? new VBArray(a).toArray().join('+') : a === null ? 'null' : typeof a);
  }
  return out.join(',');
}
function num() { return 7; }
function frac() { return 1.5; }
function day() { return new Date(2020, 0, 2, 3, 4, 5); }
function nul() { return null; }
function undef() { return undefined; }
function text() { return 'x'; }
function flag() { return true; }
function obj() { return { name: 'js', twice: function (n) { return 2 * n; } }; }
function boom() { throw new Error('from js'); }
function callBack() { try { engX.Fails(); return 'no'; } catch (e) { return e.message; } }
)";
    // The error from boom is checked by a non-zero number and by a part of its text. On Error Goto
    // 0 is back in force before callBack, so the error raised in Fails has to be caught by
    // JScript, or the run would fail.
    const QByteArray vbs = R"(Function Fails()
  Err.Raise 1234, "vbs", "from vbs"
End Function
Echo engX.describe(1, 2.5, "s", True, Null, Array(1, 2, 3))
Echo TypeName(engX.num()), TypeName(engX.frac()), TypeName(engX.day()), TypeName(engX.nul()), TypeName(engX.undef()), TypeName(engX.text()), TypeName(engX.flag())
Echo Year(engX.day()), Hour(engX.day()), Second(engX.day())
Set o = engX.obj()
Echo o.name, o.twice(21)
On Error Resume Next
engX.boom
Echo Err.Number <> 0, InStr(Err.Description, "from js") > 0
Err.Clear
On Error Goto 0
Echo engX.callBack()
)";
    const ProcessResult r = runWithLibrary(vbs, js);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    EXPECT_EQ((QStringList{"number,number,string,boolean,null,1+2+3", "Long Double Date Null Empty String Boolean",
                           "2020 3 5", "js 42", "True True", "from vbs"}),
              echoed(r));
}

// Events from the probe's host reach handlers in each engine that defines
// them; Done's by-reference argument comes back; a prefix with no handlers
// is no error; a failing handler is reported as its own error.
TEST(VbsBridgeEvents, HandlersInEachLanguage)
{
    const QByteArray js = "function On_Tick(n) { Echo('js tick', n); }\n";
    // The second ConnectObject, whose prefix has no handlers, does not undo the first: Fire(8)
    // still reaches both On_Tick handlers and On_Done, so it prints "still True".
    const QByteArray vbs = R"(Sub On_Tick(n)
  Echo "vbs tick", n
End Sub
Sub On_Done(ByRef cancel)
  cancel = True
End Sub
WScript.ConnectObject host, "On_"
Echo "cancel", host.Fire(7)
WScript.ConnectObject host, "None_"
Echo "still", host.Fire(8)
)";
    const ProcessResult r = runWithLibrary(vbs, js, {"--root"});
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    // For a tick the JScript handler runs before the VBScript one. The value that On_Done puts in
    // its argument is what Fire returns, and it is printed after both.
    EXPECT_EQ((QStringList{"js tick 7", "vbs tick 7", "cancel True", "js tick 8", "vbs tick 8", "still True"}),
              echoed(r));

    // A failing handler in each language is reported at its own line,
    // position and block, with its source line.
    const QByteArray failing = R"(Sub Bad_Tick(n)
  y = n
  x = 1 / 0
End Sub
WScript.ConnectObject host, "Bad_"
Echo "fired", host.Fire(1)
)";
    // In each source the failing statement is the third line; the unused variable moves the
    // JScript one down to it. No Bad_Done exists, so Fire returns False, and the Echo after it
    // shows that failing handlers do not end the script.
    const ProcessResult f =
        runWithLibrary(failing, "var unused = 0;\nfunction Bad_Tick(n) {\n  null.x = n;\n}\n", {"--root"});
    EXPECT_EQ(QStringList{"fired False"}, echoed(f)) << f.out.constData();
    QStringList places;
    for (const QJsonObject& o : probeJsonLines(f.out))
        if (o.contains("error")) {
            const QJsonObject e = o["error"].toObject();
            // The two texts go in together in the last arg call, so a percent sign in the source
            // line cannot be taken for a marker.
            places << QStringLiteral("%1 %2:%3 [%4] %5")
                          .arg(e["cookie"].toInt())
                          .arg(e["line"].toInt())
                          .arg(e["pos"].toInt())
                          .arg(e["source"].toString(), e["description"].toString());
        }
    // Reported lines count from 0, so the third line is 2. The cookie tells the sources apart:
    // 1000 for the JScript library, 0 for the main script.
    EXPECT_EQ((QStringList{"1000 2:0 [  null.x = n;] TypeError: cannot write property 'x' of null",
                           "0 2:2 [  x = 1 / 0] Division by zero"}),
              places)
        << f.out.constData();
}

// ---- Metadata through a VBScript run

namespace {

// "Key: value" lines of a tool's output as a map.
std::map<QString, QString> colonValues(const QByteArray& out)
{
    // Splits at the first colon, so a value may hold colons of its own. Blanks that pad a name are
    // trimmed: "Title   : T1" gives Title and T1. Lines without a colon or starting with one are
    // skipped, and a repeated name keeps its last value.
    std::map<QString, QString> values;
    for (const QByteArray& line : out.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            values[QString::fromUtf8(line.left(colon)).trimmed()] = QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return values;
}

} // namespace

// A VBScript run puts custom fields by index and the title on copies of real
// files and commits them with the argument left out; exiftool and pdfinfo
// read the values back, and qpdf finds the files sound. A put past the
// defined fields is refused with its text and changes nothing.
TEST(VbsBridgeCalls, MetadataPutsByIndexReachTheFile)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("exiftool");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = testTempDir();
    const QString defs = dir + "/fields.txt";
    // The order of the lines gives the index: Project is Custom(1), Pieces is Custom(2). The
    // differing dt is what makes Pieces refuse the text "many" later.
    writeFileBytes(defs, "Project=<pn>Project</pn><nsp>pdfx</nsp><dt>0</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns>\r\n"
                         "Pieces=<pn>Pieces</pn><nsp>pdfx</nsp><dt>1</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns>");
    // Each probe run is a process of its own, so the definitions have to be saved here for the
    // script run to find them.
    const ProcessResult fields = runProbe({"fields", "--defs", defs, "--save"});
    ASSERT_EQ(0, fields.exitCode) << fields.err.constData();
    QStringList files;
    for (const char* name : {"minimal.pdf", "compressed-metadata.pdf"}) {
        files << dir + "/" + name;
        ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/" + name, files.last()));
    }
    // The two refused puts come after the good ones, and the Echo that follows shows the good
    // values still in place. n keeps the files apart: the first gets P-1 and 41, the second P-2
    // and 42. m stays readable after the commit.
    const QByteArray vbs = R"(n = 0
For Each f In WScript.SelectedFiles
  n = n + 1
  Set m = f.Metadata
  m.Custom(1) = "P-" & n
  m.Custom(2) = 40 + n
  m.Title = "VBScript " & ChrW(233) & " " & n
  On Error Resume Next
  m.Custom(3) = "nowhere"
  Echo Err.Description
  m.Custom(2) = "many"
  Echo Err.Description
  On Error Goto 0
  Echo m.Custom(1), m.Custom(2)
  f.Metadata.CommitChanges
  Echo m.Custom(1)
Next
)";
    ProcessResult r = runScript("VBScript", vbs, {"--root", "--file", files[0], "--file", files[1]});
    ASSERT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    const QStringList refused{"Custom: index 3 is out of range (1 to 2)", "'many' is not a valid integer value"};
    EXPECT_EQ((refused + QStringList{"P-1 41", "P-1"} + refused + QStringList{"P-2 42", "P-2"}), echoed(r));
    // Looks up without inserting, as the map is const. A missing name gives an empty string, which
    // fails the comparison instead of throwing.
    auto value = [](const std::map<QString, QString>& values, const char* key) {
        const auto it = values.find(QString::fromLatin1(key));
        return it == values.end() ? QString() : it->second;
    };
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QString n = QString::number(i + 1);
        const QString title = QString::fromUtf8("VBScript \xC3\xA9 ") + n;
        // -PDF:all limits exiftool to the PDF group, so values found just in XMP would not pass,
        // and -s prints tag names in place of descriptions.
        const auto exif = colonValues(runProcess("exiftool", {"-a", "-PDF:all", "-s", files[i]}).out);
        EXPECT_EQ("P-" + n, value(exif, "Project"));
        EXPECT_EQ(QString::number(41 + i), value(exif, "Pieces"));
        EXPECT_EQ(title, value(exif, "Title"));
        const auto info = colonValues(runProcess("pdfinfo", {"-custom", files[i]}).out);
        EXPECT_EQ("P-" + n, value(info, "Project"));
        EXPECT_EQ(QString::number(41 + i), value(info, "Pieces"));
        EXPECT_EQ(title, value(info, "Title"));
        // qpdf ends with a non-zero code for warnings as well as for errors, so 0 means it had
        // neither to report.
        EXPECT_EQ(0, runProcess("qpdf", {"--check", files[i]}).exitCode);
    }
}

// A VBScript class instance answers puts that a native caller makes with
// index arguments and the value named as the put's: Property Let and
// Property Set with indexes, the default member, a public field; a put
// missing an index is refused with the language's own error.
TEST(VbsBridgeCalls, ClassInstancesAnswerIndexedPutsFromNativeCallers)
{
    // PutAt takes the object, the member's name, the value and then the indexes. Names ignore
    // case, and an empty name reaches the default member, though Default is written on the Get
    // alone. A plain value goes to Property Let, which stores "let " before it; an object goes to
    // Property Set, which logs its Count, hence "5,6=2;" for the two entries of d.
    const QByteArray vbs = R"(Class Grid
  Private cells, setLog
  Public Tag
  Private Sub Class_Initialize
    Set cells = CreateObject("Scripting.Dictionary")
    setLog = ""
  End Sub
  Public Default Property Get Cell(i, j)
    Cell = cells(i & "," & j)
  End Property
  Public Property Let Cell(i, j, v)
    cells(i & "," & j) = "let " & v
  End Property
  Public Property Set Cell(i, j, o)
    setLog = setLog & i & "," & j & "=" & o.Count & ";"
  End Property
  Public Property Get Refs()
    Refs = setLog
  End Property
End Class
Set g = New Grid
host.PutAt g, "Cell", "x", 1, 2
host.PutAt g, "cell", 7, "a", "b"
host.PutAt g, "", "y", 3, 4
Set d = CreateObject("Scripting.Dictionary")
d.Add "k", 1
d.Add "l", 2
host.PutAt g, "Cell", d, 5, 6
host.PutAt g, "Tag", "t"
Echo g.Cell(1, 2), g.Cell("a", "b"), g(3, 4), g.Refs, g.Tag
On Error Resume Next
host.PutAt g, "Cell", "z", 1
Echo "short", Err.Description
)";
    const ProcessResult r = runScript("VBScript", vbs);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
    EXPECT_EQ((QStringList{"let x let 7 let y 5,6=2; t", "short Wrong number of arguments or invalid property assignment"}),
              echoed(r));
}

// ---- The object model in both languages

// The same walk over the run's files in JScript and in VBScript, each on its
// own copies of a few corpus files: the files' values, the metadata fields
// by enumeration and by index, the field list, then an edit committed and
// read back. Both languages must print the same bytes, and the page counts
// must be pdfinfo's.
TEST(VbsBridgeObjectModel, SameOutputAsJScriptOnCorpusCopies)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = testTempDir();
    const QString defs = dir + "/fields.txt";
    writeFileBytes(defs, "Project=<pn>Project</pn><nsp>pdfx</nsp><dt>0</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns>");
    ASSERT_EQ(0, runProbe({"fields", "--defs", defs, "--save"}).exitCode);
    const QStringList names{"minimal.pdf", "i3.pdf", "empty-stream-compressed.pdf"};
    // Just the file's name is printed, without its folder, since the two languages work in
    // different folders and their output must be equal. Custom counts from 1 but the field list
    // from 0, so Item(info.Count) is one past the end and its error text is part of the
    // comparison.
    const QByteArray js = R"(var n = 0;
for (var e = new Enumerator(WScript.SelectedFiles); !e.atEnd(); e.moveNext()) {
  var f = e.item(); n++;
  Echo(f.Filename.replace(/.*\//, ''), f.FileSize, f.NumPages);
  var m = f.Metadata;
  Echo('[' + m.Title + ']', '[' + m.Author + ']', '[' + m.Producer + ']', '[' + m.Custom(1) + ']');
  var fields = 0, first = '';
  for (var k = new Enumerator(m); !k.atEnd(); k.moveNext()) { if (!fields) first = k.item(); fields++; }
  Echo(fields, '[' + first + ']', '[' + m.Item(2) + ']');
  m.Project = 'run ' + n; // the language has no put with index arguments
  m.Title = 'T' + n;
  Echo(m.CommitChanges() ? 'committed' : 'not committed', m.Custom(1), m.Title);
}
var info = WScript.MetadataFieldsInfo;
Echo(info.Count, info.Item(info.Count - 1).PropertyName, info.Item(0).Caption);
try { info.Item(info.Count); } catch (x) { Echo(x.message); }
)";
    // Has to print line for line what the JScript source prints: four lines per file, then two for
    // the field list. A change to one script needs the same change in the other.
    const QByteArray vbs = R"(n = 0
For Each f In WScript.SelectedFiles
  n = n + 1
  Echo Mid(f.Filename, InStrRev(f.Filename, "/") + 1), f.FileSize, f.NumPages
  Set m = f.Metadata
  Echo "[" & m.Title & "]", "[" & m.Author & "]", "[" & m.Producer & "]", "[" & m.Custom(1) & "]"
  fields = 0
  first = ""
  For Each k In m
    If fields = 0 Then first = k
    fields = fields + 1
  Next
  Echo fields, "[" & first & "]", "[" & m.Item(2) & "]"
  m.Custom(1) = "run " & n
  m.Title = "T" & n
  If m.CommitChanges Then r = "committed" Else r = "not committed"
  Echo r, m.Custom(1), m.Title
Next
Set info = WScript.MetadataFieldsInfo
Echo info.Count, info.Item(info.Count - 1).PropertyName, info.Item(0).Caption
On Error Resume Next
info.Item info.Count
Echo Err.Description
)";
    QByteArray outputs[2];
    for (int language = 0; language < 2; ++language) {
        // Each language gets fresh copies. On shared ones the second run would find the title and
        // the Project field that the first had committed.
        const QString copies = dir + (language ? "/vbs" : "/js");
        QDir().mkpath(copies);
        QStringList args{"--root"};
        for (const QString& name : names) {
            ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/" + name, copies + "/" + name));
            args << "--file" << copies + "/" + name;
        }
        const ProcessResult r = runScript(language ? "VBScript" : "JScript", language ? vbs : js, args);
        ASSERT_EQ(0, r.exitCode) << r.out.constData() << r.err.constData();
        outputs[language] = r.out;
    }
    // Compares the raw output and not the echoed lines, so anything the probe itself prints would
    // count as well.
    EXPECT_EQ(outputs[0], outputs[1]);
    const QStringList lines = QString::fromUtf8(outputs[1]).split('\n', Qt::SkipEmptyParts);
    // Three files with four lines each and two closing lines make 14. The checks below pick lines
    // by 4 * i, which holds just for this layout.
    ASSERT_EQ(4 * names.size() + 2, lines.size()) << outputs[1].constData();
    for (int i = 0; i < names.size(); ++i) {
        const QString path = qpdfCorpusDir() + "/" + names[i];
        // Read from the corpus file and not from the copy, since the copies have been edited by
        // now while the script printed these values before its edit.
        const auto info = colonValues(runProcess("pdfinfo", {path}).out);
        EXPECT_EQ(QStringList({names[i], QString::number(QFileInfo(path).size()), info.at("Pages")}).join(' '),
                  lines[4 * i]);
        const QString title = info.count("Title") ? info.at("Title") : QString();
        const QString producer = info.count("Producer") ? info.at("Producer") : QString();
        // The line ends in "[]" because Project is not yet set when it is printed. The author
        // stands in the middle and is checked just by the comparison between the languages.
        EXPECT_TRUE(lines[4 * i + 1].startsWith("[" + title + "]") && lines[4 * i + 1].endsWith("[" + producer + "] []"))
            << lines[4 * i + 1].toStdString();
        EXPECT_EQ(QStringLiteral("committed run %1 T%1").arg(i + 1), lines[4 * i + 3]);
        // Confirms on disk, in the VBScript copy, what the script read back from the object after
        // its commit.
        EXPECT_EQ(QStringLiteral("run %1").arg(i + 1),
                  colonValues(runProcess("pdfinfo", {"-custom", dir + "/vbs/" + names[i]}).out)["Project"]);
    }
}
