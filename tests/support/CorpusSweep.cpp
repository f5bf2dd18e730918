/*
 * Chooses the corpus files a sweep visits and the least count it must reach, both switched by one
 * environment variable. Names come from the folder in a full run and from the subset list
 * otherwise; the path variant only puts the folder in front of them. The variable is read anew on
 * each call, so it must not change between choosing files and checking the floor.
 */
#include "CorpusSweep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tessivo::test {

bool fullCorpusRun()
{
    const QByteArray v = qgetenv("TESSIVO_FULL_CORPUS");
    return !v.isEmpty() && v != "0";
}

QString corpusSubsetListPath()
{
    return QStringLiteral(TESSIVO_SOURCE_DIR "/tests/corpus-subset.txt");
}

QStringList corpusSubsetNames()
{
    QFile f(corpusSubsetListPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Everything from the first # is cut: "a.pdf  # note" gives "a.pdf", and a line that is
        // only a comment becomes empty and is dropped.
        const qsizetype comment = line.indexOf('#');
        const QByteArray name = (comment < 0 ? line : line.left(comment)).trimmed();
        if (!name.isEmpty())
            names << QString::fromUtf8(name);
    }
    return names;
}

QStringList corpusSweepFiles(const QStringList& nameFilters)
{
    const QString dir = qpdfCorpusDir();
    // An empty path would make QDir list the current directory.
    if (dir.isEmpty())
        return {};
    if (fullCorpusRun())
        return QDir(dir).entryList(nameFilters, QDir::Files, QDir::Name);
    QStringList names;
    for (const QString& name : corpusSubsetNames())
        if (QDir::match(nameFilters, name) && QFileInfo(dir + "/" + name).isFile())
            names << name;
    // The order of the folder's listing, so that both runs visit (and shard)
    // the files alike.
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring duplicates, so it relies on the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QStringList corpusSweepPaths(const QStringList& nameFilters)
{
    const QString dir = qpdfCorpusDir();
    QStringList paths;
    for (const QString& name : corpusSweepFiles(nameFilters))
        paths << dir + "/" + name;
    return paths;
}

int corpusSweepFloor(int whole, int part)
{
    return fullCorpusRun() ? whole : part;
}

ProcessResult qpdfCheckOfCorpusFile(const QString& path, const QString& password)
{
    QStringList args{"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    return oracleAnswer("qpdf", args << path, path);
}

} // namespace tessivo::test
