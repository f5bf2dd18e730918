// The VBScript engine of the site: each block is parsed by our own parser
// and refused with its line, column and the language's text when it does
// not parse. An expression to evaluate of literals and operators gives its
// value; its errors reach the site with their line and column. Running
// statements is not part of this build yet: a start with blocks kept says
// so once as a script error and fails.

#include "scripting/host/ScriptEngine.h"

#include "scripting/vbscript/VbsEval.h"
#include "scripting/vbscript/VbsParser.h"

#include <QRegularExpression>
#include <vector>

namespace tessivo::scripting {

namespace {

const char* const kNotAvailable = "VBScript: running scripts is not available in this build";

class VbsEngine : public ScriptEngine {
public:
    HRESULT setSite(ScriptEngineSite* site) override
    {
        m_site = site;
        return S_OK;
    }

    // Named items are looked up when code runs.
    HRESULT addNamedItem(const QString&, DWORD) override { return S_OK; }

    HRESULT parseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result) override
    {
        if (result)
            *result = Variant();
        vbs::VbsParseOptions options;
        options.expression = (flags & SCRIPTTEXT_ISEXPRESSION) != 0;
        options.memoryLimit = m_site ? m_site->heapLimit() : DefaultScriptHeapLimit;
        vbs::VbsSyntaxError error;
        std::unique_ptr<vbs::VbsNode> tree = vbs::VbsParse(code, options, error);
        if (!tree) {
            const QStringList lines = code.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            report(error.line, error.column, lines.value(error.line), error.description, cookie);
            return OLESCRIPT_E_SYNTAX;
        }
        if (options.expression) {
            const QStringList lines = code.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            vbs::VbsOpContext context;
            context.locale = &m_locale;
            // A string takes two bytes a character of the engine's heap.
            context.maxStringLength = options.memoryLimit / 2;
            Variant value;
            vbs::VbsEvalFailure failure;
            if (!vbs::VbsEvaluate(*tree, context, &value, &failure)) {
                report(failure.line, failure.column, lines.value(failure.line), failure.error.description, cookie);
                return SCRIPT_E_REPORTED;
            }
            if (result)
                *result = std::move(value);
            return S_OK;
        }
        if (m_started) {
            report(0, 0, QString(), QLatin1String(kNotAvailable), cookie);
            return SCRIPT_E_REPORTED;
        }
        m_blocks.push_back({cookie, std::move(tree)});
        return S_OK;
    }

    HRESULT start() override
    {
        m_started = true;
        if (m_blocks.empty())
            return S_OK;
        if (!m_reported) {
            m_reported = true;
            report(0, 0, QString(), QLatin1String(kNotAvailable), m_blocks.front().cookie);
        }
        return SCRIPT_E_REPORTED;
    }

    // No names are defined until code runs: every lookup fails as for a
    // missing function.
    platform::com::ComPtr<IDispatch> scriptDispatch() override { return {}; }

    void interrupt() override {}
    void close() override
    {
        m_blocks.clear();
        m_site = nullptr;
    }

private:
    void report(int line, int position, const QString& source, const QString& description, DWORD cookie)
    {
        if (!m_site)
            return;
        // A stopped run reports nothing.
        const std::atomic<int>* stop = m_site->stopFlag();
        if (stop && stop->load() != 0)
            return;
        ScriptErrorInfo info;
        info.line = line;
        info.position = position;
        info.sourceLine = source;
        info.description = description;
        info.cookie = cookie;
        m_site->scriptError(info);
    }

    struct Block {
        DWORD cookie;
        std::unique_ptr<vbs::VbsNode> tree;
    };
    ScriptEngineSite* m_site = nullptr;
    // The process's locale as the engine started; the script's own from then on.
    vbs::VbsLocale m_locale = vbs::VbsLocale::fromEnvironment();
    std::vector<Block> m_blocks;
    bool m_started = false;
    bool m_reported = false;
};

} // namespace

std::unique_ptr<ScriptEngine> createVbsEngine() { return std::make_unique<VbsEngine>(); }

} // namespace tessivo::scripting
