#pragma once
// The document merger of scripts (CreateDocumentMerger): a new PDF built
// from documents, page ranges, single pages with their changed boxes and
// rotation, and blank pages, written to a temporary file in the process's
// private folder and put in place by EndAndSaveTo.

#include "scripting/model/QuorObject.h"

#include <QString>
#include <memory>

namespace tessivo::pdf::engine {
class TSplitMergeAppend;
}

namespace tessivo::scripting {

const TTypeInterface& DocumentMergerInterface();

// Blank pages a script may add, in millimetres on each side.
inline constexpr int MinBlankPageMM = 1;
inline constexpr int MaxBlankPageMM = 5080;

class TDocumentMerger final : public TModelObject<> {
public:
    TDocumentMerger();
    ~TDocumentMerger() override;

    bool Merging() const { return !m_tempFile.isEmpty(); }
    const QString& TemporaryFile() const { return m_tempFile; }
    const QString& LastError() const { return m_lastError; }

private:
    // Starts the output when none is in progress; false with LastError.
    bool start();
    // Drops the output in progress and its temporary file.
    void drop();
    bool failed(const QString& message);

    TMixToolsOptions m_options{};
    std::unique_ptr<pdf::engine::TSplitMergeAppend> m_assembler;
    QString m_tempFile;
    QString m_lastError;
    int m_pagesMerged = 0;
};

// The folder of this process's temporary outputs (mode 0700, made on first
// need, with a trailing '/'); empty when it cannot be made safe.
QString ScriptPrivateFolder();

} // namespace tessivo::scripting
