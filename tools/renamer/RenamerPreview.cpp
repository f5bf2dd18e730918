/*
 * Computes the new name of each row in the background and judges whether it clashes with another.
 * Reparse builds a snapshot and resets the rows, Request queues a task that carries the snapshot,
 * the processor evaluates it, and the task's OnDone leads to completed, which fills the row and
 * calls onRow_. The rows and byName_ have no lock, so completed must run on the same thread as the
 * methods that read them.
 */
#include "tools/renamer/RenamerPreview.h"

#include "core/time/DateTimeUtils.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/processors/ScriptProcessor.h"
#include "tools/renamer/RenamerForm.h"

#include <sys/stat.h>

namespace tessivo::renamer {

struct TRenamePreviewTask : TReplaceWithMetadataTask {
    std::shared_ptr<TPreviewSnapshot> Snapshot;
};

namespace {

// Evaluates each task over the snapshot it carries; the last snapshot stays
// alive with the processor, whose file object points into it.
class TRenamePreviewProcessor : public TReplaceWithMetadata {
public:
    // The base is initialised before current_, so first is still valid when its Files are taken
    // and is moved from only afterwards.
    TRenamePreviewProcessor(std::shared_ptr<TPreviewSnapshot> first, const TActiveScriptsListsEx* scripts)
        : TReplaceWithMetadata(&first->Files, scripts), current_(std::move(first))
    {
    }

    bool ExecuteTask(scripting::TCustomScriptProcessorTask* t) override
    {
        auto* task = dynamic_cast<TRenamePreviewTask*>(t);
        if (!task || !task->Snapshot)
            return false;
        // Consecutive tasks may come from different parses, so the base's pointers are set to this
        // task's snapshot before the evaluation; current_ keeps it alive once the task is gone.
        current_ = task->Snapshot;
        BatchFiles = &current_->Files;
        NamedValues = &current_->NamedValues;
        BatchTime = task->BatchTime;
        if (task->FileIndex < 0 || size_t(task->FileIndex) >= current_->Files.size())
            return false;
        QString result;
        if (!EvaluateExpression(task->FileIndex, current_->Elements, result, QString(),
                                current_->Files[size_t(task->FileIndex)].FileName, task->CounterIndex))
            return false;
        // ResultText is replaced on success alone; otherwise the row gets the "Failed" that
        // Request put there.
        task->ResultText = result;
        return true;
    }

private:
    std::shared_ptr<TPreviewSnapshot> current_;
};

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa{}, sb{};
    return ::stat(a.toUtf8().constData(), &sa) == 0 && ::stat(b.toUtf8().constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// lstat counts a link with a missing target as an existing name, while sameFile's stat fails on
// it, so such a name is reported as taken.
bool nameExists(const QString& name)
{
    struct stat st{};
    return ::lstat(name.toUtf8().constData(), &st) == 0;
}

} // namespace

TRenamePreview::TRenamePreview(const TActiveScriptsListsEx* scripts, bool fileNameValues, int mode,
                               std::function<void(int row)> onRow)
    : scripts_(scripts), fileNameValues_(fileNameValues), mode_(mode), onRow_(std::move(onRow))
{
}

TRenamePreview::~TRenamePreview()
{
    // Queued tasks hold this in their OnDone, so they are dropped before the rows they would
    // report to are destroyed.
    if (thread_)
        thread_->ClearTasks();
}

void TRenamePreview::Reparse(const TBatchFileArray& files, const QString& expression, const QStringList& namedValues)
{
    auto snapshot = std::make_shared<TPreviewSnapshot>();
    snapshot->Files = files;
    snapshot->NamedValues = namedValues;
    snapshot->Expression = expression;
    bool needsMetadata = false;
    ParseRenameExpression(expression, scripts_, snapshot->Elements, needsMetadata, MetadataFields(),
                          &snapshot->NamedValues);
    if (!thread_) {
        auto processor = std::make_unique<TRenamePreviewProcessor>(snapshot, scripts_);
        processor->FileNameValues = fileNameValues_;
        thread_ = std::make_unique<scripting::TRunScriptProcessorThread>(std::move(processor));
    } else {
        thread_->ClearTasks();
    }
    snapshot_ = std::move(snapshot);
    // A task that was already running when the queue was cleared may still report; its older
    // number makes completed drop the result.
    ++generation_;
    rows_.assign(files.size(), Row{});
    byName_.clear();
    pending_ = 0;
}

void TRenamePreview::Request(int row)
{
    if (!snapshot_ || row < 0 || size_t(row) >= rows_.size())
        return;
    Row& r = rows_[size_t(row)];
    if (r.state == 2)
        return;
    if (r.state == 1) {
        thread_->PrioritizeTask(r.task.get());
        return;
    }
    auto task = std::make_shared<TRenamePreviewTask>();
    task->Snapshot = snapshot_;
    task->FileIndex = row;
    task->CounterIndex = row;
    task->BatchTime = CurrentBatchTime();
    task->ResultText = QStringLiteral("Failed");
    const int generation = generation_;
    task->OnDone = [this, generation, row](scripting::TCustomScriptProcessorTask* sender) {
        completed(generation, row, static_cast<TRenamePreviewTask*>(sender)->ResultText);
    };
    r.task = task;
    // completed accepts a row only in state 1, so the state is set before the task can run.
    r.state = 1;
    ++pending_;
    thread_->AddTask(task);
}

void TRenamePreview::RequestAll()
{
    // Rows already queued are passed over, since Request would ask for priority for them and upset
    // the order.
    for (int row = 0; row < int(rows_.size()); ++row)
        if (rows_[size_t(row)].state == 0)
            Request(row);
}

QString TRenamePreview::Text(int row)
{
    Request(row);
    return Done(row) ? rows_[size_t(row)].shown : QStringLiteral("...");
}

QString TRenamePreview::NewName(int row) const { return Done(row) ? rows_[size_t(row)].name : QString(); }
QString TRenamePreview::Shown(int row) const { return Done(row) ? rows_[size_t(row)].shown : QString(); }

// The set is sorted, so its first element is the earliest row with this name: if rows 2 and 5 both
// become a.pdf, row 5 clashes and row 2 does not. Rows not yet completed are missing from byName_,
// so the answer can change while tasks are pending.
bool TRenamePreview::Clash(int row) const
{
    if (!Done(row))
        return false;
    const Row& r = rows_[size_t(row)];
    if (r.taken)
        return true;
    const auto it = byName_.constFind(r.name);
    return it != byName_.constEnd() && !it->empty() && *it->begin() < row;
}

void TRenamePreview::completed(int generation, int row, const QString& result)
{
    if (generation != generation_ || row < 0 || size_t(row) >= rows_.size() || rows_[size_t(row)].state != 1)
        return;
    Row& r = rows_[size_t(row)];
    const QString oldName = snapshot_->Files[size_t(row)].FileName;
    r.name = RenameTargetName(oldName, result, mode_, snapshot_->Expression);
    r.shown = ShownTargetName(oldName, r.name, mode_, snapshot_->Expression);
    r.state = 2;
    r.task.reset();
    --pending_;
    r.separatorsOnly = mode_ != rmComposerWithResult && r.name != oldName && NameHoldsOnlySeparators(r.name);
    if (mode_ != rmComposerWithResult && r.name != oldName) {
        // A name of the row's own file (a case-only change where case is
        // ignored) is no clash.
        r.taken = nameExists(r.name) && !sameFile(r.name, oldName);
        byName_[r.name].insert(row);
    }
    if (onRow_)
        onRow_(row);
}

} // namespace tessivo::renamer
