// The reader's text search and copy against pdftotext on one 500-page
// document of dense text: the time to the first hit and to the end of a
// search for a common word beside `pdftotext f.pdf - | grep -c WORD`, and
// select all with the copy of the whole text beside `pdftotext -raw`. While
// the search runs, the window thread asks for the count, the page and the
// newest hit every millisecond, as the find bar's poll does; the longest
// of those asks is the longest the window thread was held.
//
//   bench_reader_search [--repeat N] [--pages N] [--word W] [TEXTFILE]
//   bench_reader_search --search FILE WORD   (a process of ours; one JSON line)
//   bench_reader_search --copy FILE          (a process of ours; one JSON line)
//
// Each figure is the median of the passes (3 by default); ours and
// pdftotext take turns, each a process of its own.

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

int runOurs(int argc, char** argv, const QString& mode, const QString& file, const QString& word)
{
    QGuiApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    bench::TBenchDocuments session;
    TReaderDocuments& documents = session.Documents;
    QElapsedTimer clock;
    clock.start();
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(bench::openSettled(documents, file));
    if (!handler)
        return 2;
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    QJsonObject result{{"openMs", openMs}, {"pages", handler->GetPageCount()}};
    if (mode == QStringLiteral("search")) {
        clock.restart();
        handler->StartSearch(word, false, false);
        double firstMs = -1, longestAskMs = 0;
        QElapsedTimer ask;
        while (true) {
            ask.start();
            const int count = handler->SearchResultCount();
            handler->SearchedPages();
            TPDFSearchResult newest;
            if (count > 0)
                handler->GetSearchResult(count - 1, newest);
            const bool finished = handler->SearchFinished();
            longestAskMs = std::max(longestAskMs, double(ask.nsecsElapsed()) / 1e6);
            if (count > 0 && firstMs < 0)
                firstMs = double(clock.nsecsElapsed()) / 1e6;
            if (finished)
                break;
            QThread::usleep(1000);
        }
        result.insert(QStringLiteral("searchMs"), double(clock.nsecsElapsed()) / 1e6);
        result.insert(QStringLiteral("firstMs"), firstMs);
        result.insert(QStringLiteral("longestAskMs"), longestAskMs);
        result.insert(QStringLiteral("count"), handler->SearchResultCount());
    } else {
        clock.restart();
        handler->SelectAll();
        QString text;
        handler->GetSelectedText(0, 0, text);
        result.insert(QStringLiteral("copyMs"), double(clock.nsecsElapsed()) / 1e6);
        result.insert(QStringLiteral("chars"), int(text.size()));
    }
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

QJsonObject oursOnce(const QStringList& args)
{
    const QByteArray out = bench::toolOutput(QStringList{QCoreApplication::applicationFilePath()} + args);
    return QJsonDocument::fromJson(out).object();
}

double timedShell(const QString& script)
{
    const bench::TimedRun run = bench::runTimed({QStringLiteral("sh"), QStringLiteral("-c"), script}, 600000);
    return run.ok ? run.wallMs : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() == 3 && args[0] == QStringLiteral("--search"))
        return runOurs(argc, argv, QStringLiteral("search"), args[1], args[2]);
    if (args.size() == 2 && args[0] == QStringLiteral("--copy"))
        return runOurs(argc, argv, QStringLiteral("copy"), args[1], QString());
    QCoreApplication app(argc, argv);
    const int repeat = bench::takeRepeat(args, 3);
    const int pages = bench::takeIntOption(args, "--pages", 500);
    QString word = QStringLiteral("the");
    if (const qsizetype at = args.indexOf(QStringLiteral("--word")); at >= 0 && at + 1 < args.size()) {
        word = args[at + 1];
        args.remove(at, 2);
    }
    const QString textFile = args.value(0, QStringLiteral("/usr/share/common-licenses/GPL-3"));
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("text.pdf"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bench::textPdf(textFile, pages)) < 0)
            return 2;
    }
    const QString quoted = QStringLiteral("'%1'").arg(file);
    const QString rawOut = QDir(folder.path()).filePath(QStringLiteral("raw.txt"));
    std::vector<double> first, search, grep, copy, raw, ask;
    int count = 0, grepCount = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto ours = [&] {
            const QJsonObject s = oursOnce({QStringLiteral("--search"), file, word});
            first.push_back(s.value(QStringLiteral("firstMs")).toDouble());
            search.push_back(s.value(QStringLiteral("searchMs")).toDouble());
            ask.push_back(s.value(QStringLiteral("longestAskMs")).toDouble());
            count = s.value(QStringLiteral("count")).toInt();
            copy.push_back(oursOnce({QStringLiteral("--copy"), file}).value(QStringLiteral("copyMs")).toDouble());
        };
        const auto theirs = [&] {
            grep.push_back(timedShell(QStringLiteral("pdftotext %1 - | grep -o -i -- '%2' | wc -l").arg(quoted, word)));
            raw.push_back(timedShell(QStringLiteral("pdftotext -raw %1 '%2'").arg(quoted, rawOut)));
        };
        if (run % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    }
    grepCount = bench::toolOutput({QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("pdftotext %1 - | grep -o -i -- '%2' | wc -l").arg(quoted, word)})
                    .trimmed()
                    .toInt();
    std::printf("%d pages, \"%s\": %d hits (pdftotext and grep: %d); medians of %d passes\n", pages,
                qPrintable(word), count, grepCount, repeat);
    std::printf("| | ours | pdftotext | ratio |\n|---|---|---|---|\n");
    std::printf("| search, whole document (ours: open not counted) | %.1f ms | %.1f ms | %.2f |\n",
                bench::median(search), bench::median(grep), bench::median(search) / bench::median(grep));
    std::printf("| select all and copy | %.1f ms | %.1f ms | %.2f |\n", bench::median(copy), bench::median(raw),
                bench::median(copy) / bench::median(raw));
    std::printf("first hit: %.1f ms; longest poll on the window thread while searching: %.3f ms\n",
                bench::median(first), *std::max_element(ask.begin(), ask.end()));
    return 0;
}
