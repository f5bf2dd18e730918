#pragma once
// The renamer's live preview: the new name of each row computed on a worker
// thread. Each re-parse takes a snapshot of the files (name and information
// object per row) and parses into an element list of its own; tasks carry
// that snapshot, so sorting, dragging or typing on the window thread never
// touches what the worker evaluates, and results of an earlier parse are
// never shown.

#include "core/params/ToolConfigs.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tessivo::scripting {
class TRunScriptProcessorThread;
}

namespace tessivo::renamer {

struct TPreviewSnapshot {
    TBatchFileArray Files;
    TRenameExpElements Elements;
    QStringList NamedValues;
    QString Expression;
};

class TRenamePreview {
public:
    // scripts: the window's function-script lists (kept unchanged while the
    // preview lives). fileNameValues as the processor's flag. onRow hears
    // each completed row on the window thread.
    TRenamePreview(const TActiveScriptsListsEx* scripts, bool fileNameValues, int mode,
                   std::function<void(int row)> onRow);
    ~TRenamePreview();

    // A new parse over a snapshot of files; every row is asked again.
    void Reparse(const TBatchFileArray& files, const QString& expression, const QStringList& namedValues);
    // The row's shown text, asking for it when not yet computed.
    QString Text(int row);
    void Request(int row);
    void RequestAll();
    bool Done(int row) const { return row >= 0 && size_t(row) < rows_.size() && rows_[size_t(row)].state == 2; }
    QString NewName(int row) const;
    QString Shown(int row) const;
    // The new name is taken: by a file that is not the row's own, or by an
    // earlier row.
    bool Clash(int row) const;
    // The new name holds nothing but separators and blanks (NameHoldsOnlySeparators):
    // the run skips such a row unless the person confirms it.
    bool SeparatorsOnly(int row) const { return Done(row) && rows_[size_t(row)].separatorsOnly; }
    int Pending() const { return pending_; }
    int RowCount() const { return int(rows_.size()); }

private:
    struct Row {
        int state = 0; // 0 not asked, 1 queued, 2 done
        QString name;
        QString shown;
        bool taken = false; // by a file on disk
        bool separatorsOnly = false;
        std::shared_ptr<struct TRenamePreviewTask> task;
    };
    void completed(int generation, int row, const QString& result);

    const TActiveScriptsListsEx* scripts_;
    bool fileNameValues_;
    int mode_;
    std::function<void(int)> onRow_;
    std::unique_ptr<scripting::TRunScriptProcessorThread> thread_;
    std::shared_ptr<TPreviewSnapshot> snapshot_;
    int generation_ = 0;
    std::vector<Row> rows_;
    int pending_ = 0;
    // New names and the rows that have them.
    QHash<QString, std::set<int>> byName_;
};

} // namespace tessivo::renamer
