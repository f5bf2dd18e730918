#pragma once
// What dynamic stamp text runs: the user's function scripts ("[<name>]"),
// called through a processor of the model's own under a time-out, with the
// stamped file as "BatchFile" and the page as "CurrentTask.PageNumber";
// and outside programs ("[Xn]"), which run only from the user's own list,
// from an argument vector, with standard input closed, their output capped
// and under a time bound. Entries a model or template brings that are not
// in that list are proposed to the user, never run unasked.

#include "stamps/dyntext/DynText.h"

#include "core/params/ToolConfigs.h"
#include "platform/com/ComPtr.h"
#include "scripting/processors/ScriptProcessor.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace tessivo {
class TActiveScriptsListsEx;
namespace scripting {
class TVeskAutomationFile;
}
} // namespace tessivo

namespace tessivo::stamps {

using pdf::engine::TStampObjectList;

// Output of an outside program kept for a stamp.
inline constexpr int kExternalAppOutputCap = 64 * 1024;
inline constexpr int kDefaultDynTextTimeOutSeconds = 10;
// The stamp tool's key of the settings store; "ExtApps" holds the user's
// outside programs as comma text.
inline constexpr const char* kDynamicTextSettingsKey = "\\Software\\PDFTessivo\\PDFTools\\Stamp\\DynamicText";

// How the outside programs of a job run.
struct TExternalAppsPolicy {
    // The user's own list: only these entries run.
    QStringList UserApps;
    // Off in previews, thumbnails and the designer: the placeholders stay
    // as written and no process starts.
    bool Run = false;
    int TimeOutSeconds = kDefaultDynTextTimeOutSeconds;
    // Called while a program runs (a window processes its events there);
    // true ends the program and fails its text.
    std::function<bool()> OnWait;
};

// What a job allows dynamic text, kept by the model from output to output.
struct TDynTextJobSettings : pdf::engine::TStampOwnedObject {
    TExternalAppsPolicy Apps;
    // Off: script placeholders stay as written (the designer's drawing).
    bool RunScripts = true;
    int ScriptTimeOut = kDefaultDynTextTimeOutSeconds * 1000; // ms per call
    // One line per warning (a script that failed, a program that exited
    // with a code other than 0); standard error when not set.
    std::function<void(const QString&)> OnWarning;
    // The function-script lists each processor is made over; unset: the
    // user's (LoadFunctionScriptsLists).
    std::function<std::unique_ptr<TActiveScriptsListsEx>()> MakeLists;
};

// The model's job settings, made on first use (nothing runs by default
// but scripts).
TDynTextJobSettings& DynTextJob(TStampObjectList& model);

class TDynTextObjectProcessor : public pdf::engine::TStampOwnedObject, public scripting::TScriptExecuteHelper {
public:
    // Takes the function-script lists (null: none); the job's settings
    // outlive the processor.
    TDynTextObjectProcessor(std::unique_ptr<TActiveScriptsListsEx> lists, const TDynTextJobSettings& job);
    ~TDynTextObjectProcessor() override;

    // Registers "BatchFile" and "CurrentTask" before the first site.
    void CreateSite() override;

    // The function scripts' names by index: what "[<name>]" is looked up in.
    const QStringList& ScriptNames() const { return m_names; }
    // Calls script index for the page (argument null: without one); false
    // adds nothing and has logged one warning naming the function.
    bool CallDynTextScript(int index, const QString* argument, const pdf::engine::TDynamicStampVars& vars,
                           QString& result);
    // Runs one entry for the page; false with error when it cannot start,
    // ran past the time-out or is not in the user's list.
    bool RunExternalApp(const QString& entry, const pdf::engine::TDynamicStampVars& vars, QString& output,
                        QString& error);
    // Points the context's callbacks at this processor.
    void Prepare(TDynTextEvalContext& context);

    // The page scripts read as CurrentTask.PageNumber.
    int32_t CurrentPage() const { return m_page->load(); }

private:
    void warn(const QString& text);
    void prepareFileObject(const QString& fileName);

    const TDynTextJobSettings& m_job;
    std::unique_ptr<TActiveScriptsListsEx> m_lists;
    QStringList m_names;
    std::shared_ptr<std::atomic<int32_t>> m_page;
    platform::com::ComPtr<scripting::TVeskAutomationFile> m_file;
    bool m_registered = false;
    int m_abandonedSeen = 0;
    struct ErrorNote;
    std::shared_ptr<ErrorNote> m_lastError;
};

// The model's processor, made on first use with the job's settings; each
// output starts with a new one (ResetOutputState frees it).
TDynTextObjectProcessor* GetDynTextProcessor(TStampObjectList& model);
// The model's processor when it has one; never makes it.
TDynTextObjectProcessor* FindDynTextProcessor(const TStampObjectList& model);

// ---- The user's list of outside programs ------------------------------------

// The list as comma text (items quoted when they hold blanks, commas or
// quotes, quotes doubled) and back.
QString ExternalAppsToCommaText(const QStringList& apps);
QStringList ExternalAppsFromCommaText(const QString& text);
// Comma text: items between commas; an item that begins with quote runs to
// the next lone quote, a doubled quote standing for one. With blanksDelimit
// blanks outside quotes also end items (the settings' lists); without, they
// belong to the item (texts given on a command line).
QStringList SplitCommaText(const QString& text, QChar quote, bool blanksDelimit);
// The user's list from the settings store (empty when there is none).
QStringList LoadUserExternalApps();
// Writes the list ("ExtApps" deleted when it is empty); false when the
// store cannot be written.
bool SaveUserExternalApps(const QStringList& apps);

// "NAME (PROGRAM ARGS)" for a question about an entry.
QString DescribeExternalApp(const QString& entry);
// The entries the model's text objects carry that are not in the user's
// list, each once, in model order.
QStringList ProposedExternalApps(const TStampObjectList& model, const QStringList& userApps);
// The question asked for one proposed entry.
QString ProposedExternalAppQuestion(const QString& entry);
// Puts each proposed entry to ask (true: allowed); allowed entries join
// userApps and the store. False with refused naming the first entry that
// was not allowed (the job must not run).
bool ReviewProposedExternalApps(const TStampObjectList& model, QStringList& userApps,
                                const std::function<bool(const QString& entry)>& ask, QString& refused);

} // namespace tessivo::stamps
