// Evaluating rename expressions over a batch: document fields read on first
// need, counters, dates, text functions, script tags, the bounds on hostile expressions and values made safe for
// file names. TZ is UTC (DocInfoFixtures.h).

#include "RenameTestSupport.h"

#include "core/files/FileUtils.h"
#include "core/time/DateTimeUtils.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

using namespace tessivo;
using tessivo::scripting::TCustomScriptProcessorTask;
using tessivo::scripting::TRunScriptProcessorThread;
using namespace rename_test;

namespace {

TDateTime dateTime(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME st;
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(mo);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(mi);
    st.wSecond = uint16_t(s);
    TDateTime dt = 0;
    EXPECT_TRUE(SystemTimeToDateTime(st, dt));
    return dt;
}

class RenameEval : public ::testing::Test {
protected:
    void SetUp() override
    {
        useCustomFields();
        writeFunctionScripts({"MyFunc"});
        scripts_ = LoadFunctionScriptsLists(QString());
        fixture_ = writeFixture();
        // Not a PDF: every document value is empty.
        notPdf_ = docinfo_test::writeFixture("plain.pdf", "just text\n");
        FileListToBatchFiles({fixture_, notPdf_}, false, batch_);
        processor_ = std::make_unique<TReplaceWithMetadata>(&batch_, scripts_.get());
        processor_->NamedValues = &named_;
        processor_->BatchTime = dateTime(2020, 2, 29, 23, 59, 58);
    }

    void parse(const QString& expression)
    {
        ParseRenameExpression(expression, scripts_.get(), elements_, needsMetadata_, MetadataFields(), &named_);
    }

    // The result for one file, or "<failed: reason>".
    QString eval(int file = 0, int64_t counterIndex = -1, const QString& fieldValue = QString())
    {
        QString result = "untouched";
        if (!processor_->EvaluateExpression(file, elements_, result, "FieldName", fieldValue, counterIndex)) {
            EXPECT_TRUE(result.isEmpty());
            return "<failed: " + processor_->LastError + ">";
        }
        return result;
    }

    QString evalNew(const QString& expression, int file = 0, int64_t counterIndex = -1)
    {
        parse(expression);
        return eval(file, counterIndex);
    }

    std::unique_ptr<TActiveScriptsListsEx> scripts_;
    QString fixture_, notPdf_;
    TBatchFileArray batch_;
    QStringList named_ = {"BatesStart=0042", "Path=a/b\\c", "Ctl=a\tb\x01" "c", "Dots=...", "Word=caf\xC3\xA9"};
    std::unique_ptr<TReplaceWithMetadata> processor_;
    TRenameExpElements elements_;
    bool needsMetadata_ = false;
};

struct EvalCase {
    QString expression;
    QString forFixture;
    QString forNotPdf;
};

} // namespace

TEST_F(RenameEval, FieldsOfTheDocumentAndTheFile)
{
    const QString folder = ExtractFilePathW(fixture_);
    const EvalCase cases[] = {
        {"", "", ""},
        {"[Title]", kTitle, ""},
        {"[title] by [AUTHOR]", kTitle + " by Jane", " by "},
        {"[Subject]|[Keywords]|[Creator]|[Producer]", "../../x|..|/etc/x|a\\b", "|||"},
        {"[Project]/[DueDate]", "Apollo/soon", "/"},
        // Rows 10 and 11 share Index with the first two custom fields and
        // are no custom field: they give nothing.
        {"<[Attachments list]><[Security restrictions summary]>", "<><>", "<><>"},
        {"[Version] [Pages] [NP]", "1.6 1 1", " 0 0"},
        {"[Creation Date]|[Modification Date]", "2021-05-13 14:30:00|", "|"},
        {"[F]|[FP]", "fixture|" + folder, "plain|" + folder},
        {"[CD:yyyy-MM-dd|HH:mm]", "2021-05-13 14:30", ""},
        {"[CD:yyyy| HH]", "2021 14", ""},
        {"[CD:|HH:mm:ss]", "14:30:00", ""},
        // No modification date: nothing at all, not even the time part.
        {"<[MD:yyyy|HH]>", "<>", "<>"},
        {"[Date:yyyy-MM-dd|HH:mm:ss]", "2020-02-29 23:59:58", "2020-02-29 23:59:58"},
        {"[BatesStart]-[bates]", "0042-[bates]", "0042-[bates]"},
        {"[Word]", QString::fromUtf8("café"), QString::fromUtf8("café")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        parse(c.expression);
        EXPECT_EQ(eval(0), c.forFixture);
        EXPECT_EQ(eval(1), c.forNotPdf);
    }
}

TEST_F(RenameEval, DocumentInformationIsMadeAndReadOnFirstNeed)
{
    // Entries as a caller may hand them over: without information objects.
    for (TBatchFile& f : batch_)
        f.InfoObj.reset();
    parse("[F] [FP] [Date:yyyy]");
    EXPECT_FALSE(needsMetadata_);
    EXPECT_EQ(eval(0), "fixture " + ExtractFilePathW(fixture_) + " 2020");
    // File names and the batch time never read the document.
    EXPECT_EQ(batch_[0].InfoObj, nullptr);

    parse("[Title]");
    EXPECT_TRUE(needsMetadata_);
    EXPECT_EQ(eval(0), kTitle);
    ASSERT_NE(batch_[0].InfoObj, nullptr);
    EXPECT_TRUE(batch_[0].InfoObj->ReadOK);
    EXPECT_EQ(batch_[1].InfoObj, nullptr);
    // An object given by the caller is the one read.
    batch_[1].InfoObj = std::make_shared<TPDFInfoObj>(notPdf_, false);
    EXPECT_FALSE(batch_[1].InfoObj->Loaded);
    const TPDFInfoObj* given = batch_[1].InfoObj.get();
    EXPECT_EQ(eval(1), "");
    EXPECT_EQ(batch_[1].InfoObj.get(), given);
    EXPECT_TRUE(given->Loaded);
    EXPECT_FALSE(given->ReadOK);
}

TEST_F(RenameEval, Counters)
{
    const struct {
        QString expression;
        int64_t counterIndex;
        QString result;
    } cases[] = {
        {"[Counter:5|2|3|A]", 0, "005"},
        {"[Counter:5|2|3|A]", 1, "007"},
        {"[Counter:5|2|3|A]", 2, "009"},
        {"[Counter:4|1|0|R]", 0, "IV"},
        {"[Counter:255|1|4|H]", 0, "00FF"},
        {"[Counter:5|1|6|B]", 0, "000101"},
        {"[Counter:1|1|A]", 7, "7"}, // three parts: start 0, step 1
        // Zero padding goes after the sign.
        {"[Counter:-5|1|4|A]", 0, "-005"},
        {"[Counter:-255|1|5|H]", 0, "-00FF"},
        {"[Counter:-5|1|6|B]", 0, "-00101"},
        {"[Counter:-5|1|1|A]", 0, "-5"},
        // Roman numerals only from 1 to 3999.
        {"[Counter:3999|1|0|R]", 0, "MMMCMXCIX"},
        {"[Counter:2000000000|1|0|R]", 0, ""},
        {"[Counter:0|1|0|R]", 0, ""},
        {"[Counter:-4|1|0|R]", 0, ""},
        // Widths stop at 255.
        {"[Counter:1|1|999|A]", 0, QString(254, '0') + "1"},
        {"[Counter:1|1|100000|B]", 0, QString(254, '0') + "1"},
        // 64 bits.
        {"[Counter:4294967296|1|0|A]", 0, "4294967296"},
        {"[Counter:1|2|0|A]", 3000000000LL, "6000000001"},
        {"[Counter:-9223372036854775808|1|0|H]", 0, "-8000000000000000"},
        // A value outside 64 bits adds nothing.
        {"[Counter:9223372036854775807|1|0|A]", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression.toStdString() + " at " + std::to_string(c.counterIndex));
        EXPECT_EQ(evalNew(c.expression, 0, c.counterIndex), c.result);
    }
}

TEST_F(RenameEval, RunningCountersGoOnFromEvaluationToEvaluation)
{
    parse("[Counter:5|2|3|A]_[SetCase:U]([Counter:1|1|0|A])");
    EXPECT_EQ(eval(0), "005_1");
    EXPECT_EQ(eval(1), "007_2");
    EXPECT_EQ(eval(0), "009_3");
    // An index counts from the running value and leaves it where it is.
    EXPECT_EQ(eval(0, 0), "011_4");
    EXPECT_EQ(eval(0, 1), "013_5");
    EXPECT_EQ(eval(1), "011_4");
    EXPECT_EQ(eval(1), "013_5");
    // A new parse starts afresh.
    parse("[Counter:5|2|3|A]");
    EXPECT_EQ(eval(0), "005");
    // A running counter that passes 64 bits wraps instead of failing.
    parse("[Counter:9223372036854775807|1|0|A]");
    EXPECT_EQ(eval(0), "9223372036854775807");
    EXPECT_EQ(eval(0), "-9223372036854775808");
}

TEST_F(RenameEval, TextFunctions)
{
    const EvalCase cases[] = {
        {"[SetCase:C](hello world)", "Hello World", ""},
        {"[SetCase:S](HELLO WORLD)", "Hello world", ""},
        {"[SetCase:U](straße)", QString::fromUtf8("STRAßE"), ""}, // one character for one
        {"[SetCase:L](ÀB)", QString::fromUtf8("àb"), ""},
        {"[SetCase:X](abc)", "", ""},
        {"[Substr:2|3](abcdef)", "bcd", ""},
        {"[Substr:0|2](abcdef)", "ab", ""},
        {"[Substr:5|9](abcdef)", "ef", ""},
        {"[Substr:9|2](abcdef)", "", ""},
        {"[Substr:2|0](abcdef)", "", ""},
        {"[Split:-|1](a - b - c)", "b", ""},
        {"[Split:-|5](a-b)", "", ""},
        {"[Split:-|1](a--b)", "b", ""}, // empty parts are dropped
        {"[Split:,|1](x,x,y)", "x", ""}, // repeats are kept
        {"[ReplaceP:2|0|0|0|X](abcdef)", "Xcdef", ""},
        {"[ReplaceP:0|2|0|0|X](abcdef)", "abcdX", ""},
        {"[ReplaceP:0|0|2|3|X](abcdef)", "aXdef", ""},
        {"[ReplaceP:1|1|2|2|-](abcdef)", "--cde-", ""},
        {"[ReplaceP:9|9|9|12|X](abc)", "XX", ""},
        {"[ReplaceS:a|b](AaA)", "bbb", ""},
        {"[ReplaceS:a|b|cs](AaA)", "AbA", ""},
        {"[ReplaceS:cat|dog|wo](cat catalog Cat)", "dog catalog dog", ""},
        {"[ReplaceS:cat|dog|wo cs](cat catalog Cat)", "dog catalog Cat", ""},
        {"[ReplaceS:|x](abc)", "abc", ""},
        {"[SetCase:U](\\(x\\))", "\\(X\\)", ""},
        {"[SetCase:U]([Substr:1|3]([Title]))", QString::fromUtf8("ÜNÏ"), ""},
        {"[ReplaceS:/|-]([Subject])", "..-..-x", ""},
        // A date ignores an argument.
        {"[Date:yyyy](ignored)", "2020", "2020"},
        // Unbalanced parentheses drop the rest.
        {"a[SetCase:U](b", "a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        parse(c.expression);
        EXPECT_EQ(eval(0), c.forFixture);
        if (!c.forNotPdf.isEmpty())
            EXPECT_EQ(eval(1), c.forNotPdf);
    }
}

TEST_F(RenameEval, ResultsPastTheLimitFail)
{
    // Each level multiplies the text by ten: six levels reach 1,000,000
    // characters, seven would reach ten million.
    auto nested = [](int levels) {
        return QString("[ReplaceS:a|aaaaaaaaaa](").repeated(levels) + "a" + QString(")").repeated(levels);
    };
    parse(nested(6));
    const QString six = eval(0);
    EXPECT_EQ(six.size(), 1000000);
    EXPECT_EQ(six.count('a'), 1000000);
    parse(nested(7));
    EXPECT_EQ(eval(0), "<failed: expression result too long>");
    // Whole-word replacement is bounded the same way.
    parse("[ReplaceS:a|" + QString(200, 'b') + "|wo](" + QString("a ").repeated(6000) + ")");
    EXPECT_EQ(eval(0), "<failed: expression result too long>");
    // Joined texts count too.
    parse(QString(MaxRenameResultLength, 'x') + "[F]");
    EXPECT_EQ(eval(0), "<failed: expression result too long>");
    // The next evaluation starts clean.
    parse("[F]");
    EXPECT_EQ(eval(0), "fixture");
    EXPECT_TRUE(processor_->LastError.isEmpty());
}

// Script tags call their script's default function with the file as
// "BatchFile" and the field as "CurrentField"; a failing function gives the
// tag's failure marker.
TEST_F(RenameEval, ScriptTagsReadTheFileAndTheField)
{
    writeFunctionScriptCode({{"Upper", "function Upper() { return BatchFile.Metadata.Title.toUpperCase(); }"},
                             {"Field", "function Field() { return CurrentField.Name + '=' + CurrentField.Value; }"},
                             {"Throws", "function Throws() { throw new Error('bad'); }"}});
    scripts_ = LoadFunctionScriptsLists(QString());
    docinfo_test::Fixture second;
    second.info = "/Title (second one)";
    TBatchFileArray batch;
    FileListToBatchFiles({fixture_, docinfo_test::writeFixture("second.pdf", second.bytes()), notPdf_}, false, batch);
    batch_ = batch;
    processor_ = std::make_unique<TReplaceWithMetadata>(&batch_, scripts_.get());

    parse("[Upper:{}]");
    EXPECT_EQ(eval(0), kTitle.toUpper());
    EXPECT_EQ(eval(1), "SECOND ONE");
    // A file that is no PDF has no title: the script's read fails, and the
    // tag shows its failure marker rather than an empty title.
    EXPECT_EQ(eval(2), " Upper:failed ");
    EXPECT_EQ(eval(0), kTitle.toUpper());

    const struct {
        QString expression, fieldValue, result;
    } cases[] = {
        {"<[Field]>", "the value", "<FieldName=the value>"},
        {"[Field](arg [F])", "the value", "FieldName=arg fixture"},
        {"[Field:{\"a\":1}](x)", "", "FieldName={\"a\":1,\"params\":\"x\"}"},
        {"<[Throws]>", "", "< Throws:failed >"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        parse(c.expression);
        EXPECT_EQ(eval(0, -1, c.fieldValue), c.result);
    }
}

// An abort stops the site: the next evaluation calls through a new one and
// no element keeps a dispatch of the old.
TEST_F(RenameEval, AnAbortDropsCachedScriptObjects)
{
    parse("[MyFunc][MyFunc]");
    EXPECT_EQ(eval(0), "11");
    EXPECT_EQ(processor_->ScriptLoads(), 1);
    processor_->Abort();
    EXPECT_TRUE(processor_->Aborted);
    EXPECT_EQ(eval(0), "11");
    EXPECT_FALSE(processor_->Aborted);
    // Loaded again into the new site, once for both elements.
    EXPECT_EQ(processor_->ScriptLoads(), 2);
}

TEST_F(RenameEval, FileNameValuesCannotMakeFoldersOrParents)
{
    processor_->FileNameValues = true;
    const EvalCase cases[] = {
        {"[Subject]", ".. .. x", ""},
        {"<[Keywords]>", "<>", "<>"},
        {"[Creator]", " etc x", ""},
        {"[Producer]", "a b", ""},
        {"[Path]|[Ctl]|[Dots]", "a b c|a b c|", "a b c|a b c|"},
        {"[Date:dd/MM/yyyy]", "29 02 2020", "29 02 2020"},
        // The expression's own text keeps its folders and parents.
        {"../[Keywords]x/[F]", "../x/fixture", "../x/plain"},
        {"[FP]", ExtractFilePathW(fixture_), ExtractFilePathW(fixture_)},
        {"[Title]", kTitle, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        parse(c.expression);
        EXPECT_EQ(eval(0), c.forFixture);
        if (!c.forNotPdf.isEmpty())
            EXPECT_EQ(eval(1), c.forNotPdf);
    }
    // Without it values are as the document holds them.
    processor_->FileNameValues = false;
    EXPECT_EQ(evalNew("[Subject]|[Keywords]|[Path]"), "../../x|..|a/b\\c");
}

// The renamer's processor under a task thread: each queued task evaluates
// the processor's own elements, script tags included, and its completion
// arrives on this thread with the result.
TEST_F(RenameEval, QueuedTasksRunOnTheProcessorThread)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    auto processor = std::make_unique<TReplaceWithMetadata>(&batch_, scripts_.get());
    ParseRenameExpression("[F]-[MyFunc]", scripts_.get(), processor->Elements, needsMetadata_, MetadataFields(),
                          nullptr);
    TRunScriptProcessorThread thread(std::move(processor));
    QStringList done;
    for (int file : {1, 0, 1}) {
        auto task = std::make_shared<TReplaceWithMetadataTask>();
        task->FileIndex = file;
        task->OnDone = [&done](TCustomScriptProcessorTask* t) {
            done.append(static_cast<TReplaceWithMetadataTask*>(t)->ResultText);
        };
        thread.AddTask(task);
    }
    while (done.size() < 3)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(done, (QStringList{"plain-1", "fixture-1", "plain-1"}));
}

TEST_F(RenameEval, TasksAndBadIndexes)
{
    parse("unused");
    ParseRenameExpression("[F] [Date:yyyy]", nullptr, processor_->Elements, needsMetadata_, MetadataFields(),
                          nullptr);
    TReplaceWithMetadataTask task;
    task.FileIndex = 1;
    task.BatchTime = dateTime(1999, 1, 1, 0, 0, 0);
    task.ResultText = "Failed";
    EXPECT_TRUE(processor_->ExecuteTask(task));
    EXPECT_EQ(task.ResultText, "plain 1999");
    EXPECT_EQ(processor_->BatchTime, task.BatchTime);

    task.FileIndex = 2;
    task.ResultText = "Failed";
    EXPECT_FALSE(processor_->ExecuteTask(task));
    EXPECT_EQ(task.ResultText, "Failed");
    EXPECT_EQ(eval(-1), "<failed: no batch file -1>");
}

TEST_F(RenameEval, NumbersIgnoreTheLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    EXPECT_EQ(evalNew("[Version] [Counter:1234567|1|0|A] [NP] [Creation Date]"), "1.6 1234567 1 2021-05-13 14:30:00");
}
