#pragma once
// The tool verbs of the command line: each reads its parameter block into the
// verb's record and hands it to the verb's window. The windows belong to the
// higher layers and plug in here; a verb whose window is not in this build
// says so after its block was read (so the writer is released) and fails.

#include "core/params/ToolConfigs.h"

#include <functional>

namespace tessivo {

// A verb as a person knows its tool ("the tool \"Rotate pages\""), for the
// message of a tool this build lacks.
QString ToolVerbTitle(const QString& verb);

struct ToolWindowHooks {
    // Each returns the process's exit code (after its message loop).
    std::function<int(TInfoEditCfg&)> InfoEdit; // runs without a window and ends
    // Gives each file of a batch its document-information object; the
    // metadata code owns that class, so it plugs in here.
    std::function<void(TBatchFileArray&)> AttachInfoObjects;
    // managerMode: the low byte of the edit flag is set.
    std::function<int(TMyScriptsCfg&, TBatchFileArray&, bool managerMode)> MyScripts;
    std::function<int(TMixToolsCfg&, int icon)> MixTools;
    std::function<int(TBatchFileArray&, int icon)> FindDuplicates;
    std::function<int(TAddSignCfg&, int icon)> AddSignature;
    std::function<int(TAnonymizeCfg&, int icon)> Anonymize;
    std::function<int(TRotateCfg&, int icon)> Rotate;
    std::function<int(TDocumentJSCfg&, int icon)> DocumentJS;
    std::function<int(TRenamerCfg&, TBatchFileArray&, int icon)> Renamer;
    std::function<int(TExtractImagesCfg&, int icon)> ExtractImages;
    std::function<int(TStampCfg&, TBatchFileArray&, int icon)> Stamp;
    std::function<int(TPDFTweaksCfg&, int icon)> PDFTweaks;
};

ToolWindowHooks& ToolWindows();

// Puts the runner of every tool verb into the program's branch table.
void InstallToolVerbRunners();

} // namespace tessivo
