// tessivo-probe vbs: the tree and tokens of a file as JSON, or its error
// with the source line and exit code 3.

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::test;

TEST(VbsProbe, TreesTokensAndErrorsAsJson)
{
    const QString dir = testTempDir();
    const QString good = dir + "/good.vbs", bad = dir + "/bad.vbs", expr = dir + "/expr.vbs";
    // CR LF line ends here and bare LF in the refused file, so both reach the probe from disk.
    writeFileBytes(good, "Dim a\r\na = 1 + 2 * 3\r\n");
    writeFileBytes(bad, "a = 1\n\tIf a b\n");
    writeFileBytes(expr, "-2 ^ 2");

    const ProcessResult parsed = runProbe({"vbs", "parse", good});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    const QJsonObject tree = QJsonDocument::fromJson(parsed.out).object()["tree"].toObject();
    EXPECT_EQ(tree["kind"].toString(), "Program");
    const QJsonArray statements = tree["children"].toArray();
    // Must stop the test on a wrong count, since the second statement is indexed next.
    ASSERT_EQ(statements.size(), 2);
    const QJsonObject assign = statements[1].toObject();
    EXPECT_EQ(assign["kind"].toString(), "Assign");
    EXPECT_EQ(assign["line"].toInt(), 1);
    // An assignment's children are the target and then the value. The value's column is that of
    // its operator: in "a = 1 + 2 * 3" the plus is at 6, though its left operand starts at 4.
    const QJsonObject sum = assign["children"].toArray()[1].toObject();
    EXPECT_EQ(sum["text"].toString(), "+");
    EXPECT_EQ(sum["column"].toInt(), 6);
    EXPECT_EQ(sum["children"].toArray()[1].toObject()["text"].toString(), "*");

    const ProcessResult failed = runProbe({"vbs", "parse", bad});
    EXPECT_EQ(failed.exitCode, 3);
    // Comparing the whole object also fails on an extra or missing key. The tab counts as one
    // column, so b is at 6, and source keeps that tab.
    EXPECT_EQ(QJsonDocument::fromJson(failed.out).object()["error"].toObject(),
              (QJsonObject{{"number", 1017}, {"line", 1}, {"column", 6}, {"description", "Expected 'Then'"},
                           {"source", "\tIf a b"}}));

    const ProcessResult asExpression = runProbe({"vbs", "parse", expr, "--expression"});
    ASSERT_EQ(asExpression.exitCode, 0) << asExpression.err.toStdString();
    // The root still wraps a lone expression, as its first child. The minus is outermost because
    // the power binds tighter.
    const QJsonObject negated =
        QJsonDocument::fromJson(asExpression.out).object()["tree"].toObject()["children"].toArray()[0].toObject();
    EXPECT_EQ(negated["kind"].toString(), "Unary");
    EXPECT_EQ(negated["children"].toArray()[0].toObject()["text"].toString(), "^");
    EXPECT_EQ(runProbe({"vbs", "parse", expr}).exitCode, 3) << "as statements it is no statement";

    const ProcessResult tokens = runProbe({"vbs", "tokens", good});
    ASSERT_EQ(tokens.exitCode, 0);
    const QList<QByteArray> lines = tokens.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object(),
              (QJsonObject{{"kind", "Keyword"}, {"text", "dim"}, {"line", 0}, {"column", 0}}));
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object()["kind"].toString(), "EndOfText");
    // An unreadable path has its own exit code, 2, apart from the 3 of a refused text.
    EXPECT_EQ(runProbe({"vbs", "tokens", dir + "/missing.vbs"}).exitCode, 2);
}
