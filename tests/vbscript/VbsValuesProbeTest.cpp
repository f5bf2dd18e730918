// VBScript values through tessivo-probe vbs eval, under the C locale and
// three others: the table of expressions (corpus/values.tsv), number
// texts against printf's %.15G, dates against python3-babel's locale data
// and date arithmetic against Python's datetime.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// One locale under the three names its users need: env goes to the probe as LC_ALL, babel goes to
// the Python script as its argument, and tag is looked up in a table's fourth column. The three
// must mean the same conventions, or the probe and the oracle would be compared across two
// different locales.
struct LocaleCase {
    const char* env;   // LC_ALL
    const char* babel; // the same locale's name in babel
    const char* tag;   // as the table names it
};

// C has to stay first: the zone runs of DateIntervalsMatchDatetimeInEveryZoneAndLocale take
// kLocales[0] as the plain locale.
const LocaleCase kLocales[] = {{"C", "en_US_POSIX", "C"},
                               {"en_US.UTF-8", "en_US", "en_US"},
                               {"de_DE.UTF-8", "de_DE", "de_DE"},
                               {"fr_FR.UTF-8", "fr_FR", "fr_FR"}};

// Why the locale cannot be used here, or empty.
QString missingLocale(const LocaleCase& c)
{
    // C is built into the C library, so it is accepted without asking. That also means
    // installedLocales() returns at least one entry.
    if (QLatin1String(c.env) == QLatin1String("C"))
        return {};
    // Static, so the command runs once per process and later calls reuse its list. Lowercase on
    // both sides makes the comparison blind to case.
    static const QByteArray installed = runProcess("locale", {"-a"}).out.toLower();
    QByteArray wanted = QByteArray(c.env).toLower();
    // The list spells the encoding without a hyphen: "de_DE.UTF-8" is looked up as "de_de.utf8".
    wanted.replace("utf-8", "utf8");
    // Splitting into lines compares whole names, so a mere "de_de" or a name with a suffix does
    // not count as the UTF-8 locale.
    if (!installed.split('\n').contains(wanted))
        return QStringLiteral("the locale %1 is not installed (locale -a)").arg(QLatin1String(c.env));
    return {};
}

// The locales this machine has; each missing one is named (its cases are
// skipped).
std::vector<LocaleCase> installedLocales()
{
    // Built anew on each call and in the order of kLocales, so the note about a missing locale is
    // printed once for each test that asks.
    std::vector<LocaleCase> found;
    for (const LocaleCase& c : kLocales) {
        if (const QString why = missingLocale(c); !why.isEmpty())
            std::printf("%s: its cases are skipped\n", qPrintable(why));
        else
            found.push_back(c);
    }
    return found;
}

// A Python that has babel, or empty.
QString pythonWithBabel()
{
    // The lambda runs on the first call and its answer is kept, also when it is empty, so the
    // interpreters are tried once per process.
    static const QString found = [] {
        // The python3 found on PATH may be another installation without babel, so the system's own
        // is tried after it. A successful import is the whole test.
        for (const char* python : {"python3", "/usr/bin/python3"}) {
            const ProcessResult r = runProcess(python, {"-c", "import babel"});
            if (r.exitCode == 0 && !r.crashed)
                return QString::fromLatin1(python);
        }
        return QString();
    }();
    return found;
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on. The do/while makes it a single
// statement.
#define REQUIRE_BABEL()                                                                                  \
    do {                                                                                                 \
        if (pythonWithBabel().isEmpty())                                                                 \
            GTEST_SKIP() << "python3-babel is not installed; test skipped";                              \
    } while (0)

// Answers the oracle's requests (one JSON array each) in a babel locale:
// ["decimal"], ["num", a, op, b, digits] (a op b as %.<digits>G with the
// locale's separator), ["date", iso] (the text a Date shows: short date with
// a four-digit year, medium time; the date alone at midnight, the time alone
// on 1899-12-30), ["add", iso, days] (that date plus days, as "date" gives
// it), ["diff", iso1, iso2] (the days between them as %.15G).
const char* const kOracle = R"PY(
import json, re, sys, datetime
from babel import dates, numbers
loc = sys.argv[1]
dec = numbers.get_decimal_symbol(loc)
date_pat = re.sub('y+', 'yyyy', dates.get_date_format('short', loc).pattern)
time_pat = dates.get_time_format('medium', loc).pattern
zero = datetime.datetime(1899, 12, 30)
def g(x, digits):
    return ('%.*G' % (digits, x)).replace('.', dec)
def text(dt):
    dt = (dt + datetime.timedelta(microseconds=500000)).replace(microsecond=0)
    if dt.date() == zero.date():
        return dates.format_time(dt.time(), time_pat, locale=loc)
    d = dates.format_date(dt.date(), date_pat, locale=loc)
    if dt.time() == datetime.time(0):
        return d
    return d + ' ' + dates.format_time(dt.time(), time_pat, locale=loc)
def iso(s):
    return datetime.datetime.strptime(s, '%Y-%m-%d %H:%M:%S')
out = []
for r in json.load(sys.stdin):
    k = r[0]
    if k == 'decimal':
        out.append(dec)
    elif k == 'num':
        a, op, b = float(r[1]), r[2], float(r[3])
        out.append(g(a / b if op == '/' else a * b if op == '*' else a + b if op == '+' else a - b, r[4]))
    elif k == 'date':
        out.append(text(iso(r[1])))
    elif k == 'add':
        try:
            out.append(text(iso(r[1]) + datetime.timedelta(days=r[2])))
        except OverflowError:
            out.append('!6')
    elif k == 'diff':
        out.append(g((iso(r[1]) - iso(r[2])) / datetime.timedelta(days=1), 15))
json.dump(out, sys.stdout)
)PY";

// Sends all requests in one run of kOracle and returns one text per request, in the same order.
// The checks here are EXPECT because ASSERT needs a function returning void; a failure therefore
// still returns a list, perhaps a short one, and callers must check its size before indexing.
QStringList askOracle(const LocaleCase& c, const QJsonArray& requests)
{
    // With -c the script's first argument is sys.argv[1], which is where kOracle reads the babel
    // name. The requests go in on standard input as one JSON array.
    const ProcessResult r = runProcess(pythonWithBabel(), {"-c", kOracle, c.babel}, 120000,
                                       QJsonDocument(requests).toJson(QJsonDocument::Compact));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList answers;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
        answers << v.toString();
    EXPECT_EQ(answers.size(), requests.size());
    return answers;
}

// The probe's answer to each expression, in the locale.
std::vector<QJsonObject> evaluate(const LocaleCase& c, const QStringList& expressions, const QString& zone = {})
{
    // LC_ALL takes precedence over LANG and the single LC_ variables, so whatever the machine has
    // set there does not change the result.
    QStringList env{QStringLiteral("LC_ALL=") + c.env};
    if (!zone.isEmpty())
        env << QStringLiteral("TZ=") + zone;
    // The probe reads one expression per line, so an expression must not contain a line break: it
    // would count as two and shift the answers after it.
    const ProcessResult r = runProcess(probePath(), {"vbs", "eval", "-"}, 120000,
                                       expressions.join('\n').toUtf8() + '\n', env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QJsonObject> answers;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            answers.push_back(QJsonDocument::fromJson(line).object());
    EXPECT_EQ(answers.size(), std::size_t(expressions.size()));
    // After a count mismatch, already recorded as a failure, this pads with empty objects or cuts
    // the surplus. Callers can then index answers by expression without running past the end.
    answers.resize(std::size_t(expressions.size()));
    return answers;
}

// "value type" or "!error N" of an answer.
QString answerText(const QJsonObject& o)
{
    // An error is reduced to its number: {"error":{"number":11}} becomes "!error 11". Description
    // and column are left to EvalAnswersValueOrErrorWithColumn.
    if (o.contains("error"))
        return QStringLiteral("!error %1").arg(o["error"].toObject()["number"].toInt());
    // A JSON null reads as an empty string here, so a Null or Nothing value leaves just a space
    // and the type name.
    return o["value"].toString() + QLatin1Char(' ') + o["type"].toString();
}

// A row of a table file. line counts from 1 and serves the failure message. When type is "!error",
// value holds the error number instead of a value.
struct Row {
    int line;
    QString expression, value, type;
};

std::vector<Row> tableRows(const char* path, const char* tag)
{
    QFile f(QString::fromUtf8(path));
    // If the file does not open, the failure is recorded and the read yields no rows; checkTable
    // then stops at its minimum row count.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<Row> rows;
    int line = 0;
    for (const QString& text : QString::fromUtf8(f.readAll()).split('\n')) {
        // Counted before blank lines and # comments are passed over, so the number is the one an
        // editor shows.
        ++line;
        if (text.isEmpty() || text.startsWith('#'))
            continue;
        const QStringList cols = text.split('\t');
        // A fourth column, where present, lists the tags of the locales the row is meant for,
        // separated by spaces. A row with three columns counts in all of them.
        if (cols.size() >= 4 && !cols[3].split(' ').contains(QLatin1String(tag)))
            continue;
        // value(n) gives an empty string for a column that is absent, where operator[] would go
        // out of range.
        rows.push_back({line, cols.value(0), cols.value(1), cols.value(2)});
    }
    return rows;
}

// Anchored at both ends: a value counts as a date just when the whole of it has this form, not
// when a longer text contains one.
const QRegularExpression kIsoDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));

} // namespace

// Each row of a table in each installed locale: its value and type, the
// locale's decimal separator and date texts from babel.
void checkTable(const char* path, std::size_t minimumRows)
{
    const QString name = QFileInfo(QString::fromUtf8(path)).fileName();
    int checked = 0;
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        const std::vector<Row> rows = tableRows(path, c.tag);
        // Guards against a table that was cut short or misread and would otherwise pass with few
        // rows. The count is taken after the rows for other locales are dropped. ASSERT leaves
        // checkTable here, not the calling test.
        ASSERT_GT(rows.size(), minimumRows);
        // Dates are written in the locale's own way: babel says how.
        QJsonArray requests{QJsonArray{"decimal"}};
        // Date requests follow the "decimal" request in row order. The loop below consumes them
        // with the same pattern, and the two conditions must stay alike or each later date would
        // be compared with another row's text.
        for (const Row& row : rows)
            if (kIsoDate.match(row.value).hasMatch())
                requests.append(QJsonArray{"date", row.value});
        const QStringList oracle = askOracle(c, requests);
        // Must come before oracle[0] and oracle[dateAt], as askOracle can return fewer answers
        // than requests.
        ASSERT_EQ(oracle.size(), requests.size());
        const QString decimal = oracle[0];
        QStringList expressions;
        for (const Row& row : rows)
            expressions << row.expression;
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        // Starts at 1 because answer 0 is the decimal separator; it moves on by one for each date
        // row.
        int dateAt = 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            QString expected;
            if (row.type == QLatin1String("!error")) {
                // Built in the form answerText() gives: type "!error" with value 13 becomes
                // "!error 13". The number is not touched by the locale.
                expected = QStringLiteral("!error ") + row.value;
            } else {
                QString value = row.value;
                // A date takes babel's text. In other values just a point between two digits
                // becomes the locale's separator, so "1.5" is expected as "1,5" in German while a
                // point at the end of a word stays. This applies to String values too.
                if (kIsoDate.match(value).hasMatch())
                    value = oracle[dateAt++];
                else
                    value.replace(QRegularExpression(QStringLiteral("(?<=\\d)\\.(?=\\d)")), decimal);
                expected = value + QLatin1Char(' ') + row.type;
            }
            EXPECT_EQ(answerText(answers[i]).toStdString(), expected.toStdString())
                << name.toStdString() << ":" << row.line << ": " << row.expression.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(VbsValues, TableOfExpressionsInEachLocale)
{
    // Has to come before checkTable, since askOracle starts whatever pythonWithBabel() returned,
    // and that is an empty name without babel.
    REQUIRE_BABEL();
    checkTable(VBS_VALUES_TABLE, 150);
}

// The function library, a table of calls: Null and Empty arguments, lengths
// past the heap, compare modes, UTF-16 units, rounding, dates with carries,
// the boxes' defaults without a window, 429 for unknown classes.
TEST(VbsLibrary, TableOfCallsInEachLocale)
{
    REQUIRE_BABEL();
    checkTable(VBS_BUILTINS_TABLE, 250);
}

// Numbers as text: quotients and products of a spread of magnitudes, each
// against %.15G with the locale's separator.
TEST(VbsValues, NumberTextsMatchPrintf)
{
    REQUIRE_BABEL();
    // Operands are texts, so both sides parse the same digits. The pairs sit at the edges of the
    // format: 999999999999999 + 1 needs sixteen digits and turns into 1E+15, 1 / 100000 gives the
    // two-digit exponent 1E-05, 0.1 + 0.2 rounds to 0.3, and 1E+300 * 1E+8 and 1E-300 / 1E+8 lie
    // near the two ends of a double's range.
    const char* const pairs[][3] = {
        {"1", "/", "3"},        {"2", "/", "3"},         {"22", "/", "7"},       {"1", "/", "7000000"},
        {"123456789", "*", "1000000000"}, {"1", "/", "100000"}, {"1", "/", "1024"}, {"5", "/", "100000000000"},
        {"999999999999999", "+", "1"}, {"123456789012345", "*", "10"}, {"1E+300", "*", "1E+8"},
        {"1", "/", "3E+20"}, {"-7", "/", "9"}, {"0.1", "+", "0.2"}, {"1E-300", "/", "1E+8"}, {"314159", "/", "100000"}};
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        QJsonArray requests;
        QStringList expressions;
        for (const auto& p : pairs) {
            requests.append(QJsonArray{"num", p[0], p[1], p[2], 15});
            // Joining an empty string makes the operator itself turn the number into text, which
            // is why the expected type below is String and not Double.
            expressions << QStringLiteral("(%1 %2 %3) & \"\"").arg(p[0], p[1], p[2]);
        }
        const QStringList oracle = askOracle(c, requests);
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        ASSERT_EQ(oracle.size(), expressions.size());
        for (int i = 0; i < expressions.size(); ++i)
            EXPECT_EQ(answerText(answers[std::size_t(i)]).toStdString(), (oracle[i] + " String").toStdString())
                << expressions[i].toStdString();
    }
}

// Date arithmetic on the true time, against datetime: sums across month
// ends and leap days, times before 1899, and day counts between dates.
TEST(VbsValues, DateArithmeticMatchesDatetime)
{
    REQUIRE_BABEL();
    // Chosen for their neighbours: ends of January and February, 1900, which has no leap day, both
    // sides of day zero (1899-12-30), where a Date's serial changes sign, and the first and last
    // days of the range a Date can hold.
    const char* const bases[] = {"2000-01-31 00:00:00", "2000-02-28 12:00:00", "1900-02-28 06:00:00",
                                 "2004-02-29 00:00:00", "1899-12-29 18:00:00", "1899-12-30 00:00:00",
                                 "1850-06-15 13:30:00", "1600-03-01 03:00:00", "9999-12-30 12:00:00",
                                 "0100-01-02 00:00:00", "1999-12-31 22:30:00"};
    // Each offset is a whole number of hours (0.125 is 3, -1.75 is -42), so sums fall on whole
    // seconds and rounding cannot decide a result.
    const double offsets[] = {1, 0.5, -0.5, 0.125, -1.75, 29, 365.25, -36524, 2, -3};
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        QJsonArray requests;
        QStringList expressions;
        for (const char* base : bases) {
            for (double days : offsets) {
                requests.append(QJsonArray{"add", base, days});
                // arg() writes a double with six significant digits by default, while the request
                // carries the full value. An offset with more digits would make the two sides add
                // different amounts.
                expressions << QStringLiteral("#%1# + %2").arg(QLatin1String(base)).arg(days);
            }
            requests.append(QJsonArray{"diff", base, "1899-12-30 00:00:00"});
            expressions << QStringLiteral("(#%1# - #1899-12-30#) & \"\"").arg(QLatin1String(base));
            // A second reference date with a time of noon gives fractional day counts, such as
            // -28.5 for 2000-01-31, where the difference from day zero is a whole number.
            requests.append(QJsonArray{"diff", base, "2000-02-28 12:00:00"});
            expressions << QStringLiteral("(#%1# - #2000-02-28 12:00:00#) & \"\"").arg(QLatin1String(base));
        }
        const QStringList oracle = askOracle(c, requests);
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        ASSERT_EQ(oracle.size(), expressions.size());
        for (int i = 0; i < expressions.size(); ++i) {
            const QJsonObject& a = answers[std::size_t(i)];
            // The kind is read back from the request at the same index, so each append to requests
            // needs its matching expression.
            const bool sum = requests[i].toArray()[0].toString() == QLatin1String("add");
            QString expected = oracle[i];
            // The years 100-9999 only: past them the sum is error 6.
            if (sum && !expected.startsWith('!')) {
                // The oracle writes dates with a four-digit year; a text without one is a time
                // alone, which means the day 1899-12-30, hence the default 1899. Python itself
                // reaches back to year 1, so 0100-01-02 less 1.75 days comes back as a date in
                // 0099 and is turned into "!6" here. Past 9999 Python overflows and the oracle has
                // already answered "!6".
                const QRegularExpressionMatch year = QRegularExpression(QStringLiteral("\\b(\\d{4})\\b")).match(expected);
                const int y = year.hasMatch() ? year.captured(1).toInt() : 1899;
                if (y < 100 || y > 9999)
                    expected = QStringLiteral("!6");
            }
            if (expected == QLatin1String("!6"))
                EXPECT_EQ(answerText(a).toStdString(), "!error 6") << expressions[i].toStdString();
            else
                EXPECT_EQ(answerText(a).toStdString(), (expected + (sum ? " Date" : " String")).toStdString())
                    << expressions[i].toStdString();
        }
    }
}

// One expression on the command line: its value with type and VarType, exit
// 0; or its error with the language's text and the column it arose at,
// exit 3 (a literal the language refuses is a syntax error where it stands).
TEST(VbsValues, EvalAnswersValueOrErrorWithColumn)
{
    // &HFFFF is a 16-bit Integer literal and so -1, not 65535; adding 0.5 gives the Double -0.5.
    const ProcessResult ok = runProbe({"vbs", "eval", "&HFFFF + 0.5"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(ok.out).object(),
              (QJsonObject{{"value", "-0.5"}, {"type", "Double"}, {"vartype", 5}}));
    // Nothing is an object reference without an object: VarType 9, with a JSON null for its value.
    const ProcessResult nothing = runProbe({"vbs", "eval", "Nothing"});
    EXPECT_EQ(QJsonDocument::fromJson(nothing.out).object(),
              (QJsonObject{{"value", QJsonValue::Null}, {"type", "Nothing"}, {"vartype", 9}}));
    struct Case {
        const char* expression;
        int number;
        const char* description;
        int column;
    };
    for (const Case& c : {Case{"1 + #2/30/2000#", 1002, "Syntax error", 4},
                          Case{"2 * (3 \\ 0)", 11, "Division by zero", 7},
                          Case{"1 +  total", 500, "Variable is undefined: 'total'", 5},
                          Case{"\"a\" & (1 Is 2)", 424, "Object required", 9},
                          Case{"CStr(Null)", 94, "Invalid use of Null", 0}}) {
        const ProcessResult r = runProbe({"vbs", "eval", c.expression});
        EXPECT_EQ(r.exitCode, 3) << c.expression;
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["error"].toObject(),
                  (QJsonObject{{"number", c.number}, {"description", c.description}, {"column", c.column}}))
            << c.expression;
    }
}

namespace {

// UTC has no clock changes, New York and Berlin change on different days, and Chatham's offset
// includes 45 minutes, which shows up code that assumes whole hours.
const char* const kZones[] = {"UTC", "America/New_York", "Europe/Berlin", "Pacific/Chatham"};

// Python's answers for DateAdd, DateDiff and DatePart on wall times:
// ["add", interval, n, iso], ["diff", interval, iso1, iso2, firstday],
// ["part", interval, iso, firstday, rule]; dates as "y/m/d h:n:s".
const char* const kDateOracle = R"PY(
import json, sys, datetime, calendar
def parse(s): return datetime.datetime.strptime(s, '%Y-%m-%d %H:%M:%S')
def text(d): return '%d/%d/%d %d:%d:%d' % (d.year, d.month, d.day, d.hour, d.minute, d.second)
def months(d, n):
    t = d.year * 12 + d.month - 1 + n
    y, m = divmod(t, 12)
    return d.replace(year=y, month=m + 1, day=min(d.day, calendar.monthrange(y, m + 1)[1]))
def wd(d): return d.isoweekday() % 7 + 1
def week_start(d, first): return d.date() - datetime.timedelta(days=(wd(d) - first) % 7)
def week_one(y, first, rule):
    jan1 = datetime.datetime(y, 1, 1)
    off = (wd(jan1) - first) % 7
    start = jan1.date() - datetime.timedelta(days=off)
    if (rule == 2 and 7 - off < 4) or (rule == 3 and off != 0):
        start += datetime.timedelta(days=7)
    return start
def week(d, first, rule):
    if first == 2 and rule == 2:
        return d.isocalendar()[1]
    start = week_one(d.year, first, rule)
    if rule != 1 and d.date() >= week_one(d.year + 1, first, rule):
        return 1
    if d.date() < start:
        start = week_one(d.year - 1, first, rule)
    return (d.date() - start).days // 7 + 1
def secs(d): return int((d - datetime.datetime(1, 1, 1)).total_seconds())
out = []
for r in json.load(sys.stdin):
    if r[0] == 'add':
        iv, n, d = r[1], r[2], parse(r[3])
        if iv in ('yyyy', 'q', 'm'):
            v = months(d, n * {'yyyy': 12, 'q': 3, 'm': 1}[iv])
        else:
            v = d + datetime.timedelta(days=n * 7 if iv == 'ww' else n if iv in ('d', 'y', 'w') else 0,
                                       hours=n if iv == 'h' else 0, minutes=n if iv == 'n' else 0,
                                       seconds=n if iv == 's' else 0)
        out.append(text(v))
    elif r[0] == 'diff':
        iv, a, b, first = r[1], parse(r[2]), parse(r[3]), r[4]
        days = (b.date() - a.date()).days
        v = {'yyyy': b.year - a.year,
             'q': (b.year * 4 + (b.month - 1) // 3) - (a.year * 4 + (a.month - 1) // 3),
             'm': (b.year * 12 + b.month) - (a.year * 12 + a.month),
             'd': days, 'y': days, 'w': int(days / 7),
             'ww': (week_start(b, first) - week_start(a, first)).days // 7,
             'h': secs(b) // 3600 - secs(a) // 3600, 'n': secs(b) // 60 - secs(a) // 60,
             's': secs(b) - secs(a)}[iv]
        out.append(str(v) if -2**31 <= v < 2**31 else '!6')
    else:
        iv, d, first, rule = r[1], parse(r[2]), r[3], r[4]
        v = {'ww': week(d, first, rule), 'y': d.timetuple().tm_yday, 'w': (wd(d) - first) % 7 + 1,
             'q': (d.month - 1) // 3 + 1}[iv]
        out.append(str(v))
json.dump(out, sys.stdout)
)PY";

// Spells a date through its numeric parts, so the text is free of the locale's date format and
// matches the oracle's unpadded "y/m/d h:n:s", such as "2024/2/29 10:30:0". The given expression
// is inserted, and evaluated, six times.
QString partsOf(const QString& date)
{
    return QStringLiteral("Year(%1) & \"/\" & Month(%1) & \"/\" & Day(%1) & \" \" & Hour(%1) & \":\" & Minute(%1) & "
                          "\":\" & Second(%1)")
        .arg(date);
}

} // namespace

// DateAdd, DateDiff and DatePart across month ends, leap days, the days
// clocks change in each zone, and year ends, with week numbers under every
// first day and first-week rule: the same answers in every time zone and
// locale (dates are wall times), and Python's datetime and isocalendar's.
TEST(VbsLibrary, DateIntervalsMatchDatetimeInEveryZoneAndLocale)
{
    // Several bases are wall times that clock changes skip or repeat: 2024-03-10 02:30 does not
    // exist in New York, 2024-11-03 01:30 occurs there twice, 2024-03-31 02:30 does not exist in
    // Berlin and 2024-04-07 02:45 occurs twice in Chatham. A calculation that went through UTC
    // could shift these by an hour.
    const char* const bases[] = {"2024-01-31 10:30:00", "2024-02-29 00:00:00", "2023-02-28 23:59:59",
                                 "2024-03-10 02:30:00", "2024-11-03 01:30:00", "2024-03-31 02:30:00",
                                 "2024-04-07 02:45:00", "2024-12-31 23:00:00", "2020-12-31 12:00:00",
                                 "2021-01-03 00:00:00", "1999-12-31 23:59:59", "1900-02-28 12:00:00",
                                 "2027-01-01 00:00:00", "2026-12-28 08:00:00"};
    // Amounts that force a carry or a clamp: one month after 2024-01-31 is 2024-02-29 and thirteen
    // months after it is 2025-02-28, 25 hours pass midnight and -61 minutes cross an hour. "y" and
    // "w" add plain days, just as "d" does.
    const std::pair<const char*, int> adds[] = {{"yyyy", 1}, {"q", -1}, {"m", 1},   {"m", 13},  {"d", 1},
                                                {"y", -366}, {"w", 3},  {"ww", -2}, {"h", 25},  {"n", -61},
                                                {"s", 3601}};
    const char* const diffs[] = {"yyyy", "q", "m", "y", "d", "w", "ww", "h", "n", "s"};
    QJsonArray requests;
    QStringList expressions;
    const auto literal = [](const char* iso) { return QStringLiteral("#%1#").arg(QLatin1String(iso)); };
    for (std::size_t i = 0; i < std::size(bases); ++i) {
        const char* base = bases[i];
        // The sixth base from here, wrapping round at the end, so the differences run both forward
        // and backward in time. Pairs with 1900 are over a century apart and take "s" past a Long,
        // where error 6 is expected.
        const char* other = bases[(i + 5) % std::size(bases)];
        for (const auto& [iv, n] : adds) {
            requests.append(QJsonArray{"add", iv, n, base});
            expressions << partsOf(QStringLiteral("DateAdd(\"%1\", %2, %3)").arg(QLatin1String(iv)).arg(n).arg(literal(base)));
        }
        for (const char* iv : diffs)
            for (int first : {1, 2}) {
                requests.append(QJsonArray{"diff", iv, base, other, first});
                expressions << QStringLiteral("DateDiff(\"%1\", %2, %3, %4)")
                                   .arg(QLatin1String(iv), literal(base), literal(other))
                                   .arg(first);
            }
        // All 21 settings matter around New Year. For 2021-01-03, a Sunday, with weeks starting on
        // Sunday, rule 1 gives week 2, as the week holding January 1 counts, and rule 2 gives week
        // 1, as that week has just two days in January. Monday with rule 2 is the ISO week, 53.
        for (int first = 1; first <= 7; ++first)
            for (int rule = 1; rule <= 3; ++rule) {
                requests.append(QJsonArray{"part", "ww", base, first, rule});
                expressions << QStringLiteral("DatePart(\"ww\", %1, %2, %3)").arg(literal(base)).arg(first).arg(rule);
            }
        // The first day 3 (Tuesday) affects "w" alone: 2024-02-29, a Thursday, is day 3. The rule
        // in the request fills the oracle's fifth field and has no bearing on these intervals.
        for (const char* iv : {"y", "w", "q"}) {
            requests.append(QJsonArray{"part", iv, base, 3, 1});
            expressions << QStringLiteral("DatePart(\"%1\", %2, 3)").arg(QLatin1String(iv), literal(base));
        }
    }
    // This script needs just Python's standard modules, hence no REQUIRE_BABEL. It runs once:
    // wall-time answers depend on neither zone nor locale, so the same list judges all the runs
    // below.
    const ProcessResult py = runProcess("/usr/bin/python3", {"-c", kDateOracle}, 120000,
                                        QJsonDocument(requests).toJson(QJsonDocument::Compact));
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonArray oracle = QJsonDocument::fromJson(py.out).array();
    ASSERT_EQ(oracle.size(), expressions.size());
    // Every zone in the C locale, and every locale in the zone of the
    // strangest offset.
    std::vector<std::pair<const char*, LocaleCase>> runs;
    for (const char* zone : kZones)
        runs.emplace_back(zone, kLocales[0]);
    // C is left out because the loop above has already paired it with Chatham.
    for (const LocaleCase& c : installedLocales())
        if (QLatin1String(c.env) != QLatin1String("C"))
            runs.emplace_back("Pacific/Chatham", c);
    for (const auto& [zone, c] : runs) {
        {
            SCOPED_TRACE(std::string(zone) + " " + c.env);
            const std::vector<QJsonObject> answers = evaluate(c, expressions, QLatin1String(zone));
            // A count past a Long is error 6.
            for (int i = 0; i < expressions.size(); ++i) {
                const QJsonObject& a = answers[std::size_t(i)];
                // Errors are written "!6", as this oracle writes them, and not in answerText()'s
                // form. The type is not compared here.
                const QString got = a.contains("error")
                                        ? QStringLiteral("!%1").arg(a["error"].toObject()["number"].toInt())
                                        : a["value"].toString();
                EXPECT_EQ(got.toStdString(), oracle[i].toString().toStdString()) << expressions[i].toStdString();
            }
        }
    }
}

// Now and Timer are the wall clock of the zone: between date's answers
// just before and just after.
TEST(VbsLibrary, NowAndTimerAreTheZonesWallClock)
{
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        const QStringList env{QStringLiteral("TZ=") + zone, "LC_ALL=C"};
        // Asks the date command for the zone's clock. The first number is the epoch count shifted
        // by the zone's offset, so it can be compared with wall-clock seconds counted from
        // #1970-01-01#; the second is seconds since midnight.
        const auto wall = [&] {
            // Seconds since 1970 on the zone's wall clock, and of the day.
            const QStringList f = QString::fromUtf8(runProcess("date", {"+%s %z %H %M %S"}, 120000, {}, env).out)
                                      .split(' ', Qt::SkipEmptyParts);
            // The sign is taken apart and applied to hours and minutes together: "-0430" is -(4 *
            // 3600 + 30 * 60) = -16200. Applying it to the hours alone would give -12600.
            const int sign = f.value(1).startsWith('-') ? -1 : 1;
            const qint64 offset = sign * (f.value(1).mid(1, 2).toInt() * 3600 + f.value(1).mid(3, 2).toInt() * 60);
            return std::pair<qint64, qint64>{f.value(0).toLongLong() + offset,
                                             f.value(2).toInt() * 3600 + f.value(3).toInt() * 60 + f.value(4).toInt()};
        };
        // The probe has to run between the two readings: they are the bounds its answers must fall
        // within, however long it takes to start.
        const auto before = wall();
        // Int() drops Timer's fraction, as the bounds are whole seconds too; without it a reading
        // could lie just above the upper one.
        const ProcessResult r = runProcess(probePath(), {"vbs", "eval", "-"}, 120000,
                                           "DateDiff(\"s\", #1970-01-01#, Now)\nInt(Timer)\n", env);
        const auto after = wall();
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        // Stops before lines[1] is read when the probe printed less than two answers.
        ASSERT_EQ(lines.size(), 2) << r.out.toStdString() << r.err.toStdString();
        const qint64 now = QJsonDocument::fromJson(lines[0]).object()["value"].toString().toLongLong();
        EXPECT_GE(now, before.first);
        EXPECT_LE(now, after.first);
        // Timer starts again from 0 at midnight, so a smaller second reading means the bounds no
        // longer enclose it. Now keeps growing and is checked either way.
        if (after.second >= before.second) { // not across midnight
            const qint64 timer = QJsonDocument::fromJson(lines[1]).object()["value"].toString().toLongLong();
            EXPECT_GE(timer, before.second);
            EXPECT_LE(timer, after.second);
        }
    }
}

// FormatNumber, FormatCurrency, FormatPercent, FormatDateTime's long date,
// MonthName and WeekdayName in each locale, against babel's patterns.
TEST(VbsLibrary, FormatsAndNamesMatchBabel)
{
    REQUIRE_BABEL();
    // Takes [kind, value] for the three number formats, ["month", m, abbreviated], ["day", d,
    // abbreviated] and ["long", [y, m, d]]. Number patterns are forced to two decimals, and the
    // currency is the first one babel lists for the locale's territory. Babel numbers weekdays
    // from Monday = 0, so (v + 5) % 7 turns day 1 into 6, Sunday.
    const char* const kFormats = R"PY(
import json, sys, datetime
from babel import numbers, dates, Locale
loc = sys.argv[1]
L = Locale.parse(loc)
def pattern(p, digits):
    q = numbers.parse_pattern(p.pattern)
    q.frac_prec = (digits, digits)
    return q
cur = numbers.get_territory_currencies(L.territory)[0]
out = []
for r in json.load(sys.stdin):
    k, v = r[0], r[1]
    if k == 'number': out.append(pattern(L.decimal_formats[None], 2).apply(v, L))
    elif k == 'currency': out.append(pattern(L.currency_formats['standard'], 2).apply(v, L, currency=cur))
    elif k == 'percent': out.append(pattern(L.percent_formats[None], 2).apply(v, L))
    elif k == 'month': out.append(dates.get_month_names('abbreviated' if r[2] else 'wide', locale=loc)[v])
    elif k == 'day': out.append(dates.get_day_names('abbreviated' if r[2] else 'wide', locale=loc)[(v + 5) % 7])
    elif k == 'long':
        d = datetime.date(*v)
        out.append(dates.format_date(d, 'full', locale=loc))
json.dump(out, sys.stdout)
)PY";
    // Covers no, one and two group separators, negative values, rounding to two decimals (1234.567
    // to 1234.57) and zero.
    const double numbers[] = {1234.567, -1234.5, 0.5, -0.1251, 1234567.891, 0};
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        QJsonArray requests;
        QStringList expressions;
        for (double v : numbers) {
            for (const char* kind : {"number", "currency", "percent"}) {
                requests.append(QJsonArray{kind, v});
                const char* fn = QLatin1String(kind) == QLatin1String("number")     ? "FormatNumber"
                                 : QLatin1String(kind) == QLatin1String("currency") ? "FormatCurrency"
                                                                                     : "FormatPercent";
                // Seventeen significant digits are enough for the literal to read back as the very
                // same double, and QString::number writes a point in any locale, as the language's
                // literals need.
                expressions << QStringLiteral("%1(%2)").arg(QLatin1String(fn), QString::number(v, 'g', 17));
            }
        }
        for (int m = 1; m <= 12; ++m)
            for (bool abbreviated : {false, true}) {
                requests.append(QJsonArray{"month", m, abbreviated});
                expressions << QStringLiteral("MonthName(%1, %2)").arg(m).arg(abbreviated ? "True" : "False");
            }
        for (int d = 1; d <= 7; ++d) {
            requests.append(QJsonArray{"day", d, false});
            expressions << QStringLiteral("WeekdayName(%1)").arg(d);
        }
        for (const auto& ymd : {QJsonArray{2024, 3, 5}, QJsonArray{1999, 12, 31}, QJsonArray{2024, 2, 29}}) {
            requests.append(QJsonArray{"long", ymd});
            // DateSerial builds the date from numbers, so a failure here concerns the long format
            // and not the reading of a date literal.
            expressions << QStringLiteral("FormatDateTime(DateSerial(%1, %2, %3), vbLongDate)")
                               .arg(ymd[0].toInt())
                               .arg(ymd[1].toInt())
                               .arg(ymd[2].toInt());
        }
        // For the C locale this test expects the formats of en_US, while askOracle passes
        // en_US_POSIX on to babel for the same locale.
        const QString babel = QLatin1String(c.babel) == QLatin1String("en_US_POSIX") ? "en_US" : c.babel;
        const ProcessResult py = runProcess(pythonWithBabel(), {"-c", kFormats, babel}, 120000,
                                            QJsonDocument(requests).toJson(QJsonDocument::Compact));
        ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
        const QJsonArray oracle = QJsonDocument::fromJson(py.out).array();
        ASSERT_EQ(oracle.size(), expressions.size());
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        for (int i = 0; i < expressions.size(); ++i)
            EXPECT_EQ(answers[std::size_t(i)]["value"].toString().toStdString(), oracle[i].toString().toStdString())
                << expressions[i].toStdString();
    }
}

// SetLocale changes its own engine only: a script in German writes German
// numbers and dates while the next site, and the process, keep theirs.
TEST(VbsLibrary, SetLocaleChangesOneEngineOnly)
{
    // The first script switches to German (1031), and its "1,5" and "März" are what the test looks
    // for, so it is skipped without that locale.
    if (!runProcess("locale", {"-a"}).out.toLower().contains("de_de.utf8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    const QString dir = testTempDir();
    const QString first = dir + "/first.vbs", second = dir + "/second.vbs";
    // SetLocale returns the locale it replaces, so the first Echo starts with 1033 and the second
    // with 1031. The date literal is read month first, and British order then shows it as
    // 05/03/2024. The unknown locale 12345 must raise error 5 and leave 2057 in force.
    ASSERT_TRUE(writeFileBytes(first, "Echo SetLocale(1031), GetLocale(), CStr(1.5), MonthName(3)\n"
                                      "Echo SetLocale(\"en-gb\"), GetLocale(), CStr(#3/5/2024#)\n"
                                      "On Error Resume Next\nSetLocale 12345\nEcho Err.Number, GetLocale()\n"));
    ASSERT_TRUE(writeFileBytes(second, "Echo GetLocale(), CStr(1.5), MonthName(3)\n"));
    // Both scripts run in one probe process, the second after the first has left its engine on
    // 2057. A setting kept for the whole process would therefore show in the second script's line.
    const ProcessResult r = runProcess(probePath(), {"script", "run", first, "--language", "VBScript", "--then", second},
                                       120000, {}, {"LC_ALL=C"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first three lines come from the first script. The fourth, "1033 1.5 March", is the
    // second's and shows that its engine started with the process's own locale.
    EXPECT_EQ(r.out.toStdString(), "1033 1031 1,5 März\n1031 2057 05/03/2024\n5 2057\n1033 1.5 March\n");
}
