// tessivo-handoff-reader VERB [EDITFLAG] SIZE NAME
//
// Reads a tool job's parameter block with the verb's loader, as the
// program's dispatch does, and signals the writer. When TESSIVO_HANDOFF_DUMP
// names a file, the fields that tell jobs apart are written there. Exit 0
// when the block was read; 1 with one line on standard error when it cannot
// be opened; 2 on a usage error.
//
// "InfoEdit" answers in the block as TESSIVO_HANDOFF_ANSWER says:
// "confirm:TEXT" (mode 0: confirmed, TEXT, no file list), "files:TEXT|A|B"
// (mode 0 with a new file list), "result:N" (mode 1), "failed:LINE" (mode 1,
// a file named as not written), "overlong" (a text
// whose count runs past the block), or nothing at all when unset.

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
        dump << "files " + BatchFileNames(batch).join('|') << "script " + QString::fromLatin1(cfg.ScriptName)
             << "index " + QString::number(cfg.ScriptIndex) << "flags " + QString::number(cfg.ShowErrors) + ' '
                    + QString::number(cfg.FindByName)
             << "args " + args.join(' ');
    } else if (verb == "InfoEdit") {
        TInfoEditCfg cfg;
        ok = ReadInfoEditCfg(name, size, cfg);
        QStringList fields;
        for (int f = 1; f <= TInfoEditCfg::MaxFieldNumber; ++f)
            if (cfg.Changed[std::size_t(f)])
                fields << QString::number(f) + '=' + cfg.Values[std::size_t(f)];
        dump << "mode " + QString::number(cfg.Mode) << "files " + BatchFileNames(cfg.Files).join('|')
             << "text " + cfg.Text << "fields " + fields.join('|');
        const QString answer = QString::fromUtf8(qgetenv("TESSIVO_HANDOFF_ANSWER"));
        if (ok && cfg.Stream && !answer.isEmpty()) {
            TSharedMemoryStream& s = *cfg.Stream;
            s.SetPosition(0);
            if (answer.startsWith("confirm:")) {
                WriteByteToStream(s, 1);
                WriteWideStringToStream(s, answer.mid(8));
                WriteByteToStream(s, 0);
            } else if (answer.startsWith("files:")) {
                const QStringList parts = answer.mid(6).split('|');
                WriteByteToStream(s, 1);
                WriteWideStringToStream(s, parts.value(0));
                WriteByteToStream(s, 1);
                s.WriteFileList(parts.mid(1));
            } else if (answer.startsWith("failed:")) {
                WriteByteToStream(s, 0);
                WriteWideStringToStream(s, answer.mid(7) + "\r\n");
            } else if (answer.startsWith("result:")) {
                WriteByteToStream(s, std::uint8_t(answer.mid(7).toInt()));
            } else if (answer == "overlong") {
                WriteByteToStream(s, 1);
                s.WriteInteger(std::int32_t(s.Size()) * 2);
            }
        }
    } else if (verb == "FindDpl") {
        TBatchFileArray batch;
        ok = ReadFindDuplicatesCfg(name, size, batch);
        dump << "files " + BatchFileNames(batch).join('|');
    } else if (verb == "Stamp") {
        TStampCfg cfg;
        TBatchFileArray batch;
        ok = ReadStampCfg(name, size, cfg, batch);
        dump << "files " + BatchFileNames(batch).join('|') << "text3 " + cfg.OutputFolder;
    } else if (verb == "Anon") {
        TAnonymizeCfg cfg;
        ok = ReadAnonymizeCfg(name, size, cfg);
        dump << "files " + cfg.Files.join('|');
    } else if (verb == "Rot") {
        TRotateCfg cfg;
        ok = ReadRotateCfg(name, size, cfg);
        dump << "files " + cfg.Files.join('|');
    } else if (verb == "AddSgn") {
        TAddSignCfg cfg;
        ok = ReadAddSignCfg(name, size, cfg);
        dump << "files " + cfg.Files.join('|');
    } else if (verb == "DocJS") {
        TDocumentJSCfg cfg;
        ok = ReadDocumentJSCfg(name, size, cfg);
        dump << "files " + cfg.Files.join('|');
    } else if (verb == "ExtImgs") {
        TExtractImagesCfg cfg;
        ok = ReadExtractImagesCfg(name, size, cfg);
        dump << "files " + cfg.Files.join('|');
    } else if (verb == "Ren") {
        TRenamerCfg cfg;
        TBatchFileArray batch;
        ok = ReadRenamerCfg(name, size, cfg, batch);
        dump << "files " + BatchFileNames(batch).join('|');
    } else if (verb == "PDFTweaks") {
        TPDFTweaksCfg cfg;
        ok = ReadPDFTweaksCfg(name, size, cfg);
        dump << "files " + SplitFileListText(cfg.Files).join('|');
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
