// The duplicate groups as CSV: every field quoted with its quotes doubled,
// no field a spreadsheet takes for a formula, UTF-8 with a byte-order mark,
// CR LF, and the list separator of the locale. The probe writes the groups
// of files with awkward names; the bytes are compared with the expected
// file, and Python's csv module reads the same fields back.

#include "DuplicatesTestSupport.h"
#include "DuplicatePdfs.h"

#include "tools/duplicates/DuplicatesCSV.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <clocale>

using namespace tessivo;
using namespace tessivo::test;

namespace {

using duplicates_test::pdfWithTitle;

TEST(DuplicatesCSV, FieldsAreQuotedAndNeverFormulas)
{
    // The table pairs a raw text with the field expected for it. A text whose first character is
    // =, +, -, @, a tab or a carriage return gains an apostrophe inside the quotes; x=1 has its
    // sign further in and stays as it is. The last case needs both steps: the apostrophe goes in
    // front and the quote after the = is doubled.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a \"quoted\" word", "\"a \"\"quoted\"\" word\""},
        {"a,b;c", "\"a,b;c\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+1", "\"'=1+1\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"x=1", "\"x=1\""},
        {"=\"", "\"'=\"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSVField(QString::fromUtf8(c.in), QLatin1Char(',')), QString::fromUtf8(c.out)) << c.in;
    // A header and one row show what single fields can't: the byte-order mark stands once at the
    // start, the separator goes between fields but not after the last, and the final row ends in
    // CR LF too.
    const QByteArray bytes = DuplicatesCSVBytes({"A", "B"}, {{"é", "日本"}}, QLatin1Char(';'));
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF\"A\";\"B\"\r\n\"") + QString("é").toUtf8() + "\";\""
                         + QString("日本").toUtf8() + "\"\r\n");
}

// The probe's export under the C locale (",") and a decimal-comma locale
// (";"), judged byte for byte and read back by Python.
TEST(DuplicatesCSV, ProbeExportKeepsEveryCharacter)
{
    const QString dir = testTempDir() + "/csv-names";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    // Two groups by size: two short-titled copies, four long-titled ones.
    const QStringList shortNames{QString::fromUtf8("é.pdf"), QString::fromUtf8("日本.pdf")};
    // Each name strains one rule: a quote to double, a comma that is also a separator, a leading =
    // and a line break inside a field.
    const QStringList longNames{"quo\"te.pdf", "com,ma.pdf", "=cmd|' -C calc'!A0.pdf", "two\nlines.pdf"};
    QStringList paths;
    for (const QString& n : shortNames) {
        paths << dir + '/' + n;
        ASSERT_TRUE(writeFileBytes(paths.back(), pdfWithTitle("Short")));
    }
    for (const QString& n : longNames) {
        paths << dir + '/' + n;
        ASSERT_TRUE(writeFileBytes(paths.back(), pdfWithTitle("A longer title")));
    }
    // The expected sizes come from building the same PDFs again, not from the written files. The
    // titles have 5 and 14 characters, which keeps the two sizes, and so the two groups, apart.
    const QString shortSize = QString::number(pdfWithTitle("Short").size());
    const QString longSize = QString::number(pdfWithTitle("A longer title").size());

    // Exports to out and returns the data rows expected there, taken from the probe's JSON. The
    // checks inside are EXPECT ones, since a failed ASSERT returns without a value and can't be
    // used in a lambda that returns rows.
    auto run = [&](const QString& out) -> std::vector<QStringList> {
        const ProcessResult r = runProbe(QStringList{"duplicates"} + paths + QStringList{"--criteria", "5", "--csv", out});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(json.value("csv").toString(), out);
        // The rows in the probe's group order.
        std::vector<QStringList> rows;
        // Following the probe's own order spares the test an assumption about which size comes
        // first. Output that is not JSON gives an empty array here and fails the count below.
        const QJsonArray groups = json.value("groups").toArray();
        for (qsizetype g = 0; g < groups.size(); ++g)
            for (const QJsonValue& f : groups[g].toObject().value("files").toArray()) {
                const QString leaf = QFileInfo(f.toString()).fileName();
                rows.push_back({QStringLiteral("Group %1").arg(g), leaf,
                                shortNames.contains(leaf) ? shortSize : longSize});
            }
        EXPECT_EQ(rows.size(), 6u) << r.out.toStdString();
        return rows;
    };
    // Builds the whole file without calling CSVField, so a mistake there can't appear on both
    // sides of the comparison. Looking for = alone is enough, because no other text in these rows
    // starts with a character that needs the apostrophe.
    auto expectedBytes = [](const std::vector<QStringList>& rows, const char* sep) {
        auto field = [](QString text) {
            if (text.startsWith('='))
                text.prepend('\'');
            return '"' + text.replace("\"", "\"\"") + '"';
        };
        QString text = QStringLiteral("\"Duplicates group\"%1\"Filename\"%1\"Size\"\r\n").arg(sep);
        for (const QStringList& row : rows) {
            QStringList fields;
            for (const QString& f : row)
                fields << field(f);
            text += fields.join(sep) + "\r\n";
        }
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    };
    // With newline='' the line breaks reach the csv reader unchanged, so the one inside a name
    // survives, and utf-8-sig drops the byte-order mark, which would otherwise stick to the first
    // header field.
    auto readBack = [](const QString& file, const char* sep) {
        const QString script = QStringLiteral(
            "import csv, json, sys\n"
            "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
            "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n");
        const ProcessResult r = runProcess("python3", {"-c", script, file, sep});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        std::vector<QStringList> rows;
        for (const QJsonValue& row : QJsonDocument::fromJson(r.out).array()) {
            QStringList fields;
            for (const QJsonValue& f : row.toArray())
                fields << f.toString();
            rows.push_back(fields);
        }
        return rows;
    };
    // Reading undoes the doubled quotes but keeps the apostrophe, which is part of the field. The
    // rows are taken by value, so the caller's copy stays unchanged.
    auto expectedFields = [](std::vector<QStringList> rows) {
        for (QStringList& row : rows)
            for (QString& f : row)
                if (f.startsWith('='))
                    f.prepend('\'');
        rows.insert(rows.begin(), QStringList{"Duplicates group", "Filename", "Size"});
        return rows;
    };

    {
        SCOPED_TRACE("C locale");
        const QString out = dir + "/../groups-c.csv";
        const auto rows = run(out);
        EXPECT_EQ(readFileBytes(out), expectedBytes(rows, ","));
        EXPECT_EQ(readBack(out, ","), expectedFields(rows));
    }
    // An unset variable gives an empty array, which the end of the test answers by removing LC_ALL
    // again.
    const QByteArray oldLocale = qgetenv("LC_ALL");
    const QString why = useDecimalCommaLocale();
    if (!why.isEmpty()) {
        std::printf("decimal-comma locale not available (%s): ';' not checked\n", qPrintable(why));
        return;
    }
    {
        SCOPED_TRACE("decimal-comma locale");
        const QString out = dir + "/../groups-de.csv";
        const auto rows = run(out);
        EXPECT_EQ(readFileBytes(out), expectedBytes(rows, ";"));
        EXPECT_EQ(readBack(out, ";"), expectedFields(rows));
        EXPECT_EQ(CSVListSeparator(), QLatin1Char(';'));
    }
    if (oldLocale.isEmpty())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", oldLocale);
    // A program starts in the C locale; so does the rest of this run.
    std::setlocale(LC_ALL, "C");
    // The separator was a semicolon a moment ago, so this also shows that it follows the current
    // locale and is not remembered from an earlier call.
    EXPECT_EQ(CSVListSeparator(), QLatin1Char(','));
}

} // namespace
