/*
 * Formats text by calling js_beautify in a script site that is kept between calls. Format first
 * calls load, which returns at once while a usable site exists and otherwise runs the beautifier
 * file in a new one. The call then runs on the caller's thread while a watchdog thread waits for
 * the time limit. If the limit passes, the watchdog aborts the script and Format drops the site.
 */
#include "ScriptFormatter.h"

#include "scripting/dispatch/Variant.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessivo::scripting {

namespace {

// Stops the site's running code once the time is over, unless finished first.
class TWatchdog {
public:
    TWatchdog(TvrtActiveScriptSite& site, int timeoutMs)
        : thread_([this, &site, timeoutMs] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is tested before waiting and after each wake-up, so an early finish
              // is not missed and a spurious wake-up does not abort the script. The result is
              // false only if the time is over and finished_ is still unset.
              if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; })) {
                  fired_ = true;
                  // Called with the mutex held, so Fired and the destructor wait until the abort
                  // call has returned.
                  site.AbortScript();
              }
          })
    {
    }
    // Waking the thread before the join lets a quick call return at once instead of waiting out
    // the time limit.
    ~TWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    bool Fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    // Declared last because members are built in order: the thread uses the mutex, the condition
    // and both flags as soon as it starts.
    std::thread thread_;
};

} // namespace

TScriptFormatter::TScriptFormatter() = default;
TScriptFormatter::~TScriptFormatter() = default;

QString TScriptFormatter::BeautifierFile()
{
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/JScriptBeautify.js");
    if (QFileInfo(own).isFile())
        return own;
    const QString system = QStringLiteral("/usr/share/nodejs/js-beautify/js/lib/beautify.js");
    return QFileInfo(system).isFile() ? system : QString();
}

bool TScriptFormatter::load(QString& error)
{
    if (site_ && !site_->Aborted())
        return true;
    site_.reset();
    const QString file = FileName.isEmpty() ? BeautifierFile() : FileName;
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("No beautifier: install the package %1").arg(BeautifierPackage());
        return false;
    }
    // Stays local until js_beautify has been found. A failed load thus leaves site_ empty, and the
    // next call tries the file again.
    auto site = std::make_unique<TvrtActiveScriptSite>();
    QString scriptError;
    site->OnError = [&scriptError](TvrtActiveScriptSite*, int line, int, const QString&, const QString& description,
                                   DWORD) { scriptError = QStringLiteral("%1 (line %2)").arg(description).arg(line); };
    // The beautifier publishes js_beautify on a "window" or "global" object
    // when it finds no module system.
    site->Execute(QStringLiteral("var window = this;\n") + QString::fromUtf8(f.readAll()));
    platform::com::ComPtr<IDispatch> dispatch;
    if (!scriptError.isEmpty() || !FindScriptFunction(site.get(), QStringLiteral("js_beautify"), site->ScriptLanguage,
                                                      &dispatch)) {
        error = QStringLiteral("The beautifier %1 does not run: %2")
                    .arg(file, scriptError.isEmpty() ? QStringLiteral("no js_beautify") : scriptError);
        return false;
    }
    // The handler refers to the local scriptError, so it must be removed before the site outlives
    // this function.
    site->OnError = nullptr;
    site_ = std::move(site);
    return true;
}

bool TScriptFormatter::Format(const QString& text, QString& result, QString& error, int timeoutMs)
{
    if (!load(error))
        return false;
    platform::com::ComPtr<IDispatch> dispatch;
    if (!FindScriptFunction(site_.get(), QStringLiteral("js_beautify"), site_->ScriptLanguage, &dispatch)) {
        error = QStringLiteral("The beautifier has no js_beautify");
        return false;
    }
    Variant value;
    bool ok = false;
    bool fired = false;
    {
        // The inner block ends the watchdog, and joins its thread, before site_ can be reset
        // below; the thread holds a reference to the site.
        TWatchdog watchdog(*site_, timeoutMs);
        ok = InvokeScriptFunction(QStringLiteral("js_beautify"), dispatch.get(), {Variant::fromString(text)}, &value,
                                  &error);
        fired = watchdog.Fired();
    }
    // Tested before ok, so a call that ended just as the watchdog fired also counts as timed out,
    // and its aborted site is not kept.
    if (fired) {
        // An interrupted engine runs nothing more: the next call loads anew.
        site_.reset();
        error = QStringLiteral("The beautifier did not finish within %1 s").arg(timeoutMs / 1000);
        return false;
    }
    if (!ok || value.deref().type() != VarType::String) {
        if (error.isEmpty())
            error = QStringLiteral("The beautifier gave no text");
        return false;
    }
    result = value.deref().toText();
    return true;
}

} // namespace tessivo::scripting
