/*
 * Turns tool requests into parameter blocks and hands them to the main program, or starts an entry
 * of the user's own tool list. A typical job checks its feature, fills a configuration, writes it
 * to a shared memory stream and passes that through RunMainProgramTool, which either waits for the
 * block to be read or for the program to end. Feature refusals, unfit narrow texts and the
 * hand-off result are recorded in one per-thread outcome, which callers reset before a job and
 * read after it. User tools bypass the blocks and the outcome: they are started as separate
 * processes or called as exports of this library.
 */
#include "shellext32/ToolJobs.h"

#include "core/base/SystemRoutines.h"
#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "platform/system/Process.h"
#include "scripting/lists/ActiveScripts.h"
#include "shellext32/CommandLine.h"
#include "shellext32/ShellHandlers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace tessivo {

namespace {

// The feature each MixTools operation needs.
int operationFeature(int operation)
{
    // The position in this table is the operation number, so the order is part of the contract:
    // operation 2 needs ftInsert and operation 9 needs ftCreateEditPDFPackage. A new operation
    // needs an entry here and a higher bound below.
    static constexpr int features[] = {ftSplit, ftMerge, ftInsert, ftAttachments, ftSetOpenOptions,
                                       ftRename, ftSetResetSecurity, ftExtractText, ftDeletePages,
                                       ftCreateEditPDFPackage};
    // Numbers outside 0 to 9 give -1, which reaches the feature check as it is.
    return operation >= 0 && operation < 10 ? features[operation] : -1;
}

// Step 1 of every job: the feature check; in console mode a refusal that
// was not shown in a box is printed as one line.
bool featureAllowed(int bit, bool console, bool show)
{
    QString message;
    if (TShellExtDataModule::CheckFeature(bit, console, show, &message))
        return true;
    // Recorded before the console test, so a caller learns of the refusal even when nothing is
    // printed.
    LastToolJobOutcome().stage = TToolJobOutcome::FeatureOff;
    if (console && !message.isEmpty()) {
        AttachParentConsole();
        std::fprintf(stdout, "%s\n", message.toLocal8Bit().constData());
        // Flushed at once so that the line does not wait in the buffer of a process that may go on
        // running for long.
        std::fflush(stdout);
    }
    return false;
}

// Shared ending of the jobs that have no owner window. The console flag is inverted because
// RunMainProgramTool asks for GUI mode: console true makes it wait for the program's end, false
// only for the block to be read.
bool handOff(const QString& verb, bool console, const TSharedMemoryStream& stream)
{
    return RunMainProgramTool(0, verb, !console, stream);
}

// The folder of this library, with its "/".
QString libraryFolder()
{
    Dl_info info {};
    // Only the address matters: the object lies inside this library, so dladdr answers with this
    // library's file and not with that of the host process.
    static const int anchor = 0;
    if (dladdr(&anchor, &info) == 0 || !info.dli_fname)
        return {};
    // Made absolute because the loader may report the path as it was given at load time, which can
    // be relative.
    return ExtractFilePathW(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath());
}

// The rundll32 form of an export.
using RunDllExport = int (*)(HWND, void*, const char*, int);

// Looks a function up by name in this library alone. The result is null for an empty name, for an
// unknown one, or when the library cannot be identified.
RunDllExport ownExport(const QString& name)
{
    Dl_info info {};
    static const int anchor = 0;
    if (name.isEmpty() || dladdr(&anchor, &info) == 0 || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so this lookup never maps
    // a second copy or runs its initialisers again.
    void* self = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!self)
        return nullptr;
    auto fn = reinterpret_cast<RunDllExport>(::dlsym(self, name.toUtf8().constData()));
    // The library holds itself loaded already; drop the reference just taken.
    ::dlclose(self);
    return fn;
}

} // namespace

// Each thread has its own outcome, so jobs running side by side do not overwrite each other's
// result. The reference must be used on the thread that asked for it.
TToolJobOutcome& LastToolJobOutcome()
{
    thread_local TToolJobOutcome outcome;
    return outcome;
}

// A text bound for a narrow field (or a field the program reads narrow):
// it must survive Windows-1252 unchanged, never arrive with "?" in it. The
// text itself is not printed: it may be a password.
bool JobAnsiText(const QString& text, const char* field, QByteArray& out)
{
    // The check is a round trip: convert to the code page, convert back, compare. "é" exists in
    // Windows-1252 and returns unchanged, while a Cyrillic letter does not, so the comparison
    // fails. The output is written in both cases and must be ignored when the answer is false.
    out = WideToAnsiStr(text);
    if (CodePageToWideStr(out, kAnsiCodePage) == text)
        return true;
    LastToolJobOutcome().stage = TToolJobOutcome::Refused;
    std::fprintf(stderr, "PDFTessivo: the %s cannot be written in the ANSI code page; the job is not started\n",
                 field);
    std::fflush(stderr);
    return false;
}

// The fields hold references to the caller's texts and targets, so the list has to be used within
// the call that builds it. On failure the targets before the failing one are already filled, which
// is harmless only because the callers then give up the whole configuration.
bool JobAnsiTexts(std::initializer_list<TJobAnsiField> fields)
{
    for (const TJobAnsiField& f : fields)
        if (!JobAnsiText(f.text, f.name, f.field))
            return false;
    return true;
}

// Two names "a.pdf" and "b.pdf" give "a.pdf\r\nb.pdf\r\n". The last name is terminated too, and an
// empty list gives an empty text, which RunMixToolsJob relies on when it tests for missing input.
QString FileListText(const QStringList& files)
{
    QString text;
    for (const QString& f : files)
        text += f + QStringLiteral("\r\n");
    return text;
}

// A given directory wins: "/out" with addSlash becomes "/out/", while "/out/" stays as it is.
// Without one, "/docs/a.pdf" as first file gives "/docs/" whatever addSlash says, and later files
// have no influence.
QString OutputFolderOf(const QString& directory, const QStringList& files, bool addSlash)
{
    if (!directory.isEmpty())
        return addSlash && !directory.endsWith(QLatin1Char('/')) ? directory + QLatin1Char('/') : directory;
    return files.isEmpty() ? QString() : ExtractFilePathW(files.first());
}

bool RunMainProgramTool(HWND, const QString& verb, bool guiMode, const TSharedMemoryStream& stream)
{
    // The verb may carry its own arguments: "MyScripts 2" becomes the two words "MyScripts" and
    // "2". A verb of blanks only is turned down before the outcome is touched.
    const QStringList words = verb.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    TToolJobOutcome& outcome = LastToolJobOutcome();
    if (guiMode) {
        // Only the signal that the block was read counts as success; what the tool does afterwards
        // is not known here, so the exit code of 0 below says nothing about its result.
        const bool read = HandOffToProgram(GetMainProgramPath(), words, kBlockReadEventBase, stream).Signalled;
        outcome.stage = read ? TToolJobOutcome::HandedOff : TToolJobOutcome::NotStarted;
        outcome.exitCode = read ? 0 : -1;
        return read;
    }
    // The value -1 is reserved for a program that did not run. Any other exit code, including a
    // nonzero one, still makes this function return true, so callers that care about the tool's
    // own result must look at outcome.exitCode.
    outcome.exitCode = HandOffToProgramConsole(GetMainProgramPath(), words, stream);
    outcome.stage = outcome.exitCode == -1 ? TToolJobOutcome::NotStarted : TToolJobOutcome::HandedOff;
    return outcome.exitCode != -1;
}

// Takes the configuration by value because expansion and the permission byte change it before it
// is written; the caller's copy stays as it was.
bool RunMixToolsJob(TMixToolsCfg config, HWND ownerWindow, bool guiHandOff)
{
    const int operation = config.Options3.Operation;
    const bool console = config.RunDirectly != 0;
    if (!featureAllowed(operationFeature(operation), console, config.ShowErrors != 0))
        return false;
    // Operation 9 without a source list may start from nothing, which exempts it from the
    // empty-input test further down.
    const bool packageFromNothing = operation == 9 && config.Options3.Package.PackageFromList == 0;
    // Only console jobs have their arguments expanded here; in other jobs Files and Text2 reach
    // the block as the caller set them.
    if (console) {
        const QString pdf = QLatin1String(PDFFilter);
        const QString pdfAndImages = QStringLiteral(".pdf") + GetWICImageExtensions();
        QStringList list;
        // Operation 1 also accepts images beside PDF files, and a package that starts from nothing
        // is expanded without an extension filter. The remaining operations take PDF files only.
        if (operation == 2)
            ExpandFileArguments(config.Files, list, pdf, false);
        else if (operation == 1)
            ExpandFileArguments(config.Files, list, pdfAndImages, false);
        else if (packageFromNothing)
            ExpandFileArguments(config.Files, list, QString(), true);
        else
            ExpandFileArguments(config.Files, list, pdf, false);
        config.Files = FileListText(list);
        if (!config.Text2.isEmpty()) {
            QStringList second;
            // For operation 2 the second list may hold PDF files and images, for operation 3 files
            // of any extension. No other operation fills the list, so its Text2 goes on empty.
            if (operation == 2)
                ExpandFileArguments(config.Text2, second, pdfAndImages, false);
            else if (operation == 3)
                ExpandFileArguments(config.Text2, second, QString(), false);
            config.Text2 = FileListText(second);
        }
    }
    // Comes after the expansion on purpose: arguments that match no file leave an empty text and
    // stop the job here, before a block is written.
    if (config.Files.isEmpty() && config.Text2.isEmpty() && !packageFromNothing)
        return false;
    // This answer does not stop the job; it travels in the block as 1 or 0. CheckFeature is called
    // directly, not through featureAllowed, so a refusal leaves the outcome alone. It must be set
    // before the block is written.
    config.Permitted = TShellExtDataModule::CheckFeature(ftAttachmentsEdit, console, false) ? 1 : 0;
    TSharedMemoryStream stream;
    WriteMixToolsBlock(stream, config);
    // With guiHandOff a console job still gets its lists expanded, but the caller waits only until
    // the block is read.
    return RunMainProgramTool(ownerWindow, QStringLiteral("MixTools"), guiHandOff || !console, stream);
}

bool RunAnonymizeJob(const QStringList& files, bool docInfo, bool docXmp, bool console, HWND, bool show,
                     bool keepTimestamps, bool compXmp)
{
    // The feature is tested before the list, so a refusal is recorded even when there are no
    // files. An empty list alone returns false without changing the outcome. The jobs below keep
    // the same order.
    if (!featureAllowed(ftAnonymize, console, show) || files.isEmpty())
        return false;
    TAnonymizeCfg cfg;
    cfg.Files = files;
    cfg.ClearInfoDictionary = docInfo;
    cfg.ClearDocumentXMP = docXmp;
    cfg.ClearComponentsXMP = compXmp;
    cfg.KeepTimestamps = keepTimestamps;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteAnonymizeBlock(stream, cfg);
    return handOff(QStringLiteral("Anon"), console, stream);
}

bool RunStampJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                 bool show, bool createBackup, HWND, const QString& batesStart, const QString& dynamicCustomText,
                 const QString& stampRules)
{
    if (!featureAllowed(ftStamp, console, show) || files.isEmpty())
        return false;
    TStampCfg cfg;
    cfg.TemplateFile = templateFile;
    cfg.OutputFolder = outputFolder;
    // The narrow texts are converted before the stream exists, so an unfit one ends the job with
    // nothing written or started.
    if (!JobAnsiText(stampRules, "stamp rules", cfg.StampRules)
        || !JobAnsiText(dynamicCustomText, "dynamic custom text", cfg.DynCustomText)
        || !JobAnsiText(batesStart, "Bates start number", cfg.BatesStartNum))
        return false;
    cfg.CreateBackup = createBackup;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    // The files go to the writer beside the configuration, not inside it as in the rotate or
    // signature jobs.
    WriteStampBlock(stream, cfg, files);
    return handOff(QStringLiteral("Stamp"), console, stream);
}

bool RunRotateJob(const QStringList& files, const QString& angle, const QString& pages, bool console, HWND,
                  bool show, bool keepTimestamps, int resizeMethod)
{
    if (!featureAllowed(ftRotate, console, show) || files.isEmpty())
        return false;
    TRotateCfg cfg;
    cfg.Files = files;
    // Angle and page list are passed on as text; only their fit for the code page is checked here,
    // not their meaning.
    if (!JobAnsiText(angle, "angle", cfg.Angle) || !JobAnsiText(pages, "page list", cfg.Pages))
        return false;
    cfg.ResizeMethod = resizeMethod;
    cfg.KeepTimestamps = keepTimestamps;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteRotateBlock(stream, cfg);
    return handOff(QStringLiteral("Rot"), console, stream);
}

bool RunAddSignJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                   bool show, bool createBackup, HWND, const QString& password)
{
    if (!featureAllowed(ftAddSignature, console, show) || files.isEmpty())
        return false;
    TAddSignCfg cfg;
    cfg.Files = files;
    cfg.OutputFolder = outputFolder;
    cfg.TemplateFile = templateFile;
    // On failure the message names the field as "password" and never shows its content.
    if (!JobAnsiText(password, "password", cfg.PFXPassword))
        return false;
    cfg.CreateBackup = createBackup;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteAddSignBlock(stream, cfg);
    return handOff(QStringLiteral("AddSgn"), console, stream);
}

bool RunDocJSJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                 bool show, bool createBackup, HWND, bool keepTimestamps)
{
    if (!featureAllowed(ftDocumentJS, console, show) || files.isEmpty())
        return false;
    TDocumentJSCfg cfg;
    cfg.Files = files;
    cfg.OutputFolder = outputFolder;
    cfg.TemplateFile = templateFile;
    cfg.KeepTimestamps = keepTimestamps;
    cfg.CreateBackup = createBackup;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteDocumentJSBlock(stream, cfg);
    return handOff(QStringLiteral("DocJS"), console, stream);
}

bool RunExtractImagesJob(const QStringList& files, const QString& outputFolder, const QString& namePrefix,
                         bool console, bool show, bool skipName, HWND, int jpegQuality, int imageType, int renderDPI,
                         int extractType, const QString& pagesRange)
{
    if (!featureAllowed(ftExtractImages, console, show) || files.isEmpty())
        return false;
    TExtractImagesCfg cfg;
    cfg.Files = files;
    cfg.OutputFolder = outputFolder;
    cfg.ExtractType = extractType;
    // The "||" stops at the first unfit text, so at most one line is printed per job.
    if (!JobAnsiText(namePrefix, "name prefix", cfg.NamePrefix) || !JobAnsiText(pagesRange, "page range", cfg.PagesRange))
        return false;
    cfg.SkipName = skipName;
    cfg.RenderDPIs = renderDPI;
    cfg.ImageType = imageType;
    cfg.JpegQuality = jpegQuality;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteExtractImagesBlock(stream, cfg);
    return handOff(QStringLiteral("ExtImgs"), console, stream);
}

bool RunRenameJob(const QStringList& files, const QString& formula, HWND, bool console, bool show)
{
    if (!featureAllowed(ftRename, console, show) || files.isEmpty())
        return false;
    TRenamerCfg cfg;
    cfg.RenameFormula = formula;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    TSharedMemoryStream stream;
    WriteRenamerBlock(stream, cfg, files);
    return handOff(QStringLiteral("Ren"), console, stream);
}

bool RunMyScriptsJob(const QStringList& files, int scriptIndex, const QString& scriptName, bool show, bool console,
                     HWND ownerWindow, int editMode)
{
    if (!featureAllowed(ftMyScripts, console, show))
        return false;
    // The empty list is tolerated in console mode only, which is why this test is separate from
    // the feature check.
    if (files.isEmpty() && !console)
        return false;
    TMyScriptsCfg cfg;
    cfg.ScriptIndex = scriptIndex;
    if (!JobAnsiText(scriptName, "script name", cfg.ScriptName))
        return false;
    cfg.ShowErrors = show;
    // A command-line job asks for its script by name, a menu job by ScriptIndex; both values are
    // written either way.
    cfg.FindByName = console;
    TSharedMemoryStream stream;
    WriteMyScriptsBlock(stream, cfg, files);
    // The edit mode is not part of the block: with editMode 1 the verb text is "MyScripts 1",
    // which is split again into two words before the program starts.
    return RunMainProgramTool(ownerWindow, QStringLiteral("MyScripts %1").arg(editMode), !console, stream);
}

bool RunPDFTweaksJob(const QStringList& files, HWND ownerWindow, bool show, bool byColorType,
                     const TPDFTweaksTexts& t, bool createBackup, bool console)
{
    if (!featureAllowed(ftOptimizeImages, console, show) || files.isEmpty())
        return false;
    TPDFTweaksCfg cfg;
    cfg.OutputFolder = t.OutputPath;
    cfg.ByColorType = byColorType;
    // Each entry pairs a text with its target field and the name used in the error line. A new
    // field must bind a target inside cfg, since the references are written through during this
    // call.
    if (!JobAnsiTexts({
            {t.ConvertTo, cfg.ConvertTo, "convert-to mode"},
            {t.Resample, cfg.ResamplePercentage, "resample percentage"},
            {t.Interpolation, cfg.InterpolationMode, "interpolation mode"},
            {t.GrayConvertTo, cfg.ConvertGrayTo, "grey convert-to mode"},
            {t.GrayResample, cfg.GrayResamplePercentage, "grey resample percentage"},
            {t.GrayInterpolation, cfg.GrayInterpolationMode, "grey interpolation mode"},
            {t.BWResample, cfg.BWResamplePercentage, "black-and-white resample percentage"},
            {t.BWInterpolation, cfg.BWInterpolationMode, "black-and-white interpolation mode"},
            {t.LossyQuality, cfg.LossyCompressionQuality, "lossy compression quality"},
        }))
        return false;
    cfg.CreateBackup = createBackup;
    cfg.ShowErrors = show;
    cfg.RunDirectly = console;
    // This configuration carries its files as one CR LF text, not as a list.
    cfg.Files = FileListText(files);
    TSharedMemoryStream stream;
    WritePDFTweaksBlock(stream, cfg);
    // The menu's job hands off in GUI mode like every other one: the file
    // manager's thread waits for the program to read the block, not for the
    // tool to finish.
    return RunMainProgramTool(ownerWindow, QStringLiteral("PDFTweaks"), !console, stream);
}

// Makes no feature check of its own, so the outcome can only change at the hand-off. The false
// below means not console, hence GUI mode.
bool RunFindDuplicatesJob(const QStringList& files)
{
    if (files.isEmpty())
        return false;
    TSharedMemoryStream stream;
    WriteFindDuplicatesBlock(stream, files);
    return handOff(QStringLiteral("FindDpl"), false, stream);
}

QStringList UserToolArguments(const QString& parameterTemplate, const QString& file, bool hasFile)
{
    if (parameterTemplate.isEmpty())
        return hasFile ? QStringList {file} : QStringList {};
    // Split first and replaced afterwards, so a file name with blanks stays within one argument:
    // "-o %1.txt" with "/a b.pdf" gives "-o" and "/a b.pdf.txt".
    QStringList args = TCommandLineParser::Split(parameterTemplate);
    static const QRegularExpression placeholder(QStringLiteral("%1"), QRegularExpression::CaseInsensitiveOption);
    // Without a file the placeholder becomes empty text, but the argument itself stays in the
    // vector.
    for (QString& a : args)
        a.replace(placeholder, hasFile ? file : QString());
    return args;
}

// The whole list forms a single quoted argument after the mark. The template is not split or
// searched for "%1" here, unlike in UserToolArguments.
QString UserToolExportCommandLine(const QString& parameterTemplate, const QStringList& files)
{
    return parameterTemplate + QLatin1Char(' ') + QChar(0xFEFF) + TCommandLineParser::Quote(FileListText(files));
}

bool RunUserTool(const QStringList& files, int toolIndex, const QString& toolName, HWND ownerWindow)
{
    TActiveScriptsList list;
    list.LoadFromFile(LocateDataFile(QStringLiteral("MyTools.dat")));
    // A name takes precedence and the index is then ignored; the range test on the next line
    // covers both sources.
    const int index = toolName.isEmpty() ? toolIndex : list.IndexOfName(toolName);
    const TActiveScript* tool = index >= 0 && index < list.Count() ? list.GetScript(index) : nullptr;
    if (!tool)
        return false;
    // This flag selects the kind of tool: when set, language holds the path of an outside program
    // and code its argument template; otherwise language names an export of this library.
    if (tool->HideOutputWindow) {
        QString program = tool->language;
        // A relative program path is resolved against the library's folder, because the current
        // directory belongs to the host process and may be anywhere.
        if (QFileInfo(program).isRelative())
            program = QDir(libraryFolder()).filePath(program);
        if (!QFileInfo(program).isFile())
            return false;
        if (files.isEmpty())
            return platform::startDetached(program, UserToolArguments(tool->code, QString(), false)).has_value();
        // One process is started per file without waiting for the one before. If the second of
        // three starts fails, the first keeps running, the third is never tried and the answer is
        // false.
        for (const QString& f : files)
            if (!platform::startDetached(program, UserToolArguments(tool->code, f, true)))
                return false;
        return true;
    }
    const RunDllExport fn = ownExport(tool->language);
    if (!fn)
        return false;
    // The process's own standard output serves as the export's console.
    const QByteArray commandLine = UserToolExportCommandLine(tool->code, files).toUtf8();
    // The export runs on this thread and the call returns when it is done; the byte array outlives
    // it, so the pointer stays valid. Its return value is dropped, so true means only that it was
    // called.
    fn(ownerWindow, nullptr, commandLine.constData(), 0);
    return true;
}

} // namespace tessivo
