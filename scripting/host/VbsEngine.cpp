// The VBScript engine of the site: each block is parsed by our own parser
// and refused with its line, column and the language's text when it does
// not parse; blocks run through the interpreter, queued ones at start in
// order and later ones at once. Run-time errors reach the site with the
// statement's line and column and its source line; a stopped run reports
// nothing.

#include "scripting/host/ScriptEngine.h"

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/vbscript/VbsInterpreter.h"
#include "scripting/vbscript/VbsParser.h"

#include <QRegularExpression>
#include <map>
#include <vector>

namespace tessivo::scripting {

namespace {

// The pair stands before the single characters in the pattern, so "a\r\nb" gives two lines and not
// three. Empty text gives one empty line. Indexes are zero-based, like the line numbers in errors.
QStringList linesOf(const QString& code)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return code.split(breaks);
}

// One cookie ties a block together: its source lines, its statement lines and its run-time
// failures are all found by it. The interpreter exists from setSite on; parsing before that is
// refused, while named items are kept for it.
class VbsEngine : public ScriptEngine {
public:
    ~VbsEngine() override { close(); }

    // The callbacks test m_site at each call, because close clears it while the interpreter object
    // lives on. The stop flag and heap limit, by contrast, are fetched once, here.
    HRESULT setSite(ScriptEngineSite* site) override
    {
        m_site = site;
        vbs::VbsInterpreter::Host host;
        host.itemObject = [this](const QString& name) {
            return m_site ? m_site->itemObject(name) : platform::com::ComPtr<IDispatch>();
        };
        host.reportError = [this](const vbs::VbsRunFailure& f) { reportFailure(f); };
        host.stopFlag = site ? site->stopFlag() : nullptr;
        host.heapLimit = site ? site->heapLimit() : DefaultScriptHeapLimit;
        // The interpreter gets a pointer to the member, so m_locale must outlive it. It is
        // declared before m_interpreter and is therefore destroyed after it.
        host.locale = &m_locale;
        host.createObject = [](const QString& progId) {
            platform::com::ComPtr<IDispatch> object;
            createScriptObject(progId, &object, nullptr);
            return object;
        };
        host.messageBox = [this](const QString& text, const QString& caption, std::uint32_t flags) {
            return m_site ? m_site->messageBox(text, caption, flags) : 0;
        };
        host.inputBox = [this](const QString& prompt, const QString& title, const QString& def, QString* out) {
            return m_site && m_site->inputBox(prompt, title, def, out);
        };
        m_interpreter = std::make_unique<vbs::VbsInterpreter>(std::move(host));
        // Items added before there was an interpreter are handed over now, in the order they came.
        for (const auto& [name, global] : m_items)
            m_interpreter->addNamedItem(name, global);
        return S_OK;
    }

    HRESULT addNamedItem(const QString& name, DWORD flags) override
    {
        // Flags 0xA (visible and global members) give true, flags 0x2 alone false. The visible
        // flag is not looked at.
        const bool global = (flags & SCRIPTITEM_GLOBALMEMBERS) != 0;
        m_items.emplace_back(name, global);
        if (m_interpreter)
            m_interpreter->addNamedItem(name, global);
        return S_OK;
    }

    // The result is emptied first, so a caller sees an empty value after a syntax error, a failed
    // expression or a plain block. A block that does not parse leaves nothing behind under its
    // cookie.
    HRESULT parseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result) override
    {
        if (result)
            *result = Variant();
        if (!m_interpreter)
            return E_UNEXPECTED;
        vbs::VbsParseOptions options;
        options.expression = (flags & SCRIPTTEXT_ISEXPRESSION) != 0;
        options.memoryLimit = m_site ? m_site->heapLimit() : DefaultScriptHeapLimit;
        vbs::VbsSyntaxError error;
        std::unique_ptr<vbs::VbsNode> tree = vbs::VbsParse(code, options, error);
        if (!tree) {
            // The lines come from the code itself, since m_lines gets them only after a good
            // parse. An error line past the end yields an empty source line.
            report(error.line, error.column, linesOf(code).value(error.line), error.description, cookie, error.number,
                   QStringLiteral("VBScript compilation error"));
            return OLESCRIPT_E_SYNTAX;
        }
        // Must come before the block runs: reportFailure looks up the source line here. A later
        // text with the same cookie replaces these lines.
        m_lines[cookie] = linesOf(code);
        if (!options.expression) {
            std::vector<int> statements;
            statementLines(*tree, statements);
            // A session that exists already is told at once; the copy kept below serves one that
            // is made later.
            if (m_debug)
                m_debug->setStatementLines(cookie, statements);
            m_statementLines[cookie] = std::move(statements);
        }
        if (options.expression) {
            Variant value;
            vbs::VbsRunFailure failure;
            // The interpreter gets only a reference to an expression's tree, so the engine owns
            // it, and keeps it after the call.
            m_expressions.push_back(std::move(tree));
            if (!m_interpreter->evaluate(*m_expressions.back(), cookie, &value, &failure))
                return reportFailure(failure);
            if (result)
                *result = std::move(value);
            return S_OK;
        }
        if (m_started)
            return runBlock(std::move(tree), cookie);
        m_blocks.push_back({cookie, std::move(tree)});
        return S_OK;
    }

    HRESULT start() override
    {
        // Set before the first block runs, so that text parsed by a running block runs at once
        // instead of joining the queue.
        m_started = true;
        HRESULT hr = S_OK;
        std::vector<Block> blocks;
        // The queue is emptied before the loop, so a second start does not run the same blocks
        // again.
        blocks.swap(m_blocks);
        for (Block& b : blocks) {
            const HRESULT blockHr = runBlock(std::move(b.tree), b.cookie);
            // A stop ends the whole start and the remaining blocks are dropped. Any other failure
            // lets the next block run: if the second of three fails, the third still runs and the
            // second's code is returned.
            if (blockHr == E_ABORT)
                return E_ABORT;
            if (FAILED(blockHr))
                hr = blockHr;
        }
        return hr;
    }

    platform::com::ComPtr<IDispatch> scriptDispatch() override
    {
        return m_interpreter ? m_interpreter->scriptDispatch() : platform::com::ComPtr<IDispatch>();
    }

    // Only fills in the details and reports nothing to the site. The output is left untouched when
    // the result is false.
    bool lastCallFailure(ScriptErrorInfo* out) const override
    {
        vbs::VbsRunFailure failure;
        if (!m_interpreter || !m_interpreter->lastCallFailure(&failure))
            return false;
        const auto lines = m_lines.find(failure.block);
        out->line = failure.line;
        out->position = failure.column;
        out->sourceLine = lines == m_lines.end() ? QString() : lines->second.value(failure.line);
        out->description = failure.error.description;
        out->cookie = failure.block;
        out->number = failure.error.number;
        out->source = QStringLiteral("VBScript runtime error");
        return true;
    }

    // close leaves m_interpreter set, so a call that arrives after it still has an object to
    // reach.
    void interrupt() override
    {
        if (m_interpreter)
            m_interpreter->interrupt();
    }

    std::shared_ptr<ScriptDebugSession> debugSession() override
    {
        if (!m_debug && m_interpreter) {
            m_debug = CreateVbsDebugSession(m_interpreter.get(), m_site ? m_site->stopFlag() : nullptr);
            // Blocks parsed before the session existed are passed on here; later ones are passed
            // on by parseScriptText.
            for (const auto& [cookie, lines] : m_statementLines)
                m_debug->setStatementLines(cookie, lines);
        }
        return m_debug;
    }

    // The destructor calls this again after an explicit close, so each step must bear repeating.
    // The session is detached and its hooks removed before the interpreter closes, and m_site goes
    // last, so callbacks made while closing still find the site.
    void close() override
    {
        if (m_debug) {
            m_debug->detach();
            if (m_interpreter) {
                m_interpreter->setStatementHook({});
                m_interpreter->setStopHook({});
            }
            m_debug.reset();
        }
        m_blocks.clear();
        if (m_interpreter)
            m_interpreter->close();
        m_site = nullptr;
    }

private:
    // Where a statement starts: the debugger's breakpoints stand there. The
    // heads of procedures and classes run nothing.
    static void statementLines(const vbs::VbsNode& node, std::vector<int>& out)
    {
        using vbs::VbsNodeKind;
        // Only direct children of a program or block count as statements. Other nodes are still
        // searched, since a block may be nested in them.
        const bool body = node.kind == VbsNodeKind::Program || node.kind == VbsNodeKind::Block;
        for (const auto& child : node.children) {
            if (body) {
                switch (child->kind) {
                case VbsNodeKind::Function:
                case VbsNodeKind::Sub:
                case VbsNodeKind::PropertyGet:
                case VbsNodeKind::PropertyLet:
                case VbsNodeKind::PropertySet:
                case VbsNodeKind::Class:
                case VbsNodeKind::OptionExplicit:
                    // Leaves the switch only: the recursion below still enters the procedure or
                    // class, so the statements in its body are found.
                    break;
                default:
                    out.push_back(child->line);
                }
            }
            statementLines(*child, out);
        }
    }

    HRESULT runBlock(std::unique_ptr<vbs::VbsNode> tree, DWORD cookie)
    {
        vbs::VbsRunFailure failure;
        if (m_interpreter->run(std::move(tree), cookie, &failure))
            return S_OK;
        return reportFailure(failure);
    }

    // Serves both the interpreter's callback and the engine's own calls. E_ABORT is what start
    // looks for to end its loop, so a stopped run must not be turned into SCRIPT_E_REPORTED.
    HRESULT reportFailure(const vbs::VbsRunFailure& failure)
    {
        if (failure.aborted)
            return E_ABORT;
        const auto lines = m_lines.find(failure.block);
        report(failure.line, failure.column, lines == m_lines.end() ? QString() : lines->second.value(failure.line),
               failure.error.description, failure.block, failure.error.number,
               QStringLiteral("VBScript runtime error"));
        return SCRIPT_E_REPORTED;
    }

    void report(int line, int position, const QString& source, const QString& description, DWORD cookie,
                int number, const QString& errorSource)
    {
        if (!m_site)
            return;
        // A stopped run reports nothing.
        const std::atomic<int>* stop = m_site->stopFlag();
        // Syntax errors pass here too, so they are also held back once the flag is set.
        if (stop && stop->load() != 0)
            return;
        ScriptErrorInfo info;
        info.line = line;
        info.position = position;
        info.sourceLine = source;
        info.description = description;
        info.cookie = cookie;
        info.number = number;
        info.source = errorSource;
        m_site->scriptError(info);
    }

    struct Block {
        DWORD cookie;
        std::unique_ptr<vbs::VbsNode> tree;
    };
    // Not owned; null before setSite and after close.
    ScriptEngineSite* m_site = nullptr;
    // The process's locale as the engine started; the script's own from then on.
    vbs::VbsLocale m_locale = vbs::VbsLocale::fromEnvironment();
    // The name and whether its members are global.
    std::vector<std::pair<QString, bool>> m_items;
    std::unique_ptr<vbs::VbsInterpreter> m_interpreter;
    std::vector<Block> m_blocks;
    std::vector<std::unique_ptr<vbs::VbsNode>> m_expressions;
    std::map<DWORD, QStringList> m_lines;
    std::map<DWORD, std::vector<int>> m_statementLines;
    // Shared with callers, who may hold the session longer than the engine lives; close therefore
    // detaches it.
    std::shared_ptr<ScriptDebugSession> m_debug;
    bool m_started = false;
};

} // namespace

std::unique_ptr<ScriptEngine> createVbsEngine() { return std::make_unique<VbsEngine>(); }

} // namespace tessivo::scripting
