#pragma once
// The evaluator of parsed rename expressions over a tool's batch list: for
// one file it walks the elements left to right and joins their texts.
//
// Values of a file come through a value source: the batch entry's
// document-information object, made and read on first need. Script tags call
// the default function of their script in the processor's own script site
// (own thread, 10000 ms), with the file as "BatchFile" and the field being
// evaluated as "CurrentField".

#include "core/params/ToolConfigs.h"
#include "core/time/DateTimeUtils.h"
#include "platform/com/ComPtr.h"
#include "scripting/processors/ScriptProcessor.h"
#include "tools/rename/RenameExpression.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace tessivo {

class TActiveScriptsListsEx;

// Longest text an evaluation may make on its way (nested replacements grow
// exponentially); past it the evaluation fails.
inline constexpr qsizetype MaxRenameResultLength = 1048576;

// What an expression reads of one file.
class IRenameValueSource {
public:
    virtual ~IRenameValueSource() = default;
    // Moves to another entry of the batch, closing what was open for the
    // previous one.
    virtual void SetBatchFile(TBatchFile* entry) = 0;
    virtual QString FileName() = 0;
    virtual int32_t NumPages() = 0;
    // Title 1 .. Producer 6.
    virtual QString StandardField(int index) = 0;
    // 1-based custom field; empty outside 1..100.
    virtual QString CustomField(int index) = 0;
    // Local time; false when the document has no such date.
    virtual bool CreationDate(TDateTime& local) = 0;
    virtual bool ModificationDate(TDateTime& local) = 0;
    // "1.4".
    virtual QString Version() = 0;
    // Releases whatever the source holds open for the current file.
    virtual void Close() = 0;
};

// The batch entry's TPDFInfoObj: given to the entry, and read, when first
// needed; texts decoded from their PDF text strings.
class TBatchFileValueSource : public IRenameValueSource {
public:
    void SetBatchFile(TBatchFile* entry) override;
    QString FileName() override;
    int32_t NumPages() override;
    QString StandardField(int index) override;
    QString CustomField(int index) override;
    bool CreationDate(TDateTime& local) override;
    bool ModificationDate(TDateTime& local) override;
    QString Version() override;
    void Close() override {}

private:
    class TPDFInfoObj* info();
    TBatchFile* entry_ = nullptr;
};

// What a script function reads as "CurrentField".
struct TCurrentField {
    QString Value = QStringLiteral("Sample data");
    QString Name;
};

namespace scripting {
class TVeskAutomationFile;
}

// One queued evaluation of the processor's own element list.
struct TReplaceWithMetadataTask : scripting::TCustomScriptProcessorTask {
    int32_t FileIndex = 0;
    TDateTime BatchTime = 0;
    int64_t CounterIndex = -1;
    QString ResultText;
};

class TReplaceWithMetadata : public scripting::TCustomScriptProcessor {
public:
    // batchFiles and scriptLists (may be null) are the caller's and must
    // outlive the processor. BatchTime starts as now.
    TReplaceWithMetadata(TBatchFileArray* batchFiles, const TActiveScriptsListsEx* scriptLists);
    ~TReplaceWithMetadata() override;
    TReplaceWithMetadata(const TReplaceWithMetadata&) = delete;
    TReplaceWithMetadata& operator=(const TReplaceWithMetadata&) = delete;

    TBatchFileArray* BatchFiles;
    const TActiveScriptsListsEx* ScriptLists;
    bool Aborted = false;
    // The parsed expression of queued tasks.
    TRenameExpElements Elements;
    TDateTime BatchTime;
    std::unique_ptr<IRenameValueSource> FileObject;
    TCurrentField CurrentField;
    // "name=value" lines for named-value tags; not owned, may be null.
    const QStringList* NamedValues = nullptr;
    // Set for results that become file names: values (fields, named values,
    // dates, scripts) lose '/', '\', NUL and control characters to blanks,
    // and a value of nothing but dots becomes empty, so that only the
    // expression's own text makes folders or "..".
    bool FileNameValues = false;
    // Why the last evaluation failed.
    QString LastError;

    // Evaluates elements for the batch file of fileIndex into result. The
    // field name and value feed CurrentField for script tags; a counter
    // index of 0 or more selects a counter's value, -1 makes each counter
    // run on from its last value. False when the evaluation failed (result
    // then holds nothing).
    bool EvaluateExpression(int fileIndex, TRenameExpElements& elements, QString& result, const QString& fieldName,
                            const QString& fieldValue, int64_t counterIndex);
    // Evaluates Elements for the task (the batch file's name as field value);
    // false leaves the task's ResultText as it was.
    bool ExecuteTask(TReplaceWithMetadataTask& task);
    // The same, for a task queued on a TRunScriptProcessorThread.
    bool ExecuteTask(scripting::TCustomScriptProcessorTask* task) override;
    // Stops what runs for the current file and closes what it holds open;
    // the script lists stay.
    void Abort() override;

private:
    class Evaluation;
    // "BatchFile" and "CurrentField" for the script tags, made by the first.
    void prepareScriptObjects();

    TBatchFile* currentEntry_ = nullptr;
    platform::com::ComPtr<scripting::TVeskAutomationFile> scriptFile_;
    std::shared_ptr<scripting::TCurrentFieldValues> currentFieldValues_;
    int abandonedSeen_ = 0;
};

// The local time now, as a batch time.
TDateTime CurrentBatchTime();

// A script tag's input: the argument text, a JSON object, with the value
// added as member "params" (escaped from UTF-16: \uXXXX for everything
// outside printable ASCII, surrogate pairs as two escapes); the text alone
// when the value is empty, the value alone when the text is.
QString ScriptParamsWithValue(const QString& argumentText, const QString& value);

} // namespace tessivo
