// The command-line exports in the rundll32 shape (window, instance, command
// line, show). The command line is UTF-8: paths are never narrowed.

#include "shellext32/CommandExports.h"

#include <cstdint>

namespace {

// The shared body of the exports: a null command line is read as an empty one, and the answer of
// RunCommandExport goes back unchanged. The launcher counts only 1 as success.
int runExport(const char* name, void* window, const char* commandLine)
{
    // The host calls through a plain C function pointer, so no exception may pass this point.
    try {
        return tessivo::RunCommandExport(QString::fromLatin1(name),
                                         static_cast<HWND>(reinterpret_cast<std::uintptr_t>(window)),
                                         QString::fromUtf8(commandLine ? commandLine : ""));
    } catch (...) {
        // Whatever was thrown is dropped without a message, and the launcher turns this 0 into
        // exit code 1.
        return 0;
    }
}

} // namespace

// One NAME gives both the unmangled symbol that dlsym finds and the text handed on: Merge defines
// Merge(), which calls runExport("Merge", ...).
#define TESSIVO_COMMAND_EXPORT(NAME)                                                                          \
    extern "C" __attribute__((visibility("default"))) int NAME(void* window, void*, const char* commandLine, int) \
    {                                                                                                         \
        return runExport(#NAME, window, commandLine);                                                         \
    }

// The launcher looks in CommandExportNames() before dlsym, so a tool it can run needs its name
// there and here.
TESSIVO_COMMAND_EXPORT(Merge)
TESSIVO_COMMAND_EXPORT(Split)
TESSIVO_COMMAND_EXPORT(Insert)
TESSIVO_COMMAND_EXPORT(Delete)
TESSIVO_COMMAND_EXPORT(Attach)
TESSIVO_COMMAND_EXPORT(TextExtract)
TESSIVO_COMMAND_EXPORT(SetResetSecurity)
TESSIVO_COMMAND_EXPORT(SetOpenOptions)
TESSIVO_COMMAND_EXPORT(CreatePDFPackage)
TESSIVO_COMMAND_EXPORT(Stamp)
TESSIVO_COMMAND_EXPORT(Rotate)
TESSIVO_COMMAND_EXPORT(Anonymize)
TESSIVO_COMMAND_EXPORT(AddSignature)
TESSIVO_COMMAND_EXPORT(SetDocumentJS)
TESSIVO_COMMAND_EXPORT(ExtractImages)
TESSIVO_COMMAND_EXPORT(Rename)
TESSIVO_COMMAND_EXPORT(OptimizeImages)
TESSIVO_COMMAND_EXPORT(ConvertImagesToBW)
TESSIVO_COMMAND_EXPORT(RunScript)
TESSIVO_COMMAND_EXPORT(RunTool)
TESSIVO_COMMAND_EXPORT(ListAttachments)
TESSIVO_COMMAND_EXPORT(ExtractAttachment)
TESSIVO_COMMAND_EXPORT(DeleteAttachments)
TESSIVO_COMMAND_EXPORT(SetMetadata)
TESSIVO_COMMAND_EXPORT(ExportMetadata)
