// The search index's queries as the program runs them: in one process with
// the index open, as the browser, the reader's search and the query threads
// do. Reads one user query a line on standard input and prints, for each, a
// JSON line {"query","rows","ms":[...]}: the time of each repeat (the query
// and every row's path read), and the files found.
//
//   bench_index_query [--repeat N] [--paths] < queries.txt
//
// The index is the one of TESSIVO_CONFIG_ROOT's data folder.

#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>

using namespace tessivo::searchindex;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int repeat = 5;
    bool paths = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--paths"))
            paths = true;
    }
    try {
        TSearchCatalogManager manager;
        QTextStream in(stdin);
        QString line;
        while (in.readLineInto(&line)) {
            if (line.trimmed().isEmpty())
                continue;
            QJsonArray times;
            QJsonArray found;
            int64_t rows = 0;
            for (int r = 0; r < repeat; ++r) {
                QElapsedTimer clock;
                clock.start();
                TIndexQuery q;
                q.Columns = QStringList{QStringLiteral("System.ItemPathDisplay")};
                q.UserQuery = line;
                std::unique_ptr<TIndexRecordset> set;
                rows = 0;
                QStringList names;
                if (manager.ExecuteUserQuery(q, set)) {
                    for (set->MoveFirst(); !set->Eof(); set->MoveNext(), ++rows)
                        names << set->Fields(0).toString();
                } else if (!manager.LastError().isEmpty()) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(line), qPrintable(manager.LastError()));
                    return 1;
                }
                times.append(double(clock.nsecsElapsed()) / 1e6);
                if (paths && r == 0)
                    found = QJsonArray::fromStringList(names);
            }
            QJsonObject out{{"query", line}, {"rows", double(rows)}, {"ms", times}};
            if (paths)
                out.insert("paths", found);
            std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
        }
    } catch (const ESearchIndexError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Reason()));
        return 1;
    }
    return 0;
}
