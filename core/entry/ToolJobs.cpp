/*
 * Turns a tool verb from the command line into a call of that tool's window.
 * InstallToolVerbRunners stores a lambda for each verb in the program's branch table; when run,
 * the lambda reads the parameter block named in the decision into a local record and passes it by
 * reference to a hook in ToolWindows. The hook is looked up at run time, so hooks may be set
 * before or after the runners are installed. An unreadable block ends with ExitFailure, an unset
 * hook with ExitNotAvailable.
 */
#include "core/entry/ToolJobs.h"

#include "core/entry/ProgramEntry.h"
#include "core/params/ToolConfigLoaders.h"

#include <cstdio>

namespace tessivo {

QString ToolVerbTitle(const QString& verb)
{
    // The captions of the menu items that start them.
    static const struct {
        const char* verb;
        const char* caption;
    } kTitles[] = {{"FindDpl", "Find duplicates"},       {"AddSgn", "Add digital signature"},
                   {"Anon", "Anonymize"},                {"Rot", "Rotate pages"},
                   {"DocJS", "Document JavaScripts"},    {"Ren", "Rename"},
                   {"ExtImgs", "Extract images"},        {"Stamp", "Stamp/Watermark"},
                   {"PDFTweaks", "Optimize Images"}};
    // The match is exact and case-sensitive. "Rot" gives the tool "Rotate pages" in quotes, while
    // "MixTools" has no row here and falls through to the plain form: the tool MixTools.
    for (const auto& t : kTitles)
        if (verb == QLatin1String(t.verb))
            return QStringLiteral("the tool \"%1\"").arg(QLatin1String(t.caption));
    return QStringLiteral("the tool ") + verb;
}

ToolWindowHooks& ToolWindows()
{
    static ToolWindowHooks hooks;
    return hooks;
}

namespace {

// The writer gave up (or never was): there is no job to show. The console
// starts of the command-line exports read the exit code, so this fails.
int blockNotRead(const DispatchDecision& d)
{
    std::fprintf(stderr, "PDF-Tessivo: the job of the tool %s could not be read (no parameter block \"%s\" of %d bytes)\n",
                 d.verb.toUtf8().constData(), d.mappingName.toUtf8().constData(), d.blockSize);
    return ExitFailure;
}

template <class Cfg, class Loader, class Hook>
BranchRunner simpleVerb(Loader load, Hook ToolWindowHooks::*hook)
{
    // The captures are copies of a function pointer and a member pointer, so the stored runner
    // does not depend on anything local to this call.
    return [load, hook](const DispatchDecision& d) {
        Cfg cfg;
        if (!load(d.mappingName, d.blockSize, cfg))
            return blockNotRead(d);
        // Resolved on the run and not at installation, when the hook may still be empty.
        const auto& window = ToolWindows().*hook;
        // cfg lives in this call, and the hook receives a reference to it. That holds because the
        // hook returns only after its message loop; nothing may keep the reference longer.
        return window ? window(cfg, ToolVerbIcon(d.verb)) : ReportNotAvailable(ToolVerbTitle(d.verb));
    };
}

// The counterpart of simpleVerb for loaders that also fill a file list. The list is a local too,
// with the same lifetime rule as the record.
template <class Cfg, class Loader, class Hook>
BranchRunner batchVerb(Loader load, Hook ToolWindowHooks::*hook)
{
    return [load, hook](const DispatchDecision& d) {
        Cfg cfg;
        TBatchFileArray files;
        if (!load(d.mappingName, d.blockSize, cfg, files))
            return blockNotRead(d);
        const auto& window = ToolWindows().*hook;
        return window ? window(cfg, files, ToolVerbIcon(d.verb)) : ReportNotAvailable(ToolVerbTitle(d.verb));
    };
}

} // namespace

void InstallToolVerbRunners()
{
    // Assigning through operator[] replaces an existing entry, so a runner that is meant to
    // override one of these verbs has to be stored after this function ran.
    auto& verbs = ProgramBranches().toolVerbs;

    verbs["InfoEdit"] = [](const DispatchDecision& d) {
        TInfoEditCfg cfg;
        if (!ReadInfoEditCfg(d.mappingName, d.blockSize, cfg))
            return blockNotRead(d);
        // The batch update reads and writes every file's information.
        if (cfg.Mode == 1 && ToolWindows().AttachInfoObjects)
            ToolWindows().AttachInfoObjects(cfg.Files);
        const auto& run = ToolWindows().InfoEdit;
        return run ? run(cfg) : ReportNotAvailable("the metadata editor");
    };
    verbs["MyScripts"] = [](const DispatchDecision& d) {
        TMyScriptsCfg cfg;
        TBatchFileArray files;
        if (!ReadMyScriptsCfg(d.mappingName, d.blockSize, cfg, files))
            return blockNotRead(d);
        // Only the script manager keeps the ShowErrors value from the block; a plain script run is
        // forced to 1.
        if (!d.scriptManagerMode)
            cfg.ShowErrors = 1;
        const auto& window = ToolWindows().MyScripts;
        return window ? window(cfg, files, d.scriptManagerMode)
                      : ReportNotAvailable(d.scriptManagerMode ? "the script manager" : "running scripts");
    };
    // ShowErrors survives as read only when RunDirectly is non-zero and OptionsKind is 2.
    // RunDirectly 1 with OptionsKind 0 still ends with ShowErrors 1.
    verbs["MixTools"] = [](const DispatchDecision& d) {
        TMixToolsCfg cfg;
        if (!ReadMixToolsCfg(d.mappingName, d.blockSize, cfg))
            return blockNotRead(d);
        // Only a job from the command line may run without its window ("-s").
        if (!(cfg.RunDirectly != 0 && cfg.OptionsKind == 2))
            cfg.ShowErrors = 1;
        const auto& window = ToolWindows().MixTools;
        // The icon depends on the operation inside the record as well as on the verb, so it can be
        // chosen only after the block was read.
        return window ? window(cfg, ToolVerbIcon(d.verb, cfg.Options3.Operation))
                      : ReportNotAvailable(ToolVerbTitle(d.verb));
    };
    verbs["FindDpl"] = [](const DispatchDecision& d) {
        // This block carries a file list and no record, so neither template fits.
        TBatchFileArray files;
        if (!ReadFindDuplicatesCfg(d.mappingName, d.blockSize, files))
            return blockNotRead(d);
        const auto& window = ToolWindows().FindDuplicates;
        return window ? window(files, ToolVerbIcon(d.verb)) : ReportNotAvailable(ToolVerbTitle(d.verb));
    };
    // The loader's signature decides the template: one that fills only a record goes with
    // simpleVerb, one that also fills a file list with batchVerb.
    verbs["AddSgn"] = simpleVerb<TAddSignCfg>(ReadAddSignCfg, &ToolWindowHooks::AddSignature);
    verbs["Anon"] = simpleVerb<TAnonymizeCfg>(ReadAnonymizeCfg, &ToolWindowHooks::Anonymize);
    verbs["Rot"] = simpleVerb<TRotateCfg>(ReadRotateCfg, &ToolWindowHooks::Rotate);
    verbs["DocJS"] = simpleVerb<TDocumentJSCfg>(ReadDocumentJSCfg, &ToolWindowHooks::DocumentJS);
    verbs["Ren"] = batchVerb<TRenamerCfg>(ReadRenamerCfg, &ToolWindowHooks::Renamer);
    verbs["ExtImgs"] = simpleVerb<TExtractImagesCfg>(ReadExtractImagesCfg, &ToolWindowHooks::ExtractImages);
    verbs["Stamp"] = batchVerb<TStampCfg>(ReadStampCfg, &ToolWindowHooks::Stamp);
    verbs["PDFTweaks"] = simpleVerb<TPDFTweaksCfg>(ReadPDFTweaksCfg, &ToolWindowHooks::PDFTweaks);
}

} // namespace tessivo
