// Target names made from results (Linux paths: '/' the only separator; only
// the expression's own text makes a name absolute), hostile document values
// on their way into a name, and the stored form of an expression.

#include "RenameTestSupport.h"

#include "core/files/FileUtils.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace rename_test;

TEST(TargetName, LinuxForms)
{
    // The expression is passed beside its result because the result alone cannot tell who wrote a
    // leading '/': "/out/x" from "/out/[Title]" is absolute, while "/x" from an empty [Author] is
    // not.
    const struct {
        QString oldName, result, expression;
        bool keepAsIs;
        QString target;
    } cases[] = {
        {"/in/a.pdf", "x*y", "x*y", false, "/in/x y.pdf"},
        {"/in/a.pdf", "sub/name", "sub/[Title]", false, "/in/sub/name.pdf"},
        {"/in/a.pdf", "name.PDF", "[Title]", false, "/in/name.PDF"},
        {"/in/a.pdf", "name.txt", "[Title]", false, "/in/name.txt.pdf"},
        {"/in/a.pdf", "x*y", "x*y", true, "x*y"},
        // Set A in the name, set A less '/' in the folders; doubled blanks
        // merged once.
        {"/in/a.pdf", "a:b/c\\d|e?f", "[Title]", false, "/in/a b/c d e f.pdf"},
        {"/in/a.pdf", "f<>\"g", "[Title]", false, "/in/f  g.pdf"},
        // Absolute only when the expression starts with '/' or with the
        // file's own folder.
        {"/in/a.pdf", "/out/x", "/out/[Title]", false, "/out/x.pdf"},
        {"/in/a.pdf", "/x", "[Author]/[Title]", false, "/in/x.pdf"},
        {"/in/a.pdf", "/", "[Author]/[Title]", false, "/in/.pdf"},
        {"/in/a.pdf", "/in/x", "[FP][Title]", false, "/in/x.pdf"},
        {"/in/a.pdf", "/in/x", "[fp][Title]", false, "/in/x.pdf"},
        {"/in/a.pdf", "//x", "[Author]/[Title]", false, "/in//x.pdf"},
        // The user's own parents stay.
        {"/in/a.pdf", "../up", "../[Title]", false, "/in/../up.pdf"},
        {"/in/a", "b", "[Title]", false, "/in/b"},
        {"a.pdf", "b", "[Title]", false, "b.pdf"},
        {"/in.d/a", "b.c", "[Title]", false, "/in.d/b.c"},
    };
    // Some traces: in f<>"g three characters become three blanks, and a single pass over pairs
    // leaves two. "name.PDF" already has the old extension in another case and gets no second one,
    // but "name.txt" does. From "//x" just one slash is dropped. A dot in a folder, as in /in.d/a,
    // is no extension. With keepAsIs the result comes back without folder or extension.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.result + " / " + c.expression).toStdString());
        EXPECT_EQ(MakeValidTargetFileName(c.oldName, c.result, c.keepAsIs, c.expression), c.target);
    }
}

// The blanks an empty value leaves at either end of a leaf go; the folder
// and the extension stay as they are.
TEST(TargetName, LeafBlanksAreTrimmed)
{
    // Only the ends of the leaf are trimmed, so "Title - " keeps its inner blank and becomes
    // "Title -". Blanks include the no-break space, the ideographic space and the tab.
    const struct {
        QString name, trimmed;
    } cases[] = {
        {"/in/ - .pdf", "/in/-.pdf"},
        {"/in/ Title .pdf", "/in/Title.pdf"},
        {"/in/Title - .pdf", "/in/Title -.pdf"},
        {"/in/ x ", "/in/x"},
        {"/in/ sub / a .pdf", "/in/ sub /a.pdf"},
        {QString::fromUtf8("/in/\u3000x\u00A0\t.pdf"), "/in/x.pdf"},
        {"/in/ .pdf", "/in/.pdf"},
        {"/in/a b.pdf", "/in/a b.pdf"},
        {"/in/.hidden", "/in/.hidden"},
        {"a .pdf", "a.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimLeafBlanks(c.name), c.trimmed) << c.name.toStdString();
}

// A leaf (less its extension) of nothing but separators and blanks, or of
// nothing, holds no name; a letter, digit or sign of any script does.
TEST(TargetName, NamesOfNothingButSeparators)
{
    // Only the last extension is cut off: "-.x.pdf" leaves "-.x", whose x counts as a name. The
    // folder does not count, so "Author - /-.pdf" holds none. Signs such as + = ~ ^ are
    // separators, but the euro sign and a character stored as a surrogate pair are not.
    const struct {
        QString name;
        bool only;
    } cases[] = {
        {"/in/-.pdf", true},
        {"/in/ - .pdf", true},
        {"/in/.pdf", true},
        {"/in/_ (), -; [].pdf", true},
        {"/in/+=~^.pdf", true},
        {QString::fromUtf8("/in/\u2014\u00B7\u3001.pdf"), true},
        {"/in/.-.pdf", true},
        {"/in/Author - /-.pdf", true},
        {"/in/ - ", true},
        {"/in/a.pdf", false},
        {"/in/- a -.pdf", false},
        {"/in/7.pdf", false},
        {QString::fromUtf8("/in/\u65E5\u672C.pdf"), false},
        {QString::fromUtf8("/in/\u20AC.pdf"), false},
        {QString::fromUtf8("/in/- \U0001F600 -.pdf"), false},
        {QString::fromUtf8("/in/\u0663.pdf"), false},
        {"/in/-.x.pdf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameHoldsOnlySeparators(c.name), c.only) << c.name.toStdString();
}

TEST(TargetName, HostileTitlesStayInTheFolder)
{
    useCustomFields();
    // The explicit length 4 keeps the NUL inside the string; without it the text would end after
    // x.
    const QStringList titles = {"../../x", "..", "/etc/x", ".", "a/../../b", "\\..\\..\\x", QString::fromLatin1("x\0/y", 4),
                                "...", "\n../z"};
    QStringList names;
    // titles, names and the batch share one index, and the evaluation below is given both the
    // index and the name, so their order must stay the same.
    for (int i = 0; i < titles.size(); ++i) {
        docinfo_test::Fixture f;
        f.info = "/Title " + utf16Hex(titles[i]);
        names << docinfo_test::writeFixture(QString("hostile%1.pdf").arg(i), f.bytes());
    }
    TBatchFileArray batch;
    FileListToBatchFiles(names, false, batch);
    TReplaceWithMetadata processor(&batch, nullptr);
    // This has to be set before evaluating: it makes document values fit for file names, so a '/'
    // in a title cannot act as a separator.
    processor.FileNameValues = true;
    TRenameExpElements elements;
    // These files have no author, so the second expression gives a result that starts with '/',
    // which must not become absolute. The third puts a title in a folder part as well as in the
    // leaf.
    for (const QString& expression : {QString("[Title]"), QString("[Author]/[Title]"), QString("[Title]/[Title]")}) {
        bool needsMetadata = false;
        ParseRenameExpression(expression, nullptr, elements, needsMetadata, MetadataFields(), nullptr);
        for (int i = 0; i < titles.size(); ++i) {
            SCOPED_TRACE((expression + " with " + titles[i]).toStdString());
            QString result;
            ASSERT_TRUE(processor.EvaluateExpression(i, elements, result, QString(), names[i], -1));
            const QString target = MakeValidTargetFileName(names[i], result, false, expression);
            const QString folder = ExtractFilePathW(names[i]);
            // The folder is cut off by length below, which is meaningful only if the target really
            // starts with it.
            ASSERT_TRUE(target.startsWith(folder)) << target.toStdString();
            const QString inside = target.mid(folder.size());
            // The prefix test alone would accept "/in/../x", so each part is compared with ".." as
            // well.
            for (const QString& part : inside.split('/'))
                EXPECT_NE(part, "..") << target.toStdString();
            EXPECT_FALSE(inside.contains(QChar(0))) << target.toStdString();
            EXPECT_FALSE(inside.contains('\n')) << target.toStdString();
            if (!expression.contains('/'))
                EXPECT_FALSE(inside.contains('/')) << target.toStdString();
        }
    }
    // The exact names of the classic ones.
    const struct {
        int title;
        // Separators in a value become blanks, and a leading one stays: "/etc/x" gives " etc x".
        // Making the target does not trim the leaf. The title ".." leaves nothing but the
        // extension.
        QString name;
    } exact[] = {{0, ".. .. x.pdf"}, {1, ".pdf"}, {2, " etc x.pdf"}, {5, " .. .. x.pdf"}};
    bool needsMetadata = false;
    ParseRenameExpression("[Title]", nullptr, elements, needsMetadata, MetadataFields(), nullptr);
    for (const auto& e : exact) {
        QString result;
        ASSERT_TRUE(processor.EvaluateExpression(e.title, elements, result, QString(), names[e.title], -1));
        EXPECT_EQ(MakeValidTargetFileName(names[e.title], result, false, "[Title]"),
                  ExtractFilePathW(names[e.title]) + e.name);
    }
}

TEST(StoredExpression, RoundTripsTheExpressionsOwnText)
{
    // The texts include the tags and entities of the stored form itself. "&amp;&lt;" must come
    // back unchanged, which needs the ampersand escaped too, and "x</rf>y<rf>z" must not end the
    // stored text early.
    const QStringList expressions = {"", "[Title] - [Author]", "a&b<c>d", "&amp;&lt;", "x</rf>y<rf>z",
                                     QString::fromUtf8("日本 [SetCase:U](é)"), "[Counter:1|1|3|A]\\(x\\)"};
    for (const QString& e : expressions) {
        SCOPED_TRACE(e.toStdString());
        const QString stored = StoreRenameExpression(e);
        EXPECT_TRUE(stored.startsWith("<rf>"));
        EXPECT_TRUE(stored.endsWith("</rf>"));
        // The reader looks for the closing tag, so one from the expression's own text must not
        // survive in plain form.
        EXPECT_EQ(stored.count("</rf>"), 1);
        EXPECT_FALSE(stored.contains(QChar(0)));
        EXPECT_EQ(ReadStoredRenameExpression(stored), e);
        // Inside other settings text as the quick settings keep it.
        EXPECT_EQ(ReadStoredRenameExpression("<other>1</other>\r\n" + stored + "\r\n<more>2</more>"), e);
    }
    // Only '<' and '&' are escaped; the last check below shows the counterpart, where "&gt;" and
    // an "&amp" without its semicolon are read as plain text.
    EXPECT_EQ(StoreRenameExpression("a<b&c"), "<rf>a&lt;b&amp;c</rf>");
    EXPECT_EQ(ReadStoredRenameExpression("<RF>[F]</RF>"), "[F]");
    EXPECT_EQ(ReadStoredRenameExpression("no tag"), "");
    EXPECT_EQ(ReadStoredRenameExpression("<rf>&gt;&amp</rf>"), "&gt;&amp");
}
