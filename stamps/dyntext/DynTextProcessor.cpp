/*
 * Connects the text evaluator to script functions and outside programs, and keeps the user's list
 * of programs. Prepare puts callbacks into an evaluation context, and these lead to
 * CallDynTextScript and RunExternalApp. The model holds the processor and the job settings; the
 * processor is made on first request, so MakeLists and ScriptTimeOut must be set before that. A
 * failed script only warns and adds nothing, while a program that fails or is not in the user's
 * list stops the output. Programs that a template proposes reach that list through
 * ReviewProposedExternalApps.
 */
#include "DynTextProcessor.h"

#include "core/base/Registry.h"
#include "core/exec/ExternalPrograms.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "scripting/dispatch/DispatchObject.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/model/ScriptFiles.h"

#include <cstdio>
#include <mutex>

namespace tessivo::stamps {

using platform::com::ComPtr;
using namespace tessivo::scripting;

// The script error a site reported during the last call; shared with the
// site, which a call abandoned after its time-out may keep writing to.
struct TDynTextObjectProcessor::ErrorNote {
    std::mutex lock;
    QString text;
};

namespace {

// The handlers share ownership of the page value, so it stays valid for a call that outlives the
// processor. A script may assign PageNumber, but this changes only the shared value, which the
// next call overwrites with its own page.
ComPtr<IDispatch> createCurrentTask(std::shared_ptr<std::atomic<int32_t>> page)
{
    std::vector<DispatchMember> members;
    members.push_back({QStringLiteral("PageNumber"),
                       [page](MemberCall& c) {
                           *c.result = Variant::fromInt(page->load());
                           return S_OK;
                       },
                       [page](MemberCall& c) {
                           // The value is read through its text, so the string "3" is accepted;
                           // what is no integer is refused and leaves the page as it was.
                           bool ok = false;
                           const int v = c.value.deref().toText().toInt(&ok);
                           if (!ok)
                               return DISP_E_TYPEMISMATCH;
                           page->store(v);
                           return S_OK;
                       },
                       {}});
    return DispatchObject::create(QStringLiteral("CurrentTask"), std::move(members));
}

} // namespace

// The base is initialised before the members, so it gets the raw pointer while lists still owns
// the object; m_lists then takes the ownership over.
TDynTextObjectProcessor::TDynTextObjectProcessor(std::unique_ptr<TActiveScriptsListsEx> lists,
                                                 const TDynTextJobSettings& job)
    : TScriptExecuteHelper(lists.get(), true, job.ScriptTimeOut), m_job(job), m_lists(std::move(lists)),
      m_page(std::make_shared<std::atomic<int32_t>>(1)), m_lastError(std::make_shared<ErrorNote>())
{
    if (m_lists)
        for (int i = 0; i < m_lists->GetCount(); ++i)
            m_names << m_lists->GetScript(i)->name;
    // The handler captures the shared note and not this, since an abandoned call may still report
    // after the processor is gone. The first message is kept until the next call clears it.
    auto note = m_lastError;
    OnRunLog = [note](const QString& text) {
        std::lock_guard<std::mutex> lock(note->lock);
        if (note->text.isEmpty())
            note->text = text;
    };
}

TDynTextObjectProcessor::~TDynTextObjectProcessor()
{
    if (m_file)
        m_file->Close();
}

void TDynTextObjectProcessor::CreateSite()
{
    // The two objects are added once, before the base creates the site, so that scripts can find
    // them by name. For a later site only the base's part runs.
    if (!Site && !m_registered) {
        m_registered = true;
        m_file = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(TBatchFile{}, true));
        AddNamedObject(QStringLiteral("BatchFile"), m_file.get());
        AddNamedObject(QStringLiteral("CurrentTask"), createCurrentTask(m_page).get());
    }
    TScriptExecuteHelper::CreateSite();
}

void TDynTextObjectProcessor::prepareFileObject(const QString& fileName)
{
    if (m_registered && AbandonedCount() != m_abandonedSeen) {
        // A call abandoned with the old file object may still use it: the
        // next site gets one of its own.
        m_abandonedSeen = AbandonedCount();
        m_file = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(TBatchFile{fileName, {}}, true));
        ReplaceNamedObject(QStringLiteral("BatchFile"), m_file.get());
        return;
    }
    if (!m_registered)
        CreateSite();
    // An unchanged file name keeps the entry, so successive pages of one file work on the same
    // one.
    if (m_file && m_file->Entry().FileName != fileName)
        m_file->SetBatchFile(TBatchFile{fileName, {}});
}

void TDynTextObjectProcessor::warn(const QString& text)
{
    if (m_job.OnWarning)
        m_job.OnWarning(text);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

bool TDynTextObjectProcessor::CallDynTextScript(int index, const QString* argument,
                                                const pdf::engine::TDynamicStampVars& vars, QString& result)
{
    result.clear();
    const TActiveScript* script = Lists && index >= 0 && index < Lists->GetCount() ? Lists->GetScript(index) : nullptr;
    const QString name = script ? script->name : QStringLiteral("#%1").arg(index + 1);
    if (!script) {
        warn(QStringLiteral("Script function %1 failed: no such function script").arg(name));
        return false;
    }
    // File, page and error note are set before the call: the script reads the first two through
    // BatchFile and CurrentTask, and an old message would be taken for this call's.
    prepareFileObject(vars.FileName);
    m_page->store(vars.PageNumber);
    {
        std::lock_guard<std::mutex> lock(m_lastError->lock);
        m_lastError->text.clear();
    }
    std::vector<Variant> args;
    // A call without an argument passes an empty argument list, which is not the same as passing
    // one empty string.
    if (argument)
        args.push_back(Variant::fromString(*argument));
    Variant value;
    QString why;
    if (CallFunction(index, args, value) && ScriptResultToText(value, result, &why))
        return true;
    result.clear();
    // The reason comes from the conversion to text if that failed, then from the site's note, then
    // from LastError, and is "no result" when all are empty.
    if (why.isEmpty()) {
        std::lock_guard<std::mutex> lock(m_lastError->lock);
        why = m_lastError->text.isEmpty() ? LastError : m_lastError->text;
    }
    warn(QStringLiteral("Script function %1 failed: %2").arg(name, why.isEmpty() ? QStringLiteral("no result") : why));
    return false;
}

bool TDynTextObjectProcessor::RunExternalApp(const QString& entry, const pdf::engine::TDynamicStampVars& vars,
                                             QString& output, QString& error)
{
    output.clear();
    // The whole entry is compared, so the same program with other parameters counts as a different
    // entry.
    if (!m_job.Apps.UserApps.contains(entry)) {
        error = QStringLiteral("%1 is not in your list of outside programs").arg(DescribeExternalApp(entry));
        return false;
    }
    TCaptureLimits limits;
    limits.maxBytes = kExternalAppOutputCap;
    // Ten polls for each second of the time-out, less one: 30 seconds give 299, and zero or a
    // negative value counts as one second and gives 9.
    limits.maxPolls = std::max(m_job.Apps.TimeOutSeconds, 1) * 10 - 1;
    limits.onPoll = m_job.Apps.OnWait;
    const TExternalAppText r = RunExternalAppCapture(WideToAnsiStr(entry), vars.FileName, vars.PageNumber, limits);
    if (!r.ok) {
        error = r.error;
        return false;
    }
    const QString program = CodePageToWideStr(GetTagValue(WideToAnsiStr(entry), "app", true), kAnsiCodePage);
    // Neither cut output nor a non-zero exit code fails the page: both only warn, and the text is
    // still used.
    if (r.truncated)
        warn(QStringLiteral("%1 printed more than %2 bytes: the rest is left out").arg(program).arg(kExternalAppOutputCap));
    if (r.exitCode != 0)
        warn(QStringLiteral("%1 ended with exit code %2 on page %3 of %4").arg(program).arg(r.exitCode).arg(vars.PageNumber).arg(vars.FileName));
    output = r.text;
    return true;
}

void TDynTextObjectProcessor::Prepare(TDynTextEvalContext& context)
{
    // The callbacks capture this, so the processor must outlive the context. With a setting off
    // its callback is not set here, and the evaluator then takes its preview path.
    if (m_job.Apps.Run)
        context.RunApp = [this](const QString& entry, const pdf::engine::TDynamicStampVars& vars, QString& output,
                                QString& error) { return RunExternalApp(entry, vars, output, error); };
    if (m_job.RunScripts)
        context.CallScript = [this](int index, const QString* argument, const pdf::engine::TDynamicStampVars& vars,
                                    QString& result) { return CallDynTextScript(index, argument, vars, result); };
}

TDynTextObjectProcessor* FindDynTextProcessor(const TStampObjectList& model)
{
    return dynamic_cast<TDynTextObjectProcessor*>(model.DynTextProcessor.get());
}

TDynTextJobSettings& DynTextJob(TStampObjectList& model)
{
    // A slot that is empty or holds another type gets fresh default settings. The reference stays
    // valid only while the model keeps them.
    if (auto* job = dynamic_cast<TDynTextJobSettings*>(model.DynTextJob.get()))
        return *job;
    auto job = std::make_unique<TDynTextJobSettings>();
    TDynTextJobSettings& ref = *job;
    model.DynTextJob = std::move(job);
    return ref;
}

TDynTextObjectProcessor* GetDynTextProcessor(TStampObjectList& model)
{
    // An existing processor is returned as it is, so a later change of MakeLists does not reload
    // its scripts.
    if (TDynTextObjectProcessor* p = FindDynTextProcessor(model))
        return p;
    const TDynTextJobSettings& job = DynTextJob(model);
    auto processor = std::make_unique<TDynTextObjectProcessor>(
        job.MakeLists ? job.MakeLists() : LoadFunctionScriptsLists(QStringLiteral("Stamp")), job);
    TDynTextObjectProcessor* p = processor.get();
    model.DynTextProcessor = std::move(processor);
    return p;
}

// ---- The user's list ---------------------------------------------------------

QString ExternalAppsToCommaText(const QStringList& apps)
{
    QStringList parts;
    for (const QString& a : apps) {
        // An empty item must be quoted to survive, and blanks need quotes because the reader
        // splits on them. The entry a "b" is written as "a ""b""".
        bool quote = a.isEmpty();
        for (QChar c : a)
            if (c.unicode() <= 32 || c == '"' || c == ',')
                quote = true;
        if (quote) {
            QString q = a;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            parts << '"' + q + '"';
        } else {
            parts << a;
        }
    }
    return parts.join(',');
}

// A quote is special only at the start of an item, and one that is never closed takes the rest of
// the text. With blanksDelimit, a "b c", gives a, then b c, then an empty item; without it, blanks
// belong to the items and the same text gives a "b c" and an empty item.
QStringList SplitCommaText(const QString& text, QChar quote, bool blanksDelimit)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipBlanks = [&] {
        while (blanksDelimit && i < n && text.at(i).unicode() <= 32)
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (text.at(i) == quote) {
            ++i;
            while (i < n) {
                if (text.at(i) == quote) {
                    if (i + 1 < n && text.at(i + 1) == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text.at(i++);
            }
            // Text after the closing quote up to the next comma belongs to
            // the item.
            while (!blanksDelimit && i < n && text.at(i) != ',')
                item += text.at(i++);
        } else {
            while (i < n && text.at(i) != ',' && (!blanksDelimit || text.at(i).unicode() > 32))
                item += text.at(i++);
        }
        out << item;
        skipBlanks();
        if (i < n && text.at(i) == ',') {
            ++i;
            skipBlanks();
            // A comma at the very end leaves one empty item after it.
            if (i == n)
                out << QString();
        }
    }
    return out;
}

QStringList ExternalAppsFromCommaText(const QString& text)
{
    return SplitCommaText(text, QLatin1Char('"'), true);
}

QStringList LoadUserExternalApps()
{
    try {
        TRegistry reg(false);
        // A missing key, a missing value and a failed read look the same to the caller: an empty
        // list.
        if (!reg.OpenKeyReadOnly(QString::fromLatin1(kDynamicTextSettingsKey)) || !reg.ValueExists("ExtApps"))
            return {};
        QStringList apps = ExternalAppsFromCommaText(reg.ReadString("ExtApps"));
        apps.removeAll(QString());
        return apps;
    } catch (const std::exception&) {
        return {};
    }
}

bool SaveUserExternalApps(const QStringList& apps)
{
    try {
        TRegistry reg(true);
        if (!reg.OpenKey(QString::fromLatin1(kDynamicTextSettingsKey), true))
            return false;
        // An empty list removes the value, which LoadUserExternalApps reads back as an empty list.
        if (apps.isEmpty())
            reg.DeleteValue("ExtApps");
        else
            reg.WriteString("ExtApps", ExternalAppsToCommaText(apps));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString DescribeExternalApp(const QString& entry)
{
    const QByteArray e = WideToAnsiStr(entry);
    const auto tag = [&](const char* name) { return CodePageToWideStr(GetTagValue(e, name, true), kAnsiCodePage); };
    // An entry with Name Tool, app t.exe and params -a reads "Tool (t.exe -a)"; without params it
    // reads "Tool (t.exe)".
    const QString args = tag("params");
    return tag("Name") + QStringLiteral(" (") + tag("app") + (args.isEmpty() ? QString() : ' ' + args) + ')';
}

QStringList ProposedExternalApps(const TStampObjectList& model, const QStringList& userApps)
{
    QStringList out;
    for (int i = 0; i < model.Count(); ++i) {
        const pdf::engine::TDynamicTextStampObjectsCfg* cfg = model.GetItem(i)->DynamicTextCfg();
        if (!cfg || !cfg->ExtApps)
            continue;
        // Entries are compared exactly as written, and one shared by several objects is proposed
        // once, at its first place. Blank entries are passed over.
        for (const QString& entry : *cfg->ExtApps)
            if (!entry.trimmed().isEmpty() && !userApps.contains(entry) && !out.contains(entry))
                out << entry;
    }
    return out;
}

QString ProposedExternalAppQuestion(const QString& entry)
{
    return QStringLiteral("This template proposes to run: %1. Allow?").arg(DescribeExternalApp(entry));
}

bool ReviewProposedExternalApps(const TStampObjectList& model, QStringList& userApps,
                                const std::function<bool(const QString& entry)>& ask, QString& refused)
{
    refused.clear();
    const QStringList proposed = ProposedExternalApps(model, userApps);
    QStringList accepted;
    for (const QString& entry : proposed) {
        // Without an ask callback the first proposed entry counts as refused. A refusal ends the
        // questions, but entries accepted before it stay in userApps and are still stored below.
        if (!ask || !ask(entry)) {
            refused = DescribeExternalApp(entry);
            break;
        }
        userApps << entry;
        accepted << entry;
    }
    if (!accepted.isEmpty()) {
        // Only what was accepted joins the stored list; the job's own
        // entries stay the job's.
        QStringList stored = LoadUserExternalApps();
        for (const QString& entry : accepted)
            if (!stored.contains(entry))
                stored << entry;
        SaveUserExternalApps(stored);
    }
    // A refusal cannot leave this empty, as DescribeExternalApp adds at least the parentheses, so
    // empty means that nothing was refused.
    return refused.isEmpty();
}

} // namespace tessivo::stamps
