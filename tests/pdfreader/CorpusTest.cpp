// The reader against qpdf over the corpus, and every corpus file (well-formed,
// damaged and hostile) opened under the sanitizers with a time bound.

#include "CorpusSweep.h"
#include "InfoPathRun.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

// qpdf --check passes and the file is not encrypted: the files we compare on.
struct QpdfCheck {
    bool clean = false;
    QByteArray xref;
    QByteArray npages;
};

QpdfCheck qpdfCheck(const QString& path)
{
    QpdfCheck c;
    const ProcessResult r = runProcess("qpdf", {"--check", "--show-npages", "--show-xref", path}, 120000);
    if (r.exitCode != 0 || r.crashed || !r.out.contains("\nFile is not encrypted\n"))
        return c;
    c.clean = true;
    {
        const QList<QByteArray> lines = r.out.split('\n');
        for (const QByteArray& l : lines) {
            if (QRegularExpression("^\\d+/\\d+: ").match(QString::fromLatin1(l)).hasMatch())
                c.xref += l + "\n";
            else if (!l.isEmpty() && QRegularExpression("^\\d+$").match(QString::fromLatin1(l)).hasMatch())
                c.npages = l;
        }
    }
    return c;
}

// Page objects in qpdf's own page list (its walk of the tree).
int qpdfPageListSize(const QString& path)
{
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=pages", path});
    return QJsonDocument::fromJson(r.out).object().value("pages").toArray().size();
}

const QStringList kNamed = {"hybrid-xref.pdf", "good8.pdf",            "good17.pdf",
                            "good18.pdf",      "incremental-3.pdf",    "gen1.pdf",
                            "delete-and-reuse.pdf", "indirect-filter.pdf", "lin0.pdf"};

TEST(CorpusAgainstQpdf, XrefAndPageCountMatch)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    int compared = 0;
    QStringList named = kNamed;
    for (const QString& path : corpusSweepPaths()) {
        const QpdfCheck q = qpdfCheck(path);
        if (!q.clean)
            continue;
        ++compared;
        named.removeAll(QFileInfo(path).fileName());
        SCOPED_TRACE(path.toStdString());
        TPDFFile f;
        ASSERT_EQ(f.Open(path), TPDFOpenStatus::Ok);
        EXPECT_EQ(FormatXrefListing(f.Document()).toStdString(), q.xref.toStdString());
        TPDFCatalog cat;
        ReadPageTree(f.Document(), cat);
        const QByteArray ours = QByteArray::number(cat.PagesInfo.Found);
        if (ours != q.npages) {
            // qpdf prints the root's /Count; where that disagrees with the
            // leaves of the tree, its own page list is the figure to meet.
            EXPECT_EQ(cat.PagesInfo.Found, qpdfPageListSize(path)) << "qpdf --show-npages " << q.npages.constData();
        }
    }
    EXPECT_TRUE(named.isEmpty()) << "named files not compared: " << named.join(", ").toStdString();
    EXPECT_GT(compared, corpusSweepFloor(400, 55));
}

// qpdf's cross-reference listing and page count of a file it reads without
// a warning.
bool qpdfXrefListing(const QString& path, QpdfCheck& q)
{
    const ProcessResult r = runProcess("qpdf", {"--show-npages", "--show-xref", path}, 120000);
    if (r.exitCode != 0 || r.crashed)
        return false;
    QList<QByteArray> lines = r.out.split('\n');
    q.npages = lines.value(0);
    q.xref = r.out.mid(q.npages.size() + 1);
    return true;
}

// The document-information path against qpdf on the unencrypted files whose
// chain holds several cross-reference stream sections: every entry the path
// decoded is one qpdf lists, the catalog and the page tree root are among
// them, and the page count taken from the page tree root's text is qpdf's.
// None of these files has an update of the metadata writer's form.
TEST(CorpusAgainstQpdf, DocumentInfoPathOnCrossReferenceStreamChains)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    int files = 0, partial = 0;
    for (const QString& path : corpusSweepPaths()) {
        {
            TPDFFile full;
            if (full.Open(path) != TPDFOpenStatus::Ok || full.Document().Encrypted || full.Document().ClassicXref ||
                full.Document().XrefBook->XrefStreams.size() < 2)
                continue;
        }
        QpdfCheck q;
        if (!qpdfXrefListing(path, q))
            continue;
        SCOPED_TRACE(path.toStdString());
        ++files;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TPDFStruct doc;
        InfoPathRun run;
        ASSERT_TRUE(RunInfoPath(doc, file, run));
        EXPECT_FALSE(run.classic);
        EXPECT_EQ(run.infoOnlyPrev, -1);
        EXPECT_TRUE(run.trailer.startsWith("<<") && run.trailer.contains("/Root"));
        EXPECT_FALSE(run.root.isEmpty());
        EXPECT_FALSE(run.pages.isEmpty());
        EXPECT_EQ(doc.Trailer.Info.Number != 0, !run.info.isEmpty());

        const QList<QByteArray> theirs = q.xref.split('\n');
        const QByteArray ours = FormatXrefListing(doc);
        for (const QByteArray& line : ours.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(theirs.contains(line)) << line.constData();
            }
        }
        for (const int number : {doc.Trailer.Root.Number, doc.Pages.Number}) {
            const QByteArray head = QByteArray::number(number) + "/";
            EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(), [&](const QByteArray& l) {
                return l.startsWith(head) && ours.contains(l);
            })) << "object " << number;
        }
        if (ours.count('\n') < q.xref.count('\n'))
            ++partial; // the walk stopped before the oldest section
        EXPECT_EQ(QByteArray::number(doc.PageCount), q.npages);
    }
    EXPECT_GE(files, corpusSweepFloor(8, 6));
    std::printf("%d files, %d read only in part\n", files, partial);
}

// The table entry of (number, generation); false where it does not lead to
// that object's head (a cross-reference stream listed at another object's
// offset, which qpdf knows from parsing the chain, not from the table).
bool entryFor(TPDFStruct& d, int number, int generation, TXrefObj& entry)
{
    if (number <= 0 || size_t(number) >= d.Xref.size())
        return false;
    entry = d.Xref[size_t(number)];
    if (d.XrefBook->Generation[size_t(number)] != generation) {
        entry = TXrefObj{};
        for (const auto& g : d.XrefBook->OtherGenerations)
            if (g.Number == number && g.Generation == generation)
                entry = g.Entry;
    }
    int32_t n = 0, g = 0;
    return entry.First > 0 && entry.Second < 0 && ReadObjectHeadAt(d.Stream, entry.First, n, g) && n == number;
}

TEST(CorpusAgainstQpdf, StreamsDecodeToTheSameBytes)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    int files = 0, streams = 0;
    for (const QString& path : corpusSweepPaths()) {
        // One run gives every stream, decoded by the filters of our table; it
        // decodes them all, so a run without warnings is a clean file.
        const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=encrypt",
                                                    "--json-stream-data=inline", "--decode-level=specialized", path});
        if (r.exitCode != 0 || r.crashed)
            continue;
        const QJsonObject json = QJsonDocument::fromJson(r.out).object();
        if (json.value("encrypt").toObject().value("encrypted").toBool(true))
            continue;
        const QJsonArray top = json.value("qpdf").toArray();
        if (top.size() < 2)
            continue;
        SCOPED_TRACE(path.toStdString());
        ++files;
        TPDFFile f;
        ASSERT_EQ(f.Open(path), TPDFOpenStatus::Ok);
        const QJsonObject objects = top.at(1).toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject stream = it.value().toObject().value("stream").toObject();
            if (stream.isEmpty() || stream.value("dict").toObject().contains("/Filter"))
                continue; // not a stream, or qpdf left it encoded
            const int number = it.key().section(':', 1).section(' ', 0, 0).toInt();
            const int generation = it.key().section(' ', 1, 1).toInt();
            TXrefObj entry;
            if (!entryFor(f.Document(), number, generation, entry))
                continue;
            // /Colors 536870913: past the limits record, refused rather than sized.
            if (QFileInfo(path).fileName() == "issue-1688b.pdf" && number == 4)
                continue;
            TBigByteArray data;
            TFilterStatus st;
            GetStreamDataAt(f.Document(), number, entry, data, false, &st);
            EXPECT_EQ(int(st), int(TFilterStatus::Ok)) << "object " << number;
            const QByteArray want = QByteArray::fromBase64(stream.value("data").toString().toLatin1());
            EXPECT_TRUE(data == want) << "object " << number << ": " << data.size() << " bytes, qpdf "
                                      << want.size();
            ++streams;
        }
    }
    EXPECT_GT(files, corpusSweepFloor(400, 65));
    EXPECT_GT(streams, 1000);
}

// Opens one file and reads all of it; the exit code of the child says how
// it went: 10 read, 11 refused cleanly. The bound is processor time, so a
// loaded machine cannot fail a file that reads in time; a wall-clock alarm
// far above it still ends a child that blocks.
[[noreturn]] void readAllInChild(const QString& path)
{
    const rlimit cpu{30, 31};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(600);
    TPDFLimits limits;
    limits.MaxDecodedLength = 64 << 20;
    TPDFFile f;
    if (f.Open(path, nullptr, limits) != TPDFOpenStatus::Ok)
        _exit(11);
    TPDFStruct& d = f.Document();
    TPDFCatalog cat;
    ReadPageTree(d, cat);
    for (size_t n = 1; n < d.Xref.size(); ++n) {
        if (d.Xref[n].First == 0)
            continue;
        QByteArray text;
        GetObjectText(d, int32_t(n), text);
        TBigByteArray data;
        ReadStreamData(d, int32_t(n), data);
    }
    _exit(10);
}

TEST(CorpusHostileFiles, EveryFileOpensOrIsRefusedWithinTheTimeBound)
{
    TESSIVO_REQUIRE_CORPUS();
    QStringList files = corpusSweepPaths();
    const QDir fuzz(corpusDir() + "/fuzz/pdf");
    for (const QString& name : fuzz.entryList({"*.fuzz"}, QDir::Files, QDir::Name))
        files << fuzz.filePath(name);
    int read = 0, refused = 0;
    QStringList failures;
    for (const QString& path : files) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            readAllInChild(path);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 10)
            ++read;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 11)
            ++refused;
        else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGALRM))
            failures << QFileInfo(path).fileName() + " (time bound passed)";
        else
            failures << QFileInfo(path).fileName() + " (status " + QString::number(status) + ")";
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    EXPECT_GT(read, corpusSweepFloor(500, 95));
    std::printf("read %d files, refused %d\n", read, refused);
}

} // namespace
