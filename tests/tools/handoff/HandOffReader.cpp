// tessivo-handoff-reader VERB [EDITFLAG] SIZE NAME
//
// Reads a tool job's parameter block with the verb's loader, as the
// program's dispatch does, and signals the writer. When TESSIVO_HANDOFF_DUMP
// names a file, the fields that tell jobs apart are written there. Exit 0
// when the block was read; 1 with one line on standard error when it cannot
// be opened; 2 on a usage error.

#include "core/params/ToolConfigLoaders.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace tessivo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: tessivo-handoff-reader VERB [EDITFLAG] SIZE NAME\n");
        return 2;
    }
    const QString verb = args[0];
    const QString name = args.last();
    const std::int32_t size = args[args.size() - 2].toInt();

    QStringList dump;
    bool ok = false;
    if (verb == "MixTools") {
        TMixToolsCfg cfg;
        ok = ReadMixToolsCfg(name, size, cfg);
        dump << "files " + SplitFileListText(cfg.Files).join('|') << "text3 " + cfg.Text3
             << "strings1 " + QString::fromLatin1(cfg.Strings1)
             << "operation " + QString::number(cfg.Options3.Operation)
             << "permitted " + QString::number(cfg.Permitted);
    } else if (verb == "MyScripts") {
        TMyScriptsCfg cfg;
        TBatchFileArray batch;
        ok = ReadMyScriptsCfg(name, size, cfg, batch);
        dump << "files " + BatchFileNames(batch).join('|') << "script " + QString::fromLatin1(cfg.ScriptName);
    } else if (verb == "FindDpl") {
        TBatchFileArray batch;
        ok = ReadFindDuplicatesCfg(name, size, batch);
        dump << "files " + BatchFileNames(batch).join('|');
    } else if (verb == "Stamp") {
        TStampCfg cfg;
        TBatchFileArray batch;
        ok = ReadStampCfg(name, size, cfg, batch);
        dump << "files " + BatchFileNames(batch).join('|') << "text3 " + cfg.OutputFolder;
    } else {
        std::fprintf(stderr, "tessivo-handoff-reader: verb %s is not read here\n", qPrintable(verb));
        return 2;
    }
    if (!ok) {
        std::fprintf(stderr, "tessivo-handoff-reader: the parameter block %s cannot be opened\n",
                     qPrintable(name));
        return 1;
    }
    const QByteArray dumpPath = qgetenv("TESSIVO_HANDOFF_DUMP");
    if (!dumpPath.isEmpty()) {
        QFile f(QFile::decodeName(dumpPath));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write((dump.join('\n') + '\n').toUtf8());
    }
    return 0;
}
