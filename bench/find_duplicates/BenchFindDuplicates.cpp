// The duplicate finder's search over a tree of PDF files, criterion Size
// with the content refinement (folder scan, each file's information read,
// grouping, CRC-32 and byte comparison), beside `fdupes -r -q` and
// `jdupes -r -q` over the same tree, each a process of its own, taking
// turns, the tree read once before any is timed (warm cache). The groups of
// all three are compared.
//
//   bench_find_duplicates --make DIR [--count N]   a tree of N PDF files:
//       copies, same-size near copies and files of their own
//   bench_find_duplicates [--repeat N] DIR         the timed runs
//   bench_find_duplicates --ours DIR [--csv OUT]   one run of ours, the
//       groups printed as fdupes prints them; with --csv also exported as
//       the window's "Export to CSV" writes them
//
// The export is timed beside `rmlint -T df -o csv:OUT DIR` (search and CSV
// together); the window's own export of the groups is timed alone.

#include "../support/BenchSupport.h"

#include "pdf/content/docinfo/PDFInfoObj.h"
#include "core/files/SafeOutput.h"
#include "tools/duplicates/DuplicateCriteria.h"
#include "tools/duplicates/DuplicatesCSV.h"
#include "tools/duplicates/FolderScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>
#include <set>

using namespace tessivo;

namespace {

// A one-page PDF whose Info dictionary holds the title, and padding of
// deterministic bytes in a stream: its size is set by padding alone.
QByteArray pdf(const QByteArray& title, int padding, uint32_t seed)
{
    QByteArray body;
    QList<qsizetype> offsets;
    body += "%PDF-1.4\n";
    auto obj = [&](const QByteArray& text) {
        offsets << body.size();
        body += QByteArray::number(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
    obj("<< /Title (" + title + ") /CreationDate (D:20210513143000Z) >>");
    QByteArray data(padding, Qt::Uninitialized);
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = char('a' + (seed >> 16) % 26);
    }
    obj("<< /Length " + QByteArray::number(padding + 4) + " >>\nstream\n% " + data + "\n\nendstream");
    const qsizetype xref = body.size();
    body += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        body += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    body += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

int make(const QString& dir, int count)
{
    // Per four files: one of its own, a copy of it elsewhere, a near copy
    // (same size, another title of the same length), and a file of its own
    // of another size.
    for (int i = 0; i < count; ++i) {
        const int set = i / 4, kind = i % 4;
        const int size = 2000 + (set % 97) * 1500;
        QByteArray bytes;
        switch (kind) {
        case 0:
        case 1: bytes = pdf("Set " + QByteArray::number(set).rightJustified(6, '0') + " A", size, uint32_t(set)); break;
        case 2: bytes = pdf("Set " + QByteArray::number(set).rightJustified(6, '0') + " B", size, uint32_t(set)); break;
        default: bytes = pdf("Own " + QByteArray::number(i).rightJustified(8, '0'), size + 7, uint32_t(i)); break;
        }
        const QString folder = QStringLiteral("%1/d%2/e%3").arg(dir).arg(i % 20).arg((i / 20) % 50);
        QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.pdf").arg(folder).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    return 0;
}

// The groups as the window exports them: its columns for the criterion
// Size (the name, Size, then every other field).
bool exportCSV(const std::vector<TFileGroup>& groups, const QString& out)
{
    std::vector<int32_t> columns{ciFilename, ciSize, ciFilePath};
    for (int32_t id = ciDate; id <= ciSecurity; ++id)
        if (id != ciSize)
            columns.push_back(id);
    QStringList header{QStringLiteral("Duplicates group")};
    for (int32_t id : columns)
        header << GetCriterionCaption(id);
    std::vector<QStringList> rows;
    for (size_t g = 0; g < groups.size(); ++g)
        for (TFileItem* item : groups[g]) {
            QStringList row{QStringLiteral("Group %1").arg(g)};
            for (int32_t id : columns)
                row << GetCriterionText(*item, id, id == ciSize ? 0 : -1);
            rows.push_back(row);
        }
    return WriteFileSafely(out, DuplicatesCSVBytes(header, rows, CSVListSeparator()));
}

int ours(const QString& dir, const QString& csv)
{
    // Phase times on standard error: where our time goes.
    QElapsedTimer clock;
    clock.start();
    auto phase = [&clock](const char* name) {
        std::fprintf(stderr, "%s %.1f ms\n", name, double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
    };
    std::set<TFileIdentity> seen;
    QStringList names;
    ScanFolderFiles(dir, seen, names);
    phase("scan");
    std::vector<std::unique_ptr<TFileItem>> owned;
    std::vector<TFileItem*> items;
    for (const QString& n : names) {
        owned.push_back(std::make_unique<TFileItem>(TBatchFile{n, nullptr}));
        owned.back()->Info(); // the window reads every file's information first
        items.push_back(owned.back().get());
    }
    phase("information");
    std::vector<TFileGroup> groups = FindDuplicateGroups(items, {{ciSize, QString()}}, {});
    phase("grouping");
    RefineGroupsByCRC(groups, {});
    phase("refinement");
    if (!csv.isEmpty()) {
        if (!exportCSV(groups, csv)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(csv));
            return 1;
        }
        phase("export");
        return 0;
    }
    for (const TFileGroup& g : groups) {
        for (TFileItem* item : g)
            std::printf("%s\n", item->Entry.FileName.toUtf8().constData());
        std::printf("\n");
    }
    return 0;
}

std::set<std::set<QByteArray>> groupsOf(const QByteArray& out)
{
    std::set<std::set<QByteArray>> groups;
    std::set<QByteArray> current;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) {
            if (!current.empty())
                groups.insert(current);
            current.clear();
        } else {
            current.insert(line);
        }
    }
    if (!current.empty())
        groups.insert(current);
    return groups;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--make" && args.size() >= 2) {
        QStringList rest = args.mid(2);
        return make(args[1], bench::takeIntOption(rest, "--count", 20000));
    }
    if (args.value(0) == "--ours" && args.size() >= 2)
        return ours(args[1], args.value(2) == "--csv" ? args.value(3) : QString());
    const int repeat = bench::takeRepeat(args, 3);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_find_duplicates [--make DIR [--count N]] [--repeat N] DIR\n");
        return 2;
    }
    const QString dir = args[0];
    const QString self = QCoreApplication::applicationFilePath();
    // The tree read once, untimed; and the three answers compared.
    const auto mine = groupsOf(bench::toolOutput({self, "--ours", dir}));
    const auto fdupes = groupsOf(bench::toolOutput({"fdupes", "-r", "-q", dir}));
    const auto jdupes = groupsOf(bench::toolOutput({"jdupes", "-r", "-q", dir}));
    std::printf("groups: ours %zu, fdupes %zu, jdupes %zu\n", mine.size(), fdupes.size(), jdupes.size());
    if (mine != fdupes || mine != jdupes) {
        std::fprintf(stderr, "the groups differ\n");
        return 1;
    }
    for (const char* peer : {"fdupes", "jdupes"}) {
        bench::printPairHeader(peer);
        bench::printPairRow("criterion Size with the refinement", [&](bool o, int) {
            return o ? QStringList{self, "--ours", dir} : QStringList{peer, "-r", "-q", dir};
        }, repeat);
    }
    // Search and export together beside rmlint's duplicate search with its
    // CSV output, each writing beside the tree.
    const QString csvOurs = dir + ".ours.csv";
    const QString csvPeer = dir + ".rmlint.csv";
    bench::printPairHeader("rmlint");
    bench::printPairRow("criterion Size, refinement and CSV export", [&](bool o, int) {
        return o ? QStringList{self, "--ours", dir, "--csv", csvOurs}
                 : QStringList{"rmlint", "-T", "df", "-o", "csv:" + csvPeer, dir};
    }, repeat);
    QFile::remove(csvOurs);
    QFile::remove(csvPeer);
    return 0;
}
