// tessivo-handoff-writer PROGRAM [--verb VERB] [--tag TEXT] [--file F]...
//                        [--edit-flag N] [--timeout MS] [--delay MS] [--after-giveup]
//                        [--wait-program] [--console]
//                        [--script-name NAME] [--script-index N] [--show-window]
//
// Publishes a parameter block of VERB (default "MixTools") the way the
// file-manager extension does, starts PROGRAM with the hand-off arguments
// and waits for the block to be read. Standard output:
//   name <block name>
//   size <block size>
//   signalled | timed out | failed
// --delay MS       starts the program MS ms after the wait began
// --after-giveup   starts nothing while waiting; after the wait gave up and
//                  the block is gone, runs the program, waits for its end
//                  and adds "exit <code>"; its standard error is passed on.
// --wait-program   starts the program as a child instead of detached and,
//                  after the wait for the block, waits for its end and adds
//                  "exit <code>", so that whatever the program writes after
//                  it signalled is there when the writer ends.
// --console       console mode: runs the program on this process's standard
//                  input, output and error, waits for its end (SIGINT, SIGTERM
//                  and SIGHUP reaching the writer go to it as SIGTERM) and
//                  prints "exit <code>", or "failed" when it cannot start.
// --script-name NAME, --script-index N and --show-window fill a "MyScripts"
// block: the script chosen by name (its second flag byte set), the index of
// the script (1000 and above: the samples), and the first flag byte.
// --tag TEXT goes into the block's output-folder field (MixTools: also the
// first text), so a reader can tell two jobs apart. Exit code 0 when the
// hand-off went as far as the wait (and a program waited for ended), 1 on a
// usage error, a failed start or a program that does not end.

#include "core/params/ToolConfigLoaders.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolHandOff.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace tessivo;

namespace {

void out(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage(const char* why)
{
    std::fprintf(stderr, "tessivo-handoff-writer: %s\n", why);
    return 1;
}

struct ScriptChoice {
    QString name;
    bool byName = false;
    std::int32_t index = 0;
    bool showWindow = false;
};

bool fillBlock(TSharedMemoryStream& s, const QString& verb, const QString& tag, const QStringList& files,
               const ScriptChoice& script)
{
    const QByteArray narrowTag = tag.toLatin1();
    if (verb == "MixTools") {
        TMixToolsCfg cfg;
        for (const QString& f : files)
            cfg.Files += f + "\r\n";
        cfg.Text3 = tag;
        cfg.Options.DefaultDPI = 72;
        cfg.OptionsKind = 2;
        cfg.Strings1 = narrowTag;
        cfg.Options3.Operation = 1;
        cfg.ShowErrors = 1;
        cfg.Permitted = 1;
        WriteMixToolsBlock(s, cfg);
    } else if (verb == "MyScripts") {
        TMyScriptsCfg cfg;
        cfg.ScriptName = script.byName ? script.name.toLatin1() : narrowTag;
        cfg.ScriptIndex = script.index;
        cfg.FindByName = script.byName ? 1 : 0;
        cfg.ShowErrors = script.showWindow ? 1 : 0;
        WriteMyScriptsBlock(s, cfg, files);
    } else if (verb == "PDFTweaks") {
        TPDFTweaksCfg cfg;
        cfg.OutputFolder = tag;
        cfg.ShowErrors = 1;
        for (const QString& f : files)
            cfg.Files += f + "\r\n";
        WritePDFTweaksBlock(s, cfg);
    } else if (verb == "InfoEdit") {
        TInfoEditCfg cfg;
        cfg.Text = tag;
        WriteInfoEditBlock(s, cfg, files);
    } else if (verb == "FindDpl") {
        WriteFindDuplicatesBlock(s, files);
    } else if (verb == "Anon") {
        TAnonymizeCfg cfg;
        cfg.Files = files;
        cfg.ShowErrors = 1;
        WriteAnonymizeBlock(s, cfg);
    } else if (verb == "Rot") {
        TRotateCfg cfg;
        cfg.Files = files;
        cfg.Angle = narrowTag;
        WriteRotateBlock(s, cfg);
    } else if (verb == "AddSgn") {
        TAddSignCfg cfg;
        cfg.Files = files;
        cfg.OutputFolder = tag;
        WriteAddSignBlock(s, cfg);
    } else if (verb == "DocJS") {
        TDocumentJSCfg cfg;
        cfg.Files = files;
        cfg.OutputFolder = tag;
        WriteDocumentJSBlock(s, cfg);
    } else if (verb == "Ren") {
        TRenamerCfg cfg;
        cfg.RenameFormula = tag;
        WriteRenamerBlock(s, cfg, files);
    } else if (verb == "Stamp") {
        TStampCfg cfg;
        cfg.OutputFolder = tag;
        WriteStampBlock(s, cfg, files);
    } else if (verb == "ExtImgs") {
        TExtractImagesCfg cfg;
        cfg.Files = files;
        cfg.OutputFolder = tag;
        WriteExtractImagesBlock(s, cfg);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString program, verb = "MixTools", tag, editFlag = "1";
    QStringList files;
    int timeoutMs = kHandOffTimeoutMs;
    int delayMs = -1;
    bool afterGiveUp = false;
    bool waitProgram = false;
    bool console = false;
    ScriptChoice script;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == "--verb")
            verb = value();
        else if (a == "--tag")
            tag = value();
        else if (a == "--file")
            files << value();
        else if (a == "--edit-flag")
            editFlag = value();
        else if (a == "--timeout")
            timeoutMs = value().toInt();
        else if (a == "--delay")
            delayMs = value().toInt();
        else if (a == "--after-giveup")
            afterGiveUp = true;
        else if (a == "--wait-program")
            waitProgram = true;
        else if (a == "--console")
            console = true;
        else if (a == "--script-name") {
            script.name = value();
            script.byName = true;
        } else if (a == "--script-index") {
            bool ok = false;
            script.index = value().toInt(&ok);
            if (!ok)
                return usage("--script-index needs a number");
        } else if (a == "--show-window")
            script.showWindow = true;
        else if (a.startsWith("--"))
            return usage("unknown option");
        else if (program.isEmpty())
            program = a;
        else
            return usage("more than one program");
    }
    if (program.isEmpty())
        return usage("usage: tessivo-handoff-writer PROGRAM [options]");
    if (waitProgram && (afterGiveUp || delayMs >= 0))
        return usage("--wait-program goes with neither --after-giveup nor --delay");
    if (files.isEmpty())
        files << "/tmp/handoff-a.pdf" << "/tmp/handoff-b.pdf";

    TSharedMemoryStream block;
    if (!fillBlock(block, verb, tag, files, script))
        return usage("unknown verb");
    const QStringList verbArgs = verb == "MyScripts" ? QStringList {editFlag} : QStringList {};

    if (console) {
        if (waitProgram || afterGiveUp || delayMs >= 0)
            return usage("--console goes with no other way of starting");
        TProgramHandOff report;
        const int code = HandOffToProgramConsole(program, QStringList {verb} + verbArgs, block, &report);
        if (!report.Published) {
            out("failed");
            return 1;
        }
        out("name " + report.Name);
        out("size " + QString::number(report.Size));
        out(code == -1 ? QStringLiteral("failed") : QStringLiteral("exit %1").arg(code));
        return code == -1 ? 1 : 0;
    }

    ToolJobHandOff job(block);
    if (!job.Publish(verb == "InfoEdit")) {
        out("failed");
        return 1;
    }
    out("name " + job.MappingName());
    out("size " + QString::number(job.BlockSize()));
    const QStringList programArgs = job.Arguments(verb, verbArgs);

    // The exit line of a program run as a child, once it has ended.
    auto finish = [](QProcess& p) {
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            out("failed");
            return 1;
        }
        out(QStringLiteral("exit %1").arg(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1));
        return 0;
    };

    // Standard output is the writer's report; the child's error lines pass on.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    std::thread delayed;
    if (waitProgram) {
        child.start(program, programArgs);
        if (!child.waitForStarted(30000)) {
            out("failed");
            return 1;
        }
    } else if (!afterGiveUp) {
        if (delayMs < 0) {
            if (!job.Start(program, verb, verbArgs)) {
                out("failed");
                return 1;
            }
        } else {
            delayed = std::thread([&] {
                QThread::msleep(static_cast<unsigned long>(delayMs));
                QProcess::startDetached(program, programArgs);
            });
        }
    }
    const HandOffResult result = job.WaitForRead(timeoutMs);
    job.Release();
    out(result == HandOffResult::Signalled ? "signalled"
        : result == HandOffResult::TimedOut ? "timed out"
                                            : "failed");
    if (delayed.joinable())
        delayed.join();
    if (waitProgram)
        return finish(child);

    if (afterGiveUp) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, programArgs);
        if (!p.waitForStarted(30000)) {
            out("failed");
            return 1;
        }
        return finish(p);
    }
    return 0;
}
