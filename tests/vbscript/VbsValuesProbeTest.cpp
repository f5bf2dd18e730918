// VBScript values through tessivo-probe vbs eval, under the C locale and
// three others: the table of expressions (corpus/values.tsv), number
// texts against printf's %.15G, dates against python3-babel's locale data
// and date arithmetic against Python's datetime.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

struct LocaleCase {
    const char* env;   // LC_ALL
    const char* babel; // the same locale's name in babel
    const char* tag;   // as the table names it
};

const LocaleCase kLocales[] = {{"C", "en_US_POSIX", "C"},
                               {"en_US.UTF-8", "en_US", "en_US"},
                               {"de_DE.UTF-8", "de_DE", "de_DE"},
                               {"fr_FR.UTF-8", "fr_FR", "fr_FR"}};

// Why the locale cannot be used here, or empty.
QString missingLocale(const LocaleCase& c)
{
    if (QLatin1String(c.env) == QLatin1String("C"))
        return {};
    static const QByteArray installed = runProcess("locale", {"-a"}).out.toLower();
    QByteArray wanted = QByteArray(c.env).toLower();
    wanted.replace("utf-8", "utf8");
    if (!installed.split('\n').contains(wanted))
        return QStringLiteral("the locale %1 is not installed (locale -a)").arg(QLatin1String(c.env));
    return {};
}

// The locales this machine has; each missing one is named (its cases are
// skipped).
std::vector<LocaleCase> installedLocales()
{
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
    static const QString found = [] {
        for (const char* python : {"python3", "/usr/bin/python3"}) {
            const ProcessResult r = runProcess(python, {"-c", "import babel"});
            if (r.exitCode == 0 && !r.crashed)
                return QString::fromLatin1(python);
        }
        return QString();
    }();
    return found;
}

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

QStringList askOracle(const LocaleCase& c, const QJsonArray& requests)
{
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
std::vector<QJsonObject> evaluate(const LocaleCase& c, const QStringList& expressions)
{
    const ProcessResult r = runProcess(probePath(), {"vbs", "eval", "-"}, 120000,
                                       expressions.join('\n').toUtf8() + '\n',
                                       {QStringLiteral("LC_ALL=") + c.env});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QJsonObject> answers;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            answers.push_back(QJsonDocument::fromJson(line).object());
    EXPECT_EQ(answers.size(), std::size_t(expressions.size()));
    answers.resize(std::size_t(expressions.size()));
    return answers;
}

// "value type" or "!error N" of an answer.
QString answerText(const QJsonObject& o)
{
    if (o.contains("error"))
        return QStringLiteral("!error %1").arg(o["error"].toObject()["number"].toInt());
    return o["value"].toString() + QLatin1Char(' ') + o["type"].toString();
}

struct Row {
    int line;
    QString expression, value, type;
};

std::vector<Row> tableRows(const char* tag)
{
    QFile f(QStringLiteral(VBS_VALUES_TABLE));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<Row> rows;
    int line = 0;
    for (const QString& text : QString::fromUtf8(f.readAll()).split('\n')) {
        ++line;
        if (text.isEmpty() || text.startsWith('#'))
            continue;
        const QStringList cols = text.split('\t');
        if (cols.size() >= 4 && !cols[3].split(' ').contains(QLatin1String(tag)))
            continue;
        rows.push_back({line, cols.value(0), cols.value(1), cols.value(2)});
    }
    return rows;
}

const QRegularExpression kIsoDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));

} // namespace

TEST(VbsValues, TableOfExpressionsInEachLocale)
{
    REQUIRE_BABEL();
    int checked = 0;
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        const std::vector<Row> rows = tableRows(c.tag);
        ASSERT_GT(rows.size(), 150u);
        // Dates are written in the locale's own way: babel says how.
        QJsonArray requests{QJsonArray{"decimal"}};
        for (const Row& row : rows)
            if (kIsoDate.match(row.value).hasMatch())
                requests.append(QJsonArray{"date", row.value});
        const QStringList oracle = askOracle(c, requests);
        ASSERT_EQ(oracle.size(), requests.size());
        const QString decimal = oracle[0];
        QStringList expressions;
        for (const Row& row : rows)
            expressions << row.expression;
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        int dateAt = 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            QString expected;
            if (row.type == QLatin1String("!error")) {
                expected = QStringLiteral("!error ") + row.value;
            } else {
                QString value = row.value;
                if (kIsoDate.match(value).hasMatch())
                    value = oracle[dateAt++];
                else
                    value.replace(QRegularExpression(QStringLiteral("(?<=\\d)\\.(?=\\d)")), decimal);
                expected = value + QLatin1Char(' ') + row.type;
            }
            EXPECT_EQ(answerText(answers[i]).toStdString(), expected.toStdString())
                << "values.tsv:" << row.line << ": " << row.expression.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Numbers as text: quotients and products of a spread of magnitudes, each
// against %.15G with the locale's separator.
TEST(VbsValues, NumberTextsMatchPrintf)
{
    REQUIRE_BABEL();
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
    const char* const bases[] = {"2000-01-31 00:00:00", "2000-02-28 12:00:00", "1900-02-28 06:00:00",
                                 "2004-02-29 00:00:00", "1899-12-29 18:00:00", "1899-12-30 00:00:00",
                                 "1850-06-15 13:30:00", "1600-03-01 03:00:00", "9999-12-30 12:00:00",
                                 "0100-01-02 00:00:00", "1999-12-31 22:30:00"};
    const double offsets[] = {1, 0.5, -0.5, 0.125, -1.75, 29, 365.25, -36524, 2, -3};
    for (const LocaleCase& c : installedLocales()) {
        SCOPED_TRACE(c.env);
        QJsonArray requests;
        QStringList expressions;
        for (const char* base : bases) {
            for (double days : offsets) {
                requests.append(QJsonArray{"add", base, days});
                expressions << QStringLiteral("#%1# + %2").arg(QLatin1String(base)).arg(days);
            }
            requests.append(QJsonArray{"diff", base, "1899-12-30 00:00:00"});
            expressions << QStringLiteral("(#%1# - #1899-12-30#) & \"\"").arg(QLatin1String(base));
            requests.append(QJsonArray{"diff", base, "2000-02-28 12:00:00"});
            expressions << QStringLiteral("(#%1# - #2000-02-28 12:00:00#) & \"\"").arg(QLatin1String(base));
        }
        const QStringList oracle = askOracle(c, requests);
        const std::vector<QJsonObject> answers = evaluate(c, expressions);
        ASSERT_EQ(oracle.size(), expressions.size());
        for (int i = 0; i < expressions.size(); ++i) {
            const QJsonObject& a = answers[std::size_t(i)];
            const bool sum = requests[i].toArray()[0].toString() == QLatin1String("add");
            QString expected = oracle[i];
            // The years 100-9999 only: past them the sum is error 6.
            if (sum && !expected.startsWith('!')) {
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
    const ProcessResult ok = runProbe({"vbs", "eval", "&HFFFF + 0.5"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(ok.out).object(),
              (QJsonObject{{"value", "-0.5"}, {"type", "Double"}, {"vartype", 5}}));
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
                          Case{"CStr(Null)", 500, "Variable is undefined: 'CStr'", 0}}) {
        const ProcessResult r = runProbe({"vbs", "eval", c.expression});
        EXPECT_EQ(r.exitCode, 3) << c.expression;
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["error"].toObject(),
                  (QJsonObject{{"number", c.number}, {"description", c.description}, {"column", c.column}}))
            << c.expression;
    }
}
