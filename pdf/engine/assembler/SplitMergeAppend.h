#pragma once
// The page assembler: the one object behind every tool that builds new PDF
// files out of pages. It merges files (or pages and page ranges of them)
// into one output, appends single and blank pages, writes a file without
// the pages a rule selects, inserts every page of one PDF into another as an
// incremental update, and splits a PDF into files by page-selection rules,
// named from the source's name or a name template.
//
// Every output goes through the safe-output helper: nothing appears under an
// output's name before it is complete, and a cancelled or failed output
// leaves no file. The source of a split is never replaced by one of its
// outputs: "the same file" is decided by device and inode.

#include "pdf/engine/newdoc/NewPDFDocument.h"
#include "pdf/engine/rules/SplitRules.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::pdf::engine {

// Kinds of the progress event.
enum TSplitMergeProgressKind : int32_t {
    smpProgress = 0,     // a rule started, the rules were resolved, a page was added
    smpOutputExists = 1, // a split output file already exists
    smpOutputIsSource = 2, // a split output file would replace the source
};

// Answers the progress handler may give.
enum TSplitMergeAnswer : uint8_t {
    smaContinue = 0,  // kinds 1 and 2: overwrite this file
    smaCancel = 1,    // stop the whole operation
    smaNewName = 2,   // write this output under a new free name
    smaOverwriteAll = 3,
    smaRenameAll = 5,
};

// (kind, count, number, total, current, file name, answer): see the kinds.
using TSplitMergeProgressEvent = std::function<void(int32_t kind, int32_t count, int32_t number, int32_t total,
                                                    int32_t current, const QString& fileName, uint8_t& answer)>;

class TSplitMergeAppend {
public:
    explicit TSplitMergeAppend(const TDocOpenParams& params);
    // Finishes a pending output unless it was cancelled.
    ~TSplitMergeAppend();
    TSplitMergeAppend(const TSplitMergeAppend&) = delete;
    TSplitMergeAppend& operator=(const TSplitMergeAppend&) = delete;

    // Begins an output of version (times ten) with a copy of options (the
    // writer's defaults without). False when the file cannot be begun.
    bool BeginOutput(const QString& fileName, int32_t version, const TNewDocOptions* options);
    // Appends copies times the pages the first rule of rule selects in the
    // file (a PDF by its ".pdf" extension, else a picture); title names the
    // file in the outline. True (adding nothing) when the rule selects no
    // page of the file; false when the file does not open, the rule is
    // invalid, the file has no pages, a page cannot be copied or the
    // handler cancelled.
    bool AppendFile(const QString& fileName, const QString& title, int32_t copies, const TPDFPageCfg* configuration,
                    const QByteArray& rule, const QByteArray& keySuffix);
    // Appends page pageIndex (from 0) of a PDF or picture file.
    bool AppendPage(const QString& fileName, const QByteArray& keySuffix, const TPDFPageCfg* configuration,
                    int32_t pageIndex);
    // Closes the current source and appends an empty page (millimetres).
    bool AddBlankPage(int32_t widthMM, int32_t heightMM);
    // Writes into the output begun by BeginOutput every page of the file the
    // first rule does not select, and finishes the output. False, leaving no
    // output, when nothing would remain, the rule or file is refused, or the
    // handler cancelled.
    bool ExtractPages(const QString& fileName, const QByteArray& rule);
    // Finishes and puts the output in place, unless Answer is set (then no
    // file remains). False when nothing was finished.
    bool EndOutput(const TNewDocSettings* settings = nullptr);

    // Opens the PDF whose pages InsertSourceInto inserts; false (nothing
    // kept) when it does not open or has no pages.
    bool OpenSource(const QString& fileName);
    // Inserts every page of the opened source before (insertAfter: after)
    // page pageIndex of target as an incremental update committed to output
    // (empty: the target); keepBackup keeps the target's ".bak", keepTimes
    // its file times. Cancelled, nothing is committed.
    bool InsertSourceInto(const QString& target, const QString& output, uint8_t keepBackup, uint8_t keepTimes,
                          int32_t pageIndex, uint8_t insertAfter, const TNewDocOptions* options);

    // Splits the source by the rules of rule into files in the folder output
    // (singleFile: into the one file output), named by nameTemplate or after
    // the source. True when at least one output was written.
    bool SplitFile(const QString& source, const QString& output, const QByteArray& rule,
                   const QString* nameTemplate, const TNewDocOptions* options, uint8_t singleFile);

    TSplitMergeProgressEvent OnProgress;
    std::unique_ptr<TNewPDFDocument> Writer;
    int32_t PagesWritten = 0;
    std::unique_ptr<TSplitRuleParser> Parser;
    int32_t CurrentRule = -1; // the rule being carried out, -1: none
    TPDFDocument* SourcePDF = nullptr;
    uint8_t PartialSource = 0;
    std::unique_ptr<TCustomDocument> Source;
    uint8_t Answer = 0;
    int32_t MaxVersion = 0;
    TDocOpenParams OpenParams;
    std::unique_ptr<TUsedObjects> Objects;
    int32_t ConflictPolicy = -1; // -1 ask, 3 overwrite all, 5 new names for all
    TFileErrorEvent OnCommitError;

    // The password tried on every PDF opened (none: the remembered ones).
    std::optional<QString> Password;
    // Why the last operation failed.
    QString LastError;
    // The files the last SplitFile wrote, in order.
    QStringList Written;
    // What the last SplitFile did other than asked, for the caller's log:
    // an output that would have replaced its source, written beside it.
    QStringList Notes;

private:
    bool fail(const QString& message);
    void progress(int32_t kind, int32_t count, int32_t number, int32_t total, int32_t current,
                  const QString& fileName = QString());
    std::unique_ptr<TCustomDocument> openDocument(const QString& fileName);
    bool switchSource(const QString& fileName, bool partial);
    void closeSource(bool partial);
    bool addSourcePage(int32_t index, int32_t total, const TPDFPageCfg* configuration);
    bool finishOutput(bool copyInfo, const TNewDocSettings* settings);
    void dropOutput();

    // Splitting.
    struct TSplitState;
    bool splitRule(TSplitState& s, int32_t ruleIndex);
    bool writeSplitOutput(TSplitState& s, const std::vector<int32_t>& pages, const QString& name, int32_t total,
                          int32_t startCount);
    bool writeSplitBuffer(TSplitState& s, const std::vector<int32_t>& pages, QByteArray& bytes);
    bool splitBySize(TSplitState& s, int32_t ruleIndex, int32_t start, int64_t limit);
    // The name an output is written under after the conflict check; empty
    // when it is declined (Answer then tells whether the split stops).
    QString resolveOutputName(TSplitState& s, const QString& name);
    QString outputName(TSplitState& s, const QString& defaultSuffix, int32_t sp, int32_t ep, int32_t gi,
                       const QString& title);

    bool beganOnWriter_ = false; // the current source was handed to the writer
};

// 32 lower-case hexadecimal digits: MD5 of the process's date and time
// ("dd-mm-yyyy hh:nn:ss") followed by the file name in UTF-8.
QByteArray MakeDocumentID(const QString& fileName);

// The names of a split: the characters / \ : * ? < > | and the double quote
// become blanks, control characters go, and a leaf longer than 255 bytes in
// UTF-8 is cut at a character boundary, keeping ".pdf".
QString PortableOutputLeaf(const QString& leaf);

// A name template expanded: "[F]" the source's name without extension,
// "[BN]" the bookmark title (removed outside the bookmark mode),
// "[<base>NAME<width>]" for SP, EP, GI, FC, SPL and EPL, then ".pdf".
struct TSplitNameValues {
    QString FileBase;
    bool BookmarkMode = false;
    QString Title;
    int32_t SP = 0, EP = 0, GI = 0, FC = 0;
    QString SPL, EPL; // page labels of SP and EP
};
QString ExpandSplitNameTemplate(const QString& nameTemplate, const TSplitNameValues& values);

} // namespace tessivo::pdf::engine
