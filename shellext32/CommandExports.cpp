/*
 * Runs one named export from a command line. RunCommandExport finds the name in a table, packs the
 * parsed command line into a Call and passes it to the entry's function, which turns keys and
 * switches into a job. The page and document operations fill a TMixToolsCfg and go through runMix;
 * the others hand their values straight to a job function of their own. Success is judged from the
 * shared LastToolJobOutcome, which is cleared before the function runs and read right after it.
 */
#include "shellext32/CommandExports.h"

#include "core/files/FileUtils.h"
#include "shellext32/CommandLine.h"
#include "shellext32/LibraryExports.h"
#include "shellext32/ShellHandlers.h"
#include "shellext32/ToolJobs.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <cstring>

namespace tessivo {

namespace {

// One line on standard error: why the export did no work. Values from the
// command line never appear in it (passwords travel there).
void say(const QString& exportName, const char* why)
{
    // The temporary UTF-8 bytes live until the end of this call, so the pointer into them is good
    // for the print.
    std::fprintf(stderr, "PDFTessivo %s: %s\n", exportName.toUtf8().constData(), why);
    std::fflush(stderr);
}

// What an export needs of its command line.
struct Call {
    QString name;
    HWND window = 0;
    // Only a reference: the parser has to outlive the Call. RunCommandExport keeps both as locals,
    // the parser declared first.
    const TCommandLineParser& items;
    bool show = true;
    QString fileArgument; // decoded: one name or pattern per line

    QString value(const char* key) const { return items.ValueOf(QLatin1String(key)); }
    // The first of two keys that has a value.
    QString valueOr(const char* key, const char* fallback) const
    {
        // A key that is present but empty counts as missing, so the fallback is read then as well.
        const QString v = value(key);
        return v.isEmpty() ? value(fallback) : v;
    }
    bool has(const char* sw) const { return items.HasSwitch(QLatin1String(sw)); }
    std::uint8_t flag(const char* sw) const { return has(sw) ? 1 : 0; }
    int integer(const char* key, int minimum, int defaultValue, int maximum) const
    {
        // The order is minimum, default, maximum: integer("DefaultDPI", 10, 72, 5000) means 72 by
        // default within 10 to 5000. Swapping the first two still compiles.
        return items.IntegerOf(QLatin1String(key), minimum, defaultValue, maximum);
    }
    QStringList pdfFiles() const
    {
        QStringList files;
        // Expands the names and patterns with the PDF filter. The MixTools jobs don't use this, as
        // their writer does its own expansion.
        ExpandFileArguments(fileArgument, files, QLatin1String(PDFFilter), false);
        return files;
    }
};

// A second list or page rules: every ";" starts a new line.
QString lines(const QString& text)
{
    QString out = text;
    // For example "1-3;5" becomes "1-3" and "5" on two lines, parted by a carriage return and a
    // line feed.
    out.replace(QLatin1Char(';'), QStringLiteral("\r\n"));
    return out;
}

// The nine narrow strings of a MixTools job, in the block's order.
struct MixTexts {
    QString pageRules, outputFileName, pagesToDelete, openPassword, permissionsPassword, pageRange, pageBreak,
        coverSheet, initialDocument;
};

bool fillMixTexts(TMixToolsCfg& cfg, const MixTexts& t)
{
    // Each text is paired with its numbered field and a label for messages. The numbers follow the
    // block's order, so a text put in the wrong row would be taken for another option.
    return JobAnsiTexts({
        {t.pageRules, cfg.Strings1, "page rules"},
        {t.outputFileName, cfg.Strings2, "output file name"},
        {t.pagesToDelete, cfg.Strings3, "pages to delete"},
        {t.openPassword, cfg.Strings4, "open password"},
        {t.permissionsPassword, cfg.Strings5, "permissions password"},
        {t.pageRange, cfg.Strings6, "page range"},
        {t.pageBreak, cfg.Strings7, "page-break text"},
        {t.coverSheet, cfg.Strings8, "cover sheet"},
        {t.initialDocument, cfg.Strings9, "initial document"},
    });
}

// The page-assembly options shared by merge and insert (area A 3..269).
bool fillAssemblyOptions(TMixToolsOptions& a, const Call& c)
{
    a.IncludeLayers = c.flag("-IncludeLayers");
    a.GroupLayers = c.flag("-GroupLayers");
    a.IncludeBookmarks = c.flag("-IncludeBookmarks");
    a.GroupBookmarks = c.flag("-GroupBookmarks");
    a.BookmarkAll = c.flag("-BookmarkAll");
    a.AddBlankPage = c.flag("-AddBlankPage");
    QByteArray name;
    if (!JobAnsiText(c.value("BookmarkName"), "bookmark name", name))
        return false;
    // A length byte and at most 255 characters, as the record holds it.
    name.truncate(255);
    // The size fits the one length byte because of the cut above. The name "abc" is stored as 3,
    // 'a', 'b', 'c', with no terminator written.
    a.BookmarkName[0] = std::uint8_t(name.size());
    std::memcpy(a.BookmarkName + 1, name.constData(), size_t(name.size()));
    a.UseSourceDPI = c.flag("-UseSourceDPI");
    a.DefaultDPI = c.integer("DefaultDPI", 10, 72, 5000);
    return true;
}

// A MixTools job from a command line: origin 2, the options record filled
// and applying, everything not set here zero, the file argument unexpanded
// (the writer expands it by the operation's own filter).
TMixToolsCfg mixJob(const Call& c, int operation)
{
    TMixToolsCfg cfg;
    // Clearing the whole records also wipes any defaults their types may set, so an operation has
    // to assign every field that should not be zero. This must come before the assignments below.
    std::memset(&cfg.Options, 0, sizeof cfg.Options);
    std::memset(&cfg.Options3, 0, sizeof cfg.Options3);
    cfg.Files = c.fileArgument;
    cfg.OptionsKind = 2;
    cfg.Options3.Operation = std::uint8_t(operation);
    cfg.ShowErrors = c.show ? 1 : 0;
    cfg.RunDirectly = 1;
    return cfg;
}

bool runMix(const Call& c, TMixToolsCfg& cfg, const MixTexts& texts)
{
    // The job starts only when all nine texts could be converted; a failure there ends the export
    // before the program is involved.
    return fillMixTexts(cfg, texts) && RunMixToolsJob(cfg, c.window);
}

bool outputFileOrSay(const Call& c, const char* key, QString& outputFile)
{
    if (CommandLineOutputFile(c.value(key), outputFile))
        return true;
    say(c.name, "the folder of the output file does not exist; nothing was started");
    // The reason has just been printed, so the outcome is marked as refused, for which sayOutcome
    // stays silent. Without this the user would also read that there was no file to work on.
    LastToolJobOutcome().stage = TToolJobOutcome::Refused;
    return false;
}

bool split(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 0);
    cfg.Text3 = c.value("outputpath");
    cfg.Options3.DeleteSrcFiles = c.flag("-DeleteSrcFiles");
    cfg.Options.IncludeLayers = c.flag("-IncludeLayers");
    cfg.Options.IncludeBookmarks = c.flag("-IncludeBookmarks");
    MixTexts t;
    t.pageRules = c.value("splitrules");
    t.outputFileName = c.value("outputfilename");
    return runMix(c, cfg, t);
}

bool merge(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 1);
    // The completed path goes straight into Text3. Both checks come before runMix, so a missing
    // folder or an unusable bookmark name starts nothing.
    if (!outputFileOrSay(c, "filename", cfg.Text3) || !fillAssemblyOptions(cfg.Options, c))
        return false;
    cfg.Options3.DeleteSrcFiles = c.flag("-DeleteSrcFiles");
    MixTexts t;
    t.pageRules = lines(c.value("PagesToInclude"));
    return runMix(c, cfg, t);
}

bool createPackage(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 9);
    if (!outputFileOrSay(c, "Filename", cfg.Text3))
        return false;
    auto& p = cfg.Options3.Package;
    p.InitialView = c.integer("InitialView", 0, 1, 3);
    p.SplitView = c.integer("SplitView", 0, 1, 2);
    // Unlike the other two view options, -1 is within the range here and is the default, so a
    // missing SplitArea differs from an explicit 0.
    p.SplitArea = c.integer("SplitArea", -1, -1, 100);
    p.PackageFromList = 0;
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    MixTexts t;
    t.coverSheet = c.value("CoverSheet");
    t.initialDocument = c.value("InitialDocument");
    return runMix(c, cfg, t);
}

bool attach(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 3);
    // Two lists travel in this job: the command line's last item in Files, and the files named by
    // "attach", one per line, in Text2.
    cfg.Text2 = lines(c.value("attach"));
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    cfg.Options3.Backup.CreateBackup = c.flag("-CreateBackup");
    return runMix(c, cfg, {});
}

bool textExtract(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 7);
    cfg.Text3 = c.value("outputpath");
    cfg.Options3.Text.encoding = c.integer("encoding", 0, 1, 2);
    MixTexts t;
    // Trimming turns a page-break text of blanks only into an empty one.
    t.pageBreak = c.value("pagebreak").trimmed();
    t.pageRange = c.valueOr("pagesrange", "pagerange");
    return runMix(c, cfg, t);
}

bool setResetSecurity(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 6);
    auto& s = cfg.Options3.Security;
    // The level defaults to its maximum, while the four permission fields default to 0. A command
    // line that names none of them therefore asks for level 4 with every permission field at 0.
    s.EncLevel = c.integer("EncLevel", 0, 4, 4);
    s.EncObjects = c.integer("EncObjects", 0, 0, 2);
    s.PermPrint = c.integer("PermPrint", 0, 0, 2);
    s.PermChanges = c.integer("PermChanges", 0, 0, 4);
    s.PermCopy = c.flag("-PermCopy");
    s.PermTextAccess = c.flag("-PermTextAccess");
    s.CreateBackup = c.flag("-CreateBackup");
    cfg.Text3 = c.value("OutputPath");
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    MixTexts t;
    t.openPassword = c.value("OpenPass");
    // Either spelling of the key is accepted; "PermPass" wins when both have a value.
    t.permissionsPassword = c.valueOr("PermPass", "PerPass");
    return runMix(c, cfg, t);
}

bool setOpenOptions(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 4);
    auto& o = cfg.Options3.OpenOptions;
    o.VPHTB = c.flag("-VPHTB");
    o.VPHMB = c.flag("-VPHMB");
    o.VPHWC = c.flag("-VPHWC");
    o.VPRWIP = c.flag("-VPRWIP");
    o.VPCW = c.flag("-VPCW");
    o.VPDT = c.flag("-VPDT");
    o.PageLayout = c.integer("PageLayout", 0, 0, 6);
    o.PageMode = c.integer("PageMode", 0, 0, 5);
    o.NonFullScreenPMode = c.integer("NonFullScreenPMode", 0, 0, 3);
    o.Magnification = c.integer("Magnification", 0, 0, 13);
    // Starts at 1, both as minimum and default, while the other numeric options here start at 0.
    o.OpenAtPage = c.integer("OpenAtPage", 1, 1, INT_MAX);
    o.CreateBackup = c.flag("-CreateBackup");
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    return runMix(c, cfg, {});
}

bool insert(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 2);
    cfg.Text2 = lines(c.value("FilesToInsertAppend"));
    // The bookmark name is the only part of this that can fail, and it does so before the
    // remaining fields are filled.
    if (!fillAssemblyOptions(cfg.Options, c))
        return false;
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    cfg.Options3.DeleteSrcFiles = c.flag("-DeleteSrcFiles");
    // Missing, the point stays 0: the program then appends.
    cfg.Options3.Insert.InsertPoint = c.integer("InsertPoint", 1, 0, INT_MAX);
    cfg.Options3.Insert.InsertBefore = c.flag("-InsertBefore");
    cfg.Options3.Insert.CreateBackup = c.flag("-CreateBackup");
    cfg.Text3 = c.value("OutputPath");
    return runMix(c, cfg, {});
}

bool deletePages(const Call& c)
{
    TMixToolsCfg cfg = mixJob(c, 8);
    cfg.Text3 = c.value("OutputPath");
    cfg.Options3.Backup.CreateBackup = c.flag("-CreateBackup");
    cfg.Options.KeepTimestamps = c.flag("-KeepTimestamps");
    MixTexts t;
    t.pagesToDelete = c.value("PagesToDelete");
    return runMix(c, cfg, t);
}

bool anonymize(const Call& c)
{
    // From here on the file argument is expanded before the job function is called, so these jobs
    // receive a finished list of files, which may be empty.
    return RunAnonymizeJob(c.pdfFiles(), c.has("-docinfo"), c.has("-docxmp"), true, 0, c.show,
                           c.has("-KeepTimestamps"), c.has("-compxmp"));
}

bool stamp(const Call& c)
{
    return RunStampJob(c.pdfFiles(), c.value("OutputPath"), c.value("Template"), true, c.show, c.has("-CreateBackup"),
                       c.window, c.value("BatesStartNum"), c.value("DynCustomText"), c.value("StampRules"));
}

bool rotate(const Call& c)
{
    return RunRotateJob(c.pdfFiles(), c.value("Angle"), c.value("Pages"), true, 0, c.show, c.has("-KeepTimestamps"),
                        c.integer("ResizeMethod", 0, 0, 1));
}

bool addSignature(const Call& c)
{
    return RunAddSignJob(c.pdfFiles(), c.value("OutputPath"), c.value("Template"), true, c.show,
                         c.has("-CreateBackup"), c.window, c.value("Password"));
}

bool setDocumentJS(const Call& c)
{
    return RunDocJSJob(c.pdfFiles(), c.value("OutputPath"), c.value("Template"), true, c.show, c.has("-CreateBackup"),
                       c.window, c.has("-KeepTimestamps"));
}

bool extractImages(const Call& c)
{
    // With none of the numeric keys given, this asks for JPEG quality 85, image type 0, 72 DPI and
    // extract type 1.
    return RunExtractImagesJob(c.pdfFiles(), c.value("OutputPath"), c.value("NamePrefix"), true, c.show,
                               c.has("-SkipName"), c.window, c.integer("JpegQuality", 10, 85, 100),
                               c.integer("ImageType", 0, 0, 4), c.integer("RenderDPIs", 5, 72, 1200),
                               c.integer("ExtractType", 0, 1, 1), c.value("PagesRange"));
}

bool rename(const Call& c)
{
    return RunRenameJob(c.pdfFiles(), c.value("renameformula").trimmed(), c.window, true, c.show);
}

bool optimizeImages(const Call& c)
{
    TPDFTweaksTexts t;
    t.OutputPath = c.value("OutputPath");
    t.ConvertTo = c.valueOr("ConvertTo", "ColorMode");
    t.Resample = c.value("ResamplePercentage");
    t.Interpolation = c.value("InterpolationMode");
    const bool byColorType = c.has("-ByColorType");
    // The gray and black-and-white texts are read only with the switch. Without it they stay
    // empty, even if the command line carries their keys.
    if (byColorType) {
        t.GrayConvertTo = c.value("ConvertGrayTo");
        t.GrayResample = c.value("GrayResamplePercentage");
        t.GrayInterpolation = c.value("GrayInterpolationMode");
        t.BWResample = c.value("BWResamplePercentage");
        t.BWInterpolation = c.value("BWInterpolationMode");
    }
    t.LossyQuality = c.value("LossyCompressionQuality");
    return RunPDFTweaksJob(c.pdfFiles(), c.window, c.show, byColorType, t, c.has("-CreateBackup"), true);
}

bool runScript(const Call& c)
{
    return RunMyScriptsJob(c.pdfFiles(), 0, c.value("ScriptName").trimmed(), c.show, true, c.window, 0);
}

// The exports in the order of the tool list. ConvertImagesToBW has no job;
// RunTool starts a tool of the user's list, not the program.
struct ExportEntry {
    const char* name;
    bool (*run)(const Call&);
};
// A null function marks a name that RunCommandExport must deal with itself before it reaches the
// call through the table. A new entry of that kind needs its own branch there.
constexpr ExportEntry kExports[] = {
    {"Merge", merge},
    {"Split", split},
    {"Insert", insert},
    {"Delete", deletePages},
    {"Attach", attach},
    {"TextExtract", textExtract},
    {"SetResetSecurity", setResetSecurity},
    {"SetOpenOptions", setOpenOptions},
    {"CreatePDFPackage", createPackage},
    {"Stamp", stamp},
    {"Rotate", rotate},
    {"Anonymize", anonymize},
    {"AddSignature", addSignature},
    {"SetDocumentJS", setDocumentJS},
    {"ExtractImages", extractImages},
    {"Rename", rename},
    {"OptimizeImages", optimizeImages},
    {"ConvertImagesToBW", nullptr},
    {"RunScript", runScript},
    {"RunTool", nullptr},
};

const ExportEntry* findExport(const QString& name)
{
    // The comparison is case-sensitive: "Merge" is found, "merge" is not.
    for (const ExportEntry& e : kExports)
        if (name == QLatin1String(e.name))
            return &e;
    return nullptr;
}

// Why a job that was not done came to nothing, unless its writer said so.
void sayOutcome(const QString& name, const TToolJobOutcome& outcome)
{
    // Called for everything short of full success. A refused job prints nothing, since the reason
    // was given where it was refused.
    switch (outcome.stage) {
    case TToolJobOutcome::None: say(name, "no file to work on; nothing was started"); break;
    case TToolJobOutcome::FeatureOff: say(name, "the feature is switched off; nothing was started"); break;
    case TToolJobOutcome::Refused: break;
    case TToolJobOutcome::NotStarted: say(name, "the program could not be started"); break;
    case TToolJobOutcome::HandedOff: {
        // Kept in a named variable so that the bytes passed to say stay alive during the call.
        const QByteArray why = QStringLiteral("the program ended with exit code %1").arg(outcome.exitCode).toUtf8();
        say(name, why.constData());
        break;
    }
    }
}

} // namespace

const QStringList& CommandExportNames()
{
    // Built once, on the first call. The names without a function are listed too, so being in this
    // list does not mean that a job stands behind the name.
    static const QStringList names = [] {
        QStringList list;
        for (const ExportEntry& e : kExports)
            list << QLatin1String(e.name);
        return list + LibraryExportNames();
    }();
    return names;
}

bool CommandLineOutputFile(const QString& given, QString& outputFile)
{
    outputFile = given;
    // No output file given is not an error: the text stays empty and the job decides.
    if (outputFile.isEmpty())
        return true;
    // A name without an extension is taken for a folder and gets a closing slash. With the current
    // folder C:/work, "out" becomes "C:/work/out/", and that folder must exist; "out.pdf" becomes
    // "C:/work/out.pdf", and only C:/work must exist.
    if (ExtractFileExtW(outputFile).isEmpty() && !outputFile.endsWith(QLatin1Char('/')))
        outputFile += QLatin1Char('/');
    if (QFileInfo(outputFile).isRelative()) {
        QString cwd = GetCurrentDirW();
        if (cwd.isEmpty())
            return false;
        if (!cwd.endsWith(QLatin1Char('/')))
            cwd += QLatin1Char('/');
        outputFile.prepend(cwd);
    }
    // Only the folder part is tested, so the file itself may be new. The caller's text has been
    // changed by now even when this returns false.
    return QFileInfo(ExtractFilePathW(outputFile)).isDir();
}

int RunCommandExport(const QString& name, HWND window, const QString& commandLine)
{
    // The library's own exports are not in the table, so a null entry is an error only if the name
    // is not one of those either.
    const ExportEntry* entry = findExport(name);
    if (!entry && !IsLibraryExport(name)) {
        say(name, "there is no such export");
        return 0;
    }
    const TCommandLineParser items(commandLine);
    // Must come before the Call is built, which takes the last item of the list.
    if (items.isEmpty()) {
        say(name, "the command line names nothing (or its parameter file is empty or unreadable)");
        return 0;
    }
    if (!entry)
        return RunLibraryExport(name, items);
    // Has to return before the table's function is called, because its entry holds none.
    if (name == QLatin1String("ConvertImagesToBW")) {
        say(name, "not available in this build");
        return 0;
    }
    // The last item is always taken as the file argument, and "-s" turns off showing. The values
    // are matched to the members by position, so the order in Call matters.
    Call call {name, window, items, !items.HasSwitch(QStringLiteral("-s")), DecodeFileListArgument(items.last())};
    if (name == QLatin1String("RunTool")) {
        // The last item names files only when something comes before it.
        QStringList files;
        // With a single item, that item is likely the tool's name itself, so the tool is started
        // with an empty list instead.
        if (items.size() >= 2)
            ExpandFileArguments(call.fileArgument, files, QString(), false);
        if (RunUserTool(files, -1, items.ValueOf(QStringLiteral("ToolName")).trimmed(), window))
            return 1;
        say(name, "the tool was not found or could not be started");
        return 0;
    }
    // The outcome is shared between calls. Without this reset, a job that ends early could be
    // judged by what the previous one left behind.
    LastToolJobOutcome() = TToolJobOutcome {};
    const bool done = entry->run(call);
    const TToolJobOutcome outcome = LastToolJobOutcome();
    // All three must hold for a 1. A job that was handed over but ended with exit code 3 returns 0
    // and prints that code.
    if (done && outcome.stage == TToolJobOutcome::HandedOff && outcome.exitCode == 0)
        return 1;
    sayOutcome(name, outcome);
    return 0;
}

} // namespace tessivo
