#pragma once
// The tool jobs of the 32-bit library: each writer checks its feature,
// writes its verb's parameter block with core/params' writer and hands it to
// the program. The context menu, the drop handler, the replay of the 64-bit
// library's jobs and the command-line exports share them; none needs the
// data module.
//
// console: the job comes from a command line or a drop (the block's console
// byte; the feature is read anew and the lists are expanded); show: the tool
// shows its window. A job hands off in GUI mode (the writer waits for the
// program's "block read" only) unless it runs in console mode, where it
// waits for the program's end. Texts stay QString up to the block; a text
// for a narrow field that Windows-1252 cannot hold fails the job with one
// line on standard error. Each writer answers true only when the program
// confirmed.

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigs.h"
#include "platform/shell/ShellTypes.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

namespace tessivo {

// What the latest job of this thread came to, for a caller that must say
// why nothing was done: the feature check refused it, a field refused it
// (and said so on standard error), the program could not be reached, or the
// block was handed off (exitCode: the program's exit code in console mode,
// 0 in GUI mode). The caller resets it before a job; a job that stops on
// an empty file list leaves it as it was.
struct TToolJobOutcome {
    enum Stage { None, FeatureOff, Refused, NotStarted, HandedOff };
    Stage stage = None;
    int exitCode = -1;
};
TToolJobOutcome& LastToolJobOutcome();

// A text bound for a narrow field (or one the program reads narrow): true
// when Windows-1252 holds it unchanged, else one line on standard error
// naming the field (never the text: it may be a password) and false.
bool JobAnsiText(const QString& text, const char* field, QByteArray& out);
// Several such texts, in order, up to the first that fails.
struct TJobAnsiField {
    const QString& text;
    QByteArray& field;
    const char* name;
};
bool JobAnsiTexts(std::initializer_list<TJobAnsiField> fields);

// Hands the block to the program: in GUI mode (the verb text split at
// blanks, then size and name) true only when the program said it read the
// block within the hand-off time; in console mode true when the program ran
// to its end. False when the block could not be published or the program not
// started. The owner window is not used here: the program's windows have no
// owner in another process.
bool RunMainProgramTool(HWND ownerWindow, const QString& verb, bool guiMode, const TSharedMemoryStream& stream);

// The "MixTools" job of config (its operation in Options3.Operation, show in
// ShowErrors, console in RunDirectly): feature check, console-mode list
// expansion, the AttachmentsEdit byte, the block, the hand-off (GUI mode
// unless console, or always with guiHandOff). True when the program
// confirmed.
bool RunMixToolsJob(TMixToolsCfg config, HWND ownerWindow, bool guiHandOff = false);

bool RunAnonymizeJob(const QStringList& files, bool docInfo, bool docXmp, bool console, HWND ownerWindow, bool show,
                     bool keepTimestamps, bool compXmp);
bool RunStampJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                 bool show, bool createBackup, HWND ownerWindow, const QString& batesStart,
                 const QString& dynamicCustomText, const QString& stampRules);
bool RunRotateJob(const QStringList& files, const QString& angle, const QString& pages, bool console,
                  HWND ownerWindow, bool show, bool keepTimestamps, int resizeMethod);
bool RunAddSignJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                   bool show, bool createBackup, HWND ownerWindow, const QString& password);
bool RunDocJSJob(const QStringList& files, const QString& outputFolder, const QString& templateFile, bool console,
                 bool show, bool createBackup, HWND ownerWindow, bool keepTimestamps);
bool RunExtractImagesJob(const QStringList& files, const QString& outputFolder, const QString& namePrefix,
                         bool console, bool show, bool skipName, HWND ownerWindow, int jpegQuality, int imageType,
                         int renderDPI, int extractType, const QString& pagesRange);
bool RunRenameJob(const QStringList& files, const QString& formula, HWND ownerWindow, bool console, bool show);
// The verb is "MyScripts " followed by editMode; in console mode an empty
// list still runs.
bool RunMyScriptsJob(const QStringList& files, int scriptIndex, const QString& scriptName, bool show, bool console,
                     HWND ownerWindow, int editMode);

// The texts of an image-optimisation job.
struct TPDFTweaksTexts {
    QString OutputPath;
    QString ConvertTo, Resample, Interpolation;
    QString GrayConvertTo, GrayResample, GrayInterpolation;
    QString BWResample, BWInterpolation;
    QString LossyQuality;
};
bool RunPDFTweaksJob(const QStringList& files, HWND ownerWindow, bool show, bool byColorType,
                     const TPDFTweaksTexts& texts, bool createBackup, bool console);

// "FindDpl": the list alone, GUI mode.
bool RunFindDuplicatesJob(const QStringList& files);

// An entry of the user's tool list "MyTools.dat", by name (any case) when
// toolName is not empty, else by index. An outside program runs once per
// file (or once without files) from an argument vector; an export of this
// library is called with the list as its file argument. False when nothing
// ran or a start failed.
bool RunUserTool(const QStringList& files, int toolIndex, const QString& toolName, HWND ownerWindow);
// The argument vector of an outside tool for one file: the template split
// by the command-line rules, every "%1" (any case) inside an argument
// replaced by the file name; an empty template gives the file name alone
// (nothing without a file).
QStringList UserToolArguments(const QString& parameterTemplate, const QString& file, bool hasFile);
// The command line of an export tool: the template, a blank, the UTF-8
// byte-order mark (U+FEFF), then the list's text quoted by the command-line
// rules, so that names with quotes or backslashes arrive whole.
QString UserToolExportCommandLine(const QString& parameterTemplate, const QStringList& files);

// The text of a file list: every name followed by CR LF.
QString FileListText(const QStringList& files);

// "Dir/" or the first file's folder (with its "/"), else empty.
QString OutputFolderOf(const QString& directory, const QStringList& files, bool addSlash);

} // namespace tessivo
