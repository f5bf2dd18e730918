// The command-line exports with the real program: tessivo-host calls an
// export of a copy of the library beside the program, which runs the job
// without a window ("-s") and ends; the outputs are judged by qpdf and
// pdftotext, the export's answer by the program's exit code.

#include "ProgramExportsFixture.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

// Page i carries the text prefix + i, so "A" with 3 pages gives A1, A2, A3. The labels let a test
// read from an output which source page went where.
QString labelled(const QString& dir, const QString& leaf, const QByteArray& prefix, int pages)
{
    PdfSpec spec;
    for (int i = 1; i <= pages; ++i) {
        PageSpec p;
        p.Text = prefix + QByteArray::number(i);
        spec.Pages.push_back(p);
    }
    return writePdf(dir, leaf, spec);
}

class ExportsWithProgram : public ProgramExportsFixture {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before any file is written.
        ProgramExportsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        labelled(docs, "a.pdf", "A", 3);
        labelled(docs, "b.pdf", "B", 2);
    }

    static int npages(const QString& file)
    {
        // When qpdf fails the answer is -1, which can't equal an expected number of pages.
        const ProcessResult r = runProcess("qpdf", {"--show-npages", file});
        return r.exitCode == 0 ? r.out.trimmed().toInt() : -1;
    }

};

TEST_F(ExportsWithProgram, MergeSplitInsertAndDeleteWriteTheirOutputs)
{
    const QString D = docs + '/';
    // Insert point 1 puts b.pdf behind the first page: A1, B1, B2, A2, A3. Deleting page 2 leaves
    // A1 and A3. Split has no expected names and is judged by its labels instead.
    const struct {
        const char* name;
        QString commandLine;
        QMap<QString, QStringList> outputs; // leaf in out -> page labels
    } cases[] = {
        {"Merge", "-s filename=" + out + "/m.pdf " + D + "a.pdf;" + D + "b.pdf",
         {{"m.pdf", {"A1", "A2", "A3", "B1", "B2"}}}},
        {"Split", "-s splitrules=1;2-3 \"outputpath=" + out + "/\" " + D + "a.pdf", {}},
        {"Insert", "-s FilesToInsertAppend=" + D + "b.pdf InsertPoint=1 OutputPath=" + out + "/ " + D + "a.pdf",
         {{"a.pdf", {"A1", "B1", "B2", "A2", "A3"}}}},
        {"Delete", "-s PagesToDelete=2 OutputPath=" + out + "/ " + D + "a.pdf", {{"a.pdf", {"A1", "A3"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commandLine.toStdString());
        // Insert and Delete both write an a.pdf, so each case starts with an empty output folder.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        ProcessResult process;
        EXPECT_EQ(exportRun(c.name, c.commandLine, &process), 1) << process.err.toStdString();
        const QStringList written = leaves(out);
        if (std::string(c.name) == "Split") {
            // Every page of the source once, in order, over the parts.
            QStringList labels;
            // The labels are joined in the order of the file list, so that order has to follow the
            // pages. The rules "1;2-3" give two parts, A1 and A2 with A3.
            for (const QString& leaf : written)
                labels += allPageTexts(out + '/' + leaf);
            EXPECT_EQ(labels, QStringList({"A1", "A2", "A3"})) << written.join(' ').toStdString();
            EXPECT_EQ(written.size(), 2);
        } else {
            // The whole list is compared, so a file too many fails as well as a missing one.
            EXPECT_EQ(written, c.outputs.keys());
        }
        for (const QString& leaf : written) {
            QByteArray why;
            EXPECT_TRUE(qpdfClean(out + '/' + leaf, &why)) << leaf.toStdString() << why.toStdString();
            const auto it = c.outputs.find(leaf);
            if (it == c.outputs.end())
                continue;
            EXPECT_EQ(npages(out + '/' + leaf), it->size());
            EXPECT_EQ(allPageTexts(out + '/' + leaf), *it);
        }
        // The sources stay as they were.
        EXPECT_EQ(allPageTexts(D + "a.pdf"), QStringList({"A1", "A2", "A3"}));
    }
}

TEST_F(ExportsWithProgram, TheProgramsFailureAnswersZero)
{
    // The first 40 bytes keep the start of the file but lose the cross-reference table and trailer
    // at its end.
    ASSERT_TRUE(writeFileBytes(docs + "/bad.pdf", readFileBytes(docs + "/a.pdf").left(40)));
    ProcessResult process;
    // Two numbers are at play: the export answers 0 for failure, while the program it ran ended
    // with exit code 1, which is named on the error output.
    EXPECT_EQ(exportRun("Split", "-s splitrules=1 outputpath=" + out + "/ " + docs + "/bad.pdf", &process), 0);
    EXPECT_TRUE(process.err.contains("bad.pdf")) << process.err.toStdString();
    EXPECT_TRUE(process.err.contains("exit code 1")) << process.err.toStdString();
    EXPECT_TRUE(leaves(out).isEmpty());
}

} // namespace
